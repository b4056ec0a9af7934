/*
 * Drives a ban list by direct calls and by console commands, and compares return codes, printed
 * lines and lookup texts word for word. The fixture wires storage, kernel, console and ban list
 * together anew for each test. The list reads its time from s_Now, so a ban grows older only when
 * a test adds seconds to it. Printed lines pile up until Printed() takes them, which is why tests
 * call it bare to drop the output of their setup. Direct calls give ban lengths in seconds,
 * console commands in minutes.
 */
#include "ban_test_helpers.h"
#include "test_helpers.h"

#include <base/system.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/shared/netban.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// In seconds. It outlives a single test, so SetUp sets it again and no test inherits the steps of
// another.
static int64_t s_Now;
static int64_t TestNow()
{
	return s_Now;
}

static NETADDR Addr(const char *pText)
{
	NETADDR Addr;
	// A text that does not parse fails the test but does not stop it, and the address is still
	// returned.
	EXPECT_EQ(net_addr_parse(&Addr, pText), 0) << pText;
	return Addr;
}

// The bounds are taken as given, without a check of order or family, so that tests can also build
// ranges the ban list must refuse.
static CNetRange Range(const char *pLower, const char *pUpper)
{
	return CNetRange{Addr(pLower), Addr(pUpper)};
}

// A ban list on a console that runs its commands at once, under a clock the test holds
// still, with a storage whose save path is a temporary folder.
class NetBan : public ::testing::Test
{
protected:
	// Members are destroyed from last to first: the ban list goes before the console and storage
	// it was given in Init, and the folder is removed after them.
	CTempDir m_Dir;
	std::unique_ptr<IKernel> m_pKernel;
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IConsole> m_pConsole;
	std::unique_ptr<CNetBan> m_pBan;
	CBanPrints m_Prints;

	void SetUp() override
	{
		// The storage.cfg next to the made-up program names the save folder as its path. What
		// bans_save writes therefore lands in SavePath(), where the tests read it back, and "exec"
		// finds it there too.
		const std::string Bin = m_Dir.File("bin");
		fs_make_dir(Bin.c_str());
		fs_make_dir(SavePath().c_str());
		std::ofstream(Bin + "/storage.cfg") << "add_path " << SavePath() << "\n";
		const std::string Program = Bin + "/quillmoor-server";
		const char *apArgv[] = {Program.c_str()};
		// A storage.cfg in the working directory could be read instead of the one written above,
		// so setup stops if there is one.
		ASSERT_NE(access("storage.cfg", F_OK), 0);
		m_pStorage.reset(CreateStorage("Quillmoor", IStorage::KIND_SERVER, 1, apArgv));
		ASSERT_TRUE(m_pStorage);
		m_pConsole.reset(CreateConsole(CMDFLAG_SERVER_MASK));
		// The console finds the storage for "exec" through the kernel.
		m_pKernel.reset(CreateKernel());
		ASSERT_TRUE(m_pKernel->RegisterInterface("storage", m_pStorage.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("console", m_pConsole.get()));
		// With storing on, a ban line would wait until storing is turned off, as
		// StoredBanRunsWhenStoringEnds shows.
		m_pConsole->StoreCommands(false);
		m_Prints.Attach(m_pConsole.get());

		// A time past 2038, which a 32-bit count of seconds cannot hold.
		s_Now = 5000000000LL;
		m_pBan = std::make_unique<CNetBan>();
		// Set before the first ban, so that expiry times are counted from s_Now and not from the
		// real time.
		m_pBan->SetTimeSource(TestNow);
		m_pBan->Init(m_pConsole.get(), m_pStorage.get());
	}

	std::string SavePath() const { return m_Dir.File("save"); }
	void Run(const std::string &Line) { m_pConsole->ExecuteLine(Line.c_str()); }
	// Takes the lines out, so a second call returns just what was printed since the first.
	std::vector<std::string> Printed() { return m_Prints.Take(); }

	// The text a banned peer would get, or an empty string if the address is not banned. The
	// buffer is copied into the returned string before it goes out of scope.
	std::string BanText(const char *pAddr)
	{
		const NETADDR Address = Addr(pAddr);
		char aBuf[128];
		return m_pBan->IsBanned(&Address, aBuf, sizeof(aBuf), nullptr) ? aBuf : "";
	}
};

TEST_F(NetBan, TextsOfNewUpdatedAndRemovedBans)
{
	// Zero and negative lengths both mean a ban for life. Other lengths are shown in minutes,
	// rounded up: 61 seconds read as 2 minutes, 60 and 1 as 1 minute.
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
		// The ban has to go before the next round, since banning the same address again would
		// return 1 and print the update text. The removal line is the text of the new ban with
		// "un" in front.
		EXPECT_EQ(m_pBan->UnbanByAddr(&Target), 0);
		EXPECT_EQ(Printed(), std::vector<std::string>{std::string("un") + Case.m_pNew});
	}

	// BanAddr returns 0 for a new ban and 1 for an update. An update replaces both expiry and
	// reason, and may turn a ban for life back into a timed one.
	EXPECT_EQ(m_pBan->BanAddr(&Target, 600, "first"), 0);
	EXPECT_EQ(m_pBan->BanAddr(&Target, 0, "second"), 1);
	EXPECT_EQ(m_pBan->BanAddr(&Target, 120, "third"), 1);
	EXPECT_EQ(Printed(), (std::vector<std::string>{"banned '10.1.2.3' for 10 minutes (first)",
				     "'10.1.2.3' banned for life (second)", "'10.1.2.3' banned for 2 minutes (third)"}));

	// IPv6 addresses are printed with eight groups, without the "::" short form.
	const CNetRange Six = Range("[2001:db8::]", "[2001:db8::ffff]");
	EXPECT_EQ(m_pBan->BanRange(&Six, 0, "six"), 0);
	EXPECT_EQ(Printed(), std::vector<std::string>{"banned '[2001:db8:0:0:0:0:0:0]' - '[2001:db8:0:0:0:0:0:ffff]' for life (six)"});
	EXPECT_EQ(BanText("[2001:db8::12]"), "You have been banned for life (six)");

	const NETADDR Other = Addr("10.1.2.4");
	EXPECT_EQ(m_pBan->UnbanByAddr(&Other), -1);
	// Removing a range needs both bounds to match. This one ends one address early, so it names no
	// entry although it lies inside the banned range.
	const CNetRange OtherSix = Range("[2001:db8::]", "[2001:db8::fffe]");
	EXPECT_EQ(m_pBan->UnbanByRange(&OtherSix), -1);
	EXPECT_EQ(Printed(), (std::vector<std::string>{"unban failed (invalid entry)", "unban failed (invalid entry)"}));
}

TEST_F(NetBan, ReasonIsCutAndKeepsNoControlBytes)
{
	const NETADDR Target = Addr("10.0.0.1");
	const std::string Long(100, 'x');
	// The newline, carriage return and tab each become a space, giving the 6 characters "a b  c".
	// With 57 of the 100 x that makes 63 characters, the length at which the reason is cut.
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
	// A range is refused as soon as localhost lies inside it: the second spans the whole IPv4
	// space, and the third holds ::1 between its bounds.
	const CNetRange aLocalRanges[] = {Range("127.0.0.0", "127.0.0.255"), Range("0.0.0.0", "255.255.255.255"), Range("[::]", "[::2]")};
	for(const CNetRange &Local : aLocalRanges)
		EXPECT_EQ(m_pBan->BanRange(&Local, 60, "r"), -1);
	// Three single addresses and three ranges, one line each.
	EXPECT_EQ(Printed(), std::vector<std::string>(6, "ban failed (localhost)"));

	// Bounds must be of one family and the lower must be below the upper. Equal bounds are refused
	// too, so a single address has to be banned as an address.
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
	// Two lines for each of the three ranges, because a failed unban of an invalid range prints
	// the same "ban failed" text.
	EXPECT_EQ(Printed(), std::vector<std::string>(6, "ban failed (invalid range)"));

	// Its neighbours on the loopback net are ordinary addresses.
	const NETADDR Neighbour = Addr("127.0.0.2");
	EXPECT_EQ(m_pBan->BanAddr(&Neighbour, 60, "r"), 0);
	const NETADDR Local = Addr("127.0.0.1");
	// With a null buffer of size 0 the call gives just the yes or no.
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
	// The call hands out the time of the previous query and then stores the current one. A new ban
	// starts with its own creation time, so the query at +3 returns BanTime and the one at +13
	// returns BanTime + 3.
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
	// Two pairs share an expiry, 600 seconds and life, to show the order among equals.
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
	// The ban for life is added first, so the 60 second range has to move ahead of it.
	m_pBan->BanRange(&Second, 0, "r");
	m_pBan->BanRange(&First, 60, "r");
	// Moving a ban to a later expiry moves it in the order.
	const NETADDR Moved = Addr("1.0.0.3");
	// The clock has not moved, so this ban now ends after the two of 600 seconds.
	m_pBan->BanAddr(&Moved, 900, "r");
	Printed();

	// Earliest first, equal expiry newest first, bans for life last and newest first.
	EXPECT_EQ(m_pBan->UnbanByIndex(7), -1);
	EXPECT_EQ(m_pBan->UnbanByIndex(-1), -1);
	// Later entries move down after a removal. Taking index 5 twice removes both ranges, and
	// taking index 0 five times then empties the address bans in order.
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
	// The bans are not added in order of expiry, so Update depends on the list having sorted them.
	m_pBan->BanAddr(&Long, 120, "r");
	m_pBan->BanAddr(&Life, 0, "r");
	m_pBan->BanAddr(&Short, 60, "r");
	m_pBan->BanRange(&ShortRange, 60, "r");
	Printed();

	// At exactly the expiry second a ban still holds; it ends one second later.
	s_Now += 60;
	m_pBan->Update();
	EXPECT_TRUE(Printed().empty());
	s_Now += 1;
	m_pBan->Update();
	// Expired addresses are reported before expired ranges.
	EXPECT_EQ(Printed(), (std::vector<std::string>{"ban '10.0.0.1' expired", "ban '10.1.0.0' - '10.1.255.255' expired"}));
	EXPECT_EQ(BanText("10.0.0.1"), "");
	EXPECT_EQ(BanText("10.1.2.3"), "");
	// 120 - 61 = 59 seconds are left, which round up to 1 minute.
	EXPECT_EQ(BanText("10.0.0.2"), "You have been banned for 1 minute (r)");

	s_Now += 1000000;
	m_pBan->Update();
	EXPECT_EQ(Printed(), std::vector<std::string>{"ban '10.0.0.2' expired"});
	EXPECT_EQ(BanText("10.0.0.3"), "You have been banned for life (r)");
}

TEST_F(NetBan, FullPoolRefusesNewBansButUpdatesOld)
{
	NETADDR Target = Addr("10.0.0.0");
	// The index is spread over the last two bytes to make each address different: 300 gives
	// 10.0.1.44. After the loop Target still holds the last address banned, which the update below
	// relies on.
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
	// An update reuses the entry that is there, so it works with no room left.
	EXPECT_EQ(m_pBan->BanAddr(&Target, 60, "again"), 1);
	// Ranges have a pool of their own.
	const CNetRange Ranged = Range("10.9.0.0", "10.9.0.1");
	EXPECT_EQ(m_pBan->BanRange(&Ranged, 0, "r"), 0);

	m_pBan->UnbanAll();
	EXPECT_EQ(BanText("10.0.0.0"), "");
	EXPECT_EQ(BanText("10.9.0.0"), "");
	EXPECT_EQ(m_pBan->BanAddr(&Extra, 0, "r"), 0);
}

TEST_F(NetBan, CommandsAndTheirTexts)
{
	// The steps share one list and build on each other, so their order matters. A ban without a
	// length lasts 30 minutes, 50000 minutes are cut to 44640, and blanks after the reason are
	// dropped. For unban, a plain number is an index and a dotted or bracketed text an address.
	struct
	{
		const char *m_pLine;
		std::vector<std::string> m_vPrinted;
	} aSteps[] = {
		{"ban 10.0.0.1", {"banned '10.0.0.1' for 30 minutes (No reason given)"}},
		{"ban 10.0.0.2 0", {"banned '10.0.0.2' for life (No reason given)"}},
		{"ban 10.0.0.3 50000 spam", {"banned '10.0.0.3' for 44640 minutes (spam)"}},
		{"ban 10.0.0.4 -7 two words  ", {"banned '10.0.0.4' for life (two words)"}},
		{"ban 10.0.0.3 5 again", {"'10.0.0.3' banned for 5 minutes (again)"}},
		{"ban [2001:db8::1]:8303 1 six", {"banned '[2001:db8:0:0:0:0:0:1]' for 1 minute (six)"}},
		{"ban nonsense 10", {"ban error (invalid network address)"}},
		{"ban 127.0.0.1", {"ban failed (localhost)"}},
		{"ban_range 10.1.0.0 10.1.255.255 10 r", {"banned '10.1.0.0' - '10.1.255.255' for 10 minutes (r)"}},
		{"ban_range 10.1.0.0 x", {"ban error (invalid range)"}},
		{"ban_range 10.2.0.5 10.2.0.1", {"ban failed (invalid range)"}},
		{"ban_range 127.0.0.0 127.0.0.9", {"ban failed (localhost)"}},
		{"unban_range a 10.1.255.255", {"unban error (invalid range)"}},
		{"unban_range 10.2.0.5 10.2.0.1", {"ban failed (invalid range)"}},
		{"unban_range 10.1.0.0 10.1.255.254", {"unban failed (invalid entry)"}},
		{"unban_range 10.1.0.0 10.1.255.255", {"unbanned '10.1.0.0' - '10.1.255.255' for 10 minutes (r)"}},
		{"unban xyz", {"unban error (invalid network address)"}},
		{"unban 10.0.0.9", {"unban failed (invalid entry)"}},
		{"unban 99999999999", {"unban failed (invalid index)"}},
		{"unban 10.0.0.1", {"unbanned '10.0.0.1' for 30 minutes (No reason given)"}},
		// Expiry order: the IPv6 address, 10.0.0.3, then the bans for life, the newest first.
		{"unban 1", {"unbanned index 1 ('10.0.0.3')"}},
		{"unban 1", {"unbanned index 1 ('10.0.0.4')"}},
		{"unban 0", {"unbanned index 0 ('[2001:db8:0:0:0:0:0:1]')"}},
		{"unban_all", {"unbanned all entries"}},
		{"bans", {"0 bans"}},
	};
	for(const auto &Step : aSteps)
	{
		// Lines are taken after each step, so a step that prints too much or too little fails
		// under its own command.
		Run(Step.m_pLine);
		EXPECT_EQ(Printed(), Step.m_vPrinted) << Step.m_pLine;
	}
}

TEST_F(NetBan, ListingAndIndexesSpanBothPools)
{
	for(const char *pLine : {"ban 10.0.0.1 10 a", "ban 10.0.0.2 0 b", "ban 10.0.0.3 5 c", "ban_range 10.1.0.0 10.1.0.9 0 d",
		    "ban_range 10.2.0.0 10.2.0.9 20 e"})
		Run(pLine);
	Printed();
	Run("bans");
	// Numbering runs on from the addresses into the ranges, each part sorted by expiry with bans
	// for life last.
	EXPECT_EQ(Printed(), (std::vector<std::string>{
				     "#0 '10.0.0.3' banned for 5 minutes (c)",
				     "#1 '10.0.0.1' banned for 10 minutes (a)",
				     "#2 '10.0.0.2' banned for life (b)",
				     "#3 '10.2.0.0' - '10.2.0.9' banned for 20 minutes (e)",
				     "#4 '10.1.0.0' - '10.1.0.9' banned for life (d)",
				     "5 bans",
			     }));
	// The fourth entry is the first range ban.
	Run("unban 3");
	EXPECT_EQ(Printed(), std::vector<std::string>{"unbanned index 3 ('10.2.0.0' - '10.2.0.9')"});
	// With the three address bans gone, the remaining range moves down to index 0.
	for(const char *pLine : {"unban 0", "unban 0", "unban 0"})
		Run(pLine);
	Printed();
	Run("bans");
	EXPECT_EQ(Printed(), (std::vector<std::string>{"#0 '10.1.0.0' - '10.1.0.9' banned for life (d)", "1 ban"}));
}

// The lines of a file without their CR LF ends.
static std::vector<std::string> ReadLines(const std::string &Path)
{
	// Binary mode leaves the line ends as written. getline removes the LF, so the CR must still be
	// there to be checked and cut off.
	std::ifstream File(Path, std::ios::binary);
	std::vector<std::string> vLines;
	for(std::string Line; std::getline(File, Line);)
	{
		EXPECT_TRUE(!Line.empty() && Line.back() == '\r') << Line;
		Line.pop_back();
		vLines.push_back(Line);
	}
	return vLines;
}

static void ConProbe(IConsole::IResult *, void *pUser)
{
	// The count lives in the test and arrives through the user pointer given to Register.
	++*static_cast<int *>(pUser);
}

TEST_F(NetBan, SavedListRestoresTheSameBans)
{
	// A reason that would run commands and start a line if it were written as it stands.
	int Probes = 0;
	m_pConsole->Register("probe", "", CMDFLAG_SERVER, ConProbe, &Probes, "Counts its runs");
	// After C++ unescaping, the console sees a quoted reason with an escaped quote, a real newline
	// and an escaped backslash. The stored reason has the plain quote and backslash, and a space
	// for the newline.
	const std::string Hostile = "ban 10.0.0.4 3 \"x\\\"; probe; # y\nprobe \\\\\"";
	const char *pHostileReason = "x\"; probe; # y probe \\";
	for(const std::string &Line : {
		    std::string("ban 10.0.0.1 10 plain"),
		    std::string("ban 10.0.0.2 0 for life"),
		    std::string("ban 10.0.0.3 10 same expiry"),
		    std::string("ban [2001:db8::7] 1 six"),
		    std::string("ban_range 10.1.0.0 10.1.255.255 44640 wide"),
		    std::string("ban_range [2001:db8::] [2001:db8::ffff] 0"),
		    Hostile,
	    })
		Run(Line);
	EXPECT_EQ(BanText("10.0.0.4"), std::string("You have been banned for 3 minutes (") + pHostileReason + ")");
	Run("bans_save bans.cfg");
	EXPECT_EQ(Printed().back(), "saved banlist to 'bans.cfg'");
	const std::vector<std::string> vFirst = ReadLines(SavePath() + "/bans.cfg");
	// Addresses come first in order of expiry, then ranges. Bans for life are written as -1, and
	// quotes and backslashes in a reason are escaped again.
	EXPECT_EQ(vFirst, (std::vector<std::string>{
				  "ban [2001:db8:0:0:0:0:0:7] 1 \"six\"",
				  R"(ban 10.0.0.4 3 "x\"; probe; # y probe \\")",
				  "ban 10.0.0.3 10 \"same expiry\"",
				  "ban 10.0.0.1 10 \"plain\"",
				  "ban 10.0.0.2 -1 \"for life\"",
				  "ban_range 10.1.0.0 10.1.255.255 44640 \"wide\"",
				  "ban_range [2001:db8:0:0:0:0:0:0] [2001:db8:0:0:0:0:0:ffff] -1 \"No reason given\"",
			  }));

	Run("unban_all");
	Run("exec bans.cfg");
	// No probe ran, so the whole reason stayed inside its quotes when the file was executed.
	EXPECT_EQ(Probes, 0);
	EXPECT_EQ(BanText("10.0.0.4"), std::string("You have been banned for 3 minutes (") + pHostileReason + ")");
	EXPECT_EQ(BanText("10.0.0.2"), "You have been banned for life (for life)");
	Run("bans_save again.cfg");
	std::vector<std::string> vSecond = ReadLines(SavePath() + "/again.cfg");
	std::vector<std::string> vSorted = vFirst;
	std::sort(vSorted.begin(), vSorted.end());
	std::sort(vSecond.begin(), vSecond.end());
	EXPECT_EQ(vSecond, vSorted);
}

TEST_F(NetBan, StoredBanRunsWhenStoringEnds)
{
	const NETADDR Target = Addr("10.0.0.1");
	m_pConsole->StoreCommands(true);
	Run("ban 10.0.0.1 10 later");
	Run("bans");
	EXPECT_FALSE(m_pBan->IsBanned(&Target, nullptr, 0, nullptr));
	// The listing command was held back as well, not just the ban. Both run in the order they were
	// entered once storing ends.
	EXPECT_TRUE(Printed().empty());
	m_pConsole->StoreCommands(false);
	EXPECT_TRUE(m_pBan->IsBanned(&Target, nullptr, 0, nullptr));
	EXPECT_EQ(Printed(), (std::vector<std::string>{"banned '10.0.0.1' for 10 minutes (later)", "#0 '10.0.0.1' banned for 10 minutes (later)", "1 ban"}));
}

TEST_F(NetBan, SavingSkipsExpiredBansAndNeverWritesZeroMinutes)
{
	Run("ban 10.0.0.1 1 soon");
	s_Now += 60;
	Run("ban 10.0.0.2 1 due");
	Run("ban 10.0.0.3 3 later");
	// 10.0.0.1 is past its expiry though no update expired it yet; 10.0.0.2 is due this second.
	s_Now += 60;
	Run("bans_save bans.cfg");
	EXPECT_EQ(ReadLines(SavePath() + "/bans.cfg"), (std::vector<std::string>{"ban 10.0.0.2 1 \"due\"", "ban 10.0.0.3 2 \"later\""}));

	Printed();
	// Neither a path that climbs out of the save folder nor one through a folder that does not
	// exist can be saved to.
	Run("bans_save ../outside.cfg");
	Run("bans_save missing/folder/bans.cfg");
	EXPECT_EQ(Printed(), (std::vector<std::string>{"failed to save banlist to '../outside.cfg'",
				     "failed to save banlist to 'missing/folder/bans.cfg'"}));
}
