#ifndef ENGINE_DEMO_H
#define ENGINE_DEMO_H

class IStorage;

enum
{
	MAX_TIMELINE_MARKERS = 64,
};

// The header of a demo file as read back, every text terminated.
class CDemoHeader
{
public:
	int m_Version;
	char m_aNetversion[64];
	char m_aMapName[64];
	unsigned m_MapSize;
	unsigned m_MapCrc;
	char m_aType[8];
	int m_Length; // seconds
	char m_aTimestamp[20];
	int m_NumTimelineMarkers; // 0 to MAX_TIMELINE_MARKERS
	int m_aTimelineMarkers[MAX_TIMELINE_MARKERS];
};

class IDemoRecorder
{
public:
	virtual ~IDemoRecorder() = default;
	virtual bool IsRecording() const = 0;
	virtual int Stop() = 0;
	// Recorded time in seconds.
	virtual int Length() const = 0;
};

class IDemoPlayer
{
public:
	enum
	{
		DEMOTYPE_INVALID = 0,
		DEMOTYPE_CLIENT,
		DEMOTYPE_SERVER,
	};

	class CInfo
	{
	public:
		bool m_Paused = false;
		float m_Speed = 1.0f;
		int m_FirstTick = -1;
		int m_CurrentTick = -1;
		int m_PreviousTick = -1;
		int m_NextTick = -1;
		int m_LastTick = -1;
		int m_NumTimelineMarkers = 0;
		int m_aTimelineMarkers[MAX_TIMELINE_MARKERS] = {};
	};

	virtual ~IDemoPlayer() = default;
	virtual void SetSpeed(float Speed) = 0;
	// Fraction of the recorded tick span, 0 to 1; -1 when nothing can be sought.
	virtual int SetPos(float Fraction) = 0;
	virtual void Pause() = 0;
	virtual void Unpause() = 0;
	virtual const CInfo *BaseInfo() const = 0;
	virtual void GetDemoName(char *pBuffer, int BufferSize) const = 0;
	// Reads another file's header; true when it is a demo of version 4 or more.
	virtual bool GetDemoInfo(IStorage *pStorage, const char *pFilename, int StorageType, CDemoHeader *pHeader) const = 0;
	virtual int GetDemoType() const = 0;
};

#endif
