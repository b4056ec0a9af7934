#include "test_helpers.h"

#include <base/system.h>
#include <engine/shared/filecollection.h>
#include <engine/shared/storage.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

// A storage whose save path is a temporary folder holding "demos/auto".
class FileCollection : public ::testing::Test
{
protected:
	CTempDir m_Dir;
	std::unique_ptr<IStorage> m_pStorage;
	std::string m_Folder;
	CFileCollection m_Collection;

	void SetUp() override
	{
		const std::string Bin = m_Dir.File("bin");
		const std::string Save = m_Dir.File("save");
		fs_make_dir(Bin.c_str());
		fs_make_dir(Save.c_str());
		std::ofstream(Bin + "/storage.cfg") << "add_path " << Save << "\n";
		const std::string Program = Bin + "/quillmoor-server";
		const char *apArgv[] = {Program.c_str()};
		// The test's working folder holds no storage.cfg, so the one beside the program is read.
		ASSERT_NE(access("storage.cfg", F_OK), 0);
		m_pStorage.reset(CreateStorage("Quillmoor", IStorage::KIND_SERVER, 1, apArgv));
		ASSERT_TRUE(m_pStorage);
		m_Folder = Save + "/demos/auto";
	}

	std::string Path(const std::string &Name) const { return m_Folder + "/" + Name; }
	void Touch(const std::string &Name) const { std::ofstream(Path(Name)) << "demo"; }
	bool Exists(const std::string &Name) const { return access(Path(Name).c_str(), F_OK) == 0; }
	static std::string Name(int Second) { return "autorecord_2024-01-02_03-04-" + std::string(Second < 10 ? "0" : "") + std::to_string(Second) + ".demo"; }
	static int64_t Stamp(int Second) { return 0x20240102030400 + (Second / 10) * 16 + Second % 10; }
	void Init(int Max) { m_Collection.Init(m_pStorage.get(), "demos/auto", "autorecord", ".demo", Max); }
};

TEST_F(FileCollection, KeepsTheNewestAndIgnoresOtherNames)
{
	for(int Second : {40, 10, 30, 20})
		Touch(Name(Second));
	const char *const apOthers[] = {
		"autorecord_2024-01-02_03-04-050.demo", // one digit too many
		"autorecord_2024-01-02_03-04-05.dem0",
		"Autorecord_2024-01-02_03-04-05.demo",
		"autorecord-2024-01-02_03-04-05.demo",
		"autorecord_2024-01-02-03-04-05.demo",
		"autorecord_2024-0a-02_03-04-05.demo",
		"autorecord_2024-01-02_03-04-5.demo",
		"autorecord_2000-01-01_00-00-00.demo.bak",
	};
	for(const char *pOther : apOthers)
		Touch(pOther);
	// A folder with a valid name is no entry either.
	ASSERT_EQ(fs_make_dir(Path("autorecord_2000-01-01_00-00-00.demo").c_str()), 0);

	Init(3);
	EXPECT_FALSE(Exists(Name(10)));
	for(int Second : {20, 30, 40})
		EXPECT_TRUE(Exists(Name(Second))) << Second;
	for(const char *pOther : apOthers)
		EXPECT_TRUE(Exists(pOther)) << pOther;
	EXPECT_EQ(fs_is_directory(Path("autorecord_2000-01-01_00-00-00.demo").c_str()), 1);

	// Each newer entry pushes out the oldest file.
	Touch(Name(50));
	m_Collection.AddEntry(Stamp(50));
	EXPECT_FALSE(Exists(Name(20)));
	EXPECT_TRUE(Exists(Name(30)));
	EXPECT_TRUE(Exists(Name(50)));
}

TEST_F(FileCollection, MaximumIsClampedToOneThroughAThousand)
{
	Touch(Name(1));
	Touch(Name(2));
	Init(0);
	EXPECT_FALSE(Exists(Name(1)));
	EXPECT_TRUE(Exists(Name(2)));

	// 1001 files of consecutive seconds; the thousand newest stay.
	fs_remove_file(Path(Name(2)).c_str());
	char aName[64];
	for(int i = 0; i < 1001; i++)
	{
		snprintf(aName, sizeof(aName), "autorecord_2024-01-02_%02d-%02d-%02d.demo", i / 3600, i / 60 % 60, i % 60);
		Touch(aName);
	}
	Init(5000);
	EXPECT_FALSE(Exists("autorecord_2024-01-02_00-00-00.demo"));
	EXPECT_TRUE(Exists("autorecord_2024-01-02_00-00-01.demo"));
	EXPECT_TRUE(Exists("autorecord_2024-01-02_00-16-40.demo"));
}

TEST_F(FileCollection, TheNewEntrysFileSurvives)
{
	for(int Second : {20, 30, 40})
		Touch(Name(Second));
	Init(3);

	// A value older than all: the oldest listed entry goes, the new file stays.
	Touch(Name(10));
	m_Collection.AddEntry(Stamp(10));
	EXPECT_TRUE(Exists(Name(10)));
	EXPECT_FALSE(Exists(Name(20)));
	EXPECT_TRUE(Exists(Name(30)));
	EXPECT_TRUE(Exists(Name(40)));

	// A recording in the same second as the oldest entry shares its file: that stays too.
	m_Collection.AddEntry(Stamp(10));
	EXPECT_TRUE(Exists(Name(10)));

	// The list now holds 10, 30, 40; the next entry pushes out 10.
	Touch(Name(50));
	m_Collection.AddEntry(Stamp(50));
	EXPECT_FALSE(Exists(Name(10)));
	EXPECT_TRUE(Exists(Name(30)));
	EXPECT_TRUE(Exists(Name(40)));
	EXPECT_TRUE(Exists(Name(50)));
}
