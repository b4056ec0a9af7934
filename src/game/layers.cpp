#include "layers.h"

#include <engine/kernel.h>
#include <engine/map.h>

#include <cstddef>

// The shortest items that can be read: a group up to its layer count, a layer
// up to its flags, a game layer up to its data index, and a group's clipping.
static const int GROUP_MIN_SIZE = offsetof(CMapItemGroup, m_NumLayers) + 4;
static const int GROUP_CLIP_SIZE = offsetof(CMapItemGroup, m_ClipH) + 4;
static const int TILEMAP_FLAGS_SIZE = offsetof(CMapItemLayerTilemap, m_Flags) + 4;
static const int TILEMAP_GAME_SIZE = offsetof(CMapItemLayerTilemap, m_Data) + 4;

// Tilemaps up to this version keep the special data indices three words
// earlier, over the name.
static const int TILEMAP_OLD_SPECIAL_VERSION = 2;
static const int OLD_SPECIAL_SHIFT = 3;

CMapLayers::CMapLayers() :
	m_GroupsNum(0), m_GroupsStart(0), m_LayersNum(0), m_LayersStart(0), m_pGameGroup(nullptr), m_pGameLayer(nullptr),
	m_pMap(nullptr), m_pTeleLayer(nullptr), m_pSpeedupLayer(nullptr), m_pFrontLayer(nullptr), m_pSwitchLayer(nullptr),
	m_pTuneLayer(nullptr)
{
}

void CMapLayers::Init(IKernel *pKernel, IMap *pMap)
{
	m_pMap = pMap ? pMap : (pKernel ? pKernel->RequestInterface<IMap>("map") : nullptr);
	m_GroupsStart = m_GroupsNum = m_LayersStart = m_LayersNum = 0;
	// Pointers of an earlier map lead into freed data, so the game layer is
	// forgotten too.
	m_pGameGroup = nullptr;
	m_pGameLayer = nullptr;
	m_pTeleLayer = m_pSpeedupLayer = m_pFrontLayer = m_pSwitchLayer = m_pTuneLayer = nullptr;
	if(!m_pMap)
		return;
	m_pMap->GetType(MAPITEMTYPE_GROUP, &m_GroupsStart, &m_GroupsNum);
	m_pMap->GetType(MAPITEMTYPE_LAYER, &m_LayersStart, &m_LayersNum);

	for(int g = 0; g < m_GroupsNum; g++)
	{
		CMapItemGroup *pGroup = GetGroup(g);
		if(!pGroup || pGroup->m_StartLayer < 0 || pGroup->m_NumLayers < 0 || pGroup->m_StartLayer > m_LayersNum - pGroup->m_NumLayers)
			continue;
		const int GroupSize = m_pMap->GetItemSize(m_GroupsStart + g);
		for(int l = 0; l < pGroup->m_NumLayers; l++)
		{
			const int Index = pGroup->m_StartLayer + l;
			CMapItemLayer *pLayer = GetLayer(Index);
			const int LayerSize = m_pMap->GetItemSize(m_LayersStart + Index);
			if(!pLayer || pLayer->m_Type != LAYERTYPE_TILES || LayerSize < TILEMAP_FLAGS_SIZE)
				continue;
			CMapItemLayerTilemap *pTilemap = reinterpret_cast<CMapItemLayerTilemap *>(pLayer);
			if((pTilemap->m_Flags & TILESLAYERFLAG_GAME) && LayerSize >= TILEMAP_GAME_SIZE)
				SetGameLayer(pGroup, GroupSize, pTilemap);
			FindSpecialLayers(pTilemap, LayerSize);
		}
	}
}

// The game group is drawn without offset, parallax or clipping.
void CMapLayers::SetGameLayer(CMapItemGroup *pGroup, int GroupSize, CMapItemLayerTilemap *pTilemap)
{
	m_pGameLayer = pTilemap;
	m_pGameGroup = pGroup;
	pGroup->m_OffsetX = 0;
	pGroup->m_OffsetY = 0;
	pGroup->m_ParallaxX = 100;
	pGroup->m_ParallaxY = 100;
	if(pGroup->m_Version > 1 && GroupSize >= GROUP_CLIP_SIZE)
	{
		pGroup->m_UseClipping = 0;
		pGroup->m_ClipX = 0;
		pGroup->m_ClipY = 0;
		pGroup->m_ClipW = 0;
		pGroup->m_ClipH = 0;
	}
}

void CMapLayers::FindSpecialLayers(CMapItemLayerTilemap *pTilemap, int ItemSize)
{
	struct CSpecial
	{
		int m_Flag;
		size_t m_DataOffset;
		CMapItemLayerTilemap *CMapLayers::*m_pLayer;
	};
	static const CSpecial s_aSpecials[] = {
		{TILESLAYERFLAG_TELE, offsetof(CMapItemLayerTilemap, m_Tele), &CMapLayers::m_pTeleLayer},
		{TILESLAYERFLAG_SPEEDUP, offsetof(CMapItemLayerTilemap, m_Speedup), &CMapLayers::m_pSpeedupLayer},
		{TILESLAYERFLAG_FRONT, offsetof(CMapItemLayerTilemap, m_Front), &CMapLayers::m_pFrontLayer},
		{TILESLAYERFLAG_SWITCH, offsetof(CMapItemLayerTilemap, m_Switch), &CMapLayers::m_pSwitchLayer},
		{TILESLAYERFLAG_TUNE, offsetof(CMapItemLayerTilemap, m_Tune), &CMapLayers::m_pTuneLayer},
	};
	int32_t *pWords = reinterpret_cast<int32_t *>(pTilemap);
	for(const CSpecial &Special : s_aSpecials)
	{
		// An item too short for the data index has no such layer for us.
		if(!(pTilemap->m_Flags & Special.m_Flag) || (size_t)ItemSize < Special.m_DataOffset + sizeof(int32_t))
			continue;
		const size_t Word = Special.m_DataOffset / sizeof(int32_t);
		if(pTilemap->m_Version <= TILEMAP_OLD_SPECIAL_VERSION)
			pWords[Word] = pWords[Word - OLD_SPECIAL_SHIFT];
		this->*Special.m_pLayer = pTilemap;
	}
}

CMapItemGroup *CMapLayers::GetGroup(int Index) const
{
	if(!m_pMap || Index < 0 || Index >= m_GroupsNum || m_pMap->GetItemSize(m_GroupsStart + Index) < GROUP_MIN_SIZE)
		return nullptr;
	return static_cast<CMapItemGroup *>(m_pMap->GetItem(m_GroupsStart + Index, nullptr, nullptr));
}

CMapItemLayer *CMapLayers::GetLayer(int Index) const
{
	if(!m_pMap || Index < 0 || Index >= m_LayersNum || m_pMap->GetItemSize(m_LayersStart + Index) < (int)sizeof(CMapItemLayer))
		return nullptr;
	return static_cast<CMapItemLayer *>(m_pMap->GetItem(m_LayersStart + Index, nullptr, nullptr));
}
