/*
 * Casts a beam one segment at a time. The constructor casts the first through Bounce, and Tick
 * calls Bounce again whenever the tune zone's delay has run out. Each cast lets HitCharacter try
 * to end the beam on a character, and failing that Reflect turns it at the wall. An energy of -1
 * is the shared sign that the beam is spent: it stays drawn until the following Bounce removes it.
 * For a beam with an owner, each cast then ends in HandleTeleLaser, which either requests the
 * owner's teleport or judges the tile just met for a later segment.
 */
#include "laser.h"

#include "character.h"

#include <engine/server.h>
#include <engine/shared/config.h>
#include <game/collision.h>
#include <game/generated/content.h>
#include <game/mapitems_game.h>
#include <game/server/gamecontext.h>

enum
{
	// The no-hit bits that keep a character's shotgun and rifle off others.
	NOHIT_SHOTGUN = 2,
	NOHIT_LASER = 8,
	// A tele-gun switch with another delay than these does not serve the rifle.
	SWITCH_DELAY_ANY = 0,
	SWITCH_DELAY_LASER = 3,
};

// A wall turns the beam by moving a point this far along it.
static const float REFLECT_STEP = 4.0f;

// The tune zone is read once, where the beam starts, and keeps ruling it in other zones. The team
// mask must be set before Bounce, which may already play a bounce sound with it.
CLaser::CLaser(CEntityWorld *pWorld, vec2 Pos, vec2 Direction, float StartEnergy, int Owner, int Type) :
	CEntity(pWorld, CEntityWorld::ENTTYPE_LASER, Pos, 0),
	m_Dir(Direction), m_Energy(StartEnergy), m_Owner(Owner), m_Type(Type),
	m_TuneZone(Collision()->TuneZoneAt(Collision()->SpecialIndexAt(Pos.x, Pos.y)))
{
	const CCharacter *pOwnerChr = GameServer()->CharacterOf(Owner);
	m_TeamMask = pOwnerChr ? pOwnerChr->TeamMask() : 0;
	pWorld->Insert(this);
	Bounce();
}

CGameContext *CLaser::GameServer() const
{
	return static_cast<CGameContext *>(GameWorld()->Context());
}

void CLaser::Reset()
{
	GameWorld()->MarkForRemoval(this);
}

void CLaser::Tick()
{
	if(g_Config.m_SvDestroyLasersOnDeath && !GameServer()->CharacterOf(m_Owner))
		Reset();
	// The delay is in milliseconds. At 50 ticks a second a delay of 150 gives 7.5, so the next
	// segment comes on the eighth tick.
	const float BounceDelay = GameServer()->ZoneTuning(m_TuneZone)->m_LaserBounceDelay;
	if((float)(Server()->Tick() - m_EvalTick) > (float)Server()->TickSpeed() * BounceDelay / 1000.0f)
		Bounce();
}

void CLaser::TickPaused()
{
	// Moving the cast tick along with the clock keeps the time since the last segment unchanged
	// through a pause.
	m_EvalTick++;
}

void CLaser::Bounce()
{
	m_EvalTick = Server()->Tick();
	// Reached by the -1 of a spent beam, and also when a bounce cost more than the energy that was
	// left.
	if(m_Energy < 0.0f)
	{
		GameWorld()->MarkForRemoval(this);
		return;
	}
	m_PrevPos = m_Pos;
	if(m_WasTele)
	{
		// Reflect left m_Pos at the teleporter's entry, so the jump happens here. m_WasTele stays
		// set until the next Reflect, because SkipsOwner still needs it for this segment.
		m_PrevPos = m_TelePos;
		m_Pos = m_TelePos;
		m_TelePos = vec2(0.0f, 0.0f);
	}

	vec2 To = m_Pos + m_Dir * m_Energy;
	vec2 ColTile;
	int TeleNumber = 0;
	// To is cut back to where the line stops, so the character search below can't reach anyone
	// behind the wall.
	const int Result = Collision()->IntersectLineTeleWeapon(m_Pos, To, &ColTile, &To, &TeleNumber);
	if(!HitCharacter(m_Pos, To))
	{
		m_From = m_Pos;
		m_Pos = To;
		if(Result == 0)
			m_Energy = -1.0f;
		else
			Reflect(Result, TeleNumber);
	}
	if(m_Owner >= 0)
		HandleTeleLaser(To, ColTile);
}

// Off a wall, or on from a weapon teleporter's exit with the next segment.
void CLaser::Reflect(int Result, int TeleNumber)
{
	vec2 Pos = m_Pos;
	vec2 Vel = m_Dir * REFLECT_STEP;
	// MovePoint turns the velocity at the wall, and normalizing it afterwards removes the step
	// length and leaves the new direction.
	Collision()->MovePoint(&Pos, &Vel, 1.0f, nullptr);
	m_Pos = Pos;
	m_Dir = normalize(Vel);

	const CTuneParams *pTuning = GameServer()->ZoneTuning(m_TuneZone);
	// With 800 energy, a segment of 300 and a bounce cost of 0, 500 is left. A teleporter entry
	// costs the same as a wall, but the distance jumped is free, since m_Pos has not moved to the
	// exit yet.
	m_Energy -= distance(m_From, m_Pos) + pTuning->m_LaserBounceCost;
	// An exit is picked only if the line ended on a weapon teleporter. If none is found the hit
	// counts as an ordinary bounce.
	m_WasTele = Result == TELE_WEAPON && GameServer()->m_pController->PickTeleExit(TeleNumber, &m_TelePos);
	if(!m_WasTele)
		m_Bounces++;
	// With a limit of 1 the first wall still allows another segment, and the second wall spends
	// the beam.
	if(toint_trunc(pTuning->m_LaserBounceNum) < m_Bounces)
		m_Energy = -1.0f;
	GameServer()->CreateSoundEvent(m_Pos, SOUND_LASER_BOUNCE, m_TeamMask);
}

// A beam may meet its shooter only once it bounced or teleported.
bool CLaser::SkipsOwner() const
{
	return g_Config.m_SvOldLaser || (m_Bounces == 0 && !m_WasTele);
}

bool CLaser::HitCharacter(vec2 From, vec2 To)
{
	const CCharacter *pOwnerChr = GameServer()->CharacterOf(m_Owner);
	vec2 At;
	// Only this one character is considered. If the rules below refuse it, the segment runs on to
	// its end, past anyone standing behind it too.
	CCharacter *pHit = GameWorld()->IntersectCharacter(From, To, 0.0f, &At, SkipsOwner() ? pOwnerChr : nullptr, m_Owner);
	if(!pHit)
		return false;
	if(pHit == pOwnerChr)
	{
		// Hitting oneself depends on the server setting alone; the shooter's no-hit bits concern
		// others.
		if(g_Config.m_SvOldLaser || !g_Config.m_SvHit)
			return false;
	}
	else if(pOwnerChr)
	{
		const int NoHitBit = m_Type == CCharacter::WEAPON_LASER ? NOHIT_LASER : NOHIT_SHOTGUN;
		if(pOwnerChr->m_NoHitMask & NoHitBit)
			return false;
	}
	else if(!g_Config.m_SvHit)
	{
		return false;
	}

	// The hit point becomes the beam's end, and the spent energy keeps Bounce from casting another
	// segment.
	m_From = From;
	m_Pos = At;
	m_Energy = -1.0f;
	if(m_Type == CCharacter::WEAPON_LASER)
		pHit->Unfreeze();
	else
		Pull(pHit);
	return true;
}

// Towards where the segment started, or with the old rules towards the shooter.
void CLaser::Pull(CCharacter *pHit) const
{
	vec2 Towards = m_PrevPos;
	if(g_Config.m_SvOldLaser)
	{
		const CCharacter *pOwnerChr = GameServer()->CharacterOf(m_Owner);
		if(!pOwnerChr)
			return;
		Towards = pOwnerChr->m_Phys.m_Pos;
	}
	const float Strength = GameServer()->ZoneTuning(m_TuneZone)->m_ShotgunStrength;
	// Pulled towards its own position, the wug only meets its stoppers.
	const vec2 Vel = pHit->m_Phys.m_Vel + normalize(Towards - pHit->m_Phys.m_Pos) * Strength;
	pHit->m_Phys.m_Vel = pHit->m_aTileSamples.ClampVel(Vel);
}

// A spent rifle beam brings a tele-laser owner to where it ended, unless its
// last wall was no tele-gun tile.
void CLaser::HandleTeleLaser(vec2 To, vec2 ColTile)
{
	CCharacter *pOwnerChr = GameServer()->CharacterOf(m_Owner);
	// The cancel flag read here was set by the wall of an earlier segment. A beam spent on its
	// first segment finds it still false and may teleport.
	if(m_Energy > 0.0f || m_TeleportCancelled || !pOwnerChr || !pOwnerChr->m_TeleLaser || m_Type != CCharacter::WEAPON_LASER)
	{
		DecideTeleLaser(ColTile);
		return;
	}
	vec2 At;
	// After a hit m_Pos is the point of impact, so searching on from there finds the same wug
	// again.
	const CCharacter *pHit = GameWorld()->IntersectCharacter(m_Pos, To, 0.0f, &At, SkipsOwner() ? pOwnerChr : nullptr, m_Owner);
	vec2 Pos;
	const bool Found = pHit ? FindNearestAirPositionForPlayer(pHit->m_Pos, &Pos) : FindNearestAirPosition(m_Pos, m_From, &Pos);
	if(!Found)
		return;
	// Nothing moves yet: the destination is left on the character as a pending request.
	pOwnerChr->m_PendingTelePos = Pos;
	pOwnerChr->m_PendingTele = true;
	pOwnerChr->m_PendingTeleKeepSpeed = m_IsBlueTeleport;
}

void CLaser::DecideTeleLaser(vec2 ColTile)
{
	const CMapCollision *pCollision = Collision();
	const int Index = pCollision->MapIndexAt(ColTile.x, ColTile.y);
	// A weapon teleporter is no wall to judge, so both flags keep what the last wall gave them.
	if(pCollision->WeaponTeleportEntryNumber(Index) != 0)
		return;
	const int Front = pCollision->FrontTileAt(Index);
	const int Kind = pCollision->SwitchKindAt(Index);
	const int Delay = pCollision->SwitchDelayAt(Index);
	const bool ForRifle = Delay == SWITCH_DELAY_ANY || Delay == SWITCH_DELAY_LASER;
	const bool SwitchCounts = (Kind == TILE_TELE_GUN || Kind == TILE_TELE_GUN_BLUE) && (m_Type != CCharacter::WEAPON_LASER || ForRifle);
	m_IsBlueTeleport = Front == TILE_TELE_GUN_BLUE || (SwitchCounts && Kind == TILE_TELE_GUN_BLUE);
	// For a rifle, a blue tele-gun switch with delay 1 does not count; without a tele-gun tile in
	// the front layer the teleport is then cancelled.
	m_TeleportCancelled = m_Type == CCharacter::WEAPON_LASER && Front != TILE_TELE_GUN && Front != TILE_TELE_GUN_BLUE && !SwitchCounts;
}

void CLaser::Snap(int SnappingClient)
{
	if(IsNetworkClipped(SnappingClient) || m_Owner < 0)
		return;
	// Visibility is worked out from the owner's present character, so the beam is not sent while
	// there is none.
	const CCharacter *pOwnerChr = GameServer()->CharacterOf(m_Owner);
	if(!pOwnerChr)
		return;
	// The demo holds every team's beams.
	if(SnappingClient != -1 && !((pOwnerChr->SnapTeamMask() >> SnappingClient) & 1))
		return;

	void *pItem = Server()->SnapNewItem(NETOBJTYPE_LASER, GetSnapID(), sizeof(CNetObj_Laser));
	if(!pItem)
		return;
	CNetObj_Laser Laser;
	Laser.m_X = toint_trunc(m_Pos.x);
	Laser.m_Y = toint_trunc(m_Pos.y);
	Laser.m_FromX = toint_trunc(m_From.x);
	Laser.m_FromY = toint_trunc(m_From.y);
	Laser.m_StartTick = m_EvalTick;
	Laser.Write(static_cast<unsigned char *>(pItem));
}
