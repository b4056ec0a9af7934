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
	bool m_OldTeleportWeapons = false;
	bool m_OldTeleportHook = false;

	bool ValidIndex(int Index) const { return Index >= 0 && Index < m_Width * m_Height; }
	int CellX(int x) const;
	int CellY(int y) const;
	int IndexAt(int x, int y) const { return CellY(y) * m_Width + CellX(x); }
	int GameIndexAt(int x, int y) const;
	int FrontIndexAt(int x, int y) const;
	void *LayerData(int DataIndex, int CellSize) const;
	void ReadSwitchLayer();
	CTile GameTileAtPos(int x, int y) const;
	CTile FrontTileAtPos(int x, int y) const;
	bool IsSolidAt(vec2 Pos) const;
	int TeleNumberAtPos(int x, int y, int WantedKind) const;
	int IndexAtTruncated(vec2 Pos) const;

public:
	CMapCollision();
	~CMapCollision() = default;
	CMapCollision(const CMapCollision &) = delete;
	CMapCollision &operator=(const CMapCollision &) = delete;

	// False, with the collision left empty, when the map has no readable game
	// layer.
	bool Init(CMapLayers *pLayers);
	void Clear();
	// Whether the weapon and the hook walks stop at entry teleporters instead
	// of their own kinds. The owner sets it from its settings when a map
	// starts; loading a map keeps it.
	void SetOldTeleporters(bool Weapons, bool Hook);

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
	// Whether switch Number is on for the race team. Without states, and for
	// a number that has none, everything is on; a team without states of its
	// own (the super team) reads the switch's initial state.
	bool SwitchIsOn(int Number, int Team) const;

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

	// Segment walks. Each writes the sample that hit and the one before it
	// (Pos0 for a hit at the first sample) to the given outputs, or Pos1 to
	// both when nothing was hit; the outputs may be null.
	int IntersectLine(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision) const;
	int IntersectLineTeleWeapon(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision, int *pTeleNr) const;
	int IntersectLineTeleHook(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision, int *pTeleNr) const;
	int IntersectLineForLaser(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision) const;
	int IntersectLineLaserBlock(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision) const;
	int IntersectLineSolidOrFront(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision) const;
	// Special cells passed from PrevPos to Pos, in order; MaxIndices 0 means no limit.
	std::vector<int> SpecialIndicesAlong(vec2 PrevPos, vec2 Pos, int MaxIndices) const;
	int FirstSpeedupIndexAlong(vec2 PrevPos, vec2 Pos) const;

	void MovePoint(vec2 *pInoutPos, vec2 *pInoutVel, float Elasticity, int *pBounces) const;
	bool TestBox(vec2 Pos, vec2 Size) const;
	void MoveBox(vec2 *pInoutPos, vec2 *pInoutVel, vec2 Size, float Elasticity) const;

	bool IsHookThrough(int x, int y, int dx, int dy, vec2 Pos0, vec2 Pos1) const;
	bool IsHookBlocker(int x, int y, vec2 Pos0, vec2 Pos1) const;
	// The cell next to a hit on the side the segment comes from.
	static void ThroughOffset(vec2 Pos0, vec2 Pos1, int *pDx, int *pDy);
};

#endif
