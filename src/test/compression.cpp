/*
 * Pins the byte format of CVariableInt and the results it gives for cut or oversized data. A value
 * packs into one to five bytes: the first holds a continuation bit, a sign bit and six value bits,
 * the later ones a continuation bit and seven value bits. One test fixes exact bytes, another
 * packs and unpacks values of every bit length, and the rest check limits of single integers and
 * whole arrays.
 */
#include <engine/shared/compression.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

typedef std::vector<unsigned char> CBytes;

// Pack returns the address just past its last byte, so the range from aBuf to there is the whole
// encoding.
static CBytes PackOne(int Value)
{
	unsigned char aBuf[CVariableInt::MAX_BYTES_PACKED];
	const unsigned char *const pEnd = CVariableInt::Pack(aBuf, Value);
	return CBytes((const unsigned char *)aBuf, pEnd);
}

// Negative values are stored inverted with the sign bit 0x40 set. For -65 the inverse is 64: its
// low six bits are 0, which gives 0xC0 with the continuation bit, and 64 >> 6 = 1 gives 0x01.
TEST(VariableInt, CodesBothWays)
{
	const struct
	{
		int m_Value;
		CBytes m_Bytes;
	} aRows[] = {
		{0, {0x00}},
		{63, {0x3F}},
		{64, {0x80, 0x01}},
		{-1, {0x40}},
		{-64, {0x7F}},
		{-65, {0xC0, 0x01}},
		{INT_MAX, {0xBF, 0xFF, 0xFF, 0xFF, 0x0F}},
		{INT_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
		{0x1FFFE, {0xBE, 0xFF, 0x0F}},
		{0x20000, {0x80, 0x80, 0x10}},
	};
	for(const auto &Row : aRows)
	{
		EXPECT_EQ(PackOne(Row.m_Value), Row.m_Bytes) << Row.m_Value;
		// No row expects 12345, so an Unpack that leaves the output alone is caught.
		int Value = 12345;
		const unsigned char *pBegin = Row.m_Bytes.data();
		const unsigned char *pEnd = pBegin + Row.m_Bytes.size();
		EXPECT_EQ(CVariableInt::Unpack(pBegin, pEnd, &Value), pEnd) << Row.m_Value;
		EXPECT_EQ(Value, Row.m_Value);
	}
}

TEST(VariableInt, RoundTripsAroundEveryLengthBoundary)
{
	for(int Bit = 0; Bit < 32; Bit++)
	{
		const uint32_t Power = 1u << Bit;
		// Lengths grow past 6, 13, 20 and 27 value bits. Each power is tried with its neighbours
		// and with the negative values that invert to them.
		for(const uint32_t Raw : {Power - 1, Power, Power + 1, ~Power, ~(Power - 1)})
		{
			const int Value = (int)Raw;
			const CBytes Bytes = PackOne(Value);
			int Back = 0;
			EXPECT_EQ(CVariableInt::Unpack(Bytes.data(), Bytes.data() + Bytes.size(), &Back), Bytes.data() + Bytes.size());
			EXPECT_EQ(Back, Value);
		}
	}
}

TEST(VariableInt, FifthByteEndsTheIntegerAndLosesItsHighBits)
{
	// Continuation bit and bits above 32 of the fifth byte fall away; the next byte is not read.
	const unsigned char aBytes[] = {0x80, 0x80, 0x80, 0x80, 0xFF, 0x01};
	int Value = 0;
	EXPECT_EQ(CVariableInt::Unpack(aBytes, aBytes + sizeof(aBytes), &Value), aBytes + 5);
	// The fifth byte is shifted by 6 + 3 * 7 = 27 bits, so of 0x7F only bits 27 to 31 remain.
	EXPECT_EQ(Value, (int)0xF8000000u);
}

TEST(VariableInt, UnpackNeverReadsPastTheEnd)
{
	const unsigned char aBytes[] = {0xBF, 0xFF, 0xFF, 0xFF, 0x0F};
	for(size_t Size = 0; Size < sizeof(aBytes); Size++)
	{
		// A failed Unpack must leave the caller's value as it was.
		int Value = 7;
		EXPECT_EQ(CVariableInt::Unpack(aBytes, aBytes + Size, &Value), nullptr) << Size;
		EXPECT_EQ(Value, 7);
	}
}

TEST(VariableInt, CompressAndDecompress)
{
	const int32_t aInts[] = {0, -1, 64, INT_MAX, INT_MIN, 1000};
	unsigned char aPacked[64];
	const int Packed = CVariableInt::Compress(aInts, sizeof(aInts), aPacked, sizeof(aPacked));
	ASSERT_EQ(Packed, 1 + 1 + 2 + 5 + 5 + 2);

	int32_t aBack[6] = {};
	EXPECT_EQ(CVariableInt::Decompress(aPacked, Packed, aBack, sizeof(aBack)), (int)sizeof(aBack));
	for(int i = 0; i < 6; i++)
		EXPECT_EQ(aBack[i], aInts[i]);

	// One int too many for the destination, and a source cut inside its last int.
	EXPECT_EQ(CVariableInt::Decompress(aPacked, Packed, aBack, sizeof(aBack) - 1), -1);
	EXPECT_EQ(CVariableInt::Decompress(aPacked, Packed - 1, aBack, sizeof(aBack)), -1);
	EXPECT_EQ(CVariableInt::Decompress(aPacked, -1, aBack, sizeof(aBack)), -1);
	EXPECT_EQ(CVariableInt::Decompress(aPacked, 0, aBack, sizeof(aBack)), 0);
}

TEST(VariableInt, CompressNeedsMoreThanFiveBytesBeforeEachInt)
{
	const int32_t aInts[] = {1, 2};
	unsigned char aPacked[16];
	EXPECT_EQ(CVariableInt::Compress(aInts, 4, aPacked, 5), -1);
	EXPECT_EQ(CVariableInt::Compress(aInts, 4, aPacked, 6), 1);
	// The first int takes one byte and leaves five, which is refused although the value 2 would
	// need one. Seven bytes leave six.
	EXPECT_EQ(CVariableInt::Compress(aInts, 8, aPacked, 6), -1);
	EXPECT_EQ(CVariableInt::Compress(aInts, 8, aPacked, 7), 2);
	// Three source bytes hold no whole int, which counts as empty input.
	EXPECT_EQ(CVariableInt::Compress(aInts, 3, aPacked, sizeof(aPacked)), 0);
}
