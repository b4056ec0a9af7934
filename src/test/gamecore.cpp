/*
 * Steps character cores through a small map without a running server and checks speeds, positions,
 * hook states and events, often to the exact float. The fixture owns the map, the collision and
 * the shared world, teams and teleporter exits; a test loads a map, spawns cores that point at
 * these objects, sets their input and ticks them. A tick changes speed and hook state and a
 * separate move applies the speed to the position, so many checks sit between the two. The tests
 * without the fixture cover rounding, random draws, stopper clamping and the network form of a
 * core.
 */
#include "test_helpers.h"

#include <engine/shared/map.h>
#include <engine/shared/mapbuilder.h>
#include <engine/storage.h>
#include <game/collision.h>
#include <game/gamecore.h>
#include <game/layers.h>
#include <game/mapitems_game.h>
#include <game/teamscore.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

const int MAP_SIZE = 12;
// The floor's upper edge is at y = 320, as a cell is 32 units high.
const int FLOOR_ROW = 10;
// The centre of column 6, x = 208. Tiles set in column 6 are therefore straight above or below a
// core placed here.
const float CELL_X = 6 * 32 + 16.0f;

// The world and the cores hold plain pointers to members of this fixture, so everything lives
// exactly as long as one test. IDs given to Spawn index m_aCores and must stay below 4.
class GameCoreTest : public ::testing::Test
{
protected:
	CTempDir m_Dir;
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IEngineMap> m_pMap;
	CMapLayers m_Layers;
	CMapCollision m_Collision;
	CWorldCore m_World;
	CTeamsCore m_Teams;
	CTeleOuts m_TeleOuts;
	CGameRandom m_Random;
	CCharacterCore m_aCores[4];

	void SetUp() override
	{
		m_pStorage.reset(CreateTestStorage(m_Dir));
		ASSERT_TRUE(m_pStorage);
		m_pMap.reset(CreateEngineMap());
	}

	// A closed floor row, and whatever the test adds.
	static CMapBuilder FloorMap()
	{
		return FloorMapBuilder(MAP_SIZE, MAP_SIZE, FLOOR_ROW);
	}

	// The layers are read from the loaded map and the collision from the layers, so the order is
	// fixed. A test may call this again to swap the map under cores that already exist, since they
	// keep pointing at the same collision object. False means that saving, loading or the
	// collision setup failed.
	bool Load(const CMapBuilder &Builder)
	{
		if(!Builder.Save(m_pStorage.get(), "test.map") || !m_pMap->Load("test.map", m_pStorage.get()))
			return false;
		m_Layers.Init(nullptr, m_pMap.get());
		return m_Collision.Init(&m_Layers);
	}

	// Reset leaves m_Id as it was, so the ID is assigned here each time. The target of (0, -1)
	// aims straight up, which lets the hook tests fire at the ceiling without setting an aim.
	// Entering the core in the world is what makes it visible to the other cores.
	CCharacterCore &Spawn(int Id, vec2 Pos)
	{
		CCharacterCore &Core = m_aCores[Id];
		Core.Reset();
		Core.Init(&m_World, &m_Collision, &m_Teams, &m_TeleOuts, &m_Random);
		Core.m_Id = Id;
		Core.m_Pos = Pos;
		Core.m_Input.m_TargetY = -1;
		m_World.m_apCharacters[Id] = &Core;
		return Core;
	}

	// Tick works out the new speed and Move then travels by it. Tests that need the speed or the
	// events of a single step call the two apart.
	void Step(CCharacterCore &Core)
	{
		Core.Tick(true);
		Core.Move();
	}

	// Space without gravity or air friction, so speeds are exact.
	void Weightless()
	{
		m_World.m_Tuning.m_Gravity = 0.0f;
		m_World.m_Tuning.m_AirFriction = 1.0f;
	}

	// A hundred steps are far more than needed: at 0.5 per step, a fall of about 200 units takes
	// under 30. The input stays as the test left it, so jump should be released before.
	void StandOnFloor(CCharacterCore &Core)
	{
		for(int i = 0; i < 100; i++)
			Step(Core);
	}
};

TEST(GameCoreToInt, RoundsHalvesAwayFromZeroInSinglePrecision)
{
	// Half is added with the sign of the value and the sum is cut. 8388609 lies above 2^23, where
	// floats are whole numbers, so 8388609.5 is a tie that goes to the even 8388610. Values out of
	// range saturate and NaN gives 0.
	const struct
	{
		float m_Value;
		int m_Result;
	} aRows[] = {
		{0.0f, 0},
		{-0.0f, 0},
		{0.5f, 1},
		{-0.5f, -1},
		{0.4f, 0},
		{-0.4f, 0},
		{2.5f, 3},
		{-2.5f, -3},
		// The sum is rounded to float before truncation.
		{0.49999997f, 1},
		{-0.49999997f, -1},
		{8388609.0f, 8388610},
		{-8388609.0f, -8388610},
		{1e10f, INT_MAX},
		{-1e10f, INT_MIN},
		{INFINITY, INT_MAX},
		{-INFINITY, INT_MIN},
		{NAN, 0},
	};
	for(const auto &Row : aRows)
		EXPECT_EQ(toint(Row.m_Value), Row.m_Result) << Row.m_Value;
}

TEST(GameCoreToInt, TruncatingTwinCutsTowardZeroAndSaturates)
{
	// Converting a float outside the range of int is undefined in C++, so the limits and NaN need
	// results of their own. 2147483520 is the largest float below 2^31 and must still pass
	// unchanged.
	const struct
	{
		float m_Value;
		int m_Result;
	} aRows[] = {
		{0.9f, 0},
		{-0.9f, 0},
		{2.5f, 2},
		{-2.5f, -2},
		{2147483520.0f, 2147483520},
		// INT_MAX as a float is 2^31, beyond the integers.
		{2147483647.0f, INT_MAX},
		{-2147483648.0f, INT_MIN},
		{-1e10f, INT_MIN},
		{INFINITY, INT_MAX},
		{NAN, 0},
	};
	for(const auto &Row : aRows)
		EXPECT_EQ(toint_trunc(Row.m_Value), Row.m_Result) << Row.m_Value;
}

TEST_F(GameCoreTest, FallsUnderGravityAndStandsOnTheFloor)
{
	ASSERT_TRUE(Load(FloorMap()));
	CCharacterCore &Core = Spawn(0, vec2(CELL_X, 100.0f));
	// Gravity is added to the speed before the move, so the very first step already falls by 0.5
	// and the second by 1.0.
	Step(Core);
	EXPECT_EQ(Core.m_Vel.y, 0.5f);
	EXPECT_EQ(Core.m_Pos.y, 100.5f);
	Step(Core);
	EXPECT_EQ(Core.m_Vel.y, 1.0f);
	EXPECT_EQ(Core.m_Pos.y, 101.5f);

	StandOnFloor(Core);
	const vec2 Standing = Core.m_Pos;
	// The box stops before its lower corners round into the floor row.
	EXPECT_LT(Standing.y + 14.0f, FLOOR_ROW * 32 - 0.5f);
	// A half box is 14 units, and a fall may end a little above the floor, but by less than 5
	// units.
	EXPECT_GT(Standing.y + 14.0f, FLOOR_ROW * 32 - 5.0f);
	EXPECT_EQ(Standing.x, CELL_X);
	// Resting is stable: gravity is added in each tick, yet the move neither shifts the core nor
	// leaves it any speed.
	Step(Core);
	EXPECT_EQ(Core.m_Pos, Standing);
	EXPECT_EQ(Core.m_Vel.y, 0.0f);
}

TEST_F(GameCoreTest, GroundJumpAirJumpAndRelease)
{
	ASSERT_TRUE(Load(FloorMap()));
	CCharacterCore &Core = Spawn(0, vec2(CELL_X, 280.0f));
	StandOnFloor(Core);

	Core.m_Input.m_Jump = 1;
	// Only the tick is run, so the jump speed can be read before the move.
	Core.Tick(true);
	EXPECT_EQ(Core.m_TriggeredEvents, CORE_EVENT_GROUND_JUMP);
	EXPECT_EQ(Core.m_Vel.y, -13.2f);
	// The value 1 is set by a jump and cleared by releasing the input, and the value 2 marks the
	// air jump as spent. Through this test the field reads 1, 0, 3, 2 and finally 0.
	EXPECT_EQ(Core.m_Jumped, 1);
	// Still counted as standing in this step, which zeroes the count again.
	EXPECT_EQ(Core.m_JumpedTotal, 0);
	Core.Move();

	// Holding the input jumps once.
	Step(Core);
	EXPECT_EQ(Core.m_TriggeredEvents, 0);
	EXPECT_EQ(Core.m_Jumped, 1);

	Core.m_Input.m_Jump = 0;
	Step(Core);
	EXPECT_EQ(Core.m_Jumped, 0);

	Core.m_Input.m_Jump = 1;
	Core.Tick(true);
	EXPECT_EQ(Core.m_TriggeredEvents, CORE_EVENT_AIR_JUMP);
	// The jump speed replaces the vertical speed instead of adding to it, so what was left of the
	// ground jump does not matter.
	EXPECT_EQ(Core.m_Vel.y, -12.0f);
	EXPECT_EQ(Core.m_Jumped, 3);
	EXPECT_EQ(Core.m_JumpedTotal, 1);
	Core.Move();

	// No third jump in the air.
	Core.m_Input.m_Jump = 0;
	Step(Core);
	Core.m_Input.m_Jump = 1;
	Step(Core);
	EXPECT_EQ(Core.m_TriggeredEvents, 0);
	// The refused press does not set the value 1 again; just the spent air jump remains.
	EXPECT_EQ(Core.m_Jumped, 2);

	// Standing again gives the air jump back.
	Core.m_Input.m_Jump = 0;
	StandOnFloor(Core);
	EXPECT_EQ(Core.m_Jumped, 0);
	EXPECT_EQ(Core.m_JumpedTotal, 0);
}

TEST_F(GameCoreTest, WalkingSpeedLimits)
{
	ASSERT_TRUE(Load(FloorMap()));
	CCharacterCore &Core = Spawn(0, vec2(3 * 32 + 16.0f, 280.0f));
	StandOnFloor(Core);

	Core.m_Input.m_Direction = 1;
	// Each ground step adds 2 up to the limit of 10, where the speed stays.
	const float aGround[] = {2.0f, 4.0f, 6.0f, 8.0f, 10.0f, 10.0f};
	for(const float Expected : aGround)
	{
		Core.Tick(true);
		EXPECT_EQ(Core.m_Vel.x, Expected);
		Core.Move();
	}
	// Without a direction, ground friction halves the speed in a tick: 10 becomes 5.
	Core.m_Input.m_Direction = 0;
	Core.Tick(true);
	EXPECT_EQ(Core.m_Vel.x, 5.0f);

	// In the air the accelerating input does not slow a faster wug down.
	Weightless();
	Core.m_Pos = vec2(CELL_X, 100.0f);
	Core.m_Vel = vec2(8.0f, 0.0f);
	Core.m_Input.m_Direction = 1;
	Core.Tick(true);
	EXPECT_EQ(Core.m_Vel.x, 8.0f);
	// In the air a step adds 1.5 up to a limit of 5, so 4 ends at 5 and not at 5.5. Turning around
	// then takes 1.5 off: 5 becomes 3.5.
	Core.m_Vel = vec2(4.0f, 0.0f);
	Core.Tick(true);
	EXPECT_EQ(Core.m_Vel.x, 5.0f);
	Core.m_Input.m_Direction = -1;
	Core.Tick(true);
	EXPECT_EQ(Core.m_Vel.x, 3.5f);
}

TEST_F(GameCoreTest, AimAngleIsTruncatedRadiansTimes256)
{
	ASSERT_TRUE(Load(FloorMap()));
	CCharacterCore &Core = Spawn(0, vec2(CELL_X, 100.0f));
	const struct
	{
		// For (1, 1) a quarter of pi times 256 is 201.06, cut to 201. For (0, -1) it is -402.12,
		// which becomes -402 and not -403, so the cut is towards zero. A target of (0, 0) gives
		// angle 0.
		int m_X, m_Y, m_Angle;
	} aRows[] = {
		{1, 0, 0},
		{1, 1, 201},
		{0, -1, -402},
		{-1, 0, 804},
		{-1, -1, -603},
		{0, 0, 0},
	};
	for(const auto &Row : aRows)
	{
		Core.m_Input.m_TargetX = Row.m_X;
		Core.m_Input.m_TargetY = Row.m_Y;
		Core.Tick(true);
		EXPECT_EQ(Core.m_Angle, Row.m_Angle) << Row.m_X << ", " << Row.m_Y;
	}
}

TEST_F(GameCoreTest, HookAttachesToGroundPullsAndReleases)
{
	CMapBuilder Builder = FloorMap();
	// Firing puts the hook 42 units out, at y = 108, and the same tick flies it 80 further to 28.
	// That crosses the ceiling's lower edge at 32, so a single tick is enough to attach.
	for(int x = 0; x < MAP_SIZE; x++)
		Builder.SetTile(x, 0, TILE_SOLID);
	ASSERT_TRUE(Load(Builder));
	CCharacterCore &Core = Spawn(0, vec2(CELL_X, 150.0f));

	Core.m_Input.m_Hook = 1;
	Core.Tick(true);
	EXPECT_EQ(Core.m_HookState, HOOK_GRABBED);
	EXPECT_EQ(Core.m_TriggeredEvents, CORE_EVENT_HOOK_ATTACH_GROUND);
	EXPECT_EQ(Core.m_HookDir, vec2(0.0f, -1.0f));
	EXPECT_EQ(Core.m_HookPos.x, CELL_X);
	// Positions are rounded to find their cell, so a hook inside row 0 lies below 31.5.
	EXPECT_LT(Core.m_HookPos.y, 31.5f);
	EXPECT_GT(Core.m_HookPos.y, 30.0f);
	// Gravity 0.5 and an upward pull of 3.
	EXPECT_EQ(Core.m_Vel.y, -2.5f);
	EXPECT_EQ(Core.m_HookTick, 1);
	Core.Move();

	// A ground hook holds on past the wug hook's limit.
	for(int i = 0; i < 70; i++)
		Step(Core);
	EXPECT_EQ(Core.m_HookState, HOOK_GRABBED);

	Core.m_Input.m_Hook = 0;
	Core.Tick(true);
	EXPECT_EQ(Core.m_HookState, HOOK_IDLE);
	// An idle hook travels with its owner.
	EXPECT_EQ(Core.m_HookPos, Core.m_Pos);
}

TEST_F(GameCoreTest, HookRetractsAtFullLengthAndOnUnhookableTiles)
{
	ASSERT_TRUE(Load(FloorMap()));
	Weightless();
	CCharacterCore &Core = Spawn(0, vec2(CELL_X, 300.0f));
	Core.m_Input.m_Hook = 1;
	Step(Core);
	int Steps = 1;
	// The first step was made before the loop, so counting starts at 1. The bound of 20 ends the
	// loop even if the hook never turns back.
	for(; Core.m_HookState == HOOK_FLYING && Steps < 20; Steps++)
		Step(Core);
	// 42 out at firing, then 80 a step: the fifth step would pass 380.
	EXPECT_EQ(Steps, 5);
	EXPECT_EQ(Core.m_HookState, HOOK_RETRACT_1);
	// Each of the three retracting states lasts one step. The last state then holds for as long as
	// the input is held; only a release makes the hook idle and ready to fire again.
	Step(Core);
	EXPECT_EQ(Core.m_HookState, HOOK_RETRACT_2);
	Step(Core);
	EXPECT_EQ(Core.m_HookState, HOOK_RETRACT_3);
	Step(Core);
	EXPECT_EQ(Core.m_HookState, HOOK_RETRACTED);
	Step(Core);
	EXPECT_EQ(Core.m_HookState, HOOK_RETRACTED);
	Core.m_Input.m_Hook = 0;
	Step(Core);
	EXPECT_EQ(Core.m_HookState, HOOK_IDLE);

	CMapBuilder Builder = FloorMap();
	Builder.SetTile(6, 0, TILE_SOLID_NOHOOK);
	// The core is kept across the new map and needs only a position under the new tile. Its hook
	// was made idle above, so pressing fires at once.
	ASSERT_TRUE(Load(Builder));
	Core.m_Pos = vec2(CELL_X, 150.0f);
	Core.m_Input.m_Hook = 1;
	Core.Tick(true);
	EXPECT_EQ(Core.m_TriggeredEvents, CORE_EVENT_HOOK_HIT_NOHOOK);
	EXPECT_EQ(Core.m_HookState, HOOK_RETRACT_1);
	EXPECT_LT(Core.m_HookPos.y, 31.5f);
}

TEST_F(GameCoreTest, HookTeleporterSendsTheHookOnFromItsExit)
{
	CMapBuilder Builder = FloorMap();
	// Number 1 refers to entry 0 of the exits, which is still empty for the first shot.
	Builder.SetCell(MAPLAYER_TELE, 6, 1, {1, TELE_HOOK});
	ASSERT_TRUE(Load(Builder));
	Weightless();
	CCharacterCore &Core = Spawn(0, vec2(CELL_X, 150.0f));
	Core.m_Input.m_Hook = 1;

	// No exit: the hook flies on from the hit point.
	Core.Tick(true);
	EXPECT_EQ(Core.m_HookState, HOOK_FLYING);
	EXPECT_FALSE(Core.m_HookTeleported);
	EXPECT_LT(Core.m_HookPos.y, 63.5f);
	EXPECT_GT(Core.m_HookPos.y, 62.0f);

	// The input has to be released for a tick before a second shot can start.
	Core.m_Input.m_Hook = 0;
	Core.Tick(true);
	m_TeleOuts[0] = {vec2(100.0f, 200.0f)};
	Core.m_Input.m_Hook = 1;
	// A single exit is taken without drawing a random number.
	srand(5);
	const int NextRandom = rand();
	srand(5);
	Core.Tick(true);
	// Seeding again and ticking must leave the generator where it was, so the next draw equals the
	// first one after the seed.
	EXPECT_EQ(rand(), NextRandom);
	EXPECT_EQ(Core.m_HookState, HOOK_FLYING);
	EXPECT_TRUE(Core.m_HookTeleported);
	// The hook leaves the exit as if fired there, 42 units along its direction: 200 - 42 = 158. It
	// does not also fly its 80 units in this tick; the next one brings it to 78.
	EXPECT_EQ(Core.m_HookPos, vec2(100.0f, 158.0f));
	EXPECT_EQ(Core.m_HookTeleBase, Core.m_HookPos);
	// Its length now counts from the exit.
	Core.Tick(true);
	EXPECT_EQ(Core.m_HookPos, vec2(100.0f, 78.0f));
	EXPECT_TRUE(Core.m_HookTeleported);
}

TEST_F(GameCoreTest, HookTeleporterTakesTheExitTheRandomSourcePicks)
{
	CMapBuilder Builder = FloorMap();
	Builder.SetCell(MAPLAYER_TELE, 6, 1, {1, TELE_HOOK});
	ASSERT_TRUE(Load(Builder));
	Weightless();
	CCharacterCore &Core = Spawn(0, vec2(CELL_X, 150.0f));
	const std::vector<vec2> vThreeExits = {vec2(50.0f, 200.0f), vec2(100.0f, 200.0f), vec2(150.0f, 200.0f)};
	m_Random.Script({2, 0, 4});

	// A single exit takes no draw, so the three-exit shots take 2, 0, 4 % 3
	// and then the script again from its start.
	const struct
	{
		bool m_OneExit;
		float m_ExitX;
	} aShots[] = {
		{false, 150.0f},
		{true, 250.0f},
		{false, 50.0f},
		{false, 100.0f},
		{false, 150.0f},
	};
	for(const auto &Shot : aShots)
	{
		// The core holds the address of m_TeleOuts, so a change of the exits counts from the next
		// shot on.
		m_TeleOuts[0] = Shot.m_OneExit ? std::vector<vec2>{vec2(250.0f, 200.0f)} : vThreeExits;
		Core.m_Input.m_Hook = 0;
		Core.Tick(true);
		Core.m_Input.m_Hook = 1;
		Core.Tick(true);
		EXPECT_TRUE(Core.m_HookTeleported);
		// The shot with the single exit comes after one draw. If it used one up, the third shot
		// would get 4 % 3 = 1 and leave at 100 instead of 50.
		EXPECT_EQ(Core.m_HookPos, vec2(Shot.m_ExitX, 158.0f));
	}
}

TEST(GameCoreRandom, UnscriptedDrawsAreThePlatformDraws)
{
	CGameRandom Random;
	for(const size_t Count : {2, 3, 7, 1000})
	{
		// Seeding twice with the same value lets the test make the draw itself and compare it with
		// what the object picks.
		srand(11);
		const size_t Expected = rand() % Count;
		srand(11);
		EXPECT_EQ(Random.PickIndex(Count), Expected) << Count;
	}
}

TEST_F(GameCoreTest, HookGrabsAWugByTheTeamRules)
{
	ASSERT_TRUE(Load(FloorMap()));
	Weightless();
	CCharacterCore &A = Spawn(0, vec2(CELL_X, 150.0f));
	CCharacterCore &B = Spawn(1, vec2(CELL_X, 60.0f));
	A.m_Input.m_Hook = 1;

	const struct
	{
		const char *m_pWhat;
		int m_OtherTeam;
		bool m_HookEnabled;
	} aMisses[] = {
		{"other race team", 3, true},
		{"wug hook off", 0, false},
	};
	for(const auto &Case : aMisses)
	{
		// The other wug stands right on the hook's path, 90 above. Each row breaks just one
		// condition for a grab, and the hook then flies on past it.
		m_Teams.SetTeam(1, Case.m_OtherTeam);
		A.m_HookEnabled = Case.m_HookEnabled;
		A.m_Input.m_Hook = 0;
		A.Tick(true);
		A.m_Input.m_Hook = 1;
		A.Tick(true);
		EXPECT_EQ(A.m_HookState, HOOK_FLYING) << Case.m_pWhat;
		EXPECT_EQ(A.m_HookedPlayer, -1) << Case.m_pWhat;
	}
	A.m_HookEnabled = true;

	// Releasing first brings the hook back to idle; otherwise the shot from the last row would
	// still be in flight.
	A.m_Input.m_Hook = 0;
	A.Tick(true);
	m_Teams.SetTeam(1, 0);
	A.m_Input.m_Hook = 1;
	A.Tick(true);
	EXPECT_EQ(A.m_HookState, HOOK_GRABBED);
	EXPECT_EQ(A.m_HookedPlayer, 1);
	EXPECT_EQ(A.m_TriggeredEvents, CORE_EVENT_HOOK_ATTACH_PLAYER);
	// The hook is placed on the centre of the hooked wug, not on the point where its path came
	// near.
	EXPECT_EQ(A.m_HookPos, B.m_Pos);
	// 90 apart: the hooked wug is dragged down, the hooker a quarter as hard up.
	EXPECT_EQ(B.m_Vel, vec2(0.0f, 0x1.10d794p+0f));
	// The hex value above is about 1.0658, six times the 0.1776 here. It is written in hex because
	// the speeds must match to the last bit.
	EXPECT_EQ(A.m_Vel, vec2(0.0f, -0.17763158679f));

	// A race team change the keep rule refuses lets go.
	m_Teams.SetTeam(1, 5);
	// The team rule is checked again in each tick while a wug is hooked, not just when it is
	// grabbed.
	A.Tick(true);
	EXPECT_EQ(A.m_HookState, HOOK_RETRACTED);
	EXPECT_EQ(A.m_HookedPlayer, -1);
}

TEST_F(GameCoreTest, HookReachIsMeasuredFromThePlainProjectionOntoItsPath)
{
	ASSERT_TRUE(Load(FloorMap()));
	Weightless();
	CCharacterCore &A = Spawn(0, vec2(208.0f, 150.0f));
	// Just under 30 from the path's closest point taken as (P - A).(B - A) /
	// (B - A).(B - A); dividing by a normalised length instead rounds it out.
	Spawn(1, vec2(0x1.51e9c2p+7f, 0x1.4162dp+6f));
	// The other wug is at about (168.96, 80.35). Seen from A along the direction (-5, -4) it lies
	// 30 units beside the path, so the last bits of the projection decide whether it is in reach.
	A.m_Input.m_TargetX = -5;
	A.m_Input.m_TargetY = -4;
	A.m_Input.m_Hook = 1;
	A.Tick(true);
	EXPECT_EQ(A.m_HookState, HOOK_GRABBED);
	EXPECT_EQ(A.m_HookedPlayer, 1);
}

TEST_F(GameCoreTest, HookPrefersAWugOverAnUnhookableTileAndLetsGoAfter60Steps)
{
	CMapBuilder Builder = FloorMap();
	Builder.SetTile(6, 0, TILE_SOLID_NOHOOK);
	ASSERT_TRUE(Load(Builder));
	Weightless();
	// With no drag the two wugs stay where they are, and the duration is set so that it does not
	// end the hook before the step limit does.
	m_World.m_Tuning.m_HookDragAccel = 0.0f;
	m_World.m_Tuning.m_HookDuration = 10.0f;
	CCharacterCore &A = Spawn(0, vec2(CELL_X, 150.0f));
	Spawn(1, vec2(CELL_X, 60.0f));
	A.m_Input.m_Hook = 1;
	A.Tick(true);
	EXPECT_EQ(A.m_HookState, HOOK_GRABBED);
	EXPECT_EQ(A.m_TriggeredEvents, CORE_EVENT_HOOK_ATTACH_PLAYER);
	// The shot was step 1 and the loop adds 59, which makes 60. The hook still holds at 60 and
	// lets go in the next tick.
	for(int i = 1; i < 60; i++)
		A.Tick(true);
	EXPECT_EQ(A.m_HookTick, 60);
	EXPECT_EQ(A.m_HookedPlayer, 1);
	A.Tick(true);
	EXPECT_EQ(A.m_HookState, HOOK_RETRACTED);
	EXPECT_EQ(A.m_HookedPlayer, -1);

	// A wug that leaves the world is let go at once.
	A.m_Input.m_Hook = 0;
	A.Tick(true);
	A.m_Input.m_Hook = 1;
	A.Tick(true);
	ASSERT_EQ(A.m_HookedPlayer, 1);
	// The core itself still exists in the fixture; only its slot in the world is empty, and that
	// is what the hook checks.
	m_World.m_apCharacters[1] = nullptr;
	A.Tick(true);
	EXPECT_EQ(A.m_HookState, HOOK_RETRACTED);
}

TEST_F(GameCoreTest, WugsPushApartOnlyWhenTheyMayCollide)
{
	ASSERT_TRUE(Load(FloorMap()));
	Weightless();
	CCharacterCore &A = Spawn(0, vec2(100.0f, 100.0f));
	// The centres are 20 apart with this wug on the right, so A is pushed left, by 20.6 * 0.375 *
	// 0.85, about 6.57.
	Spawn(1, vec2(120.0f, 100.0f));
	A.Tick(true);
	// (dir * (40.6 - 20) * 0.375) * 0.85 for a wug at rest.
	EXPECT_EQ(A.m_Vel, vec2(-0x1.a43d7p+2f, 0.0f));

	A.m_Vel = vec2(0.0f, 0.0f);
	m_Teams.SetTeam(1, 2);
	A.Tick(true);
	EXPECT_EQ(A.m_Vel, vec2(0.0f, 0.0f));

	// At the same spot there is no direction to push in.
	m_Teams.SetTeam(1, 0);
	// With both centres equal, the direction between them would come from a division by zero, so
	// the push is left out altogether.
	A.m_Pos = vec2(120.0f, 100.0f);
	A.Tick(true);
	EXPECT_EQ(A.m_Vel, vec2(0.0f, 0.0f));
}

TEST_F(GameCoreTest, MoveStopsShortOfOtherWugs)
{
	ASSERT_TRUE(Load(FloorMap()));
	CCharacterCore &A = Spawn(0, vec2(100.0f, 100.0f));
	CCharacterCore &B = Spawn(1, vec2(135.0f, 100.0f));

	A.m_Vel = vec2(10.0f, 0.0f);
	A.Move();
	// A stops where the centres are 28 apart: 135 - 28 = 107. Being blocked by a wug does not take
	// its speed away.
	EXPECT_NEAR(A.m_Pos.x, 107.0f, 1e-3f);
	EXPECT_EQ(A.m_Vel.x, 10.0f);

	const struct
	{
		const char *m_pWhat;
		bool m_OtherCollides;
		int m_OtherTeam;
	} aPassing[] = {
		{"collision off", false, 0},
		{"other race team", true, 4},
	};
	for(const auto &Case : aPassing)
	{
		// The speed of 10 is still there from the first move, so only the position is put back.
		A.m_Pos = vec2(100.0f, 100.0f);
		B.m_CollisionEnabled = Case.m_OtherCollides;
		m_Teams.SetTeam(1, Case.m_OtherTeam);
		A.Move();
		EXPECT_NEAR(A.m_Pos.x, 110.0f, 1e-3f) << Case.m_pWhat;
	}
	B.m_CollisionEnabled = true;
	m_Teams.SetTeam(1, 0);

	// Starting inside the other wug, only a move away from it is taken.
	B.m_Pos = vec2(110.0f, 100.0f);
	A.m_Pos = vec2(100.0f, 100.0f);
	A.m_Vel = vec2(3.0f, 0.0f);
	// The centres are 10 apart, closer than the 28 that are kept. Moving right would bring them
	// closer still and is refused, while the move left below is taken in full.
	A.Move();
	EXPECT_EQ(A.m_Pos.x, 100.0f);
	A.m_Vel = vec2(-3.0f, 0.0f);
	A.Move();
	EXPECT_EQ(A.m_Pos.x, 97.0f);

	// A move of length 0 is blocked by nothing.
	A.m_Vel = vec2(0.0f, 0.0f);
	A.m_Pos = B.m_Pos;
	A.Move();
	EXPECT_EQ(A.m_Pos, B.m_Pos);
}

TEST_F(GameCoreTest, MoveStopsShortOfAWugBesideItsPath)
{
	ASSERT_TRUE(Load(FloorMap()));
	CCharacterCore &A = Spawn(0, vec2(100.0f, 100.0f));
	// 27 below the path: the step to x = 108 comes within 28 of it.
	Spawn(1, vec2(115.0f, 127.0f));
	A.m_Vel = vec2(10.0f, 0.0f);
	A.Move();
	// At x = 107 the centres are about 28.2 apart (8 across, 27 down), and at 108 only about 27.9,
	// so 107 is the last position allowed.
	EXPECT_NEAR(A.m_Pos.x, 107.0f, 1e-3f);
	EXPECT_EQ(A.m_Pos.y, 100.0f);
}

TEST_F(GameCoreTest, WallContactAndFreeMovement)
{
	CMapBuilder Builder = FloorMap();
	for(int y = 0; y < MAP_SIZE; y++)
		Builder.SetTile(8, y, TILE_SOLID);
	ASSERT_TRUE(Load(Builder));
	// The wall begins at x = 256 and the core's right side is at 241 + 14 = 255, so a move by 5
	// runs into it. A wall on the right is reported as 1 and no wall as 0.
	CCharacterCore &Core = Spawn(0, vec2(8 * 32 - 15.0f, 100.0f));
	Core.m_Vel = vec2(5.0f, 0.0f);
	Core.Move();
	EXPECT_EQ(Core.m_WallContact, 1);
	EXPECT_FALSE(Core.m_MovedFreely);
	Core.m_Vel = vec2(-5.0f, 0.0f);
	Core.Move();
	EXPECT_EQ(Core.m_WallContact, 0);
	EXPECT_TRUE(Core.m_MovedFreely);
}

TEST(GameCoreStoppers, ClampByTheSamplesOfAnyLayer)
{
	const struct
	{
		// A plain stopper in a neighbouring cell blocks entry from one side only; the two-way form
		// also blocks from the opposite side. The kind that stops everything works from
		// neighbouring cells whatever its flags, and does nothing in the core's own cell.
		int m_Sample;
		int m_Index;
		int m_Flags;
		// Positive y points down, so a result of (1, 0) means that falling is blocked and (0, 1)
		// that moving right is.
		vec2 m_Clamped; // of (1, 1) and (-1, -1) added
		vec2 m_ClampedBack;
	} aCases[] = {
		{TILE_SAMPLE_CENTER, TILE_STOPPER, ROTATION_270, vec2(0, 1), vec2(-1, -1)},
		{TILE_SAMPLE_CENTER, TILE_STOPPER, ROTATION_90, vec2(1, 1), vec2(0, -1)},
		{TILE_SAMPLE_CENTER, TILE_STOPPER, ROTATION_180, vec2(1, 1), vec2(-1, 0)},
		{TILE_SAMPLE_CENTER, TILE_STOPPER, ROTATION_0, vec2(1, 0), vec2(-1, -1)},
		{TILE_SAMPLE_CENTER, TILE_STOPPER_ALL, 0, vec2(1, 1), vec2(-1, -1)},
		{TILE_SAMPLE_RIGHT, TILE_STOPPER, ROTATION_270, vec2(0, 1), vec2(-1, -1)},
		{TILE_SAMPLE_RIGHT, TILE_STOPPER, ROTATION_90, vec2(1, 1), vec2(-1, -1)},
		{TILE_SAMPLE_RIGHT, TILE_STOPPER_TWOWAY, ROTATION_90, vec2(0, 1), vec2(-1, -1)},
		{TILE_SAMPLE_RIGHT, TILE_STOPPER_TWOWAY, ROTATION_0, vec2(1, 1), vec2(-1, -1)},
		{TILE_SAMPLE_RIGHT, TILE_STOPPER_ALL, 3, vec2(0, 1), vec2(-1, -1)},
		{TILE_SAMPLE_LEFT, TILE_STOPPER, ROTATION_90, vec2(1, 1), vec2(0, -1)},
		{TILE_SAMPLE_LEFT, TILE_STOPPER_TWOWAY, ROTATION_270, vec2(1, 1), vec2(0, -1)},
		{TILE_SAMPLE_ABOVE, TILE_STOPPER, ROTATION_180, vec2(1, 1), vec2(-1, 0)},
		{TILE_SAMPLE_ABOVE, TILE_STOPPER_TWOWAY, ROTATION_0, vec2(1, 1), vec2(-1, 0)},
		{TILE_SAMPLE_ABOVE, TILE_STOPPER_TWOWAY, ROTATION_90, vec2(1, 1), vec2(-1, -1)},
		{TILE_SAMPLE_BELOW, TILE_STOPPER, ROTATION_0, vec2(1, 0), vec2(-1, -1)},
		{TILE_SAMPLE_BELOW, TILE_STOPPER_TWOWAY, ROTATION_180, vec2(1, 0), vec2(-1, -1)},
		{TILE_SAMPLE_BELOW, TILE_STOPPER_ALL, 0, vec2(1, 0), vec2(-1, -1)},
	};
	for(int Layer = 0; Layer < 3; Layer++)
	{
		for(const auto &Case : aCases)
		{
			CTileSamples Samples;
			CTileSample &Sample = Samples.m_aSample[Case.m_Sample];
			// A sample holds separate tiles for the game, front and door layers. Choosing the
			// fields by index runs the same table over all three, as a stopper must act alike on
			// each.
			int *apFields[3][2] = {{&Sample.m_Index, &Sample.m_Flags}, {&Sample.m_FrontIndex, &Sample.m_FrontFlags}, {&Sample.m_DoorIndex, &Sample.m_DoorFlags}};
			*apFields[Layer][0] = Case.m_Index;
			*apFields[Layer][1] = Case.m_Flags;
			EXPECT_EQ(Samples.ClampVel(vec2(1, 1)), Case.m_Clamped) << Layer << " " << Case.m_Sample << " " << Case.m_Index << " " << Case.m_Flags;
			EXPECT_EQ(Samples.ClampVel(vec2(-1, -1)), Case.m_ClampedBack) << Layer << " " << Case.m_Sample << " " << Case.m_Index << " " << Case.m_Flags;
		}
	}
}

TEST_F(GameCoreTest, SamplesTheCellsAroundAndOpenDoorsOnlyWithInput)
{
	CMapBuilder Builder = FloorMap();
	Builder.SetCell(MAPLAYER_FRONT, 7, 3, {TILE_STOPPER_ALL, 0});
	// The switch cell brings in number 1, the number that the door tile below is tied to.
	Builder.SetCell(MAPLAYER_SWITCH, 0, 0, {1, 24, 0, 0});
	ASSERT_TRUE(Load(Builder));
	m_Collision.SetDoorTile(CELL_X, 3 * 32 + 16.0f, TILE_STOPPER, ROTATION_180, 1);
	ASSERT_EQ(m_Collision.DoorTileAt(m_Collision.MapIndexAt(CELL_X, 3 * 32 + 16.0f)), TILE_STOPPER);
	Weightless();
	// The right sample is 18 units out: at x = 7 * 32 - 18.5 it rounds into cell 7.
	CCharacterCore &Core = Spawn(0, vec2(7 * 32 - 18.0f, 3 * 32 + 16.0f));
	Core.Tick(true);
	EXPECT_EQ(Core.m_TileSamples.m_aSample[TILE_SAMPLE_RIGHT].m_FrontIndex, TILE_STOPPER_ALL);
	EXPECT_TRUE(Core.m_TileSamples.BlocksRight());
	EXPECT_EQ(Core.m_TileSamples.m_aSample[TILE_SAMPLE_CENTER].m_DoorIndex, TILE_STOPPER);
	EXPECT_TRUE(Core.m_TileSamples.BlocksUp());

	// A tick without input does not read doors, so the stopper seen a moment ago is gone from the
	// sample.
	Core.Tick(false);
	EXPECT_EQ(Core.m_TileSamples.m_aSample[TILE_SAMPLE_CENTER].m_DoorIndex, 0);

	m_Collision.SwitchStates()[1].m_aStatus[0] = false;
	Core.Tick(true);
	EXPECT_EQ(Core.m_TileSamples.m_aSample[TILE_SAMPLE_CENTER].m_DoorIndex, 0);
	// The door is put back in force, so that only the team can be the reason why it is not read
	// next.
	m_Collision.SwitchStates()[1].m_aStatus[0] = true;
	m_Teams.SetTeam(0, TEAM_SUPER);
	Core.Tick(true);
	EXPECT_EQ(Core.m_TileSamples.m_aSample[TILE_SAMPLE_CENTER].m_DoorIndex, 0);
	// A core with no owner has no team to read doors for.
	m_Teams.SetTeam(0, 0);
	Core.m_Id = -1;
	m_World.m_apCharacters[0] = nullptr;
	Core.Tick(true);
	EXPECT_EQ(Core.m_TileSamples.m_aSample[TILE_SAMPLE_CENTER].m_DoorIndex, 0);
}

TEST_F(GameCoreTest, HookDragIsClampedByStoppers)
{
	CMapBuilder Builder = FloorMap();
	// Below the hooked wug: it may not be pulled down.
	Builder.SetTile(6, 2, TILE_STOPPER_ALL);
	ASSERT_TRUE(Load(Builder));
	Weightless();
	CCharacterCore &A = Spawn(0, vec2(CELL_X, 150.0f));
	CCharacterCore &B = Spawn(1, vec2(CELL_X, 60.0f));
	// The clamp uses the samples B took in its own last tick. Without this tick they would not yet
	// show the stopper below.
	B.Tick(true);
	A.m_Input.m_Hook = 1;
	A.Tick(true);
	ASSERT_EQ(A.m_HookedPlayer, 1);
	// Without the stopper B would get a downward speed of about 1.07. A is still pulled up as
	// usual, because only B is held.
	EXPECT_EQ(B.m_Vel, vec2(0.0f, 0.0f));
	EXPECT_EQ(A.m_Vel, vec2(0.0f, -0.17763158679f));
}

TEST_F(GameCoreTest, SpeedIsCappedAt6000)
{
	ASSERT_TRUE(Load(FloorMap()));
	Weightless();
	CCharacterCore &Core = Spawn(0, vec2(CELL_X, 100.0f));
	// A speed of exactly 6000 is within the limit and must not be touched by the scaling.
	Core.m_Vel = vec2(0.0f, 6000.0f);
	Core.Tick(true);
	EXPECT_EQ(Core.m_Vel, vec2(0.0f, 6000.0f));
	Core.m_Vel = vec2(0.0f, -6001.0f);
	Core.Tick(true);
	EXPECT_EQ(Core.m_Vel, vec2(0.0f, -6000.0f));
	Core.m_Vel = vec2(8000.0f, 6000.0f);
	Core.Tick(true);
	// (8000, 6000) has length 10000 and shrinks to about (4800, 3600). The scaling rounds, so
	// length and direction are compared with a small tolerance.
	EXPECT_FLOAT_EQ(length(Core.m_Vel), 6000.0f);
	EXPECT_FLOAT_EQ(Core.m_Vel.x / Core.m_Vel.y, 8.0f / 6.0f);
}

TEST(GameCoreNetObject, WriteQuantisesAndReadRestores)
{
	CCharacterCore Core;
	Core.m_Pos = vec2(10.5f, -10.5f);
	Core.m_Vel = vec2(0.5f / 256.0f, -0.4f / 256.0f);
	Core.m_HookPos = vec2(0.0f, 99.49f);
	Core.m_HookDir = vec2(0.6f, -0.8f);
	Core.m_Angle = -402;
	Core.m_Direction = -1;
	Core.m_Jumped = 3;
	Core.m_HookedPlayer = 7;
	Core.m_HookState = HOOK_GRABBED;
	Core.m_HookTick = 12;

	CNetObj_CharacterCore Obj;
	// The tick is set beforehand because Write fills in the core's fields and leaves this one
	// alone.
	Obj.m_Tick = 1234;
	Core.Write(&Obj);
	EXPECT_EQ(Obj.m_Tick, 1234);
	// Positions are rounded to whole units, and speeds and hook direction to 1/256. So 10.5
	// becomes 11, a speed of 0.5 / 256 becomes 1, and a direction of 0.6 becomes 153.6 and then
	// 154.
	const int aExpected[] = {11, -11, 1, 0, -402, -1, 3, 7, HOOK_GRABBED, 12, 0, 99, 154, -205};
	const int aGot[] = {Obj.m_X, Obj.m_Y, Obj.m_VelX, Obj.m_VelY, Obj.m_Angle, Obj.m_Direction, Obj.m_Jumped, Obj.m_HookedPlayer,
		Obj.m_HookState, Obj.m_HookTick, Obj.m_HookX, Obj.m_HookY, Obj.m_HookDx, Obj.m_HookDy};
	for(int i = 0; i < (int)(sizeof(aGot) / sizeof(aGot[0])); i++)
		EXPECT_EQ(aGot[i], aExpected[i]) << "field " << i;

	CCharacterCore Copy;
	Copy.Read(&Obj);
	EXPECT_EQ(Copy.m_Pos, vec2(11.0f, -11.0f));
	EXPECT_EQ(Copy.m_Vel, vec2(1.0f / 256.0f, 0.0f));
	EXPECT_EQ(Copy.m_HookPos, vec2(0.0f, 99.0f));
	EXPECT_EQ(Copy.m_HookDir, vec2(154.0f / 256.0f, -205.0f / 256.0f));
	EXPECT_EQ(Copy.m_HookState, HOOK_GRABBED);
	EXPECT_EQ(Copy.m_HookedPlayer, 7);

	// Quantizing has the same effect as writing and reading back, without an object in between.
	// Writing the result again gives the same numbers, so the rounding does not drift.
	Core.Quantize();
	EXPECT_EQ(Core.m_Pos, Copy.m_Pos);
	EXPECT_EQ(Core.m_Vel, Copy.m_Vel);
	EXPECT_EQ(Core.m_HookPos, Copy.m_HookPos);
	EXPECT_EQ(Core.m_HookDir, Copy.m_HookDir);
	CNetObj_CharacterCore Again;
	Core.Write(&Again);
	EXPECT_EQ(Again.m_X, Obj.m_X);
	EXPECT_EQ(Again.m_HookDy, Obj.m_HookDy);
}

TEST_F(GameCoreTest, ReadHookedPlayerOutOfRangeIsLetGo)
{
	ASSERT_TRUE(Load(FloorMap()));
	CCharacterCore &Core = Spawn(0, vec2(CELL_X, 100.0f));
	Core.m_Input.m_Hook = 1;
	CNetObj_CharacterCore Obj;
	// Writing first fills the object with sound values; only the two hook fields are then changed.
	Core.Write(&Obj);
	Obj.m_HookState = HOOK_GRABBED;
	// No wug can have this ID. The tick has to notice that before it uses the number as an index,
	// and let go although the hook input is still held.
	Obj.m_HookedPlayer = 1000;
	Core.Read(&Obj);
	Core.Tick(true);
	EXPECT_EQ(Core.m_HookState, HOOK_RETRACTED);
	EXPECT_EQ(Core.m_HookedPlayer, -1);
}

TEST_F(GameCoreTest, InitAndResetKeepTheirFields)
{
	ASSERT_TRUE(Load(FloorMap()));
	CCharacterCore &Core = Spawn(2, vec2(5.0f, 6.0f));
	// The fields get values that differ from their defaults, so that those Reset keeps can be told
	// from those it clears.
	Core.m_HookTeleBase = vec2(1.0f, 2.0f);
	Core.m_Jumps = 5;
	Core.m_HookState = HOOK_FLYING;
	Core.m_Vel = vec2(3.0f, 4.0f);
	Core.Reset();
	EXPECT_EQ(Core.m_Id, 2);
	EXPECT_EQ(Core.m_HookTeleBase, vec2(1.0f, 2.0f));
	EXPECT_EQ(Core.m_Pos, vec2(0.0f, 0.0f));
	EXPECT_EQ(Core.m_Vel, vec2(0.0f, 0.0f));
	EXPECT_EQ(Core.m_HookState, HOOK_IDLE);
	// The number of jumps returns to the default of 2, one from the ground and one in the air.
	EXPECT_EQ(Core.m_Jumps, 2);
	Core.m_Pos = vec2(5.0f, 6.0f);
	Core.m_CollisionEnabled = false;
	// This variant sets up a core with no owner, exits or random source. It turns collision back
	// on but keeps the position, so a caller may place the core before it.
	Core.InitNoTeleports(&m_World, &m_Collision, &m_Teams);
	EXPECT_EQ(Core.m_Id, -1);
	EXPECT_EQ(Core.m_pTeleOuts, nullptr);
	EXPECT_EQ(Core.m_pRandom, nullptr);
	EXPECT_TRUE(Core.m_CollisionEnabled);
	EXPECT_EQ(Core.m_Pos, vec2(5.0f, 6.0f));
}

} // namespace
