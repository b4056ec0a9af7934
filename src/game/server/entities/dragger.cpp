#include "dragger.h"

#include <game/teamscore.h>

CDragger::CDragger(CEntityWorld *pWorld, vec2 Pos, float Strength, bool LaserBlockTest, int CatchedTeam, int Layer, int Number) :
	CEntity(pWorld, CEntityWorld::ENTTYPE_LASER, Pos, 0),
	m_Strength(Strength), m_LaserBlockTest(LaserBlockTest), m_CatchedTeam(CatchedTeam), m_Layer(Layer), m_Number(Number)
{
	pWorld->Insert(this);
}

void CDragger::CreateForEveryTeam(CEntityWorld *pWorld, vec2 Pos, float Strength, bool LaserBlockTest, int Layer, int Number)
{
	for(int Team = 0; Team < TEAM_SUPER; Team++)
		new CDragger(pWorld, Pos, Strength, LaserBlockTest, Team, Layer, Number);
}
