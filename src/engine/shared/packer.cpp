/*
 * Writes message fields into a fixed buffer and reads them back from a received one. The writer
 * appends at m_Size, while the reader moves m_pCurrent towards m_pEnd. Once the error flag is set,
 * later writes do nothing and later reads return 0, an empty string or null until Reset. Fields
 * carry no type or name, so they must be read in the order they were written.
 */
#include "packer.h"

#include "compression.h"

#include <base/system.h>
#include <base/utf8.h>

#include <algorithm>
#include <cstring>

void CPacker::Reset()
{
	m_Size = 0;
	m_Error = false;
}

void CPacker::AddInt(int Value)
{
	if(m_Error)
		return;
	// One byte more than the longest integer, so an int never ends the buffer.
	if(FreeBytes() <= CVariableInt::MAX_BYTES_PACKED)
	{
		m_Error = true;
		return;
	}
	m_Size = (int)(CVariableInt::Pack(m_aBuffer + m_Size, Value) - m_aBuffer);
}

void CPacker::AddString(const char *pStr, int Limit)
{
	if(m_Error)
		return;
	// Scanning stops where the text can no longer fit, even after a cut.
	int Length = 0;
	// The extra UTF8_MAX_CHAR_SIZE keeps an oversized text at FreeBytes() or more even after a
	// partial character is dropped, so the check below reports it instead of storing a shortened
	// string.
	if(Limit > 0)
		Length = utf8_fit(pStr, std::min(Limit, FreeBytes() + (int)UTF8_MAX_CHAR_SIZE));
	else
		while(Length < FreeBytes() && pStr[Length])
			Length++;
	// One byte is kept for the NUL: with 10 bytes free, 9 bytes of text fit and 10 do not.
	if(Length >= FreeBytes())
	{
		m_Error = true;
		return;
	}
	mem_copy(m_aBuffer + m_Size, pStr, Length);
	m_aBuffer[m_Size + Length] = 0;
	m_Size += Length + 1;
}

void CPacker::AddRaw(const void *pData, int Size)
{
	if(m_Error)
		return;
	if(Size < 0 || Size >= FreeBytes())
	{
		m_Error = true;
		return;
	}
	mem_copy(m_aBuffer + m_Size, pData, Size);
	m_Size += Size;
}

void CUnpacker::Reset(const void *pData, int Size)
{
	m_pStart = m_pCurrent = (const unsigned char *)pData;
	m_pEnd = m_pCurrent + (Size > 0 ? Size : 0);
	m_Error = Size < 0;
}

int CUnpacker::GetInt()
{
	if(m_Error)
		return 0;
	int Value;
	const unsigned char *pNext = CVariableInt::Unpack(m_pCurrent, m_pEnd, &Value);
	if(!pNext)
	{
		m_Error = true;
		return 0;
	}
	m_pCurrent = pNext;
	return Value;
}

const char *CUnpacker::GetString(int SanitizeType)
{
	// Reading at the end gives an empty string without setting the error flag, unlike a text whose
	// NUL is missing.
	if(m_Error || m_pCurrent >= m_pEnd)
		return "";
	const unsigned char *pNul = (const unsigned char *)memchr(m_pCurrent, 0, m_pEnd - m_pCurrent);
	if(!pNul)
	{
		m_Error = true;
		return "";
	}
	char *pStr = (char *)m_pCurrent;
	// The position moves past the NUL before any whitespace is skipped, so the next field starts
	// at the same place whatever the flags.
	m_pCurrent = pNul + 1;

	if(SanitizeType & SANITIZE)
		str_sanitize_control_keep_newlines(pStr);
	else if(SanitizeType & SANITIZE_CC)
		str_sanitize_control(pStr);
	if(SanitizeType & SKIP_START_WHITESPACES)
		return utf8_skip_whitespace(pStr);
	return pStr;
}

const unsigned char *CUnpacker::GetRaw(int Size)
{
	if(m_Error)
		return nullptr;
	// Comparing with the bytes left avoids forming a pointer beyond the buffer.
	if(Size < 0 || Size > m_pEnd - m_pCurrent)
	{
		m_Error = true;
		return nullptr;
	}
	const unsigned char *pData = m_pCurrent;
	m_pCurrent += Size;
	return pData;
}
