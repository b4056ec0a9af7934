/*
 * Hands out blocks of varying size from one fixed buffer and frees them strictly oldest first.
 * Allocate cuts a block from free space at m_pProduce or at the buffer's start, and PopFirst frees
 * the block at m_pConsume and merges it with free neighbours. The stored offsets link blocks by
 * their place in memory, whereas First, Next, Prev and Last walk them by age, which may wrap
 * around the end. Init must run before any other call.
 */
#include "ringbuffer.h"

#include <base/system.h>

CRingBuffer::CItem *CRingBuffer::ItemAt(int32_t Offset) const
{
	return Offset < 0 ? nullptr : reinterpret_cast<CItem *>(m_pBuffer + Offset);
}

int32_t CRingBuffer::OffsetOf(const CItem *pItem) const
{
	return (int32_t)(reinterpret_cast<const unsigned char *>(pItem) - m_pBuffer);
}

void CRingBuffer::Init(void *pBuffer, int Size, int Flags)
{
	dbg_assert(Size >= BLOCK_ALIGN, "ring buffer too small");
	dbg_assert(reinterpret_cast<uintptr_t>(pBuffer) % BLOCK_ALIGN == 0, "ring buffer not aligned");
	mem_zero(pBuffer, Size);
	m_pBuffer = static_cast<unsigned char *>(pBuffer);
	// Rounded down so that block sizes stay multiples of the alignment: 100 bytes give 96 usable
	// ones.
	m_Size = Size / BLOCK_ALIGN * BLOCK_ALIGN;
	m_Flags = Flags;
	m_pFirst = reinterpret_cast<CItem *>(m_pBuffer);
	m_pFirst->m_Prev = -1;
	m_pFirst->m_Next = -1;
	m_pFirst->m_Free = 1;
	m_pFirst->m_Size = m_Size;
	m_pLast = m_pProduce = m_pConsume = m_pFirst;
}

// The block may end up larger than Wanted: for 48 bytes, a free block of 64 is taken whole, while
// one of 80 is split into 48 and 32.
CRingBuffer::CItem *CRingBuffer::Take(CItem *pItem, int Wanted)
{
	// Split off the rest when it can hold more than a bare header.
	if(pItem->m_Size > Wanted + HEADER_SIZE)
	{
		CItem *pRest = reinterpret_cast<CItem *>(reinterpret_cast<unsigned char *>(pItem) + Wanted);
		pRest->m_Prev = OffsetOf(pItem);
		pRest->m_Next = pItem->m_Next;
		pRest->m_Free = 1;
		pRest->m_Size = pItem->m_Size - Wanted;
		// pItem->m_Next still names the old neighbour here, so this must come before it is
		// overwritten below.
		if(CItem *pAfter = NextItem(pItem))
			pAfter->m_Prev = OffsetOf(pRest);
		else
			m_pLast = pRest;
		pItem->m_Next = OffsetOf(pRest);
		pItem->m_Size = Wanted;
	}
	pItem->m_Free = 0;
	CItem *pAfter = NextItem(pItem);
	// After the last block in memory this wraps to the first, which may still be allocated;
	// Allocate therefore tests m_Free before using it.
	m_pProduce = pAfter ? pAfter : m_pFirst;
	return pItem;
}

void *CRingBuffer::Allocate(int Size)
{
	// Testing Size before BlockSize keeps the sum in there from overflowing.
	if(Size < 0 || Size > m_Size)
		return nullptr;
	// A request of 20 bytes takes 48: 20 plus the 16-byte header, rounded up to a multiple of 16.
	const int Wanted = BlockSize(Size);
	if(Wanted > m_Size)
		return nullptr;
	while(true)
	{
		if(m_pProduce->m_Free)
		{
			if(m_pProduce->m_Size >= Wanted)
				return DataOf(Take(m_pProduce, Wanted));
			// The tail behind the newest block is too small: wrap around.
			if(m_pFirst->m_Free && m_pFirst->m_Size >= Wanted)
				return DataOf(Take(m_pFirst, Wanted));
		}
		// With recycling the loop must end: once all blocks are popped, a single free block of
		// m_Size bytes remains, and Wanted is no larger.
		if(!(m_Flags & FLAG_RECYCLE) || !PopFirst())
			return nullptr;
	}
}

CRingBuffer::CItem *CRingBuffer::MergeIntoPrev(CItem *pItem)
{
	CItem *pPrev = PrevItem(pItem);
	pPrev->m_Size += pItem->m_Size;
	pPrev->m_Next = pItem->m_Next;
	if(CItem *pAfter = NextItem(pItem))
		pAfter->m_Prev = OffsetOf(pPrev);
	else
		m_pLast = pPrev;
	// The header of pItem now lies inside pPrev's block, so neither position may go on pointing at
	// it.
	if(m_pProduce == pItem)
		m_pProduce = pPrev;
	if(m_pConsume == pItem)
		m_pConsume = pPrev;
	return pPrev;
}

int CRingBuffer::PopFirst()
{
	if(m_pConsume->m_Free)
		return 0;
	// The successor has to be found while the block still counts as allocated, because NewestItem
	// returns null once m_pConsume is free.
	CItem *pNext = NextInOrder(m_pConsume);
	CItem *pItem = m_pConsume;
	pItem->m_Free = 1;
	CItem *pPrev = PrevItem(pItem);
	if(pPrev && pPrev->m_Free)
		pItem = MergeIntoPrev(pItem);
	CItem *pAfter = NextItem(pItem);
	if(pAfter && pAfter->m_Free)
		MergeIntoPrev(pAfter);
	// pNext is allocated, so neither merge can have swallowed it.
	if(pNext)
		m_pConsume = pNext;
	else // empty: everything has merged into one free block
		m_pProduce = m_pConsume = m_pFirst;
	return 1;
}

CRingBuffer::CItem *CRingBuffer::NewestItem() const
{
	if(m_pConsume->m_Free)
		return nullptr;
	// The produce position lies right behind the newest block, or on the
	// first block when the newest one is the last in memory.
	CItem *pPrev = PrevItem(m_pProduce);
	return pPrev ? pPrev : m_pLast;
}

CRingBuffer::CItem *CRingBuffer::NextInOrder(CItem *pItem) const
{
	if(pItem == NewestItem())
		return nullptr;
	CItem *pNext = NextItem(pItem);
	if(pNext && !pNext->m_Free)
		return pNext;
	return m_pFirst; // the run goes on at the start, past a free tail
}

CRingBuffer::CItem *CRingBuffer::PrevInOrder(CItem *pItem) const
{
	if(pItem == m_pConsume)
		return nullptr;
	if(CItem *pPrev = PrevItem(pItem))
		return pPrev;
	// The first block in memory follows the last allocated one in age. A free tail is a single
	// block, as free neighbours are merged, so one step back is enough.
	return m_pLast->m_Free ? PrevItem(m_pLast) : m_pLast;
}

void *CRingBuffer::First() const
{
	return m_pConsume->m_Free ? nullptr : DataOf(m_pConsume);
}

void *CRingBuffer::Last() const
{
	CItem *pNewest = NewestItem();
	return pNewest ? DataOf(pNewest) : nullptr;
}

void *CRingBuffer::Next(void *pCurrent) const
{
	// pCurrent must come from this ring and still be allocated, since its header is read from the
	// bytes just before it.
	CItem *pNext = NextInOrder(ItemOf(pCurrent));
	return pNext ? DataOf(pNext) : nullptr;
}

void *CRingBuffer::Prev(void *pCurrent) const
{
	CItem *pPrev = PrevInOrder(ItemOf(pCurrent));
	return pPrev ? DataOf(pPrev) : nullptr;
}
