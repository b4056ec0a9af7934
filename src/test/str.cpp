/*
 * Checks the string helpers of the base library, mostly with tables of inputs and expected results
 * that a loop runs through. The tests share no state and can run in any order. Functions that take
 * a buffer size are given one smaller than the real array, so that a write past the size can be
 * seen, and functions that change text in place get a writable copy of the input.
 */
#include <base/system.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// A buffer with a guard byte after it, to catch any write past the given size.
struct CGuarded
{
	// Larger than the sizes used in the tests, at most 16, so the guard byte lies inside the array
	// and may be read.
	char m_aBuf[32];
	// Has to run before the call under test, as the guard check compares with this character.
	void Fill() { memset(m_aBuf, '#', sizeof(m_aBuf)); }
	// Looks at the first byte past the given size. With size 0 that is the first byte of the
	// buffer, so nothing at all may have been written.
	bool GuardIntact(int Size) const { return m_aBuf[Size] == '#'; }
};

TEST(Str, CopyTruncatesAndTerminates)
{
	// The size includes the terminator: size 4 leaves room for three characters, and size 6 holds
	// "hello" exactly.
	const struct
	{
		const char *m_pSrc;
		int m_Size;
		const char *m_pOut;
	} aRows[] = {
		{"hello", 4, "hel"},
		{"hello", 6, "hello"},
		{"hello", 1, ""},
		{"", 4, ""},
	};
	for(const auto &Row : aRows)
	{
		CGuarded Buf;
		Buf.Fill();
		str_copy(Buf.m_aBuf, Row.m_pSrc, Row.m_Size);
		EXPECT_STREQ(Buf.m_aBuf, Row.m_pOut) << Row.m_pSrc << " into " << Row.m_Size;
		EXPECT_TRUE(Buf.GuardIntact(Row.m_Size));
	}

	// A size of 0 writes nothing at all.
	CGuarded Buf;
	Buf.Fill();
	str_copy(Buf.m_aBuf, "abc", 0);
	EXPECT_TRUE(Buf.GuardIntact(0));
}

TEST(Str, CopyTruncatedTakesTheSmallerLimit)
{
	// The size counts the terminator and the maximum length does not. Size 16 with length 3 gives
	// three characters, size 3 with length 10 gives two.
	const struct
	{
		int m_Size;
		int m_MaxLength;
		const char *m_pOut;
	} aRows[] = {
		{16, 3, "abc"},
		{3, 10, "ab"},
		{16, 0, ""},
		{16, 10, "abcdef"},
	};
	for(const auto &Row : aRows)
	{
		CGuarded Buf;
		Buf.Fill();
		str_copy_truncated(Buf.m_aBuf, Row.m_Size, "abcdef", Row.m_MaxLength);
		EXPECT_STREQ(Buf.m_aBuf, Row.m_pOut) << Row.m_Size << "/" << Row.m_MaxLength;
		EXPECT_TRUE(Buf.GuardIntact(Row.m_Size));
	}
}

TEST(Str, ConcatStaysInsideTheBuffer)
{
	// The size is that of the whole buffer and not of the room left. With size 5, "hel" and "lo"
	// become "hell", four characters and the terminator.
	const struct
	{
		const char *m_pDst;
		const char *m_pSrc;
		int m_Size;
		const char *m_pOut;
	} aRows[] = {
		{"hel", "lo", 4, "hel"},
		{"hel", "lo", 6, "hello"},
		{"hel", "lo", 5, "hell"},
		{"", "abc", 4, "abc"},
		{"ab", "", 4, "ab"},
	};
	for(const auto &Row : aRows)
	{
		CGuarded Buf;
		Buf.Fill();
		// The longest start text fills bytes 0 to 3, so it does not touch the guard, which lies at
		// byte 4 or later.
		strcpy(Buf.m_aBuf, Row.m_pDst);
		str_concat(Buf.m_aBuf, Row.m_pSrc, Row.m_Size);
		EXPECT_STREQ(Buf.m_aBuf, Row.m_pOut) << Row.m_pDst << "+" << Row.m_pSrc << " in " << Row.m_Size;
		EXPECT_TRUE(Buf.GuardIntact(Row.m_Size));
	}

	// A destination without a terminator inside the size is terminated, not overrun.
	CGuarded Buf;
	Buf.Fill();
	// Four fill characters stay and byte 4 becomes the terminator, which leaves no room for "xyz".
	str_concat(Buf.m_aBuf, "xyz", 5);
	EXPECT_STREQ(Buf.m_aBuf, "####");
	EXPECT_TRUE(Buf.GuardIntact(5));
}

TEST(Str, FormatReportsCutText)
{
	CGuarded Buf;
	Buf.Fill();
	// A negative result means that text was cut; otherwise the result is the length without the
	// terminator.
	EXPECT_LT(str_format(Buf.m_aBuf, 8, "%s", "abcdefghijklmnopqrst"), 0);
	EXPECT_STREQ(Buf.m_aBuf, "abcdefg");
	EXPECT_TRUE(Buf.GuardIntact(8));

	// Exactly filling the buffer is not a cut.
	EXPECT_EQ(str_format(Buf.m_aBuf, 8, "%d-%s", 123, "abc"), 7);
	EXPECT_STREQ(Buf.m_aBuf, "123-abc");
	// "123-abcd" needs nine bytes and is cut to the same text as the call before, so the result is
	// the only sign of the difference.
	EXPECT_LT(str_format(Buf.m_aBuf, 8, "%d-%s", 123, "abcd"), 0);
	EXPECT_STREQ(Buf.m_aBuf, "123-abc");

	Buf.Fill();
	EXPECT_LT(str_format(Buf.m_aBuf, 0, "%s", "x"), 0);
	EXPECT_TRUE(Buf.GuardIntact(0));
}

TEST(Str, ToIntClampsToTheInt32Range)
{
	// Leading spaces and a sign are accepted and reading stops at the first other character. Text
	// without digits gives 0. A value out of range stops at the nearer limit instead of wrapping,
	// even when it has far more digits than an int can hold.
	const struct
	{
		const char *m_pIn;
		int m_Out;
	} aRows[] = {
		{"42", 42},
		{"  -17xyz", -17},
		{"+5", 5},
		{"abc", 0},
		{"", 0},
		{"2147483647", 2147483647},
		{"2147483648", 2147483647},
		{"-2147483648", INT32_MIN},
		{"-2147483649", INT32_MIN},
		{"99999999999999999999999999", 2147483647},
		{"-99999999999999999999999999", INT32_MIN},
	};
	for(const auto &Row : aRows)
		EXPECT_EQ(str_to_int(Row.m_pIn), Row.m_Out) << Row.m_pIn;
	// The exponent is read as well: 2.5 times 10 is 25, and the trailing "x" is ignored.
	EXPECT_FLOAT_EQ(str_to_float("2.5e1x"), 25.0f);
	EXPECT_FLOAT_EQ(str_to_float("x"), 0.0f);
}

TEST(Str, StartsEndsAndSearch)
{
	const char *pText = "hello world";
	// A match returns a position and not just a yes: behind the prefix here, at the start of the
	// suffix for str_ends_with, and at the start of the match for the searches.
	EXPECT_EQ(str_starts_with(pText, "hello"), pText + 5);
	EXPECT_EQ(str_starts_with(pText, "world"), nullptr);
	EXPECT_EQ(str_starts_with(pText, "hello world!"), nullptr);
	EXPECT_EQ(str_ends_with(pText, "world"), pText + 6);
	EXPECT_EQ(str_ends_with(pText, "hello"), nullptr);
	// A suffix longer than the text must be refused before it is compared, or the comparison would
	// start in front of the text.
	EXPECT_EQ(str_ends_with("ld", "world"), nullptr);
	EXPECT_EQ(str_search(pText, "o w"), pText + 4);
	EXPECT_EQ(str_search(pText, "O W"), nullptr);
	// An empty text holds no match even for an empty search text, unlike strstr, which would
	// return the text itself.
	EXPECT_EQ(str_search("", ""), nullptr);
	EXPECT_EQ(str_search_nocase(pText, "O W"), pText + 4);
	EXPECT_EQ(str_search_nocase(pText, "worlds"), nullptr);
	EXPECT_EQ(str_search_nocase("", ""), nullptr);
}

TEST(Str, EqualConstTime)
{
	// In the last row both positions differ by 0x61 xor 0x62 = 3, so combining the differences by
	// xor would give 0 and report equal texts. The accented strings are split in two literals
	// because the "c" after \xA9 would otherwise be read as another hex digit.
	const struct
	{
		const char *m_pSecret;
		const char *m_pGiven;
		bool m_Equal;
	} aRows[] = {
		{"secret", "secret", true},
		{"", "", true},
		{"secret", "secre", false},
		{"secre", "secret", false},
		{"secret", "", false},
		{"", "secret", false},
		{"secret", "Secret", false},
		{"secret", "secreT", false},
		{"s\xC3\xA9" "cret", "s\xC3\xA9" "cret", true},
		{"s\xC3\xA9" "cret", "s\xC3\xA8" "cret", false},
		// A byte that cancels another's difference must not hide it.
		{"ab", "ba", false},
	};
	for(const auto &Row : aRows)
		EXPECT_EQ(str_equal_const_time(Row.m_pSecret, Row.m_pGiven), Row.m_Equal) << Row.m_pSecret << " / " << Row.m_pGiven;
}

TEST(Str, NaturalCompare)
{
	// Digit runs compare by value: 2 is less than 10, although the character '2' sorts after '1'.
	// Just the sign of the result is checked.
	EXPECT_LT(str_compare_natural_nocase("map2", "map10"), 0);
	EXPECT_GT(str_compare_natural_nocase("map10", "map9"), 0);
	EXPECT_LT(str_compare_natural_nocase("map12", "map13"), 0);
	EXPECT_EQ(str_compare_natural_nocase("Map12b", "mAP12B"), 0);
	EXPECT_LT(str_compare_natural_nocase("map", "map1"), 0);
	EXPECT_GT(str_compare_natural_nocase("b", "A"), 0);
}

TEST(Str, Whitespace)
{
	char aText[] = "ab\tcd";
	EXPECT_EQ(str_find_whitespace(aText), aText + 2);
	const char *pNoSpace = "abc\r";
	// When nothing is found the result points at the terminator and is not null.
	EXPECT_EQ(str_find_whitespace(pNoSpace), pNoSpace + 4); // CR does not count here
	const char *pLead = " \t\r\nx ";
	// Here CR does count, so four characters are skipped, unlike in the search above.
	EXPECT_EQ(str_skip_whitespace(pLead), pLead + 4);
}

TEST(Str, CollapseSpaces)
{
	// Runs of spaces shrink to one and the outer ones vanish. Tabs are left alone, as the fifth
	// row shows.
	const struct
	{
		const char *m_pIn;
		const char *m_pOut;
	} aRows[] = {
		{"  a   b  ", "a b"},
		{"   ", ""},
		{"", ""},
		{"a", "a"},
		{"a\t\tb", "a\t\tb"},
		{" x y ", "x y"},
	};
	for(const auto &Row : aRows)
	{
		char aBuf[32];
		str_copy(aBuf, Row.m_pIn, sizeof(aBuf));
		str_collapse_spaces(aBuf);
		EXPECT_STREQ(aBuf, Row.m_pOut) << "'" << Row.m_pIn << "'";
	}
}

TEST(Str, TokensAndLists)
{
	char aTok[4];
	// Returns where to go on, to be passed to the next call, and null once no token is left. The
	// buffer of four bytes holds "abc" and its terminator exactly.
	const char *pRest = str_next_token("abc,de", ",", aTok, sizeof(aTok));
	EXPECT_STREQ(aTok, "abc");
	pRest = str_next_token(pRest, ",", aTok, sizeof(aTok));
	EXPECT_STREQ(aTok, "de");
	EXPECT_EQ(str_next_token(pRest, ",", aTok, sizeof(aTok)), nullptr);

	// A token longer than the buffer is cut, and the walk goes on after the whole token.
	pRest = str_next_token("abcdef gh", " ", aTok, sizeof(aTok));
	EXPECT_STREQ(aTok, "abc");
	str_next_token(pRest, " ", aTok, sizeof(aTok));
	EXPECT_STREQ(aTok, "gh");

	EXPECT_EQ(str_list_contains("dm1,ctf2,race", ",", "ctf2"), 1);
	// Whole elements are compared, so "ctf" is not found as the start of "ctf2".
	EXPECT_EQ(str_list_contains("dm1,ctf2,race", ",", "ctf"), 0);
	EXPECT_EQ(str_list_contains("dm1,ctf2,race", ",", "race"), 1);
	EXPECT_EQ(str_list_contains("", ",", ""), 0);
}

TEST(Str, HashAndHex)
{
	EXPECT_EQ(str_hash_djb2(""), 5381u);
	// One step multiplies by 33 and adds the byte: 5381 * 33 + 97 = 177670. For "\xff" the byte
	// counts as -1, which gives 177572.
	EXPECT_EQ(str_hash_djb2("a"), 5381u * 33 + 'a');
	// Bytes count as signed values.
	EXPECT_EQ(str_hash_djb2("\xff"), 5381u * 33 - 1);

	const unsigned char aData[] = {0x00, 0xAB, 0x7F, 0x10};
	char aHex[32];
	// Each byte takes three characters, two digits and a space. By the size rule used below, 32 /
	// 4 - 4 = 4 bytes fit, which is just the whole input.
	str_hex_bytes(aHex, sizeof(aHex), aData, sizeof(aData));
	EXPECT_STREQ(aHex, "00 AB 7F 10 ");
	str_hex_bytes(aHex, 24, aData, sizeof(aData)); // 24 / 4 - 4 = 2 bytes
	EXPECT_STREQ(aHex, "00 AB ");
	// 8 / 4 - 4 is negative, so no byte is written. The buffer still held text from the call
	// before, so the empty result shows that a terminator was set.
	str_hex_bytes(aHex, 8, aData, sizeof(aData));
	EXPECT_STREQ(aHex, "");
}

TEST(Str, Sanitizers)
{
	// The ASCII rows drop the top bit and then turn values below 0x20 into a space: 0xC3 becomes
	// 0x43, while 0x80 becomes 0 and so a space. The control rows leave bytes from 0x80 up alone,
	// which keeps UTF-8 text whole.
	const struct
	{
		void (*m_pfnSanitize)(char *);
		const char *m_pIn;
		const char *m_pOut;
	} aRows[] = {
		{str_sanitize_to_ascii, "\x41\x0A\xC3\xA9", "\x41\x20\x43\x29"},
		{str_sanitize_to_ascii, "\x80\x9F\xA0\x7F", "  \x20\x7F"},
		{str_sanitize_control, "a\tb\nc\rd\x01", "a b c d "},
		{str_sanitize_control, "\xC3\xA9", "\xC3\xA9"},
		{str_sanitize_control_keep_newlines, "a\tb\nc\rd\x01\x1f", "a\tb\nc\rd  "},
		{str_sanitize_file_name, " a/b\\c:d*e?f\"g<h>i|j ", "a b c d e f g h i j"},
		{str_sanitize_file_name, "//x//", "x"},
		{str_trim_spaces_simple, "   ab  ", "ab "},
		{str_trim_spaces_simple, "   ", ""},
	};
	for(const auto &Row : aRows)
	{
		char aBuf[64];
		str_copy(aBuf, Row.m_pIn, sizeof(aBuf));
		Row.m_pfnSanitize(aBuf);
		EXPECT_STREQ(aBuf, Row.m_pOut) << "'" << Row.m_pIn << "'";
	}
}

TEST(Str, PathHasDotDot)
{
	// Both slashes separate elements, and -1 is given when an element is exactly "..". In "a/..b"
	// the element is "..b", so the result is 0.
	const struct
	{
		const char *m_pPath;
		int m_Result;
	} aRows[] = {
		{"a/../b", -1},
		{"..", -1},
		{"a\\..\\b", -1},
		{"../x.cfg", -1},
		{"maps/../../x", -1},
		{"a/..", -1},
		{"a\\..", -1},
		{"a/..b", 0},
		{"...", 0},
		{"a/b..", 0},
		{"...x", 0},
		{"a..b", 0},
		{"", 0},
		{"./a/.", 0},
		{"a//b", 0},
	};
	for(const auto &Row : aRows)
		EXPECT_EQ(str_path_has_dotdot(Row.m_pPath), Row.m_Result) << Row.m_pPath;
}

TEST(Str, SortedRangeFind)
{
	// The range found runs from the first equal value to the end of the input, not to the end of
	// the equal values. For 3 it starts at index 1 and also covers 5 and 9, so a caller has to
	// stop when the value changes. A missing value gives an empty range at the end.
	const int32_t aValues[] = {1, 3, 3, 5, 9};
	const int32_t *pEnd = aValues + 5;
	const struct
	{
		int32_t m_Value;
		int m_Index; // 5 for not found
	} aRows[] = {{1, 0}, {3, 1}, {5, 3}, {9, 4}, {4, 5}, {0, 5}, {10, 5}, {INT32_MIN, 5}, {INT32_MAX, 5}};
	for(const auto &Row : aRows)
	{
		const SORTED_RANGE Range = sorted_range_find(aValues, pEnd, Row.m_Value);
		EXPECT_EQ(Range.m_pFirst, aValues + Row.m_Index) << Row.m_Value;
		EXPECT_EQ(Range.m_pLast, pEnd) << Row.m_Value;
	}
	// With no values both ends are the same pointer, and the result must be that pointer twice.
	const SORTED_RANGE Empty = sorted_range_find(aValues, aValues, 1);
	EXPECT_EQ(Empty.m_pFirst, aValues);
	EXPECT_EQ(Empty.m_pLast, aValues);
}
