#ifndef ENGINE_SERVER_SERVER_H
#define ENGINE_SERVER_SERVER_H

#include "register.h"
#include "serverban.h"
#include "snap_id_pool.h"

#include <engine/console.h>
#include <engine/map.h>
#include <engine/server.h>
#include <engine/shared/demo.h>
#include <engine/shared/econ.h>
#include <engine/shared/mapchecker.h>
#include <engine/shared/memheap.h>
#include <engine/shared/network_server.h>
#include <engine/shared/protocol.h>
#include <engine/shared/snapshot.h>
#include <engine/storage.h>

#include <vector>

// The server engine: the client slots, the game's way to the network, and the
// loop that ticks the game 50 times a second while it pumps the network.
class CServer : public IServer, public IBanServer
{
public:
	enum
	{
		STATE_EMPTY = 0,
		STATE_AUTH, // waiting for the client's info
		STATE_CONNECTING, // loading the map
		STATE_CONNECTING_AS_SPEC, // the same, a spectator before the map change
		STATE_READY, // the game knows the player
		STATE_INGAME,

		SNAPRATE_INIT = 0,
		SNAPRATE_FULL,
		SNAPRATE_RECOVER,

		MAX_INPUT_SIZE = 128,
		INPUT_RING_SIZE = 200,
		MAP_NAME_SIZE = 128,
		MAP_PATH_SIZE = IGameServer::MAP_PATH_SIZE,
		// A tick count beyond this reloads the map before the counter can overflow.
		MAX_GAME_TICK = 0x6FFFFFFE,
		PASS_WAIT_MS = 5,
	};

	// One name of the map list (below); client records point into the list.
	class CMapListEntry;

	class CClient
	{
	public:
		class CInput
		{
		public:
			int m_aData[MAX_INPUT_SIZE];
			int m_GameTick; // -1 in an empty slot
		};

		int m_State = STATE_EMPTY;
		int m_Latency = 0;
		int m_SnapRate = SNAPRATE_INIT;
		int m_LastAckedSnapshot = -1;
		int m_LastInputTick = -1;
		CSnapshotStorage m_Snapshots;
		CInput m_LatestInput = {};
		CInput m_aInputs[INPUT_RING_SIZE] = {};
		// The inputs' game ticks once more, side by side: every tick looks
		// through them for each client.
		int m_aInputTicks[INPUT_RING_SIZE] = {};
		int m_CurrentInput = 0;
		char m_aName[MAX_NAME_LENGTH] = "";
		char m_aClan[MAX_CLAN_LENGTH] = "";
		int m_Version = 0;
		int m_Country = -1;
		int m_Score = 0;
		int m_Authed = AUTHED_NO;
		int m_AuthTries = 0;
		int m_MapChunk = 0; // -1 when the download is complete
		bool m_NoRconNote = false;
		bool m_Quitting = false;

		// Client messages, rcon and map download.
		const IConsole::CCommandInfo *m_pRconCmdToSend = nullptr; // the next command name to announce

		// Snapshots, server info and the map list.
		const CMapListEntry *m_pMapListEntryToSend = nullptr; // the next map name to announce
	};

	CServer() = default;
	~CServer() override;
	CServer(const CServer &) = delete;
	CServer &operator=(const CServer &) = delete;

	// Before Run: the loop, the network and the snapshot ids read this clock.
	void SetTimeSource(TIME_SOURCE pfnNow);
	// The longest wait for the socket at the end of a pass; a caller that steps
	// the clock itself may want none.
	void SetPassWait(int Milliseconds) { m_PassWaitMs = Milliseconds; }
	// Fetches the other components and registers the server's and the game's commands.
	void RegisterCommands();
	// Generates an rcon password unless a console line set one.
	void EnsureRconPassword();

	// 0 after a normal stop, -1 when the map or the socket fails at the start.
	int Run();
	// The parts of Run, for a caller that drives the passes itself.
	bool RunStart();
	void RunPass();
	void RunEnd();
	bool IsRunning() const { return m_RunServer; }

	bool LoadMap(const char *pMapName);
	int64_t TickStartTime(int Tick) const;
	CNetServer *NetServer() { return &m_NetServer; }
	// The program entry sets it up with the master-server list.
	CRegister *Register() { return &m_Register; }

	// IServer
	int64_t Time() const override { return m_pfnNow(); }
	int MaxClients() const override { return m_NetServer.MaxClients(); }
	const char *ClientName(int ClientID) const override;
	const char *ClientClan(int ClientID) const override;
	int ClientCountry(int ClientID) const override;
	bool ClientIngame(int ClientID) const override;
	bool GetClientInfo(int ClientID, CClientInfo *pInfo) const override;
	void GetClientAddrString(int ClientID, char *pAddrStr, int Size) const override;
	int GetClientVersion(int ClientID) const override;
	void RestrictRconOutput(int ClientID) override { m_RconRestrict = ClientID; }
	void GetClientAddr(int ClientID, NETADDR *pAddr) const override;
	int SendMsg(CMsgPacker *pMsg, int Flags, int ClientID) override;
	void GetMapInfo(char *pMapName, int MapNameSize, int *pMapSize, SHA256_SUM *pSha256, unsigned *pMapCrc) const override;
	void SetClientName(int ClientID, const char *pName) override;
	void SetClientClan(int ClientID, const char *pClan) override;
	void SetClientCountry(int ClientID, int Country) override;
	void SetClientScore(int ClientID, int Score) override;
	int SnapNewID() override { return m_IDPool.NewId(); }
	void SnapFreeID(int ID) override { m_IDPool.FreeId(ID); }
	void *SnapNewItem(int Type, int ID, int Size) override;
	void SnapSetStaticsize(int ItemType, int Size) override { m_SnapshotDelta.SetStaticsize(ItemType, Size); }
	void SetRconCID(int ClientID) override { m_RconClientID = ClientID; }
	int GetAuthedState(int ClientID) const override;
	const char *GetAuthName(int ClientID) const override;
	bool IsClientBanned(int ClientID) override;
	void Kick(int ClientID, const char *pReason) override;
	void HandleAutoDemoRecord() override;
	bool IsDemoRecording() const override { return m_DemoRecorder.IsRecording(); }

	// IBanServer
	int RconClientID() const override { return m_RconClientID; }
	const NETADDR *ClientAddress(int ClientID) const override;
	int ClientAuthLevel(int ClientID) const override { return m_aClients[ClientID].m_Authed; }
	void DropClient(int ClientID, const char *pReason) override { m_NetServer.Drop(ClientID, pReason); }

private:
	friend class CServerTestAccess;

	IGameServer *m_pGameServer = nullptr;
	IConsole *m_pConsole = nullptr;
	IStorage *m_pStorage = nullptr;
	IEngineMap *m_pMap = nullptr;

	CClient m_aClients[MAX_CLIENTS];
	CSnapshotDelta m_SnapshotDelta;
	CSnapshotBuilder m_SnapshotBuilder;
	CSnapIdPool m_IDPool;
	CNetServer m_NetServer;
	CEcon m_Econ;
	CServerBan m_ServerBan;

	TIME_SOURCE m_pfnNow = time_ticks;
	int m_PassWaitMs = PASS_WAIT_MS;
	int64_t m_GameStartTime = 0;
	bool m_RunServer = true;
	bool m_MapReload = false;
	int m_RconClientID = RCON_CID_SERV;
	// The level of the client whose rcon command runs; admin outside rcon commands.
	int m_RconAuthLevel = AUTHED_ADMIN;
	int m_PrintCBIndex = -1;
	int m_RconRestrict = -1;

	char m_aCurrentMap[MAP_NAME_SIZE] = "";
	SHA256_SUM m_CurrentMapSha256 = {};
	unsigned m_CurrentMapCrc = 0;
	// The whole map file, as clients download it and demos embed it.
	std::vector<unsigned char> m_vCurrentMapData;
	int m_MapChunksPerRequest = 0;

	bool m_RconPasswordSet = false;
	bool m_GeneratedRconPassword = false;

	CDemoRecorder m_DemoRecorder{&m_SnapshotDelta};
	CRegister m_Register;
	CMapChecker m_MapChecker;

	bool IsEmpty(int ClientID) const { return m_aClients[ClientID].m_State == STATE_EMPTY; }
	int NumClients() const;
	bool IsInGame(int ClientID) const { return ClientID >= 0 && ClientID < MAX_CLIENTS && m_aClients[ClientID].m_State == STATE_INGAME; }
	bool IsReady(int ClientID) const { return ClientID >= 0 && ClientID < MAX_CLIENTS && m_aClients[ClientID].m_State >= STATE_READY; }
	void Print(int Level, const char *pText) const;
	void PrintClientStep(int Level, const char *pStep, int ClientID) const;
	bool TrySetClientName(int ClientID, const char *pName);

	// The record of a client that starts on a map: no inputs, no snapshots.
	void ResetClientForMap(int ClientID);
	// Who the client was: name, clan, rcon login.
	void ClearClientIdentity(int ClientID);
	static int NewClientCallback(int ClientID, void *pUser);
	static int DelClientCallback(int ClientID, const char *pReason, void *pUser);

	NETBINDADDR BindAddr() const;
	void ChangeMap();
	// True when a stop signal came: the loop then ends.
	bool StopSignalled();
	// The number of ticks that ran.
	int RunTicks(int64_t Now);
	void PumpNetwork();

	// Demos.
	void StartRecord(const char *pFilename);
	void StartAutoDemoRecord();

	// Console commands and chains.
	static void ConKick(IConsole::IResult *pResult, void *pUser);
	static void ConStatus(IConsole::IResult *pResult, void *pUser);
	static void ConShutdown(IConsole::IResult *pResult, void *pUser);
	static void ConLogout(IConsole::IResult *pResult, void *pUser);
	static void ConRecord(IConsole::IResult *pResult, void *pUser);
	static void ConStopRecord(IConsole::IResult *pResult, void *pUser);
	static void ConReload(IConsole::IResult *pResult, void *pUser);
	static void ConchainMaxClientsPerIpUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
	static void ConchainConsoleOutputLevelUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
	static void ConchainRconPasswordSet(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);

	// ---- Client messages, rcon and map download (server_client.cpp) ----
	enum
	{
		RCON_LINE_SIZE = 512,
		RCON_CMD_NAME_SIZE = 32,
		RCON_CMD_HELP_SIZE = 96,
		RCON_CMD_PARAMS_SIZE = 16,
		RCON_CMD_REM_NAME_SIZE = 256,
		RCON_CMDS_PER_PASS = 16,
	};
	// Lines printed while a line goes out to the rcon clients are dropped.
	int m_RconLineDepth = 0;

	void ProcessClientPacket(CNetChunk *pPacket);
	void ProcessSystemMessage(int MsgID, CUnpacker *pUnpacker, const CNetChunk *pPacket);
	void OnInfo(int ClientID, CUnpacker *pUnpacker);
	void OnRequestMapData(int ClientID);
	void OnReady(int ClientID);
	void OnEnterGame(int ClientID);
	void OnInput(int ClientID, CUnpacker *pUnpacker);
	void OnRconCommand(int ClientID, CUnpacker *pUnpacker);
	void OnRconAuth(int ClientID, CUnpacker *pUnpacker);
	void OnPing(int ClientID);
	void LogStrangeMessage(int MsgID, const CNetChunk *pPacket) const;

	void SendMap(int ClientID);
	void SendRconLine(int ClientID, const char *pLine);
	void SendRconCmdAdd(const IConsole::CCommandInfo *pCommand, int ClientID);
	void SendRconCmdRem(const IConsole::CCommandInfo *pCommand, int ClientID);
	void SendSystemMessage(int MsgID, int Flags, int ClientID);
	void LoginRconClient(int ClientID, int AuthLevel);
	void FailRconLogin(int ClientID);
	void UpdateClientRconCommands();
	void LogoutRconClient();
	void GenerateRconPassword();
	static void SendRconLineAuthed(const char *pLine, void *pUser, bool Highlighted);
	static void ConchainModCommandUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
	// ---- end of client messages, rcon and map download ----

	// ---- Snapshots, server info and the map list (server_snap.cpp) ----
public:
	enum EServerInfoType
	{
		SERVERINFO_INGAME, // NETMSG_SERVERINFO: the fields after the message id
		SERVERINFO_BROWSE, // the connectionless reply, whole, with its clients
	};
	enum
	{
		SERVERINFO_FLAG_PASSWORD = 1,
		// Text limits of the info fields, in bytes.
		SERVERINFO_VERSION_LENGTH = 32,
		SERVERINFO_NAME_LENGTH = 64,
		SERVERINFO_HOSTNAME_LENGTH = 128,
		SERVERINFO_MAP_LENGTH = 32,
		SERVERINFO_GAMETYPE_LENGTH = 16,

		// Clients of older versions know no map list.
		MAPLIST_MIN_CLIENT_VERSION = 0x0703,
		MAPLIST_ENTRY_SIZE = 32,
		MAPLIST_ENTRIES_PER_PASS = 32,
		// A tick streams to the clients whose id matches it modulo this, so
		// the work spreads over the ticks.
		STREAM_CLIENT_GROUPS = 8,
	};

	// Names are paths below "maps" without ".map", in the order found.
	class CMapListEntry
	{
	public:
		CMapListEntry *m_pNext;
		char m_aName[MAPLIST_ENTRY_SIZE];
	};

	// Appends the info to the packer (SERVERINFO_INGAME), or replaces its
	// contents by the reply that carries the token (SERVERINFO_BROWSE); false
	// when the packer overflowed.
	bool GenerateServerInfo(CPacker *pPacker, int Token, EServerInfoType Type) const;
	// To one client, or with -1 to every client that holds a slot.
	void SendServerInfo(int ClientID);
	// The map list goes to the client from its start, when its version knows the list.
	void StartMapList(int ClientID);

private:
	CMemHeap m_MapListHeap;
	CMapListEntry *m_pFirstMapEntry = nullptr;
	CMapListEntry *m_pLastMapEntry = nullptr;
	// Scratch space of one snapshot pass.
	alignas(int) unsigned char m_aSnapshotData[CSnapshot::MAX_SIZE];
	alignas(int) unsigned char m_aDeltaData[CSnapshotDelta::MAX_DELTA_SIZE];
	unsigned char m_aCompressedData[SNAPSHOT_MAX_COMPRESSED_SIZE];

	void DoSnapshot();
	bool SnapRateAdmits(int SnapRate) const;
	// Builds the snapshot of one client (or -1, the demo's) into m_aSnapshotData; returns its size.
	int BuildSnapshot(int ClientID);
	void SendSnapshot(int ClientID, int64_t Now);
	void SendSnapshotParts(int ClientID, int DeltaOffset, unsigned Crc, int Size);
	// As many client entries as the connectionless datagram holds.
	void AddServerInfoClients(CPacker *pPacker) const;
	void BuildMapList();
	static int MapListEntryCallback(const char *pName, int IsDir, int StorageType, void *pUser);
	void AddMapListEntry(const char *pName);
	void SendMapListEntryAdd(const CMapListEntry *pEntry, int ClientID);
	void UpdateClientMapListEntries();
	void ProcessServerInfoRequest(const CNetChunk *pPacket, int ResponseToken);
	static void ConchainServerInfoUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
	// ---- end of snapshots, server info and the map list ----
};

#endif
