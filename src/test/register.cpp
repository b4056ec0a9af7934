#include "server_test_helpers.h"
#include "tcp_test_helpers.h"

#include <engine/engine.h>
#include <engine/masterserver.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Message(const char *pLetters, const std::string &Content = "")
{
	return std::string(4, '\xff') + pLetters + Content;
}

// A master server made of the project's own endpoint, on the masters' port at
// a loopback address of its own in 127.16.0.0/12, so parallel runs never meet.
class CFakeMaster
{
public:
	struct CReceived
	{
		std::string m_Data;
		int64_t m_Time;
	};

	NETADDR m_Addr = {};
	// The answer to "cou2"; -1 for none.
	int m_Count = -1;
	std::vector<CReceived> m_vReceived;

	bool Open(TIME_SOURCE pfnNow)
	{
		m_pfnNow = pfnNow;
		m_Net.SetTimeSource(pfnNow);
		for(int Try = 0; Try < 100; Try++)
		{
			unsigned char aRandom[3];
			secure_random_fill(aRandom, sizeof(aRandom));
			char aIp[NETADDR_MAXSTRSIZE];
			str_format(aIp, sizeof(aIp), "127.%d.%d.%d", 16 + (aRandom[0] & 15), aRandom[1], 1 + aRandom[2] % 254);
			const NETBINDADDR Bind = TestBindAddr(aIp, IMasterServer::MASTERSERVER_PORT);
			if(m_Net.Open(&Bind, nullptr, 1, 1))
			{
				m_Addr = Bind.ipv4;
				return true;
			}
		}
		return false;
	}
	std::string AddrText() const
	{
		char aAddr[NETADDR_MAXSTRSIZE];
		net_addr_to_text(&m_Addr, aAddr, sizeof(aAddr), 0);
		return aAddr;
	}

	// Reads what came and answers count requests.
	void Pump()
	{
		m_Net.Update();
		CNetChunk Chunk;
		int Token;
		while(m_Net.Recv(&Chunk, &Token))
		{
			const std::string Data((const char *)Chunk.m_pData, Chunk.m_DataSize);
			m_vReceived.push_back({Data, m_pfnNow()});
			// Every message brings the server's token afresh.
			m_ServerAddr = Chunk.m_Address;
			m_ServerToken = Token;
			if(Data == Message("cou2") && m_Count >= 0)
				Send(Message("siz2", {(char)(m_Count >> 8), (char)m_Count}));
		}
	}
	// Without a token the endpoint's token cache asks for the receiver's first.
	void SendTo(const NETADDR &To, const std::string &Data, int Token = NET_TOKEN_NONE)
	{
		CNetChunk Chunk = {};
		Chunk.m_ClientID = -1;
		Chunk.m_Address = To;
		Chunk.m_Flags = NETSENDFLAG_CONNLESS;
		Chunk.m_DataSize = (int)Data.size();
		Chunk.m_pData = Data.data();
		m_Net.Send(&Chunk, Token);
	}
	// To the server that wrote last, with its token.
	void Send(const std::string &Data) { SendTo(m_ServerAddr, Data, m_ServerToken); }
	// The times the message came at.
	std::vector<int64_t> Times(const std::string &Data) const
	{
		std::vector<int64_t> vTimes;
		for(const CReceived &Received : m_vReceived)
			if(Received.m_Data == Data)
				vTimes.push_back(Received.m_Time);
		return vTimes;
	}
	// The first message of the kind, or nothing.
	std::string First(const char *pLetters) const
	{
		for(const CReceived &Received : m_vReceived)
			if(Received.m_Data.compare(0, 8, Message(pLetters)) == 0)
				return Received.m_Data;
		return "";
	}
	int NumReceived(const char *pLetters) const
	{
		int Num = 0;
		for(const CReceived &Received : m_vReceived)
			Num += Received.m_Data.compare(0, 8, Message(pLetters)) == 0;
		return Num;
	}

private:
	CNetServer m_Net;
	TIME_SOURCE m_pfnNow = time_ticks;
	NETADDR m_ServerAddr = {};
	int m_ServerToken = NET_TOKEN_NONE;
};

// Names of "masters.cfg" that fail before any look-up, for the entries no fake master fills.
const char *const s_apUnresolvable[IMasterServer::MAX_MASTERSERVERS] = {"[1", "[2", "[3", "[4"};

// "masters.cfg" naming each master by its literal address, the rest unresolvable.
std::string MastersFile(const std::vector<CFakeMaster *> &vpMasters)
{
	std::string File;
	for(int i = 0; i < IMasterServer::MAX_MASTERSERVERS; i++)
	{
		const std::string Name = i < (int)vpMasters.size() ? vpMasters[i]->AddrText() : s_apUnresolvable[i];
		File += Name + " 127.0.0.1\n";
	}
	return File;
}

constexpr int64_t SECOND = 1000000;

// The server in this process registering with fake masters on the test clock.
class Register : public CServerFixture
{
protected:
	std::unique_ptr<IEngineMasterServer> m_pMasterList{CreateEngineMasterServer()};
	std::vector<std::unique_ptr<CFakeMaster>> m_vpMasters;
	// Last, so that its worker stops before the look-up records go away.
	std::unique_ptr<IEngine> m_pEngine{CreateEngine("Quillmoor")};

	void SetUp() override
	{
		CServerFixture::SetUp();
		ASSERT_TRUE(m_pKernel->RegisterInterface("engine", m_pEngine.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("masterserver", static_cast<IMasterServer *>(m_pMasterList.get())));
		m_pMasterList->Init();
	}

	CRegister *Reg() { return m_pServer->Register(); }
	CFakeMaster &Master(int Index) { return *m_vpMasters[Index]; }

	// Masters answering with the counts (-1: silent), then the server with registration on.
	void StartWithMasters(const std::vector<int> &vCounts)
	{
		std::vector<CFakeMaster *> vpMasters;
		for(const int Count : vCounts)
		{
			m_vpMasters.push_back(std::make_unique<CFakeMaster>());
			ASSERT_TRUE(m_vpMasters.back()->Open(CTestClock::Now));
			m_vpMasters.back()->m_Count = Count;
			vpMasters.push_back(m_vpMasters.back().get());
		}
		WriteFile("masters.cfg", MastersFile(vpMasters));
		ASSERT_EQ(m_pMasterList->Load(), 0);
		Reg()->Init(m_pServer->NetServer(), m_pMasterList.get(), m_pConsole.get());
		Execute("sv_register 1");
		ASSERT_TRUE(Start());
	}

	// One pass after the clock moved on; then the masters read and answer.
	void Step(int64_t Ticks)
	{
		Pass(Ticks);
		for(auto &pMaster : m_vpMasters)
			pMaster->Pump();
	}
	bool StepUntil(const std::function<bool()> &Done, int64_t Ticks, int MaxPasses = 1000)
	{
		for(int i = 0; i < MaxPasses && !Done(); i++)
			Step(Ticks);
		return Done();
	}
	// The look-ups run on the engine's worker in real time; the clock waits for them.
	void UntilCountsAreAsked()
	{
		ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_QUERY_COUNT; }, 0));
	}
	int Lines(const char *pText) const { return CountLines("register", pText); }
};

} // namespace

TEST_F(Register, CountsAreAskedAtMostOnceASecondForThreeSeconds)
{
	StartWithMasters({-1, -1});
	UntilCountsAreAsked();
	const int64_t Asked = CTestClock::Now();
	EXPECT_EQ(Lines("fetching server counts"), 1);
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_ERROR; }, SECOND / 10));
	EXPECT_GT(CTestClock::Now() - Asked, 3 * SECOND);
	EXPECT_LE(CTestClock::Now() - Asked, 3 * SECOND + SECOND / 10);
	EXPECT_EQ(Lines("WARNING: No master servers. Retrying in 60 seconds"), 1);

	for(int i = 0; i < 2; i++)
	{
		SCOPED_TRACE(i);
		const std::vector<int64_t> vTimes = Master(i).Times(Message("cou2"));
		ASSERT_EQ(vTimes.size(), 3u);
		for(size_t k = 1; k < vTimes.size(); k++)
			EXPECT_GT(vTimes[k] - vTimes[k - 1], SECOND);
	}
}

TEST_F(Register, ChoosesTheMasterListingFewestServers)
{
	Execute("sv_external_port 8305");
	StartWithMasters({5, -1, 3, 3});
	UntilCountsAreAsked();
	// The silent master is waited for until the time is up.
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_HEARTBEAT; }, SECOND / 10));
	EXPECT_EQ(Lines(("chose '" + Master(2).AddrText() + "' as master, sending heartbeats").c_str()), 1);
	ASSERT_TRUE(StepUntil([&] { return Master(2).NumReceived("bea2") > 0; }, SECOND / 10, 10));
	EXPECT_EQ(Master(2).Times(Message("bea2", "\x20\x71")).size(), 1u) << "the external port, 8305";
	for(int i : {0, 1, 3})
		EXPECT_EQ(Master(i).NumReceived("bea2"), 0) << i;
}

// Masters are known by their address without the port; only a count from the master's own port counts.
TEST_F(Register, MessagesAreTakenFromMastersAlone)
{
	StartWithMasters({-1});
	UntilCountsAreAsked();
	CNetChunk Chunk = {};
	Chunk.m_ClientID = -1;
	Chunk.m_Flags = NETSENDFLAG_CONNLESS;
	const std::string Count = Message("siz2", std::string("\0\1", 2));
	Chunk.m_pData = Count.data();
	Chunk.m_DataSize = (int)Count.size();

	Chunk.m_Address = Master(0).m_Addr;
	Chunk.m_Address.port++;
	EXPECT_TRUE(Reg()->ProcessPacket(&Chunk, NET_TOKEN_NONE));
	Chunk.m_Address = TestAddr("127.0.0.1:8283");
	EXPECT_FALSE(Reg()->ProcessPacket(&Chunk, NET_TOKEN_NONE));
	const std::string Verdict = Message("fwok");
	Chunk.m_pData = Verdict.data();
	Chunk.m_DataSize = (int)Verdict.size();
	EXPECT_FALSE(Reg()->ProcessPacket(&Chunk, NET_TOKEN_NONE));
	const std::string Other = Message("gie3", "x");
	Chunk.m_pData = Other.data();
	Chunk.m_DataSize = (int)Other.size();
	Chunk.m_Address = Master(0).m_Addr;
	EXPECT_FALSE(Reg()->ProcessPacket(&Chunk, NET_TOKEN_NONE));

	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_ERROR; }, SECOND / 10));
	EXPECT_EQ(Lines("WARNING: No master servers. Retrying in 60 seconds"), 1) << "no count was stored";
}

TEST_F(Register, VerdictsOfTheChosenMaster)
{
	StartWithMasters({0});
	// The heartbeat announces the server's port as the setting says now.
	Execute("sv_port 8303");
	ASSERT_TRUE(StepUntil([&] { return Master(0).NumReceived("bea2") > 0; }, SECOND / 10));
	EXPECT_EQ(Master(0).Times(Message("bea2", "\x20\x6f")).size(), 1u);

	Master(0).Send(Message("fw??"));
	ASSERT_TRUE(StepUntil([&] { return Master(0).NumReceived("fw!!") > 0; }, SECOND / 10, 10));

	Master(0).Send(Message("fwer"));
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_ERROR; }, SECOND / 10, 10));
	EXPECT_EQ(Lines("ERROR: the master server reports that clients can not connect to this server."), 1);
	EXPECT_EQ(Lines("ERROR: configure your firewall/nat to let through udp on port 8303."), 1);

	// A confirmation lifts the error; it is reported once in a cycle.
	for(int i = 0; i < 3; i++)
	{
		SCOPED_TRACE(i);
		Master(0).Send(Message("fwok"));
		ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_REGISTERED; }, SECOND / 10, 10));
		ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_HEARTBEAT; }, SECOND / 10, 20));
		EXPECT_EQ(Lines("no firewall/nat problems detected"), 1);
		EXPECT_EQ(Lines("server registered"), 1);
	}
}

// A confirmation that comes while no master is chosen leads to a fresh cycle, not to heartbeats.
TEST_F(Register, ConfirmationWithoutAChosenMasterStartsOver)
{
	StartWithMasters({-1});
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_ERROR; }, SECOND / 10));
	Master(0).Send(Message("fwok"));
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_START; }, SECOND / 2, 10));
	Step(0);
	EXPECT_EQ(Lines("refreshing ip addresses"), 2);
	EXPECT_EQ(Master(0).NumReceived("bea2"), 0);
}

TEST_F(Register, HeartbeatsEveryFifteenSecondsUntilTheMasterIsGivenUp)
{
	StartWithMasters({0});
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_HEARTBEAT; }, SECOND / 10));
	const int64_t Beating = CTestClock::Now();
	ASSERT_TRUE(StepUntil([&] { return Lines("WARNING: Master server is not responding, switching master") > 0; }, SECOND));
	EXPECT_GT(CTestClock::Now() - Beating, 60 * SECOND);
	EXPECT_LE(CTestClock::Now() - Beating, 61 * SECOND);

	const std::vector<int64_t> vTimes = Master(0).Times(Message("bea2", std::string("\0\0", 2)));
	ASSERT_EQ(vTimes.size(), 4u);
	// At once: in the next pass, and a token round trip later at the master.
	EXPECT_LE(vTimes[0] - Beating, 2 * SECOND);
	for(size_t k = 1; k < vTimes.size(); k++)
	{
		EXPECT_GT(vTimes[k] - vTimes[k - 1], 15 * SECOND);
		EXPECT_LE(vTimes[k] - vTimes[k - 1], 16 * SECOND);
	}
	Step(SECOND);
	EXPECT_EQ(Lines("refreshing ip addresses"), 2);
}

// A confirmation leads back to heartbeats after a second; the cycle starts over
// with fresh look-ups at the confirmation after the 120th.
TEST_F(Register, ConfirmationsRestartTheCycleAfterTheHundredTwentieth)
{
	StartWithMasters({0});
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_HEARTBEAT; }, SECOND / 10));
	int Confirmations = 0;
	int Previous = Reg()->State();
	while(Lines("refreshing ip addresses") < 2 && Confirmations < 200)
	{
		if(Previous == CRegister::REGISTERSTATE_HEARTBEAT)
			Master(0).Send(Message("fwok"));
		Step(SECOND + SECOND / 10);
		Confirmations += Previous != CRegister::REGISTERSTATE_REGISTERED && Reg()->State() == CRegister::REGISTERSTATE_REGISTERED;
		Previous = Reg()->State();
	}
	EXPECT_EQ(Confirmations, 121);
	EXPECT_EQ(Lines("server registered"), 1);

	// The new cycle reports its first confirmation again.
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_HEARTBEAT; }, SECOND / 10));
	Master(0).Send(Message("fwok"));
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_REGISTERED; }, SECOND / 10, 10));
	Step(SECOND / 10);
	EXPECT_EQ(Lines("server registered"), 2);
}

TEST_F(Register, WithoutUsableMastersRetriesEverySixtySeconds)
{
	StartWithMasters({});
	UntilCountsAreAsked();
	Step(0);
	EXPECT_EQ(Reg()->State(), CRegister::REGISTERSTATE_ERROR);
	EXPECT_EQ(Lines("WARNING: No master servers. Retrying in 60 seconds"), 1);
	const int64_t Failed = CTestClock::Now();
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_START; }, SECOND));
	EXPECT_GT(CTestClock::Now() - Failed, 60 * SECOND);
	EXPECT_LE(CTestClock::Now() - Failed, 61 * SECOND);
	Step(0);
	EXPECT_EQ(Lines("refreshing ip addresses"), 2);
}

// Off, the machine sends nothing and stands still; on again, it goes on from where it stood.
TEST_F(Register, SwitchedOffItSendsNothingAndWaits)
{
	StartWithMasters({0});
	Execute("sv_register 0");
	for(int i = 0; i < 20; i++)
		Step(SECOND);
	EXPECT_TRUE(Master(0).m_vReceived.empty());
	EXPECT_EQ(Lines("refreshing ip addresses"), 0);

	Execute("sv_register 1");
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_HEARTBEAT; }, SECOND / 10));
	Execute("sv_register 0");
	const size_t Received = Master(0).m_vReceived.size();
	for(int i = 0; i < 70; i++)
		Step(SECOND);
	EXPECT_EQ(Master(0).m_vReceived.size(), Received);
	EXPECT_EQ(Reg()->State(), CRegister::REGISTERSTATE_HEARTBEAT);
	Execute("sv_register 1");
	Step(0);
	EXPECT_EQ(Lines("WARNING: Master server is not responding, switching master"), 1);
}

// The registration takes only its own messages: info requests are answered, from masters as from others.
TEST_F(Register, InfoRequestsAreAnsweredFromMastersAndOthers)
{
	StartWithMasters({0});
	ASSERT_TRUE(StepUntil([&] { return Reg()->State() == CRegister::REGISTERSTATE_HEARTBEAT; }, SECOND / 10));
	CFakeMaster Browser;
	ASSERT_TRUE(Browser.Open(CTestClock::Now));
	Browser.SendTo(m_ServerAddr, Message("gie3", "\x05"));
	Master(0).Send(Message("gie3", "\x07"));
	ASSERT_TRUE(StepUntil(
		[&] {
			Browser.Pump();
			return Browser.NumReceived("inf3") > 0 && Master(0).NumReceived("inf3") > 0;
		},
		SECOND / 10, 20));
	EXPECT_EQ(Browser.First("inf3").substr(0, 9), Message("inf3", "\x05"));
	EXPECT_EQ(Master(0).First("inf3").substr(0, 9), Message("inf3", "\x07"));
}

// The binary registers with a fake master on the real clock: count, choice,
// heartbeat with its port, probe and confirmation.
TEST(RegisterServer, RegistersWithAFakeMasterInRealTime)
{
	NetTestInit();
	CFakeMaster Master;
	ASSERT_TRUE(Master.Open(time_ticks));
	Master.m_Count = 0;
	const int Port = FreeUdpPort();

	CTempDir Home;
	const std::string Setup = "mkdir -p data/Quillmoor && printf '" + MastersFile({&Master}) + "' > data/Quillmoor/masters.cfg";
	CChildProcess Server(ServerCommand(Home, "'bindaddr 127.0.0.1' 'sv_port " + std::to_string(Port) + "'", Setup));
	const auto Pump = [&Master] { Master.Pump(); };
	const int64_t End = time_ticks() + 10 * time_ticks_per_second();
	while(Master.NumReceived("bea2") == 0 && time_ticks() < End)
	{
		Pump();
		thread_sleep_ms(2);
	}
	const std::string Port16 = {(char)(Port >> 8), (char)Port};
	ASSERT_EQ(Master.Times(Message("bea2", Port16)).size(), 1u) << Server.Output();
	EXPECT_EQ(Master.NumReceived("cou2"), 1);

	Master.Send(Message("fw??"));
	while(Master.NumReceived("fw!!") == 0 && time_ticks() < End)
	{
		Pump();
		thread_sleep_ms(2);
	}
	EXPECT_EQ(Master.NumReceived("fw!!"), 1);
	Master.Send(Message("fwok"));
	EXPECT_TRUE(Server.WaitFor("[register]: server registered\n", 5000)) << Server.Output();
	Server.Stop();

	const std::string &Log = Server.Output();
	const char *apLines[] = {"refreshing ip addresses", "fetching server counts", "no firewall/nat problems detected", "server registered"};
	for(const char *pLine : apLines)
		EXPECT_NE(Log.find(std::string("[register]: ") + pLine + "\n"), std::string::npos) << pLine << "\n"
												  << Log;
	EXPECT_NE(Log.find("[register]: chose '" + Master.AddrText() + "' as master, sending heartbeats\n"), std::string::npos) << Log;
}
