#ifndef ENGINE_SHARED_UUID_NAMES_H
#define ENGINE_SHARED_UUID_NAMES_H

// The fixed names behind every name-based uuid of the server. Game-history files
// and peers carry the uuids made from them, so none of these bytes may ever change.

enum
{
	UUID_NAMESPACE_SIZE = 16,
};

inline constexpr unsigned char UUID_NAMESPACE[UUID_NAMESPACE_SIZE] = {
	0x2c, 0xb2, 0x83, 0x6a, 0x97, 0xf3, 0x49, 0xc4, 0x84, 0x2f, 0xcf, 0xef, 0xa8, 0x25, 0x02, 0x58};

// Ids of the registered names; ids from OFFSET_UUID upwards stand for uuids on the wire.
enum
{
	OFFSET_UUID = 1 << 16,

	NETMSG_EX_WHAT_IS = OFFSET_UUID,
	NETMSG_EX_IT_IS,
	NETMSG_EX_I_DONT_KNOW,
	NETMSG_EX_MY_OWN_MESSAGE,

	UUID_WUGHISTORIAN_TEST,
	UUID_WUGHISTORIAN_AUTH_INIT,
	UUID_WUGHISTORIAN_AUTH_LOGIN,
	UUID_WUGHISTORIAN_AUTH_LOGOUT,

	NETOBJTYPE_EX_OBJECT,
	NETEVENTTYPE_EX_EVENT,
	NETMSGTYPE_EX_MESSAGE,

	OFFSET_UUID_END,
	NUM_UUID_NAMES = OFFSET_UUID_END - OFFSET_UUID,
};

struct CUuidNameEntry
{
	int m_Id;
	const char *m_pName;
};

// Every registered name, in id order.
inline constexpr CUuidNameEntry UUID_NAMES[NUM_UUID_NAMES] = {
	{NETMSG_EX_WHAT_IS, "what-is@quillmoor.example"},
	{NETMSG_EX_IT_IS, "it-is@quillmoor.example"},
	{NETMSG_EX_I_DONT_KNOW, "i-dont-know@quillmoor.example"},
	{NETMSG_EX_MY_OWN_MESSAGE, "my-own-message@quillmoor.example"},
	{UUID_WUGHISTORIAN_TEST, "wughistorian-test@quillmoor.example"},
	{UUID_WUGHISTORIAN_AUTH_INIT, "wughistorian-auth-init@quillmoor.example"},
	{UUID_WUGHISTORIAN_AUTH_LOGIN, "wughistorian-auth-login@quillmoor.example"},
	{UUID_WUGHISTORIAN_AUTH_LOGOUT, "wughistorian-auth-logout@quillmoor.example"},
	{NETOBJTYPE_EX_OBJECT, "ex-object@quillmoor.example"},
	{NETEVENTTYPE_EX_EVENT, "ex-event@quillmoor.example"},
	{NETMSGTYPE_EX_MESSAGE, "ex-message@quillmoor.example"},
};

// The game-history recorder's own name: the "comment" of every file header and
// the source of the file's format uuid.
inline constexpr const char WUGHISTORIAN_NAME[] = "wughistorian@quillmoor.example";

#endif
