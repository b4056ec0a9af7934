/*
 * Checks how an event buffer stores short-lived world events and turns them into snapshot items.
 * Each test reserves events with Create, fills in the returned payload, then calls Snap for one
 * client, or for -1 to get the demo's view, which skips the mask and distance filters. The fake
 * server inside the test world records what Snap writes, and the tests read it back through
 * Items(). That record grows with each Snap, and Snap leaves the events in place, so tests that
 * reuse either one clear it first.
 */
#include "world_test_helpers.h"

#include <game/generated/protocol.h>
#include <game/server/eventbuffer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const uint64_t ALL_CLIENTS = ~(uint64_t)0;

// The context is declared before the buffer, so it is built first and destroyed last, and the
// address handed over in SetUp stays valid for the buffer's whole life.
class EventBufferTest : public ::testing::Test
{
protected:
	CTestWorldContext m_Context;
	CEventBuffer m_Events;

	void SetUp() override { m_Events.SetGameServer(&m_Context); }

	std::vector<CFakeServer::CItem> &Items() { return m_Context.m_Server.m_vItems; }

	// The payload as written, for comparing with the item.
	std::vector<unsigned char> CreateExplosion(int x, int y, uint64_t Mask = ALL_CLIENTS)
	{
		CNetObj_Explosion Event = {x, y};
		std::vector<unsigned char> vBytes(sizeof(Event));
		Event.Write(vBytes.data());
		// Create only reserves room and returns where the payload goes, or null when the event is
		// refused. The bytes are copied in afterwards, so the returned vector is what Snap should
		// later hand to the server.
		void *pData = m_Events.Create(NETOBJTYPE_EXPLOSION, sizeof(Event), Mask);
		EXPECT_NE(pData, nullptr);
		if(pData)
			memcpy(pData, vBytes.data(), vBytes.size());
		return vBytes;
	}

	std::vector<unsigned char> CreateDeath(int x, int y, int ClientID)
	{
		CNetObj_Death Event = {x, y, ClientID};
		std::vector<unsigned char> vBytes(sizeof(Event));
		Event.Write(vBytes.data());
		void *pData = m_Events.Create(NETOBJTYPE_DEATH, sizeof(Event), ALL_CLIENTS);
		EXPECT_NE(pData, nullptr);
		if(pData)
			memcpy(pData, vBytes.data(), vBytes.size());
		return vBytes;
	}

	// One event of Size bytes at the origin.
	void *CreateFiller(int Size)
	{
		void *pData = m_Events.Create(NETOBJTYPE_COMMON, Size, ALL_CLIENTS);
		if(pData)
			memset(pData, 0, Size);
		return pData;
	}
};

TEST_F(EventBufferTest, HoldsAtMost128Events)
{
	// At 8 bytes each, 128 events take 1024 bytes, far below the payload limit, so the refusal
	// that follows can only come from the event count.
	for(int i = 0; i < CEventBuffer::MAX_EVENTS; i++)
		ASSERT_NE(CreateFiller(8), nullptr) << i;
	EXPECT_EQ(CreateFiller(8), nullptr);

	m_Events.Snap(-1);
	EXPECT_EQ(Items().size(), (size_t)CEventBuffer::MAX_EVENTS);
}

TEST_F(EventBufferTest, LastPayloadByteStaysUnused)
{
	// The sum of the sizes must stay at 8191 or less: 8183 + 8 = 8191 fits, 8184 + 8 = 8192 does
	// not. The rows starting from 0 show that a single event meets the same limit.
	const struct
	{
		int m_InUse;
		int m_Size;
		bool m_Accepted;
	} aCases[] = {
		{8183, 8, true},
		{8184, 8, false},
		{0, 8191, true},
		{0, 8192, false},
	};
	for(const auto &Case : aCases)
	{
		m_Events.Clear();
		if(Case.m_InUse)
		{
			ASSERT_NE(CreateFiller(Case.m_InUse), nullptr);
		}
		EXPECT_EQ(CreateFiller(Case.m_Size) != nullptr, Case.m_Accepted) << Case.m_InUse << " + " << Case.m_Size;
	}

	// A refused event takes no room.
	m_Events.Clear();
	// 8180 + 12 = 8192 is refused, then 8180 + 11 = 8191 fits. Had the refused event used up bytes
	// or an index, the last one would fail or get an ID other than 1.
	ASSERT_NE(CreateFiller(8180), nullptr);
	EXPECT_EQ(CreateFiller(12), nullptr);
	EXPECT_NE(CreateFiller(11), nullptr);
	Items().clear();
	m_Events.Snap(-1);
	ASSERT_EQ(Items().size(), 2u);
	EXPECT_EQ(Items()[1].m_ID, 1);
	EXPECT_EQ(Items()[1].m_vData.size(), 11u);
}

TEST_F(EventBufferTest, SentOnlyWithinRangeOfTheView)
{
	// The distance must be strictly below 1500: from x = 0.1 it is 1499.9 and the event is sent,
	// from 0 it is exactly 1500 and it is not. The last row differs only in y, by 1000, so the
	// view's own position counts, not the origin.
	const struct
	{
		vec2 m_View;
		int m_EventX;
		bool m_Sent;
	} aCases[] = {
		{vec2(0.1f, 0.0f), 1500, true},
		{vec2(0.0f, 0.0f), 1500, false},
		{vec2(0.0f, 0.0f), -1499, true},
		{vec2(1000.0f, 1000.0f), 1000, true},
	};
	for(const auto &Case : aCases)
	{
		m_Events.Clear();
		Items().clear();
		m_Context.SetPlayerView(0, Case.m_View);
		CreateExplosion(Case.m_EventX, 0);
		m_Events.Snap(0);
		EXPECT_EQ(Items().size(), Case.m_Sent ? 1u : 0u) << Case.m_View.x << ", " << Case.m_View.y << " to " << Case.m_EventX;
	}
}

TEST_F(EventBufferTest, ReceiverMaskChoosesTheClients)
{
	m_Context.SetPlayerView(0, vec2(0.0f, 0.0f));
	m_Context.SetPlayerView(63, vec2(0.0f, 0.0f));
	CreateExplosion(0, 0, (uint64_t)1 << 1);
	// The cast comes before the shift because shifting a plain int by 63 is undefined. Bit 63 is
	// the highest client a mask can name.
	CreateExplosion(0, 0, (uint64_t)1 << 63);

	m_Events.Snap(0);
	EXPECT_TRUE(Items().empty());
	m_Events.Snap(63);
	ASSERT_EQ(Items().size(), 1u);
	// The ID is the event's place in the buffer, so the skipped first event still counts and this
	// one keeps 1.
	EXPECT_EQ(Items()[0].m_ID, 1);
	// Client 1 may see the first, but has no player yet.
	Items().clear();
	m_Events.Snap(1);
	EXPECT_TRUE(Items().empty());
	// The demo records every event.
	m_Events.Snap(-1);
	EXPECT_EQ(Items().size(), 2u);
}

TEST_F(EventBufferTest, ItemsCarryTheIndexAcrossTypesAndThePayload)
{
	const std::vector<unsigned char> vFirst = CreateExplosion(10, -20);
	const std::vector<unsigned char> vSecond = CreateExplosion(-300000, 7);
	const std::vector<unsigned char> vDeath = CreateDeath(1, 2, 63);

	m_Events.Snap(-1);
	ASSERT_EQ(Items().size(), 3u);
	const struct
	{
		int m_Type;
		int m_ID;
		const std::vector<unsigned char> *m_pPayload;
	} aExpected[] = {
		{NETOBJTYPE_EXPLOSION, 0, &vFirst},
		{NETOBJTYPE_EXPLOSION, 1, &vSecond},
		{NETOBJTYPE_DEATH, 2, &vDeath},
	};
	for(int i = 0; i < 3; i++)
	{
		EXPECT_EQ(Items()[i].m_Type, aExpected[i].m_Type) << i;
		EXPECT_EQ(Items()[i].m_ID, aExpected[i].m_ID) << i;
		EXPECT_EQ(Items()[i].m_vData, *aExpected[i].m_pPayload) << i;
	}
}

TEST_F(EventBufferTest, RefusedItemLeavesOnlyThatEventOut)
{
	CreateExplosion(0, 0);
	CreateExplosion(0, 0);
	CreateDeath(0, 0, 3);
	m_Context.m_Server.m_vRefusedItems.push_back({NETOBJTYPE_EXPLOSION, 1});

	m_Events.Snap(-1);
	ASSERT_EQ(Items().size(), 2u);
	EXPECT_EQ(Items()[0].m_ID, 0);
	// IDs are not closed up around a refused item: the death event keeps 2, and ID 1 is simply
	// absent.
	EXPECT_EQ(Items()[1].m_ID, 2);
	EXPECT_EQ(Items()[1].m_Type, NETOBJTYPE_DEATH);
}

TEST_F(EventBufferTest, EventsWaitForTheNextSnapshotPassUntilCleared)
{
	// Created in a tick without snapshots, then in the next one.
	CreateExplosion(0, 0);
	CreateDeath(0, 0, 1);
	m_Events.Snap(-1);
	EXPECT_EQ(Items().size(), 2u);

	m_Events.Clear();
	Items().clear();
	m_Events.Snap(-1);
	EXPECT_TRUE(Items().empty());

	// Indices start again after a clear.
	CreateDeath(0, 0, 1);
	m_Events.Snap(-1);
	ASSERT_EQ(Items().size(), 1u);
	EXPECT_EQ(Items()[0].m_ID, 0);
}

} // namespace
