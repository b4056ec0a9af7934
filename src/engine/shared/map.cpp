#include "map.h"

#include "mapitems.h"

#include <engine/storage.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

// The shortest items the loader can read: what lies up to the last field it uses.
static const int GROUP_MIN_SIZE = offsetof(CMapItemGroup, m_NumLayers) + 4;
static const int LAYER_MIN_SIZE = sizeof(CMapItemLayer);
static const int TILEMAP_MIN_SIZE = offsetof(CMapItemLayerTilemap, m_Data) + 4;
// All expanded tile layers of a map together. Far more than a real map needs,
// while a few hundred bytes of a crafted one could ask for gigabytes.
static const int64_t MAX_EXPANDED_TILES_SIZE = (int64_t)256 * 1024 * 1024;

template<class TITEM>
static TITEM *ItemOfSize(CDataFileReader &Reader, int Index, int MinSize)
{
	if(Reader.GetItemSize(Index) < MinSize)
		return nullptr;
	return static_cast<TITEM *>(Reader.GetItem(Index, nullptr, nullptr));
}

static bool CheckVersion(CDataFileReader &Reader)
{
	const CMapItemVersion *pVersion = ItemOfSize<CMapItemVersion>(Reader, Reader.FindItemIndex(MAPITEMTYPE_VERSION, 0), sizeof(CMapItemVersion));
	return pVersion && pVersion->m_Version == 1;
}

// The tile layers of every group, in group and layer order; false when a group
// or layer item cannot be read.
static bool CollectTileLayers(CDataFileReader &Reader, std::vector<const CMapItemLayerTilemap *> *pvLayers)
{
	int GroupsStart, GroupsNum, LayersStart, LayersNum;
	Reader.GetType(MAPITEMTYPE_GROUP, &GroupsStart, &GroupsNum);
	Reader.GetType(MAPITEMTYPE_LAYER, &LayersStart, &LayersNum);
	for(int g = 0; g < GroupsNum; g++)
	{
		const CMapItemGroup *pGroup = ItemOfSize<CMapItemGroup>(Reader, GroupsStart + g, GROUP_MIN_SIZE);
		if(!pGroup || pGroup->m_StartLayer < 0 || pGroup->m_NumLayers < 0 || (int64_t)pGroup->m_StartLayer + pGroup->m_NumLayers > LayersNum)
			return false;
		for(int l = 0; l < pGroup->m_NumLayers; l++)
		{
			const int Index = LayersStart + pGroup->m_StartLayer + l;
			const CMapItemLayer *pLayer = ItemOfSize<CMapItemLayer>(Reader, Index, LAYER_MIN_SIZE);
			if(!pLayer)
				return false;
			if(pLayer->m_Type != LAYERTYPE_TILES)
				continue;
			const CMapItemLayerTilemap *pTilemap = ItemOfSize<CMapItemLayerTilemap>(Reader, Index, TILEMAP_MIN_SIZE);
			if(!pTilemap || pTilemap->m_Width <= 0 || pTilemap->m_Height <= 0)
				return false;
			pvLayers->push_back(pTilemap);
		}
	}
	return true;
}

// Replaces the run-length coded tiles of a layer by exactly width x height
// plain tiles; cells without stored data are zero. *pExpandedSize counts the
// bytes of the layers expanded so far.
static bool ExpandTiles(CDataFileReader &Reader, const CMapItemLayerTilemap &Tilemap, int64_t *pExpandedSize)
{
	const int64_t NumTiles = (int64_t)Tilemap.m_Width * Tilemap.m_Height;
	// Compared by division: the byte count of two large sides overflows 64 bits.
	if(NumTiles > INT_MAX / (int64_t)sizeof(CTile))
	{
		log_message("engine", "map layer too big (%d * %d * %u causes an integer overflow)", Tilemap.m_Width, Tilemap.m_Height, (unsigned)sizeof(CTile));
		return false;
	}
	*pExpandedSize += NumTiles * (int64_t)sizeof(CTile);
	if(*pExpandedSize > MAX_EXPANDED_TILES_SIZE)
	{
		log_message("engine", "map tiles too big (%lld bytes expanded, at most %lld)", (long long)*pExpandedSize, (long long)MAX_EXPANDED_TILES_SIZE);
		return false;
	}
	if(Tilemap.m_Data < 0 || Tilemap.m_Data >= Reader.NumData())
		return false;
	CTile *pTiles = static_cast<CTile *>(mem_alloc(NumTiles * sizeof(CTile)));
	if(!pTiles)
		return false;

	const CTile *pStored = static_cast<const CTile *>(Reader.GetData(Tilemap.m_Data));
	const int NumStored = pStored ? Reader.GetDataSize(Tilemap.m_Data) / (int)sizeof(CTile) : 0;
	int64_t Written = 0;
	for(int i = 0; i < NumStored && Written < NumTiles; i++)
	{
		CTile Tile = pStored[i];
		const int64_t Count = std::min<int64_t>(Tile.m_Skip + 1, NumTiles - Written);
		Tile.m_Skip = 0;
		std::fill(pTiles + Written, pTiles + Written + Count, Tile);
		Written += Count;
	}
	mem_zero(pTiles + Written, (NumTiles - Written) * sizeof(CTile));
	Reader.ReplaceData(Tilemap.m_Data, pTiles, NumTiles * sizeof(CTile));
	return true;
}

static bool PrepareMap(CDataFileReader &Reader)
{
	if(!CheckVersion(Reader))
		return false;
	std::vector<const CMapItemLayerTilemap *> vLayers;
	if(!CollectTileLayers(Reader, &vLayers))
		return false;
	// The game cannot run on a map without a game layer, and by the time it
	// finds out, the map it ran on would be gone.
	if(std::none_of(vLayers.begin(), vLayers.end(), [](const CMapItemLayerTilemap *pTilemap) { return pTilemap->m_Flags & TILESLAYERFLAG_GAME; }))
		return false;
	int64_t ExpandedSize = 0;
	for(const CMapItemLayerTilemap *pTilemap : vLayers)
		if(pTilemap->m_Version > 3 && !ExpandTiles(Reader, *pTilemap, &ExpandedSize))
			return false;
	// Checked after every expansion, because layers may share a block.
	for(const CMapItemLayerTilemap *pTilemap : vLayers)
		if(Reader.GetDataSize(pTilemap->m_Data) < (int64_t)pTilemap->m_Width * pTilemap->m_Height * (int64_t)sizeof(CTile))
			return false;
	return true;
}

bool CMap::Load(const char *pMapName, IStorage *pStorage)
{
	if(!pStorage && Kernel())
		pStorage = Kernel()->RequestInterface<IStorage>("storage");
	if(!pStorage)
		return false;
	CDataFileReader NewFile;
	return NewFile.Open(pStorage, pMapName, IStorage::TYPE_ALL) && Replace(NewFile);
}

bool CMap::LoadPath(const char *pPath)
{
	CDataFileReader NewFile;
	return NewFile.OpenPath(pPath) && Replace(NewFile);
}

// The running map stays in place until the new one is fully prepared: the game
// holds pointers into its blocks.
bool CMap::Replace(CDataFileReader &NewFile)
{
	if(!PrepareMap(NewFile))
		return false;
	m_DataFile = std::move(NewFile);
	return true;
}

IEngineMap *CreateEngineMap()
{
	return new CMap();
}
