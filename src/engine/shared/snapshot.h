#ifndef ENGINE_SHARED_SNAPSHOT_H
#define ENGINE_SHARED_SNAPSHOT_H

// A snapshot is one block of little-endian int32, used in place (n items):
//   data size    4           bytes of the item area
//   item count   4           n
//   keys         4 n         (type << 16) | id, ascending
//   offsets      4 n         byte offset of each item in the item area, ascending
//   item area    data size   per item its key, then its data integers
//
// A delta, as int32 before the variable-length coding:
//   deleted count, update count, temporary count (always 0)
//   deleted keys   one per old item that the new snapshot lacks
//   records        type, id, [size in ints when the type has no static size],
//                  data: whole for a new item, new - old for a changed one

#include <base/system.h>

#include <cstdint>

static_assert(sizeof(int) == 4, "snapshot integers are 32 bits");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "snapshots are little-endian ints used in place");

class CSnapshotItem
{
public:
	int m_Key; // -1 once invalidated

	int *Data() { return reinterpret_cast<int *>(this + 1); }
	const int *Data() const { return reinterpret_cast<const int *>(this + 1); }
	int Key() const { return m_Key; }
	int Type() const { return m_Key >> 16; }
	int Id() const { return m_Key & 0xffff; }
};
static_assert(sizeof(CSnapshotItem) == 4, "an item starts with its key alone");

// Buffers that hold snapshots must be aligned for int.
class CSnapshot
{
	friend class CSnapshotBuilder;
	friend class CSnapshotDelta;

	int m_DataSize;
	int m_NumItems;

	const int *Keys() const { return reinterpret_cast<const int *>(this + 1); }
	const int *Offsets() const { return Keys() + m_NumItems; }
	const char *DataStart() const { return reinterpret_cast<const char *>(Offsets() + m_NumItems); }
	// Local type of a uuid-named type from its description item, or -1.
	int LocalTypeOf(int UuidTypeId) const;

public:
	enum
	{
		MAX_ITEMS = 1023,
		MAX_DATA_SIZE = 65535,
		HEADER_SIZE = 8,
		MAX_SIZE = HEADER_SIZE + 8 * MAX_ITEMS + MAX_DATA_SIZE,
		MAX_TYPE = 0x7fff,
		MAX_ID = 0xffff,
		MAX_EXTENDED_ITEM_TYPES = 64,
		// Local types from here up may stand for uuid-named types.
		MIN_EXTENDED_LOCAL_TYPE = 0x4000,
	};

	int DataSize() const { return m_DataSize; }
	int NumItems() const { return m_NumItems; }
	int Size() const { return HEADER_SIZE + 8 * m_NumItems + m_DataSize; }

	const CSnapshotItem *GetItem(int Index) const
	{
		dbg_assert(Index >= 0 && Index < m_NumItems, "snapshot item index out of range");
		return reinterpret_cast<const CSnapshotItem *>(DataStart() + Offsets()[Index]);
	}
	// Bytes of the item's data, its key not counted.
	int GetItemSize(int Index) const
	{
		dbg_assert(Index >= 0 && Index < m_NumItems, "snapshot item index out of range");
		const int End = Index + 1 < m_NumItems ? Offsets()[Index + 1] : m_DataSize;
		return End - Offsets()[Index] - (int)sizeof(CSnapshotItem);
	}
	// The stored type, or for a uuid-named type with a description item the
	// uuid manager's id (UUID_UNKNOWN when that uuid is not registered).
	int GetItemType(int Index) const;
	// Index of the item, or -1; types from OFFSET_UUID up are uuid-named.
	int GetItemIndex(int Type, int Id) const;
	// Index of the first item with the key, or -1 (also when it is invalidated).
	int GetItemIndexByKey(int Key) const;
	// The wrapping sum of every data integer, keys left out.
	unsigned Crc() const;
	void DebugDump() const;
	// Items of type 0 describe uuid-named types and stay.
	void InvalidateItem(int Index);
	// Whether ActualSize bytes from here form a snapshot that is safe to read:
	// within the limits, offsets ascending by whole ints, keys ascending.
	bool IsValid(int ActualSize) const;
};
static_assert(sizeof(CSnapshot) == CSnapshot::HEADER_SIZE, "the header is data size and item count");

class CSnapshotBuilder
{
	enum
	{
		DESCRIPTION_SIZE = 16, // the uuid as four ints
	};

	alignas(int) char m_aData[CSnapshot::MAX_DATA_SIZE + 1];
	int m_DataSize;
	int m_aOffsets[CSnapshot::MAX_ITEMS + 1]; // in insertion order
	int m_NumItems;
	int m_aExtendedItemTypes[CSnapshot::MAX_EXTENDED_ITEM_TYPES];
	int m_NumExtendedItemTypes; // kept across snapshots

	bool HasRoom(int NumItems, int NumBytes) const;
	void *AppendItem(int Key, int Size);
	int ItemBytes(int Index) const;
	int ExtendedItemTypeIndex(int TypeId) const;
	static int LocalType(int ExtendedIndex) { return CSnapshot::MAX_TYPE - ExtendedIndex; }

public:
	CSnapshotBuilder();

	// Empties the builder and writes the description of every known uuid-named type.
	void Init();
	// Takes the items of a finished snapshot; refuses (empty builder) an invalid one.
	bool Init(const CSnapshot *pSnapshot, int Size);
	// The zero-filled data of a new item, or nullptr when the limits refuse it.
	void *NewItem(int Type, int Id, int Size);
	void AddExtendedItemType(int Index);

	int NumItems() const { return m_NumItems; }
	CSnapshotItem *GetItem(int Index);
	int GetItemSize(int Index) const;
	// Index of the first item with the key in insertion order, or -1.
	int GetItemIndex(int Key) const;
	int *GetItemData(int Key);

	// Writes the items sorted by key (equal keys keep their order) into a buffer
	// of CSnapshot::MAX_SIZE bytes; returns the snapshot's size.
	int Finish(void *pSnapData);
};

class CSnapshotDelta
{
public:
	enum
	{
		MAX_STATIC_TYPES = 64,
		NUM_STAT_TYPES = 0xffff,
		HEADER_SIZE = 12,
		// Every old key deleted and every new item sent whole with type, id and size.
		MAX_DELTA_SIZE = HEADER_SIZE + 4 * CSnapshot::MAX_ITEMS + 8 * CSnapshot::MAX_ITEMS + CSnapshot::MAX_DATA_SIZE,

		ERROR_MALFORMED = -1, // counts, deleted keys, or a record's type and id
		ERROR_SIZE_MISSING = -2,
		ERROR_DATA = -3, // size negative, data past the end, or no room for the item
	};

private:
	int16_t m_aItemSizes[MAX_STATIC_TYPES];
	uint32_t m_aSnapshotDataRate[NUM_STAT_TYPES];
	uint32_t m_aSnapshotDataUpdates[NUM_STAT_TYPES];
	int m_SnapshotCurrent;
	int m_aEmpty[4];

	bool HasStaticSize(int Type) const { return Type >= 0 && Type < MAX_STATIC_TYPES && m_aItemSizes[Type] != 0; }
	// The first live item with the key, from *pNext on, which moves up to it.
	// Keys come in ascending order, as a snapshot holds them, so one walk
	// through each snapshot pairs their items.
	static int FindLive(const CSnapshot *pSnap, int Key, int *pNext);

public:
	CSnapshotDelta();

	// For types 0 to 63; others never have a static size.
	void SetStaticsize(int Type, int Size);
	const void *EmptyDelta() const { return m_aEmpty; }
	int EmptyDeltaSize() const { return (int)sizeof(m_aEmpty); }

	// Returns non-zero when any difference is non-zero.
	static int DiffItem(const int *pPast, const int *pCurrent, int *pOut, int Count);
	// pOut may be pPast; counts statistics for the type being unpacked.
	void UndiffItem(const int *pPast, const int *pDiff, int *pOut, int Count);

	// Writes into an int-aligned buffer of MAX_DELTA_SIZE bytes; returns the
	// bytes written, or 0 when the snapshots hold the same items.
	int CreateDelta(const CSnapshot *pFrom, const CSnapshot *pTo, void *pDstData);
	// Applies an int-aligned delta from outside to a valid snapshot; pTo takes
	// CSnapshot::MAX_SIZE bytes. Returns the new size or an ERROR_ code.
	int UnpackDelta(const CSnapshot *pFrom, CSnapshot *pTo, const void *pSrcData, int DataSize);

	uint32_t GetDataRate(int Type) const { return m_aSnapshotDataRate[Type]; }
	uint32_t GetDataUpdates(int Type) const { return m_aSnapshotDataUpdates[Type]; }
};

// The snapshots sent to one client, oldest first, until acknowledged or too old.
class CSnapshotStorage
{
public:
	// Header of one allocation that also holds the copies right after it.
	class CHolder
	{
	public:
		CHolder *m_pPrev;
		CHolder *m_pNext;
		int64_t m_Tagtime;
		int m_Tick;
		int m_SnapSize;
		CSnapshot *m_pSnap;
		CSnapshot *m_pAltSnap;
	};
	static_assert(sizeof(CHolder) % alignof(int) == 0, "the copies follow the holder aligned");

	CHolder *m_pFirst;
	CHolder *m_pLast;

	CSnapshotStorage();
	~CSnapshotStorage();
	CSnapshotStorage(const CSnapshotStorage &) = delete;
	CSnapshotStorage &operator=(const CSnapshotStorage &) = delete;

	// Frees whatever is held.
	void Init();
	void PurgeAll();
	// Frees the oldest holders while their tick is below Tick.
	void PurgeUntil(int Tick);
	void Add(int Tick, int64_t Tagtime, int DataSize, const void *pData, bool CreateAlt);
	// The size of the snapshot of that tick, or -1; each output may be null.
	int Get(int Tick, int64_t *pTagtime, CSnapshot **ppData, CSnapshot **ppAltData) const;
};

#endif
