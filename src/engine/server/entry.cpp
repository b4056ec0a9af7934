#include "entry.h"

#include <base/system.h>
#include <engine/kernel.h>

static bool HasOption(int argc, const char **argv, const char *pShort, const char *pLong)
{
	for(int i = 1; i < argc; i++)
		if(str_compare(argv[i], pShort) == 0 || str_compare(argv[i], pLong) == 0)
			return true;
	return false;
}

int ServerMain(int argc, const char **argv, int (*pfnSecureRandomInit)())
{
	// The sinks come first, so that every early line reaches the operator.
	log_add_stdout_sink();
	log_add_debugger_sink();

	// A server has no console window of its own here, so there is nothing to hide.
	const bool Silent = HasOption(argc, argv, "-s", "--silent");
	(void)Silent;
	const bool DefaultStart = HasOption(argc, argv, "-d", "--default");
	(void)DefaultStart;

	if(pfnSecureRandomInit() != 0)
	{
		log_message("secure", "could not initialize secure RNG");
		return -1;
	}

	IKernel *pKernel = CreateKernel();

	log_message("server", "starting...");
	const int Result = 0;

	delete pKernel;
	return Result;
}
