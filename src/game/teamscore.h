#ifndef GAME_TEAMSCORE_H
#define GAME_TEAMSCORE_H

// Race team 0 is the default team in which everybody races alone, 1 to 63 are
// race teams; members of the super team interact with everyone.
enum
{
	TEAM_SUPER = 64,
};

// The race team of every client slot and whether the client is solo, with
// the rules the physics asks about two wugs.
class CTeamsCore
{
public:
	static constexpr int MAX_CLIENTS = 64;

	int m_Team[MAX_CLIENTS];
	// Written by the character while it stands in a solo area.
	bool m_IsSolo[MAX_CLIENTS];

	CTeamsCore() { Reset(); }
	void Reset();

	int Team(int ClientId) const;
	void SetTeam(int ClientId, int Team);

	bool SameTeam(int ClientA, int ClientB) const;
	// May the two wugs push each other and hook each other.
	bool CanCollide(int ClientA, int ClientB) const;
	// May a hook that already holds the other wug go on holding it.
	bool CanKeepHook(int ClientA, int ClientB) const;

private:
	bool InSuperTeam(int ClientId) const { return Team(ClientId) == TEAM_SUPER; }
};

#endif
