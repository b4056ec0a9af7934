/*
 * Tests the datafile writer and reader against each other and against bytes worked out by hand. A
 * writer gathers items and blocks, is given a path through OpenPath and completes the file in
 * Finish; a reader then opens the path and hands out items, blocks and hashes. ReadBytes, IntAt
 * and SetIntAt let a test look at or damage single fields, at offsets that follow from the layout
 * SmallFile produces. Files live in a temporary folder that belongs to one test, so no state
 * passes between tests.
 */
#include "test_helpers.h"

#include <base/system.h>
#include <engine/shared/datafile.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

typedef std::vector<unsigned char> CBytes;

static CBytes ReadBytes(const std::string &Path)
{
	CBytes vData;
	IOFILE File = io_open(Path.c_str(), IOFLAG_READ);
	if(!File)
		return vData;
	unsigned char aBuffer[4096];
	unsigned Got;
	while((Got = io_read(File, aBuffer, sizeof(aBuffer))) > 0)
		vData.insert(vData.end(), aBuffer, aBuffer + Got);
	io_close(File);
	return vData;
}

static void WriteBytes(const std::string &Path, const CBytes &vData)
{
	IOFILE File = io_open(Path.c_str(), IOFLAG_WRITE);
	// A failed ASSERT returns from this helper only; the calling test runs on and has to notice
	// the damage in its own checks.
	ASSERT_TRUE(File);
	io_write(File, vData.data(), vData.size());
	io_close(File);
}

// The signature followed by little-endian int32 values.
static CBytes FileBytes(const char *pSignature, std::initializer_list<int> Values)
{
	CBytes vData(pSignature, pSignature + 4);
	for(const int Value : Values)
		for(int Shift = 0; Shift < 32; Shift += 8)
			vData.push_back(((unsigned)Value >> Shift) & 0xff);
	return vData;
}

// The top byte is made unsigned before the shift by 24, since a byte of 0x80 or more would
// otherwise reach the sign bit of an int. FF FF FF FF reads as -1.
static int IntAt(const CBytes &vData, size_t Offset)
{
	return (int)(vData[Offset] | vData[Offset + 1] << 8 | vData[Offset + 2] << 16 | (unsigned)vData[Offset + 3] << 24);
}

static void SetIntAt(CBytes *pData, size_t Offset, int Value)
{
	for(int i = 0; i < 4; i++)
		(*pData)[Offset + i] = ((unsigned)Value >> (i * 8)) & 0xff;
}

static void StderrSink(const char *pLine)
{
	fprintf(stderr, "%s\n", pLine);
}

TEST(Datafile, EmptyWriterWritesOnlyTheHeader)
{
	CTempDir Dir;
	const std::string Path = Dir.File("empty.map");
	CDataFileWriter Writer;
	ASSERT_TRUE(Writer.OpenPath(Path.c_str()));
	EXPECT_EQ(Writer.Finish(), 0);

	const CBytes vData = ReadBytes(Path);
	// The header is 36 bytes: the signature and eight ints. The ints are version 4, two sizes that
	// leave out the first 16 bytes (36 - 16 = 20), then the counts of types, items and blocks, and
	// the sizes of the item and data areas.
	EXPECT_EQ(vData, FileBytes("DATA", {4, 20, 20, 0, 0, 0, 0, 0}));

	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenPath(Path.c_str()));
	EXPECT_EQ(Reader.NumItems(), 0);
	EXPECT_EQ(Reader.NumData(), 0);
	EXPECT_EQ(Reader.Crc(), (unsigned)crc32(0, vData.data(), vData.size()));
	EXPECT_EQ(sha256_compare(Reader.Sha256(), sha256_digest(vData.data(), vData.size())), 0);
}

// The file is 36 + 12 + 4 + 16 = 68 bytes, so both size fields hold 68 - 16 = 52. The item takes
// 16 of them: 4 for type and id packed as 3 << 16 | 7, 4 for the payload size and 8 for the
// payload.
TEST(Datafile, OneItemFileByteForByte)
{
	CTempDir Dir;
	const std::string Path = Dir.File("one.map");
	CDataFileWriter Writer;
	const int aPayload[] = {11, 22};
	EXPECT_EQ(Writer.AddItem(3, 7, sizeof(aPayload), aPayload), 0);
	ASSERT_TRUE(Writer.OpenPath(Path.c_str()));
	EXPECT_EQ(Writer.Finish(), 0);

	// Header, type record {3, 0, 1}, item offset 0, then key, size and payload.
	EXPECT_EQ(ReadBytes(Path), FileBytes("DATA", {4, 52, 52, 1, 1, 0, 16, 0, 3, 0, 1, 0, 3 << 16 | 7, 8, 11, 22}));
}

// AddItem returns the adding index, but the file groups items by type, so a reader's index can
// differ: the type-2 item was added third and reads back as item 0.
TEST(Datafile, ItemsComeBackGroupedByTypeInAddingOrder)
{
	CTempDir Dir;
	const std::string Path = Dir.File("items.map");
	CDataFileWriter Writer;
	ASSERT_TRUE(Writer.OpenPath(Path.c_str()));
	const int aTypes[] = {5, 5, 2, 5};
	for(int i = 0; i < 4; i++)
	{
		const int aPayload[] = {100 + i, -i};
		EXPECT_EQ(Writer.AddItem(aTypes[i], 10 + i, sizeof(aPayload), aPayload), i);
	}
	ASSERT_EQ(Writer.Finish(), 0);

	// Type records by increasing type: {2, 0, 1}, {5, 1, 3}.
	const CBytes vData = ReadBytes(Path);
	const int aWantedTypes[] = {2, 0, 1, 5, 1, 3};
	for(int i = 0; i < 6; i++)
		EXPECT_EQ(IntAt(vData, 36 + i * 4), aWantedTypes[i]);

	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenPath(Path.c_str()));
	ASSERT_EQ(Reader.NumItems(), 4);
	int Start, Num;
	Reader.GetType(2, &Start, &Num);
	EXPECT_EQ(Start, 0);
	EXPECT_EQ(Num, 1);
	Reader.GetType(5, &Start, &Num);
	EXPECT_EQ(Start, 1);
	EXPECT_EQ(Num, 3);
	Reader.GetType(9, &Start, &Num);
	EXPECT_EQ(Start, 0);
	EXPECT_EQ(Num, 0);

	// File order: the type-2 item, then the type-5 items as they were added.
	const int aWantedAdded[] = {2, 0, 1, 3};
	for(int i = 0; i < 4; i++)
	{
		int Type, Id;
		const int *pItem = static_cast<const int *>(Reader.GetItem(i, &Type, &Id));
		ASSERT_TRUE(pItem);
		EXPECT_EQ(Type, aTypes[aWantedAdded[i]]);
		EXPECT_EQ(Id, 10 + aWantedAdded[i]);
		EXPECT_EQ(pItem[0], 100 + aWantedAdded[i]);
		EXPECT_EQ(Reader.GetItemSize(i), 8);
	}
	EXPECT_EQ(static_cast<const int *>(Reader.FindItem(5, 13))[0], 103);
	// Id 12 exists, but under type 2; a lookup has to match both.
	EXPECT_EQ(Reader.FindItem(5, 12), nullptr);

	int Type = -1, Id = -1;
	// Past the end, the out parameters are set to 0 and not left at -1. The call with index -1
	// shows that null out parameters are accepted.
	EXPECT_EQ(Reader.GetItem(4, &Type, &Id), nullptr);
	EXPECT_EQ(Type, 0);
	EXPECT_EQ(Id, 0);
	EXPECT_EQ(Reader.GetItem(-1, nullptr, nullptr), nullptr);
}

TEST(Datafile, LargeBlockRoundTripsAndInflatesWithAnotherZlibReader)
{
	CTempDir Dir;
	const std::string Path = Dir.File("block.map");
	CBytes vBlock(100000);
	for(size_t i = 0; i < vBlock.size(); i++)
		vBlock[i] = (unsigned char)((i * 7) ^ (i >> 5));
	CDataFileWriter Writer;
	ASSERT_TRUE(Writer.OpenPath(Path.c_str()));
	const int Empty = Writer.AddData(0, nullptr);
	const int Index = Writer.AddData(vBlock.size(), vBlock.data());
	ASSERT_EQ(Writer.Finish(), 0);

	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenPath(Path.c_str()));
	ASSERT_EQ(Reader.NumData(), 2);
	EXPECT_EQ(Reader.GetDataSize(Empty), 0);
	// An empty block still gives a pointer, so null can stand for an index that does not exist.
	EXPECT_NE(Reader.GetData(Empty), nullptr);
	ASSERT_EQ(Reader.GetDataSize(Index), 100000);
	const unsigned char *pData = static_cast<const unsigned char *>(Reader.GetData(Index));
	ASSERT_TRUE(pData);
	EXPECT_EQ(CBytes(pData, pData + 100000), vBlock);
	EXPECT_EQ(Reader.GetData(2), nullptr);
	EXPECT_EQ(Reader.GetData(-1), nullptr);

	// The layout as an independent reader sees it, inflated by Python's zlib.
	const std::string Script = Dir.File("inflate.py");
	// Finds the block from the header alone: after 36 bytes come the type records (12 each), item
	// offsets, block offsets, block sizes, items and then blocks. The data size is appended as a
	// third offset, because block 1 is the last one and has no next offset to end at. The script
	// prints whether the file length is the size field + 16, then the inflated length, the size
	// from the table and the hash.
	const char *pScript =
		"import hashlib, struct, sys, zlib\n"
		"d = open(sys.argv[1], 'rb').read()\n"
		"h = struct.unpack('<4s8i', d[:36])\n"
		"types, items, blocks, item_size, data_size = h[4:9]\n"
		"p = 36 + types * 12 + items * 4\n"
		"offsets = struct.unpack('<%di' % blocks, d[p:p + blocks * 4]) + (data_size,)\n"
		"sizes = struct.unpack('<%di' % blocks, d[p + blocks * 4:p + blocks * 8])\n"
		"start = p + blocks * 8 + item_size\n"
		"b = zlib.decompress(d[start + offsets[1]:start + offsets[2]])\n"
		"print(len(d) == h[2] + 16, len(b), sizes[1], hashlib.sha256(b).hexdigest())\n";
	WriteBytes(Script, CBytes(pScript, pScript + str_length(pScript)));
	int ExitCode;
	const std::string Output = RunCommand("python3 '" + Script + "' '" + Path + "'", &ExitCode);
	const SHA256_SUM Wanted = sha256_digest(vBlock.data(), vBlock.size());
	char aWanted[SHA256_MAXSTRSIZE];
	sha256_to_hex(&Wanted, aWanted, sizeof(aWanted));
	EXPECT_EQ(ExitCode, 0);
	EXPECT_EQ(Output, std::string("True 100000 100000 ") + aWanted + "\n");
}

// A version-4 file with one item of 4 bytes and one block of 64 bytes: header
// 36, tables 36 (type record 12, item offset 4, data offset 4, data size 4,
// item 12), then the block.
static CBytes SmallFile(const CTempDir &Dir)
{
	const std::string Path = Dir.File("small.map");
	CDataFileWriter Writer;
	const int Value = 77;
	Writer.AddItem(1, 0, sizeof(Value), &Value);
	CBytes vBlock(64);
	for(size_t i = 0; i < vBlock.size(); i++)
		vBlock[i] = (unsigned char)(i + 1);
	Writer.AddData(vBlock.size(), vBlock.data());
	// EXPECT is used because ASSERT needs a function that returns void. Callers rely on small.map
	// staying in the folder after this returns.
	EXPECT_TRUE(Writer.OpenPath(Path.c_str()));
	EXPECT_EQ(Writer.Finish(), 0);
	return ReadBytes(Path);
}

// Byte positions in SmallFile's output: the type record lies at 36, the item offset at 48, the
// block's offset at 52, its size at 56, the item at 60 and the block at 72. They hold for one
// type, one item and one block; adding anything to SmallFile moves them.
enum
{
	SMALL_TABLES = 36,
	SMALL_DATA_START = 36 + SMALL_TABLES,
	SMALL_ITEM_OFFSET = 36 + 12,
	SMALL_DATA_OFFSET = 36 + 16,
	SMALL_DATA_SIZE = 36 + 20,
};

TEST(Datafile, BadFilesFailToOpenWithTheirMessage)
{
	CTempDir Dir;
	const CBytes vGood = SmallFile(Dir);
	ASSERT_EQ(IntAt(vGood, 28), 12);
	const int StoredSize = IntAt(vGood, 32);

	struct CCase
	{
		const char *m_pName;
		std::function<void(CBytes *)> m_Damage;
		std::string m_Message;
	};
	// Offsets below 36 are header fields, and 36, 40 and 44 are the type record's type, start and
	// count. With 1000 items the tables need 36 + 999 * 4 = 4032 bytes. An item moved to offset 8
	// of a 12-byte area has no room for its key and size. The last case asks for one byte more
	// than 1032 times the stored size, which is the most that deflate can yield.
	const CCase aCases[] = {
		{"signature", [](CBytes *p) { (*p)[0] = 'X'; }, "wrong signature. 58 41 54 41"},
		{"version", [](CBytes *p) { SetIntAt(p, 4, 5); }, "wrong version. version=5"},
		{"negative item count", [](CBytes *p) { SetIntAt(p, 20, -1); }, "unable to load file, invalid file information"},
		{"negative data size", [](CBytes *p) { SetIntAt(p, 32, -4); }, "unable to load file, invalid file information"},
		{"huge tables", [](CBytes *p) { SetIntAt(p, 16, 0x7fffffff); }, "unable to load file, invalid file information"},
		{"cut in the header", [](CBytes *p) { p->resize(20); }, "couldn't load the whole thing, wanted=36 got=20"},
		{"cut in the items", [](CBytes *p) { p->resize(36 + 30); }, "couldn't load the whole thing, wanted=36 got=30"},
		{"tables past the end", [](CBytes *p) { SetIntAt(p, 20, 1000); }, "couldn't load the whole thing, wanted=4032 got=" + std::to_string(vGood.size() - 36)},
		{"type range past the items", [](CBytes *p) { SetIntAt(p, 44, 2); }, "unable to load file, invalid file information"},
		{"type out of range", [](CBytes *p) { SetIntAt(p, 36, 0x10000); }, "unable to load file, invalid file information"},
		{"item past its area", [](CBytes *p) { SetIntAt(p, SMALL_ITEM_OFFSET, 8); }, "unable to load file, invalid file information"},
		{"negative item offset", [](CBytes *p) { SetIntAt(p, SMALL_ITEM_OFFSET, -4); }, "unable to load file, invalid file information"},
		{"block past its area", [=](CBytes *p) { SetIntAt(p, SMALL_DATA_OFFSET, StoredSize + 1); }, "unable to load file, invalid file information"},
		{"data area past the end", [=](CBytes *p) { SetIntAt(p, 32, StoredSize + 1); }, "unable to load file, invalid file information"},
		{"negative block size", [](CBytes *p) { SetIntAt(p, SMALL_DATA_SIZE, -1); }, "unable to load file, invalid file information"},
		{"inflates beyond zlib", [=](CBytes *p) { SetIntAt(p, SMALL_DATA_SIZE, StoredSize * 1032 + 1); }, "unable to load file, invalid file information"},
	};

	const std::string GoodPath = Dir.File("small.map");
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CBytes vBad = vGood;
		Case.m_Damage(&vBad);
		const std::string BadPath = Dir.File("bad.map");
		WriteBytes(BadPath, vBad);

		CDataFileReader Reader;
		ASSERT_TRUE(Reader.OpenPath(GoodPath.c_str()));
		CLogCapture Capture;
		EXPECT_FALSE(Reader.OpenPath(BadPath.c_str()));
		EXPECT_TRUE(Capture.HasMessage("datafile", Case.m_Message.c_str()));
		// The file that was open stays open and whole.
		EXPECT_EQ(Reader.NumItems(), 1);
		EXPECT_EQ(static_cast<const int *>(Reader.FindItem(1, 0))[0], 77);
		EXPECT_EQ(Reader.GetDataSize(0), 64);
		EXPECT_EQ(static_cast<const unsigned char *>(Reader.GetData(0))[63], 64);
	}
}

// Just the four signature bytes are swapped; the ints stay little-endian. The size set here is
// exactly 1032 times the stored size, one less than the value refused in the test above. The block
// is not loaded, as its data does not inflate to that length.
TEST(Datafile, ReversedSignatureAndLimitRatioOpen)
{
	CTempDir Dir;
	CBytes vData = SmallFile(Dir);
	mem_copy(vData.data(), "ATAD", 4);
	// The largest ratio zlib can reach is still accepted.
	SetIntAt(&vData, SMALL_DATA_SIZE, IntAt(vData, 32) * 1032);
	const std::string Path = Dir.File("atad.map");
	WriteBytes(Path, vData);
	CDataFileReader Reader;
	EXPECT_TRUE(Reader.OpenPath(Path.c_str()));
	EXPECT_EQ(Reader.NumItems(), 1);
}

// Bytes of 0xff are no zlib stream, but the tables are untouched, so the open succeeds and the
// damage shows up at GetData, which gives 64 zero bytes and not null.
TEST(Datafile, CorruptBlockComesBackZeroFilled)
{
	CTempDir Dir;
	CBytes vData = SmallFile(Dir);
	for(size_t i = SMALL_DATA_START; i < vData.size(); i++)
		vData[i] = 0xff;
	const std::string Path = Dir.File("corrupt.map");
	WriteBytes(Path, vData);

	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenPath(Path.c_str()));
	const unsigned char *pData = static_cast<const unsigned char *>(Reader.GetData(0));
	ASSERT_TRUE(pData);
	EXPECT_EQ(CBytes(pData, pData + Reader.GetDataSize(0)), CBytes(64, 0));
}

// Without a size table, a block's size is the distance to the next offset, or to the end of the
// data area for the last one: 4 - 0 = 4 and 6 - 4 = 2. The file has 36 + 8 + 6 = 50 bytes, hence
// 50 - 16 = 34, and 34 less the 6 data bytes gives 28.
TEST(Datafile, Version3BlocksAreRaw)
{
	CTempDir Dir;
	// No item, two raw blocks of 4 and 2 bytes, no data sizes table.
	CBytes vData = FileBytes("DATA", {3, 34, 28, 0, 0, 2, 0, 6, 0, 4});
	vData.insert(vData.end(), {1, 2, 3, 4, 5, 6});
	const std::string Path = Dir.File("v3.map");
	WriteBytes(Path, vData);

	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenPath(Path.c_str()));
	ASSERT_EQ(Reader.NumData(), 2);
	EXPECT_EQ(Reader.GetDataSize(0), 4);
	EXPECT_EQ(Reader.GetDataSize(1), 2);
	const unsigned char *pData = static_cast<const unsigned char *>(Reader.GetData(1));
	EXPECT_EQ(CBytes(pData, pData + 2), CBytes({5, 6}));
}

TEST(Datafile, BlocksLoadAfterTheFileIsRemoved)
{
	CTempDir Dir;
	SmallFile(Dir);
	const std::string Path = Dir.File("small.map");
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenPath(Path.c_str()));
	ASSERT_EQ(fs_remove_file(Path.c_str()), 0);
	// The first load of the block comes after the removal, so the reader has to work from what it
	// opened and cannot go back to the path.
	const unsigned char *pData = static_cast<const unsigned char *>(Reader.GetData(0));
	ASSERT_TRUE(pData);
	EXPECT_EQ(pData[0], 1);
	EXPECT_EQ(pData[63], 64);
}

TEST(Datafile, ReplacedBlocksReportTheirSizeUntilUnloaded)
{
	CTempDir Dir;
	SmallFile(Dir);
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenPath(Dir.File("small.map").c_str()));

	unsigned char *pNew = static_cast<unsigned char *>(mem_alloc(1000));
	mem_zero(pNew, 1000);
	Reader.ReplaceData(0, pNew, 1000);
	EXPECT_EQ(Reader.GetData(0), pNew);
	EXPECT_EQ(Reader.GetDataSize(0), 1000);
	EXPECT_EQ(Reader.GetStoredDataSize(0), IntAt(ReadBytes(Dir.File("small.map")), 32));

	// Unloading drops the replacement: the size is 64 again and the next GetData gives the
	// original, whose first byte is 1 and not the 0 of the new buffer.
	Reader.UnloadData(0);
	EXPECT_EQ(Reader.GetDataSize(0), 64);
	EXPECT_EQ(static_cast<const unsigned char *>(Reader.GetData(0))[0], 1);

	// The reader owns what it is given, even for a block it does not have.
	Reader.ReplaceData(1, mem_alloc(16), 16);
	EXPECT_EQ(Reader.GetDataSize(1), 0);
}

TEST(Datafile, ClosedReaderAnswersEmpty)
{
	CDataFileReader Reader;
	EXPECT_FALSE(Reader.IsOpen());
	EXPECT_EQ(Reader.NumItems(), 0);
	EXPECT_EQ(Reader.NumData(), 0);
	EXPECT_EQ(Reader.GetData(0), nullptr);
	EXPECT_EQ(Reader.GetItemSize(0), 0);
	EXPECT_EQ(Reader.FindItem(0, 0), nullptr);
	// A closed reader reports a CRC of 0xffffffff but an all-zero hash, so the two differ in how
	// they show that no file is open.
	EXPECT_EQ(Reader.Crc(), 0xffffffffu);
	const SHA256_SUM Zero = {};
	EXPECT_EQ(sha256_compare(Reader.Sha256(), Zero), 0);
	EXPECT_TRUE(Reader.Close());
}

// Finish returns 1 without a path and keeps what was added, so the same writer can be given a path
// and finished again.
TEST(Datafile, WriterWithoutFileKeepsItsItems)
{
	CTempDir Dir;
	CDataFileWriter Writer;
	const int Value = 5;
	Writer.AddItem(1, 0, sizeof(Value), &Value);
	EXPECT_EQ(Writer.Finish(), 1);
	const std::string Path = Dir.File("late.map");
	ASSERT_TRUE(Writer.OpenPath(Path.c_str()));
	EXPECT_EQ(Writer.Finish(), 0);
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenPath(Path.c_str()));
	EXPECT_EQ(Reader.NumItems(), 1);
}

// Item 2999 has type 1 + 2999 % 3 = 3, since 2999 is 3 * 999 + 2. Block indexes follow the adding
// order, whereas items are regrouped by type and so are looked up by type and id.
TEST(Datafile, WriterTablesGrowPastTheOldLimit)
{
	CTempDir Dir;
	const std::string Path = Dir.File("many.map");
	CDataFileWriter Writer;
	for(int i = 0; i < 3000; i++)
	{
		Writer.AddItem(1 + i % 3, i, sizeof(i), &i);
		Writer.AddData(sizeof(i), &i);
	}
	ASSERT_TRUE(Writer.OpenPath(Path.c_str()));
	ASSERT_EQ(Writer.Finish(), 0);
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.OpenPath(Path.c_str()));
	EXPECT_EQ(Reader.NumItems(), 3000);
	ASSERT_EQ(Reader.NumData(), 3000);
	EXPECT_EQ(static_cast<const int *>(Reader.GetData(2999))[0], 2999);
	EXPECT_EQ(static_cast<const int *>(Reader.FindItem(3, 2999))[0], 2999);
}

// Payload sizes must be multiples of 4, so 6 bytes stop the process, and so does type 0xffff.
// EXPECT_DEATH matches what the child process writes to standard error, which is why the sink is
// added inside the block.
TEST(DatafileDeathTest, WriterMisuseStops)
{
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			CDataFileWriter Writer;
			const char aData[6] = {};
			Writer.AddItem(1, 0, sizeof(aData), aData);
		},
		R"(datafile\.cpp\([0-9]+\): incorrect boundary)");
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			CDataFileWriter Writer;
			Writer.AddItem(0xffff, 0, 0, nullptr);
		},
		R"(datafile\.cpp\([0-9]+\): incorrect type)");
}
