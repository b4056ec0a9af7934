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

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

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

const char *const s_apNames[NUM_PLAYERS] = {"zed", "op", "def", "abc", "ghi"};

class Moderation : public CGameFixture
{
protected:
	size_t m_RconMark = 0;

	// A floor with a spawn tile for everyone, two exits of teleporter 4 and
	// one exit of checkpoint teleporter 2.
	CMapBuilder BuildMap() const override
	{
		CMapBuilder Builder(MAP_WIDTH, MAP_HEIGHT);
		for(int x = 0; x < MAP_WIDTH; x++)
			Builder.SetTile(x, MAP_HEIGHT - 1, TILE_SOLID);
		for(int i = 0; i < NUM_PLAYERS; i++)
			Builder.SetTile(2 + 3 * i, MAP_HEIGHT - 2, ENTITY_OFFSET + 1);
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
		ASSERT_TRUE(StepUntil([&] {
			for(int i = 0; i < NUM_PLAYERS; i++)
				if(!m_pGame->CharacterOf(i))
					return false;
			return true;
		}));
		Execute("sv_rcon_password pw");
		Client(OP)->RconAuth("pw");
		ASSERT_TRUE(StepUntil([&] { return Client(OP)->Rcon().m_Authed; }));
		Settle();
		ClearMessages();
	}

	// op's line, once the server ran it and its answers arrived.
	void Rcon(const char *pLine)
	{
		m_RconMark = Client(OP)->Rcon().m_vLines.size();
		Client(OP)->RconCommand(pLine);
		Settle();
	}
	// The texts op got under the system name from its last line on.
	Lines RconTexts(const char *pSystem) const
	{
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

	Lines Chats(int Index) const
	{
		Lines vTexts;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_CHAT))
			vTexts.push_back(Msg.Unpack<CNetMsg_Sv_Chat>().m_pMessage);
		return vTexts;
	}
	void Say(int Index, const char *pText)
	{
		CNetMsg_Cl_Say Msg;
		Msg.m_Mode = CGameContext::CHAT_ALL;
		Msg.m_Target = -1;
		Msg.m_pMessage = pText;
		CMsgPacker Packer(Msg.MsgID(), false);
		ASSERT_TRUE(Msg.Pack(&Packer));
		ASSERT_EQ(Client(Index)->SendMsg(&Packer, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH), 0);
		Settle();
	}
	void SetInput(int Index, const CNetObj_PlayerInput &Input)
	{
		Client(Index)->SetInput(reinterpret_cast<const int *>(&Input), sizeof(Input) / sizeof(int));
	}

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
	Rcon("muteip 10.0.1.1 5");
	EXPECT_EQ(RconTexts("mutes"), Lines{"mute array is full"});
	Rcon("muteip 10.0.0.7 50");
	EXPECT_EQ(RconTexts("mutes"), Lines{});
	EXPECT_EQ(NumMutes(), (int)CGameContext::MAX_MUTES);
	const CMuteEntry &Renewed = m_pGame->m_aMutes[6];
	EXPECT_EQ((Renewed.m_Expire - m_pServer->Tick()) / SERVER_TICK_SPEED, 49);
}

TEST_F(Moderation, MutedPlayerIsToldAndHeardByNobody)
{
	Rcon("muteid 4 100");
	for(int i = 0; i < NUM_PLAYERS; i++)
		EXPECT_EQ(Chats(i), Lines{"'ghi' has been muted for 100 seconds."}) << i;
	ClearMessages();
	Say(GHI, "hello");
	const Lines vToGhi = Chats(GHI);
	ASSERT_EQ(vToGhi.size(), 1u);
	EXPECT_TRUE(vToGhi[0] == "You are not permitted to talk for the next 99 seconds." ||
		    vToGhi[0] == "You are not permitted to talk for the next 100 seconds.")
		<< vToGhi[0];
	for(int i = 0; i < GHI; i++)
		EXPECT_EQ(Chats(i), Lines{}) << i;
}

TEST_F(Moderation, VictimsAllMeAndNegativeSelectNobody)
{
	g_Config.m_SvPauseMessages = 1;
	Execute("sv_test_cmds 1");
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
	for(int i = 0; i < NUM_PLAYERS; i++)
		EXPECT_EQ(Chats(i), (Lines{"'abc' was force-paused for 360s", "'abc' speced"})) << i;
	CPlayer *pAbc = m_pGame->m_apPlayers[ABC];
	EXPECT_EQ(pAbc->m_PauseState, (int)CPlayer::PAUSE_SPEC);
	const int64_t TicksLeft = pAbc->m_ForcePauseEndTick - m_pServer->Tick();
	EXPECT_GT(TicksLeft, 359 * SERVER_TICK_SPEED);
	EXPECT_LE(TicksLeft, 360 * SERVER_TICK_SPEED);

	// Without seconds the force-pause ends at the player's next tick.
	ClearMessages();
	Rcon("force_unpause 3");
	EXPECT_EQ(pAbc->m_ForcePauseEndTick, 0);
	EXPECT_EQ(pAbc->m_PauseState, (int)CPlayer::PAUSE_NONE);
	EXPECT_EQ(Chats(ABC), (Lines{"'abc' was force-paused for 0s", "'abc' resumed"}));
}

TEST_F(Moderation, KillsNameTheRconClient)
{
	Rcon("kill_pl 2");
	for(int i = 0; i < NUM_PLAYERS; i++)
	{
		EXPECT_EQ(Chats(i), Lines{"def was killed by op"}) << i;
		EXPECT_EQ(Kills(i), Lines{"2 2 -3"}) << i;
	}

	// The server console is nobody to name.
	ClearMessages();
	Execute("kill_pl 3");
	Settle();
	EXPECT_TRUE(Character(ABC));
	EXPECT_EQ(Chats(ZED), Lines{});
	EXPECT_EQ(Kills(ZED), Lines{});
}

TEST_F(Moderation, SetTeamFrkMovesWithoutTheJoiningRules)
{
	Rcon("set_team_frk 2 70");
	EXPECT_EQ(m_pGame->RaceTeamOf(DEF), 0);
	Rcon("set_team_frk 2 5");
	EXPECT_EQ(m_pGame->RaceTeamOf(DEF), 5);
	EXPECT_TRUE(Character(DEF));
	Rcon("set_team_frk 2");
	EXPECT_EQ(m_pGame->RaceTeamOf(DEF), 0);
}

TEST_F(Moderation, TestCommandsNeedTestCommandsOn)
{
	Rcon("move 2 -1");
	EXPECT_EQ(RconTexts("console"), Lines{"No such command: move."});
	Execute("sv_test_cmds 1");
	Rcon("move 2 -1");
	EXPECT_EQ(RconTexts("console"), Lines{});
	EXPECT_TRUE(m_pConsole->Cheated());
}
