/*
 * Wraps POSIX sockets so that one NETSOCK can hold an IPv4 and an IPv6 descriptor, with -1 for a
 * family that is not open. Text or a host name becomes a NETADDR, which goes into a NETBINDADDR
 * for opening sockets or is turned into a sockaddr for sending and connecting. The UDP and TCP
 * creators share one path that opens and binds each requested family by itself. Errors come back
 * as negative results with the cause left in errno, so it has to be read before another call
 * changes it. UDP traffic is also counted in a static record.
 */
#include "system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Starts at zero as a static. The UDP send and receive paths update it; TCP traffic is not
// counted.
static NETTRAFFIC gs_NetTraffic;

enum
{
	NET_UDP_RECV_BUFFER = 65536,
	NET_RANDOM_PORT_FIRST = 49152,
	// Ports 49152 + 0 up to 49152 + 16383 = 65535, the end of the port range.
	NET_RANDOM_PORT_COUNT = 16384,
	NET_RANDOM_PORT_TRIES = 64,
	NET_HOST_MAX_LENGTH = 255,
	NET_IPV6_TEXT_MAX_LENGTH = 127,
};

void net_init()
{
	// POSIX sockets need no start-up; sends that could raise SIGPIPE pass MSG_NOSIGNAL.
}

// Addresses

int net_addr_compare(const NETADDR *pA, const NETADDR *pB)
{
	return memcmp(pA, pB, sizeof(NETADDR));
}

// Works on copies, so the callers' addresses keep their ports.
int net_addr_compare_no_port(const NETADDR *pA, const NETADDR *pB)
{
	NETADDR A = *pA, B = *pB;
	A.port = 0;
	B.port = 0;
	return net_addr_compare(&A, &B);
}

void net_addr_to_text(const NETADDR *pAddr, char *pBuffer, int BufferSize, int AddPort)
{
	// With no room even for a terminator, nothing may be written. Otherwise snprintf cuts the text
	// to fit and terminates it.
	if(BufferSize <= 0)
		return;
	const unsigned char *p = pAddr->ip;
	if(pAddr->type == NETTYPE_IPV4)
	{
		if(AddPort)
			snprintf(pBuffer, BufferSize, "%d.%d.%d.%d:%d", p[0], p[1], p[2], p[3], pAddr->port);
		else
			snprintf(pBuffer, BufferSize, "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
		return;
	}
	if(pAddr->type == NETTYPE_IPV6)
	{
		// Two bytes make a group: 0x20 and 0x01 give 0x2001. Runs of zeros are not shortened, so
		// the loopback address prints as [0:0:0:0:0:0:0:1].
		int aGroups[8];
		for(int i = 0; i < 8; i++)
			aGroups[i] = p[2 * i] << 8 | p[2 * i + 1];
		// Eight groups of four digits, seven colons and the terminator make exactly 40.
		char aHost[40];
		snprintf(aHost, sizeof(aHost), "%x:%x:%x:%x:%x:%x:%x:%x", aGroups[0], aGroups[1], aGroups[2], aGroups[3],
			aGroups[4], aGroups[5], aGroups[6], aGroups[7]);
		// The brackets separate the address's own colons from the port's, and net_addr_parse
		// expects them too.
		if(AddPort)
			snprintf(pBuffer, BufferSize, "[%s]:%d", aHost, pAddr->port);
		else
			snprintf(pBuffer, BufferSize, "[%s]", aHost);
		return;
	}
	snprintf(pBuffer, BufferSize, "unknown type %d", (int)pAddr->type);
}

// Reads decimal digits at *ppStr (at least one) into a value no larger than Max.
static int net_parse_decimal(const char **ppStr, int Max, int *pValue)
{
	const char *p = *ppStr;
	if(*p < '0' || *p > '9')
		return -1;
	int Value = 0;
	for(; *p >= '0' && *p <= '9'; p++)
	{
		// Checking after each digit keeps Value small, so a long run of digits is refused before
		// the int could overflow.
		Value = Value * 10 + (*p - '0');
		if(Value > Max)
			return -1;
	}
	*pValue = Value;
	*ppStr = p;
	return 0;
}

// An optional ":port" after a complete address.
static int net_parse_port(const char *pStr, NETADDR *pAddr)
{
	// Without a colon the port keeps the zero that net_addr_parse put there. A colon without a
	// digit after it is an error.
	if(*pStr != ':')
		return 0;
	pStr++;
	int Port;
	if(net_parse_decimal(&pStr, 65535, &Port) != 0)
		return -1;
	pAddr->port = (uint16_t)Port;
	return 0;
}

static int net_addr_parse_ipv6(NETADDR *pAddr, const char *pStr)
{
	const char *pEnd = strchr(pStr, ']');
	if(!pEnd || pEnd - pStr > NET_IPV6_TEXT_MAX_LENGTH)
		return -1;
	// inet_pton needs terminated text, so the part before the bracket is copied out; the length
	// check above leaves room for the terminator.
	char aText[NET_IPV6_TEXT_MAX_LENGTH + 1];
	memcpy(aText, pStr, pEnd - pStr);
	aText[pEnd - pStr] = '\0';
	if(inet_pton(AF_INET6, aText, pAddr->ip) != 1)
		return -1;
	pAddr->type = NETTYPE_IPV6;
	return net_parse_port(pEnd + 1, pAddr);
}

static int net_addr_parse_ipv4(NETADDR *pAddr, const char *pStr)
{
	for(int i = 0; i < 4; i++)
	{
		// The first number has no dot before it. For the others the dot is checked and stepped
		// over in one go.
		if(i > 0 && *pStr++ != '.')
			return -1;
		int Part;
		if(net_parse_decimal(&pStr, 255, &Part) != 0)
			return -1;
		pAddr->ip[i] = (unsigned char)Part;
	}
	pAddr->type = NETTYPE_IPV4;
	return net_parse_port(pStr, pAddr);
}

// A leading bracket selects IPv6, anything else is read as dotted IPv4. Returns 0 or -1; after a
// failure the address may be partly filled.
int net_addr_parse(NETADDR *pAddr, const char *pString)
{
	// Clearing the whole structure zeroes the ip bytes that IPv4 leaves unused, which matters
	// because net_addr_compare looks at every byte.
	mem_zero(pAddr, sizeof(*pAddr));
	if(pString[0] == '[')
		return net_addr_parse_ipv6(pAddr, pString + 1);
	return net_addr_parse_ipv4(pAddr, pString);
}

// The port is turned into host order, while the address bytes are copied as they are. An unknown
// family is logged and leaves the address zeroed, which net_host_lookup detects by its type.
void net_addr_from_sockaddr(const sockaddr *pSockAddr, NETADDR *pAddr)
{
	mem_zero(pAddr, sizeof(*pAddr));
	if(pSockAddr->sa_family == AF_INET)
	{
		const sockaddr_in *pIn = (const sockaddr_in *)pSockAddr;
		pAddr->type = NETTYPE_IPV4;
		memcpy(pAddr->ip, &pIn->sin_addr.s_addr, 4);
		pAddr->port = ntohs(pIn->sin_port);
		return;
	}
	if(pSockAddr->sa_family == AF_INET6)
	{
		const sockaddr_in6 *pIn6 = (const sockaddr_in6 *)pSockAddr;
		pAddr->type = NETTYPE_IPV6;
		memcpy(pAddr->ip, pIn6->sin6_addr.s6_addr, 16);
		pAddr->port = ntohs(pIn6->sin6_port);
		return;
	}
	log_message("system", "couldn't convert sockaddr of family %d", pSockAddr->sa_family);
}

static sockaddr_in net_sockaddr_ipv4(const unsigned char *pIp, int Port)
{
	sockaddr_in Addr;
	// Clears the padding fields as well as those not set below.
	mem_zero(&Addr, sizeof(Addr));
	Addr.sin_family = AF_INET;
	Addr.sin_port = htons((uint16_t)Port);
	memcpy(&Addr.sin_addr.s_addr, pIp, 4);
	return Addr;
}

static sockaddr_in6 net_sockaddr_ipv6(const unsigned char *pIp, int Port)
{
	sockaddr_in6 Addr;
	mem_zero(&Addr, sizeof(Addr));
	Addr.sin6_family = AF_INET6;
	Addr.sin6_port = htons((uint16_t)Port);
	memcpy(Addr.sin6_addr.s6_addr, pIp, 16);
	return Addr;
}

// Host look-up

static int net_host_lookup_split(const char *pHostname, char *pHost, int *pPort)
{
	// Splits "[::1]:80" into "::1" and 80, and "host:80" into "host" and 80. Without brackets the
	// first colon ends the host, so an IPv6 literal needs them. pHost must hold
	// NET_HOST_MAX_LENGTH + 1 bytes.
	const char *pHostStart = pHostname;
	const char *pHostEnd;
	const char *pPortText;
	if(pHostname[0] == '[')
	{
		pHostStart = pHostname + 1;
		pHostEnd = strchr(pHostStart, ']');
		if(!pHostEnd)
			return -1;
		pPortText = pHostEnd[1] == ':' ? pHostEnd + 2 : nullptr;
	}
	else
	{
		pHostEnd = strchr(pHostStart, ':');
		pPortText = pHostEnd ? pHostEnd + 1 : nullptr;
		if(!pHostEnd)
			pHostEnd = pHostStart + strlen(pHostStart);
	}
	if(pHostEnd - pHostStart > NET_HOST_MAX_LENGTH)
		return -1;
	memcpy(pHost, pHostStart, pHostEnd - pHostStart);
	pHost[pHostEnd - pHostStart] = '\0';

	// A missing port counts as 0. strtoll clamps numbers too large for its type, so they still
	// fail the range check.
	const long long Port = pPortText ? strtoll(pPortText, nullptr, 10) : 0;
	if(Port < 0 || Port > 65535)
		return -1;
	*pPort = (int)Port;
	return 0;
}

// True for the name itself and every name below it, in any case.
static bool net_host_in_domain(const char *pHost, const char *pDomain)
{
	const int Length = str_length(pHost);
	const int DomainLength = str_length(pDomain);
	if(Length == DomainLength)
		return str_compare_nocase(pHost, pDomain) == 0;
	// The dot must stand right before the suffix: "a.localhost" matches, "mylocalhost" does not.
	return Length > DomainLength && pHost[Length - DomainLength - 1] == '.' &&
	       str_compare_nocase(pHost + Length - DomainLength, pDomain) == 0;
}

// Resolves "host" or "host:port" to one address. Types narrows the family, and a value that is
// neither plain IPv4 nor plain IPv6 accepts both.
int net_host_lookup(const char *pHostname, NETADDR *pAddr, int Types)
{
	char aHost[NET_HOST_MAX_LENGTH + 1];
	int Port;
	if(net_host_lookup_split(pHostname, aHost, &Port) != 0)
		return -1;
	// Names of these two domains never reach the resolver, which would ask the network:
	// "localhost" is the loopback by definition, and "invalid" names nothing.
	if(net_host_in_domain(aHost, "invalid"))
		return -1;
	if(net_host_in_domain(aHost, "localhost"))
	{
		// Only a request for IPv6 alone gets the IPv6 loopback; every other request gets the IPv4
		// one.
		const char *pLoopback = Types == NETTYPE_IPV6 ? "[::1]" : "127.0.0.1";
		if(net_addr_parse(pAddr, pLoopback) != 0)
			return -1;
		// Set after parsing, which clears the port.
		pAddr->port = (uint16_t)Port;
		return 0;
	}

	addrinfo Hints;
	mem_zero(&Hints, sizeof(Hints));
	Hints.ai_family = Types == NETTYPE_IPV4 ? AF_INET : Types == NETTYPE_IPV6 ? AF_INET6 : AF_UNSPEC;
	addrinfo *pResult = nullptr;
	if(getaddrinfo(aHost, nullptr, &Hints, &pResult) != 0 || !pResult)
		return -1;
	// Only the resolver's first result is used, and it is copied before the list is freed.
	net_addr_from_sockaddr(pResult->ai_addr, pAddr);
	freeaddrinfo(pResult);
	if(pAddr->type == NETTYPE_INVALID)
		return -1;
	pAddr->port = (uint16_t)Port;
	return 0;
}

// Looks the host up once for each family and succeeds when at least one gives an address. The Port
// argument replaces any port written in the host name.
int net_host_lookup_bind(const char *pHostname, int Port, NETBINDADDR *pBind)
{
	mem_zero(pBind, sizeof(*pBind));
	if(net_host_lookup(pHostname, &pBind->ipv4, NETTYPE_IPV4) == 0)
		pBind->type |= NETTYPE_IPV4;
	else
		mem_zero(&pBind->ipv4, sizeof(pBind->ipv4));
	if(net_host_lookup(pHostname, &pBind->ipv6, NETTYPE_IPV6) == 0)
		pBind->type |= NETTYPE_IPV6;
	else
		mem_zero(&pBind->ipv6, sizeof(pBind->ipv6));
	pBind->ipv4.port = (uint16_t)Port;
	pBind->ipv6.port = (uint16_t)Port;
	return pBind->type != 0 ? 0 : -1;
}

NETBINDADDR net_bind_addr(const NETADDR *pAddr)
{
	NETBINDADDR Bind;
	mem_zero(&Bind, sizeof(Bind));
	if(pAddr->type == NETTYPE_IPV4)
		Bind.ipv4 = *pAddr;
	else if(pAddr->type == NETTYPE_IPV6)
		Bind.ipv6 = *pAddr;
	else if(pAddr->type == NETTYPE_ALL)
	{
		// The ip bytes stay zero, which is the wildcard address in both families.
		Bind.ipv4.type = NETTYPE_IPV4;
		Bind.ipv6.type = NETTYPE_IPV6;
	}
	else
		return Bind;
	// Reached only for the three types handled above; any other returns a zeroed result, for which
	// no socket is opened.
	Bind.type = pAddr->type;
	Bind.ipv4.port = pAddr->port;
	Bind.ipv6.port = pAddr->port;
	return Bind;
}

// Sockets

NETSOCK net_invalid_socket()
{
	return NETSOCK{NETTYPE_INVALID, -1, -1};
}

static void net_log_socket_error(const char *pWhat, int Domain, int Type, int Error)
{
	char aText[128];
	// The GNU strerror_r may return a static text instead of filling the buffer.
	const char *pText = strerror_r(Error, aText, sizeof(aText));
	log_message("net", "failed to %s socket with domain %d and type %d (%d '%s')", pWhat, Domain, Type, Error,
		pText ? pText : "");
}

// The two families keep the port in different structures. Any family but AF_INET is treated as
// IPv6, so callers may pass only these two.
static void net_sockaddr_set_port(sockaddr *pAddr, int Port)
{
	if(pAddr->sa_family == AF_INET)
		((sockaddr_in *)pAddr)->sin_port = htons((uint16_t)Port);
	else
		((sockaddr_in6 *)pAddr)->sin6_port = htons((uint16_t)Port);
}

static int net_bind_random_port(int Sock, sockaddr *pAddr, socklen_t AddrLen)
{
	for(int Try = 0; Try < NET_RANDOM_PORT_TRIES; Try++)
	{
		net_sockaddr_set_port(pAddr, NET_RANDOM_PORT_FIRST + rand() % NET_RANDOM_PORT_COUNT);
		if(bind(Sock, pAddr, AddrLen) == 0)
			return 0;
		// Only a port in use is worth another draw; any other error would come back with the next
		// port too.
		if(errno != EADDRINUSE)
			return -1;
	}
	return -1;
}

static int net_socket_create_bound(int Domain, int Type, sockaddr *pAddr, socklen_t AddrLen, int RandomPort)
{
	const int Sock = socket(Domain, Type, 0);
	if(Sock < 0)
	{
		net_log_socket_error("create", Domain, Type, errno);
		return -1;
	}
	const int On = 1;
	// Keeps the IPv6 socket from also claiming IPv4, so both families can bind the same port. It
	// has to be set before bind.
	if(Domain == AF_INET6)
		setsockopt(Sock, IPPROTO_IPV6, IPV6_V6ONLY, &On, sizeof(On));
	// A restarted listener may take its port back while old connections linger.
	if(Type == SOCK_STREAM)
		setsockopt(Sock, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));

	const int Result = RandomPort ? net_bind_random_port(Sock, pAddr, AddrLen) : bind(Sock, pAddr, AddrLen);
	if(Result != 0)
	{
		// Logged before close, which could overwrite errno.
		net_log_socket_error("bind", Domain, Type, errno);
		close(Sock);
		return -1;
	}
	return Sock;
}

// A family that fails to open does not stop the other. The returned type has a bit for each family
// that did open, so zero means none. With RandomPort each family draws its own port, and the two
// may differ.
static NETSOCK net_socket_create_families(const NETBINDADDR *pBindAddr, int Type, int RandomPort)
{
	NETSOCK Sock = net_invalid_socket();
	if(pBindAddr->type & NETTYPE_IPV4)
	{
		sockaddr_in Addr = net_sockaddr_ipv4(pBindAddr->ipv4.ip, pBindAddr->ipv4.port);
		Sock.ipv4sock = net_socket_create_bound(AF_INET, Type, (sockaddr *)&Addr, sizeof(Addr), RandomPort);
		if(Sock.ipv4sock >= 0)
			Sock.type |= NETTYPE_IPV4;
	}
	if(pBindAddr->type & NETTYPE_IPV6)
	{
		sockaddr_in6 Addr = net_sockaddr_ipv6(pBindAddr->ipv6.ip, pBindAddr->ipv6.port);
		Sock.ipv6sock = net_socket_create_bound(AF_INET6, Type, (sockaddr *)&Addr, sizeof(Addr), RandomPort);
		if(Sock.ipv6sock >= 0)
			Sock.type |= NETTYPE_IPV6;
	}
	return Sock;
}

static int net_socket_set_non_blocking(int Sock, bool NonBlocking)
{
	const int Flags = fcntl(Sock, F_GETFL, 0);
	if(Flags < 0)
		return -1;
	// Changes the one flag and keeps the descriptor's others.
	return fcntl(Sock, F_SETFL, NonBlocking ? Flags | O_NONBLOCK : Flags & ~O_NONBLOCK);
}

static void net_udp_set_options(int Sock)
{
	const int On = 1;
	const int RecvBuffer = NET_UDP_RECV_BUFFER;
	setsockopt(Sock, SOL_SOCKET, SO_BROADCAST, &On, sizeof(On));
	setsockopt(Sock, SOL_SOCKET, SO_RCVBUF, &RecvBuffer, sizeof(RecvBuffer));
	// Receiving depends on this: net_udp_recv_from loops until a read fails, and net_udp_recv
	// turns to IPv6 only after IPv4 has nothing to give.
	net_socket_set_non_blocking(Sock, true);
}

// UDP

NETSOCK net_udp_create(const NETBINDADDR *pBindAddr, int RandomPort)
{
	const NETSOCK Sock = net_socket_create_families(pBindAddr, SOCK_DGRAM, RandomPort);
	if(Sock.ipv4sock >= 0)
		net_udp_set_options(Sock.ipv4sock);
	if(Sock.ipv6sock >= 0)
		net_udp_set_options(Sock.ipv6sock);
	return Sock;
}

static int net_udp_send_ipv4(NETSOCK Sock, const NETADDR *pAddr, const void *pData, int Size)
{
	if(Sock.ipv4sock < 0)
	{
		log_message("net", "can't sent ipv4 traffic to this socket");
		return -1;
	}
	static const unsigned char s_aBroadcast[4] = {255, 255, 255, 255};
	const bool Broadcast = pAddr->type & NETTYPE_LINK_BROADCAST;
	if(!Broadcast && pAddr->type != NETTYPE_IPV4)
	{
		log_message("system", "couldn't convert NETADDR of type %d to ipv4", (int)pAddr->type);
		return -1;
	}
	const sockaddr_in To = net_sockaddr_ipv4(Broadcast ? s_aBroadcast : pAddr->ip, pAddr->port);
	return (int)sendto(Sock.ipv4sock, pData, Size, 0, (const sockaddr *)&To, sizeof(To));
}

static int net_udp_send_ipv6(NETSOCK Sock, const NETADDR *pAddr, const void *pData, int Size)
{
	if(Sock.ipv6sock < 0)
	{
		log_message("net", "can't sent ipv6 traffic to this socket");
		return -1;
	}
	// ff02::1, the link-local group of all nodes, stands in for broadcast, which IPv6 does not
	// have.
	static const unsigned char s_aAllNodes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const bool Broadcast = pAddr->type & NETTYPE_LINK_BROADCAST;
	if(!Broadcast && pAddr->type != NETTYPE_IPV6)
	{
		log_message("system", "couldn't not convert NETADDR of type %d to ipv6", (int)pAddr->type);
		return -1;
	}
	const sockaddr_in6 To = net_sockaddr_ipv6(Broadcast ? s_aAllNodes : pAddr->ip, pAddr->port);
	return (int)sendto(Sock.ipv6sock, pData, Size, 0, (const sockaddr *)&To, sizeof(To));
}

int net_udp_send(NETSOCK Sock, const NETADDR *pAddr, const void *pData, int Size)
{
	int Result = -1;
	// The checks are independent, so a broadcast with both family bits goes out twice. The IPv6
	// result is then the one returned, and the traffic counters see one packet.
	if(pAddr->type & NETTYPE_IPV4)
		Result = net_udp_send_ipv4(Sock, pAddr, pData, Size);
	if(pAddr->type & NETTYPE_IPV6)
		Result = net_udp_send_ipv6(Sock, pAddr, pData, Size);
	gs_NetTraffic.sent_packets++;
	gs_NetTraffic.sent_bytes += Size;
	return Result;
}

// Reads the first datagram that is neither empty nor cut by the buffer size.
static int net_udp_recv_from(int Sock, NETADDR *pAddr, void *pBuffer, int BufferSize)
{
	while(true)
	{
		sockaddr_storage From;
		socklen_t FromLen = sizeof(From);
		// MSG_TRUNC makes recvfrom return the datagram's full length: 1500 bytes arriving for a
		// 1400-byte buffer return 1500, which marks the datagram as cut.
		const ssize_t Bytes = recvfrom(Sock, pBuffer, BufferSize, MSG_TRUNC, (sockaddr *)&From, &FromLen);
		if(Bytes < 0)
			return -1;
		// The skipped datagram has already left the queue, so the loop moves on to the next one.
		// Its bytes may remain in pBuffer until then.
		if(Bytes == 0 || Bytes > BufferSize)
			continue;
		net_addr_from_sockaddr((const sockaddr *)&From, pAddr);
		gs_NetTraffic.recv_packets++;
		gs_NetTraffic.recv_bytes += (uint32_t)Bytes;
		return (int)Bytes;
	}
}

// IPv4 is served first, and IPv6 gets its turn when IPv4 yields no datagram. Callers can repeat
// the call until it returns -1 to empty both queues.
int net_udp_recv(NETSOCK Sock, NETADDR *pAddr, void *pBuffer, int BufferSize)
{
	if(Sock.ipv4sock >= 0)
	{
		const int Bytes = net_udp_recv_from(Sock.ipv4sock, pAddr, pBuffer, BufferSize);
		if(Bytes > 0)
			return Bytes;
	}
	if(Sock.ipv6sock >= 0)
		return net_udp_recv_from(Sock.ipv6sock, pAddr, pBuffer, BufferSize);
	return -1;
}

static void net_socket_close_all(NETSOCK Sock)
{
	if(Sock.ipv4sock >= 0)
		close(Sock.ipv4sock);
	if(Sock.ipv6sock >= 0)
		close(Sock.ipv6sock);
}

int net_udp_close(NETSOCK Sock)
{
	net_socket_close_all(Sock);
	return 0;
}

int net_wait_readable(NETSOCK Sock, int Milliseconds)
{
	pollfd aFds[2];
	int NumFds = 0;
	if(Sock.ipv4sock >= 0)
		aFds[NumFds++] = pollfd{Sock.ipv4sock, POLLIN, 0};
	if(Sock.ipv6sock >= 0)
		aFds[NumFds++] = pollfd{Sock.ipv6sock, POLLIN, 0};
	// Returns at once without waiting, so a loop around this call gets no pause from a socket with
	// no descriptors.
	if(NumFds == 0)
		return 0;
	// EINTR, from a stop signal, reads as the time running out: the caller's loop looks at the signal next.
	return poll(aFds, NumFds, Milliseconds) > 0 ? 1 : 0;
}

// TCP

NETSOCK net_tcp_create(const NETBINDADDR *pBindAddr)
{
	return net_socket_create_families(pBindAddr, SOCK_STREAM, 0);
}

int net_tcp_listen(NETSOCK Sock, int Backlog)
{
	int Result = -1;
	if(Sock.ipv4sock >= 0)
		Result = listen(Sock.ipv4sock, Backlog);
	if(Sock.ipv6sock >= 0)
		Result = listen(Sock.ipv6sock, Backlog);
	return Result;
}

// The peer address is written only when a connection was accepted.
static int net_tcp_accept_on(int ListenSock, NETADDR *pPeer)
{
	if(ListenSock < 0)
		return -1;
	sockaddr_storage Peer;
	socklen_t PeerLen = sizeof(Peer);
	const int NewSock = accept(ListenSock, (sockaddr *)&Peer, &PeerLen);
	if(NewSock >= 0)
		net_addr_from_sockaddr((const sockaddr *)&Peer, pPeer);
	return NewSock;
}

// Tries IPv4, then IPv6, and returns the new descriptor or -1. When both families listen they
// should be non-blocking, since accept on a blocking IPv4 listener waits and keeps IPv6 from its
// turn.
int net_tcp_accept(NETSOCK Sock, NETSOCK *pNewSock, NETADDR *pPeer)
{
	*pNewSock = net_invalid_socket();
	pNewSock->ipv4sock = net_tcp_accept_on(Sock.ipv4sock, pPeer);
	if(pNewSock->ipv4sock >= 0)
	{
		pNewSock->type = NETTYPE_IPV4;
		return pNewSock->ipv4sock;
	}
	pNewSock->ipv6sock = net_tcp_accept_on(Sock.ipv6sock, pPeer);
	if(pNewSock->ipv6sock >= 0)
	{
		pNewSock->type = NETTYPE_IPV6;
		return pNewSock->ipv6sock;
	}
	return -1;
}

// The address type picks the descriptor, so Sock must have been opened for that family.
int net_tcp_connect(NETSOCK Sock, const NETADDR *pAddr)
{
	if(pAddr->type & NETTYPE_IPV4)
	{
		const sockaddr_in To = net_sockaddr_ipv4(pAddr->ip, pAddr->port);
		return connect(Sock.ipv4sock, (const sockaddr *)&To, sizeof(To));
	}
	if(pAddr->type & NETTYPE_IPV6)
	{
		const sockaddr_in6 To = net_sockaddr_ipv6(pAddr->ip, pAddr->port);
		return connect(Sock.ipv6sock, (const sockaddr *)&To, sizeof(To));
	}
	return -1;
}

int net_tcp_connect_non_blocking(NETSOCK Sock, const NETADDR *pAddr)
{
	net_set_non_blocking(Sock);
	const int Result = net_tcp_connect(Sock, pAddr);
	// Switching back to blocking mode makes further system calls that may change errno. Saving it
	// lets the caller tell a connection still in progress from a failed one.
	const int Error = errno;
	net_set_blocking(Sock);
	errno = Error;
	return Result;
}

int net_tcp_send(NETSOCK Sock, const void *pData, int Size)
{
	int Result = -1;
	// A socket from net_tcp_accept has just one descriptor open, so one of the two branches runs.
	// The result may be less than Size when the system takes only part of the data.
	if(Sock.ipv4sock >= 0)
		Result = (int)send(Sock.ipv4sock, pData, Size, MSG_NOSIGNAL);
	if(Sock.ipv6sock >= 0)
		Result = (int)send(Sock.ipv6sock, pData, Size, MSG_NOSIGNAL);
	return Result;
}

int net_tcp_recv(NETSOCK Sock, void *pBuffer, int BufferSize)
{
	// A result of 0 for a non-empty buffer means the peer has closed its side; -1 is an error or,
	// in non-blocking mode, no data yet.
	int Result = -1;
	if(Sock.ipv4sock >= 0)
		Result = (int)recv(Sock.ipv4sock, pBuffer, BufferSize, 0);
	if(Sock.ipv6sock >= 0)
		Result = (int)recv(Sock.ipv6sock, pBuffer, BufferSize, 0);
	return Result;
}

int net_tcp_close(NETSOCK Sock)
{
	net_socket_close_all(Sock);
	return 0;
}

int net_set_non_blocking(NETSOCK Sock)
{
	if(Sock.ipv4sock >= 0)
		net_socket_set_non_blocking(Sock.ipv4sock, true);
	if(Sock.ipv6sock >= 0)
		net_socket_set_non_blocking(Sock.ipv6sock, true);
	return 0;
}

int net_set_blocking(NETSOCK Sock)
{
	if(Sock.ipv4sock >= 0)
		net_socket_set_non_blocking(Sock.ipv4sock, false);
	if(Sock.ipv6sock >= 0)
		net_socket_set_non_blocking(Sock.ipv6sock, false);
	return 0;
}

// Meaningful only right after a failed socket call, because it reads errno as that call left it.
int net_would_block()
{
	return errno == EWOULDBLOCK || errno == EAGAIN;
}

int net_last_error()
{
	return errno;
}

void net_traffic_stats(NETTRAFFIC *pStats)
{
	*pStats = gs_NetTraffic;
}
