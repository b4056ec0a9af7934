#ifndef GAME_SERVER_ENTITIES_LIGHT_H
#define GAME_SERVER_ENTITIES_LIGHT_H

#include <game/server/entity.h>

// A freezing beam of the map fixed at one end. For now it keeps what it was
// built with and neither turns nor freezes.
class CLight : public CEntity
{
public:
	// Radians; the beam runs along (sin, cos) of it.
	float m_Rotation;
	// The longest the beam gets.
	int m_Length;
	int m_Layer;
	int m_Number;
	// Set by the builder after construction: radians a tick, units a tick,
	// and the length the beam starts with.
	float m_AngularSpeed = 0.0f;
	int m_Speed = 0;
	int m_CurveLength = 0;

	CLight(CEntityWorld *pWorld, vec2 Pos, float Rotation, int Length, int Layer, int Number);
};

#endif
