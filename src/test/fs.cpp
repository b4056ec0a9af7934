/*
 * Checks the base library's file and folder functions on a real file system, each test in its own
 * temporary folder. Contents and permissions are set up and verified with the standard library and
 * POSIX calls rather than the functions under test, so an error in those cannot hide itself. The
 * umask, the working directory and the environment belong to the whole process, so tests that
 * change them put them back.
 */
#include "test_helpers.h"

#include <base/system.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

static std::string ReadAll(const std::string &Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

static void WriteAll(const std::string &Path, const std::string &Contents)
{
	std::ofstream File(Path, std::ios::binary);
	File << Contents;
}

static unsigned FileMode(const std::string &Path)
{
	struct stat Stat;
	// Keeps only the permission bits. The value for a failed stat has bits outside 0777 and so
	// equals no real mode.
	return stat(Path.c_str(), &Stat) == 0 ? Stat.st_mode & 0777 : ~0u;
}

TEST(Io, OpenRefusesWhatIsNoRegularFile)
{
	CTempDir Dir;
	const std::string Folder = Dir.File("folder");
	ASSERT_EQ(fs_make_dir(Folder.c_str()), 0);
	const std::string Fifo = Dir.File("fifo");
	// Opening a fifo for reading normally waits until a writer appears, so a missing check would
	// show as a hanging test.
	ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
	WriteAll(Dir.File("x.map"), "data");

	const struct
	{
		std::string m_Path;
		// An open needs exactly one of read, write and append. Owner-only merely modifies one of
		// them and is refused alone.
		int m_Flags;
	} aRows[] = {
		{Folder, IOFLAG_READ},
		{Folder, IOFLAG_WRITE},
		{Folder, IOFLAG_APPEND},
		{Folder + "/", IOFLAG_READ},
		{Folder + "/", IOFLAG_WRITE},
		{Dir.File("x.map/"), IOFLAG_READ},
		{"", IOFLAG_READ},
		{"", IOFLAG_WRITE},
		{Fifo, IOFLAG_READ}, // must neither open nor block
		{Fifo, IOFLAG_WRITE},
		{Dir.File("missing"), IOFLAG_READ},
		{Dir.File("X.map"), IOFLAG_READ},
		{Dir.File("x.map"), 0},
		{Dir.File("x.map"), 3},
		{Dir.File("x.map"), IOFLAG_WRITE | IOFLAG_APPEND},
		{Dir.File("x.map"), IOFLAG_OWNER_ONLY},
	};
	for(const auto &Row : aRows)
	{
		IOFILE File = io_open(Row.m_Path.c_str(), Row.m_Flags);
		EXPECT_EQ(File, nullptr) << Row.m_Path << " flags " << Row.m_Flags;
		if(File)
			io_close(File);
	}
	// Some refused calls asked for writing; the file must not have been truncated before they were
	// turned down.
	EXPECT_EQ(ReadAll(Dir.File("x.map")), "data");

	// The same file opens with proper flags, so the refusals above were due to the path or flags
	// given.
	IOFILE File = io_open(Dir.File("x.map").c_str(), IOFLAG_READ);
	ASSERT_NE(File, nullptr);
	io_close(File);
}

TEST(Io, WriteAppendReadSeekAndLength)
{
	CTempDir Dir;
	const std::string Path = Dir.File("file.txt");

	IOFILE File = io_open(Path.c_str(), IOFLAG_WRITE);
	ASSERT_NE(File, nullptr);
	// Longer than the first write that follows, so leftovers would show if the next open did not
	// truncate.
	EXPECT_EQ(io_write(File, "old contents", 12), 12u);
	io_close(File);

	// Write truncates, append adds, the line end is CR LF.
	File = io_open(Path.c_str(), IOFLAG_WRITE);
	ASSERT_NE(File, nullptr);
	EXPECT_EQ(io_write(File, "hello", 5), 5u);
	EXPECT_EQ(io_write_newline(File), 2u);
	EXPECT_EQ(io_flush(File), 0);
	EXPECT_EQ(io_close(File), 0);
	File = io_open(Path.c_str(), IOFLAG_APPEND);
	ASSERT_NE(File, nullptr);
	EXPECT_EQ(io_write(File, "world", 5), 5u);
	io_close(File);
	EXPECT_EQ(ReadAll(Path), "hello\r\nworld");

	File = io_open(Path.c_str(), IOFLAG_READ);
	ASSERT_NE(File, nullptr);
	char aBuf[32] = {0};
	// From "hello\r\nworld" this passes over "he"; the next three bytes are "llo" and the position
	// is then 5.
	EXPECT_EQ(io_skip(File, 2), 2);
	EXPECT_EQ(io_read(File, aBuf, 3), 3u);
	EXPECT_STREQ(aBuf, "llo");
	EXPECT_EQ(io_tell(File), 5);
	EXPECT_EQ(io_length(File), 12);
	EXPECT_EQ(io_tell(File), 0); // the length leaves the position at the start
	EXPECT_EQ(io_seek(File, -5, IOSEEK_END), 0);
	// Asks for 32 bytes with 5 left: a short count is the normal result at the end. No terminator
	// is added, hence the explicit length in the comparison.
	EXPECT_EQ(io_read(File, aBuf, sizeof(aBuf)), 5u);
	EXPECT_EQ(std::string(aBuf, 5), "world");
	EXPECT_EQ(io_seek(File, 1, IOSEEK_START), 0);
	EXPECT_EQ(io_seek(File, 2, IOSEEK_CUR), 0);
	EXPECT_EQ(io_tell(File), 3);
	// An unknown origin is refused and must leave the position at 3, where 1 from the start plus 2
	// onwards had put it.
	EXPECT_EQ(io_seek(File, 0, 3), -1);
	EXPECT_EQ(io_seek(File, 0, -1), -1);
	EXPECT_EQ(io_tell(File), 3);
	EXPECT_EQ(io_seek(File, -100, IOSEEK_START), -1);
	// The pushed-back byte comes out of the next read in place of the "l" that the file holds at
	// position 3.
	EXPECT_EQ(io_push_back_byte(File, 'Z'), 0);
	EXPECT_EQ(io_read(File, aBuf, 1), 1u);
	EXPECT_EQ(aBuf[0], 'Z');
	io_close(File);
}

TEST(Io, OffsetsBeyondFourGigabytes)
{
	CTempDir Dir;
	const std::string Path = Dir.File("sparse.bin");
	IOFILE File = io_open(Path.c_str(), IOFLAG_WRITE);
	ASSERT_NE(File, nullptr);
	// 5 GiB is 5368709120; cut to 32 bits it would become 1 GiB. The cast comes before the shift
	// because the shift would overflow an int.
	const int64_t Far = (int64_t)5 << 30;
	// Seeking past the end and writing one byte leaves a hole, which most file systems store
	// without using disk space for it.
	ASSERT_EQ(io_seek(File, Far, IOSEEK_START), 0);
	EXPECT_EQ(io_write(File, "x", 1), 1u);
	EXPECT_EQ(io_tell(File), Far + 1);
	EXPECT_EQ(io_length(File), Far + 1);
	io_close(File);
}

TEST(Io, OwnerOnlyFiles)
{
	CTempDir Dir;
	// A fixed mask makes the modes predictable: an ordinary new file gets 0666 without 022, which
	// is 0644.
	const mode_t OldMask = umask(022);

	const std::string Fresh = Dir.File("fresh.cfg");
	IOFILE File = io_open(Fresh.c_str(), IOFLAG_WRITE | IOFLAG_OWNER_ONLY);
	ASSERT_NE(File, nullptr);
	io_close(File);
	EXPECT_EQ(FileMode(Fresh), 0600u);

	const std::string Plain = Dir.File("plain.cfg");
	File = io_open(Plain.c_str(), IOFLAG_WRITE);
	ASSERT_NE(File, nullptr);
	io_close(File);
	EXPECT_EQ(FileMode(Plain), 0644u);

	// Existing files opened owner-only lose the wider mode; append keeps the contents.
	const std::string Existing = Dir.File("existing.cfg");
	WriteAll(Existing, "secret");
	// Sets the wider mode explicitly, so the change to 0600 can only come from the owner-only
	// open.
	chmod(Existing.c_str(), 0644);
	File = io_open(Existing.c_str(), IOFLAG_APPEND | IOFLAG_OWNER_ONLY);
	ASSERT_NE(File, nullptr);
	io_write(File, "!", 1);
	io_close(File);
	EXPECT_EQ(FileMode(Existing), 0600u);
	EXPECT_EQ(ReadAll(Existing), "secret!");

	chmod(Existing.c_str(), 0666);
	File = io_open(Existing.c_str(), IOFLAG_WRITE | IOFLAG_OWNER_ONLY);
	ASSERT_NE(File, nullptr);
	io_close(File);
	EXPECT_EQ(FileMode(Existing), 0600u);
	EXPECT_EQ(ReadAll(Existing), "");

	umask(OldMask);
}

TEST(Fs, MakeDirectories)
{
	CTempDir Dir;
	const std::string Deep = Dir.File("a/b/c");
	EXPECT_EQ(fs_make_dir(Deep.c_str()), -1); // parents missing
	EXPECT_EQ(fs_make_dir_recursive(Deep.c_str()), 0);
	EXPECT_EQ(fs_is_directory(Deep.c_str()), 1);
	EXPECT_EQ(fs_make_dir_recursive(Deep.c_str()), 0); // existing is fine
	// Doubled and trailing slashes are accepted and create no extra level.
	EXPECT_EQ(fs_make_dir_recursive((Dir.File("a//d/")).c_str()), 0);
	EXPECT_EQ(fs_is_directory(Dir.File("a/d").c_str()), 1);
	EXPECT_EQ(fs_make_dir(Dir.File("a").c_str()), 0);

	WriteAll(Dir.File("file"), "x");
	// An existing folder counts as success, but a file of that name does not, nor does a file in
	// the place of a parent.
	EXPECT_EQ(fs_make_dir(Dir.File("file").c_str()), -1);
	EXPECT_EQ(fs_make_dir_recursive(Dir.File("file").c_str()), -1);
	EXPECT_EQ(fs_make_dir_recursive(Dir.File("file/sub").c_str()), -1);
	EXPECT_EQ(fs_is_directory(Dir.File("file").c_str()), 0);
	EXPECT_EQ(fs_is_directory(Dir.File("missing").c_str()), 0);

	// A single name of 2100 characters, far above the 255 bytes common file systems allow, has to
	// fail cleanly.
	const std::string TooLong = Dir.Path() + "/" + std::string(2100, 'n');
	EXPECT_EQ(fs_make_dir_recursive(TooLong.c_str()), -1);
}

struct CListed
{
	std::vector<std::string> m_vNames;
	std::vector<int> m_vIsDir;
	// The name count is never -1, so by default the listing runs to its end.
	int m_StopAfter = -1;
	int m_Type = 0;
};

static int ListCallback(const char *pName, int IsDir, int Type, void *pUser)
{
	CListed *pListed = (CListed *)pUser;
	pListed->m_vNames.emplace_back(pName);
	pListed->m_vIsDir.push_back(IsDir);
	pListed->m_Type = Type;
	// Nonzero ends the listing: with m_StopAfter at 3, the third name is still recorded and no
	// fourth one follows.
	return (int)pListed->m_vNames.size() == pListed->m_StopAfter;
}

TEST(Fs, ListDirIsSortedAndStops)
{
	CTempDir Dir;
	for(const char *pName : {"b", "a", "C", ".hidden", "!bang", "a0"})
		WriteAll(Dir.File(pName), "");
	fs_make_dir(Dir.File("dir").c_str());
	// A link to a folder is listed as no directory, which is the last 0 in the expected flags.
	ASSERT_EQ(symlink(Dir.File("dir").c_str(), Dir.File("link").c_str()), 0);

	CListed All;
	fs_list_dir(Dir.Path().c_str(), ListCallback, 7, &All);
	// The two dot entries come first, although "!" sorts before "." by byte value. The rest is in
	// byte order, so "C" precedes "a".
	const std::vector<std::string> Expected = {".", "..", "!bang", ".hidden", "C", "a", "a0", "b", "dir", "link"};
	EXPECT_EQ(All.m_vNames, Expected);
	EXPECT_EQ(All.m_vIsDir, (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 1, 0}));
	EXPECT_EQ(All.m_Type, 7);

	CListed Stopped;
	Stopped.m_StopAfter = 3;
	fs_list_dir(Dir.Path().c_str(), ListCallback, 0, &Stopped);
	EXPECT_EQ(Stopped.m_vNames, (std::vector<std::string>{".", "..", "!bang"}));

	CListed None;
	fs_list_dir(Dir.File("missing").c_str(), ListCallback, 0, &None);
	EXPECT_TRUE(None.m_vNames.empty());
}

TEST(Fs, RemoveRenameAndPaths)
{
	CTempDir Dir;
	WriteAll(Dir.File("one"), "1");
	EXPECT_EQ(fs_rename(Dir.File("one").c_str(), Dir.File("two").c_str()), 0);
	EXPECT_EQ(ReadAll(Dir.File("two")), "1");
	// The source has already been moved away. Renaming or removing something that is gone returns
	// 1.
	EXPECT_EQ(fs_rename(Dir.File("one").c_str(), Dir.File("three").c_str()), 1);
	EXPECT_EQ(fs_remove_file(Dir.File("two").c_str()), 0);
	EXPECT_EQ(fs_remove_file(Dir.File("two").c_str()), 1);

	// Both kinds of slash separate. A name without one has no parent to cut to, so the call
	// returns 1 and leaves the text alone.
	const struct
	{
		const char *m_pIn;
		int m_Result;
		const char *m_pOut;
	} aRows[] = {
		{"a/b/c", 0, "a/b"},
		{"a\\b", 0, "a"},
		{"/x", 0, ""},
		{"name", 1, "name"},
	};
	for(const auto &Row : aRows)
	{
		char aBuf[32];
		str_copy(aBuf, Row.m_pIn, sizeof(aBuf));
		EXPECT_EQ(fs_cut_to_parent(aBuf), Row.m_Result) << Row.m_pIn;
		EXPECT_STREQ(aBuf, Row.m_pOut);
	}

	char aCwd[1024];
	ASSERT_NE(fs_current_dir(aCwd, sizeof(aCwd)), nullptr);
	EXPECT_EQ(fs_current_dir(nullptr, 16), nullptr);
	EXPECT_EQ(fs_change_dir(Dir.File("missing").c_str()), 1);
	ASSERT_EQ(fs_change_dir(Dir.Path().c_str()), 0);
	char aNow[1024];
	fs_current_dir(aNow, sizeof(aNow));
	// Back before the temporary folder is removed, so later tests do not run in a deleted
	// directory.
	EXPECT_EQ(fs_change_dir(aCwd), 0);
	char aReal[PATH_MAX];
	// The system reports the working directory with links resolved, so the expected path is
	// resolved too in case the temporary folder lies behind one.
	ASSERT_NE(realpath(Dir.Path().c_str(), aReal), nullptr);
	EXPECT_STREQ(aNow, aReal);
}

// Sets or clears an environment variable for one scope.
class CScopedEnv
{
	std::string m_Name;
	// Tells a variable that was unset from one that was set to nothing, so the destructor restores
	// the right state.
	bool m_Had;
	std::string m_Old;

public:
	CScopedEnv(const char *pName, const char *pValue) :
		m_Name(pName)
	{
		// The old value is copied before setenv or unsetenv runs, since either may invalidate the
		// pointer from getenv. A null pValue clears the variable.
		const char *pOld = getenv(pName);
		m_Had = pOld != nullptr;
		if(pOld)
			m_Old = pOld;
		if(pValue)
			setenv(pName, pValue, 1);
		else
			unsetenv(pName);
	}
	~CScopedEnv()
	{
		if(m_Had)
			setenv(m_Name.c_str(), m_Old.c_str(), 1);
		else
			unsetenv(m_Name.c_str());
	}
};

TEST(Fs, AppDataPath)
{
	char aPath[64];
	{
		// With both variables set, XDG_DATA_HOME wins and HOME is ignored.
		CScopedEnv Xdg("XDG_DATA_HOME", "/xdg");
		CScopedEnv Home("HOME", "/home/u");
		EXPECT_EQ(fs_app_data_path("Quillmoor", aPath, sizeof(aPath)), 0);
		EXPECT_STREQ(aPath, "/xdg/Quillmoor");
	}
	{
		CScopedEnv Xdg("XDG_DATA_HOME", "");
		// HOME is the fallback, with .local/share added below it.
		CScopedEnv Home("HOME", "/home/u");
		EXPECT_EQ(fs_app_data_path("Quillmoor", aPath, sizeof(aPath)), 0);
		EXPECT_STREQ(aPath, "/home/u/.local/share/Quillmoor");
		// The path has 30 characters, so 10 bytes cannot hold it; the call fails instead of
		// returning a shortened path.
		EXPECT_EQ(fs_app_data_path("Quillmoor", aPath, 10), -1);
		EXPECT_STREQ(aPath, "");
	}
	{
		CScopedEnv Xdg("XDG_DATA_HOME", nullptr);
		// With neither variable there is no base folder to build on, so the call fails.
		CScopedEnv Home("HOME", nullptr);
		EXPECT_EQ(fs_app_data_path("Quillmoor", aPath, sizeof(aPath)), -1);
	}
}
