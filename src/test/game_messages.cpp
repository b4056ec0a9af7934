// The messages a client sends in the game, end to end: real clients, the real
// server and the real game on the stepped clock.

#include "game_test_helpers.h"
#include "tcp_test_helpers.h"

#include <engine/shared/network.h>
#include <engine/shared/protocol_ex.h>
#include <game/generated/protocol.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A little more than the one second every chat line waits for by default.
const int CHAT_GAP_TICKS = 55;

class GameMessages : public CGameFixture
{
protected:
	// Runs the ticks in one pass of the server, without a wait per tick;
	// what was sent before arrives at the last of them.
	void Jump(int Ticks)
	{
		CTestClock::Step((Ticks - 1) * time_ticks_per_second() / SERVER_TICK_SPEED);
		Pass();
	}
	void Say(int Index, int Mode, int Target, const char *pText) { SendSay(Index, pText, Mode, Target); }
	void SetTeam(int Index, int Team)
	{
		CNetMsg_Cl_SetTeam Msg;
		Msg.m_Team = Team;
		Send(Index, Msg);
	}

	// Each chat line the client got as "mode writer target text".
	std::vector<std::string> Chats(int Index) const
	{
		std::vector<std::string> vLines;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_CHAT))
		{
			const CNetMsg_Sv_Chat Chat = Msg.Unpack<CNetMsg_Sv_Chat>();
			vLines.push_back(std::to_string(Chat.m_Mode) + " " + std::to_string(Chat.m_ClientID) + " " +
					 std::to_string(Chat.m_TargetID) + " " + Chat.m_pMessage);
		}
		return vLines;
	}
	// The client id the server gave the client, from its own client info.
	int OwnID(int Index) const
	{
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_CLIENTINFO))
		{
			const CNetMsg_Sv_ClientInfo Info = Msg.Unpack<CNetMsg_Sv_ClientInfo>();
			if(Info.m_Local)
				return Info.m_ClientID;
		}
		ADD_FAILURE() << "client " << Index << " got no client info of its own";
		return -1;
	}
	std::vector<std::vector<int>> TeamMessages(int Index) const
	{
		std::vector<std::vector<int>> vMsgs;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_TEAM))
			vMsgs.push_back(Msg.Ints(4));
		return vMsgs;
	}
};

using Lines = std::vector<std::string>;

// Chat that is about the receivers, not the rate: nothing waits or mutes.
class GameChat : public GameMessages
{
protected:
	std::string StartSettings() const override { return "sv_spamprotection 0; sv_spam_mute_duration 0"; }
};

} // namespace

TEST_F(GameMessages, ChatLinesAreCutAndReachEveryone)
{
	ASSERT_TRUE(EnterClients(2));
	Say(0, CGameContext::CHAT_ALL, -1, "hi   ");
	Settle();
	for(int i = 0; i < 2; i++)
		EXPECT_EQ(Chats(i), Lines{"1 0 -1 hi"});

	// A line of 127 code points waits four seconds after the last one.
	ClearMessages();
	Jump(4 * SERVER_TICK_SPEED);
	Say(1, CGameContext::CHAT_ALL, -1, std::string(200, 'a').c_str());
	Say(0, CGameContext::CHAT_ALL, -1, "");
	Say(0, 0, -1, "no mode");
	Settle();
	for(int i = 0; i < 2; i++)
		EXPECT_EQ(Chats(i), Lines{"1 1 -1 " + std::string(127, 'a')});
}

TEST_F(GameChat, TeamChatAndWhispersReachTheirReceivers)
{
	ASSERT_TRUE(EnterClients(3));
	Execute("set_team 2 -1");
	Settle();
	ClearMessages();
	Say(0, CGameContext::CHAT_TEAM, -1, "players");
	Say(2, CGameContext::CHAT_TEAM, -1, "spectators");
	Say(0, CGameContext::CHAT_WHISPER, 2, "psst");
	Settle();
	EXPECT_EQ(Chats(0), (Lines{"2 0 -1 players", "3 0 2 psst"}));
	EXPECT_EQ(Chats(1), Lines{"2 0 -1 players"});
	EXPECT_EQ(Chats(2), (Lines{"2 2 -1 spectators", "3 0 2 psst"}));
}

TEST_F(GameChat, TournamentSpectatorsTalkOnlyToSpectators)
{
	ASSERT_TRUE(EnterClients(3));
	Execute("sv_tournament_mode 2; set_team 1 -1; set_team 2 -1");
	Settle();
	ClearMessages();
	Say(1, CGameContext::CHAT_WHISPER, -1, "to all");
	Say(1, CGameContext::CHAT_WHISPER, 0, "to a player");
	Say(1, CGameContext::CHAT_WHISPER, 2, "to a spectator");
	Say(1, CGameContext::CHAT_ALL, -1, "to spectators");
	Say(1, CGameContext::CHAT_ALL, -1, "/nosuchcmd");
	Settle();
	EXPECT_EQ(Chats(0), Lines{});
	EXPECT_EQ(Chats(1), (Lines{"3 1 2 to a spectator", "2 1 -1 to spectators", "1 -1 1 No such command: nosuchcmd."}));
	EXPECT_EQ(Chats(2), (Lines{"3 1 2 to a spectator", "2 1 -1 to spectators"}));
}

TEST_F(GameMessages, SpamMutesEveryClientOfTheAddress)
{
	for(const int Duration : {60, 0})
	{
		SCOPED_TRACE(Duration);
		m_vClients.clear();
		Execute(("sv_spam_mute_duration " + std::to_string(Duration)).c_str());
		// Each case on an address of its own, two clients on it.
		const std::string Ip = Duration ? "127.0.0.2" : "127.0.0.3";
		ASSERT_TRUE(AddClient("spammer", Ip.c_str()) && AddClient("friend", Ip.c_str()));
		ASSERT_TRUE(StepUntil([&] { return Client(0)->State() == CTestClient::STATE_INGAME && Client(1)->State() == CTestClient::STATE_INGAME; }));
		Settle();
		const int aIDs[2] = {OwnID(0), OwnID(1)};
		const std::string Line = "1 " + std::to_string(aIDs[0]) + " -1 hi";
		ClearMessages();
		for(int i = 0; i < 5; i++)
		{
			Say(0, CGameContext::CHAT_ALL, -1, "hi");
			Jump(CHAT_GAP_TICKS);
		}
		const int LastLineTick = m_pServer->Tick();
		Settle();
		if(!Duration)
		{
			EXPECT_EQ(Chats(1), Lines(5, Line));
			continue;
		}
		Lines Expected(4, Line);
		Expected.push_back("1 -1 -1 'spammer' has been muted for 60 seconds.");
		EXPECT_EQ(Chats(1), Expected);

		// The same gap after the muting line as between the lines before.
		ClearMessages();
		Say(0, CGameContext::CHAT_ALL, -1, "hi");
		Say(1, CGameContext::CHAT_ALL, -1, "hi");
		Jump(LastLineTick + CHAT_GAP_TICKS - m_pServer->Tick());
		Settle();
		for(int i = 0; i < 2; i++)
			EXPECT_EQ(Chats(i), Lines{"1 -1 " + std::to_string(aIDs[i]) + " You are not permitted to talk for the next 58 seconds."});
	}
}

namespace {

// With the external console open, whose rights a chat command must give back.
class GameChatCommand : public GameChat
{
protected:
	const int m_EconPort = FreeTcpPort();
	std::string StartSettings() const override
	{
		return GameChat::StartSettings() + "; ec_bindaddr 127.0.0.1; ec_password pw; ec_port " + std::to_string(m_EconPort);
	}
};

} // namespace

TEST_F(GameChatCommand, UnknownCommandAnswersTheWriterOnlyAndLeavesTheExternalConsoleAsItWas)
{
	ASSERT_TRUE(EnterClients(2));
	CTcpPeer Peer("127.0.0.1", m_EconPort, [&] { Pass(); });
	ASSERT_TRUE(Peer.WaitFor("Enter password:\r\n"));
	Peer.Send("pw\r\n");
	ASSERT_TRUE(Peer.WaitFor(" authed\r\n"));

	ClearMessages();
	Say(1, CGameContext::CHAT_ALL, -1, "/nosuchcmd");
	Settle();
	EXPECT_EQ(Chats(0), Lines{});
	EXPECT_EQ(Chats(1), Lines{"1 -1 1 No such command: nosuchcmd."});
	EXPECT_TRUE(m_Log.HasMessage("chat-command", "1 used /nosuchcmd"));

	Peer.Send("logout\r\n");
	EXPECT_TRUE(Peer.WaitClosed());
	EXPECT_NE(Peer.Received().find("Logout\r\n"), std::string::npos) << Peer.Received();
}

TEST_F(GameMessages, JoiningTheSpectatorsTellsEveryone)
{
	ASSERT_TRUE(EnterClients(2));
	ClearMessages();
	SetTeam(0, -1);
	Pass();
	const int Now = m_pServer->Tick();
	Settle();
	for(int i = 0; i < 2; i++)
		EXPECT_EQ(TeamMessages(i), (std::vector<std::vector<int>>{{0, -1, 0, Now + 3 * SERVER_TICK_SPEED}}));
	EXPECT_TRUE(m_Log.HasMessage("game", "team_join player='0:c0' m_Team=-1"));
	EXPECT_TRUE(SnapItem(0, NETOBJTYPE_SPECTATORINFO, 0));

	// set_team blocks the next change for its minutes.
	ClearMessages();
	Execute("set_team 1 -7 2");
	const int SetAt = m_pServer->Tick();
	Settle();
	for(int i = 0; i < 2; i++)
		EXPECT_EQ(TeamMessages(i), (std::vector<std::vector<int>>{{1, -1, 0, SetAt + 2 * 60 * SERVER_TICK_SPEED}}));
}

TEST_F(GameMessages, ActivePlayerLimitRefusesASpectator)
{
	ASSERT_TRUE(EnterClients(2));
	Execute("sv_spectator_slots 63; set_team 1 -1");
	Settle();
	ClearMessages();
	SetTeam(1, 0);
	Settle();
	const std::vector<CGameMessage> vBroadcasts = Messages(1).Of(NETMSGTYPE_SV_BROADCAST);
	ASSERT_EQ(vBroadcasts.size(), 1u);
	EXPECT_STREQ(vBroadcasts[0].Unpack<CNetMsg_Sv_Broadcast>().m_pMessage, "Only 1 active players are allowed");
	EXPECT_TRUE(TeamMessages(1).empty());
	EXPECT_TRUE(Messages(0).Of(NETMSGTYPE_SV_BROADCAST).empty());
}

TEST_F(GameMessages, SkinChangeReachesTheClientsThatKnowIt)
{
	ASSERT_TRUE(EnterClients(2));
	ASSERT_TRUE(AddClient("old", "127.0.0.1", 0x0702));
	ASSERT_TRUE(StepUntil([&] { return Client(2)->State() == CTestClient::STATE_INGAME; }));
	CNetMsg_Cl_SkinChange Msg;
	Msg.m_apSkinPartNames[0] = "stripes";
	Msg.m_aUseCustomColors[0] = 1;
	Msg.m_aSkinPartColors[0] = 0x123456;

	// Within five seconds of the start info it is ignored.
	ClearMessages();
	Send(0, Msg);
	Settle();
	Jump(5 * SERVER_TICK_SPEED);
	Send(0, Msg);
	Settle();
	for(int i = 0; i < 2; i++)
	{
		const std::vector<CGameMessage> vChanges = Messages(i).Of(NETMSGTYPE_SV_SKINCHANGE);
		ASSERT_EQ(vChanges.size(), 1u) << i;
		const CNetMsg_Sv_SkinChange Change = vChanges[0].Unpack<CNetMsg_Sv_SkinChange>();
		EXPECT_EQ(Change.m_ClientID, 0);
		EXPECT_STREQ(Change.m_apSkinPartNames[0], "stripes");
		EXPECT_EQ(Change.m_aUseCustomColors[0], 1);
		EXPECT_EQ(Change.m_aSkinPartColors[0], 0x123456);
	}
	EXPECT_TRUE(Messages(2).Of(NETMSGTYPE_SV_SKINCHANGE).empty());
}
