/*
 * Checks the table of configuration variables, the reset and repair of the values in the global
 * g_Config, and the saving of changed values to a file. The table comes from expanding the
 * variable list into rows that point into g_Config, so a loop can reach every field without naming
 * it. The ConfigSave fixture adds a kernel, a storage, a configuration and a console in a
 * temporary working folder, where tests read saved files back or execute them again. Because
 * g_Config is shared by the whole process, values changed by a test are reset before the next one.
 */
#include "test_helpers.h"

#include <base/system.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/shared/config.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {
// One row of the variable table as the test sees it, with the field it binds.
struct CVariable
{
	const char *m_pName;
	int m_Flags;
	const char *m_pHelp;
	int *m_pInt; // null for a text
	int m_Default, m_Min, m_Max;
	char *m_pStr; // null for an integer
	int m_Size;
	const char *m_pStrDefault;
};

// The rows hold pointers into g_Config, so writing through a row changes the live configuration.
const std::vector<CVariable> &Table()
{
	// The included list consists of MACRO_CONFIG_INT and MACRO_CONFIG_STR entries, so both macros
	// must be defined before the include and removed after it. The static vector is built on the
	// first call and keeps the references returned by Find valid.
	static const std::vector<CVariable> s_Table = {
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Help) \
	{#ScriptName, (Flags), (Help), &g_Config.m_##Name, (Def), (Min), (Max), nullptr, 0, nullptr},
#define MACRO_CONFIG_STR(Name, ScriptName, Size, Def, Flags, Help) \
	{#ScriptName, (Flags), (Help), nullptr, 0, 0, 0, g_Config.m_##Name, (Size), (Def)},
#include <engine/shared/config_variables.h>
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
	};
	return s_Table;
}

// An unknown name marks the test as failed and still returns the first row, so callers have a
// valid reference to go on with.
const CVariable &Find(const char *pName)
{
	for(const CVariable &Var : Table())
		if(std::strcmp(Var.m_pName, pName) == 0)
			return Var;
	ADD_FAILURE() << "no variable " << pName;
	return Table().front();
}

// Every variable away from its default: integers one above, texts "x".
void ChangeEverything()
{
	// The fields are written directly, without the clamps of the console: sv_max_clients becomes
	// 65 although its maximum is 64.
	for(const CVariable &Var : Table())
	{
		if(Var.m_pInt)
			*Var.m_pInt = Var.m_Default + 1;
		else
			std::strcpy(Var.m_pStr, "x");
	}
}

bool SavableUnderServerMask(int Flags)
{
	// Both conditions must hold. The first asks for the save flag, the second for at least one
	// flag of the server mask.
	return (Flags & CMDFLAG_SAVE) && (Flags & CMDFLAG_SERVER_MASK);
}
} // namespace

TEST(Config, TableCounts)
{
	int Ints = 0, Texts = 0, TextDefaults = 0, Savable = 0, Visible = 0;
	for(const CVariable &Var : Table())
	{
		// Each comparison adds 0 or 1. The text default is looked at only for text rows, since
		// integer rows have a null there.
		Ints += Var.m_pInt != nullptr;
		Texts += Var.m_pStr != nullptr;
		TextDefaults += Var.m_pStr && Var.m_pStrDefault[0] != '\0';
		Savable += SavableUnderServerMask(Var.m_Flags);
		Visible += (Var.m_Flags & CMDFLAG_SERVER_MASK) != 0;
	}
	// The numbers belong together: 223 integers and 32 texts make 255 rows. Adding or removing a
	// variable means updating the counts it belongs to.
	EXPECT_EQ(Table().size(), 255u);
	EXPECT_EQ(Ints, 223);
	EXPECT_EQ(Texts, 32);
	EXPECT_EQ(TextDefaults, 17);
	EXPECT_EQ(Savable, 55);
	EXPECT_EQ(Visible, 126);
	// The first and last names guard the order of the table, which is also the order in which Save
	// writes.
	EXPECT_STREQ(Table().front().m_pName, "cl_predict");
	EXPECT_STREQ(Table().back().m_pName, "sv_shutdown_when_empty");
}

TEST(Config, RowsKeepTheirValues)
{
	struct CIntRow
	{
		const char *m_pName;
		int m_Default, m_Min, m_Max, m_Flags;
	};
	// The flags are compared as plain numbers, so a changed value of a flag constant shows up here
	// even if the table itself stays the same.
	const CIntRow aInts[] = {
		{"sv_port", 8303, 0, 0, 5},
		{"sv_max_clients", 64, 1, 64, 5},
		{"sv_countdown", 0, -1, 1000, 5},
		{"sv_emotional_wugs", 1, -1, 1, 4},
		{"ed_color_grid_outer", -11776948, 0, 0, 3},
		{"sv_freeze_delay", 3, 1, 30, 260},
		{"ui_browser_page", 5, 5, 8, 3},
	};
	for(const CIntRow &Row : aInts)
	{
		const CVariable &Var = Find(Row.m_pName);
		// Leaves the test before a row of the wrong kind is compared. For text rows it also stops
		// after a failed Find, whose fallback row cl_predict is an integer.
		ASSERT_NE(Var.m_pInt, nullptr) << Row.m_pName;
		EXPECT_EQ(Var.m_Default, Row.m_Default) << Row.m_pName;
		EXPECT_EQ(Var.m_Min, Row.m_Min) << Row.m_pName;
		EXPECT_EQ(Var.m_Max, Row.m_Max) << Row.m_pName;
		EXPECT_EQ(Var.m_Flags, Row.m_Flags) << Row.m_pName;
	}

	struct CStrRow
	{
		const char *m_pName;
		int m_Size;
		const char *m_pDefault;
		int m_Flags;
	};
	// The sizes include the terminator, so a text of size 128 holds 127 bytes.
	const CStrRow aStrs[] = {
		{"sv_map", 128, "Vantor 4", 5},
		{"sv_motd", 900, "", 5},
		{"bindaddr", 128, "", 23},
		{"password", 32, "", 519},
		{"sv_rcon_password", 32, "", 517},
		{"sv_rcon_mod_password", 32, "", 517},
		// Unobserved like the other secrets, so no observer ever records it.
		{"ec_password", 32, "", 545},
		{"player_name", 16, "nameless wug", 3},
	};
	for(const CStrRow &Row : aStrs)
	{
		const CVariable &Var = Find(Row.m_pName);
		ASSERT_NE(Var.m_pStr, nullptr) << Row.m_pName;
		EXPECT_EQ(Var.m_Size, Row.m_Size) << Row.m_pName;
		EXPECT_STREQ(Var.m_pStrDefault, Row.m_pDefault) << Row.m_pName;
		EXPECT_EQ(Var.m_Flags, Row.m_Flags) << Row.m_pName;
	}
	// The size in the table must also be the size of the real array, as writes are bounded by it.
	EXPECT_EQ(sizeof(g_Config.m_SvMotd), 900u);
	EXPECT_NE(Find("cl_version_server").m_pStrDefault[0], '\0');
}

TEST(Config, HelpTextsAreVerbatimAndNeverEmpty)
{
	for(const CVariable &Var : Table())
		EXPECT_NE(Var.m_pHelp[0], '\0') << Var.m_pName;
	// The doubled word and the spelling are part of the expected text. Changing them in the table
	// alone fails here.
	EXPECT_STREQ(Find("ec_auth_timeout").m_pHelp, "Time in seconds before the the econ authentification times out");
	EXPECT_STREQ(Find("sv_chat_threshold").m_pHelp, "if chats core exceeds this, the player will be muted for sv_spam_mute_duration seconds");
	EXPECT_STREQ(Find("ec_bindaddr").m_pHelp, "Address to bind the external console to. Anything but 'localhost' is dangerous");
}

TEST(Config, CommittedTableIsGenerated)
{
	int ExitCode;
	const std::string Script = std::string(QM_SOURCE_DIR) + "/scripts/gen_config_variables.py";
	// Error output is joined to standard output, so a failed check shows the script's own message.
	// The single quotes keep a source path with spaces together.
	const std::string Output = RunCommand("python3 '" + Script + "' --check 2>&1", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
}

TEST(Config, ResetGivesEveryDefault)
{
	std::unique_ptr<IConfig> pConfig(CreateConfig());
	// Starting away from the defaults makes sure that Reset writes each field instead of finding
	// it already right.
	ChangeEverything();
	pConfig->Reset();
	for(const CVariable &Var : Table())
	{
		if(Var.m_pInt)
			EXPECT_EQ(*Var.m_pInt, Var.m_Default) << Var.m_pName;
		else
			EXPECT_STREQ(Var.m_pStr, Var.m_pStrDefault) << Var.m_pName;
	}
}

TEST(Config, RestoreStringsRepairsOnlyEmptyTexts)
{
	std::unique_ptr<IConfig> pConfig(CreateConfig());
	ChangeEverything();
	// Integers keep their default plus one and texts are emptied, so the loop below can tell the
	// two kinds apart after the repair.
	for(const CVariable &Var : Table())
		if(Var.m_pStr)
			Var.m_pStr[0] = '\0';
	pConfig->RestoreStrings();
	int Restored = 0;
	for(const CVariable &Var : Table())
	{
		if(Var.m_pInt)
			EXPECT_EQ(*Var.m_pInt, Var.m_Default + 1) << Var.m_pName;
		else
			EXPECT_STREQ(Var.m_pStr, Var.m_pStrDefault) << Var.m_pName;
		// Of the 32 emptied texts, the 17 with a default that is not empty come back. The same 17
		// is counted in TableCounts.
		Restored += Var.m_pStr && Var.m_pStr[0] != '\0';
	}
	EXPECT_EQ(Restored, 17);

	// A text that already has contents must survive, even though it differs from its default.
	std::strcpy(g_Config.m_SvName, "mine");
	pConfig->RestoreStrings();
	EXPECT_STREQ(g_Config.m_SvName, "mine");
	pConfig->Reset();
}

// A configuration saving through a real storage whose only path, the save path,
// is a fresh working folder.
class ConfigSave : public ::testing::Test
{
	// A umask of 022 takes no read bits away, so the mode 0600 checked later has to come from Save
	// itself. It is declared first and so outlives the other members.
	CUmaskScope m_Umask{022};
	std::string m_OldCwd;

protected:
	// Members are destroyed in reverse order, so console, configuration and storage go before the
	// kernel that was given plain pointers to them, and the folder goes last.
	CTempDir m_Dir;
	std::unique_ptr<IKernel> m_pKernel;
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IConfig> m_pConfig;
	std::unique_ptr<IConsole> m_pConsole;

	void SetUp() override
	{
		char aCwd[1024];
		ASSERT_NE(fs_current_dir(aCwd, sizeof(aCwd)), nullptr);
		m_OldCwd = aCwd;
		ASSERT_EQ(fs_make_dir(m_Dir.File("cwd").c_str()), 0);
		ASSERT_EQ(fs_change_dir(m_Dir.File("cwd").c_str()), 0);
		// This file has to exist before CreateStorage runs, since it names the working folder as
		// the path to use.
		WriteAll("storage.cfg", "add_path $CURRENTDIR\n");
		const std::string Program = m_Dir.File("quillmoor-server");
		const char *apArgv[] = {Program.c_str()};
		m_pStorage.reset(CreateStorage("Quillmoor", IStorage::KIND_SERVER, 1, apArgv));
		ASSERT_TRUE(m_pStorage);
		m_pKernel.reset(CreateKernel());
		m_pConfig.reset(CreateConfig());
		m_pConsole.reset(CreateConsole(CMDFLAG_SERVER_MASK));
		ASSERT_TRUE(m_pKernel->RegisterInterface("console", m_pConsole.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("storage", m_pStorage.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("config", m_pConfig.get()));
		// Init follows the registrations because the configuration depends on its kernel for the
		// storage: without one, Save writes nothing, as WithoutStorageNothingHappens shows.
		m_pConfig->Init(CMDFLAG_SERVER_MASK);
	}

	void TearDown() override
	{
		// TearDown also runs when an assertion in SetUp has failed, and then the configuration may
		// not have been created yet.
		if(m_pConfig)
			m_pConfig->Reset();
		// The process leaves the temporary folder before m_Dir is destroyed.
		fs_change_dir(m_OldCwd.c_str());
	}

	static void WriteAll(const char *pPath, const std::string &Contents)
	{
		std::ofstream File(pPath, std::ios::binary);
		File << Contents;
	}

	// Binary mode keeps the \r\n endings that the tests compare. A missing file reads as an empty
	// string, so an expected empty file needs a separate check that it exists.
	static std::string ReadAll(const char *pPath)
	{
		std::ifstream File(pPath, std::ios::binary);
		return std::string((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
	}
};

TEST_F(ConfigSave, DefaultsGiveAnEmptyOwnerOnlyFile)
{
	// A file left by someone else loses both its contents and its wider mode.
	WriteAll("settings.cfg", "old");
	ASSERT_EQ(chmod("settings.cfg", 0644), 0);
	CLogCapture Log;
	m_pConfig->Save(nullptr);
	EXPECT_TRUE(Log.HasMessage("config", "saved config to 'settings.cfg'"));
	EXPECT_EQ(ReadAll("settings.cfg"), "");
	struct stat Stat;
	// Besides the mode this proves that the file exists, which the empty string from ReadAll could
	// not.
	ASSERT_EQ(stat("settings.cfg", &Stat), 0);
	EXPECT_EQ(Stat.st_mode & 0777, 0600u);
}

TEST_F(ConfigSave, WritesChangedServerVariablesInTableOrder)
{
	// 899 quotes fill the 900-byte field up to its terminator, and escaping doubles them to 1798
	// characters, the longest value this variable can produce.
	const std::string Motd(899, '"');
	str_copy(g_Config.m_SvMotd, Motd.c_str(), sizeof(g_Config.m_SvMotd));
	str_copy(g_Config.m_Password, "pw", sizeof(g_Config.m_Password));
	str_copy(g_Config.m_SvName, "a \"q\" \\ b", sizeof(g_Config.m_SvName));
	// Carriage return and line feed are each saved as a space. Written as they are, the rest of
	// the text would become a command of its own when the file is executed.
	str_copy(g_Config.m_SvHostname, "x\r\nsv_rcon_password y", sizeof(g_Config.m_SvHostname));
	str_copy(g_Config.m_Bindaddr, "127.0.0.1", sizeof(g_Config.m_Bindaddr));
	g_Config.m_SvPort = 8304;
	g_Config.m_SvMaxClients = 32;
	str_copy(g_Config.m_SvRconPassword, "admin", sizeof(g_Config.m_SvRconPassword));
	str_copy(g_Config.m_EcPassword, "econ", sizeof(g_Config.m_EcPassword));
	g_Config.m_EcOutputLevel = 2;
	g_Config.m_SvRejoinTeam0 = 1; // set to its default
	str_copy(g_Config.m_SvMap, "Vantor 4", sizeof(g_Config.m_SvMap)); // set to its default
	g_Config.m_ClPredict = 0; // client only
	str_copy(g_Config.m_PlayerName, "me", sizeof(g_Config.m_PlayerName)); // client only
	str_copy(g_Config.m_DbgStressServer, "x", sizeof(g_Config.m_DbgStressServer)); // client, not saved
	g_Config.m_SvDeepfly = 0; // server, not saved
	m_pConfig->Save("test.cfg");

	std::string EscapedMotd;
	for(int i = 0; i < 899; i++)
		EscapedMotd += "\\\"";
	// The lines follow the table and end in \r\n. Variables at their default, client variables and
	// those without the save flag are absent although they were assigned above.
	const std::string Expected =
		"sv_motd \"" + EscapedMotd + "\"\r\n"
		"password \"pw\"\r\n"
		"sv_name \"a \\\"q\\\" \\\\ b\"\r\n"
		"sv_hostname \"x  sv_rcon_password y\"\r\n"
		"bindaddr \"127.0.0.1\"\r\n"
		"sv_port 8304\r\n"
		"sv_max_clients 32\r\n"
		"sv_rcon_password \"admin\"\r\n"
		"ec_password \"econ\"\r\n"
		"ec_output_level 2\r\n";
	EXPECT_EQ(ReadAll("test.cfg"), Expected);
}

namespace {
// Gets the line to write as user data, so one function can serve several registrations with
// different texts.
void AppendLine(IConfig *pConfig, void *pUserData)
{
	pConfig->WriteLine(static_cast<const char *>(pUserData));
}
} // namespace

TEST_F(ConfigSave, CallbacksAddLinesAfterTheVariables)
{
	// No file is open at this point, so this line must not turn up in the later save.
	m_pConfig->WriteLine("outside a save");
	// Arrays instead of literals, because the user data is a void pointer without const.
	char aFirst[] = "first";
	char aSecond[] = "second";
	m_pConfig->RegisterCallback(AppendLine, aFirst);
	m_pConfig->RegisterCallback(AppendLine, aSecond);
	g_Config.m_SvPort = 1;
	m_pConfig->Save("callbacks.cfg");
	EXPECT_EQ(ReadAll("callbacks.cfg"), "sv_port 1\r\nfirst\r\nsecond\r\n");
	// The save is over: the file is closed and further lines go nowhere.
	m_pConfig->WriteLine("late");
	EXPECT_EQ(ReadAll("callbacks.cfg"), "sv_port 1\r\nfirst\r\nsecond\r\n");
}

TEST_F(ConfigSave, RefusedNameWritesNothing)
{
	char aLine[] = "never";
	m_pConfig->RegisterCallback(AppendLine, aLine);
	g_Config.m_SvPort = 1;
	// From the working folder this name would lead into m_Dir itself, which is where the check
	// below looks.
	m_pConfig->Save("../escaped.cfg");
	std::ifstream Outside(m_Dir.File("escaped.cfg"));
	EXPECT_FALSE(Outside.good());
}

TEST_F(ConfigSave, WithoutStorageNothingHappens)
{
	// A second kernel that knows only a configuration. The storage of the fixture stays registered
	// with the other kernel and is not used.
	std::unique_ptr<IKernel> pKernel(CreateKernel());
	std::unique_ptr<IConfig> pConfig(CreateConfig());
	ASSERT_TRUE(pKernel->RegisterInterface("config", pConfig.get()));
	pConfig->Init(CMDFLAG_SERVER_MASK);
	g_Config.m_SvPort = 1;
	pConfig->Save(nullptr);
	std::ifstream File("settings.cfg");
	EXPECT_FALSE(File.good());
}

TEST_F(ConfigSave, SavedLinesReloadToTheSameValues)
{
	// Set as an operator would, so the clamps apply; the quotes escape to a line of 1808 characters.
	const std::string Motd(899, '"');
	std::string QuotedMotd = "sv_motd \"";
	for(char c : Motd)
		QuotedMotd += std::string("\\") + c;
	QuotedMotd += "\"";
	m_pConsole->ExecuteLine(QuotedMotd.c_str());
	// Two values arrive out of range on purpose: 0 clients becomes 1, while 99999 stays because
	// the range 0 to 0 of sv_port sets no limit.
	m_pConsole->ExecuteLine("sv_name \"a \\\"q\\\" \\\\ b;#\"; sv_max_clients 0; sv_port 99999; sv_rcon_password \"s p\"");
	m_pConsole->ExecuteLine("sv_hostname \"\\\\\"; sv_map \"Vantor 4\"; ec_output_level 7");
	ASSERT_EQ(std::string(g_Config.m_SvMotd), Motd);
	ASSERT_STREQ(g_Config.m_SvName, "a \"q\" \\ b;#");
	ASSERT_STREQ(g_Config.m_SvHostname, "\\");

	// Queued until the server stores no more, as before its first map.
	CLogCapture Log;
	m_pConsole->ExecuteLine("save_config reload");
	EXPECT_FALSE(std::ifstream("configs/reload.cfg").good());
	m_pConsole->StoreCommands(false);
	EXPECT_TRUE(Log.HasMessage("config", "saved config to 'configs/reload.cfg'"));

	std::string EscapedMotd;
	for(int i = 0; i < 899; i++)
		EscapedMotd += "\\\"";
	// sv_map is missing because it was set to its default, and ec_output_level shows the clamped 2
	// instead of the typed 7.
	const std::string Expected =
		"sv_motd \"" + EscapedMotd + "\"\r\n"
		"sv_name \"a \\\"q\\\" \\\\ b;#\"\r\n"
		"sv_hostname \"\\\\\"\r\n"
		"sv_port 99999\r\n"
		"sv_max_clients 1\r\n"
		"sv_rcon_password \"s p\"\r\n"
		"ec_output_level 2\r\n";
	EXPECT_EQ(ReadAll("configs/reload.cfg"), Expected);
	struct stat Stat;
	ASSERT_EQ(stat("configs/reload.cfg", &Stat), 0);
	EXPECT_EQ(Stat.st_mode & 0777, 0600u);

	// Back to the defaults first, so the values checked below can only come from the executed
	// file.
	m_pConfig->Reset();
	m_pConsole->ExecuteLine("exec configs/reload.cfg");
	EXPECT_EQ(std::string(g_Config.m_SvMotd), Motd);
	EXPECT_STREQ(g_Config.m_SvName, "a \"q\" \\ b;#");
	EXPECT_STREQ(g_Config.m_SvHostname, "\\");
	EXPECT_EQ(g_Config.m_SvPort, 99999);
	EXPECT_EQ(g_Config.m_SvMaxClients, 1);
	EXPECT_STREQ(g_Config.m_SvRconPassword, "s p");
	EXPECT_EQ(g_Config.m_EcOutputLevel, 2);
}

namespace {
// Collects the names of plain files into the vector passed as user data and passes over folders.
int CountFile(const char *pName, int IsDir, int, void *pUser)
{
	if(!IsDir)
		static_cast<std::vector<std::string> *>(pUser)->push_back(pName);
	return 0;
}
} // namespace

TEST_F(ConfigSave, SaveConfigWritesOnlyIntoConfigs)
{
	m_pConsole->StoreCommands(false);
	g_Config.m_SvPort = 1;
	// The first two names would leave the configs folder and are refused. Without a name the file
	// is called after the current date and time.
	m_pConsole->ExecuteLine("save_config ../x; save_config ../../x; save_config");
	std::vector<std::string> vFiles;
	fs_list_dir("configs", CountFile, 0, &vFiles);
	ASSERT_EQ(vFiles.size(), 1u);
	EXPECT_TRUE(std::regex_match(vFiles[0], std::regex(R"(config_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.cfg)"))) << vFiles[0];
	vFiles.clear();
	// A file from "../x" would appear here, and one from "../../x" one folder higher, where the
	// last check looks.
	fs_list_dir(".", CountFile, 0, &vFiles);
	EXPECT_EQ(vFiles, std::vector<std::string>{"storage.cfg"});
	EXPECT_FALSE(std::ifstream(m_Dir.File("x.cfg")).good());
}

namespace {
// Death tests compare what the dying process writes to stderr, so log lines have to be sent there
// to be matched.
void StderrSink(const char *pLine)
{
	fprintf(stderr, "%s\n", pLine);
}
} // namespace

using ConfigSaveDeathTest = ConfigSave;

TEST_F(ConfigSaveDeathTest, SixteenCallbacksAtMost)
{
	char aLine[] = "x";
	// Fills every slot, so that the next registration is the one that aborts.
	for(int i = 0; i < CConfig::MAX_CALLBACKS; i++)
		m_pConfig->RegisterCallback(AppendLine, aLine);
	// The block runs in a child process, so neither the sink nor the abort reaches this one. The
	// pattern leaves the line number open.
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			m_pConfig->RegisterCallback(AppendLine, aLine);
		},
		R"(src/engine/shared/config\.cpp\([0-9]+\): too many config callbacks)");
}
