/*
 * Runs the server's life from start-up to shutdown and keeps one record per client slot. RunStart
 * loads the map, opens the socket and starts the game; each RunPass then changes the map if asked,
 * runs the ticks that are due, sends snapshots and reads the network; RunEnd takes it all down.
 * The network calls back when a client comes or goes, and those callbacks move the slot between
 * STATE_EMPTY and STATE_AUTH, while the message handlers raise it further. That state decides what
 * the accessors reveal and who gets a broadcast.
 */
#include "server.h"

#include <base/system.h>
#include <engine/shared/config.h>

#include <algorithm>

// Copies at most DstSize - 1 bytes, cut before a character that would not fit whole.
static void server_copy_utf8(char *pDst, const char *pSrc, int DstSize)
{
	// One byte stays reserved for the terminator. With DstSize 16, a two-byte character that
	// starts at offset 14 would need offset 15 as well, so Length becomes 14 and the character is
	// left out.
	const int Length = utf8_fit(pSrc, DstSize - 1);
	mem_copy(pDst, pSrc, Length);
	pDst[Length] = 0;
}

// The part after the last slash or backslash; one in the last place does not count.
static const char *server_map_base_name(const char *pMapName)
{
	const char *pBase = pMapName;
	// Testing p[1] ends the scan before the last character, so "sub/dm1" gives "dm1" but "sub/"
	// stays whole. An empty string stops at p[0], before p[1] is read.
	for(const char *p = pMapName; p[0] && p[1]; p++)
		if(p[0] == '/' || p[0] == '\\')
			pBase = p + 1;
	return pBase;
}

CServer::~CServer()
{
	// Lines printed during the rest of the teardown must not reach this object.
	if(m_pConsole)
		m_pConsole->RemovePrintCallback(m_PrintCBIndex);
}

void CServer::SetTimeSource(TIME_SOURCE pfnNow)
{
	// The components compare times with their own copy of the clock, so all of them must switch
	// together.
	m_pfnNow = pfnNow;
	m_IDPool.SetTimeSource(pfnNow);
	m_NetServer.SetTimeSource(pfnNow);
	m_Econ.SetTimeSource(pfnNow);
	m_Register.SetTimeSource(pfnNow);
}

void CServer::Print(int Level, const char *pText) const
{
	m_pConsole->Print(Level, "server", pText);
}

int64_t CServer::TickStartTime(int Tick) const
{
	// Multiplying before dividing keeps the rounding error below one clock unit instead of letting
	// it grow with each tick. With a clock of 1000000 units a second and 50 ticks a second, tick 3
	// starts 60000 units after the game start.
	return m_GameStartTime + (int64_t)Tick * time_ticks_per_second() / TICK_SPEED;
}

// Clients

const char *CServer::ClientName(int ClientID) const
{
	// The range is tested first because IsEmpty indexes the slots without a check of its own.
	if(ClientID < 0 || ClientID >= MAX_CLIENTS || IsEmpty(ClientID))
		return "(invalid)";
	return IsInGame(ClientID) ? m_aClients[ClientID].m_aName : "(connecting)";
}

const char *CServer::ClientClan(int ClientID) const
{
	// IsInGame checks the range too, so an id outside the slots gets the same neutral answer as a
	// client that is still connecting.
	return IsInGame(ClientID) ? m_aClients[ClientID].m_aClan : "";
}

int CServer::ClientCountry(int ClientID) const
{
	return IsInGame(ClientID) ? m_aClients[ClientID].m_Country : -1;
}

bool CServer::ClientIngame(int ClientID) const
{
	return IsInGame(ClientID);
}

bool CServer::GetClientInfo(int ClientID, CClientInfo *pInfo) const
{
	dbg_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "client_id is not valid");
	dbg_assert(pInfo != nullptr, "info can not be null");
	if(!IsInGame(ClientID))
		return false;
	pInfo->m_pName = m_aClients[ClientID].m_aName;
	pInfo->m_Latency = m_aClients[ClientID].m_Latency;
	return true;
}

void CServer::GetClientAddrString(int ClientID, char *pAddrStr, int Size) const
{
	// When the client is not in the game the buffer keeps its old contents, so the caller has to
	// fill it beforehand if it reads it regardless.
	if(IsInGame(ClientID))
		net_addr_to_text(m_NetServer.ClientAddr(ClientID), pAddrStr, Size, 0);
}

int CServer::GetClientVersion(int ClientID) const
{
	return IsInGame(ClientID) ? m_aClients[ClientID].m_Version : 0;
}

void CServer::GetClientAddr(int ClientID, NETADDR *pAddr) const
{
	if(IsInGame(ClientID))
		*pAddr = *m_NetServer.ClientAddr(ClientID);
}

const NETADDR *CServer::ClientAddress(int ClientID) const
{
	// Clients still in the handshake have an address here, unlike in GetClientAddr, which answers
	// only for those in the game.
	if(ClientID < 0 || ClientID >= MAX_CLIENTS || IsEmpty(ClientID))
		return nullptr;
	return m_NetServer.ClientAddr(ClientID);
}

int CServer::GetAuthedState(int ClientID) const
{
	dbg_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "client_id is not valid");
	return m_aClients[ClientID].m_Authed;
}

const char *CServer::GetAuthName(int ClientID) const
{
	// A client without a login falls through the switch and gets nullptr, which callers must
	// expect.
	switch(GetAuthedState(ClientID))
	{
	case AUTHED_MOD: return "default_mod";
	case AUTHED_ADMIN: return "default_admin";
	}
	return nullptr;
}

bool CServer::IsClientBanned(int ClientID)
{
	dbg_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "client_id is not valid");
	return m_ServerBan.IsBanned(m_NetServer.ClientAddr(ClientID), nullptr, 0, nullptr);
}

void CServer::Kick(int ClientID, const char *pReason)
{
	if(ClientID < 0 || ClientID >= MAX_CLIENTS || IsEmpty(ClientID))
	{
		Print(IConsole::PRINTLEVEL_STANDARD, "invalid client id to kick");
		return;
	}
	// OnRconCommand puts the issuer's id here while its line runs, which is how a kick knows who
	// asked for it.
	if(ClientID == m_RconClientID)
	{
		Print(IConsole::PRINTLEVEL_STANDARD, "you can't kick yourself");
		return;
	}
	// Equal levels may kick each other.
	if(m_aClients[ClientID].m_Authed > m_RconAuthLevel)
	{
		Print(IConsole::PRINTLEVEL_STANDARD, "kick command denied");
		return;
	}
	m_NetServer.Drop(ClientID, pReason);
}

// Sends to one client, or with -1 to those in the game, and returns -1 without recording anything
// when the message or the client id is unusable. A single receiver only needs an occupied slot,
// since the handshake itself goes through here.
int CServer::SendMsg(CMsgPacker *pMsg, int Flags, int ClientID)
{
	if(!pMsg)
		return -1;
	if(ClientID != -1 && (ClientID < 0 || ClientID >= MaxClients() || IsEmpty(ClientID)))
		return -1;

	CNetChunk Packet = {};
	Packet.m_ClientID = ClientID;
	Packet.m_pData = pMsg->Data();
	Packet.m_DataSize = pMsg->Size();
	// The network's flag values differ: its 2 marks a connectionless packet.
	if(Flags & MSGFLAG_VITAL)
		Packet.m_Flags |= NETSENDFLAG_VITAL;
	if(Flags & MSGFLAG_FLUSH)
		Packet.m_Flags |= NETSENDFLAG_FLUSH;

	// Recording comes before the choice of receivers, so a broadcast enters the demo once, not
	// once per client, and a message marked MSGFLAG_NOSEND can still be recorded.
	if(!(Flags & MSGFLAG_NORECORD))
		m_DemoRecorder.RecordMessage(pMsg->Data(), pMsg->Size());
	if(Flags & MSGFLAG_NOSEND)
		return 0;

	if(ClientID != -1)
	{
		m_NetServer.Send(&Packet);
		return 0;
	}
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(!IsInGame(i) || m_aClients[i].m_Quitting)
			continue;
		Packet.m_ClientID = i;
		m_NetServer.Send(&Packet);
	}
	return 0;
}

void CServer::GetMapInfo(char *pMapName, int MapNameSize, int *pMapSize, SHA256_SUM *pSha256, unsigned *pMapCrc) const
{
	// Clients get the name without its folders: "sub/dm1" is announced as "dm1".
	str_copy(pMapName, server_map_base_name(g_Config.m_SvMap), MapNameSize);
	*pMapSize = (int)m_vCurrentMapData.size();
	*pSha256 = m_CurrentMapSha256;
	*pMapCrc = m_CurrentMapCrc;
}

// Stores the name only if it passes every test, so a refusal leaves the old name in place and
// SetClientName can try another.
bool CServer::TrySetClientName(int ClientID, const char *pName)
{
	char aTrimmed[64];
	str_copy(aTrimmed, utf8_skip_whitespace(pName), sizeof(aTrimmed));
	utf8_trim_right(aTrimmed);
	// A leading slash would read as a chat command.
	if(aTrimmed[0] == 0 || aTrimmed[0] == '/')
		return false;
	// The client's own slot is skipped, or it could not take again a name that looks like its
	// present one. Slots below STATE_READY do not block a name.
	for(int i = 0; i < MAX_CLIENTS; i++)
		if(i != ClientID && IsReady(i) && utf8_compare_confusable(aTrimmed, m_aClients[i].m_aName) == 0)
			return false;

	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "'%s' -> '%s'", pName, aTrimmed);
	Print(IConsole::PRINTLEVEL_DETAIL, aBuf);
	server_copy_utf8(m_aClients[ClientID].m_aName, aTrimmed, sizeof(m_aClients[ClientID].m_aName));
	return true;
}

void CServer::SetClientName(int ClientID, const char *pName)
{
	if(!IsReady(ClientID) || !pName)
		return;
	char aName[MAX_NAME_LENGTH];
	server_copy_utf8(aName, pName, sizeof(aName));
	// At most 63 other names stand in the way, each of one number.
	for(int i = 1; !TrySetClientName(ClientID, aName); i++)
	{
		// The number goes in front of the original name, so shortening cuts the end of the name
		// and never the number. If "bob" is taken the tries are "(1)bob", "(2)bob" and so on; an
		// empty name becomes "(1)", and "/x" becomes "(1)/x", which no longer starts with a slash.
		char aNumbered[MAX_NAME_LENGTH + 16];
		str_format(aNumbered, sizeof(aNumbered), "(%d)%s", i, pName);
		server_copy_utf8(aName, aNumbered, sizeof(aName));
	}
}

void CServer::SetClientClan(int ClientID, const char *pClan)
{
	if(IsReady(ClientID) && pClan)
		server_copy_utf8(m_aClients[ClientID].m_aClan, pClan, sizeof(m_aClients[ClientID].m_aClan));
}

void CServer::SetClientCountry(int ClientID, int Country)
{
	if(IsReady(ClientID))
		m_aClients[ClientID].m_Country = Country;
}

void CServer::SetClientScore(int ClientID, int Score)
{
	if(IsReady(ClientID))
		m_aClients[ClientID].m_Score = Score;
}

void *CServer::SnapNewItem(int Type, int ID, int Size)
{
	dbg_assert(ID <= CSnapshot::MAX_ID, "incorrect id");
	// A negative id yields no item, so the caller must test the result before writing to it.
	if(ID < 0)
		return nullptr;
	return m_SnapshotBuilder.NewItem(Type, ID, Size);
}

// Client records and network callbacks

int CServer::NumClients() const
{
	int Num = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
		Num += IsEmpty(i) ? 0 : 1;
	return Num;
}

void CServer::ResetClientForMap(int ClientID)
{
	CClient &Client = m_aClients[ClientID];
	// Ticks count from 0 again after a map change. An input left over from tick 500 of the old map
	// would otherwise be played when the new map reaches tick 500; -1 matches no tick.
	for(int i = 0; i < INPUT_RING_SIZE; i++)
		Client.m_aInputs[i].m_GameTick = Client.m_aInputTicks[i] = -1;
	Client.m_CurrentInput = 0;
	mem_zero(&Client.m_LatestInput, sizeof(Client.m_LatestInput));
	Client.m_Snapshots.PurgeAll();
	Client.m_LastAckedSnapshot = -1;
	Client.m_LastInputTick = -1;
	Client.m_SnapRate = SNAPRATE_INIT;
	Client.m_Score = 0;
	// The download starts over from the first chunk, since a finished one had left -1 here.
	Client.m_MapChunk = 0;
}

void CServer::ClearClientIdentity(int ClientID)
{
	// A map change does not come through here, so names and rcon logins outlast it. The state is
	// left to the caller.
	CClient &Client = m_aClients[ClientID];
	Client.m_NoRconNote = false;
	Client.m_Quitting = false;
	Client.m_aName[0] = 0;
	Client.m_aClan[0] = 0;
	Client.m_Country = -1;
	Client.m_Authed = AUTHED_NO;
	Client.m_AuthTries = 0;
	Client.m_pRconCmdToSend = nullptr;
	Client.m_pMapListEntryToSend = nullptr;
	Client.m_Snapshots.PurgeAll();
}

int CServer::NewClientCallback(int ClientID, void *pUser)
{
	CServer *pThis = static_cast<CServer *>(pUser);
	// The slot may still hold values from its last user, so it is cleaned before the game hears of
	// the new client.
	pThis->ClearClientIdentity(ClientID);
	pThis->m_aClients[ClientID].m_State = STATE_AUTH;
	pThis->ResetClientForMap(ClientID);
	pThis->m_pGameServer->NetClientJoined(ClientID);
	return 0;
}

int CServer::DelClientCallback(int ClientID, const char *pReason, void *pUser)
{
	CServer *pThis = static_cast<CServer *>(pUser);
	CClient &Client = pThis->m_aClients[ClientID];
	char aAddr[NETADDR_MAXSTRSIZE];
	net_addr_to_text(pThis->m_NetServer.ClientAddr(ClientID), aAddr, sizeof(aAddr), 1);
	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "client dropped. cid=%d addr=%s reason='%s'", ClientID, aAddr, pReason);
	pThis->Print(IConsole::PRINTLEVEL_STANDARD, aBuf);

	// What the game broadcasts while it lets the player go skips this client.
	if(Client.m_State >= STATE_READY)
	{
		Client.m_Quitting = true;
		pThis->m_pGameServer->ClientDropped(ClientID, pReason);
	}
	// The identity is wiped only after ClientDropped, so the game can still look up the name for
	// its farewell. NetClientLeft follows for every dropped client, including one that never got
	// as far as STATE_READY.
	pThis->ClearClientIdentity(ClientID);
	Client.m_State = STATE_EMPTY;
	pThis->m_pGameServer->NetClientLeft(ClientID, pReason);
	return 0;
}

// The loop

NETBINDADDR CServer::BindAddr() const
{
	NETBINDADDR Bind;
	if(g_Config.m_Bindaddr[0] && net_host_lookup_bind(g_Config.m_Bindaddr, g_Config.m_SvPort, &Bind) == 0)
		return Bind;
	if(g_Config.m_Bindaddr[0])
		log_message("server", "couldn't resolve bindaddr '%s', binding every address", g_Config.m_Bindaddr);
	// Reached with an empty bindaddr and also when the lookup failed, so a mistyped address does
	// not keep the server from starting.
	NETADDR Any = {};
	Any.type = NETTYPE_ALL;
	Any.port = (uint16_t)g_Config.m_SvPort;
	return net_bind_addr(&Any);
}

bool CServer::RunStart()
{
	if(g_Config.m_Debug)
		UuidManager().DebugDump();
	m_PrintCBIndex = m_pConsole->RegisterPrintCallback(g_Config.m_ConsoleOutputLevel, SendRconLineAuthed, this);
	BuildMapList();

	if(!LoadMap(g_Config.m_SvMap))
	{
		log_message("server", "failed to load map. mapname='%s'", g_Config.m_SvMap);
		return false;
	}
	// SendMap announces this number and OnRequestMapData sends by it, so both must use the same
	// value.
	m_MapChunksPerRequest = g_Config.m_SvMapDownloadSpeed;

	const NETBINDADDR Bind = BindAddr();
	if(!m_NetServer.Open(&Bind, &m_ServerBan, g_Config.m_SvMaxClients, g_Config.m_SvMaxClientsPerIp))
	{
		log_message("server", "couldn't open socket. port %d might already be in use", g_Config.m_SvPort);
		return false;
	}
	// The callbacks must be in place before the first network update, because they are what
	// prepares a slot for its client.
	m_NetServer.SetCallbacks(NewClientCallback, DelClientCallback, this);
	m_Econ.Init(m_pConsole, &m_ServerBan);

	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "server name is '%s'", g_Config.m_SvName);
	Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
	m_pGameServer->Init();
	str_format(aBuf, sizeof(aBuf), "version %s", m_pGameServer->NetVersionString());
	Print(IConsole::PRINTLEVEL_STANDARD, aBuf);

	// Runs what start-up deferred until the map is there, such as record and ban.
	m_pConsole->StoreCommands(false);

	if(m_GeneratedRconPassword)
	{
		// The operator alone sees it: it goes to no log sink.
		str_format(aBuf, sizeof(aBuf), "| rcon password: '%s' |", g_Config.m_SvRconPassword);
		log_sink_stdout("+-------------------------+");
		log_sink_stdout(aBuf);
		log_sink_stdout("+-------------------------+");
	}
	// Taken last, so the time spent on loading and initialising does not turn into a backlog of
	// ticks.
	m_GameStartTime = m_pfnNow();
	return true;
}

void CServer::ChangeMap()
{
	// Cleared before the attempt, so a failed reload is not repeated in every pass.
	m_MapReload = false;
	if(!LoadMap(g_Config.m_SvMap))
	{
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "failed to load map. mapname='%s'", g_Config.m_SvMap);
		Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
		// The old map stays, and the change is not tried again.
		str_copy(g_Config.m_SvMap, m_aCurrentMap, sizeof(g_Config.m_SvMap));
		return;
	}

	// The old game has to be asked before its shutdown who was watching; OnReady later passes the
	// answer to the new game.
	bool aSpectators[MAX_CLIENTS];
	for(int i = 0; i < MAX_CLIENTS; i++)
		aSpectators[i] = m_pGameServer->IsClientSpectator(i);
	m_pGameServer->Shutdown(false);
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		// A client in STATE_AUTH has not been sent a map yet and will get the new one from OnInfo.
		if(m_aClients[i].m_State <= STATE_AUTH)
			continue;
		SendMap(i);
		ResetClientForMap(i);
		m_aClients[i].m_State = aSpectators[i] ? STATE_CONNECTING_AS_SPEC : STATE_CONNECTING;
	}
	// Start time and tick number are reset together, because TickStartTime combines them.
	m_GameStartTime = m_pfnNow();
	m_CurrentGameTick = 0;
	Kernel()->ReregisterInterface("gameserver", m_pGameServer);
	m_pGameServer->Init();
}

// Catches up on all ticks that are due. If 45 ms have gone by since the current tick began, the
// next ones were due at 20 and 40 ms, so two run and the one at 60 ms waits.
int CServer::RunTicks(int64_t Now)
{
	int NumTicks = 0;
	while(TickStartTime(m_CurrentGameTick + 1) < Now)
	{
		m_CurrentGameTick++;
		NumTicks++;
		for(int i = 0; i < MAX_CLIENTS; i++)
		{
			if(IsEmpty(i))
				continue;
			const CClient &Client = m_aClients[i];
			// The position found in the tick array is also the position of the input in m_aInputs.
			// The end pointer means that no input came for this tick.
			const int *pTick = std::find(Client.m_aInputTicks, Client.m_aInputTicks + INPUT_RING_SIZE, m_CurrentGameTick);
			if(pTick != Client.m_aInputTicks + INPUT_RING_SIZE && IsInGame(i))
				m_pGameServer->ClientPredictedInput(i, Client.m_aInputs[pTick - Client.m_aInputTicks].m_aData);
		}
		m_pGameServer->Tick();
	}
	return NumTicks;
}

void CServer::PumpNetwork()
{
	m_NetServer.Update();
	CNetChunk Packet;
	int ResponseToken;
	while(m_NetServer.Recv(&Packet, &ResponseToken))
	{
		// The masters' messages come first; what they leave may be an info request.
		if(!(Packet.m_Flags & NETSENDFLAG_CONNLESS))
			ProcessClientPacket(&Packet);
		else if(!m_Register.ProcessPacket(&Packet, ResponseToken))
			ProcessServerInfoRequest(&Packet, ResponseToken);
	}
	m_ServerBan.Update();
	m_Econ.Update();
}

void CServer::RunPass()
{
	if(StopSignalled())
		return;
	// Read before a possible map change, so the new start time is not earlier than Now.
	const int64_t Now = m_pfnNow();
	if(str_compare(g_Config.m_SvMap, m_aCurrentMap) != 0 || m_MapReload || m_CurrentGameTick > MAX_GAME_TICK)
		ChangeMap();
	// The fresh start time of a new map leaves no tick due in this pass.
	if(RunTicks(Now) > 0)
	{
		// Without high bandwidth, snapshots go out on even ticks only, at most 25 a second. After
		// a catch-up of several ticks the parity of the last one decides, and one snapshot covers
		// them all.
		if(g_Config.m_SvHighBandwidth || m_CurrentGameTick % 2 == 0)
			DoSnapshot();
		// These two pick their clients by tick number, so they run only in passes that advanced
		// it.
		UpdateClientRconCommands();
		UpdateClientMapListEntries();
	}
	m_Register.Update(m_NetServer.Socket().type);
	PumpNetwork();

	if(g_Config.m_SvShutdownWhenEmpty && NumClients() == 0)
		m_RunServer = false;
	// The wait ends early when a packet arrives; the limit keeps the loop returning in time for
	// the next tick.
	net_wait_readable(m_NetServer.Socket(), m_PassWaitMs);
}

bool CServer::StopSignalled()
{
	const int Signal = signal_stop_received();
	if(Signal == 0)
		return false;
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), "shutting down on signal %d", Signal);
	Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
	// The loop ends as the shutdown command ends it, so the steps after it save what is pending.
	m_RunServer = false;
	return true;
}

void CServer::RunEnd()
{
	// Clients are dropped while the game still runs, because DelClientCallback calls into it.
	for(int i = 0; i < MAX_CLIENTS; i++)
		if(!IsEmpty(i))
			m_NetServer.Drop(i, "Server shutdown");
	m_Econ.Shutdown();
	m_pGameServer->Shutdown(true);
	m_DemoRecorder.Stop();
	m_pMap->Unload();
	// Clearing alone would keep the vector's memory, hence the request to shrink it.
	m_vCurrentMapData.clear();
	m_vCurrentMapData.shrink_to_fit();
}

int CServer::Run()
{
	// A failed start returns without RunEnd, as the game may not have been initialised yet.
	if(!RunStart())
		return -1;
	while(m_RunServer)
		RunPass();
	RunEnd();
	return 0;
}
