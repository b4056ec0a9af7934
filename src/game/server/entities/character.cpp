#include "character.h"

#include <game/teamscore.h>

CCharacter::CCharacter(CEntityWorld *pWorld, int ClientID, const CTeamsCore *pTeams) :
	CEntity(pWorld, CEntityWorld::ENTTYPE_CHARACTER, vec2(0.0f, 0.0f), CHARACTER_PHYS_SIZE),
	m_ClientID(ClientID), m_pTeams(pTeams)
{
}

bool CCharacter::CanCollide(int ClientID) const
{
	return m_pTeams->CanCollide(m_ClientID, ClientID);
}
