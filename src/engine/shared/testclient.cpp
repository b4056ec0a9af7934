/*
 * Plays the client side of a game connection without a game: it connects, downloads the map,
 * enters, receives snapshots and sends input. The caller runs Update repeatedly, which pumps the
 * network, handles received packets, follows the connection state and sends input when a new tick
 * is due. m_State moves from connecting through loading, loaded and entering to in-game, and
 * handlers ignore messages that do not suit it. Snapshots arrive as deltas against stored earlier
 * ones, and the tick of the last good one is acknowledged with the next input. Messages not
 * handled here go to the hooks.
 */
#include "testclient.h"

#include "compression.h"

#include <base/system.h>

#include <algorithm>

// By default the game is entered at once. An override may hold back and call EnterGame later, as
// the state stays STATE_ENTERING until then.
void ITestClientHooks::OnConnectionReady(CTestClient *pClient)
{
	pClient->EnterGame();
}

void CTestClient::SetTimeSource(TIME_SOURCE pfnNow)
{
	m_pfnNow = pfnNow;
	// The network has to share the clock, or its timing and the tick estimate would drift apart
	// under a substituted time.
	m_Net.SetTimeSource(pfnNow);
}

void CTestClient::SetInfo(const char *pNetVersion, const char *pPassword, int ClientVersion)
{
	// These are sent once, when the connection comes online, so a later change has no effect on
	// the running session.
	str_copy(m_aNetVersion, pNetVersion, sizeof(m_aNetVersion));
	str_copy(m_aPassword, pPassword, sizeof(m_aPassword));
	m_ClientVersion = ClientVersion;
}

void CTestClient::SetInput(const int *pData, int NumInts)
{
	// A negative count becomes 0 and ints beyond the maximum are dropped. The input is kept and
	// sent again for each new tick until replaced.
	m_NumInputInts = std::clamp(NumInts, 0, (int)MAX_INPUT_SIZE);
	mem_copy(m_aInput, pData, m_NumInputInts * sizeof(int));
}

bool CTestClient::Open(const NETBINDADDR *pBindAddr)
{
	return m_Net.Open(pBindAddr, 0);
}

bool CTestClient::Connect(const NETADDR *pAddr)
{
	// A refused connect returns before anything is reset, so the state and data of the previous
	// session remain.
	if(m_Net.Connect(pAddr) != 0)
		return false;
	ResetSession();
	m_State = STATE_CONNECTING;
	return true;
}

void CTestClient::Disconnect(const char *pReason)
{
	m_Net.Disconnect(pReason);
	str_copy(m_aError, pReason, sizeof(m_aError));
	// Going offline here makes UpdateState return early, so the reason just stored is not
	// overwritten by the network's own error text.
	m_State = STATE_OFFLINE;
}

void CTestClient::Update()
{
	// Receiving comes before the input, so an input sent in this call already acknowledges
	// snapshots that arrived in it.
	m_Net.Update();
	ReceiveAll();
	UpdateState();
	SendInputIfDue();
}

void CTestClient::EnterGame()
{
	// Accepted only between the server's ready message and entering, so a second call sends
	// nothing.
	if(m_State != STATE_ENTERING)
		return;
	SendSystem(NETMSG_ENTERGAME, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH);
	m_State = STATE_INGAME;
}

void CTestClient::SendPing()
{
	// The time is noted only for a ping that was really sent. A second ping before the reply
	// replaces it, and the reply is then measured from the later one.
	if(SendSystem(NETMSG_PING, NETSENDFLAG_FLUSH) == 0)
		m_PingSendTime = m_pfnNow();
}

void CTestClient::RconAuth(const char *pPassword)
{
	CMsgPacker Msg(NETMSG_RCON_AUTH, true);
	Msg.AddString(pPassword);
	SendMsg(&Msg, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH);
}

void CTestClient::RconCommand(const char *pLine)
{
	CMsgPacker Msg(NETMSG_RCON_CMD, true);
	Msg.AddString(pLine);
	SendMsg(&Msg, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH);
}

// Needs no session. The token is the caller's means to match a reply, as it is compared with
// nothing here and ends up in m_BrowseInfoToken.
void CTestClient::RequestServerInfo(const NETADDR *pAddr, int Token)
{
	CPacker Packer;
	Packer.AddRaw(SERVERBROWSE_GETINFO, sizeof(SERVERBROWSE_GETINFO));
	Packer.AddInt(Token);
	SendConnless(pAddr, Packer.Data(), Packer.Size());
}

// Returns -1 for a message that failed to pack or while the connection is not online, so callers
// need no check of their own.
int CTestClient::SendMsg(const CPacker *pMsg, int Flags)
{
	if(pMsg->Error() || m_Net.State() != NETSTATE_ONLINE)
		return -1;
	CNetChunk Chunk = {};
	Chunk.m_ClientID = 0;
	Chunk.m_Flags = Flags;
	Chunk.m_DataSize = pMsg->Size();
	Chunk.m_pData = pMsg->Data();
	return m_Net.Send(&Chunk);
}

int CTestClient::SendConnless(const NETADDR *pAddr, const void *pData, int Size)
{
	CNetChunk Chunk = {};
	Chunk.m_ClientID = -1;
	Chunk.m_Address = *pAddr;
	Chunk.m_Flags = NETSENDFLAG_CONNLESS;
	Chunk.m_DataSize = Size;
	Chunk.m_pData = pData;
	return m_Net.Send(&Chunk);
}

// The pointer belongs to the storage. It can dangle after the next Update, since a newer snapshot
// or a map change may free it. It is null before the first snapshot.
const CSnapshot *CTestClient::Snapshot() const
{
	return m_Snapshots.m_pLast ? m_Snapshots.m_pLast->m_pSnap : nullptr;
}

int CTestClient::SendSystem(int MsgId, int Flags)
{
	const CMsgPacker Msg(MsgId, true);
	return SendMsg(&Msg, Flags);
}

// Clears what belongs to one connection. The statistics and the last server infos are kept across
// connections.
void CTestClient::ResetSession()
{
	m_aError[0] = 0;
	m_MapName.clear();
	m_vMapData.clear();
	ResetSnapshots();
	m_LastInputTimingTick = -1;
	m_LastInputTimeLeft = 0;
	m_PingSendTime = 0;
	m_Rcon = CRcon();
}

void CTestClient::ResetSnapshots()
{
	m_Snapshots.PurgeAll();
	// -1 stands for no snapshot yet: every tick from 0 up then counts as new, and no input is
	// sent.
	m_AckedTick = -1;
	m_AckedTickTime = 0;
	m_InputTick = -1;
	m_PartsTick = -1;
	// With 0 parts expected, even a part carrying tick -1, which would match m_PartsTick, is
	// refused by the count check in OnSnap.
	m_NumParts = 0;
	m_PartsReceived = 0;
}

void CTestClient::UpdateState()
{
	if(m_State == STATE_OFFLINE)
		return;
	const int NetState = m_Net.State();
	// The network gave up by itself, for example because the server closed the connection, so its
	// error text becomes the reason.
	if(NetState == NETSTATE_OFFLINE)
	{
		str_copy(m_aError, m_Net.ErrorString(), sizeof(m_aError));
		m_State = STATE_OFFLINE;
	}
	else if(m_State == STATE_CONNECTING && NetState == NETSTATE_ONLINE)
		SendInfo();
}

void CTestClient::SendInfo()
{
	CMsgPacker Msg(NETMSG_INFO, true);
	Msg.AddString(m_aNetVersion);
	Msg.AddString(m_aPassword);
	Msg.AddInt(m_ClientVersion);
	SendMsg(&Msg, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH);
	// From here on OnMapChange accepts the server's map announcement.
	m_State = STATE_LOADING;
}

void CTestClient::ReceiveAll()
{
	CNetChunk Chunk;
	while(m_Net.Recv(&Chunk))
	{
		// Counts the payload of every packet, those outside the connection included.
		m_Stats.m_RecvBytes += Chunk.m_DataSize;
		if(Chunk.m_Flags & NETSENDFLAG_CONNLESS)
			ProcessConnless(&Chunk);
		else
			ProcessChunk(&Chunk);
	}
}

void CTestClient::ProcessChunk(const CNetChunk *pChunk)
{
	CUnpacker Unpacker;
	Unpacker.Reset(pChunk->m_pData, pChunk->m_DataSize);
	int MsgId;
	bool System;
	CUuid Uuid;
	CPacker Answer;
	const int Result = UnpackMessageId(&MsgId, &System, &Uuid, &Unpacker, &Answer, false);
	if(Result == UNPACKMESSAGE_ERROR)
		return;
	if(Result == UNPACKMESSAGE_ANSWER)
	{
		SendMsg(&Answer, NETSENDFLAG_VITAL);
		return;
	}
	// A system message unknown here falls through to the hook, with the unpacker standing just
	// behind the message id.
	if(System && ProcessSystemMessage(MsgId, &Unpacker))
		return;
	m_pHooks->OnMessage(this, MsgId, System, &Unpacker);
}

void CTestClient::ProcessConnless(const CNetChunk *pChunk)
{
	const unsigned char *pData = static_cast<const unsigned char *>(pChunk->m_pData);
	// The size is tested first so that the comparison cannot read past a short packet. Anything
	// but a server info reply goes to the hook.
	if(pChunk->m_DataSize < SERVERBROWSE_MAGIC_SIZE || mem_compare(pData, SERVERBROWSE_INFO, SERVERBROWSE_MAGIC_SIZE) != 0)
	{
		m_pHooks->OnConnless(this, pChunk);
		return;
	}
	CUnpacker Unpacker;
	Unpacker.Reset(pData + SERVERBROWSE_MAGIC_SIZE, pChunk->m_DataSize - SERVERBROWSE_MAGIC_SIZE);
	const int Token = Unpacker.GetInt();
	// Read into a local first, so a broken reply leaves the last good info and its token in place.
	CServerInfo Info;
	if(!ReadServerInfo(&Unpacker, &Info, true))
		return;
	m_BrowseInfo = Info;
	m_BrowseInfoToken = Token;
	m_Stats.m_BrowseInfos++;
}

// True means the id is handled here, even if the handler rejected the contents. A malformed
// message of these kinds therefore never reaches the hook.
bool CTestClient::ProcessSystemMessage(int MsgId, CUnpacker *pUnpacker)
{
	switch(MsgId)
	{
	case NETMSG_MAP_CHANGE: OnMapChange(pUnpacker); return true;
	case NETMSG_MAP_DATA: OnMapData(pUnpacker); return true;
	case NETMSG_SERVERINFO: OnServerInfo(pUnpacker); return true;
	case NETMSG_CON_READY: OnConnectionReady(); return true;
	case NETMSG_SNAP: OnSnap(pUnpacker); return true;
	case NETMSG_SNAPEMPTY: OnSnapEmpty(pUnpacker); return true;
	case NETMSG_SNAPSINGLE: OnSnapSingle(pUnpacker); return true;
	case NETMSG_INPUTTIMING: OnInputTiming(pUnpacker); return true;
	case NETMSG_RCON_AUTH_ON: m_Rcon.m_Authed = true; return true;
	case NETMSG_RCON_AUTH_OFF: OnRconAuthOff(); return true;
	case NETMSG_RCON_LINE: OnRconLine(pUnpacker); return true;
	case NETMSG_RCON_CMD_ADD: OnRconCmdAdd(pUnpacker); return true;
	case NETMSG_RCON_CMD_REM: OnRconCmdRem(pUnpacker); return true;
	case NETMSG_PING_REPLY: OnPingReply(); return true;
	case NETMSG_MAPLIST_ENTRY_ADD: OnMapListEntry(pUnpacker, true); return true;
	case NETMSG_MAPLIST_ENTRY_REM: OnMapListEntry(pUnpacker, false); return true;
	default: return false;
	}
}

// Map download

void CTestClient::OnMapChange(CUnpacker *pUnpacker)
{
	// The fields must be read in exactly this order, and nothing read is used before the error
	// check below.
	const char *pName = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	pUnpacker->GetInt(); // the CRC: the SHA-256 is the check
	const int Size = pUnpacker->GetInt();
	const int ChunksPerRequest = pUnpacker->GetInt();
	const int ChunkSize = pUnpacker->GetInt();
	const unsigned char *pSha256 = pUnpacker->GetRaw(SHA256_DIGEST_LENGTH);
	if(pUnpacker->Error() || m_State < STATE_LOADING)
		return;
	// CheckMapChunk works out the due size from these two numbers, which makes no sense for such
	// values.
	if(Size < 0 || ChunkSize <= 0)
	{
		Disconnect("map change with a negative size or no chunk size");
		return;
	}
	m_MapName = pName;
	m_MapSize = Size;
	m_MapChunksPerRequest = ChunksPerRequest;
	m_MapChunkSize = ChunkSize;
	mem_copy(m_MapSha256.data, pSha256, SHA256_DIGEST_LENGTH);
	m_vMapData.clear();
	// The new map may start again at low ticks, which ApplySnapshot would refuse as late if the
	// old acknowledged tick stayed.
	ResetSnapshots();
	// A map change during the game also leads back here, and the client goes through loading and
	// entering again.
	m_State = STATE_LOADING;
	m_MapChunksSinceRequest = 0;
	SendSystem(NETMSG_REQUEST_MAP_DATA, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH);
}

void CTestClient::OnMapData(CUnpacker *pUnpacker)
{
	// Counts every chunk received, also one ignored because no download is running.
	m_Stats.m_MapChunks++;
	if(m_State != STATE_LOADING)
		return;
	const int Size = pUnpacker->RemainingSize();
	const unsigned char *pData = pUnpacker->GetRaw(Size);
	if(!CheckMapChunk(Size))
		return;
	m_vMapData.insert(m_vMapData.end(), pData, pData + Size);
	// Tested before the request below, so the chunk that completes the map does not ask for more.
	if((int)m_vMapData.size() == m_MapSize)
	{
		FinishMap();
		return;
	}
	// One request covers a batch of chunks. With 3 per request and 7 chunks, requests go out at
	// the map change and after chunks 3 and 6. A count of 0 or less asks after every chunk.
	if(++m_MapChunksSinceRequest < m_MapChunksPerRequest)
		return;
	m_MapChunksSinceRequest = 0;
	SendSystem(NETMSG_REQUEST_MAP_DATA, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH);
}

// With a chunk size of 1000, a map of 2500 bytes must come as 1000, 1000 and 500. Any other size
// ends the session, so m_vMapData never grows past m_MapSize.
bool CTestClient::CheckMapChunk(int Size)
{
	// Every chunk is a whole chunk size except the last, which is the rest.
	const int Due = std::min(m_MapChunkSize, m_MapSize - (int)m_vMapData.size());
	if(Size == Due)
		return true;
	char aReason[128];
	str_format(aReason, sizeof(aReason), "map chunk of %d bytes where %d were due", Size, Due);
	Disconnect(aReason);
	return false;
}

void CTestClient::FinishMap()
{
	const SHA256_SUM Sha256 = sha256_digest(m_vMapData.data(), m_vMapData.size());
	if(sha256_compare(Sha256, m_MapSha256) != 0)
	{
		// Dropped so that no data failing the check remains to be taken for the map.
		m_vMapData.clear();
		Disconnect("map SHA-256 differs from the announced one");
		return;
	}
	m_State = STATE_LOADED;
	SendSystem(NETMSG_READY, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH);
}

void CTestClient::OnConnectionReady()
{
	if(m_State != STATE_LOADED)
		return;
	// Set before the hook runs, because the default hook calls EnterGame at once, which requires
	// this state.
	m_State = STATE_ENTERING;
	m_pHooks->OnConnectionReady(this);
}

// Snapshots

void CTestClient::OnSnap(CUnpacker *pUnpacker)
{
	// Collects the parts of a snapshot that did not fit one packet. They may arrive in any order,
	// and the last missing one triggers ApplySnapshot.
	const int Tick = pUnpacker->GetInt();
	const int DeltaOffset = pUnpacker->GetInt();
	const int NumParts = pUnpacker->GetInt();
	const int Part = pUnpacker->GetInt();
	const unsigned Crc = (unsigned)pUnpacker->GetInt();
	const int PartSize = pUnpacker->GetInt();
	const unsigned char *pData = pUnpacker->GetRaw(PartSize);
	const bool Last = Part == NumParts - 1;
	// Every part but the last must be full, since its place in m_aParts is its number times the
	// part size. A short one would leave a gap.
	if(pUnpacker->Error() || NumParts < 1 || NumParts > SNAPSHOT_MAX_PARTS || Part < 0 || Part >= NumParts ||
		PartSize < 1 || PartSize > SNAPSHOT_PART_SIZE || (!Last && PartSize != SNAPSHOT_PART_SIZE))
	{
		m_Stats.m_SnapshotDrops++;
		return;
	}
	// Only one set is collected at a time, so a part of any other tick, even an older one, starts
	// afresh.
	if(Tick != m_PartsTick)
		StartParts(Tick, NumParts);
	// A repeated part must not count twice, or the set would seem complete with one still missing.
	if(NumParts != m_NumParts || m_aPartReceived[Part])
		return;
	m_aPartReceived[Part] = true;
	m_PartsReceived++;
	mem_copy(&m_aParts[Part * SNAPSHOT_PART_SIZE], pData, PartSize);
	// Only the last part tells the total: as part 2 with 100 bytes, it gives two full parts plus
	// 100.
	if(Last)
		m_PartsSize = Part * SNAPSHOT_PART_SIZE + PartSize;
	if(m_PartsReceived == m_NumParts)
		ApplySnapshot(Tick, DeltaOffset, m_aParts, m_PartsSize, &Crc);
}

void CTestClient::StartParts(int Tick, int NumParts)
{
	// Parts that make up a complete set were already passed on, so only an unfinished set counts
	// as dropped.
	if(m_PartsReceived > 0 && m_PartsReceived < m_NumParts)
		m_Stats.m_SnapshotDrops++;
	m_PartsTick = Tick;
	m_NumParts = NumParts;
	m_PartsReceived = 0;
	m_PartsSize = 0;
	std::fill(std::begin(m_aPartReceived), std::end(m_aPartReceived), false);
}

void CTestClient::OnSnapSingle(CUnpacker *pUnpacker)
{
	const int Tick = pUnpacker->GetInt();
	const int DeltaOffset = pUnpacker->GetInt();
	const unsigned Crc = (unsigned)pUnpacker->GetInt();
	const int Size = pUnpacker->GetInt();
	const unsigned char *pData = pUnpacker->GetRaw(Size);
	if(pUnpacker->Error())
	{
		m_Stats.m_SnapshotDrops++;
		return;
	}
	// The whole delta is in this message, so it goes straight on without touching the parts being
	// collected.
	ApplySnapshot(Tick, DeltaOffset, pData, Size, &Crc);
}

void CTestClient::OnSnapEmpty(CUnpacker *pUnpacker)
{
	const int Tick = pUnpacker->GetInt();
	const int DeltaOffset = pUnpacker->GetInt();
	if(pUnpacker->Error())
	{
		m_Stats.m_SnapshotDrops++;
		return;
	}
	// Nothing changed since the base. There is no delta to decode and no checksum to compare.
	ApplySnapshot(Tick, DeltaOffset, nullptr, 0, nullptr);
}

void CTestClient::ApplySnapshot(int Tick, int DeltaOffset, const unsigned char *pData, int Size, const unsigned *pCrc)
{
	// Late or repeated snapshots are no news.
	if(m_State != STATE_INGAME || Tick <= m_AckedTick)
		return;
	// Computed in 64 bits because both numbers come from the network and the difference could
	// overflow an int. Tick 500 with offset 3 gives base 497; tick 500 with offset 501 gives -1,
	// the empty base.
	const int64_t BaseTick = (int64_t)Tick - DeltaOffset;
	const CSnapshot *pBase;
	if(!FindBase(BaseTick, &pBase))
	{
		m_Stats.m_SnapshotDrops++;
		return;
	}
	const int SnapSize = UnpackDelta(pBase, pData, Size);
	// The checksum covers the unpacked snapshot, so it also catches a delta applied to the wrong
	// contents. After a drop m_AckedTick stays, and the next input still names the last good tick.
	if(SnapSize < 0 || (pCrc && reinterpret_cast<const CSnapshot *>(m_aSnapshot)->Crc() != *pCrc))
	{
		m_Stats.m_SnapshotDrops++;
		return;
	}
	// The cast loses nothing, as FindBase accepts only -1 to INT32_MAX.
	StoreSnapshot(Tick, (int)BaseTick, SnapSize);
}

bool CTestClient::FindBase(int64_t BaseTick, const CSnapshot **ppBase) const
{
	// Data size and item count 0.
	alignas(int) static const unsigned char s_aEmpty[CSnapshot::HEADER_SIZE] = {};
	if(BaseTick == -1)
	{
		*ppBase = reinterpret_cast<const CSnapshot *>(s_aEmpty);
		return true;
	}
	CSnapshot *pBase;
	// Fails for a base that was never received or has already been purged.
	if(BaseTick < 0 || BaseTick > INT32_MAX || m_Snapshots.Get((int)BaseTick, nullptr, &pBase, nullptr) < 0)
		return false;
	*ppBase = pBase;
	return true;
}

// Leaves the result in m_aSnapshot and returns its size, or a negative number on failure. Size 0
// means the empty delta, which reproduces the base. The buffer is overwritten each time, so a
// snapshot lasts only once StoreSnapshot has added it.
int CTestClient::UnpackDelta(const CSnapshot *pBase, const unsigned char *pData, int Size)
{
	const void *pDelta = m_SnapshotDelta.EmptyDelta();
	int DeltaSize = m_SnapshotDelta.EmptyDeltaSize();
	if(Size > 0)
	{
		DeltaSize = CVariableInt::Decompress(pData, Size, m_aDelta, sizeof(m_aDelta));
		if(DeltaSize < 0)
			return -1;
		pDelta = m_aDelta;
	}
	return m_SnapshotDelta.UnpackDelta(pBase, reinterpret_cast<CSnapshot *>(m_aSnapshot), pDelta, DeltaSize);
}

void CTestClient::StoreSnapshot(int Tick, int BaseTick, int Size)
{
	// The server makes its deltas against acknowledged ticks, so nothing older
	// than the base is needed; against the empty base it keeps its own window.
	m_Snapshots.PurgeUntil(BaseTick >= 0 ? BaseTick : Tick - SNAPSHOT_KEEP_TICKS);
	// One reading serves both the stored snapshot and the base for EstimatedTick.
	const int64_t Now = m_pfnNow();
	m_Snapshots.Add(Tick, Now, Size, m_aSnapshot, false);
	m_AckedTick = Tick;
	m_AckedTickTime = Now;
	m_Stats.m_Snapshots++;
}

// Counts on from the last snapshot by elapsed time. At 50 ticks a second, 100 ms after tick 1000
// gives 1005. Multiplying before dividing keeps fractions of a second from being lost.
int CTestClient::EstimatedTick() const
{
	const int64_t Elapsed = m_pfnNow() - m_AckedTickTime;
	return m_AckedTick + (int)(Elapsed * SERVER_TICK_SPEED / time_ticks_per_second());
}

void CTestClient::SendInputIfDue()
{
	// Until the first snapshot the client knows no tick to aim at.
	if(m_State != STATE_INGAME || m_AckedTick < 0)
		return;
	const int Tick = EstimatedTick();
	// At most one input goes out per estimated tick. If a new snapshot sets the estimate back,
	// nothing is sent until it passes the last input's tick.
	if(Tick <= m_InputTick)
		return;
	// Noted before sending, so an input that fails to go out is not repeated for the same tick.
	m_InputTick = Tick;
	CMsgPacker Msg(NETMSG_INPUT, true);
	// This is how the server learns which snapshot it may use as a base.
	Msg.AddInt(m_AckedTick);
	// Aimed ahead of the estimate to allow for the way to the server.
	Msg.AddInt(Tick + INPUT_LEAD_TICKS);
	// The size is announced in bytes, though the data follows as single ints.
	Msg.AddInt(m_NumInputInts * (int)sizeof(int));
	for(int i = 0; i < m_NumInputInts; i++)
		Msg.AddInt(m_aInput[i]);
	Msg.AddInt(0); // ping correction
	if(SendMsg(&Msg, NETSENDFLAG_FLUSH) == 0)
		m_Stats.m_Inputs++;
}

// Other server messages

void CTestClient::OnInputTiming(CUnpacker *pUnpacker)
{
	const int Tick = pUnpacker->GetInt();
	const int TimeLeft = pUnpacker->GetInt();
	if(pUnpacker->Error())
		return;
	// Only the latest report is kept, and a broken one changes neither field.
	m_LastInputTimingTick = Tick;
	m_LastInputTimeLeft = TimeLeft;
}

void CTestClient::OnPingReply()
{
	// 0 means no ping is waiting, so a stray or repeated reply is not counted.
	if(m_PingSendTime == 0)
		return;
	m_LastPingMs = (int)((m_pfnNow() - m_PingSendTime) * 1000 / time_ticks_per_second());
	m_PingSendTime = 0;
	m_Stats.m_PingReplies++;
}

void CTestClient::OnRconAuthOff()
{
	// The lines stay: they are what was said, not what is available.
	m_Rcon.m_Authed = false;
	m_Rcon.m_vCommands.clear();
	m_Rcon.m_vMapListEntries.clear();
}

void CTestClient::OnRconLine(CUnpacker *pUnpacker)
{
	const char *pLine = pUnpacker->GetString();
	if(!pUnpacker->Error())
		m_Rcon.m_vLines.emplace_back(pLine);
}

void CTestClient::OnRconCmdAdd(CUnpacker *pUnpacker)
{
	CRconCommand Command;
	// Name, help and parameters come in this order. A command that arrives twice is listed twice.
	Command.m_Name = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	Command.m_Help = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	Command.m_Params = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	if(!pUnpacker->Error())
		m_Rcon.m_vCommands.push_back(Command);
}

void CTestClient::OnRconCmdRem(CUnpacker *pUnpacker)
{
	const std::string Name = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	if(pUnpacker->Error())
		return;
	std::vector<CRconCommand> &vCommands = m_Rcon.m_vCommands;
	// Removes only the first command of that name, and an unknown name changes nothing.
	const auto It = std::find_if(vCommands.begin(), vCommands.end(), [&](const CRconCommand &Command) { return Command.m_Name == Name; });
	if(It != vCommands.end())
		vCommands.erase(It);
}

void CTestClient::OnMapListEntry(CUnpacker *pUnpacker, bool Add)
{
	const std::string Name = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	if(pUnpacker->Error())
		return;
	std::vector<std::string> &vEntries = m_Rcon.m_vMapListEntries;
	// Duplicates are kept when adding, and a removal takes out one entry at a time.
	if(Add)
		vEntries.push_back(Name);
	else if(const auto It = std::find(vEntries.begin(), vEntries.end(), Name); It != vEntries.end())
		vEntries.erase(It);
}

void CTestClient::OnServerInfo(CUnpacker *pUnpacker)
{
	CServerInfo Info;
	// Players are not read from this message, so m_ServerInfo has an empty player list whatever
	// its counts say.
	if(!ReadServerInfo(pUnpacker, &Info, false))
		return;
	m_ServerInfo = Info;
	m_Stats.m_ServerInfos++;
}

// Reads the fields in the order they are sent, so moving a line would shift all that follow. On
// false, pInfo may be partly filled and must not be used.
bool CTestClient::ReadServerInfo(CUnpacker *pUnpacker, CServerInfo *pInfo, bool WithPlayers)
{
	pInfo->m_Version = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	pInfo->m_Name = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	pInfo->m_HostName = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	pInfo->m_Map = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	pInfo->m_GameType = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	pInfo->m_Flags = pUnpacker->GetInt();
	pInfo->m_SkillLevel = pUnpacker->GetInt();
	pInfo->m_NumPlayers = pUnpacker->GetInt();
	pInfo->m_MaxPlayers = pUnpacker->GetInt();
	pInfo->m_NumClients = pUnpacker->GetInt();
	pInfo->m_MaxClients = pUnpacker->GetInt();
	// The reply may list fewer clients than it counts: it stops where the packet is full.
	while(WithPlayers && !pUnpacker->Error() && pUnpacker->RemainingSize() > 0)
	{
		CServerInfo::CPlayer Player;
		Player.m_Name = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
		Player.m_Clan = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
		Player.m_Country = pUnpacker->GetInt();
		Player.m_Score = pUnpacker->GetInt();
		Player.m_Spectator = pUnpacker->GetInt() != 0;
		// A player cut off midway is not added, and the error then makes the whole read fail.
		if(!pUnpacker->Error())
			pInfo->m_vPlayers.push_back(Player);
	}
	return !pUnpacker->Error();
}
