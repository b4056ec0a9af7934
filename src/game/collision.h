#ifndef GAME_COLLISION_H
#define GAME_COLLISION_H

#include "mapitems_game.h"

#include <base/vmath.h>
#include <engine/shared/mapitems.h>

#include <cstdint>
#include <vector>

class CMapLayers;

enum
{
	// Race teams 0 .. 63 each see their own switch states.
	MAX_SWITCH_TEAMS = 64,
};

// What a door wrote into a cell of the overlay.
struct CDoorTile
{
	uint8_t m_Index;
	uint8_t m_Flags;
	int32_t m_Number;
};

// One switch number's state, per race team.
struct CSwitchState
{
	bool m_aStatus[MAX_SWITCH_TEAMS];
	bool m_Initial;
	int32_t m_aEndTick[MAX_SWITCH_TEAMS];
	int32_t m_aType[MAX_SWITCH_TEAMS];
};

// The tile collision of the loaded map. The tile arrays live in the map's
// loaded data; the door overlay and the switch states are owned.
//
// World positions map to cells of 32 units; positions outside the map read
// the nearest border cell. Map indices outside the grid mean "none".
class CMapCollision
{
	CTile *m_pTiles;
	int m_Width;
	int m_Height;
	CMapLayers *m_pLayers;
	int m_NumSwitchers;
	CTeleTile *m_pTele;
	CSpeedupTile *m_pSpeedup;
	CTile *m_pFront;
	CSwitchTile *m_pSwitch;
	CTuneTile *m_pTune;
	std::vector<CDoorTile> m_vDoor;
	std::vector<CSwitchState> m_vSwitchStates;

	bool ValidIndex(int Index) const { return Index >= 0 && Index < m_Width * m_Height; }
	int CellX(int x) const;
	int CellY(int y) const;
	int IndexAt(int x, int y) const { return CellY(y) * m_Width + CellX(x); }
	int GameIndexAt(int x, int y) const;
	int FrontIndexAt(int x, int y) const;
	void *LayerData(int DataIndex, int CellSize) const;
	void ReadSwitchLayer();

public:
	CMapCollision();
	~CMapCollision() = default;
	CMapCollision(const CMapCollision &) = delete;
	CMapCollision &operator=(const CMapCollision &) = delete;

	// False, with the collision left empty, when the map has no readable game
	// layer.
	bool Init(CMapLayers *pLayers);
	void Clear();

	int GetWidth() const { return m_Width; }
	int GetHeight() const { return m_Height; }
	int NumSwitchers() const { return m_NumSwitchers; }
	CMapLayers *Layers() const { return m_pLayers; }
	const CTile *GameLayer() const { return m_pTiles; }
	const CTeleTile *TeleLayer() const { return m_pTele; }
	const CSpeedupTile *SpeedupLayer() const { return m_pSpeedup; }
	const CTile *FrontLayer() const { return m_pFront; }
	const CSwitchTile *SwitchLayer() const { return m_pSwitch; }
	const CTuneTile *TuneLayer() const { return m_pTune; }
	const CDoorTile *DoorLayer() const { return m_vDoor.empty() ? nullptr : m_vDoor.data(); }
	// m_NumSwitchers + 1 states, or null when no switch numbers are used.
	CSwitchState *SwitchStates() { return m_vSwitchStates.empty() ? nullptr : m_vSwitchStates.data(); }
	const CSwitchState *SwitchStates() const { return m_vSwitchStates.empty() ? nullptr : m_vSwitchStates.data(); }

	// At an integer world position.
	int CollisionAt(int x, int y) const;
	bool IsSolid(int x, int y) const;
	int FrontCollisionAt(int x, int y) const;
	int MoverAt(int x, int y, int *pFlags) const;
	bool IsGameTileNoLaserAt(int x, int y) const;
	bool IsFrontTileNoLaserAt(int x, int y) const;

	// At a float world position.
	int MapIndexAt(float x, float y) const;
	int SpecialIndexAt(float x, float y) const;
	void SetGameTile(float x, float y, int Kind);
	void SetDoorTile(float x, float y, int Kind, int Flags, int Number);

	// By map index.
	int GameTileAt(int Index) const;
	int GameTileFlagsAt(int Index) const;
	int FrontTileAt(int Index) const;
	int FrontTileFlagsAt(int Index) const;
	bool IsGameTile16(int Index) const;
	int CheckpointAt(int Index) const;
	int FrontCheckpointAt(int Index) const;
	int TeleportEntryNumber(int Index) const;
	int StoppingTeleportEntryNumber(int Index) const;
	int CheckpointTeleportEntryNumber(int Index) const;
	int StoppingCheckpointTeleportEntryNumber(int Index) const;
	int TeleportCheckpointNumber(int Index) const;
	int WeaponTeleportEntryNumber(int Index) const;
	int HookTeleportEntryNumber(int Index) const;
	int SpeedupIndex(int Index) const;
	// pMaxSpeed may be null.
	void GetSpeedup(int Index, vec2 *pDir, int *pForce, int *pMaxSpeed) const;
	int TuneZoneAt(int Index) const;
	int SwitchKindAt(int Index) const;
	int SwitchNumberAt(int Index) const;
	int SwitchDelayAt(int Index) const;
	int DoorTileAt(int Index) const;
	int DoorNumberAt(int Index) const;
	int DoorFlagsAt(int Index) const;
	bool HasStopperAround(int Index) const;
	bool IsSpecialIndex(int Index) const;
	vec2 IndexCenter(int Index) const;

	// By cell, without clamping: 0 outside the grid.
	int GameTileAtCell(int cx, int cy) const;
	int FrontTileAtCell(int cx, int cy) const;
	// The entity number of a cell of one layer kind (ENTITYLAYER_*).
	int EntityIndexAt(int cx, int cy, int LayerKind) const;

	static vec2 MoverVelocity(int Kind, int Flags);
};

#endif
