#ifndef TEST_ENGINE_TEST_HELPERS_H
#define TEST_ENGINE_TEST_HELPERS_H

#include "test_helpers.h"

#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/server.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <memory>

// The engine parts a server or game context runs on in a test: a log capture, a
// kernel, a console, a config and an engine map, with storage in a temporary
// folder. Fixtures hold them as a base, so that their server and game, held as
// members, go before the parts do.
class CEngineParts
{
protected:
	CTempDir m_Dir;
	CLogCapture m_Log;
	std::unique_ptr<IKernel> m_pKernel{CreateKernel()};
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IConsole> m_pConsole{CreateConsole(CMDFLAG_SERVER_MASK)};
	std::unique_ptr<IConfig> m_pConfig{CreateConfig()};
	std::unique_ptr<IEngineMap> m_pMap{CreateEngineMap()};

	// Registers the parts, the server and the game with the kernel and sets the
	// config up; the storage must be made first.
	void RegisterEngine(IServer *pServer, IGameServer *pGame)
	{
		ASSERT_TRUE(m_pKernel->RegisterInterface("server", pServer));
		ASSERT_TRUE(m_pKernel->RegisterInterface("enginemap", m_pMap.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("map", static_cast<IMap *>(m_pMap.get())));
		ASSERT_TRUE(m_pKernel->RegisterInterface("gameserver", pGame));
		ASSERT_TRUE(m_pKernel->RegisterInterface("console", m_pConsole.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("storage", m_pStorage.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("config", m_pConfig.get()));
		m_pConfig->Init(CMDFLAG_SERVER_MASK);
	}
};

#endif
