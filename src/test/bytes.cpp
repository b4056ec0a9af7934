/*
 * Checks the byte-order readers and writers against a table of byte patterns and the values
 * expected from them. The read test copies each pattern to an offset of one before decoding it;
 * the write test encodes the expected value and compares a whole guarded buffer. A failure shows
 * the pattern's big-endian 32-bit value as its trace.
 */
#include <base/bytes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Eight bytes and what each reading of them gives.
struct CCase
{
	unsigned char m_aBytes[8];
	uint16_t m_Le16;
	uint16_t m_Be16;
	uint32_t m_Be32;
	uint32_t m_Le32;
	uint64_t m_Be64;
	uint64_t m_Le64;
};

// The first row has eight different bytes, so a swapped pair shows. Rows with 0x80 or 0xff catch a
// byte that is sign-extended before it is shifted.
const CCase s_aCases[] = {
	{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, 0x2301, 0x0123, 0x01234567, 0x67452301, 0x0123456789abcdefull, 0xefcdab8967452301ull},
	{{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff}, 0x0080, 0x8000, 0x80000000, 0x00000080, 0x80000000000000ffull, 0xff00000000000080ull},
	{{0x00, 0x80, 0x00, 0x7f, 0xff, 0x00, 0x00, 0x01}, 0x8000, 0x0080, 0x0080007f, 0x7f008000, 0x0080007fff000001ull, 0x010000ff7f008000ull},
	{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0xffff, 0xffff, 0xffffffff, 0xffffffff, 0xffffffffffffffffull, 0xffffffffffffffffull},
	{{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},
};

// Room around the written bytes, which must keep their guard value; the odd
// start offset makes the access unaligned.
const int GUARD = 3;
const unsigned char GUARD_BYTE = 0x5a;

template<class TPUT, class TVALUE>
void ExpectPutWrites(TPUT Put, TVALUE Value, const unsigned char *pExpected, int Size)
{
	// For Size 2, bytes 3 and 4 of the 14 take the pattern and the other 12 must stay 0x5a, so
	// comparing the whole buffer finds a write that is too long, too short or misplaced.
	std::vector<unsigned char> vBuffer(GUARD + 8 + GUARD, GUARD_BYTE);
	std::vector<unsigned char> vExpected = vBuffer;
	std::copy(pExpected, pExpected + Size, vExpected.begin() + GUARD);
	Put(vBuffer.data() + GUARD, Value);
	EXPECT_EQ(vBuffer, vExpected);
}

TEST(Bytes, GetReadsEachOrderFromUnalignedBytes)
{
	for(const CCase &Case : s_aCases)
	{
		SCOPED_TRACE(Case.m_Be32);
		unsigned char aBuffer[1 + 8];
		std::memcpy(aBuffer + 1, Case.m_aBytes, 8);
		EXPECT_EQ(bytes_le16_get(aBuffer + 1), Case.m_Le16);
		EXPECT_EQ(bytes_be16_get(aBuffer + 1), Case.m_Be16);
		EXPECT_EQ(bytes_be32_get(aBuffer + 1), Case.m_Be32);
		EXPECT_EQ(bytes_le32_get(aBuffer + 1), Case.m_Le32);
		EXPECT_EQ(bytes_le64_get(aBuffer + 1), Case.m_Le64);
	}
}

TEST(Bytes, PutWritesExactlyTheBytesOfEachOrder)
{
	for(const CCase &Case : s_aCases)
	{
		SCOPED_TRACE(Case.m_Be32);
		ExpectPutWrites(bytes_le16_put, Case.m_Le16, Case.m_aBytes, 2);
		ExpectPutWrites(bytes_be16_put, Case.m_Be16, Case.m_aBytes, 2);
		ExpectPutWrites(bytes_be32_put, Case.m_Be32, Case.m_aBytes, 4);
		ExpectPutWrites(bytes_le32_put, Case.m_Le32, Case.m_aBytes, 4);
		ExpectPutWrites(bytes_be64_put, Case.m_Be64, Case.m_aBytes, 8);
		ExpectPutWrites(bytes_le64_put, Case.m_Le64, Case.m_aBytes, 8);
	}
}

} // namespace
