#include "entity.h"

#include "worldcontext.h"

#include <base/system.h>
#include <engine/server.h>
#include <game/collision.h>

#include <algorithm>
#include <cmath>

static const float CLIP_RANGE_X = 1000.0f;
static const float CLIP_RANGE_Y = 800.0f;
// Cells beyond the game layer that still count as inside.
static const int GAME_LAYER_MARGIN = 200;
static const int CELL_SIZE = 32;

CEntity::CEntity(CEntityWorld *pWorld, int ObjType, vec2 Pos, int ProximityRadius) :
	m_pWorld(pWorld), m_SnapID(pWorld->Server()->SnapNewID()), m_ObjType(ObjType),
	m_ProximityRadius((float)ProximityRadius), m_Pos(Pos)
{
	dbg_assert(ObjType >= 0 && ObjType < CEntityWorld::NUM_ENTTYPES, "invalid object type");
}

CEntity::~CEntity()
{
	m_pWorld->Unlink(this);
	if(m_SnapID >= 0)
		Server()->SnapFreeID(m_SnapID);
}

bool CEntity::IsNetworkClippedAt(int SnappingClient, vec2 Pos) const
{
	if(SnappingClient == -1)
		return false;
	vec2 ViewPos;
	if(!m_pWorld->Context()->PlayerViewPos(SnappingClient, &ViewPos))
		return true;
	// Within these ranges the view is never farther than 4000 units away, so
	// no distance test follows.
	const vec2 Diff = ViewPos - Pos;
	return std::fabs(Diff.x) > CLIP_RANGE_X || std::fabs(Diff.y) > CLIP_RANGE_Y;
}

bool CEntity::IsOutsideGameLayer(vec2 Pos) const
{
	const int Column = toint(Pos.x) / CELL_SIZE;
	const int Row = toint(Pos.y) / CELL_SIZE;
	const CMapCollision *pCollision = Collision();
	return Column < -GAME_LAYER_MARGIN || Column > pCollision->GetWidth() + GAME_LAYER_MARGIN - 1 ||
	       Row < -GAME_LAYER_MARGIN || Row > pCollision->GetHeight() + GAME_LAYER_MARGIN - 1;
}

bool CEntity::IsFreeForBody(vec2 Pos) const
{
	return !Collision()->TestBox(Pos, vec2((float)CHARACTER_PHYS_SIZE, (float)CHARACTER_PHYS_SIZE));
}

// Towards the near side of the cell: two units in from the low half, one
// unit over the centre from the high half.
static int CellNudge(int Offset)
{
	return Offset < CELL_SIZE / 2 ? -2 : 1;
}

bool CEntity::FindNearestAirPosition(vec2 Pos, vec2 RefPos, vec2 *pOutPos) const
{
	// The collision clamps positions to the map's border cells, so a walk
	// through a solid border would never end.
	const CMapCollision *pCollision = Collision();
	const int MaxSteps = std::max(pCollision->GetWidth(), pCollision->GetHeight()) * CELL_SIZE;
	const vec2 Start = Pos;
	for(int Step = 0; pCollision->IsSolid(toint(Pos.x), toint(Pos.y)); Step++)
	{
		const vec2 Away = normalize(RefPos - Pos);
		if(Step == MaxSteps || Away == vec2(0.0f, 0.0f))
		{
			*pOutPos = Start;
			return false;
		}
		Pos = Pos - Away;
	}

	const int x = toint(Pos.x);
	const int y = toint(Pos.y);
	const int u = x % CELL_SIZE;
	const int v = y % CELL_SIZE;
	const float NudgedX = (float)(x - u + CELL_SIZE / 2 + CellNudge(u));
	const float NudgedY = (float)(y - v + CELL_SIZE / 2 + CellNudge(v));
	const vec2 aCandidates[] = {vec2(NudgedX, Pos.y), vec2(Pos.x, NudgedY), vec2(NudgedX, NudgedY)};
	for(const vec2 &Candidate : aCandidates)
	{
		*pOutPos = Candidate;
		if(IsFreeForBody(Candidate))
			return true;
	}
	return false;
}

bool CEntity::FindNearestAirPositionForPlayer(vec2 Pos, vec2 *pOutPos) const
{
	for(int Up = 5; Up >= -1; Up--)
	{
		const vec2 Candidate(Pos.x, Pos.y - (float)Up);
		if(IsFreeForBody(Candidate))
		{
			*pOutPos = Candidate;
			return true;
		}
	}
	*pOutPos = vec2(Pos.x, Pos.y + 1.0f);
	return false;
}
