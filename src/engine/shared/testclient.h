#ifndef ENGINE_SHARED_TESTCLIENT_H
#define ENGINE_SHARED_TESTCLIENT_H

#include "network_client.h"
#include "protocol.h"
#include "protocol_ex.h"
#include "snapshot.h"

#include <base/hash.h>

#include <string>
#include <vector>

class CTestClient;

// What a caller adds to the engine-side client: the game's part of entering,
// and whatever the client does not handle itself.
class ITestClientHooks
{
public:
	virtual ~ITestClientHooks() = default;
	// After NETMSG_CON_READY. The default enters at once; a game sends its start
	// info here and calls EnterGame when its server lets the client in.
	virtual void OnConnectionReady(CTestClient *pClient);
	// Game messages and system messages the client does not know; the
	// unpacker stands after the message id.
	virtual void OnMessage(CTestClient *, int, bool, CUnpacker *) {}
	// Connectionless packets other than a server-info reply.
	virtual void OnConnless(CTestClient *, const CNetChunk *) {}
};

// A client of the game protocol for tests and load tools: it connects, sends
// its info, downloads and checks the map, gets ready and enters, keeps the
// snapshots it receives as delta bases and acknowledges them with an input
// every tick, and speaks rcon, ping and the server-info request. The object is
// large: keep it on the heap.
class CTestClient
{
public:
	// In the order a client passes them.
	enum EState
	{
		STATE_OFFLINE,
		STATE_CONNECTING, // network handshake
		STATE_LOADING, // info sent, waiting for the map or downloading it
		STATE_LOADED, // map checked, ready sent
		STATE_ENTERING, // connection ready, the enter step runs
		STATE_INGAME,
	};

	class CServerInfo
	{
	public:
		class CPlayer
		{
		public:
			std::string m_Name;
			std::string m_Clan;
			int m_Country = 0;
			int m_Score = 0;
			bool m_Spectator = false;
		};

		std::string m_Version;
		std::string m_Name;
		std::string m_HostName;
		std::string m_Map;
		std::string m_GameType;
		int m_Flags = 0;
		int m_SkillLevel = 0;
		int m_NumPlayers = 0;
		int m_MaxPlayers = 0;
		int m_NumClients = 0;
		int m_MaxClients = 0;
		std::vector<CPlayer> m_vPlayers; // only in the connectionless reply
	};

	class CRconCommand
	{
	public:
		std::string m_Name;
		std::string m_Help;
		std::string m_Params;
	};

	class CRcon
	{
	public:
		bool m_Authed = false;
		std::vector<std::string> m_vLines;
		std::vector<CRconCommand> m_vCommands; // in the order added
		std::vector<std::string> m_vMapListEntries;
	};

	class CStats
	{
	public:
		int m_Snapshots = 0; // decoded and stored
		int m_SnapshotDrops = 0; // refused: no base, bad delta, CRC, parts missing
		int64_t m_RecvBytes = 0; // message bytes, headers of the network not counted
		int m_Inputs = 0;
		int m_MapChunks = 0;
		int m_PingReplies = 0;
		int m_ServerInfos = 0; // NETMSG_SERVERINFO
		int m_BrowseInfos = 0; // connectionless replies
	};

	CTestClient() = default;
	CTestClient(const CTestClient &) = delete;
	CTestClient &operator=(const CTestClient &) = delete;

	// Before Open: the network, the tick estimate and the ping read this clock.
	void SetTimeSource(TIME_SOURCE pfnNow);
	// Null restores the default: enter at once, leave other messages unread.
	void SetHooks(ITestClientHooks *pHooks) { m_pHooks = pHooks ? pHooks : &m_DefaultHooks; }
	// What NETMSG_INFO carries.
	void SetInfo(const char *pNetVersion, const char *pPassword, int ClientVersion);
	// The game's fixed item sizes, as the server's delta uses them.
	void SetStaticsize(int Type, int Size) { m_SnapshotDelta.SetStaticsize(Type, Size); }
	// The words of every following input, at most MAX_INPUT_SIZE.
	void SetInput(const int *pData, int NumInts);

	bool Open(const NETBINDADDR *pBindAddr);
	// The handshake goes on in Update.
	bool Connect(const NETADDR *pAddr);
	void Disconnect(const char *pReason);
	// Network work, received messages, and the input of a new tick.
	void Update();

	void EnterGame();
	void SendPing();
	void RconAuth(const char *pPassword);
	void RconCommand(const char *pLine);
	void RequestServerInfo(const NETADDR *pAddr, int Token);
	// Any packed message, NETSENDFLAG_* flags. 0, or -1 when the packer
	// overflowed or the network refused the chunk.
	int SendMsg(const CPacker *pMsg, int Flags);
	int SendConnless(const NETADDR *pAddr, const void *pData, int Size);

	EState State() const { return m_State; }
	// Why the client went offline: the server's reason or its own refusal.
	const char *ErrorString() const { return m_aError; }

	const std::string &MapName() const { return m_MapName; }
	const std::vector<unsigned char> &MapData() const { return m_vMapData; }
	// The newest stored snapshot, or null.
	const CSnapshot *Snapshot() const;
	// Its tick, which every input acknowledges; -1 before the first.
	int SnapshotTick() const { return m_AckedTick; }
	const CSnapshotStorage &Snapshots() const { return m_Snapshots; }
	int LastInputTimingTick() const { return m_LastInputTimingTick; }
	int LastInputTimeLeft() const { return m_LastInputTimeLeft; }
	int LastPingMs() const { return m_LastPingMs; }
	const CServerInfo &ServerInfo() const { return m_ServerInfo; }
	const CServerInfo &BrowseInfo() const { return m_BrowseInfo; }
	int BrowseInfoToken() const { return m_BrowseInfoToken; }
	const CRcon &Rcon() const { return m_Rcon; }
	const CStats &Stats() const { return m_Stats; }

private:
	enum
	{
		// Ticks an input is sent ahead of the estimated server tick.
		INPUT_LEAD_TICKS = 2,
		NET_VERSION_SIZE = 64,
		PASSWORD_SIZE = 128,
		ERROR_SIZE = 256,
	};

	CNetClient m_Net;
	ITestClientHooks m_DefaultHooks;
	ITestClientHooks *m_pHooks = &m_DefaultHooks;
	TIME_SOURCE m_pfnNow = time_ticks;
	EState m_State = STATE_OFFLINE;
	char m_aError[ERROR_SIZE] = "";

	char m_aNetVersion[NET_VERSION_SIZE] = "";
	char m_aPassword[PASSWORD_SIZE] = "";
	int m_ClientVersion = 0;

	// The map announced last and what of it arrived.
	std::string m_MapName;
	int m_MapSize = 0;
	int m_MapChunksPerRequest = 0;
	int m_MapChunkSize = 0;
	SHA256_SUM m_MapSha256 = {};
	int m_MapChunksSinceRequest = 0;
	std::vector<unsigned char> m_vMapData;

	// Snapshots: the stored delta bases, the parts of one being received, and
	// the tick estimate taken from the newest.
	CSnapshotDelta m_SnapshotDelta;
	CSnapshotStorage m_Snapshots;
	int m_AckedTick = -1;
	int64_t m_AckedTickTime = 0;
	int m_InputTick = -1; // the estimated tick of the last input sent
	int m_PartsTick = -1;
	int m_NumParts = 0;
	int m_PartsReceived = 0;
	bool m_aPartReceived[SNAPSHOT_MAX_PARTS] = {};
	int m_PartsSize = 0;
	alignas(int) unsigned char m_aParts[SNAPSHOT_MAX_PARTS * SNAPSHOT_PART_SIZE];
	alignas(int) unsigned char m_aDelta[CSnapshotDelta::MAX_DELTA_SIZE];
	alignas(int) unsigned char m_aSnapshot[CSnapshot::MAX_SIZE];
	int m_aInput[MAX_INPUT_SIZE] = {};
	int m_NumInputInts = 0;

	int m_LastInputTimingTick = -1;
	int m_LastInputTimeLeft = 0;
	int64_t m_PingSendTime = 0;
	int m_LastPingMs = -1;
	CServerInfo m_ServerInfo;
	CServerInfo m_BrowseInfo;
	int m_BrowseInfoToken = -1;
	CRcon m_Rcon;
	CStats m_Stats;

	int SendSystem(int MsgId, int Flags);
	void ResetSession();
	void ResetSnapshots();
	void UpdateState();
	void SendInfo();
	void ReceiveAll();
	void ProcessChunk(const CNetChunk *pChunk);
	void ProcessConnless(const CNetChunk *pChunk);
	// False for a message the client leaves to its caller.
	bool ProcessSystemMessage(int MsgId, CUnpacker *pUnpacker);

	void OnMapChange(CUnpacker *pUnpacker);
	void OnMapData(CUnpacker *pUnpacker);
	bool CheckMapChunk(int Size);
	void FinishMap();
	void OnConnectionReady();

	void OnSnap(CUnpacker *pUnpacker);
	// Starts collecting the parts of a new tick; giving up an unfinished one is a drop.
	void StartParts(int Tick, int NumParts);
	void OnSnapSingle(CUnpacker *pUnpacker);
	void OnSnapEmpty(CUnpacker *pUnpacker);
	// Applies a compressed delta (size 0: nothing changed) to its base and stores the result.
	void ApplySnapshot(int Tick, int DeltaOffset, const unsigned char *pData, int Size, const unsigned *pCrc);
	bool FindBase(int64_t BaseTick, const CSnapshot **ppBase) const;
	int UnpackDelta(const CSnapshot *pBase, const unsigned char *pData, int Size);
	void StoreSnapshot(int Tick, int BaseTick, int Size);
	int EstimatedTick() const;
	void SendInputIfDue();

	void OnInputTiming(CUnpacker *pUnpacker);
	void OnPingReply();
	void OnRconAuthOff();
	void OnRconLine(CUnpacker *pUnpacker);
	void OnRconCmdAdd(CUnpacker *pUnpacker);
	void OnRconCmdRem(CUnpacker *pUnpacker);
	void OnMapListEntry(CUnpacker *pUnpacker, bool Add);
	void OnServerInfo(CUnpacker *pUnpacker);
	static bool ReadServerInfo(CUnpacker *pUnpacker, CServerInfo *pInfo, bool WithPlayers);
};

#endif
