/*
 * Checks how a map file is loaded: run-length tiles are expanded, malformed or oversized files are
 * refused, and a failed load leaves the former map in place. CRawMap and TileLayer put files
 * together item by item, the fixture saves them to a temporary folder and loads them from there,
 * and TilesOf copies out the tiles for comparison. AddAllInOneGroup comes after the layers, since
 * it takes the layer count reached so far. The last test loads a map from the data folder of the
 * build and counts its tiles by index.
 */
#include "test_helpers.h"

#include <base/system.h>
#include <engine/kernel.h>
#include <engine/shared/datafile.h>
#include <engine/shared/map.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/mapitems.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Compares m_Skip and m_Reserved too, so a tile that still carries its run length after loading
// differs from the plain tile expected. The vector comparisons in EXPECT_EQ rely on this operator.
static bool operator==(const CTile &A, const CTile &B)
{
	return A.m_Index == B.m_Index && A.m_Flags == B.m_Flags && A.m_Skip == B.m_Skip && A.m_Reserved == B.m_Reserved;
}

// Copies the block into a vector, so a comparison covers the number of tiles as well as their
// contents. When GetData returns null the result is an empty vector.
static std::vector<CTile> TilesOf(IMap *pMap, int DataIndex)
{
	const CTile *pTiles = static_cast<const CTile *>(pMap->GetData(DataIndex));
	if(!pTiles)
		return {};
	// GetDataSize counts bytes, so 32 bytes become 8 tiles of four bytes.
	return std::vector<CTile>(pTiles, pTiles + pMap->GetDataSize(DataIndex) / sizeof(CTile));
}

// Fields not set here stay zero. The sizes go in unchecked, which lets the tests ask for zero,
// negative or huge layers.
static CMapItemLayerTilemap TileLayer(int Version, int Width, int Height, int Data)
{
	CMapItemLayerTilemap Tilemap = {};
	Tilemap.m_Layer.m_Type = LAYERTYPE_TILES;
	Tilemap.m_Version = Version;
	Tilemap.m_Width = Width;
	Tilemap.m_Height = Height;
	Tilemap.m_Flags = TILESLAYERFLAG_GAME;
	Tilemap.m_Data = Data;
	return Tilemap;
}

// A map file put together item by item, for shapes the builder never writes.
class CRawMap
{
public:
	CDataFileWriter m_Writer;
	// Serves as the ID of the next layer item and as the count that AddAllInOneGroup writes into
	// the group.
	int m_NumLayers = 0;

	// Starts the file with its version item. A case that wants none, or a different one, calls
	// m_Writer.Init() and begins again.
	CRawMap(int Version = 1)
	{
		m_Writer.AddItem(MAPITEMTYPE_VERSION, 0, sizeof(Version), &Version);
	}
	// Returns the index of the new data block, counted from 0 in the order of adding. That index
	// belongs in the m_Data of a layer.
	int AddTiles(const std::vector<CTile> &vTiles)
	{
		return m_Writer.AddData(vTiles.size() * sizeof(CTile), vTiles.data());
	}
	// Takes the size apart from the item, so a layer can be written shorter than its struct.
	void AddLayer(const void *pItem, int Size)
	{
		m_Writer.AddItem(MAPITEMTYPE_LAYER, m_NumLayers++, Size, pItem);
	}
	void AddLayer(const CMapItemLayerTilemap &Tilemap) { AddLayer(&Tilemap, sizeof(Tilemap)); }
	// A Size below that of the struct cuts its last fields off in the file. The range is not
	// compared with the layers added, so it may start at -1 or run past the end.
	void AddGroup(int StartLayer, int NumLayers, int Size = sizeof(CMapItemGroup))
	{
		CMapItemGroup Group = {};
		Group.m_Version = 3;
		Group.m_StartLayer = StartLayer;
		Group.m_NumLayers = NumLayers;
		m_Writer.AddItem(MAPITEMTYPE_GROUP, 0, Size, &Group);
	}
	void AddAllInOneGroup() { AddGroup(0, m_NumLayers); }
	// Finish is reached only if the file could be opened, and returns 0 on success.
	bool Save(IStorage *pStorage, const char *pName)
	{
		return m_Writer.OpenFile(pStorage, pName) && m_Writer.Finish() == 0;
	}
};

class MapTest : public ::testing::Test
{
protected:
	// Members are destroyed in reverse order: the map goes first, then the storage, and the folder
	// last.
	CTempDir m_Dir;
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IEngineMap> m_pMap;

	void SetUp() override
	{
		m_pStorage.reset(CreateTestStorage(m_Dir));
		// A fatal failure in SetUp keeps the test body from running, so the tests can use the
		// storage without checking it.
		ASSERT_TRUE(m_pStorage);
		m_pMap.reset(CreateEngineMap());
	}

	bool SaveAndLoad(CRawMap &Raw, const char *pName = "test.map")
	{
		return Raw.Save(m_pStorage.get(), pName) && m_pMap->Load(pName, m_pStorage.get());
	}
};

TEST_F(MapTest, VersionFourLayersExpandToPlainTiles)
{
	CRawMap Raw;
	// One tile repeated six times; runs then zero fill; a run cut at the end.
	Raw.AddLayer(TileLayer(4, 3, 2, Raw.AddTiles({{5, 8, 5, 0}})));
	Raw.AddLayer(TileLayer(4, 4, 2, Raw.AddTiles({{1, 0, 2, 0}, {2, 3, 0, 0}})));
	Raw.AddLayer(TileLayer(4, 2, 1, Raw.AddTiles({{3, 0, 9, 0}, {4, 0, 0, 0}})));
	// Version 3 keeps its data as stored.
	Raw.AddLayer(TileLayer(3, 2, 1, Raw.AddTiles({{7, 0, 4, 0}, {8, 1, 0, 9}})));
	Raw.AddAllInOneGroup();
	ASSERT_TRUE(SaveAndLoad(Raw));

	// A skip of 5 means five further copies, so one stored tile yields 1 + 5 = 6 and fills the 3 *
	// 2 layer. The expanded copies carry a skip of 0.
	const CTile Five = {5, 8, 0, 0};
	EXPECT_EQ(TilesOf(m_pMap.get(), 0), std::vector<CTile>(6, Five));
	// Skip 2 gives three tiles of index 1, then comes one of index 2, and the remaining 4 of the 8
	// cells are zero.
	EXPECT_EQ(TilesOf(m_pMap.get(), 1), std::vector<CTile>({{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {2, 3, 0, 0}, {}, {}, {}, {}}));
	// Skip 9 asks for ten tiles, but the layer has two cells. The run stops there and the second
	// stored tile is not used.
	EXPECT_EQ(TilesOf(m_pMap.get(), 2), std::vector<CTile>({{3, 0, 0, 0}, {3, 0, 0, 0}}));
	EXPECT_EQ(TilesOf(m_pMap.get(), 3), std::vector<CTile>({{7, 0, 4, 0}, {8, 1, 0, 9}}));
	// The size reported is that of the expanded tiles, 32 bytes, not the 8 bytes stored.
	EXPECT_EQ(m_pMap->GetDataSize(1), 4 * 2 * 4);
}

TEST_F(MapTest, BadMapsFailToLoad)
{
	struct CCase
	{
		const char *m_pName;
		std::function<void(CRawMap *)> m_Build;
	};
	const CTile Tile = {1, 0, 0, 0};
	const CCase aCases[] = {
		{"no version item", [&](CRawMap *p) { p->m_Writer.Init(); }},
		{"version 2", [&](CRawMap *p) { const int Version = 2; p->m_Writer.Init(); p->m_Writer.AddItem(MAPITEMTYPE_VERSION, 0, sizeof(Version), &Version); }},
		{"short version item", [&](CRawMap *p) { p->m_Writer.Init(); p->m_Writer.AddItem(MAPITEMTYPE_VERSION, 0, 0, nullptr); }},
		{"short group", [&](CRawMap *p) { p->AddLayer(TileLayer(4, 1, 1, p->AddTiles({Tile}))); p->AddGroup(0, 1, 24); }},
		{"group past the layers", [&](CRawMap *p) { p->AddLayer(TileLayer(4, 1, 1, p->AddTiles({Tile}))); p->AddGroup(1, 1); }},
		{"negative group start", [&](CRawMap *p) { p->AddLayer(TileLayer(4, 1, 1, p->AddTiles({Tile}))); p->AddGroup(-1, 1); }},
		{"short layer", [&](CRawMap *p) { const int Flags = 0; p->AddLayer(&Flags, sizeof(Flags)); p->AddGroup(0, 1); }},
		{"short tile layer", [&](CRawMap *p) { const CMapItemLayerTilemap Tilemap = TileLayer(4, 1, 1, p->AddTiles({Tile})); p->AddLayer(&Tilemap, 56); p->AddGroup(0, 1); }},
		{"zero width", [&](CRawMap *p) { p->AddLayer(TileLayer(4, 0, 1, p->AddTiles({Tile}))); p->AddGroup(0, 1); }},
		{"negative height", [&](CRawMap *p) { p->AddLayer(TileLayer(3, 1, -1, p->AddTiles({Tile}))); p->AddGroup(0, 1); }},
		{"short version 3 tiles", [&](CRawMap *p) { p->AddLayer(TileLayer(3, 2, 1, p->AddTiles({Tile}))); p->AddGroup(0, 1); }},
		{"missing tile data", [&](CRawMap *p) { p->AddLayer(TileLayer(4, 2, 1, 5)); p->AddGroup(0, 1); }},
		{"no layers", [&](CRawMap *) {}},
		{"no game layer", [&](CRawMap *p) {
			 CMapItemLayerTilemap Tilemap = TileLayer(4, 1, 1, p->AddTiles({Tile}));
			 // The group and its one layer are sound here; only the game flag is absent.
			 Tilemap.m_Flags = TILESLAYERFLAG_FRONT;
			 p->AddLayer(Tilemap);
			 p->AddGroup(0, 1);
		 }},
		{"shared tiles of two sizes", [&](CRawMap *p) {
			 // One block cannot be expanded to both 16 and 4 tiles, so two layers of different
			 // sizes may not share it.
			 const int Data = p->AddTiles({Tile});
			 p->AddLayer(TileLayer(4, 4, 4, Data));
			 p->AddLayer(TileLayer(4, 2, 2, Data));
			 p->AddGroup(0, 2);
		 }},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CRawMap Raw;
		Case.m_Build(&Raw);
		EXPECT_FALSE(SaveAndLoad(Raw));
		// The map object is reused through the loop and keeps an earlier map when a load fails, so
		// this also shows that no earlier case got loaded.
		EXPECT_FALSE(m_pMap->IsLoaded());
	}
}

// Version 4 layers of the given sizes, each stored as one tile.
static void AddExpandingLayers(CRawMap *pRaw, const std::vector<std::pair<int, int>> &vSizes)
{
	// Each layer gets a data block of its own, as a block shared between different sizes would be
	// refused for that reason instead.
	for(const std::pair<int, int> &Size : vSizes)
		pRaw->AddLayer(TileLayer(4, Size.first, Size.second, pRaw->AddTiles({{1, 0, 0, 0}})));
	pRaw->AddAllInOneGroup();
}

TEST_F(MapTest, HugeLayersAreRefusedWithTheirMessage)
{
	struct CCase
	{
		const char *m_pName;
		std::vector<std::pair<int, int>> m_vSizes;
		const char *m_pMessage;
	};
	// 40000 * 40000 * 4 is 6400000000, past a 32-bit int, and the second product, 1.6e19, is even
	// past a signed 64-bit one. 20000 * 20000 * 4 still fits an int, so it meets the limit on
	// expanded bytes instead.
	const CCase aCases[] = {
		{"integer overflow", {{40000, 40000}}, "map layer too big (40000 * 40000 * 4 causes an integer overflow)"},
		{"overflow of the byte count", {{2000000000, 2000000000}}, "map layer too big (2000000000 * 2000000000 * 4 causes an integer overflow)"},
		{"one layer", {{20000, 20000}}, "map tiles too big (1600000000 bytes expanded, at most 268435456)"},
		// The first two reach the limit exactly and still expand.
		{"layers together", {{8192, 4096}, {4096, 8192}, {1, 1}}, "map tiles too big (268435460 bytes expanded, at most 268435456)"},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pName);
		CRawMap Raw;
		AddExpandingLayers(&Raw, Case.m_vSizes);
		// Has to exist before the load, whose message it records.
		CLogCapture Capture;
		EXPECT_FALSE(SaveAndLoad(Raw));
		EXPECT_TRUE(Capture.HasMessage("engine", Case.m_pMessage));
		EXPECT_FALSE(m_pMap->IsLoaded());
	}
}

TEST_F(MapTest, FailedLoadKeepsTheLoadedMap)
{
	CMapBuilder Builder(5, 3);
	Builder.SetTile(2, 1, 1);
	ASSERT_TRUE(Builder.Save(m_pStorage.get(), "good.map"));
	ASSERT_TRUE(m_pMap->Load("good.map", m_pStorage.get()));
	int Start, Num;
	m_pMap->GetType(MAPITEMTYPE_LAYER, &Start, &Num);
	ASSERT_EQ(Num, 1);
	const CMapItemLayerTilemap *pLayer = static_cast<const CMapItemLayerTilemap *>(m_pMap->GetItem(Start, nullptr, nullptr));
	// These pointers lead into the loaded map's own memory. They are kept over the failing loads
	// below to show that nothing is moved or freed.
	const CTile *pTiles = static_cast<const CTile *>(m_pMap->GetData(pLayer->m_Data));
	const SHA256_SUM Sha256 = m_pMap->Sha256();
	const unsigned Crc = m_pMap->Crc();

	// Each of these fails at a different stage: open, version, layer, all layers.
	CRawMap BadVersion(2);
	ASSERT_TRUE(BadVersion.Save(m_pStorage.get(), "version.map"));
	CRawMap BadLayer;
	BadLayer.AddLayer(TileLayer(4, 40000, 40000, BadLayer.AddTiles({})));
	BadLayer.AddAllInOneGroup();
	ASSERT_TRUE(BadLayer.Save(m_pStorage.get(), "layer.map"));
	CRawMap BadTiles;
	// Either layer alone stays within the limit: 8192 * 8192 * 4 is exactly 268435456 bytes. Only
	// the 4194304 bytes of the first layer push the sum over it.
	AddExpandingLayers(&BadTiles, {{1024, 1024}, {8192, 8192}});
	ASSERT_TRUE(BadTiles.Save(m_pStorage.get(), "tiles.map"));
	for(const char *pName : {"missing.map", "version.map", "layer.map", "tiles.map"})
	{
		SCOPED_TRACE(pName);
		EXPECT_FALSE(m_pMap->Load(pName, m_pStorage.get()));
		EXPECT_TRUE(m_pMap->IsLoaded());
		// Read through the pointers the game would hold; ASan catches a freed block.
		EXPECT_EQ(pLayer->m_Width, 5);
		// Row 1, column 2 of a map five wide, the tile set through the builder above.
		EXPECT_EQ(pTiles[1 * 5 + 2].m_Index, 1);
		EXPECT_EQ(m_pMap->GetData(pLayer->m_Data), pTiles);
		EXPECT_EQ(sha256_compare(m_pMap->Sha256(), Sha256), 0);
		EXPECT_EQ(m_pMap->Crc(), Crc);
	}

	m_pMap->Unload();
	EXPECT_FALSE(m_pMap->IsLoaded());
	// Without a map the CRC reads as all ones, not zero.
	EXPECT_EQ(m_pMap->Crc(), 0xffffffffu);
	EXPECT_EQ(m_pMap->NumItems(), 0);
}

TEST_F(MapTest, LoadWithoutStorageAsksTheKernel)
{
	ASSERT_TRUE(CMapBuilder(2, 2).Save(m_pStorage.get(), "kernel.map"));
	// The map is in no kernel yet, so there is nowhere to get a storage from.
	EXPECT_FALSE(m_pMap->Load("kernel.map", nullptr));

	std::unique_ptr<IKernel> pKernel(CreateKernel());
	ASSERT_TRUE(pKernel->RegisterInterface("enginemap", m_pMap.get()));
	ASSERT_TRUE(pKernel->RegisterInterface("map", static_cast<IMap *>(m_pMap.get())));
	// Now there is a kernel, but it holds no storage, and the load must still fail cleanly.
	EXPECT_FALSE(m_pMap->Load("kernel.map", nullptr));
	ASSERT_TRUE(pKernel->RegisterInterface("storage", m_pStorage.get()));
	EXPECT_TRUE(m_pMap->Load("kernel.map", nullptr));
	EXPECT_EQ(pKernel->RequestInterface<IMap>("map")->NumItems(), m_pMap->NumItems());
}

TEST(DefaultMap, BuiltMapLoadsAsARaceCourse)
{
	CTempDir Dir;
	const std::string Data = std::string(QM_BINARY_DIR) + "/data";
	std::unique_ptr<IStorage> pStorage(CreateTestStorage(Dir, Data.c_str()));
	ASSERT_TRUE(pStorage);
	// Tells a data folder that was not built apart from a map that does not load.
	ASSERT_TRUE(fs_is_directory((Data + "/mapres").c_str()));
	std::unique_ptr<IEngineMap> pMap(CreateEngineMap());
	ASSERT_TRUE(pMap->Load("maps/Vantor 4.map", pStorage.get()));

	int Start, Num;
	pMap->GetType(MAPITEMTYPE_LAYER, &Start, &Num);
	ASSERT_GE(Num, 1);
	const CMapItemLayerTilemap *pGame = static_cast<const CMapItemLayerTilemap *>(pMap->GetItem(Start, nullptr, nullptr));
	ASSERT_EQ(pGame->m_Flags, TILESLAYERFLAG_GAME);
	// One counter for each value a tile index of one byte can take.
	std::vector<int> vCounts(256);
	for(const CTile &Tile : TilesOf(pMap.get(), pGame->m_Data))
		vCounts[Tile.m_Index]++;
	EXPECT_EQ(vCounts[ENTITY_OFFSET + 1], 1); // spawn
	EXPECT_GT(vCounts[1], 0); // solid
	EXPECT_GT(vCounts[9], 0); // freeze
	EXPECT_GT(vCounts[33], 0); // start
	EXPECT_GT(vCounts[34], 0); // finish
	// The border is solid all around.
	const std::vector<CTile> vTiles = TilesOf(pMap.get(), pGame->m_Data);
	for(int x = 0; x < pGame->m_Width; x++)
		EXPECT_EQ(vTiles[(pGame->m_Height - 1) * pGame->m_Width + x].m_Index, 1);
	for(int y = 0; y < pGame->m_Height; y++)
		EXPECT_EQ(vTiles[y * pGame->m_Width].m_Index, 1);
}
