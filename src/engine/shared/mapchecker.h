#ifndef ENGINE_SHARED_MAPCHECKER_H
#define ENGINE_SHARED_MAPCHECKER_H

#include <base/hash.h>

#include <vector>

class IStorage;

// A list of known map files by name with their contents. A map whose name is
// listed passes only when a file of that name with listed contents exists.
class CMapChecker
{
	struct CStandardMapEntry
	{
		char m_aName[8];
		SHA256_SUM m_Sha256;
		unsigned m_Crc;
		unsigned m_Size;
	};

	// Head first: each added row goes in front of the earlier ones.
	std::vector<CStandardMapEntry> m_vEntries;
	bool m_BuiltinList = false;

	void AddRows(const unsigned char *pRows, int NumRows);

public:
	// A row: name (8 bytes, NUL-padded), CRC (big-endian), size (big-endian), SHA-256.
	enum
	{
		ROW_SIZE = 48,
	};

	CMapChecker();
	void Clear();
	void SetBuiltinList();
	// Replaces the built-in list, or extends a list added before.
	void AddList(const unsigned char *pRows, int NumRows);
	bool IsMapValid(const char *pMapName, unsigned Crc, unsigned Size) const;
	bool ReadAndValidateMap(IStorage *pStorage, const char *pFilename, int StorageType) const;
};

#endif
