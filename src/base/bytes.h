/*
 * Converts integers to and from bytes with shifts alone, so neither the host's byte order nor
 * pointer alignment matters. The 64-bit functions are built from two 32-bit calls, and the caller
 * has to provide as many bytes as the integer is wide.
 */
#ifndef BASE_BYTES_H
#define BASE_BYTES_H

// Byte order of the file and wire formats: fixed-size unsigned integers read
// from and written to byte buffers of any alignment, most significant byte
// first (be) or least significant byte first (le), whatever the host's order.

#include <cstdint>

inline uint16_t bytes_le16_get(const unsigned char *pSrc)
{
	// The bytes 0x34 0x12 give 0x34 | 0x1200 = 0x1234.
	return (uint16_t)(pSrc[0] | pSrc[1] << 8);
}

inline void bytes_le16_put(unsigned char *pDst, uint16_t Value)
{
	pDst[0] = (unsigned char)Value;
	pDst[1] = (unsigned char)(Value >> 8);
}

inline uint16_t bytes_be16_get(const unsigned char *pSrc)
{
	return (uint16_t)(pSrc[0] << 8 | pSrc[1]);
}

inline void bytes_be16_put(unsigned char *pDst, uint16_t Value)
{
	pDst[0] = (unsigned char)(Value >> 8);
	pDst[1] = (unsigned char)Value;
}

inline uint32_t bytes_be32_get(const unsigned char *pSrc)
{
	// Without the casts a byte would be promoted to signed int, and shifting 0x80 or more by 24
	// would reach the sign bit.
	return (uint32_t)pSrc[0] << 24 | (uint32_t)pSrc[1] << 16 | (uint32_t)pSrc[2] << 8 | (uint32_t)pSrc[3];
}

inline void bytes_be32_put(unsigned char *pDst, uint32_t Value)
{
	pDst[0] = (unsigned char)(Value >> 24);
	pDst[1] = (unsigned char)(Value >> 16);
	pDst[2] = (unsigned char)(Value >> 8);
	pDst[3] = (unsigned char)Value;
}

inline uint32_t bytes_le32_get(const unsigned char *pSrc)
{
	return (uint32_t)pSrc[0] | (uint32_t)pSrc[1] << 8 | (uint32_t)pSrc[2] << 16 | (uint32_t)pSrc[3] << 24;
}

inline void bytes_le32_put(unsigned char *pDst, uint32_t Value)
{
	pDst[0] = (unsigned char)Value;
	pDst[1] = (unsigned char)(Value >> 8);
	pDst[2] = (unsigned char)(Value >> 16);
	pDst[3] = (unsigned char)(Value >> 24);
}

inline void bytes_be64_put(unsigned char *pDst, uint64_t Value)
{
	bytes_be32_put(pDst, (uint32_t)(Value >> 32));
	bytes_be32_put(pDst + 4, (uint32_t)Value);
}

inline uint64_t bytes_le64_get(const unsigned char *pSrc)
{
	// The upper half is widened before the shift, because shifting a 32-bit value by 32 is
	// undefined.
	return (uint64_t)bytes_le32_get(pSrc) | (uint64_t)bytes_le32_get(pSrc + 4) << 32;
}

inline void bytes_le64_put(unsigned char *pDst, uint64_t Value)
{
	bytes_le32_put(pDst, (uint32_t)Value);
	bytes_le32_put(pDst + 4, (uint32_t)(Value >> 32));
}

#endif
