#ifndef ENGINE_SHARED_HUFFMAN_H
#define ENGINE_SHARED_HUFFMAN_H

#include <cstdint>

// A static Huffman code over the 256 byte values and an end-of-stream symbol.
// The code is never sent: both ends build the same tree from one frequency
// table, so the construction and the bit order are part of the wire format.
class CHuffman
{
public:
	enum
	{
		EOF_SYMBOL = 256,
		MAX_SYMBOLS = 257,
		MAX_NODES = 2 * MAX_SYMBOLS - 1,
		LUTBITS = 10,
		LUTSIZE = 1 << LUTBITS,
		LUTMASK = LUTSIZE - 1,
	};

	// The byte frequencies of the game protocol (end-of-stream counts 1).
	static const uint32_t ms_aFrequencies[256];

	void Init(const uint32_t *pFrequencies = ms_aFrequencies);
	// Output bytes, or -1 when the coded stream does not fit the capacity. Bytes
	// past the result, within the capacity, may be overwritten.
	int Compress(const void *pInput, int InputSize, void *pOutput, int OutputSize) const;
	// Decoded bytes, or -1 for a malformed or cut stream or a full output.
	int Decompress(const void *pInput, int InputSize, void *pOutput, int OutputSize) const;

	// Code of a symbol, first bit in bit 0.
	uint32_t CodeBits(int Symbol) const { return m_aNodes[Symbol].m_Bits; }
	int CodeLength(int Symbol) const { return (int)m_aNodes[Symbol].m_NumBits; }

private:
	struct CNode
	{
		uint32_t m_Bits;
		uint32_t m_NumBits; // 0 marks an inner node
		uint16_t m_aLeafs[2]; // children for bit 0 and bit 1
		uint8_t m_Symbol;
	};

	CNode m_aNodes[MAX_NODES];
	// Where the next LUTBITS input bits lead: a leaf's code length in the low
	// byte (0 for an inner node to walk on from), the node above it.
	uint32_t m_aDecodeLut[LUTSIZE];
	uint16_t m_StartNode;
	int m_NumNodes;

	void ConstructTree(const uint32_t *pFrequencies);
	void SetBits(int Node, uint32_t Bits, uint32_t Depth);
	// Decodes on from a table entry that is no complete code: the leaf, or -1
	// when the held bits end inside the code.
	int TakeLongCode(int Node, uint64_t &Bits, uint32_t &NumBits) const;
};

#endif
