/*
 * Checks a map collision object against small maps whose expected answers can be worked out by
 * hand. A test gives the fixture a text description or a builder; the fixture saves it as a map
 * file in temporary storage, loads it back, finds the layers and initialises the collision object
 * from them. The tests then ask about cells by world position, by map index or by cell
 * coordinates, or walk lines and move points and boxes through the grid. Many tests share one ten
 * by four map, so the indices in their tables refer to that drawing, counted row by row from 0.
 * The query calls depend on a load having succeeded first, which is why loads sit inside
 * ASSERT_TRUE.
 */
#include "test_helpers.h"

#include <engine/shared/datafile.h>
#include <engine/shared/map.h>
#include <engine/shared/mapbuilder.h>
#include <engine/storage.h>
#include <game/collision.h>
#include <game/layers.h>
#include <game/teamscore.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// Ten by four cells; every layer kind with a few records.
static const char s_aQueryMap[] = R"(layer game
key # 1
key N 3
key D 2
key L 4
key c 35
key C 59
key x 16
key M 65 8
key m 64 11
key e entity 3
key a 9
key z 129
key b 130
grid
#NDLcCxMme
azb
          
          
end
layer front
key F 4
key d 2
key k 40
grid

   Fdk
end
layer tele
key a 1 10
key w 2 14
key h 3 15
key t 4 26
key x 5 27
key p 6 29
key q 7 30
key r 8 31
key s 9 63
grid


awhtxpqrs
end
layer speedup
key f 10 20 0 90
key g 0 5 0 45
key n 3 0 0 -180
grid



fgn
end
layer switch
key 1 1 7 0 0
key 2 2 95 0 5
key 3 3 96 0 4
key 4 4 98
key 5 5 99
key 6 9 120 0 3
key 7 7 0
grid



   1234567
end
layer tune
key u 3 1
key v 4 0
grid

        uv
end
)";

// Members are destroyed in reverse order of declaration, so the collision object goes first, then
// the layers, the map, the storage and the directory. Keep that order: a later member is set up
// from the ones before it.
class CollisionTest : public ::testing::Test
{
protected:
	CTempDir m_Dir;
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IEngineMap> m_pMap;
	// Reused by every load within a test, so a second load also shows whether state of the
	// previous map is left behind.
	CMapLayers m_Layers;
	CMapCollision m_Collision;

	// The storage must exist before any load, since both saving and loading go through it. A
	// failed assertion leaves SetUp before the map object is created.
	void SetUp() override
	{
		m_pStorage.reset(CreateTestStorage(m_Dir));
		ASSERT_TRUE(m_pStorage);
		m_pMap.reset(CreateEngineMap());
	}

	// The order is fixed: the map is read, the layers are looked up in it, and the collision
	// object is built from the layers. If reading fails, neither the layers nor the collision
	// object is initialised again.
	bool LoadFile(const char *pName)
	{
		if(!m_pMap->Load(pName, m_pStorage.get()))
			return false;
		m_Layers.Init(nullptr, m_pMap.get());
		return m_Collision.Init(&m_Layers);
	}

	// The file name is the same for every builder, so a second load in one test writes that name
	// again. A failed save skips the load because of the short-circuit.
	bool Load(const CMapBuilder &Builder)
	{
		return Builder.Save(m_pStorage.get(), "test.map") && LoadFile("test.map");
	}

	bool Load(const char *pDescription)
	{
		// Parse writes its complaint here, and the expectation below prints it, so a typing error
		// in a map drawing shows up as text. EXPECT is needed because ASSERT contains a plain
		// return, which a function returning bool can't use.
		char aError[128] = "";
		const CMapBuilder Builder = CMapBuilder::Parse(pDescription, aError, sizeof(aError));
		EXPECT_TRUE(Builder.IsValid()) << aError;
		return Load(Builder);
	}
};

// The position is rounded, divided into 32 unit cells and clamped per axis, and the index is row
// times 10 plus column. So 31.4 stays in column 0 while 31.6 rounds to 32 and lands in column 1.
// For (-1e30, 200) the column clamps to 0 and the row to 3, giving 30. NAN counts as column 0, and
// infinities clamp like other large values.
TEST_F(CollisionTest, PositionsClampToTheBorderCells)
{
	ASSERT_TRUE(Load(s_aQueryMap));
	ASSERT_EQ(m_Collision.GetWidth(), 10);
	ASSERT_EQ(m_Collision.GetHeight(), 4);
	const struct
	{
		float m_X, m_Y;
		int m_Index;
	} aCases[] = {
		{-20.0f, -20.0f, 0},
		{-40.0f, 5.0f, 0},
		{31.4f, 0.0f, 0},
		{31.6f, 0.0f, 1},
		{-31.4f, 40.0f, 10},
		{319.4f, 127.4f, 39},
		{1e6f, 1e6f, 39},
		{-1e30f, 200.0f, 30},
		{NAN, 40.0f, 10},
		{INFINITY, -INFINITY, 9},
	};
	// Printing the position with a failure identifies the row, as the cases carry no names.
	for(const auto &Case : aCases)
		EXPECT_EQ(m_Collision.MapIndexAt(Case.m_X, Case.m_Y), Case.m_Index) << Case.m_X << ", " << Case.m_Y;
}

TEST_F(CollisionTest, TileKindsAtWorldPositions)
{
	ASSERT_TRUE(Load(s_aQueryMap));
	// Expected values for the top row. Only kinds 1 to 4 come back as collision; the checkpoints,
	// movers and the entity further right read as 0.
	const int aCollision[] = {1, 3, 2, 4, 0, 0, 0, 0, 0, 0};
	const bool aSolid[] = {true, true, false, false, false, false, false, false, false, false};
	// Samples the last pixel of a cell with x * 32 + 31 and its first with x * 32, so a cell
	// border that is off by one shows up in the neighbouring column.
	for(int x = 0; x < 10; x++)
	{
		EXPECT_EQ(m_Collision.CollisionAt(x * 32 + 31, 5), aCollision[x]) << x;
		EXPECT_EQ(m_Collision.IsSolid(x * 32, 31), aSolid[x]) << x;
		EXPECT_EQ(m_Collision.IsGameTileNoLaserAt(x * 32, 0), x == 3) << x;
	}
	// Out of range positions clamp to cell 0, which holds the solid kind 1.
	EXPECT_EQ(m_Collision.CollisionAt(-40, -40), 1);
	EXPECT_EQ(m_Collision.FrontCollisionAt(3 * 32, 32), 4);
	EXPECT_EQ(m_Collision.FrontCollisionAt(4 * 32, 32), 2);
	EXPECT_EQ(m_Collision.FrontCollisionAt(5 * 32, 32), 0);
	EXPECT_TRUE(m_Collision.IsFrontTileNoLaserAt(3 * 32, 32));
	EXPECT_FALSE(m_Collision.IsFrontTileNoLaserAt(4 * 32, 32));

	// Starts at a value no tile yields, so the checks prove that MoverAt writes the flags,
	// including the 0 it writes for a cell without a mover.
	int Flags = -1;
	EXPECT_EQ(m_Collision.MoverAt(7 * 32, 0, &Flags), 65);
	EXPECT_EQ(Flags, 8);
	EXPECT_EQ(m_Collision.MoverAt(8 * 32, 0, &Flags), 64);
	EXPECT_EQ(Flags, 11);
	EXPECT_EQ(m_Collision.MoverAt(0, 0, &Flags), 0);
	EXPECT_EQ(Flags, 0);

	// Writing clamps as reading does: (-5, -5) changes cell 0 from 1 to 4, and both the position
	// query and the index query see the new kind.
	m_Collision.SetGameTile(-5.0f, -5.0f, 4);
	EXPECT_EQ(m_Collision.CollisionAt(0, 0), 4);
	EXPECT_EQ(m_Collision.GameTileAt(0), 4);
}

TEST_F(CollisionTest, QueriesByMapIndex)
{
	ASSERT_TRUE(Load(s_aQueryMap));
	// The queries in the table share this signature, so one loop can call them through a member
	// pointer.
	typedef int (CMapCollision::*FQuery)(int) const;
	// Index 25 is row 2, column 5, the letter p in the tele drawing, hence number 6. Checkpoints
	// are counted from kind 35: kind 59 gives 24 and the front kind 40 gives 5. A teleporter
	// number is returned only by the query that fits its kind, otherwise 0. Switch kind 96 at cell
	// 35 is cleared on load with its number and delay, while its neighbour 95 is kept.
	const struct
	{
		const char *m_pName;
		FQuery m_Query;
		int m_Index;
		int m_Expected;
	} aCases[] = {
		{"game", &CMapCollision::GameTileAt, 9, ENTITY_OFFSET + 3},
		{"game flags", &CMapCollision::GameTileFlagsAt, 7, 8},
		{"front", &CMapCollision::FrontTileAt, 13, 4},
		{"front flags", &CMapCollision::FrontTileFlagsAt, 13, 0},
		{"checkpoint first", &CMapCollision::CheckpointAt, 4, 0},
		{"checkpoint last", &CMapCollision::CheckpointAt, 5, 24},
		{"no checkpoint", &CMapCollision::CheckpointAt, 0, -1},
		{"front checkpoint", &CMapCollision::FrontCheckpointAt, 15, 5},
		{"no front checkpoint", &CMapCollision::FrontCheckpointAt, 13, -1},
		{"entry stop", &CMapCollision::StoppingTeleportEntryNumber, 20, 1},
		{"weapon", &CMapCollision::WeaponTeleportEntryNumber, 21, 2},
		{"hook", &CMapCollision::HookTeleportEntryNumber, 22, 3},
		{"entry", &CMapCollision::TeleportEntryNumber, 23, 4},
		{"entry is not stop", &CMapCollision::StoppingTeleportEntryNumber, 23, 0},
		{"exit is no entry", &CMapCollision::TeleportEntryNumber, 24, 0},
		{"checkpoint tele", &CMapCollision::TeleportCheckpointNumber, 25, 6},
		{"checkpoint exit", &CMapCollision::TeleportCheckpointNumber, 26, 0},
		{"checkpoint entry", &CMapCollision::CheckpointTeleportEntryNumber, 27, 8},
		{"checkpoint entry stop", &CMapCollision::StoppingCheckpointTeleportEntryNumber, 28, 9},
		{"weapon is no hook", &CMapCollision::HookTeleportEntryNumber, 21, 0},
		{"speed-up", &CMapCollision::SpeedupIndex, 30, 30},
		{"speed-up without force", &CMapCollision::SpeedupIndex, 31, 0},
		{"tune", &CMapCollision::TuneZoneAt, 18, 3},
		{"tune without type", &CMapCollision::TuneZoneAt, 19, 0},
		{"switch kind", &CMapCollision::SwitchKindAt, 33, 7},
		{"switch number", &CMapCollision::SwitchNumberAt, 34, 2},
		{"switch delay", &CMapCollision::SwitchDelayAt, 34, 5},
		{"cleared kind", &CMapCollision::SwitchKindAt, 35, 0},
		{"cleared number", &CMapCollision::SwitchNumberAt, 35, 0},
		{"cleared delay", &CMapCollision::SwitchDelayAt, 35, 0},
		{"high kind", &CMapCollision::SwitchKindAt, 38, 120},
		{"number without kind", &CMapCollision::SwitchNumberAt, 39, 0},
		{"no door", &CMapCollision::DoorNumberAt, 34, 0},
	};
	// The checkpoint queries use -1 for "none" because 0 is a real checkpoint; the others use 0.
	// The second pass below reuses the table with indices before, just past and far beyond the 40
	// cells.
	for(const auto &Case : aCases)
		EXPECT_EQ((m_Collision.*Case.m_Query)(Case.m_Index), Case.m_Expected) << Case.m_pName;
	// Outside the grid every query answers "none".
	for(const auto &Case : aCases)
		for(const int Index : {-1, 40, 1 << 30})
			EXPECT_EQ((m_Collision.*Case.m_Query)(Index), Case.m_Query == &CMapCollision::CheckpointAt || Case.m_Query == &CMapCollision::FrontCheckpointAt ? -1 : 0)
				<< Case.m_pName << " at " << Index;
	EXPECT_TRUE(m_Collision.IsGameTile16(6));
	EXPECT_FALSE(m_Collision.IsGameTile16(-1));
}

TEST_F(CollisionTest, SpeedupsAndCellCentres)
{
	ASSERT_TRUE(Load(s_aQueryMap));
	// Filled with values that no speed-up direction has, so an output left unwritten would fail
	// the checks.
	vec2 Dir(9.0f, 9.0f);
	int Force = -1, MaxSpeed = -1;
	// The angle is given in degrees: 90 points down the map as (0, 1), and -180 in cell 32 points
	// left as (-1, 0).
	m_Collision.GetSpeedup(30, &Dir, &Force, &MaxSpeed);
	EXPECT_EQ(Force, 10);
	EXPECT_EQ(MaxSpeed, 20);
	EXPECT_NEAR(Dir.x, 0.0f, 1e-6f);
	EXPECT_NEAR(Dir.y, 1.0f, 1e-6f);
	// The maximum speed pointer is optional.
	m_Collision.GetSpeedup(32, &Dir, &Force, nullptr);
	EXPECT_EQ(Force, 3);
	EXPECT_NEAR(Dir.x, -1.0f, 1e-6f);
	EXPECT_NEAR(Dir.y, 0.0f, 1e-6f);
	// Reset so that the next call shows its rule: with an invalid index the outputs stay
	// untouched.
	Force = -1;
	m_Collision.GetSpeedup(-1, &Dir, &Force, &MaxSpeed);
	EXPECT_EQ(Force, -1);

	// Index 13 is column 3, row 1, so the centre is 3 * 32 + 16 = 112 and 32 + 16 = 48. An invalid
	// index gives the origin.
	EXPECT_EQ(m_Collision.IndexCenter(13), vec2(112.0f, 48.0f));
	EXPECT_EQ(m_Collision.IndexCenter(-1), vec2(0.0f, 0.0f));
	EXPECT_EQ(m_Collision.GameTileAtCell(9, 0), ENTITY_OFFSET + 3);
	// Column 10 has to be rejected by itself. Folded into an index, (10, 0) would become cell 10
	// in the next row, which holds kind 9.
	EXPECT_EQ(m_Collision.GameTileAtCell(10, 0), 0);
	EXPECT_EQ(m_Collision.GameTileAtCell(0, -1), 0);
	EXPECT_EQ(m_Collision.FrontTileAtCell(3, 1), 4);
	EXPECT_EQ(m_Collision.FrontTileAtCell(3, 4), 0);
}

// Velocity depends on kind and flags alone, so no map is loaded. Slow movers give 4 and fast ones
// 16; rotation 0 points up, which is negative y, and further rotations turn clockwise. Flags that
// are none of the four rotations, here 1, give no motion, nor does a kind that isn't a mover.
TEST_F(CollisionTest, MoverVelocities)
{
	const struct
	{
		int m_Kind, m_Flags;
		vec2 m_Step;
	} aCases[] = {
		{TILE_MOVER_SLOW, ROTATION_0, vec2(0.0f, -4.0f)},
		{TILE_MOVER_SLOW, ROTATION_90, vec2(4.0f, 0.0f)},
		{TILE_MOVER_SLOW, ROTATION_180, vec2(0.0f, 4.0f)},
		{TILE_MOVER_SLOW, ROTATION_270, vec2(-4.0f, 0.0f)},
		{TILE_MOVER_SLOW, 1, vec2(0.0f, 0.0f)},
		{TILE_MOVER_FAST, ROTATION_90, vec2(16.0f, 0.0f)},
		{TILE_MOVER_FAST, ROTATION_180, vec2(0.0f, 16.0f)},
		{TILE_HOOK_GATE, ROTATION_90, vec2(0.0f, 0.0f)},
	};
	for(const auto &Case : aCases)
		EXPECT_EQ(CMapCollision::MoverVelocity(Case.m_Kind, Case.m_Flags), Case.m_Step) << Case.m_Kind << " " << Case.m_Flags;
}

TEST_F(CollisionTest, SpecialCells)
{
	ASSERT_TRUE(Load(s_aQueryMap));
	// Special cells come from several layers: checkpoints at 5 and 15, game kinds 9 and 129 at 10
	// and 11, then teleporter entries, a speed-up, switches and a tune zone.
	const int aSpecial[] = {5, 10, 11, 15, 20, 23, 25, 27, 28, 30, 33, 34, 36, 37, 38, 18};
	// Cells that hold something may still be plain: weapon and hook teleporters (21, 22),
	// teleporter exits (24, 26), a speed-up without force (31), the cleared switch (35), a switch
	// number without kind (39) and a tune tile without type (19). The last two indices lie outside
	// the grid.
	const int aPlain[] = {0, 1, 2, 3, 12, 13, 14, 21, 22, 24, 26, 31, 35, 39, 19, -1, 40};
	for(const int Index : aSpecial)
		EXPECT_TRUE(m_Collision.IsSpecialIndex(Index)) << Index;
	for(const int Index : aPlain)
		EXPECT_FALSE(m_Collision.IsSpecialIndex(Index)) << Index;

	// Truncated, not rounded: 31.6 stays in the first column.
	EXPECT_EQ(m_Collision.SpecialIndexAt(31.6f, 32.0f), 10);
	EXPECT_EQ(m_Collision.MapIndexAt(31.6f, 32.0f), 11);
	// 95.9 truncates to 95, which is cell 12. That cell is plain, so the answer is -1 and not its
	// index.
	EXPECT_EQ(m_Collision.SpecialIndexAt(95.9f, 32.0f), -1);
	EXPECT_EQ(m_Collision.SpecialIndexAt(-100.0f, 40.0f), 10);

	// A door makes its cell special and reads back through the door queries.
	EXPECT_FALSE(m_Collision.IsSpecialIndex(16));
	// Position (192, 32) is column 6, row 1, so cell 16. This works because the map has a switch
	// layer; without one there is no door overlay to write to.
	m_Collision.SetDoorTile(6 * 32, 32, TILE_STOPPER_ALL, ROTATION_90, 5);
	EXPECT_TRUE(m_Collision.IsSpecialIndex(16));
	EXPECT_EQ(m_Collision.DoorTileAt(16), TILE_STOPPER_ALL);
	EXPECT_EQ(m_Collision.DoorFlagsAt(16), ROTATION_90);
	EXPECT_EQ(m_Collision.DoorNumberAt(16), 5);
	EXPECT_EQ(m_Collision.DoorFlagsAt(15), 0);
}

TEST_F(CollisionTest, SwitchLayerGivesSwitchStatesAndDoorNumbers)
{
	ASSERT_TRUE(Load(s_aQueryMap));
	// The expected kinds follow the drawing from cell 33 on, except for 96, which loading turns
	// into 0.
	const int aKinds[] = {7, 95, 0, 98, 99, 120, 0};
	for(int i = 0; i < 7; i++)
		EXPECT_EQ(m_Collision.SwitchLayer()[33 + i].m_Type, aKinds[i]) << i;
	// This is the highest switch number in the layer, not a count of switches: seven are drawn and
	// the largest number is 9.
	ASSERT_EQ(m_Collision.NumSwitchers(), 9);
	ASSERT_NE(m_Collision.DoorLayer(), nullptr);
	EXPECT_EQ(m_Collision.DoorLayer()[38].m_Number, 9);
	// The overlay keeps number 7 although the cell has no switch kind, whereas SwitchNumberAt
	// answers 0 for the same cell.
	EXPECT_EQ(m_Collision.DoorLayer()[39].m_Number, 7);
	EXPECT_EQ(m_Collision.DoorLayer()[38].m_Index, 0);

	CSwitchState *pStates = m_Collision.SwitchStates();
	ASSERT_NE(pStates, nullptr);
	// The bound is inclusive because switch numbers index the states directly, so nine switchers
	// need entries 0 to 9.
	for(int Number = 0; Number <= 9; Number++)
	{
		EXPECT_TRUE(pStates[Number].m_Initial);
		for(int Team = 0; Team < MAX_SWITCH_TEAMS; Team++)
		{
			EXPECT_TRUE(pStates[Number].m_aStatus[Team]);
			EXPECT_EQ(pStates[Number].m_aEndTick[Team], 0);
			EXPECT_EQ(pStates[Number].m_aType[Team], 0);
		}
	}
	// Each race team has its own state of a switch.
	pStates[9].m_aStatus[5] = false;
	EXPECT_TRUE(m_Collision.SwitchStates()[9].m_aStatus[4]);
	EXPECT_TRUE(m_Collision.SwitchStates()[9].m_aStatus[6]);
	EXPECT_TRUE(m_Collision.SwitchStates()[8].m_aStatus[5]);

	// The next map starts over.
	ASSERT_TRUE(Load(CMapBuilder(2, 2)));
	// A map without a switch layer must leave no count, overlay or states from the previous map.
	EXPECT_EQ(m_Collision.NumSwitchers(), 0);
	EXPECT_EQ(m_Collision.DoorLayer(), nullptr);
	EXPECT_EQ(m_Collision.SwitchStates(), nullptr);
	// Without a door overlay the write is ignored, and reading the cell gives 0.
	m_Collision.SetDoorTile(0.0f, 0.0f, TILE_STOPPER_ALL, 0, 1);
	EXPECT_EQ(m_Collision.DoorTileAt(0), 0);
}

// An ordinary team reads its own status, and a team outside the per-team range falls back to the
// initial state. A number that has no state counts as on.
TEST_F(CollisionTest, SwitchIsOnReadsTheTeamsStateOrTheInitialOne)
{
	ASSERT_TRUE(Load(CMapBuilder(2, 2)));
	// The cast gives the braced list a single element type, which the loop needs to deduce it.
	for(const int Team : {0, 63, (int)TEAM_SUPER})
		EXPECT_TRUE(m_Collision.SwitchIsOn(1, Team)) << "no states, team " << Team;

	ASSERT_TRUE(Load(s_aQueryMap));
	ASSERT_EQ(m_Collision.NumSwitchers(), 9);
	// Fetched after the load, since the states belong to the map just loaded; with the previous
	// map this pointer was null.
	CSwitchState *pStates = m_Collision.SwitchStates();
	pStates[9].m_aStatus[5] = false;
	// As a map's switch_open leaves it.
	pStates[9].m_Initial = false;
	// Switch 9 now has its initial state off and is off for team 5, yet still on for team 4, so
	// the rows tell the two sources apart. Number 10 lies just past the highest switch and -1
	// before the first.
	const struct
	{
		int m_Number;
		int m_Team;
		bool m_WantOn;
	} aRows[] = {
		{9, 5, false},
		{9, 4, true},
		{8, 5, true},
		{9, TEAM_SUPER, false},
		{9, -1, false},
		{8, TEAM_SUPER, true},
		{10, 5, true},
		{-1, 5, true},
	};
	for(const auto &Row : aRows)
		EXPECT_EQ(m_Collision.SwitchIsOn(Row.m_Number, Row.m_Team), Row.m_WantOn) << Row.m_Number << " for " << Row.m_Team;
}

TEST_F(CollisionTest, SwitchNumberZeroMakesADoorOverlayWithoutStates)
{
	CMapBuilder Builder(3, 1);
	// The braces hold number 0 and kind 22. The highest number stays 0, so no states are made, but
	// the presence of the layer is enough for a door overlay, and the kind is kept.
	Builder.SetCell(MAPLAYER_SWITCH, 1, 0, {0, 22, 0, 0});
	ASSERT_TRUE(Load(Builder));
	EXPECT_EQ(m_Collision.NumSwitchers(), 0);
	EXPECT_NE(m_Collision.DoorLayer(), nullptr);
	EXPECT_EQ(m_Collision.SwitchStates(), nullptr);
	EXPECT_EQ(m_Collision.SwitchKindAt(1), 22);
}

// A map with only a game layer must answer as if the other layers were empty. Checkpoints give -1,
// the number queries 0, and GetSpeedup leaves its outputs alone.
TEST_F(CollisionTest, MissingLayersAnswerNone)
{
	ASSERT_TRUE(Load(CMapBuilder(2, 2)));
	EXPECT_EQ(m_Collision.FrontLayer(), nullptr);
	EXPECT_EQ(m_Collision.FrontCollisionAt(0, 0), 0);
	EXPECT_EQ(m_Collision.FrontTileAt(0), 0);
	EXPECT_EQ(m_Collision.FrontCheckpointAt(0), -1);
	EXPECT_EQ(m_Collision.TeleportEntryNumber(0), 0);
	EXPECT_EQ(m_Collision.SpeedupIndex(1), 0);
	EXPECT_EQ(m_Collision.TuneZoneAt(0), 0);
	EXPECT_EQ(m_Collision.SwitchKindAt(0), 0);
	EXPECT_FALSE(m_Collision.IsSpecialIndex(0));
	EXPECT_EQ(m_Collision.EntityIndexAt(0, 0, ENTITYLAYER_TELE), 0);
	vec2 Dir(1.0f, 2.0f);
	int Force = 7;
	m_Collision.GetSpeedup(0, &Dir, &Force, nullptr);
	EXPECT_EQ(Force, 7);
	EXPECT_EQ(Dir, vec2(1.0f, 2.0f));
}

// A builder map plus a tele layer in a group of its own whose tele data holds
// TeleSize bytes.
static bool SaveWithTeleData(IStorage *pStorage, const CMapBuilder &Builder, int TeleSize)
{
	// The builder's own items go in first. The tele layer and its group are then added as item 1
	// of their types, which relies on the builder having used only item 0 for both.
	CDataFileWriter Writer;
	Builder.AddTo(&Writer);
	// One tile stands in for the ordinary tile data of the tele layer, which these tests don't
	// read.
	const CTile Empty = {0, 0, 255, 0};
	// With the same byte everywhere, number and kind of a tele tile both read as 0x1a, which is
	// 26, the kind the query map uses for an entry teleporter. So TeleportEntryNumber returns 0x1a
	// for any cell that is covered.
	const std::vector<unsigned char> vTele(TeleSize, 0x1a);
	// Values in a braced initialiser are evaluated from left to right, so the plain tile data is
	// added before the tele data and gets the earlier index.
	CMapItemLayerTilemap Tele = {{0, LAYERTYPE_TILES, 0}, 4, Builder.Width(), Builder.Height(), TILESLAYERFLAG_TELE,
		{255, 255, 255, 255}, -1, 0, -1, Writer.AddData(sizeof(Empty), &Empty), {0, 0, 0},
		Writer.AddData((int)vTele.size(), vTele.data()), -1, -1, -1, -1};
	Writer.AddItem(MAPITEMTYPE_LAYER, 1, sizeof(Tele), &Tele);
	// After the offsets and parallax values come the start layer 1 and the layer count 1, which
	// make this group hold just the tele layer.
	const CMapItemGroup Group = {3, 0, 0, 100, 100, 1, 1, 0, 0, 0, 0, 0, {0, 0, 0}};
	Writer.AddItem(MAPITEMTYPE_GROUP, 1, sizeof(Group), &Group);
	return Writer.OpenFile(pStorage, "tele.map") && Writer.Finish() == 0;
}

TEST_F(CollisionTest, ShortTeleDataCountsAsNoTeleLayer)
{
	const CMapBuilder Builder(3, 2);
	const int FullSize = 3 * 2 * sizeof(CTeleTile);
	// One byte too few, the exact size, and two bytes too many. Only the first must be refused;
	// surplus data does no harm.
	for(const int Size : {FullSize - 1, FullSize, FullSize + 2})
	{
		ASSERT_TRUE(SaveWithTeleData(m_pStorage.get(), Builder, Size));
		ASSERT_TRUE(LoadFile("tele.map"));
		// The layer itself is found for every size, so a missing tele layer in the collision
		// object comes from the size check and not from the lookup.
		ASSERT_NE(m_Layers.TeleLayer(), nullptr);
		EXPECT_EQ(m_Collision.TeleLayer() != nullptr, Size >= FullSize) << Size;
		// Cell 5 is the last of the 3 x 2 map, so its record ends exactly where the full size
		// does.
		EXPECT_EQ(m_Collision.TeleportEntryNumber(5), Size >= FullSize ? 0x1a : 0) << Size;
	}
}

TEST_F(CollisionTest, StoppersAroundACell)
{
	enum
	{
		GAME,
		FRONT,
		DOOR,
	};
	// The kind and flags go into one cell of one layer, and the query asks about a possibly
	// different cell. A directed stopper counts only when it faces the queried cell, so the cases
	// come in pairs of opposite rotations. Cell 8 is diagonal to the centre and doesn't count.
	const struct
	{
		int m_Layer, m_Cell, m_Kind, m_Flags, m_Query;
		bool m_Expected;
	} aCases[] = {
		// Around the centre of a 3 x 3 map: right 5, left 3, below 7, above 1.
		{GAME, 5, TILE_STOPPER, ROTATION_270, 4, true},
		{GAME, 5, TILE_STOPPER, ROTATION_90, 4, false},
		{GAME, 3, TILE_STOPPER, ROTATION_90, 4, true},
		{GAME, 3, TILE_STOPPER, ROTATION_270, 4, false},
		{GAME, 7, TILE_STOPPER, ROTATION_0, 4, true},
		{GAME, 7, TILE_STOPPER, ROTATION_180, 4, false},
		{GAME, 1, TILE_STOPPER, ROTATION_180, 4, true},
		{GAME, 1, TILE_STOPPER, ROTATION_0, 4, false},
		{GAME, 8, TILE_STOPPER_ALL, 0, 4, false},
		{FRONT, 7, TILE_STOPPER_TWOWAY, ROTATION_90, 4, true},
		{FRONT, 1, TILE_STOPPER_ALL, 0, 4, true},
		{DOOR, 5, TILE_STOPPER_ALL, 0, 4, true},
		{DOOR, 3, TILE_STOPPER, ROTATION_90, 4, true},
		// The first cell of a row sees the last cell of the row above as its left neighbour.
		{GAME, 2, TILE_STOPPER_TWOWAY, 0, 3, true},
		// Cell 1 has itself, not cell 0, as its left neighbour; the last cell
		// is its own right and lower neighbour.
		{GAME, 0, TILE_STOPPER_TWOWAY, 0, 1, false},
		{GAME, 8, TILE_STOPPER_TWOWAY, 0, 8, true},
		{GAME, 4, TILE_STOPPER_TWOWAY, 0, -1, false},
	};
	for(const auto &Case : aCases)
	{
		CMapBuilder Builder(3, 3);
		// The empty switch layer is there for its side effect: loading it creates the overlay that
		// the door cases write to.
		Builder.AddLayer(MAPLAYER_SWITCH);
		Builder.AddLayer(MAPLAYER_FRONT);
		if(Case.m_Layer != DOOR)
			Builder.SetCell(Case.m_Layer == GAME ? MAPLAYER_GAME : MAPLAYER_FRONT, Case.m_Cell % 3, Case.m_Cell / 3, {Case.m_Kind, Case.m_Flags});
		ASSERT_TRUE(Load(Builder));
		// Doors aren't part of the map file, so they can only be set once the map is loaded. Cell
		// 5 becomes column 2, row 1, which is position (64, 32).
		if(Case.m_Layer == DOOR)
			m_Collision.SetDoorTile(Case.m_Cell % 3 * 32.0f, Case.m_Cell / 3 * 32.0f, Case.m_Kind, Case.m_Flags, 1);
		EXPECT_EQ(m_Collision.HasStopperAround(Case.m_Query), Case.m_Expected) << "cell " << Case.m_Cell << " kind " << Case.m_Kind;
		// The maps hold nothing but the one stopper, so a stopper nearby is the sole reason for a
		// valid cell to be special, and both answers must agree.
		if(Case.m_Query >= 0)
		{
			EXPECT_EQ(m_Collision.IsSpecialIndex(Case.m_Query), Case.m_Expected) << "cell " << Case.m_Cell;
		}
	}
}

TEST_F(CollisionTest, EntityNumbers)
{
	ASSERT_TRUE(Load(s_aQueryMap));
	// The result is the tile's kind less ENTITY_OFFSET. Kinds below the offset therefore give
	// negative numbers, as the next two lines show.
	EXPECT_EQ(m_Collision.EntityIndexAt(9, 0, ENTITYLAYER_GAME), 3);
	EXPECT_EQ(m_Collision.EntityIndexAt(3, 1, ENTITYLAYER_FRONT), 4 - ENTITY_OFFSET);
	EXPECT_EQ(m_Collision.EntityIndexAt(1, 2, ENTITYLAYER_TELE), 14 - ENTITY_OFFSET);
	// A layer kind that isn't known gives 0 even for a cell inside the map.
	EXPECT_EQ(m_Collision.EntityIndexAt(9, 0, 6), 0);

	// Must be alive before the calls below, whose log lines it collects.
	CLogCapture Capture;
	const struct
	{
		int m_X, m_Y, m_Kind;
		const char *m_pName;
	} aOutside[] = {{10, 0, ENTITYLAYER_GAME, "Game"}, {0, -1, ENTITYLAYER_SWITCH, "Switch"}, {0, 4, 9, "Unknown"}};
	// A cell outside the map gives 0 and a log line naming the layer. The three names differ, so a
	// message from an earlier case can't satisfy a later one.
	for(const auto &Case : aOutside)
	{
		EXPECT_EQ(m_Collision.EntityIndexAt(Case.m_X, Case.m_Y, Case.m_Kind), 0);
		char aLine[128];
		str_format(aLine, sizeof(aLine), "something is VERY wrong with the %s layer, please report this together with the map", Case.m_pName);
		EXPECT_TRUE(Capture.HasMessage("collision", aLine)) << Case.m_pName;
	}
}

TEST_F(CollisionTest, EmptyCollisionAnswersNone)
{
	// Without a game layer nothing can be built; every query stays safe.
	CMapLayers NoMap;
	EXPECT_FALSE(m_Collision.Init(&NoMap));
	EXPECT_FALSE(m_Collision.Init(nullptr));

	ASSERT_TRUE(Load(s_aQueryMap));
	// After Clear, position lookups return -1 because there is no cell to clamp to; 0 would name a
	// cell.
	m_Collision.Clear();
	EXPECT_EQ(m_Collision.GetWidth(), 0);
	EXPECT_EQ(m_Collision.GameLayer(), nullptr);
	EXPECT_EQ(m_Collision.SwitchStates(), nullptr);
	EXPECT_EQ(m_Collision.DoorLayer(), nullptr);
	EXPECT_EQ(m_Collision.NumSwitchers(), 0);
	EXPECT_EQ(m_Collision.CollisionAt(0, 0), 0);
	EXPECT_FALSE(m_Collision.IsSolid(0, 0));
	int Flags = 5;
	EXPECT_EQ(m_Collision.MoverAt(0, 0, &Flags), 0);
	EXPECT_EQ(m_Collision.MapIndexAt(0.0f, 0.0f), -1);
	EXPECT_EQ(m_Collision.SpecialIndexAt(0.0f, 0.0f), -1);
	EXPECT_EQ(m_Collision.GameTileAt(0), 0);
	EXPECT_FALSE(m_Collision.HasStopperAround(0));
	EXPECT_EQ(m_Collision.IndexCenter(3), vec2(0.0f, 0.0f));
	// Neither write has a grid to go to. The test passes if both calls simply return.
	m_Collision.SetGameTile(0.0f, 0.0f, 1);
	m_Collision.SetDoorTile(0.0f, 0.0f, 1, 0, 0);
}

TEST_F(CollisionTest, LineWalksStopAtTheFirstSolidSample)
{
	// In row 1 the solid tile fills x from 96 to 127 and the unhookable one from 192 to 223.
	ASSERT_TRUE(Load("layer game\nkey # 1\nkey N 3\ngrid\n\n   #  N \n\nend\n"));
	vec2 Hit, Before;
	EXPECT_EQ(m_Collision.IntersectLine(vec2(16.0f, 48.0f), vec2(200.0f, 48.0f), &Hit, &Before), 1);
	// The hit is the first sample that rounds into the wall.
	EXPECT_GE(Hit.x, 95.5f);
	EXPECT_LT(Before.x, 95.5f);
	// The line is 184 long and is cut into 185 steps, so neighbouring samples are 184 / 185 apart,
	// slightly less than one unit.
	EXPECT_NEAR(Hit.x - Before.x, 184.0f / 185.0f, 1e-4f);
	EXPECT_EQ(Hit.y, 48.0f);

	// The point before the hit may be null when the caller doesn't need it.
	EXPECT_EQ(m_Collision.IntersectLine(vec2(144.0f, 48.0f), vec2(250.0f, 48.0f), &Hit, nullptr), 3);
	EXPECT_EQ(m_Collision.IntersectLine(vec2(16.0f, 16.0f), vec2(250.0f, 16.0f), &Hit, &Before), 0);
	// When nothing is hit, both points are set to the end of the line.
	EXPECT_EQ(Hit, vec2(250.0f, 16.0f));
	EXPECT_EQ(Before, vec2(250.0f, 16.0f));

	// A point inside a wall is sampled and hit; a laser over a point never hits.
	EXPECT_EQ(m_Collision.IntersectLine(vec2(100.0f, 40.0f), vec2(100.0f, 40.0f), &Hit, &Before), 1);
	EXPECT_EQ(Hit, vec2(100.0f, 40.0f));
	EXPECT_EQ(Before, vec2(100.0f, 40.0f));
	EXPECT_EQ(m_Collision.IntersectLineForLaser(vec2(100.0f, 40.0f), vec2(100.0f, 40.0f), &Hit, &Before), 0);
	EXPECT_EQ(m_Collision.IntersectLineForLaser(vec2(16.0f, 48.0f), vec2(200.0f, 48.0f), &Hit, &Before), 1);
	EXPECT_GE(Hit.x, 95.5f);
	EXPECT_LT(Before.x, 95.5f);
}

TEST_F(CollisionTest, LaserWalks)
{
	// In row 1 the wall is in column 1, the game layer's no-laser tile in column 4 and the front
	// layer's in column 6.
	ASSERT_TRUE(Load(R"(layer game
key # 1
key L 4
grid

 #  L
        
end
layer front
key L 4
key D 2
grid

      L
end
)"));
	vec2 Hit, Before;
	const vec2 Start(0.0f, 48.0f);
	EXPECT_EQ(m_Collision.IntersectLineForLaser(Start, vec2(250.0f, 48.0f), &Hit, &Before), 1);
	// Starting in column 2, past the wall, the walk reaches the no-laser tile in the game layer;
	// the next start, in column 5, leaves only the one in the front layer.
	EXPECT_EQ(m_Collision.IntersectLineForLaser(vec2(80.0f, 48.0f), vec2(250.0f, 48.0f), &Hit, &Before), 4);
	EXPECT_EQ(m_Collision.IntersectLineForLaser(vec2(176.0f, 48.0f), vec2(250.0f, 48.0f), &Hit, &Before), 4);
	EXPECT_GE(Hit.x, 191.5f);
	// Only no-laser tiles block: the solid cell is passed.
	EXPECT_EQ(m_Collision.IntersectLineLaserBlock(Start, vec2(250.0f, 48.0f), &Hit, &Before), 4);
	EXPECT_GE(Hit.x, 127.5f);
	EXPECT_LT(Hit.x, 159.5f);
	// The end at 90 lies beyond the wall but before column 4, so nothing blocks and the hit is the
	// end point.
	EXPECT_EQ(m_Collision.IntersectLineLaserBlock(Start, vec2(90.0f, 48.0f), &Hit, &Before), 0);
	EXPECT_EQ(Hit, vec2(90.0f, 48.0f));
}

TEST_F(CollisionTest, SolidOrFrontWalk)
{
	ASSERT_TRUE(Load(R"(layer game
key # 1
grid

   #  # 
end
layer front
key D 2
grid

DDDDDD
end
)"));
	vec2 Hit, Before;
	// The walk goes on while the front layer has a tile and stops at the solid cell in column 3.
	// It returns the front collision there, 2, not the solid kind 1.
	EXPECT_EQ(m_Collision.IntersectLineSolidOrFront(vec2(16.0f, 48.0f), vec2(250.0f, 48.0f), &Hit, &Before), 2);
	// Column 6 is solid but has no front tile, so the result is 0 although the walk was stopped,
	// as the hit position confirms.
	EXPECT_EQ(m_Collision.IntersectLineSolidOrFront(vec2(144.0f, 48.0f), vec2(250.0f, 48.0f), &Hit, &Before), 0);
	EXPECT_GE(Hit.x, 191.5f);
	// A cell empty in both layers stops it at once.
	EXPECT_EQ(m_Collision.IntersectLineSolidOrFront(vec2(240.0f, 48.0f), vec2(250.0f, 48.0f), &Hit, &Before), -1);
	EXPECT_EQ(Hit, vec2(240.0f, 48.0f));
	EXPECT_EQ(Before, vec2(240.0f, 48.0f));
}

TEST_F(CollisionTest, HookPassesAndBlockers)
{
	// The order must match the rows of aaSegments, which are indexed by these values.
	enum
	{
		RIGHT,
		LEFT,
		DOWN,
		UP,
	};
	// The pairs hold kind and flags for the tested cell in the game and front layers. Result 0
	// means the hook passes, 1 a hookable wall and 3 an unhookable stop. A directed gate stops the
	// hook in one direction only; over a wall it opens the other directions, so moving up passes
	// with ROTATION_0 while moving down still hits the wall.
	const struct
	{
		const char *m_pName;
		int m_aGame[2];
		int m_aFront[2];
		int m_PassBefore; // -1 none, else the cell x holding 6 in row 1
		int m_Direction;
		int m_Result;
	} aCases[] = {
		{"wall", {1, 0}, {0, 0}, -1, RIGHT, 1},
		{"unhookable wall", {3, 0}, {0, 0}, -1, RIGHT, 3},
		{"pass on the near side", {1, 0}, {0, 0}, 2, RIGHT, 0},
		{"pass on the far side", {1, 0}, {0, 0}, 4, RIGHT, 1},
		{"pass near when coming from the right", {1, 0}, {0, 0}, 4, LEFT, 0},
		{"front pass over a wall", {1, 0}, {TILE_HOOK_PASS, 0}, -1, RIGHT, 0},
		{"front gate over a wall", {1, 0}, {TILE_HOOK_GATE, 0}, -1, RIGHT, 0},
		{"gate in a free cell", {TILE_HOOK_GATE, 0}, {0, 0}, -1, RIGHT, 3},
		{"front gate in a free cell", {0, 0}, {TILE_HOOK_GATE, 0}, -1, LEFT, 3},
		{"directed gate moving down", {TILE_HOOK_GATE_DIR, ROTATION_0}, {0, 0}, -1, DOWN, 3},
		{"directed gate moving up", {TILE_HOOK_GATE_DIR, ROTATION_0}, {0, 0}, -1, UP, 0},
		{"directed gate moving left", {TILE_HOOK_GATE_DIR, ROTATION_90}, {0, 0}, -1, LEFT, 3},
		{"directed gate other flags", {TILE_HOOK_GATE_DIR, 1}, {0, 0}, -1, LEFT, 0},
		{"front directed gate moving right", {0, 0}, {TILE_HOOK_GATE_DIR, ROTATION_270}, -1, RIGHT, 3},
		{"wall under a directed gate moving up", {1, 0}, {TILE_HOOK_GATE_DIR, ROTATION_0}, -1, UP, 0},
		{"wall under a directed gate moving down", {1, 0}, {TILE_HOOK_GATE_DIR, ROTATION_0}, -1, DOWN, 1},
		{"wall under a directed gate moving right", {1, 0}, {TILE_HOOK_GATE_DIR, ROTATION_90}, -1, RIGHT, 0},
	};
	// The tested cell is (3, 1) of a 7 x 3 map; hooks cross it through its centre.
	const vec2 aaSegments[4][2] = {{vec2(16.0f, 48.0f), vec2(210.0f, 48.0f)}, {vec2(210.0f, 48.0f), vec2(16.0f, 48.0f)},
		{vec2(112.0f, 0.0f), vec2(112.0f, 90.0f)}, {vec2(112.0f, 90.0f), vec2(112.0f, 0.0f)}};
	for(const auto &Case : aCases)
	{
		CMapBuilder Builder(7, 3);
		Builder.SetTile(3, 1, Case.m_aGame[0], Case.m_aGame[1]);
		Builder.SetCell(MAPLAYER_FRONT, 3, 1, {Case.m_aFront[0], Case.m_aFront[1]});
		// The pass tile works on the side the hook comes from: column 2 opens the wall in column 3
		// for a hook going right, column 4 for one going left.
		if(Case.m_PassBefore >= 0)
			Builder.SetTile(Case.m_PassBefore, 1, TILE_HOOK_PASS_BEFORE);
		ASSERT_TRUE(Load(Builder));
		const vec2 *pSegment = aaSegments[Case.m_Direction];
		vec2 Hit, Before;
		// A walk without teleporters has to replace this with 0, also when it ends at a wall.
		int TeleNr = -1;
		EXPECT_EQ(m_Collision.IntersectLineTeleHook(pSegment[0], pSegment[1], &Hit, &Before, &TeleNr), Case.m_Result) << Case.m_pName;
		EXPECT_EQ(TeleNr, 0) << Case.m_pName;
		if(Case.m_Result == 0)
		{
			EXPECT_EQ(Hit, pSegment[1]) << Case.m_pName;
		}
		else
		{
			// Cell 10 is column 3, row 1 of the 7 wide map. The hit must lie in the tested cell
			// and the point before it outside.
			EXPECT_EQ(m_Collision.MapIndexAt(Hit.x, Hit.y), 10) << Case.m_pName;
			EXPECT_NE(m_Collision.MapIndexAt(Before.x, Before.y), 10) << Case.m_pName;
		}
	}
}

TEST_F(CollisionTest, TeleportersInWalks)
{
	ASSERT_TRUE(Load(R"(layer game
grid
        
end
layer tele
key w 2 14
key e 3 26
key h 4 15
grid
  w e h 
end
)"));
	const vec2 Start(0.0f, 16.0f);
	const vec2 End(250.0f, 16.0f);
	vec2 Hit, Before;
	int TeleNr = -1;
	// The old rules make each walk stop at the entry teleporter instead.
	const struct
	{
		bool m_OldWeapons;
		bool m_OldHook;
		int m_WeaponNr;
		int m_WeaponCell;
		int m_HookNr;
		int m_HookCell;
	} aRules[] = {
		{false, false, 2, 2, 4, 6},
		{true, false, 3, 4, 4, 6},
		{false, true, 2, 2, 3, 4},
		{true, true, 3, 4, 3, 4},
	};
	for(const auto &Rule : aRules)
	{
		m_Collision.SetOldTeleporters(Rule.m_OldWeapons, Rule.m_OldHook);
		// The return value is the same under both rules, so only the number and the cell show
		// which teleporter was taken.
		EXPECT_EQ(m_Collision.IntersectLineTeleWeapon(Start, End, &Hit, &Before, &TeleNr), TELE_WEAPON);
		EXPECT_EQ(TeleNr, Rule.m_WeaponNr) << Rule.m_OldWeapons << Rule.m_OldHook;
		EXPECT_EQ(m_Collision.MapIndexAt(Hit.x, Hit.y), Rule.m_WeaponCell) << Rule.m_OldWeapons << Rule.m_OldHook;
		EXPECT_EQ(m_Collision.IntersectLineTeleHook(Start, End, &Hit, &Before, &TeleNr), TELE_HOOK);
		EXPECT_EQ(TeleNr, Rule.m_HookNr) << Rule.m_OldWeapons << Rule.m_OldHook;
		EXPECT_EQ(m_Collision.MapIndexAt(Hit.x, Hit.y), Rule.m_HookCell) << Rule.m_OldWeapons << Rule.m_OldHook;
	}
	// Loading a map keeps the rules.
	ASSERT_TRUE(m_Collision.Init(&m_Layers));
	EXPECT_EQ(m_Collision.IntersectLineTeleHook(Start, End, &Hit, &Before, &TeleNr), TELE_HOOK);
	EXPECT_EQ(TeleNr, 3);
	m_Collision.SetOldTeleporters(false, false);
	// The entry and hook teleporters are no weapon teleporters.
	EXPECT_EQ(m_Collision.IntersectLineTeleWeapon(vec2(100.0f, 16.0f), End, &Hit, &Before, &TeleNr), 0);
	EXPECT_EQ(TeleNr, 0);
	EXPECT_EQ(Hit, End);
}

TEST_F(CollisionTest, SpecialIndicesAlongAPath)
{
	// Cells 0 to 5 are special and 6 and 7 are empty.
	ASSERT_TRUE(Load("layer game\nkey a 9\ngrid\naaaaaa  \n        \nend\n"));
	const vec2 Start(16.0f, 16.0f);
	const vec2 End(240.0f, 16.0f);
	// Cell 0 counts as already reported until another cell was.
	EXPECT_EQ(m_Collision.SpecialIndicesAlong(Start, End, 0), std::vector<int>({1, 2, 3, 4, 5}));
	// The limit stops the walk only once more than that many are listed.
	EXPECT_EQ(m_Collision.SpecialIndicesAlong(Start, End, 2), std::vector<int>({1, 2, 3}));
	// Backwards, cell 0 is listed, because cell 1 was reported just before it. A path of no length
	// is handled separately and lists its cell even if that is 0.
	EXPECT_EQ(m_Collision.SpecialIndicesAlong(End, Start, 0), std::vector<int>({5, 4, 3, 2, 1, 0}));
	EXPECT_EQ(m_Collision.SpecialIndicesAlong(Start, Start, 0), std::vector<int>({0}));
	EXPECT_EQ(m_Collision.SpecialIndicesAlong(End, End, 0), std::vector<int>());
	// Truncated toward zero: 191.9 is still cell 5, which rounding would leave.
	EXPECT_EQ(m_Collision.SpecialIndicesAlong(vec2(191.9f, 16.0f), vec2(191.9f, 16.0f), 0), std::vector<int>({5}));
}

TEST_F(CollisionTest, FirstSpeedupAlongAPath)
{
	// The speed-up with force 5 is in column 3, x from 96 to 127.
	ASSERT_TRUE(Load("layer game\ngrid\n        \nend\nlayer speedup\nkey s 5 0 0 0\ngrid\n   s\nend\n"));
	EXPECT_EQ(m_Collision.FirstSpeedupIndexAlong(vec2(16.0f, 16.0f), vec2(240.0f, 16.0f)), 3);
	// The path ends at 140, in column 4, one cell short of the speed-up.
	EXPECT_EQ(m_Collision.FirstSpeedupIndexAlong(vec2(240.0f, 16.0f), vec2(140.0f, 16.0f)), -1);
	EXPECT_EQ(m_Collision.FirstSpeedupIndexAlong(vec2(100.0f, 16.0f), vec2(100.0f, 16.0f)), 3);
	EXPECT_EQ(m_Collision.FirstSpeedupIndexAlong(vec2(10.0f, 16.0f), vec2(10.0f, 16.0f)), -1);

	// With a tele layer the start cell is reported at once.
	ASSERT_TRUE(Load("layer game\ngrid\n        \nend\nlayer tele\nkey t 1 26\ngrid\n t\nend\n"));
	// The answer 6 is the start cell, 200 / 32, even though it holds neither a speed-up nor a
	// teleporter. Callers therefore can't take the result as a speed-up cell when the map has a
	// tele layer.
	EXPECT_EQ(m_Collision.FirstSpeedupIndexAlong(vec2(200.0f, 16.0f), vec2(16.0f, 16.0f)), 6);
	EXPECT_EQ(m_Collision.FirstSpeedupIndexAlong(vec2(100.0f, 16.0f), vec2(100.0f, 16.0f)), 3);
}

TEST_F(CollisionTest, MovePointBouncesOffWalls)
{
	// The point starts at (48, 48) in cell (1, 1) with elasticity 0.5. If the target cell is solid
	// it stays where it is, and a blocked axis turns its speed: 32 becomes -16. The side wall
	// blocks x only and the corner both axes, giving 1 and 2 bounces. If only the diagonal cell is
	// solid both axes turn, yet no bounce is counted.
	const struct
	{
		const char *m_pName;
		const char *m_pRows; // rows 1 and 2 of a 4 x 4 map
		vec2 m_Vel;
		vec2 m_Pos, m_NewVel;
		int m_Bounces;
	} aCases[] = {
		{"free", "    \n    ", vec2(32.0f, 32.0f), vec2(80.0f, 80.0f), vec2(32.0f, 32.0f), 0},
		{"only the diagonal", "    \n  # ", vec2(32.0f, 32.0f), vec2(48.0f, 48.0f), vec2(-16.0f, -16.0f), 0},
		{"side wall", "  # \n  # ", vec2(32.0f, 5.0f), vec2(48.0f, 48.0f), vec2(-16.0f, 5.0f), 1},
		{"corner", "  # \n ## ", vec2(32.0f, 32.0f), vec2(48.0f, 48.0f), vec2(-16.0f, -16.0f), 2},
	};
	for(const auto &Case : aCases)
	{
		char aMap[128];
		str_format(aMap, sizeof(aMap), "layer game\nkey # 1\ngrid\n    \n%s\n    \nend\n", Case.m_pRows);
		ASSERT_TRUE(Load(aMap));
		vec2 Pos(48.0f, 48.0f);
		vec2 Vel = Case.m_Vel;
		// Starts at -1 so that a count of 0 proves the value was written.
		int Bounces = -1;
		m_Collision.MovePoint(&Pos, &Vel, 0.5f, &Bounces);
		EXPECT_EQ(Pos, Case.m_Pos) << Case.m_pName;
		EXPECT_EQ(Vel, Case.m_NewVel) << Case.m_pName;
		EXPECT_EQ(Bounces, Case.m_Bounces) << Case.m_pName;
	}
}

TEST_F(CollisionTest, BoxesStopAtWalls)
{
	// The floor is row 2 and begins at y 64. Half the box is 14, so its lower corners are at 63.5
	// for a centre at 49.5, which rounds to 64.
	ASSERT_TRUE(Load("layer game\nkey # 1\ngrid\n     \n     \n#####\nend\n"));
	const vec2 Size(28.0f, 28.0f);
	EXPECT_FALSE(m_Collision.TestBox(vec2(48.0f, 48.0f), Size));
	// The lower corners round into the floor from 49.5 on.
	EXPECT_FALSE(m_Collision.TestBox(vec2(48.0f, 49.4f), Size));
	EXPECT_TRUE(m_Collision.TestBox(vec2(48.0f, 49.5f), Size));

	// Falling onto the floor: the fall stops, the sideways motion goes on.
	vec2 Pos(48.0f, 16.0f);
	vec2 Vel(10.0f, 40.0f);
	// Unhindered the box would end at y 56, inside the floor. Elasticity 0 removes the downward
	// speed, while x still covers the full 10 units.
	m_Collision.MoveBox(&Pos, &Vel, Size, 0.0f);
	EXPECT_NEAR(Pos.x, 58.0f, 1e-4f);
	EXPECT_LT(Pos.y, 49.5f);
	EXPECT_GT(Pos.y, 40.0f);
	EXPECT_EQ(Vel, vec2(10.0f, 0.0f));
	// The final position must itself be free, otherwise the next move would start stuck in the
	// floor.
	EXPECT_FALSE(m_Collision.TestBox(Pos, Size));

	// A bouncing box keeps half its speed, turned back.
	Pos = vec2(48.0f, 16.0f);
	Vel = vec2(0.0f, 40.0f);
	m_Collision.MoveBox(&Pos, &Vel, Size, 0.5f);
	EXPECT_EQ(Vel.x, 0.0f);
	EXPECT_LT(Vel.y, 0.0f);

	// A speed too small to count moves nothing.
	Pos = vec2(48.0f, 16.0f);
	// Both position and velocity are expected unchanged: the tiny speed is neither applied nor set
	// to zero.
	Vel = vec2(0.000005f, 0.0f);
	m_Collision.MoveBox(&Pos, &Vel, Size, 0.5f);
	EXPECT_EQ(Pos, vec2(48.0f, 16.0f));
	EXPECT_EQ(Vel, vec2(0.000005f, 0.0f));
}
