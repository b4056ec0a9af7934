#include "entry.h"

#include <base/system.h>
#include <engine/engine.h>
#include <engine/kernel.h>
#include <engine/map.h>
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
	IKernel *m_pKernel = nullptr;
	IEngine *m_pEngine = nullptr;
	IEngineMap *m_pMap = nullptr;
	IStorage *m_pStorage = nullptr;

	void Destroy()
	{
		delete m_pKernel;
		delete m_pEngine;
		delete m_pMap;
		delete m_pStorage;
	}
};
} // namespace

static bool RegisterComponents(CComponents &Components)
{
	IKernel *pKernel = Components.m_pKernel;
	return pKernel->RegisterInterface("engine", Components.m_pEngine) &&
	       pKernel->RegisterInterface("enginemap", Components.m_pMap) &&
	       pKernel->RegisterInterface("map", static_cast<IMap *>(Components.m_pMap)) &&
	       pKernel->RegisterInterface("storage", Components.m_pStorage);
}

int ServerMain(int argc, const char **argv, int (*pfnSecureRandomInit)())
{
	// The sinks come first, so that every early line reaches the operator.
	log_add_stdout_sink();
	log_add_debugger_sink();

	// There is no console window to hide here, so "-s" and "--silent" change nothing.
	const bool DefaultStart = HasOption(argc, argv, "-d", "--default");
	(void)DefaultStart;

	if(pfnSecureRandomInit() != 0)
	{
		log_message("secure", "could not initialize secure RNG");
		return -1;
	}

	CComponents Components;
	Components.m_pKernel = CreateKernel();
	Components.m_pEngine = CreateEngine("Quillmoor");
	Components.m_pMap = CreateEngineMap();
	Components.m_pStorage = CreateStorage("Quillmoor", IStorage::KIND_SERVER, argc, argv);

	// A failed registration ends the process at once, without teardown.
	if(!RegisterComponents(Components))
		return -1;

	Components.m_pEngine->Init();

	Components.m_pEngine->InitLogfile();

	log_message("server", "starting...");
	const int Result = 0;

	Components.Destroy();
	return Result;
}
