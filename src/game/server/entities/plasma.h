#ifndef GAME_SERVER_ENTITIES_PLASMA_H
#define GAME_SERVER_ENTITIES_PLASMA_H

#include "device.h"

class CPlayer;

// A turret shot. It speeds up as it flies, freezes or unfreezes the first
// character of its race team it touches, and may explode.
class CPlasma : public CDevice
{
	void HitCharacter();
	void Explode();
	bool IsHiddenFrom(const CPlayer *pPlayer) const;

public:
	// Per tick.
	vec2 m_MoveVel;
	int m_EvalTick;
	int m_LifeTime;
	int m_ResponsibleTeam;
	bool m_Freeze;
	bool m_Explosive;

	CPlasma(CEntityWorld *pWorld, vec2 Pos, vec2 Direction, bool Freeze, bool Explosive, int ResponsibleTeam);

	void Reset() override;
	void Tick() override;
	void Snap(int SnappingClient) override;
};

#endif
