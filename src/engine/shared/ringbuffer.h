#ifndef ENGINE_SHARED_RINGBUFFER_H
#define ENGINE_SHARED_RINGBUFFER_H

// First-in first-out blocks inside a fixed buffer that the owner embeds.
// Blocks lie one after another; each starts with a 16-byte header and is a
// multiple of 16 bytes long:
//   0   int32 offset of the previous block in memory (-1: none)
//   4   int32 offset of the next block in memory (-1: none)
//   8   int32 free flag
//   12  int32 size of the block, header included
// Free neighbours are always merged, so the allocated blocks form one run
// that wraps around the end of the buffer at most once.

#include <cstdint>

class CRingBuffer
{
	struct CItem
	{
		int32_t m_Prev;
		int32_t m_Next;
		int32_t m_Free;
		int32_t m_Size;
	};
	static_assert(sizeof(CItem) == 16, "ring block header is 16 bytes");

	unsigned char *m_pBuffer = nullptr;
	CItem *m_pProduce = nullptr; // where the next allocation is tried
	CItem *m_pConsume = nullptr; // the oldest allocated block
	CItem *m_pFirst = nullptr;
	CItem *m_pLast = nullptr;
	int m_Size = 0;
	int m_Flags = 0;

	CItem *ItemAt(int32_t Offset) const;
	int32_t OffsetOf(const CItem *pItem) const;
	CItem *PrevItem(const CItem *pItem) const { return ItemAt(pItem->m_Prev); }
	CItem *NextItem(const CItem *pItem) const { return ItemAt(pItem->m_Next); }
	static CItem *ItemOf(void *pData) { return static_cast<CItem *>(pData) - 1; }
	static void *DataOf(CItem *pItem) { return pItem + 1; }

	CItem *Take(CItem *pItem, int Wanted);
	// Merges pItem into its previous block; returns that block.
	CItem *MergeIntoPrev(CItem *pItem);
	CItem *NewestItem() const;
	CItem *NextInOrder(CItem *pItem) const;
	CItem *PrevInOrder(CItem *pItem) const;

public:
	enum
	{
		FLAG_RECYCLE = 1,
		BLOCK_ALIGN = 16,
		HEADER_SIZE = sizeof(CItem),
	};

	// pBuffer must be aligned to 16 bytes and outlive the ring.
	void Init(void *pBuffer, int Size, int Flags);
	// A block of at least Size bytes, aligned to 16, or null.
	void *Allocate(int Size);
	// Frees the oldest block; 0 when nothing was allocated.
	int PopFirst();

	void *First() const;
	void *Last() const;
	void *Next(void *pCurrent) const;
	void *Prev(void *pCurrent) const;

	// Bytes a block takes in the ring for a request of Size bytes.
	static constexpr int BlockSize(int Size) { return (Size + HEADER_SIZE + BLOCK_ALIGN - 1) / BLOCK_ALIGN * BLOCK_ALIGN; }
};

// A ring together with the buffer it runs over.
template<int BUFFER_SIZE>
class CStaticRingBuffer : public CRingBuffer
{
	alignas(16) unsigned char m_aBuffer[BUFFER_SIZE];

public:
	CStaticRingBuffer() { Reset(0); }
	CStaticRingBuffer(const CStaticRingBuffer &) = delete;
	CStaticRingBuffer &operator=(const CStaticRingBuffer &) = delete;
	void Reset(int Flags) { Init(m_aBuffer, BUFFER_SIZE, Flags); }
};

#endif
