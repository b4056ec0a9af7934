#ifndef TEST_WORLD_TEST_HELPERS_H
#define TEST_WORLD_TEST_HELPERS_H

#include "fake_server.h"
#include "test_helpers.h"

#include <engine/map.h>
#include <engine/shared/mapbuilder.h>
#include <engine/storage.h>
#include <game/collision.h>
#include <game/layers.h>
#include <game/server/worldcontext.h>

#include <memory>

// The game context as the world and the event buffer see it: a fake server,
// the collision of a map built for the test, and the view of each client
// that has a player.
class CTestWorldContext : public IWorldContext
{
	CTempDir m_Dir;
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IEngineMap> m_pMap;
	CMapLayers m_Layers;
	CMapCollision m_Collision;
	bool m_aHasPlayer[IServer::MAX_CLIENTS] = {};
	vec2 m_aViewPos[IServer::MAX_CLIENTS];

public:
	CFakeServer m_Server;

	CTestWorldContext() :
		m_pStorage(CreateTestStorage(m_Dir)), m_pMap(CreateEngineMap()) {}

	bool LoadMap(const CMapBuilder &Builder)
	{
		if(!m_pStorage || !Builder.Save(m_pStorage.get(), "test.map") || !m_pMap->Load("test.map", m_pStorage.get()))
			return false;
		m_Layers.Init(nullptr, m_pMap.get());
		return m_Collision.Init(&m_Layers);
	}

	void SetPlayerView(int ClientID, vec2 ViewPos)
	{
		m_aHasPlayer[ClientID] = true;
		m_aViewPos[ClientID] = ViewPos;
	}

	IServer *Server() override { return &m_Server; }
	CMapCollision *Collision() override { return &m_Collision; }
	bool PlayerViewPos(int ClientID, vec2 *pPos) const override
	{
		if(ClientID < 0 || ClientID >= IServer::MAX_CLIENTS || !m_aHasPlayer[ClientID])
			return false;
		*pPos = m_aViewPos[ClientID];
		return true;
	}
};

#endif
