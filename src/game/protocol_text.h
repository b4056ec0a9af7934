#ifndef GAME_PROTOCOL_TEXT_H
#define GAME_PROTOCOL_TEXT_H

// Text inside a net object: four bytes per integer, the first in the most
// significant byte, each byte the character's signed value plus 128:
//   int  ('a'+128)<<24 | ('b'+128)<<16 | ('c'+128)<<8 | ('d'+128)
// Bytes after the text read 0x80, and the lowest byte of the last integer is 0.

// Stores at most NumInts * 4 - 1 bytes of the text, never ending inside a UTF-8 sequence.
void StrToInts(int *pInts, int NumInts, const char *pStr);
// The text of the integers, cut to StrSize and always terminated.
void IntsToStr(const int *pInts, int NumInts, char *pStr, int StrSize);

#endif
