#include "huffman.h"

#include <base/bytes.h>
#include <base/system.h>

// Coded stream: each symbol's code appended above the bits already written,
// packed from bit 0 of each byte upwards; the end-of-stream code last, then
// one final byte with the 0 to 7 remaining bits.

const uint32_t CHuffman::ms_aFrequencies[256] = {
	1u << 30, 4545, 2657, 431, 1950, 919, 444, 482, 2244, 617, 838, 542, 715, 1814, 304, 240,
	754, 212, 647, 186, 283, 131, 146, 166, 543, 164, 167, 136, 179, 859, 363, 113,
	157, 154, 204, 108, 137, 180, 202, 176, 872, 404, 168, 134, 151, 111, 113, 109,
	120, 126, 129, 100, 41, 20, 16, 22, 18, 18, 17, 19, 16, 37, 13, 21,
	362, 166, 99, 78, 95, 88, 81, 70, 83, 284, 91, 187, 77, 68, 52, 68,
	59, 66, 61, 638, 71, 157, 50, 46, 69, 43, 11, 24, 13, 19, 10, 12,
	12, 20, 14, 9, 20, 20, 10, 10, 15, 15, 12, 12, 7, 19, 15, 14,
	13, 18, 35, 19, 17, 14, 8, 5, 15, 17, 9, 15, 14, 18, 8, 10,
	2173, 134, 157, 68, 188, 60, 170, 60, 194, 62, 175, 71, 148, 67, 167, 78,
	211, 67, 156, 69, 1674, 90, 174, 53, 147, 89, 181, 51, 174, 63, 163, 80,
	167, 94, 128, 122, 223, 153, 218, 77, 200, 110, 190, 73, 174, 69, 145, 66,
	277, 143, 141, 60, 136, 53, 180, 57, 142, 57, 158, 61, 166, 112, 152, 92,
	26, 22, 21, 28, 20, 26, 30, 21, 32, 27, 20, 17, 23, 21, 30, 22,
	22, 21, 27, 25, 17, 27, 23, 18, 39, 26, 15, 21, 12, 18, 18, 27,
	20, 18, 15, 19, 11, 17, 33, 12, 18, 15, 19, 18, 16, 26, 17, 18,
	9, 10, 25, 22, 22, 17, 20, 16, 6, 16, 15, 20, 14, 18, 24, 335,
};

namespace {
struct CWorkEntry
{
	uint16_t m_Node;
	uint32_t m_Frequency;
};

// Highest frequency first; equal frequencies keep their order, which the code depends on.
void SortByFrequency(CWorkEntry *pList, int Size)
{
	bool Swapped = true;
	for(int Tail = Size; Swapped && Tail > 1; Tail--)
	{
		Swapped = false;
		for(int i = 0; i < Tail - 1; i++)
		{
			if(pList[i].m_Frequency < pList[i + 1].m_Frequency)
			{
				const CWorkEntry Tmp = pList[i];
				pList[i] = pList[i + 1];
				pList[i + 1] = Tmp;
				Swapped = true;
			}
		}
	}
}
} // namespace

void CHuffman::SetBits(int Node, uint32_t Bits, uint32_t Depth)
{
	CNode &Current = m_aNodes[Node];
	if(Current.m_NumBits != 0)
	{
		Current.m_Bits = Bits;
		Current.m_NumBits = Depth;
		return;
	}
	SetBits(Current.m_aLeafs[1], Bits | (1u << Depth), Depth + 1);
	SetBits(Current.m_aLeafs[0], Bits, Depth + 1);
}

void CHuffman::ConstructTree(const uint32_t *pFrequencies)
{
	CWorkEntry aList[MAX_SYMBOLS];
	for(int i = 0; i < MAX_SYMBOLS; i++)
	{
		m_aNodes[i].m_NumBits = ~0u;
		m_aNodes[i].m_Symbol = (uint8_t)i;
		m_aNodes[i].m_aLeafs[0] = 0xffff;
		m_aNodes[i].m_aLeafs[1] = 0xffff;
		aList[i].m_Node = (uint16_t)i;
		aList[i].m_Frequency = i == EOF_SYMBOL ? 1 : pFrequencies[i];
	}
	m_NumNodes = MAX_SYMBOLS;

	for(int Size = MAX_SYMBOLS; Size > 1; Size--)
	{
		SortByFrequency(aList, Size);
		CNode &Inner = m_aNodes[m_NumNodes];
		Inner.m_NumBits = 0;
		Inner.m_aLeafs[0] = aList[Size - 1].m_Node;
		Inner.m_aLeafs[1] = aList[Size - 2].m_Node;
		aList[Size - 2].m_Node = (uint16_t)m_NumNodes;
		aList[Size - 2].m_Frequency += aList[Size - 1].m_Frequency;
		m_NumNodes++;
	}
	m_StartNode = (uint16_t)(m_NumNodes - 1);
	SetBits(m_StartNode, 0, 0);
}

void CHuffman::Init(const uint32_t *pFrequencies)
{
	mem_zero(this, sizeof(*this));
	ConstructTree(pFrequencies);

	for(int Value = 0; Value < LUTSIZE; Value++)
	{
		int Node = m_StartNode;
		for(int Bit = 0; Bit < LUTBITS && m_aNodes[Node].m_NumBits == 0; Bit++)
			Node = m_aNodes[Node].m_aLeafs[(Value >> Bit) & 1];
		m_aDecodeLut[Value] = (uint32_t)Node << 8 | m_aNodes[Node].m_NumBits;
	}
}

int CHuffman::Compress(const void *pInput, int InputSize, void *pOutput, int OutputSize) const
{
	const unsigned char *pSrc = (const unsigned char *)pInput;
	unsigned char *pDst = (unsigned char *)pOutput;
	// The final byte always follows, so full bytes may use all but the last position.
	const int FullLimit = OutputSize - 1;
	int Pos = 0;
	uint64_t Bits = 0;
	uint32_t NumBits = 0;
	for(int i = 0; i <= InputSize; i++)
	{
		const CNode &Leaf = m_aNodes[i < InputSize ? (int)pSrc[i] : (int)EOF_SYMBOL];
		Bits |= (uint64_t)Leaf.m_Bits << NumBits;
		NumBits += Leaf.m_NumBits;
		if(Pos + 8 <= FullLimit)
		{
			// Far from the end: store eight bytes, lowest first, keep the complete ones.
			bytes_le64_put(pDst + Pos, Bits);
			Pos += NumBits >> 3;
			Bits >>= NumBits & ~7u;
			NumBits &= 7;
			continue;
		}
		for(; NumBits >= 8; NumBits -= 8)
		{
			if(Pos >= FullLimit)
				return -1;
			pDst[Pos++] = (unsigned char)Bits;
			Bits >>= 8;
		}
	}
	if(Pos >= OutputSize)
		return -1;
	pDst[Pos++] = (unsigned char)Bits;
	return Pos;
}

int CHuffman::TakeLongCode(int Node, uint64_t &Bits, uint32_t &NumBits) const
{
	// A leaf here has a code longer than the held bits (the bits above read as zeros).
	if(m_aNodes[Node].m_NumBits != 0 || NumBits < LUTBITS)
		return -1;
	Bits >>= LUTBITS;
	NumBits -= LUTBITS;
	while(m_aNodes[Node].m_NumBits == 0)
	{
		if(NumBits == 0)
			return -1;
		Node = m_aNodes[Node].m_aLeafs[Bits & 1];
		Bits >>= 1;
		NumBits--;
	}
	return Node;
}

int CHuffman::Decompress(const void *pInput, int InputSize, void *pOutput, int OutputSize) const
{
	const unsigned char *pSrc = (const unsigned char *)pInput;
	const unsigned char *pSrcEnd = pSrc + (InputSize > 0 ? InputSize : 0);
	unsigned char *pDst = (unsigned char *)pOutput;
	int Pos = 0;
	// Bits above NumBits are either zero or the stream's next bits.
	uint64_t Bits = 0;
	uint32_t NumBits = 0;
	while(true)
	{
		// Codes are at most 15 bits, so a full refill holds three of them.
		int Codes = 1;
		if(pSrcEnd - pSrc >= 8)
		{
			Bits |= bytes_le64_get(pSrc) << NumBits;
			pSrc += (63 - NumBits) >> 3;
			NumBits |= 56;
			Codes = 3;
		}
		else
		{
			for(; NumBits <= 56 && pSrc < pSrcEnd; NumBits += 8)
				Bits |= (uint64_t)*pSrc++ << NumBits;
		}

		for(; Codes > 0; Codes--)
		{
			const uint32_t Entry = m_aDecodeLut[Bits & LUTMASK];
			int Node = (int)(Entry >> 8);
			const uint32_t Length = Entry & 0xff;
			if(Length != 0 && Length <= NumBits)
			{
				Bits >>= Length;
				NumBits -= Length;
			}
			else if((Node = TakeLongCode(Node, Bits, NumBits)) < 0)
				return -1;
			// By index: the end-of-stream leaf stores the same symbol byte as byte 0.
			if(Node == EOF_SYMBOL)
				return Pos;
			if(Pos >= OutputSize)
				return -1;
			pDst[Pos++] = (unsigned char)Node; // leaf k is byte k
		}
	}
}
