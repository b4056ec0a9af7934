// One main-thread tick of a full server, against the 20 ms tick: the real
// server and game in this process on the crowd room and a temporary save
// folder, with 64 test clients on 127.0.0.2 to 127.0.0.17 (four per address)
// pumped on a thread of their own. The server's clock moves one tick before
// each pass, and the pass does not wait for its socket, so each pass is one
// whole tick: inputs, the game tick, snapshots on every second tick and the
// network pump. Between passes, and untimed, the client thread acknowledges
// the last snapshot and sends every client's next input: walking both ways,
// jumping, hooking, firing hammer and gun. Timing starts once every client
// has a live character.

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/server/server.h>
#include <engine/shared/config.h>
#include <engine/shared/testclient.h>
#include <engine/storage.h>
#include <game/crowdroom.h>
#include <game/enterhooks.h>
#include <game/protocol.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace {

enum
{
	NUM_CLIENTS = 64,
	TICK_US = 1000000 / SERVER_TICK_SPEED,
	// Ticks every client gets to enter and spawn.
	MAX_ENTER_TICKS = 30 * SERVER_TICK_SPEED,
	// Even, so that plain and snapshot ticks come in equal numbers.
	TIMED_TICKS = 30 * SERVER_TICK_SPEED,
	// A wanted weapon is its number + 1; 0 keeps the one held.
	WEAPON_HAMMER_WANTED = 1,
	WEAPON_GUN_WANTED = 2,
};

// The clock of the server and of the clients: it moves only when the
// benchmark steps it. It starts far from 0, which the network reads as never.
std::atomic<int64_t> gs_Now{1000 * 1000000LL};

int64_t BenchNow()
{
	return gs_Now.load();
}

// The player input of client i at a tick: direction, jump, hook and weapon
// each change on a period of their own, shifted by the client, and fire is
// pressed every second tick.
CNetObj_PlayerInput ClientInput(int i, int Tick)
{
	CNetObj_PlayerInput Input = {};
	Input.m_Direction = (Tick / SERVER_TICK_SPEED + i) % 2 == 0 ? 1 : -1;
	Input.m_TargetX = 100 * Input.m_Direction;
	Input.m_TargetY = -100;
	Input.m_Jump = (Tick + i) % 40 < 5;
	Input.m_Hook = (Tick + 2 * i) % 60 < 30;
	Input.m_Fire = Tick;
	Input.m_WantedWeapon = (Tick / (2 * SERVER_TICK_SPEED) + i) % 2 == 0 ? WEAPON_HAMMER_WANTED : WEAPON_GUN_WANTED;
	return Input;
}

// The 64 clients. Step runs one round of them on their own thread and returns
// once it is done, so server and clients never run at once.
class CClientThread
{
	std::vector<std::unique_ptr<CEnterGameHooks>> m_vpHooks;
	std::vector<std::unique_ptr<CTestClient>> m_vpClients;
	SEMAHANDLE m_StepStart = sema_init();
	SEMAHANDLE m_StepDone = sema_init();
	THREADHANDLE m_Thread = nullptr;
	bool m_Quit = false;
	int m_Tick = 0;

	static void Run(void *pUser)
	{
		CClientThread *pThis = static_cast<CClientThread *>(pUser);
		while(true)
		{
			sema_wait(pThis->m_StepStart);
			if(pThis->m_Quit)
				return;
			pThis->StepClients();
			sema_post(pThis->m_StepDone);
		}
	}

	void StepClients()
	{
		for(int i = 0; i < (int)m_vpClients.size(); i++)
		{
			const CNetObj_PlayerInput In = ClientInput(i, m_Tick);
			const int aInput[] = {In.m_Direction, In.m_TargetX, In.m_TargetY, In.m_Jump, In.m_Fire, In.m_Hook,
				In.m_PlayerFlags, In.m_WantedWeapon, In.m_NextWeapon, In.m_PrevWeapon};
			static_assert(sizeof(aInput) == sizeof(CNetObj_PlayerInput), "every field of the input");
			m_vpClients[i]->SetInput(aInput, (int)(sizeof(aInput) / sizeof(int)));
			m_vpClients[i]->Update();
		}
	}

public:
	~CClientThread()
	{
		if(m_Thread)
		{
			m_Quit = true;
			sema_post(m_StepStart);
			thread_wait(m_Thread);
		}
		sema_destroy(m_StepStart);
		sema_destroy(m_StepDone);
	}

	bool Connect(const NETADDR &ServerAddr, const char *pNetVersion)
	{
		for(int i = 0; i < NUM_CLIENTS; i++)
		{
			const NETBINDADDR Bind = CrowdClientBindAddr(i);
			char aName[16];
			str_format(aName, sizeof(aName), "bench %d", i);
			m_vpHooks.push_back(std::make_unique<CEnterGameHooks>(aName));
			auto pClient = std::make_unique<CTestClient>();
			pClient->SetTimeSource(BenchNow);
			pClient->SetInfo(pNetVersion, "", 0x0703);
			pClient->SetHooks(m_vpHooks.back().get());
			for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
				pClient->SetStaticsize(Type, CNetProtocolValidator::ObjectSize(Type));
			if(!pClient->Open(&Bind) || !pClient->Connect(&ServerAddr))
				return false;
			m_vpClients.push_back(std::move(pClient));
		}
		m_Thread = thread_start(Run, this, "bench clients");
		return m_Thread != nullptr;
	}

	void Step(int Tick)
	{
		m_Tick = Tick;
		sema_post(m_StepStart);
		sema_wait(m_StepDone);
	}

	// The mean number of items in the clients' newest snapshots.
	double MeanSnapshotItems() const
	{
		double Sum = 0.0;
		for(const auto &pClient : m_vpClients)
			Sum += pClient->Snapshot() ? pClient->Snapshot()->NumItems() : 0;
		return Sum / NUM_CLIENTS;
	}
};

// The server engine and the game with the components they fetch, on a save
// folder of their own that goes with them.
class CBenchServer
{
	std::filesystem::path m_Dir;
	std::unique_ptr<IKernel> m_pKernel{CreateKernel()};
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IConsole> m_pConsole{CreateConsole(CMDFLAG_SERVER_MASK)};
	std::unique_ptr<IConfig> m_pConfig{CreateConfig()};
	std::unique_ptr<IEngineMap> m_pMap{CreateEngineMap()};
	std::unique_ptr<CGameContext> m_pGame = std::make_unique<CGameContext>();
	// Last, so that it goes first: it lets go of the console as it goes.
	std::unique_ptr<CServer> m_pServer = std::make_unique<CServer>();
	bool m_Running = false;

	bool MakeStorage()
	{
		char aTemplate[] = "/tmp/qmbench-XXXXXX";
		if(!mkdtemp(aTemplate))
			return false;
		m_Dir = aTemplate;
		// The save folder is the user folder; the data folder stays where it is.
		setenv("XDG_DATA_HOME", aTemplate, 1);
		const char *apArgs[] = {"bench_server_tick"};
		m_pStorage.reset(CreateStorage("Quillmoor", IStorage::KIND_SERVER, 1, apArgs));
		return m_pStorage && m_pStorage->CreateFolder("maps", IStorage::TYPE_SAVE);
	}

	bool Register()
	{
		IKernel *pKernel = m_pKernel.get();
		return pKernel->RegisterInterface("server", static_cast<IServer *>(m_pServer.get())) &&
		       pKernel->RegisterInterface("enginemap", m_pMap.get()) &&
		       pKernel->RegisterInterface("map", static_cast<IMap *>(m_pMap.get())) &&
		       pKernel->RegisterInterface("gameserver", static_cast<IGameServer *>(m_pGame.get())) &&
		       pKernel->RegisterInterface("console", m_pConsole.get()) &&
		       pKernel->RegisterInterface("storage", m_pStorage.get()) &&
		       pKernel->RegisterInterface("config", m_pConfig.get());
	}

public:
	~CBenchServer()
	{
		if(m_Running)
			m_pServer->RunEnd();
		if(!m_Dir.empty())
		{
			std::error_code Error;
			std::filesystem::remove_all(m_Dir, Error);
		}
	}

	bool Start()
	{
		if(!MakeStorage() || !Register())
			return false;
		m_pConfig->Init(CMDFLAG_SERVER_MASK);
		m_pServer->SetTimeSource(BenchNow);
		m_pServer->SetPassWait(0);
		m_pServer->RegisterCommands();
		const std::string MapFile = std::string("maps/") + CROWD_ROOM_MAP_NAME + ".map";
		if(!CrowdRoomMap().Save(m_pStorage.get(), MapFile.c_str()))
			return false;
		const std::string Settings = std::string("bindaddr 127.0.0.1; sv_port 0; sv_register 0; sv_map ") + CROWD_ROOM_MAP_NAME;
		m_pConsole->ExecuteLine(Settings.c_str());
		m_Running = m_pServer->RunStart();
		return m_Running;
	}

	NETADDR Address() const
	{
		sockaddr_storage Storage;
		socklen_t Length = sizeof(Storage);
		getsockname(m_pServer->NetServer()->Socket().ipv4sock, (sockaddr *)&Storage, &Length);
		NETADDR Addr;
		net_addr_from_sockaddr((const sockaddr *)&Storage, &Addr);
		return Addr;
	}
	const char *NetVersion() const { return m_pGame->NetVersionString(); }

	int Tick() const { return m_pServer->Tick(); }

	// One tick later on the clock, one pass of the loop.
	void Pass()
	{
		gs_Now += TICK_US;
		m_pServer->RunPass();
	}

	int NumLiveCharacters() const
	{
		int Num = 0;
		for(int i = 0; i < NUM_CLIENTS; i++)
		{
			const CCharacter *pChr = m_pGame->CharacterOf(i);
			Num += pChr && pChr->IsAlive();
		}
		return Num;
	}

	int NumProjectiles() const
	{
		int Num = 0;
		for(const CEntity *pEnt = m_pGame->m_World.FirstOfType(CEntityWorld::ENTTYPE_PROJECTILE); pEnt; pEnt = pEnt->TypeNext())
			Num++;
		return Num;
	}
};

double g_TickShare = -1.0;

void BM_ServerTick64(benchmark::State &State)
{
	CBenchServer Server;
	CClientThread Clients;
	if(!Server.Start() || !Clients.Connect(Server.Address(), Server.NetVersion()))
	{
		State.SkipWithError("the server or its clients could not start");
		return;
	}
	for(int i = 0; i < MAX_ENTER_TICKS && Server.NumLiveCharacters() < NUM_CLIENTS; i++)
	{
		Clients.Step(Server.Tick());
		Server.Pass();
	}
	if(Server.NumLiveCharacters() < NUM_CLIENTS)
	{
		const std::string Error = std::to_string(Server.NumLiveCharacters()) + " of 64 clients had a live character after " +
					  std::to_string(MAX_ENTER_TICKS / SERVER_TICK_SPEED) + " s";
		State.SkipWithError(Error.c_str());
		return;
	}

	double SumUs = 0.0, SnapSumUs = 0.0, SnapWorstUs = 0.0;
	double SumCharacters = 0.0, SumProjectiles = 0.0, SumItems = 0.0;
	int NumPasses = 0, NumSnapPasses = 0;
	for(auto _ : State)
	{
		Clients.Step(Server.Tick());
		const auto Start = std::chrono::steady_clock::now();
		Server.Pass();
		const double Us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - Start).count();
		State.SetIterationTime(Us / 1e6);
		SumUs += Us;
		NumPasses++;
		if(Server.Tick() % 2 == 0)
		{
			SnapSumUs += Us;
			SnapWorstUs = std::max(SnapWorstUs, Us);
			NumSnapPasses++;
		}
		SumCharacters += Server.NumLiveCharacters();
		SumProjectiles += Server.NumProjectiles();
		SumItems += Clients.MeanSnapshotItems();
	}
	g_TickShare = SumUs / NumPasses / TICK_US;
	State.counters["tick_share"] = g_TickShare;
	State.counters["snap_mean_us"] = NumSnapPasses ? SnapSumUs / NumSnapPasses : 0.0;
	State.counters["snap_worst_us"] = SnapWorstUs;
	State.counters["characters"] = SumCharacters / NumPasses;
	State.counters["projectiles"] = SumProjectiles / NumPasses;
	State.counters["snap_items"] = SumItems / NumPasses;
}
BENCHMARK(BM_ServerTick64)->Iterations(TIMED_TICKS)->UseManualTime()->Unit(benchmark::kMicrosecond);

class CTickReporter : public benchmark::ConsoleReporter
{
public:
	void Finalize() override
	{
		ConsoleReporter::Finalize();
		if(g_TickShare >= 0.0)
			printf("server tick with %d clients: %.5f of a 20 ms tick (goal at most 0.05)\n", NUM_CLIENTS, g_TickShare);
	}
};

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if(benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	secure_random_init();
	CNetBase::Init();
	CTickReporter Reporter;
	benchmark::RunSpecifiedBenchmarks(&Reporter);
	benchmark::Shutdown();
	return 0;
}
