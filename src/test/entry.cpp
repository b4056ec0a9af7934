#include "test_helpers.h"

#include <base/system.h>
#include <engine/server/entry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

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
