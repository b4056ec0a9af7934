#ifndef TEST_GAME_HARNESS_H
#define TEST_GAME_HARNESS_H

#include "fake_server.h"
#include "engine_test_helpers.h"
#include "test_helpers.h"

#include <base/bytes.h>
#include <base/str.h>
#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/kernel.h>
#include <engine/map.h>
#include <engine/shared/config.h>
#include <engine/shared/mapbuilder.h>
#include <engine/storage.h>
#include <game/generated/protocol.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// A fake server whose clients are in the game once the test says so, with
// names, rcon levels and kicks that drop the client as the server does.
class CHarnessServer : public CFakeServer
{
	bool m_aIngame[MAX_CLIENTS] = {};
	char m_aaNames[MAX_CLIENTS][16] = {};

	static bool Valid(int ClientID) { return ClientID >= 0 && ClientID < MAX_CLIENTS; }

public:
	IGameServer *m_pGame = nullptr;
	int m_aAuthed[MAX_CLIENTS] = {};
	std::vector<std::pair<int, std::string>> m_vKicks;

	explicit CHarnessServer(int NumIDs) :
		CFakeServer(NumIDs) {}

	void SetIngame(int ClientID, bool Ingame) { m_aIngame[ClientID] = Ingame; }
	bool ClientIngame(int ClientID) const override { return Valid(ClientID) && m_aIngame[ClientID]; }
	const char *ClientName(int ClientID) const override { return Valid(ClientID) ? m_aaNames[ClientID] : "(invalid)"; }
	void SetClientName(int ClientID, const char *pName) override { str_copy(m_aaNames[ClientID], pName, sizeof(m_aaNames[ClientID])); }
	int GetAuthedState(int ClientID) const override { return Valid(ClientID) ? m_aAuthed[ClientID] : AUTHED_NO; }
	void Kick(int ClientID, const char *pReason) override
	{
		m_vKicks.emplace_back(ClientID, pReason);
		m_pGame->ClientDropped(ClientID, pReason);
		m_aIngame[ClientID] = false;
	}
};

// The game context on a fake server of the test's kind, with a real kernel,
// console, config, storage in a temporary folder and an engine map; tests
// load a map, start it and step it tick by tick.
template<class TServer>
class CGameContextFixture : public ::testing::Test, protected CEngineParts
{
protected:
	TServer m_Server{1024};
	// Last, so that it goes first.
	std::unique_ptr<CGameContext> m_pGame = std::make_unique<CGameContext>();
	bool m_Running = false;

	void SetUp() override
	{
		ASSERT_EQ(secure_random_init(), 0);
		m_pStorage.reset(CreateTestStorage(m_Dir));
		ASSERT_TRUE(m_pStorage);
		ASSERT_TRUE(m_pStorage->CreateFolder("maps", IStorage::TYPE_SAVE));
		ASSERT_NO_FATAL_FAILURE(RegisterEngine(&m_Server, m_pGame.get()));
		ASSERT_TRUE(UseTestScoreFolder(m_Dir));
		m_pGame->ConsoleInit();
		// As after the server's start: nothing is queued any more.
		m_pConsole->StoreCommands(false);
	}

	void TearDown() override
	{
		if(m_Running)
			m_pGame->Shutdown(true);
	}

	// Starts the loaded map at tick Tick, ending the one before.
	void StartGame(int Tick)
	{
		if(m_Running)
			m_pGame->Shutdown(false);
		m_Server.m_CurrentGameTick = Tick;
		m_pGame->Init();
		m_Running = true;
	}

	// The start info as the network hands it to the game.
	void SendStartInfo(int ClientID, const char *pName = "")
	{
		CNetMsg_Cl_StartInfo Msg;
		Msg.m_pName = pName;
		CMsgPacker Packer(Msg.MsgID(), false);
		ASSERT_TRUE(Msg.Pack(&Packer));
		CUnpacker Unpacker;
		Unpacker.Reset(Packer.Data(), Packer.Size());
		Unpacker.GetInt();
		m_pGame->HandleMessage(Msg.MsgID(), &Unpacker, ClientID);
	}

	void Tick(int Num = 1)
	{
		for(int i = 0; i < Num; i++)
		{
			m_Server.m_CurrentGameTick++;
			m_pGame->Tick();
		}
	}

	void Execute(const char *pLine) { m_pConsole->ExecuteLine(pLine); }

	// The messages of one id sent so far.
	std::vector<CFakeServer::CSentMsg> Sent(int MsgID) const
	{
		std::vector<CFakeServer::CSentMsg> vMsgs;
		for(const CFakeServer::CSentMsg &Msg : m_Server.m_vSentMsgs)
			if(Msg.m_MsgID == MsgID)
				vMsgs.push_back(Msg);
		return vMsgs;
	}
};

// The game context with players on the harness server; inputs are delivered
// as the server does.
class CGameHarness : public CGameContextFixture<CHarnessServer>
{
protected:
	void SetUp() override
	{
		CGameContextFixture::SetUp();
		m_Server.m_pGame = m_pGame.get();
	}

	// Loads the map and starts it at tick Tick.
	void StartMap(const CMapBuilder &Builder, int Tick = 0)
	{
		ASSERT_TRUE(Builder.Save(m_pStorage.get(), "maps/test.map"));
		ASSERT_TRUE(m_pMap->Load("maps/test.map", m_pStorage.get()));
		str_copy(g_Config.m_SvMap, "test", sizeof(g_Config.m_SvMap));
		StartGame(Tick);
	}

	// Connects, sends the start info and enters, as a client does.
	void Join(int ClientID, const char *pName = "abc")
	{
		m_Server.SetIngame(ClientID, false);
		m_pGame->ClientConnected(ClientID, false);
		ASSERT_NO_FATAL_FAILURE(SendStartInfo(ClientID, pName));
		ASSERT_TRUE(m_pGame->IsClientReady(ClientID));
		m_Server.SetIngame(ClientID, true);
		m_pGame->ClientEntered(ClientID);
	}

	void TickUntil(int Tick)
	{
		while(m_Server.Tick() < Tick)
			this->Tick();
	}

	// The input comes between ticks and counts for the next one, as from the network.
	void Step(int ClientID, const CNetObj_PlayerInput &Input)
	{
		int aInput[sizeof(CNetObj_PlayerInput) / 4];
		mem_copy(aInput, &Input, sizeof(aInput));
		m_pGame->ClientDirectInput(ClientID, aInput);
		m_Server.m_CurrentGameTick++;
		m_pGame->ClientPredictedInput(ClientID, aInput);
		m_pGame->Tick();
	}

	CPlayer *Player(int ClientID) const { return m_pGame->m_apPlayers[ClientID]; }
	CCharacter *Character(int ClientID) const { return m_pGame->CharacterOf(ClientID); }

	// The snapshot items the client gets now, in a snapshot round of its own:
	// the events of the tick go with it.
	std::vector<CFakeServer::CItem> SnapAll(int SnappingClient)
	{
		m_Server.m_vItems.clear();
		m_pGame->Snap(SnappingClient);
		m_pGame->PostSnap();
		return m_Server.m_vItems;
	}

	std::vector<CFakeServer::CItem> Snap(int SnappingClient, int Type)
	{
		std::vector<CFakeServer::CItem> vItems;
		for(const CFakeServer::CItem &Item : SnapAll(SnappingClient))
			if(Item.m_Type == Type)
				vItems.push_back(Item);
		return vItems;
	}

	// The chat lines sent to a client or to all (-1), text only, byte for
	// byte: a client's unpacking would drop leading blanks.
	std::vector<std::string> ChatTo(int ClientID) const
	{
		std::vector<std::string> vLines;
		for(CFakeServer::CSentMsg Msg : Sent(NETMSGTYPE_SV_CHAT))
		{
			if(Msg.m_ClientID != ClientID)
				continue;
			CUnpacker Unpacker;
			Unpacker.Reset(Msg.m_vData.data(), (int)Msg.m_vData.size());
			for(int Field = 0; Field < 3; Field++)
				Unpacker.GetInt();
			vLines.push_back(Unpacker.GetString(0));
		}
		return vLines;
	}
};

// The integers of a message, its strings left out.
inline std::vector<int> MsgInts(const CFakeServer::CSentMsg &Msg, int Num)
{
	CUnpacker Unpacker;
	Unpacker.Reset(Msg.m_vData.data(), (int)Msg.m_vData.size());
	std::vector<int> vInts;
	for(int i = 0; i < Num; i++)
		vInts.push_back(Unpacker.GetInt());
	EXPECT_FALSE(Unpacker.Error());
	return vInts;
}

// The little-endian integers of a snapshot item.
inline std::vector<int> ItemInts(const CFakeServer::CItem &Item)
{
	std::vector<int> vInts;
	for(size_t i = 0; i + 4 <= Item.m_vData.size(); i += 4)
		vInts.push_back((int)bytes_le32_get(&Item.m_vData[i]));
	return vInts;
}

// The items of one type, each as its integers.
inline std::vector<std::vector<int>> ItemsOfType(const std::vector<CFakeServer::CItem> &vItems, int Type)
{
	std::vector<std::vector<int>> vOfType;
	for(const CFakeServer::CItem &Item : vItems)
		if(Item.m_Type == Type)
			vOfType.push_back(ItemInts(Item));
	return vOfType;
}

#endif
