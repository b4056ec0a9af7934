#ifndef GAME_SERVER_RACETEAMS_H
#define GAME_SERVER_RACETEAMS_H

#include <game/teamscore.h>

#include <cstdint>

class CGameContext;
class CPlayer;

// The race teams of the running map: team 0 races alone, teams 1 to 63 start
// and finish together, team 64 meets everyone. For now every client races in
// team 0 and sees everything: the team rules, starts and finishes are still
// to come, and the operations below change nothing yet.
class CRaceTeams
{
public:
	enum
	{
		TEAMSTATE_EMPTY = 0,
		TEAMSTATE_OPEN,
		TEAMSTATE_STARTED,
		TEAMSTATE_FINISHED,
	};

	CTeamsCore m_Core;

	void SetGameServer(CGameContext *pGameServer) { m_pGameServer = pGameServer; }
	void Reset() { m_Core.Reset(); }

	void StartRace(int ClientID);
	void CharacterFinished(int ClientID);
	void CharacterSpawned(int ClientID);
	void CharacterDied(int ClientID, int Weapon);
	bool JoinTeam(int ClientID, int Team);
	void ForceTeam(int ClientID, int Team);
	void LeaveTeam(int ClientID);
	int MemberCount(int Team) const;
	void SetTeamState(int Team, int State);
	void SetTeamLock(int Team, bool Locked);
	bool TeamLocked(int Team) const;
	// The client reached the finish and waits for the rest of its team.
	bool HasFinished(int ClientID) const;
	void SetInvited(int Team, int ClientID, bool Invited);
	// The clients that see what happens in the team, leaving out ExceptID.
	uint64_t ReceiverMask(int Team, int ExceptID, int Asker) const;
	int RaceStateOf(const CPlayer *pPlayer) const;

private:
	CGameContext *m_pGameServer = nullptr;
};

#endif
