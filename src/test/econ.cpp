/*
 * Two groups of tests for the external console over real TCP on loopback addresses. The first
 * keeps the console object in the test process and steps its clock by hand, so timeouts are exact
 * and nothing moves unless Update is called. The second starts the server binary as a child
 * process and judges it by what a peer receives and by the server's log. In both, settings have to
 * be in place before the console starts listening, and a login is the prompt, the password line
 * and then the "authed" line. Many checks compare the entire received text, so what was read or
 * cleared earlier matters.
 */
#include "tcp_test_helpers.h"
#include "test_helpers.h"

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/shared/econ.h>
#include <engine/shared/network_client.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The external console in this process, on the test clock, on a free port.
class Econ : public ::testing::Test
{
protected:
	// Members are destroyed in reverse order, so the directory outlives the storage created in it,
	// and the kernel outlives the interfaces registered with it.
	CTempDir m_Dir;
	std::unique_ptr<IKernel> m_pKernel{CreateKernel()};
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IConsole> m_pConsole{CreateConsole(CMDFLAG_SERVER_MASK)};
	std::unique_ptr<IConfig> m_pConfig{CreateConfig()};
	// Last, so that it goes first: it lets go of the console as it goes.
	std::unique_ptr<CEcon> m_pEcon = std::make_unique<CEcon>();
	int m_Port = 0;

	void SetUp() override
	{
		NetTestInit();
		CTestClock::Start();
		m_pStorage.reset(CreateTestStorage(m_Dir));
		ASSERT_TRUE(m_pStorage);
		// The kernel gets plain pointers; the members of the fixture keep ownership.
		ASSERT_TRUE(m_pKernel->RegisterInterface("console", m_pConsole.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("storage", m_pStorage.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("config", m_pConfig.get()));
		m_pConfig->Init(CMDFLAG_SERVER_MASK);
		m_Port = FreeTcpPort();
		// These settings are in place before the console's Init, which each test calls itself so
		// that it can add settings of its own first.
		Execute("ec_bindaddr 127.0.0.1; ec_port " + std::to_string(m_Port) + "; ec_password pw");
		m_pEcon->SetTimeSource(CTestClock::Now);
	}
	void TearDown() override { m_pConfig->Reset(); }

	void Execute(const std::string &Line) { m_pConsole->ExecuteLine(Line.c_str()); }
	std::unique_ptr<CTcpPeer> Connect(const char *pIp)
	{
		// Nothing else in the process drives the console, so the peer is handed Update as a
		// callback; without it a wait for an answer would block the very thread that has to
		// produce it.
		return std::make_unique<CTcpPeer>(pIp, m_Port, [this] { m_pEcon->Update(); });
	}
	// Connects and logs in; the slot is the connection's number among those open.
	std::unique_ptr<CTcpPeer> Login(const char *pIp, int ClientID)
	{
		auto pPeer = Connect(pIp);
		EXPECT_TRUE(pPeer->WaitFor("Enter password:\r\n"));
		pPeer->Send("pw\r\n");
		// EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
		// a function that returns a peer. A failed login is recorded and the test goes on.
		EXPECT_TRUE(pPeer->WaitFor("[econ]: cid=" + std::to_string(ClientID) + " authed\r\n")) << pPeer->Received();
		// Drops the login text, so that later comparisons of Received() begin with what the test
		// itself causes.
		pPeer->Take();
		return pPeer;
	}
	// Updates for a while without moving the clock.
	void Idle()
	{
		// Twenty rounds with a sleep of 1 ms give loopback traffic at least 20 ms of real time to
		// arrive, while the console's own time stands still.
		for(int i = 0; i < 20; i++)
		{
			m_pEcon->Update();
			thread_sleep_ms(1);
		}
	}
};

} // namespace

TEST_F(Econ, PendingLoginTimesOutButAuthedClientStays)
{
	Execute("ec_auth_timeout 1");
	m_pEcon->Init(m_pConsole.get(), nullptr);
	ASSERT_TRUE(m_pEcon->IsReady());
	auto pAuthed = Login("127.0.0.1", 0);
	// A second address is needed, since the console takes one connection per address.
	auto pPending = Connect("127.0.0.2");
	ASSERT_TRUE(pPending->WaitFor("Enter password:\r\n"));

	// The timeout is 1 second and the clock has not moved since the connection came in. This step
	// lands exactly on the limit, where the connection must still be open; the single tick after
	// it must close it.
	CTestClock::Step(time_ticks_per_second());
	Idle();
	EXPECT_FALSE(pPending->IsClosed()) << "the timeout is not over yet";
	CTestClock::Step(1);
	EXPECT_TRUE(pPending->WaitClosed());
	EXPECT_EQ(pPending->Received(), "Enter password:\r\nauthentication timeout\r\n");

	// 1000 seconds is far beyond the timeout, so a limit wrongly applied to a logged-in connection
	// would show here.
	CTestClock::Step(1000 * time_ticks_per_second());
	pAuthed->Send("echo still here\r\n");
	EXPECT_TRUE(pAuthed->WaitFor("[Console]: still here\r\n")) << pAuthed->Received();
}

TEST_F(Econ, OutputLevelFollowsTheSetting)
{
	m_pEcon->Init(m_pConsole.get(), nullptr);
	auto pPeer = Login("127.0.0.1", 0);
	pPeer->Send("ec_output_level 0\r\necho quiet\r\n");
	ASSERT_TRUE(pPeer->WaitFor("[Console]: quiet\r\n"));
	pPeer->Send("ec_output_level 1\r\necho loud\r\n");
	ASSERT_TRUE(pPeer->WaitFor("[Console]: loud\r\n"));
	// A command is logged before it runs, by the level in force at that moment. So
	// 'ec_output_level 0' still appears, 'echo quiet' and 'ec_output_level 1' do not, and 'echo
	// loud' does. The output of echo itself arrives at both levels.
	EXPECT_EQ(WithoutTimes(pPeer->Received()), "[T][server]: cid=0 cmd='ec_output_level 0'\r\n"
						    "[T][Console]: quiet\r\n"
						    "[T][server]: cid=0 cmd='echo loud'\r\n"
						    "[T][Console]: loud\r\n");
}

// Both consoles know "logout"; only the one whose line runs is left.
TEST_F(Econ, LogoutEndsOnlyTheConnectionItCameFrom)
{
	m_pEcon->Init(m_pConsole.get(), nullptr);
	auto pFirst = Login("127.0.0.1", 0);
	auto pSecond = Login("127.0.0.2", 1);
	pFirst->Take();
	// This runs on the local console and belongs to no connection. Idle then gives a wrongly
	// dropped connection time to show before the first peer logs out by itself.
	Execute("logout");
	Idle();
	pFirst->Send("logout\r\n");
	EXPECT_TRUE(pFirst->WaitClosed());
	// The log line reason='Logout' has a quote before its line ending, so it cannot satisfy this
	// search; the separate farewell text has to be there.
	EXPECT_TRUE(pFirst->Received().find("Logout\r\n") != std::string::npos) << pFirst->Received();
	ASSERT_TRUE(pSecond->WaitFor("reason='Logout'\r\n"));
	EXPECT_FALSE(pSecond->IsClosed());
	pSecond->Send("echo alone\r\n");
	EXPECT_TRUE(pSecond->WaitFor("[Console]: alone\r\n"));
}

namespace {

// The server binary with its external console on a free port of 127.0.0.1.
class EconServer : public ::testing::Test
{
protected:
	// Declared before the server, so the directory is still there when the child process object is
	// destroyed.
	CTempDir m_Home;
	int m_Port = 0;
	std::unique_ptr<CChildProcess> m_pServer;

	void SetUp() override
	{
		NetTestInit();
		m_Port = FreeTcpPort();
	}
	void TearDown() override
	{
		// Null if a test never got as far as starting a server. Tests that stop the server
		// themselves come through here as well, so Stop has to bear a second call.
		if(m_pServer)
			m_pServer->Stop();
	}

	std::string EconWords() const
	{
		// The quotes keep each command and its argument together as one word of the command line.
		return "'ec_bindaddr 127.0.0.1' 'ec_port " + std::to_string(m_Port) + "' 'ec_password pw'";
	}
	void Start(const std::string &Words, int UdpPort = 0)
	{
		m_pServer = std::make_unique<CChildProcess>(ServerCommand(m_Home, "'sv_port " + std::to_string(UdpPort) +
											  "' 'sv_register 0' " + Words));
		// Callers search the output for the console's start-up messages without waiting again, so
		// they rely on those being written before the version line. A failed ASSERT leaves this
		// function but not the test that called it.
		ASSERT_TRUE(m_pServer->WaitFor("[server]: version ", 10000)) << m_pServer->Output();
	}
	void StartEcon(const std::string &Words = "", int UdpPort = 0)
	{
		Start(EconWords() + " " + Words, UdpPort);
		ASSERT_NE(m_pServer->Output().find("[econ]: bound to 127.0.0.1:" + std::to_string(m_Port) + "\n"), std::string::npos)
			<< m_pServer->Output();
	}
	std::unique_ptr<CTcpPeer> Connect(const char *pIp) const { return std::make_unique<CTcpPeer>(pIp, m_Port); }
	// The peer's address as the server logs it.
	static std::string AddrText(const CTcpPeer *pPeer)
	{
		// The system picks the peer's port, so the expected log text can't be a constant. Tests
		// call this after the server has closed the connection, which works as long as the peer
		// still holds its socket.
		const NETADDR Addr = SocketAddr(pPeer->Socket());
		char aAddr[NETADDR_MAXSTRSIZE];
		net_addr_to_text(&Addr, aAddr, sizeof(aAddr), 1);
		return aAddr;
	}
	std::unique_ptr<CTcpPeer> Login(const char *pIp, const std::string &Password = "pw") const
	{
		auto pPeer = Connect(pIp);
		EXPECT_TRUE(pPeer->WaitFor("Enter password:\r\n"));
		pPeer->Send(Password + "\r\n");
		// Unlike the in-process fixture's login, this keeps the received text, so full comparisons
		// start with the password prompt.
		EXPECT_TRUE(pPeer->WaitFor(" authed\r\n")) << pPeer->Received();
		return pPeer;
	}
};

} // namespace

TEST_F(EconServer, LoginRunsLinesUntilLogoutAndShutdown)
{
	StartEcon();
	auto pPeer = Login("127.0.0.1");
	pPeer->Send("echo hi\r\n");
	ASSERT_TRUE(pPeer->WaitFor("[Console]: hi\r\n"));
	pPeer->Send("ec_password x\r\n");
	ASSERT_TRUE(pPeer->WaitFor("cmd='ec_password ***'\r\n"));
	pPeer->Send("logout\r\n");
	EXPECT_TRUE(pPeer->WaitClosed());
	const std::string Addr = AddrText(pPeer.get());
	EXPECT_EQ(WithoutTimes(pPeer->Received()), "Enter password:\r\n"
						   "Authentication successful. External console access granted.\r\n"
						   "[T][econ]: cid=0 authed\r\n"
						   "[T][server]: cid=0 cmd='echo hi'\r\n"
						   "[T][Console]: hi\r\n"
						   "[T][server]: cid=0 cmd='ec_password ***'\r\n"
						   "[T][server]: cid=0 cmd='logout'\r\n"
						   "[T][econ]: client dropped. cid=0 addr=" +
							   Addr + " reason='Logout'\r\nLogout\r\n");

	// The new password holds; the stop closes the console with a last line.
	auto pAgain = Login("127.0.0.1", "x");
	pAgain->Send("shutdown\r\n");
	EXPECT_TRUE(pAgain->WaitClosed());
	EXPECT_NE(pAgain->Received().find("\r\nclosing console\r\n"), std::string::npos) << pAgain->Received();
	// The log is searched after the stop, so the check that the plain password is absent covers
	// the whole run.
	m_pServer->Stop();
	const std::string &Log = m_pServer->Output();
	EXPECT_NE(Log.find("[econ]: cid=0 authed\n"), std::string::npos) << Log;
	EXPECT_NE(Log.find("[server]: cid=0 cmd='ec_password ***'\n"), std::string::npos) << Log;
	EXPECT_EQ(Log.find("ec_password x"), std::string::npos) << Log;
}

// The prompt and the answer to the first line end in CR LF; from the second line on the peer's own ending comes back.
TEST_F(EconServer, RepliesFollowThePeersLineEnding)
{
	StartEcon();
	// Both rounds use the same address and expect cid=0, so the first connection has to be fully
	// closed before the second opens.
	for(const char *pEnding : {"\r\n", "\n"})
	{
		SCOPED_TRACE(testing::PrintToString(std::string(pEnding)));
		auto pPeer = Connect("127.0.0.1");
		ASSERT_TRUE(pPeer->WaitFor("Enter password:\r\n"));
		pPeer->Send(std::string("pw") + pEnding);
		ASSERT_TRUE(pPeer->WaitFor(" authed\r\n"));
		pPeer->Send(std::string("echo a") + pEnding + "logout" + pEnding);
		EXPECT_TRUE(pPeer->WaitClosed());
		const std::string E = pEnding;
		const std::string Expected = "Enter password:\r\n"
					     "Authentication successful. External console access granted.\r\n"
					     "[T][econ]: cid=0 authed\r\n"
					     "[T][server]: cid=0 cmd='echo a'" +
					     E + "[T][Console]: a" + E + "[T][server]: cid=0 cmd='logout'" + E +
					     "[T][econ]: client dropped. cid=0 addr=" + AddrText(pPeer.get()) + " reason='Logout'" + E +
					     "Logout" + E;
		EXPECT_EQ(WithoutTimes(pPeer->Received()), Expected);
	}
}

// Refusals are bare texts: the connection has no line ending to learn yet.
TEST_F(EconServer, OneConnectionPerAddressAndFourInAll)
{
	StartEcon();
	auto pFirst = Connect("127.0.0.1");
	ASSERT_TRUE(pFirst->WaitFor("Enter password:\r\n"));
	// The first connection is still at the prompt, so this shows that one counts for its address
	// even before login.
	auto pSameAddress = Connect("127.0.0.1");
	EXPECT_TRUE(pSameAddress->WaitClosed());
	EXPECT_EQ(pSameAddress->Received(), "only one client per IP allowed");

	std::unique_ptr<CTcpPeer> apOthers[3];
	for(int i = 0; i < 3; i++)
	{
		const std::string Ip = "127.0.0." + std::to_string(i + 2);
		apOthers[i] = Connect(Ip.c_str());
		ASSERT_TRUE(apOthers[i]->WaitFor("Enter password:\r\n")) << Ip;
	}
	auto pFifth = Connect("127.0.0.5");
	EXPECT_TRUE(pFifth->WaitClosed());
	EXPECT_EQ(pFifth->Received(), "no free slot available");
	EXPECT_FALSE(pFirst->IsClosed());
}

TEST_F(EconServer, OverlongInputEndsTheConnectionUnexecuted)
{
	StartEcon();
	auto pPeer = Login("127.0.0.1");
	// "echo " is 5 characters, so the text is exactly NET_CONSOLE_BUFFER_SIZE bytes and has no
	// line ending: the buffer fills before a command is complete.
	const std::string Line = "echo " + std::string(NET_CONSOLE_BUFFER_SIZE - 5, 'y');
	pPeer->Send(Line);
	EXPECT_TRUE(pPeer->WaitClosed());
	const std::string Expected = "too weak connection (out of buffer)\r\n";
	const std::string &Received = pPeer->Received();
	ASSERT_GE(Received.size(), Expected.size());
	EXPECT_EQ(Received.substr(Received.size() - Expected.size()), Expected);
	EXPECT_EQ(Received.find("cmd="), std::string::npos) << Received;
	m_pServer->Stop();
	EXPECT_EQ(m_pServer->Output().find("yyyy"), std::string::npos) << m_pServer->Output();
}

// The ban of the econ is the server's: it drops the game client of the address, and a
// later connection gets the ban text once the address has paused for 5 seconds.
TEST_F(EconServer, WrongPasswordsBanTheAddressForGameClientsToo)
{
	const int UdpPort = FreeUdpPort();
	StartEcon("'ec_bantime 5'", UdpPort);

	CNetClient Client;
	// The game client uses the address from which the wrong passwords will come, so one ban has to
	// hit both.
	const NETBINDADDR Bind = TestBindAddr("127.0.0.2");
	ASSERT_TRUE(Client.Open(&Bind, 0));
	NETADDR ServerAddr = TestAddr("127.0.0.1");
	ServerAddr.port = (uint16_t)UdpPort;
	Client.Connect(&ServerAddr);
	// One round waits up to 10 ms for data, updates the client and discards its packets. The 300
	// rounds of the loops below therefore wait about 3 seconds at most.
	const auto PumpClient = [&Client]() {
		net_wait_readable(Client.Socket(), 10);
		Client.Update();
		CNetChunk Chunk;
		while(Client.Recv(&Chunk))
			;
	};
	for(int i = 0; i < 300 && Client.State() != NETSTATE_ONLINE; i++)
		PumpClient();
	ASSERT_EQ(Client.State(), NETSTATE_ONLINE) << m_pServer->Output();

	auto pPeer = Connect("127.0.0.2");
	ASSERT_TRUE(pPeer->WaitFor("Enter password:\r\n"));
	pPeer->Send("a\r\nb\r\nc\r\n");
	EXPECT_TRUE(pPeer->WaitClosed());
	EXPECT_EQ(pPeer->Received(), "Enter password:\r\n"
				     "Wrong password 1/3.\r\n"
				     "Wrong password 2/3.\r\n"
				     "Wrong password 3/3.\r\n"
				     "Too many authentication tries\r\n");
	for(int i = 0; i < 300 && Client.State() == NETSTATE_ONLINE; i++)
		PumpClient();
	EXPECT_NE(Client.State(), NETSTATE_ONLINE);
	EXPECT_STREQ(Client.ErrorString(), "You have been banned for 5 minutes (Too many authentication tries)");

	// The knock right after the ban gets no text; the one 6 seconds after it does.
	auto pAtOnce = Connect("127.0.0.2");
	EXPECT_TRUE(pAtOnce->WaitClosed());
	EXPECT_EQ(pAtOnce->Received(), "");
	// Longer than the 5 second pause, yet far shorter than the ban of 5 minutes, which must still
	// be in force.
	thread_sleep_ms(6100);
	auto pLater = Connect("127.0.0.2");
	EXPECT_TRUE(pLater->WaitClosed());
	EXPECT_EQ(pLater->Received(), "You have been banned for 5 minutes (Too many authentication tries)");
}

TEST_F(EconServer, NoListenerWithoutPasswordOrUsableAddress)
{
	const struct
	{
		// These words follow the usual settings on the command line and so override them. A row
		// with a null message expects no particular log line, just the absence of a listener.
		const char *m_pWords;
		const char *m_pMessage;
	} aRows[] = {
		{"'ec_password \"\"'", nullptr},
		// A name that fails before any look-up, so nothing leaves the host.
		{"'ec_bindaddr [nosuch.invalid'", "[econ]: couldn't resolve ec_bindaddr '[nosuch.invalid', no external console\n"},
	};
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_pWords);
		// Start, not StartEcon, because the latter demands the "bound to" line that must be
		// missing here.
		Start(EconWords() + " " + Row.m_pWords);
		EXPECT_EQ(m_pServer->Output().find("bound to"), std::string::npos) << m_pServer->Output();
		if(Row.m_pMessage)
		{
			EXPECT_NE(m_pServer->Output().find(Row.m_pMessage), std::string::npos) << m_pServer->Output();
		}
		CTcpPeer Peer("127.0.0.1", m_Port);
		EXPECT_FALSE(Peer.IsConnected());
		// Each row reuses the same port and directory, so the old server has to be gone before the
		// next one starts.
		m_pServer->Stop();
	}
}

TEST_F(EconServer, PortInUseLeavesTheServerRunningWithoutConsole)
{
	// The port is occupied before the server starts and held until the log has been checked. That
	// Start succeeds shows the server comes up despite the failed bind.
	const NETBINDADDR Bind = TestBindAddr("127.0.0.1", m_Port);
	const NETSOCK Taken = net_tcp_create(&Bind);
	ASSERT_EQ(net_tcp_listen(Taken, 1), 0);
	Start(EconWords());
	EXPECT_NE(m_pServer->Output().find("[econ]: couldn't open socket. port might already be in use\n"), std::string::npos)
		<< m_pServer->Output();
	net_tcp_close(Taken);
}
