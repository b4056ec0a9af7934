#ifndef BASE_UTF8_H
#define BASE_UTF8_H

// UTF-8 decoding and encoding, the extended whitespace sets, case-insensitive
// comparison and confusable skeletons. Code points are ints: 0 is the end of the
// text and -1 a malformed sequence.

#include <cstdint>

enum
{
	UTF8_MAX_CHAR_SIZE = 4,
};

// Decodes the character at *ppStr and moves the cursor past it. Returns 0 at the
// end (the cursor still moves one byte, so loops stop on 0), or -1 for a malformed
// sequence; a missing continuation byte leaves the cursor on that byte.
int utf8_decode_char(const char **ppStr);
// Writes 1 to 4 bytes to pDst (UTF8_MAX_CHAR_SIZE bytes of room) and returns their
// count; 0 and nothing written for values that are not Unicode scalar values.
int utf8_encode_char(char *pDst, int CodePoint);
// 1 when every lead byte has the right number of continuation bytes.
int utf8_is_valid(const char *pStr);
int utf8_is_start_byte(unsigned char Byte);
int utf8_prev_char(const char *pStr, int Position);
int utf8_next_char(const char *pStr, int Position);
// The length of the longest prefix of at most MaxBytes bytes (never past the NUL)
// that does not end inside a multibyte sequence. A continuation byte that no lead byte
// claims counts as a character of its own, as utf8_decode_char reads it.
int utf8_fit(const char *pStr, int MaxBytes);

int utf8_is_whitespace(int CodePoint);
// The whitespace set and the braille blank.
int utf8_is_whitespace_wide(int CodePoint);
// The first character outside the whitespace set; malformed sequences count as whitespace.
const char *utf8_skip_whitespace(const char *pStr);
void utf8_trim_right(char *pStr);
void utf8_trim_right_wide(char *pStr);

int unicode_to_lower(int CodePoint);
int utf8_compare_nocase(const char *pA, const char *pB);
// Compares at most Num bytes of pA.
int utf8_compare_nocase_n(const char *pA, const char *pB, int Num);
const char *utf8_search_nocase(const char *pHaystack, const char *pNeedle);

// 0 when both texts have the same skeleton, else 1.
int utf8_compare_confusable(const char *pA, const char *pB);

struct SKELETON_ITER
{
	const int32_t *m_pPending;
	int m_NumPending;
	const char *m_pStr;
};

void utf8_skeleton_iter_init(SKELETON_ITER *pIter, const char *pStr);
// The next code point of the skeleton, 0 at its end (and on every later call).
int utf8_skeleton_iter_next(SKELETON_ITER *pIter);
// Writes at most Max skeleton code points and returns their count.
int utf8_to_skeleton(const char *pStr, int *pOut, int Max);

#endif
