#ifndef GAME_SERVER_RACETEAMS_H
#define GAME_SERVER_RACETEAMS_H

#include <game/teamscore.h>

#include <cstdint>

class CCharacter;
class CGameContext;
class CPlayer;

// The race teams of the running map: team 0 races alone, teams 1 to 63 start
// and finish together, team 64 meets everyone. A team's race starts when a
// member crosses a start tile and ends when the last member crosses a finish
// tile; in a locked team one member's death kills the whole team.
class CRaceTeams
{
public:
	enum
	{
		TEAMSTATE_EMPTY = 0,
		TEAMSTATE_OPEN,
		TEAMSTATE_STARTED,
		TEAMSTATE_FINISHED,

		MAX_CLIENTS = CTeamsCore::MAX_CLIENTS,
		// Teams 0 to 63 keep a state and a member count; the super team does not.
		NUM_TEAMS = MAX_CLIENTS,
	};

	CTeamsCore m_Core;

	void SetGameServer(CGameContext *pGameServer) { m_pGameServer = pGameServer; }
	void Reset();

	void StartRace(int ClientID);
	void CharacterFinished(int ClientID);
	void CharacterSpawned(int ClientID);
	void CharacterDied(int ClientID, int Weapon);
	// False when a rule refuses the move.
	bool JoinTeam(int ClientID, int Team);
	// Moves the client whatever the rules say.
	void ForceTeam(int ClientID, int Team);
	void LeaveTeam(int ClientID);
	// The client left the server: back in team 0 and invited nowhere.
	void ClientLeft(int ClientID);
	// -1 for the super team.
	int MemberCount(int Team) const;
	int TeamState(int Team) const;
	void SetTeamState(int Team, int State);
	bool TeamLocked(int Team) const;
	void SetTeamLock(int Team, bool Locked);
	// The client reached the finish and waits for the rest of its team.
	bool HasFinished(int ClientID) const;
	void SetFinished(int ClientID, bool Finished);
	bool Invited(int Team, int ClientID) const;
	void SetInvited(int Team, int ClientID, bool Invited);
	// The clients that see what happens in the team to the asker's eyes,
	// leaving out ExceptID; an asker of -1 is nobody in particular.
	uint64_t ReceiverMask(int Team, int ExceptID, int Asker) const;
	// The race state of the player's live character, 0 without one.
	int RaceStateOf(const CPlayer *pPlayer) const;

private:
	CGameContext *m_pGameServer = nullptr;
	int m_aTeamState[NUM_TEAMS] = {};
	int m_aMembers[NUM_TEAMS] = {};
	// Per client: at the finish, waiting for the rest of its team.
	bool m_aFinished[MAX_CLIENTS] = {};
	bool m_aTeamLocked[NUM_TEAMS] = {};
	uint64_t m_aInvited[NUM_TEAMS] = {};
	// Per client: the tick of the last blocked-start warning, 0 for never.
	int m_aLastStartWarning[MAX_CLIENTS] = {};

	static bool IsClient(int ClientID) { return ClientID >= 0 && ClientID < MAX_CLIENTS; }
	// Teams 1 to 63: the ones that race together.
	static bool IsRaceTeam(int Team) { return Team > 0 && Team < NUM_TEAMS; }
	bool IsLockedRaceTeam(int Team) const { return IsRaceTeam(Team) && m_aTeamLocked[Team]; }
	CPlayer *PlayerOf(int ClientID) const;
	CCharacter *CharacterOf(int ClientID) const;
	const char *NameOf(int ClientID) const;
	float RaceTime(const CCharacter *pChr) const;
	bool HasOtherMember(int Team, int ClientID) const;

	bool StartIsBlocked(int ClientID, int Team);
	void WarnOfBlockedStart(int ClientID, const char *pText);
	void StartTeam(int Team);
	bool AllFinished(int Team) const;
	void FinishTeam(int Team);
	void FinishPlayer(CPlayer *pPlayer, float Time, const char *pTimestamp);
	void AnnounceComparison(int ClientID, float Time, float BestTime) const;
	// To everybody while scores are public, else to the finisher alone.
	void SendFinishLine(int ClientID, const char *pText) const;
	void ReturnFinishersToTeam0(CPlayer *const *ppPlayers, int Num);
	void KillLockedTeam(int ClientID, int Team, int Weapon);
	void ResetSwitches(int Team);
	// For spectators and paused players: what they follow decides.
	bool SeesAsWatcher(const CPlayer *pWatcher, int Team, int Asker, bool AskerSolo) const;
	bool SeesClient(const CPlayer *pViewer, int ClientID, int Team, bool AskerSolo) const;
};

#endif
