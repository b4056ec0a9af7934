/*
 * Packs text into a net object's integers and back, the first byte highest; adding 128 and
 * subtracting it cancel out modulo 256.
 */
#include "protocol_text.h"

#include <base/utf8.h>

void StrToInts(int *pInts, int NumInts, const char *pStr)
{
	if(NumInts <= 0)
		return;
	const int Length = utf8_fit(pStr, NumInts * 4 - 1);
	for(int i = 0; i < NumInts; i++)
	{
		unsigned Bits = 0;
		for(int b = 0; b < 4; b++)
		{
			const int Index = i * 4 + b;
			const unsigned char Byte = Index < Length ? (unsigned char)pStr[Index] : 0;
			Bits = (Bits << 8) | (unsigned char)(Byte + 128);
		}
		pInts[i] = (int)Bits;
	}
	pInts[NumInts - 1] = (int)((unsigned)pInts[NumInts - 1] & 0xFFFFFF00u);
}

void IntsToStr(const int *pInts, int NumInts, char *pStr, int StrSize)
{
	if(StrSize <= 0)
		return;
	const int Count = NumInts * 4 < StrSize ? NumInts * 4 : StrSize;
	for(int Index = 0; Index < Count; Index++)
	{
		const unsigned Bits = (unsigned)pInts[Index / 4];
		pStr[Index] = (char)(unsigned char)((Bits >> (8 * (3 - Index % 4))) - 128);
	}
	// The last packed byte is 0, which decodes to 0x80 and not to a terminator, so the end is
	// written over it.
	pStr[Count > 0 ? Count - 1 : 0] = '\0';
}
