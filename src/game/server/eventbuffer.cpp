/*
 * Collects events in arrays that share one index, with the payloads packed one after another into
 * a byte area, and copies those a client may see into its snapshot. Snap changes nothing in the
 * buffer, so it can run once per client before Clear empties it.
 */
#include "eventbuffer.h"

#include "worldcontext.h"

#include <base/bytes.h>
#include <base/system.h>
#include <base/vmath.h>
#include <engine/server.h>

#include <cstring>

// Events farther than this from a client's view are not sent to it.
static const float EVENT_RANGE = 1500.0f;

void *CEventBuffer::Create(int Type, int Size, uint64_t ClientMask)
{
	dbg_assert(Size >= MIN_EVENT_SIZE, "event too small");
	// The last byte of the area stays unused.
	if(m_NumEvents == MAX_EVENTS || Size > MAX_DATA_SIZE - 1 - m_DataSize)
		return nullptr;

	m_aTypes[m_NumEvents] = Type;
	m_aOffsets[m_NumEvents] = m_DataSize;
	m_aSizes[m_NumEvents] = Size;
	m_aClientMasks[m_NumEvents] = ClientMask;
	void *pData = &m_aData[m_DataSize];
	m_DataSize += Size;
	m_NumEvents++;
	return pData;
}

bool CEventBuffer::IsSeenBy(int Index, int SnappingClient) const
{
	if(SnappingClient == -1)
		return true;
	// The range is tested first, because shifting the mask by a negative count or by 64 and more
	// is undefined.
	if(SnappingClient < 0 || SnappingClient >= IServer::MAX_CLIENTS || !(m_aClientMasks[Index] >> SnappingClient & 1))
		return false;
	vec2 ViewPos;
	if(!m_pContext->PlayerViewPos(SnappingClient, &ViewPos))
		return false;
	const unsigned char *pPayload = &m_aData[m_aOffsets[Index]];
	// The cast to int32_t brings back the sign: the bytes ff ff ff ff give -1.
	const vec2 EventPos((float)(int32_t)bytes_le32_get(pPayload), (float)(int32_t)bytes_le32_get(pPayload + 4));
	return distance(ViewPos, EventPos) < EVENT_RANGE;
}

void CEventBuffer::Snap(int SnappingClient)
{
	for(int i = 0; i < m_NumEvents; i++)
	{
		if(!IsSeenBy(i, SnappingClient))
			continue;
		void *pItem = m_pContext->Server()->SnapNewItem(m_aTypes[i], i, m_aSizes[i]);
		if(pItem)
			memcpy(pItem, &m_aData[m_aOffsets[i]], m_aSizes[i]);
	}
}

void CEventBuffer::Clear()
{
	m_NumEvents = 0;
	m_DataSize = 0;
}
