#include "test_helpers.h"

#include <base/system.h>
#include <engine/server/entry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

static void StderrSink(const char *pLine)
{
	fprintf(stderr, "%s\n", pLine);
}

static int FailingSecureRandomInit()
{
	return 1;
}

// Runs the server binary in a fresh folder, with its user folder inside it.
static std::string RunServer(const std::string &Args, int *pExitCode, const std::string &Setup = "", const std::string &Env = "")
{
	CTempDir Home;
	const std::string Cmd = "cd '" + Home.Path() + "' && " + (Setup.empty() ? "" : Setup + " && ") + "HOME='" + Home.Path() +
				"' XDG_DATA_HOME='" + Home.Path() + "/data' " + Env + " '" QM_SERVER_BINARY "' " + Args + " 2>&1";
	return RunCommand(Cmd, pExitCode);
}

TEST(Entry, NormalStartLogsStarting)
{
	int ExitCode = -1;
	const std::string Output = RunServer("", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_TRUE(std::regex_search(Output, std::regex(R"((^|\n)\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[server\]: starting\.\.\.\n)")))
		<< Output;
}

TEST(EntryDeathTest, SecureRandomFailureEndsWithMinusOne)
{
	EXPECT_EXIT(
		{
			log_add_sink(StderrSink);
			const char *apArgv[] = {"quillmoor-server"};
			const int Result = ServerMain(1, apArgv, FailingSecureRandomInit);
			exit(Result == -1 ? 3 : 4);
		},
		::testing::ExitedWithCode(3), R"(\[secure\]: could not initialize secure RNG)");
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
