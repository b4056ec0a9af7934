#ifndef ENGINE_SHARED_NETWORK_CLIENT_H
#define ENGINE_SHARED_NETWORK_CLIENT_H

#include "network.h"
#include "network_conn.h"
#include "network_token.h"

enum
{
	NETSTATE_OFFLINE = 0,
	NETSTATE_CONNECTING = 1,
	NETSTATE_ONLINE = 2,

	NETCREATE_FLAG_RANDOMPORT = 1,
};

// The client side of the game protocol: one connection to a server, plus
// connectionless traffic with any address. The server program never opens
// one; tests and load tools use it as the real peer.
class CNetClient
{
	CNetConnection m_Connection;
	CNetRecvUnpacker m_RecvUnpacker;
	unsigned char m_aRecvBuffer[NET_MAX_PACKETSIZE];
	NETSOCK m_Socket = {NETTYPE_INVALID, -1, -1};
	CNetTokenManager m_TokenManager;
	CNetTokenCache m_TokenCache;
	bool m_Debug = false;
	TIME_SOURCE m_pfnNow = time_ticks;

	bool IsFromPeer(const NETADDR *pAddr) const;
	// 1 when the datagram gave a chunk to deliver now.
	int ProcessDatagram(const NETADDR *pAddr, CNetChunk *pChunk, int *pResponseToken);

public:
	CNetClient() = default;
	CNetClient(const CNetClient &) = delete;
	CNetClient &operator=(const CNetClient &) = delete;
	~CNetClient();

	// Like the server's: one clock for the connection, the tokens and the token cache. Before Open.
	void SetTimeSource(TIME_SOURCE pfnNow);
	bool Open(const NETBINDADDR *pBindAddr, int Flags);
	int Close() { return 0; }
	void SetDebug(bool Debug);

	int Connect(const NETADDR *pAddr);
	int Disconnect(const char *pReason);
	int Update();
	// Like the server's: client id 0 for chunks and packets from the peer, -1
	// for connectionless packets from other addresses.
	int Recv(CNetChunk *pChunk, int *pResponseToken = nullptr);
	// 0, or -1 for a chunk too large to send or a full resend ring.
	int Send(const CNetChunk *pChunk, int Token = NET_TOKEN_NONE);
	int Flush() { return m_Connection.Flush(); }

	// NETSTATE_*.
	int State() const;
	// Nothing received for more than a second.
	bool GotProblems() const;
	void ResetErrorString() { m_Connection.SetErrorString(""); }
	const char *ErrorString() const { return m_Connection.ErrorString(); }
	void PurgeStoredPacket(int TrackID) { m_TokenCache.PurgeStoredPacket(TrackID); }

	NETSOCK Socket() const { return m_Socket; }
	const CNetConnection *Connection() const { return &m_Connection; }
	CNetTokenCache *TokenCache() { return &m_TokenCache; }
};

#endif
