/*
 * Places a laser door and shows its state. The constructor finds the far end, stamps the stoppers
 * once and inserts the door into the world. After that only Snap runs, reading the switch of the
 * viewer's race team each time, so one door can look closed to one client and open to another.
 */
#include "door.h"

#include "character.h"

#include <engine/server.h>
#include <game/collision.h>
#include <game/mapitems_game.h>
#include <game/teamscore.h>

#include <cmath>

static const int BLINK_PERIOD = 11;

// Rotation 0 gives direction (0, 1), and a quarter turn gives (1, 0).
CDoor::CDoor(CEntityWorld *pWorld, vec2 Pos, float Rotation, int Length, int Number) :
	CDevice(pWorld, CEntityWorld::ENTTYPE_LASER, Pos, 0),
	m_Number(Number), m_Length(Length), m_Direction(normalize(vec2(sinf(Rotation), cosf(Rotation))))
{
	const vec2 To = Pos + m_Direction * (float)m_Length;
	m_To = To;
	Collision()->IntersectLineForLaser(Pos, To, &m_To, nullptr);
	StampStoppers();
	pWorld->Insert(this);
}

// A door standing in a death or no-laser cell stamps nothing at all.
void CDoor::StampStoppers()
{
	const CMapCollision *pCollision = Collision();
	const int x = toint_trunc(m_Pos.x);
	const int y = toint_trunc(m_Pos.y);
	if(pCollision->CollisionAt(x, y) || pCollision->FrontCollisionAt(x, y))
		return;
	// Steps one unit at a time, so a cell is stamped repeatedly, and ends at the first solid cell
	// so that nothing is stamped behind a wall.
	for(int i = 0; i < m_Length - 1; i++)
	{
		const vec2 Pos = m_Pos + m_Direction * (float)i;
		if(pCollision->IsSolid(toint(Pos.x), toint(Pos.y)))
			return;
		Collision()->SetDoorTile(Pos.x, Pos.y, TILE_STOPPER_ALL, 0, m_Number);
	}
}

void CDoor::Snap(int SnappingClient)
{
	// Both ends must be out of view, or a long door would vanish while one end is still on screen.
	if(IsNetworkClippedAt(SnappingClient, m_Pos) && IsNetworkClippedAt(SnappingClient, m_To))
		return;
	const CCharacter *pViewer = ViewingCharacter(SnappingClient);
	// Without switch states the stoppers never block: the door always shows open.
	const bool HasSwitches = Collision()->NumSwitchers() > 0;
	const bool Off = pViewer && !Collision()->SwitchIsOn(m_Number, RaceTeamOf(pViewer));
	if(!pViewer || (HasSwitches && Off && IsBlinkTick(BLINK_PERIOD)))
	{
		SnapLaser(GetSnapID(), m_Pos, vec2(0.0f, 0.0f), 0);
		return;
	}
	const bool Closed = HasSwitches && !Off && RaceTeamOf(pViewer) != TEAM_SUPER;
	// Equal ends draw a point, the open look. The super team sees every door open.
	SnapLaser(GetSnapID(), m_Pos, Closed ? m_To : m_Pos, Server()->Tick());
}
