// A map carries its own settings as console lines in one data block, each
// line ending in its NUL, named by the info item (type 1, id 0):
//   info item       version  author  map version  credits  license  settings
//                   6 little-endian int32; settings is a data index, -1 none
//   settings block  "line" NUL "line" NUL ...
// The last line of a stored block may lack its NUL.

#include "gamecontext.h"

#include <base/bytes.h>
#include <base/str.h>
#include <engine/map.h>
#include <engine/shared/config.h>
#include <engine/shared/datafile.h>
#include <engine/shared/linereader.h>
#include <engine/shared/mapitems.h>
#include <engine/storage.h>

#include <cstring>
#include <string>
#include <vector>

enum
{
	INFO_ITEM_SIZE = 24,
	INFO_SETTINGS_OFFSET = 20,
	// The writer takes types below this and whole 32-bit words.
	MAX_WRITABLE_ITEM_TYPE = 0xfffe,
};

// Room for "maps/", sv_map and the longest suffix.
static const int SETTINGS_FILE_SIZE = sizeof(g_Config.m_SvMap) + 16;

// The settings data index of an info item, -1 when it has none.
static int InfoSettingsIndex(const void *pItem, int Size)
{
	if(Size < INFO_ITEM_SIZE)
		return -1;
	return (int)bytes_le32_get(static_cast<const unsigned char *>(pItem) + INFO_SETTINGS_OFFSET);
}

void CGameContext::ApplyMapSettings()
{
	ExecuteMapSettingsBlock();
	char aConfigFile[SETTINGS_FILE_SIZE];
	str_format(aConfigFile, sizeof(aConfigFile), "maps/%s.map.cfg", g_Config.m_SvMap);
	m_pConsole->ExecuteFile(aConfigFile, IConsole::CLIENTID_MAP_CONFIG, false, IStorage::TYPE_ALL);
}

void CGameContext::ExecuteMapSettingsBlock()
{
	IMap *pMap = m_Layers.Map();
	int Start, Num;
	pMap->GetType(MAPITEMTYPE_INFO, &Start, &Num);
	int Settings = -1;
	for(int i = Start; i < Start + Num; i++)
	{
		int Type, Id;
		const void *pItem = pMap->GetItem(i, &Type, &Id);
		if(pItem && Id == 0)
		{
			Settings = InfoSettingsIndex(pItem, pMap->GetItemSize(i));
			break;
		}
	}
	// An index outside the blocks gives no data.
	const char *pData = Settings >= 0 ? static_cast<const char *>(pMap->GetData(Settings)) : nullptr;
	if(!pData)
		return;

	const int Size = pMap->GetDataSize(Settings);
	for(int Pos = 0; Pos < Size;)
	{
		const char *pLine = pData + Pos;
		const char *pEnd = static_cast<const char *>(memchr(pLine, 0, Size - Pos));
		if(!pEnd)
		{
			const std::string Tail(pLine, Size - Pos);
			m_pConsole->ExecuteLine(Tail.c_str(), IConsole::CLIENTID_MAP_SETTINGS, true);
			break;
		}
		// Empty lines do nothing; a block of a tile layer's zeros is all of them.
		if(pEnd != pLine)
			m_pConsole->ExecuteLine(pLine, IConsole::CLIENTID_MAP_SETTINGS, true);
		Pos += (int)(pEnd - pLine) + 1;
	}
	// The block stays loaded: a map may name the tiles of a layer as its settings.
}

// Every line of the file followed by its NUL; false when there is no file.
bool CGameContext::BuildSettingsBlock(std::vector<char> *pvBlock) const
{
	char aSettingsFile[SETTINGS_FILE_SIZE];
	str_format(aSettingsFile, sizeof(aSettingsFile), "maps/%s.cfg", g_Config.m_SvMap);
	IOFILE File = m_pStorage->OpenFile(aSettingsFile, IOFLAG_READ, IStorage::TYPE_ALL);
	if(!File)
		return false;
	CLineReader Reader;
	Reader.Init(File);
	while(const char *pLine = Reader.NextLine())
		pvBlock->insert(pvBlock->end(), pLine, pLine + str_length(pLine) + 1);
	io_close(File);
	return true;
}

static bool SameBlock(CDataFileReader *pReader, int Index, const std::vector<char> &vBlock)
{
	if(pReader->GetDataSize(Index) != (int)vBlock.size())
		return false;
	const void *pData = pReader->GetData(Index);
	return vBlock.empty() || (pData && mem_compare(pData, vBlock.data(), vBlock.size()) == 0);
}

// An info item whose settings are block Settings; the other fields come from
// the old item as far as it has them.
static void AddInfoItem(CDataFileWriter *pWriter, const void *pOldItem, int OldSize, int Settings)
{
	unsigned char aInfo[INFO_ITEM_SIZE];
	const int32_t aDefaults[] = {1, -1, -1, -1, -1};
	for(int i = 0; i < 5; i++)
		bytes_le32_put(&aInfo[i * 4], (uint32_t)aDefaults[i]);
	if(pOldItem)
		mem_copy(aInfo, pOldItem, OldSize < INFO_SETTINGS_OFFSET ? OldSize : INFO_SETTINGS_OFFSET);
	bytes_le32_put(&aInfo[INFO_SETTINGS_OFFSET], (uint32_t)Settings);
	pWriter->AddItem(MAPITEMTYPE_INFO, 0, sizeof(aInfo), aInfo);
}

// The items of the map with the info item pointing at the settings, whose
// block index goes to *pSettings. False, with a reason, when there is nothing
// to write: the map carries these settings already, or it holds an item the
// writer cannot take.
static bool AddItemsWithSettings(CDataFileReader *pReader, CDataFileWriter *pWriter, const std::vector<char> &vBlock, int *pSettings, const char **ppReason)
{
	const int NumData = pReader->NumData();
	*pSettings = NumData;
	bool FoundInfo = false;
	for(int i = 0; i < pReader->NumItems(); i++)
	{
		int Type, Id;
		const void *pItem = pReader->GetItem(i, &Type, &Id);
		const int Size = pReader->GetItemSize(i);
		if(Type > MAX_WRITABLE_ITEM_TYPE || Size % 4 != 0)
		{
			*ppReason = "an item cannot be copied";
			return false;
		}
		if(Type != MAPITEMTYPE_INFO || Id != 0 || FoundInfo)
		{
			pWriter->AddItem(Type, Id, Size, pItem);
			continue;
		}
		FoundInfo = true;
		const int Settings = InfoSettingsIndex(pItem, Size);
		if(Settings < 0 || Settings >= NumData)
		{
			AddInfoItem(pWriter, pItem, Size, NumData);
			continue;
		}
		if(SameBlock(pReader, Settings, vBlock))
		{
			*ppReason = nullptr;
			return false;
		}
		*pSettings = Settings;
		pWriter->AddItem(Type, Id, Size, pItem);
	}
	if(!FoundInfo)
		AddInfoItem(pWriter, nullptr, 0, NumData);
	return true;
}

static void AddBlocksWithSettings(CDataFileReader *pReader, CDataFileWriter *pWriter, const std::vector<char> &vBlock, int Settings)
{
	const int NumData = pReader->NumData();
	for(int i = 0; i < NumData; i++)
	{
		if(i == Settings)
			pWriter->AddData((int)vBlock.size(), vBlock.data());
		else
			pWriter->AddData(pReader->GetDataSize(i), pReader->GetData(i));
		pReader->UnloadData(i);
	}
	if(Settings == NumData)
		pWriter->AddData((int)vBlock.size(), vBlock.data());
}

// False, after telling why, when no copy was written.
bool CGameContext::WriteMapWithSettings(const char *pMapFile, const char *pTempFile, const std::vector<char> &vBlock) const
{
	CDataFileReader Reader;
	if(!Reader.Open(m_pStorage, pMapFile, IStorage::TYPE_ALL))
	{
		log_message("mapchange", "couldn't open '%s' to import its settings", pMapFile);
		return false;
	}
	CDataFileWriter Writer;
	int Settings;
	const char *pReason;
	if(!AddItemsWithSettings(&Reader, &Writer, vBlock, &Settings, &pReason))
	{
		if(pReason)
			log_message("mapchange", "couldn't import settings into '%s': %s", pMapFile, pReason);
		return false;
	}
	AddBlocksWithSettings(&Reader, &Writer, vBlock, Settings);
	Reader.Close();

	if(!Writer.OpenFile(m_pStorage, pTempFile))
	{
		log_message("mapchange", "couldn't open '%s' for writing", pTempFile);
		return false;
	}
	if(Writer.Finish() != 0)
	{
		m_pStorage->RemoveFile(pTempFile, IStorage::TYPE_SAVE);
		log_message("mapchange", "couldn't write '%s'", pTempFile);
		return false;
	}
	log_message("mapchange", "imported settings");
	return true;
}

void CGameContext::ImportMapSettings(char *pMapFile, int MapFileSize)
{
	// A copy whose load failed is of no use any more.
	DeletePendingTempMap();
	std::vector<char> vBlock;
	if(!BuildSettingsBlock(&vBlock))
		return;

	char aTempFile[sizeof(m_aPendingTempMap)];
	if(str_format(aTempFile, sizeof(aTempFile), "%s.temp.%d", pMapFile, proc_current_id()) < 0 || str_length(aTempFile) >= MapFileSize)
	{
		log_message("mapchange", "no room for the name of a temporary copy of '%s'", pMapFile);
		return;
	}
	if(!WriteMapWithSettings(pMapFile, aTempFile, vBlock))
		return;
	str_copy(pMapFile, aTempFile, MapFileSize);
	str_copy(m_aPendingTempMap, aTempFile, sizeof(m_aPendingTempMap));
}
