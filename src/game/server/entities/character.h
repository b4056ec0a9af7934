#ifndef GAME_SERVER_ENTITIES_CHARACTER_H
#define GAME_SERVER_ENTITIES_CHARACTER_H

#include <game/gamecore.h>
#include <game/server/entity.h>

class CTeamsCore;

// The live body of a player in the world, carrying its physics core.
class CCharacter : public CEntity
{
	int m_ClientID;
	const CTeamsCore *m_pTeams;

public:
	bool m_IsAlive = false;
	CCharacterCore m_Phys;
	// Super characters ignore the team rules and keep their hooks.
	bool m_IsSuper = false;
	// Where the last segment test of the world found it touching the segment.
	vec2 m_IntersectPos;

	// The team rules come from pTeams, which outlives the character.
	CCharacter(CEntityWorld *pWorld, int ClientID, const CTeamsCore *pTeams);

	int GetClientID() const { return m_ClientID; }
	bool CanCollide(int ClientID) const;
};

#endif
