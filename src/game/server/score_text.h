#ifndef GAME_SERVER_SCORE_TEXT_H
#define GAME_SERVER_SCORE_TEXT_H

// Text helpers for score queries: name patterns, quote escaping and readable times.
// Every text is rewritten in place and cut to its buffer; a cut never splits a
// UTF-8 character or separates a backslash from the character it escapes.

// "ab" becomes "a%b%": a '%' after each character that is not a backslash.
void MakeLikePattern(char *pStr, int BufferSize);
// A backslash before every backslash, single quote and double quote.
void EscapeQueryString(char *pStr, int BufferSize);
// Appends an age such as "3 weeks and 2 days" (at most 38 characters) to the text.
void AppendTimeAgo(int Seconds, char *pBuffer, int BufferSize);
// The local time as "%Y-%m-%d %H:%M:%S".
void FormatTimestampNow(char *pBuffer, int BufferSize);
// A time in seconds as whole minutes and the seconds left over; any float at all.
int TimeMinutes(float Time);
float TimeSecondsLeft(float Time);

#endif
