/*
 * Turns NUL-terminated byte strings into code points and back, and builds character stepping,
 * trimming, case-insensitive matching and confusable comparison on top. Text functions mostly move
 * a cursor with utf8_decode_char, which steps past the terminator when it returns 0, so callers
 * check for the end first or drop the moved cursor. Case and confusable lookups search a table of
 * code points and use the position found as index into a parallel table. Iteration state sits with
 * the caller, in a cursor or a SKELETON_ITER.
 */
#include "system.h"
#include "unicode_tables.h"

// Decoding and encoding

static bool utf8_is_continuation(unsigned char Byte)
{
	return (Byte & 0xC0) == 0x80;
}

static bool unicode_is_surrogate(int CodePoint)
{
	return CodePoint >= 0xD800 && CodePoint <= 0xDFFF;
}

// Number of continuation bytes after a lead byte, -1 for a byte that cannot lead.
static int utf8_continuation_count(unsigned char Lead)
{
	if(Lead < 0x80)
		return 0;
	if(Lead < 0xC0)
		return -1;
	if(Lead < 0xE0)
		return 1;
	if(Lead < 0xF0)
		return 2;
	// 0xF5 to 0xF7 pass here although they lead past 0x10FFFF; utf8_decode_char rejects those by
	// value.
	if(Lead < 0xF8)
		return 3;
	return -1;
}

int utf8_decode_char(const char **ppStr)
{
	// Smallest code point that needs each number of continuation bytes. It exposes overlong forms:
	// C0 80 decodes to 0, below 0x80, and gives -1 instead of a false end of text.
	static const int s_aMinimum[] = {0, 0x80, 0x800, 0x10000};
	const unsigned char *pByte = (const unsigned char *)*ppStr;
	const unsigned char Lead = *pByte++;
	const int Count = utf8_continuation_count(Lead);
	if(Count <= 0)
	{
		*ppStr = (const char *)pByte;
		return Count == 0 ? Lead : -1;
	}

	// Keeps the payload bits of the lead: masks 0x1F, 0x0F and 0x07 for one, two and three
	// continuation bytes.
	int CodePoint = Lead & (0x3F >> Count);
	for(int i = 0; i < Count; i++)
	{
		// The terminator is no continuation byte either, so a sequence cut off by the end of the
		// text never reads beyond it.
		if(!utf8_is_continuation(*pByte))
		{
			*ppStr = (const char *)pByte;
			return -1;
		}
		CodePoint = (CodePoint << 6) | (*pByte++ & 0x3F);
	}
	*ppStr = (const char *)pByte;
	if(CodePoint < s_aMinimum[Count] || CodePoint > 0x10FFFF || unicode_is_surrogate(CodePoint))
		return -1;
	return CodePoint;
}

int utf8_encode_char(char *pDst, int CodePoint)
{
	if(CodePoint < 0 || CodePoint > 0x10FFFF || unicode_is_surrogate(CodePoint))
		return 0;
	if(CodePoint < 0x80)
	{
		pDst[0] = (char)CodePoint;
		return 1;
	}
	const int Count = CodePoint < 0x800 ? 1 : CodePoint < 0x10000 ? 2 : 3;
	static const unsigned char s_aLeadMark[] = {0, 0xC0, 0xE0, 0xF0};
	// The lead takes the top bits, each later byte the next six. 0x20AC has Count 2 and becomes E2
	// 82 AC.
	pDst[0] = (char)(s_aLeadMark[Count] | (CodePoint >> (6 * Count)));
	for(int i = 1; i <= Count; i++)
		pDst[i] = (char)(0x80 | ((CodePoint >> (6 * (Count - i))) & 0x3F));
	return Count + 1;
}

// Checks structure only: ED A0 80, an encoded surrogate, passes here but decodes to -1.
int utf8_is_valid(const char *pStr)
{
	const unsigned char *pByte = (const unsigned char *)pStr;
	while(*pByte)
	{
		const int Count = utf8_continuation_count(*pByte++);
		if(Count < 0)
			return 0;
		for(int i = 0; i < Count; i++)
			if(!utf8_is_continuation(*pByte++))
				return 0;
	}
	return 1;
}

int utf8_is_start_byte(unsigned char Byte)
{
	return !utf8_is_continuation(Byte);
}

int utf8_prev_char(const char *pStr, int Position)
{
	// Goes back at most four bytes, so a long run of stray continuation bytes is crossed in
	// pieces. Position 0 yields 0.
	int Index = Position - 1;
	while(Index > 0 && Position - Index < UTF8_MAX_CHAR_SIZE && !utf8_is_start_byte(pStr[Index]))
		Index--;
	return Index < 0 ? 0 : Index;
}

int utf8_next_char(const char *pStr, int Position)
{
	const char *pCursor = pStr + Position;
	if(utf8_decode_char(&pCursor) == 0)
		return Position;
	return (int)(pCursor - pStr);
}

int utf8_fit(const char *pStr, int MaxBytes)
{
	int Length = 0;
	while(Length < MaxBytes && pStr[Length])
		Length++;
	// With E2 82 AC and MaxBytes 2, the byte after the cut is AC; the lead E2 is found at Back 2
	// and announces two bytes, so the result is 0.
	if(Length < MaxBytes || !utf8_is_continuation(pStr[Length]))
		return Length;
	// The byte after the prefix continues something: the cut moves back to the lead
	// byte only when that lead announces enough continuation bytes to reach it.
	for(int Back = 1; Back < UTF8_MAX_CHAR_SIZE && Back <= Length; Back++)
	{
		const unsigned char Byte = pStr[Length - Back];
		if(!utf8_is_continuation(Byte))
			return utf8_continuation_count(Byte) >= Back ? Length - Back : Length;
	}
	return Length;
}

// Whitespace

int utf8_is_whitespace(int CodePoint)
{
	return (CodePoint >= 0 && CodePoint <= 32) || CodePoint == 0xA0 || CodePoint == 0x34F ||
	       (CodePoint >= 0x2000 && CodePoint <= 0x200F) || (CodePoint >= 0x2028 && CodePoint <= 0x202F) ||
	       (CodePoint >= 0x205F && CodePoint <= 0x2064) || (CodePoint >= 0x206A && CodePoint <= 0x206F) ||
	       (CodePoint >= 0xFE00 && CodePoint <= 0xFE0F) || CodePoint == 0xFEFF ||
	       (CodePoint >= 0xFFF9 && CodePoint <= 0xFFFC);
}

int utf8_is_whitespace_wide(int CodePoint)
{
	return utf8_is_whitespace(CodePoint) || CodePoint == 0x2800;
}

const char *utf8_skip_whitespace(const char *pStr)
{
	while(true)
	{
		const char *pCursor = pStr;
		const int CodePoint = utf8_decode_char(&pCursor);
		// The end must be tested first, because code point 0 is itself in the whitespace set.
		if(CodePoint == 0 || (CodePoint != -1 && !utf8_is_whitespace(CodePoint)))
			return pStr;
		pStr = pCursor;
	}
}

void utf8_trim_right(char *pStr)
{
	int End = str_length(pStr);
	while(End > 0)
	{
		// For a space followed by a stray 0x80, this lands on the space, whose decoding ends
		// before End, so trimming stops.
		const int Start = utf8_prev_char(pStr, End);
		const char *pCursor = pStr + Start;
		const int CodePoint = utf8_decode_char(&pCursor);
		// Malformed bytes and a character that does not end at End stay.
		if(CodePoint == -1 || pCursor != pStr + End || !utf8_is_whitespace(CodePoint))
			break;
		End = Start;
	}
	pStr[End] = 0;
}

// Scans forward and remembers the end of the last character outside the wide set. Malformed
// sequences count as visible and stay; text made only of whitespace becomes empty.
void utf8_trim_right_wide(char *pStr)
{
	const char *pCursor = pStr;
	char *pEnd = pStr;
	while(*pCursor)
	{
		const int CodePoint = utf8_decode_char(&pCursor);
		if(!utf8_is_whitespace_wide(CodePoint))
			pEnd = pStr + (pCursor - pStr);
	}
	*pEnd = 0;
}

// Case-insensitive comparison

int unicode_to_lower(int CodePoint)
{
	const int32_t *pLast = g_aUnicodeUpperCodePoints + g_NumUnicodeLower;
	const SORTED_RANGE Found = sorted_range_find(g_aUnicodeUpperCodePoints, pLast, CodePoint);
	// An empty range means the code point has no lowercase mapping and is returned as it is.
	if(Found.m_pFirst == Found.m_pLast)
		return CodePoint;
	return g_aUnicodeLowerCodePoints[Found.m_pFirst - g_aUnicodeUpperCodePoints];
}

int utf8_compare_nocase(const char *pA, const char *pB)
{
	while(*pA && *pB)
	{
		const int LowerA = unicode_to_lower(utf8_decode_char(&pA));
		const int LowerB = unicode_to_lower(utf8_decode_char(&pB));
		if(LowerA != LowerB)
			return LowerA - LowerB;
	}
	// At least one text has ended here: the result is 0 if both did, otherwise its sign puts the
	// shorter text first.
	return (unsigned char)*pA - (unsigned char)*pB;
}

int utf8_compare_nocase_n(const char *pA, const char *pB, int Num)
{
	const char *pEndA = pA + Num;
	// The limit is tested only between characters, so one that starts before pEndA is compared
	// whole even if it extends past it.
	while(pA < pEndA && *pA && *pB)
	{
		const int LowerA = unicode_to_lower(utf8_decode_char(&pA));
		const int LowerB = unicode_to_lower(utf8_decode_char(&pB));
		if(LowerA != LowerB)
			return LowerA - LowerB;
	}
	if(pA >= pEndA)
		return 0;
	return (unsigned char)*pA - (unsigned char)*pB;
}

static bool utf8_starts_with_nocase(const char *pStr, const char *pPrefix)
{
	while(*pPrefix)
	{
		if(!*pStr || unicode_to_lower(utf8_decode_char(&pStr)) != unicode_to_lower(utf8_decode_char(&pPrefix)))
			return false;
	}
	return true;
}

const char *utf8_search_nocase(const char *pHaystack, const char *pNeedle)
{
	while(true)
	{
		// Tested before the end check, so an empty needle matches even an empty haystack.
		if(utf8_starts_with_nocase(pHaystack, pNeedle))
			return pHaystack;
		if(!*pHaystack)
			return nullptr;
		utf8_decode_char(&pHaystack);
	}
}

// Confusables

void utf8_skeleton_iter_init(SKELETON_ITER *pIter, const char *pStr)
{
	pIter->m_pPending = nullptr;
	pIter->m_NumPending = 0;
	pIter->m_pStr = pStr;
}

int utf8_skeleton_iter_next(SKELETON_ITER *pIter)
{
	const int32_t *pLast = g_aConfusableCodePoints + g_NumConfusables;
	while(pIter->m_NumPending == 0)
	{
		const char *pCursor = pIter->m_pStr;
		const int CodePoint = utf8_decode_char(&pCursor);
		// Returns without storing the cursor, which keeps the iterator on the terminator.
		if(CodePoint == 0)
			return 0;
		pIter->m_pStr = pCursor;
		const SORTED_RANGE Found = sorted_range_find(g_aConfusableCodePoints, pLast, CodePoint);
		if(Found.m_pFirst == Found.m_pLast)
			return CodePoint;
		// The low 8 bits hold the number of replacement code points, the rest their offset in
		// g_aConfusableData: 0x1203 means 3 code points from offset 0x12. With a count of 0 the
		// loop moves on, and the character adds nothing to the skeleton.
		const uint32_t Entry = g_aConfusableEntries[Found.m_pFirst - g_aConfusableCodePoints];
		pIter->m_pPending = g_aConfusableData + (Entry >> 8);
		pIter->m_NumPending = Entry & 0xFF;
	}
	pIter->m_NumPending--;
	return *pIter->m_pPending++;
}

// No terminator is written, and a result equal to Max may mean the skeleton was cut.
int utf8_to_skeleton(const char *pStr, int *pOut, int Max)
{
	SKELETON_ITER Iter;
	utf8_skeleton_iter_init(&Iter, pStr);
	int Count = 0;
	while(Count < Max)
	{
		const int CodePoint = utf8_skeleton_iter_next(&Iter);
		if(CodePoint == 0)
			break;
		pOut[Count++] = CodePoint;
	}
	return Count;
}

int utf8_compare_confusable(const char *pA, const char *pB)
{
	SKELETON_ITER IterA, IterB;
	utf8_skeleton_iter_init(&IterA, pA);
	utf8_skeleton_iter_init(&IterB, pB);
	while(true)
	{
		// Both skeletons advance in step without a buffer, so length is unlimited; if one ends
		// first, its 0 differs from the other's code point.
		const int CodePointA = utf8_skeleton_iter_next(&IterA);
		const int CodePointB = utf8_skeleton_iter_next(&IterB);
		if(CodePointA != CodePointB)
			return 1;
		if(CodePointA == 0)
			return 0;
	}
}
