/*
 * Puts characters on small built maps and checks how tiles change their freeze, race, movement and
 * teleport state. In most tests a map is built and started, settings run, clients join, and the
 * character is moved straight onto a cell by writing its fields; a tick then lets the tiles act.
 * Results are read from the character's fields, from the messages the fake server collected, or
 * from snapshots. The order matters: settings come before the join they must affect, and sent
 * messages are cleared just before the ticks under test. Two fixtures at the end run a server with
 * test clients instead.
 */
#include "game_harness.h"
#include "game_test_helpers.h"

#include <game/mapitems_game.h>
#include <game/teamscore.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The first group goes into a front or game layer cell as its index, the SWITCH_ group into the
// second field of a switch layer cell. The two sets overlap (FREEZE and SWITCH_FREEZE are both 9),
// so a value means something only together with its layer.
enum
{
	FREEZE = 9,
	UNFREEZE = 11,
	ENDLESS_HOOK_ON = 17,
	ENDLESS_HOOK_OFF = 18,
	START = 33,
	FINISH = 34,
	CHECKPOINT_0 = 35,
	TEAM_UNLOCK = 76,
	TELE_GUN_ON = 96,
	TELE_GUN_OFF = 97,

	SWITCH_JUMPS = 7,
	SWITCH_FREEZE = 9,
	SWITCH_DEEP_FREEZE = 12,
	SWITCH_TIMED_OPEN = 22,
	SWITCH_OPEN = 24,
	SWITCH_CLOSE = 25,
	SWITCH_TIME_PENALTY = 79,
	SWITCH_TIME_BONUS = 95,

	// A floor along row FLOOR_ROW; wugs stand in the row above it.
	MAP_WIDTH = 60,
	MAP_HEIGHT = 20,
	FLOOR_ROW = 10,
	STAND_ROW = FLOOR_ROW - 1,
	SPAWN_COLUMN = 5,
	SECOND_SPAWN_COLUMN = 45,
	// Ticks per second. The tests turn seconds into ticks with it, and literals such as 150 for a
	// freeze of 3 seconds rest on the same rate.
	TICK_SPEED = 50,
};

CNetObj_PlayerInput MakeInput(int Direction, int Jump = 0, int Hook = 0)
{
	CNetObj_PlayerInput Input = {};
	Input.m_Direction = Direction;
	Input.m_TargetX = 100;
	Input.m_TargetY = -10;
	Input.m_Jump = Jump;
	Input.m_Hook = Hook;
	return Input;
}

// Cells are 32 units wide and positions are measured at the middle: column 5, row 9 gives (176,
// 304).
vec2 CellCentre(int Column, int Row)
{
	return vec2(Column * 32.0f + 16.0f, Row * 32.0f + 16.0f);
}

// A floor, and two spawns standing on it; the first is taken first.
CMapBuilder FloorMap()
{
	CMapBuilder Builder = FloorMapBuilder(MAP_WIDTH, MAP_HEIGHT, FLOOR_ROW);
	Builder.SetTile(SPAWN_COLUMN, STAND_ROW, ENTITY_OFFSET + 1);
	Builder.SetTile(SECOND_SPAWN_COLUMN, STAND_ROW, ENTITY_OFFSET + 1);
	return Builder;
}

} // namespace

// Tests of the character's tiles; it may set what tiles read and leave.
class CharacterTiles : public CGameHarness
{
protected:
	// Client 0's character on the map, just spawned.
	CCharacter *SpawnOn(const CMapBuilder &Map, const char *pSettings = "")
	{
		// The settings run after the map is started and before the join, so they already hold when
		// the character spawns. The sv_team test relies on this for the lines it expects at the
		// spawn.
		StartMap(Map);
		Execute(pSettings);
		Join(0);
		return AwaitCharacter(0);
	}
	// Ticks for up to three seconds, 150 ticks, and stops as soon as the character exists; if it
	// is there already, no tick passes. The result is null when the time runs out, so callers
	// assert it before use.
	CCharacter *AwaitCharacter(int ClientID)
	{
		for(int i = 0; i < 3 * TICK_SPEED && !Character(ClientID); i++)
			Tick();
		return Character(ClientID);
	}

	// The character stands at rest at Pos from the next tick on.
	static void PlaceAt(CCharacter *pChr, vec2 Pos)
	{
		// Both the physics position and the character's own are written, as they are separate
		// copies. m_PosBefore gets the same value, which leaves no stretch between the old place
		// and the new one. The velocity is zeroed too, so a test that wants speed must set it
		// after this call.
		pChr->m_Phys.m_Pos = Pos;
		pChr->m_Phys.m_Vel = vec2(0.0f, 0.0f);
		pChr->m_Pos = Pos;
		pChr->m_PosBefore = Pos;
	}
	static void HoldWeapon(CCharacter *pChr, int Weapon)
	{
		pChr->GiveWeapon(Weapon);
		pChr->m_WeaponInHand = Weapon;
	}
	// TEST_F makes each test a subclass of this fixture, and C++ friendship does not pass to
	// subclasses. A member that is open only to the fixture therefore has to be reached through
	// static helpers like these.
	static int WeaponInHand(const CCharacter *pChr) { return pChr->m_WeaponInHand; }
	static const CCharacter::CWeaponSlot &Slot(const CCharacter *pChr, int Weapon) { return pChr->m_aSlots[Weapon]; }
	static void BroadcastCheckpointDiff(CCharacter *pChr) { pChr->BroadcastCheckpointDiff(); }

	// Lines of chat and broadcasts to client 0 from now on.
	void ClearSent() { m_Server.m_vSentMsgs.clear(); }
	// Unpacks the broadcasts sent since the last ClearSent(), in the order Sent() gives them. Each
	// text is copied into a std::string inside the loop, since m_pMessage is a bare pointer into
	// data that need not outlive the unpacking.
	std::vector<std::string> Broadcasts() const
	{
		std::vector<std::string> vTexts;
		for(const CFakeServer::CSentMsg &Msg : Sent(NETMSGTYPE_SV_BROADCAST))
		{
			CUnpacker Unpacker;
			Unpacker.Reset(Msg.m_vData.data(), (int)Msg.m_vData.size());
			CNetMsg_Sv_Broadcast Broadcast;
			Broadcast.Unpack(&Unpacker);
			vTexts.push_back(Broadcast.m_pMessage);
		}
		return vTexts;
	}
};

// Freezing

TEST_F(CharacterTiles, FreezeIsRefusedWhenItWouldShortenOrRepeatAFreeze)
{
	CCharacter *pChr = SpawnOn(FloorMap());
	ASSERT_TRUE(pChr);
	// TickUntil(50) has to land on tick 50 exactly, because the freeze tick is compared with 50
	// below; a spawn later than that would spoil the numbers. Tick 50 is also early enough that an
	// unset last freeze tick of 0 lies only a second back, and it must not count as a recent
	// freeze.
	ASSERT_LE(m_Server.Tick(), 50);
	TickUntil(50);
	EXPECT_TRUE(pChr->Freeze(3)) << "a fresh character was never frozen";
	// Three seconds at 50 ticks each.
	EXPECT_EQ(pChr->m_FreezeTicks, 150);
	EXPECT_EQ(pChr->m_LastFreezeTick, 50);
	for(const int Weapon : {CCharacter::WEAPON_HAMMER, CCharacter::WEAPON_GUN})
		EXPECT_EQ(Slot(pChr, Weapon).m_Ammo, 0) << Weapon;
	EXPECT_TRUE(pChr->Unfreeze());
	EXPECT_EQ(Slot(pChr, CCharacter::WEAPON_GUN).m_Ammo, -1);

	TickUntil(1000);
	EXPECT_TRUE(pChr->Freeze(3));
	TickUntil(1040);
	// Only 40 ticks have passed since the freeze at 1000. The refused call must leave
	// m_LastFreezeTick alone, or repeated attempts would keep pushing the one-second window ahead.
	EXPECT_FALSE(pChr->Freeze(3)) << "within a second";
	EXPECT_EQ(pChr->m_LastFreezeTick, 1000);
	TickUntil(1060);
	// Now 60 ticks have passed, so the one-second limit no longer refuses it. About 90 of the 150
	// ticks are left, though, and one second is only 50.
	EXPECT_FALSE(pChr->Freeze(1)) << "shorter than what is left";
	EXPECT_FALSE(pChr->Freeze(0));

	// -1 stands for a freeze without end. It may replace a running timed freeze, but afterwards
	// neither a long timed freeze nor Unfreeze() changes it.
	EXPECT_TRUE(pChr->Freeze(-1));
	EXPECT_EQ(pChr->m_FreezeTicks, -1);
	EXPECT_FALSE(pChr->Freeze(30));
	EXPECT_FALSE(pChr->Unfreeze()) << "an endless freeze lasts";
	EXPECT_EQ(pChr->m_FreezeTicks, -1);

	// Unfreeze() can't end the endless freeze, so a new character is needed for the last case. The
	// old pointer must not be used after the kill, hence the fresh one from AwaitCharacter().
	Player(0)->KillCharacter(-2);
	pChr = AwaitCharacter(0);
	ASSERT_TRUE(pChr);
	pChr->m_IsSuper = true;
	EXPECT_FALSE(pChr->Freeze(3));
	EXPECT_EQ(pChr->m_FreezeTicks, 0);
}

TEST_F(CharacterTiles, AFreezeCountsDownShowingTheSecondsLeft)
{
	CCharacter *pChr = SpawnOn(FloorMap());
	ASSERT_TRUE(pChr);
	TickUntil(100);
	SnapAll(0);
	const int FrozenTick = m_Server.Tick();
	ASSERT_TRUE(pChr->Freeze(3));

	std::vector<std::vector<int>> vShown;
	while(m_Server.Tick() < FrozenTick + 149)
	{
		// The client holds right, jump and hook all the time; the three checks below show that
		// none of it reaches the physics during the freeze.
		Step(0, MakeInput(1, 1, 1));
		ASSERT_EQ(Character(0), pChr);
		EXPECT_EQ(pChr->m_Phys.m_Input.m_Direction, 0) << m_Server.Tick();
		EXPECT_EQ(pChr->m_Phys.m_Input.m_Jump, 0) << m_Server.Tick();
		EXPECT_EQ(pChr->m_Phys.m_Input.m_Hook, 0) << m_Server.Tick();
		for(const std::vector<int> &Damage : ItemsOfType(SnapAll(0), NETOBJTYPE_DAMAGE))
			vShown.push_back({m_Server.Tick() - FrozenTick, Damage[2], Damage[4], Damage[5], Damage[6]});
		// Compares two conditions, so it fails both when the freeze ends too early and when it
		// ends too late: m_FreezeTicks must first read 0 after the 149th tick.
		EXPECT_EQ(pChr->m_FreezeTicks == 0, m_Server.Tick() == FrozenTick + 149) << m_Server.Tick();
	}
	// Each row holds the ticks since the freeze and then four fields of the damage item. The rows
	// come one second apart, and the third value is the seconds left, rounded up: after 2 ticks
	// 148 remain, giving 3; after 52, 98 remain, giving 2; after 102, 48 remain, giving 1.
	const std::vector<std::vector<int>> vWant = {{2, 0, 3, 0, 1}, {52, 0, 2, 0, 1}, {102, 0, 1, 0, 1}};
	EXPECT_EQ(vShown, vWant);
	EXPECT_EQ(Slot(pChr, CCharacter::WEAPON_GUN).m_Ammo, -1);
	// The same input as before now gets through, so it was the freeze that held it back.
	Step(0, MakeInput(1, 1, 1));
	EXPECT_EQ(pChr->m_Phys.m_Input.m_Direction, 1);
}

TEST_F(CharacterTiles, AFreezeTileRenewsTheFreezeOnceASecondAndNeverShortensIt)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_FRONT, SPAWN_COLUMN + 2, STAND_ROW, {FREEZE});
	CCharacter *pChr = SpawnOn(Map);
	ASSERT_TRUE(pChr);
	PlaceAt(pChr, CellCentre(SPAWN_COLUMN + 2, STAND_ROW));
	std::vector<int> vFreezeTicks;
	for(int i = 0; i < 200; i++)
	{
		Tick();
		// Renewals come 51 ticks apart, as a freeze is refused until more than 50 ticks have
		// passed. The count therefore starts from 150 and is renewed before it drops below 99.
		ASSERT_GE(pChr->m_FreezeTicks, 150 - 51);
		// Notes each new freeze tick once, by comparing with the last one noted.
		if(vFreezeTicks.empty() || vFreezeTicks.back() != pChr->m_LastFreezeTick)
			vFreezeTicks.push_back(pChr->m_LastFreezeTick);
	}
	// Without at least three entries the loop below would have too little to compare. In 200
	// ticks, renewals 51 ticks apart leave room for that.
	ASSERT_GE(vFreezeTicks.size(), 3u);
	for(size_t i = 1; i < vFreezeTicks.size(); i++)
		EXPECT_EQ(vFreezeTicks[i] - vFreezeTicks[i - 1], 51) << i;
}

TEST_F(CharacterTiles, ASwitchFreezeNumberedZeroFreezesWithoutSwitchStates)
{
	CMapBuilder Map = FloorMap();
	// The first field is the switch number, the second the kind and the fourth the duration in
	// seconds. With number 0 as the map's only switch cell, there is no array of switch states,
	// which the null check below confirms before the tile is tested.
	Map.SetCell(MAPLAYER_SWITCH, SPAWN_COLUMN, STAND_ROW, {0, SWITCH_FREEZE, 0, 2});
	CCharacter *pChr = SpawnOn(Map);
	ASSERT_TRUE(pChr);
	ASSERT_EQ(m_pGame->m_Collision.SwitchStates(), nullptr);
	Tick();
	// Two seconds are 100 ticks. The tile lies on the spawn itself, so the freeze may have begun a
	// few ticks before this check, which is why a range is accepted.
	EXPECT_GT(pChr->m_FreezeTicks, 90);
	EXPECT_LE(pChr->m_FreezeTicks, 100);
}

// A super wug has no switch states: the tiles must not read any for it.
TEST_F(CharacterTiles, ASuperWugOnSwitchTilesChangesNoSwitchState)
{
	CMapBuilder Map = FloorMap();
	const int aKinds[] = {SWITCH_OPEN, SWITCH_TIMED_OPEN, SWITCH_CLOSE, SWITCH_FREEZE, SWITCH_DEEP_FREEZE};
	// The five kinds lie in columns 10, 12, 14, 16 and 18, with a free column between them, so
	// that a wug in the centre of one cell meets one kind at a time. All carry switch number 1,
	// the entry compared before and after.
	for(int i = 0; i < 5; i++)
		Map.SetCell(MAPLAYER_SWITCH, 10 + 2 * i, STAND_ROW, {1, aKinds[i], 0, 3});
	CCharacter *pChr = SpawnOn(Map);
	ASSERT_TRUE(pChr);
	// Both the character's flag and its team are set, because the tile code may consult either
	// one.
	pChr->m_IsSuper = true;
	m_pGame->m_pController->m_Teams.m_Core.SetTeam(0, TEAM_SUPER);
	const CSwitchState Before = m_pGame->m_Collision.SwitchStates()[1];
	for(int i = 0; i < 5; i++)
	{
		PlaceAt(pChr, CellCentre(10 + 2 * i, STAND_ROW));
		Tick();
		EXPECT_EQ(pChr->m_FreezeTicks, 0) << aKinds[i];
		EXPECT_FALSE(pChr->m_DeepFrozen) << aKinds[i];
	}
	EXPECT_EQ(memcmp(&Before, &m_pGame->m_Collision.SwitchStates()[1], sizeof(Before)), 0);
}

// Toggles and zones

TEST_F(CharacterTiles, TogglesActOnceWhileTheWugStandsOnThem)
{
	// Rows with an empty m_vWant have a tile that would set what already holds: the endless hook
	// off without sv_endless_drag, or two jumps. Such a tile must stay silent.
	const struct
	{
		int m_Layer;
		std::vector<int> m_vFields;
		const char *m_pSettings;
		bool m_TeleGun;
		std::vector<std::string> m_vWant;
	} aRows[] = {
		{MAPLAYER_FRONT, {ENDLESS_HOOK_ON}, "", false, {"Endless hook has been activated"}},
		{MAPLAYER_FRONT, {ENDLESS_HOOK_OFF}, "sv_endless_drag 1", false, {"Endless hook has been deactivated"}},
		{MAPLAYER_FRONT, {ENDLESS_HOOK_OFF}, "", false, {}},
		{MAPLAYER_FRONT, {TELE_GUN_ON}, "", false, {"Teleport gun enabled"}},
		{MAPLAYER_FRONT, {TELE_GUN_OFF}, "", true, {"Teleport gun disabled"}},
		{MAPLAYER_SWITCH, {0, SWITCH_JUMPS, 0, 1}, "", false, {"You can jump 1 time"}},
		{MAPLAYER_SWITCH, {0, SWITCH_JUMPS, 0, 3}, "", false, {"You can jump 3 times"}},
		{MAPLAYER_SWITCH, {0, SWITCH_JUMPS, 0, 2}, "", false, {}},
	};
	for(const auto &Row : aRows)
	{
		// Every row starts its own map with a new character, so no toggle carries over from the
		// row before.
		CMapBuilder Map = FloorMap();
		Map.SetCell(Row.m_Layer, SPAWN_COLUMN + 2, STAND_ROW, Row.m_vFields.data(), (int)Row.m_vFields.size());
		CCharacter *pChr = SpawnOn(Map, Row.m_pSettings);
		ASSERT_TRUE(pChr);
		pChr->m_TeleGun = Row.m_TeleGun;
		PlaceAt(pChr, CellCentre(SPAWN_COLUMN + 2, STAND_ROW));
		// Drops the lines sent at the spawn; what remains after the loop comes from the tile.
		ClearSent();
		// Twenty ticks on the same tile must still give a single line, which is what shows that
		// the toggle acts once.
		for(int i = 0; i < 20; i++)
			Tick();
		EXPECT_EQ(ChatTo(0), Row.m_vWant) << Row.m_vFields[0] << " " << Row.m_pSettings;
	}
}

TEST_F(CharacterTiles, ZoneTextsGoOutLineByLineOnEveryZoneChange)
{
	// Columns from 30 to the right edge become zone 1 and the rest stays zone 0. The first spawn,
	// in column 5, is thus in zone 0 and the second, in column 45, in zone 1.
	CMapBuilder Map = FloorMap();
	for(int x = 30; x < MAP_WIDTH; x++)
		for(int y = 0; y < FLOOR_ROW; y++)
			Map.SetCell(MAPLAYER_TUNE, x, y, {1, 1});
	StartMap(Map);
	// The doubled backslash hands the command a backslash and an n, not a line break. The server
	// makes two chat lines of it, as the wanted rows below show.
	Execute("tune_zone_enter 1 \"Hi\\nthere\"");
	Join(0);
	for(int i = 0; i < 3 * TICK_SPEED && !Character(0); i++)
	{
		// Clearing before each tick leaves only the messages of the very tick in which the
		// character appeared.
		ClearSent();
		Tick();
	}
	CCharacter *pChr = Character(0);
	ASSERT_TRUE(pChr);
	EXPECT_EQ(ChatTo(0), (std::vector<std::string>{""})) << "a spawn in zone 0";

	// A zone change sends the leave text of the old zone, then the enter text of the new one, and
	// a zone without a text still sends an empty line. Going to column 40 gives "" for leaving
	// zone 0, then "Hi" and "there"; column 41 is in the same zone and gives nothing; going back
	// gives two empty lines.
	const struct
	{
		int m_Column;
		std::vector<std::string> m_vWant;
	} aMoves[] = {
		{40, {"", "Hi", "there"}},
		{41, {}},
		{SPAWN_COLUMN, {"", ""}},
	};
	for(const auto &Move : aMoves)
	{
		PlaceAt(pChr, CellCentre(Move.m_Column, STAND_ROW));
		ClearSent();
		Tick();
		EXPECT_EQ(ChatTo(0), Move.m_vWant) << Move.m_Column;
	}
}

// Each wug's physics runs with its own zone's tuning, whatever the order in
// which the world ticks the wugs.
TEST_F(CharacterTiles, EachWugMovesWithItsOwnZonesTuning)
{
	CMapBuilder Map = FloorMap();
	for(int x = 30; x < MAP_WIDTH; x++)
		for(int y = 0; y < FLOOR_ROW; y++)
			Map.SetCell(MAPLAYER_TUNE, x, y, {1, 1});
	// Runs once with each join order, so that a result depending on which wug is ticked first
	// would show up in one of the two.
	for(const bool ZeroFirst : {true, false})
	{
		StartMap(Map);
		Execute("tune_zone 1 velramp_start 10");
		const int aOrder[] = {ZeroFirst ? 0 : 1, ZeroFirst ? 1 : 0};
		for(const int ClientID : aOrder)
		{
			Join(ClientID);
			ASSERT_TRUE(AwaitCharacter(ClientID));
		}
		const int aColumns[] = {SPAWN_COLUMN, SECOND_SPAWN_COLUMN};
		// Each wug gets a reference core in a world of its own, so neither the tuning nor the
		// presence of the other can reach it. The game must match these cores although both of its
		// wugs share one world.
		CWorldCore aWorlds[2];
		CCharacterCore aCores[2];
		CGameControllerFenrak *pController = m_pGame->m_pController.get();
		for(int i = 0; i < 2; i++)
		{
			PlaceAt(Character(i), CellCentre(aColumns[i], STAND_ROW));
			// The index serves as both client and zone: client 0 is placed in column 5, in zone 0,
			// and client 1 in column 45, in zone 1. Changing the columns would break this pairing.
			aWorlds[i].m_Tuning = *m_pGame->ZoneTuning(i);
			aCores[i].Reset();
			aCores[i].Init(&aWorlds[i], &m_pGame->m_Collision, &pController->m_Teams.m_Core, &pController->m_TeleExits, &pController->m_Random);
			aCores[i].m_Id = i;
			aCores[i].m_Pos = Character(i)->m_Pos;
			aWorlds[i].m_apCharacters[i] = &aCores[i];
		}
		for(int t = 0; t < 80; t++)
		{
			// Sixty ticks to the right, then twenty to the left, with jump held for the first two
			// ticks of every twenty. This covers walking, turning and being in the air, not just
			// one steady speed.
			const CNetObj_PlayerInput Input = MakeInput(t < 60 ? 1 : -1, t % 20 < 2);
			for(int i = 0; i < 2; i++)
			{
				// The game takes the input as plain ints, so the struct is copied into an array of
				// as many 4-byte values.
				int aInput[sizeof(Input) / 4];
				memcpy(aInput, &Input, sizeof(aInput));
				m_pGame->ClientPredictedInput(i, aInput);
				aCores[i].m_Input = Input;
				// The reference core goes through tick, move and quantize, in this order, once per
				// game tick. Leaving out the rounding would let the floats drift from those of the
				// game, and the comparison below is bit for bit.
				aCores[i].Tick(true);
				aCores[i].Move();
				aCores[i].Quantize();
			}
			Tick();
			for(int i = 0; i < 2; i++)
			{
				const CCharacter *pChr = Character(i);
				ASSERT_TRUE(pChr);
				// Positions and velocities are compared as bytes, with no tolerance, so even the
				// smallest difference in tuning shows in the tick where it arises.
				ASSERT_EQ(memcmp(&aCores[i].m_Pos, &pChr->m_Phys.m_Pos, sizeof(vec2)), 0) << "wug " << i << " tick " << t << " zero first " << ZeroFirst;
				ASSERT_EQ(memcmp(&aCores[i].m_Vel, &pChr->m_Phys.m_Vel, sizeof(vec2)), 0) << "wug " << i << " tick " << t << " zero first " << ZeroFirst;
			}
		}
		// Compares the distance each wug covered from its starting column. If both zones moved the
		// wugs alike, the checks above would pass even with the tunings mixed up.
		EXPECT_NE(aCores[0].m_Pos.x - CellCentre(aColumns[0], 0).x, aCores[1].m_Pos.x - CellCentre(aColumns[1], 0).x)
			<< "the zones move the wugs differently";
	}
}

// Race

TEST_F(CharacterTiles, CheckpointDiffsCompareWithTheBestTimeAtThatCheckpoint)
{
	CCharacter *pChr = SpawnOn(FloorMap());
	ASSERT_TRUE(pChr);
	CPlayerScoreData &Score = m_pGame->m_pScore->m_aClientScores[0];
	Score.m_BestRaceTime = 60.0f;
	Score.m_aBestCheckpointTimes[3] = 10.0f;
	// The best time is 10 seconds. 9.5 gives -0.50 and 11.234 gives +1.23, cut to two digits;
	// being slower changes the colour code from ^090 to ^900. An equal time counts with the faster
	// ones.
	const struct
	{
		float m_Time;
		const char *m_pWant;
	} aRows[] = {
		{9.5f, "^090Checkpoint | Diff : -0.50"},
		{11.234f, "^900Checkpoint | Diff : +1.23"},
		{10.0f, "^090Checkpoint | Diff : +0.00"},
	};
	for(const auto &Row : aRows)
	{
		// Sets up what the broadcast depends on: a running race, a current checkpoint that hasn't
		// been shown yet, and a display time that lasts beyond the current tick. A broadcast sets
		// m_ShownCp, so it is put back for every row.
		pChr->m_RaceState = CCharacter::RACE_STARTED;
		pChr->m_CurrentCp = 3;
		pChr->m_ShownCp = -1;
		pChr->m_aCpTimes[3] = Row.m_Time;
		pChr->m_CpBroadcastUntil = m_Server.Tick() + 1;
		ClearSent();
		BroadcastCheckpointDiff(pChr);
		EXPECT_EQ(Broadcasts(), (std::vector<std::string>{Row.m_pWant})) << Row.m_Time;
		EXPECT_EQ(pChr->m_ShownCp, 3);
	}

	// Without a best time at the checkpoint nothing is shown, and nothing counts as shown.
	Score.m_aBestCheckpointTimes[3] = 0.0f;
	pChr->m_ShownCp = -1;
	ClearSent();
	BroadcastCheckpointDiff(pChr);
	EXPECT_TRUE(Broadcasts().empty());
	EXPECT_EQ(pChr->m_ShownCp, -1);
}

TEST_F(CharacterTiles, CheckpointsCountOnlyUpwardsAndOnlyCheckpointTilesCount)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_FRONT, 10, STAND_ROW, {START});
	// Special, but no checkpoint.
	Map.SetCell(MAPLAYER_FRONT, 12, STAND_ROW, {UNFREEZE});
	const struct
	{
		int m_Column;
		int m_Checkpoint;
	} aCheckpoints[] = {{14, 0}, {16, 5}, {18, 3}, {20, 7}};
	for(const auto &Checkpoint : aCheckpoints)
		Map.SetCell(MAPLAYER_FRONT, Checkpoint.m_Column, STAND_ROW, {CHECKPOINT_0 + Checkpoint.m_Checkpoint});
	CCharacter *pChr = SpawnOn(Map);
	ASSERT_TRUE(pChr);

	PlaceAt(pChr, CellCentre(10, STAND_ROW));
	Tick();
	EXPECT_EQ(pChr->m_RaceState, CCharacter::RACE_STARTED);
	EXPECT_EQ(pChr->m_RaceStartTick, m_Server.Tick());
	// -2 is the value while no checkpoint has been passed. The start tile sets the start tick to
	// the current tick, from which the checkpoint times below are counted.
	EXPECT_EQ(pChr->m_CurrentCp, -2);
	PlaceAt(pChr, CellCentre(12, STAND_ROW));
	Tick();
	EXPECT_EQ(pChr->m_CurrentCp, -2);

	// The checkpoints are met in the order 0, 5, 3, 7. Coming to 3 after 5 leaves the current one
	// at 5.
	const int aWantCurrent[] = {0, 5, 5, 7};
	for(int i = 0; i < 4; i++)
	{
		PlaceAt(pChr, CellCentre(aCheckpoints[i].m_Column, STAND_ROW));
		Tick();
		EXPECT_EQ(pChr->m_CurrentCp, aWantCurrent[i]) << i;
	}
	// One tick is spent on each tile after the start: the unfreeze tile takes the first,
	// checkpoint 0 comes on the second, 2 / 50 = 0.04 s, checkpoint 5 on the third, 0.06 s, and
	// checkpoint 7 on the fifth, 0.1 s.
	EXPECT_EQ(pChr->m_aCpTimes[0], 0.04f);
	EXPECT_EQ(pChr->m_aCpTimes[5], 0.06f);
	EXPECT_EQ(pChr->m_aCpTimes[3], 0.0f) << "passed after a higher one";
	EXPECT_EQ(pChr->m_aCpTimes[7], 0.1f);
}

TEST_F(CharacterTiles, WithTeamsRequiredALoneWugDiesAtTheStart)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_FRONT, 10, STAND_ROW, {START});
	CCharacter *pChr = SpawnOn(Map, "sv_team 2");
	ASSERT_TRUE(pChr);
	// The empty line is the text of entering zone 0.
	const std::vector<std::string> vSpawnLines = {"Please join a team before you start", ""};
	EXPECT_EQ(ChatTo(0), vSpawnLines);
	const int SpawnTick = m_Server.Tick();

	// The wug dies in both rows, but only the first tells it why: 152 ticks after the spawn the
	// line is sent, 50 ticks after the spawn it isn't.
	const struct
	{
		int m_AfterSpawn;
		std::vector<std::string> m_vWant;
	} aRows[] = {
		{3 * TICK_SPEED + 2, {"You have to be in a team with other wugs to start"}},
		{TICK_SPEED, {}},
	};
	int Spawned = SpawnTick;
	for(const auto &Row : aRows)
	{
		// Stops one tick short, since the Tick() below is the one in which the wug meets the start
		// tile.
		TickUntil(Spawned + Row.m_AfterSpawn - 1);
		ASSERT_TRUE(pChr);
		PlaceAt(pChr, CellCentre(10, STAND_ROW));
		ClearSent();
		Tick();
		EXPECT_EQ(ChatTo(0), Row.m_vWant) << Row.m_AfterSpawn;
		const std::vector<CFakeServer::CSentMsg> vKills = Sent(NETMSGTYPE_SV_KILLMSG);
		ASSERT_EQ(vKills.size(), 1u) << Row.m_AfterSpawn;
		EXPECT_EQ(MsgInts(vKills[0], 3), (std::vector<int>{0, 0, -1}));
		EXPECT_FALSE(Character(0));

		// The kill ended the old character, so pChr has to be fetched again. Clearing first leaves
		// just the lines of the new spawn for the comparison.
		ClearSent();
		pChr = AwaitCharacter(0);
		Spawned = m_Server.Tick();
		EXPECT_EQ(ChatTo(0), vSpawnLines);
	}
}

TEST_F(CharacterTiles, AFinishScoresTheBestTimeInWholeSeconds)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_FRONT, 10, STAND_ROW, {FINISH});
	CCharacter *pChr = SpawnOn(Map);
	ASSERT_TRUE(pChr);
	// A best time from the score file, as the player entered with it.
	m_pGame->m_pScore->m_aClientScores[0].m_BestRaceTime = 50.5f;
	Player(0)->SetScoreFromBestTime(50.5f);
	// Moves far enough from tick 0 that the start ticks computed below stay positive: the longest
	// race starts at 5001 - 3275 = 1726.
	TickUntil(5000);
	// The score is the negated best time without its fraction. 3275 ticks are 65.5 s, worse than
	// 50.5, so the score stays -50; 2250 ticks are 45 s and give -45; 2400 ticks are 48 s and
	// don't replace it.
	const struct
	{
		int m_RacedTicks;
		int m_WantScore;
	} aRows[] = {{3275, -50}, {2250, -45}, {2400, -45}};
	for(const auto &Row : aRows)
	{
		pChr->m_RaceState = CCharacter::RACE_STARTED;
		// The finish is reached in the next tick, hence the + 1: at that moment exactly
		// m_RacedTicks have passed since the start.
		pChr->m_RaceStartTick = m_Server.Tick() + 1 - Row.m_RacedTicks;
		PlaceAt(pChr, CellCentre(10, STAND_ROW));
		Tick();
		EXPECT_EQ(pChr->m_RaceState, CCharacter::RACE_FINISHED) << Row.m_RacedTicks;
		EXPECT_EQ(Player(0)->m_Score, Row.m_WantScore) << Row.m_RacedTicks;
	}
}

TEST_F(CharacterTiles, ALongRaceKeepsTheWugFromTheSpectators)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_FRONT, 10, STAND_ROW, {START});
	CCharacter *pChr = SpawnOn(Map, "sv_kill_protection 1");
	ASSERT_TRUE(pChr);
	PlaceAt(pChr, CellCentre(10, STAND_ROW));
	Tick();
	// Every tick on the start tile begins the race anew. Left there, the wug would keep a race
	// time near zero and never get to the sixty seconds that the test needs.
	PlaceAt(pChr, CellCentre(SPAWN_COLUMN, STAND_ROW));
	ASSERT_EQ(pChr->m_RaceState, CCharacter::RACE_STARTED);
	TickUntil(pChr->m_RaceStartTick + 60 * TICK_SPEED);
	ClearSent();
	CNetMsg_Cl_SetTeam Msg;
	Msg.m_Team = -1;
	// The message is packed and unpacked as if it had come over the network. The first int is the
	// header that Pack() wrote; it is read here because HandleMessage() gets the message ID as an
	// argument and continues with the fields.
	CMsgPacker Packer(Msg.MsgID(), false);
	ASSERT_TRUE(Msg.Pack(&Packer));
	CUnpacker Unpacker;
	Unpacker.Reset(Packer.Data(), Packer.Size());
	Unpacker.GetInt();
	m_pGame->HandleMessage(Msg.MsgID(), &Unpacker, 0);
	EXPECT_EQ(ChatTo(0), (std::vector<std::string>{"Kill Protection enabled. If you really want to join the spectators, first type /kill"}));
	EXPECT_EQ(Player(0)->GetTeam(), 0);
	EXPECT_EQ(Character(0), pChr);
}

TEST_F(CharacterTiles, ALockedTeamKeepsRacingTogether)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_FRONT, 10, STAND_ROW, {TEAM_UNLOCK});
	StartMap(Map);
	Join(0);
	Join(1);
	ASSERT_TRUE(AwaitCharacter(0) && AwaitCharacter(1));
	CRaceTeams &Teams = m_pGame->m_pController->m_Teams;
	// Both join team 3 before the lock is set, so the lock holds for a team that is already
	// complete.
	Teams.ForceTeam(0, 3);
	Teams.ForceTeam(1, 3);
	Teams.SetTeamLock(3, true);
	Character(1)->m_RaceState = CCharacter::RACE_STARTED;
	Character(1)->m_RaceStartTick = 77;

	// Spawning again, without the death that would take the team along.
	CCharacter *pChr = Player(0)->ForceSpawn(CellCentre(SPAWN_COLUMN, STAND_ROW));
	// These values were written only to client 1, so the new character must have taken them over
	// from its teammate.
	EXPECT_EQ(pChr->m_RaceState, CCharacter::RACE_STARTED);
	EXPECT_EQ(pChr->m_RaceStartTick, 77);

	PlaceAt(pChr, CellCentre(10, STAND_ROW));
	ClearSent();
	// Five ticks on the tile, yet each member is to receive the line just once.
	for(int i = 0; i < 5; i++)
		Tick();
	EXPECT_FALSE(Teams.TeamLocked(3));
	for(const int ClientID : {0, 1})
		EXPECT_EQ(ChatTo(ClientID), (std::vector<std::string>{"Your team was unlocked by an unlock team tile"})) << ClientID;
}

TEST_F(CharacterTiles, AWugWaitingAtTheFinishForItsTeamSurvivesDeathTiles)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_FRONT, 10, STAND_ROW, {FINISH});
	Map.SetCell(MAPLAYER_FRONT, 12, STAND_ROW, {TILE_DEATH});
	StartMap(Map);
	Join(0);
	Join(1);
	ASSERT_TRUE(AwaitCharacter(0) && AwaitCharacter(1));
	CRaceTeams &Teams = m_pGame->m_pController->m_Teams;
	Teams.ForceTeam(0, 3);
	Teams.ForceTeam(1, 3);
	TickUntil(200);
	// Starts the race through the team object, not by writing the field of one character, so that
	// the team's own record of the race agrees with the finish below.
	Teams.StartRace(0);
	CCharacter *pChr = Character(0);
	ASSERT_EQ(pChr->m_RaceState, CCharacter::RACE_STARTED);

	PlaceAt(pChr, CellCentre(10, STAND_ROW));
	Tick();
	// The wug has finished while its mate hasn't, and this waiting is the state in which the death
	// tile must not harm it.
	ASSERT_TRUE(Teams.HasFinished(0));
	PlaceAt(pChr, CellCentre(12, STAND_ROW));
	for(int i = 0; i < 5; i++)
		Tick();
	EXPECT_EQ(Character(0), pChr);

	// The counterpart: the mate is still racing and dies on the same tile within one tick. This
	// proves that the tile works and that the survival above comes from having finished.
	PlaceAt(Character(1), CellCentre(12, STAND_ROW));
	Tick();
	EXPECT_FALSE(Character(1)) << "its mate races on";
}

TEST_F(CharacterTiles, TimeSwitchesMoveTheStartOfTheWholeTeamOnce)
{
	CMapBuilder Map = FloorMap();
	// The first field holds seconds and the fourth minutes, so each tile is worth 65 seconds, or
	// 3250 ticks. The penalty moves the start from 4900 to 1650 and the bonus moves it back.
	Map.SetCell(MAPLAYER_SWITCH, 10, STAND_ROW, {5, SWITCH_TIME_PENALTY, 0, 1});
	Map.SetCell(MAPLAYER_SWITCH, 12, STAND_ROW, {5, SWITCH_TIME_BONUS, 0, 1});
	StartMap(Map);
	Join(0);
	Join(1);
	CCharacter *pChr = AwaitCharacter(0);
	CCharacter *pMate = AwaitCharacter(1);
	ASSERT_TRUE(pChr && pMate);
	CTeamsCore &Teams = m_pGame->m_pController->m_Teams.m_Core;
	Teams.SetTeam(0, 3);
	Teams.SetTeam(1, 3);
	TickUntil(5000);
	pChr->m_RaceStartTick = 4900;
	pMate->m_RaceStartTick = 4900;

	PlaceAt(pChr, CellCentre(10, STAND_ROW));
	// Ten ticks on the tile must count the penalty once, not ten times.
	for(int i = 0; i < 10; i++)
		Tick();
	EXPECT_EQ(pChr->m_RaceStartTick, 4900 - 65 * TICK_SPEED);
	EXPECT_EQ(pMate->m_RaceStartTick, pChr->m_RaceStartTick);

	PlaceAt(pChr, CellCentre(12, STAND_ROW));
	Tick();
	EXPECT_EQ(pChr->m_RaceStartTick, 4900) << "the bonus undoes the penalty";
	// The race is made just about 100 ticks old, far less than the 3250 of the bonus. The start
	// tick would land in the future, so it must stop at the current tick.
	pChr->m_RaceStartTick = m_Server.Tick() - 100;
	// The tile acts once while the wug stands on it, so it has to leave for a tick before the same
	// tile can act again.
	PlaceAt(pChr, CellCentre(SPAWN_COLUMN, STAND_ROW));
	Tick();
	PlaceAt(pChr, CellCentre(12, STAND_ROW));
	Tick();
	EXPECT_EQ(pChr->m_RaceStartTick, m_Server.Tick()) << "never past now";
	EXPECT_EQ(pMate->m_RaceStartTick, m_Server.Tick());
}

TEST_F(CharacterTiles, ARescueWaitsForItsDelay)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_FRONT, 10, STAND_ROW, {FREEZE});
	CCharacter *pChr = SpawnOn(Map, "sv_rescue 1; sv_rescue_delay 5");
	ASSERT_TRUE(pChr);
	TickUntil(98);
	const vec2 Safe = pChr->m_Pos;
	// Takes the height at which the wug already rests on the floor, not the centre of the cell. It
	// then stays where it is put, and the last check can compare positions for equality.
	const vec2 Frozen(CellCentre(10, STAND_ROW).x, Safe.y);
	PlaceAt(pChr, Frozen);
	TickUntil(100);
	ASSERT_TRUE(pChr->m_FreezeTicks > 0);
	ClearSent();
	pChr->Rescue();
	EXPECT_TRUE(ChatTo(0).empty());
	EXPECT_EQ(pChr->m_Pos, Safe) << "the first rescue at map tick 100";
	EXPECT_EQ(pChr->m_FreezeTicks, 0);

	PlaceAt(pChr, Frozen);
	// The first rescue was at tick 100 and the delay of 5 seconds is 250 ticks. At tick 200 two
	// seconds have passed, so three are left and the wug stays frozen in place.
	TickUntil(200);
	pChr->Rescue();
	EXPECT_EQ(ChatTo(0), (std::vector<std::string>{"You have to wait 3 seconds until you can rescue yourself"}));
	EXPECT_EQ(pChr->m_Pos, Frozen);
}

// Moving

TEST_F(CharacterTiles, SpeedupsAndStoppersSetTheVelocity)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_SPEEDUP, 10, STAND_ROW, {255, 7, 0, 0});
	Map.SetCell(MAPLAYER_SPEEDUP, 12, 3, {10, 20, 0, 45});
	Map.SetTile(21, STAND_ROW, TILE_STOPPER, ROTATION_270);
	CCharacter *pChr = SpawnOn(Map);
	ASSERT_TRUE(pChr);

	PlaceAt(pChr, CellCentre(10, STAND_ROW));
	Tick();
	EXPECT_EQ(pChr->m_Phys.m_Vel, vec2(1.0f, 0.0f));

	// Without gravity the wug meets the speed-up at rest.
	Execute("tune gravity 0");
	PlaceAt(pChr, CellCentre(12, 3));
	Tick();
	// At rest the velocity has no direction, and dividing by its length of zero would give NaN.
	// The finite check catches that, which a mere comparison of speeds could leave unclear.
	EXPECT_TRUE(std::isfinite(pChr->m_Phys.m_Vel.x) && std::isfinite(pChr->m_Phys.m_Vel.y));
	EXPECT_GT(pChr->m_Phys.m_Vel.x, 0.0f);
	// Gravity comes back before the stopper is tested on the floor.
	Execute("tune_reset");

	// Column 20 is the cell next to the stopper. The tick in between lets the character handle its
	// new surroundings before it is pushed.
	PlaceAt(pChr, CellCentre(20, STAND_ROW));
	Tick();
	// The first argument is the push. The push to the right, into the stopper, is cancelled, while
	// the one to the left goes through in full.
	pChr->TakeDamage(vec2(3.0f, 0.0f), vec2(0.0f, 0.0f), 0, 0, 0);
	EXPECT_EQ(pChr->m_Phys.m_Vel.x, 0.0f) << "the stopper on the right";
	pChr->TakeDamage(vec2(-3.0f, 0.0f), vec2(0.0f, 0.0f), 0, 0, 0);
	EXPECT_EQ(pChr->m_Phys.m_Vel.x, -3.0f);
}

TEST_F(CharacterTiles, WalkingIntoAStopperStopsAtItsCell)
{
	CMapBuilder Map = FloorMap();
	Map.SetTile(21, STAND_ROW, TILE_STOPPER, ROTATION_270);
	CCharacter *pChr = SpawnOn(Map);
	ASSERT_TRUE(pChr);
	PlaceAt(pChr, CellCentre(17, STAND_ROW));
	for(int i = 0; i < 50; i++)
		Step(0, MakeInput(1));
	// Dividing by the cell size gives the column. Fifty ticks from column 17 are enough to pass
	// column 21 if nothing stopped the wug.
	EXPECT_EQ((int)pChr->m_Pos.x / 32, 20) << "it walked up to the stopper, not into it";
	EXPECT_EQ(pChr->m_Phys.m_Vel.x, 0.0f);
}

TEST_F(CharacterTiles, AShotsTeleportMovesTheWugAfterTheTiles)
{
	CCharacter *pChr = SpawnOn(FloorMap());
	ASSERT_TRUE(pChr);
	const vec2 Target = CellCentre(20, 3);
	for(const bool KeepSpeed : {false, true})
	{
		Execute("tune gravity 0");
		PlaceAt(pChr, CellCentre(SPAWN_COLUMN, 3));
		const vec2 From = pChr->m_Pos;
		// Set after PlaceAt(), which zeroes the velocity; otherwise there would be no speed to
		// keep or lose.
		pChr->m_Phys.m_Vel = vec2(4.0f, 0.0f);
		pChr->m_PendingTelePos = Target;
		pChr->m_PendingTeleKeepSpeed = KeepSpeed;
		pChr->m_PendingTele = true;
		SnapAll(-1);
		Tick();
		EXPECT_FALSE(pChr->m_PendingTele);
		EXPECT_EQ(pChr->m_Phys.m_Vel.x != 0.0f, KeepSpeed);
		// Without the kept speed the wug is exactly on the target after the tick. With it the wug
		// has already moved on by then, so the x values differ.
		EXPECT_EQ(pChr->m_Phys.m_Pos.x == Target.x, !KeepSpeed) << "a kept speed moves it on";
		const std::vector<CFakeServer::CItem> vItems = SnapAll(-1);
		const int tx = (int)Target.x, ty = (int)Target.y;
		// One effect at the place it left and one at the target, but a sound only at the target.
		// Snapshots carry whole units, so the positions are cut to ints.
		EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_DEATH), (std::vector<std::vector<int>>{{(int)From.x, (int)From.y, 0}, {tx, ty, 0}}));
		EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_SOUNDWORLD), (std::vector<std::vector<int>>{{tx, ty, 29}}));
	}
}

TEST_F(CharacterTiles, TeleportersPickTheirExitAndLetGo)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_TELE, 10, 3, {1, TELE_ENTRY});
	Map.SetCell(MAPLAYER_TELE, 12, 3, {2, TELE_ENTRY_STOP});
	Map.SetCell(MAPLAYER_TELE, 20, 2, {1, TELE_EXIT});
	Map.SetCell(MAPLAYER_TELE, 30, 2, {1, TELE_EXIT});
	Map.SetCell(MAPLAYER_TELE, 40, 2, {2, TELE_EXIT});
	StartMap(Map);
	Execute("tune gravity 0");
	Join(0);
	Join(1);
	CCharacter *pChr = AwaitCharacter(0);
	CCharacter *pHooker = AwaitCharacter(1);
	ASSERT_TRUE(pChr && pHooker);

	for(const unsigned Seed : {1u, 2u, 3u, 4u})
	{
		// Draws the number that the game will draw, then sets the same seed again so that the tick
		// repeats it. An even number picks the exit in column 20, an odd one that in column 30.
		// Any other rand() call earlier in the tick would shift the result.
		srand(Seed);
		const vec2 Want = CellCentre(rand() % 2 == 0 ? 20 : 30, 2);
		srand(Seed);
		PlaceAt(pChr, CellCentre(10, 3));
		Tick();
		EXPECT_EQ(pChr->m_Phys.m_Pos, Want) << Seed;
	}

	const struct
	{
		const char *m_pSettings;
		bool m_WantStopped;
	} aRows[] = {{"sv_old_teleport_hook 0", true}, {"sv_old_teleport_hook 1", false}};
	for(const auto &Row : aRows)
	{
		Execute(Row.m_pSettings);
		PlaceAt(pChr, CellCentre(12, 3));
		pChr->m_Phys.m_Vel = vec2(5.0f, 0.0f);
		// Client 1 is made to hold client 0 by writing its hook state; the hook button held in
		// Step() keeps it from letting go by itself. A release must then come from the teleport.
		pHooker->m_Phys.m_HookedPlayer = 0;
		pHooker->m_Phys.m_HookState = HOOK_GRABBED;
		Step(1, MakeInput(0, 0, 1));
		// With the old behaviour the speed is kept and carries the wug past the exit, so anywhere
		// within one cell of it is accepted.
		EXPECT_LT(distance(pChr->m_Phys.m_Pos, CellCentre(40, 2)), 32.0f) << Row.m_pSettings;
		EXPECT_EQ(pChr->m_Phys.m_Vel == vec2(0.0f, 0.0f), Row.m_WantStopped) << Row.m_pSettings;
		EXPECT_EQ(pHooker->m_Phys.m_HookedPlayer == -1, Row.m_WantStopped) << Row.m_pSettings;
	}

	Execute("sv_old_teleport_hook 0; sv_teleport_lose_weapons 1");
	// The shotgun is both owned and in hand, so the teleport has to remove it and also switch to a
	// weapon that remains, the gun.
	HoldWeapon(pChr, CCharacter::WEAPON_SHOTGUN);
	PlaceAt(pChr, CellCentre(10, 3));
	Tick();
	EXPECT_EQ(WeaponInHand(pChr), CCharacter::WEAPON_GUN);
	EXPECT_FALSE(Slot(pChr, CCharacter::WEAPON_SHOTGUN).m_Held);
	EXPECT_EQ(Slot(pChr, CCharacter::WEAPON_SHOTGUN).m_Ammo, 0);
	EXPECT_TRUE(Slot(pChr, CCharacter::WEAPON_GUN).m_Held);
}

TEST_F(CharacterTiles, CheckpointTeleportersSendBackToTheLastCheckpointPassed)
{
	CMapBuilder Map = FloorMap();
	Map.SetCell(MAPLAYER_TELE, 10, 3, {2, TELE_CHECKPOINT});
	Map.SetCell(MAPLAYER_TELE, 12, 3, {1, TELE_CHECKPOINT_ENTRY});
	Map.SetCell(MAPLAYER_TELE, 14, 3, {1, TELE_CHECKPOINT_ENTRY_STOP});
	Map.SetCell(MAPLAYER_TELE, 20, 2, {1, TELE_CHECKPOINT_EXIT});
	StartMap(Map);
	Execute("tune gravity 0");
	Join(0);
	CCharacter *pChr = AwaitCharacter(0);
	ASSERT_TRUE(pChr);

	// None passed yet: back to a spawn.
	PlaceAt(pChr, CellCentre(12, 3));
	Tick();
	const vec2 Pos = pChr->m_Phys.m_Pos;
	EXPECT_TRUE(Pos == CellCentre(SPAWN_COLUMN, STAND_ROW) || Pos == CellCentre(SECOND_SPAWN_COLUMN, STAND_ROW)) << Pos.x << " " << Pos.y;

	PlaceAt(pChr, CellCentre(10, 3));
	Tick();
	EXPECT_EQ(pChr->m_LastTeleCp, 2);
	// Checkpoint 2 has no exit; checkpoint 1 has.
	PlaceAt(pChr, CellCentre(14, 3));
	// This entry is of the stopping kind, so it gets a speed to take away; the last check expects
	// zero.
	pChr->m_Phys.m_Vel = vec2(3.0f, 0.0f);
	Tick();
	EXPECT_EQ(pChr->m_Phys.m_Pos, CellCentre(20, 2));
	EXPECT_EQ(pChr->m_Phys.m_Vel, vec2(0.0f, 0.0f));
}

TEST_F(CharacterTiles, BeyondTheLayerEdgeOverADeathTileAWugDiesOnce)
{
	CMapBuilder Map = FloorMap();
	Map.SetTile(0, MAP_HEIGHT - 1, TILE_DEATH);
	CCharacter *pChr = SpawnOn(Map);
	ASSERT_TRUE(pChr);
	// The place is 300 cells to the left of the map and 300 below it, at (-9600, 10240). The
	// nearest cell of the map is the bottom left one, which holds the death tile, so leaving the
	// map and the tile can both kill in the same tick. Just one kill message may result.
	PlaceAt(pChr, vec2(-300.0f * 32.0f, (MAP_HEIGHT + 300) * 32.0f));
	ClearSent();
	Tick();
	EXPECT_EQ(Sent(NETMSGTYPE_SV_KILLMSG).size(), 1u);
	EXPECT_FALSE(Character(0));
}

// End to end: the real server with test clients

namespace {

// On one floor: a spawn, then the start line and the finish line to its right.
class CharacterTilesOnline : public CGameFixture
{
protected:
	CMapBuilder BuildMap() const override
	{
		CMapBuilder Builder = FloorMapBuilder(20, 8, 7);
		Builder.SetTile(2, 6, ENTITY_OFFSET + 1);
		Builder.SetTile(5, 6, START);
		Builder.SetTile(10, 6, FINISH);
		return Builder;
	}

	// The race start tick is the first int of the game data item in this client's snapshot. -1
	// means that the snapshot has no such item.
	int RaceStartTickSeenBy(int Index) const
	{
		const int *pGameData = SnapItem(Index, NETOBJTYPE_GAMEDATA, 0);
		return pGameData ? pGameData[0] : -1;
	}
	std::vector<std::string> ChatLines(int Index) const
	{
		std::vector<std::string> vLines;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_CHAT))
			vLines.push_back(Msg.Unpack<CNetMsg_Sv_Chat>().m_pMessage);
		return vLines;
	}
};

// A freeze tile where the wug spawns.
class CharacterTilesFrozenOnline : public CGameFixture
{
protected:
	CMapBuilder BuildMap() const override
	{
		CMapBuilder Builder = FloorMapBuilder(16, 8, 7);
		Builder.SetTile(3, 6, ENTITY_OFFSET + 1);
		Builder.SetCell(MAPLAYER_FRONT, 3, 6, {FREEZE});
		return Builder;
	}
};

// A file that can't be opened gives an empty string, so it can be polled before the file has been
// written.
std::string ReadWholeFile(const std::string &Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(CharacterTilesOnline, AFinishIsTimedFromTheStartLineAnnouncedAndRecorded)
{
	ASSERT_TRUE(EnterClients(2));
	ASSERT_TRUE(StepUntil([&] { return m_pGame->CharacterOf(0) != nullptr; }));
	CNetMsg_Cl_SetTeam Team;
	Team.m_Team = -1;
	Send(1, Team);
	// Waits until the server has made client 1 a spectator before asking it to follow client 0, as
	// following presupposes being one.
	ASSERT_TRUE(StepUntil([&] { return m_pGame->m_apPlayers[1]->GetTeam() == -1; }));
	CNetMsg_Cl_SetSpectatorMode Follow;
	Follow.m_SpecMode = CPlayer::SPEC_PLAYER;
	Follow.m_SpectatorID = 0;
	Send(1, Follow);
	ASSERT_TRUE(StepUntil([&] { return m_pGame->m_apPlayers[1]->m_SpectatorID == 0; }));
	Settle();
	// The value shown before the race, kept so that the change made by the start line can be told
	// from it.
	const int RoundStartTick = RaceStartTickSeenBy(0);
	ClearMessages();

	CNetObj_PlayerInput Input = {};
	Input.m_Direction = 1;
	Input.m_TargetX = 100;
	int aInput[sizeof(Input) / 4];
	memcpy(aInput, &Input, sizeof(aInput));
	Client(0)->SetInput(aInput, sizeof(Input) / 4);
	// Every tick on the start line starts the race anew: the clock runs from the last.
	int StartTick = RoundStartTick;
	bool SpectatorClockRan = false;
	// Steps until the racer has finished, noting the latest start tick its client was shown. The
	// spectator's clock must equal it at least once, as its snapshot may lag behind by some steps.
	ASSERT_TRUE(StepUntil([&] {
		const CCharacter *pChr = m_pGame->CharacterOf(0);
		if(RaceStartTickSeenBy(0) != RoundStartTick)
			StartTick = RaceStartTickSeenBy(0);
		SpectatorClockRan = SpectatorClockRan || (StartTick != RoundStartTick && RaceStartTickSeenBy(1) == StartTick);
		return pChr && pChr->m_RaceState == CCharacter::RACE_FINISHED;
	}));
	ASSERT_NE(StartTick, RoundStartTick);
	EXPECT_TRUE(SpectatorClockRan) << "the spectator follows the racer's clock";
	// Read before any further step, so that the server is still at the tick where the finish was
	// seen. This time has to match the one announced and the one recorded.
	const float Time = (float)(m_pServer->Tick() - StartTick) / (float)SERVER_TICK_SPEED;
	const int Minutes = (int)Time / 60;
	char aWant[128];
	// A time of 70.5 s would read 1 minute(s) and 10.50 second(s).
	str_format(aWant, sizeof(aWant), "c0 finished in: %d minute(s) %5.2f second(s)", Minutes, Time - Minutes * 60);
	ASSERT_TRUE(StepUntil([&] { return !ChatLines(0).empty() && !ChatLines(1).empty(); }, 10));
	for(const int Index : {0, 1})
		EXPECT_EQ(ChatLines(Index)[0], aWant) << Index;

	char aRecord[64];
	str_format(aRecord, sizeof(aRecord), "c0\n%g\n", Time);
	const std::string Path = m_Dir.File("records/test_record.dtb");
	// Compares only the beginning, the name and the time on a line each, so more data may follow
	// in the file. It is polled because the record need not be on disk at the tick of the finish.
	EXPECT_TRUE(StepUntil([&] { return ReadWholeFile(Path).compare(0, str_length(aRecord), aRecord) == 0; }, 50))
		<< ReadWholeFile(Path);
}

TEST_F(CharacterTilesFrozenOnline, AWugFrozenAtItsSpawnShowsItsFreeze)
{
	ASSERT_TRUE(EnterClients(1));
	ASSERT_TRUE(StepUntil([&] { return m_pGame->CharacterOf(0) != nullptr; }));
	const CCharacter *pChr = m_pGame->CharacterOf(0);
	// The owner sees when the freeze ends, as of the last freeze.
	EXPECT_TRUE(StepUntil([&] {
		// The freeze end shown is the last freeze tick plus 150. The tile keeps renewing the
		// freeze, so a snapshot can be a step behind the character; polling waits until both speak
		// of the same freeze. The check for 0 keeps a character not yet frozen from passing.
		const int *pItem = SnapItem(0, NETOBJTYPE_CHARACTER, 0);
		return pItem && pChr->m_LastFreezeTick != 0 && pItem[17] == pChr->m_LastFreezeTick + 3 * SERVER_TICK_SPEED;
	}, 20));
	const int *pItem = SnapItem(0, NETOBJTYPE_CHARACTER, 0);
	ASSERT_TRUE(pItem);
	// While frozen the wug is shown holding the ninja and blinking, whatever weapon it really has.
	EXPECT_EQ(pItem[18], CCharacter::WEAPON_NINJA);
	EXPECT_EQ(pItem[19], CCharacter::EMOTE_BLINK);
}
