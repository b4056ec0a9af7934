#ifndef GAME_SERVER_ENTITIES_PROJECTILE_H
#define GAME_SERVER_ENTITIES_PROJECTILE_H

#include <game/server/entity.h>

#include <cstdint>

class CCharacter;
class CGameContext;

// A shot flying along a parabola from its launch point and start tick, the
// path clients draw from its item. Each tick it tests the piece flown in that
// tick against walls and characters.
class CProjectile : public CEntity
{
public:
	// The weapon: 1 gun, 2 shotgun, 3 grenade.
	int m_Type;
	// -1 for a shot placed by the map.
	int m_Owner;
	// Unit length when fired.
	vec2 m_Direction;
	// Counts down from 0 or more and expires at -1; below -1 the shot never expires.
	int m_LifeSpan;
	bool m_Freeze;
	bool m_Explosive;
	float m_Force;
	// -1 for none.
	int m_SoundImpact;
	int m_Layer;
	int m_Number;
	// 0 none, 1 the horizontal direction turns, 2 the vertical one.
	int m_Bouncing = 0;
	// The tick the flight from m_Pos started.
	int m_StartTick;
	// The tune zone of the launch position, for the whole flight.
	int m_TuneZone;

	CProjectile(CEntityWorld *pWorld, int Type, int Owner, vec2 Pos, vec2 Direction, int LifeSpan, bool Freeze,
		bool Explosive, float Force, int SoundImpact, int Layer, int Number);

	void SetBouncing(int Mode) { m_Bouncing = Mode; }
	// Where the flight is Time seconds after its start.
	vec2 GetPos(float Time) const;

	void Reset() override;
	void Tick() override;
	void TickPaused() override;
	void Snap(int SnappingClient) override;

private:
	CGameContext *GameServer() const;
	// Null for a map shot or an owner without a live character.
	CCharacter *OwnerCharacter() const;
	uint64_t ReceiverMask(const CCharacter *pOwnerChr) const;
	void Explode(vec2 Pos, int Team, uint64_t Mask);
	void FreezeAround(vec2 Pos);
	void RequestTeleport(CCharacter *pOwnerChr, const CCharacter *pTarget, vec2 ColPos, vec2 NewPos, vec2 CurPos, bool Collide) const;
	void Bounce(vec2 NewPos);
	void PassWeaponTeleporter(vec2 PrevPos, vec2 CurPos);
};

#endif
