/*
 * Works on NUL-terminated text, in place or in buffers the caller supplies. The bounded copies
 * meet in str_copy, which str_copy_truncated calls with a smaller size and str_next_token reaches
 * through it. One helper finds token boundaries, so str_next_token and str_list_contains split
 * text by the same rules. No state is kept between calls: a token walk goes on from the pointer
 * the last call returned. The closing binary search handles sorted integers and shares nothing
 * with the string code.
 */
#include "system.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Bounded strings

void str_copy(char *pDst, const char *pSrc, int DstSize)
{
	if(DstSize <= 0)
		return;
	strncpy(pDst, pSrc, DstSize);
	pDst[DstSize - 1] = 0;
}

void str_copy_truncated(char *pDst, int DstSize, const char *pSrc, int MaxLength)
{
	if(MaxLength < 0)
		MaxLength = 0;
	// One byte is added for the NUL: a MaxLength of 3 into 10 bytes gives a size of 4, while 12
	// into 10 gives 10.
	str_copy(pDst, pSrc, MaxLength < DstSize ? MaxLength + 1 : DstSize);
}

void str_concat(char *pDst, const char *pSrc, int DstSize)
{
	if(DstSize <= 0)
		return;
	// strnlen stays inside the buffer even when it holds no NUL; then nothing is appended and only
	// the last byte is overwritten.
	const int Length = (int)strnlen(pDst, DstSize);
	if(Length < DstSize)
		strncpy(pDst + Length, pSrc, DstSize - Length);
	pDst[DstSize - 1] = 0;
}

int str_format(char *pBuffer, int BufferSize, const char *pFormat, ...)
{
	if(BufferSize <= 0)
		return -1;
	va_list Args;
	va_start(Args, pFormat);
	const int Result = vsnprintf(pBuffer, BufferSize, pFormat, Args);
	va_end(Args);
	pBuffer[BufferSize - 1] = 0;
	// The formatter tells the length it wanted; a result that did not fit counts as cut.
	return Result >= BufferSize ? -1 : Result;
}

int str_length(const char *pStr)
{
	return (int)strlen(pStr);
}

int str_to_int(const char *pStr)
{
	// strtoll saturates at the 64-bit range, so the clamp below sees every overflow.
	const long long Value = strtoll(pStr, nullptr, 10);
	if(Value > INT32_MAX)
		return INT32_MAX;
	if(Value < INT32_MIN)
		return INT32_MIN;
	return (int)Value;
}

float str_to_float(const char *pStr)
{
	return (float)strtod(pStr, nullptr);
}

// Compare and search

int str_compare(const char *pA, const char *pB)
{
	return strcmp(pA, pB);
}

int str_compare_n(const char *pA, const char *pB, int Num)
{
	return strncmp(pA, pB, Num);
}

int str_compare_nocase(const char *pA, const char *pB)
{
	return strcasecmp(pA, pB);
}

int str_compare_nocase_n(const char *pA, const char *pB, int Num)
{
	return strncasecmp(pA, pB, Num);
}

bool str_equal_const_time(const char *pSecret, const char *pGiven)
{
	// Differing bits gather here instead of ending the loop early. With the secret "ab", a given
	// "abc" meets the NUL at 'c', and a given "a" leaves 'b' for the check after the loop.
	unsigned Difference = 0;
	size_t SecretPos = 0;
	for(size_t i = 0; pGiven[i]; i++)
	{
		Difference |= (unsigned char)pGiven[i] ^ (unsigned char)pSecret[SecretPos];
		// Past its end the secret stays on its NUL, which differs from every given byte.
		SecretPos += pSecret[SecretPos] != 0;
	}
	// A longer secret differs too.
	Difference |= (unsigned char)pSecret[SecretPos];
	return Difference == 0;
}

const char *str_starts_with(const char *pStr, const char *pPrefix)
{
	const size_t Length = strlen(pPrefix);
	return strncmp(pStr, pPrefix, Length) == 0 ? pStr + Length : nullptr;
}

const char *str_ends_with(const char *pStr, const char *pSuffix)
{
	const size_t Length = strlen(pStr);
	const size_t SuffixLength = strlen(pSuffix);
	if(SuffixLength > Length)
		return nullptr;
	const char *pStart = pStr + Length - SuffixLength;
	return strcmp(pStart, pSuffix) == 0 ? pStart : nullptr;
}

const char *str_search(const char *pHaystack, const char *pNeedle)
{
	// An empty haystack finds nothing, not even an empty needle, for which strstr alone would
	// return the haystack.
	if(!pHaystack[0])
		return nullptr;
	return strstr(pHaystack, pNeedle);
}

const char *str_search_nocase(const char *pHaystack, const char *pNeedle)
{
	for(; *pHaystack; pHaystack++)
	{
		const char *pA = pHaystack;
		const char *pB = pNeedle;
		while(*pA && *pB && tolower((unsigned char)*pA) == tolower((unsigned char)*pB))
		{
			pA++;
			pB++;
		}
		if(!*pB)
			return pHaystack;
	}
	return nullptr;
}

static int str_digit_run(const char *pStr)
{
	int Length = 0;
	while(isdigit((unsigned char)pStr[Length]))
		Length++;
	return Length;
}

int str_compare_natural_nocase(const char *pA, const char *pB)
{
	while(true)
	{
		const int RunA = str_digit_run(pA);
		const int RunB = str_digit_run(pB);
		if(RunA > 0 && RunB > 0)
		{
			// The longer digit run ranks higher, so "map9" sorts before "map10" (1 - 2 is
			// negative). Runs of equal length compare digit by digit, so no number is built that
			// could overflow.
			if(RunA != RunB)
				return RunA - RunB;
			const int Diff = strncmp(pA, pB, RunA);
			if(Diff != 0)
				return Diff;
			pA += RunA;
			pB += RunB;
			continue;
		}
		const int Diff = tolower((unsigned char)*pA) - tolower((unsigned char)*pB);
		if(Diff != 0 || !*pA)
			return Diff;
		pA++;
		pB++;
	}
}

// Whitespace and tokens

static bool str_is_find_whitespace(char c)
{
	// '\r' does not end a word here, although str_skip_whitespace skips it, so the last word of a
	// CRLF line keeps its '\r'.
	return c == ' ' || c == '\t' || c == '\n';
}

char *str_find_whitespace(char *pStr)
{
	while(*pStr && !str_is_find_whitespace(*pStr))
		pStr++;
	return pStr;
}

const char *str_find_whitespace(const char *pStr)
{
	return str_find_whitespace(const_cast<char *>(pStr));
}

char *str_skip_whitespace(char *pStr)
{
	while(*pStr == ' ' || *pStr == '\t' || *pStr == '\n' || *pStr == '\r')
		pStr++;
	return pStr;
}

const char *str_skip_whitespace(const char *pStr)
{
	return str_skip_whitespace(const_cast<char *>(pStr));
}

void str_collapse_spaces(char *pStr)
{
	char *pOut = pStr;
	bool PendingSpace = false;
	for(const char *pIn = pStr; *pIn; pIn++)
	{
		if(*pIn == ' ')
		{
			// A space is only noted, then written before the next other character, so leading and
			// trailing spaces vanish: " a  b " becomes "a b". Output never overtakes input, which
			// lets the text be rewritten in place.
			PendingSpace = pOut != pStr;
			continue;
		}
		if(PendingSpace)
			*pOut++ = ' ';
		PendingSpace = false;
		*pOut++ = *pIn;
	}
	*pOut = 0;
}

int str_is_space_char(int Char)
{
	return Char == ' ' || Char == '\t' || Char == '\n';
}

int str_char_to_upper(int Char)
{
	return Char >= 'a' && Char <= 'z' ? Char - 'a' + 'A' : Char;
}

// Finds the token after one leading delimiter; false when the text holds no more token.
static bool str_token_span(const char *pStr, const char *pDelimiters, const char **ppStart, int *pLength)
{
	// Just one delimiter is skipped, so "a,,b" split at ',' gives "a", an empty token and "b",
	// while the trailing one in "a," adds no token.
	if(*pStr && strchr(pDelimiters, *pStr))
		pStr++;
	if(!*pStr)
		return false;
	*ppStart = pStr;
	*pLength = (int)strcspn(pStr, pDelimiters);
	return true;
}

const char *str_next_token(const char *pStr, const char *pDelimiters, char *pDst, int DstSize)
{
	const char *pStart;
	int Length;
	if(!str_token_span(pStr, pDelimiters, &pStart, &Length))
		return nullptr;
	str_copy_truncated(pDst, DstSize, pStart, Length);
	return pStart + Length;
}

int str_list_contains(const char *pList, const char *pDelimiters, const char *pItem)
{
	const int ItemLength = str_length(pItem);
	const char *pStart;
	int Length;
	while(str_token_span(pList, pDelimiters, &pStart, &Length))
	{
		if(Length == ItemLength && strncmp(pStart, pItem, Length) == 0)
			return 1;
		pList = pStart + Length;
	}
	return 0;
}

unsigned str_hash_djb2(const char *pStr)
{
	unsigned Hash = 5381;
	// The casts sign-extend each byte, so 0xFF adds -1 even where plain char is unsigned. "a"
	// gives 5381 * 33 + 97 = 177670.
	for(; *pStr; pStr++)
		Hash = Hash * 33 + (unsigned)(int)(signed char)*pStr;
	return Hash;
}

void str_hex_bytes(char *pDst, int DstSize, const void *pData, int DataSize)
{
	static const char s_aHex[] = "0123456789ABCDEF";
	if(DstSize <= 0)
		return;
	pDst[0] = 0;
	const unsigned char *pBytes = (const unsigned char *)pData;
	// A byte prints as three characters, but the limit reckons four and holds back 16 more: a
	// 64-byte buffer shows at most 12 data bytes, and one under 20 shows none.
	const int Count = DataSize < DstSize / 4 - 4 ? DataSize : DstSize / 4 - 4;
	for(int i = 0; i < Count; i++)
	{
		pDst[i * 3] = s_aHex[pBytes[i] >> 4];
		pDst[i * 3 + 1] = s_aHex[pBytes[i] & 0xF];
		pDst[i * 3 + 2] = ' ';
		pDst[i * 3 + 3] = 0;
	}
}

// In-place sanitisers

void str_sanitize_to_ascii(char *pStr)
{
	for(; *pStr; pStr++)
	{
		// Bytes 0-31 and 128-159 have neither 0x60 bit set and become spaces; the others lose only
		// the top bit, so 0xE9 turns into 'i'.
		const unsigned char c = *pStr;
		*pStr = (c & 0x60) == 0 ? ' ' : (char)(c & 0x7F);
	}
}

void str_sanitize_control(char *pStr)
{
	for(; *pStr; pStr++)
		if((unsigned char)*pStr < 32)
			*pStr = ' ';
}

void str_sanitize_control_keep_newlines(char *pStr)
{
	for(; *pStr; pStr++)
		if((unsigned char)*pStr < 32 && *pStr != '\t' && *pStr != '\n' && *pStr != '\r')
			*pStr = ' ';
}

void str_sanitize_file_name(char *pStr)
{
	for(char *p = pStr; *p; p++)
		if(strchr("\\/:*?\"<>|", *p))
			*p = ' ';
	str_collapse_spaces(pStr);
}

void str_trim_spaces_simple(char *pStr)
{
	const char *pStart = pStr;
	while(*pStart == ' ')
		pStart++;
	int Length = str_length(pStart);
	memmove(pStr, pStart, Length + 1);
	if(Length > 0 && pStr[Length - 1] == ' ')
		pStr[Length - 1] = 0;
}

int str_path_has_dotdot(const char *pPath)
{
	while(true)
	{
		const int Length = (int)strcspn(pPath, "/\\");
		// Only a whole component counts, so "a/..b" passes while "a/.." does not.
		if(Length == 2 && pPath[0] == '.' && pPath[1] == '.')
			return -1;
		if(!pPath[Length])
			return 0;
		pPath += Length + 1;
	}
}

SORTED_RANGE sorted_range_find(const int32_t *pFirst, const int32_t *pLast, int32_t Value)
{
	const SORTED_RANGE None = {pLast, pLast};
	// Once the last element is known to be at least Value, the search must stop on a real element,
	// so reading *pLow afterwards stays in range.
	if(pFirst == pLast || pLast[-1] < Value)
		return None;
	// Lower bound: the first element not smaller than the value.
	const int32_t *pLow = pFirst;
	const int32_t *pHigh = pLast;
	while(pLow < pHigh)
	{
		const int32_t *pMid = pLow + (pHigh - pLow) / 2;
		if(*pMid < Value)
			pLow = pMid + 1;
		else
			pHigh = pMid;
	}
	if(*pLow != Value)
		return None;
	// The range runs on to pLast, larger elements included: 4 in {2, 4, 4, 7} yields 4, 4, 7.
	return {pLow, pLast};
}
