#include "test_helpers.h"

#include <base/system.h>
#include <engine/console.h>
#include <engine/shared/netban.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

static int64_t s_Now;
static int64_t TestNow()
{
	return s_Now;
}

static NETADDR Addr(const char *pText)
{
	NETADDR Addr;
	EXPECT_EQ(net_addr_parse(&Addr, pText), 0) << pText;
	return Addr;
}

static CNetRange Range(const char *pLower, const char *pUpper)
{
	return CNetRange{Addr(pLower), Addr(pUpper)};
}

// A ban list on a console whose net_ban lines the test reads, under a clock it holds still.
class NetBan : public ::testing::Test
{
protected:
	CLogCapture m_Log;
	std::unique_ptr<IConsole> m_pConsole;
	std::unique_ptr<CNetBan> m_pBan;

	void SetUp() override
	{
		// A time past 2038, which a 32-bit count of seconds cannot hold.
		s_Now = 5000000000LL;
		m_pConsole.reset(CreateConsole(CMDFLAG_SERVER_MASK));
		m_pBan = std::make_unique<CNetBan>();
		m_pBan->SetTimeSource(TestNow);
		m_pBan->Init(m_pConsole.get(), nullptr);
		m_Log.Clear();
	}

	// The texts printed under "net_ban" since the last call.
	std::vector<std::string> Printed()
	{
		std::vector<std::string> Texts;
		const std::string Marker = "[net_ban]: ";
		for(const std::string &Line : m_Log.Lines())
		{
			const size_t Pos = Line.find(Marker);
			if(Pos != std::string::npos)
				Texts.push_back(Line.substr(Pos + Marker.size()));
		}
		m_Log.Clear();
		return Texts;
	}

	std::string BanText(const char *pAddr)
	{
		const NETADDR Address = Addr(pAddr);
		char aBuf[128];
		return m_pBan->IsBanned(&Address, aBuf, sizeof(aBuf), nullptr) ? aBuf : "";
	}
};

TEST_F(NetBan, TextsOfNewUpdatedAndRemovedBans)
{
	struct
	{
		int m_Seconds;
		const char *m_pNew;
		const char *m_pPeer;
	} aCases[] = {
		{0, "banned '10.1.2.3' for life (r)", "You have been banned for life (r)"},
		{-5, "banned '10.1.2.3' for life (r)", "You have been banned for life (r)"},
		{30 * 60, "banned '10.1.2.3' for 30 minutes (r)", "You have been banned for 30 minutes (r)"},
		{61, "banned '10.1.2.3' for 2 minutes (r)", "You have been banned for 2 minutes (r)"},
		{60, "banned '10.1.2.3' for 1 minute (r)", "You have been banned for 1 minute (r)"},
		{1, "banned '10.1.2.3' for 1 minute (r)", "You have been banned for 1 minute (r)"},
	};
	const NETADDR Target = Addr("10.1.2.3:8303");
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Seconds);
		EXPECT_EQ(m_pBan->BanAddr(&Target, Case.m_Seconds, "r"), 0);
		EXPECT_EQ(Printed(), std::vector<std::string>{Case.m_pNew});
		// The port plays no part in a ban.
		EXPECT_EQ(BanText("10.1.2.3:1"), Case.m_pPeer);
		EXPECT_EQ(m_pBan->UnbanByAddr(&Target), 0);
		EXPECT_EQ(Printed(), std::vector<std::string>{std::string("un") + Case.m_pNew});
	}

	EXPECT_EQ(m_pBan->BanAddr(&Target, 600, "first"), 0);
	EXPECT_EQ(m_pBan->BanAddr(&Target, 0, "second"), 1);
	EXPECT_EQ(m_pBan->BanAddr(&Target, 120, "third"), 1);
	EXPECT_EQ(Printed(), (std::vector<std::string>{"banned '10.1.2.3' for 10 minutes (first)",
				     "'10.1.2.3' banned for life (second)", "'10.1.2.3' banned for 2 minutes (third)"}));

	const CNetRange Six = Range("[2001:db8::]", "[2001:db8::ffff]");
	EXPECT_EQ(m_pBan->BanRange(&Six, 0, "six"), 0);
	EXPECT_EQ(Printed(), std::vector<std::string>{"banned '[2001:db8:0:0:0:0:0:0]' - '[2001:db8:0:0:0:0:0:ffff]' for life (six)"});
	EXPECT_EQ(BanText("[2001:db8::12]"), "You have been banned for life (six)");

	const NETADDR Other = Addr("10.1.2.4");
	EXPECT_EQ(m_pBan->UnbanByAddr(&Other), -1);
	const CNetRange OtherSix = Range("[2001:db8::]", "[2001:db8::fffe]");
	EXPECT_EQ(m_pBan->UnbanByRange(&OtherSix), -1);
	EXPECT_EQ(Printed(), (std::vector<std::string>{"unban failed (invalid entry)", "unban failed (invalid entry)"}));
}

TEST_F(NetBan, ReasonIsCutAndKeepsNoControlBytes)
{
	const NETADDR Target = Addr("10.0.0.1");
	const std::string Long(100, 'x');
	m_pBan->BanAddr(&Target, 0, ("a\nb\r\tc" + Long).c_str());
	EXPECT_EQ(BanText("10.0.0.1"), "You have been banned for life (a b  c" + std::string(57, 'x') + ")");
}

TEST_F(NetBan, LocalhostAndInvalidRangesAreRefused)
{
	for(const char *pLocal : {"127.0.0.1", "127.0.0.1:8303", "[::1]"})
	{
		const NETADDR Local = Addr(pLocal);
		EXPECT_EQ(m_pBan->BanAddr(&Local, 60, "r"), -1) << pLocal;
	}
	const CNetRange aLocalRanges[] = {Range("127.0.0.0", "127.0.0.255"), Range("0.0.0.0", "255.255.255.255"), Range("[::]", "[::2]")};
	for(const CNetRange &Local : aLocalRanges)
		EXPECT_EQ(m_pBan->BanRange(&Local, 60, "r"), -1);
	EXPECT_EQ(Printed(), std::vector<std::string>(6, "ban failed (localhost)"));

	const CNetRange aInvalid[] = {
		Range("10.0.0.0", "[::a00:0]"), // types differ
		Range("10.0.0.5", "10.0.0.5"),
		Range("10.0.0.6", "10.0.0.5"),
	};
	for(const CNetRange &Invalid : aInvalid)
	{
		EXPECT_EQ(m_pBan->BanRange(&Invalid, 60, "r"), -1);
		EXPECT_EQ(m_pBan->UnbanByRange(&Invalid), -1);
	}
	EXPECT_EQ(Printed(), std::vector<std::string>(6, "ban failed (invalid range)"));

	// Its neighbours on the loopback net are ordinary addresses.
	const NETADDR Neighbour = Addr("127.0.0.2");
	EXPECT_EQ(m_pBan->BanAddr(&Neighbour, 60, "r"), 0);
	const NETADDR Local = Addr("127.0.0.1");
	EXPECT_FALSE(m_pBan->IsBanned(&Local, nullptr, 0, nullptr));
}

TEST_F(NetBan, RangesMatchExactlyTheirAddresses)
{
	const CNetRange Ten = Range("10.0.0.0", "10.0.99.99");
	const CNetRange Wide = Range("20.0.0.0", "21.5.0.0");
	const CNetRange Six = Range("[2001:db8::1:0]", "[2001:db8::2:5]");
	ASSERT_EQ(m_pBan->BanRange(&Ten, 0, "ten"), 0);
	ASSERT_EQ(m_pBan->BanRange(&Wide, 0, "wide"), 0);
	ASSERT_EQ(m_pBan->BanRange(&Six, 0, "six"), 0);
	const NETADDR Single = Addr("10.0.37.2");
	ASSERT_EQ(m_pBan->BanAddr(&Single, 0, "single"), 0);

	struct
	{
		const char *m_pAddr;
		const char *m_pReason; // null: not banned
	} aCases[] = {
		{"10.0.0.0", "ten"},
		{"10.0.37.1", "ten"},
		{"10.0.99.99", "ten"},
		{"10.0.99.100", nullptr},
		{"10.0.100.0", nullptr},
		{"10.1.0.0", nullptr},
		{"9.255.255.255", nullptr},
		// The address ban is found before the range that holds it.
		{"10.0.37.2", "single"},
		{"20.200.7.7", "wide"},
		{"21.4.255.255", "wide"},
		{"21.5.0.0", "wide"},
		{"21.5.0.1", nullptr},
		{"[2001:db8::1:0]", "six"},
		{"[2001:db8::1:ffff]", "six"},
		{"[2001:db8::2:5]", "six"},
		{"[2001:db8::2:6]", nullptr},
		{"[2001:db8::ffff]", nullptr},
		// The same leading bytes in the other family.
		{"[a00:2500::]", nullptr},
	};
	for(const auto &Case : aCases)
	{
		const std::string Text = BanText(Case.m_pAddr);
		EXPECT_EQ(Text, Case.m_pReason ? std::string("You have been banned for life (") + Case.m_pReason + ")" : "") << Case.m_pAddr;
	}

	EXPECT_EQ(m_pBan->UnbanByRange(&Ten), 0);
	EXPECT_EQ(BanText("10.0.37.1"), "");
	EXPECT_EQ(BanText("10.0.37.2"), "You have been banned for life (single)");
}

TEST_F(NetBan, LastInfoQueryIsHandedOutAndRenewed)
{
	const NETADDR Target = Addr("10.0.0.7");
	m_pBan->BanAddr(&Target, 0, "r");
	const int64_t BanTime = s_Now;
	s_Now += 3;
	int64_t LastQuery = 0;
	ASSERT_TRUE(m_pBan->IsBanned(&Target, nullptr, 0, &LastQuery));
	EXPECT_EQ(LastQuery, BanTime);
	s_Now += 10;
	ASSERT_TRUE(m_pBan->IsBanned(&Target, nullptr, 0, &LastQuery));
	EXPECT_EQ(LastQuery, BanTime + 3);
	// A look without asking for the time leaves it alone.
	ASSERT_TRUE(m_pBan->IsBanned(&Target, nullptr, 0, nullptr));
	ASSERT_TRUE(m_pBan->IsBanned(&Target, nullptr, 0, &LastQuery));
	EXPECT_EQ(LastQuery, BanTime + 13);
}

TEST_F(NetBan, IndexesFollowExpiryAddressesFirst)
{
	struct
	{
		const char *m_pAddr;
		int m_Seconds;
	} aAddrBans[] = {{"1.0.0.1", 600}, {"1.0.0.2", 0}, {"1.0.0.3", 300}, {"1.0.0.4", 600}, {"1.0.0.5", 0}};
	for(const auto &Ban : aAddrBans)
	{
		const NETADDR Target = Addr(Ban.m_pAddr);
		m_pBan->BanAddr(&Target, Ban.m_Seconds, "r");
	}
	const CNetRange First = Range("2.0.0.0", "2.0.0.9");
	const CNetRange Second = Range("3.0.0.0", "3.0.0.9");
	m_pBan->BanRange(&Second, 0, "r");
	m_pBan->BanRange(&First, 60, "r");
	// Moving a ban to a later expiry moves it in the order.
	const NETADDR Moved = Addr("1.0.0.3");
	m_pBan->BanAddr(&Moved, 900, "r");
	Printed();

	// Earliest first, equal expiry newest first, bans for life last and newest first.
	EXPECT_EQ(m_pBan->UnbanByIndex(7), -1);
	EXPECT_EQ(m_pBan->UnbanByIndex(-1), -1);
	for(int Index : {5, 5, 0, 0, 0, 0, 0})
		EXPECT_EQ(m_pBan->UnbanByIndex(Index), 0);
	EXPECT_EQ(m_pBan->UnbanByIndex(0), -1);
	EXPECT_EQ(Printed(), (std::vector<std::string>{
				     "unban failed (invalid index)",
				     "unban failed (invalid index)",
				     "unbanned index 5 ('2.0.0.0' - '2.0.0.9')",
				     "unbanned index 5 ('3.0.0.0' - '3.0.0.9')",
				     "unbanned index 0 ('1.0.0.4')",
				     "unbanned index 0 ('1.0.0.1')",
				     "unbanned index 0 ('1.0.0.3')",
				     "unbanned index 0 ('1.0.0.5')",
				     "unbanned index 0 ('1.0.0.2')",
				     "unban failed (invalid index)",
			     }));
}

TEST_F(NetBan, UpdateExpiresOnlyDueBans)
{
	const NETADDR Short = Addr("10.0.0.1");
	const NETADDR Long = Addr("10.0.0.2");
	const NETADDR Life = Addr("10.0.0.3");
	const CNetRange ShortRange = Range("10.1.0.0", "10.1.255.255");
	m_pBan->BanAddr(&Long, 120, "r");
	m_pBan->BanAddr(&Life, 0, "r");
	m_pBan->BanAddr(&Short, 60, "r");
	m_pBan->BanRange(&ShortRange, 60, "r");
	Printed();

	s_Now += 60;
	m_pBan->Update();
	EXPECT_TRUE(Printed().empty());
	s_Now += 1;
	m_pBan->Update();
	EXPECT_EQ(Printed(), (std::vector<std::string>{"ban '10.0.0.1' expired", "ban '10.1.0.0' - '10.1.255.255' expired"}));
	EXPECT_EQ(BanText("10.0.0.1"), "");
	EXPECT_EQ(BanText("10.1.2.3"), "");
	EXPECT_EQ(BanText("10.0.0.2"), "You have been banned for 1 minute (r)");

	s_Now += 1000000;
	m_pBan->Update();
	EXPECT_EQ(Printed(), std::vector<std::string>{"ban '10.0.0.2' expired"});
	EXPECT_EQ(BanText("10.0.0.3"), "You have been banned for life (r)");
}

TEST_F(NetBan, FullPoolRefusesNewBansButUpdatesOld)
{
	NETADDR Target = Addr("10.0.0.0");
	for(int i = 0; i < CNetBan::MAX_BANS; i++)
	{
		Target.ip[2] = i / 256;
		Target.ip[3] = i % 256;
		ASSERT_EQ(m_pBan->BanAddr(&Target, 0, "r"), 0);
	}
	const NETADDR Extra = Addr("10.9.0.0");
	Printed();
	EXPECT_EQ(m_pBan->BanAddr(&Extra, 0, "r"), -1);
	EXPECT_EQ(Printed(), std::vector<std::string>{"ban failed (full banlist)"});
	EXPECT_EQ(BanText("10.9.0.0"), "");
	EXPECT_EQ(m_pBan->BanAddr(&Target, 60, "again"), 1);
	// Ranges have a pool of their own.
	const CNetRange Ranged = Range("10.9.0.0", "10.9.0.1");
	EXPECT_EQ(m_pBan->BanRange(&Ranged, 0, "r"), 0);

	m_pBan->UnbanAll();
	EXPECT_EQ(BanText("10.0.0.0"), "");
	EXPECT_EQ(BanText("10.9.0.0"), "");
	EXPECT_EQ(m_pBan->BanAddr(&Extra, 0, "r"), 0);
}
