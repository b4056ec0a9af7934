/*
 * Checks how address tokens are derived, verified and renewed, and how the token cache holds
 * connectionless packets until the peer's token is known. The manager is mostly given packets
 * already decoded and judged by its return value, while the cache tests read what really arrives
 * at a second socket. Expiry and seed changes are tested on a manual clock, and they take effect
 * when Update is called. Release callbacks record track ids, which shows the order in which held
 * packets leave.
 */
#include "net_test_helpers.h"

#include <engine/shared/network_token.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/socket.h>

namespace {

class NetworkToken : public ::testing::Test
{
protected:
	// Runs before any member of a derived fixture is built.
	NetworkToken() { NetTestInit(); }

	// A connectionless packet as decoded, carrying the token.
	static CNetPacketConstruct ConnlessPacket(int Token)
	{
		CNetPacketConstruct Packet = {};
		Packet.m_Token = Token;
		Packet.m_ResponseToken = 1234;
		Packet.m_Flags = NET_PACKETFLAG_CONNLESS;
		return Packet;
	}

	// The sender's token is already in m_ResponseToken, as after decoding. PayloadSize only sets
	// the length that the manager judges by; the bytes after the message stay zero.
	static CNetPacketConstruct TokenRequest(int PayloadSize)
	{
		CNetPacketConstruct Packet = {};
		Packet.m_Token = NET_TOKEN_NONE;
		Packet.m_ResponseToken = 0x11223344;
		Packet.m_Flags = NET_PACKETFLAG_CONTROL;
		Packet.m_DataSize = PayloadSize;
		Packet.m_aChunkData[0] = NET_CTRLMSG_TOKEN;
		return Packet;
	}
};

int TokenOf(const char *pAddr, uint64_t Seed)
{
	const NETADDR Addr = TestAddr(pAddr);
	return CNetTokenManager::GenerateToken(&Addr, Seed);
}

// Shared by the tests that use RecordRelease, so each of them clears it before sending.
std::vector<int> g_Released;

void RecordRelease(int TrackID, void *pUser)
{
	(void)pUser;
	g_Released.push_back(TrackID);
}

// A release callback that changes the cache it is called from.
struct CPurgeOnRelease
{
	CNetTokenCache *m_pCache;
	// Read only when the callback runs, so it can be filled in after the send that hands out the
	// track id.
	int m_PurgeTrackID;
	std::vector<int> *m_pCalls;

	static void Callback(int TrackID, void *pUser)
	{
		const CPurgeOnRelease *pSelf = static_cast<const CPurgeOnRelease *>(pUser);
		pSelf->m_pCalls->push_back(TrackID);
		pSelf->m_pCache->PurgeStoredPacket(pSelf->m_PurgeTrackID);
	}
};

} // namespace

TEST_F(NetworkToken, DerivationIgnoresThePortButNotTheFamily)
{
	// Reference values of MD5 over the 32 derivation bytes, worked out apart from this code.
	EXPECT_EQ(TokenOf("1.2.3.4:8303", 0x0102030405060708ull), -1581984550);
	EXPECT_EQ(TokenOf("127.0.0.1", 0), -1538557601);

	const uint64_t Seed = 0x1122334455667788ull;
	EXPECT_EQ(TokenOf("10.0.0.1:1", Seed), TokenOf("10.0.0.1:2", Seed));
	EXPECT_NE(TokenOf("10.0.0.1", Seed), TokenOf("10.0.0.2", Seed));

	// The IPv4 address and an IPv6 address with the same leading bytes differ by type.
	NETADDR V4 = TestAddr("10.0.0.1");
	// Only the type differs between the two, so a different token can come from nothing else.
	NETADDR V6 = V4;
	V6.type = NETTYPE_IPV6;
	EXPECT_NE(CNetTokenManager::GenerateToken(&V4, Seed), CNetTokenManager::GenerateToken(&V6, Seed));

	// Broadcast forms stand for the all-zero address.
	NETADDR Broadcast = {};
	Broadcast.type = NETTYPE_ALL | NETTYPE_LINK_BROADCAST;
	Broadcast.port = 8303;
	EXPECT_EQ(CNetTokenManager::GenerateToken(&Broadcast, Seed), 1839758160);
}

TEST_F(NetworkToken, TokensLiveForOneSeedChange)
{
	CRawSocket Sock;
	CNetTokenManager Manager;
	Manager.Init(Sock.Sock());
	const NETADDR Addr = TestAddr("127.0.0.5:4000");
	const int Token = Manager.TokenForAddr(&Addr);
	const CNetPacketConstruct Packet = ConnlessPacket(Token);
	// The manager returns 1 when the token belongs to the address and 0 when it does not.
	EXPECT_EQ(Manager.ProcessMessage(&Addr, &Packet), 1);
	// The port does not matter, the address does.
	const NETADDR OtherPort = TestAddr("127.0.0.5:4001");
	EXPECT_EQ(Manager.ProcessMessage(&OtherPort, &Packet), 1);
	const NETADDR OtherAddr = TestAddr("127.0.0.6:4000");
	EXPECT_EQ(Manager.ProcessMessage(&OtherAddr, &Packet), 0);

	// The replaced seed stays valid for checking, while new tokens already come from the new one.
	// A second change pushes the first seed out.
	Manager.GenerateSeed();
	EXPECT_EQ(Manager.ProcessMessage(&Addr, &Packet), 1);
	EXPECT_NE(Manager.TokenForAddr(&Addr), Token);
	Manager.GenerateSeed();
	EXPECT_EQ(Manager.ProcessMessage(&Addr, &Packet), 0);

	// A packet without a token is verified by nothing.
	const CNetPacketConstruct NoToken = ConnlessPacket(NET_TOKEN_NONE);
	EXPECT_EQ(Manager.ProcessMessage(&Addr, &NoToken), 0);
}

TEST_F(NetworkToken, SeedChangesEverySixteenSeconds)
{
	CTestClock::Start();
	CRawSocket Sock;
	CNetTokenManager Manager;
	Manager.SetTimeSource(CTestClock::Now);
	Manager.Init(Sock.Sock());
	const NETADDR Addr = TestAddr("127.0.0.5:4000");
	const int First = Manager.TokenForAddr(&Addr);
	const CNetPacketConstruct Packet = ConnlessPacket(First);

	const int64_t SeedTime = time_ticks_per_second() * NET_SEEDTIME;
	// Exactly one seed time is not yet enough; the seed changes on the first Update after it, here
	// one tick later.
	CTestClock::Step(SeedTime);
	Manager.Update();
	EXPECT_EQ(Manager.TokenForAddr(&Addr), First);
	CTestClock::Step(1);
	Manager.Update();
	EXPECT_NE(Manager.TokenForAddr(&Addr), First);
	EXPECT_EQ(Manager.ProcessMessage(&Addr, &Packet), 1);

	// The next change is timed from this one.
	CTestClock::Step(SeedTime);
	Manager.Update();
	EXPECT_EQ(Manager.ProcessMessage(&Addr, &Packet), 1);
	CTestClock::Step(1);
	Manager.Update();
	EXPECT_EQ(Manager.ProcessMessage(&Addr, &Packet), 0);
}

TEST_F(NetworkToken, ZeroSeedTokensAreNeverAccepted)
{
	CRawSocket Sock;
	CNetTokenManager Manager;
	Manager.Init(Sock.Sock());
	const NETADDR Addr = TestAddr("127.0.0.5:4000");
	// Starts as true, so the checks below show that CheckToken itself sets it to false.
	bool Broadcast = true;
	EXPECT_FALSE(Manager.CheckToken(&Addr, CNetTokenManager::GenerateToken(&Addr, 0), &Broadcast));
	EXPECT_FALSE(Broadcast);
	EXPECT_FALSE(Manager.CheckToken(&Addr, CNetTokenManager::GenerateToken(nullptr, 0), &Broadcast));
	EXPECT_FALSE(Broadcast);
}

TEST_F(NetworkToken, GlobalTokenMarksABroadcastResponse)
{
	CRawSocket Sock;
	CNetTokenManager Manager;
	Manager.Init(Sock.Sock());
	NETADDR Broadcast = {};
	Broadcast.type = NETTYPE_ALL | NETTYPE_LINK_BROADCAST;
	// Broadcast has no single peer to derive from, so this token is the same whoever answers.
	const int GlobalToken = Manager.TokenForAddr(&Broadcast);
	const NETADDR Addr = TestAddr("127.0.0.5:4000");

	// Five bytes are the message and a 4-byte token, the size of an unpadded answer.
	CNetPacketConstruct Reply = TokenRequest(5);
	Reply.m_Token = GlobalToken;
	// The -1 sets an answer to a broadcast apart from one that carries the address's own token,
	// which gives 1.
	EXPECT_EQ(Manager.ProcessMessage(&Addr, &Reply), -1);
	bool IsBroadcast = false;
	EXPECT_TRUE(Manager.CheckToken(&Addr, GlobalToken, &IsBroadcast));
	EXPECT_TRUE(IsBroadcast);
	// Other packets need the address's own token.
	const CNetPacketConstruct Connless = ConnlessPacket(GlobalToken);
	EXPECT_EQ(Manager.ProcessMessage(&Addr, &Connless), 0);
}

TEST_F(NetworkToken, OnlyPaddedRequestsAreAnswered)
{
	CRawSocket Server;
	CRawSocket Peer;
	CNetTokenManager Manager;
	Manager.Init(Server.Sock());
	const NETADDR PeerAddr = Peer.Addr();

	// One byte below the limit. The return value is 0 for both sizes, so only the reply tells them
	// apart.
	const CNetPacketConstruct Short = TokenRequest(NET_TOKENREQUEST_DATASIZE - 1);
	EXPECT_EQ(Manager.ProcessMessage(&PeerAddr, &Short), 0);
	std::vector<unsigned char> Reply;
	EXPECT_FALSE(Peer.Recv(&Reply, nullptr, 100));

	const CNetPacketConstruct Padded = TokenRequest(NET_TOKENREQUEST_DATASIZE);
	EXPECT_EQ(Manager.ProcessMessage(&PeerAddr, &Padded), 0);
	ASSERT_TRUE(Peer.Recv(&Reply));
	ASSERT_EQ(Reply.size(), 12u);
	EXPECT_EQ(Reply[0], NET_PACKETFLAG_CONTROL << 2);
	EXPECT_EQ(Reply[1], 0);
	EXPECT_EQ(Reply[2], 0);
	EXPECT_EQ(GetBe32(&Reply[3]), 0x11223344);
	EXPECT_EQ(Reply[7], NET_CTRLMSG_TOKEN);
	// The answer hands out the very token that the manager will later accept from this address.
	EXPECT_EQ(GetBe32(&Reply[8]), Manager.TokenForAddr(&PeerAddr));
}

// A token cache on a local socket, with a peer socket to talk to.
class NetworkTokenCache : public NetworkToken
{
protected:
	CRawSocket m_Local;
	CRawSocket m_Peer;
	CNetTokenManager m_Manager;
	// Declared after the socket and the manager it is given, so it is destroyed before them.
	CNetTokenCache m_Cache;
	NETADDR m_PeerAddr;

	void SetUp() override
	{
		CTestClock::Start();
		// The time sources go in before Init, so that any time noted there is already test time.
		m_Manager.SetTimeSource(CTestClock::Now);
		m_Cache.SetTimeSource(CTestClock::Now);
		m_Manager.Init(m_Local.Sock());
		m_Cache.Init(m_Local.Sock(), &m_Manager);
		m_PeerAddr = m_Peer.Addr();
	}
};

TEST_F(NetworkTokenCache, HeldPacketsLeaveInOrderWhenTheTokenArrives)
{

	g_Released.clear();
	CNetTokenCache::CSendCBData First;
	First.m_pfnCallback = RecordRelease;
	// Each packet needs its own struct, because the send writes the track id into the one it is
	// given.
	CNetTokenCache::CSendCBData Second = First;
	m_Cache.SendPacketConnless(&m_PeerAddr, "one", 3, &First);
	m_Cache.SendPacketConnless(&m_PeerAddr, "two", 3, &Second);
	EXPECT_NE(First.m_TrackID, Second.m_TrackID);

	// One padded token request per held packet, with our token for the peer.
	for(int i = 0; i < 2; i++)
	{
		CNetPacketConstruct Request;
		ASSERT_TRUE(m_Peer.RecvPacket(&Request));
		EXPECT_EQ(Request.m_Token, NET_TOKEN_NONE);
		EXPECT_EQ(Request.m_aChunkData[0], NET_CTRLMSG_TOKEN);
		EXPECT_EQ(Request.m_DataSize, 1 + NET_TOKENREQUEST_DATASIZE);
		EXPECT_EQ(Request.m_ResponseToken, m_Manager.TokenForAddr(&m_PeerAddr));
	}

	// Sends the held packets and runs their callbacks before it returns, so both can be checked
	// without a pump.
	m_Cache.AddToken(&m_PeerAddr, 0x5151, 0);
	EXPECT_EQ(g_Released, (std::vector<int>{First.m_TrackID, Second.m_TrackID}));
	for(const char *pText : {"one", "two"})
	{
		CNetPacketConstruct Packet;
		ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
		EXPECT_EQ(Packet.m_Flags, NET_PACKETFLAG_CONNLESS);
		EXPECT_EQ(Packet.m_Token, 0x5151);
		EXPECT_EQ(std::string((const char *)Packet.m_aChunkData, Packet.m_DataSize), pText);
	}

	// The token is remembered now: the next packet goes out at once.
	EXPECT_EQ(m_Cache.GetToken(&m_PeerAddr), 0x5151);
	m_Cache.SendPacketConnless(&m_PeerAddr, "three", 5);
	CNetPacketConstruct Packet;
	ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
	EXPECT_EQ(Packet.m_Flags, NET_PACKETFLAG_CONNLESS);
	EXPECT_EQ(m_Cache.NumHeldPackets(), 0);
}

TEST_F(NetworkTokenCache, ResponseOnlyAndBroadcastMatches)
{

	// A packet held for the broadcast address at the peer's port goes to the
	// peer whose token released it, and only with the broadcast flag. Tests send
	// nothing off this machine: the socket refuses the broadcast token request.
	const int Off = 0;
	ASSERT_EQ(setsockopt(m_Local.Sock().ipv4sock, SOL_SOCKET, SO_BROADCAST, &Off, sizeof(Off)), 0);
	NETADDR Broadcast = {};
	Broadcast.type = NETTYPE_ALL | NETTYPE_LINK_BROADCAST;
	Broadcast.port = m_PeerAddr.port;
	m_Cache.SendPacketConnless(&Broadcast, "info", 4);
	// Without the flag that allows broadcast, the token does not match the held packet, although
	// the port is the same.
	m_Cache.AddToken(&m_PeerAddr, 0x77, CNetTokenCache::ADDTOKEN_RESPONSE_ONLY);
	EXPECT_EQ(m_Cache.NumHeldPackets(), 1);
	m_Cache.AddToken(&m_PeerAddr, 0x77, CNetTokenCache::ADDTOKEN_ALLOW_BROADCAST | CNetTokenCache::ADDTOKEN_RESPONSE_ONLY);
	EXPECT_EQ(m_Cache.NumHeldPackets(), 0);
	CNetPacketConstruct Packet;
	ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
	EXPECT_EQ(Packet.m_Flags, NET_PACKETFLAG_CONNLESS);
	EXPECT_EQ(Packet.m_Token, 0x77);
	// Response only: nothing remembered.
	EXPECT_EQ(m_Cache.GetToken(&m_PeerAddr), NET_TOKEN_NONE);
	// No token on the wire releases nothing.
	m_Cache.SendPacketConnless(&m_PeerAddr, "x", 1);
	// Had this call released the packet, the count below would be 0.
	m_Cache.AddToken(&m_PeerAddr, NET_TOKEN_NONE, 0);
	EXPECT_EQ(m_Cache.NumHeldPackets(), 1);
}

TEST_F(NetworkTokenCache, RemembersTheFortyNewestTokens)
{
	std::vector<NETADDR> Addrs;
	for(int i = 0; i < 41; i++)
	{
		NETADDR Addr = TestAddr("127.0.0.9");
		// Only the port differs, and still each address keeps its own entry. The cache therefore
		// tells ports apart, while the derivation of tokens ignores them.
		Addr.port = (uint16_t)(10000 + i);
		Addrs.push_back(Addr);
		m_Cache.AddToken(&Addr, 100 + i, 0);
	}
	// The 41st token pushed out the oldest. Update was never called, so the number of entries and
	// not their age is the cause.
	EXPECT_EQ(m_Cache.GetToken(&Addrs[0]), NET_TOKEN_NONE);
	for(int i = 1; i < 41; i++)
		EXPECT_EQ(m_Cache.GetToken(&Addrs[i]), 100 + i);
}

TEST_F(NetworkTokenCache, AFullCacheDropsNewPacketsAtOnce)
{

	g_Released.clear();
	CNetTokenCache::CSendCBData CallbackData;
	CallbackData.m_pfnCallback = RecordRelease;
	for(int i = 0; i < NET_TOKENCACHE_MAX_PACKETS; i++)
	{
		m_Cache.SendPacketConnless(&m_PeerAddr, "held", 4, &CallbackData);
		std::vector<unsigned char> Request;
		// Takes each request off the socket, so that the later check for silence cannot trip over
		// an old one.
		ASSERT_TRUE(m_Peer.Recv(&Request));
	}
	// Reset so that the check below can tell whether the dropped packet was given a track id.
	CallbackData.m_TrackID = -1;
	m_Cache.SendPacketConnless(&m_PeerAddr, "dropped", 7, &CallbackData);
	EXPECT_EQ(CallbackData.m_TrackID, -1);
	EXPECT_EQ(m_Cache.NumHeldPackets(), NET_TOKENCACHE_MAX_PACKETS);
	std::vector<unsigned char> Request;
	EXPECT_FALSE(m_Peer.Recv(&Request, nullptr, 100)) << "no token request for a dropped packet";

	m_Cache.AddToken(&m_PeerAddr, 0x42, 0);
	// The count also shows that the dropped packet's callback did not run.
	EXPECT_EQ(g_Released.size(), (size_t)NET_TOKENCACHE_MAX_PACKETS);
	EXPECT_EQ(m_Cache.NumHeldPackets(), 0);
}

TEST_F(NetworkTokenCache, HeldPacketsAskAgainThenExpire)
{
	g_Released.clear();
	CNetTokenCache::CSendCBData CallbackData;
	CallbackData.m_pfnCallback = RecordRelease;
	m_Cache.SendPacketConnless(&m_PeerAddr, "late", 4, &CallbackData);
	// Saved now, since the second send overwrites the track id in the same struct.
	const int Purged = CallbackData.m_TrackID;
	m_Cache.SendPacketConnless(&m_PeerAddr, "late", 4, &CallbackData);
	m_Cache.PurgeStoredPacket(Purged);
	EXPECT_EQ(m_Cache.NumHeldPackets(), 1);
	// Two requests were sent, one for each packet; purging a packet does not take back its
	// request.
	EXPECT_EQ(m_Peer.Drain(), 2);

	// Token requests repeat every 2 s while the packet waits; at 5 s it is gone.
	const int64_t Held = CTestClock::Now();
	const int64_t Second = time_ticks_per_second();
	// Each row sets the clock to a time after the send and runs one Update. The limits are
	// inclusive: the request goes out at exactly 2 s and 4 s, and the packet is gone at exactly 5
	// s. The next request would fall at 6 s, so the row at 8 s shows that an expired packet asks
	// no more.
	const struct
	{
		int64_t m_At;
		bool m_Request;
		int m_NumHeld;
	} aSteps[] = {
		{2 * Second - 1, false, 1},
		{2 * Second, true, 1},
		{4 * Second - 1, false, 1},
		{4 * Second, true, 1},
		{5 * Second - 1, false, 1},
		{5 * Second, false, 0},
		{8 * Second, false, 0},
	};
	for(const auto &Step : aSteps)
	{
		CTestClock::Set(Held + Step.m_At);
		m_Cache.Update();
		CNetPacketConstruct Request;
		if(Step.m_Request)
		{
			ASSERT_TRUE(m_Peer.RecvPacket(&Request)) << Step.m_At;
			EXPECT_EQ(Request.m_aChunkData[0], NET_CTRLMSG_TOKEN);
		}
		else
			EXPECT_FALSE(m_Peer.RecvPacket(&Request, 0)) << Step.m_At;
		EXPECT_EQ(m_Cache.NumHeldPackets(), Step.m_NumHeld) << Step.m_At;
	}
	EXPECT_EQ(m_Peer.Drain(), 0);
	m_Cache.AddToken(&m_PeerAddr, 0x42, 0);
	EXPECT_TRUE(g_Released.empty()) << "an expired packet's callback is never called";
}

TEST_F(NetworkTokenCache, RememberedTokensExpire)
{
	m_Cache.AddToken(&m_PeerAddr, 0x42, 0);
	// One tick before the limit the token is still known, and exactly on it the token is gone. The
	// seed change above needs one tick more than its limit.
	CTestClock::Step(time_ticks_per_second() * NET_TOKENCACHE_ADDREXPIRY - 1);
	m_Cache.Update();
	EXPECT_EQ(m_Cache.GetToken(&m_PeerAddr), 0x42);
	CTestClock::Step(1);
	m_Cache.Update();
	EXPECT_EQ(m_Cache.GetToken(&m_PeerAddr), NET_TOKEN_NONE);
}

TEST_F(NetworkTokenCache, ReleaseCallbacksMayPurgeHeldPackets)
{
	CRawSocket Other;
	const NETADDR OtherAddr = Other.Addr();
	std::vector<int> Calls;
	CPurgeOnRelease PurgeSelf = {&m_Cache, -1, &Calls};
	CPurgeOnRelease PurgeOther = {&m_Cache, -1, &Calls};

	CNetTokenCache::CSendCBData Self;
	Self.m_pfnCallback = CPurgeOnRelease::Callback;
	Self.m_pCallbackUser = &PurgeSelf;
	m_Cache.SendPacketConnless(&m_PeerAddr, "self", 4, &Self);
	// The track id exists only after the send, so the callback learns now which packet to purge,
	// its own.
	PurgeSelf.m_PurgeTrackID = Self.m_TrackID;
	// Held for another peer, between the two released packets.
	CNetTokenCache::CSendCBData Kept;
	// The order is self, kept, purger. The last callback removes the entry before it while
	// AddToken is still releasing packets, so the release must cope with a list that changes under
	// it.
	m_Cache.SendPacketConnless(&OtherAddr, "kept", 4, &Kept);
	PurgeOther.m_PurgeTrackID = Kept.m_TrackID;
	CNetTokenCache::CSendCBData Purger;
	Purger.m_pfnCallback = CPurgeOnRelease::Callback;
	Purger.m_pCallbackUser = &PurgeOther;
	m_Cache.SendPacketConnless(&m_PeerAddr, "purger", 6, &Purger);
	EXPECT_EQ(m_Peer.Drain(), 2);
	EXPECT_EQ(Other.Drain(), 1);

	m_Cache.AddToken(&m_PeerAddr, 0x5151, 0);
	EXPECT_EQ(Calls, (std::vector<int>{Self.m_TrackID, Purger.m_TrackID}));
	EXPECT_EQ(m_Cache.NumHeldPackets(), 0);
	// Both packets arrive, so purging a packet from within its own release callback does not stop
	// it from leaving.
	for(const char *pText : {"self", "purger"})
	{
		CNetPacketConstruct Packet;
		ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
		EXPECT_EQ(Packet.m_Token, 0x5151);
		EXPECT_EQ(std::string((const char *)Packet.m_aChunkData, Packet.m_DataSize), pText);
	}
	m_Cache.AddToken(&OtherAddr, 0x6262, 0);
	EXPECT_EQ(Other.Drain(), 0) << "the purged packet never leaves";
}
