// Map files as the server changes to them: the import of a settings file into
// the map, the shutdown of the map before, the map start with its layer scan and
// its stored settings, and one tick.

#include <base/str.h>
#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/server/server.h>
#include <engine/shared/config.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/mapitems.h>
#include <engine/storage.h>
#include <game/layers.h>
#include <game/server/gamecontext.h>

#include "fuzz_storage.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

// Larger maps are left out.
static const int64_t MAX_CELLS = 64 * 1024;

namespace {
// One game of each kind for the whole process, as the program entry builds it.
struct CFuzzGame
{
	IStorage *m_pStorage = CreateFuzzStorage("maps/fuzz.map");
	IKernel *m_pKernel = CreateKernel();
	IConsole *m_pConsole = CreateConsole(CMDFLAG_SERVER_MASK);
	IConfig *m_pConfig = CreateConfig();
	IEngineMap *m_pMap = CreateEngineMap();
	CServer *m_pServer = new CServer();
	CGameContext *m_pGame = new CGameContext();
	bool m_Running = false;
};
} // namespace

static void RemoveMapsFolder()
{
	for(const char *pName : {"maps/fuzz.map", "maps/fuzz.cfg"})
		unlink((FuzzFolder() + "/" + pName).c_str());
	rmdir((FuzzFolder() + "/maps").c_str());
}

static CFuzzGame &Game()
{
	static CFuzzGame *s_pGame = nullptr;
	if(s_pGame)
		return *s_pGame;
	if(secure_random_init() != 0)
		abort();
	s_pGame = new CFuzzGame();
	atexit(RemoveMapsFolder);
	IKernel *pKernel = s_pGame->m_pKernel;
	if(!pKernel->RegisterInterface("server", static_cast<IServer *>(s_pGame->m_pServer)) ||
		!pKernel->RegisterInterface("enginemap", s_pGame->m_pMap) ||
		!pKernel->RegisterInterface("map", static_cast<IMap *>(s_pGame->m_pMap)) ||
		!pKernel->RegisterInterface("gameserver", s_pGame->m_pGame) ||
		!pKernel->RegisterInterface("console", s_pGame->m_pConsole) ||
		!pKernel->RegisterInterface("storage", s_pGame->m_pStorage) ||
		!pKernel->RegisterInterface("config", s_pGame->m_pConfig))
		abort();
	s_pGame->m_pConfig->Init(CMDFLAG_SERVER_MASK);
	s_pGame->m_pGame->ConsoleInit();
	s_pGame->m_pConsole->StoreCommands(false);
	if(!s_pGame->m_pStorage->CreateFolder("maps", IStorage::TYPE_SAVE))
		abort();
	IOFILE File = s_pGame->m_pStorage->OpenFile("maps/fuzz.cfg", IOFLAG_WRITE, IStorage::TYPE_SAVE);
	const char aSettings[] = "tune gravity 0.8\nswitch_open 1\ntune_zone 3 gravity 2";
	io_write(File, aSettings, sizeof(aSettings) - 1);
	io_close(File);
	return *s_pGame;
}

// A valid map with every layer, settings of its own and the tiles the scan acts
// on, which inputs starting with 'P' patch.
static const std::vector<unsigned char> &Template(IStorage *pStorage)
{
	static std::vector<unsigned char> s_vTemplate;
	if(!s_vTemplate.empty())
		return s_vTemplate;
	CMapBuilder Builder(5, 3);
	Builder.SetTile(1, 1, ENTITY_OFFSET + 1);
	Builder.SetTile(2, 2, 72);
	Builder.SetCell(MAPLAYER_FRONT, 3, 1, {75});
	Builder.SetCell(MAPLAYER_SWITCH, 4, 1, {2, ENTITY_OFFSET + 9});
	Builder.SetCell(MAPLAYER_TELE, 0, 1, {1, 26});
	Builder.AddSetting("sv_hit 0");
	Builder.AddSetting("tune gun_speed 1200");
	if(!Builder.Save(pStorage, "maps/template.map"))
		abort();
	IOFILE File = pStorage->OpenFile("maps/template.map", IOFLAG_READ, IStorage::TYPE_SAVE);
	s_vTemplate.resize(io_length(File));
	io_read(File, s_vTemplate.data(), s_vTemplate.size());
	io_close(File);
	pStorage->RemoveFile("maps/template.map", IStorage::TYPE_SAVE);
	return s_vTemplate;
}

// Input bytes as written to the file: raw, or for 'P' the template with each
// following three bytes (offset low, offset high, value) setting one byte.
static std::vector<unsigned char> FileBytes(IStorage *pStorage, const uint8_t *pData, size_t Size)
{
	if(Size == 0 || pData[0] != 'P')
		return std::vector<unsigned char>(pData, pData + Size);
	std::vector<unsigned char> vFile = Template(pStorage);
	for(size_t i = 1; i + 2 < Size; i += 3)
		vFile[(pData[i] | pData[i + 1] << 8) % vFile.size()] = pData[i + 2];
	return vFile;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	CFuzzGame &Fuzz = Game();
	const std::vector<unsigned char> vFile = FileBytes(Fuzz.m_pStorage, pData, Size);
	IOFILE File = Fuzz.m_pStorage->OpenFile("maps/fuzz.map", IOFLAG_WRITE, IStorage::TYPE_SAVE);
	if(!File)
		abort();
	io_write(File, vFile.data(), vFile.size());
	io_close(File);

	str_copy(g_Config.m_SvMap, "fuzz", sizeof(g_Config.m_SvMap));
	char aPath[IGameServer::MAP_PATH_SIZE] = "maps/fuzz.map";
	Fuzz.m_pGame->ImportMapSettings(aPath, sizeof(aPath));
	// A copy that does not load is removed by the next import; the old map goes on.
	if(!Fuzz.m_pMap->Load(aPath, Fuzz.m_pStorage))
		return 0;
	// The loader's work on large maps is the data-file target's; here they only take time.
	CMapLayers Layers;
	Layers.Init(nullptr, Fuzz.m_pMap);
	if(!Layers.GameLayer() || (int64_t)Layers.GameLayer()->m_Width * Layers.GameLayer()->m_Height > MAX_CELLS)
		return 0;
	if(Fuzz.m_Running)
		Fuzz.m_pGame->Shutdown(false);
	Fuzz.m_pGame->Init();
	Fuzz.m_Running = true;
	Fuzz.m_pGame->Tick();
	return 0;
}
