/*
 * Checks how CMapLayers finds the groups, the game layer and the special layers of a map. A test
 * describes a map with CMapBuilder or, for unusual shapes, with CLayerFile; Load writes it to a
 * temporary storage, reads it back through the engine's map and calls Init. The tests then compare
 * the pointers and fields that m_Layers reports with the items of the loaded map. Init can be
 * called again with another map, and two tests rely on that.
 */
#include "test_helpers.h"

#include <engine/kernel.h>
#include <engine/shared/datafile.h>
#include <engine/shared/map.h>
#include <engine/shared/mapbuilder.h>
#include <engine/storage.h>
#include <game/layers.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The two sizes differ, so a swapped width and height would show in the check of the game layer's
// width.
static const int WIDTH = 3;
static const int HEIGHT = 2;

// A map put together item by item, for layer shapes the builder never writes.
class CLayerFile
{
public:
	CDataFileWriter m_Writer;
	int m_NumLayers = 0;
	int m_NumGroups = 0;
	// Empty plain tiles, which every tile layer needs as its main data.
	int m_EmptyTiles;

	CLayerFile()
	{
		const int Version = 1;
		m_Writer.AddItem(MAPITEMTYPE_VERSION, 0, sizeof(Version), &Version);
		const std::vector<CTile> vTiles(WIDTH * HEIGHT, CTile{0, 0, 0, 0});
		// The returned data index goes into each tilemap, so the layers of a file share this one
		// block.
		m_EmptyTiles = m_Writer.AddData(vTiles.size() * sizeof(CTile), vTiles.data());
	}
	// A version 3 tilemap (stored plain) with every special data index unset.
	CMapItemLayerTilemap Tilemap(int Flags, int Version = 3) const
	{
		// The three name words are -1 as well, because in older versions a special index can lie
		// there.
		CMapItemLayerTilemap Tilemap = {{0, LAYERTYPE_TILES, 0}, Version, WIDTH, HEIGHT, Flags, {255, 255, 255, 255}, -1, 0, -1,
			m_EmptyTiles, {-1, -1, -1}, -1, -1, -1, -1, -1};
		return Tilemap;
	}
	int AddLayer(const void *pItem, int Size)
	{
		// Layers are numbered from 0 in the order they are added. Groups refer to them by this
		// number, and the fixture's Layer(n) finds them by it.
		m_Writer.AddItem(MAPITEMTYPE_LAYER, m_NumLayers, Size, pItem);
		return m_NumLayers++;
	}
	int AddLayer(const CMapItemLayerTilemap &Tilemap) { return AddLayer(&Tilemap, sizeof(Tilemap)); }
	// The layer range in the passed group is overwritten, so callers can leave it 0. A smaller
	// Size stores a shortened item.
	void AddGroup(CMapItemGroup Group, int StartLayer, int NumLayers, int Size = sizeof(CMapItemGroup))
	{
		Group.m_StartLayer = StartLayer;
		Group.m_NumLayers = NumLayers;
		m_Writer.AddItem(MAPITEMTYPE_GROUP, m_NumGroups++, Size, &Group);
	}
	// A version 3 group without offset or clipping and with parallax 100, which are the values a
	// game group is expected to end up with.
	void AddPlainGroup(int StartLayer, int NumLayers) { AddGroup({3, 0, 0, 100, 100, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}}, StartLayer, NumLayers); }
};

// A data file read as it is stored, for maps the engine's map refuses.
class CPlainMap : public IMap
{
public:
	// The test has to open this reader before the map is given to Init, since the overrides only
	// forward to it.
	CDataFileReader m_Reader;

	void *GetData(int Index) override { return m_Reader.GetData(Index); }
	int GetDataSize(int Index) const override { return m_Reader.GetDataSize(Index); }
	void *GetDataWords(int Index) override { return m_Reader.GetDataWords(Index); }
	void UnloadData(int Index) override { m_Reader.UnloadData(Index); }
	void *GetItem(int Index, int *pType, int *pId) override { return m_Reader.GetItem(Index, pType, pId); }
	int GetItemSize(int Index) const override { return m_Reader.GetItemSize(Index); }
	void GetType(int Type, int *pStart, int *pNum) const override { m_Reader.GetType(Type, pStart, pNum); }
	void *FindItem(int Type, int Id) override { return m_Reader.FindItem(Type, Id); }
	int NumItems() const override { return m_Reader.NumItems(); }
};

// Members are destroyed in reverse order: the layers go before the map they point into, and the
// map and the storage before the directory.
class LayersTest : public ::testing::Test
{
protected:
	CTempDir m_Dir;
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IEngineMap> m_pMap;
	CMapLayers m_Layers;

	void SetUp() override
	{
		m_pStorage.reset(CreateTestStorage(m_Dir));
		ASSERT_TRUE(m_pStorage);
		m_pMap.reset(CreateEngineMap());
	}

	// Takes the file by non-const reference, because writing it out changes the writer. Finish has
	// to come before Load, so that the map reads a complete file.
	void Load(CLayerFile &File)
	{
		ASSERT_TRUE(File.m_Writer.OpenFile(m_pStorage.get(), "layers.map"));
		ASSERT_EQ(File.m_Writer.Finish(), 0);
		ASSERT_TRUE(m_pMap->Load("layers.map", m_pStorage.get()));
		// The map is passed directly, so no kernel is needed.
		m_Layers.Init(nullptr, m_pMap.get());
	}

	void Load(const CMapBuilder &Builder)
	{
		ASSERT_TRUE(Builder.Save(m_pStorage.get(), "built.map"));
		ASSERT_TRUE(m_pMap->Load("built.map", m_pStorage.get()));
		m_Layers.Init(nullptr, m_pMap.get());
	}

	// The layer item of layer number n.
	CMapItemLayerTilemap *Layer(int n) { return reinterpret_cast<CMapItemLayerTilemap *>(m_Layers.GetLayer(n)); }
};

TEST_F(LayersTest, ConstructedEmpty)
{
	// No Init is called on this object: the counts must be 0 and each getter must give null.
	const CMapLayers Layers;
	EXPECT_EQ(Layers.NumGroups(), 0);
	EXPECT_EQ(Layers.NumLayers(), 0);
	EXPECT_EQ(Layers.Map(), nullptr);
	EXPECT_EQ(Layers.GameGroup(), nullptr);
	EXPECT_EQ(Layers.GameLayer(), nullptr);
	EXPECT_EQ(Layers.TeleLayer(), nullptr);
	EXPECT_EQ(Layers.GetGroup(0), nullptr);
	EXPECT_EQ(Layers.GetLayer(0), nullptr);
}

TEST_F(LayersTest, FindsEveryLayerOfABuiltMap)
{
	CMapBuilder Builder(WIDTH, HEIGHT);
	// The builder brings the game layer itself, so the loop starts at the front layer and the
	// total still comes to NUM_MAPLAYERS.
	for(int Layer = MAPLAYER_FRONT; Layer < NUM_MAPLAYERS; Layer++)
		Builder.AddLayer(Layer);
	Load(Builder);

	ASSERT_EQ(m_Layers.NumGroups(), 1);
	ASSERT_EQ(m_Layers.NumLayers(), NUM_MAPLAYERS);
	EXPECT_EQ(m_Layers.Map(), m_pMap.get());
	EXPECT_EQ(m_Layers.GameGroup(), m_Layers.GetGroup(0));
	ASSERT_NE(m_Layers.GameLayer(), nullptr);
	EXPECT_EQ(m_Layers.GameLayer()->m_Flags, TILESLAYERFLAG_GAME);
	EXPECT_EQ(m_Layers.GameLayer()->m_Width, WIDTH);
	const std::pair<const CMapItemLayerTilemap *, int> aSpecials[] = {{m_Layers.FrontLayer(), TILESLAYERFLAG_FRONT},
		{m_Layers.TeleLayer(), TILESLAYERFLAG_TELE}, {m_Layers.SpeedupLayer(), TILESLAYERFLAG_SPEEDUP},
		{m_Layers.SwitchLayer(), TILESLAYERFLAG_SWITCH}, {m_Layers.TuneLayer(), TILESLAYERFLAG_TUNE}};
	for(const auto &Special : aSpecials)
	{
		// The flag is printed to tell which of the special layers is missing.
		ASSERT_NE(Special.first, nullptr) << Special.second;
		EXPECT_EQ(Special.first->m_Flags, Special.second);
	}
	// There is one group, so index 1 is the first one past the end. Such indices, and negative
	// ones, must give null.
	EXPECT_EQ(m_Layers.GetGroup(1), nullptr);
	EXPECT_EQ(m_Layers.GetLayer(NUM_MAPLAYERS), nullptr);
	EXPECT_EQ(m_Layers.GetLayer(-1), nullptr);
}

TEST_F(LayersTest, AMapWithoutSpecialLayersHasOnlyTheGameLayer)
{
	Load(CMapBuilder(WIDTH, HEIGHT));
	EXPECT_NE(m_Layers.GameLayer(), nullptr);
	EXPECT_EQ(m_Layers.TeleLayer(), nullptr);
	EXPECT_EQ(m_Layers.SpeedupLayer(), nullptr);
	EXPECT_EQ(m_Layers.FrontLayer(), nullptr);
	EXPECT_EQ(m_Layers.SwitchLayer(), nullptr);
	EXPECT_EQ(m_Layers.TuneLayer(), nullptr);
}

TEST_F(LayersTest, GameGroupLosesOffsetParallaxAndClipping)
{
	CLayerFile File;
	File.AddLayer(File.Tilemap(TILESLAYERFLAG_GAME));
	File.AddLayer(File.Tilemap(TILESLAYERFLAG_GAME));
	File.AddLayer(File.Tilemap(0));
	// Clipping is cleared only from version 2 on; the last game layer wins.
	File.AddGroup({1, 5, 6, 50, 60, 0, 0, 1, 7, 8, 9, 10, {0, 0, 0}}, 0, 1);
	// Three groups with one layer each: a version 1 group and a version 2 group with a game layer,
	// and a version 2 group without one.
	File.AddGroup({2, 5, 6, 50, 60, 0, 0, 1, 7, 8, 9, 10, {0, 0, 0}}, 1, 1);
	File.AddGroup({2, 5, 6, 50, 60, 0, 0, 1, 7, 8, 9, 10, {0, 0, 0}}, 2, 1);
	Load(File);

	// Puts the nine fields into one vector, so that a single comparison covers them and a failure
	// prints them all.
	auto Fields = [](const CMapItemGroup *pGroup) {
		return std::vector<int>({pGroup->m_OffsetX, pGroup->m_OffsetY, pGroup->m_ParallaxX, pGroup->m_ParallaxY,
			pGroup->m_UseClipping, pGroup->m_ClipX, pGroup->m_ClipY, pGroup->m_ClipW, pGroup->m_ClipH});
	};
	EXPECT_EQ(m_Layers.GameGroup(), m_Layers.GetGroup(1));
	EXPECT_EQ(m_Layers.GameLayer(), Layer(1));
	// This group is reset although it isn't the final game group, because it held a game layer
	// when Init came past it. Only its clipping values stay.
	EXPECT_EQ(Fields(m_Layers.GetGroup(0)), std::vector<int>({0, 0, 100, 100, 1, 7, 8, 9, 10}));
	EXPECT_EQ(Fields(m_Layers.GetGroup(1)), std::vector<int>({0, 0, 100, 100, 0, 0, 0, 0, 0}));
	// Without a game layer the group keeps all its values.
	EXPECT_EQ(Fields(m_Layers.GetGroup(2)), std::vector<int>({5, 6, 50, 60, 1, 7, 8, 9, 10}));
}

TEST_F(LayersTest, OldTilemapsHaveTheirSpecialIndicesMoved)
{
	CLayerFile File;
	File.AddLayer(File.Tilemap(TILESLAYERFLAG_GAME));
	// Version 2 keeps the tele index at offset 60, the first name word.
	CMapItemLayerTilemap Old = File.Tilemap(TILESLAYERFLAG_TELE, 2);
	// The two numbers tell the places apart: after Init m_Tele must be 42, taken from the name
	// word, and the 7 must be gone.
	Old.m_aName[0] = 42;
	Old.m_Tele = 7;
	File.AddLayer(Old);
	CMapItemLayerTilemap Current = File.Tilemap(TILESLAYERFLAG_SPEEDUP, 3);
	// The reverse case: a version 3 layer must keep 9 as its index and 42 in its name. Moving the
	// indices here as well would overwrite valid data.
	Current.m_aName[1] = 42;
	Current.m_Speedup = 9;
	File.AddLayer(Current);
	File.AddPlainGroup(0, 3);
	Load(File);

	ASSERT_EQ(m_Layers.TeleLayer(), Layer(1));
	EXPECT_EQ(m_Layers.TeleLayer()->m_Tele, 42);
	ASSERT_EQ(m_Layers.SpeedupLayer(), Layer(2));
	EXPECT_EQ(m_Layers.SpeedupLayer()->m_Speedup, 9);
	EXPECT_EQ(m_Layers.SpeedupLayer()->m_aName[1], 42);
}

TEST_F(LayersTest, LaterLayerWinsAndOnlyReadableTilemapsCount)
{
	CLayerFile File;
	File.AddLayer(File.Tilemap(TILESLAYERFLAG_GAME));
	File.AddLayer(File.Tilemap(TILESLAYERFLAG_FRONT));
	// One layer can carry several flags. It replaces layer 1 as the front layer and is the tune
	// layer at the same time.
	File.AddLayer(File.Tilemap(TILESLAYERFLAG_FRONT | TILESLAYERFLAG_TUNE));
	// A quad layer carrying flag bits is no tile layer.
	const int aQuads[] = {0, 3, TILESLAYERFLAG_SWITCH, 0, 0, 0, 0, TILESLAYERFLAG_SWITCH};
	File.AddLayer(aQuads, sizeof(aQuads));
	// A tilemap item that ends before its tele index.
	const CMapItemLayerTilemap Short = File.Tilemap(TILESLAYERFLAG_TELE);
	// The size ends right before m_Tele, so the stored item has the tele flag but no index to go
	// with it, and it must not be taken as the tele layer.
	File.AddLayer(&Short, offsetof(CMapItemLayerTilemap, m_Tele));
	File.AddPlainGroup(0, 5);
	Load(File);

	EXPECT_EQ(m_Layers.FrontLayer(), Layer(2));
	EXPECT_EQ(m_Layers.TuneLayer(), Layer(2));
	EXPECT_EQ(m_Layers.SwitchLayer(), nullptr);
	EXPECT_EQ(m_Layers.TeleLayer(), nullptr);
	EXPECT_EQ(m_Layers.GameLayer(), Layer(0));
}

TEST_F(LayersTest, AMapWithoutAGameLayerLeavesNone)
{
	CLayerFile File;
	File.AddLayer(File.Tilemap(TILESLAYERFLAG_GAME));
	File.AddPlainGroup(0, 1);
	Load(File);
	// Makes sure that there is an old pointer which the second Init has to clear.
	ASSERT_NE(m_Layers.GameLayer(), nullptr);

	// A second map without one must not keep the first map's pointers. The
	// engine's map refuses to load it, so it is read as stored.
	CLayerFile Other;
	Other.AddLayer(Other.Tilemap(TILESLAYERFLAG_FRONT));
	Other.AddPlainGroup(0, 1);
	ASSERT_TRUE(Other.m_Writer.OpenFile(m_pStorage.get(), "other.map"));
	ASSERT_EQ(Other.m_Writer.Finish(), 0);
	EXPECT_FALSE(m_pMap->Load("other.map", m_pStorage.get()));
	CPlainMap Plain;
	ASSERT_TRUE(Plain.m_Reader.Open(m_pStorage.get(), "other.map", IStorage::TYPE_ALL));
	// The second Init on the same object must start from nothing: the game layer and group become
	// null, and the front layer comes from the new file.
	m_Layers.Init(nullptr, &Plain);
	EXPECT_EQ(m_Layers.GameLayer(), nullptr);
	EXPECT_EQ(m_Layers.GameGroup(), nullptr);
	EXPECT_EQ(m_Layers.FrontLayer(), Layer(0));
}

TEST_F(LayersTest, TheMapComesFromTheKernelOnlyWhenNoneIsGiven)
{
	ASSERT_TRUE(CMapBuilder(WIDTH, HEIGHT).Save(m_pStorage.get(), "built.map"));
	ASSERT_TRUE(m_pMap->Load("built.map", m_pStorage.get()));
	std::unique_ptr<IKernel> pKernel(CreateKernel());
	ASSERT_TRUE(pKernel->RegisterInterface("map", static_cast<IMap *>(m_pMap.get())));

	// Without a map argument, Init asks the kernel for the interface registered as "map".
	m_Layers.Init(pKernel.get(), nullptr);
	EXPECT_EQ(m_Layers.Map(), m_pMap.get());
	EXPECT_NE(m_Layers.GameLayer(), nullptr);

	std::unique_ptr<IEngineMap> pOther(CreateEngineMap());
	// This map was never loaded and so has no layers. If Init preferred the kernel's map, a game
	// layer would be found here.
	m_Layers.Init(pKernel.get(), pOther.get());
	EXPECT_EQ(m_Layers.Map(), pOther.get());
	EXPECT_EQ(m_Layers.GameLayer(), nullptr);
}
