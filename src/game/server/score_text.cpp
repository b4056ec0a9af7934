#include "score_text.h"

#include <base/system.h>
#include <base/str.h>
#include <base/utf8.h>
#include <game/gamecore.h>

#include <cmath>
#include <string>

// Copies the scratch text back, at most BufferSize - 1 bytes, backing off from
// a cut inside a UTF-8 character or right after an unpaired backslash.
static void CopyBackSound(char *pStr, int BufferSize, const std::string &Text)
{
	int Length = (int)Text.size();
	if(Length > BufferSize - 1)
	{
		Length = utf8_fit(Text.c_str(), BufferSize - 1);
		int Backslashes = 0;
		while(Backslashes < Length && Text[Length - 1 - Backslashes] == '\\')
			Backslashes++;
		if(Backslashes % 2 == 1)
			Length--;
	}
	Text.copy(pStr, Length);
	pStr[Length] = 0;
}

// The bytes of the text, never reading past the buffer even when it holds no NUL.
static int BoundedLength(const char *pStr, int BufferSize)
{
	int Length = 0;
	while(Length < BufferSize - 1 && pStr[Length])
		Length++;
	return Length;
}

void MakeLikePattern(char *pStr, int BufferSize)
{
	if(BufferSize <= 0)
		return;
	const int Length = BoundedLength(pStr, BufferSize);
	std::string Pattern;
	Pattern.reserve(2 * Length);
	for(int i = 0; i < Length; i++)
	{
		Pattern += pStr[i];
		const char Next = i + 1 < Length ? pStr[i + 1] : 0;
		if(pStr[i] != '\\' && utf8_is_start_byte(Next))
			Pattern += '%';
	}
	CopyBackSound(pStr, BufferSize, Pattern);
}

void EscapeQueryString(char *pStr, int BufferSize)
{
	if(BufferSize <= 0)
		return;
	const int Length = BoundedLength(pStr, BufferSize);
	std::string Escaped;
	Escaped.reserve(2 * Length);
	for(int i = 0; i < Length; i++)
	{
		if(pStr[i] == '\\' || pStr[i] == '\'' || pStr[i] == '"')
			Escaped += '\\';
		Escaped += pStr[i];
	}
	CopyBackSound(pStr, BufferSize, Escaped);
}

namespace {

struct CTimeUnit
{
	int m_Seconds;
	const char *m_pName;
};

const CTimeUnit s_aTimeUnits[] = {
	{31536000, "year"},
	{2592000, "month"},
	{604800, "week"},
	{86400, "day"},
	{3600, "hour"},
	{60, "min"},
	{1, "sec"},
};
const int NUM_TIME_UNITS = sizeof(s_aTimeUnits) / sizeof(s_aTimeUnits[0]);

// Whole units in the seconds, counted in single precision like the age itself.
int CountUnits(float Seconds, const CTimeUnit &Unit)
{
	return (int)floorf(Seconds / (float)Unit.m_Seconds);
}

void AppendUnits(const char *pPrefix, int Count, const CTimeUnit &Unit, char *pBuffer, int BufferSize)
{
	char aPart[20];
	str_format(aPart, sizeof(aPart), "%s%d %s%s", pPrefix, Count, Unit.m_pName, Count == 1 ? "" : "s");
	str_concat(pBuffer, aPart, BufferSize);
}

} // namespace

void AppendTimeAgo(int Seconds, char *pBuffer, int BufferSize)
{
	if(Seconds < 0)
		Seconds = 0;
	const float Age = (float)Seconds;
	int Unit = 0;
	int Count = 0;
	for(; Unit < NUM_TIME_UNITS; Unit++)
	{
		Count = CountUnits(Age, s_aTimeUnits[Unit]);
		if(Count != 0)
			break;
	}
	if(Unit == NUM_TIME_UNITS)
	{
		str_concat(pBuffer, "0 secs", BufferSize);
		return;
	}
	AppendUnits("", Count, s_aTimeUnits[Unit], pBuffer, BufferSize);
	if(Unit == NUM_TIME_UNITS - 1)
		return;

	// The float count may round up past the age; a negative rest means no smaller unit.
	const int64_t Rest = (int64_t)Seconds - (int64_t)Count * s_aTimeUnits[Unit].m_Seconds;
	if(Rest <= 0)
		return;
	const int RestCount = CountUnits((float)Rest, s_aTimeUnits[Unit + 1]);
	if(RestCount != 0)
		AppendUnits(" and ", RestCount, s_aTimeUnits[Unit + 1], pBuffer, BufferSize);
}

void FormatTimestampNow(char *pBuffer, int BufferSize)
{
	if(BufferSize <= 0)
		return;
	// Formatted whole first, so that a small buffer gets the cut text and not an empty one.
	char aTime[64];
	time_format_now(aTime, sizeof(aTime), "%Y-%m-%d %H:%M:%S");
	str_copy(pBuffer, aTime, BufferSize);
}

// Times from a file may lie beyond the integer range.
int TimeMinutes(float Time)
{
	return toint_trunc(Time) / 60;
}

float TimeSecondsLeft(float Time)
{
	return Time - (float)(TimeMinutes(Time) * 60);
}
