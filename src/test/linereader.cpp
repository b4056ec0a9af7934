#include "test_helpers.h"

#include <base/system.h>
#include <engine/shared/linereader.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

static std::vector<std::string> ReadLines(const std::string &Contents)
{
	CTempDir Dir;
	const std::string Path = Dir.File("lines.txt");
	{
		std::ofstream Out(Path, std::ios::binary);
		Out << Contents;
	}
	IOFILE File = io_open(Path.c_str(), IOFLAG_READ);
	EXPECT_NE(File, nullptr);
	std::vector<std::string> vLines;
	if(!File)
		return vLines;
	CLineReader Reader;
	Reader.Init(File);
	while(const char *pLine = Reader.NextLine())
		vLines.emplace_back(pLine);
	EXPECT_EQ(Reader.NextLine(), nullptr);
	io_close(File);
	return vLines;
}

// What the reader must give: lines split at CR LF, CR or LF, each cut into pieces of
// at most 4095 characters, and a last line without an end unless it is empty.
static std::vector<std::string> ExpectedLines(const std::string &Contents)
{
	const size_t MaxPiece = CLineReader::BUFFER_SIZE - 1;
	std::vector<std::string> vLines;
	auto AddLine = [&](const std::string &Line) {
		if(Line.empty())
			vLines.push_back(Line);
		for(size_t i = 0; i < Line.size(); i += MaxPiece)
			vLines.push_back(Line.substr(i, MaxPiece));
	};
	std::string Line;
	for(size_t i = 0; i < Contents.size(); i++)
	{
		const char c = Contents[i];
		if(c != '\r' && c != '\n')
		{
			Line += c;
			continue;
		}
		if(c == '\r' && i + 1 < Contents.size() && Contents[i + 1] == '\n')
			i++;
		AddLine(Line);
		Line.clear();
	}
	if(!Line.empty())
		AddLine(Line);
	return vLines;
}

TEST(LineReader, PlainRows)
{
	EXPECT_EQ(ReadLines("a\nb\r\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
	EXPECT_EQ(ReadLines(""), std::vector<std::string>{});
	EXPECT_EQ(ReadLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
	EXPECT_EQ(ReadLines("\r\n\r\r\n"), (std::vector<std::string>{"", "", ""}));
	EXPECT_EQ(ReadLines("\n\r"), (std::vector<std::string>{"", ""}));
}

TEST(LineReader, LongLinesAtTheBufferBoundary)
{
	// A 4095-character line puts the CR of its CR LF on the last byte of the first fill.
	const std::string Line4095(4095, 'x');
	EXPECT_EQ(ReadLines(Line4095 + "\r\nnext\r\n"), (std::vector<std::string>{Line4095, "next"}));

	// Longer lines come in pieces, and no character is lost between them.
	std::string Long;
	for(int i = 0; i < 9000; i++)
		Long += (char)('a' + i % 26);
	const std::vector<std::string> vPieces = ReadLines(Long + "\nend");
	ASSERT_EQ(vPieces.size(), 4u);
	EXPECT_EQ(vPieces[0], Long.substr(0, 4095));
	EXPECT_EQ(vPieces[1], Long.substr(4095, 4095));
	EXPECT_EQ(vPieces[2], Long.substr(8190));
	EXPECT_EQ(vPieces[3], "end");
}

TEST(LineReader, EveryEndingAtEveryBoundary)
{
	// Each file starts with a line whose length moves its ending across the end of the
	// first fill, then mixes short and long lines so later refills split endings too.
	const char *const apEndings[] = {"\n", "\r", "\r\n"};
	std::mt19937 Random(12345);
	const int aLengths[] = {0, 1, 2, 4093, 4094, 4095, 4096, 4097, 8190, 8191};
	for(int First = 4090; First <= 4100; First++)
	{
		for(const char *pEnding : apEndings)
		{
			std::string Contents(First, 'f');
			Contents += pEnding;
			for(int i = 0; i < 12; i++)
			{
				const int Length = i % 2 ? aLengths[Random() % 10] : (int)(Random() % 3000);
				for(int k = 0; k < Length; k++)
					Contents += (char)('a' + (Random() % 26));
				Contents += apEndings[Random() % 3];
			}
			if(Random() % 2)
				Contents += "tail";
			EXPECT_EQ(ReadLines(Contents), ExpectedLines(Contents)) << "first line " << First;
		}
	}
}
