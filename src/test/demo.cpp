/*
 * Tests demo recording and playback, both as a round trip and byte by byte. The fixture provides
 * storage in a temporary folder, a console whose lines it collects, a small map, and a recorder
 * and a player that share one snapshot delta. A test calls Start, records, calls Stop, and then
 * inspects the file (header, map, data stream) or loads it and lets CRecordingListener note what
 * is played. Broken demos are real headers and maps joined to hand-made streams. In a stream, a
 * byte with the top bit set marks a tick; other bytes open a chunk.
 */
#include "test_helpers.h"

#include <base/bytes.h>
#include <base/hash.h>
#include <base/system.h>
#include <engine/console.h>
#include <engine/shared/compression.h>
#include <engine/shared/demo.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/network.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

const char *const NETVERSION = "0.7 test";
const int MAP_OFFSET = DEMO_HEADER_SIZE;

using CBytes = std::vector<unsigned char>;

// A finished snapshot whose one item changes with Value; larger values add items.
std::vector<int> MakeSnapshot(int Value, int NumItems = 1)
{
	// Items have type 5, ids from 0 and 8 bytes, that is two ints. The second int depends on the
	// id alone, so two snapshots with the same number of items differ in the first int.
	CSnapshotBuilder Builder;
	for(int i = 0; i < NumItems; i++)
	{
		int *pData = static_cast<int *>(Builder.NewItem(5, i, 8));
		pData[0] = Value;
		pData[1] = i * 1000 + 7;
	}
	// The buffer has room for the largest snapshot; Finish returns the size used in bytes, so the
	// vector is then cut to that size / 4 ints.
	std::vector<int> vSnap(CSnapshot::MAX_SIZE / 4 + 1);
	vSnap.resize(Builder.Finish(vSnap.data()) / 4);
	return vSnap;
}

struct CPlayed
{
	int m_Tick;
	bool m_Snapshot;
	CBytes m_vData;
};

class CRecordingListener : public CDemoPlayer::IListener
{
public:
	const CDemoPlayer *m_pPlayer = nullptr;
	std::vector<CPlayed> m_vPlayed;

	// Notes the tick that the player reports during the callback, which is how the tests tie a
	// chunk to its tick. The bytes are copied, so the record does not depend on the player's
	// buffer. m_pPlayer has to be set before anything is played.
	void Add(bool Snapshot, const void *pData, int Size)
	{
		const unsigned char *pBytes = static_cast<const unsigned char *>(pData);
		m_vPlayed.push_back({m_pPlayer->BaseInfo()->m_CurrentTick, Snapshot, CBytes(pBytes, pBytes + Size)});
	}
	void OnDemoPlayerSnapshot(const void *pData, int Size) override { Add(true, pData, Size); }
	void OnDemoPlayerMessage(const void *pData, int Size) override { Add(false, pData, Size); }
};

// Members are destroyed in reverse order, so m_Dir is declared first and outlives the storage, and
// m_pDelta comes before the recorder and the player, which are given a bare pointer to it.
class Demo : public ::testing::Test
{
protected:
	CTempDir m_Dir;
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IConsole> m_pConsole;
	std::unique_ptr<CSnapshotDelta> m_pDelta = std::make_unique<CSnapshotDelta>();
	std::unique_ptr<CDemoRecorder> m_pRecorder;
	std::unique_ptr<CDemoPlayer> m_pPlayer;
	CRecordingListener m_Listener;
	std::vector<std::string> m_vLines; // "system: text"
	// Hashes and size of the map last passed to WriteMap. Start hands the hashes to the recorder
	// and Stream uses the size to find where the data begins, so after a second WriteMap they no
	// longer describe maps/test.map.
	SHA256_SUM m_MapSha256 = {};
	unsigned m_MapCrc = 0;
	unsigned m_MapSize = 0;

	static void SetUpTestSuite() { CNetBase::Init(); }

	void SetUp() override
	{
		m_pStorage.reset(CreateTestStorage(m_Dir));
		ASSERT_TRUE(m_pStorage);
		for(const char *pFolder : {"maps", "demos", "downloadedmaps"})
			ASSERT_TRUE(m_pStorage->CreateFolder(pFolder, IStorage::TYPE_SAVE));
		m_pConsole.reset(CreateConsole(CMDFLAG_SERVER_MASK));
		ASSERT_EQ(m_pConsole->RegisterPrintCallback(IConsole::PRINTLEVEL_DEBUG, Capture, this), 0);
		m_pRecorder = std::make_unique<CDemoRecorder>(m_pDelta.get());
		m_pPlayer = std::make_unique<CDemoPlayer>(m_pDelta.get());
		m_pPlayer->SetListener(&m_Listener);
		m_Listener.m_pPlayer = m_pPlayer.get();
		CMapBuilder Builder(6, 4);
		Builder.SetTile(1, 1, 1);
		WriteMap("maps/test.map", Builder);
	}

	// Turns a console line such as [x][demo_player]: end of file into demo_player: end of file. It
	// drops everything up to the second opening bracket and then the first closing one. A line
	// without two opening brackets is kept from its start.
	static void Capture(const char *pLine, void *pUser, bool)
	{
		const char *pSystem = std::strchr(pLine, '[');
		pSystem = pSystem ? std::strchr(pSystem + 1, '[') : nullptr;
		std::string Line = pSystem ? pSystem + 1 : pLine;
		const size_t End = Line.find(']');
		if(End != std::string::npos)
			Line.erase(End, 1);
		static_cast<Demo *>(pUser)->m_vLines.push_back(Line);
	}

	bool Printed(const std::string &Line) const
	{
		for(const std::string &Printed : m_vLines)
			if(Printed == Line)
				return true;
		return false;
	}

	void WriteMap(const char *pPath, const CMapBuilder &Builder)
	{
		ASSERT_TRUE(Builder.Save(m_pStorage.get(), pPath));
		ASSERT_TRUE(m_pStorage->CalculateHashes(pPath, IStorage::TYPE_SAVE, &m_MapSha256, &m_MapCrc, &m_MapSize));
	}

	int Start(const char *pFilename = "demos/test.demo", const char *pMap = "test")
	{
		return m_pRecorder->Start(m_pStorage.get(), m_pConsole.get(), pFilename, NETVERSION, pMap, m_MapSha256, m_MapCrc, "server");
	}

	void RecordSnapshot(int Tick, const std::vector<int> &vSnap)
	{
		m_pRecorder->RecordSnapshot(Tick, vSnap.data(), (int)vSnap.size() * 4);
	}

	// A missing file and an empty one both give an empty vector; tests use that to check that a
	// file was not made or holds nothing.
	CBytes ReadFile(const char *pFilename) const
	{
		CBytes vBytes;
		IOFILE File = m_pStorage->OpenFile(pFilename, IOFLAG_READ, IStorage::TYPE_SAVE);
		if(!File)
			return vBytes;
		vBytes.resize(io_length(File));
		io_read(File, vBytes.data(), vBytes.size());
		io_close(File);
		return vBytes;
	}

	void WriteFile(const char *pFilename, const CBytes &vBytes)
	{
		IOFILE File = m_pStorage->OpenFile(pFilename, IOFLAG_WRITE, IStorage::TYPE_SAVE);
		ASSERT_TRUE(File);
		// data() of an empty vector may be null, so the write is skipped; opening for writing is
		// enough to leave an empty file.
		if(!vBytes.empty())
			io_write(File, vBytes.data(), vBytes.size());
		io_close(File);
	}

	// The data stream of a recorded demo.
	CBytes Stream(const char *pFilename = "demos/test.demo") const
	{
		const CBytes vFile = ReadFile(pFilename);
		// The file must reach at least to the end of the map, or the start iterator would lie past
		// its end.
		return CBytes(vFile.begin() + MAP_OFFSET + m_MapSize, vFile.end());
	}

	int Load(const char *pFilename = "demos/test.demo")
	{
		return m_pPlayer->Load(m_pStorage.get(), m_pConsole.get(), pFilename, IStorage::TYPE_ALL, NETVERSION);
	}

	// Plays the whole demo tick by tick.
	void PlayAll()
	{
		ASSERT_EQ(m_pPlayer->Play(), 0);
		// The player pauses at the end of a demo with ticks but stops on a stream error, so both
		// states have to end the loop.
		while(m_pPlayer->IsPlaying() && !m_pPlayer->BaseInfo()->m_Paused)
			m_pPlayer->DoTick();
	}
};

// Fields have fixed offsets and big-endian numbers: net version at 8, map name at 72, map size at
// 136, map CRC at 140, type at 144, length at 152, timestamp at 156, marker count at 176 and
// markers from 180 on. The map follows at MAP_OFFSET.
TEST_F(Demo, HeaderHoldsTheFieldsTheMapAndTheFinalLengthAndMarkers)
{
	// A permissive mask, so that only the recorder can make the file owner-only.
	const mode_t OldMask = umask(022);
	const int Started = Start();
	umask(OldMask);
	ASSERT_EQ(Started, 0);
	EXPECT_TRUE(Printed("demo_recorder: Recording to 'demos/test.demo'"));
	EXPECT_TRUE(m_pRecorder->IsRecording());
	RecordSnapshot(100, MakeSnapshot(1));
	RecordSnapshot(102, MakeSnapshot(2));
	m_pRecorder->AddDemoMarker(); // 102
	RecordSnapshot(140, MakeSnapshot(3));
	m_pRecorder->AddDemoMarker(); // refused: 38 ticks after the last one
	RecordSnapshot(200, MakeSnapshot(4));
	m_pRecorder->AddDemoMarker(); // 200
	RecordSnapshot(300, MakeSnapshot(5));
	m_pRecorder->AddDemoMarker(); // 300
	// Ticks 100 to 300 are 200 ticks, which is 4 seconds at 50 ticks a second.
	EXPECT_EQ(m_pRecorder->Length(), 4);
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	EXPECT_TRUE(Printed("demo_recorder: Stopped recording"));
	EXPECT_FALSE(m_pRecorder->IsRecording());

	struct stat Stat;
	ASSERT_EQ(stat(m_Dir.File("demos/test.demo").c_str(), &Stat), 0);
	EXPECT_EQ(Stat.st_mode & 0777, 0600u); // the recorded messages are the server's own
	const CBytes vFile = ReadFile("demos/test.demo");
	// Fatal, because the checks below index into the bytes without looking at the size.
	ASSERT_GT(vFile.size(), (size_t)MAP_OFFSET + m_MapSize);
	// Compared with memcmp because a NUL stands inside the eight bytes; a string comparison would
	// stop there and miss the version in byte 7.
	EXPECT_EQ(std::memcmp(vFile.data(), "QMDEMO\0\x04", 8), 0);
	EXPECT_EQ(std::string((const char *)&vFile[8]), NETVERSION);
	EXPECT_EQ(std::string((const char *)&vFile[72]), "test");
	EXPECT_EQ(vFile[135], 0); // NUL-padded to the end of the field
	EXPECT_EQ(bytes_be32_get(&vFile[136]), m_MapSize);
	EXPECT_EQ(bytes_be32_get(&vFile[140]), m_MapCrc);
	EXPECT_EQ(std::string((const char *)&vFile[144]), "server");
	EXPECT_EQ(bytes_be32_get(&vFile[152]), 4u);
	EXPECT_EQ(std::strlen((const char *)&vFile[156]), 19u); // "%Y-%m-%d_%H-%M-%S"
	EXPECT_EQ(vFile[160], '-');
	EXPECT_EQ(bytes_be32_get(&vFile[176]), 3u);
	EXPECT_EQ(bytes_be32_get(&vFile[180]), 102u);
	EXPECT_EQ(bytes_be32_get(&vFile[184]), 200u);
	EXPECT_EQ(bytes_be32_get(&vFile[188]), 300u);
	for(int i = 3; i < MAX_TIMELINE_MARKERS; i++)
		EXPECT_EQ(bytes_be32_get(&vFile[180 + 4 * i]), 0u) << i;
	EXPECT_EQ(CBytes(vFile.begin() + MAP_OFFSET, vFile.begin() + MAP_OFFSET + m_MapSize), ReadFile("maps/test.map"));

	CDemoHeader Header;
	ASSERT_TRUE(m_pPlayer->GetDemoInfo(m_pStorage.get(), "demos/test.demo", IStorage::TYPE_ALL, &Header));
	EXPECT_EQ(Header.m_Version, 4);
	EXPECT_STREQ(Header.m_aMapName, "test");
	EXPECT_EQ(Header.m_Length, 4);
	EXPECT_EQ(Header.m_NumTimelineMarkers, 3);
	EXPECT_EQ(Header.m_aTimelineMarkers[2], 300);
}

// Limits the size of the files this process writes, as a full disk would. The
// signal that the limit raises is ignored, so writes past it fail instead.
class CFileSizeLimit
{
	rlimit m_Old;
	void (*m_pfnOldHandler)(int);
	bool m_Set;

public:
	explicit CFileSizeLimit(rlim_t Bytes)
	{
		// By default SIGXFSZ ends the process, so this has to come before the limit is set.
		m_pfnOldHandler = signal(SIGXFSZ, SIG_IGN);
		rlimit Limit = {};
		m_Set = getrlimit(RLIMIT_FSIZE, &m_Old) == 0 && Bytes <= m_Old.rlim_max;
		Limit.rlim_cur = Bytes;
		Limit.rlim_max = m_Old.rlim_max;
		m_Set = m_Set && setrlimit(RLIMIT_FSIZE, &Limit) == 0;
	}
	// The limit is lifted before the old handler returns, so a late write cannot raise the signal
	// once its former action is back. m_Old is put back only if the limit was really changed.
	~CFileSizeLimit()
	{
		if(m_Set)
			setrlimit(RLIMIT_FSIZE, &m_Old);
		signal(SIGXFSZ, m_pfnOldHandler);
	}
	bool IsSet() const { return m_Set; }
};

// Four limits place the failure in the header, the map, the stream or the final flush. The outcome
// is the same in each case: one error line, no line about a normal stop, and a recorder that no
// longer records.
TEST_F(Demo, RecordingStopsAtTheFirstFailedWrite)
{
	enum
	{
		FAILS_AT_START,
		FAILS_RECORDING,
		FAILS_AT_STOP,
	};
	struct CCase
	{
		const char *m_pName;
		int64_t m_Limit;
		int m_Fails;
	};
	const int64_t StreamStart = MAP_OFFSET + m_MapSize;
	const CCase aCases[] = {
		{"header", DEMO_HEADER_SIZE / 2, FAILS_AT_START},
		{"map", MAP_OFFSET + m_MapSize / 2, FAILS_AT_START},
		{"stream", StreamStart + 1000, FAILS_RECORDING},
		// A few ticks stay in the file's buffer until the stop writes them out.
		{"stop", StreamStart + 10, FAILS_AT_STOP},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		m_vLines.clear();
		const int NumTicks = Case.m_Fails == FAILS_RECORDING ? 2000 : 3;
		int Started;
		bool RecordingFailed;
		int Stopped = 0;
		{
			// The limit ends with this block, before the results are checked, so that test output
			// and later files are not cut off.
			CFileSizeLimit Limit(Case.m_Limit);
			ASSERT_TRUE(Limit.IsSet());
			Started = Start("demos/full.demo");
			for(int i = 0; i < NumTicks && m_pRecorder->IsRecording(); i++)
			{
				RecordSnapshot(100 + 2 * i, MakeSnapshot(i, 1 + i % 5));
				m_pRecorder->RecordMessage(&i, sizeof(i));
			}
			// Starting worked, yet the recorder has stopped without a call to Stop: this is how a
			// failed write during recording shows.
			RecordingFailed = Started == 0 && !m_pRecorder->IsRecording();
			// Stop is called only while recording, since it also returns -1 on an idle recorder
			// and that would look like a failure at the stop.
			if(m_pRecorder->IsRecording())
				Stopped = m_pRecorder->Stop();
		}
		EXPECT_EQ(Started == 0, Case.m_Fails != FAILS_AT_START);
		EXPECT_EQ(RecordingFailed, Case.m_Fails == FAILS_RECORDING);
		EXPECT_EQ(Stopped == -1, Case.m_Fails == FAILS_AT_STOP);
		EXPECT_FALSE(m_pRecorder->IsRecording());
		EXPECT_EQ(std::count(m_vLines.begin(), m_vLines.end(), "demo_recorder: Unable to write 'demos/full.demo', recording stopped"), 1);
		EXPECT_EQ(Printed("demo_recorder: Recording to 'demos/full.demo'"), Case.m_Fails != FAILS_AT_START);
		EXPECT_FALSE(Printed("demo_recorder: Stopped recording"));

		// Once stopped, nothing more reaches the file, though writes would succeed again.
		const size_t Size = ReadFile("demos/full.demo").size();
		RecordSnapshot(10000, MakeSnapshot(1));
		m_pRecorder->RecordMessage("abcd", 4);
		EXPECT_EQ(m_pRecorder->Stop(), -1);
		EXPECT_EQ(ReadFile("demos/full.demo").size(), Size);
	}

	// The recorder starts again once writes succeed.
	ASSERT_EQ(Start(), 0);
	RecordSnapshot(10, MakeSnapshot(1));
	EXPECT_EQ(m_pRecorder->Stop(), 0);
	ASSERT_EQ(Load(), 0);
	PlayAll();
	EXPECT_EQ(m_Listener.m_vPlayed.size(), 1u);
}

TEST_F(Demo, StartAndStopFollowTheRecordingState)
{
	EXPECT_EQ(m_pRecorder->Stop(), -1);
	m_pRecorder->RecordMessage("abcd", 4); // not recording: nothing happens
	ASSERT_EQ(Start(), 0);
	// A second Start is refused while the first recording runs: it leaves no content under the new
	// name, and the first recording can still be stopped as usual.
	EXPECT_EQ(Start("demos/other.demo"), -1);
	EXPECT_TRUE(ReadFile("demos/other.demo").empty());
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	EXPECT_TRUE(Stream().empty());
	EXPECT_EQ(Start("demos/../escape.demo"), -1);
	EXPECT_TRUE(Printed("demo_recorder: Unable to open 'demos/../escape.demo' for recording"));
}

// The bytes given are embedded as they are, whatever file the name would find.
TEST_F(Demo, MapBytesGivenAreEmbeddedInsteadOfAFile)
{
	// These bytes are no real map, and the CRC passed in is stored as given although it was not
	// worked out from them. The NUL in the middle shows that the size counts, not a terminator.
	const CBytes vMap = {'m', 'a', 'p', 0, 1, 2};
	ASSERT_EQ(m_pRecorder->Start(m_pStorage.get(), m_pConsole.get(), "demos/bytes.demo", NETVERSION, "test", vMap.data(),
			  (unsigned)vMap.size(), 0x12345678, "server"),
		0);
	EXPECT_TRUE(Printed("demo_recorder: Recording to 'demos/bytes.demo'"));
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	const CBytes vFile = ReadFile("demos/bytes.demo");
	ASSERT_EQ(vFile.size(), (size_t)MAP_OFFSET + vMap.size());
	EXPECT_EQ(bytes_be32_get(&vFile[136]), vMap.size());
	EXPECT_EQ(bytes_be32_get(&vFile[140]), 0x12345678u);
	EXPECT_EQ(CBytes(vFile.begin() + MAP_OFFSET, vFile.end()), vMap);

	m_vLines.clear();
	EXPECT_EQ(m_pRecorder->Start(m_pStorage.get(), m_pConsole.get(), "nofolder/bytes.demo", NETVERSION, "test", vMap.data(),
			  (unsigned)vMap.size(), 0, "server"),
		-1);
	EXPECT_TRUE(Printed("demo_recorder: Unable to open 'nofolder/bytes.demo' for recording"));
	EXPECT_FALSE(m_pRecorder->IsRecording());
}

TEST_F(Demo, MapIsFoundInEveryPlaceInOrderOrStartFails)
{
	CMapBuilder Builder(3, 3);
	for(const char *pPlace : {"sha256", "crc", "sub"})
	{
		SCOPED_TRACE(pPlace);
		// Each place gets a map name of its own (msha256, mcrc, msub), so a file left by an
		// earlier round cannot match and success proves that this very place was looked in.
		const std::string Map = std::string("m") + pPlace;
		char aSha256[SHA256_MAXSTRSIZE];
		std::string Path;
		if(std::string(pPlace) == "sub")
		{
			ASSERT_TRUE(m_pStorage->CreateFolder("maps/sub", IStorage::TYPE_SAVE));
			Path = "maps/sub/" + Map + ".map";
			WriteMap(Path.c_str(), Builder);
		}
		else
		{
			// Written once to learn the digests, then moved to the name they give.
			WriteMap("downloadedmaps/tmp.map", Builder);
			sha256_to_hex(&m_MapSha256, aSha256, sizeof(aSha256));
			char aCrc[16];
			snprintf(aCrc, sizeof(aCrc), "%08x", m_MapCrc);
			Path = "downloadedmaps/" + Map + "_" + (std::string(pPlace) == "sha256" ? aSha256 : aCrc) + ".map";
			ASSERT_TRUE(m_pStorage->RenameFile("downloadedmaps/tmp.map", Path.c_str(), IStorage::TYPE_SAVE));
		}
		ASSERT_EQ(Start("demos/found.demo", Map.c_str()), 0);
		ASSERT_EQ(m_pRecorder->Stop(), 0);
		const CBytes vFile = ReadFile("demos/found.demo");
		EXPECT_EQ(CBytes(vFile.begin() + MAP_OFFSET, vFile.end()), ReadFile(Path.c_str()));
	}

	m_vLines.clear();
	EXPECT_EQ(Start("demos/missing.demo", "missing"), -1);
	EXPECT_TRUE(Printed("demo_recorder: Unable to open mapfile 'missing'"));
	EXPECT_TRUE(ReadFile("demos/missing.demo").empty());
	EXPECT_FALSE(m_pRecorder->IsRecording());
}

TEST_F(Demo, TickMarkersTakeOneByteForSmallStepsAndFiveOtherwise)
{
	ASSERT_EQ(Start(), 0);
	RecordSnapshot(100, MakeSnapshot(1)); // keyframe
	RecordSnapshot(102, MakeSnapshot(1)); // same items: marker only
	RecordSnapshot(172, MakeSnapshot(1)); // 70 ticks on
	RecordSnapshot(172, MakeSnapshot(1)); // the same tick again
	RecordSnapshot(235, MakeSnapshot(1)); // 63 ticks on
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	const CBytes vStream = Stream();
	ASSERT_GT(vStream.size(), 5u);
	// 0xC0 is the marker bit 0x80 with the keyframe bit 0x40; step bits of 0 mean that an absolute
	// big-endian tick follows.
	EXPECT_EQ(CBytes(vStream.begin(), vStream.begin() + 5), (CBytes{0xC0, 0, 0, 0, 100}));
	// The last 12 bytes are the markers after the keyframe's chunk: one byte for 102 (0x80 + 2),
	// five for 172 because a step of 70 does not fit in six bits, five for 172 again and one for
	// 235 (0x80 + 63).
	const size_t ChunkEnd = vStream.size() - 12;
	EXPECT_EQ(vStream[5] >> 5, DEMOCHUNK_SNAPSHOT);
	// A zero step would read as the absolute form, so it is written absolute.
	EXPECT_EQ(CBytes(vStream.begin() + ChunkEnd, vStream.end()), (CBytes{0x82, 0x80, 0, 0, 0, 172, 0x80, 0, 0, 0, 172, 0x80 | 63}));

	ASSERT_EQ(Load(), 0);
	ASSERT_EQ(m_pPlayer->Play(), 0);
	std::vector<int> vTicks = {m_pPlayer->BaseInfo()->m_CurrentTick};
	while(!m_pPlayer->BaseInfo()->m_Paused && m_pPlayer->DoTick())
		vTicks.push_back(m_pPlayer->BaseInfo()->m_CurrentTick);
	EXPECT_EQ(vTicks, (std::vector<int>{100, 102, 172, 172, 235}));
}

// A message whose compressed chunk has exactly the given size.
CBytes MessageCompressingTo(int Wanted)
{
	std::mt19937 Random(1);
	for(int Length = 4; Length < 4000; Length += 4)
	{
		// Byte values range from 0 to Try + 1, so later tries have more varied bytes and tend to
		// compress worse. Many ranges for each length make it likely to hit an exact size; an
		// empty result means that none did. The fixed seed makes the search repeatable.
		for(int Try = 0; Try < 64; Try++)
		{
			CBytes vMessage(Length);
			for(unsigned char &Byte : vMessage)
				Byte = Random() % (Try + 2);
			unsigned char aPacked[65536], aCompressed[65536];
			// Packs and then compresses as the recorder does for a message, so the size found here
			// is the one that its chunk header holds.
			const int Packed = CVariableInt::Compress(vMessage.data(), Length, aPacked, sizeof(aPacked));
			if(CNetBase::Compress(aPacked, Packed, aCompressed, sizeof(aCompressed)) == Wanted)
				return vMessage;
		}
	}
	return CBytes();
}

TEST_F(Demo, ChunkHeadersGrowWithTheCompressedSize)
{
	struct CCase
	{
		int m_Size;
		CBytes m_vHeader;
	};
	// Sizes below 30 fit in the low five bits; 30 there means that one size byte follows, and 31
	// means two, low byte first: 300 is 0x012C and gives 2C 01. 255 is the most that one byte can
	// hold.
	const CCase aCases[] = {
		{29, {(DEMOCHUNK_MESSAGE << 5) | 29}},
		{30, {(DEMOCHUNK_MESSAGE << 5) | 30, 30}},
		{255, {(DEMOCHUNK_MESSAGE << 5) | 30, 255}},
		{300, {(DEMOCHUNK_MESSAGE << 5) | 31, 0x2C, 0x01}},
	};
	ASSERT_EQ(Start(), 0);
	std::vector<CBytes> vMessages;
	for(const CCase &Case : aCases)
	{
		vMessages.push_back(MessageCompressingTo(Case.m_Size));
		ASSERT_FALSE(vMessages.back().empty()) << Case.m_Size;
		m_pRecorder->RecordMessage(vMessages.back().data(), (int)vMessages.back().size());
	}
	m_pRecorder->RecordMessage("abc", 3); // padded with a zero byte
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	const CBytes vStream = Stream();
	size_t Pos = 0;
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_Size);
		ASSERT_LE(Pos + Case.m_vHeader.size() + Case.m_Size, vStream.size());
		EXPECT_EQ(CBytes(vStream.begin() + Pos, vStream.begin() + Pos + Case.m_vHeader.size()), Case.m_vHeader);
		Pos += Case.m_vHeader.size() + Case.m_Size;
	}

	// Messages before any tick marker still reach the listener.
	ASSERT_EQ(Load(), 0);
	// Play is not called: the first DoTick reads to the end of the file looking for a tick, hands
	// over the five messages on the way and then returns false.
	EXPECT_FALSE(m_pPlayer->DoTick());
	ASSERT_EQ(m_Listener.m_vPlayed.size(), 5u);
	for(size_t i = 0; i < vMessages.size(); i++)
		EXPECT_EQ(m_Listener.m_vPlayed[i].m_vData, vMessages[i]) << i;
	EXPECT_EQ(m_Listener.m_vPlayed[4].m_vData, (CBytes{'a', 'b', 'c', 0}));
	EXPECT_TRUE(Printed("demo_player: end of file"));
	EXPECT_TRUE(Printed("demo_player: empty demo"));
	EXPECT_TRUE(Printed("demo_player: Stopped playback"));
	EXPECT_FALSE(m_pPlayer->IsPlaying());
}

// Ten seconds, a snapshot every second tick, each different from the last.
class DemoTenSeconds : public Demo
{
protected:
	static constexpr int FIRST_TICK = 1000;
	std::vector<std::vector<int>> m_vSnapshots; // by (tick - FIRST_TICK) / 2

	// Records ticks 1000 to 1498: 250 snapshots, and 50 messages on the ticks that are multiples
	// of 10. A message follows its tick's snapshot and holds the tick number, so playback can
	// check it without a list. The item count goes 1, 3, 5, 2, 4 and round again, so items come
	// and go between deltas.
	void SetUp() override
	{
		Demo::SetUp();
		ASSERT_EQ(Start(), 0);
		for(int Tick = FIRST_TICK; Tick < FIRST_TICK + 500; Tick += 2)
		{
			const int Step = Tick - FIRST_TICK;
			m_vSnapshots.push_back(MakeSnapshot(Step * 3, 1 + Step % 5));
			RecordSnapshot(Tick, m_vSnapshots.back());
			if(Step % 10 == 0)
			{
				const int Message = Tick;
				m_pRecorder->RecordMessage(&Message, sizeof(Message));
			}
		}
		ASSERT_EQ(m_pRecorder->Stop(), 0);
	}

	// Tick has to be an even step from FIRST_TICK within the recording: 1448 gives index 224.
	CBytes Snapshot(int Tick) const
	{
		const std::vector<int> &vSnap = m_vSnapshots[(Tick - FIRST_TICK) / 2];
		const unsigned char *pBytes = reinterpret_cast<const unsigned char *>(vSnap.data());
		return CBytes(pBytes, pBytes + vSnap.size() * 4);
	}
};

TEST_F(DemoTenSeconds, PlaysBackEverySnapshotAndMessageAtItsTick)
{
	const CBytes vFile = ReadFile("demos/test.demo");
	ASSERT_GE(vFile.size(), (size_t)DEMO_HEADER_SIZE);
	EXPECT_EQ(bytes_be32_get(&vFile[152]), 9u); // 498 ticks
	ASSERT_EQ(Load(), 0);
	EXPECT_EQ(m_pPlayer->GetDemoType(), IDemoPlayer::DEMOTYPE_SERVER);
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_FirstTick, FIRST_TICK);
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_LastTick, FIRST_TICK + 498);
	std::vector<int> vKeyFrames;
	for(const CDemoPlayer::CKeyFrame &KeyFrame : m_pPlayer->KeyFrames())
		vKeyFrames.push_back(KeyFrame.m_Tick);
	// A new keyframe is written once more than 250 ticks have passed since the last; with steps of
	// 2 that is 252. The next would fall on 1504, after the end.
	EXPECT_EQ(vKeyFrames, (std::vector<int>{FIRST_TICK, FIRST_TICK + 252}));

	PlayAll();
	EXPECT_TRUE(m_pPlayer->IsPlaying()); // paused at the end
	EXPECT_TRUE(Printed("demo_player: end of file"));
	EXPECT_FALSE(Printed("demo_player: empty demo"));
	int NumSnapshots = 0, NumMessages = 0;
	for(const CPlayed &Played : m_Listener.m_vPlayed)
	{
		SCOPED_TRACE(Played.m_Tick);
		if(Played.m_Snapshot)
		{
			EXPECT_EQ(Played.m_vData, Snapshot(Played.m_Tick));
			NumSnapshots++;
			continue;
		}
		int Message;
		ASSERT_EQ(Played.m_vData.size(), sizeof(Message));
		std::memcpy(&Message, Played.m_vData.data(), sizeof(Message));
		EXPECT_EQ(Message, Played.m_Tick);
		NumMessages++;
	}
	EXPECT_EQ(NumSnapshots, 250);
	EXPECT_EQ(NumMessages, 50);

	char aName[64];
	m_pPlayer->GetDemoName(aName, sizeof(aName));
	EXPECT_STREQ(aName, "test");
	EXPECT_EQ(m_pPlayer->Stop(), 0);
	EXPECT_EQ(m_pPlayer->GetDemoType(), IDemoPlayer::DEMOTYPE_INVALID);
}

// 0.9 of the 498 ticks is 448.2 and leads to 1448, 0.6 is 298.8 and leads to 1298, and 2.0 is held
// to the end. The second case goes back from 1448 to the start, so seeking must work in both
// directions.
TEST_F(DemoTenSeconds, SetPosStartsAtAKeyframeAndReachesTheTarget)
{
	ASSERT_EQ(Load(), 0);
	ASSERT_EQ(m_pPlayer->Play(), 0);
	struct CCase
	{
		float m_Fraction;
		int m_Tick;
	};
	for(const CCase &Case : {CCase{0.9f, FIRST_TICK + 448}, CCase{0.0f, FIRST_TICK}, CCase{0.6f, FIRST_TICK + 298}, CCase{2.0f, FIRST_TICK + 498}})
	{
		SCOPED_TRACE(Case.m_Fraction);
		m_Listener.m_vPlayed.clear();
		ASSERT_EQ(m_pPlayer->SetPos(Case.m_Fraction), 0);
		EXPECT_EQ(m_pPlayer->BaseInfo()->m_CurrentTick, Case.m_Tick);
		ASSERT_FALSE(m_Listener.m_vPlayed.empty());
		// Seeking is expected to start from the last keyframe at least 5 ticks before the target,
		// or else from the first one: 1298 - 5 = 1293 is past 1252, so playback begins at 1252.
		const int KeyFrame = Case.m_Tick - 5 >= FIRST_TICK + 252 ? FIRST_TICK + 252 : FIRST_TICK;
		EXPECT_EQ(m_Listener.m_vPlayed.front().m_Tick, KeyFrame);
		// A message may follow the snapshot of the target tick, as at tick 1000; then the snapshot
		// is the entry before the last.
		const CPlayed &Last = m_Listener.m_vPlayed.back().m_Snapshot ? m_Listener.m_vPlayed.back() : m_Listener.m_vPlayed[m_Listener.m_vPlayed.size() - 2];
		EXPECT_EQ(Last.m_vData, Snapshot(Case.m_Tick));
	}
}

int64_t gs_TestNow = 0;
int64_t TestNow()
{
	return gs_TestNow;
}

TEST_F(DemoTenSeconds, UpdateAdvancesWithTheClockAndPauses)
{
	const int64_t Second = time_ticks_per_second();
	gs_TestNow = 1000 * Second;
	// Set before Load and Play, so that no start time is taken from the real clock.
	m_pPlayer->SetTimeSource(TestNow);
	ASSERT_EQ(Load(), 0);
	ASSERT_EQ(m_pPlayer->Play(), 0);
	// A second and half a tick on: a quarter of the way from tick 50 to the next snapshot.
	gs_TestNow += Second + Second / 100;
	m_pPlayer->Update();
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_CurrentTick, FIRST_TICK + 50);
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_NextTick, FIRST_TICK + 52);
	EXPECT_FLOAT_EQ(m_pPlayer->Info()->m_IntraTick, 0.25f);

	// Time passed while paused, before or after an update, does not count.
	m_pPlayer->Pause();
	gs_TestNow += 10 * Second;
	m_pPlayer->Update();
	gs_TestNow += 10 * Second;
	m_pPlayer->Unpause();
	m_pPlayer->Update();
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_CurrentTick, FIRST_TICK + 50);

	// A tenth of a second at 64 times the speed is 320 ticks on.
	m_pPlayer->SetSpeed(1000.0f); // clamped, still far faster than real time
	gs_TestNow += Second / 10;
	m_pPlayer->Update();
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_CurrentTick, FIRST_TICK + 370);
	// Another 320 ticks would reach 690, beyond the last tick at 498, so playback ends there,
	// paused.
	gs_TestNow += Second / 10;
	m_pPlayer->Update();
	EXPECT_TRUE(m_pPlayer->BaseInfo()->m_Paused);
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_CurrentTick, FIRST_TICK + 498);
	EXPECT_LE(m_pPlayer->BaseInfo()->m_Speed, 64.0f);
}

TEST_F(Demo, LoadRefusesFilesThatAreNoUsableDemo)
{
	ASSERT_EQ(Start(), 0);
	RecordSnapshot(10, MakeSnapshot(1));
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	const CBytes vGood = ReadFile("demos/test.demo");
	struct CCase
	{
		const char *m_pName;
		CBytes m_vFile;
		const char *m_pLine;
	};
	CBytes vMagic = vGood, vVersion = vGood, vNetversion = vGood, vMapSize = vGood;
	// The four copies each damage one field: byte 0 is in the magic, byte 7 is the version and
	// byte 8 starts the net version. The map size at 136 becomes the length of the whole file, so
	// header and map together cannot fit in it.
	vMagic[0] = 'X';
	vVersion[7] = 3;
	vNetversion[8] = 'X';
	bytes_be32_put(&vMapSize[136], (unsigned)vGood.size());
	const CCase aCases[] = {
		{"magic", vMagic, "'demos/bad.demo' is not a demo file"},
		{"short", CBytes(vGood.begin(), vGood.begin() + 200), "'demos/bad.demo' is not a demo file"},
		{"empty", CBytes(), "'demos/bad.demo' is not a demo file"},
		{"version", vVersion, "demo version 3 is not supported"},
		{"netversion", vNetversion, "net version 'X.7 test' is not supported"},
		{"map size", vMapSize, "'demos/bad.demo' is not a demo file"},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		WriteFile("demos/bad.demo", Case.m_vFile);
		m_vLines.clear();
		EXPECT_EQ(Load("demos/bad.demo"), -1);
		EXPECT_TRUE(Printed(std::string("demo_player: ") + Case.m_pLine));
		EXPECT_FALSE(m_pPlayer->IsPlaying());
	}
	EXPECT_EQ(Load("demos/none.demo"), -1);
	EXPECT_TRUE(Printed("demo_player: could not open 'demos/none.demo'"));
	CDemoHeader Header;
	for(const CBytes &vFile : {vMagic, vVersion})
	{
		WriteFile("demos/bad.demo", vFile);
		EXPECT_FALSE(m_pPlayer->GetDemoInfo(m_pStorage.get(), "demos/bad.demo", IStorage::TYPE_ALL, &Header));
	}
}

TEST_F(Demo, BadStreamsStopPlaybackWithTheirError)
{
	ASSERT_EQ(Start(), 0);
	RecordSnapshot(10, MakeSnapshot(1));
	RecordSnapshot(12, MakeSnapshot(2));
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	const CBytes vFile = ReadFile("demos/test.demo");
	const CBytes vHead(vFile.begin(), vFile.begin() + MAP_OFFSET + m_MapSize);
	const CBytes vStream = Stream();
	// The keyframe's chunk, and the delta chunk that follows the one-byte marker.
	const size_t DeltaMarker = std::find(vStream.begin() + 5, vStream.end(), 0x82) - vStream.begin();
	const CBytes vKeyFrame(vStream.begin(), vStream.begin() + DeltaMarker);
	const CBytes vDeltaChunk(vStream.begin() + DeltaMarker + 1, vStream.end());
	ASSERT_EQ(vDeltaChunk[0] >> 5, DEMOCHUNK_DELTA);

	struct CCase
	{
		const char *m_pName;
		CBytes m_vStream;
		const char *m_pLine;
	};
	auto Join = [](CBytes A, const CBytes &B) {
		A.insert(A.end(), B.begin(), B.end());
		return A;
	};
	// Several cases open with 80 00 00 00 01, an absolute marker for tick 1, so that the player
	// gets as far as the broken chunk. 0x3f promises a two-byte size of which one byte is there,
	// 0x81 is a step with no tick before it, and 0x7fffffff + 1 overflows. The last case relabels
	// a delta chunk as a full snapshot and keeps its size bits.
	const CCase aCases[] = {
		{"chunk type 0", {0x80, 0, 0, 0, 1, 0x05, 1, 2, 3, 4, 5}, "error reading chunk"},
		{"cut chunk", CBytes(vStream.begin(), vStream.begin() + 9), "error reading chunk"},
		{"cut size", {0x80, 0, 0, 0, 1, 0x3f, 0x01}, "error reading chunk"},
		{"cut tick", {0xC0, 0, 0}, "error reading chunk"},
		{"negative tick", {0xC0, 0x80, 0, 0, 0}, "error reading chunk"},
		{"relative first", {0x81}, "error reading chunk"},
		{"tick overflow", {0x80, 0x7f, 0xff, 0xff, 0xff, 0x81}, "error reading chunk"},
		{"huffman", {0x80, 0, 0, 0, 1, (DEMOCHUNK_MESSAGE << 5) | 2, 0xff, 0xff}, "error during network decompression"},
		{"delta first", Join({0x80, 0, 0, 0, 1}, vDeltaChunk), "error during unpacking of delta, err=-1"},
		{"bad snapshot", Join({0x80, 0, 0, 0, 1}, Join({(unsigned char)((DEMOCHUNK_SNAPSHOT << 5) | (vDeltaChunk[0] & 0x1f))},
								     CBytes(vDeltaChunk.begin() + 1, vDeltaChunk.end()))),
			"error during unpacking of snapshot"},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		WriteFile("demos/bad.demo", Join(vHead, Case.m_vStream));
		m_vLines.clear();
		m_Listener.m_vPlayed.clear();
		ASSERT_EQ(Load("demos/bad.demo"), 0);
		// The result is not checked, because the error may strike in Play already or in a later
		// DoTick.
		m_pPlayer->Play();
		for(int i = 0; i < 4 && m_pPlayer->IsPlaying(); i++)
			m_pPlayer->DoTick();
		EXPECT_TRUE(Printed(std::string("demo_player: ") + Case.m_pLine));
		EXPECT_TRUE(Printed("demo_player: Stopped playback"));
		EXPECT_FALSE(m_pPlayer->IsPlaying());
		for(const CPlayed &Played : m_Listener.m_vPlayed)
			EXPECT_FALSE(Played.m_Snapshot);
	}

	// The scan keeps the keyframes before a chunk that runs past the end.
	WriteFile("demos/bad.demo", Join(Join(vHead, vKeyFrame), {0xC0, 0, 0, 0, 50, 0x3f, 0xff, 0xff}));
	ASSERT_EQ(Load("demos/bad.demo"), 0);
	// The last chunk claims 0xffff bytes that are not there. Its marker comes before it, so tick
	// 50 still counts as a keyframe and as the last tick.
	EXPECT_EQ(m_pPlayer->KeyFrames().size(), 2u);
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_LastTick, 50);
}

// Steps add up from the keyframe at 10: 0xBF is a step of 63, giving 73 and 136, and 0xC0 + 63 is
// a keyframe at 199. That tick stands nowhere in the file, so the scan has to keep the running
// tick with the keyframe for a seek to start there.
TEST_F(Demo, SeekingFindsAKeyframeWhoseMarkerIsRelative)
{
	ASSERT_EQ(Start(), 0);
	RecordSnapshot(10, MakeSnapshot(1));
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	const CBytes vFile = ReadFile("demos/test.demo");
	CBytes vDemo(vFile.begin(), vFile.begin() + MAP_OFFSET + m_MapSize);
	const CBytes vStream = Stream();
	const CBytes vChunk(vStream.begin() + 5, vStream.end());
	vDemo.insert(vDemo.end(), vStream.begin(), vStream.end()); // keyframe at 10
	vDemo.insert(vDemo.end(), {0xBF, 0xBF, 0xC0 | 63}); // 73, 136, keyframe at 199
	vDemo.insert(vDemo.end(), vChunk.begin(), vChunk.end());
	vDemo.push_back(0xBF); // 262
	WriteFile("demos/relative.demo", vDemo);

	ASSERT_EQ(Load("demos/relative.demo"), 0);
	ASSERT_EQ(m_pPlayer->KeyFrames().size(), 2u);
	EXPECT_EQ(m_pPlayer->KeyFrames()[1].m_Tick, 199);
	ASSERT_EQ(m_pPlayer->Play(), 0);
	// Cleared after Play, so that only what the seek plays is counted.
	m_Listener.m_vPlayed.clear();
	ASSERT_EQ(m_pPlayer->SetPos(1.0f), 0);
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_CurrentTick, 262);
	ASSERT_EQ(m_Listener.m_vPlayed.size(), 1u);
	EXPECT_EQ(m_Listener.m_vPlayed[0].m_Tick, 199);
}

TEST_F(Demo, KeyframeTableHoldsNoMoreKeyframesThanTheStreamCanCarry)
{
	ASSERT_EQ(Start(), 0);
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	CBytes vDemo = ReadFile("demos/test.demo");
	// Keyframe markers alone, one byte each: tick 1, then one tick on each.
	const CBytes vStream = {0xC0, 0, 0, 0, 1};
	vDemo.insert(vDemo.end(), vStream.begin(), vStream.end());
	vDemo.insert(vDemo.end(), 2999, 0xC1);
	WriteFile("demos/markers.demo", vDemo);

	ASSERT_EQ(Load("demos/markers.demo"), 0);
	// The table holds one entry for three bytes of stream: 5 + 2999 = 3004 bytes allow 1001, so it
	// ends at tick 1001 while the scan goes on to 1 + 2999 = 3000. A seek past the table starts
	// from an earlier keyframe and walks on.
	ASSERT_EQ(m_pPlayer->KeyFrames().size(), (5u + 2999u) / 3u);
	EXPECT_EQ(m_pPlayer->KeyFrames().back().m_Tick, 1001);
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_LastTick, 3000);
	ASSERT_EQ(m_pPlayer->Play(), 0);
	ASSERT_EQ(m_pPlayer->SetPos(1.0f), 0);
	EXPECT_EQ(m_pPlayer->BaseInfo()->m_CurrentTick, 3000);
}

TEST_F(Demo, EmbeddedMapIsSavedOnlyUnderAPlainNameWithTheRightCrc)
{
	ASSERT_EQ(Start(), 0);
	ASSERT_EQ(m_pRecorder->Stop(), 0);
	const CBytes vGood = ReadFile("demos/test.demo");
	char aSaved[64];
	snprintf(aSaved, sizeof(aSaved), "downloadedmaps/test_%08x.map", m_MapCrc);

	CBytes vBadCrc = vGood;
	// One byte changed inside the map makes its CRC differ from the header's. Loading still works;
	// the map is just not saved, and no .tmp file is left.
	vBadCrc[MAP_OFFSET + 20] ^= 0xff;
	WriteFile("demos/bad.demo", vBadCrc);
	ASSERT_EQ(Load("demos/bad.demo"), 0);
	EXPECT_TRUE(ReadFile(aSaved).empty());
	EXPECT_TRUE(ReadFile((std::string(aSaved) + ".tmp").c_str()).empty());

	CBytes vSlash = vGood;
	std::memcpy(&vSlash[72], "a/b", 4);
	WriteFile("demos/bad.demo", vSlash);
	// The folder exists, so the missing file shows that the name was refused and not that the
	// write failed.
	ASSERT_TRUE(m_pStorage->CreateFolder("downloadedmaps/a", IStorage::TYPE_SAVE));
	ASSERT_EQ(Load("demos/bad.demo"), 0);
	snprintf(aSaved, sizeof(aSaved), "downloadedmaps/a/b_%08x.map", m_MapCrc);
	EXPECT_TRUE(ReadFile(aSaved).empty());

	// The untouched demo comes last, so the first check cannot find a file that this load saved.
	ASSERT_EQ(Load(), 0);
	snprintf(aSaved, sizeof(aSaved), "downloadedmaps/test_%08x.map", m_MapCrc);
	EXPECT_EQ(ReadFile(aSaved), ReadFile("maps/test.map"));
	EXPECT_EQ(m_pPlayer->Play(), -1); // no ticks at all
	EXPECT_TRUE(Printed("demo_player: empty demo"));
}

TEST_F(Demo, SnapshotThatCannotBeCodedLeavesTheStreamConsistent)
{
	ASSERT_EQ(Start(), 0);
	RecordSnapshot(10, MakeSnapshot(1));
	// Random item data does not fit the 64 KiB coding buffer.
	CSnapshotBuilder Builder;
	// 60 items of 250 ints are 60000 bytes, less than 64 KiB; packing makes large ints longer than
	// 4 bytes, which is what overflows the buffer. The fixed seed keeps the outcome the same.
	std::mt19937 Random(7);
	for(int i = 0; i < 60; i++)
	{
		int *pData = static_cast<int *>(Builder.NewItem(6, i, 1000));
		for(int k = 0; k < 250; k++)
			pData[k] = (int)Random();
	}
	std::vector<int> vHuge(CSnapshot::MAX_SIZE / 4 + 1);
	vHuge.resize(Builder.Finish(vHuge.data()) / 4);
	RecordSnapshot(12, vHuge);
	EXPECT_TRUE(Printed("demo_recorder: error during intpack compression"));
	// The snapshot at 12 was dropped, so this one has to be coded against the one at 10. Coded
	// against 12, it could not be rebuilt, as the player never sees 12.
	RecordSnapshot(14, MakeSnapshot(3));
	ASSERT_EQ(m_pRecorder->Stop(), 0);

	ASSERT_EQ(Load(), 0);
	PlayAll();
	ASSERT_EQ(m_Listener.m_vPlayed.size(), 2u);
	const std::vector<int> vLast = MakeSnapshot(3);
	EXPECT_EQ(m_Listener.m_vPlayed[1].m_Tick, 14);
	EXPECT_EQ(m_Listener.m_vPlayed[1].m_vData, CBytes(reinterpret_cast<const unsigned char *>(vLast.data()), reinterpret_cast<const unsigned char *>(vLast.data() + vLast.size())));
}

} // namespace
