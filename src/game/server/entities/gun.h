#ifndef GAME_SERVER_ENTITIES_GUN_H
#define GAME_SERVER_ENTITIES_GUN_H

#include <game/server/entity.h>

// A turret of the map. For now it keeps what it was built with and does not fire.
class CGun : public CEntity
{
public:
	bool m_Freeze;
	bool m_Explosive;
	int m_Layer;
	int m_Number;

	CGun(CEntityWorld *pWorld, vec2 Pos, bool Freeze, bool Explosive, int Layer, int Number);
};

#endif
