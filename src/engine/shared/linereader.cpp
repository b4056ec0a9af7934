#include "linereader.h"

void CLineReader::Init(IOFILE File)
{
	m_File = File;
	m_ReadPos = 0;
	m_End = 0;
	m_SkipLf = false;
	m_HasSavedByte = false;
}

// Moves the unfinished line to the start of the buffer and reads more after it.
bool CLineReader::Refill()
{
	const int Kept = m_End - m_ReadPos;
	mem_move(m_aBuffer, m_aBuffer + m_ReadPos, Kept);
	m_ReadPos = 0;
	m_End = Kept;
	if(!m_File || m_End == BUFFER_SIZE)
		return false;
	const unsigned Read = io_read(m_File, m_aBuffer + m_End, BUFFER_SIZE - m_End);
	m_End += (int)Read;
	return Read > 0;
}

char *CLineReader::EndLine(int Pos)
{
	const bool Cr = m_aBuffer[Pos] == '\r';
	m_aBuffer[Pos] = 0;
	char *pLine = m_aBuffer + m_ReadPos;
	m_ReadPos = Pos + 1;
	if(Cr && m_ReadPos < m_End && m_aBuffer[m_ReadPos] == '\n')
		m_ReadPos++;
	else if(Cr && m_ReadPos == m_End)
		m_SkipLf = true;
	return pLine;
}

char *CLineReader::NextLine()
{
	if(m_HasSavedByte)
	{
		m_aBuffer[m_ReadPos] = m_SavedByte;
		m_HasSavedByte = false;
	}
	if(m_SkipLf)
	{
		if(m_ReadPos == m_End)
			Refill();
		if(m_ReadPos < m_End && m_aBuffer[m_ReadPos] == '\n')
			m_ReadPos++;
		m_SkipLf = false;
	}

	int Scan = m_ReadPos;
	while(true)
	{
		for(; Scan < m_End; Scan++)
			if(m_aBuffer[Scan] == '\n' || m_aBuffer[Scan] == '\r')
				return EndLine(Scan);

		const int Kept = m_End - m_ReadPos;
		if(Kept == BUFFER_SIZE)
		{
			// The line fills the buffer: hand out all but its last byte, which the NUL
			// covers for now and which opens the next piece.
			m_SavedByte = m_aBuffer[BUFFER_SIZE - 1];
			m_HasSavedByte = true;
			m_aBuffer[BUFFER_SIZE - 1] = 0;
			m_ReadPos = BUFFER_SIZE - 1;
			return m_aBuffer;
		}
		if(!Refill())
			break;
		Scan = Kept;
	}

	// End of the file: a last line without a line end, or nothing. The buffer is not full here.
	if(m_End == 0)
		return nullptr;
	m_aBuffer[m_End] = 0;
	m_ReadPos = m_End;
	return m_aBuffer;
}
