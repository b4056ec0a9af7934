#include <base/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

TEST(Utf8, DecodeRows)
{
	const struct
	{
		const char *m_pText;
		int m_CodePoint;
		int m_Advance;
	} aRows[] = {
		{"A", 'A', 1},
		{"", 0, 1}, // the end still moves the cursor
		{"\xC3\xA9", 0xE9, 2},
		{"\xE2\x82\xAC", 0x20AC, 3},
		{"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
		{"\xC0\x80", -1, 2}, // overlong NUL
		{"\xE0\x80\xAF", -1, 3}, // overlong '/'
		{"\xF0\x8F\xBF\xBF", -1, 4}, // overlong, below the 4-byte range
		{"\xF4\x90\x80\x80", -1, 4}, // above U+10FFFF
		{"\xED\xA0\x80", -1, 3}, // surrogates are malformed
		{"\xED\xBF\xBF", -1, 3},
		{"\xED\x9F\xBF", 0xD7FF, 3},
		{"\xEE\x80\x80", 0xE000, 3},
		{"\x80", -1, 1}, // continuation byte as lead
		{"\xFF", -1, 1},
		{"\xE2\x82", -1, 2}, // truncated: the cursor stays on the NUL
		{"\xE2\x41", -1, 1}, // wrong continuation: the cursor stays on it
	};
	for(const auto &Row : aRows)
	{
		const char *pCursor = Row.m_pText;
		EXPECT_EQ(utf8_decode_char(&pCursor), Row.m_CodePoint) << Row.m_pText;
		EXPECT_EQ(pCursor - Row.m_pText, Row.m_Advance) << Row.m_pText;
	}
}

TEST(Utf8, EncodeRoundTripsAndRefusesNonScalars)
{
	for(int CodePoint : {0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF})
	{
		char aBuf[UTF8_MAX_CHAR_SIZE + 1] = {};
		const int Size = utf8_encode_char(aBuf, CodePoint);
		ASSERT_GT(Size, 0);
		const char *pCursor = aBuf;
		EXPECT_EQ(utf8_decode_char(&pCursor), CodePoint);
		EXPECT_EQ(pCursor - aBuf, Size);
	}
	char aBuf[UTF8_MAX_CHAR_SIZE] = {'x', 'x', 'x', 'x'};
	EXPECT_EQ(utf8_encode_char(aBuf, 0x10FFFF), 4);
	for(int CodePoint : {0x110000, -1, 0xD800, 0xDFFF})
	{
		char aUntouched[UTF8_MAX_CHAR_SIZE] = {'x', 'x', 'x', 'x'};
		EXPECT_EQ(utf8_encode_char(aUntouched, CodePoint), 0);
		EXPECT_EQ(std::string(aUntouched, 4), "xxxx");
	}
}

TEST(Utf8, ValidityAndCharacterSteps)
{
	EXPECT_EQ(utf8_is_valid("plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 1);
	// Only the structure counts, not ranges or overlong forms.
	EXPECT_EQ(utf8_is_valid("\xC0\x80"), 1);
	EXPECT_EQ(utf8_is_valid("\xE2\x82"), 0);
	EXPECT_EQ(utf8_is_valid("a\x80"), 0);
	EXPECT_EQ(utf8_is_valid("\xC3\x41"), 0);
	EXPECT_EQ(utf8_is_valid("\xF8\x80\x80\x80\x80"), 0);

	EXPECT_EQ(utf8_is_start_byte('a'), 1);
	EXPECT_EQ(utf8_is_start_byte(0xC3), 1);
	EXPECT_EQ(utf8_is_start_byte(0xBF), 0);

	const char *pText = "a\xE2\x82\xAC" "b";
	EXPECT_EQ(utf8_next_char(pText, 0), 1);
	EXPECT_EQ(utf8_next_char(pText, 1), 4);
	EXPECT_EQ(utf8_next_char(pText, 5), 5); // at the NUL
	EXPECT_EQ(utf8_next_char("\xE2\x82", 0), 2); // stops early at the NUL
	EXPECT_EQ(utf8_prev_char(pText, 5), 4);
	EXPECT_EQ(utf8_prev_char(pText, 4), 1);
	EXPECT_EQ(utf8_prev_char(pText, 1), 0);
	EXPECT_EQ(utf8_prev_char(pText, 0), 0);
}

TEST(Utf8, FitCutsOnCharacterBoundaries)
{
	const struct
	{
		const char *m_pText;
		int m_MaxBytes;
		int m_Length;
	} aRows[] = {
		{"abc", 2, 2},
		{"abc", 3, 3},
		{"abc", 0, 0},
		{"\xC3\xA9", 0, 0},
		{"abc", 10, 3}, // never past the end
		{"a\xC3\xA9", 10, 3},
		{"", 5, 0},
		{"a\xC3\xA9" "b", 1, 1}, // before, inside and after a two-byte character
		{"a\xC3\xA9" "b", 2, 1},
		{"a\xC3\xA9" "b", 3, 3},
		{"a\xE2\x82\xAC" "b", 1, 1}, // three bytes
		{"a\xE2\x82\xAC" "b", 2, 1},
		{"a\xE2\x82\xAC" "b", 3, 1},
		{"a\xE2\x82\xAC" "b", 4, 4},
		{"a\xF0\x9F\x99\x82" "b", 1, 1}, // four bytes
		{"a\xF0\x9F\x99\x82" "b", 2, 1},
		{"a\xF0\x9F\x99\x82" "b", 4, 1},
		{"a\xF0\x9F\x99\x82" "b", 5, 5},
		{"\xF0\x9F\x99\x82", 3, 0},
		// Stray continuation bytes are characters of their own.
		{"a\x80\x80", 2, 2},
		{"a\x80\x80", 1, 1},
		{"\x80\x80\x80\x80\x80", 3, 3},
		{"\xC3\xA9\x80", 2, 2}, // one more than the lead announces
		{"\xC3\xA9\x80", 1, 0},
		{"\xE2\x80\x80\x80", 3, 3},
		{"\xE2\x41\x80", 2, 2}, // the sequence already ended at 'A'
		{"\xE2\x82", 1, 0}, // a cut sequence still belongs to its lead
		{"\xF8\x80", 1, 1}, // 0xF8 leads nothing
	};
	for(const auto &Row : aRows)
		EXPECT_EQ(utf8_fit(Row.m_pText, Row.m_MaxBytes), Row.m_Length) << Row.m_pText << " max " << Row.m_MaxBytes;
}

// Every cut lands where the decoder starts a character: the last such place within the limit.
TEST(Utf8, FitAgreesWithTheDecoder)
{
	const char aAlphabet[] = {'a', '\x80', '\xBF', '\xC3', '\xE2', '\xF0', '\xF8'};
	const int MaxLength = 5;
	std::vector<std::string> vTexts = {""};
	for(size_t i = 0; i < vTexts.size(); i++)
		if((int)vTexts[i].size() < MaxLength)
			for(char Letter : aAlphabet)
				vTexts.push_back(vTexts[i] + Letter);
	for(const std::string &Text : vTexts)
	{
		std::vector<int> vStarts = {0};
		for(const char *pCursor = Text.c_str(); *pCursor;)
		{
			utf8_decode_char(&pCursor);
			vStarts.push_back((int)(pCursor - Text.c_str()));
		}
		for(int Max = 0; Max <= MaxLength + 1; Max++)
		{
			const int Expected = *std::prev(std::upper_bound(vStarts.begin(), vStarts.end(), Max));
			ASSERT_EQ(utf8_fit(Text.c_str(), Max), Expected) << testing::PrintToString(Text) << " max " << Max;
		}
	}
}

TEST(Utf8, WhitespaceSetsSkipAndTrims)
{
	for(int CodePoint : {0x01, 0x20, 0xA0, 0x34F, 0x200B, 0x202F, 0x2060, 0x206F, 0xFE0F, 0xFEFF, 0xFFFC})
		EXPECT_TRUE(utf8_is_whitespace(CodePoint)) << CodePoint;
	for(int CodePoint : {-1, 0x21, 0x2010, 0x2065, 0x2800, 0xFFFD})
		EXPECT_FALSE(utf8_is_whitespace(CodePoint)) << CodePoint;
	EXPECT_TRUE(utf8_is_whitespace_wide(0x2800));
	EXPECT_FALSE(utf8_is_whitespace_wide(0x2801));

	// A malformed byte is skipped like whitespace; the walk stops at the end.
	const char *pSkip = " \t\xE2\x80\x8B\x80x y";
	EXPECT_STREQ(utf8_skip_whitespace(pSkip), "x y");
	const char *pBlank = " \xE2\x80\x8B";
	EXPECT_EQ(utf8_skip_whitespace(pBlank), pBlank + 4);

	const struct
	{
		const char *m_pIn;
		const char *m_pTrim;
		const char *m_pTrimWide;
	} aRows[] = {
		{"name \t\n", "name", "name"},
		{"name\xE2\xA0\x80", "name\xE2\xA0\x80", "name"}, // braille blank
		{"name\xE2\x80\x8B", "name", "name"}, // zero-width space
		{"name\xE2\xA0\x80\xE2\x80\x8B ", "name\xE2\xA0\x80", "name"},
		{"  ", "", ""},
		{"", "", ""},
		{"a b ", "a b", "a b"},
		{"x \x80", "x \x80", "x \x80"}, // a stray byte is no whitespace
		{"x\xC2\xA0\xC2\xA0", "x", "x"},
	};
	for(const auto &Row : aRows)
	{
		char aTrim[32], aWide[32];
		snprintf(aTrim, sizeof(aTrim), "%s", Row.m_pIn);
		snprintf(aWide, sizeof(aWide), "%s", Row.m_pIn);
		utf8_trim_right(aTrim);
		utf8_trim_right_wide(aWide);
		EXPECT_STREQ(aTrim, Row.m_pTrim) << Row.m_pIn;
		EXPECT_STREQ(aWide, Row.m_pTrimWide) << Row.m_pIn;
	}
}

TEST(Utf8, CaseInsensitiveComparison)
{
	EXPECT_EQ(unicode_to_lower('A'), 'a');
	EXPECT_EQ(unicode_to_lower('a'), 'a');
	EXPECT_EQ(unicode_to_lower(0xC4), 0xE4);
	EXPECT_EQ(unicode_to_lower(0x410), 0x430); // Cyrillic
	EXPECT_EQ(unicode_to_lower(0x391), 0x3B1); // Greek
	EXPECT_EQ(unicode_to_lower(0x10400), 0x10428); // Deseret, outside the basic plane
	EXPECT_EQ(unicode_to_lower(-1), -1);

	EXPECT_EQ(utf8_compare_nocase("\xC3\x84" "BC", "\xC3\xA4" "bc"), 0);
	EXPECT_EQ(utf8_compare_nocase("\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"), 0);
	EXPECT_LT(utf8_compare_nocase("abc", "ABD"), 0);
	EXPECT_GT(utf8_compare_nocase("abd", "ABC"), 0);
	EXPECT_LT(utf8_compare_nocase("ab", "ABC"), 0);
	EXPECT_GT(utf8_compare_nocase("abc", "AB"), 0);

	EXPECT_EQ(utf8_compare_nocase_n("\xC3\x84" "BCx", "\xC3\xA4" "bcy", 4), 0);
	EXPECT_NE(utf8_compare_nocase_n("\xC3\x84" "BCx", "\xC3\xA4" "bcy", 5), 0);

	const char *pHaystack = "Hall\xC3\x96 W\xC3\x96rld";
	EXPECT_EQ(utf8_search_nocase(pHaystack, "\xC3\xB6rl"), pHaystack + 8);
	EXPECT_EQ(utf8_search_nocase(pHaystack, "world"), nullptr);
	EXPECT_EQ(utf8_search_nocase(pHaystack, ""), pHaystack);
	EXPECT_EQ(utf8_search_nocase("", "a"), nullptr);
}

TEST(Utf8, ConfusableNames)
{
	const struct
	{
		const char *m_pA;
		const char *m_pB;
		int m_Result;
	} aRows[] = {
		{"nameO", "name0", 0},
		{"Ill", "lIl", 0},
		{"l|1I", "iiii", 0},
		{"rn", "m", 0},
		{"a b", "ab", 0},
		{"\xD0\xB0", "a", 0}, // Cyrillic a
		{"\xC3\xA9", "e", 0}, // precomposed e with acute
		{"\xC3\x89t\xC3\xA9", "Ete", 0},
		{"na\xE2\x80\x8Bme", "name", 0}, // zero-width space
		{"na\xE2\xA0\x80me", "name", 0}, // braille blank
		{"\xE4\xB8\x80", "\xE3\x83\xBC", 0},
		{"", " \t", 0},
		{"Name", "name", 1}, // no case folding
		{"abc", "abd", 1},
		{"abc", "abcd", 1},
		{"w", "vv", 1},
		{"\x80", "", 1}, // malformed bytes stay in the skeleton
	};
	for(const auto &Row : aRows)
	{
		EXPECT_EQ(utf8_compare_confusable(Row.m_pA, Row.m_pB), Row.m_Result) << Row.m_pA << " / " << Row.m_pB;
		EXPECT_EQ(utf8_compare_confusable(Row.m_pB, Row.m_pA), Row.m_Result) << Row.m_pB << " / " << Row.m_pA;
	}
}

TEST(Utf8, SkeletonWalk)
{
	int aSkeleton[8];
	// '0' gives 'O', 'm' gives "rn", the space is dropped, the malformed byte is -1.
	ASSERT_EQ(utf8_to_skeleton("0m \x80" "a", aSkeleton, 8), 5);
	const int aExpected[] = {'O', 'r', 'n', -1, 'a'};
	for(int i = 0; i < 5; i++)
		EXPECT_EQ(aSkeleton[i], aExpected[i]);
	// The output is bounded, even in the middle of a replacement.
	EXPECT_EQ(utf8_to_skeleton("mmm", aSkeleton, 2), 2);
	EXPECT_EQ(utf8_to_skeleton("", aSkeleton, 8), 0);

	// The end is sticky: the walk never reads past the terminating NUL.
	SKELETON_ITER Iter;
	const char *pText = "m";
	utf8_skeleton_iter_init(&Iter, pText);
	EXPECT_EQ(utf8_skeleton_iter_next(&Iter), 'r');
	EXPECT_EQ(utf8_skeleton_iter_next(&Iter), 'n');
	EXPECT_EQ(utf8_skeleton_iter_next(&Iter), 0);
	EXPECT_EQ(utf8_skeleton_iter_next(&Iter), 0);
	EXPECT_EQ(Iter.m_pStr, pText + 1);
}
