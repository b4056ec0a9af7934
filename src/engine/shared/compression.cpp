/*
 * Packs 32-bit integers into one to five bytes, fewer for values near zero, and reads them back.
 * Compress and Decompress walk a buffer and pass each integer to Pack or Unpack, which return the
 * advanced position. The integers are moved with mem_copy, so neither buffer needs int alignment.
 */
#include "compression.h"

#include <base/system.h>

#include <cstdint>

unsigned char *CVariableInt::Pack(unsigned char *pDst, int Value)
{
	const uint32_t Sign = Value < 0 ? 1 : 0;
	// The complement, unlike a negation, cannot overflow for the lowest int. A value of -1 has
	// magnitude 0 and packs to the single byte 0x40, while 100 packs to 0xA4 0x01.
	uint32_t Magnitude = Sign ? ~(uint32_t)Value : (uint32_t)Value;

	*pDst = (unsigned char)((Sign << 6) | (Magnitude & 0x3F));
	Magnitude >>= 6;
	while(Magnitude)
	{
		*pDst++ |= 0x80;
		*pDst = (unsigned char)(Magnitude & 0x7F);
		Magnitude >>= 7;
	}
	return pDst + 1;
}

const unsigned char *CVariableInt::Unpack(const unsigned char *pSrc, const unsigned char *pEnd, int *pValue)
{
	if(pSrc >= pEnd)
		return nullptr;
	const uint32_t Sign = (*pSrc >> 6) & 1;
	uint32_t Magnitude = *pSrc & 0x3F;
	int Shift = 6;
	// The fifth byte is taken whole and ends the integer whatever its top bit says.
	while(*pSrc & 0x80 && Shift <= 27)
	{
		if(++pSrc == pEnd)
			return nullptr;
		const uint32_t Bits = Shift == 27 ? *pSrc : *pSrc & 0x7F;
		Magnitude |= Bits << Shift;
		Shift += 7;
	}
	*pValue = (int)(Magnitude ^ (0u - Sign));
	return pSrc + 1;
}

int CVariableInt::Compress(const void *pSrc, int SrcSize, void *pDst, int DstSize)
{
	const unsigned char *pIn = (const unsigned char *)pSrc;
	unsigned char *const pStart = (unsigned char *)pDst;
	unsigned char *pOut = pStart;
	for(int i = 0; i < SrcSize / 4; i++)
	{
		// The packed size is not known yet, so the check assumes the longest form, even for a
		// value that would take one byte.
		if(DstSize - (pOut - pStart) <= MAX_BYTES_PACKED)
			return -1;
		int32_t Value;
		mem_copy(&Value, pIn + i * 4, sizeof(Value));
		pOut = Pack(pOut, Value);
	}
	return (int)(pOut - pStart);
}

int CVariableInt::Decompress(const void *pSrc, int SrcSize, void *pDst, int DstSize)
{
	if(SrcSize < 0)
		return -1;
	const unsigned char *pIn = (const unsigned char *)pSrc;
	const unsigned char *const pEnd = pIn + SrcSize;
	unsigned char *const pOut = (unsigned char *)pDst;
	const int MaxInts = DstSize / 4;
	int NumInts = 0;
	while(pIn < pEnd)
	{
		// Checked before decoding, so input that remains once the destination is full is an error
		// and is not silently dropped.
		if(NumInts == MaxInts)
			return -1;
		int Value;
		pIn = Unpack(pIn, pEnd, &Value);
		if(!pIn)
			return -1;
		mem_copy(pOut + NumInts * 4, &Value, sizeof(Value));
		NumInts++;
	}
	return NumInts * 4;
}
