#ifndef GAME_SERVER_ENTITIES_PROJECTILE_H
#define GAME_SERVER_ENTITIES_PROJECTILE_H

#include <game/server/entity.h>

// A shot in flight. For now it keeps what it was launched with and does not fly.
class CProjectile : public CEntity
{
public:
	int m_Type;
	// -1 for a shot placed by the map.
	int m_Owner;
	vec2 m_Direction;
	// Below -1 the shot never expires.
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

	CProjectile(CEntityWorld *pWorld, int Type, int Owner, vec2 Pos, vec2 Direction, int LifeSpan, bool Freeze,
		bool Explosive, float Force, int SoundImpact, int Layer, int Number);

	void SetBouncing(int Mode) { m_Bouncing = Mode; }
};

#endif
