// The game context in the server binary, through the external console, test
// clients and the files the server reads and writes.

#include "game_test_helpers.h"
#include "net_test_helpers.h"
#include "tcp_test_helpers.h"
#include "test_helpers.h"

#include <base/fs.h>
#include <base/str.h>
#include <base/system.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/packer.h>
#include <engine/shared/testclient.h>
#include <engine/shared/uuid_manager.h>
#include <game/enterhooks.h>
#include <game/generated/protocol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// These two values go into SetInfo of the raw test clients further down, which has to happen
// before they connect.
const char *const NET_VERSION = "0.7 802f1be60a05665f";
const int CLIENT_VERSION = 0x0703;

// Game messages a client got, as mode, sender, target and text for chat lines.
class CGameMessages : public CEnterGameHooks
{
public:
	std::vector<std::string> m_vMotds;
	std::vector<std::string> m_vChats;

	// The base hook sees each message first, system ones included, so that joining goes on as
	// without the recording. What is kept here is only read by the tests afterwards.
	void OnMessage(CTestClient *pClient, int MsgID, bool System, CUnpacker *pUnpacker) override
	{
		CEnterGameHooks::OnMessage(pClient, MsgID, System, pUnpacker);
		// This flag tells system messages from game messages. Without the check, a system message
		// with the same number as a chat line would be unpacked as one.
		if(System)
			return;
		if(MsgID == NETMSGTYPE_SV_MOTD)
		{
			CNetMsg_Sv_Motd Msg;
			Msg.Unpack(pUnpacker);
			m_vMotds.push_back(Msg.m_pMessage);
		}
		else if(MsgID == NETMSGTYPE_SV_CHAT)
		{
			CNetMsg_Sv_Chat Msg;
			Msg.Unpack(pUnpacker);
			// A line said by the server itself to everyone becomes "1 -1 -1 hello": mode 1, no
			// sender, no target. One string per line lets a test compare mode, ids and text at
			// once.
			m_vChats.push_back(std::to_string(Msg.m_Mode) + " " + std::to_string(Msg.m_ClientID) + " " +
					   std::to_string(Msg.m_TargetID) + " " + Msg.m_pMessage);
		}
	}
};

// Binary mode keeps the bytes as they are on disk, which the comparisons of whole map files need.
// A file that cannot be opened comes back as an empty string.
std::string ReadWholeFile(const std::string &Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
int CountOf(const std::string &Text, const std::string &Part)
{
	int Num = 0;
	for(size_t Pos = Text.find(Part); Pos != std::string::npos; Pos = Text.find(Part, Pos + 1))
		Num++;
	return Num;
}

// The server binary in a fresh home folder, with its external console on a
// free port; maps and settings go into its save folder.
class GameServer : public ::testing::Test
{
protected:
	// Members are destroyed in reverse order, so the folder outlives the server process declared
	// below it.
	CTempDir m_Home;
	int m_EconPort = 0;
	int m_UdpPort = 0;
	std::unique_ptr<CChildProcess> m_pServer;

	// Picks the ports and makes the folders but starts nothing: a test first writes its maps and
	// settings, then calls Start or RunOnce.
	void SetUp() override
	{
		NetTestInit();
		m_EconPort = FreeTcpPort();
		m_UdpPort = FreeUdpPort();
		// Writing a file does not create its folder, so the maps folder has to be there before a
		// test saves a map into it.
		ASSERT_EQ(fs_make_dir_recursive(SavePath("maps").c_str()), 0);
	}
	void TearDown() override
	{
		// Tests that use nothing but RunOnce never set m_pServer.
		if(m_pServer)
			m_pServer->Stop();
	}

	std::string SavePath(const std::string &Name) const { return m_Home.File("data/Quillmoor/") + Name; }

	void WriteSaveFile(const std::string &Name, const std::string &Bytes) const
	{
		std::ofstream File(SavePath(Name), std::ios::binary);
		File << Bytes;
	}

	// Each setting is quoted so that its name and value stay together as one argument. Extra
	// settings have to come quoted in the same way, as in 'sv_test_cmds 1'.
	std::string Words(const std::string &Words) const
	{
		return "'sv_port " + std::to_string(m_UdpPort) + "' 'sv_register 0' 'ec_bindaddr 127.0.0.1' 'ec_port " +
		       std::to_string(m_EconPort) + "' 'ec_password pw' " + Words;
	}
	// The ports are the same for each start within a test, and the new process is created before
	// the assignment lets go of the old one. A test that starts twice therefore has to stop the
	// first server itself.
	void Start(const std::string &Extra = "")
	{
		m_pServer = std::make_unique<CChildProcess>(ServerCommand(m_Home, Words(Extra)));
		ASSERT_TRUE(m_pServer->WaitFor("[server]: version ", 10000)) << m_pServer->Output();
	}
	// Starts and stops at once; returns what the server printed.
	std::string RunOnce(const std::string &Extra, int *pExitCode, const std::string &Env = "") const
	{
		// Port 0 leaves the choice of the port to the system, and no console is set up, since
		// nothing connects to this run: it is judged by its output and exit code.
		return RunCommand(ServerCommand(m_Home, "'sv_port 0' 'sv_register 0' " + Extra + " shutdown", "", Env), pExitCode);
	}

	// The checks are EXPECT because gtest's ASSERT cannot be used in a function that returns a
	// value. The peer is returned even after a failed login, and the caller owns it; the session
	// lasts as long as the connection.
	std::unique_ptr<CTcpPeer> Login(const std::string &Password = "pw") const
	{
		auto pPeer = std::make_unique<CTcpPeer>("127.0.0.1", m_EconPort);
		EXPECT_TRUE(pPeer->WaitFor("Enter password:\r\n"));
		pPeer->Send(Password + "\r\n");
		EXPECT_TRUE(pPeer->WaitFor(" authed\r\n")) << pPeer->Received();
		return pPeer;
	}

	// Runs the line and returns what the console printed for it; the echo
	// after it marks the end.
	static std::string Run(CTcpPeer *pPeer, const std::string &Line)
	{
		// The counter is shared by the whole test process, so no two calls wait for the same mark
		// and a late echo cannot end the wrong wait.
		static int s_Mark = 0;
		const std::string Mark = "end of line " + std::to_string(++s_Mark);
		// Drops what came before, such as the login or the output of a reload, so that it is not
		// returned as output of this line.
		pPeer->Take();
		pPeer->Send(Line + "\r\necho " + Mark + "\r\n");
		// The server may print the command line itself, mark included. The "]: " before the mark
		// matches the output of the echo instead, and the line end keeps mark 1 from matching mark
		// 10.
		EXPECT_TRUE(pPeer->WaitFor("]: " + Mark + "\r\n")) << Line << ": " << pPeer->Received();
		return pPeer->Take();
	}

	// The map is changed once a file named in sv_reset_file runs.
	void Reload(CTcpPeer *pPeer, const std::string &Settings) const
	{
		// Numbered for the same reason as the marks in Run, and more so: nothing is taken from the
		// peer before the wait, so the line of an earlier reload may still be there. The second
		// call writes reload-2.cfg and waits for "reloaded 2".
		static int s_Reload = 0;
		const std::string File = "reload-" + std::to_string(++s_Reload) + ".cfg";
		// The stream is a temporary, closed at the end of this statement, so the file is complete
		// before the server is told to run it.
		std::ofstream(m_Home.File(File.c_str())) << "echo reloaded " << s_Reload << "\n";
		// The settings come first in the line so that they already hold when the map changes.
		pPeer->Send(Settings + "; sv_reset_file " + File + "; reload\r\n");
		EXPECT_TRUE(pPeer->WaitFor("]: reloaded " + std::to_string(s_Reload) + "\r\n", 10000)) << pPeer->Received();
	}

	NETADDR ServerAddr() const
	{
		NETADDR Addr = TestAddr("127.0.0.1");
		Addr.port = (uint16_t)m_UdpPort;
		return Addr;
	}
};

// Test clients send and receive only while they are updated, so any wait for them has to go
// through here. Done is asked before the clock, so a condition that already holds succeeds at
// once. With a Done that is never true it just keeps the clients alive for TimeoutMs and returns
// false.
bool PumpUntil(const std::vector<CTestClient *> &vpClients, const std::function<bool()> &Done, int TimeoutMs = 10000)
{
	// Multiplied before the division, so that waits of less than a second survive the integer
	// arithmetic: 300 / 1000 on its own would be 0.
	const int64_t End = time_ticks() + time_ticks_per_second() * TimeoutMs / 1000;
	while(!Done())
	{
		if(time_ticks() > End)
			return false;
		for(CTestClient *pClient : vpClients)
			pClient->Update();
		thread_sleep_ms(2);
	}
	return true;
}

} // namespace

TEST_F(GameServer, InfoNamesTheGameAndItsVersion)
{
	for(const bool TestCmds : {false, true})
	{
		Start(TestCmds ? "'sv_test_cmds 1'" : "");
		auto pBrowser = std::make_unique<CTestClient>();
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
		ASSERT_TRUE(pBrowser->Open(&Bind));
		const NETADDR Addr = ServerAddr();
		pBrowser->RequestServerInfo(&Addr, 7);
		ASSERT_TRUE(PumpUntil({pBrowser.get()}, [&] { return pBrowser->Stats().m_BrowseInfos == 1; }));
		EXPECT_EQ(pBrowser->BrowseInfo().m_Version, "0.7.3, 0.9");
		EXPECT_EQ(pBrowser->BrowseInfo().m_GameType, TestCmds ? "TestVeltrani" : "Veltrani");
		// Frees the ports, which the server of the second round takes again.
		m_pServer->Stop();
	}
}

TEST_F(GameServer, TuningThroughTheExternalConsole)
{
	Start();
	auto pPeer = Login();
	const std::string Dump = Run(pPeer.get(), "tune_dump");
	// Counts the tuning lines of the dump, so the number has to follow when a tuning parameter is
	// added or removed.
	EXPECT_EQ(CountOf(Dump, "[tuning]: "), 43) << Dump;
	EXPECT_NE(Dump.find("[tuning]: gun_speed 1400.00\r\n"), std::string::npos) << Dump;
	EXPECT_NE(Dump.find("[tuning]: gravity 0.50\r\n"), std::string::npos) << Dump;
	EXPECT_NE(Run(pPeer.get(), "tune gravity 0.8").find("[tuning]: gravity changed to 0.80\r\n"), std::string::npos);
	EXPECT_NE(Run(pPeer.get(), "tune gun_speed 2000").find("[tuning]: gun_speed changed to 2000.00\r\n"), std::string::npos);

	// Even without the reset not everything is kept: gravity stays at 0.80, but gun_speed, set to
	// 2000 above, is back at 1400.00 after the map change.
	Reload(pPeer.get(), "sv_tune_reset 0");
	const std::string Kept = Run(pPeer.get(), "tune_dump");
	EXPECT_NE(Kept.find("[tuning]: gravity 0.80\r\n"), std::string::npos) << Kept;
	EXPECT_NE(Kept.find("[tuning]: gun_speed 1400.00\r\n"), std::string::npos) << Kept;

	// Now gravity goes back as well, from 0.80 to 0.50.
	Reload(pPeer.get(), "sv_tune_reset 1");
	const std::string Reset = Run(pPeer.get(), "tune_dump");
	EXPECT_NE(Reset.find("[tuning]: gravity 0.50\r\n"), std::string::npos) << Reset;
}

TEST_F(GameServer, MapSettingsFileIsImportedIntoATemporaryMap)
{
	CMapBuilder Builder(8, 4);
	Builder.SetTile(2, 2, 1);
	ASSERT_TRUE(Builder.SaveToPath(SavePath("maps/M.map").c_str()));
	// Kept to show further down that the import leaves the map file itself unchanged, byte for
	// byte.
	const std::string Original = ReadWholeFile(SavePath("maps/M.map"));
	// One command that a map may run and one that it may not: both are imported, and the refusal
	// shows when the map's settings are executed.
	WriteSaveFile("maps/M.cfg", "tune gravity 0.8\nkick 0\n");
	int ExitCode = -1;
	const std::string Output = RunOnce("'sv_map M'", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_NE(Output.find("[mapchange]: imported settings\n"), std::string::npos) << Output;
	EXPECT_NE(Output.find("[tuning]: gravity changed to 0.80\n"), std::string::npos) << Output;
	EXPECT_NE(Output.find("[console]: Command 'kick' cannot be executed from a map.\n"), std::string::npos) << Output;
	EXPECT_NE(Output.find("maps/M.map.temp."), std::string::npos) << "the server loads the copy: " << Output;
	EXPECT_EQ(ReadWholeFile(SavePath("maps/M.map")), Original);
	std::vector<std::string> vLeft;
	// The lambda has to become a plain function pointer and so cannot capture; the vector reaches
	// it through the user pointer.
	fs_list_dir(SavePath("maps").c_str(), [](const char *pName, int, int, void *pUser) {
		if(str_starts_with(pName, "M.map.temp."))
			static_cast<std::vector<std::string> *>(pUser)->push_back(pName);
		return 0;
	},
		0, &vLeft);
	EXPECT_TRUE(vLeft.empty()) << vLeft.size() << " temporary maps left";

	// A map that carries the same settings already is used as it is.
	Builder.AddSetting("tune gravity 0.8");
	// M.cfg from above is still in place, so this run has both sources. The settings match it in
	// text and order, and the gravity line in the output now comes from the map's own settings.
	Builder.AddSetting("kick 0");
	ASSERT_TRUE(Builder.SaveToPath(SavePath("maps/M.map").c_str()));
	const std::string Carrying = RunOnce("'sv_map M'", &ExitCode);
	EXPECT_EQ(Carrying.find("imported settings"), std::string::npos) << Carrying;
	EXPECT_EQ(Carrying.find("maps/M.map.temp."), std::string::npos) << Carrying;
	EXPECT_NE(Carrying.find("[tuning]: gravity changed to 0.80\n"), std::string::npos) << Carrying;
}

TEST_F(GameServer, MapConfigFileRefusesTheMapsOwnCommands)
{
	ASSERT_TRUE(CMapBuilder(4, 3).SaveToPath(SavePath("maps/M.map").c_str()));
	// The name is M.map.cfg here, not M.cfg as in the test before: this file is executed as a
	// config and not imported into the map, so tune is refused in it.
	WriteSaveFile("maps/M.map.cfg", "tune gravity 0.8\n");
	int ExitCode = -1;
	const std::string Output = RunOnce("'sv_map M'", &ExitCode);
	EXPECT_NE(Output.find("[console]: Command 'tune' cannot be executed from a non-map config file.\n"), std::string::npos) << Output;
	EXPECT_EQ(Output.find("gravity changed"), std::string::npos) << Output;
}

TEST_F(GameServer, LongMapNameLeavesTheMapIntact)
{
	// "maps/" with 118 characters and ".map" makes 5 + 118 + 4 = 127 characters, or 128 bytes with
	// the ending null. A temporary name built by adding to this path is longer still.
	const std::string Name(118, 'n');
	ASSERT_TRUE(CMapBuilder(4, 3).SaveToPath(SavePath("maps/" + Name + ".map").c_str()));
	const std::string Original = ReadWholeFile(SavePath("maps/" + Name + ".map"));
	WriteSaveFile("maps/" + Name + ".cfg", "tune gravity 0.8\n");
	int ExitCode = -1;
	const std::string Output = RunOnce("'sv_map " + Name + "'", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
	EXPECT_NE(Output.find("[tuning]: gravity changed to 0.80\n"), std::string::npos) << Output;
	EXPECT_EQ(ReadWholeFile(SavePath("maps/" + Name + ".map")), Original);
}

TEST_F(GameServer, HistoryThatCannotBeCreatedEndsTheServer)
{
	// A plain file takes the name of the folder the recordings go into, so no file can be created
	// below it.
	WriteSaveFile("wughistorian", "a file in the way");
	int ExitCode = -1;
	// The exit skips the teardown, so leak checks are off for it.
	const std::string Output = RunOnce("'sv_wug_historian 1'", &ExitCode, "ASAN_OPTIONS=detect_leaks=0");
	EXPECT_EQ(ExitCode, 1) << Output;
	EXPECT_TRUE(std::regex_search(Output, std::regex(R"(\[wughistorian\]: failed to open 'wughistorian/[0-9a-f-]{36}\.wughistorian'\n)")))
		<< Output;
}

TEST_F(GameServer, HistoryRecordsTheGameWithoutItsSecrets)
{
	Start("'sv_wug_historian 1'");
	std::smatch Match;
	// The match refers to the characters of the searched string, so the output needs a variable
	// that lives as long as Match is used.
	const std::string Started = m_pServer->Output();
	ASSERT_TRUE(std::regex_search(Started, Match, std::regex(R"(\[wughistorian\]: recording to '(wughistorian/[0-9a-f-]{36}\.wughistorian)'\n)")))
		<< Started;
	const std::string File = SavePath(Match[1].str());

	auto pPeer = Login();
	// The same unusual word serves as the new console password and as the value in the vote
	// command, so one search at the end covers both. The session already logged in goes on.
	Run(pPeer.get(), "ec_password Kq7vW2zP");
	const std::string Added = Run(pPeer.get(), "add_vote p sv_rcon_password Kq7vW2zP");
	EXPECT_NE(Added.find("cmd='add_vote p sv_rcon_password ***'"), std::string::npos) << Added;
	EXPECT_NE(Added.find("added option 'p' 'sv_rcon_password ***'"), std::string::npos) << Added;
	// Sent directly and not through Run, since the server closes the connection instead of
	// answering with an echo.
	pPeer->Send("shutdown\r\n");
	EXPECT_TRUE(pPeer->WaitClosed());
	// The history is read after the process has ended, when nothing more is written to it.
	m_pServer->Stop();

	const std::string History = ReadWholeFile(File);
	ASSERT_GT(History.size(), (size_t)UUID_SIZE);
	// The file begins with the raw bytes of the id, which may contain zeros, so the string is
	// built with an explicit length.
	EXPECT_EQ(History.compare(0, UUID_SIZE, std::string((const char *)WughistorianUuid().m_aData, UUID_SIZE)), 0);
	EXPECT_NE(History.find("\"game_type\":\"Veltrani\""), std::string::npos);
	EXPECT_NE(History.find("sv_rcon_password ***"), std::string::npos);
	EXPECT_EQ(History.find("Kq7vW2zP"), std::string::npos);
	EXPECT_EQ(m_pServer->Output().find("Kq7vW2zP"), std::string::npos) << m_pServer->Output();
}

TEST_F(GameServer, MotdAndChatReachEveryClientInTheGame)
{
	Start();
	// Declared before the clients, which hold pointers to these hooks and are therefore destroyed
	// first.
	CGameMessages aMessages[2];
	std::unique_ptr<CTestClient> apClients[2];
	std::vector<CTestClient *> vpClients;
	for(int i = 0; i < 2; i++)
	{
		apClients[i] = std::make_unique<CTestClient>();
		apClients[i]->SetInfo(NET_VERSION, "", CLIENT_VERSION);
		apClients[i]->SetHooks(&aMessages[i]);
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
		ASSERT_TRUE(apClients[i]->Open(&Bind));
		const NETADDR Addr = ServerAddr();
		ASSERT_TRUE(apClients[i]->Connect(&Addr));
		vpClients.push_back(apClients[i].get());
	}
	const auto AllInGame = [&] {
		for(const CTestClient *pClient : vpClients)
			if(pClient->State() != CTestClient::STATE_INGAME)
				return false;
		return true;
	};
	ASSERT_TRUE(PumpUntil(vpClients, AllInGame)) << m_pServer->Output();
	auto pPeer = Login();

	const auto ExpectOneMotdEach = [&](const char *pText) {
		for(CGameMessages &Messages : aMessages)
			Messages.m_vMotds.clear();
		Run(pPeer.get(), std::string("sv_motd ") + pText);
		// The sum also reaches two when one client gets two copies and the other none. The
		// comparison per client below tells that apart.
		EXPECT_TRUE(PumpUntil(vpClients, [&] { return aMessages[0].m_vMotds.size() + aMessages[1].m_vMotds.size() >= 2; }));
		// A second copy would come within this time.
		PumpUntil(vpClients, [] { return false; }, 300);
		for(const CGameMessages &Messages : aMessages)
			EXPECT_EQ(Messages.m_vMotds, std::vector<std::string>{pText});
	};
	ExpectOneMotdEach("hello");

	for(int i = 0; i < 3; i++)
	{
		// Right after the reload the clients may still be in the game on the old map, and
		// AllInGame alone would hold too early. A growing chunk count shows that the first client
		// has begun to download the map again.
		const int Chunks = apClients[0]->Stats().m_MapChunks;
		Reload(pPeer.get(), "echo reload");
		ASSERT_TRUE(PumpUntil(vpClients, [&] { return apClients[0]->Stats().m_MapChunks > Chunks && AllInGame(); })) << m_pServer->Output();
	}
	// Still one copy each after three map changes, so rejoining does not leave a client with
	// repeated deliveries.
	ExpectOneMotdEach("hello again");

	Run(pPeer.get(), "say hello");
	EXPECT_TRUE(PumpUntil(vpClients, [&] { return !aMessages[0].m_vChats.empty() && !aMessages[1].m_vChats.empty(); }));
	// The whole list is compared, so this also shows that joining and the reloads sent no chat
	// line.
	for(const CGameMessages &Messages : aMessages)
		EXPECT_EQ(Messages.m_vChats, std::vector<std::string>{"1 -1 -1 hello"});
	// Connected for more than a second, so the leave is not taken for a flood.
	PumpUntil(vpClients, [] { return false; }, 1100);
	for(CTestClient *pClient : vpClients)
		pClient->Disconnect("done");
}

// Joining, on the real server and game in the test process.

using GameJoin = CGameFixture;

TEST_F(GameJoin, ClientPassesStartInfoAndEntersAsAPlayerWithoutScore)
{
	ASSERT_TRUE(EnterClients(1));
	Settle();
	const std::vector<int> vWanted = {NETMSGTYPE_SV_MOTD, NETMSGTYPE_SV_SERVERSETTINGS, NETMSGTYPE_SV_VOTECLEAROPTIONS,
		NETMSGTYPE_SV_TUNEPARAMS, NETMSGTYPE_SV_READYTOENTER, NETMSGTYPE_SV_CLIENTINFO, NETMSGTYPE_SV_GAMEINFO};
	// Both the set of messages and their order are checked, and the indices into vMsgs below rely
	// on it. A message added to the join has to be added here too.
	ASSERT_EQ(Messages(0).Ids(), vWanted);
	const std::vector<CGameMessage> &vMsgs = Messages(0).m_vMessages;
	EXPECT_STREQ(vMsgs[0].Unpack<CNetMsg_Sv_Motd>().m_pMessage, "");
	EXPECT_EQ(vMsgs[1].Ints(6), (std::vector<int>{1, 0, 1, 0, 0, 64}));
	const std::vector<int> vTuning = vMsgs[3].Ints(CTuneParams::NUM_PARAMS);
	// Tuning values travel as hundredths in integers: 1400.00 is sent as 140000.
	EXPECT_EQ(vTuning[CTuneParams::PARAM_GunSpeed], 140000);
	EXPECT_EQ(vTuning[CTuneParams::PARAM_ShotgunSpeed], 50000);
	const CNetMsg_Sv_ClientInfo Own = vMsgs[5].Unpack<CNetMsg_Sv_ClientInfo>();
	EXPECT_EQ(Own.m_ClientID, 0);
	EXPECT_EQ(Own.m_Local, 1);
	EXPECT_EQ(Own.m_Team, 0);
	EXPECT_STREQ(Own.m_pName, "c0");

	const CTestClient::CServerInfo Info = BrowseInfo();
	ASSERT_EQ(Info.m_vPlayers.size(), 1u);
	// A player who has no score yet is listed with -9999, not with 0.
	EXPECT_EQ(Info.m_vPlayers[0].m_Score, -9999);
	EXPECT_FALSE(Info.m_vPlayers[0].m_Spectator);

	// In the game a start info changes nothing.
	Messages(0).m_vMessages.clear();
	CNetMsg_Cl_StartInfo Again;
	Again.m_pName = "again";
	CMsgPacker Packer(Again.MsgID(), false);
	ASSERT_TRUE(Again.Pack(&Packer));
	// Vital, so that a lost packet is sent again, and flushed, so that it leaves at once. An empty
	// answer then means that the server ignored the message, not that it never arrived.
	ASSERT_EQ(Client(0)->SendMsg(&Packer, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH), 0);
	Settle();
	EXPECT_TRUE(Messages(0).m_vMessages.empty());
	EXPECT_STREQ(m_pServer->ClientName(0), "c0");
}

TEST_F(GameJoin, ClientsLearnOfEachOtherAndOfTheOneWhoLeaves)
{
	ASSERT_TRUE(EnterClients(3));
	Settle();
	for(int i = 0; i < 3; i++)
	{
		std::vector<std::string> vInfos;
		for(const CGameMessage &Msg : Messages(i).Of(NETMSGTYPE_SV_CLIENTINFO))
		{
			const CNetMsg_Sv_ClientInfo Info = Msg.Unpack<CNetMsg_Sv_ClientInfo>();
			vInfos.push_back(std::to_string(Info.m_ClientID) + " " + Info.m_pName + (Info.m_Local ? " local" : ""));
		}
		// Sorted so that the order in which a client hears of the others does not matter. Client 1
		// ends up with "0 c0", "1 c1 local" and "2 c2".
		std::sort(vInfos.begin(), vInfos.end());
		std::vector<std::string> vWanted;
		for(int j = 0; j < 3; j++)
			vWanted.push_back(std::to_string(j) + " c" + std::to_string(j) + (i == j ? " local" : ""));
		EXPECT_EQ(vInfos, vWanted) << "client " << i;
	}

	// Connected for more than a second, so the leave is not taken for a flood.
	StepTicks(SERVER_TICK_SPEED + 10);
	ClearMessages();
	Execute("kick 2 gone");
	Settle();
	// Only the two who stay are asked; client 2 is the one who was kicked.
	for(int i = 0; i < 2; i++)
	{
		const std::vector<CGameMessage> vDrops = Messages(i).Of(NETMSGTYPE_SV_CLIENTDROP);
		ASSERT_EQ(vDrops.size(), 1u) << "client " << i;
		const CNetMsg_Sv_ClientDrop Drop = vDrops[0].Unpack<CNetMsg_Sv_ClientDrop>();
		EXPECT_EQ(Drop.m_ClientID, 2);
		EXPECT_STREQ(Drop.m_pReason, "Kicked (gone)");
		EXPECT_EQ(Drop.m_Silent, 0);
	}
	EXPECT_FALSE(m_pGame->HasPlayer(2));
}

TEST_F(GameJoin, TuningAndLimitsReachEveryPlayer)
{
	ASSERT_TRUE(EnterClients(2));
	Settle();
	ClearMessages();
	Execute("tune gravity 0.8");
	Execute("sv_scorelimit 20");
	Settle();
	for(int i = 0; i < 2; i++)
	{
		const std::vector<CGameMessage> vTunings = Messages(i).Of(NETMSGTYPE_SV_TUNEPARAMS);
		// Exactly one message per change: a second copy fails the test just as a missing one does.
		ASSERT_EQ(vTunings.size(), 1u) << "client " << i;
		// In hundredths again, so 0.8 arrives as 80.
		EXPECT_EQ(vTunings[0].Ints(CTuneParams::NUM_PARAMS)[CTuneParams::PARAM_Gravity], 80);
		const std::vector<CGameMessage> vInfos = Messages(i).Of(NETMSGTYPE_SV_GAMEINFO);
		ASSERT_EQ(vInfos.size(), 1u) << "client " << i;
		EXPECT_EQ(vInfos[0].Unpack<CNetMsg_Sv_GameInfo>().m_ScoreLimit, 20);
	}
}

TEST_F(GameJoin, IdleClientIsWarnedTwiceThenKickedUnlessAuthed)
{
	// Set before anyone joins, so the limit of 7 seconds holds from the first tick of both
	// clients.
	Execute("sv_max_afk_time 7; sv_rcon_password pw");
	ASSERT_TRUE(EnterClients(2));
	Client(1)->RconAuth("pw");
	// Client 1 has to be authed well before the first warning at 3 seconds, or its chat would not
	// stay empty.
	ASSERT_TRUE(StepUntil([&] { return Client(1)->Rcon().m_Authed; }));
	// Ten seconds of ticks leave room beyond the limit of 7. Client 0 sends no input in that time,
	// and its messages can still be read after it has gone offline.
	ASSERT_TRUE(StepUntil([&] { return Client(0)->State() == CTestClient::STATE_OFFLINE; }, 10 * SERVER_TICK_SPEED));
	EXPECT_STREQ(Client(0)->ErrorString(), "Away from keyboard");
	const auto Chats = [&](int Index) {
		std::vector<std::string> vTexts;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_CHAT))
			vTexts.push_back(Msg.Unpack<CNetMsg_Sv_Chat>().m_pMessage);
		return vTexts;
	};
	const std::vector<std::string> vWarnings = {
		"You have been afk for 3 seconds now. Please note that you get kicked after not playing for 7 seconds.",
		"You have been afk for 6 seconds now. Please note that you get kicked after not playing for 7 seconds.",
	};
	EXPECT_EQ(Chats(0), vWarnings);
	// Two more seconds, so that client 1 would be caught too if it were merely slower to reach the
	// limit. It gets neither a kick nor a warning.
	StepTicks(2 * SERVER_TICK_SPEED);
	EXPECT_TRUE(Chats(1).empty());
	EXPECT_EQ(Client(1)->State(), CTestClient::STATE_INGAME);
}
