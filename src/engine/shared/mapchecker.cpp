#include "mapchecker.h"

#include <base/bytes.h>
#include <base/system.h>
#include <engine/storage.h>

// The standard maps of the base game are not ours to list; with no rows every
// map passes.
static const unsigned char *const s_pBuiltinRows = nullptr;
static const int s_NumBuiltinRows = 0;

CMapChecker::CMapChecker()
{
	SetBuiltinList();
}

void CMapChecker::Clear()
{
	m_vEntries.clear();
	m_BuiltinList = false;
}

void CMapChecker::AddRows(const unsigned char *pRows, int NumRows)
{
	for(int i = 0; i < NumRows; i++)
	{
		const unsigned char *pRow = pRows + i * ROW_SIZE;
		CStandardMapEntry Entry;
		mem_copy(Entry.m_aName, pRow, sizeof(Entry.m_aName) - 1);
		Entry.m_aName[sizeof(Entry.m_aName) - 1] = '\0';
		Entry.m_Crc = bytes_be32_get(pRow + 8);
		Entry.m_Size = bytes_be32_get(pRow + 12);
		mem_copy(Entry.m_Sha256.data, pRow + 16, sizeof(Entry.m_Sha256.data));
		m_vEntries.insert(m_vEntries.begin(), Entry);
	}
}

void CMapChecker::SetBuiltinList()
{
	if(m_BuiltinList)
		m_vEntries.clear();
	AddRows(s_pBuiltinRows, s_NumBuiltinRows);
	m_BuiltinList = true;
}

void CMapChecker::AddList(const unsigned char *pRows, int NumRows)
{
	if(m_BuiltinList)
		Clear();
	AddRows(pRows, NumRows);
}

bool CMapChecker::IsMapValid(const char *pMapName, unsigned Crc, unsigned Size) const
{
	bool NameListed = false;
	for(const CStandardMapEntry &Entry : m_vEntries)
	{
		if(str_compare(Entry.m_aName, pMapName) != 0)
			continue;
		if(Entry.m_Crc == Crc && Entry.m_Size == Size)
			return true;
		NameListed = true;
	}
	return !NameListed;
}

bool CMapChecker::ReadAndValidateMap(IStorage *pStorage, const char *pFilename, int StorageType) const
{
	const char *pBase = pFilename;
	const char *pDot = nullptr;
	for(const char *pChar = pFilename; *pChar; pChar++)
	{
		if(*pChar == '/' || *pChar == '\\')
			pBase = pChar + 1;
		else if(*pChar == '.')
			pDot = pChar;
	}
	// A dot in a folder name leaves the base name without an extension.
	if(!pDot || pDot < pBase)
		return true;
	const int StemLength = pDot - pBase;
	if(StemLength < 1 || StemLength > 7)
		return true;
	char aStem[8];
	str_copy(aStem, pBase, StemLength + 1);
	char aMapFile[16];
	str_format(aMapFile, sizeof(aMapFile), "%s.map", aStem);

	// Entries of one name lie next to each other: the first other name after
	// them ends the search.
	bool StemSeen = false;
	for(const CStandardMapEntry &Entry : m_vEntries)
	{
		if(str_compare(Entry.m_aName, aStem) != 0)
		{
			if(StemSeen)
				return false;
			continue;
		}
		char aFound[512];
		if(pStorage->FindFileMatching(aMapFile, "maps", StorageType, &Entry.m_Sha256, Entry.m_Crc, Entry.m_Size, aFound, sizeof(aFound)))
			return true;
		StemSeen = true;
	}
	return !StemSeen;
}
