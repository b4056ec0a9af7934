#ifndef ENGINE_SHARED_DEMO_H
#define ENGINE_SHARED_DEMO_H

#include <base/hash.h>
#include <base/system.h>
#include <engine/demo.h>

#include "snapshot.h"

#include <vector>

class IConsole;
class IStorage;

enum
{
	DEMO_HEADER_SIZE = 436,
	DEMO_VERSION = 4,
	DEMO_TICKS_PER_SECOND = 50,
	// A chunk's stored size takes at most two bytes.
	DEMO_MAX_CHUNK_SIZE = 0xffff,
	// Room for the largest snapshot or delta, padded to whole ints.
	DEMO_MAX_PAYLOAD_SIZE = 80 * 1024,
};
static_assert((int)DEMO_MAX_PAYLOAD_SIZE >= (int)CSnapshot::MAX_SIZE && (int)DEMO_MAX_PAYLOAD_SIZE >= (int)CSnapshotDelta::MAX_DELTA_SIZE + 3,
	"every snapshot and delta fits a chunk payload");

enum
{
	DEMOCHUNK_SNAPSHOT = 1,
	DEMOCHUNK_MESSAGE = 2,
	DEMOCHUNK_DELTA = 3,
};

class CDemoRecorder : public IDemoRecorder
{
	IConsole *m_pConsole = nullptr;
	IOFILE m_File = nullptr;
	char m_aFilename[256] = "";
	int m_LastTickMarker = -1;
	int m_LastKeyFrame = -1;
	int m_FirstTick = -1;
	alignas(int) unsigned char m_aLastSnapshotData[CSnapshot::MAX_SIZE];
	CSnapshotDelta *m_pSnapshotDelta;
	int m_NumTimelineMarkers = 0;
	int m_aTimelineMarkers[MAX_TIMELINE_MARKERS] = {};
	// Scratch space of one chunk.
	alignas(int) unsigned char m_aPayload[DEMO_MAX_PAYLOAD_SIZE];
	alignas(int) unsigned char m_aDelta[DEMO_MAX_PAYLOAD_SIZE];
	unsigned char m_aPacked[65536];
	unsigned char m_aCompressed[DEMO_MAX_CHUNK_SIZE];

	void Print(int Level, const char *pText);
	void PrintWriteError();
	// After a failed write the recording stops: the stream cannot be played
	// past a gap, and going on would only fill the disk further. Each of these
	// is false when it stopped the recording.
	bool CheckWrite(bool Written);
	bool WriteData(const void *pData, unsigned Size);
	bool CopyMap(IOFILE MapFile);
	// Opens the file and writes the header; the map follows.
	bool OpenFile(IStorage *pStorage, const char *pFilename, const char *pNetversion, const char *pMap,
		unsigned MapSize, unsigned MapCrc, const char *pType);
	// -1 when the header or the map could not be written.
	int BeginRecording(bool MapWritten);
	bool WriteTickMarker(int Tick, bool Keyframe);
	// Also false when the chunk was left out because it could not be coded.
	bool Write(int Type, const void *pData, int Size);
	// Fills in the length and the markers and closes the file; false when that failed.
	bool CompleteHeader();

public:
	explicit CDemoRecorder(CSnapshotDelta *pSnapshotDelta);
	~CDemoRecorder() override;
	CDemoRecorder(const CDemoRecorder &) = delete;
	CDemoRecorder &operator=(const CDemoRecorder &) = delete;

	// Embeds the map file found under the name, as a client that recorded it has it.
	int Start(IStorage *pStorage, IConsole *pConsole, const char *pFilename, const char *pNetversion,
		const char *pMap, const SHA256_SUM &Sha256, unsigned MapCrc, const char *pType);
	// Embeds the given map bytes: what the server's clients download.
	int Start(IStorage *pStorage, IConsole *pConsole, const char *pFilename, const char *pNetversion,
		const char *pMap, const void *pMapData, unsigned MapSize, unsigned MapCrc, const char *pType);
	bool IsRecording() const override { return m_File != nullptr; }
	// -1 when not recording, or when the file could not be completed.
	int Stop() override;
	int Length() const override { return (m_LastTickMarker - m_FirstTick) / DEMO_TICKS_PER_SECOND; }

	void RecordSnapshot(int Tick, const void *pData, int Size);
	void RecordMessage(const void *pData, int Size);
	void AddDemoMarker();
};

class CDemoPlayer : public IDemoPlayer
{
public:
	// Receives what playback reads; sizes are the stored, int-padded ones.
	class IListener
	{
	public:
		virtual ~IListener() = default;
		virtual void OnDemoPlayerSnapshot(const void *pData, int Size) = 0;
		virtual void OnDemoPlayerMessage(const void *pData, int Size) = 0;
	};

	class CPlaybackInfo
	{
	public:
		CInfo m_Info;
		int64_t m_LastUpdate = 0;
		int64_t m_CurrentTime = 0; // playback time in clock units
		float m_IntraTick = 0.0f;
		float m_IntraTickSincePrev = 0.0f;
		float m_TickTime = 0.0f;
	};

	class CKeyFrame
	{
	public:
		int64_t m_Filepos;
		int m_Tick;
		int m_MarkerTick; // the tick its marker may be relative to
	};

private:
	enum
	{
		ENTRY_TICK,
		ENTRY_CHUNK,
		ENTRY_END,
		ENTRY_BAD,
	};
	static constexpr float MAX_SPEED = 64.0f;

	IConsole *m_pConsole = nullptr;
	IListener *m_pListener = nullptr;
	TIME_SOURCE m_pfnNow = time_ticks;
	CSnapshotDelta *m_pSnapshotDelta;
	IOFILE m_File = nullptr;
	int64_t m_FileLength = 0;
	char m_aFilename[256] = "";
	int64_t m_StreamStart = 0;
	int m_DemoType = DEMOTYPE_INVALID;
	CDemoHeader m_Header = {};
	std::vector<CKeyFrame> m_vKeyFrames;
	CPlaybackInfo m_Info;
	int m_MarkerTick = -1; // base of the next relative tick marker
	bool m_TickRead = false; // since the load
	int m_LastSnapshotSize = -1; // -1 until a snapshot is read
	alignas(int) unsigned char m_aLastSnapshotData[CSnapshot::MAX_SIZE];
	alignas(int) unsigned char m_aNewSnapshotData[CSnapshot::MAX_SIZE];
	unsigned char m_aCompressed[DEMO_MAX_CHUNK_SIZE];
	unsigned char m_aDecompressed[65536];
	alignas(int) unsigned char m_aPayload[DEMO_MAX_PAYLOAD_SIZE];

	void Print(int Level, const char *pText);
	// Prints the error and stops playback.
	void Fail(const char *pText);
	bool ReadHeader(const char *pFilename, const char *pNetversion);
	void SaveMap(IStorage *pStorage);
	void ScanFile();
	int ReadEntryHeader(bool *pKeyframe, int *pTick, int *pType, int *pSize);
	bool ApplyChunk(int Type, int Size);
	void EndOfFile();
	void SeekTo(int64_t Filepos, int MarkerTick);
	static int64_t TickTime(int Tick);

public:
	explicit CDemoPlayer(CSnapshotDelta *pSnapshotDelta);
	~CDemoPlayer() override;
	CDemoPlayer(const CDemoPlayer &) = delete;
	CDemoPlayer &operator=(const CDemoPlayer &) = delete;

	void SetListener(IListener *pListener) { m_pListener = pListener; }
	// The clock that playback follows, in time_ticks units; tests step their own.
	void SetTimeSource(TIME_SOURCE pfnNow) { m_pfnNow = pfnNow; }
	// 0 when the file is ready for playback, -1 after printing why not.
	int Load(IStorage *pStorage, IConsole *pConsole, const char *pFilename, int StorageType, const char *pNetversion);
	int Play();
	int Stop();
	// Reads the entries of one tick; false when playback ended or failed.
	bool DoTick();
	void Update();
	bool IsPlaying() const { return m_File != nullptr; }
	const CDemoHeader *Header() const { return &m_Header; }
	const std::vector<CKeyFrame> &KeyFrames() const { return m_vKeyFrames; }
	const CPlaybackInfo *Info() const { return &m_Info; }

	void SetSpeed(float Speed) override;
	int SetPos(float Fraction) override;
	void Pause() override;
	void Unpause() override;
	const CInfo *BaseInfo() const override { return &m_Info.m_Info; }
	void GetDemoName(char *pBuffer, int BufferSize) const override;
	bool GetDemoInfo(IStorage *pStorage, const char *pFilename, int StorageType, CDemoHeader *pHeader) const override;
	int GetDemoType() const override { return m_File ? m_DemoType : DEMOTYPE_INVALID; }
};

#endif
