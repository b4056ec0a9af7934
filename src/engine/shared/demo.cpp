// Demo file, header of 436 bytes (integers big-endian, texts NUL-padded):
//   0    7    magic "QMDEMO\0"          136  4    map size
//   7    1    version                   140  4    map CRC
//   8    64   network version           144  8    demo type ("server")
//   72   64   map name                  152  4    length in seconds
//   156  20   creation time             176  4    timeline marker count
//   180  256  64 timeline marker ticks
// then the map file byte for byte, then entries:
//   tick marker   1 K dddddd            d: tick - previous tick (1 to 63)
//                 1 K 000000 tick:4     absolute tick, big-endian (K: keyframe)
//   chunk         0 tt sssss data       s < 30: size; 30: size:1; 31: size:2 (little-endian)
// Chunk data: the payload padded to whole ints, variable-int coded, then Huffman coded.

#include "demo.h"

#include "compression.h"
#include "network.h"

#include <base/bytes.h>
#include <base/str.h>
#include <engine/console.h>
#include <engine/storage.h>

#include <climits>

// Writes and plays demo files: a recorder turns snapshots and messages into tick markers and
// packed chunks, and a player undoes this and hands the results to a listener. Recording runs
// Start, then the Record calls, then Stop, which fills in the header's length and markers. Playing
// runs Load, which scans the stream for keyframes, then Play, then repeated Update calls that pull
// ticks through DoTick. Both sides hold a last snapshot that has to stay in step, because deltas
// are made against it and applied to it. In both classes a null m_File means idle, and errors in
// the stream lead back to that state.
static const unsigned char gs_aDemoMagic[7] = {'Q', 'M', 'D', 'E', 'M', 'O', 0};

// Header offsets, the bits of an entry's first byte and the recording limits. An entry byte of
// 0x85 has the marker flag set, no keyframe bit and a difference of 5. A chunk's five size bits
// hold 0 to 29 directly, while 30 and 31 announce one or two size bytes.
enum
{
	HEADER_VERSION = 7,
	HEADER_NETVERSION = 8,
	HEADER_MAPNAME = 72,
	HEADER_MAPSIZE = 136,
	HEADER_MAPCRC = 140,
	HEADER_TYPE = 144,
	HEADER_LENGTH = 152,
	HEADER_TIMESTAMP = 156,
	HEADER_NUMMARKERS = 176,
	HEADER_MARKERS = 180,

	TICKMARKER_FLAG = 0x80,
	TICKMARKER_KEYFRAME = 0x40,
	TICKMARKER_DIFF_MASK = 0x3f,
	CHUNKSIZE_BYTE = 30,
	CHUNKSIZE_SHORT = 31,

	KEYFRAME_INTERVAL = 250,
	// A keyframe is its marker byte and a snapshot chunk of a header byte and
	// at least one coded byte.
	KEYFRAME_MIN_SIZE = 3,
	MARKER_MIN_DISTANCE = 50,
	SETPOS_BACKOFF = 5,
	COPY_BLOCK_SIZE = 65536,
};
static_assert(HEADER_MARKERS + 4 * MAX_TIMELINE_MARKERS == DEMO_HEADER_SIZE, "the markers end the header");
static_assert((int)COPY_BLOCK_SIZE <= (int)DEMO_MAX_PAYLOAD_SIZE, "map blocks go through the payload buffer");

// Copies a NUL-padded field out, always terminated.
static void demo_get_text(char *pDst, int DstSize, const unsigned char *pSrc, int FieldSize)
{
	// One byte of pDst is kept for the terminator, so a field that fills all its bytes without a
	// NUL still ends properly.
	const int Length = DstSize - 1 < FieldSize ? DstSize - 1 : FieldSize;
	mem_copy(pDst, pSrc, Length);
	pDst[Length] = 0;
}

// False when the bytes do not start with the magic.
static bool demo_parse_header(const unsigned char *pBytes, CDemoHeader *pHeader)
{
	if(mem_compare(pBytes, gs_aDemoMagic, sizeof(gs_aDemoMagic)) != 0)
		return false;
	// The version is only stored here; ReadHeader and GetDemoInfo decide whether it is acceptable.
	pHeader->m_Version = pBytes[HEADER_VERSION];
	demo_get_text(pHeader->m_aNetversion, sizeof(pHeader->m_aNetversion), pBytes + HEADER_NETVERSION, 64);
	demo_get_text(pHeader->m_aMapName, sizeof(pHeader->m_aMapName), pBytes + HEADER_MAPNAME, 64);
	pHeader->m_MapSize = bytes_be32_get(pBytes + HEADER_MAPSIZE);
	pHeader->m_MapCrc = bytes_be32_get(pBytes + HEADER_MAPCRC);
	demo_get_text(pHeader->m_aType, sizeof(pHeader->m_aType), pBytes + HEADER_TYPE, 8);
	pHeader->m_Length = (int)bytes_be32_get(pBytes + HEADER_LENGTH);
	demo_get_text(pHeader->m_aTimestamp, sizeof(pHeader->m_aTimestamp), pBytes + HEADER_TIMESTAMP, 20);
	const int NumMarkers = (int)bytes_be32_get(pBytes + HEADER_NUMMARKERS);
	// The count comes from the file and later bounds array accesses, so it is clamped: 100 becomes
	// 64, and a value with the top bit set reads as negative and becomes 0.
	pHeader->m_NumTimelineMarkers = NumMarkers < 0 ? 0 : NumMarkers > MAX_TIMELINE_MARKERS ? MAX_TIMELINE_MARKERS : NumMarkers;
	for(int i = 0; i < MAX_TIMELINE_MARKERS; i++)
		pHeader->m_aTimelineMarkers[i] = i < pHeader->m_NumTimelineMarkers ? (int)bytes_be32_get(pBytes + HEADER_MARKERS + 4 * i) : 0;
	return true;
}

// Reads and parses the header at the file's current position.
static bool demo_read_header(IOFILE File, CDemoHeader *pHeader)
{
	unsigned char aBytes[DEMO_HEADER_SIZE];
	// A file shorter than the header fails on the read count, before any field is looked at.
	return io_read(File, aBytes, sizeof(aBytes)) == sizeof(aBytes) && demo_parse_header(aBytes, pHeader);
}

// CDemoRecorder

CDemoRecorder::CDemoRecorder(CSnapshotDelta *pSnapshotDelta) :
	m_pSnapshotDelta(pSnapshotDelta)
{
}

// A recording still running gets its length and markers filled in and its file closed, as in Stop,
// but nothing is printed.
CDemoRecorder::~CDemoRecorder()
{
	if(m_File)
		CompleteHeader();
}

void CDemoRecorder::Print(int Level, const char *pText)
{
	if(m_pConsole)
		m_pConsole->Print(Level, "demo_recorder", pText);
}

// The first hit of the places a map may lie, or null.
static IOFILE demo_open_map(IStorage *pStorage, const char *pMap, const SHA256_SUM &Sha256, unsigned MapCrc)
{
	// Places are tried in a fixed order: the plain name in maps, then the downloaded name with the
	// SHA-256, then the one with the CRC as eight hex digits, and last a search by file name
	// starting at maps.
	char aPath[512];
	str_format(aPath, sizeof(aPath), "maps/%s.map", pMap);
	IOFILE File = pStorage->OpenFile(aPath, IOFLAG_READ, IStorage::TYPE_ALL);
	if(File)
		return File;
	char aSha256[SHA256_MAXSTRSIZE];
	sha256_to_hex(&Sha256, aSha256, sizeof(aSha256));
	str_format(aPath, sizeof(aPath), "downloadedmaps/%s_%s.map", pMap, aSha256);
	File = pStorage->OpenFile(aPath, IOFLAG_READ, IStorage::TYPE_ALL);
	if(File)
		return File;
	str_format(aPath, sizeof(aPath), "downloadedmaps/%s_%08x.map", pMap, MapCrc);
	File = pStorage->OpenFile(aPath, IOFLAG_READ, IStorage::TYPE_ALL);
	if(File)
		return File;
	char aName[256];
	str_format(aName, sizeof(aName), "%s.map", pMap);
	if(!pStorage->FindFile(aName, "maps", IStorage::TYPE_ALL, aPath, sizeof(aPath)))
		return nullptr;
	return pStorage->OpenFile(aPath, IOFLAG_READ, IStorage::TYPE_ALL);
}

// Relies on the header having been zeroed before, so that the bytes behind a short text are NUL
// padding.
static void demo_put_text(unsigned char *pDst, const char *pText, int FieldSize)
{
	str_copy(reinterpret_cast<char *>(pDst), pText, FieldSize);
}

// The header as written at the start; length and markers follow at the stop.
static void demo_make_header(unsigned char *pHeader, const char *pNetversion, const char *pMap, unsigned MapSize,
	unsigned MapCrc, const char *pType)
{
	// Zeroing first also sets the length and marker count to 0, so a recording that never reaches
	// CompleteHeader still has a header that parses, with no markers.
	mem_zero(pHeader, DEMO_HEADER_SIZE);
	mem_copy(pHeader, gs_aDemoMagic, sizeof(gs_aDemoMagic));
	pHeader[HEADER_VERSION] = DEMO_VERSION;
	demo_put_text(pHeader + HEADER_NETVERSION, pNetversion, 64);
	demo_put_text(pHeader + HEADER_MAPNAME, pMap, 64);
	bytes_be32_put(pHeader + HEADER_MAPSIZE, MapSize);
	bytes_be32_put(pHeader + HEADER_MAPCRC, MapCrc);
	demo_put_text(pHeader + HEADER_TYPE, pType, 8);
	char aTimestamp[20];
	time_format_now_for_filename(aTimestamp, sizeof(aTimestamp));
	demo_put_text(pHeader + HEADER_TIMESTAMP, aTimestamp, 20);
}

// Every write of the recorder before the final header update passes its result through here. A
// failure closes the file and clears m_File, which makes later Record calls return early and lets
// Start be called again. Needs an open file.
bool CDemoRecorder::CheckWrite(bool Written)
{
	if(Written)
		return true;
	io_close(m_File);
	m_File = nullptr;
	PrintWriteError();
	return false;
}

void CDemoRecorder::PrintWriteError()
{
	char aBuf[512];
	str_format(aBuf, sizeof(aBuf), "Unable to write '%s', recording stopped", m_aFilename);
	Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
}

bool CDemoRecorder::WriteData(const void *pData, unsigned Size)
{
	return CheckWrite(io_write(m_File, pData, Size) == Size);
}

// Copies from the map's current position until a read returns nothing. m_aPayload can serve as the
// block buffer because no chunk is being packed before recording has begun.
bool CDemoRecorder::CopyMap(IOFILE MapFile)
{
	while(true)
	{
		const unsigned Bytes = io_read(MapFile, m_aPayload, COPY_BLOCK_SIZE);
		if(Bytes == 0)
			return true;
		if(!WriteData(m_aPayload, Bytes))
			return false;
	}
}

// On failure m_File is null, whether the open failed or the header could not be written, so the
// callers need no cleanup of their own.
bool CDemoRecorder::OpenFile(IStorage *pStorage, const char *pFilename, const char *pNetversion, const char *pMap,
	unsigned MapSize, unsigned MapCrc, const char *pType)
{
	// Owner only: the recorded messages are the server's own traffic.
	IOFILE File = pStorage->OpenFile(pFilename, IOFLAG_WRITE | IOFLAG_OWNER_ONLY, IStorage::TYPE_SAVE);
	if(!File)
	{
		char aBuf[512];
		str_format(aBuf, sizeof(aBuf), "Unable to open '%s' for recording", pFilename);
		Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
		return false;
	}
	unsigned char aHeader[DEMO_HEADER_SIZE];
	demo_make_header(aHeader, pNetversion, pMap, MapSize, MapCrc, pType);
	m_File = File;
	// Set before the first write, because PrintWriteError names the file from this copy.
	str_copy(m_aFilename, pFilename, sizeof(m_aFilename));
	return WriteData(aHeader, sizeof(aHeader));
}

// Last step of both Start methods. When MapWritten is false the file is already closed, so the
// test has to come before CheckWrite, which would flush and close a null file.
int CDemoRecorder::BeginRecording(bool MapWritten)
{
	// Flushed, so that a full disk shows before recording is reported as started.
	if(!MapWritten || !CheckWrite(io_flush(m_File) == 0))
		return -1;
	// -1 means none yet: the first snapshot therefore becomes a keyframe and the first marker
	// takes the absolute form.
	m_LastKeyFrame = -1;
	m_LastTickMarker = -1;
	m_FirstTick = -1;
	m_NumTimelineMarkers = 0;
	mem_zero(m_aTimelineMarkers, sizeof(m_aTimelineMarkers));
	char aBuf[512];
	str_format(aBuf, sizeof(aBuf), "Recording to '%s'", m_aFilename);
	Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
	return 0;
}

int CDemoRecorder::Start(IStorage *pStorage, IConsole *pConsole, const char *pFilename, const char *pNetversion,
	const char *pMap, const SHA256_SUM &Sha256, unsigned MapCrc, const char *pType)
{
	// A running recording is left untouched; it has to be stopped before another one starts.
	if(m_File)
		return -1;
	m_pConsole = pConsole;
	IOFILE MapFile = demo_open_map(pStorage, pMap, Sha256, MapCrc);
	// The length is needed before anything is written, since it goes into the header ahead of the
	// map. It must fit the unsigned 32-bit field, and a missing map is folded into the same error
	// as -1.
	const int64_t MapSize = MapFile ? io_length(MapFile) : -1;
	if(MapSize < 0 || MapSize > (int64_t)UINT_MAX)
	{
		if(MapFile)
			io_close(MapFile);
		char aBuf[512];
		str_format(aBuf, sizeof(aBuf), "Unable to open mapfile '%s'", pMap);
		Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
		return -1;
	}
	// The map is copied only if the header was written; the map file is closed in either case.
	const bool MapWritten = OpenFile(pStorage, pFilename, pNetversion, pMap, (unsigned)MapSize, MapCrc, pType) && CopyMap(MapFile);
	io_close(MapFile);
	return BeginRecording(MapWritten);
}

int CDemoRecorder::Start(IStorage *pStorage, IConsole *pConsole, const char *pFilename, const char *pNetversion,
	const char *pMap, const void *pMapData, unsigned MapSize, unsigned MapCrc, const char *pType)
{
	if(m_File)
		return -1;
	m_pConsole = pConsole;
	const bool MapWritten = OpenFile(pStorage, pFilename, pNetversion, pMap, MapSize, MapCrc, pType) && WriteData(pMapData, MapSize);
	return BeginRecording(MapWritten);
}

// Starts a tick in the stream; chunks written afterwards belong to it until the next marker. After
// tick 100, tick 102 is the single byte 0x82, while tick 164 differs by 64 and takes five bytes.
// Keyframes use the absolute form, so reading can begin at one without knowing an earlier tick.
bool CDemoRecorder::WriteTickMarker(int Tick, bool Keyframe)
{
	unsigned char aMarker[5];
	int Size = 1;
	// Computed in 64 bits so that distant ticks cannot overflow the subtraction.
	const int64_t Diff = (int64_t)Tick - m_LastTickMarker;
	// A difference of 0 would read as the absolute form, so only 1 to 63 go in one byte.
	if(Keyframe || m_LastTickMarker == -1 || Diff < 1 || Diff > TICKMARKER_DIFF_MASK)
	{
		aMarker[0] = TICKMARKER_FLAG | (Keyframe ? TICKMARKER_KEYFRAME : 0);
		bytes_be32_put(aMarker + 1, (unsigned)Tick);
		Size = 5;
	}
	else
		aMarker[0] = TICKMARKER_FLAG | (int)Diff;
	if(!WriteData(aMarker, Size))
		return false;
	// Moved on only after the marker was written, since the next difference is counted from it.
	m_LastTickMarker = Tick;
	if(m_FirstTick == -1)
		m_FirstTick = Tick;
	return true;
}

// Packs one chunk in the order pad, variable-int, Huffman, and writes it behind its header. A size
// or packing error drops just this chunk and leaves the recording open, whereas a failed file
// write ends the recording through CheckWrite.
bool CDemoRecorder::Write(int Type, const void *pData, int Size)
{
	if(!m_File)
		return false;
	// The 3 bytes held back leave room for the padding below.
	if(Size < 0 || Size > DEMO_MAX_PAYLOAD_SIZE - 3)
	{
		Print(IConsole::PRINTLEVEL_DETAIL, "error during intpack compression");
		return false;
	}
	// Rounds up to whole ints: 5 bytes become 8, with three zero bytes added. The original size is
	// not stored, so the player hands out the padded 8 bytes.
	const int PaddedSize = (Size + 3) & ~3;
	mem_copy(m_aPayload, pData, Size);
	mem_zero(m_aPayload + Size, PaddedSize - Size);

	const int PackedSize = CVariableInt::Compress(m_aPayload, PaddedSize, m_aPacked, sizeof(m_aPacked));
	if(PackedSize < 0)
	{
		Print(IConsole::PRINTLEVEL_DETAIL, "error during intpack compression");
		return false;
	}
	// The buffer holds at most what two size bytes can tell.
	const int CompressedSize = CNetBase::Compress(m_aPacked, PackedSize, m_aCompressed, sizeof(m_aCompressed));
	if(CompressedSize < 0)
	{
		Print(IConsole::PRINTLEVEL_DETAIL, "error during network compression");
		return false;
	}

	unsigned char aChunkHeader[3];
	int HeaderSize = 1;
	// The type takes bits 5 and 6, leaving bit 7 clear, which is what tells a chunk from a tick
	// marker.
	aChunkHeader[0] = (Type & 3) << 5;
	// A packed size of 29 fits in the header byte, 30 needs one extra byte, and 256 or more needs
	// two. For example, 300 is 0x012c and is stored as 2c 01.
	if(CompressedSize < CHUNKSIZE_BYTE)
		aChunkHeader[0] |= CompressedSize;
	else if(CompressedSize < 256)
	{
		aChunkHeader[0] |= CHUNKSIZE_BYTE;
		aChunkHeader[1] = CompressedSize;
		HeaderSize = 2;
	}
	else
	{
		aChunkHeader[0] |= CHUNKSIZE_SHORT;
		bytes_le16_put(aChunkHeader + 1, (uint16_t)CompressedSize);
		HeaderSize = 3;
	}
	return WriteData(aChunkHeader, HeaderSize) && WriteData(m_aCompressed, CompressedSize);
}

// Writes a tick marker, then either the full snapshot or its delta to the last one recorded. With
// a keyframe at tick 1000, tick 1250 is still a delta and tick 1251 is the next keyframe, because
// the distance has to exceed 250.
void CDemoRecorder::RecordSnapshot(int Tick, const void *pData, int Size)
{
	if(!m_File || Size < 0 || Size > (int)sizeof(m_aLastSnapshotData))
		return;
	// The last snapshot and keyframe only move on when the player gets the chunk,
	// so later deltas always apply to what a viewer holds.
	const bool Keyframe = m_LastKeyFrame == -1 || Tick - m_LastKeyFrame > KEYFRAME_INTERVAL;
	if(!WriteTickMarker(Tick, Keyframe))
		return;
	if(Keyframe)
	{
		if(!Write(DEMOCHUNK_SNAPSHOT, pData, Size))
			return;
		m_LastKeyFrame = Tick;
	}
	else
	{
		const int DeltaSize = m_pSnapshotDelta->CreateDelta(reinterpret_cast<const CSnapshot *>(m_aLastSnapshotData),
			static_cast<const CSnapshot *>(pData), m_aDelta);
		// A delta size of 0 leaves the tick with its marker alone; the stored snapshot stays as
		// the base for the next delta.
		if(DeltaSize == 0 || !Write(DEMOCHUNK_DELTA, m_aDelta, DeltaSize))
			return;
	}
	mem_copy(m_aLastSnapshotData, pData, Size);
}

void CDemoRecorder::RecordMessage(const void *pData, int Size)
{
	Write(DEMOCHUNK_MESSAGE, pData, Size);
}

// Marks the last recorded tick, so nothing happens before the first one. With a marker at tick
// 100, a call at tick 149 is ignored and one at 150 is taken. Markers stay in memory until
// CompleteHeader writes them.
void CDemoRecorder::AddDemoMarker()
{
	if(m_LastTickMarker == -1 || m_NumTimelineMarkers >= MAX_TIMELINE_MARKERS)
		return;
	if(m_NumTimelineMarkers > 0 && m_LastTickMarker - m_aTimelineMarkers[m_NumTimelineMarkers - 1] < MARKER_MIN_DISTANCE)
		return;
	m_aTimelineMarkers[m_NumTimelineMarkers++] = m_LastTickMarker;
	Print(IConsole::PRINTLEVEL_STANDARD, "Added timeline marker");
}

// Fills in the fields left zero at the start and closes the file in every case, so m_File is null
// afterwards whatever the result. Needs an open file.
bool CDemoRecorder::CompleteHeader()
{
	unsigned char aLength[4];
	bytes_be32_put(aLength, (unsigned)Length());
	unsigned char aMarkers[4 + 4 * MAX_TIMELINE_MARKERS];
	// Only the used ticks are written: two markers take 4 + 8 = 12 bytes, and the rest of the
	// field keeps its zeros.
	const unsigned MarkersSize = 4 + 4 * m_NumTimelineMarkers;
	bytes_be32_put(aMarkers, (unsigned)m_NumTimelineMarkers);
	for(int i = 0; i < m_NumTimelineMarkers; i++)
		bytes_be32_put(aMarkers + 4 + 4 * i, (unsigned)m_aTimelineMarkers[i]);
	// The first seek writes out the buffered stream, so it fails on a full disk too.
	const bool Written = io_seek(m_File, HEADER_LENGTH, IOSEEK_START) == 0 && io_write(m_File, aLength, sizeof(aLength)) == sizeof(aLength) &&
			     io_seek(m_File, HEADER_NUMMARKERS, IOSEEK_START) == 0 && io_write(m_File, aMarkers, MarkersSize) == MarkersSize;
	// The result of closing counts as well, because buffered bytes may reach the disk only then.
	const bool Closed = io_close(m_File) == 0;
	m_File = nullptr;
	return Written && Closed;
}

int CDemoRecorder::Stop()
{
	if(!m_File)
		return -1;
	if(!CompleteHeader())
	{
		PrintWriteError();
		return -1;
	}
	Print(IConsole::PRINTLEVEL_STANDARD, "Stopped recording");
	return 0;
}

// CDemoPlayer

CDemoPlayer::CDemoPlayer(CSnapshotDelta *pSnapshotDelta) :
	m_pSnapshotDelta(pSnapshotDelta)
{
}

CDemoPlayer::~CDemoPlayer()
{
	if(m_File)
		io_close(m_File);
}

void CDemoPlayer::Print(int Level, const char *pText)
{
	if(m_pConsole)
		m_pConsole->Print(Level, "demo_player", pText);
}

// Checks the header of the freshly opened file and leaves the position right behind it, where
// SaveMap starts reading the map. On failure the file stays open and Load closes it.
bool CDemoPlayer::ReadHeader(const char *pFilename, const char *pNetversion)
{
	char aBuf[512];
	const int64_t FileLength = io_length(m_File);
	// The claimed map size has to fit behind the header. The comparison is signed and 64 bits
	// wide, so a file shorter than the header gives a negative limit and fails instead of wrapping
	// around.
	if(!demo_read_header(m_File, &m_Header) || (int64_t)m_Header.m_MapSize > FileLength - DEMO_HEADER_SIZE)
	{
		str_format(aBuf, sizeof(aBuf), "'%s' is not a demo file", pFilename);
		Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
		return false;
	}
	if(m_Header.m_Version < DEMO_VERSION)
	{
		str_format(aBuf, sizeof(aBuf), "demo version %d is not supported", m_Header.m_Version);
		Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
		return false;
	}
	// The network version has to match exactly, whereas the demo version above is only a lower
	// bound.
	if(str_compare(m_Header.m_aNetversion, pNetversion) != 0)
	{
		str_format(aBuf, sizeof(aBuf), "net version '%s' is not supported", m_Header.m_aNetversion);
		Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
		return false;
	}
	m_FileLength = FileLength;
	return true;
}

// The map goes to its place only when the name is a plain file name and the
// bytes have the CRC the header claims, so a demo cannot plant a wrong map.
void CDemoPlayer::SaveMap(IStorage *pStorage)
{
	const char *pName = m_Header.m_aMapName;
	// Returning here or below does not fail the load; the demo is played without its map being
	// saved.
	if(!pName[0] || str_search(pName, "/") || str_search(pName, "\\"))
		return;
	char aPath[256];
	str_format(aPath, sizeof(aPath), "downloadedmaps/%s_%08x.map", pName, m_Header.m_MapCrc);
	// A file already found under this name and CRC is kept, and the embedded map is not read. Load
	// seeks to the stream itself, so the position left behind does not matter.
	IOFILE Existing = pStorage->OpenFile(aPath, IOFLAG_READ, IStorage::TYPE_ALL);
	if(Existing)
	{
		io_close(Existing);
		return;
	}
	char aTempPath[272];
	str_format(aTempPath, sizeof(aTempPath), "%s.tmp", aPath);
	// The map is written under a temporary name and renamed once verified, so an incomplete copy
	// does not appear under the final name.
	IOFILE MapFile = pStorage->OpenFile(aTempPath, IOFLAG_WRITE, IStorage::TYPE_SAVE);
	if(!MapFile)
		return;
	unsigned Left = m_Header.m_MapSize;
	while(Left > 0)
	{
		const unsigned Block = Left < (unsigned)COPY_BLOCK_SIZE ? Left : (unsigned)COPY_BLOCK_SIZE;
		// A short read leaves Left above 0, which makes Matches false and gets the temporary file
		// removed.
		if(io_read(m_File, m_aPayload, Block) != Block)
			break;
		io_write(MapFile, m_aPayload, Block);
		Left -= Block;
	}
	io_close(MapFile);
	unsigned Crc = 0, Size = 0;
	// The hash is taken from the file as stored, so a failed io_write above also shows up here as
	// a wrong size or CRC.
	const bool Matches = Left == 0 && pStorage->CalculateHashes(aTempPath, IStorage::TYPE_SAVE, nullptr, &Crc, &Size) &&
			     Crc == m_Header.m_MapCrc && Size == m_Header.m_MapSize;
	if(!Matches || !pStorage->RenameFile(aTempPath, aPath, IStorage::TYPE_SAVE))
		pStorage->RemoveFile(aTempPath, IStorage::TYPE_SAVE);
}

// Reads a tick marker completely, but only the header of a chunk, leaving the position at its
// data. It does not change m_MarkerTick: the callers do so once they accept the tick, which lets
// DoTick peek at a marker and read it again. pKeyframe and pTick are valid for ENTRY_TICK, pType
// and pSize for ENTRY_CHUNK.
int CDemoPlayer::ReadEntryHeader(bool *pKeyframe, int *pTick, int *pType, int *pSize)
{
	unsigned char Byte;
	// Running out of bytes between entries is the normal end; running out inside an entry is
	// ENTRY_BAD.
	if(io_read(m_File, &Byte, 1) != 1)
		return ENTRY_END;
	if(Byte & TICKMARKER_FLAG)
	{
		*pKeyframe = (Byte & TICKMARKER_KEYFRAME) != 0;
		const int Diff = Byte & TICKMARKER_DIFF_MASK;
		if(Diff != 0)
		{
			const int64_t Tick = (int64_t)m_MarkerTick + Diff;
			// A relative marker needs an earlier tick to count from, and the sum is checked before
			// it is narrowed to int.
			if(m_MarkerTick < 0 || Tick > INT_MAX)
				return ENTRY_BAD;
			*pTick = (int)Tick;
			return ENTRY_TICK;
		}
		unsigned char aTick[4];
		if(io_read(m_File, aTick, sizeof(aTick)) != sizeof(aTick))
			return ENTRY_BAD;
		*pTick = (int)bytes_be32_get(aTick);
		// Negative ticks are refused because -1 stands for no tick throughout the player.
		return *pTick < 0 ? ENTRY_BAD : ENTRY_TICK;
	}
	*pType = (Byte >> 5) & 3;
	// Type 0 is rejected; the values 1 to 3 are passed on.
	if(*pType == 0)
		return ENTRY_BAD;
	*pSize = Byte & 0x1f;
	if(*pSize == CHUNKSIZE_BYTE)
	{
		unsigned char Size;
		if(io_read(m_File, &Size, 1) != 1)
			return ENTRY_BAD;
		*pSize = Size;
	}
	else if(*pSize == CHUNKSIZE_SHORT)
	{
		unsigned char aSize[2];
		if(io_read(m_File, aSize, sizeof(aSize)) != sizeof(aSize))
			return ENTRY_BAD;
		*pSize = bytes_le16_get(aSize);
	}
	return ENTRY_CHUNK;
}

// Walks the whole stream once without unpacking chunks, to find the first and last tick and the
// keyframes SetPos jumps to. It stops quietly at the first bad entry, keeping what was found so
// far. Position and m_MarkerTick end up wherever the scan stopped, so a SeekTo has to follow.
void CDemoPlayer::ScanFile()
{
	m_vKeyFrames.clear();
	m_Info.m_Info.m_FirstTick = -1;
	m_Info.m_Info.m_LastTick = -1;
	io_seek(m_File, m_StreamStart, IOSEEK_START);
	m_MarkerTick = -1;
	// Markers that claim more keyframes than the stream can hold are crafted;
	// the table keeps only as many as fit.
	const int64_t MaxKeyFrames = (m_FileLength - m_StreamStart) / KEYFRAME_MIN_SIZE;
	while(true)
	{
		// Taken before the entry is read, so a keyframe's position points at its marker byte.
		const int64_t Pos = io_tell(m_File);
		bool Keyframe;
		int Tick, Type, Size;
		const int Entry = ReadEntryHeader(&Keyframe, &Tick, &Type, &Size);
		if(Entry == ENTRY_CHUNK)
		{
			// A chunk that runs past the end ends the usable stream.
			if(io_tell(m_File) + Size > m_FileLength || io_skip(m_File, Size) != Size)
				break;
			continue;
		}
		if(Entry != ENTRY_TICK)
			break;
		// The tick before the keyframe is stored too, because the reader also accepts a keyframe
		// with a relative difference, and after a jump that difference needs the same starting
		// tick.
		if(Keyframe && (int64_t)m_vKeyFrames.size() < MaxKeyFrames)
			m_vKeyFrames.push_back({Pos, Tick, m_MarkerTick});
		m_MarkerTick = Tick;
		if(m_Info.m_Info.m_FirstTick == -1)
			m_Info.m_Info.m_FirstTick = Tick;
		m_Info.m_Info.m_LastTick = Tick;
	}
}

// Forgets the snapshot and the ticks of the old position. Deltas fail until a full snapshot has
// been read, so the target should be the stream start or a keyframe. MarkerTick is the tick in
// force just before Filepos, or -1 for none.
void CDemoPlayer::SeekTo(int64_t Filepos, int MarkerTick)
{
	io_seek(m_File, Filepos, IOSEEK_START);
	m_MarkerTick = MarkerTick;
	m_LastSnapshotSize = -1;
	m_Info.m_Info.m_PreviousTick = -1;
	m_Info.m_Info.m_CurrentTick = -1;
	m_Info.m_Info.m_NextTick = -1;
}

int CDemoPlayer::Load(IStorage *pStorage, IConsole *pConsole, const char *pFilename, int StorageType, const char *pNetversion)
{
	// Closes a demo still loaded; without one this does nothing.
	Stop();
	m_pConsole = pConsole;
	m_File = pStorage->OpenFile(pFilename, IOFLAG_READ, StorageType);
	if(!m_File)
	{
		char aBuf[512];
		str_format(aBuf, sizeof(aBuf), "could not open '%s'", pFilename);
		Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
		return -1;
	}
	if(!ReadHeader(pFilename, pNetversion))
	{
		io_close(m_File);
		m_File = nullptr;
		return -1;
	}
	str_copy(m_aFilename, pFilename, sizeof(m_aFilename));
	if(str_compare(m_Header.m_aType, "client") == 0)
		m_DemoType = DEMOTYPE_CLIENT;
	else if(str_compare(m_Header.m_aType, "server") == 0)
		m_DemoType = DEMOTYPE_SERVER;
	else
		m_DemoType = DEMOTYPE_INVALID;
	SaveMap(pStorage);
	m_StreamStart = DEMO_HEADER_SIZE + (int64_t)m_Header.m_MapSize;

	m_Info = CPlaybackInfo();
	m_Info.m_Info.m_NumTimelineMarkers = m_Header.m_NumTimelineMarkers;
	mem_copy(m_Info.m_Info.m_aTimelineMarkers, m_Header.m_aTimelineMarkers, sizeof(m_Header.m_aTimelineMarkers));
	// Cleared per demo, not per seek, so EndOfFile can tell an empty demo from one that was played
	// to its end.
	m_TickRead = false;
	ScanFile();
	SeekTo(m_StreamStart, -1);
	return 0;
}

// Multiplies in 64 bits before dividing to keep the fraction: with 1000 time units and 60 ticks a
// second, tick 3 gives 3000 / 60 = 50, while dividing first would give 16 * 3 = 48.
int64_t CDemoPlayer::TickTime(int Tick)
{
	return (int64_t)Tick * time_ticks_per_second() / DEMO_TICKS_PER_SECOND;
}

// Closes the file through Stop, so callers learn of the failure from a null m_File.
void CDemoPlayer::Fail(const char *pText)
{
	Print(IConsole::PRINTLEVEL_DETAIL, pText);
	Stop();
}

// Undoes the recorder's packing in reverse order, Huffman first and variable-int second, from
// m_aCompressed into m_aPayload. Messages go straight to the listener; snapshots and deltas first
// update m_aLastSnapshotData, which the next delta builds on. When it returns false the demo has
// already been stopped.
bool CDemoPlayer::ApplyChunk(int Type, int Size)
{
	const int HuffmanSize = CNetBase::Decompress(m_aCompressed, Size, m_aDecompressed, sizeof(m_aDecompressed));
	if(HuffmanSize < 0)
	{
		Fail("error during network decompression");
		return false;
	}
	const int DataSize = CVariableInt::Decompress(m_aDecompressed, HuffmanSize, m_aPayload, sizeof(m_aPayload));
	if(DataSize < 0)
	{
		Fail("error during intpack decompression");
		return false;
	}
	if(Type == DEMOCHUNK_MESSAGE)
	{
		if(m_pListener)
			m_pListener->OnDemoPlayerMessage(m_aPayload, DataSize);
		return true;
	}
	int NewSize;
	if(Type == DEMOCHUNK_SNAPSHOT)
	{
		if(!reinterpret_cast<const CSnapshot *>(m_aPayload)->IsValid(DataSize))
		{
			Fail("error during unpacking of snapshot");
			return false;
		}
		NewSize = DataSize;
		mem_copy(m_aLastSnapshotData, m_aPayload, DataSize);
	}
	else
	{
		// A delta needs the snapshot it was made against.
		NewSize = CSnapshotDelta::ERROR_MALFORMED;
		// The size is -1 after a seek, so a delta that arrives before any full snapshot ends as
		// malformed instead of being applied to old data.
		if(m_LastSnapshotSize >= 0)
			NewSize = m_pSnapshotDelta->UnpackDelta(reinterpret_cast<const CSnapshot *>(m_aLastSnapshotData),
				reinterpret_cast<CSnapshot *>(m_aNewSnapshotData), m_aPayload, DataSize);
		if(NewSize < 0)
		{
			char aBuf[64];
			str_format(aBuf, sizeof(aBuf), "error during unpacking of delta, err=%d", NewSize);
			Fail(aBuf);
			return false;
		}
		// Unpacked into a separate buffer first, because the old snapshot is the input of the
		// unpacking.
		mem_copy(m_aLastSnapshotData, m_aNewSnapshotData, NewSize);
	}
	m_LastSnapshotSize = NewSize;
	if(m_pListener)
		m_pListener->OnDemoPlayerSnapshot(m_aLastSnapshotData, NewSize);
	return true;
}

// Setting the next tick equal to the current one marks the end, which SetPos tests for. A demo
// that has delivered a tick is paused with its file open, so it can still be seeked; one without
// ticks is stopped.
void CDemoPlayer::EndOfFile()
{
	Print(IConsole::PRINTLEVEL_DETAIL, "end of file");
	m_Info.m_Info.m_NextTick = m_Info.m_Info.m_CurrentTick;
	if(m_TickRead)
	{
		Pause();
		return;
	}
	Print(IConsole::PRINTLEVEL_DETAIL, "empty demo");
	Stop();
}

// Plays one tick: takes its marker, applies the chunks behind it and stops at the following
// marker, whose tick becomes m_NextTick. Chunks before the first marker are applied as well. At
// the end of the file it still returns true if this call got a tick, although playback is then
// paused.
bool CDemoPlayer::DoTick()
{
	bool GotTick = false;
	while(m_File)
	{
		const int64_t Pos = io_tell(m_File);
		bool Keyframe;
		int Tick, Type, Size;
		const int Entry = ReadEntryHeader(&Keyframe, &Tick, &Type, &Size);
		if(Entry == ENTRY_END)
		{
			EndOfFile();
			return GotTick;
		}
		if(Entry == ENTRY_BAD)
			break;
		if(Entry == ENTRY_TICK)
		{
			if(GotTick)
			{
				// The next tick's marker is read again by the next call.
				m_Info.m_Info.m_NextTick = Tick;
				// m_MarkerTick is still the current tick here. With 100 current and a difference
				// of 2, the peek gives 102, and the next call computes the same 100 + 2 again.
				io_seek(m_File, Pos, IOSEEK_START);
				return true;
			}
			m_MarkerTick = Tick;
			m_Info.m_Info.m_PreviousTick = m_Info.m_Info.m_CurrentTick;
			m_Info.m_Info.m_CurrentTick = Tick;
			GotTick = true;
			m_TickRead = true;
			continue;
		}
		if(io_read(m_File, m_aCompressed, Size) != (unsigned)Size)
			break;
		if(!ApplyChunk(Type, Size))
			return false;
	}
	// The file can also be gone because a listener called Stop during a chunk; that ends the loop
	// without an error message.
	if(m_File)
		Fail("error reading chunk");
	return false;
}

int CDemoPlayer::Play()
{
	if(!m_File)
		return -1;
	// Starts from the beginning each time, also after an earlier playback or seek.
	SeekTo(m_StreamStart, -1);
	m_Info.m_Info.m_Paused = false;
	if(!DoTick())
		return -1;
	// The clock is set to the first tick's own time, as recordings need not start at tick 0.
	m_Info.m_CurrentTime = TickTime(m_Info.m_Info.m_CurrentTick);
	m_Info.m_LastUpdate = m_pfnNow();
	return 0;
}

int CDemoPlayer::Stop()
{
	if(!m_File)
		return -1;
	io_close(m_File);
	m_File = nullptr;
	m_vKeyFrames.clear();
	m_vKeyFrames.shrink_to_fit();
	Print(IConsole::PRINTLEVEL_DETAIL, "Stopped playback");
	return 0;
}

// Jumps to a keyframe before the wanted tick and plays forward from there, so the listener also
// receives the ticks in between. Returns -1 if there is no keyframe or if the demo was stopped on
// the way.
int CDemoPlayer::SetPos(float Fraction)
{
	if(!m_File || m_vKeyFrames.empty())
		return -1;
	// Also catches NaN.
	if(!(Fraction >= 0.0f))
		Fraction = 0.0f;
	if(Fraction > 1.0f)
		Fraction = 1.0f;
	const int64_t First = m_Info.m_Info.m_FirstTick;
	const int64_t Span = m_Info.m_Info.m_LastTick - First;
	// For ticks 1000 to 3000, a fraction of 0.25 gives 1000 + 500 = 1500. The product is formed in
	// double, since float cannot hold every large tick exactly.
	const int64_t Wanted = First + (int64_t)(Span * (double)Fraction);
	size_t KeyFrame = 0;
	// Takes the last keyframe at least 5 ticks before the target: for 1500 one at 1495 qualifies
	// and one at 1496 does not. If none qualifies, the first keyframe is used.
	for(size_t i = 1; i < m_vKeyFrames.size(); i++)
		if(m_vKeyFrames[i].m_Tick <= Wanted - SETPOS_BACKOFF)
			KeyFrame = i;
	SeekTo(m_vKeyFrames[KeyFrame].m_Filepos, m_vKeyFrames[KeyFrame].m_MarkerTick);
	// Ends at the first tick that reaches the target, or at the end of the file, where the next
	// tick equals the current one.
	while(m_File && DoTick() && m_Info.m_Info.m_CurrentTick < Wanted && m_Info.m_Info.m_NextTick != m_Info.m_Info.m_CurrentTick)
	{
	}
	if(!m_File)
		return -1;
	m_Info.m_CurrentTime = TickTime(m_Info.m_Info.m_CurrentTick);
	m_Info.m_LastUpdate = m_pfnNow();
	return 0;
}

// Clamps to 0 to 1, and gives 0 for an empty or negative span, which avoids a division by zero.
static float demo_fraction(int64_t Part, int64_t Whole)
{
	if(Whole <= 0)
		return 0.0f;
	const double Fraction = (double)Part / (double)Whole;
	return Fraction < 0.0 ? 0.0f : Fraction > 1.0 ? 1.0f : (float)Fraction;
}

// Advances the playback clock by the real time passed, scaled by the speed, and plays the ticks
// that have come due. It then works out how far the clock stands between ticks, for interpolation.
void CDemoPlayer::Update()
{
	if(!m_File)
		return;
	const int64_t Now = m_pfnNow();
	const int64_t Passed = Now - m_Info.m_LastUpdate;
	// Updated even while paused, so the time spent paused is not played back in one go later.
	m_Info.m_LastUpdate = Now;
	if(m_Info.m_Info.m_Paused)
		return;
	m_Info.m_CurrentTime += (int64_t)(Passed * (double)m_Info.m_Info.m_Speed);
	CInfo &Info = m_Info.m_Info;
	// One call may play several ticks after a long gap or at high speed. Reaching the end pauses
	// playback and an error closes the file, so both are tested on each round.
	while(m_File && !Info.m_Paused && m_Info.m_CurrentTime >= TickTime(Info.m_NextTick))
		if(!DoTick())
			break;
	if(!m_File || Info.m_Paused)
		return;
	if(Info.m_PreviousTick >= Info.m_CurrentTick || Info.m_CurrentTick >= Info.m_NextTick)
	{
		char aBuf[128];
		str_format(aBuf, sizeof(aBuf), "tick error prev=%d cur=%d next=%d", Info.m_PreviousTick, Info.m_CurrentTick, Info.m_NextTick);
		Print(IConsole::PRINTLEVEL_DETAIL, aBuf);
	}
	const int64_t CurrentTime = TickTime(Info.m_CurrentTick);
	const int64_t NextTime = TickTime(Info.m_NextTick);
	// With ticks 98, 100 and 102 as previous, current and next, and the clock at tick 101, the
	// first value is 1/2 and the second 3/4. m_TickTime is the time since tick 100 in seconds.
	m_Info.m_IntraTick = demo_fraction(m_Info.m_CurrentTime - CurrentTime, NextTime - CurrentTime);
	m_Info.m_IntraTickSincePrev = demo_fraction(m_Info.m_CurrentTime - TickTime(Info.m_PreviousTick), NextTime - TickTime(Info.m_PreviousTick));
	m_Info.m_TickTime = (float)((m_Info.m_CurrentTime - CurrentTime) / (double)time_ticks_per_second());
}

void CDemoPlayer::SetSpeed(float Speed)
{
	// Also catches NaN.
	m_Info.m_Info.m_Speed = Speed >= 0.0f ? (Speed < MAX_SPEED ? Speed : MAX_SPEED) : 0.0f;
}

void CDemoPlayer::Pause()
{
	m_Info.m_Info.m_Paused = true;
}

void CDemoPlayer::Unpause()
{
	m_Info.m_Info.m_Paused = false;
	// The clock restarts from now, so the time since the last Update is not counted as playback.
	m_Info.m_LastUpdate = m_pfnNow();
}

// Gives the file name without folders and without its last extension: "demos/a.b.demo" becomes
// "a.b". The dot is searched from pStart on, so dots in folder names do not count. A buffer size
// of 0 or less leaves pBuffer untouched.
void CDemoPlayer::GetDemoName(char *pBuffer, int BufferSize) const
{
	if(BufferSize <= 0)
		return;
	const char *pStart = m_aFilename;
	for(const char *p = m_aFilename; *p; p++)
		if(*p == '/' || *p == '\\')
			pStart = p + 1;
	const char *pEnd = pStart + str_length(pStart);
	for(const char *p = pStart; *p; p++)
		if(*p == '.')
			pEnd = p;
	// Includes the terminator, so that str_copy stops right before the dot.
	const int Length = (int)(pEnd - pStart) + 1;
	str_copy(pBuffer, pStart, Length < BufferSize ? Length : BufferSize);
}

// Reads just the header and leaves the player's own demo alone. Unlike Load, it does not compare
// the network version or check the map size. pHeader may be filled in even when the result is
// false, as for a demo of an older version.
bool CDemoPlayer::GetDemoInfo(IStorage *pStorage, const char *pFilename, int StorageType, CDemoHeader *pHeader) const
{
	IOFILE File = pStorage->OpenFile(pFilename, IOFLAG_READ, StorageType);
	if(!File)
		return false;
	const bool Valid = demo_read_header(File, pHeader) && pHeader->m_Version >= DEMO_VERSION;
	io_close(File);
	return Valid;
}
