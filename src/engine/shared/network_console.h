#ifndef ENGINE_SHARED_NETWORK_CONSOLE_H
#define ENGINE_SHARED_NETWORK_CONSOLE_H

#include "netban_interface.h"

#include <base/system.h>

enum
{
	NET_MAX_CONSOLE_CLIENTS = 4,
	// Received bytes held per connection until they form a line.
	NET_CONSOLE_BUFFER_SIZE = 1400,
	// The longest text of one sent line, before its line ending.
	NET_CONSOLE_MAX_LINE_LENGTH = 1021,
	// What a connection holds of its output while the peer does not read.
	NET_CONSOLE_SEND_QUEUE_SIZE = 64 * 1024,
	NET_CONSOLE_ERROR_SIZE = 256,
};

// One line-based TCP connection of the console listener. Every socket
// operation is non-blocking: output the socket does not take at once waits in
// a queue and is flushed by later updates.
class CNetConsoleConnection
{
public:
	enum
	{
		STATE_OFFLINE = 0,
		STATE_ONLINE = 4,
		STATE_ERROR = 5,
	};

	void Reset();
	void Init(NETSOCK Socket, const NETADDR *pPeerAddr);
	// Flushes the queue and receives what the socket has; -1 once the connection failed.
	int Update();
	// The next complete line, control bytes as blanks; false while there is none.
	bool Recv(char *pLine, int MaxLength);
	// Sends the text (cut to NET_CONSOLE_MAX_LINE_LENGTH) and the line ending. 0, or -1
	// when the line does not fit the queue or the socket fails.
	int Send(const char *pLine);
	// Sends what is queued and the reason as far as the socket takes them, then closes.
	void Disconnect(const char *pReason);

	int State() const { return m_State; }
	const NETADDR *PeerAddress() const { return &m_PeerAddr; }
	const char *ErrorString() const { return m_aErrorString; }

private:
	int m_State = STATE_OFFLINE;
	NETADDR m_PeerAddr = {};
	NETSOCK m_Socket = {NETTYPE_INVALID, -1, -1};
	char m_aBuffer[NET_CONSOLE_BUFFER_SIZE];
	int m_BufferOffset = 0;
	char m_aErrorString[NET_CONSOLE_ERROR_SIZE] = "";
	bool m_LineEndingDetected = false;
	char m_aLineEnding[3] = "\r\n";
	unsigned char m_aSendQueue[NET_CONSOLE_SEND_QUEUE_SIZE];
	int m_SendQueueSize = 0;

	void Fail(const char *pError);
	void DetectLineEnding(int NumBreaks);
	// Writes queued bytes until the socket would block; false on a socket error.
	bool Flush();
	bool Queue(const void *pData, int Size);
};

typedef int (*NETFUNC_NEWCONSOLECLIENT)(int ClientID, void *pUser);
typedef int (*NETFUNC_DELCONSOLECLIENT)(int ClientID, const char *pReason, void *pUser);

// The TCP listener of the external console, with its four connection slots.
class CNetConsole
{
public:
	CNetConsole() = default;
	CNetConsole(const CNetConsole &) = delete;
	CNetConsole &operator=(const CNetConsole &) = delete;
	~CNetConsole();

	bool Open(const NETBINDADDR *pBindAddr, INetBan *pNetBan);
	void Close();
	void SetCallbacks(NETFUNC_NEWCONSOLECLIENT pfnNewClient, NETFUNC_DELCONSOLECLIENT pfnDelClient, void *pUser);

	// Calls the drop callback, then disconnects the slot with the reason.
	void Drop(int ClientID, const char *pReason);
	// Disconnects the slot without the drop callback.
	void Disconnect(int ClientID, const char *pReason) { m_aSlots[ClientID].Disconnect(pReason); }
	// Takes at most one new connection, updates the slots and drops the failed ones.
	void Update();
	// The next complete line of the first online slot that has one.
	bool Recv(char *pLine, int MaxLength, int *pClientID);
	// 0, or -1 when the slot is not online or the send fails.
	int Send(int ClientID, const char *pLine);

	const NETADDR *ClientAddr(int ClientID) const { return m_aSlots[ClientID].PeerAddress(); }
	INetBan *NetBan() const { return m_pNetBan; }

private:
	NETSOCK m_Socket = {NETTYPE_INVALID, -1, -1};
	INetBan *m_pNetBan = nullptr;
	CNetConsoleConnection m_aSlots[NET_MAX_CONSOLE_CLIENTS];

	NETFUNC_NEWCONSOLECLIENT m_pfnNewClient = nullptr;
	NETFUNC_DELCONSOLECLIENT m_pfnDelClient = nullptr;
	void *m_pUser = nullptr;

	// A refused peer gets the text without line ending, and the socket closes at once.
	static void Refuse(NETSOCK Socket, const char *pText);
	bool IsRefusedBan(NETSOCK Socket, const NETADDR *pAddr);
	int AcceptClient(NETSOCK Socket, const NETADDR *pAddr);
};

#endif
