/*
 * Turns start and finish tiles, spawns, deaths and team changes into race results and team states.
 * Team 0 starts and finishes one character at a time, while a team from 1 to 63 shares one start
 * tick and finishes once AllFinished holds for it. ForceTeam is the central move: m_Core says who
 * is in which team, and m_aMembers, m_aTeamState and m_aFinished have to change along with it. A
 * race team goes from open to started to finished and becomes empty again when LeaveTeam sees its
 * last member go. ReceiverMask stands apart and just reads this state to pick who gets an event.
 */
#include "raceteams.h"

#include "entities/character.h"
#include "gamecontext.h"
#include "player.h"
#include "score_text.h"

#include <base/str.h>
#include <base/system.h>
#include <engine/shared/config.h>

#include <cmath>

enum
{
	// These numbers also go into saved games, where a race state from 0 to 3 is accepted, so
	// renumbering them would change what an existing save means.
	RACE_NONE = 0,
	RACE_STARTED = 1,
	RACE_FINISHED = 3,
	// The current checkpoint of a character that just finished.
	CHECKPOINT_FINISHED = -2,
	// Kill weapons: by the player itself, and by the game (leaving, changing teams).
	WEAPON_SELF = -2,
	WEAPON_GAME = -3,
	// The kind of switch change an open switch tile makes.
	SWITCH_OPEN = 24,
	TIMESTAMP_SIZE = 32,
	LINE_SIZE = 128,
	// Room for every name of a full team.
	TEAM_LINE_SIZE = 2048,
};

// Shorter races are taken for no race at all.
static const float MIN_RACE_TIME = 0.000001f;
static const float SAME_TIME_MARGIN = 0.005f;
static const char *const DEFAULT_NAME = "nameless wug";

void CRaceTeams::Reset()
{
	// The pointer has to be carried across by hand, because the fresh object assigned below starts
	// with a null one and nearly every method here goes through it.
	CGameContext *pGameServer = m_pGameServer;
	*this = CRaceTeams();
	m_pGameServer = pGameServer;
}

CPlayer *CRaceTeams::PlayerOf(int ClientID) const
{
	return m_pGameServer->HasPlayer(ClientID) ? m_pGameServer->m_apPlayers[ClientID] : nullptr;
}

CCharacter *CRaceTeams::CharacterOf(int ClientID) const
{
	return m_pGameServer->CharacterOf(ClientID);
}

const char *CRaceTeams::NameOf(int ClientID) const
{
	return m_pGameServer->Server()->ClientName(ClientID);
}

float CRaceTeams::RaceTime(const CCharacter *pChr) const
{
	// Whole ticks are subtracted before the division, so the result is exact to the tick: at 50
	// ticks a second, 3075 ticks give 61.5 seconds.
	const IServer *pServer = m_pGameServer->Server();
	return (float)(pServer->Tick() - pChr->m_RaceStartTick) / (float)pServer->TickSpeed();
}

bool CRaceTeams::HasOtherMember(int Team, int ClientID) const
{
	// Goes by m_Core and not by the member count, so it can be asked while ClientID itself is
	// still listed in the team.
	for(int i = 0; i < MAX_CLIENTS; i++)
		if(i != ClientID && m_Core.Team(i) == Team)
			return true;
	return false;
}

// Starts

void CRaceTeams::StartRace(int ClientID)
{
	CCharacter *pChr = CharacterOf(ClientID);
	if(!pChr)
		return;
	const int Team = m_Core.Team(ClientID);
	// In a team, a character that has finished gets nothing from the start tile. In team 0 the
	// next crossing simply starts a new race.
	if(Team != 0 && pChr->m_RaceState == RACE_FINISHED)
		return;
	// Team 0 and the super team have no shared start. The clock belongs to the character, and
	// crossing again moves its start tick to now.
	if(!IsRaceTeam(Team))
	{
		pChr->m_RaceState = RACE_STARTED;
		pChr->m_RaceStartTick = m_pGameServer->Server()->Tick();
		return;
	}
	// StartIsBlocked comes first for its side effects: it resets the starter and sends the
	// warnings even when the team state would have refused the start anyway.
	if(StartIsBlocked(ClientID, Team) || m_aTeamState[Team] == TEAMSTATE_STARTED || m_aTeamState[Team] == TEAMSTATE_FINISHED)
		return;
	StartTeam(Team);
}

// A member that finished and did not cross the start again holds the team
// back; both sides hear of it.
bool CRaceTeams::StartIsBlocked(int ClientID, int Team)
{
	// The loop doesn't stop at the first finished member, so each of them is told that somebody is
	// waiting. The starter can't match itself, as StartRace has already turned away finished team
	// members.
	bool Blocked = false;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CCharacter *pWaiting = m_Core.Team(i) == Team ? CharacterOf(i) : nullptr;
		if(!pWaiting || pWaiting->m_RaceState != RACE_FINISHED)
			continue;
		Blocked = true;
		CharacterOf(ClientID)->m_RaceState = RACE_NONE;
		char aBuf[LINE_SIZE];
		str_format(aBuf, sizeof(aBuf), "%s has finished and didn't go through start yet, wait for him or join another team.", NameOf(i));
		// With two finished members the starter reads about the one in the lower slot only, since
		// the second warning falls in the same tick and is held back.
		WarnOfBlockedStart(ClientID, aBuf);
		str_format(aBuf, sizeof(aBuf), "%s wants to start a new round, kill or walk to start.", NameOf(ClientID));
		WarnOfBlockedStart(i, aBuf);
	}
	return Blocked;
}

void CRaceTeams::WarnOfBlockedStart(int ClientID, const char *pText)
{
	const IServer *pServer = m_pGameServer->Server();
	const int Now = pServer->Tick();
	// A reference, so that the assignment below is stored for the next call. At 50 ticks a second
	// and a delay of 1, a warning at tick 1000 silences the client up to tick 1051, and 1052 warns
	// again.
	int &LastWarning = m_aLastStartWarning[ClientID];
	// The chat delay counts in ticks here.
	if(LastWarning != 0 && Now - LastWarning <= pServer->TickSpeed() + g_Config.m_SvChatDelay)
		return;
	LastWarning = Now;
	m_pGameServer->SendChatToClient(ClientID, pText);
}

// Every member with a character starts now; in a locked team the others are
// named too, as they follow the race when they spawn.
void CRaceTeams::StartTeam(int Team)
{
	m_aTeamState[Team] = TEAMSTATE_STARTED;
	char aLine[TEAM_LINE_SIZE];
	str_format(aLine, sizeof(aLine), "Team %d started with these %d players: ", Team, m_aMembers[Team]);
	const int Now = m_pGameServer->Server()->Tick();
	// One bit per client named in the line. The names are complete only after the loop, so the
	// receivers are remembered here and served in a second pass.
	uint64_t Starters = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		CCharacter *pChr = CharacterOf(i);
		if(m_Core.Team(i) != Team || !PlayerOf(i) || (!pChr && !m_aTeamLocked[Team]))
			continue;
		if(pChr)
		{
			pChr->m_RaceState = RACE_STARTED;
			pChr->m_RaceStartTick = Now;
		}
		if(Starters)
			str_concat(aLine, ", ", sizeof(aLine));
		str_concat(aLine, NameOf(i), sizeof(aLine));
		Starters |= (uint64_t)1 << i;
	}
	// The race has started by now; these settings decide just whether the list of names is sent.
	if(g_Config.m_SvTeam > 2 || g_Config.m_SvMaxTeamSize == 2 || !g_Config.m_SvPauseable)
		return;
	for(int i = 0; i < MAX_CLIENTS; i++)
		if(Starters & ((uint64_t)1 << i))
			m_pGameServer->SendChatToClient(i, aLine);
}

// Finishes

void CRaceTeams::CharacterFinished(int ClientID)
{
	if(!IsClient(ClientID))
		return;
	const int Team = m_Core.Team(ClientID);
	if(IsRaceTeam(Team))
	{
		// A team member reaching the finish is only marked. The result comes when the last missing
		// member is marked too, or when that member dies and leaves the team.
		m_aFinished[ClientID] = true;
		if(AllFinished(Team))
			FinishTeam(Team);
		return;
	}
	const CCharacter *pChr = CharacterOf(ClientID);
	if(!pChr)
		return;
	const float Time = RaceTime(pChr);
	if(Time < MIN_RACE_TIME)
		return;
	char aTimestamp[TIMESTAMP_SIZE];
	FormatTimestampNow(aTimestamp, sizeof(aTimestamp));
	FinishPlayer(PlayerOf(ClientID), Time, aTimestamp);
}

// True for a team nobody is in.
bool CRaceTeams::AllFinished(int Team) const
{
	// Members without a character count as well, so one who is waiting to spawn in a locked team
	// keeps the others from finishing.
	for(int i = 0; i < MAX_CLIENTS; i++)
		if(m_Core.Team(i) == Team && !m_aFinished[i])
			return false;
	return true;
}

// The whole team finishes with the time of its first member in id order.
void CRaceTeams::FinishTeam(int Team)
{
	if(!IsRaceTeam(Team))
		return;
	// The finishers are collected up front because they may be moved to team 0 further down, after
	// which m_Core no longer tells who took part.
	CPlayer *apFinishers[MAX_CLIENTS];
	int NumFinishers = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(m_Core.Team(i) != Team || !CharacterOf(i))
			continue;
		apFinishers[NumFinishers++] = PlayerOf(i);
		m_aFinished[i] = false;
	}
	// Reached with nobody when the last member of a team has died, as AllFinished holds for an
	// empty team.
	if(NumFinishers == 0)
		return;
	const float Time = RaceTime(apFinishers[0]->LiveCharacter());
	if(Time < MIN_RACE_TIME)
		return;
	char aTimestamp[TIMESTAMP_SIZE];
	// Taken once before the loop, so the records of one team finish carry the same timestamp.
	FormatTimestampNow(aTimestamp, sizeof(aTimestamp));
	for(int i = 0; i < NumFinishers; i++)
		if(apFinishers[i]->LiveCharacter())
			FinishPlayer(apFinishers[i], Time, aTimestamp);
	// This has to come before the move to team 0: the last one to leave sets the team to empty,
	// and writing the finished state afterwards would leave an empty team that refuses to be
	// joined or started.
	m_aTeamState[Team] = TEAMSTATE_FINISHED;
	ReturnFinishersToTeam0(apFinishers, NumFinishers);
}

void CRaceTeams::FinishPlayer(CPlayer *pPlayer, float Time, const char *pTimestamp)
{
	// The player must have a live character here, which both callers check beforehand.
	CCharacter *pChr = pPlayer->LiveCharacter();
	const int ClientID = pPlayer->GetCID();
	const char *pName = NameOf(ClientID);
	pChr->m_CurrentCp = CHECKPOINT_FINISHED;
	char aBuf[LINE_SIZE];
	str_format(aBuf, sizeof(aBuf), "%s finished in: %d minute(s) %5.2f second(s)", pName, TimeMinutes(Time), TimeSecondsLeft(Time));
	SendFinishLine(ClientID, aBuf);

	IScore *pStore = m_pGameServer->m_pScore.get();
	CPlayerScoreData *pScore = &pStore->m_aClientScores[ClientID];
	// Compares with the old best time, so it has to run before that is overwritten below. A best
	// time of 0 stands for no earlier finish.
	AnnounceComparison(ClientID, Time, pScore->m_BestRaceTime);
	const bool NewBest = pScore->m_BestRaceTime == 0.0f || Time < pScore->m_BestRaceTime;
	if(NewBest)
	{
		pScore->m_BestRaceTime = Time;
		mem_copy(pScore->m_aBestCheckpointTimes, pChr->m_aCpTimes, sizeof(pScore->m_aBestCheckpointTimes));
		// A player with the default name still gets the new best time in memory, but it is saved
		// only if the configuration allows nameless scores.
		if(g_Config.m_SvNamelessScore || str_compare(pName, DEFAULT_NAME) != 0)
			pStore->SaveScore(ClientID, Time, pTimestamp, pChr->m_aCpTimes, pPlayer->m_SaveFlag);
	}
	pChr->m_RaceState = RACE_FINISHED;
	if(pScore->m_EnterBestRaceTime == 0.0f || pScore->m_EnterBestRaceTime > Time)
		pScore->m_EnterBestRaceTime = Time;
	if(NewBest)
	{
		// The score is the negative time in whole seconds, so that a faster run ranks higher:
		// 83.47 seconds become -83.
		pPlayer->m_Score = toint_trunc(-Time);
		pPlayer->m_ScoreSet = true;
	}
}

// How the time compares with the best one before it, if there was one.
void CRaceTeams::AnnounceComparison(int ClientID, float Time, float BestTime) const
{
	if(BestTime == 0.0f)
		return;
	// Negative when faster. Any gain counts as a record, however small, and the margin applies to
	// slower runs alone: against a best of 60 seconds, 60.004 is reported as the same time and
	// 62.5 as 2.50 seconds worse.
	const float Diff = Time - BestTime;
	const float Size = fabsf(Diff);
	char aAmount[LINE_SIZE];
	if(Size < 60.0f)
		str_format(aAmount, sizeof(aAmount), "%5.2f second(s)", Size);
	else
		str_format(aAmount, sizeof(aAmount), "%d minute(s) %5.2f second(s)", TimeMinutes(Size), TimeSecondsLeft(Size));
	char aBuf[LINE_SIZE];
	if(Diff < 0.0f)
	{
		str_format(aBuf, sizeof(aBuf), "New record: %s better.", aAmount);
		SendFinishLine(ClientID, aBuf);
	}
	else if(Size <= SAME_TIME_MARGIN)
		m_pGameServer->SendChatToClient(ClientID, "You finished with your best time.");
	else
	{
		str_format(aBuf, sizeof(aBuf), "%s worse, better luck next time.", aAmount);
		m_pGameServer->SendChatToClient(ClientID, aBuf);
	}
}

void CRaceTeams::SendFinishLine(int ClientID, const char *pText) const
{
	if(!g_Config.m_SvHideScore && g_Config.m_SvSaveWorseScores)
		m_pGameServer->SendChat(-1, CGameContext::CHAT_ALL, -1, pText);
	else
		m_pGameServer->SendChatToClient(ClientID, pText);
}

void CRaceTeams::ReturnFinishersToTeam0(CPlayer *const *ppPlayers, int Num)
{
	if(!g_Config.m_SvRejoinTeam0 || g_Config.m_SvTeam == 3)
		return;
	for(int i = 0; i < Num; i++)
	{
		const int ClientID = ppPlayers[i]->GetCID();
		// A locked team stays together after the finish, so its members are left where they are.
		if(IsLockedRaceTeam(m_Core.Team(ClientID)))
			continue;
		ForceTeam(ClientID, 0);
		char aBuf[LINE_SIZE];
		str_format(aBuf, sizeof(aBuf), "%s joined team 0", NameOf(ClientID));
		m_pGameServer->SendChat(-1, CGameContext::CHAT_ALL, -1, aBuf);
	}
}

// Spawns and deaths

void CRaceTeams::CharacterSpawned(int ClientID)
{
	if(!IsClient(ClientID))
		return;
	m_Core.m_IsSolo[ClientID] = false;
	// Locked teams keep their members across deaths.
	if(!IsLockedRaceTeam(m_Core.Team(ClientID)))
		ForceTeam(ClientID, 0);
}

void CRaceTeams::CharacterDied(int ClientID, int Weapon)
{
	if(!IsClient(ClientID))
		return;
	if(CPlayer *pPlayer = PlayerOf(ClientID))
		pPlayer->RequestRespawn(false);
	m_Core.m_IsSolo[ClientID] = false;
	// Kept before any move, since after ForceTeam the core would answer 0 and the old team could
	// not be checked for a finish.
	const int Team = m_Core.Team(ClientID);
	if(IsLockedRaceTeam(Team) && Weapon != WEAPON_GAME)
	{
		KillLockedTeam(ClientID, Team, Weapon);
		return;
	}
	ForceTeam(ClientID, 0);
	// The ones left may all be at the finish already.
	if(IsRaceTeam(Team) && AllFinished(Team))
		FinishTeam(Team);
}

// The team starts over: every other member dies too. Their own deaths come
// back here and stop at the open state.
void CRaceTeams::KillLockedTeam(int ClientID, int Team, int Weapon)
{
	// Moving a member to its own team leaves the member count as it was, but clears its finish
	// mark and puts the switches of the locked team back to their initial state.
	ForceTeam(ClientID, Team);
	if(m_aTeamState[Team] == TEAMSTATE_OPEN)
		return;
	m_aTeamState[Team] = TEAMSTATE_OPEN;
	char aLine[LINE_SIZE];
	str_format(aLine, sizeof(aLine), "Everyone in your locked team was killed because '%s' %s.", NameOf(ClientID),
		Weapon == WEAPON_SELF ? "killed" : "died");
	const bool Tell = m_aMembers[Team] > 1;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		CPlayer *pPlayer = PlayerOf(i);
		if(!pPlayer || m_Core.Team(i) != Team)
			continue;
		if(i != ClientID)
		{
			// The nested death asks for a respawn without waiting, so the request to wait for fire
			// has to follow the kill or it would be overwritten.
			pPlayer->KillCharacter(WEAPON_SELF);
			// After a kill of its own choosing the team waits for each member to fire.
			if(Weapon == WEAPON_SELF)
				pPlayer->RequestRespawn(true);
		}
		if(Tell)
			m_pGameServer->SendChatToClient(i, aLine);
	}
}

// Moving between teams

bool CRaceTeams::JoinTeam(int ClientID, int Team)
{
	if(!IsClient(ClientID) || Team < 0 || Team > TEAM_SUPER)
		return false;
	// The super team is tested first because it has no entry in m_aTeamState. A team that has
	// started or finished takes nobody in.
	if(Team != TEAM_SUPER && m_aTeamState[Team] != TEAMSTATE_EMPTY && m_aTeamState[Team] != TEAMSTATE_OPEN)
		return false;
	if(m_Core.Team(ClientID) == Team)
		return false;
	const CCharacter *pChr = CharacterOf(ClientID);
	// The super team asks for a super character, and the other teams for one that isn't in a race,
	// so a running clock can't be carried into a team.
	if(!pChr || (Team == TEAM_SUPER ? !pChr->m_IsSuper : pChr->m_RaceState != RACE_NONE))
		return false;
	ForceTeam(ClientID, Team);
	return true;
}

void CRaceTeams::ForceTeam(int ClientID, int Team)
{
	if(!IsClient(ClientID) || Team < 0 || Team > TEAM_SUPER)
		return;
	// For the same team the count goes down here and up again below. The test against 0 keeps it
	// from turning negative for a client that was not counted yet.
	if(m_Core.Team(ClientID) == Team)
	{
		m_aFinished[ClientID] = false;
		if(Team != TEAM_SUPER && m_aMembers[Team] > 0)
			m_aMembers[Team]--;
	}
	else
		LeaveTeam(ClientID);

	m_Core.SetTeam(ClientID, Team);
	if(Team == TEAM_SUPER)
		return;
	m_aMembers[Team]++;
	if(m_aTeamState[Team] == TEAMSTATE_EMPTY)
	{
		// A locked team opens only when it is unlocked.
		if(!m_aTeamLocked[Team])
			m_aTeamState[Team] = TEAMSTATE_OPEN;
		ResetSwitches(Team);
	}
	else if(m_aTeamLocked[Team])
		ResetSwitches(Team);
}

void CRaceTeams::LeaveTeam(int ClientID)
{
	if(!IsClient(ClientID))
		return;
	m_aFinished[ClientID] = false;
	const int Team = m_Core.Team(ClientID);
	// Works while m_Core still lists the client in its old team, which is why ForceTeam calls this
	// before SetTeam. Lock and invitations end with the last member, so the next group gets a
	// fresh team.
	if(IsRaceTeam(Team) && m_aTeamState[Team] != TEAMSTATE_EMPTY && !HasOtherMember(Team, ClientID))
	{
		m_aTeamState[Team] = TEAMSTATE_EMPTY;
		m_aTeamLocked[Team] = false;
		m_aInvited[Team] = 0;
	}
	if(Team != TEAM_SUPER && m_aMembers[Team] > 0)
		m_aMembers[Team]--;
}

void CRaceTeams::ClientLeft(int ClientID)
{
	if(!IsClient(ClientID))
		return;
	ForceTeam(ClientID, 0);
	// The next client in the slot is somebody else.
	for(uint64_t &Invited : m_aInvited)
		Invited &= ~((uint64_t)1 << ClientID);
}

void CRaceTeams::ResetSwitches(int Team)
{
	CMapCollision *pCollision = &m_pGameServer->m_Collision;
	CSwitchState *pStates = pCollision->SwitchStates();
	if(!pStates || pCollision->NumSwitchers() <= 0)
		return;
	// Runs up to and including NumSwitchers, because switches are numbered from 1. An end tick of
	// 0 means that no timed change is pending.
	for(int i = 0; i <= pCollision->NumSwitchers(); i++)
	{
		pStates[i].m_aStatus[Team] = pStates[i].m_Initial;
		pStates[i].m_aEndTick[Team] = 0;
		pStates[i].m_aType[Team] = SWITCH_OPEN;
	}
}

// Team records

int CRaceTeams::MemberCount(int Team) const
{
	if(Team == TEAM_SUPER)
		return -1;
	return Team >= 0 && Team < NUM_TEAMS ? m_aMembers[Team] : 0;
}

int CRaceTeams::TeamState(int Team) const
{
	return Team >= 0 && Team < NUM_TEAMS ? m_aTeamState[Team] : (int)TEAMSTATE_EMPTY;
}

void CRaceTeams::SetTeamState(int Team, int State)
{
	if(Team >= 0 && Team < NUM_TEAMS)
		m_aTeamState[Team] = State;
}

bool CRaceTeams::TeamLocked(int Team) const
{
	return IsLockedRaceTeam(Team);
}

void CRaceTeams::SetTeamLock(int Team, bool Locked)
{
	if(IsRaceTeam(Team))
		m_aTeamLocked[Team] = Locked;
}

bool CRaceTeams::HasFinished(int ClientID) const
{
	return IsClient(ClientID) && m_aFinished[ClientID];
}

void CRaceTeams::SetFinished(int ClientID, bool Finished)
{
	if(IsClient(ClientID))
		m_aFinished[ClientID] = Finished;
}

bool CRaceTeams::Invited(int Team, int ClientID) const
{
	return IsRaceTeam(Team) && IsClient(ClientID) && (m_aInvited[Team] & ((uint64_t)1 << ClientID));
}

void CRaceTeams::SetInvited(int Team, int ClientID, bool Invited)
{
	if(!IsRaceTeam(Team) || !IsClient(ClientID))
		return;
	// The cast comes before the shift, since a plain int has no room for clients above 30. Client
	// 40, for example, needs bit 40.
	const uint64_t Bit = (uint64_t)1 << ClientID;
	m_aInvited[Team] = Invited ? m_aInvited[Team] | Bit : m_aInvited[Team] & ~Bit;
}

int CRaceTeams::RaceStateOf(const CPlayer *pPlayer) const
{
	const CCharacter *pChr = pPlayer ? pPlayer->LiveCharacter() : nullptr;
	return pChr ? pChr->m_RaceState : RACE_NONE;
}

// Who sees what

uint64_t CRaceTeams::ReceiverMask(int Team, int ExceptID, int Asker) const
{
	// An asker in solo hides the event from others, except for those who show others, the asker
	// itself, whoever follows it, and some free watchers.
	const bool AskerSolo = IsClient(Asker) && m_Core.m_IsSolo[Asker];
	uint64_t Mask = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CPlayer *pPlayer = PlayerOf(i);
		if(i == ExceptID || !pPlayer)
			continue;
		const bool Watching = pPlayer->GetTeam() == IGameController::TEAM_SPECTATORS || pPlayer->PauseStatus() != 0;
		const bool Sees = Watching ? SeesAsWatcher(pPlayer, Team, Asker, AskerSolo) : i == Asker || SeesClient(pPlayer, i, Team, AskerSolo);
		if(Sees)
			Mask |= (uint64_t)1 << i;
	}
	return Mask;
}

bool CRaceTeams::SeesAsWatcher(const CPlayer *pWatcher, int Team, int Asker, bool AskerSolo) const
{
	// Without a followed client the watcher sees every team, unless it limits itself to its own.
	// When following somebody it gets what that client would see, but with its own setting for
	// showing others.
	const int Followed = pWatcher->m_SpectatorID;
	if(Followed == -1)
	{
		const int OwnTeam = m_Core.Team(pWatcher->GetCID());
		return !pWatcher->m_SpecTeam || OwnTeam == Team || OwnTeam == TEAM_SUPER;
	}
	return Followed == Asker || SeesClient(pWatcher, Followed, Team, AskerSolo);
}

// What happens around the live character of ClientID, to the viewer's eyes.
bool CRaceTeams::SeesClient(const CPlayer *pViewer, int ClientID, int Team, bool AskerSolo) const
{
	if(!CharacterOf(ClientID))
		return false;
	// Tested before solo and teams, so this setting wins over both.
	if(pViewer->m_ShowOthers)
		return true;
	if(AskerSolo || m_Core.m_IsSolo[ClientID])
		return false;
	const int OtherTeam = m_Core.Team(ClientID);
	// A viewer in team 3 gets events of team 3, but not those of team 5. One in the super team
	// gets both.
	return OtherTeam == Team || OtherTeam == TEAM_SUPER;
}
