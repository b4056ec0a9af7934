#ifndef TEST_GAME_TEST_HELPERS_H
#define TEST_GAME_TEST_HELPERS_H

// The real server with the real game in the test process, on the stepped test
// clock, with a map built for the test and real clients over UDP on 127.0.0.1.
// Waits of seconds are ticks stepped, never time slept.

#include "engine_test_helpers.h"
#include "net_test_helpers.h"
#include "test_helpers.h"

#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/server/server.h>
#include <engine/shared/config.h>
#include <engine/shared/mapbuilder.h>
#include <engine/shared/network.h>
#include <engine/shared/testclient.h>
#include <engine/storage.h>
#include <game/enterhooks.h>
#include <game/protocol.h>
#include <game/server/gamecontext.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A game message as a client got it: its id and the bytes after the id.
struct CGameMessage
{
	int m_MsgID;
	std::vector<unsigned char> m_vData;

	// The first Num fields read as integers; strings read as integers fail.
	std::vector<int> Ints(int Num) const
	{
		CUnpacker Unpacker = Reader();
		std::vector<int> vInts;
		for(int i = 0; i < Num; i++)
			vInts.push_back(Unpacker.GetInt());
		EXPECT_FALSE(Unpacker.Error());
		return vInts;
	}
	// The message unpacked into its generated record; strings point into m_vData.
	template<class TMsg>
	TMsg Unpack() const
	{
		TMsg Msg;
		CUnpacker Unpacker = Reader();
		Msg.Unpack(&Unpacker);
		EXPECT_FALSE(Unpacker.Error()) << "message " << m_MsgID;
		return Msg;
	}

private:
	CUnpacker Reader() const
	{
		CUnpacker Unpacker;
		Unpacker.Reset(m_vData.data(), (int)m_vData.size());
		return Unpacker;
	}
};

// Enters the game like a client and keeps every game message it gets.
class CGameMessageLog : public CEnterGameHooks
{
public:
	std::vector<CGameMessage> m_vMessages;

	using CEnterGameHooks::CEnterGameHooks;
	void OnMessage(CTestClient *pClient, int MsgID, bool System, CUnpacker *pUnpacker) override
	{
		if(!System)
		{
			const int Size = pUnpacker->RemainingSize();
			CUnpacker Rest = *pUnpacker;
			const unsigned char *pData = Rest.GetRaw(Size);
			m_vMessages.push_back({MsgID, std::vector<unsigned char>(pData, pData + (pData ? Size : 0))});
		}
		CEnterGameHooks::OnMessage(pClient, MsgID, System, pUnpacker);
	}
	std::vector<CGameMessage> Of(int MsgID) const
	{
		std::vector<CGameMessage> vMsgs;
		for(const CGameMessage &Msg : m_vMessages)
			if(Msg.m_MsgID == MsgID)
				vMsgs.push_back(Msg);
		return vMsgs;
	}
	std::vector<int> Ids() const
	{
		std::vector<int> vIds;
		for(const CGameMessage &Msg : m_vMessages)
			vIds.push_back(Msg.m_MsgID);
		return vIds;
	}
};

class CGameFixture : public ::testing::Test, protected CEngineParts
{
protected:
	struct CClient
	{
		std::unique_ptr<CGameMessageLog> m_pLog;
		std::unique_ptr<CTestClient> m_pClient;
	};

	std::unique_ptr<CGameContext> m_pGame = std::make_unique<CGameContext>();
	std::vector<CClient> m_vClients;
	// Last, so that it goes first: it lets go of the console as it goes.
	std::unique_ptr<CServer> m_pServer = std::make_unique<CServer>();
	NETADDR m_ServerAddr = {};
	bool m_Running = false;

	// The map every test starts on; a test fixture may build another.
	virtual CMapBuilder BuildMap() const
	{
		return FloorMapBuilder(16, 8, 7);
	}

	// Lines a test fixture runs before the server starts.
	virtual std::string StartSettings() const { return ""; }

	void SetUp() override
	{
		NetTestInit();
		CTestClock::Start();
		m_pStorage.reset(CreateTestStorage(m_Dir));
		ASSERT_TRUE(m_pStorage);
		ASSERT_TRUE(m_pStorage->CreateFolder("maps", IStorage::TYPE_SAVE));
		ASSERT_NO_FATAL_FAILURE(RegisterEngine(m_pServer.get(), m_pGame.get()));
		ASSERT_TRUE(UseTestScoreFolder(m_Dir));
		m_pServer->SetTimeSource(CTestClock::Now);
		m_pServer->RegisterCommands();
		ASSERT_TRUE(BuildMap().Save(m_pStorage.get(), "maps/test.map"));
		Execute("bindaddr 127.0.0.1; sv_port 0; sv_map test; sv_register 0");
		Execute(StartSettings().c_str());
		ASSERT_TRUE(m_pServer->RunStart());
		m_Running = true;
		m_ServerAddr = SocketAddr(m_pServer->NetServer()->Socket());
	}

	void TearDown() override
	{
		if(m_Running)
			m_pServer->RunEnd();
	}

	void Execute(const char *pLine) { m_pConsole->ExecuteLine(pLine); }

	// One pass of the server a tick later; every client then works.
	void Pass()
	{
		CTestClock::Step(time_ticks_per_second() / SERVER_TICK_SPEED);
		m_pServer->RunPass();
		for(CClient &Client : m_vClients)
			Client.m_pClient->Update();
	}
	void StepTicks(int Num)
	{
		const int End = m_pServer->Tick() + Num;
		while(m_pServer->Tick() < End)
			Pass();
	}
	// Passes until Done holds, at most MaxTicks of them.
	bool StepUntil(const std::function<bool()> &Done, int MaxTicks = 500)
	{
		for(int i = 0; i < MaxTicks; i++)
		{
			Pass();
			if(Done())
				return true;
		}
		return false;
	}
	// Long enough for what was sent to arrive and be answered.
	void Settle() { StepTicks(10); }

	// A client on its way in with the start info given; it enters on its own.
	CTestClient *AddClient(const char *pName, const char *pIp = "127.0.0.1", int ClientVersion = 0x0703)
	{
		CClient Client;
		Client.m_pLog = std::make_unique<CGameMessageLog>(pName);
		Client.m_pClient = std::make_unique<CTestClient>();
		CTestClient *pClient = Client.m_pClient.get();
		pClient->SetTimeSource(CTestClock::Now);
		pClient->SetInfo(m_pGame->NetVersionString(), "", ClientVersion);
		pClient->SetHooks(Client.m_pLog.get());
		for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
			pClient->SetStaticsize(Type, CNetProtocolValidator::ObjectSize(Type));
		const NETBINDADDR Bind = TestBindAddr(pIp);
		if(!pClient->Open(&Bind) || !pClient->Connect(&m_ServerAddr))
			return nullptr;
		m_vClients.push_back(std::move(Client));
		return pClient;
	}
	// Num clients named "c0", "c1", ... in the game, in slots 0, 1, ... when
	// the server was empty.
	bool EnterClients(int Num)
	{
		const size_t First = m_vClients.size();
		for(int i = 0; i < Num; i++)
			if(!AddClient(("c" + std::to_string(First + i)).c_str()))
				return false;
		return StepUntil([&] {
			for(size_t i = First; i < m_vClients.size(); i++)
				if(m_vClients[i].m_pClient->State() != CTestClient::STATE_INGAME)
					return false;
			return true;
		});
	}

	// Sent at once; the server handles it in the next pass, at the tick that pass starts.
	template<class TMsg>
	void Send(int Index, const TMsg &Msg)
	{
		CMsgPacker Packer(Msg.MsgID(), false);
		ASSERT_TRUE(Msg.Pack(&Packer));
		ASSERT_EQ(Client(Index)->SendMsg(&Packer, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH), 0);
	}
	void SendSay(int Index, const char *pText, int Mode = CGameContext::CHAT_ALL, int Target = -1)
	{
		CNetMsg_Cl_Say Msg;
		Msg.m_Mode = Mode;
		Msg.m_Target = Target;
		Msg.m_pMessage = pText;
		Send(Index, Msg);
	}

	// The server info a browser gets.
	CTestClient::CServerInfo BrowseInfo()
	{
		CTestClient Browser;
		Browser.SetTimeSource(CTestClock::Now);
		const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
		EXPECT_TRUE(Browser.Open(&Bind));
		Browser.RequestServerInfo(&m_ServerAddr, 3);
		EXPECT_TRUE(StepUntil([&] {
			Browser.Update();
			return Browser.Stats().m_BrowseInfos > 0;
		}));
		return Browser.BrowseInfo();
	}

	CTestClient *Client(int Index) const { return m_vClients[Index].m_pClient.get(); }
	CGameMessageLog &Messages(int Index) const { return *m_vClients[Index].m_pLog; }
	void ClearMessages()
	{
		for(CClient &Client : m_vClients)
			Client.m_pLog->m_vMessages.clear();
	}
	// The client's newest snapshot item of the type and id, or null.
	const int *SnapItem(int Index, int Type, int ID) const
	{
		const CSnapshot *pSnap = Client(Index)->Snapshot();
		const int Item = pSnap ? pSnap->GetItemIndex(Type, ID) : -1;
		return Item >= 0 ? pSnap->GetItem(Item)->Data() : nullptr;
	}
};

#endif
