/*
 * Flies a shot along a curve computed from its start point, direction and start tick, so the
 * current position is not stored. Tick takes the stretch between two moments of that curve, looks
 * for a wall and a wug on it, and then explodes, freezes, requests a teleport, bounces or removes
 * the shot. Bounce and PassWeaponTeleporter change the path by starting a new flight, which means
 * setting m_Pos and m_StartTick together. Snap sends these same start values rather than the
 * present position.
 */
#include "projectile.h"

#include "character.h"

#include <engine/server.h>
#include <engine/shared/config.h>
#include <game/collision.h>
#include <game/mapitems_game.h>
#include <game/server/gamecontext.h>

#include <cmath>

enum
{
	// The no-hit bit that keeps a character's shots off others.
	NOHIT_GRENADE = 4,
	// A tele-gun switch with one of these delays serves only that weapon.
	SWITCH_DELAY_GUN = 1,
	SWITCH_DELAY_GRENADE = 2,
	SWITCH_DELAY_LASER = 3,
	// A switch-layer shot switched off for the viewer blinks: it is left out
	// every n-th tick of a second.
	BLINK_EXPLOSIVE = 6,
	BLINK_OTHER = 20,
};

static const float FREEZE_RADIUS = 1.0f;
static const float HIT_RADIUS = 6.0f;
// A bounce restarts the flight this far back along the direction.
static const float BOUNCE_BACK = 4.0f;
static const float BOUNCE_EPSILON = 0.000001f;

// The tune zone is taken from the launch point and kept, even after the shot bounces or teleports
// into another zone.
CProjectile::CProjectile(CEntityWorld *pWorld, int Type, int Owner, vec2 Pos, vec2 Direction, int LifeSpan, bool Freeze,
	bool Explosive, float Force, int SoundImpact, int Layer, int Number) :
	CEntity(pWorld, CEntityWorld::ENTTYPE_PROJECTILE, Pos, 0),
	m_Type(Type), m_Owner(Owner), m_Direction(Direction), m_LifeSpan(LifeSpan), m_Freeze(Freeze),
	m_Explosive(Explosive), m_Force(Force), m_SoundImpact(SoundImpact), m_Layer(Layer), m_Number(Number),
	m_StartTick(Server()->Tick()), m_TuneZone(Collision()->TuneZoneAt(Collision()->SpecialIndexAt(Pos.x, Pos.y)))
{
	pWorld->Insert(this);
}

CGameContext *CProjectile::GameServer() const
{
	return static_cast<CGameContext *>(GameWorld()->Context());
}

CCharacter *CProjectile::OwnerCharacter() const
{
	return GameServer()->CharacterOf(m_Owner);
}

uint64_t CProjectile::ReceiverMask(const CCharacter *pOwnerChr) const
{
	// With no owner character all bits are set, so everyone receives the shot's effects.
	return pOwnerChr ? pOwnerChr->TeamMask() : ~(uint64_t)0;
}

// Time is in seconds since m_StartTick. With speed 1000, curvature 7 and direction (1, 0), half a
// second gives a distance of 500 and a drop of 0.0007 * 500 * 500 = 175. A type outside the switch
// has speed 0 and stays at m_Pos.
vec2 CProjectile::GetPos(float Time) const
{
	const CTuneParams *pTuning = GameServer()->ZoneTuning(m_TuneZone);
	float Curvature = 0.0f;
	float Speed = 0.0f;
	switch(m_Type)
	{
	case CCharacter::WEAPON_GUN:
		Curvature = pTuning->m_GunCurvature;
		Speed = pTuning->m_GunSpeed;
		break;
	case CCharacter::WEAPON_SHOTGUN:
		Curvature = pTuning->m_ShotgunCurvature;
		Speed = pTuning->m_ShotgunSpeed;
		break;
	case CCharacter::WEAPON_GRENADE:
		Curvature = pTuning->m_GrenadeCurvature;
		Speed = pTuning->m_GrenadeSpeed;
		break;
	}
	Curvature = Curvature / 10000.0f;
	const float Distance = Speed * Time;
	return vec2(m_Pos.x + m_Direction.x * Distance, m_Pos.y + m_Direction.y * Distance + Curvature * Distance * Distance);
}

void CProjectile::Reset()
{
	// Shots of the map outlive a world reset.
	if(m_LifeSpan >= -1)
		GameWorld()->MarkForRemoval(this);
}

void CProjectile::Tick()
{
	const int Now = Server()->Tick();
	const float TickSpeed = (float)Server()->TickSpeed();
	// The stretch starts where the previous tick's ended, so no part of the curve goes untested.
	const vec2 PrevPos = GetPos((float)(Now - m_StartTick - 1) / TickSpeed);
	const vec2 CurPos = GetPos((float)(Now - m_StartTick) / TickSpeed);
	vec2 ColPos;
	vec2 NewPos;
	const bool Collide = Collision()->IntersectLine(PrevPos, CurPos, &ColPos, &NewPos) != 0;

	CCharacter *pOwnerChr = OwnerCharacter();
	// The owner's no-hit bit decides while it has a character, the server setting once it has
	// none.
	const bool MayHit = pOwnerChr ? !(pOwnerChr->m_NoHitMask & NOHIT_GRENADE) : g_Config.m_SvHit != 0;
	CCharacter *pTarget = nullptr;
	// The search stops at ColPos, so a wug behind the wall is not hit. On a hit ColPos becomes the
	// point of impact, and the steps below use it as such.
	if(MayHit)
		pTarget = GameWorld()->IntersectCharacter(PrevPos, ColPos, m_Freeze ? FREEZE_RADIUS : HIT_RADIUS, &ColPos, pOwnerChr, m_Owner);

	// A life span of 2 counts 1, 0, -1 and ends on the third tick. One below -1 neither counts
	// down nor matches the end test below, so time never ends that shot.
	if(m_LifeSpan >= 0)
		m_LifeSpan--;

	// The shooter's death takes its shots along, grenades only when so set.
	if(!pOwnerChr && m_Owner >= 0 && (m_Type != CCharacter::WEAPON_GRENADE || g_Config.m_SvDestroyBulletsOnDeath))
	{
		// Shots with owner -1 never get here, as they have no shooter to lose.
		GameWorld()->MarkForRemoval(this);
		return;
	}
	const uint64_t Mask = ReceiverMask(pOwnerChr);

	if(pTarget || Collide || IsOutsideGameLayer(CurPos))
	{
		// A freezing shot that meets a wug freezes it instead of exploding,
		// unless it is a shotgun shot that met a wall too.
		if(m_Explosive && (!pTarget || !m_Freeze || (m_Type == CCharacter::WEAPON_SHOTGUN && Collide)))
			Explode(ColPos, pTarget ? GameServer()->RaceTeamOf(pTarget->GetClientID()) : -1, Mask);
		else if(m_Freeze)
			FreezeAround(CurPos);

		// The request reads tiles at the impact point, so an impact outside the game layer asks
		// for nothing.
		if(pOwnerChr && !IsOutsideGameLayer(ColPos))
			RequestTeleport(pOwnerChr, pTarget, ColPos, NewPos, CurPos, Collide);

		if(Collide && m_Bouncing != 0)
		{
			// The shot lives on after the bounce, even if it has just exploded at this wall. The
			// life span and teleporter steps below still apply to it.
			Bounce(NewPos);
		}
		else if(m_Type == CCharacter::WEAPON_GUN)
		{
			// A gun shot ends at its first hit even when it freezes.
			GameServer()->CreateDamageEvent(CurPos, m_Owner, m_Direction, 1, 0, pOwnerChr && pTarget == pOwnerChr, Mask);
			GameWorld()->MarkForRemoval(this);
			return;
		}
		else if(!m_Freeze)
		{
			// A freezing shot that is neither a gun's nor bouncing skips this and flies on after
			// the hit.
			GameWorld()->MarkForRemoval(this);
			return;
		}
	}

	if(m_LifeSpan == -1)
	{
		// Running out of time explodes the shot in mid-air; without an owner character the
		// explosion gets team -1.
		if(m_Explosive)
			Explode(ColPos, pOwnerChr ? GameServer()->RaceTeamOf(m_Owner) : -1, Mask);
		GameWorld()->MarkForRemoval(this);
		return;
	}
	// Only a shot still in flight gets this far, as each removal above returns first.
	PassWeaponTeleporter(PrevPos, CurPos);
}

void CProjectile::Explode(vec2 Pos, int Team, uint64_t Mask)
{
	GameServer()->CreateExplosion(Pos, m_Owner, m_Type, m_Owner == -1, Team, Mask);
	// Sound and explosion share one mask, so the same players get both.
	GameServer()->CreateSoundEvent(Pos, m_SoundImpact, Mask);
}

void CProjectile::FreezeAround(vec2 Pos)
{
	CEntity *apEnts[MAX_CORES];
	const int Num = GameWorld()->FindInRadius(Pos, FREEZE_RADIUS, apEnts, MAX_CORES, CEntityWorld::ENTTYPE_CHARACTER);
	for(int i = 0; i < Num; i++)
	{
		CCharacter *pChr = static_cast<CCharacter *>(apEnts[i]);
		// A switch is on or off by race team, so it has to be asked for each wug found and not
		// once for the shot.
		if(m_Layer == ENTITYLAYER_SWITCH && !Collision()->SwitchIsOn(m_Number, GameServer()->RaceTeamOf(pChr->GetClientID())))
			continue;
		pChr->FreezeForConfiguredDelay();
	}
}

// A tele gun's shot asks to bring its owner to where it hit a wug or a
// tele-gun tile.
void CProjectile::RequestTeleport(CCharacter *pOwnerChr, const CCharacter *pTarget, vec2 ColPos, vec2 NewPos, vec2 CurPos, bool Collide) const
{
	const bool Able = (m_Type == CCharacter::WEAPON_GUN && pOwnerChr->m_TeleGun) || (m_Type == CCharacter::WEAPON_GRENADE && pOwnerChr->m_TeleGrenade);
	if(!Able)
		return;
	const CMapCollision *pCollision = Collision();
	// For a hit wug the tile under the wug itself is read, not the one at the point of impact.
	const vec2 At = pTarget ? pTarget->m_Pos : ColPos;
	const int Index = pCollision->MapIndexAt(At.x, At.y);
	const int Front = pCollision->FrontTileAt(Index);
	const int Kind = pCollision->SwitchKindAt(Index);
	const int Delay = pCollision->SwitchDelayAt(Index);
	// Delay 1 refuses a grenade, delay 2 a gun shot and delay 3 both; any other delay accepts
	// either.
	const bool ForThisWeapon = (Delay != SWITCH_DELAY_GUN || m_Type == CCharacter::WEAPON_GUN) &&
				   (Delay != SWITCH_DELAY_GRENADE || m_Type == CCharacter::WEAPON_GRENADE) && Delay != SWITCH_DELAY_LASER;
	const bool SwitchCounts = (Kind == TILE_TELE_GUN || Kind == TILE_TELE_GUN_BLUE) && ForThisWeapon;
	// A hit wug is enough on its own; a wall needs a tele-gun tile or a switch that counts.
	if(Front != TILE_TELE_GUN && Front != TILE_TELE_GUN_BLUE && !SwitchCounts && !pTarget)
		return;

	vec2 Pos;
	// If a wall was met, the free spot is sought from there, even when a wug was hit on the same
	// tick.
	const bool Found = Collide ? FindNearestAirPosition(NewPos, CurPos, &Pos) : FindNearestAirPositionForPlayer(pTarget->m_Pos, &Pos);
	if(!Found)
		return;
	// The owner is not moved here; the character only receives the request.
	pOwnerChr->m_PendingTelePos = Pos;
	pOwnerChr->m_PendingTele = true;
	if(Front == TILE_TELE_GUN_BLUE || (SwitchCounts && Kind == TILE_TELE_GUN_BLUE))
		pOwnerChr->m_PendingTeleKeepSpeed = true;
}

// The flight starts anew a little back from the wall, turned on one axis.
void CProjectile::Bounce(vec2 NewPos)
{
	// GetPos measures from m_StartTick, so without this the old flight time would be added to the
	// new start point.
	m_StartTick = Server()->Tick();
	// The old direction is used for stepping back, the turned one for the last step. Hitting at
	// (100, 50) with direction (1, 0) and m_Bouncing 1 gives (96, 50), then direction (-1, 0) and
	// a start at (95, 50).
	const vec2 Pos = NewPos - m_Direction * BOUNCE_BACK;
	if(m_Bouncing == 1)
		m_Direction.x = -m_Direction.x;
	else if(m_Bouncing == 2)
		m_Direction.y = -m_Direction.y;
	// Tiny remainders are set to exactly 0, so that a straight flight stays straight.
	if(fabsf(m_Direction.x) < BOUNCE_EPSILON)
		m_Direction.x = 0.0f;
	if(fabsf(m_Direction.y) < BOUNCE_EPSILON)
		m_Direction.y = 0.0f;
	m_Pos = Pos + m_Direction;
}

void CProjectile::PassWeaponTeleporter(vec2 PrevPos, vec2 CurPos)
{
	const CMapCollision *pCollision = Collision();
	const int Index = pCollision->FirstSpeedupIndexAlong(PrevPos, CurPos);
	// The old setting makes shots use the ordinary teleporters instead of the weapon ones.
	const int Number = g_Config.m_SvOldTeleportWeapons ? pCollision->TeleportEntryNumber(Index) : pCollision->WeaponTeleportEntryNumber(Index);
	// A found exit is written to m_Pos and becomes a new start point, so the clock restarts with
	// it. The direction stays as it was.
	if(GameServer()->m_pController->PickTeleExit(Number, &m_Pos))
		m_StartTick = Server()->Tick();
}

void CProjectile::TickPaused()
{
	// Shifting the start along with the clock holds the shot in place during a pause.
	m_StartTick++;
}

void CProjectile::Snap(int SnappingClient)
{
	const int Now = Server()->Tick();
	const int TickSpeed = Server()->TickSpeed();
	// Visibility is tested at the computed position, since m_Pos is only where the flight began.
	if(IsNetworkClippedAt(SnappingClient, GetPos((float)(Now - m_StartTick) / (float)TickSpeed)))
		return;

	// Blinking follows the viewer's own wug, not the one it watches.
	const CGameContext *pGameServer = GameServer();
	const int Blink = m_Explosive ? BLINK_EXPLOSIVE : BLINK_OTHER;
	// At 50 ticks a second an explosive shot is left out on ticks 0, 6, 12 and so on to 48 of each
	// second, others on 0, 20 and 40.
	if(m_Layer == ENTITYLAYER_SWITCH && pGameServer->CharacterOf(SnappingClient) && (Now % TickSpeed) % Blink == 0 &&
		!Collision()->SwitchIsOn(m_Number, pGameServer->RaceTeamOf(SnappingClient)))
		return;

	// The demo holds every team's shots.
	if(m_Owner != -1 && SnappingClient != -1)
	{
		const CCharacter *pOwnerChr = OwnerCharacter();
		// A shot whose owner has no character any more, such as a grenade that outlived its
		// shooter, is not filtered by team.
		if(pOwnerChr && !((pOwnerChr->SnapTeamMask() >> SnappingClient) & 1))
			return;
	}

	void *pItem = Server()->SnapNewItem(NETOBJTYPE_PROJECTILE, GetSnapID(), sizeof(CNetObj_Projectile));
	if(!pItem)
		return;
	CNetObj_Projectile Proj;
	Proj.m_X = toint_trunc(m_Pos.x);
	Proj.m_Y = toint_trunc(m_Pos.y);
	// The item holds whole numbers, so the direction is sent in hundredths: 0.7071 becomes 70.
	Proj.m_VelX = toint_trunc(m_Direction.x * 100.0f);
	Proj.m_VelY = toint_trunc(m_Direction.y * 100.0f);
	Proj.m_Type = m_Type;
	Proj.m_StartTick = m_StartTick;
	Proj.Write(static_cast<unsigned char *>(pItem));
}
