/*
 * Lets a test drive the server one loop pass at a time and inspect what it leaves behind. SetUp
 * joins storage, console, game script and server and writes a map; Start then opens the socket and
 * learns its address, which Connect needs. From there Pass moves the clock, runs the server once
 * and empties the clients' sockets, and PassUntil repeats that until a condition holds. Results
 * are read from the game's call list, from the log through CountLines, or from a recording through
 * PlayServerDemo.
 */
#ifndef TEST_SERVER_TEST_HELPERS_H
#define TEST_SERVER_TEST_HELPERS_H

// A real server object in the test process, on the test clock, with a game
// double, real map files and real clients over UDP on 127.0.0.1.

#include "engine_test_helpers.h"
#include "net_test_helpers.h"
#include "test_helpers.h"

#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/server/server.h>
#include <engine/shared/config.h>
#include <engine/shared/demo.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/network_client.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

// Loads a server demo, checks the map it embeds, and plays it to its end
// without an error; returns the messages it held, and the snapshots when asked.
// vStaticSizes holds the fixed item sizes of a game, by item type, as the
// server's delta knew them.
inline std::vector<std::string> PlayServerDemo(IStorage *pStorage, const char *pFilename, const char *pMapName,
	const std::vector<unsigned char> &vMap, std::vector<std::string> *pvSnapshots = nullptr,
	const std::vector<int> &vStaticSizes = {})
{
	// Copies all it is handed, so the results outlive the player's buffers.
	class CListener : public CDemoPlayer::IListener
	{
	public:
		std::vector<std::string> m_vMessages;
		std::vector<std::string> m_vSnapshots;
		std::vector<std::string> m_vPrinted;
		void OnDemoPlayerSnapshot(const void *pData, int Size) override { m_vSnapshots.emplace_back((const char *)pData, Size); }
		void OnDemoPlayerMessage(const void *pData, int Size) override { m_vMessages.emplace_back((const char *)pData, Size); }
		// The console takes a plain function, so the listener travels as the user pointer.
		static void Printed(const char *pLine, void *pUser, bool) { static_cast<CListener *>(pUser)->m_vPrinted.emplace_back(pLine); }
	};
	CListener Listener;
	std::unique_ptr<IConsole> pConsole(CreateConsole(CMDFLAG_SERVER_MASK));
	// Registered before loading and at debug level, because the checks at the end search these
	// lines for errors and for the end of the file.
	pConsole->RegisterPrintCallback(IConsole::PRINTLEVEL_DEBUG, CListener::Printed, &Listener);
	auto pDelta = std::make_unique<CSnapshotDelta>();
	// The index is the item type: {0, 8} gives type 1 the size 8. Sizes that differ from the
	// writer's would make the deltas unpack wrongly.
	for(int Type = 0; Type < (int)vStaticSizes.size(); Type++)
		pDelta->SetStaticsize(Type, vStaticSizes[Type]);
	auto pPlayer = std::make_unique<CDemoPlayer>(pDelta.get());
	pPlayer->SetListener(&Listener);
	// Zero means success. The version string equals what CTestGameServer::NetVersionString returns
	// to the recording server.
	if(pPlayer->Load(pStorage, pConsole.get(), pFilename, IStorage::TYPE_ALL, "0.7 802f1be60a05665f") != 0)
	{
		// ASSERT macros need a function that returns void, so the failure is added by hand and the
		// caller gets an empty list.
		ADD_FAILURE() << pFilename << " does not load";
		return {};
	}
	const CDemoHeader *pHeader = pPlayer->Header();
	EXPECT_STREQ(pHeader->m_aMapName, pMapName);
	EXPECT_STREQ(pHeader->m_aType, "server");
	EXPECT_EQ(pHeader->m_MapSize, vMap.size());
	EXPECT_EQ(pHeader->m_MapCrc, crc32(0, vMap.data(), (uInt)vMap.size()));
	// The map's bytes follow the header directly, so they are read from there and compared whole,
	// beyond the size and CRC that the header claims.
	std::vector<unsigned char> vEmbedded(vMap.size());
	IOFILE File = pStorage->OpenFile(pFilename, IOFLAG_READ, IStorage::TYPE_ALL);
	EXPECT_TRUE(File && io_seek(File, DEMO_HEADER_SIZE, IOSEEK_START) == 0 && io_read(File, vEmbedded.data(), (unsigned)vEmbedded.size()) == vEmbedded.size());
	if(File)
		io_close(File);
	EXPECT_TRUE(vEmbedded == vMap) << "the embedded map differs";

	// Leaves the loop when the player stops and also when it pauses, since a paused player would
	// never finish.
	while(pPlayer->IsPlaying() && !pPlayer->BaseInfo()->m_Paused)
		pPlayer->DoTick();
	// The loop above also ends when playback breaks off early. Only the printed end-of-file line
	// tells a complete stream from a broken one.
	bool Ended = false;
	for(const std::string &Line : Listener.m_vPrinted)
	{
		EXPECT_EQ(Line.find("error"), std::string::npos) << Line;
		Ended = Ended || Line.find("[demo_player]: end of file") != std::string::npos;
	}
	EXPECT_TRUE(Ended) << "the stream does not end where the file ends";
	if(pvSnapshots)
		*pvSnapshots = Listener.m_vSnapshots;
	return Listener.m_vMessages;
}

// Reaches into the client records, for states the message handling would set.
class CServerTestAccess
{
public:
	// Writes the field alone: the game is not told, and nothing else that goes with a change of
	// state happens. ClientID must be a valid slot, as nothing here checks it.
	static void SetState(CServer *pServer, int ClientID, int State) { pServer->m_aClients[ClientID].m_State = State; }
	static void SetName(CServer *pServer, int ClientID, const char *pName) { str_copy(pServer->m_aClients[ClientID].m_aName, pName, sizeof(pServer->m_aClients[ClientID].m_aName)); }
	// The reference points into the server's own array, so writes take effect at once and it must
	// not outlive the server.
	static CServer::CClient &Client(CServer *pServer, int ClientID) { return pServer->m_aClients[ClientID]; }
	// Seconds for the bans, so a test steps them with its clock.
	static void SetBanTimeSource(CServer *pServer, TIME_SOURCE pfnSeconds) { pServer->m_ServerBan.SetTimeSource(pfnSeconds); }
};

// The game as a script: what the server calls is written down, and each tick
// may run a console line. A client is ready once the server reports it connected.
class CTestGameServer : public IGameServer
{
	// Set by ClientConnected and cleared by NetClientLeft, so the next client in the slot starts
	// out not ready.
	bool m_aReady[IServer::MAX_CLIENTS] = {};

public:
	// Both pointers are null until ConsoleInit fetches them, and Tick uses them, so ConsoleInit
	// has to run first.
	IConsole *m_pConsole = nullptr;
	IServer *m_pServer = nullptr;
	std::vector<std::string> m_vCalls; // every call but the tick and the snapshot calls
	// Counts the calls of Tick, which need not equal the server's tick number.
	int m_NumTicks = 0;
	// Holds one line for a tick; several commands can share it, separated by semicolons.
	std::map<int, std::string> m_Script; // tick -> console line
	std::function<void()> m_OnTick;
	// ClientID is -1 when the snapshot is for the demo and not for a client.
	std::function<void(int ClientID)> m_OnSnap;
	bool m_aPlayers[IServer::MAX_CLIENTS] = {}; // the others are spectators

	void Init() override { m_vCalls.push_back("Init"); }
	void ImportMapSettings(char *, int) override {}
	void ConsoleInit() override
	{
		m_pConsole = Kernel()->RequestInterface<IConsole>("console");
		m_pServer = Kernel()->RequestInterface<IServer>("server");
	}
	void Shutdown(bool Full) override { m_vCalls.push_back(Full ? "Shutdown(true)" : "Shutdown(false)"); }
	void Tick() override
	{
		m_NumTicks++;
		// Looked up by the server's tick. The line runs before m_OnTick, which therefore sees its
		// effects.
		const auto Line = m_Script.find(m_pServer->Tick());
		if(Line != m_Script.end())
			m_pConsole->ExecuteLine(Line->second.c_str());
		if(m_OnTick)
			m_OnTick();
	}
	void PreSnap() override {}
	void Snap(int ClientID) override
	{
		if(m_OnSnap)
			m_OnSnap(ClientID);
	}
	void PostSnap() override {}
	// Notes only the ids, as in "HandleMessage 5 0" for message 5 from client 0; the content stays
	// unread.
	void HandleMessage(int MsgID, CUnpacker *, int ClientID) override { m_vCalls.push_back("HandleMessage " + std::to_string(MsgID) + " " + std::to_string(ClientID)); }
	void ClientConnected(int ClientID, bool AsSpectator) override
	{
		m_aReady[ClientID] = true;
		m_vCalls.push_back("ClientConnected " + std::to_string(ClientID) + (AsSpectator ? " spectator" : ""));
	}
	void ClientEntered(int ClientID) override { m_vCalls.push_back("ClientEntered " + std::to_string(ClientID)); }
	void ClientDropped(int ClientID, const char *pReason) override { m_vCalls.push_back("ClientDropped " + std::to_string(ClientID) + " " + pReason); }
	void AuthChanged(int ClientID, int Level) override { m_vCalls.push_back("AuthChanged " + std::to_string(ClientID) + " " + std::to_string(Level)); }
	void ClientDirectInput(int, const int *) override {}
	void ClientPredictedInput(int, const int *) override {}
	bool IsClientReady(int ClientID) const override { return m_aReady[ClientID]; }
	bool IsClientPlayer(int ClientID) const override { return m_aPlayers[ClientID]; }
	bool IsClientSpectator(int) const override { return false; }
	CUuid GameUuid() const override { return CUuid(); }
	const char *GameTypeName() const override { return ""; }
	const char *VersionString() const override { return "0.7.3, 0.9"; }
	const char *NetVersionString() const override { return "0.7 802f1be60a05665f"; }
	void NetClientJoined(int ClientID) override { m_vCalls.push_back("NetClientJoined " + std::to_string(ClientID)); }
	void NetClientLeft(int ClientID, const char *pReason) override
	{
		m_aReady[ClientID] = false;
		m_vCalls.push_back("NetClientLeft " + std::to_string(ClientID) + " " + pReason);
	}
	bool PlayerCollisionOn() const override { return true; }
	bool PlayerHookingOn() const override { return true; }
	float PlayerJetpackValue() const override { return 0.0f; }
};

class CServerFixture : public ::testing::Test, protected CEngineParts
{
protected:
	// In microseconds: 1000000 / 50 = 20000, the length of one tick at 50 ticks a second.
	static constexpr int64_t PASS_TIME = 1000000 / 50;

	// Declared before the server and so destroyed after it, which keeps the game valid for as long
	// as the server may call it.
	CTestGameServer m_Game;
	std::vector<std::unique_ptr<CNetClient>> m_vpClients;
	// Last, so that it goes first: it lets go of the console as it goes.
	std::unique_ptr<CServer> m_pServer = std::make_unique<CServer>();
	// All zero until Start fills it in.
	NETADDR m_ServerAddr = {};

	void SetUp() override
	{
		NetTestInit();
		CTestClock::Start();
		// Called from SetUp and not from a constructor, where an override of MakeStorage in a
		// derived fixture would not be reached.
		m_pStorage.reset(MakeStorage());
		ASSERT_TRUE(m_pStorage);
		// A parent folder has to come before the folder inside it.
		for(const char *pFolder : {"maps", "demos", "demos/auto"})
			ASSERT_TRUE(m_pStorage->CreateFolder(pFolder, IStorage::TYPE_SAVE));
		// A failed ASSERT in a called function leaves only that function; this macro makes SetUp
		// stop as well.
		ASSERT_NO_FATAL_FAILURE(RegisterEngine(m_pServer.get(), &m_Game));
		m_pServer->SetTimeSource(CTestClock::Now);
		m_pServer->RegisterCommands();
		WriteMap("test", 4);
		// Needs the registered commands. Port 0 lets the system pick a free port, so tests running
		// side by side do not collide.
		Execute("bindaddr 127.0.0.1; sv_port 0; sv_map test; sv_register 0");
	}

	virtual IStorage *MakeStorage() { return CreateTestStorage(m_Dir); }

	void WriteMap(const char *pName, int Width)
	{
		// Maps of different widths differ in content. The width must be at least 2 for the tile at
		// column 1 to lie inside.
		CMapBuilder Builder(Width, 3);
		Builder.SetTile(1, 1, 1);
		ASSERT_TRUE(Builder.Save(m_pStorage.get(), MapPath(pName).c_str()));
	}
	static std::string MapPath(const char *pName) { return std::string("maps/") + pName + ".map"; }
	void WriteFile(const std::string &Path, const std::string &Bytes)
	{
		IOFILE File = m_pStorage->OpenFile(Path.c_str(), IOFLAG_WRITE, IStorage::TYPE_SAVE);
		ASSERT_TRUE(File);
		io_write(File, Bytes.data(), (unsigned)Bytes.size());
		io_close(File);
	}
	std::vector<unsigned char> ReadFile(const std::string &Path) const
	{
		std::vector<unsigned char> vBytes;
		IOFILE File = m_pStorage->OpenFile(Path.c_str(), IOFLAG_READ, IStorage::TYPE_SAVE);
		// A missing file gives the same empty result as an empty one.
		if(!File)
			return vBytes;
		vBytes.resize(io_length(File));
		io_read(File, vBytes.data(), (unsigned)vBytes.size());
		io_close(File);
		return vBytes;
	}

	void Execute(const char *pLine) { m_pConsole->ExecuteLine(pLine); }
	// Counts over the whole log since the test began and compares only the end of each line, so
	// whatever precedes the system name does not matter. The text must run to the end of the
	// message: "client" alone does not match "client dropped".
	int CountLines(const char *pSystem, const char *pText) const
	{
		const std::string Wanted = std::string("[") + pSystem + "]: " + pText;
		int Count = 0;
		// The length is tested first, because for a line shorter than the wanted text the
		// subtraction would wrap around.
		for(const std::string &Line : m_Log.Lines())
			Count += Line.size() >= Wanted.size() && Line.compare(Line.size() - Wanted.size(), Wanted.size(), Wanted) == 0;
		return Count;
	}

	bool Start()
	{
		if(!m_pServer->RunStart())
			return false;
		// The port is known only now that the socket is bound.
		m_ServerAddr = SocketAddr(m_pServer->NetServer()->Socket());
		return true;
	}
	// One pass of the loop after the clock moved on; the clients read what came.
	void Pass(int64_t Step = PASS_TIME)
	{
		// The clock has to move before the pass, or the server would find no time gone by. The
		// default step is worth one tick.
		CTestClock::Step(Step);
		m_pServer->RunPass();
		for(auto &pClient : m_vpClients)
			PumpClient(pClient.get());
	}
	static void PumpClient(CNetClient *pClient)
	{
		pClient->Update();
		CNetChunk Chunk;
		// Throws away the content; receiving is what lets the connection handle its packets and
		// change state.
		while(pClient->Recv(&Chunk))
			;
	}
	bool PassUntil(const std::function<bool()> &Done)
	{
		// At most 200 passes of 20 ms, 4 seconds on the test clock. The condition is checked after
		// each pass, so at least one pass runs even if it holds already.
		for(int i = 0; i < 200; i++)
		{
			Pass();
			if(Done())
				return true;
		}
		return false;
	}
	// A client that the server holds in a slot.
	CNetClient *Connect()
	{
		auto pClient = std::make_unique<CNetClient>();
		pClient->SetTimeSource(CTestClock::Now);
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
		// Open reports success as true, Connect as 0.
		if(!pClient->Open(&Bind, 0) || pClient->Connect(&m_ServerAddr) != 0)
			return nullptr;
		CNetClient *pRaw = pClient.get();
		// Has to be in the list before the wait, as Pass pumps only listed clients. The raw
		// pointer stays good when the list grows, because only the owning pointers move.
		m_vpClients.push_back(std::move(pClient));
		// On a timeout the caller gets null, though the client stays in the list and goes on being
		// pumped.
		return PassUntil([&] { return pRaw->State() == NETSTATE_ONLINE; }) ? pRaw : nullptr;
	}
	static std::string AddrText(const NETADDR &Addr)
	{
		char aAddr[NETADDR_MAXSTRSIZE];
		// The last argument asks for the port to be included.
		net_addr_to_text(&Addr, aAddr, sizeof(aAddr), 1);
		return aAddr;
	}
};

#endif
