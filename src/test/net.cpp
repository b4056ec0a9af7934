/*
 * Checks the network layer from text to wire: addresses are parsed, printed and compared, names
 * are looked up, and datagrams and streams travel between real sockets on this machine. Most
 * socket tests bind to port 0 and ask the system afterwards which port it gave, so they do not
 * depend on a fixed number. A socket record can hold an IPv4 and an IPv6 socket, with its type
 * telling which are present, and each test closes the records it opened. Log captures are set up
 * before the call whose message they check. The random port test also depends on the shared state
 * of rand().
 */
#include "test_helpers.h"

#include <base/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// For texts that must be valid. Tests of refused texts call net_addr_parse themselves.
static NETADDR Parse(const char *pText)
{
	NETADDR Addr;
	EXPECT_EQ(net_addr_parse(&Addr, pText), 0) << pText;
	return Addr;
}

static std::string ToText(const NETADDR &Addr, bool WithPort)
{
	char aBuf[NETADDR_MAXSTRSIZE];
	net_addr_to_text(&Addr, aBuf, sizeof(aBuf), WithPort);
	return aBuf;
}

// A UDP record on 127.0.0.1 at a port the system picks.
static NETSOCK UdpLoopback(NETADDR *pBound)
{
	// Port 0 lets the system choose, so tests running side by side do not collide. getsockname
	// then tells the real port, which the caller needs as a destination. The caller closes the
	// returned record.
	const NETADDR Any = Parse("127.0.0.1:0");
	const NETBINDADDR Bind = net_bind_addr(&Any);
	const NETSOCK Sock = net_udp_create(&Bind, 0);
	EXPECT_EQ(Sock.type, NETTYPE_IPV4);
	sockaddr_in Name;
	socklen_t NameLen = sizeof(Name);
	getsockname(Sock.ipv4sock, (sockaddr *)&Name, &NameLen);
	net_addr_from_sockaddr((const sockaddr *)&Name, pBound);
	return Sock;
}

static int RecvWithin(NETSOCK Sock, NETADDR *pFrom, void *pBuf, int Size)
{
	// The sockets do not block, so reading at once could come before the datagram. If nothing
	// arrives within the wait, the read returns -1.
	net_wait_readable(Sock, 1000);
	return net_udp_recv(Sock, pFrom, pBuf, Size);
}

TEST(NetAddr, ParseAndPrint)
{
	// A missing port reads as 0, text after a complete IPv4 address is ignored, and IPv6 is
	// printed with all eight groups written out, so "[::1]" does not come back in its short form.
	const struct
	{
		const char *m_pIn;
		const char *m_pWithPort;
		const char *m_pWithoutPort;
	} aRows[] = {
		{"1.2.3.4:8303", "1.2.3.4:8303", "1.2.3.4"},
		{"1.2.3.4", "1.2.3.4:0", "1.2.3.4"},
		{"1.2.3.4xyz", "1.2.3.4:0", "1.2.3.4"},
		{"255.255.255.255:65535", "255.255.255.255:65535", "255.255.255.255"},
		{"[::1]:8303", "[0:0:0:0:0:0:0:1]:8303", "[0:0:0:0:0:0:0:1]"},
		{"[::1]", "[0:0:0:0:0:0:0:1]:0", "[0:0:0:0:0:0:0:1]"},
		{"[2001:db8::ff00:42:8329]:1", "[2001:db8:0:0:0:ff00:42:8329]:1", "[2001:db8:0:0:0:ff00:42:8329]"},
	};
	for(const auto &Row : aRows)
	{
		const NETADDR Addr = Parse(Row.m_pIn);
		EXPECT_EQ(ToText(Addr, true), Row.m_pWithPort);
		EXPECT_EQ(ToText(Addr, false), Row.m_pWithoutPort);
		// Parse() hands over an uninitialized address, so the 0 shows that parsing sets this field
		// too.
		EXPECT_EQ(Addr.reserved, 0);
	}

	const NETADDR V4 = Parse("1.2.3.4:8303");
	EXPECT_EQ(V4.type, (unsigned)NETTYPE_IPV4);
	EXPECT_EQ(V4.port, 8303);
	// The address bytes are stored in the order they are written, while the port is an ordinary
	// number.
	EXPECT_EQ(memcmp(V4.ip, "\x01\x02\x03\x04", 4), 0);
	EXPECT_EQ(Parse("[::1]:8303").type, (unsigned)NETTYPE_IPV6);

	NETADDR Odd;
	mem_zero(&Odd, sizeof(Odd));
	Odd.type = 7;
	EXPECT_EQ(ToText(Odd, true), "unknown type 7");
	// Room for five characters and the terminator, so the text is cut to "1.2.3" and still ends
	// properly.
	char aSmall[6];
	net_addr_to_text(&V4, aSmall, sizeof(aSmall), true);
	EXPECT_STREQ(aSmall, "1.2.3");
}

TEST(NetAddr, ParseRefusesMalformedText)
{
	// Each text breaks one rule, such as a byte above 255, a missing or empty part, a port above
	// 65535, an open bracket or nine IPv6 groups.
	const char *apBad[] = {"1.2.3.256", "1.2.3", "1.2.3.4:70000", "1.2.3.4:", "1.2.3.4:x", "", "a.b.c.d", "1..2.3",
		"-1.2.3.4", "1.2.3.99999999999", "[::1", "[::1]:99999", "[nonsense]", "[::1]:", "[1:2:3:4:5:6:7:8:9]"};
	for(const char *pBad : apBad)
	{
		NETADDR Addr;
		EXPECT_EQ(net_addr_parse(&Addr, pBad), -1) << pBad;
	}
	// Far longer than a real IPv6 address, so it must be refused rather than copied into a buffer
	// too small for it.
	const std::string LongV6 = "[" + std::string(200, '0') + "::1]";
	NETADDR Addr;
	EXPECT_EQ(net_addr_parse(&Addr, LongV6.c_str()), -1);
}

TEST(NetAddr, CompareWithAndWithoutPort)
{
	// A and B differ in the port alone, A and C in the address alone, so each comparison shows
	// which part it looks at.
	const NETADDR A = Parse("10.0.0.1:1000");
	const NETADDR B = Parse("10.0.0.1:2000");
	const NETADDR C = Parse("10.0.0.2:1000");
	EXPECT_NE(net_addr_compare(&A, &B), 0);
	EXPECT_EQ(net_addr_compare_no_port(&A, &B), 0);
	EXPECT_NE(net_addr_compare_no_port(&A, &C), 0);
	EXPECT_EQ(net_addr_compare(&A, &A), 0);
}

TEST(NetAddr, FromUnknownSockaddrFamily)
{
	CLogCapture Capture;
	// sockaddr_storage is large enough for each family, so the conversion can look at it as a
	// plain sockaddr.
	sockaddr_storage Storage;
	mem_zero(&Storage, sizeof(Storage));
	Storage.ss_family = AF_UNIX;
	NETADDR Addr;
	net_addr_from_sockaddr((const sockaddr *)&Storage, &Addr);
	EXPECT_EQ(Addr.type, (unsigned)NETTYPE_INVALID);
	EXPECT_TRUE(Capture.HasMessage("system", ("couldn't convert sockaddr of family " + std::to_string(AF_UNIX)).c_str()));
}

TEST(NetLookup, HostNamesAndPorts)
{
	NETADDR Addr;
	ASSERT_EQ(net_host_lookup("localhost:8303", &Addr, NETTYPE_IPV4), 0);
	EXPECT_EQ(ToText(Addr, true), "127.0.0.1:8303");
	ASSERT_EQ(net_host_lookup("127.0.0.1", &Addr, NETTYPE_ALL), 0);
	EXPECT_EQ(ToText(Addr, true), "127.0.0.1:0");
	ASSERT_EQ(net_host_lookup("[::1]:65535", &Addr, NETTYPE_IPV6), 0);
	EXPECT_EQ(ToText(Addr, true), "[0:0:0:0:0:0:0:1]:65535");

	// The port must lie between 0 and 65535. The long number would overflow an int, and it must
	// not wrap round to a valid port.
	EXPECT_EQ(net_host_lookup("localhost:65536", &Addr, NETTYPE_ALL), -1);
	EXPECT_EQ(net_host_lookup("localhost:-1", &Addr, NETTYPE_ALL), -1);
	EXPECT_EQ(net_host_lookup("localhost:99999999999999999999", &Addr, NETTYPE_ALL), -1);
	EXPECT_EQ(net_host_lookup("[::1:8303", &Addr, NETTYPE_ALL), -1);
	EXPECT_EQ(net_host_lookup((std::string(256, 'a') + ":1").c_str(), &Addr, NETTYPE_ALL), -1);
	// A numeric IPv4 address is no answer when only IPv6 was asked for.
	EXPECT_EQ(net_host_lookup("127.0.0.1", &Addr, NETTYPE_IPV6), -1);
}

// Local names are answered without the resolver, for each family on its own;
// names under "invalid" fail at once.
TEST(NetLookup, LocalhostIsTheLoopbackOfEachFamily)
{
	// Upper and lower case count as equal, brackets around the name are allowed, and names ending
	// in ".localhost" are local too. When both families are allowed, the answer is the IPv4 one.
	const struct
	{
		const char *m_pName;
		int m_Types;
		const char *m_pAddr;
	} aRows[] = {
		{"localhost:8303", NETTYPE_IPV4, "127.0.0.1:8303"},
		{"LocalHost", NETTYPE_IPV6, "[0:0:0:0:0:0:0:1]:0"},
		{"[localhost]:5", NETTYPE_ALL, "127.0.0.1:5"},
		{"game.localhost", NETTYPE_IPV6, "[0:0:0:0:0:0:0:1]:0"},
	};
	for(const auto &Row : aRows)
	{
		NETADDR Addr;
		ASSERT_EQ(net_host_lookup(Row.m_pName, &Addr, Row.m_Types), 0) << Row.m_pName;
		EXPECT_EQ(ToText(Addr, true), Row.m_pAddr) << Row.m_pName;
	}
	NETADDR Addr;
	EXPECT_EQ(net_host_lookup("name.INVALID:8303", &Addr, NETTYPE_ALL), -1);
	EXPECT_EQ(net_host_lookup("invalid", &Addr, NETTYPE_IPV4), -1);
}

TEST(NetLookup, BindLookupOfLocalhostStaysOnLoopback)
{
	NETBINDADDR Bind;
	ASSERT_EQ(net_host_lookup_bind("localhost", 0, &Bind), 0);
	// Which families the lookup found depends on the machine, so the checks below follow the
	// sockets that were really opened. An absent one is negative.
	ASSERT_NE(Bind.type, 0);
	const NETSOCK Sock = net_udp_create(&Bind, 0);
	EXPECT_EQ(Sock.type, Bind.type);
	if(Sock.ipv4sock >= 0)
	{
		// Asks the system for the bound address, since the record itself does not hold it.
		sockaddr_in Name;
		socklen_t Len = sizeof(Name);
		ASSERT_EQ(getsockname(Sock.ipv4sock, (sockaddr *)&Name, &Len), 0);
		EXPECT_EQ(ntohl(Name.sin_addr.s_addr), INADDR_LOOPBACK);
	}
	if(Sock.ipv6sock >= 0)
	{
		sockaddr_in6 Name;
		socklen_t Len = sizeof(Name);
		ASSERT_EQ(getsockname(Sock.ipv6sock, (sockaddr *)&Name, &Len), 0);
		EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&Name.sin6_addr));
	}
	net_udp_close(Sock);

	EXPECT_EQ(net_host_lookup_bind("127.0.0.1", 8303, &Bind), 0);
	EXPECT_EQ(Bind.type, NETTYPE_IPV4);
	EXPECT_EQ(ToText(Bind.ipv4, true), "127.0.0.1:8303");
	// Bind still holds the result of the call before, so the 0 shows that a failed lookup clears
	// it.
	EXPECT_EQ(net_host_lookup_bind("name.invalid", 8303, &Bind), -1);
	EXPECT_EQ(Bind.type, 0);
}

TEST(NetUdp, ExchangeOnLoopbackCountsTraffic)
{
	NETADDR AddrA, AddrB;
	const NETSOCK A = UdpLoopback(&AddrA);
	const NETSOCK B = UdpLoopback(&AddrB);

	NETTRAFFIC Before, After;
	// The counters run for the whole process, so the test compares differences and not totals.
	// They count the payload, 5 bytes here, without headers.
	net_traffic_stats(&Before);
	EXPECT_EQ(net_udp_send(A, &AddrB, "hello", 5), 5);
	char aBuf[1400];
	NETADDR From;
	ASSERT_EQ(RecvWithin(B, &From, aBuf, sizeof(aBuf)), 5);
	EXPECT_EQ(memcmp(aBuf, "hello", 5), 0);
	EXPECT_EQ(net_addr_compare(&From, &AddrA), 0);
	net_traffic_stats(&After);
	EXPECT_EQ(After.sent_packets - Before.sent_packets, 1u);
	EXPECT_EQ(After.sent_bytes - Before.sent_bytes, 5u);
	EXPECT_EQ(After.recv_packets - Before.recv_packets, 1u);
	EXPECT_EQ(After.recv_bytes - Before.recv_bytes, 5u);

	// Nothing waiting on a non-blocking socket.
	EXPECT_EQ(net_udp_recv(B, &From, aBuf, sizeof(aBuf)), -1);
	EXPECT_TRUE(net_would_block());
	// A wait of 0 returns at once and reports that nothing is there.
	EXPECT_EQ(net_wait_readable(B, 0), 0);
	net_udp_close(A);
	net_udp_close(B);
}

TEST(NetUdp, EmptyAndOversizedDatagramsAreSkipped)
{
	NETADDR AddrA, AddrB;
	const NETSOCK A = UdpLoopback(&AddrA);
	const NETSOCK B = UdpLoopback(&AddrB);
	// Larger than the 1400 bytes of the receive buffer. One read has to pass over both the empty
	// and the oversized datagram and return the third.
	const std::string Big(2000, 'x');
	net_udp_send(A, &AddrB, "", 0);
	net_udp_send(A, &AddrB, Big.data(), (int)Big.size());
	net_udp_send(A, &AddrB, "ok", 2);

	char aBuf[1400];
	NETADDR From;
	EXPECT_EQ(RecvWithin(B, &From, aBuf, sizeof(aBuf)), 2);
	EXPECT_EQ(memcmp(aBuf, "ok", 2), 0);
	// The skipped datagrams are gone from the queue and do not turn up in a later read.
	EXPECT_EQ(net_udp_recv(B, &From, aBuf, sizeof(aBuf)), -1);
	net_udp_close(A);
	net_udp_close(B);
}

TEST(NetUdp, SendToAFamilyWithoutSocket)
{
	NETADDR Own;
	const NETSOCK Sock = UdpLoopback(&Own);
	const NETADDR V6 = Parse("[::1]:8303");
	CLogCapture Capture;
	NETTRAFFIC Before, After;
	net_traffic_stats(&Before);
	// The send fails because the record has no IPv6 socket, yet the attempt is counted: one packet
	// and three bytes.
	EXPECT_EQ(net_udp_send(Sock, &V6, "abc", 3), -1);
	net_traffic_stats(&After);
	EXPECT_TRUE(Capture.HasMessage("net", "can't sent ipv6 traffic to this socket"));
	EXPECT_EQ(After.sent_packets - Before.sent_packets, 1u);
	EXPECT_EQ(After.sent_bytes - Before.sent_bytes, 3u);

	NETADDR Both = V6;
	// An address for both families at once cannot be turned into a single IPv4 address, so this
	// send fails with a message of its own.
	Both.type = NETTYPE_ALL;
	EXPECT_EQ(net_udp_send(Sock, &Both, "abc", 3), -1);
	EXPECT_TRUE(Capture.HasMessage("system", "couldn't convert NETADDR of type 3 to ipv4"));
	net_udp_close(Sock);
}

TEST(NetUdp, SecondBindOnAUsedPortFails)
{
	NETADDR Bound;
	const NETSOCK First = UdpLoopback(&Bound);
	CLogCapture Capture;
	// Bound carries the real port of the first socket, so this bind asks for one that is in use.
	const NETBINDADDR Bind = net_bind_addr(&Bound);
	const NETSOCK Second = net_udp_create(&Bind, 0);
	EXPECT_EQ(Second.type, NETTYPE_INVALID);
	EXPECT_EQ(Second.ipv4sock, -1);
	char aExpected[128];
	// Built from the platform's own constants and error text, as their values differ between
	// systems.
	snprintf(aExpected, sizeof(aExpected), "failed to bind socket with domain %d and type %d (%d '%s')", AF_INET,
		SOCK_DGRAM, EADDRINUSE, strerror(EADDRINUSE));
	EXPECT_TRUE(Capture.HasMessage("net", aExpected)) << aExpected;
	net_udp_close(First);
}

TEST(NetUdp, RandomPortLiesInTheDynamicRange)
{
	const NETADDR Loopback = Parse("127.0.0.1");
	const NETBINDADDR Bind = net_bind_addr(&Loopback);
	// The second argument asks for a random port instead of the one in the address. The dynamic
	// range starts at 49152.
	const NETSOCK Sock = net_udp_create(&Bind, 1);
	ASSERT_EQ(Sock.type, NETTYPE_IPV4);
	sockaddr_in Name;
	socklen_t Len = sizeof(Name);
	getsockname(Sock.ipv4sock, (sockaddr *)&Name, &Len);
	EXPECT_GE(ntohs(Name.sin_port), 49152);
	net_udp_close(Sock);
}

// The random bind gives up after 64 ports in use: the test replays rand() to hold
// exactly the ports it will try.
TEST(NetUdp, RandomPortGivesUpAfter64Tries)
{
	const unsigned Seed = 20261227;
	// Fixes the sequence of rand(), so the 64 ports computed here, each from 49152 to 65535, are
	// those the bind will try after the same seeding.
	srand(Seed);
	std::vector<int> vTried;
	for(int i = 0; i < 64; i++)
		vTried.push_back(49152 + rand() % 16384);
	const int Last = vTried.back();
	// If the last port also came up earlier, freeing it would let an earlier try succeed, and the
	// final check would no longer prove that there are 64 tries.
	ASSERT_EQ(std::count(vTried.begin(), vTried.end(), Last), 1);

	// A port another program (or a test running beside this one) holds is as
	// taken as one held here; only the last one must be ours to free.
	std::vector<NETSOCK> vHeld;
	bool LastHeldHere = false;
	// The set drops repeated ports, so none is bound twice here.
	for(const int Port : std::set<int>(vTried.begin(), vTried.end()))
	{
		const NETADDR Addr = Parse(("127.0.0.1:" + std::to_string(Port)).c_str());
		const NETBINDADDR Bind = net_bind_addr(&Addr);
		vHeld.push_back(net_udp_create(&Bind, 0));
		LastHeldHere = LastHeldHere || (Port == Last && vHeld.back().type == NETTYPE_IPV4);
	}
	const NETADDR Loopback = Parse("127.0.0.1");
	const NETBINDADDR Bind = net_bind_addr(&Loopback);
	// Starts the sequence again. Without this the bind would draw other ports than those held.
	srand(Seed);
	EXPECT_EQ(net_udp_create(&Bind, 1).type, NETTYPE_INVALID);

	// With the 64th port free again, the last try takes it.
	if(!LastHeldHere)
	{
		for(const NETSOCK &Held : vHeld)
			if(Held.type != NETTYPE_INVALID)
				net_udp_close(Held);
		GTEST_SKIP() << "port " << Last << " is held by another program";
	}
	for(NETSOCK &Held : vHeld)
	{
		// The set changed the order, so the last port is found by asking each held socket for its
		// own.
		if(Held.type == NETTYPE_INVALID)
			continue;
		sockaddr_in Name;
		socklen_t Len = sizeof(Name);
		getsockname(Held.ipv4sock, (sockaddr *)&Name, &Len);
		if(ntohs(Name.sin_port) == Last)
		{
			net_udp_close(Held);
			// Marks the entry as closed, so the loop at the end does not close the same socket
			// again.
			Held = net_invalid_socket();
		}
	}
	srand(Seed);
	const NETSOCK Sock = net_udp_create(&Bind, 1);
	ASSERT_EQ(Sock.type, NETTYPE_IPV4);
	sockaddr_in Name;
	socklen_t Len = sizeof(Name);
	getsockname(Sock.ipv4sock, (sockaddr *)&Name, &Len);
	EXPECT_EQ(ntohs(Name.sin_port), Last);
	net_udp_close(Sock);
	for(const NETSOCK &Held : vHeld)
		if(Held.type != NETTYPE_INVALID)
			net_udp_close(Held);
}

TEST(NetUdp, BothFamiliesOnOneRecord)
{
	NETADDR Any;
	mem_zero(&Any, sizeof(Any));
	// With the rest zeroed this means every local address of both families, on ports chosen by the
	// system.
	Any.type = NETTYPE_ALL;
	const NETBINDADDR Bind = net_bind_addr(&Any);
	EXPECT_EQ(Bind.type, NETTYPE_ALL);
	const NETSOCK Sock = net_udp_create(&Bind, 0);
	if(Sock.ipv6sock < 0)
		GTEST_SKIP() << "no IPv6 here";
	EXPECT_EQ(Sock.type, NETTYPE_ALL);

	// The port is taken from the IPv6 socket, because that is where the datagram has to arrive.
	sockaddr_in6 Name;
	socklen_t Len = sizeof(Name);
	getsockname(Sock.ipv6sock, (sockaddr *)&Name, &Len);
	NETADDR Dest = Parse("[::1]");
	Dest.port = ntohs(Name.sin6_port);
	const NETADDR V6Any = Parse("[::1]:0");
	const NETBINDADDR V6Bind = net_bind_addr(&V6Any);
	const NETSOCK Sender6 = net_udp_create(&V6Bind, 0);
	ASSERT_GE(net_udp_send(Sender6, &Dest, "six", 3), 0);
	char aBuf[16];
	NETADDR From;
	// Read through the shared record, which has to look at its IPv6 socket as well as its IPv4
	// one.
	EXPECT_EQ(RecvWithin(Sock, &From, aBuf, sizeof(aBuf)), 3);
	EXPECT_EQ(From.type, (unsigned)NETTYPE_IPV6);
	net_udp_close(Sender6);
	net_udp_close(Sock);
}

TEST(NetTcp, AcceptAndSendToAClosedPeer)
{
	const NETADDR Loopback = Parse("127.0.0.1:0");
	const NETBINDADDR Bind = net_bind_addr(&Loopback);
	const NETSOCK Listener = net_tcp_create(&Bind);
	ASSERT_EQ(Listener.type, NETTYPE_IPV4);
	ASSERT_EQ(net_tcp_listen(Listener, 4), 0);
	// No client has connected yet, so a blocking accept would wait for ever here instead of
	// returning -1.
	net_set_non_blocking(Listener);
	NETSOCK Accepted;
	NETADDR Peer;
	EXPECT_EQ(net_tcp_accept(Listener, &Accepted, &Peer), -1);
	EXPECT_TRUE(net_would_block());

	sockaddr_in Name;
	socklen_t Len = sizeof(Name);
	getsockname(Listener.ipv4sock, (sockaddr *)&Name, &Len);
	NETADDR Dest = Parse("127.0.0.1");
	Dest.port = ntohs(Name.sin_port);
	const NETADDR ClientBind = Parse("127.0.0.1:0");
	const NETBINDADDR ClientBindAddr = net_bind_addr(&ClientBind);
	const NETSOCK Client = net_tcp_create(&ClientBindAddr);
	ASSERT_EQ(net_tcp_connect(Client, &Dest), 0);

	// The connection is on its way now, so accept may wait for it instead of failing when it comes
	// too early.
	net_set_blocking(Listener);
	ASSERT_GE(net_tcp_accept(Listener, &Accepted, &Peer), 0);
	EXPECT_EQ(Accepted.type, NETTYPE_IPV4);
	EXPECT_EQ(Accepted.ipv6sock, -1);
	EXPECT_EQ(ToText(Peer, false), "127.0.0.1");

	EXPECT_EQ(net_tcp_send(Client, "line\n", 5), 5);
	char aBuf[16];
	EXPECT_EQ(net_tcp_recv(Accepted, aBuf, sizeof(aBuf)), 5);

	// A peer that is gone: the first send may still be taken, a later one fails,
	// and the process is not stopped by a signal.
	net_tcp_close(Client);
	int Result = 0;
	// The failure shows once the system has learned that the peer is gone. Up to 100 tries with 10
	// ms between them give it about a second.
	for(int i = 0; i < 100 && Result >= 0; i++)
	{
		Result = net_tcp_send(Accepted, "x", 1);
		if(Result >= 0)
			thread_sleep_ms(10);
	}
	EXPECT_EQ(Result, -1);
	// Either error can come first, depending on when the reset arrives. The loop does not sleep
	// after the failed send, so the error is still the one that send left.
	EXPECT_TRUE(net_last_error() == EPIPE || net_last_error() == ECONNRESET) << net_last_error();
	net_tcp_close(Accepted);
	net_tcp_close(Listener);
}

TEST(NetTcp, ListenWithoutSocketsFails)
{
	// A record without sockets has nothing to work on. Each call must report -1 instead of using a
	// negative descriptor and claiming success.
	EXPECT_EQ(net_tcp_listen(net_invalid_socket(), 1), -1);
	EXPECT_EQ(net_tcp_send(net_invalid_socket(), "x", 1), -1);
	NETADDR None;
	mem_zero(&None, sizeof(None));
	EXPECT_EQ(net_tcp_connect(net_invalid_socket(), &None), -1);
}
