/*
 * Checks the ring allocator by the blocks it hands out, links and refuses. The fixed tests use
 * buffers whose capacity can be worked out by hand. The last test runs random allocations and
 * frees against a deque that plays the same queue, and after each step ExpectMatchesModel walks
 * the ring in both directions and compares order, addresses and contents. The deque has to be
 * brought up to date before that check, because an allocation in a recycling ring can free old
 * blocks as well.
 */
#include <engine/shared/ringbuffer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

// What the ring must hold: the blocks in allocation order, each filled with a pattern.
struct CModelBlock
{
	unsigned char *m_pData;
	int m_Size;
	unsigned char m_Pattern;
};

std::vector<void *> WalkForward(const CRingBuffer &Ring)
{
	std::vector<void *> Blocks;
	for(void *p = Ring.First(); p; p = Ring.Next(p))
	{
		Blocks.push_back(p);
		// The cap ends the walk if the links ever form a cycle. The largest buffer here, 32768
		// bytes at 16 bytes for an empty block, cannot hold more than 2048 blocks.
		if(Blocks.size() > 10000)
			break;
	}
	return Blocks;
}

std::vector<void *> WalkBackward(const CRingBuffer &Ring)
{
	std::vector<void *> Blocks;
	for(void *p = Ring.Last(); p; p = Ring.Prev(p))
	{
		// Prepending turns the newest-first walk into allocation order, so the result compares
		// directly with WalkForward.
		Blocks.insert(Blocks.begin(), p);
		if(Blocks.size() > 10000)
			break;
	}
	return Blocks;
}

// The ASSERT macros return from this function only, so a caller in a loop has to test
// HasFatalFailure to stop.
void ExpectMatchesModel(const CRingBuffer &Ring, const std::deque<CModelBlock> &Model, const unsigned char *pBuffer, int BufferSize)
{
	const std::vector<void *> Forward = WalkForward(Ring);
	ASSERT_EQ(Forward, WalkBackward(Ring));
	ASSERT_EQ(Forward.size(), Model.size());
	for(size_t i = 0; i < Model.size(); i++)
	{
		const CModelBlock &Block = Model[i];
		ASSERT_EQ(Forward[i], Block.m_pData);
		ASSERT_EQ(reinterpret_cast<uintptr_t>(Block.m_pData) % 16, 0u);
		ASSERT_GE(Block.m_pData, pBuffer + CRingBuffer::HEADER_SIZE);
		ASSERT_LE(Block.m_pData + Block.m_Size, pBuffer + BufferSize);
		for(int b = 0; b < Block.m_Size; b++)
			ASSERT_EQ(Block.m_pData[b], Block.m_Pattern) << "block " << i << " overwritten";
	}
}

} // namespace

TEST(RingBuffer, BlockSizesFromTheHeaderAndAlignment)
{
	EXPECT_EQ(CRingBuffer::BlockSize(0), 16);
	EXPECT_EQ(CRingBuffer::BlockSize(1), 32);
	EXPECT_EQ(CRingBuffer::BlockSize(16), 32);
	EXPECT_EQ(CRingBuffer::BlockSize(17), 48);
	// A resend entry of 32 bytes with the largest chunk.
	EXPECT_EQ(CRingBuffer::BlockSize(32 + 1388), 1440);
}

TEST(RingBuffer, FillsWithoutRecyclingThenRefuses)
{
	CStaticRingBuffer<32768> Ring;
	int Count = 0;
	while(Ring.Allocate(32 + 1388))
		Count++;
	// Each block takes 1440 bytes: 22 of them use 31680, and the 1088 left over are too few for
	// another.
	EXPECT_EQ(Count, 22);
	EXPECT_EQ(Ring.Allocate(32768), nullptr);
	// Freeing one block makes room for exactly one more.
	EXPECT_EQ(Ring.PopFirst(), 1);
	EXPECT_NE(Ring.Allocate(32 + 1388), nullptr);
	EXPECT_EQ(Ring.Allocate(32 + 1388), nullptr);
	while(Ring.PopFirst())
		;
	EXPECT_EQ(Ring.First(), nullptr);
	EXPECT_EQ(Ring.Last(), nullptr);
	// Everything merged back: one block spans the whole buffer.
	EXPECT_NE(Ring.Allocate(32768 - CRingBuffer::HEADER_SIZE), nullptr);
	EXPECT_EQ(Ring.PopFirst(), 1);
	EXPECT_EQ(Ring.PopFirst(), 0);
}

TEST(RingBuffer, RecyclingKeepsTheNewest)
{
	// The token cache: 64-byte blocks in 2560 bytes hold 40 entries.
	CStaticRingBuffer<2560> Ring;
	Ring.Reset(CRingBuffer::FLAG_RECYCLE);
	EXPECT_EQ(CRingBuffer::BlockSize(40), 64);
	for(int i = 0; i < 100; i++)
	{
		int *pValue = static_cast<int *>(Ring.Allocate(40));
		ASSERT_NE(pValue, nullptr);
		*pValue = i;
	}
	const std::vector<void *> Blocks = WalkForward(Ring);
	ASSERT_EQ(Blocks.size(), 40u);
	// 100 allocations through 40 places leave the values 60 to 99, oldest first.
	for(size_t i = 0; i < Blocks.size(); i++)
		EXPECT_EQ(*static_cast<int *>(Blocks[i]), 60 + (int)i);
	EXPECT_EQ(*static_cast<int *>(Ring.Last()), 99);
}

TEST(RingBuffer, RefusesRequestsLargerThanTheBuffer)
{
	CStaticRingBuffer<1024> Ring;
	Ring.Reset(CRingBuffer::FLAG_RECYCLE);
	// 1009 bytes and the 16-byte header are one byte more than the buffer, while the 1008 bytes
	// requested at the end fit exactly.
	EXPECT_EQ(Ring.Allocate(1024 - 15), nullptr);
	EXPECT_EQ(Ring.Allocate(-1), nullptr);
	EXPECT_EQ(Ring.Allocate(0x7fffffff), nullptr);
	EXPECT_EQ(Ring.First(), nullptr);
	EXPECT_NE(Ring.Allocate(1024 - 16), nullptr);
}

TEST(RingBuffer, WrapsAroundInAllocationOrder)
{
	// Random allocations and frees against a plain queue, with and without recycling.
	for(int Flags : {0, (int)CRingBuffer::FLAG_RECYCLE})
	{
		CStaticRingBuffer<4096> Ring;
		Ring.Reset(Flags);
		std::deque<CModelBlock> Model;
		std::mt19937 Rng(1234 + Flags);
		unsigned char Pattern = 0;
		// The buffer's start: the data of a first block lies right behind its header.
		unsigned char *pStart = static_cast<unsigned char *>(Ring.Allocate(0)) - CRingBuffer::HEADER_SIZE;
		// The probe block has to go again, since the model starts out empty.
		Ring.PopFirst();
		for(int Step = 0; Step < 8000; Step++)
		{
			if(Rng() % 3 != 0)
			{
				const int Size = (int)(Rng() % 700);
				unsigned char *pData = static_cast<unsigned char *>(Ring.Allocate(Size));
				// Recycling may have freed the oldest blocks.
				const size_t Left = WalkForward(Ring).size() - (pData ? 1 : 0);
				// Left counts the surviving older blocks without the new one, which the model does
				// not hold yet. Recycling takes the oldest first, so the surplus goes from the
				// front.
				while(Model.size() > Left)
					Model.pop_front();
				if(pData)
				{
					Pattern++;
					memset(pData, Pattern, Size);
					Model.push_back({pData, Size, Pattern});
				}
				else
				{
					ASSERT_EQ(Flags, 0) << "a recycling ring always finds room";
					ASSERT_FALSE(Model.empty()) << "an empty ring always finds room";
				}
			}
			else
			{
				ASSERT_EQ(Ring.PopFirst(), Model.empty() ? 0 : 1);
				if(!Model.empty())
					Model.pop_front();
			}
			ExpectMatchesModel(Ring, Model, pStart, 4096);
			if(HasFatalFailure())
				return;
		}
	}
}
