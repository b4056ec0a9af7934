#include "server_test_helpers.h"

#include <base/fs.h>
#include <engine/shared/testclient.h>

#include <algorithm>

using namespace std::string_literals;

namespace {

const char *const NET_VERSION = "0.7 802f1be60a05665f";
const int CLIENT_VERSION = 0x0703;

// One message as a bare client received it.
struct CMessage
{
	int m_Id;
	bool m_System;
	std::string m_Data; // the whole chunk, id included
	int m_FieldsOffset; // where the fields after the id start

	CUnpacker Fields() const
	{
		CUnpacker Unpacker;
		Unpacker.Reset(m_Data.data() + m_FieldsOffset, (int)m_Data.size() - m_FieldsOffset);
		return Unpacker;
	}
};

// A client of the network alone: it keeps every message and connectionless
// packet and answers nothing.
class CBareClient
{
public:
	std::unique_ptr<CNetClient> m_pNet;
	std::vector<CMessage> m_vMessages;
	std::vector<std::string> m_vConnless;

	void Receive()
	{
		m_pNet->Update();
		CNetChunk Chunk;
		while(m_pNet->Recv(&Chunk))
		{
			const std::string Data((const char *)Chunk.m_pData, Chunk.m_DataSize);
			if(Chunk.m_Flags & NETSENDFLAG_CONNLESS)
			{
				m_vConnless.push_back(Data);
				continue;
			}
			CUnpacker Unpacker;
			Unpacker.Reset(Chunk.m_pData, Chunk.m_DataSize);
			CMessage Msg;
			CUuid Uuid;
			CPacker Answer;
			ASSERT_EQ(UnpackMessageId(&Msg.m_Id, &Msg.m_System, &Uuid, &Unpacker, &Answer, false), UNPACKMESSAGE_OK);
			Msg.m_Data = Data;
			Msg.m_FieldsOffset = Chunk.m_DataSize - Unpacker.RemainingSize();
			m_vMessages.push_back(Msg);
		}
	}
	std::vector<CMessage> Snapshots() const
	{
		std::vector<CMessage> vSnapshots;
		for(const CMessage &Msg : m_vMessages)
			if(Msg.m_System && (Msg.m_Id == NETMSG_SNAP || Msg.m_Id == NETMSG_SNAPEMPTY || Msg.m_Id == NETMSG_SNAPSINGLE))
				vSnapshots.push_back(Msg);
		return vSnapshots;
	}
};

class ServerSnap : public CServerFixture
{
protected:
	std::vector<CBareClient> m_vBare;
	std::vector<std::unique_ptr<CTestClient>> m_vpTestClients;

	CServer::CClient &Record(int ClientID) { return CServerTestAccess::Client(m_pServer.get(), ClientID); }

	// One pass of the server, then every client reads what came.
	void Step()
	{
		Pass();
		for(CBareClient &Bare : m_vBare)
			Bare.Receive();
		for(auto &pClient : m_vpTestClients)
			pClient->Update();
	}
	bool StepUntil(const std::function<bool()> &Done)
	{
		for(int i = 0; i < 500; i++)
		{
			Step();
			if(Done())
				return true;
		}
		return false;
	}
	void StepToTick(int Tick)
	{
		while(m_pServer->Tick() < Tick)
			Step();
	}

	int NumSlotsTaken()
	{
		int Num = 0;
		for(int i = 0; i < IServer::MAX_CLIENTS; i++)
			Num += Record(i).m_State != CServer::STATE_EMPTY;
		return Num;
	}
	// Connects a bare client and puts its slot in the state, as the message
	// handling would; returns the slot.
	int ConnectBare(int State)
	{
		const int ClientID = NumSlotsTaken();
		CNetClient *pNet = Connect();
		if(!pNet)
			return -1;
		CBareClient Bare;
		for(auto It = m_vpClients.begin(); It != m_vpClients.end(); ++It)
			if(It->get() == pNet)
			{
				Bare.m_pNet = std::move(*It);
				m_vpClients.erase(It);
				break;
			}
		m_vBare.push_back(std::move(Bare));
		Record(ClientID).m_State = State;
		return ClientID;
	}
	// Connects a test client and sets its slot's state before the server reads
	// the client's info, so that only the test moves the slot on.
	CTestClient *ConnectTestClient(int State, int Version = CLIENT_VERSION)
	{
		auto pClient = std::make_unique<CTestClient>();
		pClient->SetTimeSource(CTestClock::Now);
		pClient->SetInfo(NET_VERSION, "", Version);
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
		const int ClientID = NumSlotsTaken();
		if(!pClient->Open(&Bind) || !pClient->Connect(&m_ServerAddr))
			return nullptr;
		CTestClient *pRaw = pClient.get();
		m_vpTestClients.push_back(std::move(pClient));
		if(!StepUntil([&] { return Record(ClientID).m_State != CServer::STATE_EMPTY; }))
			return nullptr;
		Record(ClientID).m_State = State;
		Record(ClientID).m_Version = Version;
		return pRaw;
	}
	// What the server sends a client on its way in: the map whole, then the
	// connection's readiness; the client enters at once.
	bool EnterTestClient(CTestClient *pClient, int ClientID)
	{
		char aMap[128];
		int MapSize;
		SHA256_SUM Sha256;
		unsigned Crc;
		m_pServer->GetMapInfo(aMap, sizeof(aMap), &MapSize, &Sha256, &Crc);
		CMsgPacker Change(NETMSG_MAP_CHANGE, true);
		Change.AddString(aMap);
		Change.AddInt((int)Crc);
		Change.AddInt(MapSize);
		Change.AddInt(1);
		Change.AddInt(MAP_CHUNK_SIZE);
		Change.AddRaw(Sha256.data, sizeof(Sha256.data));
		const int Flags = IServer::MSGFLAG_VITAL | IServer::MSGFLAG_FLUSH;
		m_pServer->SendMsg(&Change, Flags, ClientID);
		const std::vector<unsigned char> vMap = ReadFile(MapPath("test"));
		for(size_t Offset = 0; Offset < vMap.size(); Offset += MAP_CHUNK_SIZE)
		{
			CMsgPacker Data(NETMSG_MAP_DATA, true);
			Data.AddRaw(&vMap[Offset], (int)std::min(vMap.size() - Offset, (size_t)MAP_CHUNK_SIZE));
			m_pServer->SendMsg(&Data, Flags, ClientID);
		}
		CMsgPacker Ready(NETMSG_CON_READY, true);
		m_pServer->SendMsg(&Ready, Flags, ClientID);
		return StepUntil([&] { return pClient->State() == CTestClient::STATE_INGAME; });
	}
};

// A client of the network that only sends connectionless packets, as a server browser does.
CBareClient OpenBrowser()
{
	CBareClient Browser;
	Browser.m_pNet = std::make_unique<CNetClient>();
	Browser.m_pNet->SetTimeSource(CTestClock::Now);
	const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
	EXPECT_TRUE(Browser.m_pNet->Open(&Bind, 0));
	return Browser;
}

void SendConnless(CBareClient *pBrowser, const NETADDR &Addr, const std::string &Data)
{
	CNetChunk Chunk = {};
	Chunk.m_ClientID = -1;
	Chunk.m_Address = Addr;
	Chunk.m_Flags = NETSENDFLAG_CONNLESS;
	Chunk.m_DataSize = (int)Data.size();
	Chunk.m_pData = Data.data();
	EXPECT_EQ(pBrowser->m_pNet->Send(&Chunk), 0);
}

// Tick and delta offset of a snapshot message, whatever its kind.
std::pair<int, int> TickAndOffset(const CMessage &Msg)
{
	CUnpacker Fields = Msg.Fields();
	const int Tick = Fields.GetInt();
	return {Tick, Fields.GetInt()};
}

} // namespace

TEST_F(ServerSnap, SnapshotRatesFollowTheAcknowledgedTick)
{
	// The game snaps nothing, so every snapshot is empty: only the ticks and
	// the bases tell the rates apart. Acknowledgements are set as an input sets them.
	const struct
	{
		int m_First;
		int m_Last;
		int m_Every;
		int m_BaseTick; // -1: the empty snapshot
	} aSegments[] = {
		{10, 30, 10, -1}, // new client: five a second
		{32, 180, 2, 30}, // acknowledged: every snapshot pass
		{182, 182, 1, -1}, // the base fell out of the window
		{200, 250, 50, -1}, // recovering: one a second
		{252, 260, 2, 250}, // acknowledged again
	};
	ASSERT_TRUE(Start());
	ASSERT_EQ(ConnectBare(CServer::STATE_INGAME), 0);
	ASSERT_LT(m_pServer->Tick(), 10);
	const CBareClient &Client = m_vBare[0];

	StepToTick(30);
	Record(0).m_LastAckedSnapshot = 30;
	Record(0).m_SnapRate = CServer::SNAPRATE_FULL;
	StepToTick(250);
	Record(0).m_LastAckedSnapshot = 250;
	Record(0).m_SnapRate = CServer::SNAPRATE_FULL;
	StepToTick(260);

	std::vector<std::pair<int, int>> vExpected;
	for(const auto &Segment : aSegments)
		for(int Tick = Segment.m_First; Tick <= Segment.m_Last; Tick += Segment.m_Every)
			vExpected.emplace_back(Tick, Tick - Segment.m_BaseTick);
	std::vector<std::pair<int, int>> vGot;
	for(const CMessage &Msg : Client.Snapshots())
	{
		EXPECT_EQ(Msg.m_Id, NETMSG_SNAPEMPTY);
		vGot.push_back(TickAndOffset(Msg));
	}
	EXPECT_EQ(vGot, vExpected);
	EXPECT_EQ(Record(0).m_SnapRate, CServer::SNAPRATE_FULL);
}

TEST_F(ServerSnap, DeltasGoWholeUpTo900BytesAndInPartsBeyond)
{
	// Against the empty snapshot the delta of one item of N small ints packs
	// into 7 + N bytes: three counts, type, id, the size in two bytes, the ints.
	const struct
	{
		int m_NumInts;
		std::vector<int> m_vPartSizes;
	} aRows[] = {
		{893, {900}},
		{894, {900, 1}},
		{1793, {900, 900}},
		{1794, {900, 900, 1}},
	};
	const int ITEM_TYPE = 1;
	int NumInts = 0;
	m_Game.m_OnSnap = [&](int) {
		int *pData = static_cast<int *>(m_pServer->SnapNewItem(ITEM_TYPE, 0, NumInts * 4));
		for(int i = 0; i < NumInts; i++)
			pData[i] = 1 + i % 63;
	};
	ASSERT_TRUE(Start());
	CTestClient *pClient = ConnectTestClient(CServer::STATE_INGAME);
	ASSERT_TRUE(pClient);
	ASSERT_TRUE(EnterTestClient(pClient, 0));
	// The bare client never acknowledges, so each of its snapshots starts from nothing.
	ASSERT_EQ(ConnectBare(CServer::STATE_INGAME), 1);

	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_NumInts);
		NumInts = Row.m_NumInts;
		const int Tick = (m_pServer->Tick() / 10 + 1) * 10;
		StepToTick(Tick);

		std::vector<int> vPartSizes;
		for(const CMessage &Msg : m_vBare[0].Snapshots())
		{
			CUnpacker Fields = Msg.Fields();
			if(Fields.GetInt() != Tick)
				continue;
			EXPECT_EQ(Fields.GetInt(), Tick + 1);
			const int NumParts = (int)Row.m_vPartSizes.size();
			EXPECT_EQ(Msg.m_Id, NumParts == 1 ? NETMSG_SNAPSINGLE : NETMSG_SNAP);
			if(Msg.m_Id == NETMSG_SNAP)
			{
				EXPECT_EQ(Fields.GetInt(), NumParts);
				EXPECT_EQ(Fields.GetInt(), (int)vPartSizes.size());
			}
			Fields.GetInt(); // the CRC, which the test client checks
			const int Size = Fields.GetInt();
			Fields.GetRaw(Size);
			EXPECT_FALSE(Fields.Error());
			EXPECT_EQ(Fields.RemainingSize(), 0);
			vPartSizes.push_back(Size);
		}
		EXPECT_EQ(vPartSizes, Row.m_vPartSizes);

		ASSERT_TRUE(StepUntil([&] { return pClient->SnapshotTick() >= Tick; }));
		EXPECT_EQ(pClient->Stats().m_SnapshotDrops, 0);
		const CSnapshot *pSnapshot = pClient->Snapshot();
		ASSERT_EQ(pSnapshot->NumItems(), 1);
		const int Index = pSnapshot->GetItemIndex(ITEM_TYPE, 0);
		ASSERT_EQ(pSnapshot->GetItemSize(Index), NumInts * 4);
		const int *pData = pSnapshot->GetItem(Index)->Data();
		EXPECT_EQ(pData[0], 1);
		EXPECT_EQ(pData[NumInts - 1], 1 + (NumInts - 1) % 63);
	}
}

TEST_F(ServerSnap, BrowsersGetTheInfoWithTheirToken)
{
	const struct
	{
		int m_Token;
		std::string m_Packed;
	} aRows[] = {
		{1000, "\xA8\x0F"s},
		{-1, "\x40"s},
		{0, "\x00"s},
	};
	Execute("sv_name test; sv_hostname host; password pw; sv_skill_level 1; sv_player_slots 8; sv_max_clients 8");
	ASSERT_TRUE(Start());
	ASSERT_EQ(ConnectBare(CServer::STATE_INGAME), 0);
	m_pServer->SetClientName(0, "wug");
	m_pServer->SetClientClan(0, "c");
	m_pServer->SetClientCountry(0, 5);
	m_pServer->SetClientScore(0, 7);
	m_Game.m_aPlayers[0] = true;
	ASSERT_EQ(ConnectBare(CServer::STATE_AUTH), 1);

	// Version, name, host name, map, game type; flags, skill level, players,
	// player slots, clients, client slots; then per client name, clan,
	// country, score, spectator.
	const std::string Fields = "0.7.3, 0.9\0test\0host\0test\0\0"s + "\x01\x01\x01\x08\x02\x08"s +
				   "wug\0c\0\x05\x07\x00"s + "(connecting)\0\0\x40\x00\x01"s;
	m_vBare.push_back(OpenBrowser());
	CBareClient &Browser = m_vBare.back();
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_Token);
		Browser.m_vConnless.clear();
		SendConnless(&Browser, m_ServerAddr, "\xff\xff\xff\xffgie3"s + Row.m_Packed);
		ASSERT_TRUE(StepUntil([&] { return !Browser.m_vConnless.empty(); }));
		EXPECT_EQ(Browser.m_vConnless[0], "\xff\xff\xff\xffinf3"s + Row.m_Packed + Fields);
	}

	// What the test client makes of it.
	auto pClient = std::make_unique<CTestClient>();
	pClient->SetTimeSource(CTestClock::Now);
	const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
	ASSERT_TRUE(pClient->Open(&Bind));
	pClient->RequestServerInfo(&m_ServerAddr, -1);
	m_vpTestClients.push_back(std::move(pClient));
	CTestClient *pRaw = m_vpTestClients.back().get();
	ASSERT_TRUE(StepUntil([&] { return pRaw->Stats().m_BrowseInfos == 1; }));
	EXPECT_EQ(pRaw->BrowseInfoToken(), -1);
	const CTestClient::CServerInfo &Info = pRaw->BrowseInfo();
	EXPECT_EQ(Info.m_Name, "test");
	EXPECT_EQ(Info.m_Flags, 1);
	ASSERT_EQ(Info.m_vPlayers.size(), 2u);
	EXPECT_EQ(Info.m_vPlayers[1].m_Name, "(connecting)");
	EXPECT_TRUE(Info.m_vPlayers[1].m_Spectator);
}

TEST_F(ServerSnap, MalformedInfoRequestsGetNoReply)
{
	const std::string aRequests[] = {
		"\xff\xff\xff\xffgie3"s, // no token
		"\xff\xff\xff\xffgie"s,
		"\xff\xff\xff\xffgie3\x80"s, // the token cut off
		"\xff\xff\xff\xffgie2\x05"s,
		"\xff\xff\xff\xfegie3\x05"s,
		"\xff\xff\xff\xffinf3\x05"s,
	};
	ASSERT_TRUE(Start());
	m_vBare.push_back(OpenBrowser());
	CBareClient &Browser = m_vBare.back();
	for(const std::string &Request : aRequests)
		SendConnless(&Browser, m_ServerAddr, Request);
	// A good request last: its reply is the only one.
	SendConnless(&Browser, m_ServerAddr, "\xff\xff\xff\xffgie3\x09"s);
	ASSERT_TRUE(StepUntil([&] { return !Browser.m_vConnless.empty(); }));
	for(int i = 0; i < 10; i++)
		Step();
	ASSERT_EQ(Browser.m_vConnless.size(), 1u);
	EXPECT_EQ(Browser.m_vConnless[0].substr(0, 9), "\xff\xff\xff\xffinf3\x09"s);
}

TEST_F(ServerSnap, InfoOfAFullServerFitsOneDatagram)
{
	const int NAME_SIZE = 15;
	const int CLAN_SIZE = 11;
	// Name, clan, and three one-byte ints.
	const int ENTRY_SIZE = NAME_SIZE + 1 + CLAN_SIZE + 1 + 3;
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		CServer::CClient &Client = Record(i);
		Client.m_State = CServer::STATE_INGAME;
		str_format(Client.m_aName, sizeof(Client.m_aName), "player-%02d-names", i);
		str_format(Client.m_aClan, sizeof(Client.m_aClan), "clan-%02d-abc", i);
		ASSERT_EQ(str_length(Client.m_aName), NAME_SIZE);
		ASSERT_EQ(str_length(Client.m_aClan), CLAN_SIZE);
		m_Game.m_aPlayers[i] = i % 2 == 0;
	}

	CPacker Reply;
	Reply.AddString("left over");
	ASSERT_TRUE(m_pServer->GenerateServerInfo(&Reply, 1000000, CServer::SERVERINFO_BROWSE));
	EXPECT_LE(Reply.Size(), NET_MAX_CONNLESS_SIZE);
	EXPECT_GT(Reply.Size() + ENTRY_SIZE, NET_MAX_CONNLESS_SIZE) << "room for one more client";
	CUnpacker Unpacker;
	Unpacker.Reset(Reply.Data(), Reply.Size());
	EXPECT_EQ(mem_compare(Unpacker.GetRaw(sizeof(SERVERBROWSE_INFO)), SERVERBROWSE_INFO, sizeof(SERVERBROWSE_INFO)), 0);
	EXPECT_EQ(Unpacker.GetInt(), 1000000);
	for(int i = 0; i < 5; i++)
		Unpacker.GetString();
	for(int i = 0; i < 2; i++)
		Unpacker.GetInt();
	EXPECT_EQ(Unpacker.GetInt(), IServer::MAX_CLIENTS / 2);
	Unpacker.GetInt();
	EXPECT_EQ(Unpacker.GetInt(), IServer::MAX_CLIENTS) << "the count covers the clients left out";
	Unpacker.GetInt();
	int NumListed = 0;
	for(; Unpacker.RemainingSize() > 0; NumListed++)
	{
		EXPECT_STREQ(Unpacker.GetString(), Record(NumListed).m_aName);
		EXPECT_STREQ(Unpacker.GetString(), Record(NumListed).m_aClan);
		Unpacker.GetInt();
		Unpacker.GetInt();
		EXPECT_EQ(Unpacker.GetInt(), NumListed % 2);
	}
	EXPECT_FALSE(Unpacker.Error());
	EXPECT_LT(NumListed, IServer::MAX_CLIENTS);

	// In the game the info follows the message id, without token or clients.
	CMsgPacker Msg(NETMSG_SERVERINFO, true);
	ASSERT_TRUE(m_pServer->GenerateServerInfo(&Msg, 1000000, CServer::SERVERINFO_INGAME));
	Unpacker.Reset(Msg.Data(), Msg.Size());
	EXPECT_EQ(Unpacker.GetInt(), NETMSG_SERVERINFO << 1 | 1);
	EXPECT_STREQ(Unpacker.GetString(), "0.7.3, 0.9");
	for(int i = 0; i < 4; i++)
		Unpacker.GetString();
	for(int i = 0; i < 6; i++)
		Unpacker.GetInt();
	EXPECT_FALSE(Unpacker.Error());
	EXPECT_EQ(Unpacker.RemainingSize(), 0);
}

TEST_F(ServerSnap, NameAndPasswordChangesReachEveryClientInASlot)
{
	ASSERT_TRUE(Start());
	// A test client would send its info, which moves a slot on from waiting for it.
	ASSERT_EQ(ConnectBare(CServer::STATE_AUTH), 0);
	for(const int State : {CServer::STATE_CONNECTING, CServer::STATE_INGAME})
		ASSERT_TRUE(ConnectTestClient(State));
	const auto AllGot = [&](int NumInfos) {
		const std::vector<CMessage> &vBare = m_vBare[0].m_vMessages;
		const auto BareInfos = std::count_if(vBare.begin(), vBare.end(), [](const CMessage &Msg) { return Msg.m_System && Msg.m_Id == NETMSG_SERVERINFO; });
		return BareInfos == NumInfos && std::all_of(m_vpTestClients.begin(), m_vpTestClients.end(),
							[&](const std::unique_ptr<CTestClient> &pClient) { return pClient->Stats().m_ServerInfos == NumInfos; });
	};
	ASSERT_TRUE(AllGot(0));

	Execute("sv_name \"  a   b  \"");
	EXPECT_STREQ(g_Config.m_SvName, "a b");
	ASSERT_TRUE(StepUntil([&] { return AllGot(1); }));
	for(const auto &pClient : m_vpTestClients)
	{
		EXPECT_EQ(pClient->ServerInfo().m_Name, "a b");
		EXPECT_EQ(pClient->ServerInfo().m_Flags, 0);
		EXPECT_EQ(pClient->ServerInfo().m_NumClients, 3);
	}

	// Asking for the value changes nothing and tells nobody.
	Execute("sv_name");
	Execute("password x");
	ASSERT_TRUE(StepUntil([&] { return AllGot(2); }));
	for(int i = 0; i < 10; i++)
		Step();
	EXPECT_TRUE(AllGot(2));
	for(const auto &pClient : m_vpTestClients)
		EXPECT_EQ(pClient->ServerInfo().m_Flags, 1);
}

TEST_F(ServerSnap, DemosRecordSnapshotsAndTheSnapshotMessages)
{
	std::vector<int> vDemoTicks;
	m_Game.m_OnSnap = [&](int ClientID) {
		int *pData = static_cast<int *>(m_pServer->SnapNewItem(1, 0, 8));
		pData[0] = ClientID;
		pData[1] = m_pServer->Tick();
		if(ClientID == -1)
			vDemoTicks.push_back(m_pServer->Tick());
	};
	ASSERT_TRUE(Start());
	ASSERT_EQ(ConnectBare(CServer::STATE_INGAME), 0);
	Execute("record snaps");
	const size_t NumBefore = m_vBare[0].m_vMessages.size();
	StepToTick(m_pServer->Tick() + 40);
	Execute("stoprecord");

	std::vector<std::string> vSnapshots;
	const std::vector<std::string> vMessages = PlayServerDemo(m_pStorage.get(), "demos/snaps.demo", "test", ReadFile(MapPath("test")), &vSnapshots);
	// Messages are stored padded to whole ints.
	std::vector<std::string> vSent;
	for(size_t i = NumBefore; i < m_vBare[0].m_vMessages.size(); i++)
	{
		vSent.push_back(m_vBare[0].m_vMessages[i].m_Data);
		vSent.back().resize((vSent.back().size() + 3) / 4 * 4);
	}
	EXPECT_EQ(vSent.size(), 4u) << "a new client gets five a second";
	EXPECT_EQ(vMessages, vSent);

	ASSERT_EQ(vDemoTicks.size(), 20u) << "every snapshot pass";
	ASSERT_EQ(vSnapshots.size(), vDemoTicks.size());
	for(size_t i = 0; i < vSnapshots.size(); i++)
	{
		std::vector<int> vInts(vSnapshots[i].size() / 4 + 1);
		mem_copy(vInts.data(), vSnapshots[i].data(), vSnapshots[i].size());
		const CSnapshot *pSnapshot = reinterpret_cast<const CSnapshot *>(vInts.data());
		ASSERT_EQ(pSnapshot->NumItems(), 1);
		EXPECT_EQ(pSnapshot->GetItem(0)->Data()[0], -1);
		EXPECT_EQ(pSnapshot->GetItem(0)->Data()[1], vDemoTicks[i]);
	}
}

namespace {
// A second search path, the data folder, holds maps of its own.
class ServerMapList : public ServerSnap
{
protected:
	std::string DataPath() const { return m_Dir.Path() + "/data"; }
	IStorage *MakeStorage() override
	{
		for(const char *pFolder : {"", "/maps", "/maps/sub"})
			EXPECT_EQ(fs_make_dir((DataPath() + pFolder).c_str()), 0);
		return CreateTestStorage(m_Dir, nullptr, DataPath().c_str());
	}
	void WriteDataFile(const std::string &Path)
	{
		IOFILE File = io_open((DataPath() + "/" + Path).c_str(), IOFLAG_WRITE);
		ASSERT_TRUE(File);
		io_close(File);
	}
};
} // namespace

TEST_F(ServerMapList, RconUsersOfNewerClientsGetEveryMapOnce)
{
	std::string LongName;
	for(int i = 0; i < 20; i++)
		LongName += "\xC3\xA9";
	for(const char *pFolder : {"maps/sub", "maps/.cache"})
		ASSERT_TRUE(m_pStorage->CreateFolder(pFolder, IStorage::TYPE_SAVE));
	for(const std::string &Path : {"maps/a.map"s, "maps/sub/b.map"s, "maps/C.MAP"s, "maps/.h.map"s, "maps/.cache/d.map"s, "maps/x.txt"s, "maps/" + LongName + ".map"})
		WriteFile(Path, "");
	WriteDataFile("maps/Vantor 4.map");
	WriteDataFile("maps/sub/c.map");
	// Save folder first, each folder in byte order, each sub-folder where it is.
	const std::vector<std::string> vExpected = {"a", "sub/b", "test", LongName.substr(0, 30), "Vantor 4", "sub/c"};

	ASSERT_TRUE(Start());
	const int aVersions[] = {CLIENT_VERSION, 1794, CLIENT_VERSION};
	for(int i = 0; i < 3; i++)
	{
		ASSERT_TRUE(ConnectTestClient(CServer::STATE_AUTH, aVersions[i]));
		Record(i).m_Authed = i < 2 ? IServer::AUTHED_ADMIN : IServer::AUTHED_NO;
		m_pServer->StartMapList(i);
	}
	// The entries wait for the connection's next flush, half a second at most.
	const std::vector<std::string> &vGot = m_vpTestClients[0]->Rcon().m_vMapListEntries;
	ASSERT_TRUE(StepUntil([&] { return vGot.size() >= vExpected.size(); }));
	StepToTick(m_pServer->Tick() + 30);
	EXPECT_EQ(vGot, vExpected);
	EXPECT_TRUE(m_vpTestClients[1]->Rcon().m_vMapListEntries.empty());
	EXPECT_TRUE(m_vpTestClients[2]->Rcon().m_vMapListEntries.empty()) << "not logged in";
}
