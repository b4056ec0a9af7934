/*
 * Stands in for the server in game tests by recording what the game asks of it, with no network or
 * real snapshot behind it. Game code takes an ID from the pool, writes items under IDs and packs
 * messages; the test then inspects the public record vectors. A test can also steer the answers by
 * setting the clock, the client limit, the demo flag or the list of refused items beforehand. The
 * records only grow here, so a test that wants a fresh view clears them itself.
 */
#ifndef TEST_FAKE_SERVER_H
#define TEST_FAKE_SERVER_H

#include <engine/server.h>
#include <engine/shared/packer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

// The server as game tests see it: a snapshot id pool, a record of the
// snapshot items and the messages the game writes, a clock the test sets, and
// neutral answers to everything else.
class CFakeServer : public IServer
{
	std::vector<bool> m_vIDInUse;

public:
	struct CItem
	{
		int m_Type;
		int m_ID;
		std::vector<unsigned char> m_vData;
	};
	std::vector<CItem> m_vItems;
	// Items the snapshot has no room for, by type and id.
	std::vector<std::pair<int, int>> m_vRefusedItems;
	// Counts every call to SnapFreeID, including one for an ID that was not in use.
	int m_NumFreed = 0;

	// A message as the game sent it: its bytes after the message id.
	struct CSentMsg
	{
		int m_MsgID;
		int m_Flags;
		int m_ClientID;
		std::vector<unsigned char> m_vData;
	};
	std::vector<CSentMsg> m_vSentMsgs;
	int64_t m_Time = 0;
	bool m_DemoRecording = false;
	int m_MaxClients = MAX_CLIENTS;

	explicit CFakeServer(int NumIDs = 16) :
		m_vIDInUse(NumIDs, false) {}

	bool IsIDInUse(int ID) const { return ID >= 0 && ID < (int)m_vIDInUse.size() && m_vIDInUse[ID]; }

	// Hands out the lowest free ID, so freed ones are reused first: with 0, 1 and 2 taken, freeing
	// 1 makes the next call return 1. An exhausted pool gives -1, which SnapNewItem turns down.
	int SnapNewID() override
	{
		for(size_t ID = 0; ID < m_vIDInUse.size(); ID++)
		{
			if(!m_vIDInUse[ID])
			{
				m_vIDInUse[ID] = true;
				return (int)ID;
			}
		}
		return -1;
	}

	void SnapFreeID(int ID) override
	{
		EXPECT_TRUE(IsIDInUse(ID)) << "freed snapshot id " << ID << " is not in use";
		if(IsIDInUse(ID))
			m_vIDInUse[ID] = false;
		m_NumFreed++;
	}

	// Null for id -1, as the server gives.
	void *SnapNewItem(int Type, int ID, int Size) override
	{
		for(const auto &Refused : m_vRefusedItems)
			if(Refused.first == Type && Refused.second == ID)
				return nullptr;
		if(ID < 0 || Size < 0)
			return nullptr;
		m_vItems.push_back({Type, ID, std::vector<unsigned char>(Size, 0)});
		// The caller fills the zeroed payload through this pointer. It stays valid while later
		// items are added, since growing the outer vector moves the inner ones without moving
		// their bytes, but clearing m_vItems ends it.
		return m_vItems.back().m_vData.data();
	}

	int MaxClients() const override { return m_MaxClients; }
	const char *ClientName(int) const override { return "(invalid)"; }
	const char *ClientClan(int) const override { return ""; }
	int ClientCountry(int) const override { return -1; }
	bool ClientIngame(int) const override { return false; }
	bool GetClientInfo(int, CClientInfo *) const override { return false; }
	void GetClientAddrString(int, char *pAddrStr, int Size) const override
	{
		if(Size > 0)
			pAddrStr[0] = '\0';
	}
	int GetClientVersion(int) const override { return 0; }
	void RestrictRconOutput(int) override {}
	void GetClientAddr(int, NETADDR *pAddr) const override { memset(pAddr, 0, sizeof(*pAddr)); }
	int SendMsg(CMsgPacker *pMsg, int Flags, int ClientID) override
	{
		CUnpacker Unpacker;
		Unpacker.Reset(pMsg->Data(), pMsg->Size());
		// The ID sits above the lowest bit of the first packed int, so a value of 7 means ID 3.
		// That int varies in length, so the payload start is counted back from the end by what
		// remains unread.
		const int MsgID = Unpacker.GetInt() >> 1;
		const unsigned char *pEnd = pMsg->Data() + pMsg->Size();
		m_vSentMsgs.push_back({MsgID, Flags, ClientID, std::vector<unsigned char>(pEnd - Unpacker.RemainingSize(), pEnd)});
		return 0;
	}
	void GetMapInfo(char *pMapName, int MapNameSize, int *pMapSize, SHA256_SUM *pSha256, unsigned *pMapCrc) const override
	{
		if(MapNameSize > 0)
			pMapName[0] = '\0';
		*pMapSize = 0;
		memset(pSha256, 0, sizeof(*pSha256));
		*pMapCrc = 0;
	}
	// The setters drop their values, so ClientName still answers "(invalid)" after a name has been
	// set.
	void SetClientName(int, const char *) override {}
	void SetClientClan(int, const char *) override {}
	void SetClientCountry(int, int) override {}
	void SetClientScore(int, int) override {}
	void SnapSetStaticsize(int, int) override {}
	void SetRconCID(int) override {}
	int GetAuthedState(int) const override { return AUTHED_NO; }
	const char *GetAuthName(int) const override { return nullptr; }
	bool IsClientBanned(int) override { return false; }
	void Kick(int, const char *) override {}
	void HandleAutoDemoRecord() override {}
	bool IsDemoRecording() const override { return m_DemoRecording; }
	int64_t Time() const override { return m_Time; }
};

#endif
