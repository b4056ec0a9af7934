#ifndef GAME_LAYERS_H
#define GAME_LAYERS_H

#include <engine/shared/mapitems.h>

class IKernel;
class IMap;

// Finds the game group and the six game tile layers of the loaded map. It owns
// nothing: the pointers lead into the map's loaded items.
//
// A layer pointer is set only when its item is long enough for the fields the
// collision reads of it: the game layer up to its data index, a special layer
// up to its own data index (tele 72, speed-up 76, front 80, switch 84, tune 88).
class CMapLayers
{
	int m_GroupsNum;
	int m_GroupsStart;
	int m_LayersNum;
	int m_LayersStart;
	CMapItemGroup *m_pGameGroup;
	CMapItemLayerTilemap *m_pGameLayer;
	IMap *m_pMap;
	CMapItemLayerTilemap *m_pTeleLayer;
	CMapItemLayerTilemap *m_pSpeedupLayer;
	CMapItemLayerTilemap *m_pFrontLayer;
	CMapItemLayerTilemap *m_pSwitchLayer;
	CMapItemLayerTilemap *m_pTuneLayer;

	void FindSpecialLayers(CMapItemLayerTilemap *pTilemap, int ItemSize);
	void SetGameLayer(CMapItemGroup *pGroup, int GroupSize, CMapItemLayerTilemap *pTilemap);

public:
	CMapLayers();

	// Without a map, the kernel's "map" is used.
	void Init(IKernel *pKernel, IMap *pMap);

	// Null for a number outside the items or an item too short to be read.
	CMapItemGroup *GetGroup(int Index) const;
	CMapItemLayer *GetLayer(int Index) const;

	int NumGroups() const { return m_GroupsNum; }
	int GroupsStart() const { return m_GroupsStart; }
	int NumLayers() const { return m_LayersNum; }
	int LayersStart() const { return m_LayersStart; }
	IMap *Map() const { return m_pMap; }
	CMapItemGroup *GameGroup() const { return m_pGameGroup; }
	CMapItemLayerTilemap *GameLayer() const { return m_pGameLayer; }
	CMapItemLayerTilemap *TeleLayer() const { return m_pTeleLayer; }
	CMapItemLayerTilemap *SpeedupLayer() const { return m_pSpeedupLayer; }
	CMapItemLayerTilemap *FrontLayer() const { return m_pFrontLayer; }
	CMapItemLayerTilemap *SwitchLayer() const { return m_pSwitchLayer; }
	CMapItemLayerTilemap *TuneLayer() const { return m_pTuneLayer; }
};

#endif
