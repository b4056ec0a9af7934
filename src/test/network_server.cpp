/*
 * Runs real server and client endpoints over loopback UDP sockets and checks connecting, vital
 * delivery, drops, refusals, connectionless routing, bans, timeouts and resends. Endpoints and
 * relays move data only when a test pumps them, so the list given to the pump loop decides who may
 * act. Received chunks are copied into a vector or handed to a callback, and the server's own
 * callbacks record who joined and who left. Tests of timing put the endpoints on a manual clock
 * before Open, while the pump loop measures its timeout in real time. Raw sockets and a relay
 * supply the datagrams that a proper client would not send.
 */
#include "net_test_helpers.h"
#include "test_helpers.h"

#include <engine/shared/network_client.h>
#include <engine/shared/network_server.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// A copy of one received chunk that owns its bytes, so tests can compare it long after the
// endpoint has moved on.
struct CReceived
{
	int m_ClientID;
	int m_Flags;
	std::string m_Data;
	int m_ResponseToken;
};

// An untemplated base, so that clients, servers and relays can stand in one list and be pumped in
// the order given.
class IPumped
{
public:
	virtual ~IPumped() = default;
	virtual void Pump() = 0;
};

// What both ends of a test connection share: the endpoint, draining its
// received chunks and sending vital ones.
template<class TNet>
class CPumpedEndpoint : public IPumped
{
	// Too large for the test's stack with several of them.
	std::unique_ptr<TNet> m_pNet = std::make_unique<TNet>();

public:
	// Bound to the heap object above. Members are initialised in declaration order, so m_pNet has
	// to stay declared before this reference.
	TNet &m_Net = *m_pNet;
	std::vector<CReceived> m_Received;
	// When set, it takes each chunk in place of m_Received, which then stops growing.
	std::function<void(const CReceived &)> m_OnChunk;

	NETADDR Addr() const { return SocketAddr(m_Net.Socket()); }
	// Update runs first, so drops and timeouts that are due act before new data is read. Recv is
	// then called until it returns 0, so one Pump may deliver many chunks or none.
	void Pump() override
	{
		m_Net.Update();
		CNetChunk Chunk;
		int ResponseToken;
		while(m_Net.Recv(&Chunk, &ResponseToken))
		{
			// Built from pointer and length, so payloads with zero bytes stay whole. The copy is
			// made before the next Recv writes to Chunk again.
			const CReceived Received = {Chunk.m_ClientID, Chunk.m_Flags, std::string((const char *)Chunk.m_pData, Chunk.m_DataSize), ResponseToken};
			if(m_OnChunk)
				m_OnChunk(Received);
			else
				m_Received.push_back(Received);
		}
	}
	// Returns the result of Send, which is 0 for an accepted chunk and -1 for one that is too
	// large. A 0 does not promise delivery: a slot whose connection has already failed returns it
	// as well. Without Flush the chunk may wait and share a datagram with later ones.
	int SendVital(int ClientID, const std::string &Data, bool Flush = true)
	{
		CNetChunk Chunk = {};
		Chunk.m_ClientID = ClientID;
		Chunk.m_Flags = NETSENDFLAG_VITAL | (Flush ? NETSENDFLAG_FLUSH : 0);
		Chunk.m_DataSize = (int)Data.size();
		Chunk.m_pData = Data.data();
		return m_Net.Send(&Chunk);
	}
};

// Keeps the callbacks' reports in the order they came. Open registers the object's own address as
// the callback user, so the object must not move while its endpoint is in use.
class CServerSide : public CPumpedEndpoint<CNetServer>
{
	static int NewClient(int ClientID, void *pUser)
	{
		static_cast<CServerSide *>(pUser)->m_NewClients.push_back(ClientID);
		return 0;
	}
	static int DelClient(int ClientID, const char *pReason, void *pUser)
	{
		static_cast<CServerSide *>(pUser)->m_DelClients.emplace_back(ClientID, pReason);
		return 0;
	}

public:
	std::vector<int> m_NewClients;
	std::vector<std::pair<int, std::string>> m_DelClients;

	bool Open(int MaxClients, int MaxClientsPerIP, INetBan *pBan = nullptr)
	{
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
		if(!m_Net.Open(&Bind, pBan, MaxClients, MaxClientsPerIP))
			return false;
		// Nothing is pumped between Open and this call, so no client can join without being
		// recorded.
		m_Net.SetCallbacks(NewClient, DelClient, this);
		return true;
	}
};

class CClientSide : public CPumpedEndpoint<CNetClient>
{
public:
	bool Open(const char *pIp)
	{
		const NETBINDADDR Bind = TestBindAddr(pIp);
		return m_Net.Open(&Bind, 0);
	}
	// Hides the base version, hence the qualified call below. A client has a single peer, so the
	// client id is fixed at 0.
	int SendVital(const std::string &Data, bool Flush = true)
	{
		return CPumpedEndpoint::SendVital(0, Data, Flush);
	}
};

// Forwards datagrams between one client and the server, optionally changing,
// dropping, duplicating or reordering them.
class CRelay : public IPumped
{
	CRawSocket m_Sock;
	// The server sees the relay's own address as the client's, so both directions pass through
	// m_Sock.
	NETADDR m_ServerAddr;
	// Learned from traffic: until the client has sent something, there is no address to forward
	// the server's datagrams to.
	NETADDR m_ClientAddr = {};
	// The fixed seed repeats the same draws on each run, but which datagram meets which draw still
	// depends on timing.
	std::mt19937 m_Rng{4711};
	// Datagrams kept back for reordering. Each keeps its destination, because both directions
	// share the list.
	std::vector<std::pair<NETADDR, std::vector<unsigned char>>> m_Held;

	// The remainder runs from 0 to 99, so 0 percent never hits, 100 always does, and 10 hits for 0
	// to 9.
	bool Chance(int Percent) { return (int)(m_Rng() % 100) < Percent; }

	// A datagram meets the drop draw first, then reorder, then duplicate, so the later percentages
	// apply only to what is left. A held datagram goes out right after the next one that is really
	// sent, in either direction. If A is held and B is then sent twice, the order on the wire is
	// B, B, A. Without a later send, a held datagram stays held.
	void Forward(const NETADDR &To, const std::vector<unsigned char> &Data)
	{
		if(Chance(m_DropPercent))
		{
			m_Dropped++;
			return;
		}
		if(Chance(m_ReorderPercent))
		{
			m_Held.emplace_back(To, Data);
			m_Reordered++;
			return;
		}
		m_Sock.Send(To, Data);
		if(Chance(m_DuplicatePercent))
		{
			m_Sock.Send(To, Data);
			m_Duplicated++;
		}
		for(const auto &Held : m_Held)
			m_Sock.Send(Held.first, Held.second);
		m_Held.clear();
	}

public:
	// The percentages start at zero, so a handshake passes untouched. The soak test raises them
	// once both sides are online.
	int m_DropPercent = 0;
	int m_DuplicatePercent = 0;
	int m_ReorderPercent = 0;
	int m_Dropped = 0;
	int m_Duplicated = 0;
	int m_Reordered = 0;
	// May change a datagram on its way; ToServer tells the direction.
	std::function<void(std::vector<unsigned char> &, bool ToServer)> m_Change;

	explicit CRelay(const NETADDR &ServerAddr) :
		m_ServerAddr(ServerAddr) {}
	NETADDR Addr() const { return m_Sock.Addr(); }
	void Pump() override
	{
		std::vector<unsigned char> Data;
		NETADDR From;
		while(m_Sock.Recv(&Data, &From, 0))
		{
			// Anything that does not come from the server counts as the client, so a relay serves
			// one client at a time: a second sender would take over the replies.
			const bool ToServer = net_addr_compare(&From, &m_ServerAddr) != 0;
			if(ToServer)
				m_ClientAddr = From;
			// Runs before the draws in Forward, so it sees each datagram once, even one that is
			// then dropped, held or duplicated.
			if(m_Change)
				m_Change(Data, ToServer);
			Forward(ToServer ? m_ServerAddr : m_ClientAddr, Data);
		}
	}
};

// A ban list behind the endpoint's interface: it refuses localhost and, like
// the server's, drops the clients of a newly banned address.
class CTestBan : public INetBan
{
public:
	// Has to be set before an address other than localhost is banned, since BanAddr walks this
	// server's slots.
	CNetServer *m_pServer = nullptr;
	std::vector<NETADDR> m_Banned;
	std::vector<std::pair<std::string, int>> m_BanCalls; // reason, seconds
	int64_t m_LastInfoQuery = 0;

	// Matches by address without port. On a hit, the caller gets the time of the previous query
	// before the new time is stored. In the other order the gap would always look like zero, and
	// the caller could not space out its answers.
	bool IsBanned(const NETADDR *pAddr, char *pBuffer, int BufferSize, int64_t *pLastInfoQuery) override
	{
		for(const NETADDR &Banned : m_Banned)
		{
			if(net_addr_compare_no_port(&Banned, pAddr) != 0)
				continue;
			str_copy(pBuffer, "You have been banned for 1 minute (test)", BufferSize);
			if(pLastInfoQuery)
				*pLastInfoQuery = m_LastInfoQuery;
			m_LastInfoQuery = time_unix_seconds();
			return true;
		}
		return false;
	}
	int64_t Now() const override { return time_unix_seconds(); }
	// Records the call before deciding, so refused bans show up in m_BanCalls too. The -1 for
	// localhost means that no slot was dropped here, which leaves the drop to the endpoint.
	int BanAddr(const NETADDR *pAddr, int Seconds, const char *pReason) override
	{
		m_BanCalls.emplace_back(pReason, Seconds);
		const NETADDR Localhost = TestAddr("127.0.0.1");
		if(net_addr_compare_no_port(pAddr, &Localhost) == 0)
			return -1;
		// Copied first: should pAddr point into a slot, dropping that slot could change it in the
		// middle of the loop.
		NETADDR Banned = *pAddr;
		m_Banned.push_back(Banned);
		// The dropped clients are given the text below, so the ban itself counts as the latest
		// answer.
		m_LastInfoQuery = time_unix_seconds();
		// Ports are ignored, so all online clients of the address go, not just the one that led to
		// the ban.
		for(int i = 0; i < m_pServer->MaxClients(); i++)
			if(m_pServer->Connection(i)->State() != NET_CONNSTATE_OFFLINE && net_addr_compare_no_port(m_pServer->ClientAddr(i), &Banned) == 0)
				m_pServer->Drop(i, "You have been banned for 1 minute (Stressing network)");
		return 0;
	}
};

// Each round pumps the parts in order, asks Done, and sleeps for 1 ms if the answer is no. Done
// runs once per round, so tests also put their sending code there. The deadline uses the real
// clock and is checked only at the start of a round, so a timeout of 0 returns false without
// pumping at all.
bool PumpUntil(const std::vector<IPumped *> &Parts, const std::function<bool()> &Done, int TimeoutMs)
{
	const int64_t End = time_ticks() + time_ticks_per_second() * TimeoutMs / 1000;
	while(time_ticks() < End)
	{
		for(IPumped *pPart : Parts)
			pPart->Pump();
		if(Done())
			return true;
		thread_sleep_ms(1);
	}
	return false;
}

// Pumps for the whole time, because its condition never holds. It serves checks that something
// does not happen, where there is no event to wait for.
void PumpFor(const std::vector<IPumped *> &Parts, int Milliseconds)
{
	PumpUntil(Parts, [] { return false; }, Milliseconds);
}

// Passes of the server loop, 50 a second on the test clock, up to the given time.
void PumpPassesUntil(const std::vector<IPumped *> &Parts, int64_t Until)
{
	const int64_t Pass = time_ticks_per_second() / 50;
	while(CTestClock::Now() < Until)
	{
		// A pass is 20 ms of test time, cut short at the end so that the last one lands exactly on
		// Until. The timeout tests rely on that: they check that nothing has expired on the
		// deadline and then step a single tick.
		CTestClock::Set(std::min(CTestClock::Now() + Pass, Until));
		for(IPumped *pPart : Parts)
			pPart->Pump();
	}
}

class NetworkServer : public ::testing::Test
{
protected:
	void SetUp() override { NetTestInit(); }

	// Connects and sends the first data packet, so both sides are online.
	static bool ConnectOnline(CClientSide &Client, CServerSide &Server, const NETADDR &To, std::vector<IPumped *> Parts = {})
	{
		// By default only the two ends are pumped. A test with a relay must pass its own list, or
		// the datagrams would stop there.
		if(Parts.empty())
			Parts = {&Client, &Server};
		Client.m_Net.Connect(&To);
		if(!PumpUntil(Parts, [&] { return Client.m_Net.State() == NETSTATE_ONLINE; }, 3000))
			return false;
		// The client turns online before the server's slot does, which stays pending until data
		// arrives. This chunk completes the server's side.
		Client.SendVital("hello");
		// Counted from the current size, since other clients may have delivered chunks already.
		// The "hello" stays in m_Received, so tests that look at the first entry clear the vector
		// before.
		const size_t Before = Server.m_Received.size();
		return PumpUntil(Parts, [&] { return Server.m_Received.size() > Before; }, 3000);
	}
};

// The connection packet header's ack field, written in place.
void SetAck(std::vector<unsigned char> &Datagram, int Ack)
{
	// The ack has 10 bits: the upper two sit in the low bits of byte 0, the rest in byte 1. For
	// 0x2a5 that gives 2 and 0xa5, while the flags in the other six bits of byte 0 are kept.
	Datagram[0] = (unsigned char)((Datagram[0] & 0xfc) | ((Ack >> 8) & 3));
	Datagram[1] = (unsigned char)(Ack & 0xff);
}

// The flags start above the two ack bits, hence the shift. The size is tested first, so an empty
// datagram is never indexed.
bool IsConnectionPacket(const std::vector<unsigned char> &Datagram)
{
	return Datagram.size() >= NET_PACKETHEADERSIZE && !(Datagram[0] & (NET_PACKETFLAG_CONNLESS << 2));
}

} // namespace

TEST_F(NetworkServer, TokenRequestGetsTheShortReply)
{
	CServerSide Server;
	ASSERT_TRUE(Server.Open(8, 4));
	CRawSocket Raw("127.0.0.2");
	const std::vector<unsigned char> Request = ControlDatagram(NET_TOKEN_NONE, 0, NET_CTRLMSG_TOKEN, TokenExtra(0x31415926));
	// 7 header bytes, the control byte and 512 bytes of padded token data. The reply needs only
	// the header, the control byte and a 4-byte token, 12 bytes in all, so the server sends far
	// less than it was sent.
	ASSERT_EQ(Request.size(), 520u);
	Raw.Send(Server.Addr(), Request);
	Server.Pump();
	std::vector<unsigned char> Reply;
	ASSERT_TRUE(Raw.Recv(&Reply));
	ASSERT_EQ(Reply.size(), 12u);
	EXPECT_EQ(Reply[0], NET_PACKETFLAG_CONTROL << 2);
	EXPECT_EQ(GetBe32(&Reply[3]), 0x31415926);
	EXPECT_EQ(Reply[7], NET_CTRLMSG_TOKEN);

	// 511 bytes of payload: the control byte and 510 more.
	Raw.Send(Server.Addr(), ControlDatagram(NET_TOKEN_NONE, 0, NET_CTRLMSG_TOKEN, TokenExtra(0x31415926, 510)));
	Server.Pump();
	EXPECT_FALSE(Raw.Recv(&Reply, nullptr, 200));
}

TEST_F(NetworkServer, ConnectsAndDeliversVitalChunksInOrder)
{
	CServerSide Server;
	ASSERT_TRUE(Server.Open(8, 4));
	CClientSide Client;
	ASSERT_TRUE(Client.Open("127.0.0.2"));
	const NETADDR ServerAddr = Server.Addr();
	Client.m_Net.Connect(&ServerAddr);
	ASSERT_TRUE(PumpUntil({&Client, &Server}, [&] { return Client.m_Net.State() == NETSTATE_ONLINE; }, 3000));
	EXPECT_EQ(Server.m_NewClients, std::vector<int>{0});
	// The join is already reported at this point, although the client has sent no data yet. Its
	// first chunk below turns the slot online.
	EXPECT_EQ(Server.m_Net.Connection(0)->State(), NET_CONNSTATE_PENDING);

	const int Count = 600;
	int Sent = 0;
	ASSERT_TRUE(PumpUntil(
		{&Client, &Server}, [&] {
			// Each round queues 25 chunks per side and flushes with the last one, so 600 chunks
			// take 24 rounds. Count should stay a multiple of 25, or the final batch would lack
			// its flush. Pumping between the batches lets acks come back and free the resend ring.
			for(int i = 0; i < 25 && Sent < Count; i++, Sent++)
			{
				EXPECT_EQ(Client.SendVital("c" + std::to_string(Sent), i == 24), 0);
				EXPECT_EQ(Server.SendVital(0, "s" + std::to_string(Sent), i == 24), 0);
			}
			return Server.m_Received.size() == (size_t)Count && Client.m_Received.size() == (size_t)Count;
		},
		5000));
	EXPECT_EQ(Server.m_Net.Connection(0)->State(), NET_CONNSTATE_ONLINE);
	for(int i = 0; i < Count; i++)
	{
		EXPECT_EQ(Server.m_Received[i].m_Data, "c" + std::to_string(i));
		EXPECT_EQ(Server.m_Received[i].m_ClientID, 0);
		// Only the vital flag arrives: the flush flag is an instruction to the sending side.
		EXPECT_EQ(Server.m_Received[i].m_Flags, NETSENDFLAG_VITAL);
		EXPECT_EQ(Client.m_Received[i].m_Data, "s" + std::to_string(i));
	}
	EXPECT_TRUE(Server.m_DelClients.empty());
}

TEST_F(NetworkServer, ADroppedClientsRemainingChunksAreNotDelivered)
{
	CServerSide Server;
	ASSERT_TRUE(Server.Open(8, 4));
	CClientSide Client;
	ASSERT_TRUE(Client.Open("127.0.0.2"));
	ASSERT_TRUE(ConnectOnline(Client, Server, Server.Addr()));
	// Neither send flushes, so that the single Flush below puts both chunks into one datagram.
	Client.SendVital("one", false);
	CNetChunk Unreliable = {};
	Unreliable.m_pData = "two";
	Unreliable.m_DataSize = 3;
	Client.m_Net.Send(&Unreliable);
	Client.m_Net.Flush();
	// The server is left out, so the datagram waits in its socket until Recv is called by hand.
	PumpFor({&Client}, 50);

	// Recv is called directly instead of through Pump, because the test has to stop between two
	// chunks of the same datagram.
	CNetChunk Chunk;
	ASSERT_EQ(Server.m_Net.Recv(&Chunk), 1);
	EXPECT_EQ(std::string((const char *)Chunk.m_pData, Chunk.m_DataSize), "one");
	Server.m_Net.Drop(0, "kicked");
	// "two" came in the datagram that was already read, yet it must not surface once its sender's
	// slot has been dropped.
	EXPECT_EQ(Server.m_Net.Recv(&Chunk), 0);
	EXPECT_EQ(Server.m_DelClients, (std::vector<std::pair<int, std::string>>{{0, "kicked"}}));
}

// A line queued just before the drop, the reason for it, reaches the client
// ahead of the close.
TEST_F(NetworkServer, DropSendsWhatWasQueuedBeforeTheClose)
{
	CServerSide Server;
	ASSERT_TRUE(Server.Open(8, 4));
	CClientSide Client;
	ASSERT_TRUE(Client.Open("127.0.0.2"));
	ASSERT_TRUE(ConnectOnline(Client, Server, Server.Addr()));
	ASSERT_EQ(Server.SendVital(0, "last words", false), 0);
	Server.m_Net.Drop(0, "dropped");
	// The server is not pumped again, so Drop itself must have sent both the queued chunk and the
	// close.
	ASSERT_TRUE(PumpUntil({&Client}, [&] { return Client.m_Net.State() == NETSTATE_OFFLINE; }, 2000));
	ASSERT_EQ(Client.m_Received.size(), 1u);
	EXPECT_EQ(Client.m_Received[0].m_Data, "last words");
	EXPECT_STREQ(Client.m_Net.ErrorString(), "dropped");
}

// A send into a full resend ring runs no callback: the slot stays taken, under
// the peer's address, until the next Update drops the client.
TEST_F(NetworkServer, AFullResendRingHoldsTheSlotUntilUpdate)
{
	CServerSide Server;
	// With a single slot, one connection that has failed but is not yet cleared is enough to make
	// the server full.
	ASSERT_TRUE(Server.Open(1, 4));
	CClientSide Client, Later;
	ASSERT_TRUE(Client.Open("127.0.0.2"));
	ASSERT_TRUE(Later.Open("127.0.0.3"));
	ASSERT_TRUE(ConnectOnline(Client, Server, Server.Addr()));
	const NETADDR PeerAddr = *Server.m_Net.ClientAddr(0);

	const std::string Big(NET_MAX_CHUNK_SIZE, 'v');
	// Nobody is pumped here, so no ack frees the ring, and chunks of the largest size fill it
	// within these 23 sends. Each send still returns 0; the failure shows only in the connection's
	// state.
	for(int i = 0; i < 23; i++)
		ASSERT_EQ(Server.SendVital(0, Big, false), 0) << i;
	EXPECT_TRUE(Server.m_DelClients.empty());
	EXPECT_EQ(Server.m_Net.Connection(0)->State(), NET_CONNSTATE_OFFLINE);
	EXPECT_EQ(net_addr_compare(Server.m_Net.ClientAddr(0), &PeerAddr), 0);
	EXPECT_EQ(Server.SendVital(0, "more"), 0);

	// A connect now finds no free slot; the Update that follows frees it.
	const NETADDR ServerAddr = Server.Addr();
	Later.m_Net.Connect(&ServerAddr);
	CNetChunk Chunk;
	ASSERT_TRUE(PumpUntil(
		{&Later}, [&] {
			// Drives the server by Recv alone. Pump would call Update, which frees the slot and
			// lets the second client in.
			while(Server.m_Net.Recv(&Chunk))
				;
			return Later.m_Net.State() == NETSTATE_OFFLINE;
		},
		3000));
	EXPECT_STREQ(Later.m_Net.ErrorString(), "This server is full");
	EXPECT_EQ(Server.m_NewClients, std::vector<int>{0});

	Server.m_Net.Update();
	EXPECT_EQ(Server.m_DelClients, (std::vector<std::pair<int, std::string>>{{0, "Error sending data"}}));
	// The address is cleared only now, together with the callback. The further Update checks that
	// the drop is not reported twice.
	EXPECT_EQ(Server.m_Net.ClientAddr(0)->type, 0u);
	Server.m_Net.Update();
	EXPECT_EQ(Server.m_DelClients.size(), 1u);
}

TEST_F(NetworkServer, RefusesByAddressLimitAndWhenFull)
{
	CServerSide Server;
	// Two slots and one client per address, so either limit can be reached on its own.
	ASSERT_TRUE(Server.Open(2, 1));
	CClientSide First, SameAddress, Second, Third;
	ASSERT_TRUE(First.Open("127.0.0.2"));
	ASSERT_TRUE(SameAddress.Open("127.0.0.2"));
	ASSERT_TRUE(Second.Open("127.0.0.3"));
	ASSERT_TRUE(Third.Open("127.0.0.4"));
	const std::vector<IPumped *> All = {&First, &SameAddress, &Second, &Third, &Server};

	const NETADDR ServerAddr = Server.Addr();
	ASSERT_TRUE(ConnectOnline(First, Server, ServerAddr, All));
	// One slot is still free, so only the limit per address can be the cause of this refusal.
	SameAddress.m_Net.Connect(&ServerAddr);
	ASSERT_TRUE(PumpUntil(All, [&] { return SameAddress.m_Net.State() == NETSTATE_OFFLINE; }, 3000));
	EXPECT_STREQ(SameAddress.m_Net.ErrorString(), "Only 1 players with the same IP are allowed");

	ASSERT_TRUE(ConnectOnline(Second, Server, Server.Addr(), All));
	// Comes from a new address while both slots are taken, so this time it is the lack of a slot
	// that counts.
	Third.m_Net.Connect(&ServerAddr);
	ASSERT_TRUE(PumpUntil(All, [&] { return Third.m_Net.State() == NETSTATE_OFFLINE; }, 3000));
	EXPECT_STREQ(Third.m_Net.ErrorString(), "This server is full");

	EXPECT_EQ(Server.m_NewClients, (std::vector<int>{0, 1}));
	// Goes past the two slots allowed, to show that no refused client was put in a higher one.
	for(int i = 2; i < NET_MAX_CLIENTS; i++)
		EXPECT_EQ(Server.m_Net.Connection(i)->State(), NET_CONNSTATE_OFFLINE);

	// A connect again from the same address and port goes to its own slot.
	const CNetConnection *pFirst = First.m_Net.Connection();
	// Uses the live tokens of the first client and leaves from its socket, so to the server it
	// looks like a repeated connect. It must neither open a second slot nor drop the first.
	const std::vector<unsigned char> Connect = ControlDatagram(pFirst->PeerToken(), 0, NET_CTRLMSG_CONNECT, TokenExtra(pFirst->Token()));
	net_udp_send(First.m_Net.Socket(), &ServerAddr, Connect.data(), (int)Connect.size());
	PumpFor(All, 100);
	EXPECT_EQ(Server.m_NewClients, (std::vector<int>{0, 1}));
	EXPECT_TRUE(Server.m_DelClients.empty());
}

TEST_F(NetworkServer, ConnlessPacketsAreRoutedByAddress)
{
	CServerSide Server;
	ASSERT_TRUE(Server.Open(8, 4));
	CClientSide Client;
	ASSERT_TRUE(Client.Open("127.0.0.2"));
	ASSERT_TRUE(ConnectOnline(Client, Server, Server.Addr()));

	// From the address of a slot: that client id, no response token.
	CNetChunk Chunk = {};
	// With client id -1 the chunk is sent by its address and not over a connection.
	Chunk.m_ClientID = -1;
	Chunk.m_Address = Server.Addr();
	Chunk.m_Flags = NETSENDFLAG_CONNLESS;
	Chunk.m_pData = "info?";
	Chunk.m_DataSize = 5;
	ASSERT_EQ(Client.m_Net.Send(&Chunk), 0);
	// The "hello" from connecting would otherwise end the wait below at once.
	Server.m_Received.clear();
	ASSERT_TRUE(PumpUntil({&Client, &Server}, [&] { return !Server.m_Received.empty(); }, 2000));
	EXPECT_EQ(Server.m_Received[0].m_ClientID, 0);
	EXPECT_EQ(Server.m_Received[0].m_Flags, NETSENDFLAG_CONNLESS);
	EXPECT_EQ(Server.m_Received[0].m_Data, "info?");
	EXPECT_EQ(Server.m_Received[0].m_ResponseToken, NET_TOKEN_NONE);

	// From an unknown address, once it has its token: client id -1 and its own token.
	CRawSocket Raw("127.0.0.3");
	Raw.Send(Server.Addr(), ControlDatagram(NET_TOKEN_NONE, 0, NET_CTRLMSG_TOKEN, TokenExtra(0x600d)));
	Server.Pump();
	CNetPacketConstruct Reply;
	ASSERT_TRUE(Raw.RecvPacket(&Reply));
	// Byte 0 of the control data is the message and the token follows it. The server expects this
	// token in connectionless packets from this address.
	const int ServerToken = GetBe32(&Reply.m_aChunkData[1]);
	Raw.Send(Server.Addr(), ConnlessDatagram(ServerToken, 0x600d, "ping"));
	Server.m_Received.clear();
	ASSERT_TRUE(PumpUntil({&Server}, [&] { return !Server.m_Received.empty(); }, 2000));
	EXPECT_EQ(Server.m_Received[0].m_ClientID, -1);
	EXPECT_EQ(Server.m_Received[0].m_Data, "ping");
	EXPECT_EQ(Server.m_Received[0].m_ResponseToken, 0x600d);
	// With a wrong token it is dropped.
	Raw.Send(Server.Addr(), ConnlessDatagram(ServerToken ^ 1, 0x600d, "ping"));
	Server.m_Received.clear();
	PumpFor({&Server}, 100);
	EXPECT_TRUE(Server.m_Received.empty());

	// An answer with the token given goes out at once.
	Chunk.m_Address = Raw.Addr();
	// Client id -1 and the connectionless flag are still set from the client's chunk above.
	Chunk.m_pData = "pong";
	Chunk.m_DataSize = 4;
	ASSERT_EQ(Server.m_Net.Send(&Chunk, 0x600d), 0);
	CNetPacketConstruct Packet;
	ASSERT_TRUE(Raw.RecvPacket(&Packet));
	EXPECT_EQ(Packet.m_Flags, NET_PACKETFLAG_CONNLESS);
	EXPECT_EQ(Packet.m_Token, 0x600d);
	EXPECT_EQ(Packet.m_ResponseToken, ServerToken);

	// Without a token, the packet waits for a token message, which is not remembered.
	for(int Round = 0; Round < 2; Round++)
	{
		ASSERT_EQ(Server.m_Net.Send(&Chunk), 0);
		CNetPacketConstruct Request;
		ASSERT_TRUE(Raw.RecvPacket(&Request));
		ASSERT_EQ(Request.m_Flags, NET_PACKETFLAG_CONTROL);
		EXPECT_EQ(Request.m_aChunkData[0], NET_CTRLMSG_TOKEN);
		EXPECT_EQ(Request.m_Token, NET_TOKEN_NONE);
		// The server's own token goes back to it, which marks this as an answer. It needs no
		// padding, so the extra data is just the 4 token bytes.
		Raw.Send(Server.Addr(), ControlDatagram(Request.m_ResponseToken, 0, NET_CTRLMSG_TOKEN, TokenExtra(0xbeef, 4)));
		Server.Pump();
		ASSERT_TRUE(Raw.RecvPacket(&Packet));
		EXPECT_EQ(Packet.m_Flags, NET_PACKETFLAG_CONNLESS);
		EXPECT_EQ(Packet.m_Token, 0xbeef);
		EXPECT_EQ(std::string((const char *)Packet.m_aChunkData, Packet.m_DataSize), "pong");
	}
}

TEST_F(NetworkServer, SizeLimitsOfSentChunks)
{
	CServerSide Server;
	ASSERT_TRUE(Server.Open(8, 4));
	CClientSide Client;
	ASSERT_TRUE(Client.Open("127.0.0.2"));
	ASSERT_TRUE(ConnectOnline(Client, Server, Server.Addr()));

	CLogCapture Log;
	// One byte over the limit, so the logged size of 1388 means that 1387 bytes still fit in a
	// chunk.
	EXPECT_EQ(Server.SendVital(0, std::string(NET_MAX_CHUNK_SIZE + 1, 'x')), -1);
	EXPECT_TRUE(Log.HasMessage("netclient", "chunk payload too big. 1388. dropping chunk"));
	const std::string Largest(NET_MAX_CHUNK_SIZE, 'y');
	EXPECT_EQ(Server.SendVital(0, Largest), 0);
	ASSERT_TRUE(PumpUntil({&Client, &Server}, [&] { return !Client.m_Received.empty(); }, 2000));
	EXPECT_EQ(Client.m_Received[0].m_Data, Largest);

	CNetChunk Chunk = {};
	Chunk.m_ClientID = 0;
	Chunk.m_Flags = NETSENDFLAG_CONNLESS;
	const std::string Connless(NET_MAX_CONNLESS_SIZE + 1, 'z');
	Chunk.m_pData = Connless.data();
	Chunk.m_DataSize = (int)Connless.size();
	EXPECT_EQ(Server.m_Net.Send(&Chunk), -1);
	EXPECT_TRUE(Log.HasMessage("netserver", "packet payload too big. 1391. dropping packet"));
	// The same buffer one byte shorter, 1390 bytes, is exactly the limit. As all its bytes are
	// equal, substr(1) below matches what was sent.
	Chunk.m_DataSize--;
	EXPECT_EQ(Server.m_Net.Send(&Chunk), 0);
	Client.m_Received.clear();
	ASSERT_TRUE(PumpUntil({&Client, &Server}, [&] { return !Client.m_Received.empty(); }, 2000));
	EXPECT_EQ(Client.m_Received[0].m_Data, Connless.substr(1));
}

TEST_F(NetworkServer, SpoofedPacketsChangeNothing)
{
	CServerSide Server;
	ASSERT_TRUE(Server.Open(8, 4));

	// Right after start, a token derived from a zero seed opens nothing.
	CRawSocket Raw("127.0.0.3");
	const NETADDR RawAddr = Raw.Addr();
	const int ZeroSeedToken = CNetTokenManager::GenerateToken(&RawAddr, 0);
	Raw.Send(Server.Addr(), ControlDatagram(ZeroSeedToken, 0, NET_CTRLMSG_CONNECT, TokenExtra(0x1111)));
	PumpFor({&Server}, 100);
	std::vector<unsigned char> Reply;
	EXPECT_FALSE(Raw.Recv(&Reply, nullptr, 100));
	EXPECT_TRUE(Server.m_NewClients.empty());

	CClientSide Client;
	ASSERT_TRUE(Client.Open("127.0.0.2"));
	ASSERT_TRUE(ConnectOnline(Client, Server, Server.Addr()));
	// A vital chunk the client has not acked yet.
	ASSERT_EQ(Server.SendVital(0, "unacked"), 0);
	const CNetConnection *pConn = Server.m_Net.Connection(0);
	// Noted before the forged packets go out. The client is not pumped until the end of the test,
	// so it does not move these values by itself.
	const int PeerAck = pConn->PeerAck();
	const int64_t LastRecv = pConn->LastRecvTime();

	// From the client's own address and port, with an ack in the window, but a wrong token.
	CNetPacketConstruct Spoofed = {};
	// The XOR with a nonzero value always gives a different token, as does the + 1 for the close
	// below.
	Spoofed.m_Token = pConn->Token() ^ 0x5a5a;
	Spoofed.m_Flags = NET_PACKETFLAG_RESEND;
	// If the packet were accepted, this ack would cover the unacked chunk and move PeerAck.
	Spoofed.m_Ack = pConn->Sequence();
	Spoofed.m_NumChunks = 0;
	const NETADDR ServerAddr = Server.Addr();
	CNetBase::SendPacket(Client.m_Net.Socket(), &ServerAddr, &Spoofed);
	const std::vector<unsigned char> Close = ControlDatagram(pConn->Token() + 1, pConn->Sequence(), NET_CTRLMSG_CLOSE);
	net_udp_send(Client.m_Net.Socket(), &ServerAddr, Close.data(), (int)Close.size());
	PumpFor({&Server}, 100);
	EXPECT_EQ(pConn->State(), NET_CONNSTATE_ONLINE);
	EXPECT_EQ(pConn->PeerAck(), PeerAck);
	EXPECT_EQ(pConn->LastRecvTime(), LastRecv);
	EXPECT_TRUE(Server.m_DelClients.empty());

	// The real client still gets through.
	ASSERT_TRUE(PumpUntil({&Client, &Server}, [&] { return !Client.m_Received.empty(); }, 2000));
	EXPECT_EQ(Client.m_Received.back().m_Data, "unacked");
}

TEST_F(NetworkServer, BannedSendersGetTheTextAtMostEveryFewSeconds)
{
	// Declared before the server, so it is destroyed after the endpoint that was given its
	// address.
	CTestBan Ban;
	CServerSide Server;
	ASSERT_TRUE(Server.Open(8, 4, &Ban));
	Ban.m_pServer = &Server.m_Net;
	CRawSocket Raw("127.0.0.4");
	Ban.m_Banned.push_back(Raw.Addr());
	// A minute back, so the first datagram is due an answer. That query then stores the current
	// time, which makes the second one too early.
	Ban.m_LastInfoQuery = time_unix_seconds() - 60;

	// Both datagrams are waiting before the single Pump, so they are handled moments apart.
	for(int i = 0; i < 2; i++)
		Raw.Send(Server.Addr(), ConnlessDatagram(1, 0x4444, "hi"));
	Server.Pump();
	CNetPacketConstruct Packet;
	ASSERT_TRUE(Raw.RecvPacket(&Packet));
	EXPECT_EQ(Packet.m_Token, 0x4444);
	EXPECT_EQ(Packet.m_aChunkData[0], NET_CTRLMSG_CLOSE);
	EXPECT_STREQ((const char *)&Packet.m_aChunkData[1], "You have been banned for 1 minute (test)");
	EXPECT_FALSE(Raw.RecvPacket(&Packet, 200)) << "the second datagram came too soon";
	EXPECT_TRUE(Server.m_Received.empty());
}

TEST_F(NetworkServer, ConnectionsThatFailAtOnceAreBanned)
{
	CTestClock::Start();
	CTestBan Ban;
	CServerSide Server;
	Server.m_Net.SetTimeSource(CTestClock::Now);
	ASSERT_TRUE(Server.Open(8, 4, &Ban));
	Ban.m_pServer = &Server.m_Net;

	CClientSide Stresser;
	ASSERT_TRUE(Stresser.Open("127.0.0.2"));
	ASSERT_TRUE(ConnectOnline(Stresser, Server, Server.Addr()));
	// One tick short of a full second, the longest life that still counts as failing at once. The
	// last case below steps the whole second and leads to no ban.
	CTestClock::Step(time_ticks_per_second() - 1);
	Stresser.m_Net.Disconnect("leaving");
	ASSERT_TRUE(PumpUntil({&Server}, [&] { return !Server.m_DelClients.empty(); }, 2000));
	ASSERT_EQ(Ban.m_BanCalls.size(), 1u);
	// BanAddr drops the slot while it runs, so the recorded reason is the ban text and not the
	// client's "leaving".
	EXPECT_EQ(Ban.m_BanCalls[0], (std::pair<std::string, int>("Stressing network", 60)));
	EXPECT_EQ(Server.m_DelClients[0], (std::pair<int, std::string>(0, "You have been banned for 1 minute (Stressing network)")));
	EXPECT_EQ(Server.m_Net.Connection(0)->State(), NET_CONNSTATE_OFFLINE);

	// Localhost cannot be banned: the endpoint drops the slot itself.
	CClientSide Local;
	ASSERT_TRUE(Local.Open("127.0.0.1"));
	ASSERT_TRUE(ConnectOnline(Local, Server, Server.Addr()));
	const int Slot = Server.m_NewClients.back();
	Local.m_Net.Disconnect("leaving");
	ASSERT_TRUE(PumpUntil({&Server}, [&] { return Server.m_DelClients.size() == 2; }, 2000));
	// The refused ban is counted too, since CTestBan records a call before it looks at the
	// address.
	EXPECT_EQ(Ban.m_BanCalls.size(), 2u);
	EXPECT_EQ(Server.m_DelClients[1].first, Slot);
	EXPECT_EQ(Server.m_Net.Connection(Slot)->State(), NET_CONNSTATE_OFFLINE);

	// A connection that lasted a full second is no stressing peer.
	CClientSide Patient;
	ASSERT_TRUE(Patient.Open("127.0.0.3"));
	ASSERT_TRUE(ConnectOnline(Patient, Server, Server.Addr()));
	const int PatientSlot = Server.m_NewClients.back();
	CTestClock::Step(time_ticks_per_second());
	Patient.m_Net.Disconnect("leaving");
	ASSERT_TRUE(PumpUntil({&Server}, [&] { return Server.m_DelClients.size() == 3; }, 2000));
	EXPECT_EQ(Ban.m_BanCalls.size(), 2u);
	// A server never shows the reason its peer gave.
	EXPECT_EQ(Server.m_DelClients[2], (std::pair<int, std::string>(PatientSlot, "")));
}

TEST_F(NetworkServer, SilentClientTimesOut)
{
	CTestClock::Start();
	CServerSide Server;
	Server.m_Net.SetTimeSource(CTestClock::Now);
	ASSERT_TRUE(Server.Open(8, 4));
	CClientSide Client;
	ASSERT_TRUE(Client.Open("127.0.0.2"));
	ASSERT_TRUE(ConnectOnline(Client, Server, Server.Addr()));

	// The server's keep-alives go unanswered from here on.
	const int64_t Deadline = Server.m_Net.Connection(0)->LastRecvTime() + time_ticks_per_second() * NET_CONN_TIMEOUT;
	// Only the server is pumped, so its clock runs while the client stays silent. On the deadline
	// itself the client is still online; it takes one more tick to time out.
	PumpPassesUntil({&Server}, Deadline);
	EXPECT_TRUE(Server.m_DelClients.empty());
	EXPECT_EQ(Server.m_Net.Connection(0)->State(), NET_CONNSTATE_ONLINE);
	CTestClock::Step(1);
	Server.Pump();
	EXPECT_EQ(Server.m_DelClients, (std::vector<std::pair<int, std::string>>{{0, "Timeout"}}));
}

TEST_F(NetworkServer, UnackedChunkIsResentThenTheConnectionFails)
{
	CTestClock::Start();
	CServerSide Server;
	Server.m_Net.SetTimeSource(CTestClock::Now);
	ASSERT_TRUE(Server.Open(8, 4));
	CRelay Relay(Server.Addr());
	CClientSide Client;
	// The client's keep-alives, on the same clock, keep the server from a plain timeout.
	Client.m_Net.SetTimeSource(CTestClock::Now);
	ASSERT_TRUE(Client.Open("127.0.0.2"));
	const std::vector<IPumped *> Parts = {&Client, &Relay, &Server};
	ASSERT_TRUE(ConnectOnline(Client, Server, Relay.Addr(), Parts));

	// From here on the server never learns that the client got the chunk.
	const int Acked = Server.m_Net.Connection(0)->Sequence();
	int Resends = 0;
	Relay.m_Change = [&](std::vector<unsigned char> &Datagram, bool ToServer) {
		if(!IsConnectionPacket(Datagram))
			return;
		if(ToServer)
		{
			SetAck(Datagram, Acked);
			return;
		}
		CNetPacketConstruct Packet;
		// Packets without chunks, such as keep-alives and the close, are not counted.
		if(CNetBase::UnpackPacket(Datagram.data(), (int)Datagram.size(), &Packet, false) != 0 || Packet.m_NumChunks == 0)
			return;
		CNetChunkHeader Header;
		// Looking at the first chunk alone is enough, since only one chunk is ever outstanding.
		if(Header.Unpack(Packet.m_aChunkData, Packet.m_aChunkData + Packet.m_DataSize) && (Header.m_Flags & NET_CHUNKFLAG_RESEND))
			Resends++;
	};
	ASSERT_EQ(Server.SendVital(0, "lost ack"), 0);
	const int64_t Deadline = CTestClock::Now() + time_ticks_per_second() * NET_CONN_TIMEOUT;
	// With passes of 20 ms, the first one more than a second after a send is the 51st, at 1.02 s.
	// A tenth resend would be due at 10.2 s, when the connection has already failed.
	PumpPassesUntil(Parts, Deadline);
	EXPECT_TRUE(Server.m_DelClients.empty());
	CTestClock::Step(1);
	Server.Pump();
	EXPECT_EQ(Server.m_DelClients, (std::vector<std::pair<int, std::string>>{{0, "Too weak connection (not acked for 10 seconds)"}}));
	// The close comes after every resend.
	ASSERT_TRUE(PumpUntil({&Relay, &Client}, [&] { return Client.m_Net.State() == NETSTATE_OFFLINE; }, 2000));
	EXPECT_STREQ(Client.m_Net.ErrorString(), "Too weak connection (not acked for 10 seconds)");
	// One resend on the first pass more than a second after the previous send:
	// at 1.02 s, 2.04 s and so on up to 9.18 s.
	EXPECT_EQ(Resends, 9);
	// The client saw the chunk once.
	ASSERT_EQ(Client.m_Received.size(), 1u);
	EXPECT_EQ(Client.m_Received[0].m_Data, "lost ack");
}

TEST_F(NetworkServer, SoakThroughALossyRelay)
{
	CServerSide Server;
	ASSERT_TRUE(Server.Open(8, 4));
	CRelay Relay(Server.Addr());
	CClientSide Client;
	ASSERT_TRUE(Client.Open("127.0.0.2"));
	ASSERT_TRUE(ConnectOnline(Client, Server, Relay.Addr(), {&Client, &Relay, &Server}));
	// Removes the "hello", which would not match the numbered chunks that follow.
	Server.m_Received.clear();
	Relay.m_DropPercent = 10;
	Relay.m_DuplicatePercent = 5;
	Relay.m_ReorderPercent = 5;

	const int Count = 10000;
	// Limits the chunks sent but not yet delivered in each direction. The 10-bit ack field holds
	// 1024 values, so 10000 chunks carry it round more than nine times, while 300 in flight stay
	// well apart within it.
	const int InFlight = 300;
	int ServerGot = 0, ClientGot = 0;
	// Once false, it stays false. The counters below advance even on a mismatch, so a single lost
	// or repeated chunk would also make the later ones fail.
	bool InOrder = true;
	// The empty non-vital chunks only flush the server's side.
	Server.m_OnChunk = [&](const CReceived &Chunk) { InOrder &= Chunk.m_Data == "up" + std::to_string(ServerGot++); };
	Client.m_OnChunk = [&](const CReceived &Chunk) {
		if(Chunk.m_Flags & NETSENDFLAG_VITAL)
			InOrder &= Chunk.m_Data == "down" + std::to_string(ClientGot++);
	};
	// The zeroed client id also addresses it to slot 0, the only client here.
	CNetChunk Flush = {};
	Flush.m_Flags = NETSENDFLAG_FLUSH;
	Flush.m_pData = "";
	int ClientSent = 0, ServerSent = 0;
	const bool Done = PumpUntil(
		{&Client, &Relay, &Server}, [&] {
			// Up to six chunks per side and round are queued without a flush, so that they can
			// share a datagram. The limits compare with what the other end has really received,
			// which only a test holding both ends can know.
			for(int i = 0; i < 6; i++)
			{
				if(ClientSent < Count && ClientSent - ServerGot < InFlight)
				{
					EXPECT_EQ(Client.SendVital("up" + std::to_string(ClientSent++), false), 0);
				}
				if(ServerSent < Count && ServerSent - ClientGot < InFlight)
				{
					EXPECT_EQ(Server.SendVital(0, "down" + std::to_string(ServerSent++), false), 0);
				}
			}
			Client.m_Net.Flush();
			Server.m_Net.Send(&Flush);
			return ServerGot >= Count && ClientGot >= Count;
		},
		30000);
	EXPECT_TRUE(Done) << "server got " << ServerGot << ", client got " << ClientGot;
	// The bounds are loose, because the number of datagrams depends on timing. They only show that
	// the relay did interfere.
	EXPECT_GT(Relay.m_Dropped, 100);
	EXPECT_GT(Relay.m_Duplicated, 50);
	EXPECT_GT(Relay.m_Reordered, 50);
	EXPECT_TRUE(InOrder);
	EXPECT_EQ(ServerGot, Count);
	EXPECT_EQ(ClientGot, Count);
	EXPECT_TRUE(Server.m_DelClients.empty());
	EXPECT_EQ(Client.m_Net.State(), NETSTATE_ONLINE);
}
