#ifndef GAME_SERVER_WORLDCONTEXT_H
#define GAME_SERVER_WORLDCONTEXT_H

#include <base/vmath.h>

class CMapCollision;
class IServer;

// What the world, its entities and the event buffer read from the game
// context, so they can run against a test double as well.
class IWorldContext
{
public:
	virtual ~IWorldContext() = default;

	virtual IServer *Server() = 0;
	virtual CMapCollision *Collision() = 0;
	// Where the client's player looks; false when the client has no player.
	virtual bool PlayerViewPos(int ClientID, vec2 *pPos) const = 0;
};

#endif
