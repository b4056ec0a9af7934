/*
 * Runs players through a real game context on a fake server and checks joining, snapshots,
 * pausing, spectating, spawning and votes. For each test the fixture saves and loads a small map
 * and starts a game; AddPlayer then connects a client, and the tests set the server's arrays or
 * the player's fields directly to reach the state they want. SnapItems turns what the fake server
 * recorded during a snapshot back into integers. Table tests use the same slots again and again,
 * so each case drops its client at the end, and values kept by the server have to be set or
 * cleared by hand.
 */
#include "game_harness.h"
#include "test_helpers.h"

#include <base/bytes.h>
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
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fake server with clients that are in the game, named and authed as a test says.
class CClientServer : public CFakeServer
{
public:
	// AddPlayer sets the entry, and no test clears it after a drop. The overrides below index
	// these arrays without a range check, so they must be called with a valid slot.
	bool m_aIngame[MAX_CLIENTS] = {};
	bool m_aBanned[MAX_CLIENTS] = {};
	int m_aAuthed[MAX_CLIENTS] = {};
	std::string m_aNames[MAX_CLIENTS];

	using CFakeServer::CFakeServer;
	bool ClientIngame(int ClientID) const override { return m_aIngame[ClientID]; }
	// The pointer leads into the stored string and holds only until that name is assigned again.
	const char *ClientName(int ClientID) const override { return m_aNames[ClientID].c_str(); }
	int GetAuthedState(int ClientID) const override { return m_aAuthed[ClientID]; }
	bool IsClientBanned(int ClientID) override { return m_aBanned[ClientID]; }
};

// The players of a game context on a fake server, tick by tick.
class Player : public CGameContextFixture<CClientServer>
{
protected:
	void SetUp() override
	{
		// The base class has to run first, since the storage and the map are used right after it.
		// Then the order is fixed too: the map must be saved before it can be loaded, and the game
		// starts on the loaded map.
		CGameContextFixture::SetUp();
		ASSERT_TRUE(CMapBuilder(8, 6).Save(m_pStorage.get(), "test.map"));
		ASSERT_TRUE(m_pMap->Load("test.map", m_pStorage.get()));
		StartGame(10);
	}

	// A player whose client is in the game, without having entered it.
	CPlayer *AddPlayer(int ClientID, bool Spectator = false, const char *pName = "wug")
	{
		// The flag and the name follow after the connection, so ClientConnected still sees what
		// the slot held before: for a fresh slot, a client that is not in the game and has no
		// name.
		m_pGame->ClientConnected(ClientID, Spectator);
		m_Server.m_aIngame[ClientID] = true;
		m_Server.m_aNames[ClientID] = pName;
		return m_pGame->m_apPlayers[ClientID];
	}

	// The integers of each snapshot item of the type that one receiver gets.
	std::vector<std::vector<int>> SnapItems(int SnappingClient, int Type, int ID)
	{
		// The fake server collects items over several snapshots, so older ones must go before the
		// new snapshot is taken.
		m_Server.m_vItems.clear();
		m_pGame->Snap(SnappingClient);
		std::vector<std::vector<int>> vItems;
		for(const CFakeServer::CItem &Item : m_Server.m_vItems)
		{
			// Both type and ID must match. An empty result therefore means that this receiver was
			// not sent the item.
			if(Item.m_Type != Type || Item.m_ID != ID)
				continue;
			std::vector<int> vInts;
			// Each integer is four bytes, lowest first. The condition leaves out a rest of fewer
			// than four bytes instead of reading past the end.
			for(size_t i = 0; i + 4 <= Item.m_vData.size(); i += 4)
				vInts.push_back((int)bytes_le32_get(&Item.m_vData[i]));
			vItems.push_back(vInts);
		}
		return vItems;
	}
};

} // namespace

TEST_F(Player, InfoFlagsScoreAndLatencyForEachReceiver)
{
	const int SELF = 1;
	const int OTHER = 2;
	// The receiver number -1 stands for the demo recording, which has no player. Slot 5 is a valid
	// receiver number too, but this test puts no player there.
	const int DEMO = -1;
	const int NOBODY = 5;
	enum
	{
		FOLLOW_NONE,
		FOLLOW_OTHER,
		// Separates the mode from the ID: the ID names the receiver while the mode is free view,
		// and the watching flag 32 must stay off.
		FREEVIEW_ID_OTHER,
	};
	const struct
	{
		const char *m_pCase;
		bool m_Spectator;
		int m_PlayerFlags;
		int m_Authed;
		bool m_ReadyToPlay;
		int m_PauseState;
		int m_Follow;
		int m_Score;
		bool m_HideScore;
		int m_Receiver;
		// The wanted bits are 1 for authed, 2 for chatting, 8 for ready, 16 for paused and 32 for
		// watching the receiver. The input flags 2 | 4 come out as 2, so the scoreboard bit is not
		// passed on.
		int m_WantedFlags;
		// A missing or hidden score is sent as -9999. Others are sent as negative numbers, so both
		// 30 and -30 give -30. INT_MIN is already negative and has no positive counterpart, so it
		// must come through unchanged.
		int m_WantedScore;
	} aCases[] = {
		{"plain", false, 0, 0, false, 0, FOLLOW_NONE, CPlayer::NO_SCORE, false, OTHER, 0, -9999},
		{"chatting and scoreboard", false, 2 | 4, 0, false, 0, FOLLOW_NONE, CPlayer::NO_SCORE, false, OTHER, 2, -9999},
		{"authed", false, 0, IServer::AUTHED_MOD, false, 0, FOLLOW_NONE, CPlayer::NO_SCORE, false, OTHER, 1, -9999},
		{"ready", false, 0, 0, true, 0, FOLLOW_NONE, CPlayer::NO_SCORE, false, OTHER, 8, -9999},
		{"paused", false, 0, 0, false, CPlayer::PAUSE_PAUSED, FOLLOW_NONE, CPlayer::NO_SCORE, false, OTHER, 16, -9999},
		{"watching the receiver", true, 0, 0, false, 0, FOLLOW_OTHER, CPlayer::NO_SCORE, false, OTHER, 32, -9999},
		{"watching, seen by the demo", true, 0, 0, false, 0, FOLLOW_OTHER, CPlayer::NO_SCORE, false, DEMO, 0, -9999},
		{"free view naming the receiver", true, 0, 0, false, 0, FREEVIEW_ID_OTHER, CPlayer::NO_SCORE, false, OTHER, 0, -9999},
		{"score shown", false, 0, 0, false, 0, FOLLOW_NONE, -30, false, OTHER, 0, -30},
		{"a positive score shows negative", false, 0, 0, false, 0, FOLLOW_NONE, 30, false, OTHER, 0, -30},
		{"the smallest score stays", false, 0, 0, false, 0, FOLLOW_NONE, INT_MIN, false, OTHER, 0, INT_MIN},
		{"score hidden from others", false, 0, 0, false, 0, FOLLOW_NONE, -30, true, OTHER, 0, -9999},
		{"score hidden from the demo", false, 0, 0, false, 0, FOLLOW_NONE, -30, true, DEMO, 0, -9999},
		{"own score never hidden", false, 0, 0, false, 0, FOLLOW_NONE, -30, true, SELF, 0, -30},
		{"a receiver without a player", false, 0, 0, false, 0, FOLLOW_NONE, CPlayer::NO_SCORE, false, NOBODY, 0, -9999},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pCase);
		// The other player has to exist in each case: it is the receiver in most rows, and its
		// latency table is written below.
		CPlayer *pOther = AddPlayer(OTHER);
		CPlayer *pPlayer = AddPlayer(SELF, Case.m_Spectator);
		pPlayer->m_PlayerFlags = Case.m_PlayerFlags;
		m_Server.m_aAuthed[SELF] = Case.m_Authed;
		pPlayer->m_IsReadyToPlay = Case.m_ReadyToPlay;
		pPlayer->m_PauseState = Case.m_PauseState;
		pPlayer->m_SpecMode = Case.m_Follow == FOLLOW_OTHER ? CPlayer::SPEC_PLAYER : CPlayer::SPEC_FREEVIEW;
		pPlayer->m_SpectatorID = Case.m_Follow == FOLLOW_NONE ? -1 : OTHER;
		pPlayer->m_Score = Case.m_Score;
		pPlayer->m_LatencyMin = 17;
		// The latency is stored with the one who sees it, indexed by the one it is about, so 23 is
		// what OTHER sees for SELF.
		pOther->m_aActLatency[SELF] = 23;
		// This is global configuration that outlives the case; each row sets it anew, and the last
		// row leaves it off.
		g_Config.m_SvHideScore = Case.m_HideScore;

		const std::vector<std::vector<int>> vInfos = SnapItems(Case.m_Receiver, NETOBJTYPE_PLAYERINFO, SELF);
		ASSERT_EQ(vInfos.size(), 1u);
		// The demo gets the player's own minimum, 17. SELF has no entry for itself and NOBODY has
		// no player to hold one, so both get 0.
		const int WantedLatency = Case.m_Receiver == DEMO ? 17 : Case.m_Receiver == OTHER ? 23 : 0;
		EXPECT_EQ(vInfos[0], (std::vector<int>{Case.m_WantedFlags, Case.m_WantedScore, WantedLatency}));
		// Dropping both lets the next case start with new players. The authed state belongs to the
		// fake server and survives the drop, so it is reset separately.
		m_pGame->ClientDropped(SELF, "");
		m_pGame->ClientDropped(OTHER, "");
		m_Server.m_aAuthed[SELF] = 0;
	}
}

TEST_F(Player, DemoGetsTheClientInfoWithTextsPackedAsInts)
{
	CPlayer *pPlayer = AddPlayer(3, true, "abc");
	const char *const apParts[CPlayer::NUM_SKIN_PARTS] = {"body", "", "", "", "", ""};
	const int aUseCustom[CPlayer::NUM_SKIN_PARTS] = {1, 0, 0, 0, 0, 1};
	const int aColors[CPlayer::NUM_SKIN_PARTS] = {7, 0, 0, 0, 0, 9};
	pPlayer->SetSkin(apParts, aUseCustom, aColors);
	// Even the client itself gets no such item in a normal snapshot; only the demo does.
	EXPECT_TRUE(SnapItems(3, NETOBJTYPE_DE_CLIENTINFO, 3).empty());
	const std::vector<std::vector<int>> vInfos = SnapItems(-1, NETOBJTYPE_DE_CLIENTINFO, 3);
	ASSERT_EQ(vInfos.size(), 1u);
	const std::vector<int> &vInts = vInfos[0];
	// The 58 integers are: local flag, team, 4 for the name, 3 for the clan, the country, 36 for
	// the part names, 6 custom colour flags and 6 colours.
	ASSERT_EQ(vInts.size() * 4, 232u);
	EXPECT_EQ(vInts[0], 0);
	EXPECT_EQ(vInts[1], -1);
	// Four characters share an integer, the first in the highest byte, each raised by 0x80: 'a' is
	// 0x61 and becomes 0xE1, a zero becomes 0x80. Only the very last byte of the name is a plain
	// 0.
	EXPECT_EQ((unsigned)vInts[2], 0xE1E2E380u);
	EXPECT_EQ((unsigned)vInts[3], 0x80808080u);
	EXPECT_EQ((unsigned)vInts[4], 0x80808080u);
	EXPECT_EQ((unsigned)vInts[5], 0x80808000u);
	// The clan (3 ints), the country, then the part names of 6 ints each.
	EXPECT_EQ(vInts[9], -1);
	EXPECT_EQ((unsigned)vInts[10], 0xE2EFE4F9u);
	// The part names start at 10 and take 6 times 6 integers, so the flags start at 46 and the
	// colours at 52.
	EXPECT_EQ(std::vector<int>(vInts.begin() + 46, vInts.end()), (std::vector<int>{1, 0, 0, 0, 0, 1, 7, 0, 0, 0, 0, 9}));
}

TEST_F(Player, ForcePauseOfASpectatorRunsOut)
{
	CPlayer *pPlayer = AddPlayer(0, true);
	pPlayer->ForcePause(2);
	// The status of a forced pause is the tick at which it ends, not the time left. It still holds
	// one tick before End and is 0 at End itself.
	const int End = m_Server.Tick() + 2 * IServer::TICK_SPEED;
	EXPECT_EQ(pPlayer->PauseStatus(), End);
	Tick(2 * IServer::TICK_SPEED - 1);
	EXPECT_EQ(pPlayer->PauseStatus(), End);
	Tick();
	EXPECT_EQ(pPlayer->PauseStatus(), 0);
	EXPECT_EQ(pPlayer->m_ForcePauseEndTick, 0);
}

TEST_F(Player, SpectatorInfoSaturatesAFarAim)
{
	CPlayer *pPlayer = AddPlayer(2, true);
	CNetObj_PlayerInput Input = {};
	Input.m_TargetX = INT_MAX;
	Input.m_TargetY = -7;
	pPlayer->DirectInput(&Input);
	// The aim given as input is only expected in the snapshot after a tick. INT_MAX must arrive as
	// the largest integer and not wrap to a negative one.
	Tick();
	const std::vector<std::vector<int>> vInfos = SnapItems(2, NETOBJTYPE_SPECTATORINFO, 2);
	ASSERT_EQ(vInfos.size(), 1u);
	EXPECT_EQ(vInfos[0], (std::vector<int>{CPlayer::SPEC_FREEVIEW, -1, INT_MAX, -7}));
	EXPECT_TRUE(SnapItems(3, NETOBJTYPE_SPECTATORINFO, 3).empty());
}

TEST_F(Player, SpawnIsWantedOneSecondAfterJoining)
{
	const int Joined = m_Server.Tick();
	CPlayer *pPlayer = AddPlayer(4);
	// Stops one tick short of the second, so that the next single tick is the one that sets the
	// wish.
	Tick(IServer::TICK_SPEED - 1);
	EXPECT_FALSE(pPlayer->m_Spawning);
	Tick();
	EXPECT_EQ(m_Server.Tick(), Joined + IServer::TICK_SPEED);
	EXPECT_TRUE(pPlayer->m_Spawning);
	// Nobody spawns yet: the wish stays.
	EXPECT_EQ(pPlayer->GetCharacter(), nullptr);
	Tick();
	EXPECT_TRUE(pPlayer->m_Spawning);
}

TEST_F(Player, SpectatingRules)
{
	enum
	{
		FREE = CPlayer::SPEC_FREEVIEW,
		FOLLOW = CPlayer::SPEC_PLAYER,
	};
	const struct
	{
		const char *m_pCase;
		bool m_Spectator;
		int m_PauseState;
		int m_FromMode;
		int m_FromID;
		int m_Mode;
		int m_ID;
		bool m_Taken;
		// The ID afterwards, which can differ from the requested one: going back to free view with
		// ID 5 stores -1. After a refusal it is the old ID.
		int m_WantedID;
	} aCases[] = {
		{"free view again", true, 0, FREE, -1, FREE, -1, false, -1},
		{"follow a player", true, 0, FREE, -1, FOLLOW, 1, true, 1},
		{"back to free view names nobody", true, 0, FOLLOW, 1, FREE, 5, true, -1},
		{"follow the one followed", true, 0, FOLLOW, 1, FOLLOW, 1, false, 1},
		{"follow nobody", true, 0, FOLLOW, 1, FOLLOW, -1, false, 1},
		{"follow another", true, 0, FOLLOW, 1, FOLLOW, 2, true, 2},
		{"follow a spectator", true, 0, FREE, -1, FOLLOW, 3, false, -1},
		{"follow an empty slot", true, 0, FREE, -1, FOLLOW, 9, false, -1},
		{"follow beyond the slots", true, 0, FREE, -1, FOLLOW, 64, false, -1},
		{"a flag view", true, 0, FREE, -1, 2, -1, false, -1},
		{"a playing player", false, 0, FREE, -1, FOLLOW, 1, false, -1},
		{"a paused player follows itself", false, CPlayer::PAUSE_PAUSED, FREE, -1, FOLLOW, 0, true, 0},
		{"then not again", false, CPlayer::PAUSE_PAUSED, FOLLOW, 1, FOLLOW, 0, false, 1},
	};
	// Slots 1 and 2 play and slot 3 spectates; slot 9 stays empty. Slot 0 is the one that chooses,
	// and it is rebuilt for each case because its team differs.
	AddPlayer(1);
	AddPlayer(2);
	AddPlayer(3, true);
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pCase);
		CPlayer *pPlayer = AddPlayer(0, Case.m_Spectator);
		pPlayer->m_PauseState = Case.m_PauseState;
		pPlayer->m_SpecMode = Case.m_FromMode;
		pPlayer->m_SpectatorID = Case.m_FromID;
		EXPECT_EQ(pPlayer->SetSpectating(Case.m_Mode, Case.m_ID), Case.m_Taken);
		EXPECT_EQ(pPlayer->m_SpecMode, Case.m_Taken ? Case.m_Mode : Case.m_FromMode);
		EXPECT_EQ(pPlayer->m_SpectatorID, Case.m_WantedID);
		m_pGame->ClientDropped(0, "");
	}
}

TEST_F(Player, LeavingVictimAbortsTheVotesItEnds)
{
	// Only a vote against the leaving client can end. A ban vote ends only if the client is
	// already banned, as the vote still has a purpose otherwise. "kickban 4" begins like a kick
	// but does not count as one, so the command word is compared as a whole.
	const struct
	{
		const char *m_pCommand;
		int m_Victim;
		bool m_Banned;
		bool m_Aborted;
	} aCases[] = {
		{"kick 4", 4, false, true},
		{"set_team 4 -1", 4, false, true},
		{"ban 4 5", 4, false, false},
		{"ban 4 5", 4, true, true},
		{"kick 6", 6, false, false},
		{"kickban 4", 4, false, false},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pCommand);
		AddPlayer(4);
		m_Server.m_aBanned[4] = Case.m_Banned;
		m_pGame->m_VoteCloseTime = 1000;
		m_pGame->m_VoteVictim = Case.m_Victim;
		str_copy(m_pGame->m_aVoteCommand, Case.m_pCommand, sizeof(m_pGame->m_aVoteCommand));
		m_pGame->ClientDropped(4, "bye");
		// A close time of -1 marks the vote as one to be aborted; otherwise the value set above
		// must be untouched.
		EXPECT_EQ(m_pGame->m_VoteCloseTime, Case.m_Aborted ? -1 : 1000);
		EXPECT_FALSE(m_pGame->HasPlayer(4));
	}
}

TEST_F(Player, ConnectingClientLearnsOfARunningVoteOnly)
{
	const int64_t Second = time_ticks_per_second();
	m_Server.m_Time = 100 * Second;
	// No vote, one to be aborted, one with 12.5 seconds left.
	const struct
	{
		int64_t m_CloseTime;
		int m_WantedVoteSets;
	} aCases[] = {
		{0, 0},
		{-1, 0},
		{m_Server.m_Time + 12 * Second + Second / 2, 1},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_CloseTime);
		// The vote fields and the empty message list must be in place before AddPlayer, because
		// the connection itself sends the messages that are looked at.
		m_Server.m_vSentMsgs.clear();
		m_pGame->m_VoteCloseTime = Case.m_CloseTime;
		m_pGame->m_VoteCreator = 2;
		m_pGame->m_VoteType = 1;
		AddPlayer(7);
		std::vector<int> vIds;
		for(const CFakeServer::CSentMsg &Msg : m_Server.m_vSentMsgs)
			vIds.push_back(Msg.m_MsgID);
		// The count is 0 or 1, so the vote message is either absent or comes first, ahead of the
		// message of the day and the server settings.
		std::vector<int> vWanted(Case.m_WantedVoteSets, NETMSGTYPE_SV_VOTESET);
		vWanted.push_back(NETMSGTYPE_SV_MOTD);
		vWanted.push_back(NETMSGTYPE_SV_SERVERSETTINGS);
		EXPECT_EQ(vIds, vWanted);
		if(Case.m_WantedVoteSets)
		{
			CUnpacker Unpacker;
			Unpacker.Reset(m_Server.m_vSentMsgs[0].m_vData.data(), (int)m_Server.m_vSentMsgs[0].m_vData.size());
			CNetMsg_Sv_VoteSet VoteSet;
			VoteSet.Unpack(&Unpacker);
			EXPECT_EQ(VoteSet.m_ClientID, 2);
			// The 12.5 seconds left are sent as whole seconds, with the half dropped.
			EXPECT_EQ(VoteSet.m_Timeout, 12);
		}
		m_pGame->ClientDropped(7, "");
	}
}
