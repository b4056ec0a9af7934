#include "projectile.h"

CProjectile::CProjectile(CEntityWorld *pWorld, int Type, int Owner, vec2 Pos, vec2 Direction, int LifeSpan, bool Freeze,
	bool Explosive, float Force, int SoundImpact, int Layer, int Number) :
	CEntity(pWorld, CEntityWorld::ENTTYPE_PROJECTILE, Pos, 0),
	m_Type(Type), m_Owner(Owner), m_Direction(Direction), m_LifeSpan(LifeSpan), m_Freeze(Freeze),
	m_Explosive(Explosive), m_Force(Force), m_SoundImpact(SoundImpact), m_Layer(Layer), m_Number(Number)
{
	pWorld->Insert(this);
}
