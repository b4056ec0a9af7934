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
	// May the two wugs push each other and hook each other. Inline, and its
	// range checks call out only for a bad id: the physics asks it for every
	// pair of wugs several times a tick.
	bool CanCollide(int ClientA, int ClientB) const
	{
		CheckClientId(ClientA);
		CheckClientId(ClientB);
		const int TeamA = m_Team[ClientA];
		const int TeamB = m_Team[ClientB];
		if(TeamA == TEAM_SUPER || TeamB == TEAM_SUPER || ClientA == ClientB)
			return true;
		if(m_IsSolo[ClientA] || m_IsSolo[ClientB])
			return false;
		return TeamA == TeamB;
	}
	// May a hook that already holds the other wug go on holding it.
	bool CanKeepHook(int ClientA, int ClientB) const;

private:
	// Aborts on an id out of range.
	static void CheckClientId(int ClientId)
	{
		if(ClientId < 0 || ClientId >= MAX_CLIENTS)
			FailClientId();
	}
	[[noreturn]] static void FailClientId();
	bool InSuperTeam(int ClientId) const { return Team(ClientId) == TEAM_SUPER; }
};

#endif
