/*
 * Checks the Huffman coder by known streams, by the shape of its code table and by round trips,
 * then at the limits of its buffers and with cut input. The fixture initialises one static coder
 * for the whole suite, and its Compress and Decompress helpers turn the raw buffer calls into
 * vectors. Decompress also places a guard byte behind the allowed capacity, so each test that uses
 * it checks for overruns as well.
 */
#include <engine/shared/huffman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

typedef std::vector<unsigned char> CBytes;

class Huffman : public ::testing::Test
{
protected:
	static CHuffman ms_Huffman;

	static void SetUpTestSuite() { ms_Huffman.Init(); }

	// A failed call gives an empty vector. That can't be mistaken for a result, because even empty
	// input is coded as the end symbol and takes two bytes.
	static CBytes Compress(const CBytes &In, int Capacity = 16384)
	{
		CBytes Out(Capacity + 1);
		const int Size = ms_Huffman.Compress(In.data(), (int)In.size(), Out.data(), Capacity);
		Out.resize(Size < 0 ? 0 : Size);
		return Out;
	}

	// Returns the coder's own result, so that -1 for failure stays distinct from 0 for an empty
	// message; pOut is empty in both cases.
	static int Decompress(const CBytes &In, CBytes *pOut, int Capacity)
	{
		pOut->assign(Capacity + 1, 0xee);
		const int Size = ms_Huffman.Decompress(In.data(), (int)In.size(), pOut->data(), Capacity);
		EXPECT_EQ((*pOut)[Capacity], 0xee) << "wrote past the capacity";
		pOut->resize(Size < 0 ? 0 : Size);
		return Size;
	}

	static void ExpectRoundTrip(const CBytes &In)
	{
		const CBytes Coded = Compress(In);
		ASSERT_FALSE(Coded.empty());
		CBytes Out;
		// The capacity is exactly the original size, so decoding must work without a spare byte.
		EXPECT_EQ(Decompress(Coded, &Out, (int)In.size()), (int)In.size());
		EXPECT_EQ(Out, In);
	}
};

CHuffman Huffman::ms_Huffman;

static CBytes RandomBytes(int Size, unsigned Seed)
{
	// A fixed seed gives the same bytes on every run, so a failure can be repeated.
	std::mt19937 Rng(Seed);
	CBytes Bytes(Size);
	for(unsigned char &Byte : Bytes)
		Byte = (unsigned char)Rng();
	return Bytes;
}

TEST_F(Huffman, PublishedVectors)
{
	EXPECT_EQ(Compress({}), (CBytes{0x8A, 0x1B}));
	EXPECT_EQ(Compress({'a', 'b', 'c'}), (CBytes{0x1C, 0x65, 0x8B, 0xA9, 0xA3, 0xE2, 0x06}));
	// Byte 0 has a code of one bit, so this is 1391 bits and 15 for the end symbol: 1406 bits,
	// rounded up to 176 bytes.
	EXPECT_EQ(Compress(CBytes(1391, 0)).size(), 176u);

	CBytes Out;
	EXPECT_EQ(Decompress({0x8A, 0x1B}, &Out, 16), 0);
	EXPECT_EQ(Decompress({0x1C, 0x65, 0x8B, 0xA9, 0xA3, 0xE2, 0x06}, &Out, 16), 3);
	EXPECT_EQ(Out, (CBytes{'a', 'b', 'c'}));
}

TEST_F(Huffman, CodesAreFixedAndComplete)
{
	// A second, separately initialised coder must arrive at the same table, since both ends of a
	// stream have to agree on it.
	CHuffman Other;
	Other.Init();
	EXPECT_EQ(ms_Huffman.CodeBits(0), 1u);
	EXPECT_EQ(ms_Huffman.CodeLength(0), 1);
	EXPECT_EQ(ms_Huffman.CodeLength(CHuffman::EOF_SYMBOL), 15);
	// Every code fits and the code lengths fill the code space exactly (a full prefix code).
	uint64_t Space = 0;
	for(int Symbol = 0; Symbol < CHuffman::MAX_SYMBOLS; Symbol++)
	{
		const int Length = ms_Huffman.CodeLength(Symbol);
		ASSERT_GE(Length, 1);
		ASSERT_LE(Length, 15);
		// A code of length L takes 2^(15 - L) of the 32768 possible 15-bit patterns: byte 0 with
		// length 1 takes 16384, the end symbol with length 15 takes one.
		Space += 1ull << (15 - Length);
		EXPECT_EQ(Other.CodeBits(Symbol), ms_Huffman.CodeBits(Symbol));
		EXPECT_EQ(Other.CodeLength(Symbol), Length);
		EXPECT_LT(ms_Huffman.CodeBits(Symbol), 1u << Length);
	}
	EXPECT_EQ(Space, 1ull << 15);
}

TEST_F(Huffman, RoundTrips)
{
	for(int Byte = 0; Byte < 256; Byte++)
		ExpectRoundTrip({(unsigned char)Byte});
	CBytes AllBytes(256);
	for(int i = 0; i < 256; i++)
		AllBytes[i] = (unsigned char)i;
	ExpectRoundTrip(AllBytes);
	ExpectRoundTrip(CBytes(1391, 0));
	ExpectRoundTrip(RandomBytes(4000, 1));

	// Random bytes take longer codes than their size: within 1391 bytes that is -1, never a cut stream.
	const CBytes Random = RandomBytes(1391, 2);
	CBytes Coded(1391);
	const int Size = ms_Huffman.Compress(Random.data(), (int)Random.size(), Coded.data(), (int)Coded.size());
	// Either outcome is accepted here. If the coder refuses, the larger default capacity must show
	// that the stream really needs more than 1391 bytes.
	if(Size >= 0)
	{
		Coded.resize(Size);
		CBytes Out;
		EXPECT_EQ(Decompress(Coded, &Out, 1391), 1391);
		EXPECT_EQ(Out, Random);
	}
	else
		EXPECT_GT(Compress(Random).size(), 1391u);
}

TEST_F(Huffman, CompressCapacity)
{
	const CBytes aInputs[] = {{}, {'a', 'b', 'c'}, CBytes(1391, 0), RandomBytes(300, 3), CBytes(64, 0)};
	for(const CBytes &In : aInputs)
	{
		const CBytes Coded = Compress(In);
		const int Needed = (int)Coded.size();
		EXPECT_EQ(Compress(In, Needed), Coded);
		CBytes Out(Needed + 8, 0xee);
		// One byte less than needed must fail, and the byte just behind that reduced capacity must
		// still hold its fill value.
		EXPECT_EQ(ms_Huffman.Compress(In.data(), (int)In.size(), Out.data(), Needed - 1), -1) << In.size();
		EXPECT_EQ(Out[Needed - 1], 0xee) << "wrote past the capacity";
	}
	unsigned char Dummy;
	EXPECT_EQ(ms_Huffman.Compress(nullptr, 0, &Dummy, 0), -1);
}

TEST_F(Huffman, DecompressCapacity)
{
	const CBytes In = RandomBytes(500, 4);
	const CBytes Coded = Compress(In);
	CBytes Out;
	EXPECT_EQ(Decompress(Coded, &Out, 500), 500);
	EXPECT_EQ(Decompress(Coded, &Out, 499), -1);
	EXPECT_EQ(Decompress(Compress(CBytes(1391, 0)), &Out, 1390), -1);
	// An empty message fits into no space at all, so this is 0 and not -1.
	EXPECT_EQ(Decompress(Compress({}), &Out, 0), 0);
}

TEST_F(Huffman, CutStreamsFail)
{
	const CBytes aInputs[] = {{}, {'a', 'b', 'c'}, CBytes(1391, 0), RandomBytes(200, 5)};
	for(const CBytes &In : aInputs)
	{
		const CBytes Coded = Compress(In);
		// The end symbol is 15 bits, so losing all but the last byte always cuts into it.
		for(size_t Keep = 0; Keep + 1 < Coded.size(); Keep++)
		{
			// Keep starts at 0, so input without a single byte has to fail too.
			CBytes Out;
			EXPECT_EQ(Decompress(CBytes(Coded.begin(), Coded.begin() + Keep), &Out, 4096), -1)
				<< In.size() << " cut to " << Keep;
		}
	}
	// One byte never holds the end symbol, whatever codes its bits begin.
	for(int Byte = 0; Byte < 256; Byte++)
	{
		CBytes Out;
		EXPECT_EQ(Decompress({(unsigned char)Byte}, &Out, 4096), -1) << Byte;
	}
}

TEST_F(Huffman, EndSymbolIsNotByteZero)
{
	// Byte 0 and the end symbol share their stored symbol byte; only the end symbol stops.
	CBytes Out;
	// The capacity of 16 leaves room for more, so a result of 3 shows that decoding stopped at the
	// end symbol and not earlier at a zero byte.
	EXPECT_EQ(Decompress(Compress({0, 0, 0}), &Out, 16), 3);
	EXPECT_EQ(Out, (CBytes{0, 0, 0}));
}
