#ifndef BASE_STR_H
#define BASE_STR_H

// Bounded strings: every size is the size of the destination buffer, NUL
// included, and every copy, append and format terminates its result.

#include <cstdint>

#define STR_FORMAT_ATTRIBUTE(fmt, args) __attribute__((format(printf, fmt, args)))

void str_copy(char *pDst, const char *pSrc, int DstSize);
void str_copy_truncated(char *pDst, int DstSize, const char *pSrc, int MaxLength);
void str_concat(char *pDst, const char *pSrc, int DstSize);
// Returns the formatter's result, negative when the text was cut.
int str_format(char *pBuffer, int BufferSize, const char *pFormat, ...) STR_FORMAT_ATTRIBUTE(3, 4);
int str_length(const char *pStr);
// Decimal conversion; values beyond the 32-bit range are clamped to it.
int str_to_int(const char *pStr);
float str_to_float(const char *pStr);

int str_compare(const char *pA, const char *pB);
int str_compare_n(const char *pA, const char *pB, int Num);
int str_compare_nocase(const char *pA, const char *pB);
int str_compare_nocase_n(const char *pA, const char *pB, int Num);
// Equality in a time that depends only on the length of pGiven, never on where the
// texts differ, so a password check tells a guesser nothing.
bool str_equal_const_time(const char *pSecret, const char *pGiven);
const char *str_starts_with(const char *pStr, const char *pPrefix);
const char *str_ends_with(const char *pStr, const char *pSuffix);
const char *str_search(const char *pHaystack, const char *pNeedle);
const char *str_search_nocase(const char *pHaystack, const char *pNeedle);
int str_compare_natural_nocase(const char *pA, const char *pB);

char *str_find_whitespace(char *pStr);
const char *str_find_whitespace(const char *pStr);
char *str_skip_whitespace(char *pStr);
const char *str_skip_whitespace(const char *pStr);
void str_collapse_spaces(char *pStr);
int str_is_space_char(int Char);
int str_char_to_upper(int Char);
const char *str_next_token(const char *pStr, const char *pDelimiters, char *pDst, int DstSize);
int str_list_contains(const char *pList, const char *pDelimiters, const char *pItem);
unsigned str_hash_djb2(const char *pStr);
void str_hex_bytes(char *pDst, int DstSize, const void *pData, int DataSize);

void str_sanitize_to_ascii(char *pStr);
void str_sanitize_control(char *pStr);
void str_sanitize_control_keep_newlines(char *pStr);
void str_sanitize_file_name(char *pStr);
void str_trim_spaces_simple(char *pStr);

// -1 when a component of the path (between '/' or '\' and the ends) is "..".
int str_path_has_dotdot(const char *pPath);

// Binary search over an ascending range: [match, pLast) or an empty range
// (both pointers equal to pLast) when no element equals Value.
struct SORTED_RANGE
{
	const int32_t *m_pFirst;
	const int32_t *m_pLast;
};
SORTED_RANGE sorted_range_find(const int32_t *pFirst, const int32_t *pLast, int32_t Value);

#endif
