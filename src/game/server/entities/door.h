#ifndef GAME_SERVER_ENTITIES_DOOR_H
#define GAME_SERVER_ENTITIES_DOOR_H

#include "device.h"

// A laser door of the map. It writes stoppers into the collision's door
// overlay once; whether they block a race team is up to that team's switch,
// which the door shows as closed (a beam) or open (a point).
class CDoor : public CDevice
{
	void StampStoppers();

public:
	int m_Number;
	// The far end, where a wall cuts the door short.
	vec2 m_To;
	int m_Length;
	vec2 m_Direction;

	CDoor(CEntityWorld *pWorld, vec2 Pos, float Rotation, int Length, int Number);

	void Snap(int SnappingClient) override;
};

#endif
