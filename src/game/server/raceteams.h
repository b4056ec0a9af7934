#ifndef GAME_SERVER_RACETEAMS_H
#define GAME_SERVER_RACETEAMS_H

#include <game/teamscore.h>

#include <cstdint>

// The race teams of the running map. For now every client races in team 0 and
// sees everything: the team rules, starts and finishes come with the players.
class CRaceTeams
{
public:
	CTeamsCore m_Core;

	void Reset() { m_Core.Reset(); }
	// The clients that see what happens in the team, leaving out ExceptID.
	uint64_t ReceiverMask(int Team, int ExceptID, int Asker) const;
};

#endif
