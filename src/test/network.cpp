/*
 * Checks the network wire format in both directions: packets built in memory are sent and compared
 * byte by byte, and hand-made datagrams are decoded and their fields compared. AddChunk and
 * EmptyPacket build the packets for both fixtures. Network sends them over a pair of loopback
 * sockets, while NetRecvUnpacker walks the chunks of a packet in memory and records what is
 * delivered. The codec is set up with CNetBase::Init before packets are sent or decoded.
 */
#include "test_helpers.h"

#include <engine/shared/network.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

typedef std::vector<unsigned char> CBytes;

// The connection side of the chunk walk, as a plain record.
class CAckRecord : public INetRecvConnection
{
public:
	// The last sequence number accepted; the next vital chunk in order carries the one after it,
	// and 0 follows 1023.
	int m_Ack = 0;
	bool m_ResendAsked = false;
	int Ack() const override { return m_Ack; }
	void SetAck(int Ack) override { m_Ack = Ack; }
	// Remembers that a resend was asked for, not how often.
	void SignalResend() override { m_ResendAsked = true; }
};

// Appends a chunk behind those already in the packet. Nothing checks the space, so callers must
// stay within the payload buffer.
static void AddChunk(CNetPacketConstruct *pPacket, int Flags, int Sequence, const CBytes &Data)
{
	CNetChunkHeader Header;
	Header.m_Flags = Flags;
	Header.m_Size = (int)Data.size();
	Header.m_Sequence = Sequence;
	// Pack returns the end of the header, which takes 3 bytes for a vital chunk and 2 for others,
	// so the data has to start there. A vital chunk of one byte adds 3 + 1 = 4 to the data size.
	unsigned char *pEnd = Header.Pack(pPacket->m_aChunkData + pPacket->m_DataSize);
	mem_copy(pEnd, Data.data(), Data.size());
	pPacket->m_DataSize = (int)(pEnd - pPacket->m_aChunkData) + (int)Data.size();
	pPacket->m_NumChunks++;
}

static CNetPacketConstruct EmptyPacket(int Flags)
{
	CNetPacketConstruct Packet;
	// Zeroing sets the data size and chunk count to 0, the state AddChunk starts from.
	mem_zero(&Packet, sizeof(Packet));
	// Four different bytes, so a wrong byte order in the header would show.
	Packet.m_Token = 0x12345678;
	Packet.m_ResponseToken = NET_TOKEN_NONE;
	Packet.m_Flags = Flags;
	return Packet;
}

static CBytes RandomBytes(int Size, unsigned Seed)
{
	// A fixed seed gives the same bytes in each run, so whether they compress does not vary.
	std::mt19937 Rng(Seed);
	CBytes Bytes(Size);
	for(unsigned char &Byte : Bytes)
		Byte = (unsigned char)Rng();
	return Bytes;
}

// The given first bytes, filled up with zeros to Size, which counts the whole datagram including
// its header.
static CBytes Datagram(std::initializer_list<unsigned char> Header, int Size)
{
	CBytes Bytes(Header);
	Bytes.resize(Size, 0);
	return Bytes;
}

static int Unpack(const CBytes &Datagram, CNetPacketConstruct *pPacket, bool Debug = false)
{
	return CNetBase::UnpackPacket(Datagram.data(), (int)Datagram.size(), pPacket, Debug);
}

// Two UDP records on 127.0.0.1: packets are sent from one and read raw on the other.
class Network : public ::testing::Test
{
protected:
	NETSOCK m_Sender;
	NETSOCK m_Receiver;
	NETADDR m_ReceiverAddr;

	// Runs once before the first test of the fixture.
	static void SetUpTestSuite() { CNetBase::Init(); }

	static NETSOCK Open(NETADDR *pBound)
	{
		NETADDR Loopback;
		net_addr_parse(&Loopback, "127.0.0.1");
		const NETBINDADDR Bind = net_bind_addr(&Loopback);
		const NETSOCK Sock = net_udp_create(&Bind, 0);
		sockaddr_in Name;
		socklen_t Len = sizeof(Name);
		// The socket was bound without a port of its own choice, so the system picked one and the
		// sender has to learn which.
		getsockname(Sock.ipv4sock, (sockaddr *)&Name, &Len);
		net_addr_from_sockaddr((const sockaddr *)&Name, pBound);
		return Sock;
	}

	void SetUp() override
	{
		NETADDR SenderAddr;
		m_Sender = Open(&SenderAddr);
		m_Receiver = Open(&m_ReceiverAddr);
		ASSERT_GE(m_Sender.ipv4sock, 0);
		ASSERT_GE(m_Receiver.ipv4sock, 0);
	}

	void TearDown() override
	{
		net_udp_close(m_Sender);
		net_udp_close(m_Receiver);
	}

	// Waits at most a second, so a lost packet fails the test instead of hanging it. Each packet
	// sent has to be received before the next check, or the later read would return the older
	// datagram.
	CBytes Receive()
	{
		unsigned char aBuf[NET_MAX_PACKETSIZE];
		NETADDR From;
		net_wait_readable(m_Receiver, 1000);
		const int Size = net_udp_recv(m_Receiver, &From, aBuf, sizeof(aBuf));
		EXPECT_GT(Size, 0);
		return Size > 0 ? CBytes(aBuf, aBuf + Size) : CBytes();
	}
};

TEST(NetChunkHeader, PackAndUnpack)
{
	// Flags take the top two bits, then come 12 bits of size and, for vital chunks, 10 bits of
	// sequence. In the first row size 300 splits into 4 and 44: 0x40 | 4 = 0x44, then 0xC0 | 44 =
	// 0xEC with the top two sequence bits, then 0xFF. Headers without the vital flag have two
	// bytes, and their sequence reads as -1.
	const struct
	{
		int m_Flags;
		int m_Size;
		int m_Sequence;
		CBytes m_Wire;
	} aRows[] = {
		{NET_CHUNKFLAG_VITAL, 300, 1023, {0x44, 0xEC, 0xFF}},
		{0, 5, -1, {0x00, 0x05}},
		{NET_CHUNKFLAG_VITAL | NET_CHUNKFLAG_RESEND, 4095, 0, {0xFF, 0x3F, 0x00}},
		{NET_CHUNKFLAG_VITAL, 0, 0x2AA, {0x40, 0x80, 0xAA}},
		{NET_CHUNKFLAG_RESEND, 64, -1, {0x81, 0x00}},
	};
	for(const auto &Row : aRows)
	{
		CNetChunkHeader Header;
		Header.m_Flags = Row.m_Flags;
		Header.m_Size = Row.m_Size;
		Header.m_Sequence = Row.m_Sequence;
		unsigned char aBuf[NET_MAX_CHUNKHEADERSIZE + 1] = {0};
		const unsigned char *pEnd = Header.Pack(aBuf);
		// Comparing up to pEnd checks the header length along with its bytes.
		EXPECT_EQ(CBytes((const unsigned char *)aBuf, pEnd), Row.m_Wire) << Row.m_Size;

		CNetChunkHeader Read;
		EXPECT_EQ(Read.Unpack(Row.m_Wire.data(), Row.m_Wire.data() + Row.m_Wire.size()), Row.m_Wire.data() + Row.m_Wire.size());
		EXPECT_EQ(Read.m_Flags, Row.m_Flags);
		EXPECT_EQ(Read.m_Size, Row.m_Size);
		EXPECT_EQ(Read.m_Sequence, Row.m_Sequence);

		// A header that does not fit the bytes left is not read.
		EXPECT_EQ(Read.Unpack(Row.m_Wire.data(), Row.m_Wire.data() + Row.m_Wire.size() - 1), nullptr);
	}
}

TEST(NetBase, SequenceBackWindow)
{
	// Numbers run from 0 to 1023 and wrap. A sequence is in the window if it equals the ack or
	// lies up to 512 steps behind it. For ack 100, 612 is 100 - 612 + 1024 = 512 steps back and
	// counts, while 611 is 513 steps back and does not.
	const struct
	{
		int m_Seq;
		int m_Ack;
		bool m_In;
	} aRows[] = {
		{1000, 100, true}, {600, 100, false}, {612, 100, true}, {611, 100, false}, {100, 100, true}, {101, 100, false},
		{0, 0, true}, {512, 0, true}, {511, 0, false}, {1023, 0, true}, {1023, 1023, true}, {511, 1023, true},
		{510, 1023, false}, {0, 1023, false}, {88, 600, true}, {87, 600, false}, {601, 600, false},
	};
	for(const auto &Row : aRows)
		EXPECT_EQ(CNetBase::IsSeqInBackWindow(Row.m_Seq, Row.m_Ack), Row.m_In) << Row.m_Seq << " " << Row.m_Ack;
}

TEST_F(Network, DatagramSizeLimits)
{
	// The normal header has 7 bytes and the connectionless one 9, so the largest payload is
	// reached at 1398 and 1400 bytes. A connectionless datagram also needs the low two bits of its
	// first byte to be 1, which 0x20 and 0x22 lack. Control and compressed packets are refused
	// without a payload, though the two bytes of the last row may decode to an empty one.
	const struct
	{
		CBytes m_Datagram;
		int m_Result;
		int m_DataSize;
	} aRows[] = {
		{Datagram({}, 7), 0, 0},
		{Datagram({}, 6), -1, 0},
		{Datagram({}, 1401), -1, 0},
		{Datagram({}, 1398), 0, NET_MAX_PAYLOAD},
		{Datagram({}, 1399), -1, 0},
		{Datagram({0x21}, 1400), 0, NET_MAX_PAYLOAD},
		{Datagram({0x21}, 9), 0, 0},
		{Datagram({0x21}, 8), -1, 0},
		{Datagram({0x22}, 9), -1, 0},
		{Datagram({0x20}, 9), -1, 0},
		{Datagram({NET_PACKETFLAG_CONTROL << 2}, 7), -1, 0},
		{Datagram({NET_PACKETFLAG_CONTROL << 2}, 8), 0, 1},
		{Datagram({NET_PACKETFLAG_COMPRESSION << 2}, 7), -1, 0},
		{Datagram({NET_PACKETFLAG_COMPRESSION << 2, 0, 0, 0, 0, 0, 0, 0x8A, 0x1B}, 9), 0, 0},
	};
	for(size_t i = 0; i < sizeof(aRows) / sizeof(aRows[0]); i++)
	{
		CNetPacketConstruct Packet;
		EXPECT_EQ(Unpack(aRows[i].m_Datagram, &Packet), aRows[i].m_Result) << "row " << i;
		// The data size is compared just for accepted datagrams.
		if(aRows[i].m_Result == 0)
		{
			EXPECT_EQ(Packet.m_DataSize, aRows[i].m_DataSize) << "row " << i;
		}
	}
}

TEST_F(Network, HeaderFieldsAreDecoded)
{
	CNetPacketConstruct Packet;
	// The low two bits of the first byte are the top of the ack: 3 and 0x45 give 0x345. Seven
	// chunks are announced over a single payload byte, and the packet is still accepted, as the
	// count is left to the chunk walk.
	ASSERT_EQ(Unpack(Datagram({(NET_PACKETFLAG_RESEND << 2) | 3, 0x45, 7, 0xDE, 0xAD, 0xBE, 0xEF, 'x'}, 8), &Packet), 0);
	EXPECT_EQ(Packet.m_Flags, NET_PACKETFLAG_RESEND);
	EXPECT_EQ(Packet.m_Ack, 0x345);
	EXPECT_EQ(Packet.m_NumChunks, 7);
	EXPECT_EQ(Packet.m_Token, (int)0xDEADBEEF);
	EXPECT_EQ(Packet.m_ResponseToken, NET_TOKEN_NONE);
	EXPECT_EQ(Packet.m_aChunkData[0], 'x');

	// The same packet object is used again, so ack and chunk count must be reset to 0 rather than
	// keep 0x345 and 7.
	ASSERT_EQ(Unpack(Datagram({0x21, 1, 2, 3, 4, 5, 6, 7, 8, 'y'}, 10), &Packet), 0);
	EXPECT_EQ(Packet.m_Flags, NET_PACKETFLAG_CONNLESS);
	EXPECT_EQ(Packet.m_Token, 0x01020304);
	EXPECT_EQ(Packet.m_ResponseToken, 0x05060708);
	EXPECT_EQ(Packet.m_Ack, 0);
	EXPECT_EQ(Packet.m_NumChunks, 0);
	EXPECT_EQ(Packet.m_DataSize, 1);
}

TEST_F(Network, ResponseTokenOfControlMessages)
{
	const int Control = NET_PACKETFLAG_CONTROL << 2;
	// A response token is taken from connect and token messages when four bytes follow the control
	// byte; the third row has three and yields none. Close and keepalive messages carry other data
	// there, even when it is long enough for a token.
	const struct
	{
		CBytes m_Datagram;
		int m_ResponseToken;
	} aRows[] = {
		{Datagram({Control, 0, 0, 0, 0, 0, 0, NET_CTRLMSG_CONNECT, 0x11, 0x22, 0x33, 0x44}, 7 + 513), 0x11223344},
		{Datagram({Control, 0, 0, 0, 0, 0, 0, NET_CTRLMSG_TOKEN, 0x11, 0x22, 0x33, 0x44}, 7 + 5), 0x11223344},
		{Datagram({Control, 0, 0, 0, 0, 0, 0, NET_CTRLMSG_TOKEN, 0x11, 0x22, 0x33}, 7 + 4), NET_TOKEN_NONE},
		{Datagram({Control, 0, 0, 0, 0, 0, 0, NET_CTRLMSG_CLOSE, 'b', 'y', 'e', '!', 0}, 7 + 6), NET_TOKEN_NONE},
		{Datagram({Control, 0, 0, 0, 0, 0, 0, NET_CTRLMSG_KEEPALIVE, 1, 2, 3, 4}, 7 + 5), NET_TOKEN_NONE},
		// A chunk packet whose first byte happens to be 1 carries no token.
		{Datagram({0, 0, 1, 0, 0, 0, 0, NET_CTRLMSG_CONNECT, 1, 2, 3, 4}, 7 + 5), NET_TOKEN_NONE},
	};
	for(size_t i = 0; i < sizeof(aRows) / sizeof(aRows[0]); i++)
	{
		CNetPacketConstruct Packet;
		ASSERT_EQ(Unpack(aRows[i].m_Datagram, &Packet), 0) << "row " << i;
		EXPECT_EQ(Packet.m_ResponseToken, aRows[i].m_ResponseToken) << "row " << i;
	}
}

TEST_F(Network, DebugLinesOnlyWithDebug)
{
	CNetPacketConstruct Packet;
	CLogCapture Capture;
	// Two of the datagrams refused below are first refused in silence, so the lines that follow
	// come from the debug flag.
	Unpack(Datagram({}, 6), &Packet);
	Unpack(Datagram({0x21}, 8), &Packet);
	EXPECT_TRUE(Capture.Lines().empty());

	Unpack(Datagram({}, 6), &Packet, true);
	Unpack(Datagram({0x21}, 8), &Packet, true);
	Unpack(Datagram({}, 1399), &Packet, true);
	// The payload byte 0xFF fails to decode, which reaches the decoder's own message after the
	// size checks have passed.
	Unpack(Datagram({NET_PACKETFLAG_COMPRESSION << 2, 0, 0, 0, 0, 0, 0, 0xFF}, 8), &Packet, true);
	EXPECT_TRUE(Capture.HasMessage("network", "packet too small, size=6"));
	EXPECT_TRUE(Capture.HasMessage("net", "connless packet too small, size=8"));
	EXPECT_TRUE(Capture.HasMessage("network", "packet payload too big, size=1399"));
	EXPECT_TRUE(Capture.HasMessage("network", "error during packet decoding"));
}

TEST_F(Network, ChunkPacketIsCompressedOnlyWhenShorter)
{
	CNetPacketConstruct Packet = EmptyPacket(0);
	// Needs all ten bits of the field: the top two, value 2, go into the first byte and 0xF1 into
	// the second.
	Packet.m_Ack = 0x2F1;
	AddChunk(&Packet, NET_CHUNKFLAG_VITAL, 1, CBytes(1000, 0));
	// Copied before the call, because SendPacket writes the compression flag back into the packet
	// it is given.
	const CNetPacketConstruct Sent = Packet;
	CNetBase::SendPacket(m_Sender, &m_ReceiverAddr, &Packet);
	EXPECT_EQ(Packet.m_Flags, NET_PACKETFLAG_COMPRESSION);
	const CBytes Wire = Receive();
	ASSERT_GE(Wire.size(), 7u);
	// Shorter than the 7 header bytes plus the plain payload, so the 1000 zeros were really
	// compressed.
	EXPECT_LT(Wire.size(), 7u + Sent.m_DataSize);
	EXPECT_EQ(Wire[0], (NET_PACKETFLAG_COMPRESSION << 2) | 2);
	EXPECT_EQ(Wire[1], 0xF1);
	EXPECT_EQ(Wire[2], 1);
	EXPECT_EQ(CBytes(Wire.begin() + 3, Wire.begin() + 7), (CBytes{0x12, 0x34, 0x56, 0x78}));

	CNetPacketConstruct Decoded;
	ASSERT_EQ(Unpack(Wire, &Decoded), 0);
	EXPECT_EQ(Decoded.m_DataSize, Sent.m_DataSize);
	// Decoding has to give back the payload as it was before sending, chunk header included.
	EXPECT_EQ(mem_compare(Decoded.m_aChunkData, Sent.m_aChunkData, Sent.m_DataSize), 0);

	// Random bytes would grow: sent as they are, and a stale compression flag is cleared.
	Packet = EmptyPacket(NET_PACKETFLAG_COMPRESSION | NET_PACKETFLAG_RESEND);
	AddChunk(&Packet, 0, -1, RandomBytes(1000, 7));
	CNetBase::SendPacket(m_Sender, &m_ReceiverAddr, &Packet);
	EXPECT_EQ(Packet.m_Flags, NET_PACKETFLAG_RESEND);
	const CBytes Plain = Receive();
	// The payload is the 2 byte chunk header plus 1000 random bytes, sent behind the 7 byte packet
	// header.
	ASSERT_EQ(Plain.size(), 7u + Packet.m_DataSize);
	EXPECT_EQ(Plain[0], NET_PACKETFLAG_RESEND << 2);
	EXPECT_EQ(mem_compare(Plain.data() + 7, Packet.m_aChunkData, Packet.m_DataSize), 0);
}

TEST_F(Network, ControlPacketsAreNeverCompressed)
{
	// The last argument asks for the long form, where the token is followed by zeros up to
	// NET_TOKENREQUEST_DATASIZE. Such a run of zeros would shrink well, so the bare control flag
	// in the first byte shows that no compression was tried.
	CNetBase::SendControlMsgWithToken(m_Sender, &m_ReceiverAddr, NET_TOKEN_NONE, 0, NET_CTRLMSG_TOKEN, 0x0A0B0C0D, true);
	const CBytes Request = Receive();
	ASSERT_EQ(Request.size(), 7u + 1 + NET_TOKENREQUEST_DATASIZE);
	EXPECT_EQ(Request[0], NET_PACKETFLAG_CONTROL << 2);
	EXPECT_EQ(CBytes(Request.begin() + 3, Request.begin() + 12), (CBytes{0xFF, 0xFF, 0xFF, 0xFF, NET_CTRLMSG_TOKEN, 0x0A, 0x0B, 0x0C, 0x0D}));
	EXPECT_EQ(CBytes(Request.begin() + 12, Request.end()), CBytes(NET_TOKENREQUEST_DATASIZE - 4, 0));
	CNetPacketConstruct Decoded;
	ASSERT_EQ(Unpack(Request, &Decoded), 0);
	EXPECT_EQ(Decoded.m_Token, NET_TOKEN_NONE);
	EXPECT_EQ(Decoded.m_ResponseToken, 0x0A0B0C0D);

	// Without the long form just the four token bytes follow the control byte. Ack 0x155 leaves 1
	// in the first byte and 0x55 in the second.
	CNetBase::SendControlMsgWithToken(m_Sender, &m_ReceiverAddr, 7, 0x155, NET_CTRLMSG_CONNECT, 0x01020304, false);
	EXPECT_EQ(Receive(), (CBytes{(NET_PACKETFLAG_CONTROL << 2) | 1, 0x55, 0, 0, 0, 0, 7, NET_CTRLMSG_CONNECT, 1, 2, 3, 4}));

	// The size of 4 includes the zero that ends "bye", so it goes out on the wire too.
	CNetBase::SendControlMsg(m_Sender, &m_ReceiverAddr, 7, 0, NET_CTRLMSG_CLOSE, "bye", 4);
	EXPECT_EQ(Receive(), (CBytes{NET_PACKETFLAG_CONTROL << 2, 0, 0, 0, 0, 0, 7, NET_CTRLMSG_CLOSE, 'b', 'y', 'e', 0}));
}

TEST_F(Network, ConnectionlessPacket)
{
	// The first byte is the connectionless flag shifted by two with 1 in the low bits, and a token
	// of -1 goes out as four 0xFF bytes.
	CNetBase::SendPacketConnless(m_Sender, &m_ReceiverAddr, 0x01020304, -1, "info", 4);
	const CBytes Wire = Receive();
	EXPECT_EQ(Wire, (CBytes{0x21, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 'i', 'n', 'f', 'o'}));
	// The largest payload together with the 9 byte header fills a datagram exactly.
	const CBytes Full(NET_MAX_PAYLOAD, 'z');
	CNetBase::SendPacketConnless(m_Sender, &m_ReceiverAddr, 0, 0, Full.data(), (int)Full.size());
	EXPECT_EQ(Receive().size(), (size_t)NET_MAX_PACKETSIZE);
}

TEST(NetworkDeathTest, SenderRefusesWhatTheWireCannotHold)
{
	// This test does not use the Network fixture, so it sets up the codec itself.
	CNetBase::Init();
	NETSOCK None = net_invalid_socket();
	NETADDR Addr;
	net_addr_parse(&Addr, "127.0.0.1:1");
	CNetPacketConstruct Packet = EmptyPacket(0);
	// The header has one byte for the chunk count, so 255 is the largest it can hold.
	Packet.m_NumChunks = 256;
	// Runs in a child process that must die; the empty pattern accepts whatever it prints.
	EXPECT_DEATH(CNetBase::SendPacket(None, &Addr, &Packet), "");
	const CBytes Big(NET_MAX_PAYLOAD + 1, 0);
	EXPECT_DEATH(CNetBase::SendPacketConnless(None, &Addr, 0, 0, Big.data(), (int)Big.size()), "");
}

// The chunk walk over a packet built in place.
class NetRecvUnpacker : public ::testing::Test
{
protected:
	CNetRecvUnpacker m_Unpacker;
	NETADDR m_Addr;

	void SetUp() override
	{
		net_addr_parse(&m_Addr, "127.0.0.2:8303");
		m_Unpacker.Clear();
		// Tests add their chunks to this packet after setup, and Walk then reads it in place.
		m_Unpacker.m_Data = EmptyPacket(0);
	}

	// The first data byte of each delivered chunk, which the tests use as its name.
	std::vector<int> Walk(INetRecvConnection *pConnection)
	{
		// Returns pairs of first data byte and flags, with -1 as the name of a chunk without data.
		// The packet must be complete before this call; to walk another one, a test replaces
		// m_Data and calls Walk again.
		m_Unpacker.Start(&m_Addr, pConnection, 9);
		std::vector<int> Delivered;
		CNetChunk Chunk;
		while(m_Unpacker.FetchChunk(&Chunk, false))
		{
			EXPECT_EQ(Chunk.m_ClientID, 9);
			EXPECT_EQ(net_addr_compare(&Chunk.m_Address, &m_Addr), 0);
			const unsigned char *pData = (const unsigned char *)Chunk.m_pData;
			// Delivered data points into the packet itself and is no copy, so it lasts just as
			// long as m_Data is left alone.
			EXPECT_GE(pData, m_Unpacker.m_Data.m_aChunkData);
			EXPECT_LE(pData + Chunk.m_DataSize, m_Unpacker.m_Data.m_aChunkData + m_Unpacker.m_Data.m_DataSize);
			Delivered.push_back(Chunk.m_DataSize > 0 ? pData[0] : -1);
			Delivered.push_back(Chunk.m_Flags);
		}
		// A finished walk marks the unpacker as empty.
		EXPECT_FALSE(m_Unpacker.m_Valid);
		return Delivered;
	}
};

TEST_F(NetRecvUnpacker, WithoutConnectionEveryChunkIsDelivered)
{
	// With no connection there is no ack to compare with, so the repeated 500 and the unrelated 3
	// come through. The resend flag of the last chunk is not passed on; it is reported as plain
	// vital.
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 500, {'a', 1});
	AddChunk(&m_Unpacker.m_Data, 0, -1, {'b'});
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 500, {'c'});
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL | NET_CHUNKFLAG_RESEND, 3, {});
	EXPECT_EQ(Walk(nullptr), (std::vector<int>{'a', NETSENDFLAG_VITAL, 'b', 0, 'c', NETSENDFLAG_VITAL, -1, NETSENDFLAG_VITAL}));
}

TEST_F(NetRecvUnpacker, DuplicatesAreSkippedAndGapsAskForResend)
{
	CAckRecord Connection;
	// Sequence 6 is next. It is taken and moves the ack to 6, so its repeat and the old 3 fall
	// into the back window and are dropped without a resend. The chunk that is not vital passes
	// without touching the ack, and 7 follows in order.
	Connection.m_Ack = 5;
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 6, {'a'});
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 6, {'A'}); // repeats
	AddChunk(&m_Unpacker.m_Data, 0, -1, {'b'});
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 3, {'C'}); // long acked
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 7, {'d'});
	EXPECT_EQ(Walk(&Connection), (std::vector<int>{'a', NETSENDFLAG_VITAL, 'b', 0, 'd', NETSENDFLAG_VITAL}));
	EXPECT_EQ(Connection.m_Ack, 7);
	EXPECT_FALSE(Connection.m_ResendAsked);

	m_Unpacker.m_Data = EmptyPacket(0);
	// The ack is 7, so 9 is neither next nor in the back window: it is dropped and a resend is
	// asked for. The walk goes on, so 8 and the second 9 are still accepted.
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 9, {'X'}); // 8 is missing
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 8, {'e'});
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 9, {'f'});
	EXPECT_EQ(Walk(&Connection), (std::vector<int>{'e', NETSENDFLAG_VITAL, 'f', NETSENDFLAG_VITAL}));
	EXPECT_TRUE(Connection.m_ResendAsked);
	EXPECT_EQ(Connection.m_Ack, 9);
}

TEST_F(NetRecvUnpacker, SequenceWrapsAround)
{
	CAckRecord Connection;
	// The number after 1023 is 0. Once that is accepted, 1023 lies one step back and counts as a
	// repeat, not as a gap.
	Connection.m_Ack = 1023;
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 0, {'a'});
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 1023, {'B'});
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 1, {'c'});
	EXPECT_EQ(Walk(&Connection), (std::vector<int>{'a', NETSENDFLAG_VITAL, 'c', NETSENDFLAG_VITAL}));
	EXPECT_EQ(Connection.m_Ack, 1);
	EXPECT_FALSE(Connection.m_ResendAsked);
}

TEST_F(NetRecvUnpacker, ResendRequestIsLoggedWithDebug)
{
	CAckRecord Connection;
	Connection.m_Ack = 5;
	AddChunk(&m_Unpacker.m_Data, NET_CHUNKFLAG_VITAL, 8, {'a'});
	CLogCapture Capture;
	// Started by hand instead of through Walk, which fetches with debug off.
	m_Unpacker.Start(&m_Addr, &Connection, 0);
	CNetChunk Chunk;
	// The one chunk is dropped for the gap, so the fetch ends with nothing to deliver.
	EXPECT_EQ(m_Unpacker.FetchChunk(&Chunk, true), 0);
	// The sequence that arrived comes first, then the one that was expected.
	EXPECT_TRUE(Capture.HasMessage("conn", "asking for resend 8 6"));
}

TEST_F(NetRecvUnpacker, WalkStopsAtTheEndOfThePayload)
{
	// A chunk whose data runs past the payload ends the walk; the ones before it count.
	AddChunk(&m_Unpacker.m_Data, 0, -1, {'a'});
	AddChunk(&m_Unpacker.m_Data, 0, -1, {'b', 'b'});
	AddChunk(&m_Unpacker.m_Data, 0, -1, {'c'});
	// The chunks take 3, 4 and 3 bytes. With 9 of the 10 left, the header of the last is complete
	// but its data byte is missing.
	m_Unpacker.m_Data.m_DataSize -= 1;
	EXPECT_EQ(Walk(nullptr), (std::vector<int>{'a', 0, 'b', 0}));

	// More chunks announced than present.
	m_Unpacker.m_Data = EmptyPacket(0);
	AddChunk(&m_Unpacker.m_Data, 0, -1, {'a'});
	// The end of the payload stops the walk, whatever the count says.
	m_Unpacker.m_Data.m_NumChunks = 255;
	EXPECT_EQ(Walk(nullptr), (std::vector<int>{'a', 0}));
}

TEST_F(NetRecvUnpacker, HeaderAtTheVeryEndIsNotRead)
{
	// A full payload whose last byte starts a vital header: the rest of it lies outside the packet.
	std::unique_ptr<CNetRecvUnpacker> pUnpacker(new CNetRecvUnpacker);
	CNetPacketConstruct &Data = pUnpacker->m_Data;
	Data = EmptyPacket(0);
	// With its 2 byte header this chunk fills all but one byte of the payload.
	AddChunk(&Data, 0, -1, CBytes(NET_MAX_PAYLOAD - 3, 'a'));
	// 0x40 is the vital flag, which calls for a 3 byte header where a single byte is left. Size
	// and count are set by hand, as AddChunk would write a whole header.
	Data.m_aChunkData[NET_MAX_PAYLOAD - 1] = 0x40;
	Data.m_DataSize = NET_MAX_PAYLOAD;
	Data.m_NumChunks = 2;
	pUnpacker->Start(&m_Addr, nullptr, 0);
	CNetChunk Chunk;
	EXPECT_EQ(pUnpacker->FetchChunk(&Chunk, false), 1);
	EXPECT_EQ(Chunk.m_DataSize, NET_MAX_PAYLOAD - 3);
	EXPECT_EQ(pUnpacker->FetchChunk(&Chunk, false), 0);
}

// The layout of a dump entry: kind and size as 4 bytes each, lowest byte first, then the data. A
// size of 300 is written as 2C 01 00 00. Kind 0 is a whole datagram, kind 1 an uncompressed
// payload.
static CBytes DumpRecord(int Kind, const unsigned char *pData, size_t Size)
{
	CBytes Record;
	for(const uint32_t Value : {(uint32_t)Kind, (uint32_t)Size})
		for(int i = 0; i < 4; i++)
			Record.push_back((unsigned char)(Value >> (8 * i)));
	Record.insert(Record.end(), pData, pData + Size);
	return Record;
}

static CBytes ReadFile(const std::string &Path)
{
	std::ifstream File(Path, std::ios::binary);
	return CBytes(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

TEST_F(Network, PacketDumps)
{
	CTempDir Dir;
	CLogCapture Capture;
	// The first file takes what is sent, the second what is passed to Unpack.
	CNetBase::OpenLog(io_open(Dir.File("sent").c_str(), IOFLAG_WRITE), io_open(Dir.File("recv").c_str(), IOFLAG_WRITE));
	EXPECT_TRUE(Capture.HasMessage("network", "logging sent packages"));
	EXPECT_TRUE(Capture.HasMessage("network", "logging recv packages"));

	CNetPacketConstruct Packet = EmptyPacket(0);
	AddChunk(&Packet, NET_CHUNKFLAG_VITAL, 1, CBytes(100, 0));
	const CNetPacketConstruct Plain = Packet;
	CNetBase::SendPacket(m_Sender, &m_ReceiverAddr, &Packet);
	const CBytes Wire = Receive();
	// Connectionless packets leave no record in the sent dump. This one is received to clear the
	// socket but not unpacked, so it adds nothing to the other dump either.
	CNetBase::SendPacketConnless(m_Sender, &m_ReceiverAddr, 1, 2, "not logged", 10);
	Receive();
	CNetPacketConstruct Decoded;
	ASSERT_EQ(Unpack(Wire, &Decoded), 0);
	// A refused datagram is dumped whole, with no payload record after it.
	const CBytes Short = Datagram({1, 2, 3}, 6);
	ASSERT_EQ(Unpack(Short, &Decoded), -1);
	// The files are read after logging has been closed, when their records are complete.
	CNetBase::CloseLog();
	EXPECT_TRUE(Capture.HasMessage("network", "stopped logging sent packages"));
	EXPECT_TRUE(Capture.HasMessage("network", "stopped logging recv packages"));
	// Nothing is written once logging is off.
	CNetBase::SendPacket(m_Sender, &m_ReceiverAddr, &Packet);
	Receive();

	// A sent packet is dumped as payload first and then as the datagram made from it.
	CBytes ExpectSent = DumpRecord(1, Plain.m_aChunkData, Plain.m_DataSize);
	const CBytes SentDatagram = DumpRecord(0, Wire.data(), Wire.size());
	ExpectSent.insert(ExpectSent.end(), SentDatagram.begin(), SentDatagram.end());
	EXPECT_EQ(ReadFile(Dir.File("sent")), ExpectSent);

	// On receipt the order is the reverse: the datagram as it came, then the payload decoded from
	// it.
	CBytes ExpectRecv = DumpRecord(0, Wire.data(), Wire.size());
	const CBytes RecvPayload = DumpRecord(1, Plain.m_aChunkData, Plain.m_DataSize);
	ExpectRecv.insert(ExpectRecv.end(), RecvPayload.begin(), RecvPayload.end());
	const CBytes RecvShort = DumpRecord(0, Short.data(), Short.size());
	ExpectRecv.insert(ExpectRecv.end(), RecvShort.begin(), RecvShort.end());
	EXPECT_EQ(ReadFile(Dir.File("recv")), ExpectRecv);

	Capture.Clear();
	// Without a file to write to, each direction reports that its log could not be started.
	CNetBase::OpenLog(nullptr, nullptr);
	EXPECT_TRUE(Capture.HasMessage("network", "failed to start logging sent packages"));
	EXPECT_TRUE(Capture.HasMessage("network", "failed to start logging recv packages"));
}
