#ifndef GAME_CROWDROOM_H
#define GAME_CROWDROOM_H

#include <base/net.h>
#include <engine/shared/mapbuilder.h>

// The map of speed and load runs: one wide room with a spawn tile for every
// client slot, so a full server spawns every player at once, each on a tile of
// its own. The ceiling is low enough for a hook aimed up to reach it.
enum
{
	CROWD_ROOM_SPAWNS = 64,
	// Tiles from one spawn to the next: far enough that a free spawn tile
	// scores better than the spots beside and above a player who stands on one.
	CROWD_ROOM_SPAWN_STEP = 4,
	CROWD_ROOM_WIDTH = CROWD_ROOM_SPAWNS * CROWD_ROOM_SPAWN_STEP + 8,
	CROWD_ROOM_HEIGHT = 14,
};

extern const char *const CROWD_ROOM_MAP_NAME;

CMapBuilder CrowdRoomMap();
// Where the crowd's client i binds: four clients to an address, from 127.0.0.2 on.
NETBINDADDR CrowdClientBindAddr(int ClientIndex);

#endif
