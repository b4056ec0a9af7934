/*
 * Pins down how much the packer accepts, how it behaves once it has failed, and what the unpacker
 * reads back from good and bad bytes. The packer tests use FillTo to leave a chosen number of free
 * bytes, add one more item and look at the error flag and the size, while Written gives the bytes
 * behind a starting offset. The unpacker tests read in the order of writing, since the bytes carry
 * no field types, and keep reading after a failure to show that the error stays.
 */
#include <engine/shared/packer.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

// The explicit length keeps NUL bytes in the result, which the comparisons with a trailing NUL
// rely on. From must not exceed the packer's size.
static std::string Written(const CPacker &Packer, int From)
{
	return std::string((const char *)Packer.Data() + From, Packer.Size() - From);
}

// A packer with exactly FreeBytes bytes left.
static void FillTo(CPacker *pPacker, int FreeBytes)
{
	// FreeBytes must be at least 1, because AddRaw refuses a block that would fill the whole
	// buffer.
	const std::vector<unsigned char> Filler(CPacker::PACKER_BUFFER_SIZE - FreeBytes, 'f');
	pPacker->Reset();
	pPacker->AddRaw(Filler.data(), (int)Filler.size());
	// A failed assertion here leaves only this helper; the calling test runs on.
	ASSERT_FALSE(pPacker->Error());
}

// The six bytes are needed whatever the value: 0 is refused with 5 left although it packs into one
// byte. INT_MIN takes five bytes, so 6 free bytes become 1.
TEST(Packer, AddIntNeedsSixFreeBytes)
{
	CPacker Packer;
	FillTo(&Packer, 5);
	Packer.AddInt(0);
	EXPECT_TRUE(Packer.Error());
	EXPECT_EQ(Packer.Size(), CPacker::PACKER_BUFFER_SIZE - 5);

	FillTo(&Packer, 6);
	Packer.AddInt(INT_MIN);
	EXPECT_FALSE(Packer.Error());
	EXPECT_EQ(Packer.Size(), CPacker::PACKER_BUFFER_SIZE - 1);
}

TEST(Packer, ErrorIsStickyUntilReset)
{
	CPacker Packer;
	FillTo(&Packer, 5);
	Packer.AddInt(1);
	// The empty string needs one byte and so does the raw byte, so both would fit into the 5 left;
	// only the earlier error keeps them out.
	Packer.AddString("", 0);
	Packer.AddRaw("x", 1);
	EXPECT_TRUE(Packer.Error());
	EXPECT_EQ(Packer.Size(), CPacker::PACKER_BUFFER_SIZE - 5);

	Packer.Reset();
	EXPECT_FALSE(Packer.Error());
	EXPECT_EQ(Packer.Size(), 0);
	Packer.AddInt(1);
	EXPECT_EQ(Written(Packer, 0), "\x01");
}

TEST(Packer, AddRawNeverFillsTheBuffer)
{
	// As large as the largest accepted or refused size in the table, so the pointer covers every
	// positive row.
	const std::vector<unsigned char> Block(CPacker::PACKER_BUFFER_SIZE, 'b');
	const struct
	{
		int m_Size;
		bool m_Error;
	} aRows[] = {
		{CPacker::PACKER_BUFFER_SIZE, true},
		{CPacker::PACKER_BUFFER_SIZE - 1, false},
		{0, false},
		{-1, true},
		{INT_MIN, true},
	};
	for(const auto &Row : aRows)
	{
		CPacker Packer;
		Packer.AddRaw(Block.data(), Row.m_Size);
		EXPECT_EQ(Packer.Error(), Row.m_Error) << Row.m_Size;
		EXPECT_EQ(Packer.Size(), Row.m_Error ? 0 : Row.m_Size);
	}
	CPacker Packer;
	// One free byte and one byte to add: the block would fit exactly, and that is already too much
	// for AddRaw.
	FillTo(&Packer, 1);
	Packer.AddRaw(Block.data(), 1);
	EXPECT_TRUE(Packer.Error());
}

TEST(Packer, AddStringLimitsAndFits)
{
	const std::string Fits(CPacker::PACKER_BUFFER_SIZE - 1, 's');
	const std::string TooLong(CPacker::PACKER_BUFFER_SIZE, 's');
	// Unlike AddRaw, a string may use the last byte: "abc" and its NUL fill 4 free bytes, "abcd"
	// would need 5. In the last row the text has 10 bytes, the limit cuts it to 9, and with the
	// NUL that is still more than 8.
	const struct
	{
		int m_FreeBytes;
		std::string m_Text;
		// Counted in bytes without the NUL; zero or a negative number means no limit.
		int m_Limit;
		bool m_Error;
		std::string m_Written; // without the NUL
	} aRows[] = {
		{2048, "abcdef", 3, false, "abc"},
		{2048, "abcdef", 0, false, "abcdef"},
		{2048, "abcdef", -5, false, "abcdef"},
		{2048, "abc", 10, false, "abc"},
		{2048, Fits, 0, false, Fits},
		{2048, TooLong, 0, true, ""},
		{2048, TooLong, 2048, true, ""},
		{2048, TooLong, 2047, false, Fits},
		// A two-byte character across the limit is left out whole.
		{2048, "ab\xC3\xA9"
		       "cd",
			3, false, "ab"},
		{2048, "ab\xC3\xA9"
		       "cd",
			4, false, "ab\xC3\xA9"},
		{2048, "a\xE2\x82\xAC", 3, false, "a"},
		{2048, "\xF0\x9F\x99\x82", 3, false, ""},
		// Stray continuation bytes are not a sequence to keep whole.
		{2048, "a\x80\x80", 2, false, "a\x80"},
		{4, "abc", 0, false, "abc"},
		{4, "abcd", 0, true, ""},
		// The cut happens before the fit test: it may make the text fit.
		{8, "abcdefg\xC3\xA9", 8, false, "abcdefg"},
		{8, "abcdefg\xE2\x82\xAC", 9, false, "abcdefg"},
		{8, "abcdefg\xC3\xA9x", 9, true, ""},
	};
	for(const auto &Row : aRows)
	{
		CPacker Packer;
		FillTo(&Packer, Row.m_FreeBytes);
		const int Start = Packer.Size();
		Packer.AddString(Row.m_Text.c_str(), Row.m_Limit);
		EXPECT_EQ(Packer.Error(), Row.m_Error) << Row.m_Text.substr(0, 16) << " limit " << Row.m_Limit;
		if(!Row.m_Error)
		{
			EXPECT_EQ(Written(Packer, Start), Row.m_Written + std::string(1, '\0')) << Row.m_Limit;
		}
	}
}

TEST(Unpacker, ReadsWhatThePackerWrote)
{
	CPacker Packer;
	Packer.AddInt(-65);
	Packer.AddString("hello", 0);
	Packer.AddRaw("\x00\x01\x02", 3);
	Packer.AddInt(INT_MAX);
	Packer.AddString("", 0);
	ASSERT_FALSE(Packer.Error());

	std::vector<unsigned char> Buffer(Packer.Data(), Packer.Data() + Packer.Size());
	CUnpacker Unpacker;
	Unpacker.Reset(Buffer.data(), (int)Buffer.size());
	EXPECT_EQ(Unpacker.GetInt(), -65);
	EXPECT_STREQ(Unpacker.GetString(), "hello");
	const unsigned char *pRaw = Unpacker.GetRaw(3);
	ASSERT_NE(pRaw, nullptr);
	// The raw bytes begin with a NUL, so both sides need the length 3 to be compared in full.
	EXPECT_EQ(std::string((const char *)pRaw, 3), std::string("\x00\x01\x02", 3));
	EXPECT_EQ(Unpacker.GetInt(), INT_MAX);
	EXPECT_STREQ(Unpacker.GetString(), "");
	EXPECT_FALSE(Unpacker.Error());

	// At the end: a string reads empty, an integer is an error.
	EXPECT_STREQ(Unpacker.GetString(), "");
	EXPECT_FALSE(Unpacker.Error());
	EXPECT_EQ(Unpacker.GetInt(), 0);
	EXPECT_TRUE(Unpacker.Error());
}

TEST(Unpacker, ReadErrors)
{
	struct CCase
	{
		const char *m_pName;
		std::string m_Bytes;
		void (*m_pfnRead)(CUnpacker *pUnpacker);
	};
	// The bytes 0x80 and 0xBF announce another byte that is not there, which makes the integer
	// truncated.
	const CCase aCases[] = {
		{"empty buffer int", "", [](CUnpacker *p) { EXPECT_EQ(p->GetInt(), 0); }},
		{"truncated int", "\x80", [](CUnpacker *p) { EXPECT_EQ(p->GetInt(), 0); }},
		{"truncated long int", "\xBF\xFF\xFF\xFF", [](CUnpacker *p) { EXPECT_EQ(p->GetInt(), 0); }},
		{"unterminated string", "abc", [](CUnpacker *p) { EXPECT_STREQ(p->GetString(), ""); }},
		{"negative raw size", "abc", [](CUnpacker *p) { EXPECT_EQ(p->GetRaw(-1), nullptr); }},
		{"raw past the end", "abc", [](CUnpacker *p) { EXPECT_EQ(p->GetRaw(4), nullptr); }},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		std::string Bytes = Case.m_Bytes;
		CUnpacker Unpacker;
		Unpacker.Reset(Bytes.data(), (int)Bytes.size());
		Case.m_pfnRead(&Unpacker);
		EXPECT_TRUE(Unpacker.Error());
		// Once failed, every read gives its empty value, even of valid bytes.
		EXPECT_EQ(Unpacker.GetInt(), 0);
		EXPECT_STREQ(Unpacker.GetString(), "");
		EXPECT_EQ(Unpacker.GetRaw(0), nullptr);
	}

	std::string Bytes = "abc";
	CUnpacker Unpacker;
	Unpacker.Reset(Bytes.data(), (int)Bytes.size());
	EXPECT_NE(Unpacker.GetRaw(3), nullptr);
	EXPECT_FALSE(Unpacker.Error());
	// With a negative size even a read of zero bytes fails, though the same read asks for nothing.
	Unpacker.Reset(Bytes.data(), -1);
	EXPECT_EQ(Unpacker.GetRaw(0), nullptr);
	EXPECT_TRUE(Unpacker.Error());
}

TEST(Unpacker, SanitisingFlags)
{
	// The literal is split because a hex escape takes every hex digit that follows, and 'e' is
	// one.
	const std::string Controls = "a\tb\nc\rd\x01"
				     "e\x1f";
	// With both sanitising flags, tabs and line ends stay as with SANITIZE alone. Sanitising comes
	// before skipping: "\x01\x02z\x03" turns into two blanks, "z" and a blank, and then loses the
	// leading blanks only.
	const struct
	{
		int m_Flags;
		std::string m_In;
		std::string m_Out;
	} aRows[] = {
		{0, Controls, Controls},
		{CUnpacker::SANITIZE, Controls, "a\tb\nc\rd e "},
		{CUnpacker::SANITIZE_CC, Controls, "a b c d e "},
		{CUnpacker::SANITIZE | CUnpacker::SANITIZE_CC, Controls, "a\tb\nc\rd e "},
		{CUnpacker::SKIP_START_WHITESPACES, "  x", "x"},
		{CUnpacker::SKIP_START_WHITESPACES, "\xC2\xA0\xE2\x80\x8B\tx y", "x y"},
		{CUnpacker::SKIP_START_WHITESPACES, "   ", ""},
		{CUnpacker::SANITIZE_CC | CUnpacker::SKIP_START_WHITESPACES, "\x01\x02z\x03", "z "},
	};
	for(const auto &Row : aRows)
	{
		// The second string shows that a read moves past the first one's own NUL, however much of
		// its text was skipped.
		std::string Bytes = Row.m_In + std::string(1, '\0') + "next";
		Bytes.push_back('\0');
		CUnpacker Unpacker;
		Unpacker.Reset(Bytes.data(), (int)Bytes.size());
		EXPECT_EQ(std::string(Unpacker.GetString(Row.m_Flags)), Row.m_Out) << "flags " << Row.m_Flags;
		EXPECT_STREQ(Unpacker.GetString(0), "next");
		EXPECT_FALSE(Unpacker.Error());
	}
}
