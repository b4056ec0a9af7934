#ifndef ENGINE_SHARED_NETWORK_SERVER_H
#define ENGINE_SHARED_NETWORK_SERVER_H

#include "netban_interface.h"
#include "network.h"
#include "network_conn.h"
#include "network_token.h"

enum
{
	NET_MAX_CLIENTS = 64,
	// Largest data of a chunk and of a connectionless packet that the endpoints send.
	NET_MAX_CHUNK_SIZE = NET_MAX_PACKET_CHUNK_DATA - 1,
	NET_MAX_CONNLESS_SIZE = NET_MAX_PAYLOAD - 1,
	// A connection that fails this soon after it was accepted gets its address banned.
	NET_STRESS_BAN_SECONDS = 60,
	// Seconds between two copies of the ban text for one ban.
	NET_BAN_INFO_INTERVAL = 5,
	NET_BAN_TEXT_SIZE = 128,
};

// The chunk that hands a received connectionless packet upwards.
void FillConnlessChunk(CNetChunk *pChunk, int ClientID, const NETADDR *pAddr, const CNetPacketConstruct *pPacket);

typedef int (*NETFUNC_NEWCLIENT)(int ClientID, void *pUser);
typedef int (*NETFUNC_DELCLIENT)(int ClientID, const char *pReason, void *pUser);

// The UDP endpoint of the game server: its socket, the client connections, the
// tokens, and the receive cursor over the last packet.
class CNetServer
{
	struct CSlot
	{
		CNetConnection m_Connection;
		// A send found the resend ring full and the connection closed itself. The
		// slot stays taken, under the peer's address, until Update drops it, so
		// that no callback runs inside Send.
		bool m_SendFailed = false;
		NETADDR m_FailedPeerAddr = {};
	};

	NETSOCK m_Socket = {NETTYPE_INVALID, -1, -1};
	INetBan *m_pNetBan = nullptr;
	CSlot m_aSlots[NET_MAX_CLIENTS];
	int m_MaxClients = 1;
	int m_MaxClientsPerIP = 1;
	bool m_Debug = false;
	TIME_SOURCE m_pfnNow = time_ticks;

	NETFUNC_NEWCLIENT m_pfnNewClient = nullptr;
	NETFUNC_DELCLIENT m_pfnDelClient = nullptr;
	void *m_pUser = nullptr;

	CNetRecvUnpacker m_RecvUnpacker;
	unsigned char m_aRecvBuffer[NET_MAX_PACKETSIZE];

	CNetTokenManager m_TokenManager;
	CNetTokenCache m_TokenCache;

	enum class ERecv
	{
		NEXT, // take the next chunk or datagram
		DELIVER, // the chunk is filled
		STOP, // end this pass's receive loop
	};

	int FindSlot(const NETADDR *pAddr) const;
	void ForgetPacketOf(int ClientID);
	bool IsBanned(const NETADDR *pAddr, int ResponseToken);
	ERecv ProcessDatagram(const NETADDR *pAddr, CNetChunk *pChunk, int *pResponseToken);
	ERecv ProcessKnownSender(int ClientID, const NETADDR *pAddr, CNetChunk *pChunk, int *pResponseToken);
	ERecv ProcessConnect(const NETADDR *pAddr);
	void SendClose(const NETADDR *pAddr, int Token, const char *pReason) const;
	int SendConnless(const CNetChunk *pChunk, int Token);

public:
	CNetServer() = default;
	CNetServer(const CNetServer &) = delete;
	CNetServer &operator=(const CNetServer &) = delete;
	~CNetServer();

	// The one clock of the endpoint, its connections, tokens and token cache;
	// time_ticks unless set. Set it before Open.
	void SetTimeSource(TIME_SOURCE pfnNow);
	bool Open(const NETBINDADDR *pBindAddr, INetBan *pNetBan, int MaxClients, int MaxClientsPerIP);
	int Close() { return 0; }
	void SetCallbacks(NETFUNC_NEWCLIENT pfnNewClient, NETFUNC_DELCLIENT pfnDelClient, void *pUser);
	void SetMaxClientsPerIp(int Max);
	// Diagnostic log lines of the network layer (the server's `debug` setting).
	void SetDebug(bool Debug);

	int Drop(int ClientID, const char *pReason);
	int Update();
	// 1 and the next chunk, or 0 when nothing more is waiting in this pass.
	// *pResponseToken gets the sender's token of a connectionless packet from
	// an address without a slot, else NET_TOKEN_NONE.
	int Recv(CNetChunk *pChunk, int *pResponseToken = nullptr);
	// 0, or -1 for a chunk too large to send. A full resend ring holds the slot
	// for the next Update, which drops the client with "Error sending data";
	// until then sends to it do nothing.
	int Send(const CNetChunk *pChunk, int Token = NET_TOKEN_NONE);

	NETSOCK Socket() const { return m_Socket; }
	int MaxClients() const { return m_MaxClients; }
	const NETADDR *ClientAddr(int ClientID) const
	{
		const CSlot &Slot = m_aSlots[ClientID];
		return Slot.m_SendFailed ? &Slot.m_FailedPeerAddr : Slot.m_Connection.PeerAddress();
	}
	const CNetConnection *Connection(int ClientID) const { return &m_aSlots[ClientID].m_Connection; }
	INetBan *NetBan() const { return m_pNetBan; }
	CNetTokenCache *TokenCache() { return &m_TokenCache; }
};

#endif
