/*
 * Runs one UDP socket that serves a single game connection plus connectionless traffic with other
 * addresses. Recv takes datagrams off the socket, decodes them into the unpacker's packet and
 * sorts them by source: the peer's go to the connection, others to the token manager and token
 * cache. Send picks the matching way out. Open must come first, since it hands the socket to the
 * connection and both token objects; Update must then be called regularly to drive resends,
 * handshake repeats and timeouts.
 */
#include "network_client.h"

#include "network_server.h"

CNetClient::~CNetClient()
{
	if(m_Socket.type != NETTYPE_INVALID)
		net_udp_close(m_Socket);
}

void CNetClient::SetTimeSource(TIME_SOURCE pfnNow)
{
	dbg_assert(m_Socket.type == NETTYPE_INVALID, "time source set after open");
	m_pfnNow = pfnNow;
	m_Connection.SetTimeSource(pfnNow);
	m_TokenManager.SetTimeSource(pfnNow);
	m_TokenCache.SetTimeSource(pfnNow);
}

bool CNetClient::Open(const NETBINDADDR *pBindAddr, int Flags)
{
	if(m_Socket.type != NETTYPE_INVALID)
		net_udp_close(m_Socket);
	m_RecvUnpacker.Clear();
	m_Socket = net_udp_create(pBindAddr, (Flags & NETCREATE_FLAG_RANDOMPORT) ? 1 : 0);
	if(m_Socket.type == NETTYPE_INVALID)
		return false;
	m_Connection.Init(m_Socket, false);
	m_Connection.SetDebug(m_Debug);
	m_TokenManager.Init(m_Socket);
	m_TokenCache.Init(m_Socket, &m_TokenManager);
	return true;
}

void CNetClient::SetDebug(bool Debug)
{
	m_Debug = Debug;
	m_Connection.SetDebug(Debug);
}

int CNetClient::Connect(const NETADDR *pAddr)
{
	return m_Connection.Connect(pAddr);
}

int CNetClient::Disconnect(const char *pReason)
{
	m_Connection.Disconnect(pReason);
	return 0;
}

int CNetClient::Update()
{
	m_Connection.Update();
	// Timeouts and a close from the peer only set the error state; here it is turned into offline.
	// The error string outlives this, so ErrorString still gives the reason afterwards.
	if(m_Connection.State() == NET_CONNSTATE_ERROR)
		m_Connection.Disconnect(m_Connection.ErrorString());
	m_TokenManager.Update();
	m_TokenCache.Update();
	return 0;
}

int CNetClient::State() const
{
	switch(m_Connection.State())
	{
	case NET_CONNSTATE_OFFLINE: return NETSTATE_OFFLINE;
	case NET_CONNSTATE_ONLINE: return NETSTATE_ONLINE;
	// An error counts as connecting until the next Update takes the connection offline.
	default: return NETSTATE_CONNECTING;
	}
}

bool CNetClient::GotProblems() const
{
	// A last receive time of 0 means nothing has arrived yet.
	const int64_t LastRecv = m_Connection.LastRecvTime();
	// Connect stamps the receive time too, so a new attempt shows no problem during its first
	// second.
	return LastRecv == 0 || m_pfnNow() - LastRecv > time_ticks_per_second();
}

bool CNetClient::IsFromPeer(const NETADDR *pAddr) const
{
	const int State = m_Connection.State();
	return State != NET_CONNSTATE_OFFLINE && State != NET_CONNSTATE_ERROR && net_addr_compare(pAddr, m_Connection.PeerAddress()) == 0;
}

int CNetClient::ProcessDatagram(const NETADDR *pAddr, CNetChunk *pChunk, int *pResponseToken)
{
	const CNetPacketConstruct *pPacket = &m_RecvUnpacker.m_Data;
	if(IsFromPeer(pAddr))
	{
		// An empty packet has done its work once Feed has taken its ack and flags.
		if(!m_Connection.Feed(pPacket, pAddr) || pPacket->m_DataSize == 0)
			return 0;
		if(pPacket->m_Flags & NET_PACKETFLAG_CONNLESS)
		{
			FillConnlessChunk(pChunk, 0, pAddr, pPacket);
			*pResponseToken = NET_TOKEN_NONE;
			return 1;
		}
		// Nothing is delivered yet: Recv loops back to FetchChunk, which walks the chunks.
		m_RecvUnpacker.Start(pAddr, &m_Connection, 0);
		return 0;
	}

	const int Result = m_TokenManager.ProcessMessage(pAddr, pPacket);
	if(Result == 0)
		return 0;
	if(pPacket->m_Flags & NET_PACKETFLAG_CONTROL)
	{
		if(pPacket->m_aChunkData[0] == NET_CTRLMSG_TOKEN)
			m_TokenCache.AddToken(pAddr, pPacket->m_ResponseToken,
				CNetTokenCache::ADDTOKEN_ALLOW_BROADCAST | CNetTokenCache::ADDTOKEN_RESPONSE_ONLY);
		return 0;
	}
	if(Result != 1 || !(pPacket->m_Flags & NET_PACKETFLAG_CONNLESS))
		return 0;
	FillConnlessChunk(pChunk, -1, pAddr, pPacket);
	*pResponseToken = pPacket->m_ResponseToken;
	return 1;
}

int CNetClient::Recv(CNetChunk *pChunk, int *pResponseToken)
{
	int ResponseToken = NET_TOKEN_NONE;
	while(true)
	{
		// The decoded packet lives in the unpacker, so its chunks must be used up before the next
		// datagram overwrites it.
		if(m_RecvUnpacker.FetchChunk(pChunk, m_Debug))
			break;
		NETADDR Addr;
		const int Bytes = net_udp_recv(m_Socket, &Addr, m_aRecvBuffer, sizeof(m_aRecvBuffer));
		if(Bytes <= 0)
			return 0;
		if(CNetBase::UnpackPacket(m_aRecvBuffer, Bytes, &m_RecvUnpacker.m_Data, m_Debug) != 0)
			continue;
		if(ProcessDatagram(&Addr, pChunk, &ResponseToken))
			break;
	}
	if(pResponseToken)
		*pResponseToken = ResponseToken;
	return 1;
}

int CNetClient::Send(const CNetChunk *pChunk, int Token)
{
	if(pChunk->m_Flags & NETSENDFLAG_CONNLESS)
	{
		if(pChunk->m_DataSize < 0 || pChunk->m_DataSize > NET_MAX_CONNLESS_SIZE)
		{
			log_message("netclient", "packet payload too big. %d. dropping packet", pChunk->m_DataSize);
			return -1;
		}
		// An explicit token goes out as given. Without one, client id 0 or the peer's address
		// selects the connection's own tokens, and other addresses go through the token cache.
		if(Token != NET_TOKEN_NONE)
			CNetBase::SendPacketConnless(m_Socket, &pChunk->m_Address, Token, m_TokenManager.TokenForAddr(&pChunk->m_Address),
				pChunk->m_pData, pChunk->m_DataSize);
		else if(pChunk->m_ClientID == 0 || (pChunk->m_ClientID == -1 && IsFromPeer(&pChunk->m_Address)))
			m_Connection.SendPacketConnless(pChunk->m_pData, pChunk->m_DataSize);
		else
			m_TokenCache.SendPacketConnless(&pChunk->m_Address, pChunk->m_pData, pChunk->m_DataSize);
		return 0;
	}

	if(pChunk->m_DataSize < 0 || pChunk->m_DataSize > NET_MAX_CHUNK_SIZE)
	{
		log_message("netclient", "chunk payload too big. %d. dropping chunk", pChunk->m_DataSize);
		return -1;
	}
	dbg_assert(pChunk->m_ClientID == 0, "errornous client id");
	const int Flags = (pChunk->m_Flags & NETSENDFLAG_VITAL) ? NET_CHUNKFLAG_VITAL : 0;
	if(m_Connection.QueueChunk(Flags, pChunk->m_DataSize, pChunk->m_pData) != 0)
		return -1;
	// Without the flush flag the chunk waits for a full packet or for the half-second flush in
	// Update.
	if(pChunk->m_Flags & NETSENDFLAG_FLUSH)
		m_Connection.Flush();
	return 0;
}
