/*
 * Computes SHA-256 and MD5 digests, in pieces or, for SHA-256, also in one call. Both hashes work
 * alike: init loads the starting words, the update step passes whole 64-byte blocks straight from
 * the input to the block function and keeps the rest in the state's buffer, and the final step
 * sends its padding down that same path before writing the words out. A state has to be
 * initialised before data goes in, and again before it serves another message, since finishing
 * leaves the padding mixed in.
 */
#include "hash.h"

#include "bytes.h"

#include <cstring>

// SHA-256

static const uint32_t gs_aSha256K[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Bits has to lie between 1 and 31, because at 0 the left shift would be by 32, which is undefined
// for this type.
static uint32_t rotr32(uint32_t Value, int Bits)
{
	return (Value >> Bits) | (Value << (32 - Bits));
}

static uint32_t rotl32(uint32_t Value, int Bits)
{
	return (Value << Bits) | (Value >> (32 - Bits));
}

void sha256_init(SHA256_STATE *pState)
{
	static const uint32_t s_aInitial[8] = {
		0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
	pState->m_Length = 0;
	memcpy(pState->m_State, s_aInitial, sizeof(s_aInitial));
	pState->m_BufferLength = 0;
}

void sha256_compress(SHA256_STATE *pState, const unsigned char *pBlock)
{
	uint32_t aW[64];
	for(int i = 0; i < 16; i++)
		aW[i] = bytes_be32_get(pBlock + 4 * i);
	// Each further word is built from those 2, 7, 15 and 16 places back, so the loop has to run
	// upwards. The sums wrap modulo 2^32, as the algorithm expects.
	for(int i = 16; i < 64; i++)
	{
		const uint32_t S0 = rotr32(aW[i - 15], 7) ^ rotr32(aW[i - 15], 18) ^ (aW[i - 15] >> 3);
		const uint32_t S1 = rotr32(aW[i - 2], 17) ^ rotr32(aW[i - 2], 19) ^ (aW[i - 2] >> 10);
		aW[i] = aW[i - 16] + S0 + aW[i - 7] + S1;
	}

	uint32_t s[8];
	memcpy(s, pState->m_State, sizeof(s));
	for(int i = 0; i < 64; i++)
	{
		const uint32_t S1 = rotr32(s[4], 6) ^ rotr32(s[4], 11) ^ rotr32(s[4], 25);
		const uint32_t Ch = (s[4] & s[5]) ^ (~s[4] & s[6]);
		const uint32_t T1 = s[7] + S1 + Ch + gs_aSha256K[i] + aW[i];
		const uint32_t S0 = rotr32(s[0], 2) ^ rotr32(s[0], 13) ^ rotr32(s[0], 22);
		const uint32_t Maj = (s[0] & s[1]) ^ (s[0] & s[2]) ^ (s[1] & s[2]);
		// The move overwrites s[7] and shifts the other words up, so T1, S0 and Maj must be
		// computed before it. Afterwards s[4] holds the former s[3], to which T1 is added.
		memmove(s + 1, s, 7 * sizeof(s[0]));
		s[4] += T1;
		s[0] = T1 + S0 + Maj;
	}
	// The block's result is added to the previous state, not stored over it, which chains each
	// block to those before it.
	for(int i = 0; i < 8; i++)
		pState->m_State[i] += s[i];
}

void sha256_update(SHA256_STATE *pState, const void *pData, size_t Size)
{
	const unsigned char *pIn = (const unsigned char *)pData;
	pState->m_Length += (uint64_t)Size * 8;
	while(Size > 0)
	{
		// Whole blocks skip the buffer, but only while it is empty; otherwise bytes would be
		// hashed out of order.
		if(pState->m_BufferLength == 0 && Size >= 64)
		{
			sha256_compress(pState, pIn);
			pIn += 64;
			Size -= 64;
			continue;
		}
		// With 60 bytes buffered and 10 coming in, Take is 4: the full block is compressed, and
		// the next pass buffers the other 6.
		const size_t Take = Size < 64 - pState->m_BufferLength ? Size : 64 - pState->m_BufferLength;
		memcpy(pState->m_aBuffer + pState->m_BufferLength, pIn, Take);
		pState->m_BufferLength += Take;
		pIn += Take;
		Size -= Take;
		if(pState->m_BufferLength == 64)
		{
			sha256_compress(pState, pState->m_aBuffer);
			pState->m_BufferLength = 0;
		}
	}
}

SHA256_SUM sha256_final(SHA256_STATE *pState)
{
	// Padding: 0x80, zeros up to 56 bytes into a block, then the bit length big-endian.
	const uint64_t Length = pState->m_Length;
	unsigned char aPad[72] = {0x80};
	// With 3 bytes buffered this is 53, and the 8 length bytes complete the block. With 60 it is
	// also 60, which spills into a second block. The largest case, 56 buffered, gives 64 and so
	// fills aPad exactly.
	const size_t PadSize = (pState->m_BufferLength < 56 ? 56 : 120) - pState->m_BufferLength;
	// The length was copied beforehand because the update below also counts the padding bits.
	bytes_be64_put(aPad + PadSize, Length);
	sha256_update(pState, aPad, PadSize + 8);

	SHA256_SUM Sum;
	for(int i = 0; i < 8; i++)
		bytes_be32_put(Sum.data + 4 * i, pState->m_State[i]);
	return Sum;
}

SHA256_SUM sha256_digest(const void *pData, size_t Size)
{
	SHA256_STATE State;
	sha256_init(&State);
	sha256_update(&State, pData, Size);
	return sha256_final(&State);
}

// Zero means equal; otherwise the sign follows the first differing byte.
int sha256_compare(SHA256_SUM A, SHA256_SUM B)
{
	return memcmp(A.data, B.data, sizeof(A.data));
}

void sha256_to_hex(const SHA256_SUM *pSum, char *pBuffer, int BufferSize)
{
	static const char s_aDigits[] = "0123456789abcdef";
	if(BufferSize <= 0)
		return;
	// One place is kept for the terminator: a buffer of 65 or more gets all 64 digits, one of 5
	// gets the first 4.
	const int Chars = (BufferSize < SHA256_MAXSTRSIZE ? BufferSize : SHA256_MAXSTRSIZE) - 1;
	for(int i = 0; i < Chars; i++)
	{
		const unsigned char Byte = pSum->data[i / 2];
		pBuffer[i] = s_aDigits[i % 2 == 0 ? Byte >> 4 : Byte & 0xf];
	}
	pBuffer[Chars] = '\0';
}

// MD5

static const uint32_t gs_aMd5K[64] = {
	0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
	0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
	0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
	0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
	0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
	0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
	0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
	0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// One row for each round of 16 steps; the four amounts in a row repeat through the round.
static const int gs_aMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void md5_init(MD5_STATE *pState)
{
	pState->m_aCount[0] = 0;
	pState->m_aCount[1] = 0;
	pState->m_aState[0] = 0x67452301;
	pState->m_aState[1] = 0xefcdab89;
	pState->m_aState[2] = 0x98badcfe;
	pState->m_aState[3] = 0x10325476;
}

void md5_process_block(MD5_STATE *pState, const unsigned char *pBlock)
{
	// Words are assembled byte by byte, so the block needs no alignment.
	uint32_t aX[16];
	for(int i = 0; i < 16; i++)
		aX[i] = bytes_le32_get(pBlock + 4 * i);

	uint32_t a = pState->m_aState[0], b = pState->m_aState[1], c = pState->m_aState[2], d = pState->m_aState[3];
	for(int i = 0; i < 64; i++)
	{
		// Each round picks its own mixing function and its own order of message words. Step 17 is
		// in round 1 and reads word (5 * 17 + 1) % 16 = 6.
		const int Round = i / 16;
		uint32_t f;
		int g;
		switch(Round)
		{
		case 0: f = (b & c) | (~b & d); g = i; break;
		case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
		case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
		default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
		}
		// This has to come before the variables move along, since it needs the old a and b.
		const uint32_t Rotated = rotl32(a + f + gs_aMd5K[i] + aX[g], gs_aMd5Shift[Round][i % 4]);
		a = d;
		d = c;
		c = b;
		b += Rotated;
	}
	pState->m_aState[0] += a;
	pState->m_aState[1] += b;
	pState->m_aState[2] += c;
	pState->m_aState[3] += d;
}

void md5_append(MD5_STATE *pState, const void *pData, size_t Size)
{
	const unsigned char *pIn = (const unsigned char *)pData;
	// The fill level is not stored but derived from the bit count, so it must be read before the
	// count grows: 536 bits are 67 bytes, which leaves 3 in the buffer.
	size_t Buffered = (pState->m_aCount[0] >> 3) & 63;
	const uint64_t Bits = ((uint64_t)pState->m_aCount[1] << 32 | pState->m_aCount[0]) + (uint64_t)Size * 8;
	pState->m_aCount[0] = (uint32_t)Bits;
	pState->m_aCount[1] = (uint32_t)(Bits >> 32);
	while(Size > 0)
	{
		if(Buffered == 0 && Size >= 64)
		{
			md5_process_block(pState, pIn);
			pIn += 64;
			Size -= 64;
			continue;
		}
		const size_t Take = Size < 64 - Buffered ? Size : 64 - Buffered;
		memcpy(pState->m_aBuffer + Buffered, pIn, Take);
		Buffered += Take;
		pIn += Take;
		Size -= Take;
		if(Buffered == 64)
		{
			md5_process_block(pState, pState->m_aBuffer);
			Buffered = 0;
		}
	}
}

void md5_finish(MD5_STATE *pState, unsigned char aDigest[MD5_DIGEST_LENGTH])
{
	// Padding: 0x80, zeros up to 56 bytes into a block, then the bit count little-endian.
	unsigned char aLength[8];
	// The count is saved before padding, because md5_append adds the padding to it.
	bytes_le32_put(aLength, pState->m_aCount[0]);
	bytes_le32_put(aLength + 4, pState->m_aCount[1]);
	const size_t Buffered = (pState->m_aCount[0] >> 3) & 63;
	static const unsigned char s_aPad[64] = {0x80};
	// The padding ends 56 bytes into a block, so the 8 length bytes that follow complete it and
	// trigger the last md5_process_block.
	md5_append(pState, s_aPad, (Buffered < 56 ? 56 : 120) - Buffered);
	md5_append(pState, aLength, sizeof(aLength));
	for(int i = 0; i < 4; i++)
		bytes_le32_put(aDigest + 4 * i, pState->m_aState[i]);
}
