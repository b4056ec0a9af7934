#include "net_test_helpers.h"
#include "server_test_helpers.h"
#include "tcp_test_helpers.h"
#include "test_helpers.h"

#include <base/fs.h>
#include <base/str.h>
#include <base/system.h>
#include <engine/server/entry.h>
#include <engine/shared/config.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/mapitems.h>
#include <engine/shared/packer.h>
#include <engine/shared/testclient.h>
#include <engine/shared/uuid_manager.h>
#include <game/enterhooks.h>
#include <game/mapitems_game.h>
#include <game/protocol.h>
#include <game/server/score.h>
#include <game/server/wughistorian.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <signal.h>
#include <string.h>
#include <unistd.h>

static int FailingSecureRandomInit()
{
	return 1;
}

// Runs the server on a port of its own, unregistered, and stops it right after its start.
// The words come first, so that a test's last word (a bare "-f", say) cannot take them.
static std::string RunServerIn(const CTempDir &Home, const std::string &Args, int *pExitCode, const std::string &Setup = "",
	const std::string &Env = "")
{
	return RunCommand(ServerCommand(Home, "'sv_port 0' 'sv_register 0' shutdown " + Args, Setup, Env), pExitCode);
}

static std::string RunServer(const std::string &Args, int *pExitCode, const std::string &Setup = "", const std::string &Env = "")
{
	CTempDir Home;
	return RunServerIn(Home, Args, pExitCode, Setup, Env);
}

TEST(Entry, NormalStartLogsStarting)
{
	CTempDir Home;
	int ExitCode = -1;
	const std::string Output = RunCommand(ServerCommand(Home, "", "printf 'sv_port 0\\nsv_register 0\\nshutdown\\n' > autoexec.cfg"), &ExitCode);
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
	// The program's own folder holds the data folder with the default map.
	vArgs.insert(vArgs.begin(), QM_SERVER_BINARY);
	return ServerMain((int)vArgs.size(), vArgs.data(), secure_random_init);
}

// Text settings emptied by the start-up scripts get their defaults back before the server runs.
TEST(EntryDeathTest, EmptiedTextSettingsGetTheirDefaults)
{
	CTempDir Home;
	EXPECT_EXIT(
		{
			const int Result = RunEntryIn(Home, {"sv_name \"\"", "password \"\"", "sv_port 0", "sv_register 0", "shutdown"});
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

// The text of each log line of the systems the console prints under, in order, up to "starting...".
static std::vector<std::string> LinesUntilStarting(const std::string &Output)
{
	std::vector<std::string> vLines;
	const std::regex Line(R"(\]\[(Console|console|server)\]: ([^\n]*))");
	for(std::sregex_iterator It(Output.begin(), Output.end(), Line), End; It != End; ++It)
	{
		vLines.push_back((*It)[2].str());
		if(vLines.back() == "starting...")
			break;
	}
	return vLines;
}

TEST(Entry, CommandLineWordsRunBeforeStarting)
{
	int ExitCode = -1;
	const std::string Output = RunServer("'echo hello' 'sv_max_clients 100' sv_max_clients", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_EQ(LinesUntilStarting(Output), (std::vector<std::string>{"hello", "Value: 64", "starting..."})) << Output;
}

TEST(Entry, AutoexecThenFilesThenWords)
{
	int ExitCode = -1;
	const std::string Setup = "printf 'echo auto\\n' > autoexec.cfg && printf 'echo from file\\r\\nsv_name\\n' > words.cfg";
	const std::string Output = RunServer("'sv_name \"x y\"' -f words.cfg -s 'echo last' -f", &ExitCode, Setup);
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_EQ(LinesUntilStarting(Output), (std::vector<std::string>{"executing 'autoexec.cfg'", "auto", "executing 'words.cfg'",
						"from file", "Value: x y", "last", "starting..."}))
		<< Output;
}

// Without the words, nothing sets a port of its own or stops the server: the test ends it.
// Master names that fail before any look-up keep the registration from leaving the host.
TEST(Entry, DefaultStartSkipsAutoexecAndWords)
{
	CTempDir Home;
	CChildProcess Server(ServerCommand(Home, "'echo word' -f words.cfg -d",
		"printf 'echo auto\\n' > autoexec.cfg && printf 'echo from file\\n' > words.cfg && mkdir -p data/Quillmoor && "
		"printf '[1 127.0.0.1\\n[2 127.0.0.1\\n[3 127.0.0.1\\n[4 127.0.0.1\\n' > data/Quillmoor/masters.cfg"));
	EXPECT_TRUE(Server.WaitFor("starting...\n", 10000)) << Server.Output();
	Server.Stop();
	EXPECT_EQ(LinesUntilStarting(Server.Output()), std::vector<std::string>{"starting..."}) << Server.Output();
}

TEST(Entry, PasswordsAreReadAsStars)
{
	int ExitCode = -1;
	const std::string Output = RunServer("'sv_rcon_password x' sv_rcon_password 'ec_password y' ec_password", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_EQ(LinesUntilStarting(Output), (std::vector<std::string>{"Value: ***", "Value: ***", "starting..."})) << Output;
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

TEST(Entry, MissingMapEndsWithMinusOne)
{
	int ExitCode = 0;
	const std::string Output = RunServer("'sv_map nosuch'", &ExitCode);
	EXPECT_EQ(ExitCode, 255) << Output;
	EXPECT_NE(Output.find("[server]: failed to load map. mapname='nosuch'\n"), std::string::npos) << Output;
}

static std::vector<unsigned char> DefaultMapBytes()
{
	std::ifstream File(QM_BINARY_DIR "/data/maps/Vantor 4.map", std::ios::binary);
	return std::vector<unsigned char>((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

// The recording asked for at start-up begins once the map is loaded and ends whole at the stop.
TEST(Entry, RecordingFromStartUpReadsBack)
{
	CTempDir Home;
	int ExitCode = -1;
	const std::string Output = RunServerIn(Home, "'record x'", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
	const size_t Name = Output.find("[server]: server name is 'unnamed server'\n");
	const size_t Version = Output.find("[server]: version 0.7 802f1be60a05665f\n");
	const size_t Recording = Output.find("[demo_recorder]: Recording to 'demos/x.demo'\n");
	const size_t Stopped = Output.find("[demo_recorder]: Stopped recording\n");
	EXPECT_LT(Output.find("[server]: starting...\n"), Name) << Output;
	EXPECT_LT(Name, Version) << Output;
	EXPECT_LT(Version, Recording) << Output;
	EXPECT_LT(Recording, Stopped) << Output;
	EXPECT_NE(Stopped, std::string::npos) << Output;

	const std::string UserDir = Home.File("data/Quillmoor");
	std::unique_ptr<IStorage> pStorage(CreateTestStorage(Home, UserDir.c_str()));
	ASSERT_TRUE(pStorage);
	PlayServerDemo(pStorage.get(), "demos/x.demo", "Vantor 4", DefaultMapBytes());
}

// The generated password is for the operator's eyes only: never in the log file.
TEST(Entry, GeneratedRconPasswordIsShownOnStandardOutputOnly)
{
	const struct
	{
		const char *m_pWords;
		bool m_Generated;
	} aRows[] = {
		{"'logfile server.log'", true},
		{"'logfile server.log' 'sv_rcon_password \"\"'", false},
	};
	const std::regex Box(R"(\n\+-{25}\+\n\| rcon password: '([A-HK-NPR-Za-hjkmnopqt2-9]{6})' \|\n\+-{25}\+\n)");
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_pWords);
		CTempDir Home;
		int ExitCode = -1;
		const std::string Output = RunServerIn(Home, Row.m_pWords, &ExitCode);
		EXPECT_EQ(ExitCode, 0) << Output;
		std::smatch Match;
		ASSERT_EQ(std::regex_search(Output, Match, Box), Row.m_Generated) << Output;
		EXPECT_EQ(Output.find("rcon password") == Output.rfind("rcon password"), true) << "shown once";
		std::ifstream LogFile(Home.File("server.log"));
		const std::string Logged((std::istreambuf_iterator<char>(LogFile)), std::istreambuf_iterator<char>());
		EXPECT_NE(Logged.find("starting..."), std::string::npos) << Logged;
		EXPECT_EQ(Logged.find("rcon password"), std::string::npos) << Logged;
		if(Row.m_Generated)
		{
			EXPECT_EQ(Logged.find(Match[1].str()), std::string::npos) << Logged;
		}
	}
}

// What the README tells the operator to run, without the build: it serves the default map.
TEST(Entry, ReadmeRunCommandServesTheDefaultMap)
{
	NetTestInit();
	// A free port for the server: the test's own clients need to know it.
	const int Port = FreeUdpPort();

	CTempDir Home;
	CChildProcess Server("cd '" + Home.Path() + "' && exec env HOME='" + Home.Path() + "' XDG_DATA_HOME='" + Home.Path() +
			     "/data' BUILD_DIR='" QM_BINARY_DIR "' QM_NO_BUILD=1 bash '" QM_SOURCE_DIR "/scripts/run-server.sh' 'sv_port " +
			     std::to_string(Port) + "' 'sv_register 0' 2>&1");
	ASSERT_TRUE(Server.WaitFor("[server]: version ", 10000)) << Server.Output();
	EXPECT_NE(Server.Output().find("[server]: maps/Vantor 4.map crc is "), std::string::npos) << Server.Output();

	CNetClient Client;
	const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
	ASSERT_TRUE(Client.Open(&Bind, 0));
	NETADDR ServerAddr = TestAddr("127.0.0.1");
	ServerAddr.port = (uint16_t)Port;
	Client.Connect(&ServerAddr);
	for(int i = 0; i < 300 && Client.State() != NETSTATE_ONLINE; i++)
	{
		net_wait_readable(Client.Socket(), 10);
		Client.Update();
		CNetChunk Chunk;
		while(Client.Recv(&Chunk))
			;
	}
	ASSERT_EQ(Client.State(), NETSTATE_ONLINE) << Server.Output();
	// The server keeps the client that waits for the handshake.
	for(int i = 0; i < 10; i++)
	{
		net_wait_readable(Client.Socket(), 10);
		Client.Update();
		CNetChunk Chunk;
		while(Client.Recv(&Chunk))
			;
	}
	EXPECT_EQ(Client.State(), NETSTATE_ONLINE) << Server.Output();
	Server.Stop();
}

// What a game-history file holds, walked record by record.
struct CHistoryRecords
{
	int m_Joins = 0;
	std::vector<std::string> m_vDropReasons;
	// The records run to the finish record, which ends the file.
	bool m_Whole = false;
};

static CHistoryRecords ReadHistoryRecords(const std::string &Bytes)
{
	CHistoryRecords Records;
	const size_t HeaderEnd = Bytes.find('\0', UUID_SIZE);
	if(Bytes.size() < UUID_SIZE || Bytes.compare(0, UUID_SIZE, (const char *)WughistorianUuid().m_aData, UUID_SIZE) != 0 ||
		HeaderEnd == std::string::npos)
		return Records;
	std::vector<unsigned char> vRecords(Bytes.begin() + HeaderEnd + 1, Bytes.end());
	CUnpacker Unpacker;
	Unpacker.Reset(vRecords.data(), (int)vRecords.size());
	const auto Ints = [&](int Num) {
		for(int i = 0; i < Num; i++)
			Unpacker.GetInt();
	};
	const auto Blob = [&]() { Unpacker.GetRaw(Unpacker.GetInt()); };
	while(Unpacker.RemainingSize() > 0 && !Unpacker.Error())
	{
		const int Type = Unpacker.GetInt();
		if(Type >= 0 && Type < CWughistorian::MAX_CLIENTS)
			Ints(2);
		else if(Type == CWughistorian::WUGHISTORIAN_FINISH)
		{
			Records.m_Whole = Unpacker.RemainingSize() == 0;
			return Records;
		}
		else if(Type == CWughistorian::WUGHISTORIAN_TICK_SKIP || Type == CWughistorian::WUGHISTORIAN_PLAYER_OLD)
			Ints(1);
		else if(Type == CWughistorian::WUGHISTORIAN_PLAYER_NEW)
			Ints(3);
		else if(Type == CWughistorian::WUGHISTORIAN_INPUT_DIFF || Type == CWughistorian::WUGHISTORIAN_INPUT_NEW)
			Ints(1 + CWughistorian::NUM_INPUT_INTS);
		else if(Type == CWughistorian::WUGHISTORIAN_MESSAGE)
		{
			Ints(1);
			Blob();
		}
		else if(Type == CWughistorian::WUGHISTORIAN_JOIN)
		{
			Ints(1);
			Records.m_Joins++;
		}
		else if(Type == CWughistorian::WUGHISTORIAN_DROP)
		{
			Ints(1);
			Records.m_vDropReasons.emplace_back(Unpacker.GetString());
		}
		else if(Type == CWughistorian::WUGHISTORIAN_CONSOLE_COMMAND)
		{
			Ints(2);
			Unpacker.GetString();
			const int NumArgs = Unpacker.GetInt();
			for(int i = 0; i < NumArgs && !Unpacker.Error(); i++)
				Unpacker.GetString();
		}
		else if(Type == CWughistorian::WUGHISTORIAN_EX)
		{
			Unpacker.GetRaw(UUID_SIZE);
			Blob();
		}
		else
			break;
	}
	return Records;
}

static std::string WholeFile(const std::string &Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

enum
{
	RACE_TILE_START = 33,
	RACE_TILE_FINISH = 34,
	RACE_SPAWN = 1,
	RACE_MAP_WIDTH = 16,
	RACE_FLOOR_ROW = 5,
	// Enough for a writer that pauses now and then to take minutes over the file.
	NUM_SLOW_RECORDS = 10000,
};

// A floor with a spawn, a start line and a finish line on it, left to right.
static CMapBuilder RaceMap()
{
	CMapBuilder Builder(RACE_MAP_WIDTH, RACE_FLOOR_ROW + 2);
	for(int x = 0; x < RACE_MAP_WIDTH; x++)
		Builder.SetTile(x, RACE_FLOOR_ROW, TILE_SOLID);
	Builder.SetTile(RACE_MAP_WIDTH - 1, RACE_FLOOR_ROW - 1, TILE_SOLID);
	Builder.SetTile(2, RACE_FLOOR_ROW - 1, ENTITY_OFFSET + RACE_SPAWN);
	Builder.SetTile(4, RACE_FLOOR_ROW - 1, RACE_TILE_START);
	Builder.SetTile(7, RACE_FLOOR_ROW - 1, RACE_TILE_FINISH);
	return Builder;
}

// Records slower than any run on the race map, written as the score store writes them.
static std::string SlowRecords(int Num)
{
	std::string Checkpoints;
	for(int i = 0; i < CPlayerScoreData::NUM_CHECKPOINTS; i++)
		Checkpoints += "0 ";
	std::string Records;
	for(int i = 0; i < Num; i++)
		Records += "r" + std::to_string(i) + "\n" + std::to_string(1000 + i) + "\n" + Checkpoints + "\n";
	return Records;
}

// SIGTERM and SIGINT end the loop as "shutdown" does: clients and the external
// console are told, and the demo, the game history and the score file are
// written to their ends. A second signal changes nothing.
TEST(Entry, StopSignalsEndTheServerAsShutdownDoes)
{
	NetTestInit();
	const struct
	{
		int m_Signal;
		bool m_Twice;
	} aRows[] = {{SIGTERM, false}, {SIGINT, true}};
	for(const auto &Row : aRows)
	{
		const int Signal = Row.m_Signal;
		SCOPED_TRACE(std::string(strsignal(Signal)) + (Row.m_Twice ? " twice" : ""));
		const int UdpPort = FreeUdpPort();
		const int EconPort = FreeTcpPort();
		CTempDir Home;
		const std::string MapFile = Home.File("data/Quillmoor/maps/race.map");
		ASSERT_EQ(fs_make_dir_recursive(Home.File("data/Quillmoor/maps").c_str()), 0);
		ASSERT_TRUE(RaceMap().SaveToPath(MapFile.c_str()));
		const std::string ScoreFile = Home.File("records/race_record.dtb");
		const std::string SlowRecordLines = SlowRecords(NUM_SLOW_RECORDS);
		ASSERT_EQ(fs_make_dir(Home.File("records").c_str()), 0);
		std::ofstream(ScoreFile, std::ios::binary) << SlowRecordLines;
		CChildProcess Server(ServerCommand(Home, "'sv_port " + std::to_string(UdpPort) + "' 'sv_register 0' 'ec_bindaddr 127.0.0.1' 'ec_port " +
								 std::to_string(EconPort) + "' 'ec_password pw' 'sv_wug_historian 1' 'sv_map race' 'console_output_level 1' 'record x'"));
		ASSERT_TRUE(Server.WaitFor("[server]: version ", 10000)) << Server.Output();
		std::smatch Match;
		const std::string Started = Server.Output();
		ASSERT_TRUE(std::regex_search(Started, Match, std::regex(R"(\[wughistorian\]: recording to '(wughistorian/[0-9a-f-]{36}\.wughistorian)'\n)")))
			<< Started;
		const std::string HistoryFile = Home.File("data/Quillmoor/") + Match[1].str();

		CEnterGameHooks Hooks("runner");
		auto pClient = std::make_unique<CTestClient>();
		pClient->SetInfo("0.7 802f1be60a05665f", "", 0x0703);
		pClient->SetHooks(&Hooks);
		// Snapshot deltas, the demo's too, leave out the sizes of the game's fixed-size items.
		std::vector<int> vItemSizes;
		for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
		{
			vItemSizes.push_back(CNetProtocolValidator::ObjectSize(Type));
			pClient->SetStaticsize(Type, vItemSizes.back());
		}
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
		ASSERT_TRUE(pClient->Open(&Bind));
		NETADDR ServerAddr = TestAddr("127.0.0.1");
		ServerAddr.port = (uint16_t)UdpPort;
		ASSERT_TRUE(pClient->Connect(&ServerAddr));
		for(int i = 0; i < 1000 && pClient->State() != CTestClient::STATE_INGAME; i++)
		{
			pClient->Update();
			thread_sleep_ms(5);
		}
		ASSERT_EQ(pClient->State(), CTestClient::STATE_INGAME) << Server.Output();
		// With a character in the world, the demo and the history hold it.
		const auto HasCharacter = [&]() { return pClient->Snapshot() && pClient->Snapshot()->GetItemIndex(NETOBJTYPE_CHARACTER, 0) >= 0; };
		for(int i = 0; i < 1000 && !HasCharacter(); i++)
		{
			pClient->Update();
			thread_sleep_ms(5);
		}
		ASSERT_TRUE(HasCharacter()) << Server.Output();

		CTcpPeer Econ("127.0.0.1", EconPort);
		ASSERT_TRUE(Econ.WaitFor("Enter password:\r\n"));
		Econ.Send("pw\r\n");
		ASSERT_TRUE(Econ.WaitFor(" authed\r\n")) << Econ.Received();

		// The signal comes while the writer takes its pauses over the new file.
		CNetObj_PlayerInput Input = {};
		Input.m_Direction = 1;
		Input.m_TargetX = 100;
		pClient->SetInput(reinterpret_cast<const int *>(&Input), sizeof(Input) / sizeof(int));
		const std::string Finished = "[chat]: *** runner finished in: 0 minute(s) ";
		for(int i = 0; i < 1000 && !Server.WaitFor(Finished, 5); i++)
			pClient->Update();
		ASSERT_NE(Server.Output().find(Finished), std::string::npos) << Server.Output();

		if(Row.m_Twice)
			kill(Server.Pid(), Signal);
		EXPECT_EQ(Server.Stop(Signal), 0) << Server.Output();
		EXPECT_NE(Server.Output().find("[server]: shutting down on signal " + std::to_string(Signal) + "\n"), std::string::npos)
			<< Server.Output();
		EXPECT_TRUE(Econ.WaitClosed()) << Econ.Received();
		EXPECT_NE(Econ.Received().find("\r\nclosing console\r\n"), std::string::npos) << Econ.Received();
		for(int i = 0; i < 100 && pClient->State() != CTestClient::STATE_OFFLINE; i++)
		{
			pClient->Update();
			thread_sleep_ms(5);
		}
		EXPECT_EQ(pClient->State(), CTestClient::STATE_OFFLINE);
		EXPECT_STREQ(pClient->ErrorString(), "Server shutdown");

		// The stop waits for the whole file, without the pauses: Stop kills a server that takes long.
		const std::string Scores = WholeFile(ScoreFile);
		const size_t NewRecordEnd = Scores.size() - std::min(Scores.size(), SlowRecordLines.size());
		const std::string NewRecord = Scores.substr(0, NewRecordEnd);
		EXPECT_TRUE(Scores.compare(NewRecordEnd, std::string::npos, SlowRecordLines) == 0) << "the slower records follow whole";
		std::smatch Record;
		ASSERT_TRUE(std::regex_match(NewRecord, Record, std::regex(R"(runner\n([0-9.]+)\n(0 ){25}\n)"))) << Scores.substr(0, 200);
		char aSeconds[16];
		str_format(aSeconds, sizeof(aSeconds), "%5.2f", str_to_float(Record[1].str().c_str()));
		EXPECT_NE(Server.Output().find(Finished + aSeconds + " second(s)\n"), std::string::npos) << Record[1].str() << "\n" << Server.Output();

		const CHistoryRecords Records = ReadHistoryRecords(WholeFile(HistoryFile));
		EXPECT_TRUE(Records.m_Whole);
		EXPECT_EQ(Records.m_Joins, 1);
		EXPECT_EQ(Records.m_vDropReasons, std::vector<std::string>{"Server shutdown"});

		std::unique_ptr<IStorage> pStorage(CreateTestStorage(Home, Home.File("data/Quillmoor").c_str()));
		ASSERT_TRUE(pStorage);
		const std::string Map = WholeFile(MapFile);
		EXPECT_FALSE(PlayServerDemo(pStorage.get(), "demos/x.demo", "race", std::vector<unsigned char>(Map.begin(), Map.end()), nullptr, vItemSizes).empty());
	}
}
