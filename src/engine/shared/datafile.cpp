// Data file layout. Every integer is a 32-bit little-endian two's complement
// value; the parts follow each other without gaps.
//
//   header    0 "DATA" (or "ATAD")   4 version (3 or 4)    8 size (file length - 16)
//            12 swaplen (size - data_size)                16 num_item_types
//            20 num_items   24 num_raw_data   28 item_size   32 data_size
//   item types      num_item_types x { type, start, num }
//   item offsets    num_items x offset into the items area
//   data offsets    num_raw_data x offset into the data area
//   data sizes      num_raw_data x uncompressed size (version 4 only)
//   items area      item_size bytes: per item { key = type << 16 | id, payload size, payload }
//   data area       data_size bytes: the blocks back to back, zlib streams (version 4) or raw (version 3)

#include "datafile.h"

#include <base/bytes.h>
#include <engine/storage.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>

// Reads and writes data files that hold typed items and binary blocks. Opening hashes the whole
// file, checks the header and tables, and only then takes over the result as the reader's state.
// Items are served straight from the loaded tables, while blocks are read and inflated on first
// request and cached until unloaded or closed. The writer works the other way round: items and
// compressed blocks collect in memory, and Finish lays them out and writes them in one go, so a
// file has to be opened before Finish is called.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "item payloads are handed out in place as int32");

enum
{
	// The 4 id bytes plus eight 4-byte integers. The tables start right behind it.
	HEADER_SIZE = 36,
	HASH_BLOCK_SIZE = 65536,
	// zlib inflates one stored byte to at most this many bytes.
	MAX_INFLATE_RATIO = 1032,
};

// Filled field by field by ParseHeader, not copied over as a whole. The reader only logs m_Swaplen
// and checks ranges against the measured file length instead of m_Size.
struct CDataFileHeader
{
	unsigned char m_aId[4];
	int m_Version;
	int m_Size;
	int m_Swaplen;
	int m_NumItemTypes;
	int m_NumItems;
	int m_NumRawData;
	int m_ItemSize;
	int m_DataSize;
};

// A run of consecutive items that share a type: indices m_Start up to, but not including, m_Start
// + m_Num.
struct CDataFileItemType
{
	int m_Type;
	int m_Start;
	int m_Num;
};

// Cache entry for one data block. A null m_pData means not loaded, so the next GetData fetches it
// from the file.
struct CDataFileBlock
{
	void *m_pData = nullptr;
	int m_ReplacedSize = -1; // size of a block set by ReplaceData, -1 otherwise
};

// Everything that belongs to one open file. A reader without a state is closed. The file handle
// stays open for as long as the state lives, because blocks are loaded late.
struct CDataFileState
{
	IOFILE m_File = nullptr;
	SHA256_SUM m_Sha256;
	unsigned m_Crc = 0;
	CDataFileHeader m_Header;
	int64_t m_DataStartOffset = 0;
	std::vector<CDataFileItemType> m_vItemTypes;
	std::vector<int> m_vItemOffsets;
	std::vector<int> m_vDataOffsets;
	std::vector<int> m_vDataSizes;
	std::vector<unsigned char> m_vTables; // the loaded parts between header and data area
	// Points into m_vTables, so that vector must not be resized once ParseTables has set this.
	const unsigned char *m_pItems = nullptr;
	std::vector<CDataFileBlock> m_vBlocks;

	// Frees loaded and replaced blocks alike and closes the file. The early returns in OpenFile
	// rely on this for their cleanup.
	~CDataFileState()
	{
		for(CDataFileBlock &Block : m_vBlocks)
			mem_free(Block.m_pData);
		if(m_File)
			io_close(m_File);
	}
};

static void AppendInt(std::vector<unsigned char> &vOut, int Value)
{
	unsigned char aBytes[4];
	bytes_le32_put(aBytes, (uint32_t)Value);
	vOut.insert(vOut.end(), aBytes, aBytes + sizeof(aBytes));
}

// Expects HEADER_SIZE readable bytes and checks nothing; ReadHeader and TablesSize judge the
// values.
static CDataFileHeader ParseHeader(const unsigned char *pData)
{
	CDataFileHeader Header;
	mem_copy(Header.m_aId, pData, sizeof(Header.m_aId));
	// The order must match the file. Field i sits at byte 4 + i * 4, so m_DataSize, with i = 7, is
	// read from byte 32.
	int *apFields[] = {&Header.m_Version, &Header.m_Size, &Header.m_Swaplen, &Header.m_NumItemTypes,
		&Header.m_NumItems, &Header.m_NumRawData, &Header.m_ItemSize, &Header.m_DataSize};
	for(int i = 0; i < (int)(sizeof(apFields) / sizeof(apFields[0])); i++)
		*apFields[i] = (int)bytes_le32_get(pData + 4 + i * 4);
	return Header;
}

// Size of the parts between header and data area; -1 when the header is invalid.
static int64_t TablesSize(const CDataFileHeader &Header)
{
	// Negative counts are refused first, as they could cancel out in the sum below and would break
	// the loops and sizes built on them.
	if(Header.m_NumItemTypes < 0 || Header.m_NumItems < 0 || Header.m_NumRawData < 0 || Header.m_ItemSize < 0 || Header.m_DataSize < 0)
		return -1;
	// Summed in 64 bits, because a count near the int limit times 12 would overflow. In version 4,
	// 2 types, 3 items, 1 block and 40 item bytes give 24 + 12 + 4 + 40, plus 4 for the block's
	// size entry, so 84.
	int64_t Size = (int64_t)Header.m_NumItemTypes * 12 + (int64_t)Header.m_NumItems * 4 + (int64_t)Header.m_NumRawData * 4 + Header.m_ItemSize;
	if(Header.m_Version == 4)
		Size += (int64_t)Header.m_NumRawData * 4;
	if(Size > (int64_t)0x80000000)
		return -1;
	return Size;
}

// Reads from the current position to the end, so it has to run on a freshly opened file to cover
// all of it. It also measures the length that later bounds checks use, and leaves the position at
// the end.
static void HashFile(IOFILE File, CDataFileState *pState, int64_t *pLength)
{
	SHA256_STATE Sha256;
	sha256_init(&Sha256);
	// With a null buffer zlib returns the starting value for a CRC.
	uLong Crc = crc32(0L, nullptr, 0);
	std::vector<unsigned char> vBuffer(HASH_BLOCK_SIZE);
	int64_t Length = 0;
	while(true)
	{
		const unsigned Got = io_read(File, vBuffer.data(), HASH_BLOCK_SIZE);
		if(Got == 0)
			break;
		sha256_update(&Sha256, vBuffer.data(), Got);
		Crc = crc32(Crc, vBuffer.data(), Got);
		Length += Got;
	}
	pState->m_Sha256 = sha256_final(&Sha256);
	pState->m_Crc = (unsigned)Crc;
	*pLength = Length;
}

static void LogShortRead(int64_t Wanted, int64_t Got)
{
	log_message("datafile", "couldn't load the whole thing, wanted=%d got=%d", (int)Wanted, (int)Got);
}

static bool ReadHeader(IOFILE File, CDataFileHeader *pHeader)
{
	unsigned char aHeader[HEADER_SIZE];
	// Hashing left the position at the end, hence the seek. A failed seek counts as zero bytes
	// read. Afterwards the position is right behind the header, where OpenFile goes on reading the
	// tables.
	const unsigned Got = io_seek(File, 0, IOSEEK_START) == 0 ? io_read(File, aHeader, sizeof(aHeader)) : 0;
	if(Got != sizeof(aHeader))
	{
		LogShortRead(HEADER_SIZE, Got);
		return false;
	}
	*pHeader = ParseHeader(aHeader);
	const unsigned char *pId = pHeader->m_aId;
	// Both signatures are treated alike from here on; the integers are read as little-endian in
	// either case.
	if(mem_compare(pId, "DATA", 4) != 0 && mem_compare(pId, "ATAD", 4) != 0)
	{
		log_message("datafile", "wrong signature. %x %x %x %x", pId[0], pId[1], pId[2], pId[3]);
		return false;
	}
	if(pHeader->m_Version != 3 && pHeader->m_Version != 4)
	{
		log_message("datafile", "wrong version. version=%x", pHeader->m_Version);
		return false;
	}
	return true;
}

// Splits the loaded tables into their parts and checks that every range they
// give lies inside its area.
static bool ParseTables(CDataFileState *pState, int64_t FileLength)
{
	// m_vTables must hold exactly TablesSize bytes for this header. That keeps the cursor inside
	// the buffer, as it moves over the parts in file order.
	const CDataFileHeader &Header = pState->m_Header;
	const unsigned char *pCursor = pState->m_vTables.data();
	for(int i = 0; i < Header.m_NumItemTypes; i++, pCursor += 12)
	{
		const CDataFileItemType Type = {(int)bytes_le32_get(pCursor), (int)bytes_le32_get(pCursor + 4), (int)bytes_le32_get(pCursor + 8)};
		// The sum is widened to 64 bits so that a large start plus a large count cannot wrap
		// around and pass the check.
		if(Type.m_Type < 0 || Type.m_Type > 0xffff || Type.m_Start < 0 || Type.m_Num < 0 || (int64_t)Type.m_Start + Type.m_Num > Header.m_NumItems)
			return false;
		pState->m_vItemTypes.push_back(Type);
	}
	for(int i = 0; i < Header.m_NumItems; i++, pCursor += 4)
		pState->m_vItemOffsets.push_back((int)bytes_le32_get(pCursor));
	for(int i = 0; i < Header.m_NumRawData; i++, pCursor += 4)
		pState->m_vDataOffsets.push_back((int)bytes_le32_get(pCursor));
	// Version 3 has no size table, so m_vDataSizes stays empty and must not be indexed for such
	// files.
	if(Header.m_Version == 4)
		for(int i = 0; i < Header.m_NumRawData; i++, pCursor += 4)
			pState->m_vDataSizes.push_back((int)bytes_le32_get(pCursor));
	pState->m_pItems = pCursor;
	pState->m_DataStartOffset = HEADER_SIZE + (int64_t)pState->m_vTables.size();

	// Item offsets must leave room for each key and size; they stay 4-aligned so
	// payloads can be read as int32 in place.
	for(int i = 0; i < Header.m_NumItems; i++)
	{
		const int64_t Offset = pState->m_vItemOffsets[i];
		// An item ends where the next one starts, and the last one at item_size. Since each offset
		// must lie at least 8 below its end, the offsets rise strictly and all stay inside the
		// items area.
		const int64_t End = i + 1 < Header.m_NumItems ? pState->m_vItemOffsets[i + 1] : Header.m_ItemSize;
		if(Offset < 0 || Offset % 4 != 0 || Offset + 8 > End)
			return false;
	}
	// The data area has to fit in the file as measured, so block reads later stay within its
	// length.
	if(pState->m_DataStartOffset + Header.m_DataSize > FileLength)
		return false;
	for(int i = 0; i < Header.m_NumRawData; i++)
	{
		const int64_t Offset = pState->m_vDataOffsets[i];
		// Equal neighbouring offsets are allowed and mean an empty block. Together the checks keep
		// all offsets in rising order between 0 and data_size.
		const int64_t End = i + 1 < Header.m_NumRawData ? pState->m_vDataOffsets[i + 1] : Header.m_DataSize;
		if(Offset < 0 || Offset > End)
			return false;
		// Bounds what LoadData will allocate: a block with 10 stored bytes may claim at most 10320
		// uncompressed ones.
		if(Header.m_Version == 4 && (pState->m_vDataSizes[i] < 0 || pState->m_vDataSizes[i] > (End - Offset) * MAX_INFLATE_RATIO))
			return false;
	}
	return true;
}

CDataFileReader::~CDataFileReader()
{
	Close();
}

// Hands the state over and leaves the source closed, so it is deleted only once.
CDataFileReader::CDataFileReader(CDataFileReader &&Other) noexcept :
	m_pState(Other.m_pState)
{
	Other.m_pState = nullptr;
}

CDataFileReader &CDataFileReader::operator=(CDataFileReader &&Other) noexcept
{
	// Without this check, moving a reader onto itself would close the file it is meant to keep.
	if(this != &Other)
	{
		Close();
		m_pState = Other.m_pState;
		Other.m_pState = nullptr;
	}
	return *this;
}

bool CDataFileReader::Open(IStorage *pStorage, const char *pFilename, int StorageType)
{
	log_message("datafile", "loading. filename='%s'", pFilename);
	return OpenFile(pStorage->OpenFile(pFilename, IOFLAG_READ, StorageType), pFilename);
}

bool CDataFileReader::OpenPath(const char *pPath)
{
	log_message("datafile", "loading. filename='%s'", pPath);
	return OpenFile(io_open(pPath, IOFLAG_READ), pPath);
}

// Takes ownership of the handle, also when opening fails. Everything is built in a separate state,
// so a failed open leaves a file opened earlier in place.
bool CDataFileReader::OpenFile(IOFILE File, const char *pFilename)
{
	if(!File)
	{
		log_message("datafile", "could not open '%s'", pFilename);
		return false;
	}
	std::unique_ptr<CDataFileState> pState(new CDataFileState);
	pState->m_File = File;
	int64_t FileLength;
	HashFile(File, pState.get(), &FileLength);
	if(!ReadHeader(File, &pState->m_Header))
		return false;

	const int64_t Size = TablesSize(pState->m_Header);
	if(Size < 0)
	{
		log_message("datafile", "unable to load file, invalid file information");
		return false;
	}
	// The tables are never allocated larger than what the file holds.
	const int64_t Available = std::max<int64_t>(0, FileLength - HEADER_SIZE);
	// Compared before the resize, so a header with huge counts is turned down without allocating
	// for them.
	if(Size > Available)
	{
		LogShortRead(Size, Available);
		return false;
	}
	pState->m_vTables.resize(Size);
	const unsigned Got = io_read(File, pState->m_vTables.data(), Size);
	if(Got != Size)
	{
		LogShortRead(Size, Got);
		return false;
	}
	if(!ParseTables(pState.get(), FileLength))
	{
		log_message("datafile", "unable to load file, invalid file information");
		return false;
	}
	// One empty cache entry per block; no block is read yet.
	pState->m_vBlocks.resize(pState->m_Header.m_NumRawData);

	// The previous file is given up only now that the new one has passed all checks. Pointers
	// obtained from it become invalid here.
	Close();
	m_pState = pState.release();
	log_message("datafile", "allocsize=%d", (int)(sizeof(CDataFileState) + Size + m_pState->m_vBlocks.size() * sizeof(CDataFileBlock)));
	log_message("datafile", "readsize=%d", (int)Size);
	log_message("datafile", "swaplen=%d", m_pState->m_Header.m_Swaplen);
	log_message("datafile", "item_size=%d", m_pState->m_Header.m_ItemSize);
	log_message("datafile", "loading done. datafile='%s'", pFilename);
	return true;
}

bool CDataFileReader::Close()
{
	delete m_pState;
	m_pState = nullptr;
	return true;
}

int CDataFileReader::NumData() const
{
	return m_pState ? m_pState->m_Header.m_NumRawData : 0;
}

int CDataFileReader::NumItems() const
{
	return m_pState ? m_pState->m_Header.m_NumItems : 0;
}

// Bytes the block takes up in the file, found from the distance to the next offset. With offsets 0
// and 30 and a data_size of 50, the blocks take 30 and 20 bytes.
int CDataFileReader::GetStoredDataSize(int Index) const
{
	if(Index < 0 || Index >= NumData())
		return 0;
	const int End = Index + 1 < NumData() ? m_pState->m_vDataOffsets[Index + 1] : m_pState->m_Header.m_DataSize;
	return End - m_pState->m_vDataOffsets[Index];
}

// Size of the block once loaded, going by the file and ignoring replacements. The index must be
// valid and a file open; the callers check that.
int CDataFileReader::FileDataSize(int Index) const
{
	if(m_pState->m_Header.m_Version == 4)
		return m_pState->m_vDataSizes[Index];
	return GetStoredDataSize(Index);
}

int CDataFileReader::GetDataSize(int Index) const
{
	if(Index < 0 || Index >= NumData())
		return 0;
	// A replacement of size 0 counts too, which is why -1 and not 0 marks a block that was not
	// replaced.
	if(m_pState->m_vBlocks[Index].m_ReplacedSize >= 0)
		return m_pState->m_vBlocks[Index].m_ReplacedSize;
	return FileDataSize(Index);
}

// Fills the cache entry of a valid index that has no data yet. A block that can't be read or
// inflated is cached as zeros of the expected size, so callers still get a buffer that matches
// GetDataSize. Only a failed allocation leaves the entry null.
void CDataFileReader::LoadData(int Index)
{
	const int StoredSize = GetStoredDataSize(Index);
	const int Size = FileDataSize(Index);
	const bool Compressed = m_pState->m_Header.m_Version == 4;
	if(Compressed)
		log_message("datafile", "loading data index=%d size=%d uncompressed=%lu", Index, StoredSize, (unsigned long)Size);
	else
		log_message("datafile", "loading data index=%d size=%d", Index, StoredSize);

	// One byte at least, so an empty block is not mistaken for a missing one.
	unsigned char *pData = static_cast<unsigned char *>(mem_alloc(std::max(Size, 1)));
	if(!pData)
		return;
	// Zeroed up front, so the tail is defined when the stream inflates to fewer bytes than the
	// size table says.
	mem_zero(pData, std::max(Size, 1));
	std::vector<unsigned char> vStored(StoredSize);
	const int64_t Offset = m_pState->m_DataStartOffset + m_pState->m_vDataOffsets[Index];
	const bool Read = io_seek(m_pState->m_File, Offset, IOSEEK_START) == 0 &&
			  io_read(m_pState->m_File, vStored.data(), StoredSize) == (unsigned)StoredSize;
	if(Read && Compressed)
	{
		uLongf DestLength = Size;
		// Inflating may have written part of the output before failing, so that part is wiped
		// again.
		if(uncompress(pData, &DestLength, vStored.data(), StoredSize) != Z_OK)
			mem_zero(pData, Size);
	}
	else if(Read)
		mem_copy(pData, vStored.data(), StoredSize);
	m_pState->m_vBlocks[Index].m_pData = pData;
}

// The reader keeps ownership. The pointer is valid until the block is unloaded or replaced, or the
// file is closed.
void *CDataFileReader::GetData(int Index)
{
	if(Index < 0 || Index >= NumData())
		return nullptr;
	if(!m_pState->m_vBlocks[Index].m_pData)
		LoadData(Index);
	return m_pState->m_vBlocks[Index].m_pData;
}

void *CDataFileReader::GetDataWords(int Index)
{
	// Words are stored little-endian and the host is little-endian as well, so no conversion is
	// needed.
	return GetData(Index);
}

// Takes ownership of pData, which is released with mem_free, even at once when the index is
// invalid. A null pData drops the current block, and the next GetData loads the one from the file
// again.
void CDataFileReader::ReplaceData(int Index, void *pData, int Size)
{
	if(Index < 0 || Index >= NumData())
	{
		mem_free(pData);
		return;
	}
	// Frees the block held so far, so pData must not be that same pointer.
	UnloadData(Index);
	if(!pData)
		return;
	m_pState->m_vBlocks[Index].m_pData = pData;
	m_pState->m_vBlocks[Index].m_ReplacedSize = std::max(Size, 0);
}

void CDataFileReader::UnloadData(int Index)
{
	if(Index < 0 || Index >= NumData())
		return;
	CDataFileBlock &Block = m_pState->m_vBlocks[Index];
	mem_free(Block.m_pData);
	Block.m_pData = nullptr;
	// Forgets the replacement, so sizes come from the file again.
	Block.m_ReplacedSize = -1;
}

int CDataFileReader::GetItemSize(int Index) const
{
	if(Index < 0 || Index >= NumItems())
		return 0;
	const int End = Index + 1 < NumItems() ? m_pState->m_vItemOffsets[Index + 1] : m_pState->m_Header.m_ItemSize;
	// The 8 bytes of key and size are not payload. Offsets 0 and 24 with an item_size of 40 give
	// payloads of 16 and 8 bytes.
	return End - m_pState->m_vItemOffsets[Index] - 8;
}

// Returns the payload inside the loaded tables, not a copy: it must not be freed, ends with Close,
// and changes written to it are seen by later calls. An invalid index gives null and zeroed
// outputs.
void *CDataFileReader::GetItem(int Index, int *pType, int *pId)
{
	if(pType)
		*pType = 0;
	if(pId)
		*pId = 0;
	if(Index < 0 || Index >= NumItems())
		return nullptr;
	const unsigned char *pItem = m_pState->m_pItems + m_pState->m_vItemOffsets[Index];
	const uint32_t Key = bytes_le32_get(pItem);
	if(pType)
		*pType = (Key >> 16) & 0xffff;
	if(pId)
		*pId = Key & 0xffff;
	return const_cast<unsigned char *>(pItem + 8);
}

// An unknown type or a closed reader gives an empty range, so callers can loop over it unchecked.
// If a type is listed twice, the first entry counts.
void CDataFileReader::GetType(int Type, int *pStart, int *pNum) const
{
	*pStart = 0;
	*pNum = 0;
	if(!m_pState)
		return;
	for(const CDataFileItemType &ItemType : m_pState->m_vItemTypes)
	{
		if(ItemType.m_Type == Type)
		{
			*pStart = ItemType.m_Start;
			*pNum = ItemType.m_Num;
			return;
		}
	}
}

int CDataFileReader::FindItemIndex(int Type, int Id) const
{
	int Start, Num;
	GetType(Type, &Start, &Num);
	// With no file open the range is empty, so m_pState is not touched. Only ids are compared, as
	// the range already stands for the type; the first match wins.
	for(int i = Start; i < Start + Num; i++)
	{
		const uint32_t Key = bytes_le32_get(m_pState->m_pItems + m_pState->m_vItemOffsets[i]);
		if((int)(Key & 0xffff) == Id)
			return i;
	}
	return -1;
}

void *CDataFileReader::FindItem(int Type, int Id)
{
	// A missing item has index -1, which GetItem turns into null.
	return GetItem(FindItemIndex(Type, Id), nullptr, nullptr);
}

SHA256_SUM CDataFileReader::Sha256() const
{
	if(!m_pState)
	{
		SHA256_SUM Zero = {};
		return Zero;
	}
	return m_pState->m_Sha256;
}

unsigned CDataFileReader::Crc() const
{
	return m_pState ? m_pState->m_Crc : 0xFFFFFFFFu;
}

CDataFileWriter::~CDataFileWriter()
{
	if(m_File)
		io_close(m_File);
}

void CDataFileWriter::Init()
{
	dbg_assert(!m_File, "a file already exists");
	m_vItems.clear();
	m_vDatas.clear();
}

bool CDataFileWriter::OpenFile(IStorage *pStorage, const char *pFilename)
{
	dbg_assert(!m_File, "a file already exists");
	m_File = pStorage->OpenFile(pFilename, IOFLAG_WRITE, IStorage::TYPE_SAVE);
	return m_File != nullptr;
}

bool CDataFileWriter::OpenPath(const char *pPath)
{
	dbg_assert(!m_File, "a file already exists");
	m_File = io_open(pPath, IOFLAG_WRITE);
	return m_File != nullptr;
}

// Copies the payload. The returned index is in adding order, and the index in the file can differ
// because WriteFile groups by type: adding types 5, 2, 5 puts the first item at file index 1.
int CDataFileWriter::AddItem(int Type, int Id, int Size, const void *pData)
{
	dbg_assert(Type >= 0 && Type < 0xffff, "incorrect type");
	dbg_assert(Id >= 0 && Id <= 0xffff, "incorrect id");
	dbg_assert(Size >= 0 && Size % 4 == 0, "incorrect boundary");
	const unsigned char *pBytes = static_cast<const unsigned char *>(pData);
	m_vItems.push_back({Type, Id, std::vector<unsigned char>(pBytes, pBytes + Size)});
	return (int)m_vItems.size() - 1;
}

int CDataFileWriter::AddData(int Size, const void *pData)
{
	dbg_assert(Size >= 0, "incorrect size");
	// An upper limit for the compressed size, so compress has enough room. The buffer is cut to
	// the real size afterwards.
	uLongf CompressedSize = compressBound(Size);
	std::vector<unsigned char> vCompressed(CompressedSize);
	const int Result = compress(vCompressed.data(), &CompressedSize, static_cast<const Bytef *>(pData), Size);
	if(Result != Z_OK)
	{
		log_message("datafile", "compression error %d", Result);
		dbg_assert(false, "zlib error");
	}
	vCompressed.resize(CompressedSize);
	m_vDatas.push_back({Size, std::move(vCompressed)});
	// Blocks are written in adding order, so this is also the index the reader uses.
	return (int)m_vDatas.size() - 1;
}

int CDataFileWriter::AddDataSwapped(int Size, const void *pData)
{
	dbg_assert(Size % 4 == 0, "incorrect boundary");
	return AddData(Size, pData);
}

bool CDataFileWriter::WriteFile()
{
	// Items are written grouped by type, by increasing type, in adding order.
	std::vector<int> vOrder(m_vItems.size());
	for(size_t i = 0; i < vOrder.size(); i++)
		vOrder[i] = (int)i;
	// Grouping lets one start and count describe each type. The sort must be stable to keep the
	// adding order within a type.
	std::stable_sort(vOrder.begin(), vOrder.end(), [this](int a, int b) { return m_vItems[a].m_Type < m_vItems[b].m_Type; });

	int64_t ItemSize = 0;
	for(const CItem &Item : m_vItems)
		ItemSize += (int64_t)Item.m_vData.size() + 8;
	int64_t DataSize = 0;
	for(const CData &Data : m_vDatas)
		DataSize += Data.m_vCompressed.size();
	int NumTypes = 0;
	for(size_t i = 0; i < vOrder.size(); i++)
		if(i == 0 || m_vItems[vOrder[i]].m_Type != m_vItems[vOrder[i - 1]].m_Type)
			NumTypes++;
	// The 20 is the part of the header after its first 16 bytes. One item with 8 payload bytes and
	// no data gives 12 + 4 + 16 + 20 = 52, and the file is 52 + 16 = 68 bytes long.
	const int64_t Swaplen = (int64_t)NumTypes * 12 + (int64_t)m_vDatas.size() * 8 + (int64_t)m_vItems.size() * 4 + ItemSize + 20;
	// Keeps the whole file length within an int, so the casts to int below lose nothing.
	if(Swaplen + DataSize > 0x7fffffff - 16)
	{
		log_message("datafile", "too much data for one file");
		return false;
	}

	std::vector<unsigned char> vOut;
	const unsigned char aId[4] = {'D', 'A', 'T', 'A'};
	vOut.insert(vOut.end(), aId, aId + 4);
	const int aHeader[] = {4, (int)(Swaplen + DataSize), (int)Swaplen, NumTypes, (int)m_vItems.size(), (int)m_vDatas.size(), (int)ItemSize, (int)DataSize};
	for(int Value : aHeader)
		AppendInt(vOut, Value);
	// Each round writes one type entry and jumps to the next group. Sorted types 2, 5, 5 give {2,
	// 0, 1} and {5, 1, 2}.
	for(size_t i = 0; i < vOrder.size();)
	{
		const int Type = m_vItems[vOrder[i]].m_Type;
		size_t End = i;
		while(End < vOrder.size() && m_vItems[vOrder[End]].m_Type == Type)
			End++;
		AppendInt(vOut, Type);
		AppendInt(vOut, (int)i);
		AppendInt(vOut, (int)(End - i));
		i = End;
	}
	int Offset = 0;
	for(int Index : vOrder)
	{
		// Offsets count from the start of the items area and include the 8 bytes ahead of each
		// payload, in the same order as the items are written below.
		AppendInt(vOut, Offset);
		Offset += (int)m_vItems[Index].m_vData.size() + 8;
	}
	Offset = 0;
	for(const CData &Data : m_vDatas)
	{
		AppendInt(vOut, Offset);
		Offset += (int)Data.m_vCompressed.size();
	}
	for(const CData &Data : m_vDatas)
		AppendInt(vOut, Data.m_UncompressedSize);
	for(int Index : vOrder)
	{
		const CItem &Item = m_vItems[Index];
		// Shifted as unsigned, since types from 0x8000 up would not fit a signed int. Type 2 with
		// id 3 becomes 0x20003.
		AppendInt(vOut, (int)((uint32_t)Item.m_Type << 16 | (uint32_t)Item.m_Id));
		AppendInt(vOut, (int)Item.m_vData.size());
		vOut.insert(vOut.end(), Item.m_vData.begin(), Item.m_vData.end());
	}

	bool Written = io_write(m_File, vOut.data(), vOut.size()) == vOut.size();
	// After a failed write the remaining blocks are skipped.
	for(const CData &Data : m_vDatas)
		Written = Written && io_write(m_File, Data.m_vCompressed.data(), Data.m_vCompressed.size()) == Data.m_vCompressed.size();
	return Written;
}

// Returns 0 on success and 1 on failure. Without an open file the collected items and blocks are
// kept; otherwise the writer ends up empty and ready for another file.
int CDataFileWriter::Finish()
{
	if(!m_File)
		return 1;
	bool Written = WriteFile();
	// The close comes first in the condition so that it runs even after a failed write. Its result
	// counts, because buffered data may only reach the disk then.
	Written = io_close(m_File) == 0 && Written;
	m_File = nullptr;
	m_vItems.clear();
	m_vDatas.clear();
	if(!Written)
		log_message("datafile", "could not write the file");
	return Written ? 0 : 1;
}
