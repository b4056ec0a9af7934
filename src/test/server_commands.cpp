/*
 * Runs console lines against a live server and checks what they do to its clients, its map and its
 * demo files. A test prepares files, calls Start, hands lines to Execute and then reads the log, a
 * client's state or a saved recording. A command acts within Execute, but a client learns of it
 * only when it is pumped, so client checks follow Pass or PassUntil. Recordings are played back
 * only once they are stopped, when the file is complete.
 */
#include "server_test_helpers.h"

#include <engine/shared/datafile.h>
#include <engine/shared/mapitems.h>

#include <algorithm>

namespace {
class ServerCommands : public CServerFixture
{
protected:
	// The client's own socket gives the address and port under which the server logs it.
	std::string ClientAddrText(const CNetClient *pClient) const { return AddrText(SocketAddr(pClient->Socket())); }

	// Name, size, CRC and digest of the loaded map, as the game learns them.
	std::string MapInfoText() const
	{
		// Joining all four values lets one comparison show that no part of the map changed.
		char aName[64];
		int Size;
		SHA256_SUM Sha256;
		unsigned Crc;
		m_pServer->GetMapInfo(aName, sizeof(aName), &Size, &Sha256, &Crc);
		char aSha256[SHA256_MAXSTRSIZE];
		sha256_to_hex(&Sha256, aSha256, sizeof(aSha256));
		return std::string(aName) + " " + std::to_string(Size) + " " + std::to_string(Crc) + " " + aSha256;
	}
};
} // namespace

TEST_F(ServerCommands, StatusListsConnectingClients)
{
	ASSERT_TRUE(Start());
	// The bind address resolves for IPv4 alone, so IPv6 gets no socket.
	EXPECT_EQ(m_pServer->NetServer()->Socket().type, NETTYPE_IPV4);
	// This client sends no info of its own once it is online, so its slot stays at connecting.
	const CNetClient *pClient = Connect();
	ASSERT_TRUE(pClient);
	Execute("status");
	EXPECT_EQ(CountLines("server", ("id=0 addr=" + ClientAddrText(pClient) + " connecting").c_str()), 1);
}

TEST_F(ServerCommands, KickDropsWithItsReason)
{
	const struct
	{
		const char *m_pLine;
		const char *m_pReason; // null: the client stays
	} aRows[] = {
		{"kick 0", "Kicked by console"},
		{"kick 0 spam", "Kicked (spam)"},
		{"kick 9", nullptr},
	};
	ASSERT_TRUE(Start());
	// Each kick frees slot 0 for the next row's client. The row that kicks nobody has to be last:
	// a client connecting after it would get slot 1.
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_pLine);
		CNetClient *pClient = Connect();
		ASSERT_TRUE(pClient);
		const std::string Addr = ClientAddrText(pClient);
		Execute(Row.m_pLine);
		if(!Row.m_pReason)
		{
			EXPECT_EQ(CountLines("server", "invalid client id to kick"), 1);
			// One pass gives a mistaken drop the time to reach the client.
			Pass();
			EXPECT_EQ(pClient->State(), NETSTATE_ONLINE);
			continue;
		}
		ASSERT_TRUE(PassUntil([&] { return pClient->State() == NETSTATE_OFFLINE; }));
		EXPECT_STREQ(pClient->ErrorString(), Row.m_pReason);
		const std::string Dropped = "client dropped. cid=0 addr=" + Addr + " reason='" + Row.m_pReason + "'";
		EXPECT_EQ(CountLines("server", Dropped.c_str()), 1);
		EXPECT_STREQ(m_pServer->ClientName(0), "(invalid)");
	}
}

// A map that fails to load changes nothing, not even the running recording.
TEST_F(ServerCommands, FailedMapChangeKeepsTheMapAndIsNotRetried)
{
	WriteFile(MapPath("corrupt"), "DATA, but not really");
	// A well-formed datafile that holds nothing but a version item, so unlike the corrupt one it
	// fails for what it lacks.
	CDataFileWriter Writer;
	const int Version = 1;
	Writer.AddItem(MAPITEMTYPE_VERSION, 0, sizeof(Version), &Version);
	ASSERT_TRUE(Writer.OpenFile(m_pStorage.get(), MapPath("nogame").c_str()) && Writer.Finish() == 0);

	ASSERT_TRUE(Start());
	const std::string MapInfo = MapInfoText();
	Execute("record keep");
	// Drops the calls made at startup, so that an empty list at the end proves the game was
	// neither shut down nor set up again.
	m_Game.m_vCalls.clear();
	for(const char *pName : {"nosuch", "corrupt", "nogame"})
	{
		SCOPED_TRACE(pName);
		const std::string Line = std::string("sv_map ") + pName;
		Execute(Line.c_str());
		// The second pass would log the failure again if the server retried, and the count below
		// would be 2.
		Pass();
		Pass();
		const std::string Failed = std::string("failed to load map. mapname='") + pName + "'";
		EXPECT_EQ(CountLines("server", Failed.c_str()), 1);
		EXPECT_STREQ(g_Config.m_SvMap, "test");
		EXPECT_EQ(MapInfoText(), MapInfo);
		EXPECT_TRUE(m_pServer->IsDemoRecording());
		EXPECT_TRUE(m_pMap->IsLoaded());
	}
	EXPECT_TRUE(m_Game.m_vCalls.empty());
}

TEST_F(ServerCommands, RecordEmbedsTheMapClientsDownload)
{
	ASSERT_TRUE(Start());
	Execute("record t");
	EXPECT_TRUE(m_pServer->IsDemoRecording());
	Execute("stoprecord");
	EXPECT_FALSE(m_pServer->IsDemoRecording());
	EXPECT_EQ(CountLines("demo_recorder", "Stopped recording"), 1);
	PlayServerDemo(m_pStorage.get(), "demos/t.demo", "test", ReadFile(MapPath("test")));
}

// A name cut to fit could name another file.
TEST_F(ServerCommands, RecordRefusesANameThatDoesNotFit)
{
	ASSERT_TRUE(Start());
	// With "demos/" and ".demo" around it, 117 characters make a path of 128. One fewer makes 127,
	// which still fits 128 bytes with the terminating zero.
	const std::string Name(117, 'n');
	Execute(("record " + Name).c_str());
	EXPECT_EQ(CountLines("demo_recorder", ("Unable to open 'demos/" + Name + ".demo' for recording").c_str()), 1);
	EXPECT_FALSE(m_pServer->IsDemoRecording());
	Execute(("record " + Name.substr(1)).c_str());
	EXPECT_TRUE(m_pServer->IsDemoRecording());
}

TEST_F(ServerCommands, AutomaticDemosKeepTheNewest)
{
	const char *const apSeeded[] = {"autorecord_2001-01-01_00-00-00.demo", "autorecord_2002-01-01_00-00-00.demo"};
	for(const char *pSeeded : apSeeded)
		WriteFile(std::string("demos/auto/") + pSeeded, "old");
	ASSERT_TRUE(Start());
	// Without the setting the call records nothing and deletes nothing.
	m_pServer->HandleAutoDemoRecord();
	EXPECT_FALSE(m_pServer->IsDemoRecording());

	// The new recording makes three files where two are allowed, so the one from 2001 has to go.
	Execute("sv_auto_demo_record 1; sv_auto_demo_max 2");
	m_pServer->HandleAutoDemoRecord();
	EXPECT_TRUE(m_pServer->IsDemoRecording());
	std::vector<std::string> vNames = SaveFolderFiles(m_pStorage.get(), "demos/auto");
	// The dates in the names sort by age, which puts the seeded file of 2002 before the new one.
	std::sort(vNames.begin(), vNames.end());
	ASSERT_EQ(vNames.size(), 2u);
	EXPECT_EQ(vNames[0], apSeeded[1]);
	EXPECT_NE(vNames[1], apSeeded[0]);
}

TEST_F(ServerCommands, ShutdownDropsClientsAndCompletesTheRecording)
{
	ASSERT_TRUE(Start());
	CNetClient *pClient = Connect();
	ASSERT_TRUE(pClient);
	Execute("record s");
	// Each tick's message lands in the demo, padded to whole ints.
	std::vector<std::string> vSent;
	m_Game.m_OnTick = [&] {
		CMsgPacker Msg(1, false);
		Msg.AddInt(m_pServer->Tick());
		m_pServer->SendMsg(&Msg, IServer::MSGFLAG_VITAL, -1);
		vSent.emplace_back((const char *)Msg.Data(), Msg.Size());
		// A message of 5 bytes grows to 8, the added bytes being zero.
		vSent.back().resize((Msg.Size() + 3) / 4 * 4);
	};
	// The script line runs before m_OnTick within a tick, so the tick that shuts down still sends
	// its message, and the demo must hold it.
	m_Game.m_Script[m_pServer->Tick() + 3] = "shutdown";
	ASSERT_TRUE(PassUntil([&] { return !m_pServer->IsRunning(); }));
	m_pServer->RunEnd();

	// The server no longer runs, so PassUntil is of no use here. The client reads its socket by
	// itself, for a bounded number of waits.
	for(int i = 0; i < 100 && pClient->State() != NETSTATE_OFFLINE; i++)
	{
		net_wait_readable(pClient->Socket(), 10);
		PumpClient(pClient);
	}
	EXPECT_STREQ(pClient->ErrorString(), "Server shutdown");
	EXPECT_EQ(m_Game.m_vCalls.back(), "Shutdown(true)");
	EXPECT_EQ(CountLines("demo_recorder", "Stopped recording"), 1);
	EXPECT_FALSE(m_pMap->IsLoaded());
	EXPECT_EQ(PlayServerDemo(m_pStorage.get(), "demos/s.demo", "test", ReadFile(MapPath("test"))), vSent);
}
