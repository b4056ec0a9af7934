// Opens random bytes as a data file, through the reader and the map loader.

#include <base/system.h>
#include <engine/shared/datafile.h>
#include <engine/shared/map.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/mapitems.h>
#include <engine/storage.h>

#include "fuzz_storage.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

// A storage over a fresh temporary folder, made once per process.
static IStorage *Storage()
{
	static IStorage *s_pStorage = nullptr;
	if(s_pStorage)
		return s_pStorage;
	s_pStorage = CreateFuzzStorage("fuzz.map");
	return s_pStorage;
}

// A valid map with every layer, which inputs starting with 'P' patch, so that
// short runs reach the map loader as well as the reader's checks.
static const std::vector<unsigned char> &Template()
{
	static std::vector<unsigned char> s_vTemplate;
	if(!s_vTemplate.empty())
		return s_vTemplate;
	CMapBuilder Builder(5, 3);
	Builder.SetTile(1, 1, ENTITY_OFFSET + 1);
	Builder.SetTile(2, 2, 1);
	for(int Layer = MAPLAYER_FRONT; Layer < NUM_MAPLAYERS; Layer++)
		Builder.SetCell(Layer, Layer, 1, {1, 2, 3, 4});
	Builder.AddSetting("sv_hit 0");
	const std::string Path = FuzzFolder() + "/template.map";
	if(!Builder.SaveToPath(Path.c_str()))
		abort();
	IOFILE File = io_open(Path.c_str(), IOFLAG_READ);
	s_vTemplate.resize(io_length(File));
	io_read(File, s_vTemplate.data(), s_vTemplate.size());
	io_close(File);
	unlink(Path.c_str());
	return s_vTemplate;
}

// Input bytes as written to the file: raw, or for 'P' the template with each
// following three bytes (offset low, offset high, value) setting one byte.
static std::vector<unsigned char> FileBytes(const uint8_t *pData, size_t Size)
{
	if(Size == 0 || pData[0] != 'P')
		return std::vector<unsigned char>(pData, pData + Size);
	std::vector<unsigned char> vFile = Template();
	for(size_t i = 1; i + 2 < Size; i += 3)
		vFile[(pData[i] | pData[i + 1] << 8) % vFile.size()] = pData[i + 2];
	return vFile;
}

// Touches every byte the reader hands out, so ASan sees any read past a block.
static unsigned ReadAll(CDataFileReader &Reader)
{
	unsigned Sum = 0;
	for(int i = 0; i < Reader.NumItems(); i++)
	{
		const unsigned char *pItem = static_cast<const unsigned char *>(Reader.GetItem(i, nullptr, nullptr));
		for(int k = 0; k < Reader.GetItemSize(i); k++)
			Sum += pItem[k];
	}
	for(int i = 0; i < Reader.NumData(); i++)
	{
		const unsigned char *pData = static_cast<const unsigned char *>(Reader.GetData(i));
		for(int k = 0; pData && k < Reader.GetDataSize(i); k++)
			Sum += pData[k];
		Reader.UnloadData(i);
	}
	return Sum;
}

// Calls Visit for every tile layer reachable through the groups, as the loader
// and the game layers walk them.
template<class TVISIT>
static void ForEachTileLayer(CMap &Map, TVISIT Visit)
{
	int GroupsStart, GroupsNum, LayersStart, LayersNum;
	Map.GetType(MAPITEMTYPE_GROUP, &GroupsStart, &GroupsNum);
	Map.GetType(MAPITEMTYPE_LAYER, &LayersStart, &LayersNum);
	for(int g = 0; g < GroupsNum; g++)
	{
		const CMapItemGroup *pGroup = static_cast<const CMapItemGroup *>(Map.GetItem(GroupsStart + g, nullptr, nullptr));
		if(Map.GetItemSize(GroupsStart + g) < 28 || pGroup->m_StartLayer < 0 || pGroup->m_NumLayers < 0)
			continue;
		for(int64_t l = pGroup->m_StartLayer; l < (int64_t)pGroup->m_StartLayer + pGroup->m_NumLayers && l < LayersNum; l++)
		{
			const int Index = LayersStart + (int)l;
			const CMapItemLayerTilemap *pTilemap = static_cast<const CMapItemLayerTilemap *>(Map.GetItem(Index, nullptr, nullptr));
			if(Map.GetItemSize(Index) >= 60 && pTilemap->m_Layer.m_Type == LAYERTYPE_TILES && pTilemap->m_Width > 0 && pTilemap->m_Height > 0)
				Visit(*pTilemap);
		}
	}
}

// After a load every tile layer holds width x height tiles.
static unsigned ReadTiles(CMap &Map)
{
	unsigned Sum = 0;
	ForEachTileLayer(Map, [&](const CMapItemLayerTilemap &Tilemap) {
		const unsigned char *pTiles = static_cast<const unsigned char *>(Map.GetData(Tilemap.m_Data));
		const int64_t Size = (int64_t)Tilemap.m_Width * Tilemap.m_Height * 4;
		for(int64_t k = 0; pTiles && k < Size; k++)
			Sum += pTiles[k];
	});
	return Sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	IStorage *pStorage = Storage();
	const std::vector<unsigned char> vFile = FileBytes(pData, Size);
	IOFILE File = pStorage->OpenFile("fuzz.map", IOFLAG_WRITE, IStorage::TYPE_SAVE);
	if(!File)
		abort();
	io_write(File, vFile.data(), vFile.size());
	io_close(File);

	CDataFileReader Reader;
	if(!Reader.Open(pStorage, "fuzz.map", IStorage::TYPE_ALL))
		return 0;
	volatile unsigned Sum = ReadAll(Reader);
	Reader.Close();

	CMap Map;
	if(Map.Load("fuzz.map", pStorage))
		Sum = Sum + ReadTiles(Map);
	(void)Sum;
	return 0;
}
