#include "pickup.h"

CPickup::CPickup(CEntityWorld *pWorld, int Type, vec2 Pos, int Subtype, int Layer, int Number) :
	CEntity(pWorld, CEntityWorld::ENTTYPE_PICKUP, Pos, PHYS_SIZE),
	m_Type(Type), m_Subtype(Subtype), m_Layer(Layer), m_Number(Number)
{
	pWorld->Insert(this);
}
