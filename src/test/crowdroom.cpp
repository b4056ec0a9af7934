#include "game_harness.h"

#include <game/crowdroom.h>
#include <game/server/gamecontroller.h>

#include <set>
#include <utility>

class CrowdRoom : public CGameHarness
{
};

// A full server on the crowd room: every player spawns at once on a spawn tile
// of its own, standing on the floor, and a hook aimed up catches the ceiling.
TEST_F(CrowdRoom, SpawnsEverySlotApartAndHooksReachTheCeiling)
{
	StartMap(CrowdRoomMap());
	EXPECT_EQ(m_pGame->m_pController->NumSpawnPoints(0), CROWD_ROOM_SPAWNS);
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		Join(i, ("p" + std::to_string(i)).c_str());
	TickUntil(m_Server.Tick() + 2 * IServer::TICK_SPEED);

	std::set<std::pair<float, float>> Spots;
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
	{
		const CCharacter *pChr = Character(i);
		ASSERT_TRUE(pChr) << "client " << i;
		EXPECT_TRUE(pChr->IsGrounded()) << "client " << i << " " << pChr->m_Pos.x << " " << pChr->m_Pos.y;
		Spots.insert({pChr->m_Pos.x, pChr->m_Pos.y});
	}
	EXPECT_EQ(Spots.size(), (size_t)IServer::MAX_CLIENTS);

	CNetObj_PlayerInput Input = {};
	Input.m_TargetY = -100;
	Input.m_Hook = 1;
	for(int i = 0; i < IServer::TICK_SPEED / 2; i++)
		Step(0, Input);
	EXPECT_EQ(Character(0)->m_Phys.m_HookState, HOOK_GRABBED);
}
