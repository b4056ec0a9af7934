/*
 * Declares the digest and state types of both hashes, with functions to be called in the order
 * init, any number of updates, then finish.
 */
#ifndef BASE_HASH_H
#define BASE_HASH_H

// SHA-256 (FIPS 180-4) and MD5 (RFC 1321).

#include <cstddef>
#include <cstdint>

enum
{
	SHA256_DIGEST_LENGTH = 32,
	// Two hex digits for each byte and a terminator: 2 * 32 + 1 = 65.
	SHA256_MAXSTRSIZE = 2 * SHA256_DIGEST_LENGTH + 1,
	MD5_DIGEST_LENGTH = 16,
};

struct SHA256_SUM
{
	unsigned char data[SHA256_DIGEST_LENGTH];
};

struct SHA256_STATE
{
	uint64_t m_Length; // message length in bits
	uint32_t m_State[8];
	// Bytes waiting in m_aBuffer, below 64 between calls.
	uint32_t m_BufferLength;
	unsigned char m_aBuffer[64];
};

void sha256_init(SHA256_STATE *pState);
void sha256_update(SHA256_STATE *pState, const void *pData, size_t Size);
SHA256_SUM sha256_final(SHA256_STATE *pState);
void sha256_compress(SHA256_STATE *pState, const unsigned char *pBlock);
SHA256_SUM sha256_digest(const void *pData, size_t Size);
int sha256_compare(SHA256_SUM A, SHA256_SUM B);
void sha256_to_hex(const SHA256_SUM *pSum, char *pBuffer, int BufferSize);

// Has no field for the buffer's fill level, which md5_append derives from the bit count.
struct MD5_STATE
{
	uint32_t m_aCount[2]; // bit count, low word first
	uint32_t m_aState[4];
	unsigned char m_aBuffer[64];
};

void md5_init(MD5_STATE *pState);
void md5_append(MD5_STATE *pState, const void *pData, size_t Size);
void md5_finish(MD5_STATE *pState, unsigned char aDigest[MD5_DIGEST_LENGTH]);
void md5_process_block(MD5_STATE *pState, const unsigned char *pBlock);

#endif
