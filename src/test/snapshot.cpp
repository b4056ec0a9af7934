/*
 * Pins down the snapshot layout and the delta format as exact integers, then checks that deltas
 * rebuild what they were made from. Item lists go through the builder into an int buffer; two such
 * buffers make a delta, and applying it to the older one must give the newer one byte for byte.
 * Both directions use the same delta object, because the sender leaves out sizes that the receiver
 * has to know already. Further tests feed in corrupt snapshots and deltas, and the last one walks
 * the storage that keeps snapshots by tick.
 */
#include <engine/shared/snapshot.h>
#include <engine/shared/uuid_manager.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Type and id form the item's key, type << 16 | id. The data is whole ints and may be empty.
struct CItemSpec
{
	int m_Type;
	int m_Id;
	std::vector<int> m_vData;
};

// An int-aligned buffer that holds any snapshot.
struct CSnapBuffer
{
	std::vector<int> m_vInts = std::vector<int>(CSnapshot::MAX_SIZE / 4 + 1);
	// In bytes, while the buffer counts in ints. After Unpack it may hold an error code instead.
	int m_Size = 0;

	// A view of the same memory, not a copy: it lasts as long as the buffer, and writes through it
	// change m_vInts.
	CSnapshot *Snap() { return reinterpret_cast<CSnapshot *>(m_vInts.data()); }
	const int *Ints() const { return m_vInts.data(); }
	bool operator==(const CSnapBuffer &Other) const
	{
		// The sizes are compared first because memcmp takes its length from one of them. Whatever
		// lies behind the used bytes is ignored.
		return m_Size == Other.m_Size && memcmp(m_vInts.data(), Other.m_vInts.data(), m_Size) == 0;
	}
};

CSnapBuffer Build(const std::vector<CItemSpec> &vItems)
{
	CSnapshotBuilder Builder;
	for(const CItemSpec &Item : vItems)
	{
		// NewItem hands out the room and the caller fills it afterwards. A refused item fails the
		// test and is left out.
		void *pData = Builder.NewItem(Item.m_Type, Item.m_Id, (int)Item.m_vData.size() * 4);
		EXPECT_NE(pData, nullptr);
		if(pData && !Item.m_vData.empty())
			memcpy(pData, Item.m_vData.data(), Item.m_vData.size() * 4);
	}
	CSnapBuffer Buffer;
	Buffer.m_Size = Builder.Finish(Buffer.Snap());
	return Buffer;
}

std::vector<int> DeltaInts(CSnapshotDelta &Delta, CSnapBuffer &From, CSnapBuffer &To)
{
	std::vector<int> vDelta(CSnapshotDelta::MAX_DELTA_SIZE / 4 + 1);
	const int Size = Delta.CreateDelta(From.Snap(), To.Snap(), vDelta.data());
	// Cut to the ints really written. Identical snapshots give size 0 and so an empty vector.
	vDelta.resize(Size / 4);
	return vDelta;
}

// The result is a size in bytes or an error code, both returned and kept in the buffer.
int Unpack(CSnapshotDelta &Delta, CSnapBuffer &From, const std::vector<int> &vDelta, CSnapBuffer *pOut)
{
	pOut->m_Size = Delta.UnpackDelta(From.Snap(), pOut->Snap(), vDelta.data(), (int)vDelta.size() * 4);
	return pOut->m_Size;
}

std::unique_ptr<CSnapshotDelta> NewDelta()
{
	auto pDelta = std::make_unique<CSnapshotDelta>();
	// Type 1 gets a fixed size of 8 bytes, so its records carry no size. Items of type 1 in the
	// delta tests must therefore hold exactly two ints.
	pDelta->SetStaticsize(1, 8);
	return pDelta;
}

} // namespace

TEST(Snapshot, BuilderItemCountLimit)
{
	CSnapshotBuilder Builder;
	// Items without data cost only their 4-byte key, 4092 bytes for 1023 items, so the item count
	// is the limit reached here and not the data size.
	for(int i = 0; i < CSnapshot::MAX_ITEMS; i++)
		ASSERT_NE(Builder.NewItem(1, i, 0), nullptr) << i;
	EXPECT_EQ(Builder.NewItem(1, 2000, 0), nullptr);
	EXPECT_EQ(Builder.NumItems(), 1023);
}

TEST(Snapshot, BuilderDataLimitAndRefusedArguments)
{
	CSnapshotBuilder Builder;
	// An item costs its data plus 4 bytes for the key. 65532 + 4 is 65536, one int more than the
	// 65532 that fit.
	EXPECT_EQ(Builder.NewItem(1, 0, 65532), nullptr) << "would make 65536 bytes";
	EXPECT_EQ(Builder.NewItem(1, 0, -4), nullptr);
	EXPECT_EQ(Builder.NewItem(1, 0, 6), nullptr) << "not whole ints";
	EXPECT_EQ(Builder.NewItem(-1, 0, 4), nullptr);
	EXPECT_EQ(Builder.NewItem(0x8000, 0, 4), nullptr) << "key would turn negative";
	ASSERT_NE(Builder.NewItem(1, 0, 65528), nullptr) << "65532 bytes fit";
	EXPECT_EQ(Builder.NewItem(1, 1, 0), nullptr) << "a bare key would make 65536 bytes";

	CSnapBuffer Buffer;
	Buffer.m_Size = Builder.Finish(Buffer.Snap());
	// 8 bytes of header, 8 for the item's sorted key and offset, then the full item area.
	EXPECT_EQ(Buffer.m_Size, 8 + 8 + 65532);
	EXPECT_TRUE(Buffer.Snap()->IsValid(Buffer.m_Size));
}

TEST(Snapshot, FinishSortsByKeyInTheSerialisedForm)
{
	// The keys go in as 5, 3, 2 << 16 | 1, 4, 3. The item area holds five keys and five data ints,
	// 40 bytes in all.
	CSnapBuffer Buffer = Build({{0, 5, {50, 51}}, {0, 3, {30}}, {2, 1, {}}, {0, 4, {40}}, {0, 3, {31}}});
	const int *pInts = Buffer.Ints();
	ASSERT_EQ(Buffer.m_Size, 8 + 8 * 5 + 4 * 5 + 4 * 5);
	EXPECT_EQ(pInts[0], 40); // item area
	EXPECT_EQ(pInts[1], 5);
	EXPECT_EQ(std::vector<int>(pInts + 2, pInts + 7), (std::vector<int>{3, 3, 4, 5, 2 << 16 | 1}));
	// Offsets are in bytes from the start of the item area. The items of 8, 8, 8 and 12 bytes put
	// the following ones at 8, 16, 24 and 36.
	EXPECT_EQ(std::vector<int>(pInts + 7, pInts + 12), (std::vector<int>{0, 8, 16, 24, 36}));
	// Equal keys keep their insertion order.
	EXPECT_EQ(std::vector<int>(pInts + 12, pInts + 22), (std::vector<int>{3, 30, 3, 31, 4, 40, 5, 50, 51, 2 << 16 | 1}));

	const CSnapshot *pSnap = Buffer.Snap();
	// A size is the distance to the next offset less the key: 36 - 24 - 4 = 8. The last item
	// measures against the end of the area: 40 - 36 - 4 = 0.
	EXPECT_EQ(pSnap->GetItemSize(3), 8);
	EXPECT_EQ(pSnap->GetItemSize(4), 0);
	EXPECT_EQ(pSnap->GetItemIndex(0, 4), 2);
	EXPECT_EQ(pSnap->GetItemIndex(2, 1), 4);
	EXPECT_EQ(pSnap->GetItemIndex(2, 2), -1);
	EXPECT_EQ(pSnap->GetItemIndex(-1, 3), -1);
	EXPECT_EQ(pSnap->GetItemType(4), 2);
}

TEST(Snapshot, CrcIsTheWrappingSumOfDataWithoutKeys)
{
	CSnapBuffer Buffer = Build({{7, 9, {0x7fffffff, 2}}, {3, 1, {-5}}, {4, 4, {}}});
	// Done in unsigned, as 0x7fffffff + 2 would overflow an int. The sum passes 0x80000001 and
	// ends at 0x7ffffffc.
	EXPECT_EQ(Buffer.Snap()->Crc(), 0x7fffffffu + 2u - 5u);
	EXPECT_EQ(Build({}).Snap()->Crc(), 0u);
}

TEST(Snapshot, UuidTypesGetLocalNumbersAndDescriptions)
{
	CSnapshotBuilder Builder;
	ASSERT_NE(Builder.NewItem(1, 0, 4), nullptr);
	int *pEx = static_cast<int *>(Builder.NewItem(NETOBJTYPE_EX_OBJECT, 6, 4));
	ASSERT_NE(pEx, nullptr);
	*pEx = 77;
	ASSERT_NE(Builder.NewItem(NETEVENTTYPE_EX_EVENT, 2, 0), nullptr);
	ASSERT_NE(Builder.NewItem(NETOBJTYPE_EX_OBJECT, 7, 4), nullptr) << "a known type adds no description";
	// One plain item, two descriptions and three items of uuid types. Local type numbers count
	// down from 0x7fff, and a description is an item of type 0 whose id is that number, so its key
	// equals the number.
	EXPECT_EQ(Builder.NumItems(), 6);
	EXPECT_EQ(Builder.GetItem(1)->Key(), 0x7fff) << "description written at once";
	EXPECT_EQ(Builder.GetItem(2)->Key(), 0x7fff << 16 | 6);
	EXPECT_EQ(Builder.GetItem(3)->Key(), 0x7ffe);

	CSnapBuffer Buffer;
	Buffer.m_Size = Builder.Finish(Buffer.Snap());
	const CSnapshot *pSnap = Buffer.Snap();
	// Looked up by key, because Finish sorts and the insertion index no longer holds.
	const int Description = pSnap->GetItemIndexByKey(0x7fff);
	ASSERT_GE(Description, 0);
	ASSERT_EQ(pSnap->GetItemSize(Description), 16);
	const CUuid Uuid = UuidManager().GetUuid(NETOBJTYPE_EX_OBJECT);
	// The first byte is widened to unsigned before the shift, since a value of 0x80 or more would
	// not fit an int after moving up 24 bits.
	const int First = (int)((uint32_t)Uuid.m_aData[0] << 24 | Uuid.m_aData[1] << 16 | Uuid.m_aData[2] << 8 | Uuid.m_aData[3]);
	EXPECT_EQ(pSnap->GetItem(Description)->Data()[0], First) << "uuid bytes big-endian in each int";

	// The uuid type is translated to its local number through the description in the snapshot, and
	// GetItemType goes the other way.
	const int Index = pSnap->GetItemIndex(NETOBJTYPE_EX_OBJECT, 6);
	ASSERT_GE(Index, 0);
	EXPECT_EQ(pSnap->GetItem(Index)->Data()[0], 77);
	EXPECT_EQ(pSnap->GetItemType(Index), NETOBJTYPE_EX_OBJECT);
	EXPECT_EQ(pSnap->GetItemType(pSnap->GetItemIndex(NETEVENTTYPE_EX_EVENT, 2)), NETEVENTTYPE_EX_EVENT);
	EXPECT_EQ(pSnap->GetItemIndex(NETMSGTYPE_EX_MESSAGE, 0), -1) << "no description for that uuid";

	// The next snapshot starts with the descriptions of every known type.
	Builder.Init();
	// Init drops the items but not the types learned so far, so both descriptions are there before
	// anything is added.
	EXPECT_EQ(Builder.NumItems(), 2);
	EXPECT_EQ(Builder.GetItem(0)->Key(), 0x7fff);
	EXPECT_EQ(Builder.GetItem(1)->Key(), 0x7ffe);
}

TEST(Snapshot, ItemTypesWithoutKnownUuid)
{
	// A description of a uuid nobody registered, and a high type without one.
	CSnapBuffer Buffer = Build({{0, 0x7fff, {1, 2, 3, 4}}, {0x7fff, 1, {}}, {0x7ffe, 1, {}}});
	const CSnapshot *pSnap = Buffer.Snap();
	// Type 0x7fff has a description, but its uuid matches no registered type. Type 0x7ffe has
	// none, so its raw number comes back.
	EXPECT_EQ(pSnap->GetItemType(pSnap->GetItemIndex(0x7fff, 1)), UUID_UNKNOWN);
	EXPECT_EQ(pSnap->GetItemType(pSnap->GetItemIndex(0x7ffe, 1)), 0x7ffe);
}

TEST(Snapshot, NewUuidTypeIsRefusedWhenItsDescriptionDoesNotFit)
{
	CSnapshotBuilder Builder;
	ASSERT_NE(Builder.NewItem(1, 0, 65512), nullptr); // 65516 bytes used
	// The description needs 4 + 16 bytes, and 65516 + 20 is 65536, too much. The item alone would
	// have fitted with its 4 bytes, but it can't be read without the description, so neither is
	// added.
	EXPECT_EQ(Builder.NewItem(NETOBJTYPE_EX_OBJECT, 0, 0), nullptr);
	EXPECT_EQ(Builder.NumItems(), 1);
	Builder.Init();
	EXPECT_EQ(Builder.NumItems(), 0) << "the refused type was not registered";
}

TEST(Snapshot, InvalidateAndBuilderFromSnapshot)
{
	CSnapBuffer Buffer = Build({{0, 1, {9}}, {3, 1, {8}}, {3, 2, {7}}});
	CSnapshotBuilder Builder;
	// Loading a finished snapshot and finishing it again must give the same bytes, duplicates of
	// state such as offsets included.
	ASSERT_TRUE(Builder.Init(Buffer.Snap(), Buffer.m_Size));
	CSnapBuffer Copy;
	Copy.m_Size = Builder.Finish(Copy.Snap());
	EXPECT_TRUE(Copy == Buffer);
	EXPECT_EQ(*Builder.GetItemData(3 << 16 | 2), 7);
	EXPECT_EQ(Builder.GetItemData(3 << 16 | 3), nullptr);

	Buffer.Snap()->InvalidateItem(0);
	Buffer.Snap()->InvalidateItem(1);
	EXPECT_EQ(Buffer.Snap()->GetItemIndex(0, 1), 0) << "type 0 items stay";
	EXPECT_EQ(Buffer.Snap()->GetItemIndex(3, 1), -1);
	// An invalidated item keeps its place, so the indices behind it don't move.
	EXPECT_EQ(Buffer.Snap()->GetItemIndex(3, 2), 2);
}

TEST(Snapshot, CorruptSnapshotsAreInvalid)
{
	// As ints: area size 20, item count 2, two keys, then the offsets 0 and 8, then the items.
	// Each case below overwrites one of these ints, named by its index.
	const CSnapBuffer Good = Build({{1, 1, {1}}, {2, 1, {2, 3}}});
	ASSERT_TRUE(CSnapBuffer(Good).Snap()->IsValid(Good.m_Size));
	struct
	{
		int m_Index;
		int m_Value;
	} aCases[] = {
		{0, 1}, // data size no longer whole ints and not matching
		{0, 65536},
		{1, 1024},
		{1, -1},
		{2, 3 << 16}, // keys out of order
		{4, 4}, // first offset not 0
		{5, 2}, // offset not on an int
		{5, 0}, // first item without room for its key
		{5, 20}, // past the item area
		{5, -8},
	};
	for(const auto &Case : aCases)
	{
		CSnapBuffer Bad = Good;
		Bad.m_vInts[Case.m_Index] = Case.m_Value;
		EXPECT_FALSE(Bad.Snap()->IsValid(Bad.m_Size)) << Case.m_Index << " = " << Case.m_Value;
		CSnapshotBuilder Builder;
		// A builder given a bad snapshot refuses it and is left empty, with no items half loaded.
		EXPECT_FALSE(Builder.Init(Bad.Snap(), Bad.m_Size));
		EXPECT_EQ(Builder.NumItems(), 0);
	}
	// The size passed in must match the contents exactly, and 4 bytes don't even hold the header.
	EXPECT_FALSE(CSnapBuffer(Good).Snap()->IsValid(Good.m_Size - 4));
	EXPECT_FALSE(CSnapBuffer(Good).Snap()->IsValid(4));
}

TEST(SnapshotDelta, RecordsForAddedChangedRemovedAndUnchanged)
{
	auto pDelta = NewDelta(); // type 1 has 8 static bytes
	CSnapBuffer From = Build({{1, 1, {10, 11}}, {1, 2, {20, 21}}, {70, 3, {30}}, {5, 4, {}}});

	EXPECT_TRUE(DeltaInts(*pDelta, From, From).empty()) << "identical snapshots";

	CSnapBuffer Removed = Build({{1, 1, {10, 11}}, {1, 2, {20, 21}}, {5, 4, {}}});
	// The header is the number of removed keys, the number of updated items and a 0. The removed
	// keys follow, then the updates.
	EXPECT_EQ(DeltaInts(*pDelta, From, Removed), (std::vector<int>{1, 0, 0, 70 << 16 | 3}));

	CSnapBuffer Changed = Build({{1, 1, {10, 11}}, {1, 2, {20, 25}}, {70, 3, {29}}, {5, 4, {}}});
	// An update is type, id, the size in ints where needed, then new minus old: 21 to 25 gives 4,
	// 30 to 29 gives -1. Unchanged items are left out altogether.
	EXPECT_EQ(DeltaInts(*pDelta, From, Changed), (std::vector<int>{0, 2, 0, 1, 2, 0, 4, 70, 3, 1, -1}))
		<< "all differences, zeros included; size only where the type has no static one";

	CSnapBuffer Added = Build({{1, 1, {10, 11}}, {1, 2, {20, 21}}, {70, 3, {30}}, {5, 4, {}}, {64, 9, {1, 2}}, {1, 9, {3, 4}}});
	// New items carry their values as they are. They come in key order, so type 1 precedes type 64
	// although it was built last.
	EXPECT_EQ(DeltaInts(*pDelta, From, Added), (std::vector<int>{0, 2, 0, 1, 9, 3, 4, 64, 9, 2, 1, 2}))
		<< "type 64 and up always carry the size";

	for(CSnapBuffer *pTo : {&Removed, &Changed, &Added})
	{
		CSnapBuffer Out;
		EXPECT_EQ(Unpack(*pDelta, From, DeltaInts(*pDelta, From, *pTo), &Out), pTo->m_Size);
		EXPECT_TRUE(Out == *pTo);
	}
}

TEST(SnapshotDelta, EmptyDeltaAppliesAsNoChange)
{
	auto pDelta = NewDelta();
	CSnapBuffer From = Build({{1, 1, {10, 11}}, {6, 2, {3}}});
	const int *pEmpty = static_cast<const int *>(pDelta->EmptyDelta());
	// Four ints, one more than the header needs. Unpacking has to accept the extra one and give
	// back the old snapshot.
	ASSERT_EQ(pDelta->EmptyDeltaSize(), 16);
	const std::vector<int> vEmpty(pEmpty, pEmpty + 4);
	EXPECT_EQ(vEmpty, std::vector<int>(4, 0));
	CSnapBuffer Out;
	EXPECT_EQ(Unpack(*pDelta, From, vEmpty, &Out), From.m_Size);
	EXPECT_TRUE(Out == From);
}

TEST(SnapshotDelta, ItemWhoseSizeChangedIsSentWhole)
{
	auto pDelta = NewDelta();
	CSnapBuffer From = Build({{70, 1, {5, 6}}, {70, 2, {7}}});
	CSnapBuffer To = Build({{70, 1, {5, 6, 7}}, {70, 2, {7}}});
	// A difference needs equal sizes, so going from two ints to three is sent as a removal of the
	// key plus a new item with the values 5, 6, 7.
	EXPECT_EQ(DeltaInts(*pDelta, From, To), (std::vector<int>{1, 1, 0, 70 << 16 | 1, 70, 1, 3, 5, 6, 7}));
	CSnapBuffer Out;
	EXPECT_EQ(Unpack(*pDelta, From, DeltaInts(*pDelta, From, To), &Out), To.m_Size);
	EXPECT_TRUE(Out == To);
}

TEST(SnapshotDelta, RandomRoundTripsOfManyItems)
{
	auto pDelta = NewDelta();
	// A fixed seed, so a failing round comes out the same on the next run.
	std::mt19937 Rng(1234);
	auto RandomSnapshot = [&Rng]() {
		// Items come and go, change type and size; types interleave by id.
		std::vector<CItemSpec> vItems;
		// At most 1000 items, which stays below the builder's limit of 1023.
		for(int Id = 0; Id < 1000 * 16; Id += 16)
		{
			if(Rng() % 3 == 0)
				continue;
			const int Type = Id % 64 == 0 ? 1 : 70 + (int)(Rng() % 2);
			// Type 1 must keep its two ints to match the static size set in NewDelta.
			const int Count = Type == 1 ? 2 : 1 + (int)(Rng() % 3);
			std::vector<int> vData(Count);
			// Mostly 0 to 2, so that many values repeat between snapshots. One in four is a random
			// 32-bit value, which makes differences wrap around.
			for(int &Value : vData)
				Value = Rng() % 4 == 0 ? (int)Rng() : (int)(Rng() % 3);
			vItems.push_back({Type, Id, vData});
		}
		return Build(vItems);
	};
	for(int Round = 0; Round < 10; Round++)
	{
		CSnapBuffer From = RandomSnapshot();
		CSnapBuffer To = RandomSnapshot();
		CSnapBuffer Out;
		ASSERT_EQ(Unpack(*pDelta, From, DeltaInts(*pDelta, From, To), &Out), To.m_Size);
		EXPECT_TRUE(Out == To);
		EXPECT_EQ(Out.Snap()->Crc(), To.Snap()->Crc());
		EXPECT_TRUE(DeltaInts(*pDelta, To, To).empty());
	}
}

TEST(SnapshotDelta, MalformedDeltasAreRefused)
{
	auto pDelta = NewDelta();
	CSnapBuffer From = Build({{1, 1, {10, 11}}, {70, 2, {20}}});
	// 1024 new items without data, each one well formed. Only their number is too large for a
	// snapshot.
	std::vector<int> vTooMany = {0, 1024, 0};
	for(int i = 0; i < 1024; i++)
		vTooMany.insert(vTooMany.end(), {70, 100 + i, 0});
	// Bad counts, types and ids give ERROR_MALFORMED, a record that ends before its size
	// ERROR_SIZE_MISSING, and sizes that don't fit ERROR_DATA. The size 0x40000000 is there
	// because times 4 it wraps to 0 in 32 bits and would slip past a check made after multiplying.
	const struct
	{
		std::vector<int> m_vDelta;
		int m_Result;
	} aCases[] = {
		{{0, 0}, CSnapshotDelta::ERROR_MALFORMED},
		{{-1, 0, 0}, CSnapshotDelta::ERROR_MALFORMED},
		{{0, -1, 0}, CSnapshotDelta::ERROR_MALFORMED},
		{{2, 0, 0, 1 << 16 | 1}, CSnapshotDelta::ERROR_MALFORMED},
		{{0x7fffffff, 0, 0}, CSnapshotDelta::ERROR_MALFORMED},
		{{0, 1, 0}, CSnapshotDelta::ERROR_MALFORMED},
		{{0, 1, 0, 70}, CSnapshotDelta::ERROR_MALFORMED},
		{{0, 1, 0, -1, 2, 1, 0}, CSnapshotDelta::ERROR_MALFORMED},
		{{0, 1, 0, 0x8000, 2, 1, 0}, CSnapshotDelta::ERROR_MALFORMED},
		{{0, 1, 0, 70, 0x10000, 1, 0}, CSnapshotDelta::ERROR_MALFORMED},
		{{0, 1, 0, 70, 2}, CSnapshotDelta::ERROR_SIZE_MISSING},
		{{0, 1, 0, 70, 2, -1}, CSnapshotDelta::ERROR_DATA},
		{{0, 1, 0, 70, 2, 2, 5}, CSnapshotDelta::ERROR_DATA},
		{{0, 1, 0, 70, 2, 0x40000000}, CSnapshotDelta::ERROR_DATA},
		{{0, 1, 0, 1, 5, 7}, CSnapshotDelta::ERROR_DATA}, // static size cut
		{{0, 1, 0, 70, 2, 2, 5, 6}, CSnapshotDelta::ERROR_DATA}, // diff of another size
		{{0, 2, 0, 70, 9, 1, 5, 70, 9, 2, 5, 6}, CSnapshotDelta::ERROR_DATA}, // repeated key, other size
		{vTooMany, CSnapshotDelta::ERROR_DATA},
	};
	for(const auto &Case : aCases)
	{
		CSnapBuffer Out;
		EXPECT_EQ(Unpack(*pDelta, From, Case.m_vDelta, &Out), Case.m_Result) << "case " << &Case - aCases;
	}

	// A deleted key sent again is a new item, not a difference.
	CSnapBuffer Out;
	// The old value of this key is 20. Removals are applied first, so 5 and 6 are taken as they
	// stand; as a difference the first would have given 25.
	ASSERT_GT(Unpack(*pDelta, From, {1, 1, 0, 70 << 16 | 2, 70, 2, 2, 5, 6}, &Out), 0);
	EXPECT_TRUE(Out == Build({{1, 1, {10, 11}}, {70, 2, {5, 6}}}));
}

TEST(SnapshotDelta, UnpackCountsStatistics)
{
	auto pDelta = NewDelta();
	CSnapBuffer From = Build({{1, 1, {10, 11}}});
	// Type 1 changed by 0 and 100 (two coded bytes), type 70 new with one int.
	CSnapBuffer Out;
	ASSERT_GT(Unpack(*pDelta, From, {0, 2, 0, 1, 1, 0, 100, 70, 3, 1, 9}, &Out), 0);
	// Counted in bits: an unchanged int costs 1, and the 100 costs two bytes. The new item below
	// counts its int as four plain bytes.
	EXPECT_EQ(pDelta->GetDataRate(1), 1u + 8u * 2u);
	EXPECT_EQ(pDelta->GetDataUpdates(1), 1u);
	EXPECT_EQ(pDelta->GetDataRate(70), 8u * 4u);
	EXPECT_EQ(pDelta->GetDataUpdates(70), 1u);
}

TEST(SnapshotStorage, AddGetAndPurge)
{
	CSnapshotStorage Storage;
	std::vector<CSnapBuffer> vSnaps;
	// Each snapshot has as many data ints as its tick, so the size returned by Get already tells
	// which one was found.
	for(int Tick = 1; Tick <= 5; Tick++)
		vSnaps.push_back(Build({{1, Tick, std::vector<int>(Tick, Tick)}}));
	// Only tick 3 asks for the second, separate copy.
	for(int Tick = 1; Tick <= 5; Tick++)
		Storage.Add(Tick, Tick * 1000, vSnaps[Tick - 1].m_Size, vSnaps[Tick - 1].Snap(), Tick == 3);

	int64_t Tagtime = 0;
	CSnapshot *pSnap = nullptr;
	CSnapshot *pAlt = nullptr;
	ASSERT_EQ(Storage.Get(3, &Tagtime, &pSnap, &pAlt), vSnaps[2].m_Size);
	EXPECT_EQ(Tagtime, 3000);
	EXPECT_EQ(memcmp(pSnap, vSnaps[2].Snap(), vSnaps[2].m_Size), 0);
	ASSERT_NE(pAlt, nullptr);
	EXPECT_NE(pAlt, pSnap);
	EXPECT_EQ(memcmp(pAlt, vSnaps[2].Snap(), vSnaps[2].m_Size), 0);
	// Outputs that aren't wanted may be null. pAlt still points at the copy of tick 3, so Get has
	// to set it to null itself.
	EXPECT_EQ(Storage.Get(4, nullptr, nullptr, &pAlt), vSnaps[3].m_Size);
	EXPECT_EQ(pAlt, nullptr);
	EXPECT_EQ(Storage.Get(9, nullptr, nullptr, nullptr), -1);

	// The given tick is kept and only older ones go. The new first entry must not point back at a
	// removed one.
	Storage.PurgeUntil(3);
	EXPECT_EQ(Storage.Get(2, nullptr, nullptr, nullptr), -1);
	EXPECT_EQ(Storage.Get(3, nullptr, nullptr, nullptr), vSnaps[2].m_Size);
	ASSERT_NE(Storage.m_pFirst, nullptr);
	EXPECT_EQ(Storage.m_pFirst->m_Tick, 3);
	EXPECT_EQ(Storage.m_pFirst->m_pPrev, nullptr);

	// A tick beyond the newest empties the list. Both ends must become null, or the Add that
	// follows would link to a freed entry.
	Storage.PurgeUntil(100);
	EXPECT_EQ(Storage.m_pFirst, nullptr);
	EXPECT_EQ(Storage.m_pLast, nullptr);
	Storage.Add(7, 0, vSnaps[0].m_Size, vSnaps[0].Snap(), false);
	EXPECT_EQ(Storage.Get(7, nullptr, nullptr, nullptr), vSnaps[0].m_Size);
	EXPECT_EQ(Storage.m_pFirst, Storage.m_pLast);

	Storage.PurgeAll();
	EXPECT_EQ(Storage.Get(7, nullptr, nullptr, nullptr), -1);
	EXPECT_EQ(Storage.m_pLast, nullptr);
}
