#ifndef ENGINE_SHARED_PACKER_H
#define ENGINE_SHARED_PACKER_H

// A message is a run of fields, each one of:
//   int      a variable-length integer (CVariableInt)
//   string   the bytes of the text, then a NUL
//   raw      bytes whose count both sides know
// Overflows set a sticky error flag instead of writing or reading past the buffer,
// so callers check once after the last field.

class CPacker
{
public:
	enum
	{
		PACKER_BUFFER_SIZE = 1024 * 2,
	};

private:
	unsigned char m_aBuffer[PACKER_BUFFER_SIZE];
	int m_Size;
	bool m_Error;

	int FreeBytes() const { return PACKER_BUFFER_SIZE - m_Size; }

public:
	CPacker() { Reset(); }

	void Reset();
	void AddInt(int Value);
	// Copies at most Limit bytes of the text when Limit > 0, never ending inside a
	// UTF-8 sequence, then a NUL.
	void AddString(const char *pStr, int Limit = 0);
	// A block that would fill the buffer to its very end is refused.
	void AddRaw(const void *pData, int Size);

	int Size() const { return m_Size; }
	const unsigned char *Data() const { return m_aBuffer; }
	bool Error() const { return m_Error; }
};

class CUnpacker
{
	const unsigned char *m_pStart;
	const unsigned char *m_pCurrent;
	const unsigned char *m_pEnd;
	bool m_Error;

public:
	enum
	{
		SANITIZE = 1, // control characters become spaces, except tab and line ends
		SANITIZE_CC = 2, // every control character becomes a space
		SKIP_START_WHITESPACES = 4,
	};

	CUnpacker() { Reset(nullptr, 0); }

	// Strings are sanitised in place, so the buffer must stay writable while
	// strings are read with sanitising flags.
	void Reset(const void *pData, int Size);
	int GetInt();
	// The returned text lives in the buffer being read.
	const char *GetString(int SanitizeType = SANITIZE);
	const unsigned char *GetRaw(int Size);
	int RemainingSize() const { return (int)(m_pEnd - m_pCurrent); }
	// The whole buffer given to Reset, whatever was read of it.
	const unsigned char *Buffer() const { return m_pStart; }
	int BufferSize() const { return (int)(m_pEnd - m_pStart); }
	bool Error() const { return m_Error; }
};

#endif
