#ifndef GAME_SERVER_ENTITIES_DOOR_H
#define GAME_SERVER_ENTITIES_DOOR_H

#include <game/server/entity.h>

// A laser door of the map. For now it keeps what it was built with and blocks nothing.
class CDoor : public CEntity
{
public:
	// Radians; the door runs along (sin, cos) of it.
	float m_Rotation;
	int m_Length;
	int m_Number;

	CDoor(CEntityWorld *pWorld, vec2 Pos, float Rotation, int Length, int Number);
};

#endif
