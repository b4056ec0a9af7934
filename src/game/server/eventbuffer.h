#ifndef GAME_SERVER_EVENTBUFFER_H
#define GAME_SERVER_EVENTBUFFER_H

// Every event payload is a net object as on the wire, so it begins with its
// position (the common part of all events):
//   x    4    little-endian int32, world units
//   y    4    little-endian int32

#include <cstdint>

class IWorldContext;

// The events of the world since the last snapshot pass, each written into
// the snapshots of the clients its receiver mask names. No allocation: the
// payloads are written in place into a fixed area.
class CEventBuffer
{
public:
	enum
	{
		MAX_EVENTS = 128,
		MAX_DATA_SIZE = 8192,
		// Every payload holds at least the position.
		MIN_EVENT_SIZE = 8,
	};

private:
	int m_aTypes[MAX_EVENTS];
	int m_aOffsets[MAX_EVENTS];
	int m_aSizes[MAX_EVENTS];
	uint64_t m_aClientMasks[MAX_EVENTS];
	unsigned char m_aData[MAX_DATA_SIZE];
	IWorldContext *m_pContext = nullptr;
	int m_DataSize = 0;
	int m_NumEvents = 0;

	bool IsSeenBy(int Index, int SnappingClient) const;

public:
	void SetGameServer(IWorldContext *pContext) { m_pContext = pContext; }

	// Room for the payload of a new event, to be written at once; null when
	// the buffer is full, and nothing changes then. Bit n of the mask lets
	// client n see it.
	void *Create(int Type, int Size, uint64_t ClientMask);
	// For one client, or -1 for the demo, which sees every event.
	void Snap(int SnappingClient);
	void Clear();
};

#endif
