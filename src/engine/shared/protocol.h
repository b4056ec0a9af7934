#ifndef ENGINE_SHARED_PROTOCOL_H
#define ENGINE_SHARED_PROTOCOL_H

// The system messages of the game protocol, shared by server and client. Each
// starts with its id and the system bit (protocol_ex.h); the fields follow in
// order, ints variable-length, strings NUL-terminated:
//
//   client to server
//   INFO               net version (string), password (string), client version (int)
//   READY, ENTERGAME, REQUEST_MAP_DATA, PING       no fields
//   INPUT              acked tick, target tick, size in bytes, size / 4 ints, ping correction
//   RCON_CMD           command line (string)
//   RCON_AUTH          password (string)
//
//   server to client
//   MAP_CHANGE         name (string), CRC, size, chunks per request, chunk size, 32 raw bytes SHA-256
//   MAP_DATA           the raw bytes of one chunk, nothing else
//   SERVERINFO         version, name, host name, map, game type (strings), flags,
//                      skill level, players, player slots, clients, client slots
//   CON_READY, RCON_AUTH_ON, RCON_AUTH_OFF, PING_REPLY     no fields
//   SNAP               tick, delta offset, parts, part index, CRC, part size, raw part
//   SNAPEMPTY          tick, delta offset
//   SNAPSINGLE         tick, delta offset, CRC, size, raw delta
//   INPUTTIMING        target tick, time left in milliseconds
//   RCON_LINE          line (string)
//   RCON_CMD_ADD       name, help, parameter format (strings)
//   RCON_CMD_REM       name (string)
//   MAPLIST_ENTRY_ADD, MAPLIST_ENTRY_REM                   map name (string)
//
// The delta offset is tick - base tick, or tick + 1 for a delta against the
// empty snapshot. The snapshot payload is the delta's ints coded with
// CVariableInt::Compress and cut into parts of SNAPSHOT_PART_SIZE bytes; the
// CRC is CSnapshot::Crc of the whole new snapshot.
//
// Connectionless server info (after the packet header):
//   request   0xFF 0xFF 0xFF 0xFF "gie3", token (int)
//   reply     0xFF 0xFF 0xFF 0xFF "inf3", token (int), the SERVERINFO fields,
//             then per client: name, clan (strings), country, score, spectator (ints)

enum
{
	NETMSG_INFO = 1,
	NETMSG_MAP_CHANGE = 2,
	NETMSG_MAP_DATA = 3,
	NETMSG_SERVERINFO = 4,
	NETMSG_CON_READY = 5,
	NETMSG_SNAP = 6,
	NETMSG_SNAPEMPTY = 7,
	NETMSG_SNAPSINGLE = 8,
	NETMSG_INPUTTIMING = 10,
	NETMSG_RCON_AUTH_ON = 11,
	NETMSG_RCON_AUTH_OFF = 12,
	NETMSG_RCON_LINE = 13,
	NETMSG_RCON_CMD_ADD = 14,
	NETMSG_RCON_CMD_REM = 15,
	NETMSG_READY = 18,
	NETMSG_ENTERGAME = 19,
	NETMSG_INPUT = 20,
	NETMSG_RCON_CMD = 21,
	NETMSG_RCON_AUTH = 22,
	NETMSG_REQUEST_MAP_DATA = 23,
	NETMSG_PING = 26,
	NETMSG_PING_REPLY = 27,
	NETMSG_MAPLIST_ENTRY_ADD = 29,
	NETMSG_MAPLIST_ENTRY_REM = 30,
};

enum
{
	SERVER_TICK_SPEED = 50,
	// One map chunk and its message id fit one network chunk.
	MAP_CHUNK_SIZE = 1384,
	// Ints of input data; an input message announcing more bytes than
	// MAX_INPUT_SIZE * 4 + 3 is not read.
	MAX_INPUT_SIZE = 128,

	SNAPSHOT_PART_SIZE = 900,
	// The buffer of one compressed delta, and so the parts of one snapshot.
	SNAPSHOT_MAX_COMPRESSED_SIZE = 65536,
	SNAPSHOT_MAX_PARTS = (SNAPSHOT_MAX_COMPRESSED_SIZE + SNAPSHOT_PART_SIZE - 1) / SNAPSHOT_PART_SIZE,
	// Ticks a sent snapshot stays available as a delta base.
	SNAPSHOT_KEEP_TICKS = 150,

	SERVERBROWSE_MAGIC_SIZE = 8,
};

inline constexpr unsigned char SERVERBROWSE_GETINFO[SERVERBROWSE_MAGIC_SIZE] = {0xff, 0xff, 0xff, 0xff, 'g', 'i', 'e', '3'};
inline constexpr unsigned char SERVERBROWSE_INFO[SERVERBROWSE_MAGIC_SIZE] = {0xff, 0xff, 0xff, 0xff, 'i', 'n', 'f', '3'};

#endif
