#include <engine/shared/memheap.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

// Counts how often an allocation does not follow the previous one: each such jump is a new chunk.
static int CountChunkJumps(CMemHeap &Heap, int Count, size_t Size, size_t Step)
{
	int Jumps = 0;
	unsigned char *pLast = nullptr;
	for(int i = 0; i < Count; i++)
	{
		unsigned char *pBlock = (unsigned char *)Heap.Allocate(Size);
		EXPECT_NE(pBlock, nullptr);
		if(!pBlock)
			return -1;
		memset(pBlock, 0xAB, Size);
		if(pLast && pBlock != pLast + Step)
			Jumps++;
		pLast = pBlock;
	}
	return Jumps;
}

TEST(MemHeap, SmallRecordsShareChunks)
{
	CMemHeap Heap;
	// 100 bytes take 104 with the rounding: 630 fit a chunk, so 1000 need two.
	EXPECT_EQ(CountChunkJumps(Heap, 1000, 100, 104), 1);
	Heap.Reset();
	EXPECT_EQ(CountChunkJumps(Heap, 1000, 100, 104), 1);
}

TEST(MemHeap, EveryAllocationIsAligned)
{
	CMemHeap Heap;
	for(size_t Size : {1, 3, 7, 8, 9, 13, 0, 5})
	{
		void *pBlock = Heap.Allocate(Size);
		ASSERT_NE(pBlock, nullptr);
		EXPECT_EQ((uintptr_t)pBlock % 8, 0u) << Size;
	}
}

TEST(MemHeap, SizeLimits)
{
	CMemHeap Heap;
	void *pFirst = Heap.Allocate(16);
	ASSERT_NE(pFirst, nullptr);
	EXPECT_EQ(Heap.Allocate(CMemHeap::CHUNK_SIZE + 1), nullptr);
	EXPECT_EQ(Heap.Allocate((size_t)-1), nullptr);
	// The refusal linked no chunk: the next record still follows the first.
	EXPECT_EQ(Heap.Allocate(16), (unsigned char *)pFirst + 16);

	unsigned char *pWhole = (unsigned char *)Heap.Allocate(CMemHeap::CHUNK_SIZE);
	ASSERT_NE(pWhole, nullptr);
	memset(pWhole, 1, CMemHeap::CHUNK_SIZE);
	// The full chunk has no room left, so the next record starts another.
	unsigned char *pNext = (unsigned char *)Heap.Allocate(1);
	ASSERT_NE(pNext, nullptr);
	EXPECT_TRUE(pNext < pWhole || pNext >= pWhole + CMemHeap::CHUNK_SIZE);
}
