/*
 * Exercises a server-side connection by handing it packets built in memory and reading its answers
 * from a real socket. Incoming packets skip the network: the tests pass them to Feed with a source
 * address of their choice, while replies, queued chunks and close messages travel from one raw
 * socket to the other. The fixture's Accept takes the connection through pending to online, and
 * the tests then check tokens, acks, resends, packet limits and closing. Replies stay in the
 * peer's socket until read, so a test that expects silence has to drain it first.
 */
#include "net_test_helpers.h"

#include <engine/shared/network_conn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The two values differ so that a mix-up shows: this one goes into packets fed to the connection,
// the other has to come back in its replies.
const int OWN_TOKEN = 0x1234567;
const int PEER_TOKEN = 0x7654321;

struct CSeenChunk
{
	int m_Flags;
	int m_Sequence;
	std::string m_Data;
};

// The chunks of a received packet, headers included.
std::vector<CSeenChunk> ChunksOf(const CNetPacketConstruct &Packet)
{
	std::vector<CSeenChunk> Chunks;
	const unsigned char *p = Packet.m_aChunkData;
	const unsigned char *pEnd = p + Packet.m_DataSize;
	for(int i = 0; i < Packet.m_NumChunks; i++)
	{
		CNetChunkHeader Header;
		// Parsing stops at the first header that fails to unpack or whose size runs past the end,
		// so the result can be shorter than m_NumChunks. Tests compare its size to catch that.
		p = Header.Unpack(p, pEnd);
		if(!p || Header.m_Size > pEnd - p)
			break;
		Chunks.push_back({Header.m_Flags, Header.m_Sequence, std::string((const char *)p, Header.m_Size)});
		p += Header.m_Size;
	}
	return Chunks;
}

// A server-side connection on one socket and a raw peer that reads what it sends.
class NetworkConn : public ::testing::Test
{
protected:
	CRawSocket m_Local;
	CRawSocket m_Peer;
	NETADDR m_PeerAddr;
	CNetConnection m_Conn;

	void SetUp() override
	{
		NetTestInit();
		m_PeerAddr = m_Peer.Addr();
	}

	static CNetPacketConstruct Packet(int Flags, int Ack, int Token, const std::vector<unsigned char> &Payload = {})
	{
		// Zeroing leaves m_NumChunks at 0 and fills the chunk data behind the payload with zeros.
		// Payload has to fit m_aChunkData.
		CNetPacketConstruct Packet = {};
		Packet.m_Token = Token;
		Packet.m_ResponseToken = NET_TOKEN_NONE;
		Packet.m_Flags = Flags;
		Packet.m_Ack = Ack;
		Packet.m_DataSize = (int)Payload.size();
		std::copy(Payload.begin(), Payload.end(), Packet.m_aChunkData);
		return Packet;
	}

	static CNetPacketConstruct Control(int ControlMsg, int Ack = 0, int Token = OWN_TOKEN, const std::string &Extra = "")
	{
		// The message byte comes first and Extra follows without its terminator; the zeroed buffer
		// in Packet supplies one for text shorter than the remaining space.
		std::vector<unsigned char> Payload = {(unsigned char)ControlMsg};
		Payload.insert(Payload.end(), Extra.begin(), Extra.end());
		return Packet(NET_PACKETFLAG_CONTROL, Ack, Token, Payload);
	}

	// Connect from the peer, and optionally the first data packet.
	void Accept(bool BlockCloseMsg, bool GoOnline)
	{
		// Init comes before SetToken because a token is taken only while the connection is
		// offline. This order also lets a test call Accept again on a connection that ended in an
		// error.
		m_Conn.Init(m_Local.Sock(), BlockCloseMsg);
		m_Conn.SetToken(OWN_TOKEN);
		CNetPacketConstruct Connect = Control(NET_CTRLMSG_CONNECT);
		Connect.m_ResponseToken = PEER_TOKEN;
		ASSERT_EQ(m_Conn.Feed(&Connect, &m_PeerAddr), 1);
		ASSERT_EQ(m_Conn.State(), NET_CONNSTATE_PENDING);
		CNetPacketConstruct Reply;
		// Reading the reply here also removes it from the socket, so the next packet a test
		// receives is one it caused itself.
		ASSERT_TRUE(m_Peer.RecvPacket(&Reply));
		EXPECT_EQ(Reply.m_Token, PEER_TOKEN);
		EXPECT_EQ(Reply.m_aChunkData[0], NET_CTRLMSG_CONNECTACCEPT);
		if(!GoOnline)
			return;
		// An empty data packet, with no chunks and an ack of 0, is enough to go online.
		const CNetPacketConstruct Data = Packet(0, 0, OWN_TOKEN);
		ASSERT_EQ(m_Conn.Feed(&Data, &m_PeerAddr), 1);
		ASSERT_EQ(m_Conn.State(), NET_CONNSTATE_ONLINE);
	}

	void QueueVital(int Count)
	{
		for(int i = 0; i < Count; i++)
		{
			// On a fresh connection the number in the text equals the chunk's sequence, so "msg4"
			// travels as sequence 4.
			const std::string Data = "msg" + std::to_string(i + 1);
			ASSERT_EQ(m_Conn.QueueChunk(NET_CHUNKFLAG_VITAL, (int)Data.size(), Data.data()), 0);
		}
	}
};

} // namespace

TEST_F(NetworkConn, PendingUntilTheFirstDataPacket)
{
	Accept(true, false);
	EXPECT_EQ(m_Conn.PeerToken(), PEER_TOKEN);
	for(int ControlMsg : {(int)NET_CTRLMSG_ACCEPT, (int)NET_CTRLMSG_KEEPALIVE})
	{
		// Both control messages are accepted, as the 1 from Feed shows, yet neither counts as the
		// data packet that ends the pending state.
		const CNetPacketConstruct Msg = Control(ControlMsg);
		EXPECT_EQ(m_Conn.Feed(&Msg, &m_PeerAddr), 1);
		EXPECT_EQ(m_Conn.State(), NET_CONNSTATE_PENDING);
	}
	const CNetPacketConstruct Data = Packet(0, 0, OWN_TOKEN);
	EXPECT_EQ(m_Conn.Feed(&Data, &m_PeerAddr), 1);
	EXPECT_EQ(m_Conn.State(), NET_CONNSTATE_ONLINE);
}

TEST_F(NetworkConn, AcksCountOnlyWithTheRightToken)
{
	Accept(true, true);
	QueueVital(3);
	m_Conn.Flush();
	m_Peer.Drain();

	const int64_t LastRecv = m_Conn.LastRecvTime();
	for(int Token : {(int)NET_TOKEN_NONE, OWN_TOKEN + 1})
	{
		// An ack of 2 lies within the three chunks sent, so the token is the sole ground for
		// refusing this packet.
		const CNetPacketConstruct Spoofed = Packet(NET_PACKETFLAG_RESEND, 2, Token);
		EXPECT_EQ(m_Conn.Feed(&Spoofed, &m_PeerAddr), 0);
		EXPECT_EQ(m_Conn.PeerAck(), 0);
		EXPECT_EQ(m_Conn.LastRecvTime(), LastRecv);
	}
	std::vector<unsigned char> Datagram;
	EXPECT_FALSE(m_Peer.Recv(&Datagram, nullptr, 50)) << "a spoofed resend request sends nothing";

	// An ack beyond the last sequence sent is outside the window.
	const CNetPacketConstruct Ahead = Packet(0, 4, OWN_TOKEN);
	// Sequences 1 to 3 were sent, so 4 is the first value out of range; the whole packet is
	// refused and the ack stays at 0.
	EXPECT_EQ(m_Conn.Feed(&Ahead, &m_PeerAddr), 0);
	EXPECT_EQ(m_Conn.PeerAck(), 0);

	const CNetPacketConstruct Real = Packet(0, 2, OWN_TOKEN);
	EXPECT_EQ(m_Conn.Feed(&Real, &m_PeerAddr), 1);
	EXPECT_EQ(m_Conn.PeerAck(), 2);

	// A connectionless packet has no ack of ours: it must not move the window back.
	CNetPacketConstruct Connless = Packet(NET_PACKETFLAG_CONNLESS, 0, OWN_TOKEN, {'x'});
	EXPECT_EQ(m_Conn.Feed(&Connless, &m_PeerAddr), 1);
	EXPECT_EQ(m_Conn.PeerAck(), 2);
}

TEST_F(NetworkConn, AckedChunksLeaveTheResendRing)
{
	Accept(true, true);
	QueueVital(5);
	m_Conn.Flush();
	m_Peer.Drain();

	// After an ack of 3, a resend request brings back 4 and 5 only.
	const CNetPacketConstruct Ack3 = Packet(0, 3, OWN_TOKEN);
	EXPECT_EQ(m_Conn.Feed(&Ack3, &m_PeerAddr), 1);
	const CNetPacketConstruct AskResend = Packet(NET_PACKETFLAG_RESEND, 3, OWN_TOKEN);
	EXPECT_EQ(m_Conn.Feed(&AskResend, &m_PeerAddr), 1);
	// Flush returns the number of chunks in the packet it sends, here the two that the resend
	// request queued again.
	EXPECT_EQ(m_Conn.Flush(), 2);
	CNetPacketConstruct Resent;
	ASSERT_TRUE(m_Peer.RecvPacket(&Resent));
	const std::vector<CSeenChunk> Chunks = ChunksOf(Resent);
	ASSERT_EQ(Chunks.size(), 2u);
	EXPECT_EQ(Chunks[0].m_Sequence, 4);
	EXPECT_EQ(Chunks[0].m_Flags, NET_CHUNKFLAG_VITAL | NET_CHUNKFLAG_RESEND);
	EXPECT_EQ(Chunks[0].m_Data, "msg4");
	EXPECT_EQ(Chunks[1].m_Sequence, 5);

	// An ack of the newest sequence empties the ring.
	const CNetPacketConstruct Ack5 = Packet(0, 5, OWN_TOKEN);
	EXPECT_EQ(m_Conn.Feed(&Ack5, &m_PeerAddr), 1);
	const CNetPacketConstruct AskAgain = Packet(NET_PACKETFLAG_RESEND, 5, OWN_TOKEN);
	EXPECT_EQ(m_Conn.Feed(&AskAgain, &m_PeerAddr), 1);
	EXPECT_EQ(m_Conn.Flush(), 0);
}

TEST_F(NetworkConn, PacketsHoldAtMost255Chunks)
{
	Accept(true, true);
	for(int i = 0; i < 257; i++)
		ASSERT_EQ(m_Conn.QueueChunk(0, 1, "x"), 0);
	// The first 255 chunks went out as a packet while the rest were being queued, which leaves 257
	// - 255 = 2 for Flush.
	EXPECT_EQ(m_Conn.Flush(), 2);
	CNetPacketConstruct Packet;
	ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
	EXPECT_EQ(Packet.m_NumChunks, 255);
	EXPECT_EQ(ChunksOf(Packet).size(), 255u);
	ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
	EXPECT_EQ(Packet.m_NumChunks, 2);

	// A chunk that would overfill the payload goes into the next packet.
	const std::string Big(NET_MAX_PACKET_CHUNK_DATA, 'b');
	ASSERT_EQ(m_Conn.QueueChunk(0, 1, "s"), 0);
	// Queueing the big chunk pushes out the packet holding "s", so Flush below finds a single
	// chunk waiting.
	ASSERT_EQ(m_Conn.QueueChunk(0, (int)Big.size(), Big.data()), 0);
	EXPECT_EQ(m_Conn.Flush(), 1);
	ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
	EXPECT_EQ(ChunksOf(Packet).size(), 1u);
	ASSERT_TRUE(m_Peer.RecvPacket(&Packet));
	ASSERT_EQ(ChunksOf(Packet).size(), 1u);
	EXPECT_EQ(ChunksOf(Packet)[0].m_Data, Big);
}

TEST_F(NetworkConn, AFullResendRingClosesTheConnection)
{
	Accept(true, true);
	const std::string Big(1387, 'v');
	for(int i = 0; i < 22; i++)
		ASSERT_EQ(m_Conn.QueueChunk(NET_CHUNKFLAG_VITAL, (int)Big.size(), Big.data()), 0) << i;
	// No ack is fed, so the ring keeps all 22 chunks, 22 * 1387 = 30514 bytes of data before
	// headers. The 23rd finds no room, and QueueChunk itself closes the connection.
	EXPECT_EQ(m_Conn.QueueChunk(NET_CHUNKFLAG_VITAL, (int)Big.size(), Big.data()), -1);
	EXPECT_EQ(m_Conn.State(), NET_CONNSTATE_OFFLINE);
	EXPECT_STREQ(m_Conn.ErrorString(), "too weak connection (out of buffer)");

	// The peer hears why, after the packets that did go out.
	CNetPacketConstruct Packet;
	// Zeroed so that the flag check below fails cleanly if nothing arrives.
	CNetPacketConstruct Last = {};
	while(m_Peer.RecvPacket(&Packet, 100))
		Last = Packet;
	ASSERT_EQ(Last.m_Flags & NET_PACKETFLAG_CONTROL, NET_PACKETFLAG_CONTROL);
	EXPECT_EQ(Last.m_aChunkData[0], NET_CTRLMSG_CLOSE);
	EXPECT_STREQ((const char *)&Last.m_aChunkData[1], "too weak connection (out of buffer)");
}

TEST_F(NetworkConn, CloseMessages)
{
	// From another address: ignored.
	Accept(false, true);
	const NETADDR Other = TestAddr("127.0.0.7:5000");
	// The token is right, so the address alone makes the connection ignore this.
	const CNetPacketConstruct Close = Control(NET_CTRLMSG_CLOSE, 0, OWN_TOKEN, "bye");
	EXPECT_EQ(m_Conn.Feed(&Close, &Other), 0);
	EXPECT_EQ(m_Conn.State(), NET_CONNSTATE_ONLINE);

	// A bare close: error with an empty reason.
	const CNetPacketConstruct Bare = Control(NET_CTRLMSG_CLOSE);
	// Feed returns 0 for an ignored close and for one that takes effect; the state tells them
	// apart.
	EXPECT_EQ(m_Conn.Feed(&Bare, &m_PeerAddr), 0);
	EXPECT_EQ(m_Conn.State(), NET_CONNSTATE_ERROR);
	EXPECT_STREQ(m_Conn.ErrorString(), "");

	// A client shows the reason, made printable and cut to 127 characters.
	Accept(false, true);
	// Seven bytes plus 200 make 207, cut to 127. The newline and \x01 become blanks, and the last
	// two lose their top bit: 0xc3 becomes 0x43 'C', 0xa9 becomes 0x29 ')'.
	std::string Reason = "bad\n\x01\xc3\xa9";
	Reason += std::string(200, 'r');
	const CNetPacketConstruct Long = Control(NET_CTRLMSG_CLOSE, 0, OWN_TOKEN, Reason);
	EXPECT_EQ(m_Conn.Feed(&Long, &m_PeerAddr), 0);
	const std::string Shown = m_Conn.ErrorString();
	EXPECT_EQ(Shown.size(), 127u);
	EXPECT_EQ(Shown.substr(0, 8), "bad  C)r");

	// A server never takes the reason of its peer.
	Accept(true, true);
	// The close still ends the connection; blocking affects just the text.
	EXPECT_EQ(m_Conn.Feed(&Long, &m_PeerAddr), 0);
	EXPECT_EQ(m_Conn.State(), NET_CONNSTATE_ERROR);
	EXPECT_STREQ(m_Conn.ErrorString(), "");

	// Disconnecting a peer that closed sends nothing, and keeps the reason given.
	m_Peer.Drain();
	m_Conn.Disconnect("gone");
	EXPECT_EQ(m_Conn.State(), NET_CONNSTATE_OFFLINE);
	EXPECT_STREQ(m_Conn.ErrorString(), "gone");
	std::vector<unsigned char> Datagram;
	EXPECT_FALSE(m_Peer.Recv(&Datagram, nullptr, 50));
}

TEST_F(NetworkConn, TokenOnlyWhileOffline)
{
	Accept(true, true);
	m_Conn.SetToken(99);
	EXPECT_EQ(m_Conn.Token(), OWN_TOKEN);
	m_Conn.Disconnect(nullptr);
	CNetPacketConstruct Close;
	ASSERT_TRUE(m_Peer.RecvPacket(&Close));
	// The one byte is the control message itself.
	EXPECT_EQ(Close.m_DataSize, 1) << "a close without a reason has no extra data";
	m_Conn.SetToken(99);
	EXPECT_EQ(m_Conn.Token(), 99);
}
