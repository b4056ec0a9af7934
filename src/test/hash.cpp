/*
 * Checks SHA-256 and MD5 against one shared table of messages and their known digests. For each
 * message a digest is taken in one go and again through FeedUnevenly, which hands the same bytes
 * to an update callback in changing chunk sizes; both must give the table's hex string. The
 * remaining tests cover input at an odd address, hex output into buffers of several sizes and the
 * comparison of two digests. A state has to be initialised before its first update and again after
 * it was finished.
 */
#include <base/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

static std::string Sha256Hex(const SHA256_SUM &Sum)
{
	char aHex[SHA256_MAXSTRSIZE];
	sha256_to_hex(&Sum, aHex, sizeof(aHex));
	return aHex;
}

// Writes the high half of each byte first, so 0xd4 becomes 'd' (13) and then '4'. The lowercase
// digits matter, because the result is compared with the table as text.
static std::string Md5Hex(const unsigned char aDigest[MD5_DIGEST_LENGTH])
{
	static const char s_aDigits[] = "0123456789abcdef";
	std::string Hex;
	for(int i = 0; i < MD5_DIGEST_LENGTH; i++)
	{
		Hex += s_aDigits[aDigest[i] >> 4];
		Hex += s_aDigits[aDigest[i] & 0xf];
	}
	return Hex;
}

// Feeds the message in chunks of changing sizes, so that both the buffered
// path and the direct block path run, starting at every buffer fill level.
template<typename FUpdate>
static void FeedUnevenly(const std::string &Message, FUpdate Update)
{
	// The sizes add up to 586, which is nine 64-byte blocks and 10 bytes, so each pass through the
	// list starts 10 bytes further into a block. Chunks that start at offset 0 of a pass reach the
	// even fill levels and those at offset 1 the odd ones. That takes 32 passes, and only the
	// message of a million bytes is long enough for them.
	static const size_t s_aChunks[] = {1, 63, 64, 65, 7, 128, 200, 3, 55};
	size_t Pos = 0;
	// An empty message never enters the loop, so its state goes from init straight to the final
	// step.
	for(int i = 0; Pos < Message.size(); i++)
	{
		const size_t Want = s_aChunks[i % (sizeof(s_aChunks) / sizeof(s_aChunks[0]))];
		// The last chunk shrinks to what is left: 80 bytes are fed as 1, 63 and 16.
		const size_t Take = std::min(Want, Message.size() - Pos);
		Update(Message.data() + Pos, Take);
		Pos += Take;
	}
}

struct CDigestVector
{
	std::string m_Message;
	const char *m_pSha256;
	const char *m_pMd5;
};

// Both algorithms pad with at least one marker byte and an 8-byte length to a multiple of 64. So
// 55 bytes fill one block exactly (55 + 9 = 64) and 56 need a second; 119 and 120 do the same one
// block later.
static const CDigestVector gs_aVectors[] = {
	{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e"},
	{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "900150983cd24fb0d6963f7d28e17f72"},
	{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "8215ef0796a20bcaaae116d3876c664a"},
	{"message digest", "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650", "f96b697d7cb7938d525a2f31aaf161d0"},
	{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		"f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e", "57edf4a22be3c955ac49da2e2107b67a"},
	// Lengths around the padding boundaries: the length field fits in the last block or needs another.
	{std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318", "ef1772b6dff9a122358552954ad0df65"},
	{std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a", "3b0c8ac703f828b04c6c197006d17218"},
	{std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34", "b06521f39153d618550606be297466d5"},
	{std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb", "014842d480b571495a4a0363793f7367"},
	{std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb", "8a7bd0732ed6a28ce75f6dabc90e1613"},
	{std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c", "5f61c0ccad4cac44c75ff505e1f1e537"},
	{std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", "7707d6ae4e027c70eea2a935c2296f21"},
};

TEST(Sha256, PublishedVectors)
{
	for(const auto &Vector : gs_aVectors)
	{
		const std::string &Msg = Vector.m_Message;
		// The helper returns a std::string, so this compares characters and not pointers. The size
		// is printed to tell which row failed.
		EXPECT_EQ(Sha256Hex(sha256_digest(Msg.data(), Msg.size())), Vector.m_pSha256) << Msg.size();

		SHA256_STATE State;
		sha256_init(&State);
		FeedUnevenly(Msg, [&](const char *pData, size_t Size) { sha256_update(&State, pData, Size); });
		EXPECT_EQ(Sha256Hex(sha256_final(&State)), Vector.m_pSha256) << "chunked " << Msg.size();
	}
}

TEST(Md5, PublishedVectors)
{
	for(const auto &Vector : gs_aVectors)
	{
		const std::string &Msg = Vector.m_Message;
		unsigned char aWhole[MD5_DIGEST_LENGTH];
		MD5_STATE State;
		md5_init(&State);
		md5_append(&State, Msg.data(), Msg.size());
		md5_finish(&State, aWhole);
		EXPECT_EQ(Md5Hex(aWhole), Vector.m_pMd5) << Msg.size();

		unsigned char aChunked[MD5_DIGEST_LENGTH];
		// The same state is used a second time, so it must be reset or the first message would
		// still count.
		md5_init(&State);
		FeedUnevenly(Msg, [&](const char *pData, size_t Size) { md5_append(&State, pData, Size); });
		md5_finish(&State, aChunked);
		EXPECT_EQ(Md5Hex(aChunked), Vector.m_pMd5) << "chunked " << Msg.size();
	}
}

TEST(Md5, UnalignedInput)
{
	// The same bytes at an odd address give the same digest.
	alignas(8) char aStorage[1 + 100];
	// Every byte is the same, so the windows starting at 0 and at 1 hold equal data and differ
	// only in alignment. The second one ends exactly at the last of the 101 bytes.
	memset(aStorage, 'q', sizeof(aStorage));
	unsigned char aAligned[MD5_DIGEST_LENGTH], aOdd[MD5_DIGEST_LENGTH];
	MD5_STATE State;
	md5_init(&State);
	md5_append(&State, aStorage, 100);
	md5_finish(&State, aAligned);
	md5_init(&State);
	md5_append(&State, aStorage + 1, 100);
	md5_finish(&State, aOdd);
	EXPECT_EQ(Md5Hex(aAligned), Md5Hex(aOdd));
}

TEST(Sha256, ToHexCutsToTheBuffer)
{
	const SHA256_SUM Sum = sha256_digest("abc", 3);
	char aBuf[80];
	memset(aBuf, 'X', sizeof(aBuf));
	// 65 bytes are just enough for 64 digits and the terminator.
	sha256_to_hex(&Sum, aBuf, 65);
	EXPECT_STREQ(aBuf, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

	memset(aBuf, 'X', sizeof(aBuf));
	// With 10 bytes there is room for 9 digits and the terminator at index 9, and index 10 must
	// keep its 'X'.
	sha256_to_hex(&Sum, aBuf, 10);
	EXPECT_STREQ(aBuf, "ba7816bf8");
	EXPECT_EQ(aBuf[10], 'X');

	memset(aBuf, 'X', sizeof(aBuf));
	sha256_to_hex(&Sum, aBuf, sizeof(aBuf));
	EXPECT_EQ(strlen(aBuf), 64u);
	// A buffer larger than needed is not filled up: the terminator is at index 64 and the byte
	// after it stays.
	EXPECT_EQ(aBuf[65], 'X');

	aBuf[0] = 'X';
	sha256_to_hex(&Sum, aBuf, 1);
	EXPECT_EQ(aBuf[0], '\0');
}

TEST(Sha256, Compare)
{
	const SHA256_SUM A = sha256_digest("abc", 3);
	SHA256_SUM B = A;
	EXPECT_EQ(sha256_compare(A, B), 0);
	// One bit is flipped in the last byte and later one in the first, each time from a fresh copy,
	// so a comparison that skips either end is noticed.
	B.data[SHA256_DIGEST_LENGTH - 1] ^= 1;
	EXPECT_NE(sha256_compare(A, B), 0);
	B = A;
	B.data[0] ^= 0x80;
	EXPECT_NE(sha256_compare(A, B), 0);
}
