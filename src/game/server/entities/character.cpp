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

bool CCharacter::TakeDamage(vec2 Force, vec2, int, int, int)
{
	m_Phys.m_Vel = m_Phys.m_Vel + Force;
	return true;
}

// Until the character's own rules are in, it only keeps its owner and state.
bool CCharacter::Spawn(CPlayer *pPlayer, vec2 Pos)
{
	m_pOwnerPlayer = pPlayer;
	m_Pos = Pos;
	m_IsAlive = true;
	return true;
}

void CCharacter::Die(int, int)
{
	m_IsAlive = false;
}

void CCharacter::OnPredictedInput(const CNetObj_PlayerInput *) {}
void CCharacter::OnDirectInput(const CNetObj_PlayerInput *) {}
void CCharacter::ResetInput() {}

void CCharacter::SetPaused(bool Paused)
{
	m_IsPaused = Paused;
}

bool CCharacter::IsGrounded() const
{
	return false;
}

void CCharacter::SetSolo(bool) {}

void CCharacter::SetEmote(int Emote, int EndTick)
{
	m_Emote = Emote;
	m_EmoteEndTick = EndTick;
}
