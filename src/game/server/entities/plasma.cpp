/*
 * Flies a shot in a straight line and tests, on each tick, the stretch it will cover on the next
 * one. HitCharacter and the wall test both look ahead from the position just reached, and either
 * can explode the shot and mark it for removal. Otherwise it ends when its life time has counted
 * down. The race team given at creation decides whom it affects, who gets its explosion and,
 * together with the viewer's settings, who sees it.
 */
#include "plasma.h"

#include "character.h"

#include <engine/server.h>
#include <game/collision.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

static const float LIFE_SECONDS = 1.5f;
static const float ACCELERATION = 1.1f;

// At 50 ticks a second the life time is 75 ticks, so the shot moves 75 times and is removed on the
// tick after.
CPlasma::CPlasma(CEntityWorld *pWorld, vec2 Pos, vec2 Direction, bool Freeze, bool Explosive, int ResponsibleTeam) :
	CDevice(pWorld, CEntityWorld::ENTTYPE_LASER, Pos, 0),
	m_MoveVel(Direction), m_EvalTick(Server()->Tick()), m_LifeTime((int)((float)Server()->TickSpeed() * LIFE_SECONDS)),
	m_ResponsibleTeam(ResponsibleTeam), m_Freeze(Freeze), m_Explosive(Explosive)
{
	pWorld->Insert(this);
}

void CPlasma::Reset()
{
	GameWorld()->MarkForRemoval(this);
}

void CPlasma::Tick()
{
	if(m_LifeTime == 0)
	{
		Reset();
		return;
	}
	m_LifeTime--;
	m_Pos = m_Pos + m_MoveVel;
	// The speed grows after the move, so the tests below use the next tick's step: a velocity of
	// 10 moves 10 now and tests 11 ahead.
	m_MoveVel = m_MoveVel * ACCELERATION;
	HitCharacter();
	// A shot touching a character and a wall at once explodes for each.
	if(Collision()->IntersectLineForLaser(m_Pos, m_Pos + m_MoveVel, nullptr, nullptr))
	{
		if(m_Explosive)
			Explode();
		Reset();
	}
}

void CPlasma::HitCharacter()
{
	vec2 HitPos;
	CCharacter *pHit = GameWorld()->IntersectCharacter(m_Pos, m_Pos + m_MoveVel, 0.0f, &HitPos, nullptr, -1);
	// A character of another race team doesn't stop the shot, which simply flies on.
	if(!pHit || RaceTeamOf(pHit) != m_ResponsibleTeam)
		return;
	if(m_Freeze)
		pHit->FreezeForConfiguredDelay();
	else
		pHit->Unfreeze();
	if(m_Explosive)
		Explode();
	Reset();
}

void CPlasma::Explode()
{
	CGameContext *pGame = GameServer();
	const uint64_t Mask = pGame->m_pController->m_Teams.ReceiverMask(m_ResponsibleTeam, -1, -1);
	// The explosion happens where the shot is now, not at the point ahead where it would have hit.
	pGame->CreateExplosion(m_Pos, -1, CCharacter::WEAPON_GRENADE, true, m_ResponsibleTeam, Mask);
}

// Players who do not show others see only the shots of their own race team.
bool CPlasma::IsHiddenFrom(const CPlayer *pPlayer) const
{
	const CGameContext *pGame = GameServer();
	// A player without a character never counts as being of another team.
	const bool OtherTeam = pPlayer->GetCharacter() && pGame->RaceTeamOf(pPlayer->GetCID()) != m_ResponsibleTeam;
	const bool Watching = pPlayer->GetTeam() == CGameContext::TEAM_SPECTATORS || pPlayer->PauseStatus() != 0;
	// This comes before the show-others setting and so overrides it for a free-view spectator.
	if(Watching && pPlayer->m_SpecMode == CPlayer::SPEC_FREEVIEW && OtherTeam && pPlayer->m_SpecTeam)
		return true;
	if(pPlayer->m_ShowOthers)
		return false;
	if(!Watching)
		return OtherTeam;
	// A spectator is judged by the wug it follows; following nobody, it sees the shot.
	const CCharacter *pFollowed = pPlayer->m_SpectatorID != -1 ? pGame->CharacterOf(pPlayer->m_SpectatorID) : nullptr;
	return pFollowed && RaceTeamOf(pFollowed) != m_ResponsibleTeam;
}

void CPlasma::Snap(int SnappingClient)
{
	if(IsNetworkClipped(SnappingClient))
		return;
	const CGameContext *pGame = GameServer();
	// A snapping client without a player has no settings to ask, so the shot is sent to it.
	if(pGame->HasPlayer(SnappingClient) && IsHiddenFrom(pGame->m_apPlayers[SnappingClient]))
		return;
	// Both ends are the same, so the laser item shows as a point.
	SnapLaser(GetSnapID(), m_Pos, m_Pos, m_EvalTick);
}
