#include "raceteams.h"

void CRaceTeams::StartRace(int) {}
void CRaceTeams::CharacterFinished(int) {}
void CRaceTeams::CharacterSpawned(int) {}
void CRaceTeams::CharacterDied(int, int) {}

bool CRaceTeams::JoinTeam(int, int)
{
	return false;
}

void CRaceTeams::ForceTeam(int ClientID, int Team)
{
	m_Core.SetTeam(ClientID, Team);
}

void CRaceTeams::LeaveTeam(int) {}

int CRaceTeams::MemberCount(int) const
{
	return 0;
}

void CRaceTeams::SetTeamState(int, int) {}
void CRaceTeams::SetTeamLock(int, bool) {}

bool CRaceTeams::TeamLocked(int) const
{
	return false;
}

bool CRaceTeams::HasFinished(int) const
{
	return false;
}

void CRaceTeams::SetInvited(int, int, bool) {}

uint64_t CRaceTeams::ReceiverMask(int, int ExceptID, int) const
{
	const uint64_t All = ~(uint64_t)0;
	if(ExceptID < 0 || ExceptID >= CTeamsCore::MAX_CLIENTS)
		return All;
	return All & ~((uint64_t)1 << ExceptID);
}

int CRaceTeams::RaceStateOf(const CPlayer *) const
{
	return 0;
}
