#ifndef GAME_SERVER_ENTITIES_PICKUP_H
#define GAME_SERVER_ENTITIES_PICKUP_H

#include "device.h"

class CCharacter;

// A pickup of the map. It acts on every character touching it on every tick
// and never goes away: health freezes, armor takes weapons away, weapon and
// ninja pickups give them.
class CPickup : public CDevice
{
	void Touch(CCharacter *pChr) const;
	void TakeWeaponsAway(CCharacter *pChr) const;
	void GiveWeapon(CCharacter *pChr) const;
	void PlaySound(int Sound, const CCharacter *pChr) const;

public:
	enum
	{
		PHYS_SIZE = 14,

		PICKUP_HEALTH = 0,
		PICKUP_ARMOR,
		PICKUP_WEAPON,
		PICKUP_NINJA,
	};

	int m_Type;
	// The weapon of a weapon pickup.
	int m_Subtype;
	int m_Layer;
	int m_Number;

	CPickup(CEntityWorld *pWorld, int Type, vec2 Pos, int Subtype, int Layer, int Number);

	void Tick() override;
	void Snap(int SnappingClient) override;
};

#endif
