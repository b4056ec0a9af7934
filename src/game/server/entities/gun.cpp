/*
 * Runs a map turret that shoots plasma at characters. Tick moves it on mover ticks and calls Fire
 * once the shot interval has passed. Fire shoots at the nearest target of each race team, then at
 * the remaining solo characters. Each shot stamps m_LastFire, so the interval starts from the last
 * real shot.
 */
#include "gun.h"

#include "character.h"
#include "plasma.h"

#include <engine/server.h>
#include <engine/shared/config.h>
#include <game/collision.h>
#include <game/teamscore.h>

enum
{
	// Caps how many characters one search can consider.
	MAX_TARGETS = 64,
	BLINK_PERIOD = 11,
};

CGun::CGun(CEntityWorld *pWorld, vec2 Pos, bool Freeze, bool Explosive, int Layer, int Number) :
	CDevice(pWorld, CEntityWorld::ENTTYPE_LASER, Pos, 0),
	m_Number(Number), m_Layer(Layer), m_Freeze(Freeze), m_Explosive(Explosive)
{
	pWorld->Insert(this);
}

void CGun::Reset()
{
	GameWorld()->MarkForRemoval(this);
}

void CGun::Tick()
{
	if(IsMoverTick())
	{
		m_EvalTick = Server()->Tick();
		MoveWithMovers(&m_MoveVel);
	}
	// No shots per second means no shots at all.
	const int ShotsPerSecond = g_Config.m_SvPlasmaPerSec;
	// The interval is a whole number of ticks: 5 shots at 50 ticks per second wait 10. More shots
	// than ticks give 0, which fires on every tick. With no target m_LastFire stays old, so the
	// first one to appear is shot at once.
	if(ShotsPerSecond > 0 && Server()->Tick() >= m_LastFire + Server()->TickSpeed() / ShotsPerSecond)
		Fire();
}

// Refusing the super team also keeps the team number within the arrays in Fire, which end before
// TEAM_SUPER.
bool CGun::IsTargetable(const CCharacter *pChr) const
{
	return pChr->IsAlive() && RaceTeamOf(pChr) != TEAM_SUPER && !IsSwitchedOff(m_Layer, m_Number, pChr) &&
	       !Collision()->IntersectLine(m_Pos, pChr->m_Pos, nullptr, nullptr);
}

void CGun::Fire()
{
	CEntity *apEnts[MAX_TARGETS];
	const int Num = GameWorld()->FindInRadius(m_Pos, (float)g_Config.m_SvPlasmaRange, apEnts, MAX_TARGETS, CEntityWorld::ENTTYPE_CHARACTER);

	// The nearest of each race team; the first found wins a tie.
	const CCharacter *apChosen[TEAM_SUPER] = {};
	// An entry means something only where apChosen has a character, so the zeros are never taken
	// for a distance.
	int aBestLen[TEAM_SUPER] = {};
	for(int i = 0; i < Num; i++)
	{
		const CCharacter *pChr = static_cast<CCharacter *>(apEnts[i]);
		if(!IsTargetable(pChr))
			continue;
		const int Team = RaceTeamOf(pChr);
		// Cut to whole units, so 100.2 and 100.9 count as equal.
		const int Len = toint_trunc(distance(pChr->m_Pos, m_Pos));
		if(!apChosen[Team] || Len < aBestLen[Team])
		{
			apChosen[Team] = pChr;
			aBestLen[Team] = Len;
		}
	}
	for(int Team = 0; Team < TEAM_SUPER; Team++)
		if(apChosen[Team])
			FireAt(apChosen[Team], Team);

	// A second pass, because the nearest is known only after the first. Skipping the chosen one
	// saves it from a double shot.
	for(int i = 0; i < Num; i++)
	{
		const CCharacter *pChr = static_cast<CCharacter *>(apEnts[i]);
		if(IsTargetable(pChr) && IsSolo(pChr->GetClientID()) && apChosen[RaceTeamOf(pChr)] != pChr)
			FireAt(pChr, RaceTeamOf(pChr));
	}
}

void CGun::FireAt(const CCharacter *pChr, int Team)
{
	// The plasma gets the team it was fired for along with the direction, which is fixed at this
	// moment.
	new CPlasma(GameWorld(), m_Pos, normalize(pChr->m_Pos - m_Pos), m_Freeze, m_Explosive, Team);
	m_LastFire = Server()->Tick();
}

void CGun::Snap(int SnappingClient)
{
	if(IsNetworkClipped(SnappingClient))
		return;
	const CCharacter *pViewer = ViewingCharacter(SnappingClient);
	// While switched off for the viewer's team, the turret is left out on blink ticks and so
	// flickers.
	if(pViewer && IsBlinkTick(BLINK_PERIOD) && IsSwitchedOff(m_Layer, m_Number, pViewer))
		return;
	SnapLaser(GetSnapID(), m_Pos, m_Pos, m_EvalTick);
}
