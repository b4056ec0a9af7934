#ifndef ENGINE_SHARED_MEMHEAP_H
#define ENGINE_SHARED_MEMHEAP_H

#include <cstddef>

// A bump allocator over 64 KiB chunks for many small records that are freed all at
// once. Every allocation is 8-byte aligned, as the records hold pointers and 64-bit values.
class CMemHeap
{
public:
	enum
	{
		CHUNK_SIZE = 64 * 1024,
		ALIGNMENT = 8,
	};

	CMemHeap();
	~CMemHeap();
	CMemHeap(const CMemHeap &) = delete;
	CMemHeap &operator=(const CMemHeap &) = delete;

	// Null for a size above CHUNK_SIZE or when memory runs out.
	void *Allocate(size_t Size);
	// Frees every chunk and starts a fresh one; every earlier allocation becomes invalid.
	void Reset();

private:
	struct CChunk;
	CChunk *m_pCurrent;

	void Clear();
	bool NewChunk();
	void *AllocateFromCurrent(size_t Size);
};

#endif
