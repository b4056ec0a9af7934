// Huffman decoding of arbitrary bytes, and compress-decompress round trips of them.

#include <engine/shared/huffman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

enum
{
	MAX_INPUT = 4096,
	// Codes are at most 15 bits, plus the end symbol and the final byte.
	MAX_CODED = MAX_INPUT * 2 + 4,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	static CHuffman s_Huffman;
	static bool s_Initialized = false;
	if(!s_Initialized)
	{
		s_Huffman.Init();
		s_Initialized = true;
	}
	if(Size > MAX_INPUT)
		return 0;

	static unsigned char s_aDecoded[MAX_INPUT];
	const int Decoded = s_Huffman.Decompress(pData, (int)Size, s_aDecoded, sizeof(s_aDecoded));
	if(Decoded < -1 || Decoded > (int)sizeof(s_aDecoded))
		__builtin_trap();

	static unsigned char s_aCoded[MAX_CODED];
	const int Coded = s_Huffman.Compress(pData, (int)Size, s_aCoded, sizeof(s_aCoded));
	if(Coded < 0)
		__builtin_trap();
	if(s_Huffman.Decompress(s_aCoded, Coded, s_aDecoded, sizeof(s_aDecoded)) != (int)Size)
		__builtin_trap();
	if(Size > 0 && memcmp(s_aDecoded, pData, Size) != 0)
		__builtin_trap();
	return 0;
}
