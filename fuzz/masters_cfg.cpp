// Reads random bytes as "masters.cfg" through the master-server list.

#include <base/system.h>
#include <engine/kernel.h>
#include <engine/masterserver.h>
#include <engine/storage.h>

#include "fuzz_storage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// A master-server list over a storage in a fresh temporary folder, made once per process.
static IEngineMasterServer *MasterServers()
{
	static IEngineMasterServer *s_pMasters = nullptr;
	if(s_pMasters)
		return s_pMasters;
	IStorage *pStorage = CreateFuzzStorage("masters.cfg");
	IKernel *pKernel = CreateKernel();
	s_pMasters = CreateEngineMasterServer();
	if(!pKernel->RegisterInterface("storage", pStorage) || !pKernel->RegisterInterface("masterserver", s_pMasters))
		abort();
	s_pMasters->Init();
	return s_pMasters;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	IEngineMasterServer *pMasters = MasterServers();
	IOFILE File = io_open((FuzzFolder() + "/masters.cfg").c_str(), IOFLAG_WRITE);
	if(!File)
		abort();
	io_write(File, pData, (unsigned)Size);
	io_close(File);
	pMasters->SetDefault();
	pMasters->Load();
	// Read addresses are only cached: none is usable before a look-up confirms it.
	for(int i = 0; i < IMasterServer::MAX_MASTERSERVERS; i++)
		if(pMasters->IsValid(i))
			abort();
	return 0;
}
