// Chat, mutes and the in-game messages of the game context on a fake server,
// tick by tick.

#include "game_harness.h"
#include "test_helpers.h"

#include <base/net.h>
#include <base/str.h>
#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/shared/config.h>
#include <engine/shared/mapbuilder.h>
#include <engine/storage.h>
#include <game/generated/protocol.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ticks per second. The bare tick numbers in the tables below are worked out for 50, such as the
// ticks 49 and 50 on either side of a one-second wait.
const int TICK_SPEED = IServer::TICK_SPEED;

// The fake server with clients that are in the game, with the names, rights
// and addresses a test gives them.
class CChatServer : public CFakeServer
{
public:
	bool m_aIngame[MAX_CLIENTS] = {};
	int m_aAuthed[MAX_CLIENTS] = {};
	std::string m_aNames[MAX_CLIENTS];
	NETADDR m_aAddrs[MAX_CLIENTS] = {};

	using CFakeServer::CFakeServer;
	bool ClientIngame(int ClientID) const override { return m_aIngame[ClientID]; }
	// The pointer stays good only until the name in this slot is set again.
	const char *ClientName(int ClientID) const override { return m_aNames[ClientID].c_str(); }
	int GetAuthedState(int ClientID) const override { return m_aAuthed[ClientID]; }
	void GetClientAddr(int ClientID, NETADDR *pAddr) const override { *pAddr = m_aAddrs[ClientID]; }
};

// A text that does not parse marks the test as failed but does not stop it: the ASSERT macros
// return without a value, which a function with a result cannot do.
NETADDR Addr(const char *pText)
{
	NETADDR Addr;
	EXPECT_EQ(net_addr_parse(&Addr, pText), 0) << pText;
	return Addr;
}

// Tests write to the game through Say and Handle, which take the path of a network message, and
// read what came back from the messages the fake server has recorded. Those records pile up until
// ClearSent, so a test clears them before the step it wants to look at alone. Time stands still
// until a test runs Tick or sets the server's tick number itself.
class Chat : public CGameContextFixture<CChatServer>
{
protected:
	void SetUp() override
	{
		CGameContextFixture::SetUp();
		// The order matters: the map must be in the storage before it can be loaded, and loaded
		// before the game starts on it.
		ASSERT_TRUE(CMapBuilder(8, 6).Save(m_pStorage.get(), "test.map"));
		ASSERT_TRUE(m_pMap->Load("test.map", m_pStorage.get()));
		StartMap();
	}

	// Apart from SetUp, so that a test can start the game a second time on the loaded map and see
	// what does not survive it.
	void StartMap() { StartGame(1000); }

	int Now() const { return m_Server.Tick(); }

	// A player whose client is in the game, each on an address of its own.
	CPlayer *AddPlayer(int ClientID, bool Spectator = false, const char *pName = nullptr)
	{
		m_pGame->ClientConnected(ClientID, Spectator);
		m_Server.m_aIngame[ClientID] = true;
		m_Server.m_aNames[ClientID] = pName ? pName : "p" + std::to_string(ClientID);
		m_Server.m_aAddrs[ClientID] = Addr(("10.0.0." + std::to_string(ClientID + 1) + ":8303").c_str());
		return m_pGame->m_apPlayers[ClientID];
	}

	// The message as the network hands it to the game.
	template<class TMsg>
	void Handle(int ClientID, const TMsg &Msg)
	{
		CPacker Packer;
		Packer.Reset();
		// A failed assertion leaves only this helper, not the test that called it.
		ASSERT_TRUE(Msg.Pack(&Packer));
		CUnpacker Unpacker;
		Unpacker.Reset(Packer.Data(), Packer.Size());
		m_pGame->HandleMessage(Msg.MsgID(), &Unpacker, ClientID);
	}
	void Say(int ClientID, const std::string &Text, int Mode = CGameContext::CHAT_ALL, int Target = -1)
	{
		CNetMsg_Cl_Say Msg;
		Msg.m_Mode = Mode;
		Msg.m_Target = Target;
		// Only borrowed: Text outlives the call to Handle, which has packed and handled the
		// message when it returns.
		Msg.m_pMessage = Text.c_str();
		Handle(ClientID, Msg);
	}

	// Every chat line sent as "receiver flags: mode writer target text";
	// receiver -1 is every client.
	std::vector<std::string> Chats() const
	{
		// A public "hi" from client 0 becomes "-1 1: 1 0 -1 hi": to everybody, flags 1, mode 1,
		// writer 0, no target. With the flags and the receiver in the text, one comparison also
		// catches a line that went to the wrong client or was sent in the wrong way.
		std::vector<std::string> vLines;
		for(const CFakeServer::CSentMsg &Sent : Sent(NETMSGTYPE_SV_CHAT))
		{
			CUnpacker Unpacker;
			Unpacker.Reset(Sent.m_vData.data(), (int)Sent.m_vData.size());
			CNetMsg_Sv_Chat Msg;
			Msg.Unpack(&Unpacker);
			vLines.push_back(std::to_string(Sent.m_ClientID) + " " + std::to_string(Sent.m_Flags) + ": " + std::to_string(Msg.m_Mode) +
					 " " + std::to_string(Msg.m_ClientID) + " " + std::to_string(Msg.m_TargetID) + " " + Msg.m_pMessage);
		}
		return vLines;
	}
	// The text of every server line sent to the client, in order.
	std::vector<std::string> ServerLinesTo(int ClientID) const
	{
		// For client 7 this is "7 1: 1 -1 7 ", a line written by -1, the server, and aimed at its
		// receiver. For -1 it becomes "-1 1: 1 -1 -1 ", so the same helper finds the server lines
		// that went to everybody.
		const std::string Prefix = std::to_string(ClientID) + " 1: 1 -1 " + std::to_string(ClientID) + " ";
		std::vector<std::string> vTexts;
		for(const std::string &Line : Chats())
			if(Line.compare(0, Prefix.size(), Prefix) == 0)
				vTexts.push_back(Line.substr(Prefix.size()));
		return vTexts;
	}
	// Drops the recorded messages of all types, not just the chat lines.
	void ClearSent() { m_Server.m_vSentMsgs.clear(); }
};

using Lines = std::vector<std::string>;

// Num counts copies, not bytes: 127 copies of the three-byte euro sign are 381 bytes.
std::string Repeat(const char *pText, int Num)
{
	std::string Text;
	for(int i = 0; i < Num; i++)
		Text += pText;
	return Text;
}

} // namespace

TEST_F(Chat, LinesAreCutAfter127CodePointsAndLoseTheirTrailingWhiteSpace)
{
	// The euro signs show that the limit counts code points and not bytes. The line of 126
	// letters, two spaces and a "b" shows the order of the steps: the cut after 127 code points
	// leaves one space at the end, and that is trimmed afterwards, so 126 letters remain. The
	// no-break space and the zero width space count as white space too.
	const struct
	{
		std::string m_Said;
		std::string m_Sent;
	} aCases[] = {
		{"hi   ", "hi"},
		{" \t hi", "hi"},
		{"a\xc2\xa0\xe2\x80\x8b", "a"},
		{"a b", "a b"},
		{Repeat("\xe2\x82\xac", 200), Repeat("\xe2\x82\xac", 127)},
		{Repeat("a", 126) + "  b", Repeat("a", 126)},
		{Repeat("a", 127) + "b", Repeat("a", 127)},
		{"   ", ""},
		{"", ""},
	};
	// The cases are all said in the same tick. The wait between two lines or a mute for spam would
	// otherwise swallow the later ones.
	g_Config.m_SvSpamprotection = 0;
	g_Config.m_SvSpamMuteDuration = 0;
	AddPlayer(0);
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Said);
		ClearSent();
		Say(0, Case.m_Said);
		// A line with nothing left after trimming is not sent at all, rather than sent empty.
		EXPECT_EQ(Chats(), Case.m_Sent.empty() ? Lines{} : Lines{"-1 1: 1 0 -1 " + Case.m_Sent});
	}
}

TEST_F(Chat, LongerLinesWaitLongerAndSuppressedLinesDoNotCount)
{
	// The waits fit one second for each started 32 code points: 32 give one, 33 give two and 127
	// give four, which is 200 ticks. The two-byte letter keeps bytes and code points apart, as 32
	// of them are 64 bytes and still wait one second. In each case with a wait, the line just
	// before its end is dropped and the one at its end passes, which it could not if dropped lines
	// started the wait anew.
	const struct
	{
		const char *m_pCase;
		const char *m_pSettings;
		std::string m_Line;
		// Offsets from the tick at which the case starts, in rising order.
		std::vector<int> m_vTicks;
		std::vector<int> m_vRelayed;
	} aCases[] = {
		{"32 code points, one second", "", Repeat("\xc3\xa9", 32), {0, 49, 50}, {0, 50}},
		{"33 code points, two seconds", "", Repeat("\xc3\xa9", 33), {0, 99, 100}, {0, 100}},
		{"127 code points, four seconds", "", Repeat("a", 127), {0, 199, 200}, {0, 200}},
		{"the chat delay", "sv_chat_delay 3", "a", {0, 100, 149, 150}, {0, 150}},
		{"no spam protection", "sv_spamprotection 0", Repeat("a", 127), {0, 1, 2}, {0, 1, 2}},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pCase);
		m_pConsole->ExecuteLine(Case.m_pSettings);
		AddPlayer(0);
		const int Start = Now();
		std::vector<int> vRelayed;
		for(const int Tick : Case.m_vTicks)
		{
			// The clock is set without running the ticks in between, so the outcome rests on the
			// tick number alone. No case says five lines, which keeps clear of the mute for spam.
			m_Server.m_CurrentGameTick = Start + Tick;
			ClearSent();
			Say(0, Case.m_Line);
			if(!Chats().empty())
				vRelayed.push_back(Tick);
		}
		EXPECT_EQ(vRelayed, Case.m_vRelayed);
		// The next case needs a player who has not said anything yet and the default settings. The
		// clock runs on, which is why Start is read anew for each case.
		m_pGame->ClientDropped(0, "");
		m_pConfig->Reset();
	}
}

TEST_F(Chat, TeamChatReachesTheRaceTeamOrTheSpectatorsAndTheDemoOnce)
{
	for(const int ClientID : {0, 1, 2})
		AddPlayer(ClientID);
	for(const int ClientID : {3, 4})
		AddPlayer(ClientID, true);
	// Clients 0 and 1 stay together in their race team while client 2 is alone in team 5. Clients
	// 3 and 4 are spectators.
	m_pGame->m_pController->m_Teams.m_Core.SetTeam(2, 5);
	// One copy is recorded but not sent, the others are sent but not recorded. Without this split
	// the demo would hold a team line once for each receiver.
	const int ToDemo = IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NOSEND;
	const int ToClient = IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NORECORD;
	const auto Line = [](int Receiver, int Flags, const char *pText) { return std::to_string(Receiver) + " " + std::to_string(Flags) + ": " + pText; };

	Say(0, "team", CGameContext::CHAT_TEAM);
	// The writer gets a copy of the line too, client 2 in the other race team gets none.
	EXPECT_EQ(Chats(), (Lines{Line(-1, ToDemo, "2 0 -1 team"), Line(0, ToClient, "2 0 -1 team"), Line(1, ToClient, "2 0 -1 team")}));
	ClearSent();
	Say(3, "spec", CGameContext::CHAT_TEAM);
	EXPECT_EQ(Chats(), (Lines{Line(-1, ToDemo, "2 3 -1 spec"), Line(3, ToClient, "2 3 -1 spec"), Line(4, ToClient, "2 3 -1 spec")}));
	ClearSent();
	// A server line to a race team goes out as a plain line to each member, without the separate
	// demo copy.
	m_pGame->SendChatToRaceTeam(5, "five");
	EXPECT_EQ(Chats(), Lines{Line(2, IServer::MSGFLAG_VITAL, "1 -1 2 five")});
	// The server has no team of its own.
	ClearSent();
	m_pGame->SendChat(-1, CGameContext::CHAT_TEAM, -1, "server");
	EXPECT_EQ(Chats(), Lines{Line(-1, ToDemo, "2 -1 -1 server")});
}

TEST_F(Chat, SpamMutesAtTheFifthLineWithinAbout1Point2Seconds)
{
	// The gaps are ticks between lines. At 62 the fifth line comes 4 * 62 = 248 ticks after the
	// first and mutes, at 63 it comes after 252 and is still relayed. A gap of 50 is the shortest
	// at which "hi" is not held back by the wait for its length.
	const struct
	{
		int m_Gap;
		int m_WantedRelayed;
	} aCases[] = {{50, 4}, {62, 4}, {63, 5}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Gap);
		CPlayer *pPlayer = AddPlayer(0, false, "spammer");
		ClearSent();
		for(int i = 0; i < 5; i++)
		{
			Say(0, "hi");
			Tick(Case.m_Gap);
		}
		int Relayed = 0;
		for(const std::string &Line : Chats())
			Relayed += Line == "-1 1: 1 0 -1 hi";
		// The line that brings the mute is not relayed itself, so a mute at the fifth line leaves
		// four.
		EXPECT_EQ(Relayed, Case.m_WantedRelayed);
		const bool Muted = Case.m_WantedRelayed == 4;
		EXPECT_EQ(m_pGame->m_NumMutes, Muted ? 1 : 0);
		EXPECT_EQ(ServerLinesTo(-1), Muted ? Lines{"'spammer' has been muted for 60 seconds."} : Lines{});
		// A mute sets the score back to zero. Without one, something of the score is left even
		// after the last gap.
		EXPECT_EQ(pPlayer->m_ChatScore == 0, Muted);
		m_pGame->ClientDropped(0, "");
		// The mute belongs to the address, not to the player, so it would outlast the drop and
		// silence the next case, which uses the same address.
		m_pGame->m_NumMutes = 0;
	}
}

TEST_F(Chat, MutesTellTheSecondsLeftAndExpireAtTheirTick)
{
	AddPlayer(0);
	AddPlayer(1);
	// Both clients behind one address, on ports of their own.
	m_Server.m_aAddrs[1] = Addr("10.0.0.1:9999");
	// Mutes compare addresses without their ports, so the second call renews the first entry
	// instead of adding one.
	ASSERT_TRUE(m_pGame->AddMute(&m_Server.m_aAddrs[0], 30));
	ASSERT_TRUE(m_pGame->AddMute(&m_Server.m_aAddrs[1], 30));
	EXPECT_EQ(m_pGame->m_NumMutes, 1);
	Say(0, "hi");
	Tick(75);
	Say(1, "hi");
	EXPECT_EQ(ServerLinesTo(0), Lines{"You are not permitted to talk for the next 30 seconds."});
	// 30 seconds are 1500 ticks. After 75 of them 1425 are left, which is 28.5 seconds, told as
	// 28.
	EXPECT_EQ(ServerLinesTo(1), Lines{"You are not permitted to talk for the next 28 seconds."});
	// The two refusals are the only chat sent: neither "hi" was relayed.
	EXPECT_EQ(Sent(NETMSGTYPE_SV_CHAT).size(), 2u);

	// An entry moved into the place of an expired one is looked at in the next tick.
	m_pGame->m_NumMutes = 0;
	// Each successful AddMute raises the count by one, so the count also picks the next address in
	// the loop below.
	const NETADDR aAddrs[] = {Addr("1.1.1.1"), Addr("2.2.2.2"), Addr("3.3.3.3")};
	for(const int Seconds : {1, 3, 1})
		m_pGame->AddMute(&aAddrs[m_pGame->m_NumMutes], Seconds);
	Tick(49);
	EXPECT_EQ(m_pGame->m_NumMutes, 3);
	Tick();
	EXPECT_EQ(m_pGame->m_NumMutes, 2);
	Tick();
	ASSERT_EQ(m_pGame->m_NumMutes, 1);
	EXPECT_EQ(net_addr_compare(&m_pGame->m_aMutes[0].m_Addr, &aAddrs[1]), 0);

	// A full list renews what it holds and takes nothing new.
	for(int i = 1; i < CGameContext::MAX_MUTES; i++)
	{
		const NETADDR Other = Addr(("10.1.0." + std::to_string(i)).c_str());
		ASSERT_TRUE(m_pGame->AddMute(&Other, 10));
	}
	const NETADDR New = Addr("10.2.0.1");
	EXPECT_FALSE(m_pGame->AddMute(&New, 10));
	EXPECT_TRUE(m_Log.HasMessage("mutes", "mute array is full"));
	EXPECT_TRUE(m_pGame->AddMute(&aAddrs[1], 100));
	// Renewing keeps the slot and counts the new time from now.
	EXPECT_EQ(m_pGame->m_aMutes[0].m_Expire, Now() + 100 * TICK_SPEED);

	// A new map forgets them.
	StartMap();
	EXPECT_EQ(m_pGame->m_NumMutes, 0);
}

TEST_F(Chat, PlayerListJoinsNamesIntoLinesUnder256Bytes)
{
	for(int i = 0; i < CGameContext::MAX_CLIENTS; i++)
	{
		char aName[16];
		str_format(aName, sizeof(aName), "Player-%08d", i);
		// The line lengths expected below hold only for names of exactly 15 bytes.
		ASSERT_EQ(str_length(aName), 15);
		// Odd clients are spectators, so the list has to take in both kinds.
		AddPlayer(i, i % 2, aName);
	}
	// Fifteen names take 15 * 17 - 2 = 253 bytes and a sixteenth would make it 270, so 64 names
	// need four full lines and one of 4. The filter ignores case and matches the ten names from
	// Player-00000010 to Player-00000019.
	const struct
	{
		const char *m_pFilter;
		const char *m_pHeader;
		std::vector<int> m_vNamesPerLine;
	} aCases[] = {
		{"", "Listing all players:", {15, 15, 15, 15, 4}},
		{"PLAYER-0000001", "Listing players with \"PLAYER-0000001\" in name:", {10}},
		{"nobody", "Listing players with \"nobody\" in name:", {}},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pFilter);
		ClearSent();
		m_pGame->ListPlayers(7, Case.m_pFilter);
		const std::vector<std::string> vLines = ServerLinesTo(7);
		// Two more than the lines of names, for the header and the count at the end. That count is
		// of the players online, not of those the filter matched.
		ASSERT_EQ(vLines.size(), Case.m_vNamesPerLine.size() + 2);
		EXPECT_EQ(vLines.front(), Case.m_pHeader);
		EXPECT_EQ(vLines.back(), "64 players online");
		for(size_t i = 0; i < Case.m_vNamesPerLine.size(); i++)
		{
			// Names of 15 bytes, joined by ", ".
			const std::string &Line = vLines[i + 1];
			EXPECT_LT(Line.size(), 256u);
			EXPECT_EQ(Line.size(), Case.m_vNamesPerLine[i] * 17u - 2) << Line;
		}
	}
}

TEST_F(Chat, CommandsRunWithTheWritersRightsAndAnswerOnlyTheWriter)
{
	// The command answers with the level and the flag mask in force while it runs, which is the
	// only time they differ from those of the console.
	m_pConsole->Register(
		"rights", "", CMDFLAG_SERVER | CMDFLAG_CHAT, [](IConsole::IResult *, void *pUser) {
			IConsole *pConsole = static_cast<IConsole *>(pUser);
			char aBuf[64];
			str_format(aBuf, sizeof(aBuf), "level %d mask %d", pConsole->AccessLevel(), pConsole->FlagMask());
			pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "test", aBuf);
		},
		m_pConsole.get(), "");
	// Opens the command to access level 1, without which only the admin could run it.
	m_pConsole->ExecuteLine("access_command rights 1");
	const struct
	{
		int m_Authed;
		const char *m_pAnswer;
	} aCases[] = {
		{IServer::AUTHED_ADMIN, "level 0 mask 128"},
		{IServer::AUTHED_MOD, "level 1 mask 128"},
		{IServer::AUTHED_NO, "level 1 mask 128"},
	};
	AddPlayer(0);
	AddPlayer(1);
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Authed);
		m_Server.m_aAuthed[1] = Case.m_Authed;
		ClearSent();
		Say(1, "/rights");
		EXPECT_EQ(Chats(), Lines{std::string("1 1: 1 -1 1 ") + Case.m_pAnswer});
		// Both must be put back after the command, or the next console line would run with the
		// rights of the last writer.
		EXPECT_EQ(m_pConsole->AccessLevel(), IConsole::ACCESSLEVEL_ADMIN);
		EXPECT_EQ(m_pConsole->FlagMask(), CMDFLAG_SERVER_MASK);
		EXPECT_TRUE(m_Log.HasMessage("chat-command", "1 used /rights"));
	}
	// Output after the command stays in the console.
	ClearSent();
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "test", "later");
	EXPECT_EQ(Chats(), Lines{});
}

TEST_F(Chat, ConsoleLinesForEverybodyLoseTheirPrefix)
{
	// Only a line that starts with "[" and has a colon loses anything: the part up to the colon
	// and the character after it. In "[cut:" nothing follows the colon, so the result is empty and
	// must not be read from beyond the end of the text.
	const struct
	{
		const char *m_pLine;
		const char *m_pSent;
	} aCases[] = {
		{"[sys]: hello", "hello"},
		{"plain: text", "plain: text"},
		{"[cut:", ""},
		{"[no colon", "[no colon"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pLine);
		ClearSent();
		CGameContext::BroadcastConsoleLine(Case.m_pLine, m_pGame.get(), false);
		EXPECT_EQ(Chats(), Lines{std::string("-1 1: 1 -1 -1 ") + Case.m_pSent});
	}
}

TEST_F(Chat, SpectatorModeFollowsAPlayerOrNobody)
{
	CPlayer *pPlayer = AddPlayer(0, true);
	AddPlayer(1);
	const auto SetMode = [&](int Mode, int ID) {
		CNetMsg_Cl_SetSpectatorMode Msg;
		Msg.m_SpecMode = Mode;
		Msg.m_SpectatorID = ID;
		Handle(0, Msg);
		Tick(TICK_SPEED / 4);
	};
	SetMode(CPlayer::SPEC_PLAYER, 1);
	EXPECT_EQ(pPlayer->m_SpecMode, CPlayer::SPEC_PLAYER);
	EXPECT_EQ(pPlayer->m_SpectatorID, 1);
	// In free view the ID of the request is ignored and -1 is stored.
	SetMode(CPlayer::SPEC_FREEVIEW, 5);
	EXPECT_EQ(pPlayer->m_SpecMode, CPlayer::SPEC_FREEVIEW);
	EXPECT_EQ(pPlayer->m_SpectatorID, -1);
	EXPECT_TRUE(Sent(NETMSGTYPE_SV_GAMEMSG).empty());

	// Slot 7 has no player. The refusal is a game message to the asking client alone.
	SetMode(CPlayer::SPEC_PLAYER, 7);
	const std::vector<CFakeServer::CSentMsg> vRefusals = Sent(NETMSGTYPE_SV_GAMEMSG);
	ASSERT_EQ(vRefusals.size(), 1u);
	EXPECT_EQ(vRefusals[0].m_ClientID, 0);
	EXPECT_EQ(vRefusals[0].m_vData, std::vector<unsigned char>{1});
}

TEST_F(Chat, SetTeamBlocksTheNextChangeForItsMinutes)
{
	// The arguments are client, team and minutes, and each is brought into its range: client 99
	// becomes the last slot, team -7 becomes -1, team 1 becomes 0, and minutes below zero or left
	// out mean no wait. 999999 minutes would be 2999997000 ticks, more than an int holds, so the
	// tick stops at INT_MAX. The clock does not move during the cases, so Now() in the table still
	// fits when they run.
	const struct
	{
		const char *m_pLine;
		int m_ClientID;
		int m_WantedTeam;
		int64_t m_WantedTick;
	} aCases[] = {
		{"set_team 0 -7 2", 0, -1, Now() + 2 * 60 * TICK_SPEED},
		{"set_team 0 0 -5", 0, 0, Now()},
		{"set_team 0 1", 0, 0, Now()},
		{"set_team 0 0 999999", 0, 0, INT_MAX},
		{"set_team 99 -1 1", CGameContext::MAX_CLIENTS - 1, -1, Now() + 60 * TICK_SPEED},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pLine);
		CPlayer *pPlayer = AddPlayer(Case.m_ClientID);
		m_pConsole->ExecuteLine(Case.m_pLine);
		EXPECT_EQ(pPlayer->GetTeam(), Case.m_WantedTeam);
		EXPECT_EQ(pPlayer->m_TeamChangeTick, Case.m_WantedTick);
		m_pGame->ClientDropped(Case.m_ClientID, "");
	}

	// A team change request waits for that tick.
	CPlayer *pPlayer = AddPlayer(0);
	m_pConsole->ExecuteLine("set_team 0 -7 2");
	const int Cooldown = pPlayer->m_TeamChangeTick;
	CNetMsg_Cl_SetTeam Msg;
	Msg.m_Team = 0;
	// The tick before the stored one is refused and the stored one itself is accepted. The refused
	// request does not lengthen the wait.
	m_Server.m_CurrentGameTick = Cooldown - 1;
	Handle(0, Msg);
	EXPECT_EQ(pPlayer->GetTeam(), -1);
	m_Server.m_CurrentGameTick = Cooldown;
	Handle(0, Msg);
	EXPECT_EQ(pPlayer->GetTeam(), 0);
	// An accepted change starts a wait of its own, three seconds long.
	EXPECT_EQ(pPlayer->m_TeamChangeTick, Cooldown + 3 * TICK_SPEED);
}

TEST_F(Chat, EmoticonsAndReadinessHaveTheirRateLimits)
{
	CPlayer *pPlayer = AddPlayer(0);
	g_Config.m_SvPlayerReadyMode = 1;
	g_Config.m_SvEmoticonDelay = 2;
	// Each case sends three times: at once, one tick before its delay is over, and when it is
	// over. The ready flag goes to 1, stays there and is switched back to 0, while the emoticon
	// count goes 1, 1, 2. So "not 1" at the end means accepted for both.
	const struct
	{
		const char *m_pCase;
		std::function<void()> m_Send;
		std::function<int()> m_Count;
		int m_Delay;
	} aCases[] = {
		{"ready change",
			[&] { Handle(0, CNetMsg_Cl_ReadyChange()); },
			[&] { return (int)pPlayer->m_IsReadyToPlay; }, TICK_SPEED},
		{"emoticon",
			[&] {
				CNetMsg_Cl_Emoticon Msg;
				Msg.m_Emoticon = 4;
				Handle(0, Msg);
			},
			[&] { return (int)Sent(NETMSGTYPE_SV_EMOTICON).size(); }, 2 * TICK_SPEED},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pCase);
		Case.m_Send();
		EXPECT_EQ(Case.m_Count(), 1);
		Tick(Case.m_Delay - 1);
		Case.m_Send();
		EXPECT_EQ(Case.m_Count(), 1);
		Tick();
		Case.m_Send();
		EXPECT_NE(Case.m_Count(), 1);
	}
	const std::vector<CFakeServer::CSentMsg> vEmoticons = Sent(NETMSGTYPE_SV_EMOTICON);
	EXPECT_EQ(vEmoticons[0].m_ClientID, -1);
	EXPECT_EQ(vEmoticons[0].m_vData, (std::vector<unsigned char>{0, 4}));
}

TEST_F(Chat, TeamChangesSpareALongRaceAndWaitForTheUnpause)
{
	// Sixty thousand ticks. The protection holds from exactly this many on, one tick less still
	// lets the player go.
	const int PROTECTED_TICKS = 20 * 60 * TICK_SPEED;
	const char *const pProtected = "Kill Protection enabled. If you really want to join the spectators, first type /kill";
	const struct
	{
		const char *m_pCase;
		const char *m_pSettings;
		int m_RaceState;
		int m_RacedTicks;
		int m_PauseState;
		const char *m_pRefusal;
	} aCases[] = {
		{"twenty minutes of race", "", 1, PROTECTED_TICKS, 0, pProtected},
		{"a tick less", "", 1, PROTECTED_TICKS - 1, 0, nullptr},
		{"a finished race", "", 3, PROTECTED_TICKS, 0, nullptr},
		{"no protection", "sv_kill_protection 0", 1, PROTECTED_TICKS, 0, nullptr},
		{"paused", "", 0, 0, CPlayer::PAUSE_PAUSED, "Use /pause first then you can kill"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pCase);
		m_pConsole->ExecuteLine(Case.m_pSettings);
		CPlayer *pPlayer = AddPlayer(0);
		CCharacter *pChr = pPlayer->ForceSpawn(vec2(100.0f, 100.0f));
		pChr->m_RaceState = Case.m_RaceState;
		// The start is moved into the past, which spares the test from running twenty minutes of
		// ticks.
		pChr->m_RaceStartTick = Now() - Case.m_RacedTicks;
		pPlayer->m_PauseState = Case.m_PauseState;
		ClearSent();
		CNetMsg_Cl_SetTeam Msg;
		Msg.m_Team = -1;
		Handle(0, Msg);
		EXPECT_EQ(pPlayer->GetTeam(), Case.m_pRefusal ? 0 : -1);
		EXPECT_EQ(ServerLinesTo(0), Case.m_pRefusal ? Lines{Case.m_pRefusal} : Lines{});
		m_pGame->ClientDropped(0, "");
		m_pConfig->Reset();
	}
}

TEST_F(Chat, KillsAndEyeEmotesActOnTheLiveCharacter)
{
	// Kills wait three seconds however the spam protection is set.
	g_Config.m_SvSpamprotection = 0;
	CPlayer *pPlayer = AddPlayer(0);
	pPlayer->ForceSpawn(vec2(100.0f, 100.0f));
	// The first kill of a fresh player has nothing to wait for.
	Handle(0, CNetMsg_Cl_Kill());
	EXPECT_FALSE(pPlayer->GetCharacter());
	pPlayer->ForceSpawn(vec2(100.0f, 100.0f));
	// 149 ticks after the accepted kill the next is refused, at 150 it works, so the refused one
	// did not start the wait again.
	Tick(3 * TICK_SPEED - 1);
	Handle(0, CNetMsg_Cl_Kill());
	EXPECT_TRUE(pPlayer->GetCharacter());
	Tick();
	Handle(0, CNetMsg_Cl_Kill());
	EXPECT_FALSE(pPlayer->GetCharacter());

	// The four emoticons are sent in one tick and none is held back. With eye emotes off, the
	// character keeps emote 0 and an end tick of -1.
	const struct
	{
		int m_Emoticon;
		bool m_EyeEmotes;
		int m_WantedEmote;
	} aCases[] = {{4, true, 5}, {15, true, 3}, {0, true, 1}, {9, false, 0}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Emoticon);
		// A new character for each case, so that no emote is left from the one before.
		CCharacter *pChr = pPlayer->ForceSpawn(vec2(100.0f, 100.0f));
		pPlayer->m_EyeEmoteEnabled = Case.m_EyeEmotes;
		CNetMsg_Cl_Emoticon Msg;
		Msg.m_Emoticon = Case.m_Emoticon;
		Handle(0, Msg);
		EXPECT_EQ(pChr->m_Emote, Case.m_WantedEmote);
		EXPECT_EQ(pChr->m_EmoteEndTick, Case.m_EyeEmotes ? Now() + 2 * TICK_SPEED : -1);
	}
}
