// Race teams in the real world on the stepped tick: starts and finishes are
// called as the start and finish tiles call them.

#include "game_harness.h"

#include <engine/shared/protocol.h>
#include <game/mapitems_game.h>
#include <game/server/raceteams.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// One second of ticks. The expected texts show the rate: 3275 ticks are announced as 65.5 seconds,
// so 50 ticks make a second.
const int SPAWN_TICKS = SERVER_TICK_SPEED;
// The one switch number of the map.
const int SWITCH = 1;

// A floor at row 8 with three spawn tiles on it, and one switch tile.
CMapBuilder RaceMap()
{
	CMapBuilder Builder = FloorMapBuilder(24, 10, 8);
	// The tests enter three clients at most, so there is a spawn tile for each, standing right on
	// top of the floor.
	for(const int x : {3, 11, 19})
		Builder.SetTile(x, 7, ENTITY_OFFSET + 1);
	// This cell makes the collision keep a state for switch 1, which Switch() hands out. Without
	// it the switch checks would have no entry to look at.
	Builder.SetCell(MAPLAYER_SWITCH, 1, 1, {SWITCH, 22});
	return Builder;
}

CNetObj_PlayerInput FireInput()
{
	// The aim points straight up, since a target of 0, 0 has no direction. Fire is a press counter
	// whose odd values mean pressed, so 1 is a fresh press.
	CNetObj_PlayerInput Input = {};
	Input.m_TargetY = -1;
	Input.m_Fire = 1;
	return Input;
}

// Fixture that calls the race teams directly and moves the tick counter by hand. A test enters
// clients, clears the sent messages, triggers starts, finishes or deaths, then compares chat, kill
// messages, team states and the score file.
class RaceTeams : public CGameHarness
{
protected:
	void SetUp() override
	{
		CGameHarness::SetUp();
		// With scores public and worse ones saved, finish lines go to everyone. Most tests read
		// them with ChatTo(-1) and depend on this pair.
		Execute("sv_hide_score 0; sv_save_worse_scores 1; sv_checkpoint_save 0");
		StartMap(RaceMap());
	}

	CRaceTeams &Teams() const { return m_pGame->m_pController->m_Teams; }
	int TeamOf(int ClientID) const { return Teams().m_Core.Team(ClientID); }

	// Clients 0, 1, ... with these names, each with a character.
	void Enter(const std::vector<const char *> &vNames)
	{
		// Client IDs follow the order of the names, so the first name is client 0.
		for(size_t i = 0; i < vNames.size(); i++)
			Join((int)i, vNames[i]);
		TickUntil(m_Server.Tick() + SPAWN_TICKS);
		// Tests use Character() without checking it, so a missing one is reported here by name. A
		// failed ASSERT returns from this helper alone, not from the test that called it.
		for(size_t i = 0; i < vNames.size(); i++)
			ASSERT_TRUE(Character((int)i)) << vNames[i];
	}
	void JoinAll(int Team, std::initializer_list<int> ClientIDs)
	{
		for(const int ClientID : ClientIDs)
			ASSERT_TRUE(Teams().JoinTeam(ClientID, Team)) << ClientID;
	}

	// Time passes without a tick: the world stands as it was.
	void Wait(int Ticks) { m_Server.m_CurrentGameTick += Ticks; }
	// Start and finish happen on standing ticks, so the race time is exactly Ticks / 50 seconds:
	// 3000 gives 60.00. Nothing is simulated in between, and the character cannot die or touch a
	// tile on the way.
	void Race(int ClientID, int Ticks)
	{
		Teams().StartRace(ClientID);
		Wait(Ticks);
		Teams().CharacterFinished(ClientID);
	}

	// Joins and earlier races send messages too. Emptying the list just before the step under test
	// lets the expectations compare whole lists instead of searching them.
	void ClearSent() { m_Server.m_vSentMsgs.clear(); }
	std::vector<std::vector<int>> KillMessages() const
	{
		std::vector<std::vector<int>> vKills;
		// The four numbers are killer, victim, weapon and mode special, in the order of the
		// message. Negative weapons are causes without a weapon: -1 the world, -2 the player
		// itself, -3 the game.
		for(const CFakeServer::CSentMsg &Msg : Sent(NETMSGTYPE_SV_KILLMSG))
			vKills.push_back(MsgInts(Msg, 4));
		return vKills;
	}

	// The score file once the writer is done with it.
	std::string ScoreFile() const
	{
		// Tests read the file several times, so the score object has to stay usable after
		// OnShutdown. The file holds a name line and a time line per entry.
		m_pGame->m_pScore->OnShutdown();
		return ReadWholeFile((std::string(g_Config.m_SvScoreFolder) + "/test_record.dtb").c_str());
	}

	CSwitchState &Switch() const { return m_pGame->m_Collision.SwitchStates()[SWITCH]; }
	// All three values differ from what ExpectSwitchReset wants: the status is flipped, 99 is not
	// 0 and 22 is not 24. The check can therefore pass only if a reset really ran.
	void ScrambleSwitch(int Team) const
	{
		Switch().m_aStatus[Team] = !Switch().m_Initial;
		Switch().m_aEndTick[Team] = 99;
		Switch().m_aType[Team] = 22;
	}
	void ExpectSwitchReset(int Team) const
	{
		EXPECT_EQ(Switch().m_aStatus[Team], Switch().m_Initial);
		EXPECT_EQ(Switch().m_aEndTick[Team], 0);
		EXPECT_EQ(Switch().m_aType[Team], 24);
	}
};

} // namespace

// Finishing alone

TEST_F(RaceTeams, ASoloFinishIsAnnouncedComparedAndStoredWhenBetter)
{
	Enter({"abc"});
	ClearSent();
	Race(0, 3275);
	// A first finish has no earlier time to compare with, so there is one line. 3275 ticks are
	// 65.5 seconds, shown as 1 minute and 5.50.
	EXPECT_EQ(ChatTo(-1), Lines{"abc finished in: 1 minute(s)  5.50 second(s)"});
	EXPECT_EQ(ChatTo(0), Lines{});
	EXPECT_EQ(ScoreFile(), "abc\n65.5\n");
	// In these tests race state 0 is a character that has not started, 1 one that is racing and 3
	// one that has finished.
	EXPECT_EQ(Character(0)->m_RaceState, 3);
	EXPECT_EQ(Character(0)->m_CurrentCp, -2);

	ClearSent();
	Race(0, 3000);
	// 65.5 - 60 gives the 5.50 seconds. A record is told to the same receivers as the finish line.
	EXPECT_EQ(ChatTo(-1), (Lines{"abc finished in: 1 minute(s)  0.00 second(s)", "New record:  5.50 second(s) better."}));
	EXPECT_EQ(ScoreFile(), "abc\n60\n");

	ClearSent();
	Race(0, 3100);
	EXPECT_EQ(ChatTo(-1), Lines{"abc finished in: 1 minute(s)  2.00 second(s)"});
	// 3100 ticks are 62 seconds against a best of 60. The comparison goes to the finisher alone,
	// and the file keeps the better time.
	EXPECT_EQ(ChatTo(0), Lines{" 2.00 second(s) worse, better luck next time."});
	EXPECT_EQ(ScoreFile(), "abc\n60\n");

	ClearSent();
	Race(0, 3000);
	EXPECT_EQ(ChatTo(0), Lines{"You finished with your best time."});
	// The score is the best time negated, so that a faster player ranks higher: -60 is above -65.
	EXPECT_EQ(Player(0)->m_Score, -60);
	EXPECT_TRUE(Player(0)->m_ScoreSet);
	const CPlayerScoreData &Score = m_pGame->m_pScore->m_aClientScores[0];
	EXPECT_EQ(Score.m_BestRaceTime, 60.0f);
	EXPECT_EQ(Score.m_EnterBestRaceTime, 60.0f);
}

TEST_F(RaceTeams, ComparisonsOfAMinuteOrMoreNameTheMinutes)
{
	Enter({"abc"});
	// The differences are 200 - 100 = 100 seconds, or 1:40, and 100 - 39 = 61 seconds, or 1:01.
	// The last two rows hold the limit for equal times: 0.004 seconds apart is the same time, 0.01
	// already a record.
	const struct
	{
		float m_Best;
		int m_Ticks;
		const char *m_pToAll;
		const char *m_pToFinisher;
	} aCases[] = {
		{200.0f, 5000, "New record: 1 minute(s) 40.00 second(s) better.", nullptr},
		{39.0f, 5000, nullptr, "1 minute(s)  1.00 second(s) worse, better luck next time."},
		{59.996f, 3000, nullptr, "You finished with your best time."},
		{60.01f, 3000, "New record:  0.01 second(s) better.", nullptr},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Best);
		// Written before each race, because the finish of the previous case may have changed the
		// best time.
		m_pGame->m_pScore->m_aClientScores[0].m_BestRaceTime = Case.m_Best;
		ClearSent();
		Race(0, Case.m_Ticks);
		const Lines vToAll = ChatTo(-1);
		// The finish line itself is there in every case, the record line only on improvement. The
		// ASSERT also guards the access to vToAll[1].
		ASSERT_EQ(vToAll.size(), Case.m_pToAll ? 2u : 1u);
		if(Case.m_pToAll)
		{
			EXPECT_EQ(vToAll[1], Case.m_pToAll);
		}
		EXPECT_EQ(ChatTo(0), Case.m_pToFinisher ? Lines{Case.m_pToFinisher} : Lines{});
	}
}

TEST_F(RaceTeams, FinishLinesGoToEveryoneOnlyWhileScoresArePublic)
{
	Enter({"abc", "nameless wug"});
	const struct
	{
		int m_HideScore;
		int m_SaveWorseScores;
		bool m_ToAll;
	} aCases[] = {
		{0, 1, true},
		{1, 1, false},
		{0, 0, false},
	};
	for(const auto &Case : aCases)
	{
		// The two settings as digits: 1, 11 and 0 for the three rows.
		SCOPED_TRACE(Case.m_HideScore * 10 + Case.m_SaveWorseScores);
		g_Config.m_SvHideScore = Case.m_HideScore;
		g_Config.m_SvSaveWorseScores = Case.m_SaveWorseScores;
		// Without this the second case would race against the 60 seconds of the first and get the
		// best time line instead of a record.
		m_pGame->m_pScore->m_aClientScores[0].m_BestRaceTime = 70.0f;
		ClearSent();
		Race(0, 3000);
		const Lines vLines = {"abc finished in: 1 minute(s)  0.00 second(s)", "New record: 10.00 second(s) better."};
		EXPECT_EQ(ChatTo(-1), Case.m_ToAll ? vLines : Lines{});
		EXPECT_EQ(ChatTo(0), Case.m_ToAll ? Lines{} : vLines);
	}

	// The default name gets its lines, but no record while such names are not kept.
	g_Config.m_SvNamelessScore = 0;
	ClearSent();
	Race(1, 1000);
	// Read from client 1 and not from -1, because the last case left sv_save_worse_scores at 0,
	// which keeps finish lines private.
	EXPECT_EQ(ChatTo(1), Lines{"nameless wug finished in: 0 minute(s) 20.00 second(s)"});
	EXPECT_EQ(ScoreFile().find("nameless"), std::string::npos);
	// The score shown in the game is set all the same; what is held back is the entry in the file.
	EXPECT_EQ(Player(1)->m_Score, -20);
}

// Racing as a team

TEST_F(RaceTeams, ATeamStartsTogetherAndFinishesWithItsLastMember)
{
	Enter({"abc", "def"});
	Execute("sv_team 1; sv_pauseable 1");
	JoinAll(3, {0, 1});
	EXPECT_EQ(Teams().MemberCount(3), 2);
	ClearSent();
	// One member crossing the start starts the whole team: both get the same start tick, wherever
	// the other one stands.
	Teams().StartRace(0);
	EXPECT_EQ(Teams().TeamState(3), CRaceTeams::TEAMSTATE_STARTED);
	for(int i = 0; i < 2; i++)
	{
		EXPECT_EQ(ChatTo(i), Lines{"Team 3 started with these 2 players: abc, def"});
		EXPECT_EQ(Character(i)->m_RaceState, 1);
		EXPECT_EQ(Character(i)->m_RaceStartTick, m_Server.Tick());
	}

	ClearSent();
	Wait(3000);
	Teams().CharacterFinished(0);
	// While a member is still racing, a finish is only noted and nothing is announced.
	EXPECT_EQ(ChatTo(-1), Lines{});
	Wait(500);
	Teams().CharacterFinished(1);
	// The team's time runs to its last finish: 3000 + 500 ticks are 70 seconds, for abc too. Then
	// the team dissolves and its members return to team 0.
	EXPECT_EQ(ChatTo(-1), (Lines{"abc finished in: 1 minute(s) 10.00 second(s)", "def finished in: 1 minute(s) 10.00 second(s)",
				      "abc joined team 0", "def joined team 0"}));
	EXPECT_EQ(TeamOf(0), 0);
	EXPECT_EQ(TeamOf(1), 0);
	EXPECT_EQ(Teams().TeamState(3), CRaceTeams::TEAMSTATE_EMPTY);
	EXPECT_EQ(Teams().MemberCount(3), 0);
	// Of equal times the newer goes first.
	EXPECT_EQ(ScoreFile(), "def\n70\nabc\n70\n");
}

TEST_F(RaceTeams, TheStartLineGoesOutOnlyWhereTeamsArePlayedFreely)
{
	// Each of the last three rows changes one setting that silences the line: sv_team 3, a team
	// size limit of 2 where 3 still announces, and sv_pauseable 0.
	const struct
	{
		const char *m_pSettings;
		bool m_Announced;
	} aCases[] = {
		{"sv_team 1; sv_pauseable 1; sv_max_team_size 64", true},
		{"sv_team 2; sv_pauseable 1; sv_max_team_size 3", true},
		{"sv_team 3; sv_pauseable 1; sv_max_team_size 64", false},
		{"sv_team 1; sv_pauseable 1; sv_max_team_size 2", false},
		{"sv_team 1; sv_pauseable 0; sv_max_team_size 64", false},
	};
	Enter({"abc"});
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pSettings);
		Execute(Case.m_pSettings);
		JoinAll(5, {0});
		ClearSent();
		Teams().StartRace(0);
		// The settings decide about the line alone; the race starts in every case.
		EXPECT_EQ(Character(0)->m_RaceState, 1);
		EXPECT_EQ(ChatTo(0), Case.m_Announced ? Lines{"Team 5 started with these 1 players: abc"} : Lines{});
		// Back out, so that the next case finds the team empty.
		Teams().ForceTeam(0, 0);
		// JoinTeam refuses a character that has started, so the next JoinAll would fail without
		// this.
		Character(0)->m_RaceState = 0;
	}
}

TEST_F(RaceTeams, AFinishedMemberBlocksTheStartWithWarningsOncePerSecondAndChatDelay)
{
	Enter({"abc", "def"});
	// Joining has to come before the race state is set, as JoinTeam turns away a character in
	// state 3.
	JoinAll(5, {0, 1});
	// Right after the spawn: a warning tick of 0 means none was sent yet.
	Character(1)->m_RaceState = 3;
	const Lines ToStarter = {"def has finished and didn't go through start yet, wait for him or join another team."};
	const Lines ToFinished = {"abc wants to start a new round, kill or walk to start."};
	// The waits add up: a warning at 0 ticks, silence at 51, a warning again at 52. The silent
	// attempt does not begin the waiting time anew.
	const struct
	{
		int m_Wait;
		bool m_Warned;
	} aSteps[] = {{0, true}, {SERVER_TICK_SPEED + 1, false}, {1, true}};
	for(const auto &Step : aSteps)
	{
		SCOPED_TRACE(m_Server.Tick());
		Wait(Step.m_Wait);
		// Set to started so that the refusal is visible: StartRace has to put it back to 0.
		Character(0)->m_RaceState = 1;
		ClearSent();
		Teams().StartRace(0);
		EXPECT_EQ(Character(0)->m_RaceState, 0);
		EXPECT_EQ(Teams().TeamState(5), CRaceTeams::TEAMSTATE_OPEN);
		EXPECT_EQ(ChatTo(0), Step.m_Warned ? ToStarter : Lines{});
		EXPECT_EQ(ChatTo(1), Step.m_Warned ? ToFinished : Lines{});
	}
}

TEST_F(RaceTeams, TheLastUnfinishedMemberDyingFinishesTheRest)
{
	Enter({"abc", "def"});
	JoinAll(3, {0, 1});
	Teams().StartRace(0);
	Wait(2000);
	Teams().CharacterFinished(1);
	ClearSent();
	Player(0)->KillCharacter(-1);
	// The death leaves no unfinished member, so def gets its 2000 ticks, 40 seconds. The dead abc
	// goes to team 0 without a finish or a join line.
	EXPECT_EQ(ChatTo(-1), (Lines{"def finished in: 0 minute(s) 40.00 second(s)", "def joined team 0"}));
	EXPECT_EQ(TeamOf(0), 0);
	EXPECT_EQ(Teams().TeamState(3), CRaceTeams::TEAMSTATE_EMPTY);
}

TEST_F(RaceTeams, ADeathInALockedTeamKillsTheTeamAndOpensItAgain)
{
	Enter({"abc", "def"});
	JoinAll(3, {0, 1});
	Teams().SetTeamLock(3, true);
	Teams().StartRace(0);
	// Scrambled after the start, so the reset seen below comes from the team's death and not from
	// the start.
	ScrambleSwitch(3);
	ClearSent();
	Player(0)->KillCharacter(-1);
	// The first death keeps its own cause, -1; the mate is killed with -2, as if by itself.
	EXPECT_EQ(KillMessages(), (std::vector<std::vector<int>>{{0, 0, -1, 0}, {1, 1, -2, 0}}));
	for(int i = 0; i < 2; i++)
		EXPECT_EQ(ChatTo(i), Lines{"Everyone in your locked team was killed because 'abc' died."});
	EXPECT_EQ(Teams().TeamState(3), CRaceTeams::TEAMSTATE_OPEN);
	ExpectSwitchReset(3);

	// Both come back by themselves, still in the team.
	TickUntil(m_Server.Tick() + SPAWN_TICKS + 1);
	ASSERT_TRUE(Character(0) && Character(1));
	EXPECT_EQ(TeamOf(0), 3);
	EXPECT_EQ(TeamOf(1), 3);

	// After a kill of its own the others wait until they fire.
	Teams().StartRace(0);
	ClearSent();
	Player(0)->KillCharacter(-2);
	for(int i = 0; i < 2; i++)
		EXPECT_EQ(ChatTo(i), Lines{"Everyone in your locked team was killed because 'abc' killed."});
	// Twice the usual spawn time, so that a missing character 1 is one held back for its input and
	// not one merely late.
	TickUntil(m_Server.Tick() + 2 * SPAWN_TICKS);
	EXPECT_TRUE(Character(0));
	EXPECT_FALSE(Character(1));
	Step(1, FireInput());
	EXPECT_TRUE(Character(1));
}

TEST_F(RaceTeams, LeavingTheGameInALockedTeamKillsNobody)
{
	Enter({"abc", "def"});
	JoinAll(3, {0, 1});
	Teams().SetTeamLock(3, true);
	Teams().StartRace(0);
	ClearSent();
	m_pGame->ClientDropped(0, "");
	// The character goes with cause -3, which does not set off the killing of the locked team as
	// the deaths by -1 and -2 do.
	EXPECT_EQ(KillMessages(), (std::vector<std::vector<int>>{{0, 0, -3, 0}}));
	EXPECT_TRUE(Character(1));
	EXPECT_EQ(TeamOf(0), 0);
	EXPECT_EQ(Teams().MemberCount(3), 1);
	EXPECT_TRUE(Teams().TeamLocked(3));
}

// Joining and leaving

TEST_F(RaceTeams, JoiningRules)
{
	Enter({"abc", "def", "ghi"});
	JoinAll(3, {1});
	// Moves client 2 to the spectators, so the table has a client that is in the game but may not
	// join a team.
	Player(2)->SetTeam(-1, false);
	Teams().SetTeamState(5, CRaceTeams::TEAMSTATE_STARTED);
	Teams().SetTeamState(6, CRaceTeams::TEAMSTATE_FINISHED);
	// The first four rows join: an open team, an empty one, the highest ordinary team 63, and the
	// super team 64 with m_IsSuper. The others fail on a missing super flag, a started or finished
	// team, a race state other than 0, the team already held, a spectator, or a number out of
	// range.
	const struct
	{
		int m_ClientID;
		int m_Team;
		int m_RaceState;
		bool m_Super;
		bool m_Joins;
	} aCases[] = {
		{0, 3, 0, false, true},
		{0, 7, 0, false, true},
		{0, 63, 0, false, true},
		{0, 64, 0, true, true},
		{0, 64, 0, false, false},
		{0, 5, 0, false, false},
		{0, 6, 0, false, false},
		{0, 3, 1, false, false},
		{0, 3, 3, false, false},
		{0, 0, 0, false, false},
		{1, 3, 0, false, false},
		{2, 3, 0, false, false},
		{0, -1, 0, false, false},
		{0, 65, 0, false, false},
		{-1, 3, 0, false, false},
		{64, 3, 0, false, false},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(std::to_string(Case.m_ClientID) + " into " + std::to_string(Case.m_Team));
		Character(0)->m_RaceState = Case.m_RaceState;
		Character(0)->m_IsSuper = Case.m_Super;
		EXPECT_EQ(Teams().JoinTeam(Case.m_ClientID, Case.m_Team), Case.m_Joins);
		// Client 0 is looked at even when another ID asks, so a bad ID must not move it either.
		EXPECT_EQ(TeamOf(0), Case.m_Joins ? Case.m_Team : 0);
		Teams().ForceTeam(0, 0);
	}
	EXPECT_EQ(Teams().MemberCount(3), 1);
	EXPECT_EQ(Teams().MemberCount(7), 0);
	EXPECT_EQ(Teams().TeamState(7), CRaceTeams::TEAMSTATE_EMPTY);
	EXPECT_EQ(Teams().MemberCount(64), -1);

	// A reset empties every team and keeps the game.
	Teams().Reset();
	EXPECT_EQ(TeamOf(1), 0);
	EXPECT_EQ(Teams().TeamState(3), CRaceTeams::TEAMSTATE_EMPTY);
	EXPECT_TRUE(Teams().JoinTeam(0, 3));
}

TEST_F(RaceTeams, TheLastToLeaveEmptiesAndUnlocksTheTeam)
{
	Enter({"abc", "def"});
	JoinAll(3, {0, 1});
	Teams().SetTeamLock(3, true);
	// Client 5 is not on the server. An invitation is a mark for a client ID in a team and needs
	// no player behind it.
	Teams().SetInvited(3, 5, true);
	// Leaving clears nothing while a member remains; state and invitation stay until the next
	// ForceTeam takes the last one out.
	Teams().ForceTeam(0, 0);
	EXPECT_EQ(Teams().TeamState(3), CRaceTeams::TEAMSTATE_OPEN);
	EXPECT_TRUE(Teams().Invited(3, 5));
	Teams().ForceTeam(1, 0);
	EXPECT_EQ(Teams().TeamState(3), CRaceTeams::TEAMSTATE_EMPTY);
	EXPECT_FALSE(Teams().TeamLocked(3));
	EXPECT_FALSE(Teams().Invited(3, 5));

	// A locked empty team takes members without opening.
	Teams().SetTeamLock(3, true);
	ScrambleSwitch(3);
	Teams().ForceTeam(0, 3);
	EXPECT_EQ(Teams().TeamState(3), CRaceTeams::TEAMSTATE_EMPTY);
	ExpectSwitchReset(3);
	// Team 0 and the super team cannot be locked; the calls are ignored.
	Teams().SetTeamLock(0, true);
	Teams().SetTeamLock(64, true);
	EXPECT_FALSE(Teams().TeamLocked(0));
	EXPECT_FALSE(Teams().TeamLocked(64));
}

TEST_F(RaceTeams, AClientThatLeavesTakesItsInvitationsWithIt)
{
	Enter({"abc", "def"});
	JoinAll(3, {0});
	Teams().SetInvited(3, 1, true);
	ASSERT_TRUE(Teams().Invited(3, 1));
	m_pGame->ClientDropped(1, "");
	// The newcomer takes the same ID 1, so an invitation left behind would now be his.
	Join(1, "newcomer");
	EXPECT_FALSE(Teams().Invited(3, 1));
	EXPECT_EQ(Teams().TeamState(3), CRaceTeams::TEAMSTATE_OPEN);
}

TEST_F(RaceTeams, SuperCharactersLeaveTheSuperTeamWithoutTouchingTeamRecords)
{
	Enter({"abc"});
	Character(0)->m_IsSuper = true;
	ASSERT_TRUE(Teams().JoinTeam(0, TEAM_SUPER));
	// The super team keeps no member count and answers -1, not 0.
	EXPECT_EQ(Teams().MemberCount(TEAM_SUPER), -1);
	// As the kill commands do.
	Player(0)->KillCharacter(-2);
	EXPECT_FALSE(Character(0));
	EXPECT_EQ(TeamOf(0), 0);

	// One that respawns in the super team starts again in team 0.
	Teams().ForceTeam(0, TEAM_SUPER);
	TickUntil(m_Server.Tick() + 2 * SPAWN_TICKS);
	ASSERT_TRUE(Character(0));
	EXPECT_EQ(TeamOf(0), 0);

	// Alone in the super team, a finish is a finish of its own.
	Character(0)->m_IsSuper = true;
	ASSERT_TRUE(Teams().JoinTeam(0, TEAM_SUPER));
	ClearSent();
	Race(0, 100);
	EXPECT_EQ(ChatTo(-1), Lines{"abc finished in: 0 minute(s)  2.00 second(s)"});
	// Unlike a member of an ordinary team, the finisher is not sent back to team 0.
	EXPECT_EQ(TeamOf(0), TEAM_SUPER);
}

// Who sees a team's events

TEST_F(RaceTeams, ReceiverMask)
{
	Enter({"abc", "def", "ghi"});
	JoinAll(3, {1});
	Player(2)->SetTeam(-1, false);
	// The digit in a field name is the client it is set for. In the mask bit n stands for client
	// n: 6 is clients 1 and 2, 7 adds client 0. With client 1 solo, its events asked for by client
	// 0 reach neither client 1 nor its follower, leaving 1; asked for by client 1 itself, they
	// reach both, giving 6.
	const struct
	{
		bool m_ShowOthers0;
		bool m_SpecTeam2;
		int m_Followed2;
		bool m_Solo1;
		int m_ExceptID;
		int m_Asker;
		uint64_t m_Mask;
	} aCases[] = {
		{false, false, -1, false, -1, 1, 6},
		{true, false, -1, false, -1, 1, 7},
		{false, true, -1, false, -1, 1, 2},
		{false, false, -1, false, 1, 1, 4},
		{false, false, -1, false, -1, -1, 6},
		{false, false, 1, false, -1, 0, 7},
		{false, false, 1, true, -1, 0, 1},
		{false, false, 1, true, -1, 1, 6},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(&Case - aCases);
		// Each row writes all of these fields, so nothing carries over from the row before.
		Player(0)->m_ShowOthers = Case.m_ShowOthers0;
		Player(2)->m_SpecTeam = Case.m_SpecTeam2;
		Player(2)->m_SpecMode = Case.m_Followed2 == -1 ? CPlayer::SPEC_FREEVIEW : CPlayer::SPEC_PLAYER;
		Player(2)->m_SpectatorID = Case.m_Followed2;
		Teams().m_Core.m_IsSolo[1] = Case.m_Solo1;
		EXPECT_EQ(Teams().ReceiverMask(3, Case.m_ExceptID, Case.m_Asker), Case.m_Mask);
	}
}
