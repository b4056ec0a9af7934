// Datagrams from a connected client: each input is sent from the client's
// address and port with its connection's token written into the header, so
// that it passes the token check and reaches the connection's feed and the
// chunk walk of the server endpoint.

#include <engine/shared/network_client.h>
#include <engine/shared/network_server.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>

namespace {

CNetServer *gs_pServer = nullptr;
CNetClient *gs_pClient = nullptr;
NETADDR gs_ServerAddr;

NETADDR LoopbackAddr()
{
	NETADDR Addr;
	net_addr_parse(&Addr, "127.0.0.1");
	return Addr;
}

void Open()
{
	secure_random_init();
	CNetBase::Init();
	gs_pServer = new CNetServer;
	gs_pClient = new CNetClient;
	const NETADDR Loopback = LoopbackAddr();
	const NETBINDADDR Bind = net_bind_addr(&Loopback);
	if(!gs_pServer->Open(&Bind, nullptr, NET_MAX_CLIENTS, NET_MAX_CLIENTS) || !gs_pClient->Open(&Bind, 0))
		__builtin_trap();
	sockaddr_storage Storage;
	socklen_t Length = sizeof(Storage);
	getsockname(gs_pServer->Socket().ipv4sock, (sockaddr *)&Storage, &Length);
	net_addr_from_sockaddr((const sockaddr *)&Storage, &gs_ServerAddr);
}

void DrainServer()
{
	CNetChunk Chunk;
	while(gs_pServer->Recv(&Chunk))
	{
		if(Chunk.m_DataSize < 0 || Chunk.m_DataSize > NET_MAX_PAYLOAD)
			__builtin_trap();
		// Read every byte handed up, so that the sanitizer sees one outside the packet.
		const unsigned char *pBytes = (const unsigned char *)Chunk.m_pData;
		volatile unsigned char Sum = 0;
		for(int i = 0; i < Chunk.m_DataSize; i++)
			Sum = Sum + pBytes[i];
	}
	gs_pServer->Update();
}

void DrainClient()
{
	CNetChunk Chunk;
	gs_pClient->Update();
	while(gs_pClient->Recv(&Chunk))
		;
}

int OnlineSlot()
{
	for(int i = 0; i < gs_pServer->MaxClients(); i++)
		if(gs_pServer->Connection(i)->State() == NET_CONNSTATE_ONLINE)
			return i;
	return -1;
}

// Connects the client again when an input ended its connection; loopback
// delivers at once, so no waiting is needed.
bool EnsureConnected()
{
	if(gs_pClient->State() == NETSTATE_ONLINE && OnlineSlot() >= 0)
		return true;
	gs_pClient->Disconnect(nullptr);
	for(int i = 0; i < gs_pServer->MaxClients(); i++)
		if(gs_pServer->Connection(i)->State() != NET_CONNSTATE_OFFLINE)
			gs_pServer->Drop(i, "reconnect");
	gs_pClient->Connect(&gs_ServerAddr);
	for(int Round = 0; Round < 20 && gs_pClient->State() != NETSTATE_ONLINE; Round++)
	{
		DrainServer();
		DrainClient();
	}
	CNetChunk Chunk = {};
	Chunk.m_Flags = NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH;
	Chunk.m_pData = "hello";
	Chunk.m_DataSize = 5;
	gs_pClient->Send(&Chunk);
	DrainServer();
	return OnlineSlot() >= 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	if(!gs_pServer)
		Open();
	if(Size > NET_MAX_PACKETSIZE)
		return 0;
	if(!EnsureConnected())
		__builtin_trap();
	// Something kept for resending, so that the input's ack and resend flag have work.
	CNetChunk Vital = {};
	Vital.m_ClientID = OnlineSlot();
	Vital.m_Flags = NETSENDFLAG_VITAL;
	Vital.m_pData = "kept";
	Vital.m_DataSize = 4;
	gs_pServer->Send(&Vital);

	unsigned char aDatagram[NET_MAX_PACKETSIZE];
	memcpy(aDatagram, pData, Size);
	const int Token = gs_pClient->Connection()->PeerToken();
	const bool Connless = Size > 0 && (aDatagram[0] & (NET_PACKETFLAG_CONNLESS << 2));
	const size_t TokenPos = Connless ? 1 : 3;
	for(size_t i = 0; i < 4 && TokenPos + i < Size; i++)
		aDatagram[TokenPos + i] = (unsigned char)((uint32_t)Token >> (24 - 8 * i));

	net_udp_send(gs_pClient->Socket(), &gs_ServerAddr, aDatagram, (int)Size);
	DrainServer();
	DrainClient();
	return 0;
}
