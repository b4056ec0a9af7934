/*
 * Builds snapshots of int-based items, expresses one as a delta against another and keeps past
 * ones by tick. CSnapshotBuilder gathers items in insertion order, and Finish writes them out as a
 * header, a sorted key table, an offset table and the item data. CreateDelta lists deletions and
 * changed items between two snapshots by walking their sorted keys side by side. UnpackDelta
 * replays that list through a builder, which works only on the same base snapshot the delta was
 * made from. CSnapshotStorage owns copies of the snapshots added to it until they are purged.
 */
#include "snapshot.h"

#include "compression.h"
#include "uuid_manager.h"

#include <base/bytes.h>
#include <base/system.h>

#include <algorithm>

static_assert(CSnapshot::MAX_TYPE - CSnapshot::MAX_EXTENDED_ITEM_TYPES >= CSnapshot::MIN_EXTENDED_LOCAL_TYPE,
	"local types of uuid-named types lie above the plain ones");

namespace {

// A description item holds the uuid as four ints, each of four bytes big-endian.
void UuidToInts(const CUuid &Uuid, int *pOut)
{
	// Bytes 01 02 03 04 become the int 0x01020304 whatever the byte order of the host, so both
	// peers see the same values.
	for(int i = 0; i < UUID_SIZE / 4; i++)
		pOut[i] = (int)bytes_be32_get(&Uuid.m_aData[i * 4]);
}

CUuid IntsToUuid(const int *pIn)
{
	CUuid Uuid;
	for(int i = 0; i < UUID_SIZE / 4; i++)
		bytes_be32_put(&Uuid.m_aData[i * 4], (uint32_t)pIn[i]);
	return Uuid;
}

// Packs into a scratch buffer just to learn the length, which the data rate statistics need.
int CodedLength(int Value)
{
	unsigned char aBuf[CVariableInt::MAX_BYTES_PACKED];
	return (int)(CVariableInt::Pack(aBuf, Value) - aBuf);
}

} // namespace

// CSnapshot

int CSnapshot::LocalTypeOf(int UuidTypeId) const
{
	// The search compares uuids in their int form, as description items store them. The id of the
	// matching description is itself the local type.
	int aUuid[UUID_SIZE / 4];
	UuidToInts(UuidManager().GetUuid(UuidTypeId), aUuid);
	// Type 0 keys come first in key order.
	for(int i = 0; i < m_NumItems && Keys()[i] <= MAX_ID; i++)
	{
		const CSnapshotItem *pItem = GetItem(i);
		if(pItem->Key() != -1 && GetItemSize(i) >= UUID_SIZE && mem_compare(pItem->Data(), aUuid, sizeof(aUuid)) == 0)
			return pItem->Id();
	}
	return -1;
}

int CSnapshot::GetItemType(int Index) const
{
	const int Type = GetItem(Index)->Type();
	if(Type < MIN_EXTENDED_LOCAL_TYPE)
		return Type;
	// A description has type 0 and the local type as its id, so its key equals the local type
	// number.
	const int Description = GetItemIndexByKey(Type);
	// Without a usable description the local type is returned unchanged.
	if(Description < 0 || GetItemSize(Description) < UUID_SIZE)
		return Type;
	return UuidManager().LookupUuid(IntsToUuid(GetItem(Description)->Data()));
}

int CSnapshot::GetItemIndex(int Type, int Id) const
{
	if(Type >= OFFSET_UUID)
		Type = LocalTypeOf(Type);
	// This also catches the -1 from LocalTypeOf when the snapshot does not describe the uuid-named
	// type.
	if(Type < 0 || Type > MAX_TYPE)
		return -1;
	// Type 5 with id 3 gives the key 0x50003. The mask keeps an oversized id from spilling into
	// the type.
	return GetItemIndexByKey((Type << 16) | (Id & MAX_ID));
}

int CSnapshot::GetItemIndexByKey(int Key) const
{
	const SORTED_RANGE Range = sorted_range_find(Keys(), Keys() + m_NumItems, Key);
	if(Range.m_pFirst == Range.m_pLast)
		return -1;
	const int Index = (int)(Range.m_pFirst - Keys());
	// The table finds an invalidated item too, so the key inside the item decides whether it still
	// counts.
	return GetItem(Index)->Key() == -1 ? -1 : Index;
}

// A sum of the data ints that wraps at 32 bits. Keys are left out, and items dropped by
// InvalidateItem still count, so invalidating does not change the result.
unsigned CSnapshot::Crc() const
{
	uint32_t Crc = 0;
	for(int i = 0; i < m_NumItems; i++)
	{
		const int *pData = GetItem(i)->Data();
		const int Count = GetItemSize(i) / 4;
		for(int k = 0; k < Count; k++)
			Crc += (uint32_t)pData[k];
	}
	return Crc;
}

void CSnapshot::DebugDump() const
{
	log_message("snapshot", "data_size=%d num_items=%d", m_DataSize, m_NumItems);
	for(int i = 0; i < m_NumItems; i++)
	{
		const CSnapshotItem *pItem = GetItem(i);
		log_message("snapshot", "\ttype=%d id=%d", pItem->Type(), pItem->Id());
		const int Count = GetItemSize(i) / 4;
		for(int k = 0; k < Count; k++)
			log_message("snapshot", "\t\t%3d %12d\t%08x", k, pItem->Data()[k], (unsigned)pItem->Data()[k]);
	}
}

// Changes only the key inside the item. The key table keeps the old value, because searches need
// it sorted. Type 0 items are spared, as the uuid-named types of other items are resolved through
// them.
void CSnapshot::InvalidateItem(int Index)
{
	CSnapshotItem *pItem = const_cast<CSnapshotItem *>(GetItem(Index));
	if(pItem->Type() != 0)
		pItem->m_Key = -1;
}

bool CSnapshot::IsValid(int ActualSize) const
{
	if(ActualSize < HEADER_SIZE)
		return false;
	// The counts are checked before the tables are read, since the place of the offsets and the
	// data depends on them.
	if(m_NumItems < 0 || m_NumItems > MAX_ITEMS || m_DataSize < 0 || m_DataSize > MAX_DATA_SIZE || m_DataSize % 4 != 0)
		return false;
	if(Size() != ActualSize)
		return false;
	if(m_NumItems == 0)
		return m_DataSize == 0;
	if(Offsets()[0] != 0)
		return false;
	for(int i = 0; i < m_NumItems; i++)
	{
		// 64-bit values keep the subtraction below exact for whatever offsets the data holds.
		const int64_t Start = Offsets()[i];
		const int64_t End = i + 1 < m_NumItems ? Offsets()[i + 1] : m_DataSize;
		// An item ends where the next one starts, so demanding room for its header also forces the
		// offsets to ascend. With the first at 0 and the last ending at m_DataSize, the items
		// cover the data without gaps.
		if(Start % 4 != 0 || End - Start < (int64_t)sizeof(CSnapshotItem) || End > m_DataSize)
			return false;
		// Equal keys in a row are accepted.
		if(i > 0 && Keys()[i - 1] > Keys()[i])
			return false;
	}
	return true;
}

// CSnapshotBuilder

CSnapshotBuilder::CSnapshotBuilder() :
	m_NumExtendedItemTypes(0)
{
	// Init loops over the known uuid-named types, so their count must already be zero.
	Init();
}

// Starts a new snapshot but keeps the uuid-named types met so far. Their descriptions are added
// again in the same order, so each type keeps its local number from one snapshot to the next.
void CSnapshotBuilder::Init()
{
	m_DataSize = 0;
	m_NumItems = 0;
	for(int i = 0; i < m_NumExtendedItemTypes; i++)
		AddExtendedItemType(i);
}

bool CSnapshotBuilder::Init(const CSnapshot *pSnapshot, int Size)
{
	m_DataSize = 0;
	m_NumItems = 0;
	// A rejected snapshot leaves the builder empty, without even the type descriptions.
	if(!pSnapshot->IsValid(Size))
	{
		log_message("snapshot", "invalid snapshot");
		return false;
	}
	m_DataSize = pSnapshot->m_DataSize;
	m_NumItems = pSnapshot->m_NumItems;
	mem_copy(m_aOffsets, pSnapshot->Offsets(), sizeof(int) * m_NumItems);
	mem_copy(m_aData, pSnapshot->DataStart(), m_DataSize);
	return true;
}

bool CSnapshotBuilder::HasRoom(int NumItems, int NumBytes) const
{
	return m_NumItems + NumItems <= CSnapshot::MAX_ITEMS && m_DataSize + NumBytes <= CSnapshot::MAX_DATA_SIZE;
}

// Checks nothing itself: callers must have made sure of room with HasRoom. The data is zeroed, so
// fields the caller leaves unset have a fixed value.
void *CSnapshotBuilder::AppendItem(int Key, int Size)
{
	CSnapshotItem *pItem = reinterpret_cast<CSnapshotItem *>(m_aData + m_DataSize);
	pItem->m_Key = Key;
	mem_zero(pItem->Data(), Size);
	m_aOffsets[m_NumItems++] = m_DataSize;
	m_DataSize += (int)sizeof(CSnapshotItem) + Size;
	return pItem->Data();
}

// Counts the item header too. No size is stored; the end follows from the next item's offset,
// which works because items are only ever appended.
int CSnapshotBuilder::ItemBytes(int Index) const
{
	const int End = Index + 1 < m_NumItems ? m_aOffsets[Index + 1] : m_DataSize;
	return End - m_aOffsets[Index];
}

int CSnapshotBuilder::ExtendedItemTypeIndex(int TypeId) const
{
	for(int i = 0; i < m_NumExtendedItemTypes; i++)
		if(m_aExtendedItemTypes[i] == TypeId)
			return i;
	return -1;
}

void CSnapshotBuilder::AddExtendedItemType(int Index)
{
	dbg_assert(Index >= 0 && Index < m_NumExtendedItemTypes, "index out of range");
	if(!HasRoom(1, (int)sizeof(CSnapshotItem) + DESCRIPTION_SIZE))
		return;
	// The key is the bare local type, which makes this a type 0 item with the local type as its
	// id.
	int *pData = static_cast<int *>(AppendItem(LocalType(Index), DESCRIPTION_SIZE));
	UuidToInts(UuidManager().GetUuid(m_aExtendedItemTypes[Index]), pData);
}

// Returns zeroed data for the caller to fill, or null if the size, the type or the room left does
// not allow the item. Existing keys are not looked up, so adding the same type and id twice gives
// two items.
void *CSnapshotBuilder::NewItem(int Type, int Id, int Size)
{
	// Bounding Size here keeps the sums below and in HasRoom from overflowing.
	if(Size < 0 || Size > CSnapshot::MAX_DATA_SIZE || Size % 4 != 0)
		return nullptr;
	const int ItemSize = (int)sizeof(CSnapshotItem) + Size;
	if(Type >= OFFSET_UUID)
	{
		int Index = ExtendedItemTypeIndex(Type);
		if(Index < 0)
		{
			// The first item of a new type goes out with its description or not at all,
			// so no item is left under a local type the receiver cannot resolve.
			const int DescriptionSize = (int)sizeof(CSnapshotItem) + DESCRIPTION_SIZE;
			if(m_NumExtendedItemTypes == CSnapshot::MAX_EXTENDED_ITEM_TYPES || !HasRoom(2, DescriptionSize + ItemSize))
				return nullptr;
			Index = m_NumExtendedItemTypes++;
			m_aExtendedItemTypes[Index] = Type;
			AddExtendedItemType(Index);
		}
		Type = LocalType(Index);
	}
	if(Type < 0 || Type > CSnapshot::MAX_TYPE || !HasRoom(1, ItemSize))
		return nullptr;
	return AppendItem((Type << 16) | (Id & CSnapshot::MAX_ID), Size);
}

CSnapshotItem *CSnapshotBuilder::GetItem(int Index)
{
	dbg_assert(Index >= 0 && Index < m_NumItems, "builder item index out of range");
	return reinterpret_cast<CSnapshotItem *>(m_aData + m_aOffsets[Index]);
}

int CSnapshotBuilder::GetItemSize(int Index) const
{
	dbg_assert(Index >= 0 && Index < m_NumItems, "builder item index out of range");
	return ItemBytes(Index) - (int)sizeof(CSnapshotItem);
}

// Items are not sorted until Finish, so this has to look through them one by one; of several equal
// keys the first added is found.
int CSnapshotBuilder::GetItemIndex(int Key) const
{
	for(int i = 0; i < m_NumItems; i++)
		if(reinterpret_cast<const CSnapshotItem *>(m_aData + m_aOffsets[i])->Key() == Key)
			return i;
	return -1;
}

int *CSnapshotBuilder::GetItemData(int Key)
{
	const int Index = GetItemIndex(Key);
	return Index < 0 ? nullptr : GetItem(Index)->Data();
}

// Returns the size of the snapshot written to pSnapData, which must have room for the header, two
// ints per item and the item data. The builder is not changed.
int CSnapshotBuilder::Finish(void *pSnapData)
{
	// Each key with its insertion index below it: equal keys keep their order,
	// and the sort compares plain numbers without allocating.
	uint64_t aOrder[CSnapshot::MAX_ITEMS];
	// Key 0x50003 added as item 7 becomes 0x0005000300000007.
	for(int i = 0; i < m_NumItems; i++)
		aOrder[i] = (uint64_t)(uint32_t)GetItem(i)->Key() << 32 | (uint32_t)i;
	std::sort(aOrder, aOrder + m_NumItems);

	CSnapshot *pSnap = static_cast<CSnapshot *>(pSnapData);
	pSnap->m_DataSize = m_DataSize;
	pSnap->m_NumItems = m_NumItems;
	int *pKeys = const_cast<int *>(pSnap->Keys());
	int *pOffsets = pKeys + m_NumItems;
	char *pData = reinterpret_cast<char *>(pOffsets + m_NumItems);
	int Offset = 0;
	for(int i = 0; i < m_NumItems; i++)
	{
		const int Item = (int)(aOrder[i] & 0xffffffff);
		const int Bytes = ItemBytes(Item);
		pKeys[i] = GetItem(Item)->Key();
		// Items are laid out anew in key order, so the builder's own offsets do not apply here.
		pOffsets[i] = Offset;
		mem_copy(pData + Offset, m_aData + m_aOffsets[Item], Bytes);
		Offset += Bytes;
	}
	return pSnap->Size();
}

// CSnapshotDelta

CSnapshotDelta::CSnapshotDelta()
{
	mem_zero(m_aItemSizes, sizeof(m_aItemSizes));
	mem_zero(m_aSnapshotDataRate, sizeof(m_aSnapshotDataRate));
	mem_zero(m_aSnapshotDataUpdates, sizeof(m_aSnapshotDataUpdates));
	m_SnapshotCurrent = 0;
	mem_zero(m_aEmpty, sizeof(m_aEmpty));
}

// Both peers need the same sizes: for a type with a static size CreateDelta leaves the int count
// out of the record, and UnpackDelta takes it from this table.
void CSnapshotDelta::SetStaticsize(int Type, int Size)
{
	if(Type < 0 || Type >= MAX_STATIC_TYPES)
		return;
	dbg_assert(Size >= 0 && Size <= INT16_MAX && Size % 4 == 0, "static item size must be whole ints");
	m_aItemSizes[Type] = (int16_t)Size;
}

// Returns the differences ORed together, which is zero exactly when no int changed. Past 5, 7 and
// current 8, 7 give 3, 0 and the result 3.
int CSnapshotDelta::DiffItem(const int *pPast, const int *pCurrent, int *pOut, int Count)
{
	int Needed = 0;
	for(int i = 0; i < Count; i++)
	{
		// Unsigned arithmetic wraps instead of overflowing, and UndiffItem wraps back to the exact
		// value.
		pOut[i] = (int)((uint32_t)pCurrent[i] - (uint32_t)pPast[i]);
		Needed |= pOut[i];
	}
	return Needed;
}

// pPast and pOut may be the same array, as each int is read before it is written; UnpackDelta
// relies on this to update items in place.
void CSnapshotDelta::UndiffItem(const int *pPast, const int *pDiff, int *pOut, int Count)
{
	for(int i = 0; i < Count; i++)
	{
		pOut[i] = (int)((uint32_t)pPast[i] + (uint32_t)pDiff[i]);
		// The rate is counted in bits for the type in m_SnapshotCurrent: 1 for an unchanged int,
		// otherwise 8 for each byte of its coded form.
		m_aSnapshotDataRate[m_SnapshotCurrent] += pDiff[i] == 0 ? 1 : 8 * CodedLength(pDiff[i]);
	}
}

// Finds the first item with this key that is not invalidated. *pNext only moves forward, so a pass
// must ask for keys in ascending order and start with *pNext at 0; in return the whole pass reads
// the table about once. It stops on the first equal key, so asking for the same key again still
// works.
int CSnapshotDelta::FindLive(const CSnapshot *pSnap, int Key, int *pNext)
{
	const int *pKeys = pSnap->Keys();
	while(*pNext < pSnap->m_NumItems && pKeys[*pNext] < Key)
		(*pNext)++;
	for(int i = *pNext; i < pSnap->m_NumItems && pKeys[i] == Key; i++)
		if(pSnap->GetItem(i)->Key() != -1)
			return i;
	return -1;
}

// Writes three header ints, the deleted keys, then one record per changed item: type, id, the int
// count unless the size is static, and the ints. Returns the length in bytes, or 0 if nothing
// differs.
int CSnapshotDelta::CreateDelta(const CSnapshot *pFrom, const CSnapshot *pTo, void *pDstData)
{
	int *const pHeader = static_cast<int *>(pDstData);
	int *pOut = pHeader + 3;
	int NumDeleted = 0;
	int NumUpdates = 0;

	// An item whose size changed is deleted and sent whole, as it cannot be diffed.
	int Next = 0;
	for(int i = 0; i < pFrom->NumItems(); i++)
	{
		const int Key = pFrom->GetItem(i)->Key();
		if(Key == -1)
			continue;
		const int Index = FindLive(pTo, Key, &Next);
		if(Index < 0 || pTo->GetItemSize(Index) != pFrom->GetItemSize(i))
		{
			*pOut++ = Key;
			NumDeleted++;
		}
	}

	Next = 0;
	for(int i = 0; i < pTo->NumItems(); i++)
	{
		const CSnapshotItem *pItem = pTo->GetItem(i);
		if(pItem->Key() == -1)
			continue;
		const int Size = pTo->GetItemSize(i);
		const int FromIndex = FindLive(pFrom, pItem->Key(), &Next);
		// An item that grew from 8 to 12 bytes is not diffed: its key is among the deletions, and
		// its record carries all three ints as they are.
		const bool Diffed = FromIndex >= 0 && pFrom->GetItemSize(FromIndex) == Size;

		int *pRecord = pOut;
		*pRecord++ = pItem->Type();
		*pRecord++ = pItem->Id();
		if(!HasStaticSize(pItem->Type()))
			*pRecord++ = Size / 4;
		if(Diffed)
		{
			// pOut has not moved yet, so the next record simply overwrites this unchanged one.
			if(!DiffItem(pFrom->GetItem(FromIndex)->Data(), pItem->Data(), pRecord, Size / 4))
				continue;
		}
		else
			mem_copy(pRecord, pItem->Data(), Size);
		pOut = pRecord + Size / 4;
		NumUpdates++;
	}

	if(NumDeleted == 0 && NumUpdates == 0)
		return 0;
	pHeader[0] = NumDeleted;
	pHeader[1] = NumUpdates;
	pHeader[2] = 0;
	return (int)((pOut - pHeader) * sizeof(int));
}

// Returns the size of the new snapshot or one of the ERROR_ codes. pTo is written only by Finish
// at the end, so a failed delta leaves it as it was.
int CSnapshotDelta::UnpackDelta(const CSnapshot *pFrom, CSnapshot *pTo, const void *pSrcData, int DataSize)
{
	dbg_assert(pFrom->NumItems() <= CSnapshot::MAX_ITEMS, "unpacking onto an invalid snapshot");
	dbg_assert((uintptr_t)pSrcData % alignof(int) == 0, "delta data must be aligned for int");
	if(DataSize < HEADER_SIZE)
		return ERROR_MALFORMED;
	const int *const pData = static_cast<const int *>(pSrcData);
	const int *const pEnd = pData + DataSize / 4;
	const int NumDeleted = pData[0];
	const int NumUpdates = pData[1];
	const int *pDeleted = pData + 3;
	// NumDeleted is compared with the ints left before it is used to move a pointer. NumUpdates
	// needs no such limit, as each record takes at least two ints and is checked on its own.
	if(NumDeleted < 0 || NumUpdates < 0 || NumDeleted > pEnd - pDeleted)
		return ERROR_MALFORMED;

	// One flag per item of pFrom; the assertion on NumItems above keeps the index in range.
	bool aDeleted[CSnapshot::MAX_ITEMS] = {};
	for(int d = 0; d < NumDeleted; d++)
	{
		const SORTED_RANGE Range = sorted_range_find(pFrom->Keys(), pFrom->Keys() + pFrom->NumItems(), pDeleted[d]);
		// Every item with the key is marked, and a key pFrom does not have marks none.
		for(const int *pKey = Range.m_pFirst; pKey != Range.m_pLast && *pKey == pDeleted[d]; pKey++)
			aDeleted[pKey - pFrom->Keys()] = true;
	}

	// A fresh builder knows no uuid-named types, so it adds no descriptions; those of pFrom are
	// copied like other items.
	CSnapshotBuilder Builder;
	for(int i = 0; i < pFrom->NumItems(); i++)
	{
		const CSnapshotItem *pItem = pFrom->GetItem(i);
		const int Size = pFrom->GetItemSize(i);
		if(aDeleted[i] || pItem->Key() == -1)
			continue;
		void *pCopy = Builder.NewItem(pItem->Type(), pItem->Id(), Size);
		if(pCopy)
			mem_copy(pCopy, pItem->Data(), Size);
	}

	const int *pRecord = pDeleted + NumDeleted;
	for(int u = 0; u < NumUpdates; u++)
	{
		if(pEnd - pRecord < 2)
			return ERROR_MALFORMED;
		const int Type = *pRecord++;
		const int Id = *pRecord++;
		if(Type < 0 || Type > CSnapshot::MAX_TYPE || Id < 0 || Id > CSnapshot::MAX_ID)
			return ERROR_MALFORMED;

		int Size;
		if(HasStaticSize(Type))
			Size = m_aItemSizes[Type];
		else
		{
			if(pRecord == pEnd)
				return ERROR_SIZE_MISSING;
			const int Count = *pRecord++;
			// Count is limited before it is multiplied by 4, so Size cannot overflow.
			if(Count < 0 || Count > pEnd - pRecord)
				return ERROR_DATA;
			Size = Count * 4;
		}
		if(Size / 4 > pEnd - pRecord)
			return ERROR_DATA;

		// An item still in the builder came from the old snapshot (or an earlier
		// record) and takes the record as a difference; any other is new.
		m_SnapshotCurrent = Type;
		const int Index = Builder.GetItemIndex((Type << 16) | Id);
		if(Index >= 0)
		{
			// CreateDelta deletes an item before resending it with another size, so a mismatch
			// here means the delta does not belong to this base.
			if(Builder.GetItemSize(Index) != Size)
				return ERROR_DATA;
			int *pItemData = Builder.GetItem(Index)->Data();
			UndiffItem(pItemData, pRecord, pItemData, Size / 4);
		}
		else
		{
			void *pNew = Builder.NewItem(Type, Id, Size);
			if(!pNew)
				return ERROR_DATA;
			mem_copy(pNew, pRecord, Size);
			// A new item is charged at its full uncoded size: 12 bytes count as 96 bits.
			m_aSnapshotDataRate[Type] += 8 * Size;
		}
		m_aSnapshotDataUpdates[Type]++;
		pRecord += Size / 4;
	}
	return Builder.Finish(pTo);
}

// CSnapshotStorage

CSnapshotStorage::CSnapshotStorage() :
	m_pFirst(nullptr), m_pLast(nullptr)
{
}

CSnapshotStorage::~CSnapshotStorage()
{
	PurgeAll();
}

void CSnapshotStorage::Init()
{
	PurgeAll();
}

// Each snapshot lies in the same allocation as its holder, so one mem_free releases both, and
// pointers obtained from Get are no longer valid.
void CSnapshotStorage::PurgeAll()
{
	while(m_pFirst)
	{
		CHolder *pNext = m_pFirst->m_pNext;
		mem_free(m_pFirst);
		m_pFirst = pNext;
	}
	m_pLast = nullptr;
}

// Drops snapshots older than Tick and keeps Tick itself: of 98, 99, 100 and 101, PurgeUntil(100)
// leaves the last two. It stops at the first one that is new enough, so ticks must have been added
// in ascending order.
void CSnapshotStorage::PurgeUntil(int Tick)
{
	while(m_pFirst && m_pFirst->m_Tick < Tick)
	{
		CHolder *pNext = m_pFirst->m_pNext;
		mem_free(m_pFirst);
		m_pFirst = pNext;
	}
	if(m_pFirst)
		m_pFirst->m_pPrev = nullptr;
	else
		m_pLast = nullptr;
}

void CSnapshotStorage::Add(int Tick, int64_t Tagtime, int DataSize, const void *pData, bool CreateAlt)
{
	dbg_assert(DataSize >= 0, "negative snapshot size");
	// Copies start on int boundaries; the holder's own size is what it is on this platform.
	const size_t CopySize = ((size_t)DataSize + sizeof(int) - 1) / sizeof(int) * sizeof(int);
	// One block takes the holder, the copy and, if asked for, the second copy. For 10 bytes of
	// data the second starts 12 bytes after the first.
	CHolder *pHolder = static_cast<CHolder *>(mem_alloc(sizeof(CHolder) + CopySize * (CreateAlt ? 2 : 1)));
	unsigned char *pCopies = reinterpret_cast<unsigned char *>(pHolder + 1);
	pHolder->m_Tagtime = Tagtime;
	pHolder->m_Tick = Tick;
	pHolder->m_SnapSize = DataSize;
	pHolder->m_pSnap = reinterpret_cast<CSnapshot *>(pCopies);
	mem_copy(pHolder->m_pSnap, pData, DataSize);
	pHolder->m_pAltSnap = nullptr;
	if(CreateAlt)
	{
		// The second copy has its own bytes, so changes to one do not show in the other.
		pHolder->m_pAltSnap = reinterpret_cast<CSnapshot *>(pCopies + CopySize);
		mem_copy(pHolder->m_pAltSnap, pData, DataSize);
	}

	pHolder->m_pNext = nullptr;
	pHolder->m_pPrev = m_pLast;
	if(m_pLast)
		m_pLast->m_pNext = pHolder;
	else
		m_pFirst = pHolder;
	m_pLast = pHolder;
}

// Returns the snapshot's size, or -1 with the outputs untouched if the tick is not stored. Outputs
// passed as null are skipped. The snapshots still belong to the storage and must not be used after
// a purge removes them; *ppAltData is null if no second copy was made.
int CSnapshotStorage::Get(int Tick, int64_t *pTagtime, CSnapshot **ppData, CSnapshot **ppAltData) const
{
	// Newest first: the tick asked for is nearly always the one acknowledged
	// last, and on a full server this search runs for every input and snapshot.
	for(const CHolder *pHolder = m_pLast; pHolder; pHolder = pHolder->m_pPrev)
	{
		if(pHolder->m_Tick != Tick)
			continue;
		if(pTagtime)
			*pTagtime = pHolder->m_Tagtime;
		if(ppData)
			*ppData = pHolder->m_pSnap;
		if(ppAltData)
			*ppAltData = pHolder->m_pAltSnap;
		return pHolder->m_SnapSize;
	}
	return -1;
}
