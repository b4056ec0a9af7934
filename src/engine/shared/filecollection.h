#ifndef ENGINE_SHARED_FILECOLLECTION_H
#define ENGINE_SHARED_FILECOLLECTION_H

#include <cstdint>

class IStorage;

// The files of one folder in the save path named <prefix>_<YYYY-MM-DD_HH-MM-SS><extension>,
// kept oldest first; beyond the maximum the oldest ones are deleted.
//
// A time stamp holds the 14 digits of the time as 4-bit digits, most significant first,
// so 2024-01-02_03-04-05 is 0x20240102030405 and ordering the values orders the times.
class CFileCollection
{
public:
	enum
	{
		MAX_ENTRIES = 1000,
	};

	// Lists the folder and adds every file with a valid name; the maximum is clamped to 1..1000.
	void Init(IStorage *pStorage, const char *pPath, const char *pFileDesc, const char *pFileExt, int MaxEntries);
	// With a full list, the oldest listed entry leaves it and its file is deleted, unless
	// that file has the new entry's name.
	void AddEntry(int64_t Timestamp);

private:
	int64_t m_aTimestamps[MAX_ENTRIES];
	int m_NumTimestamps = 0;
	int m_MaxEntries = 1;
	char m_aFileDesc[128] = "";
	int m_FileDescLength = 0;
	char m_aFileExt[32] = "";
	int m_FileExtLength = 0;
	char m_aPath[512] = "";
	IStorage *m_pStorage = nullptr;

	bool IsValidName(const char *pName) const;
	void RemoveEntryFile(int64_t Timestamp);
	static int64_t ExtractTimestamp(const char *pTimeText);
	static void BuildTimestampText(int64_t Timestamp, char *pBuffer, int BufferSize);
	static int ListCallback(const char *pName, int IsDir, int StorageType, void *pUser);
};

#endif
