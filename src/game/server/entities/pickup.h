#ifndef GAME_SERVER_ENTITIES_PICKUP_H
#define GAME_SERVER_ENTITIES_PICKUP_H

#include <game/server/entity.h>

// A pickup of the map. For now it keeps what it was built with and does nothing.
class CPickup : public CEntity
{
public:
	enum
	{
		PHYS_SIZE = 14,
	};

	// 0 health, 1 armor, 2 weapon, 3 ninja.
	int m_Type;
	// The weapon of a weapon pickup.
	int m_Subtype;
	int m_Layer;
	int m_Number;

	CPickup(CEntityWorld *pWorld, int Type, vec2 Pos, int Subtype, int Layer, int Number);
};

#endif
