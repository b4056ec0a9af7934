/*
 * Turns the datagrams of one UDP socket into chunks for the caller and sends the caller's chunks
 * back. Recv first empties the packet held in m_RecvUnpacker, then reads datagrams: each passes
 * the ban check and a slot lookup by address, and an unknown sender must pass the token check
 * before a connect can take a slot. Send queues on a slot's connection and merely marks the slot
 * when that fails; the next Update drops it. Open clears the callbacks, so SetCallbacks has to
 * follow it.
 */
#include "network_server.h"

#include <algorithm>

CNetServer::~CNetServer()
{
	if(m_Socket.type != NETTYPE_INVALID)
		net_udp_close(m_Socket);
}

void CNetServer::SetTimeSource(TIME_SOURCE pfnNow)
{
	// Times taken from two clocks would not compare.
	dbg_assert(m_Socket.type == NETTYPE_INVALID, "time source set after open");
	m_pfnNow = pfnNow;
	for(CSlot &Slot : m_aSlots)
		Slot.m_Connection.SetTimeSource(pfnNow);
	m_TokenManager.SetTimeSource(pfnNow);
	m_TokenCache.SetTimeSource(pfnNow);
}

bool CNetServer::Open(const NETBINDADDR *pBindAddr, INetBan *pNetBan, int MaxClients, int MaxClientsPerIP)
{
	if(m_Socket.type != NETTYPE_INVALID)
		net_udp_close(m_Socket);
	m_RecvUnpacker.Clear();
	m_pfnNewClient = nullptr;
	m_pfnDelClient = nullptr;
	m_pUser = nullptr;
	m_Socket = net_udp_create(pBindAddr, 0);
	if(m_Socket.type == NETTYPE_INVALID)
		return false;

	m_TokenManager.Init(m_Socket);
	m_TokenCache.Init(m_Socket, &m_TokenManager);
	m_pNetBan = pNetBan;
	// Keeps the slot loops inside m_aSlots: 0 becomes 1 and 100 becomes 64.
	m_MaxClients = std::clamp(MaxClients, 1, (int)NET_MAX_CLIENTS);
	m_MaxClientsPerIP = MaxClientsPerIP;
	for(CSlot &Slot : m_aSlots)
	{
		Slot.m_Connection.Init(m_Socket, true);
		Slot.m_Connection.SetDebug(m_Debug);
		Slot.m_SendFailed = false;
	}
	return true;
}

void CNetServer::SetCallbacks(NETFUNC_NEWCLIENT pfnNewClient, NETFUNC_DELCLIENT pfnDelClient, void *pUser)
{
	m_pfnNewClient = pfnNewClient;
	m_pfnDelClient = pfnDelClient;
	m_pUser = pUser;
}

void CNetServer::SetMaxClientsPerIp(int Max)
{
	m_MaxClientsPerIP = std::clamp(Max, 1, (int)NET_MAX_CLIENTS);
}

void CNetServer::SetDebug(bool Debug)
{
	m_Debug = Debug;
	for(CSlot &Slot : m_aSlots)
		Slot.m_Connection.SetDebug(Debug);
}

// The callback runs first, while ClientAddr still gives the peer's address; after a failed send
// that address comes from m_FailedPeerAddr until the flag is cleared. Clearing the flag also lets
// ProcessConnect use the slot again.
int CNetServer::Drop(int ClientID, const char *pReason)
{
	dbg_assert(ClientID >= 0 && ClientID < NET_MAX_CLIENTS, "errornous client id");
	if(m_pfnDelClient)
		m_pfnDelClient(ClientID, pReason, m_pUser);
	// What was queued last, such as the line that tells why, goes out before the close.
	CNetConnection &Conn = m_aSlots[ClientID].m_Connection;
	if(Conn.State() == NET_CONNSTATE_ONLINE)
		Conn.Flush();
	Conn.Disconnect(pReason);
	m_aSlots[ClientID].m_SendFailed = false;
	ForgetPacketOf(ClientID);
	return 0;
}

void CNetServer::ForgetPacketOf(int ClientID)
{
	// The rest of its last packet is not handed up as if the client were still there.
	if(m_RecvUnpacker.m_Valid && m_RecvUnpacker.m_ClientID == ClientID)
		m_RecvUnpacker.Clear();
}

int CNetServer::Update()
{
	const int64_t Now = m_pfnNow();
	for(int i = 0; i < m_MaxClients; i++)
	{
		// Handled before the connection's state is read, so a failed send leads to a plain drop
		// and not to the stress ban below.
		if(m_aSlots[i].m_SendFailed)
		{
			Drop(i, "Error sending data");
			continue;
		}
		CNetConnection &Conn = m_aSlots[i].m_Connection;
		Conn.Update();
		if(Conn.State() != NET_CONNSTATE_ERROR)
			continue;
		// A connection that breaks down at once is a stressing peer; the ban
		// drops its slot through the server. Localhost cannot be banned.
		if(m_pNetBan && Now - Conn.ConnectTime() < time_ticks_per_second() &&
			m_pNetBan->BanAddr(Conn.PeerAddress(), NET_STRESS_BAN_SECONDS, "Stressing network") != -1)
			continue;
		// Copied because the text belongs to the connection, which Drop disconnects while the
		// reason is still in use.
		char aReason[NET_ERRORSTRING_SIZE];
		str_copy(aReason, Conn.ErrorString(), sizeof(aReason));
		Drop(i, aReason);
	}
	m_TokenManager.Update();
	m_TokenCache.Update();
	return 0;
}

int CNetServer::FindSlot(const NETADDR *pAddr) const
{
	for(int i = 0; i < m_MaxClients; i++)
	{
		const CNetConnection &Conn = m_aSlots[i].m_Connection;
		if(Conn.State() != NET_CONNSTATE_OFFLINE && net_addr_compare(Conn.PeerAddress(), pAddr) == 0)
			return i;
	}
	return -1;
}

void CNetServer::SendClose(const NETADDR *pAddr, int Token, const char *pReason) const
{
	CNetBase::SendControlMsg(m_Socket, pAddr, Token, 0, NET_CTRLMSG_CLOSE, pReason, str_length(pReason) + 1);
}

bool CNetServer::IsBanned(const NETADDR *pAddr, int ResponseToken)
{
	if(!m_pNetBan)
		return false;
	char aBanText[NET_BAN_TEXT_SIZE];
	// Compared in seconds. With a last query at 100, a packet at 105 is dropped silently, since
	// 105 < 105 fails, and one at 106 is answered.
	int64_t LastInfoQuery = 0;
	if(!m_pNetBan->IsBanned(pAddr, aBanText, sizeof(aBanText), &LastInfoQuery))
		return false;
	// The text goes out only to a sender that paused, so a banned flood gets no answers.
	if(LastInfoQuery + NET_BAN_INFO_INTERVAL < m_pNetBan->Now())
		SendClose(pAddr, ResponseToken, aBanText);
	return true;
}

// m_pData points into the packet instead of copying it, so the chunk's data lasts until Recv
// unpacks the next datagram over it.
void FillConnlessChunk(CNetChunk *pChunk, int ClientID, const NETADDR *pAddr, const CNetPacketConstruct *pPacket)
{
	pChunk->m_ClientID = ClientID;
	pChunk->m_Address = *pAddr;
	pChunk->m_Flags = NETSENDFLAG_CONNLESS;
	pChunk->m_DataSize = pPacket->m_DataSize;
	pChunk->m_pData = pPacket->m_aChunkData;
}

int CNetServer::Recv(CNetChunk *pChunk, int *pResponseToken)
{
	int ResponseToken = NET_TOKEN_NONE;
	while(true)
	{
		// Has to come before the next receive: UnpackPacket writes into the same m_Data that the
		// remaining chunks are read from.
		if(m_RecvUnpacker.FetchChunk(pChunk, m_Debug))
			break;

		NETADDR Addr;
		const int Bytes = net_udp_recv(m_Socket, &Addr, m_aRecvBuffer, sizeof(m_aRecvBuffer));
		if(Bytes <= 0)
			return 0;
		if(CNetBase::UnpackPacket(m_aRecvBuffer, Bytes, &m_RecvUnpacker.m_Data, m_Debug) != 0)
			continue;
		// Asked after unpacking, because the ban text needs the sender's response token, and
		// before the slot lookup, so that it covers connected clients too.
		if(IsBanned(&Addr, m_RecvUnpacker.m_Data.m_ResponseToken))
			continue;
		const ERecv Result = ProcessDatagram(&Addr, pChunk, &ResponseToken);
		if(Result == ERecv::STOP)
			return 0;
		if(Result == ERecv::DELIVER)
			break;
	}
	if(pResponseToken)
		*pResponseToken = ResponseToken;
	return 1;
}

CNetServer::ERecv CNetServer::ProcessKnownSender(int ClientID, const NETADDR *pAddr, CNetChunk *pChunk, int *pResponseToken)
{
	CNetConnection &Conn = m_aSlots[ClientID].m_Connection;
	const CNetPacketConstruct *pPacket = &m_RecvUnpacker.m_Data;
	if(!Conn.Feed(pPacket, pAddr) || pPacket->m_DataSize == 0)
		return ERecv::NEXT;
	if(pPacket->m_Flags & NET_PACKETFLAG_CONNLESS)
	{
		FillConnlessChunk(pChunk, ClientID, Conn.PeerAddress(), pPacket);
		*pResponseToken = NET_TOKEN_NONE;
		return ERecv::DELIVER;
	}
	// Nothing is delivered yet: NEXT sends Recv back to FetchChunk, which then takes the chunks
	// out of this packet.
	m_RecvUnpacker.Start(pAddr, &Conn, ClientID);
	return ERecv::NEXT;
}

CNetServer::ERecv CNetServer::ProcessDatagram(const NETADDR *pAddr, CNetChunk *pChunk, int *pResponseToken)
{
	const int ClientID = FindSlot(pAddr);
	if(ClientID >= 0)
		return ProcessKnownSender(ClientID, pAddr, pChunk, pResponseToken);

	// Nothing from an unknown sender is looked at before its token is checked.
	const CNetPacketConstruct *pPacket = &m_RecvUnpacker.m_Data;
	// A token reply with a global token gives -1 and ends here as well, so it neither opens a slot
	// nor releases held packets.
	if(m_TokenManager.ProcessMessage(pAddr, pPacket) != 1)
		return ERecv::NEXT;
	if(!(pPacket->m_Flags & NET_PACKETFLAG_CONTROL))
	{
		if(!(pPacket->m_Flags & NET_PACKETFLAG_CONNLESS))
			return ERecv::NEXT;
		FillConnlessChunk(pChunk, -1, pAddr, pPacket);
		*pResponseToken = pPacket->m_ResponseToken;
		return ERecv::DELIVER;
	}

	const int ControlMsg = pPacket->m_aChunkData[0];
	// Releases the packets held for this address without remembering the token for later sends.
	if(ControlMsg == NET_CTRLMSG_TOKEN)
		m_TokenCache.AddToken(pAddr, pPacket->m_ResponseToken, CNetTokenCache::ADDTOKEN_RESPONSE_ONLY);
	else if(ControlMsg == NET_CTRLMSG_CONNECT)
		return ProcessConnect(pAddr);
	return ERecv::NEXT;
}

// Ports are ignored when counting. With a limit of 2, the first client found on this IP raises
// Count from 1 to 2, and the second meets 2 >= 2, so the newcomer is refused.
CNetServer::ERecv CNetServer::ProcessConnect(const NETADDR *pAddr)
{
	const CNetPacketConstruct *pPacket = &m_RecvUnpacker.m_Data;
	int Count = 1; // the new connection itself
	for(int i = 0; i < m_MaxClients; i++)
	{
		const CNetConnection &Conn = m_aSlots[i].m_Connection;
		if(Conn.State() == NET_CONNSTATE_OFFLINE || net_addr_compare_no_port(Conn.PeerAddress(), pAddr) != 0)
			continue;
		if(Count >= m_MaxClientsPerIP)
		{
			char aReason[128];
			str_format(aReason, sizeof(aReason), "Only %d players with the same IP are allowed", m_MaxClientsPerIP);
			SendClose(pAddr, pPacket->m_ResponseToken, aReason);
			// STOP makes Recv return 0 and leaves waiting datagrams to a later call, whereas a
			// full server below lets the loop go on.
			return ERecv::STOP;
		}
		Count++;
	}

	for(int i = 0; i < m_MaxClients; i++)
	{
		CNetConnection &Conn = m_aSlots[i].m_Connection;
		// After a failed send the connection may already look offline, but its client has not been
		// reported as dropped. Reusing the slot now would put two clients under one id.
		if(Conn.State() != NET_CONNSTATE_OFFLINE || m_aSlots[i].m_SendFailed)
			continue;
		// ProcessMessage has accepted this token, which may stem from the previous seed;
		// TokenForAddr would give the current seed's token instead.
		Conn.SetToken(pPacket->m_Token);
		Conn.Feed(pPacket, pAddr);
		// A connect that the connection refused (an ack it never sent) takes no slot.
		if(Conn.State() != NET_CONNSTATE_OFFLINE && m_pfnNewClient)
			m_pfnNewClient(i, m_pUser);
		return ERecv::NEXT;
	}
	SendClose(pAddr, pPacket->m_ResponseToken, "This server is full");
	return ERecv::NEXT;
}

// A given Token sends straight to m_Address, past slots and cache. Otherwise a client's address
// uses its connection, and an unknown one goes to the token cache, which may hold the packet back
// or drop it, so 0 does not mean that it was sent.
int CNetServer::SendConnless(const CNetChunk *pChunk, int Token)
{
	if(pChunk->m_DataSize < 0 || pChunk->m_DataSize > NET_MAX_CONNLESS_SIZE)
	{
		log_message("netserver", "packet payload too big. %d. dropping packet", pChunk->m_DataSize);
		return -1;
	}
	if(Token != NET_TOKEN_NONE)
	{
		CNetBase::SendPacketConnless(m_Socket, &pChunk->m_Address, Token, m_TokenManager.TokenForAddr(&pChunk->m_Address),
			pChunk->m_pData, pChunk->m_DataSize);
		return 0;
	}
	int ClientID = pChunk->m_ClientID;
	if(ClientID == -1)
		ClientID = FindSlot(&pChunk->m_Address);
	if(ClientID == -1)
	{
		m_TokenCache.SendPacketConnless(&pChunk->m_Address, pChunk->m_pData, pChunk->m_DataSize);
		return 0;
	}
	dbg_assert(ClientID >= 0 && ClientID < m_MaxClients, "errornous client id");
	if(!m_aSlots[ClientID].m_SendFailed)
		m_aSlots[ClientID].m_Connection.SendPacketConnless(pChunk->m_pData, pChunk->m_DataSize);
	return 0;
}

int CNetServer::Send(const CNetChunk *pChunk, int Token)
{
	if(pChunk->m_Flags & NETSENDFLAG_CONNLESS)
		return SendConnless(pChunk, Token);

	if(pChunk->m_DataSize < 0 || pChunk->m_DataSize > NET_MAX_CHUNK_SIZE)
	{
		log_message("netclient", "chunk payload too big. %d. dropping chunk", pChunk->m_DataSize);
		return -1;
	}
	dbg_assert(pChunk->m_ClientID >= 0 && pChunk->m_ClientID < m_MaxClients, "errornous client id");
	CSlot &Slot = m_aSlots[pChunk->m_ClientID];
	if(Slot.m_SendFailed)
		return 0;
	CNetConnection &Conn = Slot.m_Connection;
	// Copied before queueing, since a failed QueueChunk closes the connection; ClientAddr reports
	// this copy until the slot is dropped.
	const NETADDR PeerAddr = *Conn.PeerAddress();
	const int Flags = (pChunk->m_Flags & NETSENDFLAG_VITAL) ? NET_CHUNKFLAG_VITAL : 0;
	if(Conn.QueueChunk(Flags, pChunk->m_DataSize, pChunk->m_pData) != 0)
	{
		// The connection has closed itself already; dropping the client here
		// would run the server's callback in the middle of the sender's code.
		Slot.m_SendFailed = true;
		Slot.m_FailedPeerAddr = PeerAddr;
		// The caller may be handling a chunk of this very client, and the next Recv must not hand
		// up the rest of that packet.
		ForgetPacketOf(pChunk->m_ClientID);
		return 0;
	}
	if(pChunk->m_Flags & NETSENDFLAG_FLUSH)
		Conn.Flush();
	return 0;
}
