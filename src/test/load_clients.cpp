#include "test_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands in for the server binary: notes its words, its pid, its user folder
// and the maps there, then ends as told.
std::string WriteFakeServer(const CTempDir &Dir, const char *pEnd)
{
	const std::string Path = Dir.File("server.sh");
	std::ofstream File(Path);
	File << "#!/bin/sh\n";
	File << "printf '%s\\n' \"$@\" > '" << Dir.File("words") << "'\n";
	File << "echo $$ > '" << Dir.File("pid") << "'\n";
	File << "printf '%s' \"$XDG_DATA_HOME\" > '" << Dir.File("home") << "'\n";
	File << "ls \"$XDG_DATA_HOME/Quillmoor/maps\" > '" << Dir.File("maps") << "'\n";
	File << pEnd << "\n";
	File.close();
	chmod(Path.c_str(), 0700);
	return Path;
}

std::string ReadFile(const std::string &Path)
{
	std::ifstream File(Path);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

} // namespace

TEST(LoadClients, EndsInTimeWithAClearMessageWhenNoClientGetsIn)
{
	const struct
	{
		const char *m_pEnd;
		const char *m_pMessage;
	} aCases[] = {
		{"exec sleep 30", "load_clients: no client entered the game within 1 s at 127.0.0.1:8399 (no connection)\n"},
		{"exit 3", "load_clients: the server exited with status 3 before the clients were in the game\n"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pEnd);
		CTempDir Dir;
		const std::string Server = WriteFakeServer(Dir, Case.m_pEnd);
		int ExitCode;
		const std::string Output = RunCommand(std::string("'" QM_LOAD_CLIENTS_BINARY "' -n 5 -t 1 -w 1 -p 8399 -s '") + Server + "' 'sv_map x' 'password pw' 2>&1", &ExitCode);
		EXPECT_EQ(ExitCode, 1);
		EXPECT_EQ(Output, Case.m_pMessage);
		EXPECT_EQ(ReadFile(Dir.File("words")), "sv_port 8399\nsv_register 0\nsv_map crowd\nsv_map x\npassword pw\n");
		// The server's user folder held the crowd room, and is gone with the tool.
		EXPECT_EQ(ReadFile(Dir.File("maps")), "crowd.map\n");
		const std::string Home = ReadFile(Dir.File("home"));
		EXPECT_FALSE(Home.empty());
		EXPECT_NE(access(Home.c_str(), F_OK), 0) << Home;
		// The tool leaves no server behind.
		const int Pid = std::stoi(ReadFile(Dir.File("pid")));
		EXPECT_EQ(kill(Pid, 0), -1);
		EXPECT_EQ(errno, ESRCH);
	}
}
