/*
 * Limits how many timestamped files pile up in one save folder by deleting the oldest known one
 * when the list is full. Init lists the folder and passes matching files to AddEntry. The stamps
 * sit in a sorted array as packed numbers and are turned back into file names for deletion.
 */
#include "filecollection.h"

#include <base/system.h>
#include <engine/storage.h>

#include <algorithm>

// The part of a name after the prefix, '#' standing for a digit.
static const char TIMESTAMP_PATTERN[] = "_####-##-##_##-##-##";
// Without the terminator this is 20 characters, 14 of them digits.
static const int TIMESTAMP_PATTERN_LENGTH = sizeof(TIMESTAMP_PATTERN) - 1;
static const int TIMESTAMP_DIGITS = 14;

void CFileCollection::Init(IStorage *pStorage, const char *pPath, const char *pFileDesc, const char *pFileExt, int MaxEntries)
{
	m_pStorage = pStorage;
	// At least one entry, so that a full list has an oldest element to give up.
	m_MaxEntries = std::clamp(MaxEntries, 1, (int)MAX_ENTRIES);
	str_copy(m_aFileDesc, pFileDesc, sizeof(m_aFileDesc));
	m_FileDescLength = str_length(m_aFileDesc);
	str_copy(m_aFileExt, pFileExt, sizeof(m_aFileExt));
	m_FileExtLength = str_length(m_aFileExt);
	str_copy(m_aPath, pPath, sizeof(m_aPath));
	// Must come before the listing, which adds entries and may already delete files.
	m_NumTimestamps = 0;
	m_pStorage->ListDirectory(IStorage::TYPE_SAVE, m_aPath, ListCallback, this);
}

bool CFileCollection::IsValidName(const char *pName) const
{
	// The exact length is checked first, which keeps the offsets used below inside the name.
	if(str_length(pName) != m_FileDescLength + TIMESTAMP_PATTERN_LENGTH + m_FileExtLength ||
		str_compare_n(pName, m_aFileDesc, m_FileDescLength) != 0 ||
		str_compare(pName + m_FileDescLength + TIMESTAMP_PATTERN_LENGTH, m_aFileExt) != 0)
		return false;
	const char *pStamp = pName + m_FileDescLength;
	for(int i = 0; i < TIMESTAMP_PATTERN_LENGTH; i++)
	{
		const bool Digit = pStamp[i] >= '0' && pStamp[i] <= '9';
		if(TIMESTAMP_PATTERN[i] == '#' ? !Digit : pStamp[i] != TIMESTAMP_PATTERN[i])
			return false;
	}
	return true;
}

int64_t CFileCollection::ExtractTimestamp(const char *pTimeText)
{
	// Each digit takes four bits, so 2024-01-02_03-04-05 becomes 0x20240102030405. The year comes
	// first, so comparing numbers compares times, and 56 bits fit without touching the sign.
	int64_t Timestamp = 0;
	for(int i = 0; i < TIMESTAMP_PATTERN_LENGTH - 1; i++)
		if(pTimeText[i] >= '0' && pTimeText[i] <= '9')
			Timestamp = (Timestamp << 4) | (pTimeText[i] - '0');
	return Timestamp;
}

void CFileCollection::BuildTimestampText(int64_t Timestamp, char *pBuffer, int BufferSize)
{
	static const char s_aDigits[] = "0123456789abcdef";
	char aText[TIMESTAMP_PATTERN_LENGTH];
	// Starts at 52, the position of the first year digit, and falls by four per digit written.
	int Shift = (TIMESTAMP_DIGITS - 1) * 4;
	for(int i = 0; i < TIMESTAMP_PATTERN_LENGTH - 1; i++)
	{
		// Offset by one because the text leaves out the pattern's leading underscore.
		const char Pattern = TIMESTAMP_PATTERN[i + 1];
		aText[i] = Pattern == '#' ? s_aDigits[(Timestamp >> Shift) & 0xF] : Pattern;
		if(Pattern == '#')
			Shift -= 4;
	}
	aText[TIMESTAMP_PATTERN_LENGTH - 1] = 0;
	str_copy(pBuffer, aText, BufferSize);
}

void CFileCollection::RemoveEntryFile(int64_t Timestamp)
{
	char aTime[TIMESTAMP_PATTERN_LENGTH];
	BuildTimestampText(Timestamp, aTime, sizeof(aTime));
	char aFilename[512];
	// A cut name could belong to some other file.
	if(str_format(aFilename, sizeof(aFilename), "%s/%s_%s%s", m_aPath, m_aFileDesc, aTime, m_aFileExt) < 0)
		return;
	m_pStorage->RemoveFile(aFilename, IStorage::TYPE_SAVE);
}

void CFileCollection::AddEntry(int64_t Timestamp)
{
	if(m_NumTimestamps == m_MaxEntries)
	{
		// Two recordings started in the same second share one file, which must stay.
		const int64_t Oldest = m_aTimestamps[0];
		if(Oldest != Timestamp)
			RemoveEntryFile(Oldest);
		m_NumTimestamps--;
		mem_move(m_aTimestamps, m_aTimestamps + 1, m_NumTimestamps * sizeof(m_aTimestamps[0]));
	}
	int64_t *pEnd = m_aTimestamps + m_NumTimestamps;
	// Keeps the array ascending: adding 20 to 10, 20, 30 picks index 2 and moves one element up.
	int64_t *pAt = std::upper_bound(m_aTimestamps, pEnd, Timestamp);
	mem_move(pAt + 1, pAt, (pEnd - pAt) * sizeof(m_aTimestamps[0]));
	*pAt = Timestamp;
	m_NumTimestamps++;
}

int CFileCollection::ListCallback(const char *pName, int IsDir, int StorageType, void *pUser)
{
	(void)StorageType;
	CFileCollection *pThis = (CFileCollection *)pUser;
	// Directories and names of another form never enter the list, so they are not deleted. The
	// extra one skips the underscore.
	if(!IsDir && pThis->IsValidName(pName))
		pThis->AddEntry(ExtractTimestamp(pName + pThis->m_FileDescLength + 1));
	return 0;
}
