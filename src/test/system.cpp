/*
 * Tests the base library's logging, assertions, clock, threads, locks, semaphores, random bytes
 * and byte swapping. Log output is read back through CLogCapture, or from stderr and a real file
 * where the test body runs in a child process, since added sinks stay registered and a failed
 * assertion ends the process. Threaded tests hand a plain function a void pointer to state they
 * own, so that state has to outlive the thread's use of it.
 */
#include "test_helpers.h"

#include <base/system.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// EXPECT_DEATH matches its pattern against the child's standard error, so this sink brings log
// lines there.
static void StderrSink(const char *pLine)
{
	fprintf(stderr, "%s\n", pLine);
}

// Ends inside the opening bracket of the system name, so a test appends the name and its closing
// bracket, as in "test\]: ".
static const char *const LINE_PREFIX = R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[)";

TEST(Log, LineFormat)
{
	CLogCapture Capture;
	log_message("test", "hello %d %s", 5, "there");
	ASSERT_EQ(Capture.Lines().size(), 1u);
	EXPECT_TRUE(std::regex_search(Capture.Lines()[0], std::regex(std::string(LINE_PREFIX) + R"(test\]: hello 5 there$)")))
		<< Capture.Lines()[0];
}

TEST(Log, LongMessageIsCutToTheLineBuffer)
{
	CLogCapture Capture;
	// The expected length counts the time and system prefix too, so fewer than LOG_LINE_SIZE - 1
	// of the x's survive; the missing byte is the terminator.
	const std::string Long(5000, 'x');
	log_message("test", "%s", Long.c_str());
	ASSERT_EQ(Capture.Lines().size(), 1u);
	EXPECT_EQ(Capture.Lines()[0].size(), (size_t)LOG_LINE_SIZE - 1);
}

TEST(Log, ConsoleConversion)
{
	// A text of exactly this many units already gets the "too long" mark; one unit fewer passes
	// unchanged.
	const std::string Max(LOG_CONSOLE_MAX_UNITS, 'a');
	// Literals are split after some hex escapes because a following hex digit would join the
	// escape: "\xff" "b" is two bytes, "\xffb" is one oversized escape. Malformed UTF-8 ends the
	// output at the bad byte, so the "b" after \xff is lost, while a control character is replaced
	// and the text goes on.
	const struct
	{
		std::string m_In;
		std::string m_Out;
	} aRows[] = {
		{"plain text", "plain text"},
		{Max.substr(1), Max.substr(1)},
		{Max, Max + "(str too long)"},
		{Max + "b", Max + "(str too long)"},
		{"a\xff"
		 "b",
			"a\xEF\xBF\xBD(invalid utf8)"},
		{"\xC0\x80", "\xEF\xBF\xBD(invalid utf8)"},
		{"x\xE2\x82", "x\xEF\xBF\xBD(invalid utf8)"},
		{"s\xED\xA0\x80", "s\xEF\xBF\xBD(invalid utf8)"}, // encoded surrogates, first and last
		{"s\xED\xBF\xBF", "s\xEF\xBF\xBD(invalid utf8)"},
		{"\xED\x9F\xBF", "\xED\x9F\xBF"}, // the last character before them
		{"\xE2\x80\xA2 item", "\xE2\x88\x99 item"}, // bullet becomes the bullet operator
		{"\xF0\x9F\x98\x80!", "\xEF\xBF\xBD!"}, // outside the basic plane
		{"caf\xC3\xA9", "caf\xC3\xA9"},
		{"\x1b[31mred", "\xEF\xBF\xBD[31mred"}, // terminal escapes are neutralised
		{"a\tb\rc\x7f", "a\tb\xEF\xBF\xBD"
				"c\xEF\xBF\xBD"},
		{"\xC2\x9B"
		 "2J",
			"\xEF\xBF\xBD"
			"2J"}, // C1 control
	};
	for(const auto &Row : aRows)
	{
		// A unit becomes at most three bytes of UTF-8; the 64 leave room for the appended note and
		// the terminator.
		char aBuf[LOG_CONSOLE_MAX_UNITS * 3 + 64];
		log_format_console_line(Row.m_In.c_str(), aBuf, sizeof(aBuf));
		EXPECT_EQ(std::string(aBuf), Row.m_Out) << Row.m_In;
	}
}

TEST(LogDeathTest, FailedAssertionLogsAndStops)
{
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			dbg_assert_at("src/base/example.cpp", 42, 0, "value out of range");
		},
		R"(\[assert\]: src/base/example\.cpp\(42\): value out of range)");
}

TEST(Log, PassingAssertionReturns)
{
	CLogCapture Capture;
	dbg_assert(1 + 1 == 2, "arithmetic");
	EXPECT_TRUE(Capture.Lines().empty());
}

static void LogManyLines(void *pUser)
{
	// Points into the caller's array, which has to stay alive until the thread has been waited
	// for.
	const int Thread = *(int *)pUser;
	for(int i = 0; i < 10000; i++)
		log_message("thread", "thread %d line %d of a line long enough to be written in pieces", Thread, i);
}

// The file sink stays for the rest of a process, so this runs in a child process.
TEST(LogDeathTest, FileSinkKeepsLinesWholeAcrossThreads)
{
	CTempDir Dir;
	const std::string Path = Dir.File("server.log");
	{
		// Old text and a wider mode are set up first, so the later checks show that the sink
		// empties an existing file and narrows its mode to 0600.
		std::ofstream Old(Path);
		Old << "old contents that must go\n";
	}
	chmod(Path.c_str(), 0644);

	// The ids are assigned one by one because braces do not protect commas in a macro argument:
	// {1, 2} would split it. Both threads are waited for before exit, so their lines are complete
	// when the parent reads the file.
	EXPECT_EXIT(
		{
			log_add_file_sink(Path.c_str());
			int aIds[2];
			aIds[0] = 1;
			aIds[1] = 2;
			THREADHANDLE A = thread_start(LogManyLines, &aIds[0], "log-a");
			THREADHANDLE B = thread_start(LogManyLines, &aIds[1], "log-b");
			thread_wait(A);
			thread_wait(B);
			exit(0);
		},
		::testing::ExitedWithCode(0), "");

	struct stat Stat;
	ASSERT_EQ(stat(Path.c_str(), &Stat), 0);
	EXPECT_EQ(Stat.st_mode & 0777, 0600u);

	std::ifstream File(Path, std::ios::binary);
	const std::string Contents((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
	// Splitting at '\n' leaves the '\r' of the line end in the text, so the pattern requires it.
	const std::regex Line(std::string(LINE_PREFIX) + R"(thread\]: thread ([12]) line (\d+) of a line long enough to be written in pieces\r$)");
	// Keys look like "1:42". With 20000 lines and 20000 distinct keys, no line was written twice.
	std::set<std::string> Seen;
	size_t Start = 0;
	int NumLines = 0;
	while(Start < Contents.size())
	{
		const size_t End = Contents.find('\n', Start);
		ASSERT_NE(End, std::string::npos) << "last line has no line end";
		const std::string Text = Contents.substr(Start, End - Start);
		std::smatch Match;
		ASSERT_TRUE(std::regex_match(Text, Match, Line)) << "broken line: " << Text;
		Seen.insert(Match[1].str() + ":" + Match[2].str());
		NumLines++;
		Start = End + 1;
	}
	EXPECT_EQ(NumLines, 20000);
	EXPECT_EQ(Seen.size(), 20000u);
}

TEST(Log, FileSinkReportsAnUnopenableFile)
{
	CLogCapture Capture;
	log_add_file_sink("/nonexistent-folder/server.log");
	EXPECT_TRUE(Capture.HasMessage("dbg/logger", "failed to open '/nonexistent-folder/server.log' for logging"));
}

TEST(Time, ClockIsMonotonicInMicroseconds)
{
	EXPECT_EQ(time_ticks_per_second(), 1000000);
	int64_t Last = time_ticks();
	for(int i = 0; i < 1000; i++)
	{
		const int64_t Now = time_ticks();
		ASSERT_GE(Now, Last);
		Last = Now;
	}
	const int64_t Before = time_ticks();
	thread_sleep_ms(20);
	// At a million ticks per second, 20 ms are 20000 ticks.
	EXPECT_GE(time_ticks() - Before, 20000);
}

TEST(Time, Formatting)
{
	// "2024-01-31_12-00-00" has 19 characters, which with the terminator fill the buffer exactly.
	char aName[20];
	time_format_now_for_filename(aName, sizeof(aName));
	EXPECT_TRUE(std::regex_match(aName, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)"))) << aName;

	// The date needs 11 bytes with its terminator. Filling the buffer with 'x' first proves that
	// the empty result was written.
	char aSmall[4] = {'x', 'x', 'x', 'x'};
	time_format_at(0, aSmall, sizeof(aSmall), "%Y-%m-%d");
	EXPECT_EQ(aSmall[0], 0);

	char aDate[32];
	// This is midnight UTC on 1 January 1971, which is still 1970 in time zones west of it.
	time_format_at(86400 * 365, aDate, sizeof(aDate), "%Y");
	EXPECT_TRUE(str_compare(aDate, "1970") == 0 || str_compare(aDate, "1971") == 0) << aDate;
}

TEST(Time, PaschalSunday)
{
	// The dates run from 23 March to 25 April, so both months are covered.
	const struct
	{
		int m_Year, m_Month, m_Day;
	} aRows[] = {{1961, 4, 2}, {2000, 4, 23}, {2008, 3, 23}, {2024, 3, 31}, {2025, 4, 20}, {2026, 4, 5}, {2038, 4, 25}};
	for(const auto &Row : aRows)
	{
		int Month, Day;
		time_paschal_sunday(Row.m_Year, &Month, &Day);
		EXPECT_EQ(Month, Row.m_Month) << Row.m_Year;
		EXPECT_EQ(Day, Row.m_Day) << Row.m_Year;
	}
}

static void SetFlagLater(void *pUser)
{
	thread_sleep_ms(10);
	((std::atomic<int> *)pUser)->store(1);
}

TEST(Thread, DetachedThreadRunsToItsEnd)
{
	std::atomic<int> Done{0};
	ASSERT_NE(thread_start_detached(SetFlagLater, &Done, "detached"), nullptr);
	// A detached thread cannot be joined, so the flag is polled, up to 500 times at 2 ms, about a
	// second. Done lives on this stack, so the store has to come before the test returns.
	for(int i = 0; i < 500 && !Done; i++)
		thread_sleep_ms(2);
	EXPECT_EQ(Done.load(), 1);
}

struct CLockProbe
{
	LOCKHANDLE m_Lock;
	int m_Result;
};

static void TryLock(void *pUser)
{
	CLockProbe *pProbe = (CLockProbe *)pUser;
	// 0 means the lock was taken, and then it is released again so that the probe leaves it as it
	// was.
	pProbe->m_Result = lock_try(pProbe->m_Lock);
	if(pProbe->m_Result == 0)
		lock_release(pProbe->m_Lock);
}

static int TryFromOtherThread(LOCKHANDLE Lock)
{
	// The probe needs its own thread because the holder could take a reentrant lock again. The -1
	// shows up if the thread wrote no result.
	CLockProbe Probe = {Lock, -1};
	thread_wait(thread_start(TryLock, &Probe, "lock-probe"));
	return Probe.m_Result;
}

TEST(Thread, LockIsReentrant)
{
	LOCKHANDLE Lock = lock_create();
	lock_acquire(Lock);
	lock_acquire(Lock);
	// Two acquires need two releases: another thread is refused with 1 until the second release,
	// then gets 0.
	EXPECT_EQ(TryFromOtherThread(Lock), 1);
	lock_release(Lock);
	EXPECT_EQ(TryFromOtherThread(Lock), 1);
	lock_release(Lock);
	EXPECT_EQ(TryFromOtherThread(Lock), 0);
	lock_destroy(Lock);
}

static void PostTwice(void *pUser)
{
	// The handle itself is passed as the user pointer, not the address of a variable holding it.
	sema_post((SEMAHANDLE)pUser);
	sema_post((SEMAHANDLE)pUser);
}

TEST(Thread, SemaphoreCountsPosts)
{
	SEMAHANDLE Sema = sema_init();
	THREADHANDLE Thread = thread_start(PostTwice, Sema, "sema");
	// Both waits return only if both posts were counted; a lost post would hang here. The thread
	// is joined before the semaphore is destroyed, so no post can hit a destroyed one.
	sema_wait(Sema);
	sema_wait(Sema);
	thread_wait(Thread);
	sema_destroy(Sema);
}

TEST(SecureRandom, InitTwiceAndFill)
{
	EXPECT_EQ(secure_random_init(), 0);
	EXPECT_EQ(secure_random_init(), 0);
	// Both buffers start equal, so a fill that wrote nothing would fail the comparison.
	unsigned char aA[32] = {0}, aB[32] = {0};
	secure_random_fill(aA, sizeof(aA));
	secure_random_fill(aB, sizeof(aB));
	EXPECT_NE(mem_compare(aA, aB, sizeof(aA)), 0);
}

TEST(Memory, SwapByteOrder)
{
	unsigned char aData[6] = {1, 2, 3, 4, 5, 6};
	// Two elements of three bytes: 1 2 3 becomes 3 2 1 and 4 5 6 becomes 6 5 4.
	mem_swap_byte_order(aData, 3, 2);
	const unsigned char aWant[6] = {3, 2, 1, 6, 5, 4};
	EXPECT_EQ(mem_compare(aData, aWant, sizeof(aData)), 0);
}
