// Vote options, calls, counting and map votes on the real server and game in
// the test process, with clients from their own loopback addresses.

#include "game_test_helpers.h"

#include <base/str.h>
#include <base/system.h>
#include <engine/shared/config.h>
#include <game/generated/protocol.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>
#include <game/server/score.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const int64_t SECOND = time_ticks_per_second();

class Votes : public CGameFixture
{
protected:
	// Clients by name and address, in slots 0, 1, ... of the empty server.
	bool Enter(const std::vector<std::pair<const char *, const char *>> &vClients)
	{
		// Waiting starts at the clients this call adds. Earlier ones may be offline by then, as
		// the first bob is in KickVotePassed, and would keep the condition false until StepUntil
		// gives up.
		const size_t First = m_vClients.size();
		for(const auto &Client : vClients)
			if(!AddClient(Client.first, Client.second))
				return false;
		const bool Entered = StepUntil([&] {
			for(size_t i = First; i < m_vClients.size(); i++)
				if(Client((int)i)->State() != CTestClient::STATE_INGAME)
					return false;
			return true;
		});
		// Until the server has them in the game too.
		Settle();
		return Entered;
	}
	// Num clients "c0", "c1", ... from 127.0.0.1, 127.0.0.2, ...
	bool EnterApart(int Num)
	{
		// Both string vectors are filled before a c_str() is taken. A later push_back could move
		// the strings and leave the pointers in vClients dangling.
		std::vector<std::string> vNames;
		std::vector<std::string> vIps;
		for(int i = 0; i < Num; i++)
		{
			vNames.push_back("c" + std::to_string(i));
			vIps.push_back("127.0.0." + std::to_string(i + 1));
		}
		std::vector<std::pair<const char *, const char *>> vClients;
		for(int i = 0; i < Num; i++)
			vClients.emplace_back(vNames[i].c_str(), vIps[i].c_str());
		return Enter(vClients);
	}

	// A pass a second: the server runs the ticks of each second at once.
	void StepSeconds(int Num)
	{
		for(int i = 0; i < Num; i++)
		{
			// One tick's length is left out of the step and comes with the pass, so that a turn
			// adds up to one second.
			CTestClock::Step(SECOND - SECOND / SERVER_TICK_SPEED);
			Pass();
		}
	}

	// A message of the client at Index, handled by the server in the pass that follows.
	template<class TMsg>
	void Send(int Index, const TMsg &Msg)
	{
		CMsgPacker Packer(Msg.MsgID(), false);
		// A failed ASSERT leaves just this function: the calling test goes on, with the message
		// unsent.
		ASSERT_TRUE(Msg.Pack(&Packer));
		ASSERT_EQ(Client(Index)->SendMsg(&Packer, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH), 0);
		Pass();
	}
	// For "option" the value is the option's description, for "kick" the client ID as text. The
	// call also counts as the caller's yes vote.
	void CallVote(int Index, const char *pType, const char *pValue, int Force = 0, const char *pReason = "")
	{
		CNetMsg_Cl_CallVote Msg;
		Msg.m_pType = pType;
		Msg.m_pValue = pValue;
		Msg.m_pReason = pReason;
		Msg.m_Force = Force;
		Send(Index, Msg);
	}
	// A Choice of 1 is yes and -1 is no. From the creator, an early no takes the vote back
	// instead.
	void Vote(int Index, int Choice)
	{
		CNetMsg_Cl_Vote Msg;
		Msg.m_Vote = Choice;
		Send(Index, Msg);
	}

	// "creator type seconds 'description' 'reason'" of each Sv_VoteSet.
	std::vector<std::string> VoteSets(int Index) const
	{
		std::vector<std::string> vSets;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_VOTESET))
		{
			const CNetMsg_Sv_VoteSet Set = Msg.Unpack<CNetMsg_Sv_VoteSet>();
			vSets.push_back(std::to_string(Set.m_ClientID) + " " + std::to_string(Set.m_Type) + " " +
					std::to_string(Set.m_Timeout) + " '" + Set.m_pDescription + "' '" + Set.m_pReason + "'");
		}
		return vSets;
	}
	// Gives -1 if no Sv_VoteSet came, which matches none of the types the tests wait for.
	int LastVoteSetType(int Index) const
	{
		const std::vector<CGameMessage> vSets = Messages(Index).Of(NETMSGTYPE_SV_VOTESET);
		return vSets.empty() ? -1 : vSets.back().Unpack<CNetMsg_Sv_VoteSet>().m_Type;
	}
	std::vector<std::string> Chats(int Index) const
	{
		std::vector<std::string> vTexts;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_CHAT))
			vTexts.push_back(Msg.Unpack<CNetMsg_Sv_Chat>().m_pMessage);
		return vTexts;
	}
	bool Authenticate(int Index)
	{
		Execute("sv_rcon_password pw");
		Client(Index)->RconAuth("pw");
		return StepUntil([&] { return Client(Index)->Rcon().m_Authed; });
	}
	// Waits for the client's own side to notice the end of its connection, which can come later
	// than the server's removal of the player.
	bool Dropped(int Index)
	{
		return StepUntil([&] { return Client(Index)->State() == CTestClient::STATE_OFFLINE; });
	}
};

} // namespace

TEST_F(Votes, OptionCommands)
{
	ASSERT_TRUE(EnterApart(1));
	ASSERT_TRUE(Authenticate(0));
	// The cases run in order on one list of options: "map a" is refused because the first case
	// added "Map A", and clear_votes finds "p" still there. Names match without regard to case,
	// but logs and messages carry the spelling that was added.
	const struct
	{
		const char *m_pLine;
		bool m_ByRcon;
		const char *m_pLog;
		int m_MsgID; // to every client, 0 for none
		const char *m_pDescription;
	} aCases[] = {
		{"add_vote \"Map A\" change_map a", false, "added option 'Map A' 'change_map a'", NETMSGTYPE_SV_VOTEOPTIONADD, "Map A"},
		{"add_vote \"map a\" say x", false, "option 'map a' already exists", 0, ""},
		{"add_vote \"   \" say x", false, "skipped invalid option ''", 0, ""},
		{"add_vote b nosuch", false, "skipped invalid command 'nosuch'", 0, ""},
		{"add_vote p sv_rcon_password s3cr3t", true, "added option 'p' 'sv_rcon_password ***'", NETMSGTYPE_SV_VOTEOPTIONADD, "p"},
		{"remove_vote zzz", false, "option 'zzz' does not exist", 0, ""},
		{"remove_vote \"MAP A\"", false, "removed option 'Map A' 'change_map a'", NETMSGTYPE_SV_VOTEOPTIONREMOVE, "Map A"},
		{"clear_votes", false, "cleared votes", NETMSGTYPE_SV_VOTECLEAROPTIONS, ""},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pLine);
		ClearMessages();
		m_Log.Clear();
		if(Case.m_ByRcon)
			Client(0)->RconCommand(Case.m_pLine);
		else
			Execute(Case.m_pLine);
		Settle();
		EXPECT_TRUE(m_Log.HasMessage("server", Case.m_pLog));
		std::vector<std::string> vOptionMsgs;
		// All messages are gone through, not just those of the wanted type, so that an unexpected
		// add, remove or clear also breaks the comparison. For a case with m_MsgID 0 the wanted
		// list stays empty.
		for(const CGameMessage &Msg : Messages(0).m_vMessages)
		{
			if(Msg.m_MsgID == NETMSGTYPE_SV_VOTEOPTIONADD)
				vOptionMsgs.push_back(std::to_string(Msg.m_MsgID) + " " + Msg.Unpack<CNetMsg_Sv_VoteOptionAdd>().m_pDescription);
			else if(Msg.m_MsgID == NETMSGTYPE_SV_VOTEOPTIONREMOVE)
				vOptionMsgs.push_back(std::to_string(Msg.m_MsgID) + " " + Msg.Unpack<CNetMsg_Sv_VoteOptionRemove>().m_pDescription);
			else if(Msg.m_MsgID == NETMSGTYPE_SV_VOTECLEAROPTIONS)
				vOptionMsgs.push_back(std::to_string(Msg.m_MsgID) + " ");
		}
		std::vector<std::string> vWanted;
		if(Case.m_MsgID)
			vWanted.push_back(std::to_string(Case.m_MsgID) + " " + Case.m_pDescription);
		EXPECT_EQ(vOptionMsgs, vWanted);
		// The option's command holds a password, which must not show up in any log line of the
		// case, whether from the rcon line or from the added option.
		for(const std::string &Line : m_Log.Lines())
			EXPECT_EQ(Line.find("s3cr3t"), std::string::npos) << Line;
	}
	EXPECT_EQ(m_pGame->m_NumVoteOptions, 0);
}

TEST_F(Votes, OptionListComesInMessagesOf21AndStopsAtItsMaximum)
{
	for(int i = 0; i < 45; i++)
		Execute(("add_vote o" + std::to_string(i) + " say " + std::to_string(i)).c_str());
	// Removing one moves the others to a new heap in their order.
	Execute("remove_vote o7");
	Execute("add_vote o7 say 7");
	ASSERT_TRUE(EnterApart(1));
	Settle();
	std::vector<std::string> vDescriptions;
	std::vector<int> vCounts;
	for(const CGameMessage &Msg : Messages(0).Of(NETMSGTYPE_SV_VOTEOPTIONLISTADD))
	{
		// The data is read by hand: a count, then that many descriptions. With no error and
		// nothing left over, the count is known to fit the strings.
		CUnpacker Unpacker;
		Unpacker.Reset(Msg.m_vData.data(), (int)Msg.m_vData.size());
		vCounts.push_back(Unpacker.GetInt());
		for(int i = 0; i < vCounts.back(); i++)
			vDescriptions.push_back(Unpacker.GetString());
		EXPECT_FALSE(Unpacker.Error());
		EXPECT_EQ(Unpacker.RemainingSize(), 0);
	}
	// 45 options were added, one removed and one added again, so 45 remain: 21 + 21 + 3.
	EXPECT_EQ(vCounts, (std::vector<int>{21, 21, 3}));
	std::vector<std::string> vWanted;
	for(int i = 0; i < 45; i++)
		if(i != 7)
			vWanted.push_back("o" + std::to_string(i));
	vWanted.push_back("o7");
	EXPECT_EQ(vDescriptions, vWanted);

	// The names go on from o45, as a name already in the list would be refused and the count would
	// fall short of the maximum.
	for(int i = 45; i < CGameContext::MAX_VOTE_OPTIONS; i++)
		Execute(("add_vote o" + std::to_string(i) + " say x").c_str());
	EXPECT_EQ(m_pGame->m_NumVoteOptions, CGameContext::MAX_VOTE_OPTIONS);
	m_Log.Clear();
	Execute("add_vote last say x");
	EXPECT_TRUE(m_Log.HasMessage("server", "maximum number of vote options reached"));
	EXPECT_EQ(m_pGame->m_NumVoteOptions, CGameContext::MAX_VOTE_OPTIONS);
}

TEST_F(Votes, CountingOneVoterPerAddress)
{
	enum
	{
		PASS = CGameContext::VOTE_END_PASS,
		FAIL = CGameContext::VOTE_END_FAIL,
	};
	// Clients 3 and 4 share 127.0.0.4.
	const struct
	{
		const char *m_pCase;
		std::vector<int> m_vSpectators;
		std::vector<std::pair<int, int>> m_vVotes; // after client 0 called, one a tick
		int m_WantedEnd;
	} aCases[] = {
		{"two yes of three pass", {3, 4}, {{1, 1}}, PASS},
		{"one yes and two no fail", {3, 4}, {{1, -1}, {2, -1}}, FAIL},
		{"two against two fail", {4}, {{1, 1}, {2, -1}, {3, -1}}, FAIL},
		{"a spectator votes for its address", {4}, {{1, -1}, {2, 1}, {4, 1}}, PASS},
		{"the earlier vote of an address counts", {2}, {{4, -1}, {3, 1}, {1, -1}}, FAIL},
	};
	// Client 0 calls a vote in all five cases, one soon after the other, which spam protection
	// would hold up.
	Execute("sv_spamprotection 0; add_vote o say counted");
	ASSERT_TRUE(Enter({{"c0", "127.0.0.1"}, {"c1", "127.0.0.2"}, {"c2", "127.0.0.3"}, {"c3", "127.0.0.4"}, {"c4", "127.0.0.4"}}));
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pCase);
		// Everyone goes back to the game first, or the spectators of the case before would still
		// be missing from the count.
		for(int i = 0; i < 5; i++)
			m_pGame->m_apPlayers[i]->SetTeam(0, false);
		for(int i : Case.m_vSpectators)
			m_pGame->m_apPlayers[i]->SetTeam(-1, false);
		CallVote(0, "option", "o");
		ASSERT_TRUE(m_pGame->VoteRunning());
		for(const auto &VoteOf : Case.m_vVotes)
		{
			// The vote has to stay open until the last listed choice. In the last case this also
			// shows that client 3's yes did not count: 2 of 3 would have ended it early.
			EXPECT_TRUE(m_pGame->VoteRunning()) << "before the vote of " << VoteOf.first;
			Vote(VoteOf.first, VoteOf.second);
			// The tick after it counts it.
			Pass();
		}
		EXPECT_FALSE(m_pGame->VoteRunning());
		Settle();
		// Messages pile up over the cases, so the last Sv_VoteSet is the one that tells how this
		// vote ended.
		EXPECT_EQ(LastVoteSetType(0), Case.m_WantedEnd);
	}
}

TEST_F(Votes, LifeOfAnOptionVote)
{
	Execute("add_vote o say counted");
	ASSERT_TRUE(EnterApart(3));
	// A map's first second refuses no call.
	ASSERT_LT(m_pServer->Tick(), SERVER_TICK_SPEED);
	ClearMessages();
	// The capital "O" still finds option "o". The reason has 4 + 7 * 2 = 18 bytes and 4 + 5 * 2 =
	// 14 are wanted back, with no half of a sixth two-byte character at the end.
	CallVote(0, "option", "O", 0, "why \xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4");
	Settle();
	// The reason is cut at a whole character.
	EXPECT_EQ(VoteSets(1), std::vector<std::string>{"0 1 25 'o' 'why \xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4'"});
	const std::vector<CGameMessage> vStatus = Messages(1).Of(NETMSGTYPE_SV_VOTESTATUS);
	ASSERT_EQ(vStatus.size(), 1u);
	// Yes, no, undecided and total: the caller's yes, no one against, two yet to vote, three in
	// all.
	EXPECT_EQ(vStatus[0].Ints(4), (std::vector<int>{1, 0, 2, 3}));

	// Within ten seconds the creator may take its vote back.
	Vote(0, -1);
	Settle();
	EXPECT_EQ(VoteSets(2).back(), "0 4 0 '' ''");

	ClearMessages();
	CallVote(1, "option", "o", 0, "again");
	const int64_t Opened = m_pServer->Time();
	// Eleven seconds put the creator's no past the time for taking back, so the vote must run on.
	// With the 13 after it 24 seconds are gone, and the wait below finds the exact tick of the
	// end.
	StepSeconds(11);
	Vote(1, -1);
	StepSeconds(13);
	ASSERT_TRUE(StepUntil([&] { return !m_pGame->VoteRunning(); }, 2 * SERVER_TICK_SPEED));
	// The vote must outlast its 25 seconds and end no later than one tick after them.
	EXPECT_GT(m_pServer->Time(), Opened + 25 * SECOND);
	EXPECT_LE(m_pServer->Time(), Opened + 25 * SECOND + SECOND / SERVER_TICK_SPEED);
	Settle();
	// The end has type 6, a failed vote, not the 4 of one taken back. The single status message
	// below shows that the late no changed no count.
	EXPECT_EQ(VoteSets(2), (std::vector<std::string>{"1 1 25 'o' 'again'", "1 6 0 '' ''"}));
	EXPECT_EQ(Messages(2).Of(NETMSGTYPE_SV_VOTESTATUS).size(), 1u);
	EXPECT_TRUE(Chats(2).empty());
}

TEST_F(Votes, KickVotePassed)
{
	const struct
	{
		int m_BanTime;
		const char *m_pIp;
		const char *m_pCommand;
		const char *m_pDropReason;
	} aCases[] = {
		{5, "127.0.0.2", "ban 127.0.0.2 5 Banned by vote", "Banned by vote"},
		{0, "127.0.0.5", "kick 1 Kicked by vote", "Kicked by vote"},
	};
	// The second call follows the first within seconds.
	Execute("sv_spamprotection 0");
	ASSERT_TRUE(Enter({{"abc", "127.0.0.1"}}));
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pCommand);
		const int Bob = (int)m_vClients.size();
		ASSERT_TRUE(Enter({{"bob", Case.m_pIp}}));
		if(Bob == 1)
		{
			ASSERT_TRUE(Enter({{"xyz", "127.0.0.3"}}));
		}
		ASSERT_STREQ(m_pServer->ClientName(1), "bob");
		// The ban time has to be set before the call, since the command is already built when the
		// vote opens: a ban of the address for 5, a plain kick of the ID for 0.
		Execute(("sv_vote_kick_bantime " + std::to_string(Case.m_BanTime)).c_str());
		CallVote(0, "kick", "1");
		ASSERT_TRUE(m_pGame->VoteRunning());
		EXPECT_STREQ(m_pGame->m_aVoteDescription, " 1: bob");
		EXPECT_STREQ(m_pGame->m_aVoteCommand, Case.m_pCommand);
		Vote(2, 1);
		ASSERT_TRUE(Dropped(Bob));
		EXPECT_NE(std::string(Client(Bob)->ErrorString()).find(Case.m_pDropReason), std::string::npos) << Client(Bob)->ErrorString();
		EXPECT_FALSE(m_pGame->VoteRunning());
		// The creator of a passed vote may call the next at once.
		EXPECT_EQ(m_pGame->m_apPlayers[0]->m_LastVoteCall, 0);
	}
}

TEST_F(Votes, KickVoteNeedsItsPlayersAndForcingAnAuthedCaller)
{
	Execute("sv_vote_kick_min 3");
	ASSERT_TRUE(Enter({{"abc", "127.0.0.1"}, {"bob", "127.0.0.2"}}));
	CallVote(0, "kick", "1");
	Settle();
	EXPECT_FALSE(m_pGame->VoteRunning());
	EXPECT_EQ(Chats(0), std::vector<std::string>{"Kick voting requires 3 players"});

	// Without rcon login the force flag does not remove the player. Once logged in, the same call
	// kicks at once, and no vote is opened for it.
	CallVote(0, "kick", "1", 1);
	Settle();
	EXPECT_TRUE(m_pGame->HasPlayer(1));
	ASSERT_TRUE(Authenticate(0));
	ClearMessages();
	CallVote(0, "kick", "1", 1);
	EXPECT_FALSE(m_pGame->HasPlayer(1));
	ASSERT_TRUE(Dropped(1));
	EXPECT_TRUE(VoteSets(0).empty());
	EXPECT_FALSE(m_pGame->VoteRunning());
}

TEST_F(Votes, MapVotesKeepTheirDelay)
{
	Execute("sv_vote_map_delay 30; add_vote Random random_map");
	ASSERT_TRUE(EnterApart(3));
	CallVote(0, "option", "Random");
	const int64_t Called = m_pServer->Time();
	Vote(1, 1);
	Settle();
	EXPECT_EQ(LastVoteSetType(0), CGameContext::VOTE_END_PASS);
	StepSeconds(9);
	// The call comes in with the next tick.
	ASSERT_TRUE(StepUntil([&] { return m_pServer->Time() >= Called + 10 * SECOND - SECOND / SERVER_TICK_SPEED; }, SERVER_TICK_SPEED));
	CallVote(2, "option", "Random");
	Settle();
	EXPECT_FALSE(m_pGame->VoteRunning());
	EXPECT_EQ(Chats(2), std::vector<std::string>{"There's a 30 second delay between map-votes, please wait 20 seconds."});
}

TEST_F(Votes, MapVoteResultsStayOneMapName)
{
	// Pasted as it is into a quoted console argument, this name would close the quote and run
	// shutdown as a command of its own.
	const char *const pMap = "a\"; shutdown; \"";
	const struct
	{
		const char *m_pServerType;
		bool m_Started;
	} aCases[] = {
		{"x;shutdown", false},
		{"..", false},
		{"ok", true},
	};
	ASSERT_TRUE(EnterApart(1));
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pServerType);
		ClearMessages();
		m_Log.Clear();
		// A finished lookup is put in place by hand. The next pass takes it away in every case,
		// and opens a vote in the name of m_ClientID if the server type is accepted.
		auto pResult = std::make_shared<CMapVoteResult>();
		str_copy(pResult->m_aMap, pMap, sizeof(pResult->m_aMap));
		str_copy(pResult->m_aServer, Case.m_pServerType, sizeof(pResult->m_aServer));
		pResult->m_ClientID = 0;
		pResult->m_Done = true;
		m_pGame->m_pMapVoteResult = pResult;
		Pass();
		EXPECT_FALSE(m_pGame->m_pMapVoteResult);
		EXPECT_EQ(m_pGame->VoteRunning(), Case.m_Started);
		if(!Case.m_Started)
		{
			EXPECT_TRUE(m_Log.HasMessage("server", ("map vote refused: invalid server type '" + std::string(Case.m_pServerType) + "'").c_str()));
			continue;
		}
		// Its creator is the only voter.
		Pass();
		EXPECT_FALSE(m_pGame->VoteRunning());
		// The whole name, quotes and semicolons included, must arrive as the map. The server type
		// ends up as a folder in the reset file's path.
		EXPECT_STREQ(g_Config.m_SvMap, pMap);
		EXPECT_STREQ(g_Config.m_SvResetFile, "types/ok/flexreset.cfg");
		Settle();
		// Checked after settling, so that a stray shutdown would have had time to take effect.
		EXPECT_TRUE(m_pServer->IsRunning());
		EXPECT_EQ(Chats(0), std::vector<std::string>{"'c0' called vote to change server option 'a\"; shutdown; \"' (/map)"});
		EXPECT_EQ(VoteSets(0), (std::vector<std::string>{"0 1 25 'a\"; shutdown; \"' '/map'", "0 5 0 '' ''"}));
	}
}
