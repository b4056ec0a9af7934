/*
 * Runs a real CTestClient against a scripted server in the same process, over loopback sockets.
 * The fixture connects the two, and PumpUntil alternates between them until a condition holds, so
 * no threads are needed. CScriptedPeer records what the client sends, serves map chunks on request
 * and sends the messages a test builds; CGameHooks records what the client passes to its caller.
 * Tests follow the connection order: client info, map change, map data, ready, enter game, then
 * snapshots and inputs. Both endpoints take their time from CTestClock, which makes tick and ping
 * values exact.
 */
#include "net_test_helpers.h"

#include <engine/shared/compression.h>
#include <engine/shared/network_server.h>
#include <engine/shared/testclient.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const char *const NET_VERSION = "0.7 test";
const char *const PASSWORD = "pw";
const int CLIENT_VERSION = 0x0703;
const int GAMEMSG_START_INFO = 27;
const int GAMEMSG_READY_TO_ENTER = 8;
// A type with a fixed size on both sides, and one whose items carry their size.
const int TYPE_FIXED = 1;
const int TYPE_SIZED = 2;

// A received message with its own copy of the data, so tests can examine it after the network
// chunk is gone.
struct CPeerMessage
{
	int m_Id;
	bool m_System;
	int m_Flags;
	std::vector<unsigned char> m_vFields; // after the id

	// Reads the fields; the unpacker sanitises strings in this copy.
	CUnpacker Fields()
	{
		// The unpacker points into m_vFields, so the message has to outlive it.
		CUnpacker Unpacker;
		Unpacker.Reset(m_vFields.data(), (int)m_vFields.size());
		return Unpacker;
	}
};

// The server end, scripted by the test on a bare network endpoint: it records
// what arrives and serves map chunks the way the server does.
class CScriptedPeer
{
	// Held by pointer so that a peer can be replaced by move assignment. Open registers "this"
	// with the endpoint, so it has to be called after such a move, on the final object.
	std::unique_ptr<CNetServer> m_pNet = std::make_unique<CNetServer>();
	std::vector<unsigned char> m_vMap;
	int m_ChunksPerRequest = 0;
	// Index of the next chunk to serve, or -1 when no map was announced or its last chunk has gone
	// out.
	int m_MapChunk = -1;

	// The endpoint calls this when the connection ends; pUser is the peer given to SetCallbacks.
	static int DelClient(int, const char *, void *pUser)
	{
		static_cast<CScriptedPeer *>(pUser)->m_Dropped = true;
		return 0;
	}

	void Record(const CNetChunk &Chunk)
	{
		CUnpacker Unpacker;
		Unpacker.Reset(Chunk.m_pData, Chunk.m_DataSize);
		CPeerMessage Msg;
		CUuid Uuid;
		CPacker Answer;
		ASSERT_EQ(UnpackMessageId(&Msg.m_Id, &Msg.m_System, &Uuid, &Unpacker, &Answer, false), UNPACKMESSAGE_OK);
		const unsigned char *pData = static_cast<const unsigned char *>(Chunk.m_pData);
		// Reading the id moved the unpacker on, so what remains is the fields: with 10 bytes of
		// data and 8 remaining, they start at byte 2.
		Msg.m_vFields.assign(pData + Chunk.m_DataSize - Unpacker.RemainingSize(), pData + Chunk.m_DataSize);
		Msg.m_Flags = Chunk.m_Flags;
		m_vReceived.push_back(Msg);
		// Answering here, during Pump, lets the download go on without help from the test.
		if(Msg.m_System && Msg.m_Id == NETMSG_REQUEST_MAP_DATA)
			ServeMapChunks();
	}

	void ServeMapChunks()
	{
		for(int i = 0; i < m_ChunksPerRequest && m_MapChunk >= 0; i++)
		{
			const int Offset = m_MapChunk * MAP_CHUNK_SIZE;
			int Size = MAP_CHUNK_SIZE;
			// The comparison is strict, so a map that is an exact multiple of the chunk size ends
			// with a full chunk, not an empty one. A map of three chunks and 100 bytes at two per
			// request sends chunks 0 and 1, then chunk 2 and the 100 bytes. Requests after that
			// get nothing.
			if(Offset + MAP_CHUNK_SIZE < (int)m_vMap.size())
				m_MapChunk++;
			else
			{
				Size = (int)m_vMap.size() - Offset;
				m_MapChunk = -1;
			}
			CMsgPacker Msg(NETMSG_MAP_DATA, true);
			Msg.AddRaw(&m_vMap[Offset], Size);
			Send(Msg);
		}
	}

public:
	std::vector<CPeerMessage> m_vReceived;
	std::vector<std::string> m_vConnless;
	bool m_Dropped = false;

	bool Open()
	{
		m_pNet->SetTimeSource(CTestClock::Now);
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
		if(!m_pNet->Open(&Bind, nullptr, 4, 4))
			return false;
		m_pNet->SetCallbacks(nullptr, DelClient, this);
		return true;
	}
	// Asks the socket for its address, since the port is known only once it is bound.
	NETADDR Addr() const { return SocketAddr(m_pNet->Socket()); }

	void Pump()
	{
		m_pNet->Update();
		CNetChunk Chunk;
		while(m_pNet->Recv(&Chunk))
		{
			// Connectionless packets carry no message id in this sense, so they are kept as raw
			// bytes instead of going through Record.
			if(Chunk.m_Flags & NETSENDFLAG_CONNLESS)
				m_vConnless.emplace_back((const char *)Chunk.m_pData, Chunk.m_DataSize);
			else
				Record(Chunk);
		}
	}

	// Client 0 is the one connection a test makes. The default flags send reliably and at once;
	// snapshots pass only the flush flag.
	void Send(const CPacker &Msg, int Flags = NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH)
	{
		ASSERT_FALSE(Msg.Error());
		CNetChunk Chunk = {};
		Chunk.m_ClientID = 0;
		Chunk.m_Flags = Flags;
		Chunk.m_DataSize = Msg.Size();
		Chunk.m_pData = Msg.Data();
		ASSERT_EQ(m_pNet->Send(&Chunk), 0);
	}
	void SendSystem(int MsgId) { Send(CMsgPacker(MsgId, true)); }
	void SendConnlessToClient(const CPacker &Packet)
	{
		CNetChunk Chunk = {};
		Chunk.m_ClientID = 0;
		Chunk.m_Flags = NETSENDFLAG_CONNLESS;
		Chunk.m_DataSize = Packet.Size();
		Chunk.m_pData = Packet.Data();
		ASSERT_EQ(m_pNet->Send(&Chunk), 0);
	}

	// Announces a map of AnnouncedSize bytes and then serves the bytes given.
	void SendMapChange(const std::vector<unsigned char> &vMap, int AnnouncedSize, const SHA256_SUM &Sha256, int ChunksPerRequest)
	{
		// The served bytes are kept apart from the announced size and digest, so a test can
		// announce something the data does not match.
		m_vMap = vMap;
		m_ChunksPerRequest = ChunksPerRequest;
		m_MapChunk = 0;
		CMsgPacker Msg(NETMSG_MAP_CHANGE, true);
		Msg.AddString("testmap");
		Msg.AddInt(0x1234);
		Msg.AddInt(AnnouncedSize);
		Msg.AddInt(ChunksPerRequest);
		Msg.AddInt(MAP_CHUNK_SIZE);
		Msg.AddRaw(Sha256.data, sizeof(Sha256.data));
		Send(Msg);
	}

	int Count(int MsgId, bool System = true) const
	{
		int Count = 0;
		for(const CPeerMessage &Msg : m_vReceived)
			Count += Msg.m_Id == MsgId && Msg.m_System == System;
		return Count;
	}
	// The last message of the id; one must have arrived.
	CPeerMessage Last(int MsgId, bool System = true) const
	{
		// Searches from the newest message back. If none is found, the test is marked failed and
		// an empty message lets it run on.
		for(auto It = m_vReceived.rbegin(); It != m_vReceived.rend(); ++It)
			if(It->m_Id == MsgId && It->m_System == System)
				return *It;
		ADD_FAILURE() << "no message " << MsgId;
		return {};
	}
};

// What reaches the caller, and a game's enter step when asked for.
class CGameHooks : public ITestClientHooks
{
public:
	// When false, the enter step is left to the default hook. When true, the client waits until
	// the peer sends GAMEMSG_READY_TO_ENTER.
	bool m_GameEnters = false;
	std::vector<std::pair<int, bool>> m_vMessages; // id, system
	std::vector<int> m_vFirstInts;

	void OnConnectionReady(CTestClient *pClient) override
	{
		if(!m_GameEnters)
		{
			ITestClientHooks::OnConnectionReady(pClient);
			return;
		}
		// The default hook is not called on this path, so the client stays in the entering state
		// until OnMessage calls EnterGame.
		CMsgPacker Msg(GAMEMSG_START_INFO, false);
		Msg.AddString("wug");
		pClient->SendMsg(&Msg, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH);
	}
	void OnMessage(CTestClient *pClient, int MsgId, bool System, CUnpacker *pUnpacker) override
	{
		m_vMessages.emplace_back(MsgId, System);
		// The unpacker stands just after the id, so this is the message's first field.
		m_vFirstInts.push_back(pUnpacker->GetInt());
		if(m_GameEnters && !System && MsgId == GAMEMSG_READY_TO_ENTER)
			pClient->EnterGame();
	}
};

std::vector<unsigned char> RandomBytes(size_t Size, unsigned Seed)
{
	// The standard fixes the output of mt19937, so a seed gives the same bytes on every run.
	std::mt19937 Rng(Seed);
	std::vector<unsigned char> vBytes(Size);
	for(unsigned char &Byte : vBytes)
		Byte = (unsigned char)Rng();
	return vBytes;
}

// An int-aligned buffer that holds any snapshot.
struct CSnapBuffer
{
	// Dividing by four rounds down, so one more int covers a remainder. The zeros it starts with
	// also serve as the empty snapshot in SendSnapshot.
	std::vector<int> m_vInts = std::vector<int>(CSnapshot::MAX_SIZE / 4 + 1);
	int m_Size = 0;

	const CSnapshot *Snap() const { return reinterpret_cast<const CSnapshot *>(m_vInts.data()); }
	bool Equals(const CSnapshot *pOther) const
	{
		// A null snapshot compares unequal, and the size is checked first so that memcmp stays
		// within matching lengths.
		return pOther && pOther->Size() == m_Size && memcmp(pOther, m_vInts.data(), m_Size) == 0;
	}
};

// Fixed items 0..NumFixed-1 whose ints follow the tick, and sized items of random ints.
CSnapBuffer BuildSnapshot(int Tick, int NumFixed, int NumSizedInts)
{
	CSnapshotBuilder Builder;
	for(int i = 0; i < NumFixed; i++)
	{
		// Eight bytes, two ints, as declared for TYPE_FIXED on both the client and the peer's
		// delta encoder.
		int *pData = static_cast<int *>(Builder.NewItem(TYPE_FIXED, i, 8));
		pData[0] = Tick;
		pData[1] = i;
	}
	// Seeded with the tick, so sized items differ between ticks yet can be rebuilt. Random ints
	// also compress badly, which lets 250 of them fill two parts.
	std::mt19937 Rng(Tick);
	if(NumSizedInts > 0)
	{
		int *pData = static_cast<int *>(Builder.NewItem(TYPE_SIZED, 0, NumSizedInts * 4));
		for(int i = 0; i < NumSizedInts; i++)
			pData[i] = (int)Rng();
	}
	CSnapBuffer Buffer;
	Buffer.m_Size = Builder.Finish(Buffer.m_vInts.data());
	return Buffer;
}

class TestClient : public ::testing::Test
{
protected:
	CScriptedPeer m_Peer;
	std::unique_ptr<CTestClient> m_pClient = std::make_unique<CTestClient>();
	CGameHooks m_Hooks;
	// The peer's own encoder. Its static item sizes have to match the client's, because such items
	// travel without a size.
	std::unique_ptr<CSnapshotDelta> m_pDelta = std::make_unique<CSnapshotDelta>();
	// A small, a negative and a large value, to exercise different lengths of the packed integers.
	const int m_aInput[3] = {7, -1, 1 << 20};

	void SetUp() override
	{
		NetTestInit();
		// The clock starts before either endpoint opens, and the peer opens before the client
		// because its address is needed to connect.
		CTestClock::Start();
		ASSERT_TRUE(m_Peer.Open());
		m_pClient->SetTimeSource(CTestClock::Now);
		m_pClient->SetHooks(&m_Hooks);
		m_pClient->SetInfo(NET_VERSION, PASSWORD, CLIENT_VERSION);
		m_pClient->SetStaticsize(TYPE_FIXED, 8);
		m_pClient->SetInput(m_aInput, 3);
		m_pDelta->SetStaticsize(TYPE_FIXED, 8);
		const NETBINDADDR Bind = TestBindAddr("127.0.0.2");
		ASSERT_TRUE(m_pClient->Open(&Bind));
		const NETADDR PeerAddr = m_Peer.Addr();
		ASSERT_TRUE(m_pClient->Connect(&PeerAddr));
	}

	// Pumps both ends until Done or a few seconds of real time.
	bool PumpUntil(const std::function<bool()> &Done)
	{
		// The deadline uses real time; CTestClock moves by explicit steps and would not run out
		// here.
		const int64_t End = time_ticks() + 3 * time_ticks_per_second();
		while(time_ticks() < End)
		{
			m_pClient->Update();
			m_Peer.Pump();
			if(Done())
				return true;
			thread_sleep_ms(1);
		}
		return false;
	}
	bool PumpUntilPeerGot(int MsgId, int Count = 1, bool System = true)
	{
		// Counts since the start of the test, so waiting for a second message of the same id needs
		// Count 2.
		return PumpUntil([&] { return m_Peer.Count(MsgId, System) >= Count; });
	}

	void DownloadMap(const std::vector<unsigned char> &vMap)
	{
		// The client info shows that the connection stands; a map change sent earlier would have
		// no client to go to.
		ASSERT_TRUE(PumpUntilPeerGot(NETMSG_INFO));
		m_Peer.SendMapChange(vMap, (int)vMap.size(), sha256_digest(vMap.data(), vMap.size()), 2);
		ASSERT_TRUE(PumpUntilPeerGot(NETMSG_READY));
	}
	void Enter()
	{
		DownloadMap(RandomBytes(100, 1));
		m_Peer.SendSystem(NETMSG_CON_READY);
		ASSERT_TRUE(PumpUntilPeerGot(NETMSG_ENTERGAME));
		ASSERT_EQ(m_pClient->State(), CTestClient::STATE_INGAME);
	}

	int m_LastNumParts = 0;

	// Sends the delta from Base (null: the empty snapshot) as one message, or
	// in parts in the order given (all in order by default).
	void SendSnapshot(int Tick, int BaseTick, const CSnapBuffer *pBase, const CSnapBuffer &Snap, unsigned Crc, std::vector<int> vPartOrder = {})
	{
		const CSnapBuffer Empty;
		std::vector<int> vDelta(CSnapshotDelta::MAX_DELTA_SIZE / 4 + 1);
		// The delta is built on the base the client is expected to hold, then packed as
		// variable-length integers. A client with a different base would decode other content and
		// fail the CRC.
		const int DeltaSize = m_pDelta->CreateDelta((pBase ? pBase : &Empty)->Snap(), Snap.Snap(), vDelta.data());
		std::vector<unsigned char> vData(SNAPSHOT_MAX_COMPRESSED_SIZE);
		const int Size = CVariableInt::Compress(vDelta.data(), DeltaSize, vData.data(), (int)vData.size());
		ASSERT_GT(Size, 0);
		const int DeltaOffset = Tick - BaseTick;
		// Rounds up: one byte more than SNAPSHOT_PART_SIZE gives two parts.
		const int NumParts = (Size + SNAPSHOT_PART_SIZE - 1) / SNAPSHOT_PART_SIZE;
		m_LastNumParts = NumParts;
		// An explicit order goes through the part messages even for a single part, so a test can
		// leave parts out or swap them.
		if(NumParts == 1 && vPartOrder.empty())
		{
			CMsgPacker Msg(NETMSG_SNAPSINGLE, true);
			Msg.AddInt(Tick);
			Msg.AddInt(DeltaOffset);
			Msg.AddInt((int)Crc);
			Msg.AddInt(Size);
			Msg.AddRaw(vData.data(), Size);
			// Not vital, so a snapshot is not sent again if lost.
			m_Peer.Send(Msg, NETSENDFLAG_FLUSH);
			return;
		}
		if(vPartOrder.empty())
			for(int Part = 0; Part < NumParts; Part++)
				vPartOrder.push_back(Part);
		for(const int Part : vPartOrder)
		{
			// Every part but the last is full; the last takes what is left.
			const int PartSize = std::min((int)SNAPSHOT_PART_SIZE, Size - Part * SNAPSHOT_PART_SIZE);
			CMsgPacker Msg(NETMSG_SNAP, true);
			Msg.AddInt(Tick);
			Msg.AddInt(DeltaOffset);
			Msg.AddInt(NumParts);
			Msg.AddInt(Part);
			Msg.AddInt((int)Crc);
			Msg.AddInt(PartSize);
			Msg.AddRaw(&vData[Part * SNAPSHOT_PART_SIZE], PartSize);
			m_Peer.Send(Msg, NETSENDFLAG_FLUSH);
		}
	}
	void SendSnapEmpty(int Tick, int BaseTick)
	{
		CMsgPacker Msg(NETMSG_SNAPEMPTY, true);
		Msg.AddInt(Tick);
		Msg.AddInt(Tick - BaseTick);
		m_Peer.Send(Msg, NETSENDFLAG_FLUSH);
	}
	bool PumpUntilSnapshot(int Tick)
	{
		// Compares for equality, so a client that had gone past the tick would let this run into
		// the deadline.
		return PumpUntil([&] { return m_pClient->SnapshotTick() == Tick; });
	}

	// The acked tick and target tick of the last input, and checks its words.
	std::pair<int, int> LastInput()
	{
		// Kept in a local because Fields returns an unpacker that points into it.
		CPeerMessage Msg = m_Peer.Last(NETMSG_INPUT);
		CUnpacker Fields = Msg.Fields();
		const int Acked = Fields.GetInt();
		const int Target = Fields.GetInt();
		// The input's size in bytes: three ints of four bytes.
		EXPECT_EQ(Fields.GetInt(), 12);
		for(const int Word : m_aInput)
			EXPECT_EQ(Fields.GetInt(), Word);
		EXPECT_EQ(Fields.GetInt(), 0);
		EXPECT_FALSE(Fields.Error());
		EXPECT_EQ(Fields.RemainingSize(), 0);
		// Inputs must not be vital, since a late one would be useless and the next carries the ack
		// again.
		EXPECT_EQ(Msg.m_Flags & NETSENDFLAG_VITAL, 0);
		return {Acked, Target};
	}
};

} // namespace

TEST_F(TestClient, ConnectsDownloadsTheMapInChunksAndEntersThenDisconnects)
{
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_INFO));
	EXPECT_EQ(m_pClient->State(), CTestClient::STATE_LOADING);
	CPeerMessage Info = m_Peer.Last(NETMSG_INFO);
	EXPECT_EQ(Info.m_Flags, NETSENDFLAG_VITAL);
	CUnpacker Fields = Info.Fields();
	EXPECT_STREQ(Fields.GetString(), NET_VERSION);
	EXPECT_STREQ(Fields.GetString(), PASSWORD);
	EXPECT_EQ(Fields.GetInt(), CLIENT_VERSION);
	EXPECT_FALSE(Fields.Error());

	// Four chunks at two per request, the last one shorter.
	const std::vector<unsigned char> vMap = RandomBytes(3 * MAP_CHUNK_SIZE + 100, 2);
	m_Peer.SendMapChange(vMap, (int)vMap.size(), sha256_digest(vMap.data(), vMap.size()), 2);
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_READY));
	EXPECT_EQ(m_pClient->State(), CTestClient::STATE_LOADED);
	// One request after the map change and one after the first two chunks; the client asks for
	// nothing more once the size is reached.
	EXPECT_EQ(m_Peer.Count(NETMSG_REQUEST_MAP_DATA), 2);
	EXPECT_EQ(m_pClient->Stats().m_MapChunks, 4);
	EXPECT_EQ(m_pClient->MapName(), "testmap");
	EXPECT_EQ(m_pClient->MapData(), vMap);

	m_Peer.SendSystem(NETMSG_CON_READY);
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_ENTERGAME));
	EXPECT_EQ(m_pClient->State(), CTestClient::STATE_INGAME);
	// Without a game the default hook enters directly, and no start info is sent.
	EXPECT_EQ(m_Peer.Count(GAMEMSG_START_INFO, false), 0);

	m_pClient->Disconnect("done");
	EXPECT_EQ(m_pClient->State(), CTestClient::STATE_OFFLINE);
	ASSERT_TRUE(PumpUntil([&] { return m_Peer.m_Dropped; }));
}

TEST_F(TestClient, TheGameCanTakeOverTheEnterStep)
{
	m_Hooks.m_GameEnters = true;
	DownloadMap(RandomBytes(10, 3));
	m_Peer.SendSystem(NETMSG_CON_READY);
	ASSERT_TRUE(PumpUntilPeerGot(GAMEMSG_START_INFO, 1, false));
	EXPECT_EQ(m_pClient->State(), CTestClient::STATE_ENTERING);
	// The client must hold back here: the map is loaded and the connection ready, but the game has
	// not answered.
	EXPECT_EQ(m_Peer.Count(NETMSG_ENTERGAME), 0);

	// The game's answer reaches the hook with its fields, which lets the client in.
	CMsgPacker Ready(GAMEMSG_READY_TO_ENTER, false);
	Ready.AddInt(42);
	m_Peer.Send(Ready);
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_ENTERGAME));
	EXPECT_EQ(m_pClient->State(), CTestClient::STATE_INGAME);
	// The map and ready messages are handled inside the client, so the game message is the single
	// one that reaches the hook.
	EXPECT_EQ(m_Hooks.m_vMessages, (std::vector<std::pair<int, bool>>{{GAMEMSG_READY_TO_ENTER, false}}));
	EXPECT_EQ(m_Hooks.m_vFirstInts, std::vector<int>{42});
}

TEST_F(TestClient, RefusesAMapThatDiffersFromItsAnnouncement)
{
	const std::vector<unsigned char> vMap = RandomBytes(2 * MAP_CHUNK_SIZE + 500, 4);
	const SHA256_SUM Sha256 = sha256_digest(vMap.data(), vMap.size());
	SHA256_SUM WrongSha256 = Sha256;
	// Flips one bit in the last byte, so a comparison that stopped early would miss it.
	WrongSha256.data[31] ^= 1;
	struct
	{
		const char *m_pCase;
		// With chunks of 1384 bytes the map has 3268. Announced as 2668, it has 2668 - 1384 = 1284
		// bytes due when the second full chunk arrives. Announced as 3269, it has 501 due when the
		// last 500 arrive.
		int m_AnnouncedSize;
		SHA256_SUM m_Sha256;
		const char *m_pError;
	} aCases[] = {
		{"wrong digest", (int)vMap.size(), WrongSha256, "map SHA-256 differs from the announced one"},
		{"more bytes than announced", (int)vMap.size() - 600, Sha256, "map chunk of 1384 bytes where 1284 were due"},
		{"fewer bytes than announced", (int)vMap.size() + 1, Sha256, "map chunk of 500 bytes where 501 were due"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pCase);
		// Each case needs a new peer and client, because a refusal closes the connection and
		// counts from the previous case would remain.
		m_Peer = CScriptedPeer();
		ASSERT_TRUE(m_Peer.Open());
		m_pClient = std::make_unique<CTestClient>();
		m_pClient->SetTimeSource(CTestClock::Now);
		m_pClient->SetInfo(NET_VERSION, PASSWORD, CLIENT_VERSION);
		const NETBINDADDR Bind = TestBindAddr("127.0.0.2");
		ASSERT_TRUE(m_pClient->Open(&Bind));
		const NETADDR PeerAddr = m_Peer.Addr();
		ASSERT_TRUE(m_pClient->Connect(&PeerAddr));
		ASSERT_TRUE(PumpUntilPeerGot(NETMSG_INFO));

		// Three chunks per request serve the whole map in answer to the first request.
		m_Peer.SendMapChange(vMap, Case.m_AnnouncedSize, Case.m_Sha256, 3);
		ASSERT_TRUE(PumpUntil([&] { return m_pClient->State() == CTestClient::STATE_OFFLINE; }));
		EXPECT_STREQ(m_pClient->ErrorString(), Case.m_pError);
		EXPECT_NE(m_pClient->MapData(), vMap);
		ASSERT_TRUE(PumpUntil([&] { return m_Peer.m_Dropped; }));
		// A refused map must not be reported as ready.
		EXPECT_EQ(m_Peer.Count(NETMSG_READY), 0);
	}
}

TEST_F(TestClient, DecodesSnapshotsOnStoredBasesAndAcksThemInEveryInput)
{
	Enter();

	// Against the empty snapshot: the offset is tick + 1.
	const CSnapBuffer First = BuildSnapshot(10, 4, 0);
	SendSnapshot(10, -1, nullptr, First, First.Snap()->Crc());
	ASSERT_TRUE(PumpUntilSnapshot(10));
	EXPECT_TRUE(First.Equals(m_pClient->Snapshot()));
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_INPUT));
	// The first value acks tick 10; the second aims two ticks ahead of it.
	EXPECT_EQ(LastInput(), std::make_pair(10, 12));

	// Two parts, the second first, on the stored snapshot of tick 10.
	const CSnapBuffer Second = BuildSnapshot(12, 4, 250);
	SendSnapshot(12, 10, &First, Second, Second.Snap()->Crc(), {1, 0});
	// Makes sure the swapped order really tests reassembly; if the data fitted in one part, the
	// order {1, 0} would be meaningless.
	ASSERT_EQ(m_LastNumParts, 2);
	ASSERT_TRUE(PumpUntilSnapshot(12));
	EXPECT_TRUE(Second.Equals(m_pClient->Snapshot()));
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_INPUT, 2));
	EXPECT_EQ(LastInput(), std::make_pair(12, 14));

	// Nothing changed: the base itself at the new tick.
	SendSnapEmpty(14, 12);
	ASSERT_TRUE(PumpUntilSnapshot(14));
	EXPECT_TRUE(Second.Equals(m_pClient->Snapshot()));
	EXPECT_EQ(m_pClient->Stats().m_Snapshots, 3);

	// One input per tick of the clock, acking the newest snapshot.
	for(int Step = 1; Step <= 3; Step++)
	{
		// The clock advances by one server tick. Three inputs went out with the three snapshots,
		// so step 1 waits for the fourth, and the targets run 17, 18, 19 while the ack stays at
		// 14.
		CTestClock::Step(time_ticks_per_second() / SERVER_TICK_SPEED);
		ASSERT_TRUE(PumpUntilPeerGot(NETMSG_INPUT, 3 + Step));
		EXPECT_EQ(LastInput(), std::make_pair(14, 16 + Step));
	}
	m_pClient->Update();
	m_Peer.Pump();
	// The clock has not moved since the last step, so another update must not produce a seventh
	// input.
	EXPECT_EQ(m_Peer.Count(NETMSG_INPUT), 6);

	// Refused: a wrong CRC, a base the client never had, a part missing.
	const CSnapBuffer Third = BuildSnapshot(16, 5, 250);
	SendSnapshot(15, 14, &Second, Third, Third.Snap()->Crc() + 1);
	// The offset 16 - 13 = 3 names tick 13, which was never sent. Second is the right content for
	// tick 14, because the empty snapshot repeated tick 12.
	SendSnapshot(16, 13, &Second, Third, Third.Snap()->Crc());
	SendSnapshot(17, 14, &Second, Third, Third.Snap()->Crc(), {0});
	const CSnapBuffer Fourth = BuildSnapshot(18, 3, 250);
	// Builds on tick 14 again, which shows that the three refused snapshots neither replaced nor
	// removed the stored base.
	SendSnapshot(18, 14, &Second, Fourth, Fourth.Snap()->Crc(), {0, 1});
	ASSERT_TRUE(PumpUntilSnapshot(18));
	EXPECT_TRUE(Fourth.Equals(m_pClient->Snapshot()));
	EXPECT_EQ(m_pClient->Stats().m_SnapshotDrops, 3);
	// Ticks 10, 12, 14 and 18; the empty snapshot counts as well.
	EXPECT_EQ(m_pClient->Stats().m_Snapshots, 4);
}

TEST_F(TestClient, RconLinesAndCommandsReachTheCaller)
{
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_INFO));
	m_pClient->RconAuth("secret");
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_RCON_AUTH));
	// The temporary message lives until the end of this statement, so the string it holds is still
	// valid for the comparison.
	EXPECT_STREQ(m_Peer.Last(NETMSG_RCON_AUTH).Fields().GetString(), "secret");

	m_Peer.SendSystem(NETMSG_RCON_AUTH_ON);
	CMsgPacker Line(NETMSG_RCON_LINE, true);
	Line.AddString("Admin authentication successful.");
	m_Peer.Send(Line);
	for(const char *pName : {"echo", "kick", "status"})
	{
		CMsgPacker Add(NETMSG_RCON_CMD_ADD, true);
		Add.AddString(pName);
		Add.AddString("help");
		Add.AddString("r");
		m_Peer.Send(Add);
	}
	CMsgPacker Rem(NETMSG_RCON_CMD_REM, true);
	Rem.AddString("kick");
	m_Peer.Send(Rem);
	CMsgPacker MapEntry(NETMSG_MAPLIST_ENTRY_ADD, true);
	MapEntry.AddString("sub/b");
	m_Peer.Send(MapEntry);
	// The map entry was sent last and vital messages arrive in order, so once it is there the
	// earlier lines and commands have been handled too.
	ASSERT_TRUE(PumpUntil([&] { return !m_pClient->Rcon().m_vMapListEntries.empty(); }));
	// A reference into the client, so the checks after logging out see its later state.
	const CTestClient::CRcon &Rcon = m_pClient->Rcon();
	EXPECT_TRUE(Rcon.m_Authed);
	EXPECT_EQ(Rcon.m_vLines, std::vector<std::string>{"Admin authentication successful."});
	ASSERT_EQ(Rcon.m_vCommands.size(), 2u);
	EXPECT_EQ(Rcon.m_vCommands[0].m_Name, "echo");
	EXPECT_EQ(Rcon.m_vCommands[1].m_Name, "status");
	EXPECT_EQ(Rcon.m_vCommands[1].m_Help, "help");
	EXPECT_EQ(Rcon.m_vCommands[1].m_Params, "r");
	EXPECT_EQ(Rcon.m_vMapListEntries, std::vector<std::string>{"sub/b"});

	m_pClient->RconCommand("echo hi");
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_RCON_CMD));
	EXPECT_STREQ(m_Peer.Last(NETMSG_RCON_CMD).Fields().GetString(), "echo hi");
	CMsgPacker Echo(NETMSG_RCON_LINE, true);
	Echo.AddString("hi");
	m_Peer.Send(Echo);
	m_Peer.SendSystem(NETMSG_RCON_AUTH_OFF);
	ASSERT_TRUE(PumpUntil([&] { return !m_pClient->Rcon().m_Authed; }));
	// Logging out empties the commands and the map list but keeps the lines received so far.
	EXPECT_EQ(Rcon.m_vLines.back(), "hi");
	EXPECT_TRUE(Rcon.m_vCommands.empty());
	EXPECT_TRUE(Rcon.m_vMapListEntries.empty());
	EXPECT_TRUE(m_Hooks.m_vMessages.empty());
}

TEST_F(TestClient, PingAndServerInfoInGameAndConnectionless)
{
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_INFO));
	m_pClient->SendPing();
	ASSERT_TRUE(PumpUntilPeerGot(NETMSG_PING));
	// The reply is sent only after the test clock has moved by 30 ms, so the measured ping is
	// exactly 30 however long the sockets take.
	CTestClock::Step(time_ticks_per_second() * 30 / 1000);
	m_Peer.SendSystem(NETMSG_PING_REPLY);
	ASSERT_TRUE(PumpUntil([&] { return m_pClient->Stats().m_PingReplies == 1; }));
	EXPECT_EQ(m_pClient->LastPingMs(), 30);

	const NETADDR PeerAddr = m_Peer.Addr();
	m_pClient->RequestServerInfo(&PeerAddr, 4711);
	ASSERT_TRUE(PumpUntil([&] { return !m_Peer.m_vConnless.empty(); }));
	CPacker Request;
	// The expected request is the header bytes followed by the packed token, compared as a whole
	// to catch stray bytes.
	Request.AddRaw(SERVERBROWSE_GETINFO, sizeof(SERVERBROWSE_GETINFO));
	Request.AddInt(4711);
	EXPECT_EQ(m_Peer.m_vConnless[0], std::string((const char *)Request.Data(), Request.Size()));

	// Fields shared by both kinds of info. The checks below tie the first number to the flags, the
	// third to players, the fifth to clients and the last to the client limit.
	const auto AddInfo = [](CPacker *pPacker) {
		for(const char *pText : {"0.7.3", "name", "host", "map", "race"})
			pPacker->AddString(pText);
		for(const int Value : {1, 0, 1, 16, 2, 64})
			pPacker->AddInt(Value);
	};
	CMsgPacker InGame(NETMSG_SERVERINFO, true);
	AddInfo(&InGame);
	m_Peer.Send(InGame);
	CPacker Reply;
	Reply.AddRaw(SERVERBROWSE_INFO, sizeof(SERVERBROWSE_INFO));
	Reply.AddInt(4711);
	AddInfo(&Reply);
	Reply.AddString("wug");
	Reply.AddString("clan");
	// The second number is the score and the third marks a spectator; the next entry has 1 there.
	for(const int Value : {-1, 5, 0})
		Reply.AddInt(Value);
	Reply.AddString("(connecting)");
	Reply.AddString("");
	for(const int Value : {-1, 0, 1})
		Reply.AddInt(Value);
	m_Peer.SendConnlessToClient(Reply);
	// The two replies take different paths through the client, so both counters are awaited before
	// either result is read.
	ASSERT_TRUE(PumpUntil([&] { return m_pClient->Stats().m_BrowseInfos == 1 && m_pClient->Stats().m_ServerInfos == 1; }));

	const CTestClient::CServerInfo &Info = m_pClient->ServerInfo();
	EXPECT_EQ(Info.m_Version, "0.7.3");
	EXPECT_EQ(Info.m_GameType, "race");
	EXPECT_EQ(Info.m_Flags, 1);
	EXPECT_EQ(Info.m_NumPlayers, 1);
	EXPECT_EQ(Info.m_MaxClients, 64);
	// The in-game message ended after the shared fields, so it leaves the player list empty; the
	// connectionless reply below carries two entries.
	EXPECT_TRUE(Info.m_vPlayers.empty());
	const CTestClient::CServerInfo &Browse = m_pClient->BrowseInfo();
	EXPECT_EQ(m_pClient->BrowseInfoToken(), 4711);
	EXPECT_EQ(Browse.m_HostName, "host");
	EXPECT_EQ(Browse.m_NumClients, 2);
	ASSERT_EQ(Browse.m_vPlayers.size(), 2u);
	EXPECT_EQ(Browse.m_vPlayers[0].m_Name, "wug");
	EXPECT_EQ(Browse.m_vPlayers[0].m_Clan, "clan");
	EXPECT_EQ(Browse.m_vPlayers[0].m_Score, 5);
	EXPECT_FALSE(Browse.m_vPlayers[0].m_Spectator);
	EXPECT_EQ(Browse.m_vPlayers[1].m_Name, "(connecting)");
	EXPECT_TRUE(Browse.m_vPlayers[1].m_Spectator);
}
