#ifndef ENGINE_SERVER_SNAP_ID_POOL_H
#define ENGINE_SERVER_SNAP_ID_POOL_H

#include <base/system.h>

// The ids of snapshot items. A freed id waits 5 seconds before it is handed
// out again, so that clients never mix up two objects under one id.
class CSnapIdPool
{
public:
	enum
	{
		MAX_IDS = 16 * 1024,
	};

private:
	enum
	{
		TIMEOUT_SECONDS = 5,

		STATE_FREE = 0,
		STATE_ALLOCATED,
		STATE_TIMED,
	};

	struct CID
	{
		int16_t m_Next; // next id of the same list, -1 at the end
		int16_t m_State;
		int64_t m_Timeout; // when a timed id may come back
	};

	CID m_aIDs[MAX_IDS];
	int m_FirstFree;
	int m_FirstTimed;
	int m_LastTimed;
	// Set from the first refused request until an id is handed out again.
	bool m_Exhausted;
	TIME_SOURCE m_pfnNow = time_ticks;

	void RemoveFirstTimeout();

public:
	CSnapIdPool() { Reset(); }

	void SetTimeSource(TIME_SOURCE pfnNow) { m_pfnNow = pfnNow; }
	void Reset();
	// -1 when every id is in use or waiting.
	int NewId();
	// Negative ids are ignored.
	void FreeId(int Id);
	// Every waiting id is free at once: after a map load no client remembers them.
	void TimeoutIds();
};

#endif
