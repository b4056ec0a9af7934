#include <game/server/score_text.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace {

struct CAgeRow
{
	int m_Seconds;
	const char *m_pText;
};

TEST(ScoreText, TimeAgo)
{
	const CAgeRow s_aRows[] = {
		{0, "0 secs"},
		{-5, "0 secs"},
		{1, "1 sec"},
		{59, "59 secs"},
		{90, "1 min and 30 secs"},
		{7200, "2 hours"},
		{86400 + 3600 + 61, "1 day and 1 hour"},
		{3 * 604800 + 2 * 86400, "3 weeks and 2 days"},
		{2592000, "1 month"},
		{31536000 + 86400, "1 year"},
		{2 * 31536000 + 2592000, "2 years and 1 month"},
		// Rounded up to two whole years as a float: the rest is negative and left out.
		{2 * 31536000 - 1, "2 years"},
		{2147483647, "68 years and 1 month"},
	};
	for(const CAgeRow &Row : s_aRows)
	{
		char aBuffer[64] = "seen ";
		AppendTimeAgo(Row.m_Seconds, aBuffer, sizeof(aBuffer));
		EXPECT_EQ(std::string(aBuffer), std::string("seen ") + Row.m_pText) << Row.m_Seconds;
	}

	char aSmall[8] = "ago ";
	AppendTimeAgo(3 * 604800 + 2 * 86400, aSmall, sizeof(aSmall));
	EXPECT_STREQ(aSmall, "ago 3 w");
}

struct CTextRow
{
	const char *m_pIn;
	int m_BufferSize;
	const char *m_pOut;
};

TEST(ScoreText, LikePattern)
{
	const CTextRow s_aRows[] = {
		{"ab", 16, "a%b%"},
		{"", 16, ""},
		{"\xc3\xa9x", 16, "\xc3\xa9%x%"},
		{"a\\_b", 16, "a%\\_%b%"},
		{"abc", 6, "a%b%c"},
		// Never ends inside a character or after a lone escape.
		{"a\xc3\xa9", 4, "a%"},
		{"a\\b", 4, "a%"},
	};
	for(const CTextRow &Row : s_aRows)
	{
		char aBuffer[32];
		strcpy(aBuffer, Row.m_pIn);
		MakeLikePattern(aBuffer, Row.m_BufferSize);
		EXPECT_STREQ(aBuffer, Row.m_pOut) << Row.m_pIn;
	}
}

TEST(ScoreText, EscapeQuery)
{
	const CTextRow s_aRows[] = {
		{"it's \"me\"", 32, "it\\'s \\\"me\\\""},
		{"a\\b", 32, "a\\\\b"},
		{"plain", 32, "plain"},
		// A cut escape would swallow the closing quote of the query.
		{"ab'", 4, "ab"},
		{"a\\\\", 5, "a\\\\"},
	};
	for(const CTextRow &Row : s_aRows)
	{
		char aBuffer[32];
		strcpy(aBuffer, Row.m_pIn);
		EscapeQueryString(aBuffer, Row.m_BufferSize);
		EXPECT_STREQ(aBuffer, Row.m_pOut) << Row.m_pIn;
	}

	// A buffer without a NUL is read no further than its size.
	char aFull[4] = {'\'', '\'', '\'', '\''};
	EscapeQueryString(aFull, sizeof(aFull));
	EXPECT_STREQ(aFull, "\\'");
}

TEST(ScoreText, TimestampNow)
{
	char aBuffer[32];
	FormatTimestampNow(aBuffer, sizeof(aBuffer));
	ASSERT_EQ(strlen(aBuffer), 19u);
	for(int i = 0; i < 19; i++)
	{
		const char Expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
		if(Expected)
			EXPECT_EQ(aBuffer[i], Expected) << i;
		else
			EXPECT_TRUE(isdigit((unsigned char)aBuffer[i])) << i;
	}

	char aSmall[5];
	FormatTimestampNow(aSmall, sizeof(aSmall));
	EXPECT_EQ(strncmp(aSmall, aBuffer, 4), 0);
	EXPECT_EQ(strlen(aSmall), 4u);
}

} // namespace
