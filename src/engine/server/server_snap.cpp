#include "server.h"

#include <base/system.h>
#include <base/utf8.h>
#include <engine/shared/compression.h>
#include <engine/shared/config.h>

#include <algorithm>

// Snapshots for the clients in the game, the server info for every client and
// for server browsers, and the names of the map files for rcon users.
//
// A snapshot goes as one message, or as parts of SNAPSHOT_PART_SIZE bytes:
//   SNAPSINGLE  tick, delta offset, CRC, size, compressed delta
//   SNAP        tick, delta offset, parts, part index, CRC, part size, part
//   SNAPEMPTY   tick, delta offset               nothing changed since the base

// Snapshots

bool CServer::SnapRateAdmits(int SnapRate) const
{
	switch(SnapRate)
	{
	case SNAPRATE_INIT: return m_CurrentGameTick % 10 == 0;
	case SNAPRATE_RECOVER: return m_CurrentGameTick % 50 == 0;
	}
	return true;
}

int CServer::BuildSnapshot(int ClientID)
{
	m_SnapshotBuilder.Init();
	m_pGameServer->Snap(ClientID);
	return m_SnapshotBuilder.Finish(m_aSnapshotData);
}

void CServer::DoSnapshot()
{
	m_pGameServer->PreSnap();
	if(m_DemoRecorder.IsRecording())
	{
		const int Size = BuildSnapshot(-1);
		m_DemoRecorder.RecordSnapshot(m_CurrentGameTick, m_aSnapshotData, Size);
	}
	const int64_t Now = m_pfnNow();
	for(int i = 0; i < MAX_CLIENTS; i++)
		if(IsInGame(i) && SnapRateAdmits(m_aClients[i].m_SnapRate))
			SendSnapshot(i, Now);
	m_pGameServer->PostSnap();
}

void CServer::SendSnapshot(int ClientID, int64_t Now)
{
	CClient &Client = m_aClients[ClientID];
	const int Size = BuildSnapshot(ClientID);
	const CSnapshot *pSnapshot = reinterpret_cast<const CSnapshot *>(m_aSnapshotData);
	Client.m_Snapshots.PurgeUntil(m_CurrentGameTick - SNAPSHOT_KEEP_TICKS);
	Client.m_Snapshots.Add(m_CurrentGameTick, Now, Size, m_aSnapshotData, false);

	// Without the acknowledged snapshot the delta starts from nothing, and a
	// client that was in step gets one a second until it acknowledges again.
	static const CSnapshot s_EmptySnapshot{};
	const CSnapshot *pBase = &s_EmptySnapshot;
	int BaseTick = -1;
	CSnapshot *pAcked;
	if(Client.m_Snapshots.Get(Client.m_LastAckedSnapshot, nullptr, &pAcked, nullptr) >= 0)
	{
		pBase = pAcked;
		BaseTick = Client.m_LastAckedSnapshot;
	}
	else if(Client.m_SnapRate == SNAPRATE_FULL)
		Client.m_SnapRate = SNAPRATE_RECOVER;

	const int DeltaOffset = m_CurrentGameTick - BaseTick;
	const int DeltaSize = m_SnapshotDelta.CreateDelta(pBase, pSnapshot, m_aDeltaData);
	if(DeltaSize == 0)
	{
		CMsgPacker Msg(NETMSG_SNAPEMPTY, true);
		Msg.AddInt(m_CurrentGameTick);
		Msg.AddInt(DeltaOffset);
		SendMsg(&Msg, MSGFLAG_FLUSH, ClientID);
		return;
	}
	const int CompressedSize = CVariableInt::Compress(m_aDeltaData, DeltaSize, m_aCompressedData, sizeof(m_aCompressedData));
	if(CompressedSize > 0)
		SendSnapshotParts(ClientID, DeltaOffset, pSnapshot->Crc(), CompressedSize);
}

void CServer::SendSnapshotParts(int ClientID, int DeltaOffset, unsigned Crc, int Size)
{
	const int NumParts = (Size + SNAPSHOT_PART_SIZE - 1) / SNAPSHOT_PART_SIZE;
	for(int Part = 0; Part < NumParts; Part++)
	{
		const int Offset = Part * SNAPSHOT_PART_SIZE;
		const int PartSize = std::min((int)SNAPSHOT_PART_SIZE, Size - Offset);
		CMsgPacker Msg(NumParts == 1 ? NETMSG_SNAPSINGLE : NETMSG_SNAP, true);
		Msg.AddInt(m_CurrentGameTick);
		Msg.AddInt(DeltaOffset);
		if(NumParts > 1)
		{
			Msg.AddInt(NumParts);
			Msg.AddInt(Part);
		}
		Msg.AddInt((int)Crc);
		Msg.AddInt(PartSize);
		Msg.AddRaw(&m_aCompressedData[Offset], PartSize);
		SendMsg(&Msg, MSGFLAG_FLUSH, ClientID);
	}
}

// Server info

bool CServer::GenerateServerInfo(CPacker *pPacker, int Token, EServerInfoType Type) const
{
	if(Type == SERVERINFO_BROWSE)
	{
		pPacker->Reset();
		pPacker->AddRaw(SERVERBROWSE_INFO, sizeof(SERVERBROWSE_INFO));
		pPacker->AddInt(Token);
	}

	int NumPlayers = 0;
	int NumClients = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(IsEmpty(i))
			continue;
		NumClients++;
		NumPlayers += m_pGameServer->IsClientPlayer(i) ? 1 : 0;
	}
	char aMapName[MAP_NAME_SIZE];
	int MapSize;
	SHA256_SUM MapSha256;
	unsigned MapCrc;
	GetMapInfo(aMapName, sizeof(aMapName), &MapSize, &MapSha256, &MapCrc);

	pPacker->AddString(m_pGameServer->VersionString(), SERVERINFO_VERSION_LENGTH);
	pPacker->AddString(g_Config.m_SvName, SERVERINFO_NAME_LENGTH);
	pPacker->AddString(g_Config.m_SvHostname, SERVERINFO_HOSTNAME_LENGTH);
	pPacker->AddString(aMapName, SERVERINFO_MAP_LENGTH);
	pPacker->AddString(m_pGameServer->GameTypeName(), SERVERINFO_GAMETYPE_LENGTH);
	pPacker->AddInt(g_Config.m_Password[0] ? SERVERINFO_FLAG_PASSWORD : 0);
	pPacker->AddInt(g_Config.m_SvSkillLevel);
	pPacker->AddInt(NumPlayers);
	pPacker->AddInt(g_Config.m_SvPlayerSlots);
	pPacker->AddInt(NumClients);
	pPacker->AddInt(MaxClients());
	if(Type == SERVERINFO_BROWSE)
		AddServerInfoClients(pPacker);
	return !pPacker->Error();
}

void CServer::AddServerInfoClients(CPacker *pPacker) const
{
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(IsEmpty(i))
			continue;
		CPacker Entry;
		Entry.AddString(ClientName(i), MAX_NAME_LENGTH);
		Entry.AddString(ClientClan(i), MAX_CLAN_LENGTH);
		Entry.AddInt(m_aClients[i].m_Country);
		Entry.AddInt(m_aClients[i].m_Score);
		Entry.AddInt(m_pGameServer->IsClientPlayer(i) ? 0 : 1);
		// The endpoint sends no larger datagram; the client count still tells how many there are.
		if(pPacker->Size() + Entry.Size() > NET_MAX_CONNLESS_SIZE)
			return;
		pPacker->AddRaw(Entry.Data(), Entry.Size());
	}
}

void CServer::SendServerInfo(int ClientID)
{
	CMsgPacker Msg(NETMSG_SERVERINFO, true);
	if(!GenerateServerInfo(&Msg, -1, SERVERINFO_INGAME))
		return;
	if(ClientID != -1)
	{
		SendMsg(&Msg, MSGFLAG_VITAL | MSGFLAG_FLUSH, ClientID);
		return;
	}
	// Not only the clients in the game: a loading client shows the info too.
	for(int i = 0; i < MAX_CLIENTS; i++)
		if(!IsEmpty(i))
			SendMsg(&Msg, MSGFLAG_VITAL | MSGFLAG_FLUSH, i);
}

void CServer::ProcessServerInfoRequest(const CNetChunk *pPacket, int ResponseToken)
{
	const unsigned char *pData = static_cast<const unsigned char *>(pPacket->m_pData);
	if(pPacket->m_DataSize < SERVERBROWSE_MAGIC_SIZE || mem_compare(pData, SERVERBROWSE_GETINFO, SERVERBROWSE_MAGIC_SIZE) != 0)
		return;
	CUnpacker Unpacker;
	Unpacker.Reset(pData + SERVERBROWSE_MAGIC_SIZE, pPacket->m_DataSize - SERVERBROWSE_MAGIC_SIZE);
	const int Token = Unpacker.GetInt();
	if(Unpacker.Error())
		return;

	CPacker Reply;
	if(!GenerateServerInfo(&Reply, Token, SERVERINFO_BROWSE))
		return;
	CNetChunk Chunk = {};
	Chunk.m_ClientID = -1;
	Chunk.m_Address = pPacket->m_Address;
	Chunk.m_Flags = NETSENDFLAG_CONNLESS;
	Chunk.m_DataSize = Reply.Size();
	Chunk.m_pData = Reply.Data();
	m_NetServer.Send(&Chunk, ResponseToken);
}

void CServer::ConchainServerInfoUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
	if(!pResult->NumArguments())
		return;
	// Setting the password cleans the name as well.
	str_collapse_spaces(g_Config.m_SvName);
	static_cast<CServer *>(pUserData)->SendServerInfo(-1);
}

// Map list

namespace {
// The folder being listed: its path below "maps", "" for "maps" itself.
class CMapListFolder
{
public:
	CServer *m_pServer;
	char m_aPath[CServer::MAP_PATH_SIZE];
};
} // namespace

void CServer::BuildMapList()
{
	m_MapListHeap.Reset();
	m_pFirstMapEntry = nullptr;
	m_pLastMapEntry = nullptr;
	CMapListFolder Folder = {this, ""};
	m_pStorage->ListDirectory(IStorage::TYPE_ALL, "maps", MapListEntryCallback, &Folder);
}

int CServer::MapListEntryCallback(const char *pName, int IsDir, int StorageType, void *pUser)
{
	const CMapListFolder *pFolder = static_cast<const CMapListFolder *>(pUser);
	CServer *pThis = pFolder->m_pServer;
	if(pName[0] == '.')
		return 0;
	CMapListFolder Entry;
	Entry.m_pServer = pThis;
	// A path cut to fit would name another file or folder.
	if(str_format(Entry.m_aPath, sizeof(Entry.m_aPath), "%s%s%s", pFolder->m_aPath, pFolder->m_aPath[0] ? "/" : "", pName) < 0)
		return 0;

	if(IsDir)
	{
		char aListPath[MAP_PATH_SIZE];
		if(str_format(aListPath, sizeof(aListPath), "maps/%s", Entry.m_aPath) < 0)
			return 0;
		// Only where it was found: every location that holds the folder
		// reports it, and each lists its own maps once.
		pThis->m_pStorage->ListDirectory(StorageType, aListPath, MapListEntryCallback, &Entry);
		return 0;
	}
	const char *pSuffix = str_ends_with(Entry.m_aPath, ".map");
	if(pSuffix)
	{
		Entry.m_aPath[pSuffix - Entry.m_aPath] = 0;
		pThis->AddMapListEntry(Entry.m_aPath);
	}
	return 0;
}

void CServer::AddMapListEntry(const char *pName)
{
	CMapListEntry *pEntry = static_cast<CMapListEntry *>(m_MapListHeap.Allocate(sizeof(CMapListEntry)));
	if(!pEntry)
		return;
	pEntry->m_pNext = nullptr;
	str_copy(pEntry->m_aName, pName, utf8_fit(pName, sizeof(pEntry->m_aName) - 1) + 1);
	if(m_pLastMapEntry)
		m_pLastMapEntry->m_pNext = pEntry;
	else
		m_pFirstMapEntry = pEntry;
	m_pLastMapEntry = pEntry;
}

void CServer::StartMapList(int ClientID)
{
	CClient &Client = m_aClients[ClientID];
	if(Client.m_Version >= MAPLIST_MIN_CLIENT_VERSION)
		Client.m_pMapListEntryToSend = m_pFirstMapEntry;
}

void CServer::SendMapListEntryAdd(const CMapListEntry *pEntry, int ClientID)
{
	// Only rcon users see the list, so demos do not keep it.
	CMsgPacker Msg(NETMSG_MAPLIST_ENTRY_ADD, true);
	Msg.AddString(pEntry->m_aName);
	SendMsg(&Msg, MSGFLAG_VITAL | MSGFLAG_NORECORD, ClientID);
}

void CServer::UpdateClientMapListEntries()
{
	for(int i = m_CurrentGameTick % STREAM_CLIENT_GROUPS; i < MaxClients(); i += STREAM_CLIENT_GROUPS)
	{
		CClient &Client = m_aClients[i];
		if(IsEmpty(i) || Client.m_Authed == AUTHED_NO)
			continue;
		for(int n = 0; n < MAPLIST_ENTRIES_PER_PASS && Client.m_pMapListEntryToSend; n++)
		{
			SendMapListEntryAdd(Client.m_pMapListEntryToSend, i);
			Client.m_pMapListEntryToSend = Client.m_pMapListEntryToSend->m_pNext;
		}
	}
}
