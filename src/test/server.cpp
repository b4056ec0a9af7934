/*
 * Drives the server through a fixture with a controllable clock and a game that records the calls
 * made to it. Tests of stored client data set slot states directly, while those about ticks,
 * messages and drops start the server and run single passes. The clock moves only as far as a test
 * tells it to, so tick counts and waiting times can be stated exactly. The snapshot id pool is
 * tested on its own with the same kind of clock.
 */
#include "server_test_helpers.h"

#include <engine/server/snap_id_pool.h>

namespace {
// Adds nothing to the fixture; TEST_F takes the name of the suite from it.
class Server : public CServerFixture
{
};
} // namespace

TEST_F(Server, NamesClansAndCountriesByState)
{
	const struct
	{
		int m_ClientID;
		int m_State;
		const char *m_pName;
		const char *m_pClan;
		int m_Country;
	} aRows[] = {
		{-1, CServer::STATE_INGAME, "(invalid)", "", -1},
		{64, CServer::STATE_INGAME, "(invalid)", "", -1},
		{0, CServer::STATE_EMPTY, "(invalid)", "", -1},
		{0, CServer::STATE_AUTH, "(connecting)", "", -1},
		{0, CServer::STATE_CONNECTING, "(connecting)", "", -1},
		{0, CServer::STATE_CONNECTING_AS_SPEC, "(connecting)", "", -1},
		{0, CServer::STATE_READY, "(connecting)", "", -1},
		{0, CServer::STATE_INGAME, "wug", "clan", 7},
	};
	// The setters work only on a ready client, so the values are stored once here. The rows then
	// change just the state, which decides whether the stored values or a placeholder is returned.
	CServerTestAccess::SetState(m_pServer.get(), 0, CServer::STATE_READY);
	m_pServer->SetClientName(0, "wug");
	m_pServer->SetClientClan(0, "clan");
	m_pServer->SetClientCountry(0, 7);
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_ClientID * 10 + Row.m_State);
		if(Row.m_ClientID == 0)
			CServerTestAccess::SetState(m_pServer.get(), 0, Row.m_State);
		EXPECT_STREQ(m_pServer->ClientName(Row.m_ClientID), Row.m_pName);
		EXPECT_STREQ(m_pServer->ClientClan(Row.m_ClientID), Row.m_pClan);
		EXPECT_EQ(m_pServer->ClientCountry(Row.m_ClientID), Row.m_Country);
		// The two ids outside the range carry STATE_INGAME in their rows, yet they must not count
		// as in the game.
		EXPECT_EQ(m_pServer->ClientIngame(Row.m_ClientID), Row.m_State == CServer::STATE_INGAME && Row.m_ClientID == 0);
	}
}

TEST_F(Server, NamesAreTrimmedNumberedAndCutAtWholeCharacters)
{
	// Names keep at most 15 bytes, including the number put in front: "(1)" leaves 12 for the
	// name. In the row with 11 letters and a two-byte character the result would need 16, so that
	// character goes whole and 14 remain. Upper and lower case count as different names, and a
	// leading slash gets a number even when nobody has the name.
	const struct
	{
		std::vector<const char *> m_vTaken; // by the ready clients 1, 2, ...
		const char *m_pName;
		const char *m_pStored;
	} aRows[] = {
		{{}, "  wug\t ", "wug"},
		{{"wug"}, "wug", "(1)wug"},
		{{"wug", "(1)wug"}, "wug", "(2)wug"},
		{{"wag"}, "w\xD0\xB0g", "(1)w\xD0\xB0g"}, // Cyrillic a: it looks the same
		{{"wug"}, "Wug", "Wug"},
		{{}, "abcdefghijklmnop", "abcdefghijklmno"},
		{{}, "abcdefghijklmn\xC3\xA4", "abcdefghijklmn"},
		{{"abcdefghijklmno"}, "abcdefghijklmno", "(1)abcdefghijkl"},
		{{"abcdefghijk\xC3\xA4"}, "abcdefghijk\xC3\xA4", "(1)abcdefghijk"},
		{{}, "/wug", "(1)/wug"},
	};
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_pName);
		// Names left by the previous row would otherwise count as taken.
		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		{
			CServerTestAccess::SetState(m_pServer.get(), i, CServer::STATE_EMPTY);
			CServerTestAccess::SetName(m_pServer.get(), i, "");
		}
		for(size_t i = 0; i < Row.m_vTaken.size(); i++)
		{
			CServerTestAccess::SetState(m_pServer.get(), (int)i + 1, CServer::STATE_INGAME);
			CServerTestAccess::SetName(m_pServer.get(), (int)i + 1, Row.m_vTaken[i]);
		}
		CServerTestAccess::SetState(m_pServer.get(), 0, CServer::STATE_INGAME);
		m_pServer->SetClientName(0, Row.m_pName);
		EXPECT_STREQ(m_pServer->ClientName(0), Row.m_pStored);
	}

	// Only ready clients take names.
	CServerTestAccess::SetState(m_pServer.get(), 0, CServer::STATE_CONNECTING);
	m_pServer->SetClientName(0, "other");
	m_pServer->SetClientClan(0, "other");
	// Back in the game, since a connecting client shows only a placeholder. The name from the last
	// row must still be there.
	CServerTestAccess::SetState(m_pServer.get(), 0, CServer::STATE_INGAME);
	EXPECT_STREQ(m_pServer->ClientName(0), "(1)/wug");
	EXPECT_STREQ(m_pServer->ClientClan(0), "");
	CServerTestAccess::SetState(m_pServer.get(), 0, CServer::STATE_READY);
	m_pServer->SetClientClan(0, "abcdefghij\xC3\xA4");
	CServerTestAccess::SetState(m_pServer.get(), 0, CServer::STATE_INGAME);
	EXPECT_STREQ(m_pServer->ClientClan(0), "abcdefghij");
}

TEST(SnapIdPool, FreedIdsWaitFiveSecondsUnlessTimedOut)
{
	enum
	{
		NEW, // expects the id
		FREE,
		WAIT, // microseconds
		TIMEOUT,
	};
	// Id 0, freed at the start, is still held back after exactly 5000000 microseconds and returns
	// one microsecond later. Freeing -1 does nothing. TimeoutIds ends the wait for 1 and 2 at
	// once, and the one freed last comes out first, before the unused 4.
	const struct
	{
		int m_Op;
		int64_t m_Value;
	} aSteps[] = {
		{NEW, 0},
		{NEW, 1},
		{FREE, 0},
		{NEW, 2},
		{WAIT, 5000000},
		{NEW, 3},
		{WAIT, 1},
		{NEW, 0},
		{FREE, 1},
		{FREE, 2},
		{FREE, -1},
		{TIMEOUT, 0},
		{NEW, 2},
		{NEW, 1},
		{NEW, 4},
	};
	CTestClock::Start();
	auto pPool = std::make_unique<CSnapIdPool>();
	pPool->SetTimeSource(CTestClock::Now);
	for(size_t i = 0; i < std::size(aSteps); i++)
	{
		SCOPED_TRACE(i);
		switch(aSteps[i].m_Op)
		{
		case NEW: EXPECT_EQ(pPool->NewId(), aSteps[i].m_Value); break;
		case FREE: pPool->FreeId((int)aSteps[i].m_Value); break;
		case WAIT: CTestClock::Step(aSteps[i].m_Value); break;
		case TIMEOUT: pPool->TimeoutIds(); break;
		}
	}

	// Exhausted, the pool says so once and hands out -1.
	CLogCapture Log;
	int NumNew = 0;
	while(pPool->NewId() != -1)
		NumNew++;
	// The steps above left ids 0 to 4 in use.
	EXPECT_EQ(NumNew, CSnapIdPool::MAX_IDS - 5);
	EXPECT_EQ(pPool->NewId(), -1);
	EXPECT_EQ(Log.Lines().size(), 1u);
	pPool->FreeId(7);
	EXPECT_EQ(pPool->NewId(), -1);
	CTestClock::Step(5000001);
	EXPECT_EQ(pPool->NewId(), 7);
	EXPECT_EQ(pPool->NewId(), -1);
	// Four calls have returned -1 by now, but only two lines were logged.
	EXPECT_EQ(Log.Lines().size(), 2u);
}

TEST_F(Server, SnapshotItemsNeedAnId)
{
	// -1 is what an exhausted pool returns, so an item asked for with it must be refused.
	EXPECT_EQ(m_pServer->SnapNewItem(1, -1, 8), nullptr);
	EXPECT_NE(m_pServer->SnapNewItem(1, m_pServer->SnapNewID(), 8), nullptr);
}

TEST_F(Server, TicksFollowTheClockAndMapLoadsRestartThem)
{
	// A tick lasts 20000 microseconds and remainders carry over: 10000 gives none, 1010000 gives
	// 50 and 1025000 gives 51. A map load runs no tick in its pass and starts again from 0. The
	// last two rows find the limit at which the server reloads by itself: 0x6FFFFFFE stays,
	// 0x6FFFFFFF restarts.
	const struct
	{
		const char *m_pLine; // run before the pass
		int m_SetTick; // or -1
		int64_t m_Step;
		int m_NumTicks; // in this pass
		int m_Tick; // after it
		bool m_Reload;
	} aSteps[] = {
		{"", -1, 10000, 0, 0, false},
		{"", -1, 1000000, 50, 50, false},
		{"", -1, 15000, 1, 51, false},
		{"sv_map other", -1, 1000000, 0, 0, true},
		{"", -1, 20001, 1, 1, false},
		{"reload", -1, 1000000, 0, 0, true},
		{"", 0x6FFFFFFE, 1000000, 0, 0x6FFFFFFE, false},
		{"", 0x6FFFFFFF, 1000000, 0, 0, true},
	};
	WriteMap("other", 6);
	ASSERT_TRUE(Start());
	// Drops the calls made during the start, so that only those of the coming passes are compared.
	m_Game.m_vCalls.clear();
	for(size_t i = 0; i < std::size(aSteps); i++)
	{
		SCOPED_TRACE(i);
		Execute(aSteps[i].m_pLine);
		if(aSteps[i].m_SetTick >= 0)
			m_pServer->m_CurrentGameTick = aSteps[i].m_SetTick;
		const int TicksBefore = m_Game.m_NumTicks;
		Pass(aSteps[i].m_Step);
		EXPECT_EQ(m_Game.m_NumTicks - TicksBefore, aSteps[i].m_NumTicks);
		EXPECT_EQ(m_pServer->Tick(), aSteps[i].m_Tick);
		const std::vector<std::string> vReload = {"Shutdown(false)", "Init"};
		EXPECT_EQ(m_Game.m_vCalls, aSteps[i].m_Reload ? vReload : std::vector<std::string>());
		m_Game.m_vCalls.clear();
	}
}

TEST_F(Server, SendMsgGoesOnlyToClientsThatAreThere)
{
	ASSERT_TRUE(Start());
	CNetClient *pClient = Connect();
	ASSERT_TRUE(pClient);
	CMsgPacker Msg(1, true);
	Msg.AddString("hello");
	// The one connected client is 0. -1 is accepted although it is no slot, whereas empty slots
	// and other ids out of range give -1.
	const struct
	{
		int m_ClientID;
		int m_Result;
	} aRows[] = {{-1, 0}, {0, 0}, {1, -1}, {63, -1}, {64, -1}, {-2, -1}};
	for(const auto &Row : aRows)
		EXPECT_EQ(m_pServer->SendMsg(&Msg, IServer::MSGFLAG_VITAL, Row.m_ClientID), Row.m_Result) << Row.m_ClientID;
	EXPECT_EQ(m_pServer->SendMsg(nullptr, IServer::MSGFLAG_VITAL, 0), -1);

	// Flushed at once, and vital: the message flags are not the network's.
	ASSERT_EQ(m_pServer->SendMsg(&Msg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_FLUSH, 0), 0);
	CNetChunk Chunk;
	bool Got = false;
	// Waits up to about a second in steps of 10 ms. Earlier sends in this test carried the same
	// message, so the checks hold whichever chunk arrives first.
	for(int i = 0; i < 100 && !Got; i++)
	{
		net_wait_readable(pClient->Socket(), 10);
		Got = pClient->Recv(&Chunk) == 1;
	}
	ASSERT_TRUE(Got);
	EXPECT_EQ(Chunk.m_Flags, NETSENDFLAG_VITAL);
	EXPECT_EQ(std::string((const char *)Chunk.m_pData, Chunk.m_DataSize), std::string((const char *)Msg.Data(), Msg.Size()));
}

TEST_F(Server, AFullResendRingDropsTheClientAfterTheTick)
{
	ASSERT_TRUE(Start());
	ASSERT_TRUE(Connect());
	// From here on the client reads and acknowledges nothing.
	const std::unique_ptr<CNetClient> pSilent = std::move(m_vpClients.back());
	// pSilent keeps the client and its socket alive outside the fixture's list, so the server sees
	// silence and not a disconnect.
	m_vpClients.clear();
	const std::string Dropped = "client dropped. cid=0 addr=" + AddrText(SocketAddr(pSilent->Socket())) + " reason='Error sending data'";

	bool Sent = false;
	bool DroppedInTick = false;
	m_Game.m_OnTick = [&] {
		if(Sent)
			return;
		CMsgPacker Msg(1, false);
		const std::string Big(1000, 'x');
		Msg.AddRaw(Big.data(), (int)Big.size());
		// 40 vital messages of 1000 bytes pile up with no acknowledgement, until the resend ring
		// has no room left.
		for(int i = 0; i < 40; i++)
			m_pServer->SendMsg(&Msg, IServer::MSGFLAG_VITAL, 0);
		Sent = true;
		// Looked up while the tick is still running, to show that the failed send does not drop
		// the client in the middle of it.
		DroppedInTick = CountLines("server", Dropped.c_str()) > 0;
	};
	ASSERT_TRUE(PassUntil([&] { return Sent; }));
	EXPECT_FALSE(DroppedInTick);
	// Exactly one drop, however many of the 40 sends failed.
	EXPECT_EQ(CountLines("server", Dropped.c_str()), 1);
	EXPECT_STREQ(m_pServer->ClientName(0), "(invalid)");
	EXPECT_EQ(m_Game.m_vCalls.back(), "NetClientLeft 0 Error sending data");
}

TEST_F(Server, EmptyServerShutsDownWhenAsked)
{
	ASSERT_TRUE(Start());
	Pass();
	EXPECT_TRUE(m_pServer->IsRunning());
	// The pass before this had no clients either, so the setting alone makes the difference.
	Execute("sv_shutdown_when_empty 1");
	Pass();
	EXPECT_FALSE(m_pServer->IsRunning());
}
