/*
 * Keeps a reliable channel to one peer on top of UDP. Outgoing chunks gather in one pending
 * packet, and vital ones are also copied into a ring until the peer's ack covers them. Feed checks
 * the ack and token of a received packet, then advances the handshake or drops acked copies, while
 * Update, called regularly, handles timeouts, repeats and delayed flushes. A client moves from
 * token through connect to online, a server from offline through pending to online. Timeouts and a
 * peer's close set the error state, which lasts until Disconnect or Reset.
 */
#include "network_conn.h"

#include <algorithm>

void CNetConnection::Init(NETSOCK Socket, bool BlockCloseMsg)
{
	Reset();
	m_aErrorString[0] = 0;
	m_Socket = Socket;
	m_BlockCloseMsg = BlockCloseMsg;
}

void CNetConnection::ClearConstruct()
{
	m_Construct.m_Token = NET_TOKEN_NONE;
	m_Construct.m_ResponseToken = NET_TOKEN_NONE;
	m_Construct.m_Flags = 0;
	m_Construct.m_Ack = 0;
	m_Construct.m_NumChunks = 0;
	m_Construct.m_DataSize = 0;
}

// Leaves the error string alone, so the reason stored by Disconnect can still be read afterwards;
// Init and the start of a new connection clear it.
void CNetConnection::Reset()
{
	m_Sequence = 0;
	m_Ack = 0;
	m_PeerAck = 0;
	m_State = NET_CONNSTATE_OFFLINE;
	m_RemoteClosed = 0;
	m_ConnectTime = 0;
	m_LastRecvTime = 0;
	m_LastSendTime = 0;
	m_Token = NET_TOKEN_NONE;
	m_PeerToken = NET_TOKEN_NONE;
	mem_zero(&m_PeerAddr, sizeof(m_PeerAddr));
	m_Buffer.Reset(0);
	ClearConstruct();
}

// An accepting endpoint needs its token before the first Feed: with none set, Feed drops every
// packet.
void CNetConnection::SetToken(int Token)
{
	if(m_State == NET_CONNSTATE_OFFLINE)
		m_Token = Token;
}

void CNetConnection::SetErrorString(const char *pString)
{
	str_copy(m_aErrorString, pString, sizeof(m_aErrorString));
}

void CNetConnection::SetError(const char *pReason)
{
	m_State = NET_CONNSTATE_ERROR;
	SetErrorString(pReason);
}

void CNetConnection::SendControl(int ControlMsg, const void *pExtra, int ExtraSize)
{
	m_LastSendTime = m_pfnNow();
	CNetBase::SendControlMsg(m_Socket, &m_PeerAddr, m_PeerToken, m_Ack, ControlMsg, pExtra, ExtraSize);
}

void CNetConnection::SendControlWithToken(int ControlMsg)
{
	m_LastSendTime = m_pfnNow();
	CNetBase::SendControlMsgWithToken(m_Socket, &m_PeerAddr, m_PeerToken, 0, ControlMsg, m_Token, true);
}

void CNetConnection::SendPacketConnless(const void *pData, int DataSize)
{
	CNetBase::SendPacketConnless(m_Socket, &m_PeerAddr, m_PeerToken, m_Token, pData, DataSize);
}

int CNetConnection::Connect(const NETADDR *pAddr)
{
	if(m_State != NET_CONNSTATE_OFFLINE)
		return -1;
	Reset();
	m_LastRecvTime = m_pfnNow();
	m_PeerAddr = *pAddr;
	m_PeerToken = NET_TOKEN_NONE;
	uint32_t Random;
	secure_random_fill(&Random, sizeof(Random));
	// Masking the sign bit keeps the token non-negative, so it can never equal NET_TOKEN_NONE,
	// which is -1.
	m_Token = (int)(Random & 0x7fffffff);
	m_aErrorString[0] = 0;
	m_State = NET_CONNSTATE_TOKEN;
	SendControlWithToken(NET_CTRLMSG_TOKEN);
	return 0;
}

void CNetConnection::Disconnect(const char *pReason)
{
	if(m_State == NET_CONNSTATE_OFFLINE)
		return;
	// The reason may be our own error string.
	char aReason[NET_ERRORSTRING_SIZE] = "";
	if(pReason)
		str_copy(aReason, pReason, sizeof(aReason));
	// The close message needs the peer's address and token, so it goes out before Reset clears
	// them. The terminator is sent too: "bye" makes 4 extra bytes.
	if(!m_RemoteClosed)
		SendControl(NET_CTRLMSG_CLOSE, aReason, pReason ? str_length(aReason) + 1 : 0);
	SetErrorString(aReason);
	Reset();
}

int CNetConnection::QueueChunk(int Flags, int DataSize, const void *pData)
{
	// The number wraps at 10 bits: after 1023 comes 0. The first vital chunk after a reset gets 1.
	if(Flags & NET_CHUNKFLAG_VITAL)
		m_Sequence = (m_Sequence + 1) % NET_MAX_SEQUENCE;
	return QueueChunkEx(Flags, DataSize, pData, m_Sequence);
}

int CNetConnection::QueueChunkEx(int Flags, int DataSize, const void *pData, int Sequence)
{
	// The limit leaves room for the 3-byte header. With 1000 bytes pending, a 388-byte chunk
	// reaches 1388 and still fits the 1391-byte payload with its header, while 389 bytes force a
	// flush first.
	dbg_assert(DataSize >= 0 && DataSize <= NET_MAX_PACKET_CHUNK_DATA, "chunk too large for a packet");
	// The chunk count is one byte on the wire, so a packet holds at most 255.
	if(m_Construct.m_DataSize + DataSize > NET_MAX_PACKET_CHUNK_DATA || m_Construct.m_NumChunks >= NET_MAX_PACKET_CHUNKS)
		Flush();

	CNetChunkHeader Header;
	Header.m_Flags = Flags;
	Header.m_Size = DataSize;
	Header.m_Sequence = Sequence;
	unsigned char *pChunkData = Header.Pack(&m_Construct.m_aChunkData[m_Construct.m_DataSize]);
	mem_copy(pChunkData, pData, DataSize);
	m_Construct.m_DataSize = (int)(pChunkData + DataSize - m_Construct.m_aChunkData);
	m_Construct.m_NumChunks++;

	// Only a first sending is stored. A resent chunk already has its entry, and storing it again
	// would grow the ring while Resend walks it.
	if((Flags & (NET_CHUNKFLAG_VITAL | NET_CHUNKFLAG_RESEND)) != NET_CHUNKFLAG_VITAL)
		return 0;
	// The ring fills when acks stay away: a 23rd unacked chunk of the largest size no longer fits.
	CResendEntry *pEntry = static_cast<CResendEntry *>(m_Buffer.Allocate(sizeof(CResendEntry) + DataSize));
	if(!pEntry)
	{
		if(m_State != NET_CONNSTATE_OFFLINE)
			Disconnect("too weak connection (out of buffer)");
		return -1;
	}
	pEntry->m_Flags = Flags;
	pEntry->m_DataSize = DataSize;
	pEntry->m_Sequence = Sequence;
	pEntry->m_FirstSendTime = pEntry->m_LastSendTime = m_pfnNow();
	mem_copy(pEntry->Data(), pData, DataSize);
	return 0;
}

int CNetConnection::Flush()
{
	const int NumChunks = m_Construct.m_NumChunks;
	// A packet without chunks still goes out when a flag is set, which is how a resend request can
	// travel alone.
	if(!NumChunks && !m_Construct.m_Flags)
		return 0;
	m_Construct.m_Ack = m_Ack;
	m_Construct.m_Token = m_PeerToken;
	CNetBase::SendPacket(m_Socket, &m_PeerAddr, &m_Construct);
	m_LastSendTime = m_pfnNow();
	ClearConstruct();
	return NumChunks;
}

void CNetConnection::SignalResend()
{
	m_Construct.m_Flags |= NET_PACKETFLAG_RESEND;
}

// The first-send time stays untouched, so repeats cannot postpone the 10-second ack timeout.
void CNetConnection::ResendChunk(CResendEntry *pEntry)
{
	QueueChunkEx(pEntry->m_Flags | NET_CHUNKFLAG_RESEND, pEntry->m_DataSize, pEntry->Data(), pEntry->m_Sequence);
	pEntry->m_LastSendTime = m_pfnNow();
}

void CNetConnection::Resend()
{
	for(void *p = m_Buffer.First(); p; p = m_Buffer.Next(p))
		ResendChunk(static_cast<CResendEntry *>(p));
}

// Valid acks run from the last one the peer sent up to the last sequence queued, across the wrap
// if needed. With m_PeerAck 1020 and m_Sequence 5, acks 1020 to 1023 and 0 to 5 pass, while 500
// fails.
bool CNetConnection::IsAckInWindow(int Ack) const
{
	if(m_Sequence >= m_PeerAck)
		return Ack >= m_PeerAck && Ack <= m_Sequence;
	return Ack >= m_PeerAck || Ack <= m_Sequence;
}

int CNetConnection::Feed(const CNetPacketConstruct *pPacket, const NETADDR *pAddr)
{
	// A connectionless packet carries no ack of ours and must not move the window.
	const bool Connless = pPacket->m_Flags & NET_PACKETFLAG_CONNLESS;
	if(!Connless && !IsAckInWindow(pPacket->m_Ack))
		return 0;
	// The ack is taken only from a packet with our token: whoever merely
	// knows the peer's address cannot stall the connection.
	if(pPacket->m_Token == NET_TOKEN_NONE || pPacket->m_Token != m_Token)
		return 0;
	if(!Connless)
		m_PeerAck = (uint16_t)pPacket->m_Ack;
	const int64_t Now = m_pfnNow();

	if(pPacket->m_Flags & NET_PACKETFLAG_RESEND)
		Resend();
	if(Connless)
		return 1;
	if(pPacket->m_Flags & NET_PACKETFLAG_CONTROL)
		return FeedControl(pPacket, pAddr, Now);

	// Only a packet that is neither connectionless nor control completes the server's handshake;
	// the client's accept message goes through FeedControl and leaves the state pending.
	if(m_State == NET_CONNSTATE_PENDING)
	{
		m_LastRecvTime = Now;
		m_State = NET_CONNSTATE_ONLINE;
		if(m_Debug)
			log_message("connection", "connecting online");
	}
	if(m_State != NET_CONNSTATE_ONLINE)
		return 1;
	return FeedOnline(pPacket, Now);
}

void CNetConnection::ReceiveClose(const CNetPacketConstruct *pPacket, const NETADDR *pAddr)
{
	if(net_addr_compare(pAddr, &m_PeerAddr) != 0)
		return;
	// The state stays in error instead of going offline, so the owner can notice the close; the
	// flag stops Disconnect from answering with another close message.
	m_State = NET_CONNSTATE_ERROR;
	m_RemoteClosed = 1;

	char aReason[NET_CLOSEREASON_MAXLENGTH + 1] = "";
	if(pPacket->m_DataSize > 1)
	{
		// The first byte is the message itself. A data size of 200 would give 199 characters, cut
		// to 127.
		const int Length = std::min(pPacket->m_DataSize - 1, (int)NET_CLOSEREASON_MAXLENGTH);
		mem_copy(aReason, &pPacket->m_aChunkData[1], Length);
		aReason[Length] = 0;
		str_sanitize_to_ascii(aReason);
	}
	if(!m_BlockCloseMsg)
		SetErrorString(aReason);
	if(m_Debug)
		log_message("conn", "closed reason='%s'", aReason);
}

void CNetConnection::AcceptConnect(const CNetPacketConstruct *pPacket, const NETADDR *pAddr, int64_t Now)
{
	// The token set while offline has to survive Reset, since Feed demands it in the peer's later
	// packets.
	const int Token = m_Token;
	Reset();
	m_aErrorString[0] = 0;
	m_State = NET_CONNSTATE_PENDING;
	m_PeerAddr = *pAddr;
	m_Token = Token;
	m_PeerToken = pPacket->m_ResponseToken;
	m_ConnectTime = Now;
	m_LastRecvTime = Now;
	m_LastSendTime = Now;
	SendControl(NET_CTRLMSG_CONNECTACCEPT, nullptr, 0);
	if(m_Debug)
		log_message("connection", "got connection, sending connect+accept");
}

int CNetConnection::FeedControl(const CNetPacketConstruct *pPacket, const NETADDR *pAddr, int64_t Now)
{
	// A decoded control packet always has its message byte.
	const int ControlMsg = pPacket->m_aChunkData[0];
	if(ControlMsg == NET_CTRLMSG_CLOSE)
	{
		ReceiveClose(pPacket, pAddr);
		return 0;
	}
	if(ControlMsg == NET_CTRLMSG_TOKEN)
	{
		m_PeerToken = pPacket->m_ResponseToken;
		if(m_State == NET_CONNSTATE_TOKEN)
		{
			m_LastRecvTime = Now;
			m_State = NET_CONNSTATE_CONNECT;
			SendControlWithToken(NET_CTRLMSG_CONNECT);
			if(m_Debug)
				log_message("connection", "got token, replying, token=%x mytoken=%x", m_PeerToken, m_Token);
		}
		else if(m_Debug)
			log_message("connection", "got token, token=%x", m_PeerToken);
	}
	else if(m_State == NET_CONNSTATE_OFFLINE)
	{
		if(ControlMsg == NET_CTRLMSG_CONNECT)
			AcceptConnect(pPacket, pAddr, Now);
		return 1;
	}
	else if(m_State == NET_CONNSTATE_CONNECT && ControlMsg == NET_CTRLMSG_CONNECTACCEPT)
	{
		m_LastRecvTime = Now;
		SendControl(NET_CTRLMSG_ACCEPT, nullptr, 0);
		m_State = NET_CONNSTATE_ONLINE;
		if(m_Debug)
			log_message("connection", "got connect+accept, sending accept. connection online");
	}
	if(m_State != NET_CONNSTATE_ONLINE)
		return 1;
	return FeedOnline(pPacket, Now);
}

int CNetConnection::FeedOnline(const CNetPacketConstruct *pPacket, int64_t Now)
{
	m_LastRecvTime = Now;
	// Entries lie in sending order, so the loop stops at the first one not covered. With 3, 4, 5
	// and 6 kept, ack 5 removes the first three. Sequence 1023 counts as covered by ack 2, across
	// the wrap.
	while(const CResendEntry *pEntry = static_cast<const CResendEntry *>(m_Buffer.First()))
	{
		if(!CNetBase::IsSeqInBackWindow(pEntry->m_Sequence, pPacket->m_Ack))
			break;
		m_Buffer.PopFirst();
	}
	return 1;
}

bool CNetConnection::UpdateTimeouts(int64_t Now, int64_t Freq)
{
	if(m_State == NET_CONNSTATE_TOKEN)
	{
		if(Now - m_LastRecvTime > Freq * NET_CONN_TOKEN_TIMEOUT)
		{
			SetError("Unable to connect to the server");
			return true;
		}
	}
	else if(Now - m_LastRecvTime > Freq * NET_CONN_TIMEOUT)
	{
		SetError("Timeout");
		return true;
	}

	CResendEntry *pOldest = static_cast<CResendEntry *>(m_Buffer.First());
	if(!pOldest)
		return false;
	// A peer that keeps sending without acking the oldest chunk passes the receive timeout and is
	// caught here.
	if(Now - pOldest->m_FirstSendTime > Freq * NET_CONN_TIMEOUT)
	{
		SetError("Too weak connection (not acked for 10 seconds)");
		return true;
	}
	// Only the oldest chunk is resent here; the peer asks for the rest.
	if(Now - pOldest->m_LastSendTime > Freq)
		ResendChunk(pOldest);
	return false;
}

int CNetConnection::Update()
{
	if(m_State == NET_CONNSTATE_OFFLINE || m_State == NET_CONNSTATE_ERROR)
		return 0;
	const int64_t Now = m_pfnNow();
	const int64_t Freq = time_ticks_per_second();
	if(UpdateTimeouts(Now, Freq))
		return 0;

	switch(m_State)
	{
	case NET_CONNSTATE_ONLINE:
		if(Now - m_LastSendTime > Freq / 2 && (m_Construct.m_NumChunks || m_Construct.m_Flags))
		{
			if(m_Debug && m_Construct.m_NumChunks)
				log_message("connection", "flushed connection due to timeout. %d chunks.", m_Construct.m_NumChunks);
			Flush();
		}
		// After a flush m_LastSendTime is later than Now: no keepalive then.
		if(Now - m_LastSendTime > Freq)
			SendControl(NET_CTRLMSG_KEEPALIVE, nullptr, 0);
		break;
	case NET_CONNSTATE_TOKEN:
	case NET_CONNSTATE_CONNECT:
		// UDP may lose a message in either direction, so the current handshake step is repeated
		// about every half second until the state changes.
		if(Now - m_LastSendTime > Freq / 2)
			SendControlWithToken(m_State == NET_CONNSTATE_TOKEN ? NET_CTRLMSG_TOKEN : NET_CTRLMSG_CONNECT);
		break;
	case NET_CONNSTATE_PENDING:
		if(Now - m_LastSendTime > Freq / 2)
			SendControl(NET_CTRLMSG_CONNECTACCEPT, nullptr, 0);
		break;
	}
	return 0;
}
