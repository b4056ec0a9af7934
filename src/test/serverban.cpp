/*
 * Checks the ban lists first against a fake server made of plain slots, then against a real
 * network endpoint on loopback. A ban enters as a direct call or a console line; the lists then
 * ask the server object who issued it, which address sits in each slot and how high each client
 * ranks, and call back to drop whoever is covered. The tests read the outcome from the result
 * code, the printed line and the recorded drops. The loopback tests also shift the ban clock
 * through one static offset, which has to be back at 0 before another test runs.
 */
#include "ban_test_helpers.h"
#include "net_test_helpers.h"

#include <base/system.h>
#include <engine/console.h>
#include <engine/server/serverban.h>
#include <engine/shared/network_client.h>
#include <engine/shared/network_server.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

static NETADDR Addr(const char *pText)
{
	NETADDR Addr;
	EXPECT_EQ(net_addr_parse(&Addr, pText), 0) << pText;
	return Addr;
}

// The lists and the server's "ban" on a console that runs its commands at once, registered
// as the server does: the lists' commands first.
static void InitServerBan(CServerBan *pBan, IConsole *pConsole, IBanServer *pServer)
{
	// The command below carries CMDFLAG_STORE. With storing on, a line would be queued and the
	// checks right after it would see no effect.
	pConsole->StoreCommands(false);
	pBan->InitServerBan(pConsole, nullptr, pServer);
	// Coming second makes this "ban" the one that answers; BanCommandTakesClientIDsAndAddresses
	// checks that by its help text. The format takes one word, then optional minutes and a reason,
	// as in "ban 2 10 spam".
	pConsole->Register("ban", "s?ir", CMDFLAG_SERVER | CMDFLAG_STORE, CServerBan::ConBanExt, pBan,
		"Ban player with ip/client id for x minutes for any reason");
}

// The server object as the ban lists see it: slots with addresses and rcon levels.
class CTestBanServer : public IBanServer
{
public:
	struct CSlot
	{
		bool m_Used;
		NETADDR m_Addr;
		int m_AuthLevel;
	};
	int m_RconClientID = -1;
	// Zeroed, so every slot starts out unused. The methods index it without a check: an issuer
	// such as 64 has no slot here and must not be looked up.
	CSlot m_aSlots[CServerBan::MAX_CLIENTS] = {};
	std::vector<std::pair<int, std::string>> m_vDropped;

	void Connect(int ClientID, const char *pAddr, int AuthLevel) { m_aSlots[ClientID] = CSlot{true, Addr(pAddr), AuthLevel}; }

	int RconClientID() const override { return m_RconClientID; }
	// Null is how the lists learn that a slot is empty. The address and level of a dropped client
	// stay in the slot, so m_Used alone decides.
	const NETADDR *ClientAddress(int ClientID) const override { return m_aSlots[ClientID].m_Used ? &m_aSlots[ClientID].m_Addr : nullptr; }
	int ClientAuthLevel(int ClientID) const override { return m_aSlots[ClientID].m_AuthLevel; }
	void DropClient(int ClientID, const char *pReason) override
	{
		// The reason is copied into a string, since the caller's text need not outlive the call.
		// The order of entries is the order of drops, and the tests compare it.
		m_vDropped.emplace_back(ClientID, pReason);
		m_aSlots[ClientID].m_Used = false;
	}
};

class ServerBan : public ::testing::Test
{
protected:
	std::unique_ptr<IConsole> m_pConsole;
	std::unique_ptr<CServerBan> m_pBan;
	CTestBanServer m_Server;
	CBanPrints m_Prints;

	void SetUp() override { Fresh(); }

	// A new list, and five clients with every slot else empty.
	void Fresh()
	{
		// Assigned in place, which also puts the issuer back to -1 and forgets earlier drops.
		// IssuerRules calls Fresh for each case so that no ban leaks into the next one.
		m_Server = CTestBanServer();
		m_pConsole.reset(CreateConsole(CMDFLAG_SERVER_MASK));
		m_Prints = CBanPrints();
		m_Prints.Attach(m_pConsole.get());
		m_pBan = std::make_unique<CServerBan>();
		InitServerBan(m_pBan.get(), m_pConsole.get(), &m_Server);
		// Client 3 shares the administrator's address.
		m_Server.Connect(0, "10.0.0.1:1000", 2);
		// Clients 1 and 4 hold the same level, which gives the cases where a moderator aims at an
		// equal.
		m_Server.Connect(1, "10.0.0.2:1000", 1);
		m_Server.Connect(2, "10.0.0.3:1000", 0);
		m_Server.Connect(3, "10.0.0.1:2000", 0);
		m_Server.Connect(4, "10.0.0.4:1000", 1);
	}

	std::vector<std::string> Printed() { return m_Prints.Take(); }
	void Run(const std::string &Line) { m_pConsole->ExecuteLine(Line.c_str()); }

	std::vector<int> DroppedIDs() const
	{
		std::vector<int> vIDs;
		for(const auto &Drop : m_Server.m_vDropped)
			vIDs.push_back(Drop.first);
		return vIDs;
	}
};

// Each case makes one ban on a fresh list, then checks that result, drops, message and the stored
// ban agree. A refusal has to leave no trace in any of them.
TEST_F(ServerBan, IssuerRules)
{
	const char *const pDenied = "ban error (command denied)";
	const char *const pSelf = "ban error (you can't ban yourself)";
	struct
	{
		int m_Issuer;
		const char *m_pLower;
		const char *m_pUpper; // null: an address ban
		int m_Result;
		const char *m_pRefusal; // null: banned
		std::vector<int> m_vDropped;
	} aCases[] = {
		// A passed vote may ban anyone who is not logged in.
		{IBanServer::RCON_CID_VOTE, "10.0.0.3", nullptr, 0, nullptr, {2}},
		{IBanServer::RCON_CID_VOTE, "10.0.0.2", nullptr, -1, pDenied, {}},
		{IBanServer::RCON_CID_VOTE, "10.0.0.1", nullptr, -1, pDenied, {}},
		{IBanServer::RCON_CID_VOTE, "10.0.0.3", "10.0.0.9", -1, pDenied, {}},
		// A moderator: not itself, not its equals or betters, not an address an administrator shares.
		{1, "10.0.0.2", nullptr, -1, pSelf, {}},
		{1, "10.0.0.0", "10.0.0.255", -1, pSelf, {}},
		{1, "10.0.0.4", nullptr, -1, pDenied, {}},
		{1, "10.0.0.1", nullptr, -1, pDenied, {}},
		{1, "10.0.0.3", nullptr, 0, nullptr, {2}},
		{4, "10.0.0.2", "10.0.0.3", -1, pDenied, {}},
		// An administrator outranks a moderator.
		{0, "10.0.0.2", "10.0.0.3", 0, nullptr, {1, 2}},
		{0, "10.0.0.0", "10.0.0.255", -1, pSelf, {}},
		// The server's own consoles and issuers without a slot are not checked.
		{-1, "10.0.0.0", "10.0.0.255", 0, nullptr, {0, 1, 2, 3, 4}},
		{-1, "10.0.0.1", nullptr, 0, nullptr, {0, 3}},
		{7, "10.0.0.2", nullptr, 0, nullptr, {1}},
		{64, "10.0.0.2", nullptr, 0, nullptr, {1}},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(std::string(Case.m_pLower) + " " + (Case.m_pUpper ? Case.m_pUpper : "") + " by " + std::to_string(Case.m_Issuer));
		Fresh();
		// Has to follow Fresh, which resets the issuer.
		m_Server.m_RconClientID = Case.m_Issuer;

		const NETADDR Lower = Addr(Case.m_pLower);
		const CNetRange Range = {Lower, Case.m_pUpper ? Addr(Case.m_pUpper) : Lower};
		// 600 seconds, which the drop text below gives as 10 minutes.
		const int Result = Case.m_pUpper ? m_pBan->BanRange(&Range, 600, "r") : m_pBan->BanAddr(&Lower, 600, "r");
		EXPECT_EQ(Result, Case.m_Result);
		EXPECT_EQ(DroppedIDs(), Case.m_vDropped);
		const std::vector<std::string> vPrinted = Printed();
		// An assertion, because element 0 is read next. One line is printed however many clients
		// the ban drops.
		ASSERT_EQ(vPrinted.size(), 1u);
		if(Case.m_pRefusal)
			EXPECT_EQ(vPrinted[0], Case.m_pRefusal);
		else
			EXPECT_EQ(vPrinted[0].substr(0, 7), "banned ");
		for(const auto &Drop : m_Server.m_vDropped)
			EXPECT_EQ(Drop.second, "You have been banned for 10 minutes (r)");
		EXPECT_EQ(m_pBan->IsBanned(&Lower, nullptr, 0, nullptr), Case.m_Result == 0);
	}
}

TEST_F(ServerBan, OnlyANewBanDrops)
{
	const NETADDR Target = Addr("10.0.0.3");
	// A length of 0 seconds means for life. The result is 0 for a new ban and 1 when an existing
	// one was changed.
	EXPECT_EQ(m_pBan->BanAddr(&Target, 0, "first"), 0);
	EXPECT_EQ(m_Server.m_vDropped, (std::vector<std::pair<int, std::string>>{{2, "You have been banned for life (first)"}}));
	m_Server.m_vDropped.clear();
	// The fake server lets a banned address back in, so there is a client the second ban could
	// drop. It must not, as the list compared below shows.
	m_Server.Connect(2, "10.0.0.3:1000", 0);
	EXPECT_EQ(m_pBan->BanAddr(&Target, 60, "second"), 1);
	const CNetRange Range = {Addr("10.0.0.3"), Addr("10.0.0.4")};
	// The range overlaps the address ban but is an entry of its own, so it counts as new and drops
	// client 2 again. Repeating the same bounds gives 1.
	EXPECT_EQ(m_pBan->BanRange(&Range, 0, "range"), 0);
	EXPECT_EQ(m_pBan->BanRange(&Range, 60, "again"), 1);
	EXPECT_EQ(m_Server.m_vDropped, (std::vector<std::pair<int, std::string>>{{2, "You have been banned for life (range)"}, {4, "You have been banned for life (range)"}}));

	// An invalid range is refused once, before anyone is asked about it.
	Printed();
	const CNetRange Invalid = {Addr("10.0.0.9"), Addr("10.0.0.1")};
	EXPECT_EQ(m_pBan->BanRange(&Invalid, 60, "r"), -1);
	EXPECT_EQ(Printed(), std::vector<std::string>{"ban failed (invalid range)"});
}

TEST_F(ServerBan, BanCommandTakesClientIDsAndAddresses)
{
	EXPECT_STREQ(m_pConsole->GetCommandInfo("ban", CMDFLAG_SERVER_MASK, false)->m_pHelp,
		"Ban player with ip/client id for x minutes for any reason");
	struct
	{
		int m_Issuer;
		const char *m_pLine;
		const char *m_pPrinted;
		std::vector<int> m_vDropped;
	} aSteps[] = {
		{-1, "ban 64", "ban error (invalid client id)", {}},
		{-1, "ban 99999999999", "ban error (invalid client id)", {}},
		{-1, "ban 5", "ban error (invalid client id)", {}},
		{-1, "ban x", "ban error (invalid network address)", {}},
		// A moderator may not hit an address an administrator uses, through any of its clients.
		{1, "ban 3", "ban error (command denied)", {}},
		{1, "ban 0", "ban error (command denied)", {}},
		{1, "ban 1", "ban error (you can't ban yourself)", {}},
		{1, "ban 2 10 spam", "banned '10.0.0.3' for 10 minutes (spam)", {2}},
		{1, "ban 10.0.0.4 5", "ban error (command denied)", {}},
		{-1, "ban 10.0.0.4 5", "banned '10.0.0.4' for 5 minutes (No reason given)", {4}},
		{-1, "ban 10.0.0.1 0", "banned '10.0.0.1' for life (No reason given)", {0, 3}},
	};
	for(const auto &Step : aSteps)
	{
		m_Server.m_RconClientID = Step.m_Issuer;
		m_Server.m_vDropped.clear();
		Run(Step.m_pLine);
		EXPECT_EQ(Printed(), std::vector<std::string>{Step.m_pPrinted}) << Step.m_pLine;
		EXPECT_EQ(DroppedIDs(), Step.m_vDropped) << Step.m_pLine;
	}
	// Still holds the drops of the last step, so entry 0 is client 0.
	EXPECT_EQ(m_Server.m_vDropped[0].second, "You have been banned for life (No reason given)");
}

// The ban clock runs this many seconds away from the system's, which the endpoint reads.
static int64_t s_ClockOffset = 0;
static int64_t OffsetNow()
{
	return time_unix_seconds() + s_ClockOffset;
}

// The server's network side on loopback: the endpoint with the server's ban lists, and
// the slots the lists ask about.
class CLoopbackServer : public IBanServer
{
	static int NewClient(int ClientID, void *pUser)
	{
		static_cast<CLoopbackServer *>(pUser)->m_aUsed[ClientID] = true;
		static_cast<CLoopbackServer *>(pUser)->m_NumNewClients++;
		return 0;
	}
	static int DelClient(int ClientID, const char *, void *pUser)
	{
		static_cast<CLoopbackServer *>(pUser)->m_aUsed[ClientID] = false;
		return 0;
	}

public:
	std::unique_ptr<IConsole> m_pConsole{CreateConsole(CMDFLAG_SERVER_MASK)};
	// Declared before m_Net, so the endpoint that is handed this pointer is destroyed first.
	std::unique_ptr<CServerBan> m_pBan = std::make_unique<CServerBan>();
	CNetServer m_Net;
	bool m_aUsed[NET_MAX_CLIENTS] = {};
	int m_NumNewClients = 0;

	bool Open()
	{
		InitServerBan(m_pBan.get(), m_pConsole.get(), this);
		m_pBan->SetTimeSource(OffsetNow);
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
		if(!m_Net.Open(&Bind, m_pBan.get(), 8, 4))
			return false;
		m_Net.SetCallbacks(NewClient, DelClient, this);
		return true;
	}
	NETADDR Addr() const { return SocketAddr(m_Net.Socket()); }
	// One pass of the server loop's network pump.
	void Pump()
	{
		m_Net.Update();
		CNetChunk Chunk;
		// The chunks are thrown away, but the queue must be drained so that nothing waits for the
		// next pass.
		while(m_Net.Recv(&Chunk))
		{
		}
		m_pBan->Update();
	}

	int RconClientID() const override { return -1; }
	const NETADDR *ClientAddress(int ClientID) const override { return m_aUsed[ClientID] ? m_Net.ClientAddr(ClientID) : nullptr; }
	int ClientAuthLevel(int) const override { return 0; }
	// Leads back into DelClient, which clears m_aUsed; the slot is not freed here.
	void DropClient(int ClientID, const char *pReason) override { m_Net.Drop(ClientID, pReason); }
};

// Drives both ends from one thread, so neither makes progress outside this loop. False means the
// time ran out before Done held.
static bool PumpUntil(CLoopbackServer *pServer, CNetClient *pClient, const std::function<bool()> &Done, int TimeoutMs)
{
	const int64_t End = time_ticks() + time_ticks_per_second() * TimeoutMs / 1000;
	while(time_ticks() < End)
	{
		pServer->Pump();
		pClient->Update();
		CNetChunk Chunk;
		while(pClient->Recv(&Chunk))
		{
		}
		if(Done())
			return true;
		thread_sleep_ms(1);
	}
	return false;
}

class ServerBanLoopback : public ::testing::Test
{
protected:
	CLoopbackServer m_Server;

	void SetUp() override
	{
		NetTestInit();
		s_ClockOffset = 0;
		ASSERT_TRUE(m_Server.Open());
	}
	void TearDown() override { s_ClockOffset = 0; }
	void Run(const std::string &Line) { m_Server.m_pConsole->ExecuteLine(Line.c_str()); }
};

TEST_F(ServerBanLoopback, BannedAddressGetsNoSlot)
{
	// A ban made more than five seconds ago: its text goes out at once.
	s_ClockOffset = -10;
	Run("ban 127.0.0.2 10 go away");
	// With the clock put back, the ban looks ten seconds old when the client knocks. About 590 of
	// its 600 seconds are left, and the text still says 10 minutes.
	s_ClockOffset = 0;

	CNetClient Client;
	const NETBINDADDR Bind = TestBindAddr("127.0.0.2");
	ASSERT_TRUE(Client.Open(&Bind, 0));
	const NETADDR ServerAddr = m_Server.Addr();
	Client.Connect(&ServerAddr);
	ASSERT_TRUE(PumpUntil(&m_Server, &Client, [&] { return Client.ErrorString()[0] != 0; }, 3000));
	EXPECT_STREQ(Client.ErrorString(), "You have been banned for 10 minutes (go away)");
	EXPECT_EQ(m_Server.m_NumNewClients, 0);

	// Another address of the loopback net is not covered.
	CNetClient Other;
	const NETBINDADDR OtherBind = TestBindAddr("127.0.0.3");
	ASSERT_TRUE(Other.Open(&OtherBind, 0));
	Other.Connect(&ServerAddr);
	// The count was 0 until now, so reaching 1 shows that the server still takes clients from
	// elsewhere.
	EXPECT_TRUE(PumpUntil(&m_Server, &Other, [&] { return m_Server.m_NumNewClients == 1; }, 3000));
}

TEST_F(ServerBanLoopback, BanTextWaitsForFiveQuietSeconds)
{
	CRawSocket Raw("127.0.0.2");
	const NETADDR ServerAddr = m_Server.Addr();
	// The ban clock says when the ban, or the address's previous datagram, came.
	auto SendAt = [&](int64_t Offset) {
		s_ClockOffset = Offset;
		Raw.Send(ServerAddr, ConnlessDatagram(1, 0x4444, "hi"));
		// Gives the datagram up to 500 ms to arrive, as a pump before that would find nothing.
		net_wait_readable(m_Server.m_Net.Socket(), 500);
		m_Server.Pump();
		CNetPacketConstruct Packet;
		// An empty string stands for silence: no answer within 100 ms.
		if(!Raw.RecvPacket(&Packet, 100))
			return std::string();
		EXPECT_EQ(Packet.m_Token, 0x4444);
		EXPECT_EQ(Packet.m_aChunkData[0], NET_CTRLMSG_CLOSE);
		return std::string((const char *)&Packet.m_aChunkData[1]);
	};

	s_ClockOffset = -6;
	Run("ban 127.0.0.2 10 r");
	const std::string Text = "You have been banned for 10 minutes (r)";
	// The gap runs from the recorded time to the system's now. The ban at -6 gives 6, so the text
	// comes and 0 is recorded. The next two sends see a gap of 0, the second recording -6, so the
	// one after is answered. Then -4 is recorded, and a gap of 4 is too short.
	EXPECT_EQ(SendAt(0), Text) << "the ban lies six seconds back";
	EXPECT_EQ(SendAt(0), "") << "the previous datagram came just now";
	// Unanswered, this one still counts as the previous datagram.
	EXPECT_EQ(SendAt(-6), "");
	EXPECT_EQ(SendAt(0), Text) << "the previous datagram lies six seconds back";
	EXPECT_EQ(SendAt(-4), "");
	EXPECT_EQ(SendAt(0), "") << "the previous datagram lies only four seconds back";
}

TEST_F(ServerBanLoopback, BanDropsTheConnectedClient)
{
	CNetClient Client;
	const NETBINDADDR Bind = TestBindAddr("127.0.0.2");
	ASSERT_TRUE(Client.Open(&Bind, 0));
	const NETADDR ServerAddr = m_Server.Addr();
	Client.Connect(&ServerAddr);
	// Both ends are awaited, because the server fills its slot before the client knows it is
	// online.
	ASSERT_TRUE(PumpUntil(&m_Server, &Client, [&] { return m_Server.m_aUsed[0] && Client.State() == NETSTATE_ONLINE; }, 3000));

	Run("ban 0 5 bye");
	// No pump has run since the command, so the slot is freed within the ban itself. The client
	// needs the pumping below to hear of it.
	EXPECT_FALSE(m_Server.m_aUsed[0]);
	ASSERT_TRUE(PumpUntil(&m_Server, &Client, [&] { return Client.ErrorString()[0] != 0; }, 3000));
	EXPECT_STREQ(Client.ErrorString(), "You have been banned for 5 minutes (bye)");
	EXPECT_EQ(m_Server.m_NumNewClients, 1);
}
