#include "door.h"

CDoor::CDoor(CEntityWorld *pWorld, vec2 Pos, float Rotation, int Length, int Number) :
	CEntity(pWorld, CEntityWorld::ENTTYPE_LASER, Pos, 0),
	m_Rotation(Rotation), m_Length(Length), m_Number(Number)
{
	pWorld->Insert(this);
}
