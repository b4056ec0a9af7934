/*
 * Checks the map builder from three sides: a text description parsed into layers, cells set
 * directly in code, and the command-line tool. Built maps are saved to a temporary folder and read
 * back, either through the engine map, which expands the main tiles, or through the plain data
 * file reader, which shows them as stored. FindLayer picks a layer by its flag and Cells gives
 * typed access to one of its data blocks. The same description feeds the parser test and the tool
 * test, so a change to it affects the cell numbers expected below.
 */
#include "test_helpers.h"

#include <base/system.h>
#include <engine/shared/datafile.h>
#include <engine/shared/map.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/mapitems.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The game grid sets the size: its widest row has 4 cells and it has 2 rows. Later grids may be
// smaller, and blank rows count, so the t after one blank row and one space lands in cell 1 * 4 +
// 1 = 5. In a key line the first # is the key itself and a later one starts a comment, while in a
// grid # is a cell.
static const char s_aAllLayers[] =
	"# every layer once\n"
	"setting sv_hit 0\n"
	"setting tune gravity 0.5\n"
	"layer game\n"
	"key # 1      # solid\n"
	"key @ entity 1\n"
	"key r 60 8\n"
	"grid\n"
	"####\n"
	"#@r\n"
	"end\n"
	"\n"
	"layer front\n"
	"key f 9 3\n"
	"grid\n"
	"   f\n"
	"end\n"
	"layer tele\n"
	"key t 4 26\n"
	"grid\n"
	"\n"
	" t\n"
	"end\n"
	"layer speedup\n"
	"key s 30 5 28 -90\n"
	"grid\n"
	"s\n"
	"end\n"
	"layer switch\n"
	"key w 7 24 2 9\n"
	"grid\n"
	"  w\n"
	"end\n"
	"layer tune\n"
	"key u 3 68\n"
	"grid\n"
	"\n"
	"   u\n"
	"end\n";

class MapBuilderTest : public ::testing::Test
{
protected:
	// Declared before the storage, so the folder is removed only after the storage is gone.
	CTempDir m_Dir;
	std::unique_ptr<IStorage> m_pStorage;

	void SetUp() override
	{
		m_pStorage.reset(CreateTestStorage(m_Dir));
		ASSERT_TRUE(m_pStorage);
	}
};

// The layer item of the map that carries the flag.
static const CMapItemLayerTilemap *FindLayer(IMap *pMap, int Flag)
{
	int Start, Num;
	pMap->GetType(MAPITEMTYPE_LAYER, &Start, &Num);
	// GetType gives the index of the first layer and their number, so the range ends before Start
	// + Num.
	for(int i = Start; i < Start + Num; i++)
	{
		const CMapItemLayerTilemap *pLayer = static_cast<const CMapItemLayerTilemap *>(pMap->GetItem(i, nullptr, nullptr));
		// The size is tested first, because a shorter item may end before m_Flags. The flag must
		// match as a whole, not as one bit among others.
		if(pMap->GetItemSize(i) >= (int)sizeof(CMapItemLayerTilemap) && pLayer->m_Flags == Flag)
			return pLayer;
	}
	return nullptr;
}

// The caller names the tile type that belongs to the block. A block of the wrong size is reported
// without stopping, since the fatal ASSERT macros need a function that returns void.
template<class TTILE>
static const TTILE *Cells(IMap *pMap, const CMapItemLayerTilemap *pLayer, int DataIndex)
{
	EXPECT_EQ(pMap->GetDataSize(DataIndex), pLayer->m_Width * pLayer->m_Height * (int)sizeof(TTILE));
	return static_cast<const TTILE *>(pMap->GetData(DataIndex));
}

TEST_F(MapBuilderTest, DescriptionBecomesEveryLayer)
{
	char aError[128] = "";
	const CMapBuilder Builder = CMapBuilder::Parse(s_aAllLayers, aError, sizeof(aError));
	ASSERT_TRUE(Builder.IsValid()) << aError;
	ASSERT_TRUE(Builder.Save(m_pStorage.get(), "all.map"));
	std::unique_ptr<IEngineMap> pMap(CreateEngineMap());
	ASSERT_TRUE(pMap->Load("all.map", m_pStorage.get()));

	int Start, Num;
	pMap->GetType(MAPITEMTYPE_GROUP, &Start, &Num);
	ASSERT_EQ(Num, 1);
	const CMapItemGroup *pGroup = static_cast<const CMapItemGroup *>(pMap->GetItem(Start, nullptr, nullptr));
	// The game layer and the five special ones.
	EXPECT_EQ(pGroup->m_NumLayers, 6);
	EXPECT_EQ(pGroup->m_ParallaxX, 100);

	const CMapItemLayerTilemap *pGame = FindLayer(pMap.get(), TILESLAYERFLAG_GAME);
	ASSERT_TRUE(pGame);
	EXPECT_EQ(pGame->m_Version, 4);
	EXPECT_EQ(pGame->m_Width, 4);
	EXPECT_EQ(pGame->m_Height, 2);
	const CTile *pTiles = Cells<CTile>(pMap.get(), pGame, pGame->m_Data);
	EXPECT_EQ(pTiles[3].m_Index, 1);
	// Second row, second cell: 1 * 4 + 1 = 5. An entity number is stored with ENTITY_OFFSET added.
	EXPECT_EQ(pTiles[5].m_Index, ENTITY_OFFSET + 1);
	EXPECT_EQ(pTiles[6].m_Index, 60);
	EXPECT_EQ(pTiles[6].m_Flags, 8);
	// The second row has only three characters, so its fourth cell is left empty.
	EXPECT_EQ(pTiles[7].m_Index, 0);

	const CMapItemLayerTilemap *apLayers[5];
	// This order fixes which entry of apLayers is which further down: 0 front, 1 tele, 2 speedup,
	// 3 switch, 4 tune.
	const int aFlags[5] = {TILESLAYERFLAG_FRONT, TILESLAYERFLAG_TELE, TILESLAYERFLAG_SPEEDUP, TILESLAYERFLAG_SWITCH, TILESLAYERFLAG_TUNE};
	for(int i = 0; i < 5; i++)
	{
		apLayers[i] = FindLayer(pMap.get(), aFlags[i]);
		ASSERT_TRUE(apLayers[i]);
		EXPECT_EQ(apLayers[i]->m_Width, 4);
		EXPECT_EQ(apLayers[i]->m_Height, 2);
		// The main tiles of a special layer are empty.
		EXPECT_EQ(Cells<CTile>(pMap.get(), apLayers[i], apLayers[i]->m_Data)[0].m_Index, 0);
	}
	// A special layer has its cells in a block of its own, named by a field such as m_Front or
	// m_Tele, and not in m_Data.
	const CTile *pFront = Cells<CTile>(pMap.get(), apLayers[0], apLayers[0]->m_Front);
	EXPECT_EQ(pFront[3].m_Index, 9);
	EXPECT_EQ(pFront[3].m_Flags, 3);
	EXPECT_EQ(pFront[3].m_Skip, 0);
	const CTeleTile *pTele = Cells<CTeleTile>(pMap.get(), apLayers[1], apLayers[1]->m_Tele);
	EXPECT_EQ(pTele[5].m_Number, 4);
	EXPECT_EQ(pTele[5].m_Type, 26);
	const CSpeedupTile *pSpeedup = Cells<CSpeedupTile>(pMap.get(), apLayers[2], apLayers[2]->m_Speedup);
	// The fields of a speedup key come in this order: force, top speed, type and angle, and the
	// angle may be negative.
	EXPECT_EQ(pSpeedup[0].m_Force, 30);
	EXPECT_EQ(pSpeedup[0].m_MaxSpeed, 5);
	EXPECT_EQ(pSpeedup[0].m_Type, 28);
	EXPECT_EQ(pSpeedup[0].m_Angle, -90);
	const CSwitchTile *pSwitch = Cells<CSwitchTile>(pMap.get(), apLayers[3], apLayers[3]->m_Switch);
	// A switch key gives number, type, flags and delay, in that order.
	EXPECT_EQ(pSwitch[2].m_Number, 7);
	EXPECT_EQ(pSwitch[2].m_Type, 24);
	EXPECT_EQ(pSwitch[2].m_Flags, 2);
	EXPECT_EQ(pSwitch[2].m_Delay, 9);
	const CTuneTile *pTune = Cells<CTuneTile>(pMap.get(), apLayers[4], apLayers[4]->m_Tune);
	EXPECT_EQ(pTune[7].m_Number, 3);
	EXPECT_EQ(pTune[7].m_Type, 68);

	const CMapItemInfo *pInfo = static_cast<const CMapItemInfo *>(pMap->FindItem(MAPITEMTYPE_INFO, 0));
	ASSERT_TRUE(pInfo);
	const char *pSettings = static_cast<const char *>(pMap->GetData(pInfo->m_Settings));
	// Settings lie one after the other, each ended by a zero byte. The sizeof counts the inner and
	// the final zero: 8 + 1 + 16 + 1 = 26 bytes.
	ASSERT_EQ(pMap->GetDataSize(pInfo->m_Settings), (int)sizeof("sv_hit 0\0tune gravity 0.5"));
	// The length is passed along because a string made from the pointer alone would stop at the
	// first zero byte.
	EXPECT_EQ(std::string(pSettings, sizeof("sv_hit 0\0tune gravity 0.5")), std::string("sv_hit 0\0tune gravity 0.5", sizeof("sv_hit 0\0tune gravity 0.5")));
}

TEST_F(MapBuilderTest, OnlyTheMainTilesAreRunLengthCoded)
{
	CMapBuilder Builder(300, 2);
	// The last of the 600 cells, 1 * 300 + 299 = 599, so all cells before it form one long empty
	// stretch.
	Builder.SetTile(299, 1, 1);
	Builder.SetCell(MAPLAYER_FRONT, 0, 0, {5});
	Builder.SetCell(MAPLAYER_TELE, 0, 0, {1, 26});
	ASSERT_TRUE(Builder.Save(m_pStorage.get(), "runs.map"));

	// Read as stored: no layer expansion.
	CDataFileReader Reader;
	ASSERT_TRUE(Reader.Open(m_pStorage.get(), "runs.map", IStorage::TYPE_ALL));
	int Start, Num;
	Reader.GetType(MAPITEMTYPE_LAYER, &Start, &Num);
	// Only the layers that were given a cell are written, besides the game layer.
	ASSERT_EQ(Num, 3);
	const CMapItemLayerTilemap *pGame = static_cast<const CMapItemLayerTilemap *>(Reader.GetItem(Start, nullptr, nullptr));
	EXPECT_EQ(Reader.GetItemSize(Start), 92);
	// 599 empty tiles in runs of at most 256, then the solid one.
	const CTile *pStored = static_cast<const CTile *>(Reader.GetData(pGame->m_Data));
	// The empty stretch takes three stored tiles, 256 + 256 + 87 = 599, and the solid tile is the
	// fourth.
	ASSERT_EQ(Reader.GetDataSize(pGame->m_Data), 4 * (int)sizeof(CTile));
	EXPECT_EQ(pStored[0].m_Skip, 255);
	EXPECT_EQ(pStored[1].m_Skip, 255);
	// A run of n tiles is stored with skip n - 1, so the remaining 87 give 86.
	EXPECT_EQ(pStored[2].m_Skip, 599 - 2 * 256 - 1);
	EXPECT_EQ(pStored[3].m_Index, 1);
	EXPECT_EQ(pStored[3].m_Skip, 0);

	const CMapItemLayerTilemap *pFront = static_cast<const CMapItemLayerTilemap *>(Reader.GetItem(Start + 1, nullptr, nullptr));
	EXPECT_EQ(pFront->m_Flags, TILESLAYERFLAG_FRONT);
	// The front cells are stored one by one: 600 tiles of four bytes, with no runs.
	EXPECT_EQ(Reader.GetDataSize(pFront->m_Front), 600 * 4);
	const CMapItemLayerTilemap *pTele = static_cast<const CMapItemLayerTilemap *>(Reader.GetItem(Start + 2, nullptr, nullptr));
	EXPECT_EQ(pTele->m_Flags, TILESLAYERFLAG_TELE);
	EXPECT_EQ(Reader.GetDataSize(pTele->m_Tele), 600 * 2);
	// A block the layer does not have is marked by -1, since 0 would be a valid data index.
	EXPECT_EQ(pTele->m_Front, -1);
}

TEST(MapBuilder, BadDescriptionsNameTheirLine)
{
	struct CCase
	{
		const char *m_pText;
		const char *m_pError;
	};
	// Lines are counted from 1. A fault seen only at the end of the text, such as a missing grid,
	// gets the number of the last line, which is 0 for an empty text.
	const CCase aCases[] = {
		{"", "line 0: no game layer grid"},
		{"layer game\ngrid\nend\n", "line 3: no game layer grid"},
		{"layer front\n", "line 1: the game layer must come first"},
		{"layer water\n", "line 1: unknown layer"},
		{"key # 1\n", "line 1: a key or grid outside a layer"},
		{"layer game\nlayer game\n", "line 2: a layer given twice"},
		{"layer game\nkey \n", "line 2: a key needs one character"},
		{"layer game\nkey # 1 0 0\n", "line 2: wrong number of fields"},
		{"layer game\nkey # 256\n", "line 2: a field is not a number in its range"},
		{"layer game\nkey # x\n", "line 2: a field is not a number in its range"},
		{"layer game\nkey # entity 65\n", "line 2: an entity needs its number"},
		{"layer game\ngrid\n#\n", "line 3: a grid without its end"},
		{"layer game\nstone\n", "line 2: unknown line"},
		{"setting\n", "line 1: an empty setting"},
		{"layer game\ngrid\n#\nend\n", "line 3: a cell without a key"},
		{"layer game\nkey # 1\ngrid\n##\nend\nlayer tele\nkey t entity 1\n", "line 7: entities are game or front tiles"},
		{"layer game\nkey # 1\ngrid\n##\nend\nlayer front\nkey # 1\ngrid\n###\nend\n", "line 9: a row wider than the game layer"},
		{"layer game\nkey # 1\ngrid\n##\nend\nlayer front\ngrid\n\n\nend\n", "line 8: more rows than the game layer"},
	};
	for(const CCase &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pText);
		// A new, empty buffer for each case, so a message left by the one before cannot match.
		char aError[128] = "";
		EXPECT_FALSE(CMapBuilder::Parse(Case.m_pText, aError, sizeof(aError)).IsValid());
		EXPECT_STREQ(aError, Case.m_pError);
	}
}

TEST_F(MapBuilderTest, ToolPrintsTheHashesOfTheMapItWrote)
{
	const std::string Description = m_Dir.File("course.txt");
	IOFILE File = io_open(Description.c_str(), IOFLAG_WRITE);
	ASSERT_TRUE(File);
	// Leaves out the zero byte that ends the string literal.
	io_write(File, s_aAllLayers, sizeof(s_aAllLayers) - 1);
	io_close(File);

	// Lies in the folder behind m_pStorage, so the map can be loaded below by its bare name.
	const std::string Output = m_Dir.File("course.map");
	int ExitCode;
	const std::string Printed = RunCommand(std::string(QM_MAP_BUILDER_BINARY) + " '" + Description + "' '" + Output + "'", &ExitCode);
	EXPECT_EQ(ExitCode, 0);

	std::unique_ptr<IEngineMap> pMap(CreateEngineMap());
	ASSERT_TRUE(pMap->Load("course.map", m_pStorage.get()));
	const SHA256_SUM Sha256 = pMap->Sha256();
	char aSha256[SHA256_MAXSTRSIZE];
	sha256_to_hex(&Sha256, aSha256, sizeof(aSha256));
	char aCrc[16];
	// Padded to eight digits, as a CRC with leading zeros would otherwise not match the output of
	// the tool.
	str_format(aCrc, sizeof(aCrc), "%08x", pMap->Crc());
	EXPECT_EQ(Printed, Output + " sha256 is " + aSha256 + "\n" + Output + " crc is " + aCrc + "\n");

	// Standard error is discarded, so the empty string speaks for standard output alone: no hashes
	// are printed when the description cannot be read.
	EXPECT_EQ(RunCommand(std::string(QM_MAP_BUILDER_BINARY) + " '" + m_Dir.File("missing.txt") + "' '" + Output + "' 2>/dev/null", &ExitCode), "");
	EXPECT_NE(ExitCode, 0);
}
