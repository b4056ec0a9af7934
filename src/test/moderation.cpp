// Moderation and test commands on the real server and game in the test
// process: an rcon client "op" in slot 1, players "def", "abc" and "ghi" in
// slots 2 to 4, each from its own loopback address.

#include "game_test_helpers.h"

#include <base/str.h>
#include <base/system.h>
#include <engine/shared/config.h>
#include <game/generated/protocol.h>
#include <game/mapitems_game.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The first five values are client ids, handed out in the order SetUp connects the clients, and
// they also index s_apNames. Command texts use the plain numbers, so "muteid 4" and GHI must keep
// meaning the same player. The map measures are in tiles.
enum
{
	ZED = 0,
	OP,
	DEF,
	ABC,
	GHI,
	NUM_PLAYERS,
	MAP_WIDTH = 20,
	MAP_HEIGHT = 10,
	TELE_NUMBER = 4,
	CHECKPOINT_TELE_NUMBER = 2,
};

// Must stay in the order of the ids above: SetUp connects the names from first to last.
const char *const s_apNames[NUM_PLAYERS] = {"zed", "op", "def", "abc", "ghi"};

class Moderation : public CGameFixture
{
protected:
	// How many rcon lines op had before its latest Rcon() call. RconTexts() reads from here on, so
	// answers to earlier commands are left out.
	size_t m_RconMark = 0;

	// A floor with a spawn tile for everyone, two exits of teleporter 4 and
	// one exit of checkpoint teleporter 2.
	CMapBuilder BuildMap() const override
	{
		// The floor is row 9, and the spawn tiles stand right above it in row 8, at columns 2, 5,
		// 8, 11 and 14.
		CMapBuilder Builder = FloorMapBuilder(MAP_WIDTH, MAP_HEIGHT, MAP_HEIGHT - 1);
		for(int i = 0; i < NUM_PLAYERS; i++)
			Builder.SetTile(2 + 3 * i, MAP_HEIGHT - 2, ENTITY_OFFSET + 1);
		// TeleportsToExits names these two exits in the same order, row 3 before row 6, because it
		// predicts the chosen one by its index.
		Builder.SetCell(MAPLAYER_TELE, 17, 3, {TELE_NUMBER, TELE_EXIT});
		Builder.SetCell(MAPLAYER_TELE, 18, 6, {TELE_NUMBER, TELE_EXIT});
		Builder.SetCell(MAPLAYER_TELE, 10, 2, {CHECKPOINT_TELE_NUMBER, TELE_CHECKPOINT_EXIT});
		return Builder;
	}

	// Everyone in the game with a character, op authenticated.
	void SetUp() override
	{
		CGameFixture::SetUp();
		for(int i = 0; i < NUM_PLAYERS; i++)
			ASSERT_TRUE(AddClient(s_apNames[i], ("127.0.0." + std::to_string(i + 1)).c_str()));
		// Characters appear some ticks after the clients join. The tests dereference them without
		// asking, so wait for all five.
		ASSERT_TRUE(StepUntil([&] {
			for(int i = 0; i < NUM_PLAYERS; i++)
				if(!m_pGame->CharacterOf(i))
					return false;
			return true;
		}));
		Execute("sv_rcon_password pw");
		Client(OP)->RconAuth("pw");
		ASSERT_TRUE(StepUntil([&] { return Client(OP)->Rcon().m_Authed; }));
		// The tests compare whole message lists, so what joining and logging in caused has to
		// arrive first and then be dropped.
		Settle();
		ClearMessages();
	}

	// op's line, once the server ran it and its answers arrived.
	void Rcon(const char *pLine)
	{
		// Taken before the command is sent, so that its first answer is already behind the mark.
		m_RconMark = Client(OP)->Rcon().m_vLines.size();
		Client(OP)->RconCommand(pLine);
		Settle();
	}
	// The texts op got under the system name from its last line on.
	Lines RconTexts(const char *pSystem) const
	{
		// The system name is the second bracket of a line. In "[x][mutes]: Active mutes:" the "]["
		// is found at 2, the 9 characters of "[mutes]: " are compared from 3 on, and the text
		// begins at 12. Lines without "][" or with another system name are skipped.
		const std::string Prefix = std::string("[") + pSystem + "]: ";
		const Lines &vLines = Client(OP)->Rcon().m_vLines;
		Lines vTexts;
		for(size_t i = m_RconMark; i < vLines.size(); i++)
		{
			const size_t Start = vLines[i].find("][");
			if(Start != std::string::npos && vLines[i].compare(Start + 1, Prefix.size(), Prefix) == 0)
				vTexts.push_back(vLines[i].substr(Start + 1 + Prefix.size()));
		}
		return vTexts;
	}
	// As from the client's remote console, run at once between two ticks.
	void RunAs(int ClientID, const char *pLine) { m_pConsole->ExecuteLine(pLine, ClientID); }

	// The chat texts the client got since the last ClearMessages(), in order and without their
	// sender.
	Lines Chats(int Index) const
	{
		Lines vTexts;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_CHAT))
			vTexts.push_back(Msg.Unpack<CNetMsg_Sv_Chat>().m_pMessage);
		return vTexts;
	}
	void Say(int Index, const char *pText)
	{
		SendSay(Index, pText);
		Settle();
	}
	// The line, handled in the tick that runs now.
	void SayInThisTick(int Index, const char *pText)
	{
		// Sends the line and runs one pass of the server. The assertion proves that the tick
		// number did not move meanwhile, so the line was handled at the tick of the caller's
		// previous command. The answers are collected only after that.
		SendSay(Index, pText);
		const int Tick = m_pServer->Tick();
		m_pServer->RunPass();
		ASSERT_EQ(m_pServer->Tick(), Tick);
		Settle();
	}
	void SetInput(int Index, const CNetObj_PlayerInput &Input)
	{
		// The input travels as a plain array of ints, so its length is counted in ints and not in
		// bytes. It takes effect as the server runs on, so callers step ticks afterwards.
		Client(Index)->SetInput(reinterpret_cast<const int *>(&Input), sizeof(Input) / sizeof(int));
	}

	// Null while the player has no live character, as after a kill until the next spawn.
	CCharacter *Character(int ClientID) const { return m_pGame->CharacterOf(ClientID); }
	int NumMutes() const { return m_pGame->m_NumMutes; }
	// "killer victim weapon" of every kill message the client got.
	Lines Kills(int Index) const
	{
		Lines vKills;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_KILLMSG))
		{
			const CNetMsg_Sv_KillMsg Kill = Msg.Unpack<CNetMsg_Sv_KillMsg>();
			vKills.push_back(std::to_string(Kill.m_Killer) + " " + std::to_string(Kill.m_Victim) + " " + std::to_string(Kill.m_Weapon));
		}
		return vKills;
	}
	// Fills the mute list with 10.0.0.1 to 10.0.0.32.
	void FillMutes()
	{
		// On an empty list the address ending in i lands at index i - 1, which the renewal test
		// relies on.
		for(int i = 1; i <= CGameContext::MAX_MUTES; i++)
			Execute(("muteip 10.0.0." + std::to_string(i) + " 100").c_str());
		ASSERT_EQ(NumMutes(), (int)CGameContext::MAX_MUTES);
	}
};

} // namespace

TEST_F(Moderation, MuteCommandsAndTheirLines)
{
	const struct
	{
		const char *m_pLine;
		Lines m_vMutes;
	} aSteps[] = {
		{"muteip 1.2.3 30", {"Invalid network address to mute"}},
		{"mutes", {"There are no active mutes."}},
		{"mute", {"Use either 'muteid <client_id> <seconds>' or 'muteip <ip> <seconds>'"}},
		{"muteip 1.2.3.4 30; mutes", {"Active mutes:", "0: \"1.2.3.4\", 30 seconds left"}},
		{"muteip 5.6.7.8:8303 0; muteip 1.2.3.4:1 90000; mutes", {"Active mutes:", "0: \"1.2.3.4\", 86400 seconds left", "1: \"5.6.7.8\", 1 seconds left"}},
		// The one-second mute stands in the freed place, under a second from its end.
		{"unmute 0; mutes", {"Unmuted 1.2.3.4", "Active mutes:", "0: \"5.6.7.8\", 0 seconds left"}},
		{"unmute 1", {}},
		{"unmute 0; mutes", {"Unmuted 5.6.7.8", "There are no active mutes."}},
	};
	for(const auto &Step : aSteps)
	{
		Rcon(Step.m_pLine);
		EXPECT_EQ(RconTexts("mutes"), Step.m_vMutes) << Step.m_pLine;
	}
}

TEST_F(Moderation, FullMuteListRefusesNewAddressesAndRenewsListedOnes)
{
	FillMutes();
	// The list is full, so a new address is refused with a message. An address already listed
	// needs no new place: it gets its new time silently and the count stays.
	Rcon("muteip 10.0.1.1 5");
	EXPECT_EQ(RconTexts("mutes"), Lines{"mute array is full"});
	Rcon("muteip 10.0.0.7 50");
	EXPECT_EQ(RconTexts("mutes"), Lines{});
	EXPECT_EQ(NumMutes(), (int)CGameContext::MAX_MUTES);
	const CMuteEntry &Renewed = m_pGame->m_aMutes[6];
	// Some ticks passed while the answers settled, so slightly less than 50 seconds is left and
	// the integer division gives 49.
	EXPECT_EQ((Renewed.m_Expire - m_pServer->Tick()) / SERVER_TICK_SPEED, 49);
}

TEST_F(Moderation, MutedPlayerIsToldAndHeardByNobody)
{
	Rcon("muteid 4 100");
	// The mute is announced to everyone, the muted player included.
	for(int i = 0; i < NUM_PLAYERS; i++)
		EXPECT_EQ(Chats(i), Lines{"'ghi' has been muted for 100 seconds."}) << i;
	ClearMessages();
	Say(GHI, "hello");
	const Lines vToGhi = Chats(GHI);
	ASSERT_EQ(vToGhi.size(), 1u);
	// Both numbers are accepted because the ticks between the mute and the line decide which one
	// is shown.
	EXPECT_TRUE(vToGhi[0] == "You are not permitted to talk for the next 99 seconds." ||
		    vToGhi[0] == "You are not permitted to talk for the next 100 seconds.")
		<< vToGhi[0];
	// ghi has the highest id, so this covers each of the other players.
	for(int i = 0; i < GHI; i++)
		EXPECT_EQ(Chats(i), Lines{}) << i;
}

TEST_F(Moderation, VictimsAllMeAndNegativeSelectNobody)
{
	// With pause messages on, a pause that wrongly took hold would also show up in the chat
	// checks.
	g_Config.m_SvPauseMessages = 1;
	Execute("sv_test_cmds 1");
	// A full list makes mistakes visible in both directions: a word such as "all" read as index 0
	// would remove an entry, and a mute that went through would answer that the list is full.
	FillMutes();
	const struct
	{
		const char *m_pLine;
		Lines m_vMuteid;
	} aRows[] = {
		{"kill_pl all", {}},
		{"kill_pl me", {}},
		{"unmute all", {}},
		{"unmute me", {}},
		{"unmute -1", {}},
		{"unmute 70", {}},
		{"force_pause me 10", {}},
		{"force_pause all 10", {}},
		{"force_pause -1 10", {}},
		{"set_team_frk all 5", {}},
		{"freezehammer all", {}},
		{"muteid all 10", {"Client id not found."}},
		{"muteid me 10", {"Client id not found."}},
		{"muteid 9 10", {"Client id not found."}},
	};
	// Messages are not cleared between the rows, as none of them may cause any. A stray message
	// therefore also fails the rows that come after it.
	for(const auto &Row : aRows)
	{
		Rcon(Row.m_pLine);
		EXPECT_EQ(RconTexts("muteid"), Row.m_vMuteid) << Row.m_pLine;
		EXPECT_EQ(RconTexts("mutes"), Lines{}) << Row.m_pLine;
		EXPECT_EQ(NumMutes(), (int)CGameContext::MAX_MUTES) << Row.m_pLine;
		for(int i = 0; i < NUM_PLAYERS; i++)
		{
			EXPECT_TRUE(Character(i)) << Row.m_pLine << " " << i;
			EXPECT_EQ(m_pGame->m_apPlayers[i]->PauseStatus(), 0) << Row.m_pLine << " " << i;
			EXPECT_EQ(m_pGame->RaceTeamOf(i), 0) << Row.m_pLine << " " << i;
			EXPECT_EQ(Chats(i), Lines{}) << Row.m_pLine << " " << i;
			EXPECT_EQ(Kills(i), Lines{}) << Row.m_pLine << " " << i;
		}
	}
}

TEST_F(Moderation, ForcePauseIsCutTo360SecondsAndAnnounced)
{
	g_Config.m_SvPauseMessages = 1;
	Rcon("force_pause 3 500");
	// 500 seconds are cut to 360, and everyone hears both the force-pause and the change of view.
	for(int i = 0; i < NUM_PLAYERS; i++)
		EXPECT_EQ(Chats(i), (Lines{"'abc' was force-paused for 360s", "'abc' speced"})) << i;
	CPlayer *pAbc = m_pGame->m_apPlayers[ABC];
	EXPECT_EQ(pAbc->m_PauseState, (int)CPlayer::PAUSE_SPEC);
	// A few ticks ran while the answers settled, so the rest is a little under 360 seconds but
	// must stay above 359.
	const int64_t TicksLeft = pAbc->m_ForcePauseEndTick - m_pServer->Tick();
	EXPECT_GT(TicksLeft, 359 * SERVER_TICK_SPEED);
	EXPECT_LE(TicksLeft, 360 * SERVER_TICK_SPEED);
	ClearMessages();
	Say(ABC, "/pause");
	// The remaining time is rounded down to whole seconds, hence 359 so soon after a pause of 360.
	EXPECT_EQ(Chats(ABC), Lines{"You are force-paused for 359 seconds."});

	// Without seconds the force-pause ends at the player's next tick.
	ClearMessages();
	// The missing seconds count as 0, which is why the announcement speaks of a force-pause for 0s
	// before the player resumes.
	Rcon("force_unpause 3");
	EXPECT_EQ(pAbc->m_ForcePauseEndTick, 0);
	EXPECT_EQ(pAbc->m_PauseState, (int)CPlayer::PAUSE_NONE);
	EXPECT_EQ(Chats(ABC), (Lines{"'abc' was force-paused for 0s", "'abc' resumed"}));

	// Asked in the tick of the force-pause, all of its seconds are left.
	ClearMessages();
	// Rcon() would settle and let ticks pass before the question, and the answer would then be 359
	// as above.
	Execute("force_pause 3 500");
	SayInThisTick(ABC, "/pause");
	EXPECT_EQ(Chats(ABC), (Lines{"'abc' was force-paused for 360s", "'abc' speced", "You are force-paused for 360 seconds."}));
}

TEST_F(Moderation, KillsNameTheRconClient)
{
	Rcon("kill_pl 2");
	for(int i = 0; i < NUM_PLAYERS; i++)
	{
		// def's new wug tells it the (empty) enter text of its zone.
		const Lines vChats = Chats(i);
		// Only the first line is compared for def. The minimum keeps the range valid if def got no
		// chat at all, so that the test reports a mismatch instead of reading past the end.
		const Lines vKill = i == DEF ? Lines{vChats.begin(), vChats.begin() + std::min<size_t>(1, vChats.size())} : vChats;
		EXPECT_EQ(vKill, Lines{"def was killed by op"}) << i;
		// def is both killer and victim in the kill message; op is named in the chat line alone.
		EXPECT_EQ(Kills(i), Lines{"2 2 -3"}) << i;
	}

	// The server console is nobody to name.
	ClearMessages();
	Execute("kill_pl 3");
	Settle();
	// Run from there, the command has no effect: abc still has its character, and neither a chat
	// line nor a kill message goes out.
	EXPECT_TRUE(Character(ABC));
	EXPECT_EQ(Chats(ZED), Lines{});
	EXPECT_EQ(Kills(ZED), Lines{});
}

TEST_F(Moderation, SetTeamFrkMovesWithoutTheJoiningRules)
{
	// 70 is not accepted as a team, so def stays in team 0.
	Rcon("set_team_frk 2 70");
	EXPECT_EQ(m_pGame->RaceTeamOf(DEF), 0);
	Execute("sv_team 1");
	Rcon("set_team_frk 2 5");
	EXPECT_EQ(m_pGame->RaceTeamOf(DEF), 5);
	EXPECT_TRUE(Character(DEF));
	ClearMessages();
	Say(DEF, "/team");
	EXPECT_EQ(Chats(DEF), Lines{"You are in team 5"});
	// Without a team number the player goes back to team 0.
	Rcon("set_team_frk 2");
	EXPECT_EQ(m_pGame->RaceTeamOf(DEF), 0);
}

TEST_F(Moderation, TestCommandsNeedTestCommandsOn)
{
	// While test commands are off, the console answers as if the command did not exist. Once they
	// are on, using one marks the console as cheated, which later keeps race times out of the
	// records.
	Rcon("move 2 -1");
	EXPECT_EQ(RconTexts("console"), Lines{"No such command: move."});
	Execute("sv_test_cmds 1");
	Rcon("move 2 -1");
	EXPECT_EQ(RconTexts("console"), Lines{});
	EXPECT_TRUE(m_pConsole->Cheated());
}

namespace {

// The test commands on, and the wugs standing where they spawned.
class TestCommands : public Moderation
{
protected:
	void SetUp() override
	{
		Moderation::SetUp();
		Execute("sv_test_cmds 1");
		// Waits until op stands still on the floor, so that falling does not mix into the
		// positions and speeds the tests compare.
		ASSERT_TRUE(StepUntil([&] { return Character(OP)->IsGrounded(); }));
	}
	// Looked up anew on each call, because a respawn gives the player another character.
	CCharacter *Op() const { return Character(OP); }
};

vec2 CellCentre(int x, int y)
{
	// A tile is 32 units wide: cell (17, 3) has its centre at (560, 112).
	return vec2(x * 32.0f + 16.0f, y * 32.0f + 16.0f);
}

} // namespace

TEST_F(TestCommands, MovesAreOffsetsCutToTheMapSize)
{
	const float Width = MAP_WIDTH * 32.0f;
	const float Height = MAP_HEIGHT * 32.0f;
	// "move" counts in tiles and "move_raw" in units. Each axis is cut to the size of the map, 640
	// by 320 units: 9999 becomes 640 and -9999 becomes -320. The extreme integers check that the
	// factor of 32 does not overflow before the cut.
	const struct
	{
		const char *m_pLine;
		vec2 m_Offset;
	} aRows[] = {
		{"move 2 -1", vec2(64.0f, -32.0f)},
		{"move_raw 5 -7", vec2(5.0f, -7.0f)},
		{"left", vec2(-32.0f, 0.0f)},
		{"right", vec2(32.0f, 0.0f)},
		{"up", vec2(0.0f, -32.0f)},
		{"down", vec2(0.0f, 32.0f)},
		{"move 2147483647 0", vec2(Width, 0.0f)},
		{"move -2147483648 2147483647", vec2(-Width, Height)},
		{"move_raw -2147483648 2147483647", vec2(-Width, Height)},
		{"move_raw 9999 -9999", vec2(Width, -Height)},
	};
	for(const auto &Row : aRows)
	{
		const vec2 Before = Op()->m_Phys.m_Pos;
		// Cleared so that the 2 checked below has to come from this row.
		Op()->m_RaceState = 0;
		// Runs between two ticks, so gravity and speed add nothing and the offset can be compared
		// exactly.
		RunAs(OP, Row.m_pLine);
		EXPECT_EQ(Op()->m_Phys.m_Pos.x, Before.x + Row.m_Offset.x) << Row.m_pLine;
		EXPECT_EQ(Op()->m_Phys.m_Pos.y, Before.y + Row.m_Offset.y) << Row.m_pLine;
		EXPECT_EQ(Op()->m_RaceState, 2) << Row.m_pLine;
		Op()->m_Phys.m_Pos = Before;
	}
	// The server console has no wug of its own.
	const vec2 Before = Op()->m_Phys.m_Pos;
	Execute("move 1 1; left; move_raw 3 3");
	EXPECT_EQ(Op()->m_Phys.m_Pos, Before);
	// A move far out runs on clean.
	RunAs(OP, "move 2147483647 -2147483648");
	StepTicks(20);
}

TEST_F(TestCommands, WeaponCommands)
{
	ASSERT_EQ(Op()->WeaponInHand(), (int)CCharacter::WEAPON_GUN);
	// Weapon ids run from 0 to 5, and -1 stands for a whole group. The values just outside are
	// refused and leave the race state untouched.
	Rcon("addweapon 6; addweapon -2");
	EXPECT_EQ(RconTexts("info"), (Lines{"invalid weapon id", "invalid weapon id"}));
	EXPECT_EQ(Op()->m_RaceState, 0);

	// One digit for each weapon slot in index order: "110010" means that slots 0, 1 and 4 are
	// held.
	const auto Held = [&] {
		std::string Weapons;
		for(int i = 0; i < CCharacter::NUM_WEAPONS; i++)
			Weapons += Op()->Slot(i).m_Held ? '1' : '0';
		return Weapons;
	};
	// Each row starts from the weapons the previous one left. The group commands do not reach slot
	// 5, and taking the group away keeps slots 0 and 1, so "removeweapon -1" turns "111110" into
	// "110000".
	const struct
	{
		const char *m_pLine;
		const char *m_pHeld;
	} aRows[] = {
		{"addweapon -1", "111110"},
		{"unweapons", "110000"},
		{"weapons", "111110"},
		{"unshotgun; ungrenade", "110010"},
		{"unrifle", "110000"},
		{"shotgun; grenade; rifle", "111110"},
		{"removeweapon -1", "110000"},
		{"addweapon 3", "110100"},
		{"removeweapon 3", "110000"},
	};
	for(const auto &Row : aRows)
	{
		Op()->m_RaceState = 0;
		RunAs(OP, Row.m_pLine);
		EXPECT_EQ(Held(), Row.m_pHeld) << Row.m_pLine;
		EXPECT_EQ(Op()->m_RaceState, 2) << Row.m_pLine;
	}

	// The gun stays in hand, no longer held; without the hammer too, a switch finds nothing.
	RunAs(OP, "removeweapon 1");
	EXPECT_EQ(Op()->WeaponInHand(), (int)CCharacter::WEAPON_GUN);
	EXPECT_EQ(Held(), "100000");
	RunAs(OP, "removeweapon 0");
	EXPECT_EQ(Held(), "000000");
	CNetObj_PlayerInput Input = {};
	Input.m_TargetX = 10;
	// The counter rises by two for each press. Six presses ask for as many switches as there are
	// slots, so a search that waits for a held weapon would be caught here.
	for(int Press = 1; Press <= 6; Press++)
	{
		Input.m_NextWeapon = 2 * Press;
		SetInput(OP, Input);
		StepTicks(2);
	}
	ASSERT_TRUE(Op());
	EXPECT_EQ(Op()->WeaponInHand(), (int)CCharacter::WEAPON_GUN);
}

TEST_F(TestCommands, JetpackPushesEveryTickWhileFireIsHeld)
{
	RunAs(OP, "jetpack");
	EXPECT_TRUE(Op()->m_JetpackGun);
	// Switching the jetpack on does not touch the race state, unlike the moves and the weapon
	// commands.
	EXPECT_EQ(Op()->m_RaceState, 0);
	CNetObj_PlayerInput Input = {};
	// y grows downwards, so aiming down pushes the wug up and makes its vertical speed negative.
	Input.m_TargetY = 100;
	Input.m_Fire = 1;
	SetInput(OP, Input);
	ASSERT_TRUE(StepUntil([&] { return Op()->m_Phys.m_Vel.y < 0.0f; }, 50));
	// Gravity alone would slow the climb.
	for(int i = 0; i < 10; i++)
	{
		// Gravity adds to y each tick. A value that keeps falling shows a new push in each pass,
		// not just the first one coasting on.
		const float Before = Op()->m_Phys.m_Vel.y;
		Pass();
		EXPECT_LT(Op()->m_Phys.m_Vel.y, Before) << i;
	}
	RunAs(OP, "unjetpack");
	EXPECT_FALSE(Op()->m_JetpackGun);
}

TEST_F(TestCommands, TeleportsToExits)
{
	const vec2 aExits[] = {CellCentre(17, 3), CellCentre(18, 6)};
	for(const unsigned Seed : {1u, 2u, 3u, 4u, 5u, 6u})
	{
		// The first draw after seeding tells which exit the command must take. Seeding again with
		// the same number makes the command draw that value itself. Nothing else may call rand()
		// in between.
		srand(Seed);
		const vec2 Expected = aExits[rand() % 2];
		srand(Seed);
		Op()->m_RaceState = 0;
		RunAs(OP, "totele 4");
		EXPECT_EQ(Op()->m_Phys.m_Pos, Expected) << Seed;
		EXPECT_EQ(Op()->m_Pos, Expected) << Seed;
		EXPECT_EQ(Op()->m_RaceState, 2) << Seed;
	}

	const vec2 Before = Op()->m_Phys.m_Pos;
	// None of these numbers has a matching exit. 4 has exits, but they are not checkpoint exits,
	// so "totelecp 4" stays put as well.
	for(const char *pLine : {"totele 9", "totele 0", "totele -2147483648", "totelecp 4", "totelecp -2147483648"})
	{
		RunAs(OP, pLine);
		EXPECT_EQ(Op()->m_Phys.m_Pos, Before) << pLine;
	}

	// Cleared so that the 2 below shows that the command also stores the checkpoint it went to.
	Op()->m_LastTeleCp = 0;
	RunAs(OP, "totelecp 2");
	EXPECT_EQ(Op()->m_Phys.m_Pos, CellCentre(10, 2));
	EXPECT_EQ(Op()->m_LastTeleCp, 2);
}

TEST_F(TestCommands, TeleToPlayersAndWhereAPausedPlayerLooks)
{
	const vec2 AbcPos = m_pGame->m_apPlayers[ABC]->m_ViewPos;
	RunAs(OP, "tele 3");
	EXPECT_EQ(Op()->m_Phys.m_Pos, AbcPos);
	EXPECT_EQ(Op()->m_Pos, AbcPos);
	EXPECT_EQ(Op()->m_RaceState, 2);

	const vec2 DefPos = m_pGame->m_apPlayers[DEF]->m_ViewPos;
	// With two ids the first player is moved to the second, so the server console can use it
	// without having a wug.
	RunAs(-1, "tele 3 2");
	EXPECT_EQ(Character(ABC)->m_Phys.m_Pos, DefPos);

	// Nothing happens towards a player without a live character.
	const vec2 Before = Character(ABC)->m_Phys.m_Pos;
	m_pGame->m_apPlayers[GHI]->KillCharacter(-2);
	// Run before another tick, while ghi is still without a character.
	RunAs(-1, "tele 3 4");
	EXPECT_EQ(Character(ABC)->m_Phys.m_Pos, Before);

	// Paused in free view, op looks far beyond the map.
	m_pGame->m_apPlayers[OP]->SetPaused(CPlayer::PAUSE_PAUSED, true);
	CNetObj_PlayerInput Input = {};
	Input.m_TargetX = INT_MAX;
	SetInput(OP, Input);
	// In free view the view position follows the target, which as a float is far outside the map.
	// The teleport cuts x to 20 * 32 = 640.
	ASSERT_TRUE(StepUntil([&] { return m_pGame->m_apPlayers[OP]->m_ViewPos.x == (float)INT_MAX; }, 50));
	RunAs(OP, "tele");
	EXPECT_EQ(Op()->m_Phys.m_Pos, vec2(MAP_WIDTH * 32.0f, 0.0f));
	StepTicks(20);
}

TEST_F(TestCommands, SuperReturnsToItsTeamEvenWhenThatTeamStarted)
{
	Rcon("set_team_frk 1 5");
	ASSERT_EQ(m_pGame->RaceTeamOf(OP), 5);
	RunAs(OP, "super");
	EXPECT_TRUE(Op()->m_IsSuper);
	EXPECT_EQ(m_pGame->RaceTeamOf(OP), TEAM_SUPER);
	EXPECT_EQ(Op()->m_TeamBeforeSuper, 5);
	EXPECT_EQ(Op()->m_RaceState, 2);

	// The team starts while op is out of it as a super. Coming back must work all the same.
	m_pGame->m_pController->m_Teams.SetTeamState(5, CRaceTeams::TEAMSTATE_STARTED);
	RunAs(OP, "unsuper");
	EXPECT_FALSE(Op()->m_IsSuper);
	EXPECT_EQ(m_pGame->RaceTeamOf(OP), 5);
	// A second "unsuper" has nothing to undo and must not move op to another team.
	RunAs(OP, "unsuper");
	EXPECT_EQ(m_pGame->RaceTeamOf(OP), 5);
}

TEST_F(TestCommands, UndeepUnsoloFreezeHammerAndUninvite)
{
	Op()->m_DeepFrozen = true;
	RunAs(OP, "undeep");
	EXPECT_FALSE(Op()->m_DeepFrozen);
	Op()->SetSolo(true);
	RunAs(OP, "unsolo");
	EXPECT_FALSE(Op()->m_InSolo);
	// Solo is kept twice, on the character and in the team core. Clearing just one of them would
	// leave the two in disagreement.
	EXPECT_FALSE(m_pGame->m_pController->m_Teams.m_Core.m_IsSolo[OP]);
	EXPECT_EQ(Op()->m_RaceState, 0);

	Rcon("freezehammer 2");
	for(int i = 0; i < NUM_PLAYERS; i++)
		EXPECT_EQ(Chats(i), Lines{"'def' got freeze hammer!"}) << i;
	EXPECT_TRUE(Character(DEF)->m_FreezeHammer);
	// def's hammer freezes what it hits for the freeze delay.
	CCharacter *pDef = Character(DEF);
	CCharacter *pAbc = Character(ABC);
	// Neighbouring cells right above the floor put abc 32 units to the right of def, within reach
	// of the hammer aimed that way.
	pDef->Teleport(CellCentre(16, MAP_HEIGHT - 2));
	pAbc->Teleport(CellCentre(17, MAP_HEIGHT - 2));
	CNetObj_PlayerInput Input = {};
	Input.m_TargetX = 100;
	// The wanted weapon is sent as its index plus one.
	Input.m_WantedWeapon = CCharacter::WEAPON_HAMMER + 1;
	SetInput(DEF, Input);
	// The hammer has to be in hand before the fire input goes out, or the shot would come from the
	// gun.
	ASSERT_TRUE(StepUntil([&] { return pDef->WeaponInHand() == CCharacter::WEAPON_HAMMER; }, 50));
	Input.m_Fire = 1;
	SetInput(DEF, Input);
	ASSERT_TRUE(StepUntil([&] { return pAbc->m_FreezeTicks > 0; }, 50));
	// The remaining ticks plus those gone by since the freeze give the full three seconds, no
	// matter how late the wait above noticed it.
	EXPECT_EQ(pAbc->m_FreezeTicks + (m_pServer->Tick() - pAbc->m_LastFreezeTick), 3 * SERVER_TICK_SPEED);

	ClearMessages();
	Rcon("unfreezehammer 2");
	EXPECT_EQ(Chats(ZED), Lines{"'def' lost freeze hammer!"});
	EXPECT_FALSE(Character(DEF)->m_FreezeHammer);

	CRaceTeams &Teams = m_pGame->m_pController->m_Teams;
	Teams.SetInvited(5, DEF, true);
	// Without a team number the invitation stays; naming team 5 withdraws it.
	Rcon("uninvite 2");
	EXPECT_TRUE(Teams.Invited(5, DEF));
	Rcon("uninvite 2 5");
	EXPECT_FALSE(Teams.Invited(5, DEF));
}

namespace {

enum
{
	TILE_START = 33,
	TILE_FINISH = 34,
	TRACK_ROW = 2,
	START_COLUMN = 4,
	FINISH_COLUMN = 12,
};

std::string ReadWholeFile(const std::string &Path)
{
	// A file that does not exist also gives an empty string, so comparing with "" covers both no
	// record file and an empty one.
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// A track above the ground, from a start line to a finish line.
class RaceAfterTestCommands : public TestCommands
{
protected:
	CMapBuilder BuildMap() const override
	{
		CMapBuilder Builder = TestCommands::BuildMap();
		// Solid tiles from column 1 to 16 in row 3 carry the runner along row 2, through the start
		// at column 4 and the finish at column 12.
		for(int x = 1; x < 17; x++)
			Builder.SetTile(x, TRACK_ROW + 1, TILE_SOLID);
		Builder.SetTile(START_COLUMN, TRACK_ROW, TILE_START);
		Builder.SetTile(FINISH_COLUMN, TRACK_ROW, TILE_FINISH);
		return Builder;
	}

	// op on the track before the start line, running right.
	void RunOnTrack()
	{
		Op()->Teleport(CellCentre(2, TRACK_ROW));
		// Speed left from earlier would change the run, so each one starts from rest.
		Op()->m_Phys.m_Vel = vec2(0.0f, 0.0f);
		CNetObj_PlayerInput Input = {};
		Input.m_Direction = 1;
		Input.m_TargetX = 100;
		SetInput(OP, Input);
	}
	// True beyond x = 13 * 32 + 16 = 432, the centre of the cell after the finish, so the line has
	// surely been crossed.
	bool PastFinish() const { return Op()->m_Pos.x > (FINISH_COLUMN + 1) * 32.0f + 16.0f; }
	bool HasFinishLine() const
	{
		// rfind at position 0 tests whether the line begins with this text. zed stands by and sees
		// the announcement.
		for(const std::string &Line : Chats(ZED))
			if(Line.rfind("op finished in: ", 0) == 0)
				return true;
		return false;
	}
};

} // namespace

TEST_F(RaceAfterTestCommands, AMovedWugDoesNotFinishAndACleanFinishIsNotRecorded)
{
	RunOnTrack();
	ASSERT_TRUE(StepUntil([&] { return Op()->m_RaceState == CCharacter::RACE_STARTED; }, 100));
	const vec2 Before = Op()->m_Phys.m_Pos;
	// The move comes after the start line was crossed, so it spoils a race already under way.
	RunAs(OP, "move 2 -1");
	EXPECT_EQ(Op()->m_Phys.m_Pos, Before + vec2(64.0f, -32.0f));
	ASSERT_TRUE(StepUntil([&] { return PastFinish(); }, 200));
	Settle();
	EXPECT_EQ(Op()->m_RaceState, CCharacter::RACE_SPOILED);
	EXPECT_FALSE(HasFinishLine());

	// A new wug races clean, but the test command was used.
	m_pGame->m_apPlayers[OP]->KillCharacter(-2);
	// The killed wug is gone at first. Waiting for the new one keeps the lines below from using a
	// null character.
	ASSERT_TRUE(StepUntil([&] { return Op() != nullptr; }));
	EXPECT_EQ(Op()->m_RaceState, 0);
	RunOnTrack();
	ASSERT_TRUE(StepUntil([&] { return Op()->m_RaceState == CCharacter::RACE_FINISHED; }, 200));
	// The chat was not cleared since the first run, which was checked to have no such line, so
	// this one belongs to the second run.
	ASSERT_TRUE(StepUntil([&] { return HasFinishLine(); }, 20));
	// Gives a record time to reach the disk, so that the empty file below is not just read too
	// early.
	StepTicks(50);
	EXPECT_EQ(ReadWholeFile(m_Dir.File("records/test_record.dtb")), "");
}
