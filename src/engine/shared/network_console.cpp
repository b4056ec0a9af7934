// The external console's wire: plain bytes over TCP, one text line at a time.
//   peer to server:  <line> CR | LF | CR LF | LF CR      (any mix; empty lines are skipped)
//   server to peer:  <text, at most 1021 bytes> <ending>  (CR LF until the peer's own ending is seen)
//   refusal:         <text>                                (no ending; the server closes at once)

#include "network_console.h"
#include "network_server.h"

static bool net_console_is_line_break(char c)
{
	return c == '\r' || c == '\n';
}

// CNetConsoleConnection

void CNetConsoleConnection::Reset()
{
	m_State = STATE_OFFLINE;
	mem_zero(&m_PeerAddr, sizeof(m_PeerAddr));
	m_Socket = net_invalid_socket();
	m_BufferOffset = 0;
	m_aErrorString[0] = 0;
	m_LineEndingDetected = false;
	str_copy(m_aLineEnding, "\r\n", sizeof(m_aLineEnding));
	m_SendQueueSize = 0;
}

void CNetConsoleConnection::Init(NETSOCK Socket, const NETADDR *pPeerAddr)
{
	Reset();
	m_Socket = Socket;
	net_set_non_blocking(m_Socket);
	m_PeerAddr = *pPeerAddr;
	m_State = STATE_ONLINE;
}

void CNetConsoleConnection::Fail(const char *pError)
{
	m_State = STATE_ERROR;
	str_copy(m_aErrorString, pError, sizeof(m_aErrorString));
}

bool CNetConsoleConnection::Flush()
{
	int Sent = 0;
	while(Sent < m_SendQueueSize)
	{
		const int Bytes = net_tcp_send(m_Socket, m_aSendQueue + Sent, m_SendQueueSize - Sent);
		if(Bytes <= 0)
		{
			if(Bytes < 0 && !net_would_block())
				return false;
			break;
		}
		Sent += Bytes;
	}
	mem_move(m_aSendQueue, m_aSendQueue + Sent, m_SendQueueSize - Sent);
	m_SendQueueSize -= Sent;
	return true;
}

bool CNetConsoleConnection::Queue(const void *pData, int Size)
{
	if(Size > NET_CONSOLE_SEND_QUEUE_SIZE - m_SendQueueSize)
		return false;
	mem_copy(m_aSendQueue + m_SendQueueSize, pData, Size);
	m_SendQueueSize += Size;
	return true;
}

int CNetConsoleConnection::Update()
{
	if(m_State != STATE_ONLINE)
		return -1;
	if(!Flush())
	{
		Fail("failed to send packet");
		return -1;
	}
	if(m_BufferOffset >= NET_CONSOLE_BUFFER_SIZE)
	{
		Fail("too weak connection (out of buffer)");
		return -1;
	}

	const int Bytes = net_tcp_recv(m_Socket, m_aBuffer + m_BufferOffset, NET_CONSOLE_BUFFER_SIZE - m_BufferOffset);
	if(Bytes > 0)
	{
		m_BufferOffset += Bytes;
		return 0;
	}
	if(Bytes == 0)
		Fail("remote end closed the connection");
	else if(!net_would_block())
		Fail("connection failure");
	return m_State == STATE_ONLINE ? 0 : -1;
}

void CNetConsoleConnection::DetectLineEnding(int NumBreaks)
{
	// The peer gets its own ending back: CR LF, LF CR, or one of them alone.
	m_aLineEnding[0] = m_aBuffer[0];
	m_aLineEnding[1] = NumBreaks > 1 && m_aBuffer[1] != m_aBuffer[0] ? m_aBuffer[1] : 0;
	m_aLineEnding[2] = 0;
	m_LineEndingDetected = true;
}

bool CNetConsoleConnection::Recv(char *pLine, int MaxLength)
{
	int Start = 0;
	while(Start < m_BufferOffset && net_console_is_line_break(m_aBuffer[Start]))
		Start++;
	if(Start > 0 && !m_LineEndingDetected)
		DetectLineEnding(Start);
	if(Start == m_BufferOffset)
	{
		m_BufferOffset = 0;
		return false;
	}

	int End = Start + 1;
	while(End < m_BufferOffset && !net_console_is_line_break(m_aBuffer[End]))
		End++;
	const int Length = End - Start;
	// An unfinished line, or one too long to hand out, waits; the buffer limit ends the latter.
	if(End == m_BufferOffset || Length >= MaxLength)
	{
		mem_move(m_aBuffer, m_aBuffer + Start, m_BufferOffset - Start);
		m_BufferOffset -= Start;
		return false;
	}

	// A NUL is a control byte too: it must not cut the line short.
	for(int i = 0; i < Length; i++)
		pLine[i] = (unsigned char)m_aBuffer[Start + i] < 32 ? ' ' : m_aBuffer[Start + i];
	pLine[Length] = 0;
	// The break stays in front, for the next call to skip.
	mem_move(m_aBuffer, m_aBuffer + End, m_BufferOffset - End);
	m_BufferOffset -= End;
	return true;
}

int CNetConsoleConnection::Send(const char *pLine)
{
	const int Length = utf8_fit(pLine, NET_CONSOLE_MAX_LINE_LENGTH);
	const int EndingLength = str_length(m_aLineEnding);
	unsigned char aLine[NET_CONSOLE_MAX_LINE_LENGTH + sizeof(m_aLineEnding)];
	mem_copy(aLine, pLine, Length);
	mem_copy(aLine + Length, m_aLineEnding, EndingLength);
	const int Size = Length + EndingLength;

	// Behind queued output the line waits its turn, so lines never mix.
	int Sent = 0;
	if(m_SendQueueSize == 0)
	{
		Sent = net_tcp_send(m_Socket, aLine, Size);
		if(Sent < 0 && !net_would_block())
		{
			Fail("failed to send packet");
			return -1;
		}
		Sent = Sent < 0 ? 0 : Sent;
	}
	if(!Queue(aLine + Sent, Size - Sent))
	{
		Fail("failed to send packet");
		return -1;
	}
	return 0;
}

void CNetConsoleConnection::Disconnect(const char *pReason)
{
	if(m_State == STATE_OFFLINE)
		return;
	// What the socket does not take now is lost: closing never waits for the peer.
	if(pReason && pReason[0])
		Send(pReason);
	Flush();
	net_tcp_close(m_Socket);
	Reset();
}

// CNetConsole

CNetConsole::~CNetConsole()
{
	Close();
}

bool CNetConsole::Open(const NETBINDADDR *pBindAddr, INetBan *pNetBan)
{
	Close();
	m_pNetBan = pNetBan;
	m_Socket = net_tcp_create(pBindAddr);
	if(m_Socket.type == NETTYPE_INVALID)
		return false;
	if(net_tcp_listen(m_Socket, NET_MAX_CONSOLE_CLIENTS) != 0)
	{
		Close();
		return false;
	}
	net_set_non_blocking(m_Socket);
	return true;
}

void CNetConsole::Close()
{
	for(CNetConsoleConnection &Slot : m_aSlots)
		Slot.Disconnect("");
	if(m_Socket.type != NETTYPE_INVALID)
		net_tcp_close(m_Socket);
	m_Socket = net_invalid_socket();
	m_pfnNewClient = nullptr;
	m_pfnDelClient = nullptr;
	m_pUser = nullptr;
}

void CNetConsole::SetCallbacks(NETFUNC_NEWCONSOLECLIENT pfnNewClient, NETFUNC_DELCONSOLECLIENT pfnDelClient, void *pUser)
{
	m_pfnNewClient = pfnNewClient;
	m_pfnDelClient = pfnDelClient;
	m_pUser = pUser;
}

void CNetConsole::Drop(int ClientID, const char *pReason)
{
	if(m_pfnDelClient)
		m_pfnDelClient(ClientID, pReason, m_pUser);
	m_aSlots[ClientID].Disconnect(pReason);
}

void CNetConsole::Refuse(NETSOCK Socket, const char *pText)
{
	// A fresh socket takes a short text whole; non-blocking, it could never hold up the loop.
	net_set_non_blocking(Socket);
	net_tcp_send(Socket, pText, str_length(pText));
	net_tcp_close(Socket);
}

bool CNetConsole::IsRefusedBan(NETSOCK Socket, const NETADDR *pAddr)
{
	char aBanText[NET_BAN_TEXT_SIZE];
	int64_t LastInfoQuery = 0;
	if(!m_pNetBan || !m_pNetBan->IsBanned(pAddr, aBanText, sizeof(aBanText), &LastInfoQuery))
		return false;
	// A peer that keeps knocking gets the text only after a pause.
	if(LastInfoQuery + NET_BAN_INFO_INTERVAL < m_pNetBan->Now())
		Refuse(Socket, aBanText);
	else
		net_tcp_close(Socket);
	return true;
}

int CNetConsole::AcceptClient(NETSOCK Socket, const NETADDR *pAddr)
{
	int FreeSlot = -1;
	for(int i = 0; i < NET_MAX_CONSOLE_CLIENTS; i++)
	{
		const CNetConsoleConnection &Slot = m_aSlots[i];
		if(Slot.State() == CNetConsoleConnection::STATE_OFFLINE)
		{
			if(FreeSlot < 0)
				FreeSlot = i;
			continue;
		}
		if(net_addr_compare_no_port(Slot.PeerAddress(), pAddr) == 0)
		{
			Refuse(Socket, "only one client per IP allowed");
			return -1;
		}
	}
	if(FreeSlot < 0)
	{
		Refuse(Socket, "no free slot available");
		return -1;
	}
	m_aSlots[FreeSlot].Init(Socket, pAddr);
	if(m_pfnNewClient)
		m_pfnNewClient(FreeSlot, m_pUser);
	return 0;
}

void CNetConsole::Update()
{
	NETSOCK Socket;
	NETADDR Addr;
	if(m_Socket.type != NETTYPE_INVALID && net_tcp_accept(m_Socket, &Socket, &Addr) >= 0 && !IsRefusedBan(Socket, &Addr))
		AcceptClient(Socket, &Addr);

	for(int i = 0; i < NET_MAX_CONSOLE_CLIENTS; i++)
	{
		CNetConsoleConnection &Slot = m_aSlots[i];
		if(Slot.State() == CNetConsoleConnection::STATE_ONLINE)
			Slot.Update();
		if(Slot.State() == CNetConsoleConnection::STATE_ERROR)
		{
			char aReason[NET_CONSOLE_ERROR_SIZE];
			str_copy(aReason, Slot.ErrorString(), sizeof(aReason));
			Drop(i, aReason);
		}
	}
}

bool CNetConsole::Recv(char *pLine, int MaxLength, int *pClientID)
{
	for(int i = 0; i < NET_MAX_CONSOLE_CLIENTS; i++)
	{
		CNetConsoleConnection &Slot = m_aSlots[i];
		if(Slot.State() == CNetConsoleConnection::STATE_ONLINE && Slot.Recv(pLine, MaxLength))
		{
			*pClientID = i;
			return true;
		}
	}
	return false;
}

int CNetConsole::Send(int ClientID, const char *pLine)
{
	CNetConsoleConnection &Slot = m_aSlots[ClientID];
	if(Slot.State() != CNetConsoleConnection::STATE_ONLINE)
		return -1;
	return Slot.Send(pLine);
}
