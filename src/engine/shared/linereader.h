#ifndef ENGINE_SHARED_LINEREADER_H
#define ENGINE_SHARED_LINEREADER_H

#include <base/system.h>

// Reads a text file line by line through a fixed buffer. Lines end at LF, CR or
// CR LF; a line longer than the buffer comes in pieces of at most 4095 characters.
class CLineReader
{
public:
	enum
	{
		BUFFER_SIZE = 4096,
	};

	// Attaches the file (which the caller closes) and empties the buffer.
	void Init(IOFILE File);
	// The next line inside the buffer, valid until the next call; null at the end of the file.
	char *NextLine();

private:
	char m_aBuffer[BUFFER_SIZE];
	int m_ReadPos = 0;
	int m_End = 0;
	IOFILE m_File = nullptr;
	// A line ended on a CR that was the last byte read: an LF that follows belongs to it.
	bool m_SkipLf = false;
	// The byte under the NUL that ended a piece of a long line, put back on the next call.
	bool m_HasSavedByte = false;
	char m_SavedByte = 0;

	bool Refill();
	char *EndLine(int Pos);
};

#endif
