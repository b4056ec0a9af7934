/*
 * Tests characters at three levels. The first fixture builds them directly in a bare world and
 * calls their methods; the second runs a game on a fake server, feeds it inputs and commands tick
 * by tick, and reads the snapshots and messages it produced; the third runs the real server and
 * looks at what connected test clients received. Tests that count messages clear the earlier ones
 * before the action they examine. Some rules are checked both in the game and online, so a change
 * to kills, restarts or spectating can fail in two places.
 */
#include "game_harness.h"
#include "game_test_helpers.h"
#include "world_test_helpers.h"

#include <game/mapitems_game.h>
#include <game/server/entityworld.h>
#include <game/teamscore.h>

#include <cstdio>
#include <cstring>

namespace {

const int MAP_SIZE = 40;

// Fields of the character item after its core.
enum
{
	ITEM_TICK = 0,
	// The four names after this one count up from 15 to 19. The whole item has 22 integers, and
	// the size checks against NUM_ITEM_INTS fail when the layout changes length.
	ITEM_HEALTH = 15,
	ITEM_ARMOR,
	ITEM_AMMO,
	ITEM_WEAPON,
	ITEM_EMOTE,
	NUM_ITEM_INTS = 22,
};

// EXPECT_DEATH matches its pattern against what the dying child process writes to stderr, so each
// death statement adds this sink first to get the log lines there.
void StderrSink(const char *pLine)
{
	fprintf(stderr, "%s\n", pLine);
}

CNetObj_PlayerInput MakeInput(int Direction, int TargetX, int TargetY, int Jump = 0, int Hook = 0, int Fire = 0)
{
	// The empty initializer zeroes the fields that have no parameter here, so two inputs built
	// alike are alike throughout.
	CNetObj_PlayerInput Input = {};
	Input.m_Direction = Direction;
	Input.m_TargetX = TargetX;
	Input.m_TargetY = TargetY;
	Input.m_Jump = Jump;
	Input.m_Hook = Hook;
	Input.m_Fire = Fire;
	return Input;
}

// A character in a world of its own, without a player.
class CharacterAlone : public ::testing::Test
{
protected:
	// Members are destroyed in reverse order, so the world goes before the teams and the context
	// it was given pointers to.
	CTestWorldContext m_Context;
	CTeamsCore m_Teams;
	CEntityWorld m_World;

	void SetUp() override
	{
		ASSERT_TRUE(m_Context.LoadMap(CMapBuilder(MAP_SIZE, MAP_SIZE)));
		m_World.SetGameServer(&m_Context);
	}

	// The first id goes to operator new, the second to the constructor. An id can be taken again
	// only after its character was deleted, which is why the tests below delete what they create.
	CCharacter *New(int ClientID) { return new(ClientID) CCharacter(&m_World, ClientID, &m_Teams); }
};
using CharacterAloneDeathTest = CharacterAlone;

// A room with a floor at row 20, a ceiling at row 10 and walls at columns 2
// and 37; one spawn tile at (5, 19) and one at (30, 19).
CMapBuilder Room()
{
	CMapBuilder Builder(MAP_SIZE, MAP_SIZE);
	for(int i = 2; i < 38; i++)
	{
		// One index serves both directions: as a column it draws floor and ceiling, as a row it
		// draws the walls, which therefore run from row 2 to row 37, beyond the floor.
		Builder.SetTile(i, 20, TILE_SOLID);
		Builder.SetTile(i, 10, TILE_SOLID);
		Builder.SetTile(2, i, TILE_SOLID);
		Builder.SetTile(37, i, TILE_SOLID);
	}
	Builder.SetTile(5, 19, ENTITY_OFFSET + 1);
	Builder.SetTile(30, 19, ENTITY_OFFSET + 1);
	return Builder;
}

class CharacterInGame : public CGameHarness
{
protected:
	// The character of client 0, spawned and standing still in the room.
	void StandInRoom()
	{
		StartMap(Room());
		Join(0);
		TickUntil(50);
		ASSERT_TRUE(Character(0));
		vec2 Before;
		// Rest means that a whole tick left the position exactly unchanged. Testing after the tick
		// guarantees that at least one is run before the comparison counts.
		do
		{
			Before = Character(0)->m_Pos;
			Tick();
		} while(Character(0)->m_Pos != Before);
	}

	// Takes a new snapshot on every call and gives the integers of one character's item, or an
	// empty vector if that client is not shown it. Callers that index the result directly rely on
	// the character being visible. Tests pass -1 for a snapshot that belongs to no single client.
	std::vector<int> CharacterItem(int SnappingClient, int ClientID)
	{
		for(const CFakeServer::CItem &Item : Snap(SnappingClient, NETOBJTYPE_CHARACTER))
			if(Item.m_ID == ClientID)
				return ItemInts(Item);
		return {};
	}

	int NumEvents(int SnappingClient, int Type) { return (int)Snap(SnappingClient, Type).size(); }
};

} // namespace

// Pool and input

TEST(CharacterInput, CountInputTransitions)
{
	// Each row holds the old count, the new count, the presses and the releases. The count wraps
	// after 63, and a step onto an odd number is a press. From 1 to 4 the steps are 2, 3 and 4:
	// one press, two releases. From 10 to 9 it goes 63 steps round, 32 presses and 31 releases.
	const int aaRows[][4] = {
		{0, 0, 0, 0},
		{0, 1, 1, 0},
		{1, 2, 0, 1},
		{1, 4, 1, 2},
		{63, 1, 1, 1},
		{64, 65, 1, 0},
		{10, 9, 32, 31},
		{-1, 0, 0, 1},
	};
	for(const auto &aRow : aaRows)
	{
		// No row expects -1, so an output that is never written fails the check.
		int Presses = -1, Releases = -1;
		CCharacter::CountInputTransitions(aRow[0], aRow[1], &Presses, &Releases);
		EXPECT_EQ(Presses, aRow[2]) << aRow[0] << " to " << aRow[1];
		EXPECT_EQ(Releases, aRow[3]) << aRow[0] << " to " << aRow[1];
	}
}

TEST_F(CharacterAloneDeathTest, PoolSlotsAreCheckedOnEveryUse)
{
	// Each death statement runs in a child process, so nothing it does changes the pool seen by
	// the statements after it. Slot 3 stays taken until the plain delete below.
	CCharacter *pChr = New(3);
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			New(64);
		},
		R"(character\.cpp\([0-9]+\): invalid id)");
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			New(3);
		},
		R"(src/game/server/entities/character\.cpp\([0-9]+\): already used)");
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			CCharacter::operator delete(pChr, 4);
		},
		R"(character\.cpp\([0-9]+\): not used)");
	// With slot 4 now taken, the same call as before gets past the check for an unused slot and
	// fails on the mismatch between the pointer and the id.
	CCharacter *pOther = New(4);
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			CCharacter::operator delete(pChr, 4);
		},
		R"(character\.cpp\([0-9]+\): invalid id)");
	delete pChr;
	// Calling the operator directly gives the slot back a second time without running a destructor
	// on the object that is already gone.
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			CCharacter::operator delete(pChr);
		},
		R"(character\.cpp\([0-9]+\): not used)");
	// The slot is free again.
	delete New(3);
	delete pOther;
}

TEST_F(CharacterAlone, ResetInputReleasesWhatIsHeld)
{
	// An odd fire count is a button held down. 7 is released by counting on to 8, 63 wraps to 0,
	// and 62 is already released and stays.
	const struct
	{
		int m_Fire;
		int m_WantFire;
	} aRows[] = {{7, 8}, {63, 0}, {62, 62}};
	for(const auto &Row : aRows)
	{
		CCharacter *pChr = New(0);
		CNetObj_PlayerInput Input = MakeInput(1, 5, 5, 1);
		Input.m_Fire = Row.m_Fire;
		pChr->OnPredictedInput(&Input);
		pChr->OnDirectInput(&Input);
		pChr->ResetInput();
		// A character keeps two inputs, and the reset has to reach both. The aim is not something
		// held, so the target must survive in each.
		for(const CNetObj_PlayerInput *pInput : {&pChr->PredictedInput(), &pChr->LatestInput()})
		{
			EXPECT_EQ(pInput->m_Direction, 0) << Row.m_Fire;
			EXPECT_EQ(pInput->m_Jump, 0) << Row.m_Fire;
			EXPECT_EQ(pInput->m_Fire, Row.m_WantFire) << Row.m_Fire;
			EXPECT_EQ(pInput->m_TargetX, 5) << Row.m_Fire;
			EXPECT_EQ(pInput->m_TargetY, 5) << Row.m_Fire;
		}
		// Frees slot 0, which the next row takes again.
		delete pChr;
	}
}

TEST_F(CharacterAlone, AZeroTargetLooksUp)
{
	CCharacter *pChr = New(0);
	const CNetObj_PlayerInput Input = MakeInput(0, 0, 0);
	pChr->OnDirectInput(&Input);
	pChr->OnPredictedInput(&Input);
	// A target of (0, 0) has no direction. It is replaced by (0, -1), which points up because y
	// grows downward.
	EXPECT_EQ(pChr->LatestInput().m_TargetX, 0);
	EXPECT_EQ(pChr->LatestInput().m_TargetY, -1);
	EXPECT_EQ(pChr->PredictedInput().m_TargetY, -1);
	delete pChr;
}

TEST_F(CharacterAlone, HitsPushAndHurtOnlyWithDamage)
{
	CCharacter *pChr = New(0);
	// The end of the pain emote is counted from the current tick: 400 + 25 = 425.
	m_Context.m_Server.m_CurrentGameTick = 400;
	pChr->TakeDamage(vec2(1.0f, -2.0f), vec2(0.0f, 0.0f), 0, 1, 0);
	EXPECT_EQ(pChr->m_Phys.m_Vel, vec2(1.0f, -2.0f));
	EXPECT_EQ(pChr->m_Emote, CCharacter::EMOTE_NORMAL);
	EXPECT_EQ(pChr->m_EmoteEndTick, -1);
	// The force adds to the velocity of the first hit, 1.0 + 0.5 = 1.5, while the emote, untouched
	// by the hit without damage, changes only now.
	EXPECT_TRUE(pChr->TakeDamage(vec2(0.5f, 0.0f), vec2(0.0f, 0.0f), 3, 1, 0));
	EXPECT_EQ(pChr->m_Phys.m_Vel, vec2(1.5f, -2.0f));
	EXPECT_EQ(pChr->m_Emote, CCharacter::EMOTE_PAIN);
	EXPECT_EQ(pChr->m_EmoteEndTick, 425);
	delete pChr;
}

// In the game

TEST_F(CharacterInGame, ItsItemShowsHealthAndArmorToItsOwnerOnly)
{
	StartMap(Room());
	Join(0);
	Join(1);
	TickUntil(50);
	ASSERT_TRUE(Character(0) && Character(1));
	const std::vector<int> vOwn = CharacterItem(0, 0);
	ASSERT_EQ(vOwn.size(), (size_t)NUM_ITEM_INTS);
	EXPECT_EQ(vOwn[ITEM_HEALTH], 10);
	EXPECT_EQ(vOwn[ITEM_ARMOR], 10);
	EXPECT_EQ(vOwn[ITEM_AMMO], 0);
	EXPECT_EQ(vOwn[ITEM_WEAPON], CCharacter::WEAPON_GUN);
	// Takes distance out of the question, so the item is there and only its hidden fields are
	// examined.
	Player(1)->m_ShowAll = true;
	const std::vector<int> vOther = CharacterItem(1, 0);
	ASSERT_EQ(vOther.size(), (size_t)NUM_ITEM_INTS);
	EXPECT_EQ(vOther[ITEM_HEALTH], 0);
	EXPECT_EQ(vOther[ITEM_ARMOR], 0);
	EXPECT_EQ(vOther[ITEM_WEAPON], CCharacter::WEAPON_GUN);
	EXPECT_EQ(CharacterItem(-1, 0)[ITEM_HEALTH], 10);
}

TEST_F(CharacterInGame, MovesAsALoneCoreWithTheSameInputs)
{
	StartMap(Room());
	Join(0);
	TickUntil(50);
	CCharacter *pChr = Character(0);
	ASSERT_TRUE(pChr);

	// A second world with one core of its own, sharing the game's collision, teams, teleport exits
	// and random source and copying its tuning. It gets the same inputs and must stay identical to
	// the game's character tick by tick.
	CWorldCore World;
	World.m_Tuning = m_pGame->m_GlobalTuning;
	CCharacterCore Core;
	Core.Reset();
	CGameControllerFenrak *pController = m_pGame->m_pController.get();
	Core.Init(&World, &m_pGame->m_Collision, &pController->m_Teams.m_Core, &pController->m_TeleExits, &pController->m_Random);
	Core.m_Id = 0;
	Core.m_Pos = pChr->m_Pos;
	// The slot in the world has to match the id set above.
	World.m_apCharacters[0] = &Core;

	std::vector<CNetObj_PlayerInput> vInputs;
	for(int i = 0; i < 30; i++)
		vInputs.push_back(MakeInput(1, 100, 0));
	for(int i = 0; i < 10; i++)
		vInputs.push_back(MakeInput(1, 100, -50, i < 3));
	// Moves left for 40 ticks with the hook held toward a point steeply above, and jump pressed
	// for two ticks out of every twelve.
	for(int i = 0; i < 40; i++)
		vInputs.push_back(MakeInput(-1, -60, -300, i % 12 < 2, 1));
	// The hook is let go for 21 ticks and then held for the last 19. The zero target also covers
	// the replacement made in the loop.
	for(int i = 0; i < 40; i++)
		vInputs.push_back(MakeInput(0, 0, 0, 0, i > 20));
	const vec2 SpawnPos = pChr->m_Pos;
	bool Grabbed = false;
	for(const CNetObj_PlayerInput &Input : vInputs)
	{
		Step(0, Input);
		Core.m_Input = Input;
		// The lone core is handed its input directly and not through a character, so the
		// replacement of a zero target has to be repeated here.
		if(Core.m_Input.m_TargetX == 0 && Core.m_Input.m_TargetY == 0)
			Core.m_Input.m_TargetY = -1;
		Core.Tick(true);
		Core.Move();
		Core.Quantize();

		// A death and respawn would leave pChr pointing at a character that is gone.
		ASSERT_EQ(pChr, Character(0));
		// Both are zeroed first, so bytes that Write does not set cannot make memcmp differ.
		CNetObj_CharacterCore Want = {}, Got = {};
		Core.Write(&Want);
		pChr->m_Phys.Write(&Got);
		ASSERT_EQ(memcmp(&Want, &Got, sizeof(Want)), 0) << "tick " << m_Server.Tick();
		// Comparing bytes is stricter than comparing floats: it tells 0.0 from -0.0.
		ASSERT_EQ(memcmp(&Core.m_Pos, &pChr->m_Phys.m_Pos, sizeof(vec2)), 0) << "tick " << m_Server.Tick();
		ASSERT_EQ(memcmp(&Core.m_Vel, &pChr->m_Phys.m_Vel, sizeof(vec2)), 0) << "tick " << m_Server.Tick();
		ASSERT_EQ(pChr->m_Pos, Core.m_Pos);
		Grabbed = Grabbed || Core.m_HookState == HOOK_GRABBED;
	}
	// Shows that the inputs really led to a hook hold and to movement; two cores that merely stood
	// still would agree as well.
	EXPECT_TRUE(Grabbed) << "the hook held on to the ceiling";
	EXPECT_NE(Core.m_Pos.x, SpawnPos.x) << "the inputs moved it";
}

TEST_F(CharacterInGame, ClientsGetTheCoreAgainEveryThreeSecondsWhenTheyPredictItRight)
{
	StandInRoom();
	// Collects the different values of the tick field. The first is the one already in force when
	// the loop starts, so its distance to the second is a full interval too.
	std::vector<int> vSyncTicks;
	int LastSync = -1;
	for(int i = 0; i < 500; i++)
	{
		Tick();
		const int Sync = CharacterItem(0, 0)[ITEM_TICK];
		if(Sync != LastSync)
			vSyncTicks.push_back(Sync);
		LastSync = Sync;
	}
	// An interval is 151 ticks, one more than three seconds of 50, so 500 ticks hold at least
	// three changes. Without this check the loop below could pass with nothing to compare.
	ASSERT_GE(vSyncTicks.size(), 3u);
	for(size_t i = 1; i < vSyncTicks.size(); i++)
		EXPECT_EQ(vSyncTicks[i] - vSyncTicks[i - 1], 151) << i;
}

TEST_F(CharacterInGame, IdleEyesBlink)
{
	g_Config.m_Events = 0;
	StartMap(Room());
	Join(0);
	TickUntil(999);
	ASSERT_TRUE(Character(0));
	// The input changes in tick 1000, and the rest is measured from there: after 245 ticks the
	// eyes are still normal, after 246 they blink, and after 250 they are normal again.
	Step(0, MakeInput(1, 10, 10));
	ASSERT_EQ(m_Server.Tick(), 1000);
	TickUntil(1245);
	EXPECT_EQ(CharacterItem(0, 0)[ITEM_EMOTE], CCharacter::EMOTE_NORMAL);
	Tick();
	EXPECT_EQ(CharacterItem(0, 0)[ITEM_EMOTE], CCharacter::EMOTE_BLINK);
	TickUntil(1250);
	EXPECT_EQ(CharacterItem(0, 0)[ITEM_EMOTE], CCharacter::EMOTE_NORMAL);
}

TEST_F(CharacterInGame, TheHalloweenEmoticonGoesOutOnceATick)
{
	StartMap(Room());
	Join(0);
	Join(1);
	TickUntil(50);
	ASSERT_TRUE(Character(0));
	Player(0)->m_HalloweenEvent = true;
	Player(1)->m_ShowAll = true;
	// Without input the change tick is -1: the emoticon is due from tick 1195.
	TickUntil(1194);
	// Snapping is what can send the emoticon, so a snapshot is taken one tick early just to show
	// that nothing goes out yet.
	CharacterItem(0, 0);
	EXPECT_TRUE(Sent(NETMSGTYPE_SV_EMOTICON).empty());
	Tick();
	// Three snapshots of the same tick, for both clients and for -1, must lead to one message and
	// not to one for each viewer.
	m_pGame->Snap(0);
	m_pGame->Snap(1);
	m_pGame->Snap(-1);
	m_pGame->PostSnap();
	const std::vector<CFakeServer::CSentMsg> vEmoticons = Sent(NETMSGTYPE_SV_EMOTICON);
	ASSERT_EQ(vEmoticons.size(), 1u);
	EXPECT_EQ(MsgInts(vEmoticons[0], 2), (std::vector<int>{0, 7}));
}

TEST_F(CharacterInGame, DeathIsAnnouncedAndSeen)
{
	g_Config.m_ConsoleOutputLevel = 2;
	StandInRoom();
	// The result is dropped on purpose: this uses up earlier events, so the lists after the kill
	// hold only those of the death.
	SnapAll(-1);
	m_Server.m_vSentMsgs.clear();
	// Copied now because the character is gone after the kill. The events carry whole numbers, so
	// the expected coordinates are truncated from it.
	const vec2 Pos = Character(0)->m_Pos;
	Player(0)->KillCharacter(-2);
	const std::vector<CFakeServer::CSentMsg> vKills = Sent(NETMSGTYPE_SV_KILLMSG);
	ASSERT_EQ(vKills.size(), 1u);
	EXPECT_EQ(vKills[0].m_ClientID, -1);
	// Killer, victim, weapon and special, the same four values as in the log line below.
	EXPECT_EQ(MsgInts(vKills[0], 4), (std::vector<int>{0, 0, -2, 0}));
	EXPECT_TRUE(m_Log.HasMessage("game", "kill killer='0:0:abc' victim='0:0:abc' weapon=-2 special=0"));
	EXPECT_EQ(Player(0)->m_DieTick, m_Server.Tick());

	const std::vector<CFakeServer::CItem> vItems = SnapAll(-1);
	const int x = (int)Pos.x, y = (int)Pos.y;
	EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_DEATH), (std::vector<std::vector<int>>{{x, y, 0}}));
	EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_SOUNDWORLD), (std::vector<std::vector<int>>{{x, y, 16}}));
	EXPECT_TRUE(ItemsOfType(vItems, NETOBJTYPE_CHARACTER).empty());
}

TEST_F(CharacterInGame, APausedPlayerLeavesTheWorldOnceItStandsStill)
{
	Execute("sv_pause_messages 1");
	Execute("sv_pause_frequency 1");
	StandInRoom();
	SnapAll(-1);
	m_Server.m_vSentMsgs.clear();
	const int PauseTick = m_Server.Tick();
	const vec2 Pos = Character(0)->m_Pos;
	const int x = (int)Pos.x, y = (int)Pos.y;

	EXPECT_EQ(Player(0)->SetPaused(CPlayer::PAUSE_SPEC, false), CPlayer::PAUSE_SPEC);
	EXPECT_EQ(ChatTo(-1), (std::vector<std::string>{"'abc' speced"}));
	const std::vector<CFakeServer::CSentMsg> vTeams = Sent(NETMSGTYPE_SV_TEAM);
	ASSERT_EQ(vTeams.size(), 1u);
	EXPECT_EQ(vTeams[0].m_ClientID, 0);
	EXPECT_EQ(MsgInts(vTeams[0], 4), (std::vector<int>{0, -1, 1, PauseTick}));

	// The pause takes the character out in the next tick. Others see the effect and sound of a
	// death, yet no character item is left even for its owner.
	Tick();
	std::vector<CFakeServer::CItem> vItems = SnapAll(-1);
	EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_DEATH), (std::vector<std::vector<int>>{{x, y, 0}}));
	EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_SOUNDWORLD), (std::vector<std::vector<int>>{{x, y, 16}}));
	EXPECT_TRUE(ItemsOfType(vItems, NETOBJTYPE_CHARACTER).empty());
	EXPECT_TRUE(CharacterItem(0, 0).empty());

	// Refused because less than a second has passed since PauseTick: the returned state is still
	// the old one. Fifty ticks after the pause the same call succeeds.
	EXPECT_EQ(Player(0)->SetPaused(CPlayer::PAUSE_NONE, false), CPlayer::PAUSE_SPEC);
	EXPECT_EQ(ChatTo(0), (std::vector<std::string>{"Can't /spec that quickly."}));
	TickUntil(PauseTick + 50);
	EXPECT_EQ(Player(0)->SetPaused(CPlayer::PAUSE_NONE, false), CPlayer::PAUSE_NONE);
	EXPECT_EQ(ChatTo(-1), (std::vector<std::string>{"'abc' speced", "'abc' resumed"}));
	vItems = SnapAll(-1);
	// The character comes back where it was paused, not at a spawn tile.
	EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_SPAWN), (std::vector<std::vector<int>>{{x, y}}));
	EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_CHARACTER).size(), 1u);
}

TEST_F(CharacterInGame, ARestartRespawnsEveryoneWithoutKilling)
{
	StartMap(Room());
	Join(0);
	Join(1);
	TickUntil(60);
	ASSERT_TRUE(Character(0) && Character(1));
	m_Server.m_vSentMsgs.clear();
	Execute("restart");
	// The restart takes two ticks: the first removes the characters, the second brings them back.
	Tick();
	EXPECT_FALSE(Player(0)->GetCharacter());
	EXPECT_FALSE(Player(1)->GetCharacter());
	Tick();
	EXPECT_TRUE(Character(0));
	EXPECT_TRUE(Character(1));
	EXPECT_TRUE(Sent(NETMSGTYPE_SV_KILLMSG).empty());
}

TEST_F(CharacterInGame, AfterARestartIntoAPauseNoCharacterIsDrawn)
{
	StartMap(Room());
	Join(0);
	TickUntil(60);
	ASSERT_TRUE(Character(0));
	m_Server.m_vSentMsgs.clear();
	Execute("restart; pausegame");
	for(int i = 0; i < 3; i++)
	{
		// While the world is paused the removal waits. The player still owns a character that is
		// no longer alive, and no snapshot may show it.
		Tick();
		ASSERT_TRUE(Player(0)->GetCharacter()) << "waits for the world to run";
		EXPECT_FALSE(Player(0)->GetCharacter()->IsAlive());
		EXPECT_TRUE(CharacterItem(0, 0).empty());
		EXPECT_TRUE(CharacterItem(-1, 0).empty());
	}
	// The command toggles, so this lets the world run and the usual two ticks of a restart follow.
	Execute("pausegame");
	Tick();
	EXPECT_FALSE(Player(0)->GetCharacter());
	Tick();
	EXPECT_TRUE(Character(0));
	EXPECT_TRUE(Sent(NETMSGTYPE_SV_KILLMSG).empty());
}

TEST_F(CharacterInGame, JoiningTheSpectatorsKillsBeforeTheTeamChange)
{
	StandInRoom();
	m_Server.m_vSentMsgs.clear();
	Player(0)->SetTeam(-1, true);
	// Only the ids of the two message types are kept, in the order of sending, so other messages
	// in between do not matter.
	std::vector<int> vIds;
	for(const CFakeServer::CSentMsg &Msg : m_Server.m_vSentMsgs)
		if(Msg.m_MsgID == NETMSGTYPE_SV_KILLMSG || Msg.m_MsgID == NETMSGTYPE_SV_TEAM)
			vIds.push_back(Msg.m_MsgID);
	EXPECT_EQ(vIds, (std::vector<int>{NETMSGTYPE_SV_KILLMSG, NETMSGTYPE_SV_TEAM}));
	EXPECT_EQ(MsgInts(Sent(NETMSGTYPE_SV_KILLMSG)[0], 4), (std::vector<int>{0, 0, -3, 0}));
}

TEST_F(CharacterInGame, TimersStandStillWhileTheWorldIsPaused)
{
	StandInRoom();
	// No force and one point of damage: it is there only to start the pain emote, whose end tick
	// is then watched.
	Character(0)->TakeDamage(vec2(0.0f, 0.0f), vec2(0.0f, 0.0f), 1, 0, 0);
	const int EmoteEnd = Character(0)->m_EmoteEndTick;
	Execute("pausegame");
	for(int i = 0; i < 10; i++)
		Tick();
	// Ten paused ticks push the end back by ten, so the time left stays the same. The running tick
	// after the pause leaves it alone.
	EXPECT_EQ(Character(0)->m_EmoteEndTick, EmoteEnd + 10);
	Execute("pausegame");
	Tick();
	EXPECT_EQ(Character(0)->m_EmoteEndTick, EmoteEnd + 10);
}

TEST_F(CharacterInGame, OnlyShowAllSeesCharactersFarAway)
{
	StandInRoom();
	Join(1);
	Player(1)->SetTeam(-1, false);
	Player(1)->m_ViewPos = Character(0)->m_Pos + vec2(1001.0f, 0.0f);
	EXPECT_TRUE(CharacterItem(1, 0).empty());
	Player(1)->m_ShowAll = true;
	Player(1)->m_ViewPos = Character(0)->m_Pos + vec2(1001.0f, 0.0f);
	EXPECT_FALSE(CharacterItem(1, 0).empty());
	// Nobody joined as client 7, so snapping for it must give nothing instead of reading a player
	// that does not exist.
	EXPECT_TRUE(CharacterItem(7, 0).empty()) << "a client without a player";
}

TEST_F(CharacterInGame, OtherRaceTeamsAreHiddenUnlessShown)
{
	StartMap(Room());
	Join(0);
	Join(1);
	Join(2);
	TickUntil(50);
	ASSERT_TRUE(Character(0) && Character(1) && Character(2));
	CTeamsCore &Teams = m_pGame->m_pController->m_Teams.m_Core;
	// Client 0, in race team 1, is the one looked at. Client 2 in team 2 is there to be followed,
	// and client 1 is the viewer whose team changes with each row.
	Teams.SetTeam(0, 1);
	Teams.SetTeam(2, 2);
	Player(1)->m_ShowAll = true;

	enum
	{
		PLAYING,
		FOLLOWING_2,
		FREE_VIEW,
	};
	const struct
	{
		const char *m_pName;
		int m_View;
		int m_ViewerTeam;
		bool m_ShowOthers;
		bool m_Super;
		bool m_SpecTeam;
		bool m_WantSeen;
	} aRows[] = {
		{"same team", PLAYING, 1, false, false, false, true},
		{"other team", PLAYING, 0, false, false, false, false},
		{"other team shown", PLAYING, 0, true, false, false, true},
		{"super viewer", PLAYING, 0, false, true, false, true},
		{"following another team", FOLLOWING_2, 1, false, false, false, false},
		{"following another team, shown", FOLLOWING_2, 1, true, false, false, true},
		{"free view", FREE_VIEW, 0, false, false, false, true},
		{"free view of its own team", FREE_VIEW, 0, false, false, true, false},
		{"free view of its own team, which it is", FREE_VIEW, 1, false, false, true, true},
	};
	// The rows share one game and depend on their order: the playing rows come first because the
	// later ones move the viewer to the spectators and none brings it back. When following, the
	// team of the followed client counts: a viewer in team 1 following client 2 does not see team
	// 1.
	for(const auto &Row : aRows)
	{
		Teams.SetTeam(1, Row.m_ViewerTeam);
		Player(1)->m_ShowOthers = Row.m_ShowOthers;
		Player(1)->m_SpecTeam = Row.m_SpecTeam;
		if(Row.m_View == PLAYING)
			Character(1)->m_IsSuper = Row.m_Super;
		else if(Player(1)->GetTeam() != -1)
			Player(1)->SetTeam(-1, false);
		if(Row.m_View == FOLLOWING_2)
			Player(1)->SetSpectating(CPlayer::SPEC_PLAYER, 2);
		if(Row.m_View == FREE_VIEW)
			Player(1)->SetSpectating(CPlayer::SPEC_FREEVIEW, -1);
		EXPECT_EQ(!CharacterItem(1, 0).empty(), Row.m_WantSeen) << Row.m_pName;
	}
}

// End to end: the real server with test clients

namespace {

// Two spawn tiles on a floor at row 7.
class CharacterOnline : public CGameFixture
{
protected:
	CMapBuilder BuildMap() const override
	{
		CMapBuilder Builder = FloorMapBuilder(16, 8, 7);
		Builder.SetTile(3, 6, ENTITY_OFFSET + 1);
		Builder.SetTile(12, 6, ENTITY_OFFSET + 1);
		return Builder;
	}

	// The item of the client's character in what Index got last, as integers.
	std::vector<int> CharacterItemOf(int Index, int ClientID) const
	{
		// Before the first snapshot arrives the pointer is null, which gives the same empty result
		// as a missing character. Item sizes are in bytes, hence the division by 4.
		const CSnapshot *pSnap = Client(Index)->Snapshot();
		const int Item = pSnap ? pSnap->GetItemIndex(NETOBJTYPE_CHARACTER, ClientID) : -1;
		if(Item < 0)
			return {};
		const int *pData = pSnap->GetItem(Item)->Data();
		return std::vector<int>(pData, pData + pSnap->GetItemSize(Item) / 4);
	}
	// The events of the type in what Index got last, each as integers.
	std::vector<std::vector<int>> EventsOf(int Index, int Type) const
	{
		std::vector<std::vector<int>> vEvents;
		const CSnapshot *pSnap = Client(Index)->Snapshot();
		for(int i = 0; pSnap && i < pSnap->NumItems(); i++)
		{
			if(pSnap->GetItemType(i) != Type)
				continue;
			const int *pData = pSnap->GetItem(i)->Data();
			vEvents.emplace_back(pData, pData + pSnap->GetItemSize(i) / 4);
		}
		return vEvents;
	}
	bool HasCharacter(int Index, int ClientID) const { return !CharacterItemOf(Index, ClientID).empty(); }
	std::vector<std::vector<int>> KillMessages(int Index) const
	{
		std::vector<std::vector<int>> vKills;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_KILLMSG))
			vKills.push_back(Msg.Ints(4));
		return vKills;
	}
};

// Messages that ask for a kill or an emote, with nothing rate-limited but kills.
class CharacterOnlineUnlimited : public CharacterOnline
{
protected:
	std::string StartSettings() const override { return "sv_spamprotection 0; events 0; console_output_level 2"; }
};

} // namespace

TEST_F(CharacterOnline, TheFirstCharacterComesAtASpawnASecondAfterTheClientIsReady)
{
	ASSERT_TRUE(AddClient("c0"));
	ASSERT_TRUE(StepUntil([&] { return m_pGame->m_apPlayers[0] != nullptr; }));
	const int ReadyTick = m_pServer->Tick();
	ASSERT_TRUE(AddClient("c1"));
	ASSERT_TRUE(StepUntil([&] { return !CharacterItemOf(0, 0).empty(); }));
	// A second is 50 ticks. The upper bound leaves ten more for the snapshot to reach the client.
	EXPECT_GE(m_pServer->Tick() - ReadyTick, 50);
	EXPECT_LE(m_pServer->Tick() - ReadyTick, 60);

	Settle();
	const std::vector<int> vOwn = CharacterItemOf(0, 0);
	ASSERT_EQ(vOwn.size(), (size_t)NUM_ITEM_INTS);
	// Integers 1 and 2 are the position. The spawn tile (3, 6) has its centre at 3 * 32 + 16 = 112
	// and 6 * 32 + 16 = 208.
	EXPECT_EQ(vOwn[1], 112) << "x of the spawn";
	EXPECT_NEAR(vOwn[2], 208, 2) << "y of the spawn, come to rest";
	EXPECT_EQ(vOwn[ITEM_HEALTH], 10);
	EXPECT_EQ(vOwn[ITEM_ARMOR], 10);
	EXPECT_EQ(vOwn[ITEM_WEAPON], 1);
	EXPECT_EQ(vOwn[ITEM_AMMO], 0);
	const std::vector<int> vOther = CharacterItemOf(1, 0);
	ASSERT_EQ(vOther.size(), (size_t)NUM_ITEM_INTS);
	EXPECT_EQ(vOther[ITEM_HEALTH], 0);
	EXPECT_EQ(vOther[ITEM_ARMOR], 0);
}

TEST_F(CharacterOnline, ARestartRespawnsEveryPlayerWithoutAKill)
{
	ASSERT_TRUE(EnterClients(2));
	ASSERT_TRUE(StepUntil([&] { return !CharacterItemOf(0, 0).empty() && !CharacterItemOf(0, 1).empty(); }));
	ClearMessages();
	Execute("restart");
	// The gap is looked for on the server after a single pass, since by the time the clients have
	// settled the characters are back.
	Pass();
	EXPECT_FALSE(m_pGame->m_apPlayers[0]->GetCharacter());
	EXPECT_FALSE(m_pGame->m_apPlayers[1]->GetCharacter());
	Settle();
	EXPECT_FALSE(CharacterItemOf(0, 0).empty());
	EXPECT_FALSE(CharacterItemOf(0, 1).empty());
	EXPECT_TRUE(Messages(0).Of(NETMSGTYPE_SV_KILLMSG).empty());
	EXPECT_TRUE(Messages(1).Of(NETMSGTYPE_SV_KILLMSG).empty());
}

TEST_F(CharacterOnline, ARestartIntoAPauseShowsNoCharacter)
{
	ASSERT_TRUE(EnterClients(1));
	ASSERT_TRUE(StepUntil([&] { return !CharacterItemOf(0, 0).empty(); }));
	const int SnapshotTick = Client(0)->SnapshotTick();
	Execute("restart; pausegame");
	Settle();
	// Without newer snapshots, an empty item would say nothing about the pause.
	EXPECT_GT(Client(0)->SnapshotTick(), SnapshotTick) << "snapshots go on";
	EXPECT_TRUE(CharacterItemOf(0, 0).empty());
	EXPECT_TRUE(Messages(0).Of(NETMSGTYPE_SV_KILLMSG).empty());
}

TEST_F(CharacterOnlineUnlimited, AKillRequestKillsOnceInThreeSeconds)
{
	ASSERT_TRUE(EnterClients(2));
	ASSERT_TRUE(StepUntil([&] { return HasCharacter(1, 0) && HasCharacter(1, 1); }));
	ClearMessages();
	Send(0, CNetMsg_Cl_Kill());
	// EventsOf reads only the latest snapshot, so the wait has to stop at the one that carries the
	// death.
	ASSERT_TRUE(StepUntil([&] { return !EventsOf(1, NETOBJTYPE_DEATH).empty(); }));
	const std::vector<std::vector<int>> vDeaths = EventsOf(1, NETOBJTYPE_DEATH);
	ASSERT_EQ(vDeaths.size(), 1u);
	ASSERT_EQ(vDeaths[0].size(), 3u);
	EXPECT_EQ(vDeaths[0][2], 0);
	const std::vector<std::vector<int>> vSounds = EventsOf(1, NETOBJTYPE_SOUNDWORLD);
	EXPECT_EQ(vSounds, (std::vector<std::vector<int>>{{vDeaths[0][0], vDeaths[0][1], 16}}));
	Settle();
	for(int i = 0; i < 2; i++)
		EXPECT_EQ(KillMessages(i), (std::vector<std::vector<int>>{{0, 0, -2, 0}})) << i;
	EXPECT_TRUE(m_Log.HasMessage("game", "kill killer='0:0:c0' victim='0:0:c0' weapon=-2 special=0"));

	// Once back, the next request within three seconds is not heard.
	ASSERT_TRUE(StepUntil([&] { return HasCharacter(1, 0); }));
	// Drops the message of the first kill, so the empty list below speaks only for the second
	// request.
	ClearMessages();
	Send(0, CNetMsg_Cl_Kill());
	Settle();
	EXPECT_TRUE(KillMessages(1).empty());
	EXPECT_TRUE(HasCharacter(1, 0));
	StepTicks(3 * SERVER_TICK_SPEED);
	Send(0, CNetMsg_Cl_Kill());
	Settle();
	EXPECT_EQ(KillMessages(1), (std::vector<std::vector<int>>{{0, 0, -2, 0}}));
}

TEST_F(CharacterOnlineUnlimited, APlayerJoiningTheSpectatorsDiesFirst)
{
	ASSERT_TRUE(EnterClients(2));
	ASSERT_TRUE(StepUntil([&] { return HasCharacter(1, 0); }));
	ClearMessages();
	CNetMsg_Cl_SetTeam Msg;
	Msg.m_Team = -1;
	Send(0, Msg);
	Settle();
	// Client 1 is the one asked, so this checks the order in which another client receives the two
	// messages.
	std::vector<int> vIds;
	for(const int ID : Messages(1).Ids())
		if(ID == NETMSGTYPE_SV_KILLMSG || ID == NETMSGTYPE_SV_TEAM)
			vIds.push_back(ID);
	EXPECT_EQ(vIds, (std::vector<int>{NETMSGTYPE_SV_KILLMSG, NETMSGTYPE_SV_TEAM}));
	EXPECT_EQ(KillMessages(1), (std::vector<std::vector<int>>{{0, 0, -3, 0}}));
	EXPECT_FALSE(HasCharacter(1, 0));
}

TEST_F(CharacterOnlineUnlimited, EmoticonsSetTheSendersEyesForTwoSeconds)
{
	ASSERT_TRUE(EnterClients(2));
	ASSERT_TRUE(StepUntil([&] { return HasCharacter(1, 0); }));
	const struct
	{
		int m_Emoticon;
		int m_Emote;
	} aCases[] = {{4, CCharacter::EMOTE_BLINK}, {15, CCharacter::EMOTE_SURPRISE}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Emoticon);
		CNetMsg_Cl_Emoticon Msg;
		Msg.m_Emoticon = Case.m_Emoticon;
		Send(0, Msg);
		// The emote's end is compared with the current server tick, so it is read right after the
		// pass that handled the message: 100 ticks on, two seconds.
		Pass();
		const CCharacter *pChr = m_pGame->CharacterOf(0);
		ASSERT_TRUE(pChr);
		EXPECT_EQ(pChr->m_Emote, Case.m_Emote);
		EXPECT_EQ(pChr->m_EmoteEndTick, m_pServer->Tick() + 100);
		Settle();
		ASSERT_EQ(CharacterItemOf(1, 0).size(), (size_t)NUM_ITEM_INTS);
		EXPECT_EQ(CharacterItemOf(1, 0)[ITEM_EMOTE], Case.m_Emote);
	}
	// Settling already used up part of the last emote's two seconds, so 100 more ticks surely
	// outlast it.
	StepTicks(100);
	EXPECT_EQ(CharacterItemOf(1, 0)[ITEM_EMOTE], CCharacter::EMOTE_NORMAL);
}
