#ifndef GAME_SERVER_ENTITIES_DRAGGER_H
#define GAME_SERVER_ENTITIES_DRAGGER_H

#include "device.h"

#include <game/teamscore.h>

class CCharacter;

// A beam of the map that pulls the nearest character of one race team toward
// itself, and the solo characters of that team within reach as well.
//
// Targets are kept by client id: between the searches a target may die and
// its client's next character take its pool slot, so every use looks the
// character up again.
class CDragger : public CDevice
{
public:
	enum
	{
		MAX_TARGETS = 64,
	};

private:
	int m_TargetID = -1;
	// Client ids of the further, solo targets; -1 where there is none.
	int m_aSoloTargets[MAX_TARGETS];
	// The snapshot id of each solo beam written, by the beam's order within a
	// snapshot; -1 until the beam first needs one.
	int m_aSoloIDs[MAX_TARGETS];

	bool TeamIsEmpty() const;
	void FreeSoloIDs();
	// The live character of the client when it is in the dragger's team,
	// else null with the id cleared.
	CCharacter *Resolve(int *pClientID) const;
	bool IsBlocked(vec2 Pos) const;
	void FindTarget();
	void Drag();
	// Whether the target is still pulled; false when it went out of reach.
	bool Pull(CCharacter *pChr) const;
	void SnapBeam(int SnapID, const CCharacter *pTarget) const;
	bool SkipsBeam(int SnappingClient, const CCharacter *pViewer, const CCharacter *pTarget) const;

public:
	int m_Number;
	int m_Layer;
	vec2 m_MoveVel = vec2(0.0f, 0.0f);
	// Velocity added per tick.
	float m_Strength;
	int m_EvalTick;
	// Only cells that stop lasers block the beam.
	bool m_LaserBlockTest;
	int m_CatchedTeam;

	CDragger(CEntityWorld *pWorld, vec2 Pos, float Strength, bool LaserBlockTest, int CatchedTeam, int Layer, int Number);
	~CDragger() override;

	int TargetID() const { return m_TargetID; }

	void Reset() override;
	void Tick() override;
	void Snap(int SnappingClient) override;
};

// Builds one dragger for each race team at a dragger of the map; the world
// owns them.
class CDraggerTeam
{
public:
	CDragger *m_apDraggers[TEAM_SUPER];

	CDraggerTeam(CEntityWorld *pWorld, vec2 Pos, float Strength, bool LaserBlockTest, int Layer, int Number);
};

#endif
