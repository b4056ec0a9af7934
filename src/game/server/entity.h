#ifndef GAME_SERVER_ENTITY_H
#define GAME_SERVER_ENTITY_H

#include "entityworld.h"

#include <base/vmath.h>

class CMapCollision;
class IServer;

// An object of the running map. It takes a snapshot id from the server when
// it is built and gives it back when it is destroyed; its own constructor
// puts it into the world, and the world owns it from then on.
class CEntity
{
	friend class CEntityWorld;

	CEntityWorld *m_pWorld;
	CEntity *m_pPrevOfType = nullptr;
	CEntity *m_pNextOfType = nullptr;
	// -1 when the server's id pool was exhausted: the entity then writes no
	// items and gives nothing back.
	int m_SnapID;
	int m_ObjType;
	bool m_MarkedForRemoval = false;

public:
	float m_ProximityRadius;
	vec2 m_Pos;

	CEntity(CEntityWorld *pWorld, int ObjType, vec2 Pos, int ProximityRadius);
	virtual ~CEntity();
	CEntity(const CEntity &) = delete;
	CEntity &operator=(const CEntity &) = delete;

	CEntityWorld *GameWorld() const { return m_pWorld; }
	IServer *Server() const { return m_pWorld->Server(); }
	CMapCollision *Collision() const { return m_pWorld->Collision(); }
	int GetObjType() const { return m_ObjType; }
	int GetSnapID() const { return m_SnapID; }
	bool IsMarkedForRemoval() const { return m_MarkedForRemoval; }
	// The next older entity of the same type, or null.
	CEntity *TypeNext() const { return m_pNextOfType; }

	virtual void Destroy() { delete this; }
	virtual void Reset() {}
	virtual void Tick() {}
	virtual void TickDeferred() {}
	virtual void TickPaused() {}
	virtual void Snap(int /* SnappingClient */) {}
	virtual void PostSnap() {}

	// Whether the snapping client is too far away to see the entity. The demo
	// (-1) sees everything, a client without a player nothing.
	bool IsNetworkClipped(int SnappingClient) const { return IsNetworkClippedAt(SnappingClient, m_Pos); }
	virtual bool IsNetworkClippedAt(int SnappingClient, vec2 Pos) const;
	// More than 200 cells beyond the game layer.
	bool IsOutsideGameLayer(vec2 Pos) const;
	// A free spot for a body of the character's size next to Pos, which is
	// first walked out of solid cells away from RefPos. False when there is
	// none; *pOutPos holds the last spot tried, or Pos when the walk found no
	// air.
	bool FindNearestAirPosition(vec2 Pos, vec2 RefPos, vec2 *pOutPos) const;
	// A free spot for a character at Pos or a few units above or below it;
	// false and a spot one unit below Pos when there is none.
	bool FindNearestAirPositionForPlayer(vec2 Pos, vec2 *pOutPos) const;

private:
	bool IsFreeForBody(vec2 Pos) const;
};

#endif
