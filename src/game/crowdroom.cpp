/*
 * Builds a walled room with a row of spawn tiles and picks a loopback bind address for each test
 * client.
 */
#include "crowdroom.h"

#include "mapitems_game.h"

#include <base/str.h>

#include <engine/shared/mapitems.h>

const char *const CROWD_ROOM_MAP_NAME = "crowd";

// Rows of the room, top down: ceiling, air, the spawn row, two rows of floor.
enum
{
	CEILING_ROW = 0,
	// Row 11 of 14, directly above the floor rows 12 and 13.
	SPAWN_ROW = CROWD_ROOM_HEIGHT - 3,
	FLOOR_ROW = CROWD_ROOM_HEIGHT - 2,
	FIRST_SPAWN_COLUMN = 4,
	SPAWN_TILE = ENTITY_OFFSET + 1,
};

CMapBuilder CrowdRoomMap()
{
	CMapBuilder Builder(CROWD_ROOM_WIDTH, CROWD_ROOM_HEIGHT);
	for(int x = 0; x < CROWD_ROOM_WIDTH; x++)
	{
		Builder.SetTile(x, CEILING_ROW, TILE_SOLID);
		for(int y = FLOOR_ROW; y < CROWD_ROOM_HEIGHT; y++)
			Builder.SetTile(x, y, TILE_SOLID);
	}
	for(int y = CEILING_ROW; y < FLOOR_ROW; y++)
	{
		Builder.SetTile(0, y, TILE_SOLID);
		Builder.SetTile(CROWD_ROOM_WIDTH - 1, y, TILE_SOLID);
	}
	// Columns run from 4 to 4 + 63 * 4 = 256, short of the wall at 263.
	for(int i = 0; i < CROWD_ROOM_SPAWNS; i++)
		Builder.SetTile(FIRST_SPAWN_COLUMN + i * CROWD_ROOM_SPAWN_STEP, SPAWN_ROW, SPAWN_TILE);
	return Builder;
}

NETBINDADDR CrowdClientBindAddr(int ClientIndex)
{
	const int CLIENTS_PER_ADDRESS = 4;
	char aIp[NETADDR_MAXSTRSIZE];
	// Integer division: clients 0 to 3 get a last number of 2, client 63 gets 17.
	str_format(aIp, sizeof(aIp), "127.0.0.%d", 2 + ClientIndex / CLIENTS_PER_ADDRESS);
	NETADDR Addr;
	net_addr_parse(&Addr, aIp);
	return net_bind_addr(&Addr);
}
