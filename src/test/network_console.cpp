#include "tcp_test_helpers.h"

#include <engine/shared/network_console.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>


namespace {

// A ban list that bans one address and reports a chosen last-query time.
class CFakeBan : public INetBan
{
public:
	NETADDR m_Banned = TestAddr("127.0.0.9");
	int64_t m_Now = 1000;
	int64_t m_LastInfoQuery = 0;

	bool IsBanned(const NETADDR *pAddr, char *pBuffer, int BufferSize, int64_t *pLastInfoQuery) override
	{
		if(net_addr_compare_no_port(pAddr, &m_Banned) != 0)
			return false;
		str_copy(pBuffer, "You have been banned", BufferSize);
		*pLastInfoQuery = m_LastInfoQuery;
		return true;
	}
	int64_t Now() const override { return m_Now; }
	int BanAddr(const NETADDR *, int, const char *) override { return -1; }
};

// A listener on a free loopback port, with its callbacks written down.
class NetConsole : public ::testing::Test
{
protected:
	CFakeBan m_Ban;
	std::unique_ptr<CNetConsole> m_pNetConsole = std::make_unique<CNetConsole>();
	int m_Port = 0;
	std::vector<std::string> m_vEvents;

	void SetUp() override
	{
		NetTestInit();
		m_Port = FreeTcpPort();
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1", m_Port);
		ASSERT_TRUE(m_pNetConsole->Open(&Bind, &m_Ban));
		m_pNetConsole->SetCallbacks(NewClient, DelClient, this);
	}

	static int NewClient(int ClientID, void *pUser)
	{
		static_cast<NetConsole *>(pUser)->m_vEvents.push_back("new " + std::to_string(ClientID));
		return 0;
	}
	static int DelClient(int ClientID, const char *pReason, void *pUser)
	{
		static_cast<NetConsole *>(pUser)->m_vEvents.push_back("del " + std::to_string(ClientID) + " " + pReason);
		return 0;
	}

	std::unique_ptr<CTcpPeer> Connect(const char *pIp)
	{
		return std::make_unique<CTcpPeer>(pIp, m_Port, [this] { m_pNetConsole->Update(); });
	}
	// Updates until a line is complete, as the loop would.
	bool RecvLine(std::string *pLine, int MaxLength = NET_CONSOLE_BUFFER_SIZE - 1)
	{
		std::vector<char> vLine(MaxLength);
		for(int i = 0; i < 200; i++)
		{
			int ClientID;
			if(m_pNetConsole->Recv(vLine.data(), MaxLength, &ClientID))
			{
				*pLine = vLine.data();
				return true;
			}
			m_pNetConsole->Update();
			thread_sleep_ms(1);
		}
		return false;
	}
	bool UpdateUntilEvent(size_t Count)
	{
		for(int i = 0; i < 500 && m_vEvents.size() < Count; i++)
		{
			m_pNetConsole->Update();
			thread_sleep_ms(1);
		}
		return m_vEvents.size() >= Count;
	}
};

} // namespace

// The peer's ending is learnt from the break in front of its second line.
TEST_F(NetConsole, RepliesEndAsThePeersLinesEnd)
{
	const struct
	{
		const char *m_pEnding;
		const char *m_pLearnt;
	} aRows[] = {
		{"\r\n", "\r\n"},
		{"\n", "\n"},
		{"\r", "\r"},
		{"\n\r", "\n\r"},
		// Two equal bytes are two empty lines: the ending is one of them.
		{"\n\n", "\n"},
	};
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(testing::PrintToString(std::string(Row.m_pEnding)));
		auto pPeer = Connect("127.0.0.1");
		ASSERT_TRUE(UpdateUntilEvent(m_vEvents.size() + 1));
		EXPECT_EQ(m_pNetConsole->Send(0, "prompt"), 0);
		pPeer->Send(std::string("one") + Row.m_pEnding + "two" + Row.m_pEnding);
		std::string Line;
		ASSERT_TRUE(RecvLine(&Line));
		EXPECT_EQ(Line, "one");
		m_pNetConsole->Send(0, "first");
		ASSERT_TRUE(RecvLine(&Line));
		EXPECT_EQ(Line, "two");
		m_pNetConsole->Send(0, "second");
		const std::string Expected = std::string("prompt\r\nfirst\r\nsecond") + Row.m_pLearnt;
		EXPECT_TRUE(pPeer->WaitFor(Expected)) << testing::PrintToString(pPeer->Received());
		m_pNetConsole->Drop(0, "");
	}
}

TEST_F(NetConsole, EmptyLinesAreSkippedAndControlBytesBecomeBlanks)
{
	auto pPeer = Connect("127.0.0.1");
	ASSERT_TRUE(UpdateUntilEvent(1));
	pPeer->Send(std::string("\r\n\r\n\na\tb\x01") + "c" + std::string(1, '\0') + "!\n\r\n\rd\n");
	std::string Line;
	ASSERT_TRUE(RecvLine(&Line));
	EXPECT_EQ(Line, "a b c !");
	ASSERT_TRUE(RecvLine(&Line));
	EXPECT_EQ(Line, "d");
	EXPECT_FALSE(RecvLine(&Line));
}

// A line that does not fit the reader's buffer stays until the connection's buffer is full.
TEST_F(NetConsole, OverlongLineIsNeverHandedOut)
{
	const int MaxLength = NET_CONSOLE_BUFFER_SIZE - 1;
	auto pShort = Connect("127.0.0.1");
	ASSERT_TRUE(UpdateUntilEvent(1));
	pShort->Send(std::string(MaxLength - 1, 'x') + "\n");
	std::string Line;
	ASSERT_TRUE(RecvLine(&Line, MaxLength));
	EXPECT_EQ(Line, std::string(MaxLength - 1, 'x'));

	auto pLong = Connect("127.0.0.2");
	ASSERT_TRUE(UpdateUntilEvent(2));
	pLong->Send(std::string(MaxLength, 'y') + "\n");
	EXPECT_FALSE(RecvLine(&Line, MaxLength));
	ASSERT_TRUE(UpdateUntilEvent(3));
	EXPECT_EQ(m_vEvents.back(), "del 1 too weak connection (out of buffer)");
	EXPECT_TRUE(pLong->WaitClosed());
	EXPECT_EQ(pLong->Received(), "too weak connection (out of buffer)\r\n");
}

// The ban text goes out bare, and only to a peer that paused since the last one.
TEST_F(NetConsole, BannedPeerGetsTheTextOnlyAfterAPause)
{
	const struct
	{
		int64_t m_SecondsAgo;
		const char *m_pReceived;
	} aRows[] = {
		{6, "You have been banned"},
		{5, ""},
		{0, ""},
	};
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_SecondsAgo);
		m_Ban.m_LastInfoQuery = m_Ban.m_Now - Row.m_SecondsAgo;
		auto pPeer = Connect("127.0.0.9");
		EXPECT_TRUE(pPeer->WaitClosed());
		EXPECT_EQ(pPeer->Received(), Row.m_pReceived);
	}
	EXPECT_TRUE(m_vEvents.empty());
}

// Output the peer does not read waits in the queue; a full queue ends the
// connection instead of holding up the caller.
TEST_F(NetConsole, PeerThatNeverReadsIsDroppedOnceItsQueueIsFull)
{
	CTcpPeer Peer("127.0.0.1", m_Port);
	ASSERT_TRUE(UpdateUntilEvent(1));

	const std::string Text(1000, 'z');
	int Lines = 0;
	while(m_vEvents.size() < 2 && Lines < 100000)
	{
		m_pNetConsole->Send(0, (std::to_string(Lines++) + " " + Text).c_str());
		m_pNetConsole->Update();
	}
	ASSERT_EQ(m_vEvents.size(), 2u) << "the connection took " << Lines << " lines";
	EXPECT_EQ(m_vEvents[1], "del 0 failed to send packet");
	EXPECT_GT(Lines, NET_CONSOLE_SEND_QUEUE_SIZE / 1003);

	// What did arrive are the lines in order, none mixed into another; the
	// closing flush may have cut the last one.
	EXPECT_TRUE(Peer.WaitClosed()) << Peer.Received().size() << " bytes, " << Lines << " lines";
	const std::string &Received = Peer.Received();
	size_t Start = 0;
	int Expected = 0;
	for(size_t End; (End = Received.find("\r\n", Start)) != std::string::npos; Start = End + 2)
		EXPECT_EQ(Received.substr(Start, End - Start), std::to_string(Expected++) + " " + Text);
	const std::string Next = std::to_string(Expected) + " " + Text;
	EXPECT_EQ(Next.compare(0, Received.size() - Start, Received, Start, std::string::npos), 0);
	EXPECT_GT(Expected, NET_CONSOLE_SEND_QUEUE_SIZE / 1003);
}
