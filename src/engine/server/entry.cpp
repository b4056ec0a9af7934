#include "entry.h"

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/engine.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/masterserver.h>
#include <engine/server/server.h>
#include <engine/shared/config.h>
#include <engine/storage.h>

static bool HasOption(int argc, const char **argv, const char *pShort, const char *pLong)
{
	for(int i = 1; i < argc; i++)
		if(str_compare(argv[i], pShort) == 0 || str_compare(argv[i], pLong) == 0)
			return true;
	return false;
}

namespace {
// Every top-level component, in creation order; destroyed in the same order.
struct CComponents
{
	CServer *m_pServer = nullptr;
	IKernel *m_pKernel = nullptr;
	IEngine *m_pEngine = nullptr;
	IEngineMap *m_pMap = nullptr;
	IGameServer *m_pGameServer = nullptr;
	IConsole *m_pConsole = nullptr;
	IEngineMasterServer *m_pMasterServer = nullptr;
	IStorage *m_pStorage = nullptr;
	IConfig *m_pConfig = nullptr;

	void Destroy()
	{
		delete m_pServer;
		delete m_pKernel;
		delete m_pEngine;
		delete m_pMap;
		delete m_pGameServer;
		delete m_pConsole;
		delete m_pMasterServer;
		delete m_pStorage;
		delete m_pConfig;
	}
};
} // namespace

static bool RegisterComponents(CComponents &Components)
{
	IKernel *pKernel = Components.m_pKernel;
	return pKernel->RegisterInterface("server", static_cast<IServer *>(Components.m_pServer)) &&
	       pKernel->RegisterInterface("engine", Components.m_pEngine) &&
	       pKernel->RegisterInterface("enginemap", Components.m_pMap) &&
	       pKernel->RegisterInterface("map", static_cast<IMap *>(Components.m_pMap)) &&
	       pKernel->RegisterInterface("gameserver", Components.m_pGameServer) &&
	       pKernel->RegisterInterface("console", Components.m_pConsole) &&
	       pKernel->RegisterInterface("storage", Components.m_pStorage) &&
	       pKernel->RegisterInterface("config", Components.m_pConfig) &&
	       pKernel->RegisterInterface("enginemasterserver", Components.m_pMasterServer) &&
	       pKernel->RegisterInterface("masterserver", static_cast<IMasterServer *>(Components.m_pMasterServer));
}

// Replaces the variable's own command: after start-up the test commands can only be read.
static void ConTestCmdsValue(IConsole::IResult *, void *pUserData)
{
	char aBuf[32];
	str_format(aBuf, sizeof(aBuf), "Value: %d", g_Config.m_SvTestCmds);
	static_cast<IConsole *>(pUserData)->Print(IConsole::PRINTLEVEL_STANDARD, "console", aBuf);
}

int ServerMain(int argc, const char **argv, int (*pfnSecureRandomInit)())
{
	// The sinks come first, so that every early line reaches the operator.
	log_add_stdout_sink();
	log_add_debugger_sink();

	// There is no console window to hide here, so "-s" and "--silent" change nothing.
	const bool DefaultStart = HasOption(argc, argv, "-d", "--default");

	if(pfnSecureRandomInit() != 0)
	{
		log_message("secure", "could not initialize secure RNG");
		return -1;
	}

	// Blocked before the engine starts its threads, which inherit the block; a
	// signal that comes during start-up waits for the loop.
	signal_stop_block();
	CComponents Components;
	Components.m_pServer = new CServer();
	Components.m_pKernel = CreateKernel();
	Components.m_pEngine = CreateEngine("Quillmoor");
	Components.m_pMap = CreateEngineMap();
	Components.m_pGameServer = CreateGameServer();
	Components.m_pConsole = CreateConsole(CMDFLAG_SERVER_MASK);
	Components.m_pMasterServer = CreateEngineMasterServer();
	Components.m_pStorage = CreateStorage("Quillmoor", IStorage::KIND_SERVER, argc, argv);
	Components.m_pConfig = CreateConfig();
	Components.m_pServer->Register()->Init(Components.m_pServer->NetServer(), Components.m_pMasterServer, Components.m_pConsole);

	// A failed registration ends the process at once, without teardown.
	if(!RegisterComponents(Components))
		return -1;

	IConsole *pConsole = Components.m_pConsole;
	Components.m_pEngine->Init();
	Components.m_pConfig->Init(CMDFLAG_SERVER_MASK);
	Components.m_pMasterServer->Init();
	Components.m_pMasterServer->Load();
	// Also lets the game register its commands.
	Components.m_pServer->RegisterCommands();
	if(!DefaultStart)
	{
		pConsole->ExecuteFile("autoexec.cfg", -1, false, IStorage::TYPE_ALL);
		if(argc > 1)
			pConsole->ParseArguments(argc - 1, &argv[1]);
	}
	Components.m_pConfig->RestoreStrings();
	pConsole->Register("sv_test_cmds", "", CMDFLAG_SERVER, ConTestCmdsValue, pConsole, "Turns testing commands aka cheats on/off");
	Components.m_pEngine->InitLogfile();
	Components.m_pServer->EnsureRconPassword();

	log_message("server", "starting...");
	signal_stop_catch();
	const int Result = Components.m_pServer->Run();

	Components.Destroy();
	return Result;
}
