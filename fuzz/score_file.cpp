// Score files as a map start reads them, with and without checkpoint lines
// expected, then the top list and a rank search over what was read.

#include <base/str.h>
#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/server/server.h>
#include <engine/shared/config.h>
#include <game/server/filescore.h>
#include <game/server/gamecontext.h>

#include "fuzz_storage.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
// A bare game context on a server that never starts: chat reaches nobody.
struct CFuzzScoreGame
{
	IStorage *m_pStorage = CreateFuzzStorage("fuzz_record.dtb");
	IConsole *m_pConsole = CreateConsole(CMDFLAG_SERVER_MASK);
	IConfig *m_pConfig = CreateConfig();
	CServer *m_pServer = new CServer();
	CGameContext *m_pGame = new CGameContext();
};
} // namespace

static CFuzzScoreGame &Game()
{
	static CFuzzScoreGame *s_pGame = nullptr;
	if(s_pGame)
		return *s_pGame;
	s_pGame = new CFuzzScoreGame();
	if(fs_change_dir(FuzzFolder().c_str()) != 0)
		abort();
	s_pGame->m_pConfig->Reset();
	g_Config.m_SvScoreFolder[0] = 0;
	str_copy(g_Config.m_SvMap, "fuzz", sizeof(g_Config.m_SvMap));
	s_pGame->m_pGame->m_pServer = s_pGame->m_pServer;
	s_pGame->m_pGame->m_pConsole = s_pGame->m_pConsole;
	s_pGame->m_pGame->m_pController = std::make_unique<CGameControllerFenrak>(s_pGame->m_pGame);
	return *s_pGame;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	CFuzzScoreGame &Fuzz = Game();
	IOFILE File = io_open(FuzzInputName().c_str(), IOFLAG_WRITE);
	if(!File)
		abort();
	io_write(File, pData, (unsigned)Size);
	io_close(File);
	for(const int CheckpointSave : {0, 1})
	{
		g_Config.m_SvCheckpointSave = CheckpointSave;
		CFileScore Score(Fuzz.m_pGame);
		Score.ShowTop5(nullptr, -1, Fuzz.m_pGame, 1);
		Score.ShowTop5(nullptr, -1, Fuzz.m_pGame, -1);
		Score.ShowRank(0, "a", true);
	}
	return 0;
}
