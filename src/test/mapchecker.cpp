/*
 * Checks the list that ties map names to their contents. Row builds list rows in their binary
 * form, and the fixture writes one real map and takes its hashes, so that a test can make rows
 * that match the file or differ from it. A name without a row passes whatever its contents, while
 * a listed name needs a row that agrees with the file. The rows added last are searched first,
 * which the test on row order depends on.
 */
#include "test_helpers.h"

#include <base/system.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/mapchecker.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// One list row: name, big-endian CRC and size, SHA-256.
static std::vector<unsigned char> Row(const char *pName, unsigned Crc, unsigned Size, const SHA256_SUM &Sha256)
{
	// Starts out as zeros, which pad a name shorter than its eight bytes.
	std::vector<unsigned char> vRow(CMapChecker::ROW_SIZE);
	for(int i = 0; i < 8 && pName[i]; i++)
		vRow[i] = pName[i];
	for(int i = 0; i < 4; i++)
	{
		// The highest byte goes first: 0x12345678 is stored as 12 34 56 78. The CRC takes bytes 8
		// to 11 and the size 12 to 15.
		vRow[8 + i] = (Crc >> (24 - 8 * i)) & 0xff;
		vRow[12 + i] = (Size >> (24 - 8 * i)) & 0xff;
	}
	mem_copy(&vRow[16], Sha256.data, sizeof(Sha256.data));
	return vRow;
}

class MapCheckerTest : public ::testing::Test
{
protected:
	CTempDir m_Dir;
	std::unique_ptr<IStorage> m_pStorage;
	// Hashes of the real file, from which the tests build matching rows, or others by adding 1 to
	// the CRC.
	SHA256_SUM m_Sha256;
	unsigned m_Crc;
	unsigned m_Size;

	void SetUp() override
	{
		m_pStorage.reset(CreateTestStorage(m_Dir));
		ASSERT_TRUE(m_pStorage);
		// The listed file lies in a sub-folder of "maps".
		ASSERT_TRUE(m_pStorage->CreateFolder("maps", IStorage::TYPE_SAVE));
		ASSERT_TRUE(m_pStorage->CreateFolder("maps/race", IStorage::TYPE_SAVE));
		ASSERT_TRUE(CMapBuilder(4, 4).Save(m_pStorage.get(), "maps/race/track.map"));
		ASSERT_TRUE(m_pStorage->CalculateHashes("maps/race/track.map", IStorage::TYPE_SAVE, &m_Sha256, &m_Crc, &m_Size));
	}
};

TEST_F(MapCheckerTest, EmptyBuiltinListPassesEveryMap)
{
	const CMapChecker Checker;
	EXPECT_TRUE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/track.map", IStorage::TYPE_ALL));
	// The file does not exist, and the name passes all the same, because without a row there is
	// nothing to compare.
	EXPECT_TRUE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/missing.map", IStorage::TYPE_ALL));
	EXPECT_TRUE(Checker.IsMapValid("track", 1, 2));
}

TEST_F(MapCheckerTest, ListedNamePassesOnlyWithListedContents)
{
	const SHA256_SUM Other = {{1}};
	// Right name and size, but a different CRC and SHA-256.
	std::vector<unsigned char> vRows = Row("track", m_Crc + 1, m_Size, Other);
	CMapChecker Checker;
	Checker.AddList(vRows.data(), 1);
	EXPECT_FALSE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/track.map", IStorage::TYPE_ALL));
	EXPECT_FALSE(Checker.IsMapValid("track", m_Crc, m_Size));
	// Names that are not listed, or that the list cannot hold, pass unread.
	EXPECT_TRUE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/other.map", IStorage::TYPE_ALL));
	EXPECT_TRUE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/track", IStorage::TYPE_ALL));
	EXPECT_TRUE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps.d/track", IStorage::TYPE_ALL));
	// The name "tracking" begins with the listed "track" but must not count as it.
	EXPECT_TRUE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/tracking.map", IStorage::TYPE_ALL));

	// A second row of the name with the file's contents lets it pass.
	const std::vector<unsigned char> vMatching = Row("track", m_Crc, m_Size, m_Sha256);
	Checker.AddList(vMatching.data(), 1);
	EXPECT_TRUE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/track.map", IStorage::TYPE_ALL));
	// The folder in the path plays no part in the look-up of the name.
	EXPECT_TRUE(Checker.ReadAndValidateMap(m_pStorage.get(), "track.map", IStorage::TYPE_ALL));
	EXPECT_TRUE(Checker.IsMapValid("track", m_Crc, m_Size));

	// Going back to the built-in list drops the added rows.
	Checker.SetBuiltinList();
	// Only the row that differs is added again, so a refusal proves that the matching one is gone.
	Checker.AddList(vRows.data(), 1);
	EXPECT_FALSE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/track.map", IStorage::TYPE_ALL));
	Checker.Clear();
	EXPECT_TRUE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/track.map", IStorage::TYPE_ALL));
}

TEST_F(MapCheckerTest, RowsOfOneNameEndAtTheNextName)
{
	// Each row goes in front, so the list reads: track (other CRC), zzz, track (matching).
	std::vector<unsigned char> vRows = Row("track", m_Crc, m_Size, m_Sha256);
	for(const std::vector<unsigned char> &vRow : {Row("zzz", 0, 0, m_Sha256), Row("track", m_Crc + 1, m_Size, m_Sha256)})
		vRows.insert(vRows.end(), vRow.begin(), vRow.end());
	CMapChecker Checker;
	Checker.AddList(vRows.data(), 3);
	// The search begins at the front row, whose CRC differs, and ends at zzz. The matching row
	// behind it is not reached.
	EXPECT_FALSE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/track.map", IStorage::TYPE_ALL));
	const std::vector<unsigned char> vMatching = Row("track", m_Crc, m_Size, m_Sha256);
	// Goes in front of the others and thus joins the first run of track rows.
	Checker.AddList(vMatching.data(), 1);
	EXPECT_TRUE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/track.map", IStorage::TYPE_ALL));

	// Names are cut to seven characters.
	const std::vector<unsigned char> vLong = Row("trackless", 0, 0, m_Sha256);
	Checker.Clear();
	Checker.AddList(vLong.data(), 1);
	// Row stores "trackles", of which "trackle" is compared. A name without a row would pass, so
	// the refusal shows that this one was found.
	EXPECT_FALSE(Checker.ReadAndValidateMap(m_pStorage.get(), "maps/trackle.map", IStorage::TYPE_ALL));
}
