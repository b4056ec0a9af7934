#ifndef GAME_SERVER_ENTITIES_GUN_H
#define GAME_SERVER_ENTITIES_GUN_H

#include "device.h"

class CCharacter;

// A turret of the map. It fires a turret shot at the nearest character of
// each race team it can see, and one at every further solo character.
class CGun : public CDevice
{
	void Fire();
	// Whether the turret may aim at the character at all.
	bool IsTargetable(const CCharacter *pChr) const;
	void FireAt(const CCharacter *pChr, int Team);

public:
	int m_Number;
	int m_Layer;
	int m_EvalTick = 0;
	vec2 m_MoveVel = vec2(0.0f, 0.0f);
	bool m_Freeze;
	bool m_Explosive;
	int m_LastFire = 0;

	CGun(CEntityWorld *pWorld, vec2 Pos, bool Freeze, bool Explosive, int Layer, int Number);

	void Reset() override;
	void Tick() override;
	void Snap(int SnappingClient) override;
};

#endif
