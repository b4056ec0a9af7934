/*
 * Runs the file-based score store against real files and compares the exact bytes it writes, what
 * it logs and the chat it sends through a fake server. Start reads the record file of the map
 * named in g_Config as it builds the store, so settings and file have to be in place before it.
 * Finish and LoadScore hand work to a background writer, and Written waits for that writer before
 * it reads the file back. The last fixture repeats the round trip with a running server and a
 * connecting client.
 */
#include "fake_server.h"
#include "game_test_helpers.h"
#include "test_helpers.h"

#include <base/str.h>
#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/shared/config.h>
#include <game/generated/protocol.h>
#include <game/server/filescore.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// Default argument of Finish. With checkpoint saving on, such a finish is written as a line of 25
// zeros.
const float NO_CHECKPOINTS[CPlayerScoreData::NUM_CHECKPOINTS] = {};

// Names by client id, as the store asks the server for them.
class CNamedServer : public CFakeServer
{
public:
	// ClientName returns a pointer into these strings, so that pointer is good only until the name
	// is assigned again.
	std::string m_aNames[IServer::MAX_CLIENTS];
	const char *ClientName(int ClientID) const override { return m_aNames[ClientID].c_str(); }
};

// Given to the store as its sleep function, so the writer runs through without delays.
void SkipPause(int) {}

// The writer's first pause holds it mid-write until the test lets it go.
SEMAHANDLE gs_PauseEntered;
// HeldPause gets nothing but an int, so it shares its semaphores and counter with the test through
// globals. The test has to create the semaphores and zero the counter before the store starts.
SEMAHANDLE gs_PauseReleased;
std::atomic<int> gs_NumPauses{0};
void HeldPause(int)
{
	// The increment returns the old value: the first call sees 0 and goes on to block, the second
	// sees 1 and returns at once.
	if(gs_NumPauses++ > 0)
		return;
	// Post before waiting: the test releases the writer only after it has seen this signal, so the
	// other order would leave both waiting for good.
	sema_post(gs_PauseEntered);
	sema_wait(gs_PauseReleased);
}

// "<line>\n" for each line.
std::string Lines(const std::vector<std::string> &vLines)
{
	std::string Text;
	for(const std::string &Line : vLines)
		Text += Line + "\n";
	return Text;
}

// A checkpoint line of the given times, zeros after them up to 25.
std::string CheckpointLine(const std::vector<std::string> &vTimes)
{
	std::string Line;
	// A blank follows each number, the last one too, so {"1.5"} gives "1.5 0 0 ... 0 " with a
	// blank at the end. Comparisons are byte for byte and depend on it.
	for(int i = 0; i < CPlayerScoreData::NUM_CHECKPOINTS; i++)
		Line += (i < (int)vTimes.size() ? vTimes[i] : "0") + " ";
	return Line;
}

// Names N0000 to N<Num - 1>, N0000 at 100 s, each next one a second slower.
std::string NumberedRecords(int Num)
{
	std::string Text;
	for(int i = 0; i < Num; i++)
	{
		char aRecord[32];
		// The times rise with the number, so the text is already in ranking order: record 0 is
		// "N0000" with 100, record 1999 is "N1999" with 2099.
		str_format(aRecord, sizeof(aRecord), "N%04d\n%d\n", i, 100 + i);
		Text += aRecord;
	}
	return Text;
}

// Two lines per record without checkpoint lines; -1 for a cut file.
int NumRecordLines(const std::string &Bytes)
{
	// -1 is below any real count, so one cut read is enough to pull down the minimum that the
	// reader thread keeps.
	if(Bytes.empty() || Bytes.back() != '\n')
		return -1;
	int NumLines = 0;
	for(const char Byte : Bytes)
		NumLines += Byte == '\n';
	return NumLines / 2;
}

void WriteFile(const char *pPath, const std::string &Bytes)
{
	IOFILE File = io_open(pPath, IOFLAG_WRITE);
	// A fatal assertion leaves only this helper; the calling test carries on after a failed open.
	ASSERT_TRUE(File) << pPath;
	io_write(File, Bytes.data(), (unsigned)Bytes.size());
	io_close(File);
}

bool FileExists(const char *pPath)
{
	IOFILE File = io_open(pPath, IOFLAG_READ);
	if(File)
		io_close(File);
	return File != nullptr;
}

// One chat line with the client id it was sent to. An id of -1 marks an answer that is not aimed
// at a single client.
struct CChat
{
	int m_To;
	std::string m_Text;
	bool operator==(const CChat &Other) const { return m_To == Other.m_To && m_Text == Other.m_Text; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of CChat.
// A failed comparison then prints the id and the text instead of raw bytes.
void PrintTo(const CChat &Chat, std::ostream *pOut)
{
	*pOut << Chat.m_To << ": \"" << Chat.m_Text << "\"";
}

// A score store on a bare game context, with the working directory in a
// temporary folder: "cwd" inside it, so a path with ".." stays in it too.
class FileScore : public ::testing::Test
{
protected:
	CTempDir m_Dir;
	CLogCapture m_Log;
	std::string m_OldCwd;
	std::unique_ptr<IConsole> m_pConsole{CreateConsole(CMDFLAG_SERVER_MASK)};
	std::unique_ptr<IConfig> m_pConfig{CreateConfig()};
	CNamedServer m_Server;
	// Holds plain pointers to the server and console declared above. Members are destroyed in
	// reverse order, so it goes before they do.
	CGameContext m_Game;
	std::unique_ptr<CFileScore> m_pScore;

	void SetUp() override
	{
		char aCwd[1024];
		ASSERT_TRUE(fs_current_dir(aCwd, sizeof(aCwd)));
		m_OldCwd = aCwd;
		ASSERT_EQ(fs_make_dir(m_Dir.File("cwd").c_str()), 0);
		ASSERT_EQ(fs_change_dir(m_Dir.File("cwd").c_str()), 0);
		// g_Config is global and keeps what the previous test set, so the defaults come back
		// before this test changes anything. The "records" folder used throughout is one of those
		// defaults.
		m_pConfig->Reset();
		str_copy(g_Config.m_SvMap, "name", sizeof(g_Config.m_SvMap));
		m_Game.m_pServer = &m_Server;
		m_Game.m_pConsole = m_pConsole.get();
		// The store reports the fastest time to the controller as m_CurrentRecord, so one has to
		// exist before Start.
		m_Game.m_pController = std::make_unique<CGameControllerFenrak>(&m_Game);
		for(std::string &Name : m_Server.m_aNames)
			Name = "(invalid)";
	}

	void TearDown() override
	{
		// The store works with paths relative to the working directory and finishes a pending
		// write as it is destroyed. Changing the directory first could send that write to the
		// wrong folder.
		m_pScore.reset();
		fs_change_dir(m_OldCwd.c_str());
	}

	// make_unique builds the new store before the assignment destroys the old one. A test that
	// starts twice therefore resets m_pScore first, so that two stores never work on one file.
	void Start(CFileScore::FSleep pfnSleep = SkipPause) { m_pScore = std::make_unique<CFileScore>(&m_Game, pfnSleep); }

	void Finish(int ClientID, const char *pName, float Time, const float *pCheckpointTimes = NO_CHECKPOINTS)
	{
		// SaveScore gets only the client id and the store asks the server for the name, so the
		// name has to be set first.
		m_Server.m_aNames[ClientID] = pName;
		m_pScore->SaveScore(ClientID, Time, "2024-01-01 00:00:00", pCheckpointTimes, false);
	}

	// Waits for the writer.
	std::string Written(const char *pPath)
	{
		// The store still takes saves after this call: several tests go on with Finish and call
		// Written again.
		m_pScore->OnShutdown();
		return ReadWholeFile(pPath);
	}

	std::vector<CChat> TakeChat()
	{
		std::vector<CChat> vLines;
		for(const CFakeServer::CSentMsg &Msg : m_Server.m_vSentMsgs)
		{
			if(Msg.m_MsgID != NETMSGTYPE_SV_CHAT)
				continue;
			CUnpacker Unpacker;
			// The message id is kept apart in m_MsgID, so unpacking begins with the first field of
			// the chat message.
			Unpacker.Reset(Msg.m_vData.data(), (int)Msg.m_vData.size());
			CNetMsg_Sv_Chat Chat;
			Chat.Unpack(&Unpacker);
			vLines.push_back({Msg.m_ClientID, Chat.m_pMessage});
		}
		// Clearing makes each call return only what was sent since the last one. The texts were
		// copied into strings above, so nothing points into the cleared data.
		m_Server.m_vSentMsgs.clear();
		return vLines;
	}
};

} // namespace

TEST_F(FileScore, MapInSubFolderSharesTheScoreFolder)
{
	// The slash becomes a dash in the file name, so the map needs no "sub" folder inside
	// "records".
	str_copy(g_Config.m_SvMap, "sub/name", sizeof(g_Config.m_SvMap));
	Start();
	EXPECT_TRUE(m_Log.HasMessage("filescore", "opening 'records/sub-name_record.dtb' for reading failed"));
	EXPECT_TRUE(fs_is_directory("records"));

	float aCheckpointTimes[CPlayerScoreData::NUM_CHECKPOINTS] = {1.5f};
	// Times are written with six significant digits: 83.4399948 comes out as 83.44, and 1234567
	// below as 1.23457e+06.
	Finish(0, "Alice", 83.4399948f, aCheckpointTimes);
	const std::string Alice = Lines({"Alice", "83.44", CheckpointLine({"1.5"})});
	EXPECT_EQ(Written("records/sub-name_record.dtb"), Alice);
	Finish(1, "Bob", 1234567.0f);
	EXPECT_EQ(Written("records/sub-name_record.dtb"), Alice + Lines({"Bob", "1.23457e+06", CheckpointLine({})}));
}

TEST_F(FileScore, PathsThatCannotBeWrittenLogEveryOpen)
{
	const struct
	{
		const char *m_pFolder;
		const char *m_pMap;
		const char *m_pPath;
		// Whether the save reaches the disk. A score folder of ".." is refused although that
		// folder exists, while a map called "../name" is harmlessly flattened to the file name
		// "..-name_record.dtb" inside "records".
		bool m_Writes;
	} aCases[] = {
		// The store creates no folder for the map's own path.
		{"", "sub/name", "sub/name_record.dtb", false},
		{"..", "name", "../name_record.dtb", false},
		{"records", "../name", "records/..-name_record.dtb", true},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pPath);
		str_copy(g_Config.m_SvScoreFolder, Case.m_pFolder, sizeof(g_Config.m_SvScoreFolder));
		str_copy(g_Config.m_SvMap, Case.m_pMap, sizeof(g_Config.m_SvMap));
		m_Log.Clear();
		Start();
		const std::string Quoted = std::string("'") + Case.m_pPath + "'";
		EXPECT_TRUE(m_Log.HasMessage("filescore", ("opening " + Quoted + " for reading failed").c_str()));
		Finish(0, "Alice", 10.0f);
		EXPECT_EQ(Written(Case.m_pPath), Case.m_Writes ? Lines({"Alice", "10", CheckpointLine({})}) : "");
		// The message has to appear exactly when the write fails, so a successful case also proves
		// that it stays out of the log.
		EXPECT_EQ(m_Log.HasMessage("filescore", ("opening " + Quoted + " for writing failed").c_str()), !Case.m_Writes);
		m_pScore.reset();
	}
	EXPECT_FALSE(fs_is_directory("sub"));
}

TEST_F(FileScore, AFailedWriteKeepsTheOldFile)
{
	g_Config.m_SvCheckpointSave = 0;
	ASSERT_EQ(fs_make_dir("records"), 0);
	WriteFile("records/name_record.dtb", "Alice\n10\n");
	// The safe writer's temporary file cannot be created.
	ASSERT_EQ(fs_make_dir("records/name_record.dtb.tmp"), 0);
	Start();
	Finish(0, "Bob", 5.0f);
	// The new time goes to the temporary file first and replaces the old file only when that is
	// complete. A failure before that point leaves the old bytes alone.
	EXPECT_EQ(Written("records/name_record.dtb"), "Alice\n10\n");
	EXPECT_TRUE(m_Log.HasMessage("filescore", "opening 'records/name_record.dtb' for writing failed"));
}

TEST_F(FileScore, EqualTimesReadReversedAndUpdatesKeepTheirPlace)
{
	g_Config.m_SvCheckpointSave = 0;
	ASSERT_EQ(fs_make_dir("records"), 0);
	// Each record read goes ahead of those with an equal time: A, then B before A. The blank line
	// is passed over and C with 5 goes to the front, which gives C, B, A.
	WriteFile("records/name_record.dtb", "A\n10\nB\n10\n\nC\n5\n");
	Start();
	EXPECT_EQ(m_Game.m_pController->m_CurrentRecord, 5.0f);
	// A new name also goes ahead of equal times, so D lands before B and A.
	Finish(0, "D", 10.0f);
	EXPECT_EQ(Written("records/name_record.dtb"), "C\n5\nD\n10\nB\n10\nA\n10\n");
	// A already has a record, so its time is changed and the order stays stable among equals: A
	// with 5 moves up but remains behind C, which had 5 before it.
	Finish(1, "A", 5.0f);
	EXPECT_EQ(Written("records/name_record.dtb"), "C\n5\nA\n5\nD\n10\nB\n10\n");
}

TEST_F(FileScore, TopFiveFromAnyFirstRank)
{
	g_Config.m_SvCheckpointSave = 0;
	ASSERT_EQ(fs_make_dir("records"), 0);
	std::string File;
	// P1 to P12 get 61 to 72 seconds, so the number in a name is also its rank.
	for(int i = 1; i <= 12; i++)
		File += "P" + std::to_string(i) + "\n" + std::to_string(60 + i) + "\n";
	WriteFile("records/name_record.dtb", File);
	Start();

	const CChat Header = {3, "----------- Top 5 -----------"};
	const CChat Footer = {3, "------------------------------"};
	// Negative ranks count from the end: with 12 records, -1 shows the last five, which start at
	// rank 8. P8 has 68 seconds, printed as 1 minute 8.00.
	m_pScore->ShowTop5(nullptr, 3, &m_Game, -1);
	const std::vector<CChat> vWanted = {
		Header,
		{3, "8. P8 Time: 1 minute(s)  8.00 second(s)"},
		{3, "9. P9 Time: 1 minute(s)  9.00 second(s)"},
		{3, "10. P10 Time: 1 minute(s) 10.00 second(s)"},
		{3, "11. P11 Time: 1 minute(s) 11.00 second(s)"},
		{3, "12. P12 Time: 1 minute(s) 12.00 second(s)"},
		Footer,
	};
	EXPECT_EQ(TakeChat(), vWanted);

	const struct
	{
		int m_FirstRank;
		int m_FirstShown;
		// Ranks 11 and 12 are all that is left from 11 on, and past the end only header and footer
		// are sent. The two extreme ints check that the arithmetic on the rank does not overflow.
		int m_NumShown;
	} aCases[] = {{0, 1, 5}, {1, 1, 5}, {11, 11, 2}, {20, 0, 0}, {INT_MIN, 1, 5}, {INT_MAX, 0, 0}};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_FirstRank);
		m_pScore->ShowTop5(nullptr, 3, &m_Game, Case.m_FirstRank);
		const std::vector<CChat> vLines = TakeChat();
		// Fatal, because the lines below index into the vector and would read past a shorter one.
		ASSERT_EQ(vLines.size(), Case.m_NumShown + 2u);
		EXPECT_EQ(vLines.front(), Header);
		EXPECT_EQ(vLines.back(), Footer);
		if(Case.m_NumShown)
		{
			EXPECT_EQ(vLines[1].m_Text.substr(0, vLines[1].m_Text.find(' ')), std::to_string(Case.m_FirstShown) + ".");
		}
	}
}

TEST_F(FileScore, RankAnswers)
{
	// The finishes rank Alice 1, Abc 2 and xab 3. The first comparison below also shows that the
	// finishes themselves sent no chat.
	Start();
	Finish(1, "Abc", 90.0f);
	Finish(2, "xab", 95.0f);
	Finish(0, "Alice", 83.44f);
	m_Server.m_aNames[5] = "Zed";
	const struct
	{
		int m_HideScore;
		int m_Asker;
		const char *m_pName;
		// A search takes any part of a name and ignores case: "ab" fits both Abc and xab and is
		// ambiguous, while "XAB" fits xab alone. 83.44 seconds print as 01:23.44.
		bool m_Search;
		CChat m_Wanted;
	} aCases[] = {
		{0, 0, "Alice", false, {-1, "1. Alice Time: 01:23.44, requested by Alice"}},
		{1, 0, "Alice", false, {0, "Your time: 1 minute(s) 23.44 second(s)"}},
		{0, 0, "ab", true, {0, "Several players were found."}},
		{0, 0, "XAB", true, {0, "3. xab Time: 01:35.00, requested by Alice"}},
		{0, 0, "Bob", true, {0, "Bob is not ranked"}},
		// Without a search the asker's own name counts, whatever is given.
		{0, 5, "Alice", false, {5, "Zed is not ranked"}},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Wanted.m_Text);
		g_Config.m_SvHideScore = Case.m_HideScore;
		m_pScore->ShowRank(Case.m_Asker, Case.m_pName, Case.m_Search);
		EXPECT_EQ(TakeChat(), std::vector<CChat>{Case.m_Wanted});
	}
	// An exact name wins over the names that only hold it.
	Finish(3, "ab", 99.0f);
	m_pScore->ShowRank(0, "ab", true);
	EXPECT_EQ(TakeChat(), (std::vector<CChat>{{0, "4. ab Time: 01:39.00, requested by Alice"}}));
}

TEST_F(FileScore, SavesNeverWaitForTheWriterNorCutTheFile)
{
	g_Config.m_SvCheckpointSave = 0;
	ASSERT_EQ(fs_make_dir("records"), 0);
	// The file has to be long enough for the writer to pause at least once, or the wait for
	// gs_PauseEntered would never return.
	WriteFile("records/name_record.dtb", NumberedRecords(2000));
	gs_PauseEntered = sema_init();
	gs_PauseReleased = sema_init();
	gs_NumPauses = 0;
	Start(HeldPause);

	std::atomic<bool> Stop{false};
	std::atomic<int> NumReads{0};
	// Starts at the largest int so that the first read replaces it. The reader thread alone stores
	// to it, so a separate load and store lose no update.
	std::atomic<int> FewestRecords{INT_MAX};
	std::thread Reader([&]() {
		while(!Stop.load())
		{
			const int NumRecords = NumRecordLines(ReadWholeFile("records/name_record.dtb"));
			if(NumRecords < FewestRecords.load())
				FewestRecords.store(NumRecords);
			NumReads++;
		}
	});

	Finish(0, "Alice", 5.0f);
	sema_wait(gs_PauseEntered);
	// The writer is held with part of the records written.
	const int ReadsBefore = NumReads.load();
	// A read may already be under way when the count is taken. The second one to finish after that
	// must have begun while the writer was held, so at least one whole read falls into the pause.
	while(NumReads.load() < ReadsBefore + 2)
		thread_yield();
	// Both saves have to return while the writer is still held. If one waited for it, the release
	// below would never be reached and the test would hang.
	Finish(1, "Bob", 6.0f);
	Finish(2, "Carol", 7.0f);
	// Has to come before Written, which waits for the writer to finish.
	sema_post(gs_PauseReleased);
	const std::string Bytes = Written("records/name_record.dtb");
	Stop.store(true);
	Reader.join();
	sema_destroy(gs_PauseEntered);
	sema_destroy(gs_PauseReleased);

	// Readers see either the complete old file or a complete new one, so no read may find fewer
	// than the 2000 records at the start.
	EXPECT_GE(FewestRecords.load(), 2000);
	EXPECT_EQ(NumRecordLines(Bytes), 2003);
	// The three times beat the 100 seconds of N0000, so they lead the file: 8 + 6 + 8 = 22 bytes.
	EXPECT_EQ(Bytes.substr(0, 22), "Alice\n5\nBob\n6\nCarol\n7\n");
}

TEST_F(FileScore, TheLastSaveLandsInTheFileOfTheMapLoaded)
{
	g_Config.m_SvCheckpointSave = 0;
	ASSERT_EQ(fs_make_dir("records"), 0);
	WriteFile("records/name_record.dtb", NumberedRecords(2000));
	Start();
	Finish(0, "Alice", 5.0f);
	// The map setting changes while the save may still be pending. The store has to keep the path
	// it took at Start, and its destruction has to finish the write.
	str_copy(g_Config.m_SvMap, "other", sizeof(g_Config.m_SvMap));
	m_pScore.reset();
	const std::string Bytes = ReadWholeFile("records/name_record.dtb");
	EXPECT_EQ(NumRecordLines(Bytes), 2001);
	EXPECT_EQ(Bytes.substr(0, 8), "Alice\n5\n");
	EXPECT_FALSE(FileExists("records/other_record.dtb"));

	str_copy(g_Config.m_SvMap, "name", sizeof(g_Config.m_SvMap));
	Start();
	// Client 0 is still called Alice, so the saved time comes back through a fresh store.
	m_pScore->LoadScore(0);
	EXPECT_EQ(m_pScore->m_aClientScores[0].m_BestRaceTime, 5.0f);
}

TEST_F(FileScore, CheckpointLinesAreKnownByTheirContent)
{
	const std::string Zeros = CheckpointLine({});
	const struct
	{
		const char *m_pTrace;
		// Decides only whether checkpoint lines are written. When reading, a line's content and
		// what follows it count: "11 22 33 44 55 " with a time after it stays a name, while "1 2 3
		// " followed by "Bob" fills three checkpoints.
		int m_CheckpointSave;
		std::string m_File;
		// A rewrite normalises the file: carriage returns go, short lines are filled up to 25
		// numbers and anything past the 25th is dropped. A checkpoint that is nan or too large
		// becomes 0 and keeps its place, so the 7 after two of them stays third.
		std::string m_Rewritten;
		// Null where a row checks no message. A record with an unusable time is skipped together
		// with its checkpoint line, which would otherwise be taken for the next name.
		const char *m_pLog;
	} aCases[] = {
		{"checkpoint lines, read without", 0, Lines({"Alice", "83.44", CheckpointLine({"1.5"}), "Bob", "90", Zeros}),
			Lines({"Alice", "83.44", "Bob", "90"}), nullptr},
		{"none, read with", 1, Lines({"Alice", "83.44", "Bob", "90"}),
			Lines({"Alice", "83.44", Zeros, "Bob", "90", Zeros}), nullptr},
		{"a name of numbers", 0, Lines({"Alice", "83.44", "11 22 33 44 55 ", "90"}),
			Lines({"Alice", "83.44", "11 22 33 44 55 ", "90"}), nullptr},
		{"CR LF", 1, "Alice\r\n83.44\r\n1.5 2 \r\nBob\r\n90\r\n",
			Lines({"Alice", "83.44", CheckpointLine({"1.5", "2"}), "Bob", "90", Zeros}), nullptr},
		{"30 numbers", 1, Lines({"Alice", "83.44", CheckpointLine({}) + "1 2 3 4 5 "}),
			Lines({"Alice", "83.44", Zeros}), nullptr},
		{"3 numbers", 1, Lines({"Alice", "83.44", "1 2 3 ", "Bob", "90"}),
			Lines({"Alice", "83.44", CheckpointLine({"1", "2", "3"}), "Bob", "90", Zeros}), nullptr},
		{"no finite checkpoint times", 1, Lines({"Alice", "83.44", "nan 1e999 7 "}),
			Lines({"Alice", "83.44", CheckpointLine({"0", "0", "7"})}), nullptr},
		{"a trailing name", 0, Lines({"Alice", "83.44", "Bob"}),
			Lines({"Alice", "83.44"}), "skipped 'Bob': no time follows the name"},
		{"nan", 0, Lines({"Nan", "nan", "Alice", "83.44"}),
			Lines({"Alice", "83.44"}), "skipped 'Nan': the time 'nan' is no finite number"},
		{"1e999 and its checkpoints", 1, Lines({"Big", "1e999", "1 2 3 ", "Alice", "83.44", Zeros}),
			Lines({"Alice", "83.44", Zeros}), "skipped 'Big': the time '1e999' is no finite number"},
	};
	ASSERT_EQ(fs_make_dir("records"), 0);
	// Each row holds Alice with 83.44, so one client and one expected time serve the whole table.
	m_Server.m_aNames[0] = "Alice";
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pTrace);
		g_Config.m_SvCheckpointSave = Case.m_CheckpointSave;
		WriteFile("records/name_record.dtb", Case.m_File);
		m_Log.Clear();
		Start();
		// An entering player with a record has the file rewritten.
		m_pScore->LoadScore(0);
		EXPECT_EQ(m_pScore->m_aClientScores[0].m_BestRaceTime, 83.44f);
		EXPECT_EQ(Written("records/name_record.dtb"), Case.m_Rewritten);
		if(Case.m_pLog)
		{
			EXPECT_TRUE(m_Log.HasMessage("filescore", Case.m_pLog));
		}
		m_pScore.reset();
	}
}

TEST_F(FileScore, EnteringCopiesTheBestRace)
{
	ASSERT_EQ(fs_make_dir("records"), 0);
	// Sets checkpoints 0 and 2 and leaves 1 at zero; the checks below read the two that are set.
	WriteFile("records/name_record.dtb", Lines({"Alice", "83.44", "1.5 0 24 "}));
	Start();
	const struct
	{
		int m_ClientID;
		const char *m_pName;
		// The scores are kept by client id, so they are filled in even without a player object.
		// Names are compared with case here: "alice" finds nothing and its time stays 0.
		bool m_HasPlayer;
		float m_Wanted;
	} aCases[] = {
		{4, "Alice", true, 83.44f},
		{5, "alice", true, 0.0f},
		{6, "Alice", false, 83.44f},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_ClientID);
		m_Server.m_aNames[Case.m_ClientID] = Case.m_pName;
		if(Case.m_HasPlayer)
			m_Game.m_apPlayers[Case.m_ClientID] = new(Case.m_ClientID) CPlayer(&m_Game, Case.m_ClientID, false, false);
		m_pScore->LoadScore(Case.m_ClientID);
		const CPlayerScoreData &Score = m_pScore->m_aClientScores[Case.m_ClientID];
		EXPECT_EQ(Score.m_BestRaceTime, Case.m_Wanted);
		EXPECT_EQ(Score.m_aBestCheckpointTimes[0], Case.m_Wanted != 0.0f ? 1.5f : 0.0f);
		EXPECT_EQ(Score.m_aBestCheckpointTimes[2], Case.m_Wanted != 0.0f ? 24.0f : 0.0f);
		EXPECT_EQ(Score.m_EnterBestRaceTime, 0.0f);
		if(Case.m_HasPlayer)
		{
			EXPECT_EQ(m_Game.m_apPlayers[Case.m_ClientID]->m_ScoreSet, Case.m_Wanted != 0.0f);
		}
	}
}

TEST_F(FileScore, TestCommandsStopRanksUnlessAllowed)
{
	// Needed for the test command to run at all; running it once marks the console as cheated for
	// the rest of the test.
	g_Config.m_SvTestCmds = 1;
	m_pConsole->Register("cheat", "", CMDFLAG_SERVER | CMDFLAG_TEST, [](IConsole::IResult *, void *) {}, nullptr, "");
	m_pConsole->ExecuteLine("cheat");
	ASSERT_TRUE(m_pConsole->Cheated());
	Start();
	Finish(0, "Alice", 10.0f);
	EXPECT_EQ(Written("records/name_record.dtb"), "");
	// The console still counts as cheated, so only this setting lets the same finish through.
	g_Config.m_SvRankCheats = 1;
	Finish(0, "Alice", 10.0f);
	EXPECT_EQ(Written("records/name_record.dtb"), Lines({"Alice", "10", CheckpointLine({})}));
}

TEST_F(FileScore, WhatOnlyADatabaseServesIsAnswered)
{
	Start();
	auto pResult = std::make_shared<CRandomMapResult>();
	// A second owner of the same result. The checks after the loop show that the store neither
	// swapped the pointer nor marked the result as done.
	std::shared_ptr<CRandomMapResult> pGiven = pResult;
	const struct
	{
		// Each call asks on behalf of client 2, whose id stands at a different place in the
		// argument lists, and the answer has to go to that client alone.
		std::function<void()> m_Call;
		const char *m_pAnswer;
	} aCases[] = {
		{[&]() { m_pScore->ShowTeamTop5(nullptr, 2, &m_Game, 1); }, "Team ranks not supported in file based servers"},
		{[&]() { m_pScore->ShowTeamRank(2, "x", true); }, "Team ranks not supported in file based servers"},
		{[&]() { m_pScore->ShowTop5Points(nullptr, 2, &m_Game, 1); }, "Team ranks not supported in file based servers"},
		{[&]() { m_pScore->ShowPoints(2, "x", false); }, "Points not supported in file based servers"},
		{[&]() { m_pScore->RandomMap(&pGiven, 2, 3); }, "Random map not supported in file based servers"},
		{[&]() { m_pScore->RandomUnfinishedMap(&pGiven, 2, 3); }, "Random unfinished map not supported in file based servers"},
		{[&]() { m_pScore->SaveTeam(1, "code", 2, "server"); }, "Save-function not supported in file based servers"},
		{[&]() { m_pScore->LoadTeam("code", 2); }, "Save-function not supported in file based servers"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pAnswer);
		Case.m_Call();
		EXPECT_EQ(TakeChat(), (std::vector<CChat>{{2, Case.m_pAnswer}}));
	}
	EXPECT_FALSE(pResult->m_Done);
	EXPECT_EQ(pGiven, pResult);

	const int aClientIDs[] = {1, 2};
	m_pScore->SaveTeamScore(aClientIDs, 2, 10.0f, "2024-01-01 00:00:00");
	// A team score is only logged, and the two map calls after it stay silent and leave the vote
	// result null.
	EXPECT_TRUE(m_Log.HasMessage("filescore", "saveteamscore not implemented for filescore"));
	m_pScore->MapInfo(2, "name");
	std::shared_ptr<CMapVoteResult> pVote;
	m_pScore->MapVote(&pVote, 2, "name");
	EXPECT_TRUE(TakeChat().empty());
	EXPECT_FALSE(pVote);
}

// End to end: the real server reads the file as the map starts.

namespace {

class FileScoreOnline : public CGameFixture
{
protected:
	// The base class is constructed first, so m_Dir is ready when this initialiser uses it.
	const std::string m_ScoreFile = m_Dir.File("records/test_record.dtb");

	std::string StartSettings() const override { return "sv_checkpoint_save 0"; }
	void SetUp() override
	{
		ASSERT_EQ(fs_make_dir(m_Dir.File("records").c_str()), 0);
		// Written before the base SetUp starts the server, because the records are read as the map
		// loads.
		WriteFile(m_ScoreFile.c_str(), "Alice\n83.44\n");
		CGameFixture::SetUp();
	}
};

// A file the safe writer replaced is a new one.
ino_t Inode(const char *pPath)
{
	struct stat Stat;
	// The temporary file is created while the old one still exists, so the two cannot share an
	// inode number. Zero stands for a file that cannot be examined.
	return stat(pPath, &Stat) == 0 ? Stat.st_ino : 0;
}

} // namespace

TEST_F(FileScoreOnline, AnEnteringPlayerShowsTheScoreOfItsRecord)
{
	// Taken before the client joins, since entering with a record triggers the rewrite.
	const ino_t Before = Inode(m_ScoreFile.c_str());
	ASSERT_NE(Before, 0u);
	ASSERT_TRUE(AddClient("Alice"));
	ASSERT_TRUE(StepUntil([&] { return Client(0)->State() == CTestClient::STATE_INGAME; }));
	Settle();
	const CTestClient::CServerInfo Info = BrowseInfo();
	ASSERT_EQ(Info.m_vPlayers.size(), 1u);
	// The score is the time in whole seconds, negated so that a faster player has the higher
	// score: 83.44 gives -83.
	EXPECT_EQ(Info.m_vPlayers[0].m_Score, -83);
	m_pGame->m_pScore->OnShutdown();
	// The rewrite produces the same bytes, so only the inode can show that it took place.
	EXPECT_EQ(ReadWholeFile(m_ScoreFile.c_str()), "Alice\n83.44\n");
	EXPECT_NE(Inode(m_ScoreFile.c_str()), Before) << "the file was not written again";
}
