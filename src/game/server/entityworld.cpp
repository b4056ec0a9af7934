/*
 * Keeps the map's entities in doubly linked lists, one per type, threaded through the entities
 * themselves, and drives their callbacks. Tick first carries out a requested reset, then calls the
 * entities and finally destroys those marked for removal; Snap and PostSnap walk the same lists.
 * The walks of CallAll and RemoveMarked share m_pNextTraverse, which Unlink corrects, so a
 * callback may delete entities but must not start another such walk. The spatial queries walk with
 * a pointer of their own and can run inside a callback.
 */
#include "entityworld.h"

#include "entities/character.h"
#include "entity.h"
#include "worldcontext.h"

#include <base/system.h>

// The context's server must still exist here, because an entity gives its snapshot id back to it
// while being deleted.
CEntityWorld::~CEntityWorld()
{
	// Deleting unlinks, and a destructor may delete other entities too, so
	// each list is read anew from its head.
	for(CEntity *&pFirst : m_apFirstOfType)
		while(pFirst)
			delete pFirst;
}

void CEntityWorld::SetGameServer(IWorldContext *pContext)
{
	// Needed before the first entity is built, as the entity's constructor asks this server for a
	// snapshot id.
	m_pContext = pContext;
	m_pServer = pContext->Server();
}

CMapCollision *CEntityWorld::Collision() const
{
	return m_pContext->Collision();
}

CEntity *CEntityWorld::FirstOfType(int Type) const
{
	// The cast turns a negative type into a large number, so one comparison rejects both ends: -1
	// becomes 4294967295.
	return (unsigned)Type < NUM_ENTTYPES ? m_apFirstOfType[Type] : nullptr;
}

CCharacter *CEntityWorld::FirstCharacter() const
{
	return static_cast<CCharacter *>(m_apFirstOfType[ENTTYPE_CHARACTER]);
}

static CCharacter *NextCharacter(const CCharacter *pChr)
{
	return static_cast<CCharacter *>(pChr->TypeNext());
}

int CEntityWorld::FindInRadius(vec2 Pos, float Radius, CEntity **ppEnts, int Max, int Type) const
{
	int Num = 0;
	for(CEntity *pEnt = FirstOfType(Type); pEnt && Num < Max; pEnt = pEnt->m_pNextOfType)
	{
		// With a radius of 50 and a proximity radius of 28, a distance of 77 counts and 78 does
		// not. When Max cuts the search short, the hits are the newest entities, not the nearest.
		if(distance(Pos, pEnt->m_Pos) < Radius + pEnt->m_ProximityRadius)
		{
			if(ppEnts)
				ppEnts[Num] = pEnt;
			Num++;
		}
	}
	return Num;
}

CEntity *CEntityWorld::ClosestOfType(vec2 Pos, float Radius, int Type, const CEntity *pNotThis) const
{
	float ClosestRange = Radius * 2.0f;
	CEntity *pClosest = nullptr;
	for(CEntity *pEnt = FirstOfType(Type); pEnt; pEnt = pEnt->m_pNextOfType)
	{
		if(pEnt == pNotThis)
			continue;
		const float Len = distance(Pos, pEnt->m_Pos);
		if(Len < Radius + pEnt->m_ProximityRadius && Len < ClosestRange)
		{
			ClosestRange = Len;
			pClosest = pEnt;
		}
	}
	return pClosest;
}

// The point of the segment closest to Pos. The segment must have a length.
static vec2 SegmentPointClosestTo(vec2 From, vec2 To, vec2 Pos)
{
	const vec2 Dir = To - From;
	// The share of the segment at which Pos projects onto it. From (0,0) to (10,0) with Pos (4,3)
	// gives 4 / 10 = 0.4, so the point is (4,0).
	const float t = dot(Pos - From, normalize(Dir)) / length(Dir);
	if(t < 0.0f)
		return From;
	if(t > 1.0f)
		return To;
	return From + Dir * t;
}

// CollideWith -1 takes every character.
static bool SkipsCharacter(const CCharacter *pChr, const CEntity *pNotThis, int CollideWith)
{
	return pChr == pNotThis || (CollideWith != -1 && !pChr->CanCollide(CollideWith));
}

CCharacter *CEntityWorld::IntersectCharacter(vec2 From, vec2 To, float Radius, vec2 *pOutPos, const CEntity *pNotThis, int CollideWith) const
{
	// A segment without length touches nothing, as its closest range is 0.
	const float SegmentLength = distance(From, To);
	if(SegmentLength == 0.0f)
		return nullptr;

	// No touching point lies farther from From than the segment is long, so this start value lets
	// the first hit pass. The strict comparison below keeps the newer of two characters at the
	// same distance.
	float ClosestLen = SegmentLength * 100.0f;
	vec2 ClosestPos;
	CCharacter *pClosest = nullptr;
	for(CCharacter *pChr = FirstCharacter(); pChr; pChr = NextCharacter(pChr))
	{
		if(SkipsCharacter(pChr, pNotThis, CollideWith))
			continue;
		const vec2 IntersectPos = SegmentPointClosestTo(From, To, pChr->m_Pos);
		if(distance(pChr->m_Pos, IntersectPos) < pChr->m_ProximityRadius + Radius)
		{
			const float Len = distance(From, IntersectPos);
			if(Len < ClosestLen)
			{
				ClosestLen = Len;
				ClosestPos = IntersectPos;
				pClosest = pChr;
			}
		}
	}
	if(pClosest)
		*pOutPos = ClosestPos;
	return pClosest;
}

int CEntityWorld::CharactersOnSegment(vec2 From, vec2 To, float Radius, CCharacter *(&apChars)[MAX_SEGMENT_CHARACTERS], const CEntity *pNotThis, int CollideWith)
{
	if(distance(From, To) == 0.0f)
		return 0;

	int Num = 0;
	for(CCharacter *pChr = FirstCharacter(); pChr && Num < MAX_SEGMENT_CHARACTERS; pChr = NextCharacter(pChr))
	{
		if(SkipsCharacter(pChr, pNotThis, CollideWith))
			continue;
		const vec2 IntersectPos = SegmentPointClosestTo(From, To, pChr->m_Pos);
		if(distance(pChr->m_Pos, IntersectPos) < pChr->m_ProximityRadius + Radius)
		{
			// The point stays in the character until a later call overwrites it. The array is in
			// list order, newest first, not in order along the segment.
			pChr->m_IntersectPos = IntersectPos;
			apChars[Num++] = pChr;
		}
	}
	return Num;
}

void CEntityWorld::ReleaseHooksOn(int ClientID)
{
	// A free hook has no hooked player (-1): it is no hook on anyone.
	if(ClientID < 0)
		return;
	for(CCharacter *pChr = FirstCharacter(); pChr; pChr = NextCharacter(pChr))
	{
		CCharacterCore &Core = pChr->m_Phys;
		if(Core.m_HookedPlayer == ClientID && !pChr->m_IsSuper)
		{
			Core.m_HookedPlayer = -1;
			Core.m_HookState = HOOK_RETRACTED;
		}
	}
}

bool CEntityWorld::IsLinked(const CEntity *pEnt) const
{
	// An entity alone in its list has no neighbours, so the head of the list has to be asked too.
	return pEnt->m_pPrevOfType || pEnt->m_pNextOfType || m_apFirstOfType[pEnt->m_ObjType] == pEnt;
}

void CEntityWorld::Insert(CEntity *pEnt)
{
	// A second insertion would close the list into a ring.
	dbg_assert(!IsLinked(pEnt), "entity already in the world");
	CEntity *&pFirst = m_apFirstOfType[pEnt->m_ObjType];
	pEnt->m_pPrevOfType = nullptr;
	pEnt->m_pNextOfType = pFirst;
	if(pFirst)
		pFirst->m_pPrevOfType = pEnt;
	pFirst = pEnt;
}

void CEntityWorld::MarkForRemoval(CEntity *pEnt)
{
	pEnt->m_MarkedForRemoval = true;
}

void CEntityWorld::Unlink(CEntity *pEnt)
{
	// RemoveMarked unlinks an entity before Destroy, and the destructor then unlinks it again.
	if(!IsLinked(pEnt))
		return;
	if(pEnt->m_pPrevOfType)
		pEnt->m_pPrevOfType->m_pNextOfType = pEnt->m_pNextOfType;
	else
		m_apFirstOfType[pEnt->m_ObjType] = pEnt->m_pNextOfType;
	if(pEnt->m_pNextOfType)
		pEnt->m_pNextOfType->m_pPrevOfType = pEnt->m_pPrevOfType;
	// If the walk is at A with B next and A's callback deletes B, the walk goes on with the entity
	// after B instead of with freed memory.
	if(m_pNextTraverse == pEnt)
		m_pNextTraverse = pEnt->m_pNextOfType;
	pEnt->m_pPrevOfType = nullptr;
	pEnt->m_pNextOfType = nullptr;
}

void CEntityWorld::RemoveMarked()
{
	for(int Type = 0; Type < NUM_ENTTYPES; Type++)
	{
		for(CEntity *pEnt = m_apFirstOfType[Type]; pEnt; pEnt = m_pNextTraverse)
		{
			m_pNextTraverse = pEnt->m_pNextOfType;
			if(pEnt->m_MarkedForRemoval)
			{
				Unlink(pEnt);
				pEnt->Destroy();
			}
		}
	}
	m_pNextTraverse = nullptr;
}

void CEntityWorld::CallOn(CEntity *pEnt, EOperation Operation, int SnappingClient)
{
	switch(Operation)
	{
	case OP_RESET: pEnt->Reset(); break;
	case OP_TICK: pEnt->Tick(); break;
	case OP_TICK_DEFERRED: pEnt->TickDeferred(); break;
	case OP_TICK_PAUSED: pEnt->TickPaused(); break;
	case OP_SNAP:
		// Without a snapshot id an entity has no items of its own.
		if(pEnt->m_SnapID >= 0)
			pEnt->Snap(SnappingClient);
		break;
	case OP_POST_SNAP: pEnt->PostSnap(); break;
	}
}

void CEntityWorld::CallAll(EOperation Operation, int SnappingClient)
{
	for(int Type = 0; Type < NUM_ENTTYPES; Type++)
	{
		for(CEntity *pEnt = m_apFirstOfType[Type]; pEnt; pEnt = m_pNextTraverse)
		{
			// Read before the call, since the entity may delete itself in it. An entity created by
			// the call becomes the head of its list: a walk already in that list passes it by, but
			// the list of a later type still visits it.
			m_pNextTraverse = pEnt->m_pNextOfType;
			CallOn(pEnt, Operation, SnappingClient);
		}
	}
	m_pNextTraverse = nullptr;
}

void CEntityWorld::Reset()
{
	// Entities that mark themselves while resetting are gone before the tick begins. The flag
	// falls last, so a request made during the walk causes no second reset.
	CallAll(OP_RESET);
	RemoveMarked();
	m_ResetRequested = false;
}

void CEntityWorld::Tick()
{
	if(m_ResetRequested)
		Reset();
	if(m_Paused)
	{
		CallAll(OP_TICK_PAUSED);
	}
	else
	{
		CallAll(OP_TICK);
		// A second walk, so that each entity's deferred step sees the others after their Tick.
		// Entities marked during the first walk still take part, as removal waits for the end.
		CallAll(OP_TICK_DEFERRED);
	}
	RemoveMarked();
}

void CEntityWorld::Snap(int SnappingClient)
{
	CallAll(OP_SNAP, SnappingClient);
}

void CEntityWorld::PostSnap()
{
	CallAll(OP_POST_SNAP);
}
