/*
 * Answers tile queries about the loaded map and moves points, boxes and sight lines through its
 * grid. Init takes the layer arrays from the map's data and sizes the door overlay and switch
 * states; the queries read those arrays afterwards, and the two tile setters and the switch pass
 * at load write to them. World positions are clamped to a border cell, while map indices are
 * checked and give a "none" value when outside the grid. The segment walks share two sampling
 * templates and differ in the test they pass in; the moves rest on the rounded solid test. An
 * empty collision has zero size and null arrays, and the checks here depend on those two going
 * together.
 */
#include "collision.h"

#include "layers.h"

#include <base/system.h>
#include <engine/map.h>

#include <algorithm>
#include <cmath>

// Switch kinds up to this value that the game does not use are cleared at load,
// so they act as empty cells; higher kinds are left for later use.
static const int SWITCH_KIND_CHECKED_LAST = 107;

// Positions this far out all read the border cell; clamping first keeps the
// conversion to int defined for any float, NaN included.
static const float WORLD_LIMIT = 1e9f;

static float ClampWorld(float v)
{
	// The negated test is also true for NaN, since comparisons with NaN are false, so NaN becomes
	// -WORLD_LIMIT.
	if(!(v > -WORLD_LIMIT))
		return -WORLD_LIMIT;
	return v > WORLD_LIMIT ? WORLD_LIMIT : v;
}

static int RoundCoord(float v)
{
	v = ClampWorld(v);
	// Rounds halves away from zero: 31.5 becomes 32 and falls in cell 1, 31.4 becomes 31 and stays
	// in cell 0, and -0.5 becomes -1.
	return v > 0 ? (int)(v + 0.5f) : (int)(v - 0.5f);
}

// Drops the fraction, so 31.6 gives 31 (cell 0) where RoundCoord gives 32 (cell 1). The two are
// not interchangeable near cell borders.
static int TruncCoord(float v)
{
	return (int)ClampWorld(v);
}

static bool IsKeptSwitchKind(int Kind)
{
	// Kinds 0 to 6, 96, 97 and 100 to 107 fail this test and are cleared by ReadSwitchLayer.
	return Kind > SWITCH_KIND_CHECKED_LAST || (Kind >= 7 && Kind <= 95) || Kind == 98 || Kind == 99;
}

CMapCollision::CMapCollision() :
	m_pTiles(nullptr), m_Width(0), m_Height(0), m_pLayers(nullptr), m_NumSwitchers(0), m_pTele(nullptr), m_pSpeedup(nullptr),
	m_pFront(nullptr), m_pSwitch(nullptr), m_pTune(nullptr)
{
}

// Drops the tile pointers without freeing them, because the map's data owns them. The
// old-teleporter settings are left alone so that they survive a map load.
void CMapCollision::Clear()
{
	m_pTiles = nullptr;
	m_Width = m_Height = 0;
	m_pLayers = nullptr;
	m_NumSwitchers = 0;
	m_pTele = nullptr;
	m_pSpeedup = nullptr;
	m_pFront = nullptr;
	m_pSwitch = nullptr;
	m_pTune = nullptr;
	m_vDoor = std::vector<CDoorTile>();
	m_vSwitchStates = std::vector<CSwitchState>();
}

void CMapCollision::SetOldTeleporters(bool Weapons, bool Hook)
{
	m_OldTeleportWeapons = Weapons;
	m_OldTeleportHook = Hook;
}

// A layer's data block, or null when it holds fewer than one record per cell.
void *CMapCollision::LayerData(int DataIndex, int CellSize) const
{
	IMap *pMap = m_pLayers->Map();
	// The cast makes the whole product 64-bit: 40000 by 40000 cells of 4 bytes are 6.4 billion
	// bytes, more than an int holds. The grid size must be set before this is called.
	if(pMap->GetDataSize(DataIndex) < (int64_t)m_Width * m_Height * CellSize)
		return nullptr;
	return pMap->GetData(DataIndex);
}

bool CMapCollision::Init(CMapLayers *pLayers)
{
	// Starting empty means that each early return below leaves nothing of the previous map behind.
	Clear();
	const CMapItemLayerTilemap *pGame = pLayers ? pLayers->GameLayer() : nullptr;
	if(!pGame || !pLayers->Map() || pGame->m_Width <= 0 || pGame->m_Height <= 0)
	{
		log_message("collision", "the map has no usable game layer");
		return false;
	}
	// LayerData reads m_pLayers, m_Width and m_Height, so these are set before the first call to
	// it.
	m_pLayers = pLayers;
	m_Width = pGame->m_Width;
	m_Height = pGame->m_Height;
	m_pTiles = static_cast<CTile *>(LayerData(pGame->m_Data, sizeof(CTile)));
	if(!m_pTiles)
	{
		log_message("collision", "the game layer holds fewer tiles than its size");
		// Resets the size as well as the pointers. ValidIndex looks only at the size, and
		// GameTileAt and others take a valid index as proof that m_pTiles is set.
		Clear();
		return false;
	}
	// The optional layers are measured against the game layer's size. One whose data is too short
	// becomes null and is then treated like a layer the map lacks; loading goes on.
	if(pLayers->TeleLayer())
		m_pTele = static_cast<CTeleTile *>(LayerData(pLayers->TeleLayer()->m_Tele, sizeof(CTeleTile)));
	if(pLayers->SpeedupLayer())
		m_pSpeedup = static_cast<CSpeedupTile *>(LayerData(pLayers->SpeedupLayer()->m_Speedup, sizeof(CSpeedupTile)));
	if(pLayers->SwitchLayer())
		m_pSwitch = static_cast<CSwitchTile *>(LayerData(pLayers->SwitchLayer()->m_Switch, sizeof(CSwitchTile)));
	if(pLayers->TuneLayer())
		m_pTune = static_cast<CTuneTile *>(LayerData(pLayers->TuneLayer()->m_Tune, sizeof(CTuneTile)));
	if(pLayers->FrontLayer())
		m_pFront = static_cast<CTile *>(LayerData(pLayers->FrontLayer()->m_Front, sizeof(CTile)));
	// The overlay depends on the switch layer being present, not on its data being long enough, so
	// it can exist while m_pSwitch is null. Index 0 means that no door is in the cell.
	if(pLayers->SwitchLayer())
		m_vDoor.assign((size_t)m_Width * m_Height, CDoorTile{0, 0, 0});
	// Must come after the overlay is sized, because the pass writes a number into each of its
	// cells.
	if(m_pSwitch)
		ReadSwitchLayer();
	return true;
}

// Finds the highest switch number, copies the numbers into the door overlay and clears unused
// kinds. The clearing changes the map's loaded data itself.
void CMapCollision::ReadSwitchLayer()
{
	for(int i = 0; i < m_Width * m_Height; i++)
	{
		CSwitchTile &Tile = m_pSwitch[i];
		// The number counts even when the kind is cleared just below, so such a cell can still
		// raise the number of states.
		m_NumSwitchers = std::max(m_NumSwitchers, (int)Tile.m_Number);
		m_vDoor[i].m_Number = Tile.m_Number;
		if(!IsKeptSwitchKind(Tile.m_Type))
			Tile.m_Type = 0;
	}
	// Leaves the state list empty; SwitchStates then returns null and SwitchIsOn answers true for
	// any number.
	if(m_NumSwitchers == 0)
		return;
	CSwitchState Initial;
	std::fill(std::begin(Initial.m_aStatus), std::end(Initial.m_aStatus), true);
	Initial.m_Initial = true;
	std::fill(std::begin(Initial.m_aEndTick), std::end(Initial.m_aEndTick), 0);
	std::fill(std::begin(Initial.m_aType), std::end(Initial.m_aType), 0);
	// States are indexed directly by switch number, so a highest number of 5 needs six entries, 0
	// to 5.
	m_vSwitchStates.assign(m_NumSwitchers + 1, Initial);
}

bool CMapCollision::SwitchIsOn(int Number, int Team) const
{
	const CSwitchState *pStates = SwitchStates();
	// Number may equal m_NumSwitchers, because the list has one entry more than that.
	if(!pStates || Number < 0 || Number > m_NumSwitchers)
		return true;
	if(Team < 0 || Team >= MAX_SWITCH_TEAMS)
		return pStates[Number].m_Initial;
	return pStates[Number].m_aStatus[Team];
}

int CMapCollision::CellX(int x) const
{
	// Division truncates toward zero, so -31 to 31 all give 0; the clamp brings the rest into the
	// grid. With a width of 50, x = 1700 gives 53 and then 49. The width must be at least 1, since
	// std::clamp needs its low bound not to exceed its high one.
	return std::clamp(x / 32, 0, m_Width - 1);
}

int CMapCollision::CellY(int y) const
{
	return std::clamp(y / 32, 0, m_Height - 1);
}

int CMapCollision::GameIndexAt(int x, int y) const
{
	// The null check has to come before IndexAt, which cannot clamp into an empty grid.
	return m_pTiles ? m_pTiles[IndexAt(x, y)].m_Index : 0;
}

int CMapCollision::FrontIndexAt(int x, int y) const
{
	return m_pFront ? m_pFront[IndexAt(x, y)].m_Index : 0;
}

int CMapCollision::CollisionAt(int x, int y) const
{
	const int Index = GameIndexAt(x, y);
	// Tiles outside the range TILE_SOLID to TILE_NOLASER are reported as 0, so callers see only
	// the kinds that collide.
	return Index >= TILE_SOLID && Index <= TILE_NOLASER ? Index : 0;
}

bool CMapCollision::IsSolid(int x, int y) const
{
	const int Index = GameIndexAt(x, y);
	return Index == TILE_SOLID || Index == TILE_SOLID_NOHOOK;
}

int CMapCollision::FrontCollisionAt(int x, int y) const
{
	const int Index = FrontIndexAt(x, y);
	return Index == TILE_DEATH || Index == TILE_NOLASER ? Index : 0;
}

int CMapCollision::MoverAt(int x, int y, int *pFlags) const
{
	if(!m_pTiles)
		return 0;
	const CTile &Tile = m_pTiles[IndexAt(x, y)];
	// The flags are written whenever a map is loaded, even if the tile is not a mover and the
	// result is 0. Without a map they stay untouched.
	if(pFlags)
		*pFlags = Tile.m_Flags;
	return Tile.m_Index == TILE_MOVER_SLOW || Tile.m_Index == TILE_MOVER_FAST ? Tile.m_Index : 0;
}

bool CMapCollision::IsGameTileNoLaserAt(int x, int y) const
{
	return GameIndexAt(x, y) == TILE_NOLASER;
}

bool CMapCollision::IsFrontTileNoLaserAt(int x, int y) const
{
	return FrontIndexAt(x, y) == TILE_NOLASER;
}

int CMapCollision::MapIndexAt(float x, float y) const
{
	return m_pTiles ? IndexAt(RoundCoord(x), RoundCoord(y)) : -1;
}

// Truncates the position, unlike MapIndexAt, which rounds it. Near a cell border the two can name
// neighbouring cells for the same position.
int CMapCollision::SpecialIndexAt(float x, float y) const
{
	if(!m_pTiles)
		return -1;
	const int Index = IndexAt(TruncCoord(x), TruncCoord(y));
	return IsSpecialIndex(Index) ? Index : -1;
}

// Changes the map's loaded data in place. Kind is cut to one byte, so 256 would be stored as 0.
void CMapCollision::SetGameTile(float x, float y, int Kind)
{
	if(m_pTiles)
		m_pTiles[MapIndexAt(x, y)].m_Index = (uint8_t)Kind;
}

void CMapCollision::SetDoorTile(float x, float y, int Kind, int Flags, int Number)
{
	// A non-empty overlay also means that the game tiles are loaded, so MapIndexAt cannot return
	// -1 below.
	if(m_vDoor.empty())
		return;
	CDoorTile &Door = m_vDoor[MapIndexAt(x, y)];
	Door.m_Index = (uint8_t)Kind;
	Door.m_Flags = (uint8_t)Flags;
	Door.m_Number = Number;
}

int CMapCollision::GameTileAt(int Index) const
{
	// No null check is needed for m_pTiles: an index is valid only when the grid has a size, and
	// Init keeps a size only together with tiles.
	return ValidIndex(Index) ? m_pTiles[Index].m_Index : 0;
}

int CMapCollision::GameTileFlagsAt(int Index) const
{
	return ValidIndex(Index) ? m_pTiles[Index].m_Flags : 0;
}

int CMapCollision::FrontTileAt(int Index) const
{
	return m_pFront && ValidIndex(Index) ? m_pFront[Index].m_Index : 0;
}

int CMapCollision::FrontTileFlagsAt(int Index) const
{
	return m_pFront && ValidIndex(Index) ? m_pFront[Index].m_Flags : 0;
}

bool CMapCollision::IsGameTile16(int Index) const
{
	return GameTileAt(Index) == TILE_16;
}

static int CheckpointOf(int Kind)
{
	// Checkpoints count from 0, which is why "none" has to be -1: TILE_CHECKPOINT_FIRST itself
	// gives 0, and the tile three above it gives 3.
	return Kind >= TILE_CHECKPOINT_FIRST && Kind <= TILE_CHECKPOINT_LAST ? Kind - TILE_CHECKPOINT_FIRST : -1;
}

int CMapCollision::CheckpointAt(int Index) const
{
	return ValidIndex(Index) ? CheckpointOf(GameTileAt(Index)) : -1;
}

int CMapCollision::FrontCheckpointAt(int Index) const
{
	return m_pFront && ValidIndex(Index) ? CheckpointOf(FrontTileAt(Index)) : -1;
}

// The teleporter number of a tele cell of the given kind, else 0.
static int TeleNumberOf(const CTeleTile *pTele, int Index, int Kind)
{
	// Index is not checked here; callers either test it with ValidIndex or get it from IndexAt.
	return pTele && pTele[Index].m_Type == Kind ? pTele[Index].m_Number : 0;
}

// This and the following tele lookups differ only in the kind they ask for. A cell of the right
// kind whose number is 0 reads the same as no teleporter.
int CMapCollision::TeleportEntryNumber(int Index) const
{
	return ValidIndex(Index) ? TeleNumberOf(m_pTele, Index, TELE_ENTRY) : 0;
}

int CMapCollision::StoppingTeleportEntryNumber(int Index) const
{
	return ValidIndex(Index) ? TeleNumberOf(m_pTele, Index, TELE_ENTRY_STOP) : 0;
}

int CMapCollision::CheckpointTeleportEntryNumber(int Index) const
{
	return ValidIndex(Index) ? TeleNumberOf(m_pTele, Index, TELE_CHECKPOINT_ENTRY) : 0;
}

int CMapCollision::StoppingCheckpointTeleportEntryNumber(int Index) const
{
	return ValidIndex(Index) ? TeleNumberOf(m_pTele, Index, TELE_CHECKPOINT_ENTRY_STOP) : 0;
}

int CMapCollision::TeleportCheckpointNumber(int Index) const
{
	return ValidIndex(Index) ? TeleNumberOf(m_pTele, Index, TELE_CHECKPOINT) : 0;
}

int CMapCollision::WeaponTeleportEntryNumber(int Index) const
{
	return ValidIndex(Index) ? TeleNumberOf(m_pTele, Index, TELE_WEAPON) : 0;
}

int CMapCollision::HookTeleportEntryNumber(int Index) const
{
	return ValidIndex(Index) ? TeleNumberOf(m_pTele, Index, TELE_HOOK) : 0;
}

// Hands the index back when the cell has a non-zero force. "None" is 0 here but -1 in
// FirstSpeedupIndexAlong.
int CMapCollision::SpeedupIndex(int Index) const
{
	return m_pSpeedup && ValidIndex(Index) && m_pSpeedup[Index].m_Force != 0 ? Index : 0;
}

void CMapCollision::GetSpeedup(int Index, vec2 *pDir, int *pForce, int *pMaxSpeed) const
{
	// The outputs keep their old values in this case, so a caller must set them beforehand or
	// check the cell first.
	if(!m_pSpeedup || !ValidIndex(Index))
		return;
	// The angle is a little-endian int16 in bytes 4 and 5 of the record.
	const uint8_t *pRecord = reinterpret_cast<const uint8_t *>(&m_pSpeedup[Index]);
	// Joining the bytes by hand gives the same value on any host byte order, and the last cast
	// restores the sign: bytes 0xA6 and 0xFF form 0xFFA6, which is -90.
	const int16_t Angle = (int16_t)(uint16_t)(pRecord[4] | (pRecord[5] << 8));
	// The factor is pi / 180, so the stored angle is in degrees. 90 gives a direction of about (0,
	// 1), which is down, as y grows downward.
	const float Radians = Angle * 0.017453292f;
	*pForce = m_pSpeedup[Index].m_Force;
	*pDir = vec2(cosf(Radians), sinf(Radians));
	if(pMaxSpeed)
		*pMaxSpeed = m_pSpeedup[Index].m_MaxSpeed;
}

int CMapCollision::TuneZoneAt(int Index) const
{
	// The number counts only if the cell has a type; a number left in a cell of type 0 is ignored.
	return m_pTune && ValidIndex(Index) && m_pTune[Index].m_Type != 0 ? m_pTune[Index].m_Number : 0;
}

int CMapCollision::SwitchKindAt(int Index) const
{
	return m_pSwitch && ValidIndex(Index) ? m_pSwitch[Index].m_Type : 0;
}

int CMapCollision::SwitchNumberAt(int Index) const
{
	// A non-zero kind proves that the layer exists and the index is valid, so the array can be
	// read directly. Cells whose kind was cleared at load give 0 here although their record still
	// holds the number.
	return SwitchKindAt(Index) != 0 ? m_pSwitch[Index].m_Number : 0;
}

int CMapCollision::SwitchDelayAt(int Index) const
{
	return SwitchKindAt(Index) != 0 ? m_pSwitch[Index].m_Delay : 0;
}

int CMapCollision::DoorTileAt(int Index) const
{
	return !m_vDoor.empty() && ValidIndex(Index) ? m_vDoor[Index].m_Index : 0;
}

int CMapCollision::DoorNumberAt(int Index) const
{
	// The number copied from the switch layer at load stays hidden until SetDoorTile writes a
	// non-zero tile into the cell.
	return DoorTileAt(Index) != 0 ? m_vDoor[Index].m_Number : 0;
}

int CMapCollision::DoorFlagsAt(int Index) const
{
	return DoorTileAt(Index) != 0 ? m_vDoor[Index].m_Flags : 0;
}

// Neighbours right, left, below and above; a stopper there blocks the way
// toward the cell when it points at it.
template<class TTile>
static bool StopperNextTo(const TTile *pTiles, const int (&aNeighbours)[4])
{
	// Same order as the neighbours. The right neighbour must point left (ROTATION_270), the left
	// one right, the one below up and the one above down.
	static const int s_aTowardFlags[4] = {ROTATION_270, ROTATION_90, ROTATION_0, ROTATION_180};
	for(int n = 0; n < 4; n++)
	{
		const TTile &Tile = pTiles[aNeighbours[n]];
		// These two kinds block whatever their rotation, so the flags are not looked at.
		if(Tile.m_Index == TILE_STOPPER_TWOWAY || Tile.m_Index == TILE_STOPPER_ALL)
			return true;
		// The flags are compared as a whole, so a stopper with a further flag bit set does not
		// match.
		if(Tile.m_Index == TILE_STOPPER && Tile.m_Flags == s_aTowardFlags[n])
			return true;
	}
	return false;
}

bool CMapCollision::HasStopperAround(int Index) const
{
	if(!ValidIndex(Index))
		return false;
	// Where a neighbour would fall past an end of the array, the cell's own index takes its place,
	// which keeps the reads in bounds but tests the cell's own tile.
	const int NumCells = m_Width * m_Height;
	// Neighbours in the flat index: left and right run on into the next row.
	const int aNeighbours[4] = {
		Index + 1 < NumCells ? Index + 1 : Index,
		Index - 1 > 0 ? Index - 1 : Index,
		Index + m_Width < NumCells ? Index + m_Width : Index,
		Index - m_Width > 0 ? Index - m_Width : Index,
	};
	// StopperNextTo is a template so that it can read both CTile and CDoorTile, which share the
	// m_Index and m_Flags names.
	return StopperNextTo(m_pTiles, aNeighbours) || (m_pFront && StopperNextTo(m_pFront, aNeighbours)) ||
	       (!m_vDoor.empty() && StopperNextTo(m_vDoor.data(), aNeighbours));
}

static bool IsSpecialKind(int Kind)
{
	return Kind >= TILE_SPECIAL_FIRST && Kind <= TILE_SPECIAL_LAST;
}

bool CMapCollision::IsSpecialIndex(int Index) const
{
	if(!ValidIndex(Index))
		return false;
	if(IsSpecialKind(m_pTiles[Index].m_Index) || (m_pFront && IsSpecialKind(m_pFront[Index].m_Index)))
		return true;
	if(m_pTele)
	{
		const int Kind = m_pTele[Index].m_Type;
		// Weapon and hook teleporters are not in this list, so a cell with nothing but one of them
		// is not special.
		if(Kind == TELE_ENTRY_STOP || Kind == TELE_ENTRY || Kind == TELE_CHECKPOINT || Kind == TELE_CHECKPOINT_ENTRY || Kind == TELE_CHECKPOINT_ENTRY_STOP)
			return true;
	}
	if((m_pSpeedup && m_pSpeedup[Index].m_Force != 0) || DoorTileAt(Index) != 0 || SwitchKindAt(Index) != 0)
		return true;
	if(m_pTune && m_pTune[Index].m_Type != 0)
		return true;
	// An otherwise empty cell is special too when a stopper beside it blocks the way into it.
	return HasStopperAround(Index);
}

vec2 CMapCollision::IndexCenter(int Index) const
{
	// The width check prevents a division by zero on an empty collision. There is no upper check:
	// an index past the grid gives a point below the map.
	if(Index < 0 || m_Width <= 0)
		return vec2(0.0f, 0.0f);
	// With a width of 50, index 103 is column 3 of row 2, and its centre is (112, 80).
	return vec2((float)((Index % m_Width) * 32 + 16), (float)((Index / m_Width) * 32 + 16));
}

int CMapCollision::GameTileAtCell(int cx, int cy) const
{
	// On an empty collision the width is 0, so this returns before the null m_pTiles is touched.
	if(cx < 0 || cy < 0 || cx >= m_Width || cy >= m_Height)
		return 0;
	return m_pTiles[cy * m_Width + cx].m_Index;
}

int CMapCollision::FrontTileAtCell(int cx, int cy) const
{
	if(!m_pFront || cx < 0 || cy < 0 || cx >= m_Width || cy >= m_Height)
		return 0;
	return m_pFront[cy * m_Width + cx].m_Index;
}

int CMapCollision::EntityIndexAt(int cx, int cy, int LayerKind) const
{
	// Indexed by LayerKind, so the order must follow the ENTITYLAYER_ values from GAME to TUNE.
	static const char *const s_apLayerNames[] = {"Game", "Front", "Tele", "Speedup", "Switch", "Tune"};
	if(cx < 0 || cy < 0 || cx >= m_Width || cy >= m_Height)
	{
		const bool Known = LayerKind >= ENTITYLAYER_GAME && LayerKind <= ENTITYLAYER_TUNE;
		log_message("collision", "something is VERY wrong with the %s layer, please report this together with the map",
			Known ? s_apLayerNames[LayerKind] : "Unknown");
		return 0;
	}
	const int Index = cy * m_Width + cx;
	const uint8_t *pByte = nullptr;
	// An unknown LayerKind matches no case and leaves pByte null, which ends in 0. A tile numbered
	// below ENTITY_OFFSET gives a negative result, so callers should not expect 0 for each cell
	// without an entity.
	switch(LayerKind)
	{
	case ENTITYLAYER_GAME: pByte = &m_pTiles[Index].m_Index; break;
	case ENTITYLAYER_FRONT: pByte = m_pFront ? &m_pFront[Index].m_Index : nullptr; break;
	case ENTITYLAYER_TELE: pByte = m_pTele ? &m_pTele[Index].m_Type : nullptr; break;
	case ENTITYLAYER_SPEEDUP: pByte = m_pSpeedup ? &m_pSpeedup[Index].m_Type : nullptr; break;
	case ENTITYLAYER_SWITCH: pByte = m_pSwitch ? &m_pSwitch[Index].m_Type : nullptr; break;
	case ENTITYLAYER_TUNE: pByte = m_pTune ? &m_pTune[Index].m_Type : nullptr; break;
	}
	// A layer the map lacks holds no entities.
	return pByte ? *pByte - ENTITY_OFFSET : 0;
}

vec2 CMapCollision::MoverVelocity(int Kind, int Flags)
{
	vec2 Step;
	// The flags must equal one rotation exactly; anything else gives no velocity. Up is negative
	// y, so ROTATION_0 moves toward smaller y.
	switch(Flags)
	{
	case ROTATION_0: Step = vec2(0.0f, -4.0f); break;
	case ROTATION_90: Step = vec2(4.0f, 0.0f); break;
	case ROTATION_180: Step = vec2(0.0f, 4.0f); break;
	case ROTATION_270: Step = vec2(-4.0f, 0.0f); break;
	default: return vec2(0.0f, 0.0f);
	}
	if(Kind == TILE_MOVER_SLOW)
		return Step;
	if(Kind == TILE_MOVER_FAST)
		return Step * 4.0f;
	return vec2(0.0f, 0.0f);
}

// Segment walks and moves. All arithmetic is single precision in a fixed
// order: clients predict the same paths, and a change moves hits at cell borders.

static void ReportHit(vec2 Hit, vec2 Before, vec2 *pOutCollision, vec2 *pOutBeforeCollision)
{
	if(pOutCollision)
		*pOutCollision = Hit;
	if(pOutBeforeCollision)
		*pOutBeforeCollision = Before;
}

// Samples i = 0 .. n, both ends included, with n = (int)(d + 1). Hit looks at
// the rounded sample and gives the result of a hit.
template<class FHit>
static int WalkWithEnds(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision, FHit Hit)
{
	const float Distance = distance(Pos0, Pos1);
	// End is at least 1 for a real distance, so the division below is defined even for a point,
	// which is sampled twice. A distance of 10.5 gives End = 11, that is 12 samples about 0.95
	// units apart. A NaN distance clamps to the negative limit, and the loop does not run.
	const int End = (int)(ClampWorld(Distance) + 1);
	vec2 Last = Pos0;
	for(int i = 0; i <= End; i++)
	{
		const float a = i / (float)End;
		const vec2 Pos = Pos0 + (Pos1 - Pos0) * a;
		int Result;
		if(Hit(RoundCoord(Pos.x), RoundCoord(Pos.y), &Result))
		{
			ReportHit(Pos, Last, pOutCollision, pOutBeforeCollision);
			return Result;
		}
		Last = Pos;
	}
	ReportHit(Pos1, Pos1, pOutCollision, pOutBeforeCollision);
	return 0;
}

// Samples at whole units strictly below the distance; none for a point.
template<class FHit>
static int WalkUnitSteps(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision, FHit Hit)
{
	// For a distance of 10.5 the samples lie 0 to 10 units from Pos0, and for 10.0 they lie 0 to 9
	// units from it. Pos1 itself is not tested, so a tile reached only there goes unnoticed,
	// unlike in WalkWithEnds.
	const float Distance = ClampWorld(distance(Pos0, Pos1));
	vec2 Last = Pos0;
	for(int i = 0; Distance > 0 && i < Distance; i++)
	{
		const float a = i / Distance;
		const vec2 Pos = Pos0 + (Pos1 - Pos0) * a;
		int Result;
		if(Hit(RoundCoord(Pos.x), RoundCoord(Pos.y), &Result))
		{
			ReportHit(Pos, Last, pOutCollision, pOutBeforeCollision);
			return Result;
		}
		Last = Pos;
	}
	ReportHit(Pos1, Pos1, pOutCollision, pOutBeforeCollision);
	return 0;
}

CTile CMapCollision::GameTileAtPos(int x, int y) const
{
	return m_pTiles ? m_pTiles[IndexAt(x, y)] : CTile{0, 0, 0, 0};
}

CTile CMapCollision::FrontTileAtPos(int x, int y) const
{
	return m_pFront ? m_pFront[IndexAt(x, y)] : CTile{0, 0, 0, 0};
}

int CMapCollision::TeleNumberAtPos(int x, int y, int WantedKind) const
{
	return m_pTele ? TeleNumberOf(m_pTele, IndexAt(x, y), WantedKind) : 0;
}

int CMapCollision::IndexAtTruncated(vec2 Pos) const
{
	return IndexAt(TruncCoord(Pos.x), TruncCoord(Pos.y));
}

bool CMapCollision::IsSolidAt(vec2 Pos) const
{
	return IsSolid(RoundCoord(Pos.x), RoundCoord(Pos.y));
}

// Returns the game tile that stopped the walk, or 0 when nothing did.
int CMapCollision::IntersectLine(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision) const
{
	return WalkWithEnds(Pos0, Pos1, pOutCollision, pOutBeforeCollision, [this](int x, int y, int *pResult) {
		*pResult = GameIndexAt(x, y);
		return IsSolid(x, y);
	});
}

int CMapCollision::IntersectLineTeleWeapon(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision, int *pTeleNr) const
{
	// The setting changes only which tele cells are looked for; a hit on either kind is reported
	// as TELE_WEAPON.
	const int Wanted = m_OldTeleportWeapons ? TELE_ENTRY : TELE_WEAPON;
	return WalkWithEnds(Pos0, Pos1, pOutCollision, pOutBeforeCollision, [&](int x, int y, int *pResult) {
		const int TeleNr = TeleNumberAtPos(x, y, Wanted);
		// Rewritten at each sample. The walk stops at the first non-zero number, so afterwards it
		// is non-zero only if a teleporter ended the walk.
		if(pTeleNr)
			*pTeleNr = TeleNr;
		*pResult = TeleNr != 0 ? (int)TELE_WEAPON : GameIndexAt(x, y);
		return TeleNr != 0 || IsSolid(x, y);
	});
}

int CMapCollision::IntersectLineTeleHook(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision, int *pTeleNr) const
{
	const int Wanted = m_OldTeleportHook ? TELE_ENTRY : TELE_HOOK;
	int dx, dy;
	// The offset depends only on the segment's direction, so it is worked out once for the whole
	// walk.
	ThroughOffset(Pos0, Pos1, &dx, &dy);
	return WalkWithEnds(Pos0, Pos1, pOutCollision, pOutBeforeCollision, [&](int x, int y, int *pResult) {
		const int TeleNr = TeleNumberAtPos(x, y, Wanted);
		if(pTeleNr)
			*pTeleNr = TeleNr;
		// Tested before the solid check, so a teleporter wins over a solid tile in the same cell.
		if(TeleNr != 0)
		{
			*pResult = TELE_HOOK;
			return true;
		}
		if(IsSolid(x, y))
		{
			*pResult = GameIndexAt(x, y);
			// Returning false lets the walk go on through a solid cell that the hook may pass; the
			// result written just before is then discarded.
			return !IsHookThrough(x, y, dx, dy, Pos0, Pos1);
		}
		*pResult = TILE_SOLID_NOHOOK;
		// A gate can stop the hook in a cell that is not solid. Such a hit is reported as
		// TILE_SOLID_NOHOOK, not as the gate's own tile.
		return IsHookBlocker(x, y, Pos0, Pos1);
	});
}

int CMapCollision::IntersectLineForLaser(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision) const
{
	return WalkUnitSteps(Pos0, Pos1, pOutCollision, pOutBeforeCollision, [this](int x, int y, int *pResult) {
		const int Game = GameIndexAt(x, y);
		// The front tile wins in the result: a solid cell covered by a front TILE_NOLASER reports
		// TILE_NOLASER.
		const bool FrontNoLaser = FrontIndexAt(x, y) == TILE_NOLASER;
		*pResult = FrontNoLaser ? (int)TILE_NOLASER : Game;
		return Game == TILE_SOLID || Game == TILE_SOLID_NOHOOK || Game == TILE_NOLASER || FrontNoLaser;
	});
}

int CMapCollision::IntersectLineLaserBlock(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision) const
{
	return WalkUnitSteps(Pos0, Pos1, pOutCollision, pOutBeforeCollision, [this](int x, int y, int *pResult) {
		*pResult = TILE_NOLASER;
		// Solid tiles do not stop this walk; only TILE_NOLASER in either layer does.
		return GameIndexAt(x, y) == TILE_NOLASER || FrontIndexAt(x, y) == TILE_NOLASER;
	});
}

int CMapCollision::IntersectLineSolidOrFront(vec2 Pos0, vec2 Pos1, vec2 *pOutCollision, vec2 *pOutBeforeCollision) const
{
	return WalkUnitSteps(Pos0, Pos1, pOutCollision, pOutBeforeCollision, [this](int x, int y, int *pResult) {
		const int Game = GameIndexAt(x, y);
		const int Front = FrontIndexAt(x, y);
		const bool GameCollides = Game >= TILE_SOLID && Game <= TILE_NOLASER;
		const bool FrontCollides = Front == TILE_DEATH || Front == TILE_NOLASER;
		*pResult = !GameCollides ? -1 : (FrontCollides ? Front : 0);
		// Stops at a solid tile, or where neither layer has a colliding tile; the second case
		// returns -1. A TILE_SOLID cell returns its front tile if that is TILE_DEATH or
		// TILE_NOLASER and otherwise 0, so 0 alone does not mean that nothing was hit.
		return Game == TILE_SOLID || Game == TILE_SOLID_NOHOOK || (!GameCollides && !FrontCollides);
	});
}

void CMapCollision::ThroughOffset(vec2 Pos0, vec2 Pos1, int *pDx, int *pDy)
{
	// Start minus end, so the offset points back toward the start. From (0, 0) to (100, 20) dx is
	// -100, and the result is (-32, 0), the cell to the left. Equal lengths choose the vertical
	// axis.
	const float dx = Pos0.x - Pos1.x;
	const float dy = Pos0.y - Pos1.y;
	if(fabsf(dx) > fabsf(dy))
	{
		*pDx = dx < 0 ? -32 : 32;
		*pDy = 0;
	}
	else
	{
		*pDx = 0;
		*pDy = dy < 0 ? -32 : 32;
	}
}

// A directed hook gate lets the hook through the way its rotation points.
static bool GatePasses(int Flags, vec2 Pos0, vec2 Pos1)
{
	// Only the gate's own axis is compared, so a slanted segment passes ROTATION_0 as long as it
	// ends higher than it starts.
	return (Flags == ROTATION_0 && Pos0.y > Pos1.y) || (Flags == ROTATION_90 && Pos0.x < Pos1.x) ||
	       (Flags == ROTATION_180 && Pos0.y < Pos1.y) || (Flags == ROTATION_270 && Pos0.x > Pos1.x);
}

// ... and blocks it the opposite way.
static bool GateBlocks(int Flags, vec2 Pos0, vec2 Pos1)
{
	// Not the negation of GatePasses: a level segment at a ROTATION_0 gate neither passes nor is
	// blocked.
	return (Flags == ROTATION_0 && Pos1.y > Pos0.y) || (Flags == ROTATION_90 && Pos0.x > Pos1.x) ||
	       (Flags == ROTATION_180 && Pos1.y < Pos0.y) || (Flags == ROTATION_270 && Pos0.x < Pos1.x);
}

// Used for solid cells. The hook goes on if the front layer opens this cell, or if the cell at the
// given offset, on the side the hook comes from, holds TILE_HOOK_PASS_BEFORE in either layer.
bool CMapCollision::IsHookThrough(int x, int y, int dx, int dy, vec2 Pos0, vec2 Pos1) const
{
	const CTile Front = FrontTileAtPos(x, y);
	if(m_pFront && (Front.m_Index == TILE_HOOK_GATE || Front.m_Index == TILE_HOOK_PASS))
		return true;
	if(m_pFront && Front.m_Index == TILE_HOOK_GATE_DIR && GatePasses(Front.m_Flags, Pos0, Pos1))
		return true;
	return GameTileAtPos(x + dx, y + dy).m_Index == TILE_HOOK_PASS_BEFORE ||
	       (m_pFront && FrontTileAtPos(x + dx, y + dy).m_Index == TILE_HOOK_PASS_BEFORE);
}

// Used for cells that are not solid. TILE_HOOK_GATE stops the hook here, whereas in front of a
// solid tile the same kind lets it through.
bool CMapCollision::IsHookBlocker(int x, int y, vec2 Pos0, vec2 Pos1) const
{
	const CTile Game = GameTileAtPos(x, y);
	const CTile Front = FrontTileAtPos(x, y);
	if(Game.m_Index == TILE_HOOK_GATE || Front.m_Index == TILE_HOOK_GATE)
		return true;
	if(Game.m_Index == TILE_HOOK_GATE_DIR && GateBlocks(Game.m_Flags, Pos0, Pos1))
		return true;
	return Front.m_Index == TILE_HOOK_GATE_DIR && GateBlocks(Front.m_Flags, Pos0, Pos1);
}

std::vector<int> CMapCollision::SpecialIndicesAlong(vec2 PrevPos, vec2 Pos, int MaxIndices) const
{
	std::vector<int> vIndices;
	if(!m_pTiles)
		return vIndices;
	const float Distance = distance(PrevPos, Pos);
	// The loop below divides by Distance, so a point is handled on its own.
	if(Distance == 0.0f)
	{
		const int Index = IndexAtTruncated(Pos);
		if(IsSpecialIndex(Index))
			vIndices.push_back(Index);
		return vIndices;
	}
	// Last starts at cell 0, so cell 0 is skipped until another cell was listed.
	const int End = (int)(ClampWorld(Distance) + 1);
	int Last = 0;
	// Steps in whole units. A distance of 10.0 gives i = 0 to 10, so the end point is included;
	// 10.5 also gives 0 to 10 and stops half a unit short.
	for(int i = 0; i < End; i++)
	{
		const float a = i / Distance;
		const int Index = IndexAtTruncated(PrevPos + (Pos - PrevPos) * a);
		// Several samples fall in one cell, so a cell equal to the last listed one is skipped. No
		// search is made through the earlier entries.
		if(!IsSpecialIndex(Index) || Index == Last)
			continue;
		if(MaxIndices != 0 && (int)vIndices.size() > MaxIndices)
			return vIndices;
		vIndices.push_back(Index);
		Last = Index;
	}
	return vIndices;
}

int CMapCollision::FirstSpeedupIndexAlong(vec2 PrevPos, vec2 Pos) const
{
	if(!m_pTiles)
		return -1;
	const float Distance = ClampWorld(distance(PrevPos, Pos));
	if(Distance == 0.0f)
	{
		const int Index = IndexAtTruncated(Pos);
		return m_pTele || (m_pSpeedup && m_pSpeedup[Index].m_Force != 0) ? Index : -1;
	}
	if(m_pTele)
		return IndexAtTruncated(PrevPos);
	// Samples lie strictly below the distance, so the cell of Pos is seen only if an earlier
	// sample already falls in it. Without a speedup layer the loop does not run.
	for(int i = 0; m_pSpeedup && Distance > 0 && i < Distance; i++)
	{
		const float a = i / Distance;
		const int Index = IndexAtTruncated(PrevPos + (Pos - PrevPos) * a);
		if(m_pSpeedup[Index].m_Force != 0)
			return Index;
	}
	return -1;
}

void CMapCollision::MovePoint(vec2 *pInoutPos, vec2 *pInoutVel, float Elasticity, int *pBounces) const
{
	if(pBounces)
		*pBounces = 0;
	const vec2 Pos = *pInoutPos;
	// Working from copies lets the vertical test and the corner case use the incoming velocity
	// after pInoutVel->x has been changed.
	const vec2 Vel = *pInoutVel;
	// Only the end point is tested, not the path to it, so a step longer than a cell can pass over
	// a wall.
	if(!IsSolidAt(Pos + Vel))
	{
		*pInoutPos = Pos + Vel;
		return;
	}
	int Affected = 0;
	// Each axis is tried alone to find which one is blocked. With a velocity of (10, 0) against a
	// wall and an elasticity of 0.5, the velocity becomes (-5, 0) with one bounce, and the
	// position does not change.
	if(IsSolidAt(vec2(Pos.x + Vel.x, Pos.y)))
	{
		pInoutVel->x = Vel.x * -Elasticity;
		Affected++;
	}
	if(IsSolidAt(vec2(Pos.x, Pos.y + Vel.y)))
	{
		pInoutVel->y = Vel.y * -Elasticity;
		Affected++;
	}
	if(pBounces)
		*pBounces = Affected;
	// Only the diagonal cell is solid: turn back without counting a bounce.
	if(Affected == 0)
		*pInoutVel = vec2(Vel.x * -Elasticity, Vel.y * -Elasticity);
}

// Tests the four corners only, so a solid cell lying between the corners of a box larger than a
// cell is not seen.
bool CMapCollision::TestBox(vec2 Pos, vec2 Size) const
{
	const vec2 Half = Size * 0.5f;
	return IsSolidAt(vec2(Pos.x - Half.x, Pos.y - Half.y)) || IsSolidAt(vec2(Pos.x + Half.x, Pos.y - Half.y)) ||
	       IsSolidAt(vec2(Pos.x - Half.x, Pos.y + Half.y)) || IsSolidAt(vec2(Pos.x + Half.x, Pos.y + Half.y));
}

void CMapCollision::MoveBox(vec2 *pInoutPos, vec2 *pInoutVel, vec2 Size, float Elasticity) const
{
	vec2 Pos = *pInoutPos;
	vec2 Vel = *pInoutVel;
	const float Distance = length(Vel);
	// Below this length the box stays where it is and keeps its velocity.
	if(Distance > 0.00001f)
	{
		// Splits the move into steps shorter than one unit: a velocity of length 10.5 gives Max =
		// 10 and 11 steps of about 0.95 units.
		const int Max = (int)ClampWorld(Distance);
		const float Fraction = 1.0f / (float)(Max + 1);
		for(int i = 0; i <= Max; i++)
		{
			// Fraction stays fixed while Vel may change on a hit, so a bounce also affects the
			// remaining steps. With an elasticity of 0 the blocked axis stops and the box slides
			// along the other.
			vec2 NewPos = Pos + Vel * Fraction;
			if(TestBox(NewPos, Size))
			{
				int Hits = 0;
				if(TestBox(vec2(Pos.x, NewPos.y), Size))
				{
					NewPos.y = Pos.y;
					Vel.y *= -Elasticity;
					Hits++;
				}
				// Uses the old y, so each axis is judged alone, whatever the test above found.
				if(TestBox(vec2(NewPos.x, Pos.y), Size))
				{
					NewPos.x = Pos.x;
					Vel.x *= -Elasticity;
					Hits++;
				}
				// Only a corner was in the way: turn back on both axes.
				if(Hits == 0)
				{
					NewPos = Pos;
					Vel.y *= -Elasticity;
					Vel.x *= -Elasticity;
				}
			}
			// The accepted position is either one that TestBox found free or the previous one, so
			// a box that starts clear of solid tiles at its corners also ends that way.
			Pos = NewPos;
		}
	}
	*pInoutPos = Pos;
	*pInoutVel = Vel;
}
