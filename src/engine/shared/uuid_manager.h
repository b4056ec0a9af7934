#ifndef ENGINE_SHARED_UUID_MANAGER_H
#define ENGINE_SHARED_UUID_MANAGER_H

#include "uuid_names.h"

#include <vector>

class CPacker;
class CUnpacker;

enum
{
	UUID_SIZE = 16,
	UUID_MAXSTRSIZE = 37, // 8-4-4-4-12 hexadecimal digits and a NUL

	UUID_UNKNOWN = -1,
	UUID_INVALID = -2,
};

struct CUuid
{
	unsigned char m_aData[UUID_SIZE];

	bool operator==(const CUuid &Other) const;
	bool operator!=(const CUuid &Other) const { return !(*this == Other); }
};
static_assert(sizeof(CUuid) == UUID_SIZE, "a uuid is its 16 bytes");

// Version 4: random bytes from the secure source.
CUuid RandomUuid();
// Version 3: MD5 of the namespace followed by the name.
CUuid CalculateUuid(const char *pName);
void FormatUuid(const CUuid &Uuid, char *pBuffer, int BufferSize);

struct CUuidName
{
	CUuid m_Uuid;
	const char *m_pName; // a constant of the program, not copied
};

// Maps the registered names to their uuids and to ids from OFFSET_UUID upwards.
class CUuidManager
{
	std::vector<CUuidName> m_vNames;

public:
	// Ids must come in increasing order without gaps; a duplicate uuid stops the program.
	void RegisterName(int Id, const char *pName);
	// The id must be registered.
	CUuid GetUuid(int Id) const;
	const char *GetName(int Id) const;
	// The id of the uuid, or UUID_UNKNOWN.
	int LookupUuid(const CUuid &Uuid) const;
	int NumUuids() const { return (int)m_vNames.size(); }

	// Reads 16 raw bytes: UUID_INVALID (output untouched) when fewer are left,
	// else the bytes go to *pOut and their id or UUID_UNKNOWN is returned.
	int UnpackUuid(CUnpacker *pUnpacker, CUuid *pOut) const;
	void PackUuid(int Id, CPacker *pPacker) const;

	void DebugDump() const;
};

// The process-wide manager with every name of uuid_names.h, built on first use.
const CUuidManager &UuidManager();

// The game-history file's format uuid, made from WUGHISTORIAN_NAME on first use.
const CUuid &WughistorianUuid();

#endif
