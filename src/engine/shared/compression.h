#ifndef ENGINE_SHARED_COMPRESSION_H
#define ENGINE_SHARED_COMPRESSION_H

// Variable-length signed integers, one to five bytes (m = v, or ~v when v < 0):
//   byte 0      E S m5..m0     E: another byte follows, S: sign
//   bytes 1-3   E m(6+7k)..    seven more bits of m each
//   byte 4      m31..m27       always the last byte
class CVariableInt
{
public:
	enum
	{
		MAX_BYTES_PACKED = 5,
	};

	// Writes one integer (MAX_BYTES_PACKED bytes of room) and returns the position after it.
	static unsigned char *Pack(unsigned char *pDst, int Value);
	// Reads one integer from [pSrc, pEnd); returns the position after it, or
	// nullptr when the integer is cut off by pEnd (nothing past pEnd is read).
	static const unsigned char *Unpack(const unsigned char *pSrc, const unsigned char *pEnd, int *pValue);

	// Codes SrcSize / 4 ints; returns the bytes written, or -1 when the destination is too small.
	static int Compress(const void *pSrc, int SrcSize, void *pDst, int DstSize);
	// Decodes the whole source; returns the bytes written (4 per int), or -1 when
	// the ints do not fit or the last one is cut off.
	static int Decompress(const void *pSrc, int SrcSize, void *pDst, int DstSize);
};

#endif
