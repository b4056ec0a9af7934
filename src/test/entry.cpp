#include "test_helpers.h"

#include <base/str.h>
#include <base/system.h>
#include <engine/shared/config.h>
#include <engine/server/entry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

static int FailingSecureRandomInit()
{
	return 1;
}

// Runs the server binary in the folder given, with its user folder inside it.
static std::string RunServerIn(const CTempDir &Home, const std::string &Args, int *pExitCode, const std::string &Setup = "",
	const std::string &Env = "")
{
	const std::string Cmd = "cd '" + Home.Path() + "' && " + (Setup.empty() ? "" : Setup + " && ") + "HOME='" + Home.Path() +
				"' XDG_DATA_HOME='" + Home.Path() + "/data' " + Env + " '" QM_SERVER_BINARY "' " + Args + " 2>&1";
	return RunCommand(Cmd, pExitCode);
}

static std::string RunServer(const std::string &Args, int *pExitCode, const std::string &Setup = "", const std::string &Env = "")
{
	CTempDir Home;
	return RunServerIn(Home, Args, pExitCode, Setup, Env);
}

TEST(Entry, NormalStartLogsStarting)
{
	int ExitCode = -1;
	const std::string Output = RunServer("", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_TRUE(std::regex_search(Output, std::regex(R"((^|\n)\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[server\]: starting\.\.\.\n)")))
		<< Output;
}

// The output sinks come before the secure random check, so its failure reaches standard output.
TEST(EntryDeathTest, SecureRandomFailureEndsWithMinusOne)
{
	EXPECT_EXIT(
		{
			dup2(STDERR_FILENO, STDOUT_FILENO);
			const char *apArgv[] = {"quillmoor-server"};
			const int Result = ServerMain(1, apArgv, FailingSecureRandomInit);
			exit(Result == -1 ? 3 : 4);
		},
		::testing::ExitedWithCode(3), R"(\[secure\]: could not initialize secure RNG)");
}

// Runs the entry in this process, in the folder given, with its user folder inside it.
static int RunEntryIn(const CTempDir &Home, std::vector<const char *> vArgs)
{
	setenv("HOME", Home.Path().c_str(), 1);
	setenv("XDG_DATA_HOME", Home.File("data").c_str(), 1);
	if(chdir(Home.Path().c_str()) != 0)
		return 1;
	vArgs.insert(vArgs.begin(), "quillmoor-server");
	return ServerMain((int)vArgs.size(), vArgs.data(), secure_random_init);
}

// Text settings emptied by the start-up scripts get their defaults back before the server runs.
TEST(EntryDeathTest, EmptiedTextSettingsGetTheirDefaults)
{
	CTempDir Home;
	EXPECT_EXIT(
		{
			const int Result = RunEntryIn(Home, {"sv_name \"\"", "password \"\""});
			exit(Result == 0 && str_compare(g_Config.m_SvName, "unnamed server") == 0 && g_Config.m_Password[0] == 0 ? 3 : 4);
		},
		::testing::ExitedWithCode(3), "");
}

TEST(Entry, UnusableStorageEndsWithMinusOne)
{
	// A regular file where the user folder should be makes the save folders impossible.
	// That exit skips teardown on purpose, so leak checks are off for it.
	int ExitCode = 0;
	const std::string Output = RunServer("", &ExitCode, "touch xdg-file", "XDG_DATA_HOME=xdg-file ASAN_OPTIONS=detect_leaks=0");
	EXPECT_EQ(ExitCode, 255) << Output;
	EXPECT_NE(Output.find("[kernel]: ERROR: couldn't register interface storage. null pointer given"), std::string::npos) << Output;
	EXPECT_EQ(Output.find("starting..."), std::string::npos) << Output;
}

// The text of each log line of the systems the console prints under, in order.
static std::vector<std::string> ConsoleLines(const std::string &Output)
{
	std::vector<std::string> vLines;
	const std::regex Line(R"(\]\[(Console|console|server)\]: ([^\n]*))");
	for(std::sregex_iterator It(Output.begin(), Output.end(), Line), End; It != End; ++It)
		vLines.push_back((*It)[2].str());
	return vLines;
}

TEST(Entry, CommandLineWordsRunBeforeStarting)
{
	int ExitCode = -1;
	const std::string Output = RunServer("'echo hello' 'sv_max_clients 100' sv_max_clients", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_EQ(ConsoleLines(Output), (std::vector<std::string>{"hello", "Value: 64", "starting..."})) << Output;
}

TEST(Entry, AutoexecThenFilesThenWords)
{
	int ExitCode = -1;
	const std::string Setup = "printf 'echo auto\\n' > autoexec.cfg && printf 'echo from file\\r\\nsv_name\\n' > words.cfg";
	const std::string Output = RunServer("'sv_name \"x y\"' -f words.cfg -s 'echo last' -f", &ExitCode, Setup);
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_EQ(ConsoleLines(Output), (std::vector<std::string>{"executing 'autoexec.cfg'", "auto", "executing 'words.cfg'",
						"from file", "Value: x y", "last", "starting..."}))
		<< Output;
}

TEST(Entry, DefaultStartSkipsAutoexecAndWords)
{
	int ExitCode = -1;
	const std::string Output = RunServer("'echo word' -f words.cfg -d", &ExitCode,
		"printf 'echo auto\\n' > autoexec.cfg && printf 'echo from file\\n' > words.cfg");
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_EQ(ConsoleLines(Output), std::vector<std::string>{"starting..."}) << Output;
}

TEST(Entry, PasswordsAreReadAsStars)
{
	int ExitCode = -1;
	const std::string Output = RunServer("'sv_rcon_password x' sv_rcon_password 'ec_password y' ec_password", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_EQ(ConsoleLines(Output), (std::vector<std::string>{"Value: ***", "Value: ***", "starting..."})) << Output;
}

// The log file is opened once, after every script, under the last name given.
TEST(Entry, LogFileTakesTheLastNameGiven)
{
	CTempDir Home;
	int ExitCode = -1;
	const std::string Output = RunServerIn(Home, "'logfile second.log'", &ExitCode, "printf 'logfile first.log\\n' > autoexec.cfg");
	EXPECT_EQ(ExitCode, 0) << Output;
	std::ifstream First(Home.File("first.log"));
	EXPECT_FALSE(First.is_open());
	std::ifstream Second(Home.File("second.log"));
	const std::string Logged((std::istreambuf_iterator<char>(Second)), std::istreambuf_iterator<char>());
	EXPECT_NE(Logged.find("[server]: starting...\r\n"), std::string::npos) << Logged;
	EXPECT_EQ(Logged.find("executing 'autoexec.cfg'"), std::string::npos) << "lines before the file opens stay on the console";
}

TEST(Entry, LoadsCachedMasterAddressesBeforeAutoexec)
{
	int ExitCode = -1;
	const std::string Setup = "mkdir -p data/Quillmoor && printf 'bad.host bad-address\\n' > data/Quillmoor/masters.cfg && "
				  "printf 'echo auto\\n' > autoexec.cfg";
	const std::string Output = RunServer("", &ExitCode, Setup);
	EXPECT_EQ(ExitCode, 0) << Output;
	const size_t Skipped = Output.find("[engine/mastersrv]: masters.cfg:1: skipped, address does not parse");
	EXPECT_NE(Skipped, std::string::npos) << Output;
	EXPECT_LT(Skipped, Output.find("]: auto\n")) << Output;
}
