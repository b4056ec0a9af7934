#ifndef GAME_SERVER_ENTITIES_LIGHT_H
#define GAME_SERVER_ENTITIES_LIGHT_H

#include "device.h"

// A freezing beam of the map fixed at one end. It may turn around that end
// and grow and shrink between length 0 and its longest; every character that
// crosses it is frozen.
class CLight : public CDevice
{
	void Step();
	void Move();
	void HitCharacters();

public:
	int m_Number;
	int m_Layer;
	// Radians in 0 .. 2 pi; the beam runs along (sin, cos) of it.
	float m_Rotation;
	// The far end, where a wall cuts the beam short.
	vec2 m_To;
	vec2 m_MoveVel = vec2(0.0f, 0.0f);
	int m_EvalTick;
	int m_MoveInterval;
	// Set by the builder after construction: the length the beam starts with,
	// units a tick (its sign the way the length changes) and radians a tick.
	int m_CurveLength = 0;
	int m_Speed = 0;
	float m_AngularSpeed = 0.0f;
	// What a length change ran past an end of the range, carried into the next.
	int m_LengthLeft = 0;
	// The longest the beam gets.
	int m_Length;

	CLight(CEntityWorld *pWorld, vec2 Pos, float Rotation, int Length, int Layer, int Number);

	void Reset() override;
	void Tick() override;
	void Snap(int SnappingClient) override;
};

#endif
