#ifndef TEST_NET_TEST_HELPERS_H
#define TEST_NET_TEST_HELPERS_H

// Loopback sockets and hand-made datagrams for the network tests.

#include <base/system.h>
#include <engine/shared/network.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

// The secure random source and the codec, once per process.
inline void NetTestInit()
{
	static bool s_Done = false;
	if(s_Done)
		return;
	secure_random_init();
	CNetBase::Init();
	s_Done = true;
}

// A clock that moves only when the test steps it: the time source of the
// endpoints under test, so timers fire at exact moments and nobody waits.
class CTestClock
{
	static inline int64_t s_Now = 0;

public:
	// Far from 0, which the network classes read as "never".
	static void Start() { s_Now = time_ticks_per_second() * 1000; }
	static int64_t Now() { return s_Now; }
	static void Set(int64_t Now) { s_Now = Now; }
	static void Step(int64_t Ticks) { s_Now += Ticks; }
};

inline NETADDR TestAddr(const char *pText)
{
	NETADDR Addr;
	net_addr_parse(&Addr, pText);
	return Addr;
}

// An IPv4 bind address at the given address and port (0: any free port).
inline NETBINDADDR TestBindAddr(const char *pIp, int Port = 0)
{
	NETADDR Addr = TestAddr(pIp);
	Addr.port = (uint16_t)Port;
	return net_bind_addr(&Addr);
}

// The address a socket was bound to, with the port the system chose.
inline NETADDR SocketAddr(NETSOCK Sock)
{
	sockaddr_storage Storage;
	socklen_t Length = sizeof(Storage);
	getsockname(Sock.ipv4sock, (sockaddr *)&Storage, &Length);
	NETADDR Addr;
	net_addr_from_sockaddr((const sockaddr *)&Storage, &Addr);
	return Addr;
}

// A plain UDP socket that sends and reads raw datagrams.
class CRawSocket
{
	NETSOCK m_Sock;

public:
	explicit CRawSocket(const char *pIp = "127.0.0.1")
	{
		const NETBINDADDR Bind = TestBindAddr(pIp);
		m_Sock = net_udp_create(&Bind, 0);
	}
	~CRawSocket() { net_udp_close(m_Sock); }
	CRawSocket(const CRawSocket &) = delete;
	CRawSocket &operator=(const CRawSocket &) = delete;

	NETSOCK Sock() const { return m_Sock; }
	NETADDR Addr() const { return SocketAddr(m_Sock); }
	void Send(const NETADDR &To, const std::vector<unsigned char> &Data) const
	{
		net_udp_send(m_Sock, &To, Data.data(), (int)Data.size());
	}
	// The next datagram within the time, or false.
	bool Recv(std::vector<unsigned char> *pData, NETADDR *pFrom = nullptr, int TimeoutMs = 500) const
	{
		const int64_t End = time_ticks() + time_ticks_per_second() * TimeoutMs / 1000;
		unsigned char aBuf[NET_MAX_PACKETSIZE];
		NETADDR From;
		while(true)
		{
			const int Bytes = net_udp_recv(m_Sock, &From, aBuf, sizeof(aBuf));
			if(Bytes > 0)
			{
				pData->assign(aBuf, aBuf + Bytes);
				if(pFrom)
					*pFrom = From;
				return true;
			}
			const int64_t Left = End - time_ticks();
			if(Left <= 0)
				return false;
			net_wait_readable(m_Sock, (int)(Left * 1000 / time_ticks_per_second()) + 1);
		}
	}
	// Reads and decodes the next game-protocol packet.
	bool RecvPacket(CNetPacketConstruct *pPacket, int TimeoutMs = 500) const
	{
		std::vector<unsigned char> Data;
		while(Recv(&Data, nullptr, TimeoutMs))
			if(CNetBase::UnpackPacket(Data.data(), (int)Data.size(), pPacket, false) == 0)
				return true;
		return false;
	}
	int Drain() const
	{
		std::vector<unsigned char> Data;
		int Count = 0;
		while(Recv(&Data, nullptr, 20))
			Count++;
		return Count;
	}
};

inline void PutBe32(std::vector<unsigned char> &Data, size_t Pos, int Value)
{
	for(int i = 0; i < 4; i++)
		Data[Pos + i] = (unsigned char)((uint32_t)Value >> (24 - 8 * i));
}

inline int GetBe32(const unsigned char *pData)
{
	return (int)((uint32_t)pData[0] << 24 | (uint32_t)pData[1] << 16 | (uint32_t)pData[2] << 8 | pData[3]);
}

// A control packet: header (flags control, ack, no chunks, token), control byte, extra data.
inline std::vector<unsigned char> ControlDatagram(int Token, int Ack, int ControlMsg, const std::vector<unsigned char> &Extra = {})
{
	std::vector<unsigned char> Data(NET_PACKETHEADERSIZE + 1 + Extra.size());
	Data[0] = (unsigned char)((NET_PACKETFLAG_CONTROL << 2) | ((Ack >> 8) & 3));
	Data[1] = (unsigned char)(Ack & 0xff);
	Data[2] = 0;
	PutBe32(Data, 3, Token);
	Data[7] = (unsigned char)ControlMsg;
	std::copy(Extra.begin(), Extra.end(), Data.begin() + NET_PACKETHEADERSIZE + 1);
	return Data;
}

// Control message extra data: a token in 4 bytes, padded with zeros to Size.
inline std::vector<unsigned char> TokenExtra(int Token, size_t Size = NET_TOKENREQUEST_DATASIZE)
{
	std::vector<unsigned char> Extra(Size < 4 ? 4 : Size, 0);
	PutBe32(Extra, 0, Token);
	return Extra;
}

inline std::vector<unsigned char> ConnlessDatagram(int Token, int ResponseToken, const std::string &Data)
{
	std::vector<unsigned char> Datagram(NET_PACKETHEADERSIZE_CONNLESS + Data.size());
	Datagram[0] = (NET_PACKETFLAG_CONNLESS << 2) | 1;
	PutBe32(Datagram, 1, Token);
	PutBe32(Datagram, 5, ResponseToken);
	std::copy(Data.begin(), Data.end(), Datagram.begin() + NET_PACKETHEADERSIZE_CONNLESS);
	return Datagram;
}

#endif
