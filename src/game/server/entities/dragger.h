#ifndef GAME_SERVER_ENTITIES_DRAGGER_H
#define GAME_SERVER_ENTITIES_DRAGGER_H

#include <game/server/entity.h>

// A beam of the map that pulls the characters of one race team. For now it
// keeps what it was built with and pulls nobody.
class CDragger : public CEntity
{
public:
	float m_Strength;
	// Only cells that stop lasers block the beam.
	bool m_LaserBlockTest;
	int m_CatchedTeam;
	int m_Layer;
	int m_Number;

	CDragger(CEntityWorld *pWorld, vec2 Pos, float Strength, bool LaserBlockTest, int CatchedTeam, int Layer, int Number);

	// A dragger of the map serves each race team with a beam of its own.
	static void CreateForEveryTeam(CEntityWorld *pWorld, vec2 Pos, float Strength, bool LaserBlockTest, int Layer, int Number);
};

#endif
