#ifndef GAME_SERVER_ENTITYWORLD_H
#define GAME_SERVER_ENTITYWORLD_H

#include <base/vmath.h>
#include <game/gamecore.h>

class CCharacter;
class CEntity;
class CMapCollision;
class IServer;
class IWorldContext;

// Holds every entity of the running map in one list per object type, ticks
// and snaps them in a fixed order and answers their spatial questions. Each
// list runs from the newest entity to the oldest, and every walk visits them
// in that order.
class CEntityWorld
{
public:
	enum
	{
		ENTTYPE_PROJECTILE = 0,
		ENTTYPE_LASER,
		ENTTYPE_PICKUP,
		ENTTYPE_CHARACTER,
		// Type 4 has no class; its list stays empty.
		NUM_ENTTYPES = 5,

		// There is at most one character per client.
		MAX_SEGMENT_CHARACTERS = 64,
	};

private:
	// The entity that the walk in progress visits next; Unlink moves it on, so
	// an entity may remove itself or any other entity while a walk runs.
	CEntity *m_pNextTraverse = nullptr;
	CEntity *m_apFirstOfType[NUM_ENTTYPES] = {};
	IWorldContext *m_pContext = nullptr;
	IServer *m_pServer = nullptr;

	enum EOperation
	{
		OP_RESET,
		OP_TICK,
		OP_TICK_DEFERRED,
		OP_TICK_PAUSED,
		OP_SNAP,
		OP_POST_SNAP,
	};
	static void CallOn(CEntity *pEnt, EOperation Operation, int SnappingClient);
	void CallAll(EOperation Operation, int SnappingClient = -1);
	bool IsLinked(const CEntity *pEnt) const;
	CCharacter *FirstCharacter() const;

public:
	bool m_ResetRequested = false;
	bool m_Paused = false;
	CWorldCore m_Core;

	CEntityWorld() = default;
	~CEntityWorld();
	CEntityWorld(const CEntityWorld &) = delete;
	CEntityWorld &operator=(const CEntityWorld &) = delete;

	void SetGameServer(IWorldContext *pContext);
	IWorldContext *Context() const { return m_pContext; }
	IServer *Server() const { return m_pServer; }
	CMapCollision *Collision() const;

	// Null for a type without a list.
	CEntity *FirstOfType(int Type) const;
	// The entities of a type that overlap the circle, up to Max of them,
	// stored in ppEnts unless it is null; returns their number.
	int FindInRadius(vec2 Pos, float Radius, CEntity **ppEnts, int Max, int Type) const;
	// The closest entity of a type that overlaps the circle, or null.
	CEntity *ClosestOfType(vec2 Pos, float Radius, int Type, const CEntity *pNotThis) const;
	// The character the segment touches first and the touching point; the
	// point is written only when there is one. CollideWith -1 takes every
	// character, a client id only those that may collide with it.
	CCharacter *IntersectCharacter(vec2 From, vec2 To, float Radius, vec2 *pOutPos, const CEntity *pNotThis, int CollideWith) const;
	// Every character the segment touches, in the order met; each gets its
	// touching point in m_IntersectPos. Allocates nothing.
	int CharactersOnSegment(vec2 From, vec2 To, float Radius, CCharacter *(&apChars)[MAX_SEGMENT_CHARACTERS], const CEntity *pNotThis, int CollideWith);
	// Every hook on the client lets go, except those of super characters.
	void ReleaseHooksOn(int ClientID);

	void Insert(CEntity *pEnt);
	// The entity stays in its list until RemoveMarked.
	void MarkForRemoval(CEntity *pEnt);
	// Harmless for an entity in no list.
	void Unlink(CEntity *pEnt);
	void RemoveMarked();

	void Reset();
	void Tick();
	void Snap(int SnappingClient);
	void PostSnap();
};

#endif
