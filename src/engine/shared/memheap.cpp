/*
 * Serves blocks by moving a pointer through the newest chunk and links another chunk in front when
 * the rest is too small. That rest stays unused until Clear follows m_pPrev and frees everything.
 */
#include "memheap.h"

#include <base/system.h>

struct CMemHeap::CChunk
{
	unsigned char *m_pCurrent;
	unsigned char *m_pEnd;
	CChunk *m_pPrev;
	// The memory follows the header; alignas keeps its start on the allocation boundary.
	alignas(ALIGNMENT) unsigned char m_aMemory[CHUNK_SIZE];
};

CMemHeap::CMemHeap() :
	m_pCurrent(nullptr)
{
	NewChunk();
}

CMemHeap::~CMemHeap()
{
	Clear();
}

void CMemHeap::Clear()
{
	while(m_pCurrent)
	{
		CChunk *pPrev = m_pCurrent->m_pPrev;
		mem_free(m_pCurrent);
		m_pCurrent = pPrev;
	}
}

void CMemHeap::Reset()
{
	Clear();
	NewChunk();
}

bool CMemHeap::NewChunk()
{
	CChunk *pChunk = (CChunk *)mem_alloc(sizeof(CChunk));
	if(!pChunk)
		return false;
	pChunk->m_pCurrent = pChunk->m_aMemory;
	pChunk->m_pEnd = pChunk->m_aMemory + CHUNK_SIZE;
	pChunk->m_pPrev = m_pCurrent;
	m_pCurrent = pChunk;
	return true;
}

void *CMemHeap::AllocateFromCurrent(size_t Size)
{
	// m_pCurrent is null when the constructor or Reset got no memory; Allocate then tries a new
	// chunk.
	if(!m_pCurrent || (size_t)(m_pCurrent->m_pEnd - m_pCurrent->m_pCurrent) < Size)
		return nullptr;
	unsigned char *pBlock = m_pCurrent->m_pCurrent;
	m_pCurrent->m_pCurrent += Size;
	return pBlock;
}

void *CMemHeap::Allocate(size_t Size)
{
	// Refused before any chunk is linked, so an oversized request costs nothing.
	if(Size > CHUNK_SIZE)
		return nullptr;
	// CHUNK_SIZE is a multiple of ALIGNMENT, so rounding cannot exceed it: 13 becomes 16 and 65535
	// becomes 65536.
	const size_t Rounded = (Size + ALIGNMENT - 1) & ~(size_t)(ALIGNMENT - 1);
	if(void *pBlock = AllocateFromCurrent(Rounded))
		return pBlock;
	if(!NewChunk())
		return nullptr;
	return AllocateFromCurrent(Rounded);
}
