/*
 * Runs a server inside the test, pass by pass, and checks how it treats clients from handshake and
 * map download to remote console, inputs and ping. The fixture keeps full test clients that go
 * through the protocol by themselves, while a bare network client serves the tests that must see
 * or hold back single messages. Server and clients share the test clock, so a test moves time by
 * making passes. The usual order is to set the configuration, start the server, add clients, send
 * something, and step until the result shows in the client or in the server's record of it. The
 * last test alone runs the server as a child process in real time.
 */
#include "server_test_helpers.h"
#include "tcp_test_helpers.h"

#include <engine/shared/datafile.h>
#include <engine/shared/testclient.h>
#include <game/enterhooks.h>

#include <algorithm>
#include <cstring>

namespace {

// The handshake compares the whole text: the first test shows that even one missing character at
// the end gets a client refused.
const char *const NET_VERSION = "0.7 802f1be60a05665f";
// This is 1795 in decimal. The map list test uses 1794, one less, for a client that gets no list.
const int CLIENT_VERSION = 0x0703;
const char *const TRIES_REASON = "Too many remote console authentication tries";

// The division drops fractions, so bans see whole seconds. As the ban time source it makes a ban
// run by the test clock: passes that move the clock also use up the ban.
int64_t TestClockSeconds()
{
	return CTestClock::Now() / time_ticks_per_second();
}

// Lines of the console's output end with the text after its "[time][system]: ".
int CountRconLines(const CTestClient *pClient, const std::string &Text)
{
	// The bracket and colon belong to the match, so "hi" is found in a line ending "]: hi" but not
	// in one ending "]: oh hi". Lines without the prefix are not counted at all.
	const std::string Ending = "]: " + Text;
	int Count = 0;
	// The length is compared first because both sizes are unsigned: for a line shorter than the
	// ending, the subtraction would wrap to a huge position and compare would throw.
	for(const std::string &Line : pClient->Rcon().m_vLines)
		Count += Line.size() >= Ending.size() && Line.compare(Line.size() - Ending.size(), Ending.size(), Ending) == 0;
	return Count;
}

// Stops at the game's enter step: the client stays ready and gets no snapshots.
class CStayReadyHooks : public ITestClientHooks
{
public:
	void OnConnectionReady(CTestClient *) override {}
};

// One system message as a client receives it: its id and the bytes after the id.
struct CReceivedMessage
{
	int m_Id;
	// Kept with its length, as map data may contain zero bytes. Integers and strings in it are
	// still packed and have to be read with an unpacker.
	std::string m_Fields;
};

// Adds to the server fixture a list of clients that move along with the server. Tests refer to
// clients by the pointer returned on adding and to the server's side by client id, which follows
// from the order of connecting and the free slots.
class ServerClient : public CServerFixture
{
protected:
	// Owns the clients. Each has its own allocation, so pointers handed out stay valid while the
	// list grows. Refused and dropped clients remain in it, which keeps their error text readable.
	std::vector<std::unique_ptr<CTestClient>> m_vpTestClients;
	// It has no state of its own, so a single object can serve several clients.
	CStayReadyHooks m_StayReady;

	void SetUp() override
	{
		CServerFixture::SetUp();
		CServerTestAccess::SetBanTimeSource(m_pServer.get(), TestClockSeconds);
	}

	// A client on its way in, from the address given.
	CTestClient *AddClient(const char *pIp = "127.0.0.1", const char *pNetVersion = NET_VERSION, const char *pPassword = "",
		int ClientVersion = CLIENT_VERSION)
	{
		auto pClient = std::make_unique<CTestClient>();
		// Set before the connection is opened, so the client's times can be compared with the
		// server's from the start.
		pClient->SetTimeSource(CTestClock::Now);
		pClient->SetInfo(pNetVersion, pPassword, ClientVersion);
		const NETBINDADDR Bind = TestBindAddr(pIp);
		// A client that fails here is destroyed and never enters the list, so callers must check
		// for null. Success only means that connecting has begun; the handshake needs further
		// passes.
		if(!pClient->Open(&Bind) || !pClient->Connect(&m_ServerAddr))
			return nullptr;
		m_vpTestClients.push_back(std::move(pClient));
		return m_vpTestClients.back().get();
	}
	// A client in the state given: in the game, or ready when it stays at the enter step.
	CTestClient *AddClientIn(CTestClient::EState State, const char *pIp = "127.0.0.1", int ClientVersion = CLIENT_VERSION)
	{
		// The server's current password is used, so joining works whatever a test has configured.
		CTestClient *pClient = AddClient(pIp, NET_VERSION, g_Config.m_Password, ClientVersion);
		if(!pClient)
			return nullptr;
		// The hooks must be in place before the first step. Without them a client meant to wait at
		// the enter step could run on into the game, and the exact comparison of states below
		// would not hold.
		if(State != CTestClient::STATE_INGAME)
			pClient->SetHooks(&m_StayReady);
		// After 200 passes without success the result is null, yet the client stays in the list,
		// where a failing test can still ask it for its error.
		return Step([&] { return pClient->State() == State; }) ? pClient : nullptr;
	}

	// Passes until Done holds; every test client works after each pass.
	bool Step(const std::function<bool()> &Done, int MaxPasses = 200)
	{
		// The condition is asked only after a complete pass, so one that already holds still costs
		// one pass. It can be asked up to MaxPasses times and should have no side effects.
		for(int i = 0; i < MaxPasses; i++)
		{
			Pass();
			// Clients work after the server, so what they send here is handled by the server in
			// the next pass at the earliest.
			for(auto &pClient : m_vpTestClients)
				pClient->Update();
			if(Done())
				return true;
		}
		// Running out of passes is reported, not treated as a failure; Settle relies on this with
		// a condition that never holds.
		return false;
	}
	// Long enough for every queued message to be flushed and read.
	void Settle() { Step([] { return false; }, 30); }

	const CServer::CClient &ServerRecord(int ClientID) const { return CServerTestAccess::Client(m_pServer.get(), ClientID); }

	// The rcon lines the server sent itself, which carry no time and system.
	static std::vector<std::string> PlainRconLines(const CTestClient *pClient)
	{
		std::vector<std::string> vLines;
		// Output of the console starts with a bracket, so its absence marks the server's own
		// lines. An empty line counts as plain. The order of arrival is kept, which lets tests
		// take back() as the latest answer.
		for(const std::string &Line : pClient->Rcon().m_vLines)
			if(Line.empty() || Line[0] != '[')
				vLines.push_back(Line);
		return vLines;
	}
	// The names stay in the order in which the client holds them, so comparing two lists also
	// checks the order of sending.
	static std::vector<std::string> CommandNames(const CTestClient *pClient)
	{
		std::vector<std::string> vNames;
		for(const CTestClient::CRconCommand &Command : pClient->Rcon().m_vCommands)
			vNames.push_back(Command.m_Name);
		return vNames;
	}
	std::vector<std::string> ConsoleCommandNames(int AccessLevel) const
	{
		std::vector<std::string> vNames;
		// The level and the flag have to be the same for the first and the following calls, or the
		// walk would leave the list that a client of that level is meant to receive.
		for(const IConsole::CCommandInfo *pInfo = m_pConsole->FirstCommandInfo(AccessLevel, CMDFLAG_SERVER); pInfo;
			pInfo = pInfo->NextCommandInfo(AccessLevel, CMDFLAG_SERVER))
			vNames.emplace_back(pInfo->m_pName);
		return vNames;
	}
	bool LogHas(const std::string &Text) const { return CountLines("server", Text.c_str()) > 0; }

	// The size is written as given and is not derived from the words, so a test can announce 516
	// bytes while packing 128 words. The ping correction comes last, after however many words were
	// packed.
	static CMsgPacker InputMessage(int AckedTick, int IntendedTick, int Size, const std::vector<int> &vWords, int PingCorrection = 0)
	{
		CMsgPacker Msg(NETMSG_INPUT, true);
		Msg.AddInt(AckedTick);
		Msg.AddInt(IntendedTick);
		Msg.AddInt(Size);
		for(int Word : vWords)
			Msg.AddInt(Word);
		Msg.AddInt(PingCorrection);
		return Msg;
	}

	// A map file of exactly Size bytes: a small map, a data block that sets the
	// size modulo 4 and an item that fills up the rest.
	void WriteMapOfSize(const char *pName, int Size)
	{
		// The item can only add multiples of 4 bytes, so data blocks of 1 to 8 bytes are tried
		// until the size without padding differs from the wanted one by such a multiple. If 102
		// bytes are missing the next length is tried; with 100 missing the item gets 100.
		for(int Extra = 1; Extra <= 8; Extra++)
		{
			const int Pad = Size - WriteMapWithPad(pName, Extra, 0);
			if(Pad < 0 || Pad % 4 != 0)
				continue;
			// The file is written again with the padding and measured, so the size is proven, not
			// computed. A failed assertion leaves only this helper; the calling test goes on and
			// has to check the size itself where it matters.
			ASSERT_EQ(WriteMapWithPad(pName, Extra, Pad), Size);
			return;
		}
		FAIL() << "no map of " << Size << " bytes";
	}
	// Returns the size of the finished file, or -1 if it could not be written. The first call of a
	// pair passes no padding and so measures everything else.
	int WriteMapWithPad(const char *pName, int ExtraData, int PadSize)
	{
		CMapBuilder Builder(4, 3);
		Builder.SetTile(1, 1, 1);
		CDataFileWriter Writer;
		Builder.AddTo(&Writer);
		// Both calls below read from the start of this one buffer, so it must be as long as the
		// longer of them.
		std::vector<unsigned char> vBytes(std::max(ExtraData, PadSize));
		// The pattern repeats every 256 bytes and 1384 is no multiple of that, so whole map chunks
		// taken from the padding differ from their neighbours and a swap would be noticed.
		for(size_t i = 0; i < vBytes.size(); i++)
			vBytes[i] = (unsigned char)(i * 7);
		Writer.AddData(ExtraData, vBytes.data());
		// The item is added even with size 0. Both runs then have the same number of items, and
		// the file grows by exactly the padding.
		Writer.AddItem(0x7fff, 0, PadSize, vBytes.data());
		if(!Writer.OpenFile(m_pStorage.get(), MapPath(pName).c_str()) || Writer.Finish() != 0)
			return -1;
		return (int)ReadFile(MapPath(pName)).size();
	}
};

// A bare client of the network alone, which sends and reads single messages.
class CRawGameClient
{
	std::unique_ptr<CNetClient> m_pNet = std::make_unique<CNetClient>();

public:
	// Grows with each Pump until Take empties it, so messages from several passes add up.
	std::vector<CReceivedMessage> m_vReceived;

	bool Connect(const NETADDR &ServerAddr)
	{
		m_pNet->SetTimeSource(CTestClock::Now);
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
		// Open returns true on success but Connect returns 0, hence the comparison. The connection
		// itself is made later, by calls of Pump between server passes.
		return m_pNet->Open(&Bind, 0) && m_pNet->Connect(&ServerAddr) == 0;
	}
	bool Online() const { return m_pNet->State() == NETSTATE_ONLINE; }
	void Send(const CPacker &Msg)
	{
		CNetChunk Chunk = {};
		// Vital makes the chunk reliable and flush sends it without waiting for more data, so the
		// server can find it in its next pass.
		Chunk.m_Flags = NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH;
		Chunk.m_DataSize = Msg.Size();
		// The chunk only points at the packer's bytes. A temporary may be passed in, since it
		// lives until this call has returned.
		Chunk.m_pData = Msg.Data();
		m_pNet->Send(&Chunk);
	}
	void Pump()
	{
		// Nothing else drives this client: without the update the connection makes no progress and
		// Recv has nothing new to give.
		m_pNet->Update();
		CNetChunk Chunk;
		while(m_pNet->Recv(&Chunk))
		{
			CUnpacker Unpacker;
			Unpacker.Reset(Chunk.m_pData, Chunk.m_DataSize);
			const int Msg = Unpacker.GetInt();
			const int Rest = Unpacker.RemainingSize();
			// The lowest bit of the first integer tells system from game messages and is dropped
			// here, so 25 gives id 12. The fields are the tail that the unpacker has not read:
			// with a one-byte id, a chunk of 1385 bytes leaves 1384.
			m_vReceived.push_back({Msg >> 1, std::string((const char *)Chunk.m_pData + Chunk.m_DataSize - Rest, Rest)});
		}
	}
	std::vector<CReceivedMessage> Take()
	{
		std::vector<CReceivedMessage> vTaken;
		// The swap leaves the member empty, so the next call returns only what arrived in between.
		vTaken.swap(m_vReceived);
		return vTaken;
	}
};

} // namespace

TEST_F(ServerClient, HandshakeRefusesAWrongVersionAndAWrongPassword)
{
	const struct
	{
		const char *m_pServerPassword;
		const char *m_pNetVersion;
		const char *m_pPassword;
		const char *m_pReason; // null: the client gets in
	} aRows[] = {
		{"", "x", "", "Wrong version. Server is running '0.7 802f1be60a05665f' and client 'x'"},
		{"", "0.7 802f1be60a05665", "", "Wrong version. Server is running '0.7 802f1be60a05665f' and client '0.7 802f1be60a05665'"},
		{"pw", NET_VERSION, "", "Wrong password"},
		{"pw", NET_VERSION, "pW", "Wrong password"},
		{"pw", NET_VERSION, "pww", "Wrong password"},
		{"pw", NET_VERSION, "pw", nullptr},
		{"", NET_VERSION, "anything", nullptr},
	};
	// One server serves all rows. The password is changed in the configuration between them and
	// applies to the next handshake without a restart.
	ASSERT_TRUE(Start());
	// Refused clients leave their slot free for the next.
	int NextID = 0;
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(std::string(Row.m_pNetVersion) + " / " + Row.m_pPassword);
		str_copy(g_Config.m_Password, Row.m_pServerPassword, sizeof(g_Config.m_Password));
		m_Game.m_vCalls.clear();
		CTestClient *pClient = AddClient("127.0.0.1", Row.m_pNetVersion, Row.m_pPassword);
		ASSERT_TRUE(pClient);
		// Waits for either outcome, so a client that is wrongly let in or refused fails at the
		// checks below with its reason, not here by running out of passes.
		ASSERT_TRUE(Step([&] { return pClient->State() == CTestClient::STATE_OFFLINE || pClient->State() == CTestClient::STATE_INGAME; }));
		if(Row.m_pReason)
		{
			EXPECT_EQ(pClient->State(), CTestClient::STATE_OFFLINE);
			EXPECT_STREQ(pClient->ErrorString(), Row.m_pReason);
			// A refused client must not have received any part of the map.
			EXPECT_TRUE(pClient->MapData().empty());
			continue;
		}
		ASSERT_EQ(pClient->State(), CTestClient::STATE_INGAME) << pClient->ErrorString();
		// Only accepted clients count. The last two rows stay connected and get ids 0 and 1; if
		// refused clients kept their slots, the first of them would get 5.
		const int ClientID = NextID++;
		// Client and server need not reach the in-game state in the same pass, so the server's
		// side is awaited separately.
		EXPECT_TRUE(Step([&] { return m_pServer->ClientIngame(ClientID); }));
		EXPECT_EQ(m_pServer->GetClientVersion(ClientID), CLIENT_VERSION);
		const std::string ID = std::to_string(ClientID);
		// The whole list is compared, so an additional, missing or reordered call to the game
		// fails as well.
		EXPECT_EQ(m_Game.m_vCalls, (std::vector<std::string>{"NetClientJoined " + ID, "ClientConnected " + ID, "ClientEntered " + ID}));
	}
}

TEST_F(ServerClient, ReadyAndEnteredAreLoggedWithTheAddress)
{
	ASSERT_TRUE(Start());
	CTestClient *pClient = AddClientIn(CTestClient::STATE_INGAME, "127.0.0.2");
	ASSERT_TRUE(pClient);
	ASSERT_TRUE(Step([&] { return m_pServer->ClientIngame(0); }));
	const std::string Addr = AddrText(*m_pServer->ClientAddress(0));
	EXPECT_TRUE(LogHas("player is ready. ClientID=0 addr=" + Addr));
	EXPECT_TRUE(LogHas("player has entered the game. ClientID=0 addr=" + Addr));
	// Entering, the client learns the server info.
	ASSERT_TRUE(Step([&] { return pClient->Stats().m_ServerInfos == 1; }));
	EXPECT_EQ(pClient->ServerInfo().m_Map, "test");
}

TEST_F(ServerClient, ASecondInfoChangesNothing)
{
	ASSERT_TRUE(Start());
	CTestClient *pClient = AddClientIn(CTestClient::STATE_INGAME);
	ASSERT_TRUE(pClient);
	ASSERT_TRUE(Step([&] { return m_pServer->ClientIngame(0); }));
	// Taken before the second info: a handshake that started over would send the map again and
	// raise this count.
	const int MapChunks = pClient->Stats().m_MapChunks;
	CMsgPacker Info(NETMSG_INFO, true);
	Info.AddString(NET_VERSION);
	Info.AddString("");
	Info.AddInt(CLIENT_VERSION);
	ASSERT_EQ(pClient->SendMsg(&Info, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH), 0);
	// There is no event to wait for when nothing should happen, so enough passes are made for a
	// wrong reaction to show.
	Settle();
	EXPECT_EQ(pClient->State(), CTestClient::STATE_INGAME);
	EXPECT_EQ(pClient->Stats().m_MapChunks, MapChunks);
	EXPECT_TRUE(m_pServer->ClientIngame(0));
}

// Each request yields the chunks of one download step; the last is the rest, or
// a whole chunk for a map of whole chunks, and nothing follows it.
TEST_F(ServerClient, MapDownloadSendsChunksPerRequestUntilTheEnd)
{
	const struct
	{
		int m_Size;
		// With 1384 bytes per chunk, the first map of 7020 bytes takes five whole chunks and one
		// of 100, so the second request ends with the short one. The empty list at the end of each
		// row is a request past the end of the map.
		std::vector<std::vector<int>> m_vRequests; // the chunk sizes of each request
	} aRows[] = {
		{5 * MAP_CHUNK_SIZE + 100, {{1384, 1384, 1384}, {1384, 1384, 100}, {}}},
		{4 * MAP_CHUNK_SIZE, {{1384, 1384, 1384}, {1384}, {}}},
		{3 * MAP_CHUNK_SIZE, {{1384, 1384, 1384}, {}}},
	};
	// Has to come before the start, since the server keeps the value it starts with: three chunks
	// per request for the whole test.
	Execute("sv_map_download_speed 3");
	for(size_t i = 0; i < std::size(aRows); i++)
		WriteMapOfSize(("sized" + std::to_string(i)).c_str(), aRows[i].m_Size);
	Execute("sv_map sized0");
	ASSERT_TRUE(Start());
	// The start value counts, not a later one.
	Execute("sv_map_download_speed 5");
	for(size_t i = 0; i < std::size(aRows); i++)
	{
		SCOPED_TRACE(aRows[i].m_Size);
		const std::string Name = "sized" + std::to_string(i);
		Execute(("sv_map " + Name).c_str());
		// Gives the server a pass to change to the new map before the row's client connects.
		Pass();
		const std::vector<unsigned char> vFile = ReadFile(MapPath(Name.c_str()));
		ASSERT_EQ((int)vFile.size(), aRows[i].m_Size);

		CRawGameClient Client;
		ASSERT_TRUE(Client.Connect(m_ServerAddr));
		// This client is not in the fixture's list, so Step would not move it; it is pumped inside
		// the condition.
		ASSERT_TRUE(PassUntil([&] {
			Client.Pump();
			return Client.Online();
		}));
		CMsgPacker Info(NETMSG_INFO, true);
		Info.AddString(NET_VERSION);
		Info.AddString("");
		Info.AddInt(CLIENT_VERSION);
		Client.Send(Info);
		ASSERT_TRUE(PassUntil([&] {
			Client.Pump();
			return !Client.m_vReceived.empty();
		}));
		const std::vector<CReceivedMessage> vChange = Client.Take();
		// The announcement must come alone: map data is sent only on request.
		ASSERT_EQ(vChange.size(), 1u);
		ASSERT_EQ(vChange[0].m_Id, NETMSG_MAP_CHANGE);
		CUnpacker Unpacker;
		Unpacker.Reset(vChange[0].m_Fields.data(), (int)vChange[0].m_Fields.size());
		// Each check takes the next field from the unpacker, so their order is that of the message
		// and cannot be changed.
		EXPECT_EQ(Unpacker.GetString(), Name);
		// The checksum travels as a signed integer and is turned back to unsigned, or values above
		// the largest int would not compare equal.
		EXPECT_EQ((unsigned)Unpacker.GetInt(), crc32(0, vFile.data(), (uInt)vFile.size()));
		EXPECT_EQ(Unpacker.GetInt(), aRows[i].m_Size);
		// The announced number of chunks is still 3, although the setting has been raised to 5 by
		// now.
		EXPECT_EQ(Unpacker.GetInt(), 3);
		EXPECT_EQ(Unpacker.GetInt(), MAP_CHUNK_SIZE);
		SHA256_SUM Announced;
		const unsigned char *pSha256 = Unpacker.GetRaw(sizeof(Announced.data));
		// Checked before copying, as the unpacker gives null when too few bytes remain.
		ASSERT_TRUE(pSha256);
		mem_copy(Announced.data, pSha256, sizeof(Announced.data));
		EXPECT_EQ(Unpacker.RemainingSize(), 0);
		EXPECT_EQ(sha256_compare(Announced, sha256_digest(vFile.data(), vFile.size())), 0);

		// Collects the data over all requests, so that lost, repeated or swapped chunks show up
		// even where the sizes are right.
		std::string Received;
		for(const std::vector<int> &vSizes : aRows[i].m_vRequests)
		{
			Client.Send(CMsgPacker(NETMSG_REQUEST_MAP_DATA, true));
			// Flushed chunk by chunk: all of a request arrive in the pass that serves it.
			for(int k = 0; k < 5; k++)
			{
				Pass();
				Client.Pump();
			}
			std::vector<int> vGot;
			for(const CReceivedMessage &Msg : Client.Take())
			{
				EXPECT_EQ(Msg.m_Id, NETMSG_MAP_DATA);
				vGot.push_back((int)Msg.m_Fields.size());
				Received += Msg.m_Fields;
			}
			EXPECT_EQ(vGot, vSizes);
		}
		// The comparison is made inside EXPECT_TRUE so that a mismatch does not print both files
		// in full.
		EXPECT_TRUE(Received == std::string(vFile.begin(), vFile.end()));
	}
}

TEST_F(ServerClient, TestClientDownloadsTheMapAndItsDigestMatches)
{
	WriteMapOfSize("whole", 2 * MAP_CHUNK_SIZE);
	Execute("sv_map whole");
	ASSERT_TRUE(Start());
	CTestClient *pClient = AddClientIn(CTestClient::STATE_INGAME);
	// The pointer is null when this fails, so the error is taken from the list, where the client
	// remains.
	ASSERT_TRUE(pClient) << m_vpTestClients.back()->ErrorString();
	EXPECT_EQ(pClient->MapName(), "whole");
	EXPECT_TRUE(pClient->MapData() == ReadFile(MapPath("whole")));
	EXPECT_EQ(pClient->Stats().m_MapChunks, 2);
}

// Game messages reach the game only when vital and from a client the game knows.
TEST_F(ServerClient, GameMessagesNeedAVitalChunkAndAReadyClient)
{
	ASSERT_TRUE(Start());
	// Client 0 sends its info but asks for no map, so it stays connecting.
	CRawGameClient Loading;
	// Connecting first gives this client id 0; the full client added later becomes id 1.
	ASSERT_TRUE(Loading.Connect(m_ServerAddr));
	ASSERT_TRUE(PassUntil([&] {
		Loading.Pump();
		return Loading.Online();
	}));
	CMsgPacker Info(NETMSG_INFO, true);
	Info.AddString(NET_VERSION);
	Info.AddString("");
	Info.AddInt(CLIENT_VERSION);
	Loading.Send(Info);
	// Waiting at the enter step is enough: the game already knows this client and its messages are
	// passed on before it has entered.
	CTestClient *pReady = AddClientIn(CTestClient::STATE_ENTERING);
	ASSERT_TRUE(pReady);
	ASSERT_EQ(ServerRecord(0).m_State, CServer::STATE_CONNECTING);

	m_Game.m_vCalls.clear();
	const CMsgPacker Msg(12, false);
	Loading.Send(Msg);
	ASSERT_EQ(pReady->SendMsg(&Msg, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH), 0);
	ASSERT_EQ(pReady->SendMsg(&Msg, NETSENDFLAG_FLUSH), 0);
	// Three messages are under way: a vital one from the loading client, and a vital and a
	// non-vital one from the ready client. Only the second may arrive, which the game records as
	// message 12 from client 1.
	Settle();
	EXPECT_EQ(m_Game.m_vCalls, std::vector<std::string>{"HandleMessage 12 1"});
}

TEST_F(ServerClient, WrongRconPasswordsEndInADropOrABan)
{
	const struct
	{
		const char *m_pIp;
		// In minutes. With 0, too many tries lead to a drop without a ban.
		int m_BanTime;
		const char *m_pReason;
		bool m_Banned;
	} aRows[] = {
		{"127.0.0.2", 0, TRIES_REASON, false},
		{"127.0.0.3", 5, "You have been banned for 5 minutes (Too many remote console authentication tries)", true},
		// The loopback address is never banned, so the client is dropped all the same.
		{"127.0.0.1", 5, TRIES_REASON, false},
	};
	Execute("sv_rcon_password right; sv_rcon_max_tries 3");
	ASSERT_TRUE(Start());
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(std::string(Row.m_pIp) + " " + std::to_string(Row.m_BanTime));
		g_Config.m_SvRconBantime = Row.m_BanTime;
		CTestClient *pClient = AddClientIn(CTestClient::STATE_INGAME, Row.m_pIp);
		ASSERT_TRUE(pClient);
		for(int Try = 1; Try <= 3; Try++)
		{
			pClient->RconAuth("wrong");
			const std::string Line = "Wrong password " + std::to_string(Try) + "/3.";
			// Each answer is awaited before the next try, so the counter in the text can be
			// checked step by step: 1/3, 2/3, 3/3.
			ASSERT_TRUE(Step([&] { return PlainRconLines(pClient).size() == (size_t)Try; })) << Line;
			EXPECT_EQ(PlainRconLines(pClient).back(), Line);
		}
		// The third wrong password still gets its answer, and only then is the connection closed.
		ASSERT_TRUE(Step([&] { return pClient->State() == CTestClient::STATE_OFFLINE; }));
		EXPECT_STREQ(pClient->ErrorString(), Row.m_pReason);
		EXPECT_FALSE(pClient->Rcon().m_Authed);

		// Nothing comes from the address until the next connect, 6 seconds on.
		Pass(6 * time_ticks_per_second());
		// The six seconds leave a ban of five minutes in force, so the banned address is refused
		// again with the same text while the other two get in.
		CTestClient *pAgain = AddClient(Row.m_pIp);
		ASSERT_TRUE(pAgain);
		ASSERT_TRUE(Step([&] { return pAgain->State() == CTestClient::STATE_OFFLINE || pAgain->State() == CTestClient::STATE_INGAME; }));
		if(Row.m_Banned)
			EXPECT_STREQ(pAgain->ErrorString(), Row.m_pReason);
		else
			EXPECT_EQ(pAgain->State(), CTestClient::STATE_INGAME);
	}
	// Just one row tries to ban the loopback address; the row with ban time 0 does not try at all.
	EXPECT_EQ(CountLines("net_ban", "ban failed (localhost)"), 1);
}

TEST_F(ServerClient, WithoutTriesLimitWrongPasswordsOnlyTellSo)
{
	Execute("sv_rcon_password right; sv_rcon_max_tries 0");
	ASSERT_TRUE(Start());
	CTestClient *pClient = AddClientIn(CTestClient::STATE_INGAME, "127.0.0.2");
	ASSERT_TRUE(pClient);
	for(int i = 0; i < 5; i++)
		pClient->RconAuth("wrong");
	ASSERT_TRUE(Step([&] { return PlainRconLines(pClient).size() == 5; }));
	// More passes after the fifth answer show that neither a sixth line nor a drop follows.
	Settle();
	EXPECT_EQ(PlainRconLines(pClient), std::vector<std::string>(5, "Wrong password."));
	EXPECT_EQ(pClient->State(), CTestClient::STATE_INGAME);
	// Without a limit the server does not count the tries.
	EXPECT_EQ(ServerRecord(0).m_AuthTries, 0);
}

TEST_F(ServerClient, WithoutRconPasswordsTheNoteComesOncePerConnection)
{
	Execute("sv_rcon_password \"\"; sv_rcon_mod_password \"\"");
	ASSERT_TRUE(Start());
	const std::vector<std::string> vNote = {
		"No rcon password set on server. Set sv_rcon_password and/or sv_rcon_mod_password to enable the remote console."};
	for(int Connection = 0; Connection < 2; Connection++)
	{
		SCOPED_TRACE(Connection);
		CTestClient *pClient = AddClientIn(CTestClient::STATE_INGAME, "127.0.0.2");
		ASSERT_TRUE(pClient);
		for(int i = 0; i < 5; i++)
			pClient->RconAuth(i % 2 ? "" : "guess");
		Settle();
		// Comparing the complete list shows that five attempts brought one note and no other
		// answer.
		EXPECT_EQ(PlainRconLines(pClient), vNote);
		EXPECT_EQ(pClient->State(), CTestClient::STATE_INGAME);
		EXPECT_FALSE(pClient->Rcon().m_Authed);
		// The first connection is still open during the second round, so the second client has id
		// 1 and the loop counter can serve as the client id.
		EXPECT_EQ(ServerRecord(Connection).m_AuthTries, 0);
		EXPECT_EQ(ServerRecord(Connection).m_Authed, IServer::AUTHED_NO);
	}
}

TEST_F(ServerClient, AdminAndModeratorLogInAndGetTheirCommands)
{
	Execute("sv_rcon_password adm; sv_rcon_mod_password mod");
	ASSERT_TRUE(Start());
	CTestClient *pAdmin = AddClientIn(CTestClient::STATE_INGAME);
	CTestClient *pMod = AddClientIn(CTestClient::STATE_INGAME);
	ASSERT_TRUE(pAdmin && pMod);
	ASSERT_TRUE(Step([&] { return m_pServer->ClientIngame(1); }));
	// Cleared after both have entered, so that only the calls caused by the logins are left to
	// compare.
	m_Game.m_vCalls.clear();
	pAdmin->RconAuth("adm");
	pMod->RconAuth("mod");
	ASSERT_TRUE(Step([&] { return pAdmin->Rcon().m_Authed && pMod->Rcon().m_Authed; }));
	Settle();
	EXPECT_EQ(PlainRconLines(pAdmin), std::vector<std::string>{"Admin authentication successful. Full remote console access granted."});
	EXPECT_EQ(PlainRconLines(pMod), std::vector<std::string>{"Moderator authentication successful. Limited remote console access granted."});
	EXPECT_TRUE(LogHas("ClientID=0 authed (admin)"));
	EXPECT_TRUE(LogHas("ClientID=1 authed (moderator)"));
	// The second number is the new level: 2 for an administrator, 1 for a moderator.
	EXPECT_EQ(m_Game.m_vCalls, (std::vector<std::string>{"AuthChanged 0 2", "AuthChanged 1 1"}));
	EXPECT_EQ(m_pServer->GetAuthName(0), std::string("default_admin"));
	EXPECT_EQ(m_pServer->GetAuthName(1), std::string("default_mod"));

	// The names are sent in portions over many ticks, so the wait allows 2000 passes. A null
	// pointer means that the server has sent the last name, which may still be on its way; hence
	// the Settle that follows.
	ASSERT_TRUE(Step([&] { return !ServerRecord(0).m_pRconCmdToSend && !ServerRecord(1).m_pRconCmdToSend; }, 2000));
	Settle();
	const std::vector<std::string> vAdminCommands = ConsoleCommandNames(IConsole::ACCESSLEVEL_ADMIN);
	const std::vector<std::string> vModCommands = ConsoleCommandNames(IConsole::ACCESSLEVEL_MODERATOR);
	// Guards the comparisons below, which would also hold for two empty lists.
	EXPECT_GT(vAdminCommands.size(), 100u);
	EXPECT_LT(vModCommands.size(), vAdminCommands.size());
	EXPECT_EQ(CommandNames(pAdmin), vAdminCommands);
	EXPECT_EQ(CommandNames(pMod), vModCommands);
	const std::vector<std::string> vNames = CommandNames(pAdmin);
	EXPECT_TRUE(std::is_sorted(vNames.begin(), vNames.end(), [](const std::string &A, const std::string &B) { return str_compare(A.c_str(), B.c_str()) < 0; }));
	const auto Kick = std::find_if(pAdmin->Rcon().m_vCommands.begin(), pAdmin->Rcon().m_vCommands.end(),
		[](const CTestClient::CRconCommand &Command) { return Command.m_Name == "kick"; });
	// Must stop the test here, because the iterator is dereferenced next.
	ASSERT_NE(Kick, pAdmin->Rcon().m_vCommands.end());
	EXPECT_EQ(Kick->m_Params, "i?r");
	EXPECT_EQ(Kick->m_Help, "Kick player with specified id for any reason");
}

// Administrators of clients that know the list get it at login; moderators only
// while they may change the map; a logout stops it.
TEST_F(ServerClient, MapListFollowsTheLogin)
{
	// The list is made from file names, so an empty file is enough to appear as "a".
	WriteFile("maps/a.map", "");
	Execute("sv_rcon_password adm; sv_rcon_mod_password mod");
	ASSERT_TRUE(Start());
	const struct
	{
		int m_Version;
		const char *m_pPassword;
		const char *m_pBefore; // a console line before the login
		std::vector<std::string> m_vMaps;
	} aRows[] = {
		{CLIENT_VERSION, "adm", "", {"a", "test"}},
		{1794, "adm", "", {}},
		{CLIENT_VERSION, "mod", "", {}},
		{CLIENT_VERSION, "mod", "access_command sv_map 1", {"a", "test"}},
	};
	// The login is only sent here and is handled during the passes of the next AddClientIn. The
	// third client is therefore logged in before the fourth row grants the command to moderators,
	// and its list stays empty.
	for(const auto &Row : aRows)
	{
		CTestClient *pClient = AddClientIn(CTestClient::STATE_INGAME, "127.0.0.1", Row.m_Version);
		ASSERT_TRUE(pClient);
		Execute(Row.m_pBefore);
		pClient->RconAuth(Row.m_pPassword);
	}
	ASSERT_TRUE(Step([&] { return std::all_of(m_vpTestClients.begin(), m_vpTestClients.end(), [](const auto &pClient) { return pClient->Rcon().m_Authed; }); }));
	Settle();
	// All clients stay connected and none is refused, so the row number, the place in the list and
	// the client id agree.
	for(size_t i = 0; i < std::size(aRows); i++)
		EXPECT_EQ(m_vpTestClients[i]->Rcon().m_vMapListEntries, aRows[i].m_vMaps) << i;

	// Logged in again and out in one go, nothing is left to send.
	CTestClient *pFirst = m_vpTestClients[0].get();
	pFirst->RconAuth("adm");
	pFirst->RconCommand("logout");
	// Client 0 was still logged in from the first round, so this wait can end only once the logout
	// has been handled.
	ASSERT_TRUE(Step([&] { return ServerRecord(0).m_Authed == IServer::AUTHED_NO; }));
	EXPECT_EQ(ServerRecord(0).m_pMapListEntryToSend, nullptr);
	EXPECT_EQ(ServerRecord(0).m_pRconCmdToSend, nullptr);
}

// The names go out to every eighth client id per tick, at most 16 to each.
TEST_F(ServerClient, CommandNamesStream16PerClientPerPass)
{
	Execute("sv_rcon_password adm");
	ASSERT_TRUE(Start());
	CTestClient *pAdmin = AddClientIn(CTestClient::STATE_INGAME);
	ASSERT_TRUE(pAdmin);
	pAdmin->RconAuth("adm");
	// Waits for the server's record and not for the client's, so that counting starts in the pass
	// of the login.
	ASSERT_TRUE(Step([&] { return ServerRecord(0).m_Authed == IServer::AUTHED_ADMIN; }));

	const std::vector<std::string> vAll = ConsoleCommandNames(IConsole::ACCESSLEVEL_ADMIN);
	auto Announced = [&] {
		// The pointer names the next command to send, so its position in the full list is the
		// number already sent. Null means that all are sent.
		const IConsole::CCommandInfo *pNext = ServerRecord(0).m_pRconCmdToSend;
		if(!pNext)
			return vAll.size();
		// The cast gives both returns of the lambda the same type, which its deduced return type
		// requires.
		return (size_t)(std::find(vAll.begin(), vAll.end(), pNext->m_pName) - vAll.begin());
	};
	size_t Before = Announced();
	int Passes = 0;
	while(Before < vAll.size() && Passes++ < 1000)
	{
		const int TickBefore = m_pServer->Tick();
		Pass();
		const size_t Now = Announced();
		// Client 0 is served on ticks divisible by 8, and only if the pass advanced the tick. From
		// 32 names, the pass that reaches tick 48 leads to 48, while the one reaching tick 49
		// changes nothing. The last portion may be smaller than 16.
		const bool Served = m_pServer->Tick() != TickBefore && m_pServer->Tick() % 8 == 0;
		EXPECT_EQ(Now, Served ? std::min(Before + 16, vAll.size()) : Before) << "tick " << m_pServer->Tick();
		Before = Now;
	}
	EXPECT_EQ(Before, vAll.size());
}

TEST_F(ServerClient, RconCommandsRunWithTheClientsRightsAndAreLoggedMasked)
{
	Execute("sv_rcon_password adm");
	ASSERT_TRUE(Start());
	CTestClient *pAdmin = AddClientIn(CTestClient::STATE_INGAME);
	ASSERT_TRUE(pAdmin);
	pAdmin->RconAuth("adm");
	ASSERT_TRUE(Step([&] { return pAdmin->Rcon().m_Authed; }));

	pAdmin->RconCommand("echo hi");
	ASSERT_TRUE(Step([&] { return CountRconLines(pAdmin, "hi") == 1; }));
	EXPECT_TRUE(LogHas("ClientID=0 rcon='echo hi'"));

	pAdmin->RconCommand("status");
	ASSERT_TRUE(Step([&] {
		const std::vector<std::string> &vLines = pAdmin->Rcon().m_vLines;
		return std::any_of(vLines.begin(), vLines.end(), [](const std::string &Line) {
			// The address lies between the two parts and is not compared. 7 is the length of
			// "(Admin)"; the size is checked first so that the position cannot wrap.
			return Line.find("]: id=0 addr=") != std::string::npos && Line.size() >= 7 && Line.compare(Line.size() - 7, 7, "(Admin)") == 0;
		});
	}));

	pAdmin->RconCommand("sv_rcon_password new; echo set");
	// The echo stands behind the password change in the same line, so its output shows that the
	// change has been carried out.
	ASSERT_TRUE(Step([&] { return CountRconLines(pAdmin, "set") == 1; }));
	EXPECT_STREQ(g_Config.m_SvRconPassword, "new");
	// Only the value of the password is masked; the command after the semicolon remains readable
	// in the log.
	EXPECT_TRUE(LogHas("ClientID=0 rcon='sv_rcon_password ***; echo set'"));
	for(const std::string &Line : m_Log.Lines())
		EXPECT_EQ(Line.find("password new"), std::string::npos) << Line;

	// The new password lets in the next one.
	CTestClient *pOther = AddClientIn(CTestClient::STATE_INGAME);
	ASSERT_TRUE(pOther);
	// The first administrator stays logged in with the old password, as its logout below still
	// changes its level.
	pOther->RconAuth("new");
	ASSERT_TRUE(Step([&] { return pOther->Rcon().m_Authed; }));

	m_Game.m_vCalls.clear();
	pAdmin->RconCommand("logout");
	ASSERT_TRUE(Step([&] { return !pAdmin->Rcon().m_Authed; }));
	Settle();
	EXPECT_EQ(PlainRconLines(pAdmin).back(), "Logout successful.");
	EXPECT_TRUE(LogHas("ClientID=0 logged out"));
	EXPECT_EQ(m_Game.m_vCalls, std::vector<std::string>{"AuthChanged 0 0"});
	EXPECT_EQ(ServerRecord(0).m_Authed, IServer::AUTHED_NO);
	EXPECT_EQ(ServerRecord(0).m_pRconCmdToSend, nullptr);

	// Logged out, the client's lines run no more.
	pAdmin->RconCommand("echo after");
	Settle();
	// Looked for at the other administrator, because a logged-out client would get no console
	// output even if the command had run.
	EXPECT_EQ(CountRconLines(pOther, "after"), 0);
	EXPECT_FALSE(LogHas("ClientID=0 rcon='echo after'"));
}

// No console output, command name or login state goes into a demo.
TEST_F(ServerClient, RconMessagesStayOutOfDemos)
{
	Execute("sv_rcon_password adm");
	ASSERT_TRUE(Start());
	CTestClient *pAdmin = AddClientIn(CTestClient::STATE_INGAME);
	ASSERT_TRUE(pAdmin);
	Execute("record rcon");
	pAdmin->RconAuth("wrong");
	pAdmin->RconAuth("adm");
	pAdmin->RconCommand("echo hi");
	pAdmin->SendPing();
	// With both answers received, the wrong and the right login, the command and the ping have
	// been handled while the demo was recording.
	ASSERT_TRUE(Step([&] { return CountRconLines(pAdmin, "hi") == 1 && pAdmin->Stats().m_PingReplies == 1; }));
	// Recording continues until all command names are sent, so the demo would contain them if they
	// were not kept out.
	ASSERT_TRUE(Step([&] { return !ServerRecord(0).m_pRconCmdToSend; }, 2000));
	pAdmin->RconCommand("logout");
	ASSERT_TRUE(Step([&] { return !pAdmin->Rcon().m_Authed; }));
	Execute("stoprecord");

	std::vector<int> vIds;
	for(const std::string &Message : PlayServerDemo(m_pStorage.get(), "demos/rcon.demo", "test", ReadFile(MapPath("test"))))
	{
		CUnpacker Unpacker;
		Unpacker.Reset(Message.data(), (int)Message.size());
		const int Msg = Unpacker.GetInt();
		// The lowest bit marks system messages. Game messages have ids of their own and would
		// confuse the range check below.
		if(Msg & 1)
			vIds.push_back(Msg >> 1);
	}
	// The ping's reply is recorded: the demo does take system messages.
	EXPECT_EQ(std::count(vIds.begin(), vIds.end(), (int)NETMSG_PING_REPLY), 1);
	// Both ends of the range are excluded. The check depends on the console's messages to the
	// client having their ids between these two; one placed elsewhere would not be covered.
	for(int Id : vIds)
		EXPECT_TRUE(Id < NETMSG_RCON_AUTH_ON || Id > NETMSG_RCON_CMD_REM) << Id;
}

// Console output reaches clients of the issuer's level and above; a moderator's
// refusal reaches the administrator too, while the administrator's own lines do
// not reach the moderator.
TEST_F(ServerClient, RconOutputGoesToClientsOfTheIssuersLevelAndAbove)
{
	Execute("sv_rcon_password adm; sv_rcon_mod_password mod");
	ASSERT_TRUE(Start());
	CTestClient *pAdmin = AddClientIn(CTestClient::STATE_INGAME);
	CTestClient *pMod = AddClientIn(CTestClient::STATE_INGAME);
	ASSERT_TRUE(pAdmin && pMod);
	pAdmin->RconAuth("adm");
	pMod->RconAuth("mod");
	ASSERT_TRUE(Step([&] { return pAdmin->Rcon().m_Authed && pMod->Rcon().m_Authed; }));

	pMod->RconCommand("echo from mod");
	ASSERT_TRUE(Step([&] { return CountRconLines(pMod, "Access for command echo denied.") == 1; }));
	// The refusal has to be awaited at both clients, as each receives its own copy.
	ASSERT_TRUE(Step([&] { return CountRconLines(pAdmin, "Access for command echo denied.") == 1; }));
	EXPECT_EQ(CountRconLines(pMod, "from mod"), 0);

	pAdmin->RconCommand("echo from admin");
	ASSERT_TRUE(Step([&] { return CountRconLines(pAdmin, "from admin") == 1; }));
	// The moderator is checked only after further passes, so a line that should not have been sent
	// has had time to arrive.
	Settle();
	EXPECT_EQ(CountRconLines(pMod, "from admin"), 0);

	// Restricted, the output goes to the one client alone.
	CTestClient *pSecondAdmin = AddClientIn(CTestClient::STATE_INGAME);
	ASSERT_TRUE(pSecondAdmin);
	pSecondAdmin->RconAuth("adm");
	ASSERT_TRUE(Step([&] { return pSecondAdmin->Rcon().m_Authed; }));
	// 2 is the id of the second administrator, the third client to connect. The restriction stays
	// until -1 lifts it, so it has to be lifted before the next output meant for everyone.
	m_pServer->RestrictRconOutput(2);
	Execute("echo restricted");
	m_pServer->RestrictRconOutput(-1);
	Execute("echo to all");
	Settle();
	EXPECT_EQ(CountRconLines(pAdmin, "restricted"), 0);
	EXPECT_EQ(CountRconLines(pSecondAdmin, "restricted"), 1);
	EXPECT_EQ(CountRconLines(pAdmin, "to all"), 1);
	EXPECT_EQ(CountRconLines(pSecondAdmin, "to all"), 1);
	// Output of commands run by the server itself is above the moderator's level.
	EXPECT_EQ(CountRconLines(pMod, "to all"), 0);
}

// A moderator whose streaming is past a command learns of its access change at once.
TEST_F(ServerClient, AccessChangesReachModeratorsPastTheCommand)
{
	Execute("sv_rcon_mod_password mod");
	ASSERT_TRUE(Start());
	CTestClient *pMod = AddClientIn(CTestClient::STATE_INGAME);
	ASSERT_TRUE(pMod);
	pMod->RconAuth("mod");
	// Access must change after the names are all sent: a command that the stream has yet to reach
	// would arrive with the stream and not as a separate message.
	ASSERT_TRUE(Step([&] { return pMod->Rcon().m_Authed && !ServerRecord(0).m_pRconCmdToSend; }, 2000));
	Settle();
	const std::vector<std::string> vBefore = CommandNames(pMod);
	// The moderator must not have the command yet, or granting it would be no change.
	ASSERT_EQ(std::count(vBefore.begin(), vBefore.end(), "status"), 0);

	Execute("access_command status 1");
	Settle();
	std::vector<std::string> vExpected = vBefore;
	// The new name goes to the end and not to its sorted place, because the client appends what it
	// is told after the stream.
	vExpected.push_back("status");
	EXPECT_EQ(CommandNames(pMod), vExpected);

	// No change, no message.
	Execute("access_command status 1");
	Settle();
	EXPECT_EQ(CommandNames(pMod), vExpected);

	Execute("access_command status 0");
	Settle();
	// Withdrawing the access removes just this name and leaves the order of the others.
	EXPECT_EQ(CommandNames(pMod), vBefore);
}

TEST_F(ServerClient, InputsAreTimedStoredAndBounded)
{
	ASSERT_TRUE(Start());
	CTestClient *pClient = AddClientIn(CTestClient::STATE_ENTERING);
	ASSERT_TRUE(pClient);
	Settle();
	// So far ahead that the passes of this test do not reach it; the input is neither late nor
	// moved to another tick.
	const int Far = m_pServer->Tick() + 100000;
	// Each word has its own value, so a shift by a single place would show.
	std::vector<int> vWords(128);
	for(int i = 0; i < 128; i++)
		vWords[i] = i + 1;

	// Announcing more than 128 words, the input is not read.
	CMsgPacker TooLong = InputMessage(0, Far, 516, vWords);
	// 516 bytes are 129 words, one more than an input holds. Both ticks staying at -1 shows that
	// nothing was stored or answered.
	ASSERT_EQ(pClient->SendMsg(&TooLong, NETSENDFLAG_FLUSH), 0);
	Settle();
	EXPECT_EQ(pClient->LastInputTimingTick(), -1);
	EXPECT_EQ(ServerRecord(0).m_LastInputTick, -1);

	// 515 bytes divided by 4 give 128 whole words, the largest number accepted; the three odd
	// bytes are ignored.
	CMsgPacker Full = InputMessage(0, Far, 515, vWords, 7);
	ASSERT_EQ(pClient->SendMsg(&Full, NETSENDFLAG_FLUSH), 0);
	Pass();
	// Has to be computed right after the pass that handles the input, with the clock still where
	// the server read it. The steps below move it on.
	const int64_t TimeLeft = (m_pServer->TickStartTime(Far) - CTestClock::Now()) / 1000;
	ASSERT_TRUE(Step([&] { return pClient->LastInputTimingTick() == Far; }));
	EXPECT_EQ(pClient->LastInputTimeLeft(), TimeLeft);
	EXPECT_EQ(std::vector<int>(ServerRecord(0).m_LatestInput.m_aData, ServerRecord(0).m_LatestInput.m_aData + 128), vWords);
	// The refused input has used no slot, so this one is the first.
	EXPECT_EQ(ServerRecord(0).m_aInputs[0].m_GameTick, Far);

	// Fewer than four bytes, and a negative size, carry no words; both are stored.
	const struct
	{
		int m_IntendedTick;
		int m_Size;
		int m_StoredTick; // -1: the next tick
	} aRows[] = {
		{Far + 1, 3, Far + 1},
		{Far + 2, -8, Far + 2},
		{0, 8, -1},
	};
	for(size_t i = 0; i < std::size(aRows); i++)
	{
		SCOPED_TRACE(aRows[i].m_Size);
		CMsgPacker Msg = InputMessage(0, aRows[i].m_IntendedTick, aRows[i].m_Size, {9, 9});
		ASSERT_EQ(pClient->SendMsg(&Msg, NETSENDFLAG_FLUSH), 0);
		// The full input left the position at 1. Each row fills slot i + 1 and moves the position
		// to i + 2, which shows that the input was stored.
		ASSERT_TRUE(Step([&] { return ServerRecord(0).m_CurrentInput == (int)i + 2; }));
		const CServer::CClient::CInput &Stored = ServerRecord(0).m_aInputs[i + 1];
		// Tick 0 has long passed, so that input is stored for the tick after the current one.
		EXPECT_EQ(Stored.m_GameTick, aRows[i].m_StoredTick >= 0 ? aRows[i].m_StoredTick : m_pServer->Tick() + 1);
		// Integer division gives 0 words for 3 bytes and 2 for 8. A negative size is treated
		// apart, since -8 / 4 would give -2.
		const int NumWords = aRows[i].m_Size > 0 ? aRows[i].m_Size / 4 : 0;
		// Looks beyond the words sent: the rest must be 0 and not the 1, 2, 3, 4 left by the full
		// input. The last row expects 9, 9, 0, 0.
		for(int w = 0; w < 4; w++)
			EXPECT_EQ(ServerRecord(0).m_LatestInput.m_aData[w], w < NumWords ? 9 : 0) << w;
	}

	// A tick at the far end of the range: the time left stops at the largest int.
	CMsgPacker Last = InputMessage(0, INT32_MAX, 0, {});
	ASSERT_EQ(pClient->SendMsg(&Last, NETSENDFLAG_FLUSH), 0);
	ASSERT_TRUE(Step([&] { return pClient->LastInputTimingTick() == INT32_MAX; }));
	EXPECT_EQ(pClient->LastInputTimeLeft(), INT32_MAX);
}

TEST_F(ServerClient, PingGetsAReply)
{
	ASSERT_TRUE(Start());
	CTestClient *pClient = AddClientIn(CTestClient::STATE_ENTERING);
	ASSERT_TRUE(pClient);
	pClient->SendPing();
	ASSERT_TRUE(Step([&] { return pClient->Stats().m_PingReplies == 1; }));
	EXPECT_GE(pClient->LastPingMs(), 0);
}

// The program as it is shipped: after start-up the test commands can only be read.
TEST(ServerClientBinary, TestCommandsStayOffOverRcon)
{
	// There is no fixture here, so the network has to be set up by the test itself.
	NetTestInit();
	// A free port for the server: the test's own clients need to know it.
	const int Port = FreeUdpPort();

	CTempDir Home;
	CChildProcess Server(ServerCommand(Home, "'sv_port " + std::to_string(Port) + "' 'sv_register 0' 'sv_rcon_password pw'"));
	// The version line in the output is the sign that the server is starting; connecting waits for
	// it for up to ten seconds.
	ASSERT_TRUE(Server.WaitFor("[server]: version ", 10000)) << Server.Output();

	// The shipped game lets a client in after its start info.
	CEnterGameHooks Hooks;
	// No time source is set: the server is a separate process in real time, and the client has to
	// keep to the same clock.
	auto pClient = std::make_unique<CTestClient>();
	pClient->SetInfo(NET_VERSION, "", CLIENT_VERSION);
	pClient->SetHooks(&Hooks);
	const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
	ASSERT_TRUE(pClient->Open(&Bind));
	NETADDR ServerAddr = TestAddr("127.0.0.1");
	ServerAddr.port = (uint16_t)Port;
	ASSERT_TRUE(pClient->Connect(&ServerAddr));
	auto RunUntil = [&](const std::function<bool()> &Done) {
		// At most 500 rounds of 10 ms, so about five seconds. The condition is asked once more
		// after the loop, because the last update may have fulfilled it.
		for(int i = 0; i < 500 && !Done(); i++)
		{
			thread_sleep_ms(10);
			pClient->Update();
		}
		return Done();
	};
	ASSERT_TRUE(RunUntil([&] { return pClient->State() == CTestClient::STATE_INGAME; })) << pClient->ErrorString() << Server.Output();
	pClient->RconAuth("pw");
	ASSERT_TRUE(RunUntil([&] { return pClient->Rcon().m_Authed; })) << Server.Output();
	pClient->RconCommand("sv_test_cmds 1");
	// The command tries to set 1, and the answer still reports 0: over the remote console the
	// setting is read, not changed.
	ASSERT_TRUE(RunUntil([&] { return CountRconLines(pClient.get(), "Value: 0") == 1; })) << Server.Output();
	pClient->RconCommand("shutdown");
	ASSERT_TRUE(RunUntil([&] { return pClient->State() == CTestClient::STATE_OFFLINE; })) << Server.Output();
	// The reason shows that the server closed the connection in an orderly way and did not just
	// fall silent.
	EXPECT_STREQ(pClient->ErrorString(), "Server shutdown");
	Server.Stop();
	// The logged line shows that the attempt reached the server in full, with its argument, so the
	// 0 above was not the answer to a plain query.
	EXPECT_NE(Server.Output().find("ClientID=0 rcon='sv_test_cmds 1'"), std::string::npos) << Server.Output();
}
