#include "gun.h"

CGun::CGun(CEntityWorld *pWorld, vec2 Pos, bool Freeze, bool Explosive, int Layer, int Number) :
	CEntity(pWorld, CEntityWorld::ENTTYPE_LASER, Pos, 0),
	m_Freeze(Freeze), m_Explosive(Explosive), m_Layer(Layer), m_Number(Number)
{
	pWorld->Insert(this);
}
