/*
 * Runs the storage layer, CSafeFile and the engine's savers against real files in temporary
 * folders, and judges them by return values, log lines and what is left on disk. A storage takes
 * its paths from storage.cfg when it is created, so the tests that use one lay out the folders and
 * that file first and then call Create(). The fixtures change state of the whole process, namely
 * the working directory, the environment and the umask, and the file size limit does the same for
 * a few lines. Most failure cases also check that the data which was there before is still whole.
 */
#include "test_helpers.h"

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/masterserver.h>
#include <engine/shared/cmdflags.h>
#include <engine/shared/config.h>
#include <engine/shared/netban.h>
#include <engine/shared/storage.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// The stream is flushed and closed when the function returns, so the contents are on disk before
// the test's next step. An existing file is truncated. A relative path counts from the working
// directory, which the Storage fixture moves into its own folder.
static void WriteAll(const std::string &Path, const std::string &Contents)
{
	std::ofstream File(Path, std::ios::binary);
	File << Contents;
}

// A missing file reads as an empty string, so a match with non-empty text also proves that the
// file exists.
static std::string ReadAll(const std::string &Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

// Folders count as well as files. A symbolic link is followed, so a link with a missing target
// counts as absent.
static bool Exists(const std::string &Path)
{
	return access(Path.c_str(), F_OK) == 0;
}

// A storage in a world of its own: a working folder, a program folder and a user
// directory, all inside one temporary folder.
class Storage : public ::testing::Test
{
	// Fixes the permissions of new files whatever the shell's own mask is: a file created with
	// 0666 ends up as 0644. It is declared before m_Dir, so it is already in force when the
	// temporary folder is made.
	CUmaskScope m_Umask{022};
	std::string m_OldCwd;
	std::string m_OldXdg;
	// Tells a variable that was unset from one set to an empty text. Both leave m_OldXdg empty,
	// but TearDown must unset the first and set the second.
	bool m_HadXdg = false;

protected:
	CTempDir m_Dir;
	std::string m_Cwd; // as the system reports it, symbolic links resolved
	std::string m_Bin;
	std::string m_UserDir;
	CLogCapture m_Log;

	// The old folder and the old variable are saved before either is changed, as TearDown has no
	// other source for them.
	void SetUp() override
	{
		char aCwd[1024];
		ASSERT_NE(fs_current_dir(aCwd, sizeof(aCwd)), nullptr);
		m_OldCwd = aCwd;
		const char *pXdg = getenv("XDG_DATA_HOME");
		m_HadXdg = pXdg != nullptr;
		// Copied at once, because the setenv call below may invalidate the pointer that getenv
		// returned.
		if(pXdg)
			m_OldXdg = pXdg;

		ASSERT_EQ(fs_make_dir(m_Dir.File("cwd").c_str()), 0);
		ASSERT_EQ(fs_make_dir(m_Dir.File("bin").c_str()), 0);
		m_Bin = m_Dir.File("bin");
		ASSERT_EQ(fs_change_dir(m_Dir.File("cwd").c_str()), 0);
		// Asked from the system after the change, since the temporary folder may be reached
		// through a symbolic link and the plain name would then differ from the path the storage
		// logs.
		m_Cwd = fs_current_dir(aCwd, sizeof(aCwd));
		setenv("XDG_DATA_HOME", m_Dir.File("xdg").c_str(), 1);
		// Just the name is worked out here. Neither this folder nor its parent exists yet, so a
		// test that finds it knows the storage made it.
		m_UserDir = m_Dir.File("xdg/Quillmoor");
	}

	// Members are destroyed after this has run, so the process has left the temporary folder by
	// the time m_Dir goes away.
	void TearDown() override
	{
		fs_change_dir(m_OldCwd.c_str());
		if(m_HadXdg)
			setenv("XDG_DATA_HOME", m_OldXdg.c_str(), 1);
		else
			unsetenv("XDG_DATA_HOME");
	}

	// The first argument is how the storage learns the program folder: with
	// "<bin>/quillmoor-server" the tests expect $APPDIR to be m_Bin, though no such program file
	// is made. The log is cleared first, so log checks speak of the latest call. The result is
	// null when initialisation fails, so callers test it before use.
	std::unique_ptr<IStorage> Create(int Kind = IStorage::KIND_SERVER)
	{
		const std::string Program = m_Bin + "/quillmoor-server";
		const char *apArgv[] = {Program.c_str(), "-d"};
		m_Log.Clear();
		return std::unique_ptr<IStorage>(CreateStorage("Quillmoor", Kind, 2, apArgv));
	}

	// Keeps the text after the marker and drops what stands before it, so that whole lists can be
	// compared in order. Lines without the marker are skipped.
	std::vector<std::string> StorageLog() const
	{
		std::vector<std::string> vTexts;
		const std::string Marker = "[storage]: ";
		for(const std::string &Line : m_Log.Lines())
		{
			const size_t At = Line.find(Marker);
			if(At != std::string::npos)
				vTexts.push_back(Line.substr(At + Marker.size()));
		}
		return vTexts;
	}

	// An empty result means that the storage refused. The check inside holds the return value and
	// the buffer to the same answer, so callers need to compare just the text.
	static std::string CompletePath(IStorage *pStorage, int Type, const char *pName)
	{
		char aBuf[CStorage::MAX_PATH_LENGTH];
		// The result says whether a path was given.
		const bool Given = pStorage->GetCompletePath(Type, pName, aBuf, sizeof(aBuf));
		EXPECT_EQ(Given, aBuf[0] != 0) << pName;
		return aBuf;
	}
};

// Relative names, so a test either puts the save path in front or runs with the save path as its
// working directory.
static const char *const SERVER_FOLDERS[] = {"dumps", "demos", "demos/auto", "configs", "wughistorian"};

// The order of the "added path" lines is also the numbering of the paths: 0 is the user directory
// and save path, 1 the data folder, 2 the working directory and 3 the program folder. Type 4 is
// therefore the first number out of range.
TEST_F(Storage, StandardPathsWithoutConfig)
{
	// With this folder in the working directory, $DATADIR is expected to become the relative path
	// 'data'.
	fs_make_dir_recursive("data/mapres");
	auto pStorage = Create();
	ASSERT_TRUE(pStorage);
	const std::vector<std::string> Expected = {
		"couldn't open storage.cfg",
		"using standard paths",
		"added path '$USERDIR' ('" + m_UserDir + "')",
		"added path '$DATADIR' ('data')",
		"added path '$CURRENTDIR' ('" + m_Cwd + "')",
		"added path '$APPDIR' ('" + m_Bin + "')",
	};
	EXPECT_EQ(StorageLog(), Expected);

	EXPECT_EQ(CompletePath(pStorage.get(), IStorage::TYPE_SAVE, "x.cfg"), m_UserDir + "/x.cfg");
	EXPECT_EQ(CompletePath(pStorage.get(), 1, "x.cfg"), "data/x.cfg");
	EXPECT_EQ(CompletePath(pStorage.get(), 3, "x.cfg"), m_Bin + "/x.cfg");
	EXPECT_EQ(CompletePath(pStorage.get(), 4, "x.cfg"), "");
	// TYPE_ALL stands for no single path, so there is no complete path to give.
	EXPECT_EQ(CompletePath(pStorage.get(), IStorage::TYPE_ALL, "x.cfg"), "");
	for(const char *pFolder : SERVER_FOLDERS)
		EXPECT_EQ(fs_is_directory((m_UserDir + "/" + pFolder).c_str()), 1) << pFolder;
	// Folders outside the server's list must not appear for the server kind.
	EXPECT_FALSE(Exists(m_UserDir + "/screenshots"));
	EXPECT_FALSE(Exists(m_UserDir + "/maps"));
}

TEST_F(Storage, DataDirectoryBesideTheProgram)
{
	fs_make_dir_recursive((m_Bin + "/data/mapres").c_str());
	auto pStorage = Create();
	ASSERT_TRUE(pStorage);
	EXPECT_EQ(CompletePath(pStorage.get(), 1, "x"), m_Bin + "/data/x");
	EXPECT_FALSE(m_Log.HasMessage("storage", "warning no data directory found"));

	// Without any data folder the operator is warned and the path is left out.
	std::string Cmd = "rm -rf '" + m_Bin + "/data'";
	ASSERT_EQ(system(Cmd.c_str()), 0);
	pStorage = Create();
	ASSERT_TRUE(pStorage);
	EXPECT_TRUE(m_Log.HasMessage("storage", "warning no data directory found"));
	// With $DATADIR left out the later paths move up by one: the working directory, number 2 in
	// the standard list, is now number 1.
	EXPECT_EQ(CompletePath(pStorage.get(), 1, "x"), m_Cwd + "/x");
}

// The config has a comment line and CRLF line ends, and neither may end up in a path. The data
// folder warning comes first even though the config does not use $DATADIR, so the search for it
// does not depend on the listed paths.
TEST_F(Storage, ConfigWithTheWorkingDirectory)
{
	WriteAll("storage.cfg", "# paths\r\nadd_path $CURRENTDIR\r\n");
	auto pStorage = Create();
	ASSERT_TRUE(pStorage);
	EXPECT_EQ(StorageLog(), (std::vector<std::string>{"warning no data directory found", "added path '$CURRENTDIR' ('" + m_Cwd + "')"}));
	EXPECT_EQ(CompletePath(pStorage.get(), IStorage::TYPE_SAVE, "settings.cfg"), m_Cwd + "/settings.cfg");
	EXPECT_EQ(CompletePath(pStorage.get(), 1, "x"), "");
	// The names are used as they are, since the working directory is the save path here.
	for(const char *pFolder : SERVER_FOLDERS)
		EXPECT_EQ(fs_is_directory(pFolder), 1) << pFolder;
	// The config does not list the user directory, so nothing may be created there.
	EXPECT_FALSE(Exists(m_UserDir));
}

TEST_F(Storage, ConfigKeepsTheFirstSixteenPaths)
{
	// The file lies beside the program, as the working folder has none.
	std::string Config = "add_path\nadd_path \nAdd_path " + m_Cwd + "\nadd_path  " + m_Cwd + "\n";
	for(int i = 0; i < 20; i++)
	{
		const std::string Folder = m_Dir.File(("p" + std::to_string(i)).c_str());
		// The folders have to exist before Create(), because a listed folder that is missing is
		// not added.
		fs_make_dir(Folder.c_str());
		Config += "add_path " + Folder + "\n";
	}
	WriteAll(m_Bin + "/storage.cfg", Config);
	auto pStorage = Create();
	ASSERT_TRUE(pStorage);
	EXPECT_TRUE(m_Log.HasMessage("storage", ("added path '" + m_Dir.File("p0") + "'").c_str()));
	EXPECT_FALSE(m_Log.HasMessage("storage", "using standard paths"));
	EXPECT_EQ(CompletePath(pStorage.get(), 0, "x"), m_Dir.File("p0/x"));
	EXPECT_EQ(CompletePath(pStorage.get(), 15, "x"), m_Dir.File("p15/x"));
	// Twenty folders are offered and p0 to p15 fill the sixteen places, so 16 is out of range and
	// p16 to p19 are dropped without failing the start.
	EXPECT_EQ(CompletePath(pStorage.get(), 16, "x"), "");
	EXPECT_FALSE(m_Log.HasMessage("storage", ("added path '" + m_Dir.File("p16") + "'").c_str()));
}

// One path is plainly missing, the other expands a variable and then names a missing folder. A
// config that yields no path counts like no config, so the save path is the user directory again.
TEST_F(Storage, ConfigWithoutValidPathsFallsBackToTheStandardList)
{
	WriteAll("storage.cfg", "add_path " + m_Dir.File("missing") + "\nadd_path $APPDIR/nothing\n");
	auto pStorage = Create();
	ASSERT_TRUE(pStorage);
	const std::vector<std::string> Log = StorageLog();
	ASSERT_GE(Log.size(), 3u);
	EXPECT_EQ(Log[1], "no paths found in storage.cfg");
	EXPECT_EQ(Log[2], "using standard paths");
	EXPECT_EQ(CompletePath(pStorage.get(), IStorage::TYPE_SAVE, "x"), m_UserDir + "/x");
}

TEST_F(Storage, UnusableSaveDirectoryFails)
{
	// A regular file where the user directory's parent should be: creating it must fail.
	WriteAll(m_Dir.File("xdg"), "in the way");
	auto pStorage = Create();
	EXPECT_FALSE(pStorage);
	const std::vector<std::string> Log = StorageLog();
	ASSERT_GE(Log.size(), 2u);
	// Read from the end of the log, because how many lines come before these two is of no interest
	// here.
	EXPECT_EQ(Log[Log.size() - 2], "unable to create save directory");
	EXPECT_EQ(Log.back(), "initialisation failed");

	// The basic kind creates nothing, so the same paths serve it.
	pStorage = Create(IStorage::KIND_BASIC);
	EXPECT_TRUE(pStorage);
}

// The config gives two paths: 0 is the save folder and 1 the data folder beside the program.
// Numbers 2 and 3 are out of range and are used below to show how each call treats that.
TEST_F(Storage, OpenRemoveRenameAndFolders)
{
	fs_make_dir_recursive((m_Bin + "/data/mapres").c_str());
	WriteAll("storage.cfg", "add_path " + m_Dir.File("save") + "\nadd_path $DATADIR\n");
	fs_make_dir(m_Dir.File("save").c_str());
	auto pStorage = Create();
	ASSERT_TRUE(pStorage);
	WriteAll(m_Bin + "/data/only-in-data.txt", "data");

	char aPath[CStorage::MAX_PATH_LENGTH];
	// A read with TYPE_ALL goes on to the next path when the save folder lacks the file, and aPath
	// tells which path supplied it.
	IOFILE File = pStorage->OpenFile("only-in-data.txt", IOFLAG_READ, IStorage::TYPE_ALL, aPath, sizeof(aPath));
	ASSERT_NE(File, nullptr);
	io_close(File);
	EXPECT_EQ(std::string(aPath), m_Bin + "/data/only-in-data.txt");
	EXPECT_EQ(pStorage->OpenFile("only-in-data.txt", IOFLAG_READ, IStorage::TYPE_SAVE, aPath, sizeof(aPath)), nullptr);
	// aPath still held the data path from the successful open, so the empty text shows that a
	// failed open clears it.
	EXPECT_STREQ(aPath, "");
	EXPECT_EQ(pStorage->OpenFile("only-in-data.txt", IOFLAG_READ, 2, aPath, sizeof(aPath)), nullptr);

	// Writes go to the save path whatever the type says.
	for(int Flags : {IOFLAG_WRITE, IOFLAG_APPEND})
	{
		// The write flag creates the file with one "x" and the append flag adds a second one. An
		// append that truncated would leave a single "x" for the check after the loop.
		File = pStorage->OpenFile("settings.cfg", Flags, 3, aPath, sizeof(aPath));
		ASSERT_NE(File, nullptr);
		io_write(File, "x", 1);
		io_close(File);
		EXPECT_EQ(std::string(aPath), m_Dir.File("save/settings.cfg"));
	}
	EXPECT_EQ(ReadAll(m_Dir.File("save/settings.cfg")), "xx");
	File = pStorage->OpenFile("secret.cfg", IOFLAG_WRITE | IOFLAG_OWNER_ONLY, IStorage::TYPE_SAVE);
	ASSERT_NE(File, nullptr);
	io_close(File);
	struct stat Stat;
	ASSERT_EQ(stat(m_Dir.File("save/secret.cfg").c_str(), &Stat), 0);
	// The mask drops the file type bits. Under the fixture's umask a plain 0666 creation would
	// give 0644, so 0600 has to come from the flag.
	EXPECT_EQ(Stat.st_mode & 0777, 0600u);

	EXPECT_TRUE(pStorage->CreateFolder("sub", IStorage::TYPE_SAVE));
	// Calls that change the disk need one definite path, so TYPE_ALL is refused for creating,
	// renaming and removing alike.
	EXPECT_FALSE(pStorage->CreateFolder("sub2", IStorage::TYPE_ALL));
	EXPECT_TRUE(pStorage->RenameFile("settings.cfg", "sub/renamed.cfg", IStorage::TYPE_SAVE));
	EXPECT_EQ(ReadAll(m_Dir.File("save/sub/renamed.cfg")), "xx");
	EXPECT_FALSE(pStorage->RenameFile("only-in-data.txt", "moved.txt", IStorage::TYPE_ALL));
	EXPECT_FALSE(pStorage->RemoveFile("sub/renamed.cfg", IStorage::TYPE_ALL));
	EXPECT_FALSE(pStorage->RemoveFile("sub/renamed.cfg", 2)); // the path count
	// Type 1 is a valid path without that file. The removal must not fall back to the save path,
	// where the file does exist.
	EXPECT_FALSE(pStorage->RemoveFile("sub/renamed.cfg", 1));
	EXPECT_TRUE(pStorage->RemoveFile("sub/renamed.cfg", IStorage::TYPE_SAVE));
	EXPECT_FALSE(Exists(m_Dir.File("save/sub/renamed.cfg")));
	// Success here shows two things: removal also works outside the save path, and the refused
	// rename above left the file in place.
	EXPECT_TRUE(pStorage->RemoveFile("only-in-data.txt", 1));

	// A name that does not fit the path length is refused, never cut into another name.
	const std::string Long(600, 'n');
	EXPECT_EQ(pStorage->OpenFile(Long.c_str(), IOFLAG_WRITE, IStorage::TYPE_SAVE, aPath, sizeof(aPath)), nullptr);
	EXPECT_STREQ(aPath, "");
	// Complete paths are given for files that do not exist too, so this refusal comes from the
	// length and not from the file system.
	EXPECT_EQ(CompletePath(pStorage.get(), IStorage::TYPE_SAVE, Long.c_str()), "");
}

// pUser must point to an int that the caller has set to 0. The entries themselves do not matter,
// as the test expects no call.
static int CountEntries(const char *pName, int IsDir, int Type, void *pUser)
{
	(void)pName;
	(void)IsDir;
	(void)Type;
	(*(int *)pUser)++;
	return 0;
}

TEST_F(Storage, DotDotIsRefusedEverywhere)
{
	WriteAll("storage.cfg", "add_path " + m_Dir.File("save") + "\n");
	fs_make_dir(m_Dir.File("save").c_str());
	auto pStorage = Create();
	ASSERT_TRUE(pStorage);
	// The file really exists at save/../outside.txt, and maps exists as well. The names below
	// would lead to real places, so a refusal cannot be put down to a missing file.
	WriteAll(m_Dir.File("outside.txt"), "outside");
	fs_make_dir(m_Dir.File("save/maps").c_str());

	// The backslash form is refused too, although a backslash is an ordinary character in file
	// names on this platform.
	for(const char *pName : {"../outside.txt", "maps/../../outside.txt", "..\\outside.txt", "..", "maps/.."})
	{
		SCOPED_TRACE(pName);
		char aBuf[CStorage::MAX_PATH_LENGTH] = "filled";
		for(int Flags : {IOFLAG_READ, IOFLAG_WRITE, IOFLAG_APPEND})
		{
			// Filled again for each flag, because the refusal before it has emptied the buffer and
			// an untouched buffer would then look cleared.
			str_copy(aBuf, "filled", sizeof(aBuf));
			EXPECT_EQ(pStorage->OpenFile(pName, Flags, IStorage::TYPE_ALL, aBuf, sizeof(aBuf)), nullptr);
			EXPECT_STREQ(aBuf, "");
		}
		EXPECT_FALSE(pStorage->RemoveFile(pName, IStorage::TYPE_SAVE));
		EXPECT_FALSE(pStorage->RenameFile(pName, "x.txt", IStorage::TYPE_SAVE));
		// Source and target of a rename are checked separately: a good source must not carry a bad
		// target through.
		EXPECT_FALSE(pStorage->RenameFile("maps", pName, IStorage::TYPE_SAVE));
		EXPECT_FALSE(pStorage->CreateFolder(pName, IStorage::TYPE_SAVE));
		EXPECT_EQ(CompletePath(pStorage.get(), IStorage::TYPE_SAVE, pName), "");
		int Count = 0;
		pStorage->ListDirectory(IStorage::TYPE_ALL, pName, CountEntries, &Count);
		pStorage->ListDirectory(IStorage::TYPE_SAVE, pName, CountEntries, &Count);
		EXPECT_EQ(Count, 0);
		// The folder and the file name are separate arguments, so the ".." is tried in one and
		// then in the other.
		EXPECT_FALSE(pStorage->FindFile("outside.txt", pName, IStorage::TYPE_ALL, aBuf, sizeof(aBuf)));
		EXPECT_FALSE(pStorage->FindFile(pName, "maps", IStorage::TYPE_ALL, aBuf, sizeof(aBuf)));
		EXPECT_FALSE(pStorage->FindFileMatching("outside.txt", pName, IStorage::TYPE_ALL, nullptr, 0, 7, aBuf, sizeof(aBuf)));
		EXPECT_FALSE(pStorage->CalculateHashes(pName, IStorage::TYPE_ALL, nullptr, nullptr, nullptr));
	}
	// The loop tried to write, append, rename and remove, so unchanged contents show that none of
	// it reached the file outside.
	EXPECT_EQ(ReadAll(m_Dir.File("outside.txt")), "outside");
	EXPECT_TRUE(Exists(m_Dir.File("save/maps")));

	// Dots that are no ".." element are ordinary names.
	for(const char *pName : {"...x", "a..b", "maps/..."})
	{
		IOFILE File = pStorage->OpenFile(pName, IOFLAG_WRITE, IStorage::TYPE_SAVE);
		EXPECT_NE(File, nullptr) << pName;
		if(File)
			io_close(File);
	}
}

// The answer is a path relative to the storage path, such as "maps/a/c/target.map", and does not
// say which storage path held it.
TEST_F(Storage, FindFileSearchesDepthFirst)
{
	WriteAll("storage.cfg", "add_path " + m_Dir.File("first") + "\nadd_path " + m_Dir.File("second") + "\n");
	// b is made before a, so the expected find in a cannot come from the order of creation.
	for(const char *pFolder : {"first/maps/.hidden", "first/maps/b", "first/maps/a/c", "first/maps/link-target", "second/maps/deep/er"})
		fs_make_dir_recursive(m_Dir.File(pFolder).c_str());
	WriteAll(m_Dir.File("first/maps/.hidden/target.map"), "hidden");
	WriteAll(m_Dir.File("first/maps/b/target.map"), "b");
	WriteAll(m_Dir.File("first/maps/a/c/target.map"), "a/c");
	WriteAll(m_Dir.File("first/maps/target.map"), "top");
	WriteAll(m_Dir.File("first/maps/link-target/linked.map"), "linked");
	// "0link" sorts before "link-target". A walk that followed links in name order would answer
	// "maps/0link/linked.map".
	ASSERT_EQ(symlink(m_Dir.File("first/maps/link-target").c_str(), m_Dir.File("first/maps/0link").c_str()), 0);
	WriteAll(m_Dir.File("second/maps/deep/er/only.map"), "only");
	auto pStorage = Create();
	ASSERT_TRUE(pStorage);

	char aBuf[CStorage::MAX_PATH_LENGTH];
	EXPECT_TRUE(pStorage->FindFile("target.map", "maps", IStorage::TYPE_ALL, aBuf, sizeof(aBuf)));
	// Folder a is searched to its depth before b and before the file in maps itself. The hidden
	// folder is passed over, although a dot sorts before "a".
	EXPECT_STREQ(aBuf, "maps/a/c/target.map");
	EXPECT_TRUE(pStorage->FindFile("only.map", "maps", IStorage::TYPE_ALL, aBuf, sizeof(aBuf)));
	EXPECT_STREQ(aBuf, "maps/deep/er/only.map");
	// Type 0 restricts the search to the first path, and the file lies in the second.
	EXPECT_FALSE(pStorage->FindFile("only.map", "maps", 0, aBuf, sizeof(aBuf)));
	EXPECT_STREQ(aBuf, "");
	// 2 is the number of paths and so out of range. The two calls after it fail on a buffer
	// without room and on a name that differs in case.
	EXPECT_FALSE(pStorage->FindFile("only.map", "maps", 2, aBuf, sizeof(aBuf)));
	EXPECT_FALSE(pStorage->FindFile("target.map", "maps", IStorage::TYPE_ALL, aBuf, 0));
	EXPECT_FALSE(pStorage->FindFile("TARGET.map", "maps", IStorage::TYPE_ALL, aBuf, sizeof(aBuf)));

	// The walk reaches the linked folder only through its real name.
	EXPECT_TRUE(pStorage->FindFile("linked.map", "maps", 0, aBuf, sizeof(aBuf)));
	EXPECT_STREQ(aBuf, "maps/link-target/linked.map");

	// Matching skips candidates whose contents differ.
	const unsigned TopCrc = crc32(0, (const unsigned char *)"top", 3);
	const SHA256_SUM TopSha = sha256_digest("top", 3);
	EXPECT_TRUE(pStorage->FindFileMatching("target.map", "maps", IStorage::TYPE_ALL, &TopSha, TopCrc, 3, aBuf, sizeof(aBuf)));
	EXPECT_STREQ(aBuf, "maps/target.map");
	// Without a SHA-256 the checksum and the size decide. When one is given it must match as well,
	// as the call with OtherSha shows.
	EXPECT_TRUE(pStorage->FindFileMatching("target.map", "maps", IStorage::TYPE_ALL, nullptr, TopCrc, 3, aBuf, sizeof(aBuf)));
	EXPECT_STREQ(aBuf, "maps/target.map");
	const SHA256_SUM OtherSha = sha256_digest("other", 5);
	EXPECT_FALSE(pStorage->FindFileMatching("target.map", "maps", IStorage::TYPE_ALL, &OtherSha, TopCrc, 3, aBuf, sizeof(aBuf)));
	EXPECT_STREQ(aBuf, "");
	EXPECT_FALSE(pStorage->FindFileMatching("target.map", "maps", IStorage::TYPE_ALL, nullptr, TopCrc, 4, aBuf, sizeof(aBuf)));
}

TEST_F(Storage, HashesOfALargeFile)
{
	WriteAll("storage.cfg", "add_path $CURRENTDIR\n");
	auto pStorage = Create();
	ASSERT_TRUE(pStorage);

	// An odd length is no multiple of an even buffer size, so hashing in blocks has to handle a
	// short last block.
	std::string Data(200003, 0);
	unsigned Seed = 1;
	for(char &c : Data)
	{
		// Unsigned arithmetic wraps, so the fixed seed gives the same bytes on each run. The first
		// step gives 0x41C67EA6, whose bits 16 to 23 make the byte 0xC6. The low bits are passed
		// over because they repeat after a short period in this kind of generator.
		Seed = Seed * 1103515245u + 12345u;
		c = (char)(Seed >> 16);
	}
	WriteAll("big.bin", Data);

	SHA256_SUM Sha256;
	unsigned Crc = 0, Size = 0;
	ASSERT_TRUE(pStorage->CalculateHashes("big.bin", IStorage::TYPE_ALL, &Sha256, &Crc, &Size));
	EXPECT_EQ(sha256_compare(Sha256, sha256_digest(Data.data(), Data.size())), 0);
	EXPECT_EQ(Crc, (unsigned)crc32(0, (const unsigned char *)Data.data(), Data.size()));
	EXPECT_EQ(Size, Data.size());
	EXPECT_FALSE(pStorage->CalculateHashes("missing.bin", IStorage::TYPE_ALL, &Sha256, &Crc, &Size));
}

// Gives 0 when the file cannot be examined, a value that matches none of the expected modes.
static unsigned FileMode(const std::string &Path)
{
	struct stat Stat;
	return stat(Path.c_str(), &Stat) == 0 ? (unsigned)(Stat.st_mode & 0777) : 0u;
}

// Every write of this process past Bytes into a regular file fails with EFBIG, as on a
// full disk, while the object lives; SIGXFSZ is ignored so that the write only fails.
class CFileSizeLimit
{
	rlimit m_Old;
	void (*m_pfnOldHandler)(int);

public:
	explicit CFileSizeLimit(rlim_t Bytes)
	{
		EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &m_Old), 0);
		// Done before the limit is lowered, as the default action of SIGXFSZ ends the process.
		m_pfnOldHandler = signal(SIGXFSZ, SIG_IGN);
		rlimit Limit = m_Old;
		// Only the soft limit goes down. The hard limit stays as it was, so the destructor can
		// raise the soft one again without special rights.
		Limit.rlim_cur = Bytes;
		EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &Limit), 0);
	}
	// Undone in reverse: the limit is lifted first, so no write can hit it once the old handler is
	// back.
	~CFileSizeLimit()
	{
		setrlimit(RLIMIT_FSIZE, &m_Old);
		signal(SIGXFSZ, m_pfnOldHandler);
	}
	// A copy would restore the saved limit a second time, perhaps while another object still
	// relies on the lower one.
	CFileSizeLimit(const CFileSizeLimit &) = delete;
	CFileSizeLimit &operator=(const CFileSizeLimit &) = delete;
};

// Longer than the four bytes that the tests allow for writing, and with CRLF line ends so that a
// changed line end would show.
static const char OLD_CONTENTS[] = "old contents\r\nkept byte for byte\r\n";

class SafeFile : public ::testing::Test
{
	CUmaskScope m_Umask{022};

protected:
	CTempDir m_Dir;
	const std::string m_Path = m_Dir.File("file.cfg");
	// Has to be the name CSafeFile really uses, or the checks that no temporary file remains would
	// pass without testing anything. It is built from m_Path and so must stay declared after it.
	const std::string m_TempPath = m_Path + ".tmp";
};

TEST_F(SafeFile, CommitReplacesTheFileWithTheAskedMode)
{
	const struct
	{
		int m_Flags;
		unsigned m_Mode;
	} aRows[] = {
		{0, 0644u},
		{IOFLAG_OWNER_ONLY, 0600u},
	};
	for(const auto &Row : aRows)
	{
		WriteAll(m_Path, OLD_CONTENTS);
		// 0640 is neither of the expected modes, so the check after the commit can tell a mode
		// that was set from one taken over from the old file.
		ASSERT_EQ(chmod(m_Path.c_str(), 0640), 0);
		CSafeFile File;
		ASSERT_TRUE(File.Open(m_Path.c_str(), Row.m_Flags));
		EXPECT_TRUE(File.WriteLine("new"));
		EXPECT_TRUE(File.Write("x", 1));
		// The old file stays whole until the commit.
		EXPECT_EQ(ReadAll(m_Path), OLD_CONTENTS);
		EXPECT_TRUE(File.Commit());
		// WriteLine adds CR and LF, Write adds nothing: "new" and "x" make six bytes.
		EXPECT_EQ(ReadAll(m_Path), "new\r\nx");
		EXPECT_EQ(FileMode(m_Path), Row.m_Mode) << Row.m_Flags;
		EXPECT_FALSE(Exists(m_TempPath));
		// Committed once: the object holds nothing more.
		EXPECT_FALSE(File.Write("y", 1));
		EXPECT_FALSE(File.Commit());
		EXPECT_EQ(ReadAll(m_Path), "new\r\nx");
	}
}

TEST_F(SafeFile, FailedSaveKeepsTheOldFile)
{
	// Each save gives what the writer told it, which must never be success.
	const struct
	{
		const char *m_pName;
		std::function<bool(const char *pPath)> m_Save;
	} aRows[] = {
		{"a write past the file size limit", [](const char *pPath) {
			 CSafeFile File;
			 // A failed open returns true, the answer the test rejects, so a case that never got
			 // to its write cannot pass.
			 if(!File.Open(pPath, IOFLAG_OWNER_ONLY))
				 return true;
			 const std::string Big(64 * 1024, 'b');
			 // Set after the open, and destroyed before File because locals go in reverse order.
			 // Commit runs under the limit, the clean-up of File does not.
			 const CFileSizeLimit Limit(4);
			 // The result is dropped on purpose: Commit alone has to report that an earlier write
			 // failed.
			 File.Write(Big.data(), Big.size());
			 return File.Commit();
		 }},
		{"a write past the limit that the buffer hides until the commit", [](const char *pPath) {
			 CSafeFile File;
			 if(!File.Open(pPath))
				 return true;
			 const CFileSizeLimit Limit(4);
			 // 22 characters and the line end make 24 bytes against a limit of 4. The call still
			 // succeeds because the bytes wait in a buffer, so the error can first appear in
			 // Commit.
			 EXPECT_TRUE(File.WriteLine("longer than four bytes"));
			 return File.Commit();
		 }},
		{"a save abandoned before the commit", [](const char *pPath) {
			 CSafeFile File;
			 // False when the open and the write both worked. File is then destroyed without a
			 // commit, and its destructor has to remove the temporary file.
			 return !File.Open(pPath) || !File.WriteLine("new");
		 }},
		{"a commit without an open file", [](const char *) {
			 CSafeFile File;
			 return File.Commit();
		 }},
	};
	for(const auto &Row : aRows)
	{
		WriteAll(m_Path, OLD_CONTENTS);
		ASSERT_EQ(chmod(m_Path.c_str(), 0640), 0);
		EXPECT_FALSE(Row.m_Save(m_Path.c_str())) << Row.m_pName;
		EXPECT_EQ(ReadAll(m_Path), OLD_CONTENTS) << Row.m_pName;
		EXPECT_EQ(FileMode(m_Path), 0640u) << Row.m_pName;
		EXPECT_FALSE(Exists(m_TempPath)) << Row.m_pName;
	}
}

TEST_F(SafeFile, PathsThatCannotBeReplacedAreRefusedAtOpen)
{
	// A folder at the target name is the first bad path. The other two have a missing parent
	// folder and a name that is too long once the folder is put in front.
	ASSERT_EQ(fs_make_dir(m_Path.c_str()), 0);
	const std::string Long = m_Dir.File(std::string(CStorage::MAX_PATH_LENGTH, 'n').c_str());
	for(const std::string &Path : {m_Path, m_Dir.File("missing/file.cfg"), Long})
	{
		CSafeFile File;
		EXPECT_FALSE(File.Open(Path.c_str())) << Path.substr(0, 80);
		// Writing and committing after a refused open must give false, so a caller may check just
		// the result of Commit.
		EXPECT_FALSE(File.WriteLine("lost"));
		EXPECT_FALSE(File.Commit());
	}
	EXPECT_FALSE(Exists(m_TempPath));
}

TEST_F(SafeFile, FailedRenameRemovesTheTemporaryFile)
{
	// Opened while the name is still free, so the check at open passes and the failure has to come
	// from the rename inside Commit.
	CSafeFile File;
	ASSERT_TRUE(File.Open(m_Path.c_str()));
	EXPECT_TRUE(File.WriteLine("new"));
	// A folder that takes the file's place after the open cannot be renamed over.
	ASSERT_EQ(fs_make_dir(m_Path.c_str()), 0);
	WriteAll(m_Path + "/inside", "kept");
	EXPECT_FALSE(File.Commit());
	EXPECT_FALSE(Exists(m_TempPath));
	EXPECT_EQ(ReadAll(m_Path + "/inside"), "kept");
}

// The engine's three savers on one storage whose save path is a temporary folder,
// each with something to write.
class SafeSave : public ::testing::Test
{
	CUmaskScope m_Umask{022};

protected:
	CTempDir m_Dir;
	std::unique_ptr<IKernel> m_pKernel{CreateKernel()};
	std::unique_ptr<IStorage> m_pStorage{CreateTestStorage(m_Dir)};
	std::unique_ptr<IConsole> m_pConsole{CreateConsole(CMDFLAG_SERVER_MASK)};
	std::unique_ptr<IConfig> m_pConfig{CreateConfig()};
	std::unique_ptr<IEngineMasterServer> m_pMasters{CreateEngineMasterServer()};
	CNetBan m_Ban;

	void SetUp() override
	{
		ASSERT_TRUE(m_pStorage);
		ASSERT_TRUE(m_pKernel->RegisterInterface("storage", m_pStorage.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("console", m_pConsole.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("config", m_pConfig.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("enginemasterserver", m_pMasters.get()));
		// All four interfaces are registered before the first Init. The config and the master list
		// are handed no storage, unlike m_Ban, which gets its console and storage directly.
		m_pConfig->Init(CMDFLAG_SERVER_MASK);
		m_pMasters->Init();
		m_Ban.Init(m_pConsole.get(), m_pStorage.get());
		m_pConsole->StoreCommands(false);
		g_Config.m_SvPort = 1;
		// Needs m_Ban.Init to have run. It gives the ban list an entry to save.
		m_pConsole->ExecuteLine("ban 10.0.0.1 10 reason");
	}

	// SetUp changed the port in g_Config, which is global and would carry the value into later
	// tests.
	void TearDown() override { m_pConfig->Reset(); }
};

TEST_F(SafeSave, OnlyACompleteSaveReplacesTheFile)
{
	// One row per saver, so the same two passes can run on each. Two are called directly and the
	// ban list is saved through its console command.
	const struct
	{
		const char *m_pFile;
		const char *m_pSystem;
		const char *m_pSaved; // null when a success prints nothing
		const char *m_pFailed;
		unsigned m_Mode;
		std::function<void()> m_Save;
	} aRows[] = {
		{"settings.cfg", "config", "saved config to 'settings.cfg'", "failed to save config to 'settings.cfg'", 0600u,
			[&] { m_pConfig->Save(nullptr); }},
		{"bans.cfg", "net_ban", "saved banlist to 'bans.cfg'", "failed to save banlist to 'bans.cfg'", 0644u,
			[&] { m_pConsole->ExecuteLine("bans_save bans.cfg"); }},
		{"masters.cfg", "engine/mastersrv", nullptr, "couldn't write masters.cfg", 0644u,
			[&] { m_pMasters->Save(); }},
	};
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_pFile);
		const std::string Path = m_Dir.File(Row.m_pFile);
		const std::string TempPath = Path + ".tmp";
		WriteAll(Path, OLD_CONTENTS);
		ASSERT_EQ(chmod(Path.c_str(), 0640), 0);
		CLogCapture Log;
		{
			const CFileSizeLimit Limit(4);
			Row.m_Save();
		}
		EXPECT_TRUE(Log.HasMessage(Row.m_pSystem, Row.m_pFailed));
		// With no success message in the row the left side is null and the check passes; the
		// failure message is then the only log evidence.
		EXPECT_FALSE(Row.m_pSaved && Log.HasMessage(Row.m_pSystem, Row.m_pSaved));
		EXPECT_EQ(ReadAll(Path), OLD_CONTENTS);
		EXPECT_EQ(FileMode(Path), 0640u);
		EXPECT_FALSE(Exists(TempPath));

		// The same save on a working disk.
		Log.Clear();
		Row.m_Save();
		EXPECT_TRUE(!Row.m_pSaved || Log.HasMessage(Row.m_pSystem, Row.m_pSaved));
		EXPECT_FALSE(Log.HasMessage(Row.m_pSystem, Row.m_pFailed));
		// The new contents are not spelled out. It is enough that the old ones are gone and that
		// the mode has changed from 0640 to the row's own.
		EXPECT_NE(ReadAll(Path), OLD_CONTENTS);
		EXPECT_EQ(FileMode(Path), Row.m_Mode);
		EXPECT_FALSE(Exists(TempPath));
	}
}
