#ifndef BASE_NET_H
#define BASE_NET_H

// Network addresses, host look-up, and UDP and TCP sockets. A socket record
// holds up to one IPv4 and one IPv6 socket; every operation acts on each
// socket that exists.

#include <cstdint>

struct sockaddr;

enum
{
	NETTYPE_INVALID = 0,
	NETTYPE_IPV4 = 1,
	NETTYPE_IPV6 = 2,
	NETTYPE_LINK_BROADCAST = 4,
	NETTYPE_ALL = NETTYPE_IPV4 | NETTYPE_IPV6,

	NETADDR_MAXSTRSIZE = 1 + (8 * 4 + 7) + 1 + 1 + 5 + 1, // "[x:x:x:x:x:x:x:x]:65535"
};

// Compared byte for byte: every producer clears the whole record first.
struct NETADDR
{
	uint32_t type;
	unsigned char ip[16]; // IPv4 in bytes 0-3, network byte order
	uint16_t port; // host byte order
	uint16_t reserved;
};
static_assert(sizeof(NETADDR) == 24, "NETADDR is compared as bytes");

struct NETSOCK
{
	int type; // NETTYPE_IPV4 and NETTYPE_IPV6 bits of the sockets that exist
	int ipv4sock; // -1 when absent
	int ipv6sock;
};

// Where each family's socket is bound: a family gets a socket only when its bit
// is in type, and then only at its own address.
struct NETBINDADDR
{
	int type;
	NETADDR ipv4;
	NETADDR ipv6;
};

struct NETTRAFFIC
{
	uint32_t sent_packets;
	uint32_t sent_bytes;
	uint32_t recv_packets;
	uint32_t recv_bytes;
};

void net_init();

int net_addr_compare(const NETADDR *pA, const NETADDR *pB);
int net_addr_compare_no_port(const NETADDR *pA, const NETADDR *pB);
void net_addr_to_text(const NETADDR *pAddr, char *pBuffer, int BufferSize, int AddPort);
// 0, or -1 for malformed text (the record may then be partly filled).
int net_addr_parse(NETADDR *pAddr, const char *pString);
// Platform address (struct sockaddr) to NETADDR; type 0 for other families.
void net_addr_from_sockaddr(const sockaddr *pSockAddr, NETADDR *pAddr);

// "host", "host:port" or "[host]:port"; types 1 or 2 restrict the family. 0 or -1.
int net_host_lookup(const char *pHostname, NETADDR *pAddr, int Types);
// Resolves a bind name separately for IPv4 and for IPv6 and fills the families
// that resolved, at the port. 0 when at least one family resolved, else -1.
int net_host_lookup_bind(const char *pHostname, int Port, NETBINDADDR *pBind);
// One family at the address's own IP for type 1 or 2; both families at their
// any-address for NETTYPE_ALL (the address bytes are then ignored).
NETBINDADDR net_bind_addr(const NETADDR *pAddr);

NETSOCK net_invalid_socket();
NETSOCK net_udp_create(const NETBINDADDR *pBindAddr, int RandomPort);
// The last send result, -1 when nothing was sent.
int net_udp_send(NETSOCK Sock, const NETADDR *pAddr, const void *pData, int Size);
// Skips empty datagrams and datagrams larger than the buffer. The byte count of
// a datagram, or -1 when none is waiting or on an error.
int net_udp_recv(NETSOCK Sock, NETADDR *pAddr, void *pBuffer, int BufferSize);
int net_udp_close(NETSOCK Sock);
// 1 when one of the sockets is readable within the time, else 0; a signal ends the wait as a timeout.
int net_wait_readable(NETSOCK Sock, int Milliseconds);

NETSOCK net_tcp_create(const NETBINDADDR *pBindAddr);
int net_tcp_listen(NETSOCK Sock, int Backlog);
int net_tcp_accept(NETSOCK Sock, NETSOCK *pNewSock, NETADDR *pPeer);
int net_tcp_connect(NETSOCK Sock, const NETADDR *pAddr);
int net_tcp_connect_non_blocking(NETSOCK Sock, const NETADDR *pAddr);
int net_tcp_send(NETSOCK Sock, const void *pData, int Size);
int net_tcp_recv(NETSOCK Sock, void *pBuffer, int BufferSize);
int net_tcp_close(NETSOCK Sock);

int net_set_non_blocking(NETSOCK Sock);
int net_set_blocking(NETSOCK Sock);
int net_would_block();
int net_last_error();
void net_traffic_stats(NETTRAFFIC *pStats);

#endif
