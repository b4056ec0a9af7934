/*
 * Checks how an entity world walks, removes, snaps and searches its entities, and how single
 * entities judge positions on the map. The fixture loads a small map with known walls and binds
 * the world to it; test entities insert themselves into the world and append each call they get to
 * a shared log. A test sets up entities, calls the world, then takes the log and compares it with
 * the expected sequence. The world owns what is inserted, so tests delete an entity only to
 * provoke a case or after unlinking it. Lists are walked newest first, which many of the expected
 * sequences and results rest on.
 */
#include "world_test_helpers.h"

#include <game/gamecore.h>
#include <game/mapitems_game.h>
#include <game/server/entities/character.h>
#include <game/server/entity.h>
#include <game/server/entityworld.h>
#include <game/teamscore.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Sizes are in tiles of 32 units, so the map is 3200 units wide and 1600 high.
const int MAP_WIDTH = 100;
const int MAP_HEIGHT = 50;
const int TEST_ITEM_TYPE = 1;

// Logs every call as "<name>.<call>" and runs a test's action in some of them.
class CLogEntity : public CEntity
{
	// Points to a log that must outlive the entity, because the destructor writes to it as well.
	std::vector<std::string> *m_pLog;
	std::string m_Name;

	void Log(const char *pCall) { m_pLog->push_back(m_Name + "." + pCall); }

public:
	// Each action is optional. The calls test for an empty function first, since invoking an empty
	// std::function throws.
	std::function<void()> m_OnTick;
	std::function<void()> m_OnReset;
	std::function<void()> m_OnDestroyed;

	CLogEntity(CEntityWorld *pWorld, int Type, const char *pName, std::vector<std::string> *pLog, vec2 Pos, int Radius) :
		CEntity(pWorld, Type, Pos, Radius), m_pLog(pLog), m_Name(pName)
	{
		// Inserting here means that a plain new is enough to hand the entity to the world.
		pWorld->Insert(this);
	}
	// Logs before running the action, so "X.Destroyed" comes ahead of the entries of entities that
	// X deletes. The body runs before the base destructor, so the base part of the entity is still
	// intact during the action.
	~CLogEntity() override
	{
		Log("Destroyed");
		if(m_OnDestroyed)
			m_OnDestroyed();
	}

	void Reset() override
	{
		Log("Reset");
		if(m_OnReset)
			m_OnReset();
	}
	void Tick() override
	{
		Log("Tick");
		if(m_OnTick)
			m_OnTick();
	}
	void TickDeferred() override { Log("TickDeferred"); }
	void TickPaused() override { Log("TickPaused"); }
	void Snap(int) override
	{
		Log("Snap");
		Server()->SnapNewItem(TEST_ITEM_TYPE, GetSnapID(), 4);
	}
	void PostSnap() override { Log("PostSnap"); }
};

// Member order matters: m_World is declared last and so is destroyed first. Its destructor deletes
// the remaining entities, which still write to m_Log and may refer to m_Teams and m_Context.
class EntityWorldTest : public ::testing::Test
{
protected:
	CTestWorldContext m_Context;
	CTeamsCore m_Teams;
	std::vector<std::string> m_Log;
	CEntityWorld m_World;

	void SetUp() override
	{
		CMapBuilder Builder(MAP_WIDTH, MAP_HEIGHT);
		AddWallsAndPockets(&Builder);
		ASSERT_TRUE(m_Context.LoadMap(Builder));
		// Must come before the first entity is added, since an entity obtains its snap ID from the
		// context's server.
		m_World.SetGameServer(&m_Context);
	}

	// Both corners are included: columns 40 to 59 are 20 tiles and cover x from 1280 to 1919.
	static void FillSolid(CMapBuilder *pBuilder, int x0, int y0, int x1, int y1)
	{
		for(int y = y0; y <= y1; y++)
			for(int x = x0; x <= x1; x++)
				pBuilder->SetTile(x, y, TILE_SOLID);
	}

	// A wall in columns 40 to 59, rows 10 to 29; a single air cell at (10, 10);
	// an air corridor in row 35 from column 5 to 30.
	static void AddWallsAndPockets(CMapBuilder *pBuilder)
	{
		FillSolid(pBuilder, 40, 10, 59, 29);
		// Fills a block of three by three tiles and then reopens its middle, so the order of these
		// two calls matters. The open cell covers 320 to 351 on both axes.
		FillSolid(pBuilder, 9, 9, 11, 11);
		pBuilder->SetTile(10, 10, TILE_AIR);
		FillSolid(pBuilder, 5, 34, 30, 34);
		FillSolid(pBuilder, 5, 36, 30, 36);
	}

	CLogEntity *Add(int Type, const char *pName, vec2 Pos = vec2(), int Radius = 0)
	{
		return new CLogEntity(&m_World, Type, pName, &m_Log, Pos, Radius);
	}

	// The client ID is passed to the character's own operator new as well as to its constructor.
	// Unlike CLogEntity, the character is inserted by this helper, after its position is set.
	CCharacter *AddCharacter(int ClientID, vec2 Pos)
	{
		CCharacter *pChr = new(ClientID) CCharacter(&m_World, ClientID, &m_Teams);
		pChr->m_Pos = Pos;
		m_World.Insert(pChr);
		return pChr;
	}

	// The swap leaves m_Log empty, so each check sees only the calls made since the last one.
	std::vector<std::string> TakeLog()
	{
		std::vector<std::string> vLog;
		vLog.swap(m_Log);
		return vLog;
	}
};

// The parentheses around CLog{...} in the checks keep the macro from splitting the list at its
// commas.
typedef std::vector<std::string> CLog;

// C is added first but comes last, because projectiles are walked before characters; B comes
// before A because it is newer. The first deferred tick follows only when the whole tick walk is
// over.
TEST_F(EntityWorldTest, WalksTypesInOrderAndNewestFirst)
{
	Add(CEntityWorld::ENTTYPE_CHARACTER, "C");
	Add(CEntityWorld::ENTTYPE_PROJECTILE, "A");
	Add(CEntityWorld::ENTTYPE_PROJECTILE, "B");

	m_World.Tick();
	EXPECT_EQ(TakeLog(), (CLog{"B.Tick", "A.Tick", "C.Tick", "B.TickDeferred", "A.TickDeferred", "C.TickDeferred"}));
	m_World.Snap(0);
	EXPECT_EQ(TakeLog(), (CLog{"B.Snap", "A.Snap", "C.Snap"}));
	m_World.PostSnap();
	EXPECT_EQ(TakeLog(), (CLog{"B.PostSnap", "A.PostSnap", "C.PostSnap"}));
	m_World.Reset();
	EXPECT_EQ(TakeLog(), (CLog{"B.Reset", "A.Reset", "C.Reset"}));
}

TEST_F(EntityWorldTest, EntityMarkedInTickGetsItsDeferredTickAndGoesAfterTheTick)
{
	CLogEntity *pB = Add(CEntityWorld::ENTTYPE_LASER, "B");
	CLogEntity *pA = Add(CEntityWorld::ENTTYPE_LASER, "A");
	// Read now, because pA is destroyed by the end of the tick and must not be touched in the
	// checks.
	const int SnapID = pA->GetSnapID();
	pA->m_OnTick = [&]() { m_World.MarkForRemoval(pA); };

	m_World.Tick();
	EXPECT_EQ(TakeLog(), (CLog{"A.Tick", "B.Tick", "A.TickDeferred", "B.TickDeferred", "A.Destroyed"}));
	EXPECT_EQ(m_World.FirstOfType(CEntityWorld::ENTTYPE_LASER), pB);
	EXPECT_EQ(pB->TypeNext(), nullptr);
	EXPECT_FALSE(m_Context.m_Server.IsIDInUse(SnapID));
	EXPECT_TRUE(m_Context.m_Server.IsIDInUse(pB->GetSnapID()));
}

// Marking only flags the entity. It stays in its list, and is snapped as usual, until RemoveMarked
// takes it out and destroys it.
TEST_F(EntityWorldTest, MarkedEntityStillSnapsUntilRemoved)
{
	CLogEntity *pA = Add(CEntityWorld::ENTTYPE_PICKUP, "A");
	m_World.MarkForRemoval(pA);
	EXPECT_TRUE(pA->IsMarkedForRemoval());
	m_World.Snap(0);
	EXPECT_EQ(TakeLog(), (CLog{"A.Snap"}));
	m_World.RemoveMarked();
	EXPECT_EQ(TakeLog(), (CLog{"A.Destroyed"}));
	EXPECT_EQ(m_World.FirstOfType(CEntityWorld::ENTTYPE_PICKUP), nullptr);
}

// The list reads B, A, D, E. B deletes the very entity the walk would visit next, and D takes
// itself out while being visited, so a next pointer saved too early or read too late would lead
// the walk astray. D is then missing from the deferred ticks, and B links straight to E.
TEST_F(EntityWorldTest, WalkGoesOnPastEntitiesRemovedDuringTick)
{
	CLogEntity *pE = Add(CEntityWorld::ENTTYPE_PROJECTILE, "E");
	CLogEntity *pD = Add(CEntityWorld::ENTTYPE_PROJECTILE, "D");
	CLogEntity *pA = Add(CEntityWorld::ENTTYPE_PROJECTILE, "A");
	CLogEntity *pB = Add(CEntityWorld::ENTTYPE_PROJECTILE, "B");
	pB->m_OnTick = [&]() { delete pA; };
	// As a dying character leaves the world.
	pD->m_OnTick = [&]() { m_World.Unlink(pD); };

	m_World.Tick();
	EXPECT_EQ(TakeLog(), (CLog{"B.Tick", "A.Destroyed", "D.Tick", "E.Tick", "B.TickDeferred", "E.TickDeferred"}));
	EXPECT_EQ(pB->TypeNext(), pE);
	// Out of the world, D is the test's to delete.
	delete pD;
}

// X is newer and is reset first; it deletes Y, the next in the walk, and marks itself. No tick
// appears in the log, which shows that marked entities are removed between the reset and the tick
// walk.
TEST_F(EntityWorldTest, ResetMayDestroyTheNextEntity)
{
	CLogEntity *pY = Add(CEntityWorld::ENTTYPE_LASER, "Y");
	CLogEntity *pX = Add(CEntityWorld::ENTTYPE_LASER, "X");
	pX->m_OnReset = [&]() {
		delete pY;
		m_World.MarkForRemoval(pX);
	};

	m_World.m_ResetRequested = true;
	m_World.Tick();
	EXPECT_EQ(TakeLog(), (CLog{"X.Reset", "Y.Destroyed", "X.Destroyed"}));
	EXPECT_FALSE(m_World.m_ResetRequested);
	EXPECT_EQ(m_World.FirstOfType(CEntityWorld::ENTTYPE_LASER), nullptr);
}

// Only X and Z are marked. While X is being removed its destructor deletes its neighbour Y and a
// laser from another list, and the removal must still get to Z. Four freed IDs for four entities
// show that none was given back twice.
TEST_F(EntityWorldTest, DestructorMayDestroyOtherEntitiesDuringRemoval)
{
	CLogEntity *pLaser = Add(CEntityWorld::ENTTYPE_LASER, "L");
	CLogEntity *pZ = Add(CEntityWorld::ENTTYPE_PROJECTILE, "Z");
	CLogEntity *pY = Add(CEntityWorld::ENTTYPE_PROJECTILE, "Y");
	CLogEntity *pX = Add(CEntityWorld::ENTTYPE_PROJECTILE, "X");
	pX->m_OnDestroyed = [&]() {
		delete pY;
		delete pLaser;
	};
	m_World.MarkForRemoval(pX);
	m_World.MarkForRemoval(pZ);

	m_World.RemoveMarked();
	EXPECT_EQ(TakeLog(), (CLog{"X.Destroyed", "Y.Destroyed", "L.Destroyed", "Z.Destroyed"}));
	for(int Type = 0; Type < CEntityWorld::NUM_ENTTYPES; Type++)
		EXPECT_EQ(m_World.FirstOfType(Type), nullptr);
	EXPECT_EQ(m_Context.m_Server.m_NumFreed, 4);
}

TEST_F(EntityWorldTest, WorldDestructorDeletesEntitiesThatDeleteOthers)
{
	{
		CEntityWorld World;
		World.SetGameServer(&m_Context);
		CLogEntity *pY = new CLogEntity(&World, CEntityWorld::ENTTYPE_PROJECTILE, "Y", &m_Log, vec2(), 0);
		CLogEntity *pX = new CLogEntity(&World, CEntityWorld::ENTTYPE_PROJECTILE, "X", &m_Log, vec2(), 0);
		new CLogEntity(&World, CEntityWorld::ENTTYPE_PICKUP, "P", &m_Log, vec2(), 0);
		// Captures the pointer by value because the world, declared first, is destroyed after the
		// local pY has gone out of scope. A capture by reference would dangle when X is destroyed.
		pX->m_OnDestroyed = [pY]() { delete pY; };
	}
	EXPECT_EQ(TakeLog(), (CLog{"X.Destroyed", "Y.Destroyed", "P.Destroyed"}));
	EXPECT_EQ(m_Context.m_Server.m_NumFreed, 3);
}

TEST_F(EntityWorldTest, EntityWithoutSnapIDSnapsAndFreesNothing)
{
	// Uses up the server's snap IDs, so that the next entity has to do with -1.
	while(m_Context.m_Server.SnapNewID() != -1)
	{
	}
	CLogEntity *pA = Add(CEntityWorld::ENTTYPE_PROJECTILE, "A");
	EXPECT_EQ(pA->GetSnapID(), -1);

	// The log stays empty, so the world does not even call Snap on such an entity, whichever
	// client is asked for. Its removal must not hand -1 back to the server either.
	m_World.Snap(0);
	m_World.Snap(-1);
	EXPECT_TRUE(TakeLog().empty());
	EXPECT_TRUE(m_Context.m_Server.m_vItems.empty());
	m_World.MarkForRemoval(pA);
	m_World.Tick();
	EXPECT_EQ(m_Context.m_Server.m_NumFreed, 0);
}

TEST_F(EntityWorldTest, SnapWritesTheEntityItemUnderItsSnapID)
{
	const CLogEntity *pA = Add(CEntityWorld::ENTTYPE_PROJECTILE, "A");
	m_World.Snap(3);
	ASSERT_EQ(m_Context.m_Server.m_vItems.size(), 1u);
	EXPECT_EQ(m_Context.m_Server.m_vItems[0].m_Type, TEST_ITEM_TYPE);
	EXPECT_EQ(m_Context.m_Server.m_vItems[0].m_ID, pA->GetSnapID());
}

// The marked B still gets its paused tick before it is removed, and neither entity gets a normal
// or deferred tick. A reset requested during the pause is carried out too, ahead of the paused
// tick.
TEST_F(EntityWorldTest, PauseRunsOnlyPausedTicksAndStillRemoves)
{
	CLogEntity *pA = Add(CEntityWorld::ENTTYPE_PROJECTILE, "A");
	CLogEntity *pB = Add(CEntityWorld::ENTTYPE_PROJECTILE, "B");
	m_World.m_Paused = true;
	m_World.MarkForRemoval(pB);

	m_World.Tick();
	EXPECT_EQ(TakeLog(), (CLog{"B.TickPaused", "A.TickPaused", "B.Destroyed"}));

	m_World.m_ResetRequested = true;
	m_World.Tick();
	EXPECT_EQ(TakeLog(), (CLog{"A.Reset", "A.TickPaused"}));
	EXPECT_FALSE(m_World.m_ResetRequested);
	EXPECT_EQ(m_World.FirstOfType(CEntityWorld::ENTTYPE_PROJECTILE), pA);
}

// The view is at the origin, with limits of 1000 units sideways and 800 up or down. Both limits
// are inclusive and apply to each axis alone: (1000, 800) is about 1281 units away and still seen.
// Client -1 stands for no particular viewer, so distance does not clip it.
TEST_F(EntityWorldTest, NetworkClipping)
{
	const CLogEntity *pProbe = Add(CEntityWorld::ENTTYPE_PROJECTILE, "P");
	m_Context.SetPlayerView(0, vec2(0.0f, 0.0f));
	const struct
	{
		int m_Client;
		vec2 m_Pos;
		bool m_Clipped;
	} aCases[] = {
		{0, vec2(1001.0f, 0.0f), true},
		{0, vec2(-1001.0f, 0.0f), true},
		{0, vec2(999.0f, 801.0f), true},
		{0, vec2(999.0f, -801.0f), true},
		{0, vec2(999.0f, 799.0f), false},
		{0, vec2(1000.0f, 800.0f), false},
		{-1, vec2(1001.0f, 0.0f), false},
		{-1, vec2(1e9f, -1e9f), false},
		// A client that has no player yet sees nothing.
		{1, vec2(0.0f, 0.0f), true},
	};
	for(const auto &Case : aCases)
		EXPECT_EQ(pProbe->IsNetworkClippedAt(Case.m_Client, Case.m_Pos), Case.m_Clipped)
			<< "client " << Case.m_Client << " at " << Case.m_Pos.x << ", " << Case.m_Pos.y;
}

// The margin is 200 tiles around the map. On the right, 9599 / 32 gives tile 299 and 9600 / 32
// gives 300, which is 100 + 200 and outside; downwards the limit is tile 250. On the left, the
// division truncates towards zero, so -6431 still gives tile -200 and only -6432 gives -201.
// Rounding first turns -6431.5 into -6432 and so puts it outside.
TEST_F(EntityWorldTest, OutsideTheGameLayer)
{
	const CLogEntity *pProbe = Add(CEntityWorld::ENTTYPE_PROJECTILE, "P");
	const struct
	{
		vec2 m_Pos;
		bool m_Outside;
	} aCases[] = {
		{vec2(-6431.0f, 0.0f), false},
		{vec2(-6432.0f, 0.0f), true},
		{vec2(9599.0f, 0.0f), false},
		{vec2(9600.0f, 0.0f), true},
		// Rounded before the division.
		{vec2(-6431.4f, 0.0f), false},
		{vec2(-6431.5f, 0.0f), true},
		{vec2(0.0f, -6431.0f), false},
		{vec2(0.0f, -6432.0f), true},
		{vec2(0.0f, 7999.0f), false},
		{vec2(0.0f, 8000.0f), true},
		// Far off the map the rounding saturates instead of overflowing.
		{vec2(1e30f, 0.0f), true},
		{vec2(0.0f, -1e30f), true},
	};
	for(const auto &Case : aCases)
		EXPECT_EQ(pProbe->IsOutsideGameLayer(Case.m_Pos), Case.m_Outside) << Case.m_Pos.x << ", " << Case.m_Pos.y;
}

// An entity counts when its distance is below the search radius plus its own. With 10 + 14 = 24
// the two at distance 20 are found and Far at 30 is not; with 20 + 14 = 34 all three are. Results
// come newest first, not nearest first.
TEST_F(EntityWorldTest, FindInRadius)
{
	Add(CEntityWorld::ENTTYPE_PICKUP, "Far", vec2(30.0f, 0.0f), 14);
	CLogEntity *pOld = Add(CEntityWorld::ENTTYPE_PICKUP, "Old", vec2(0.0f, 20.0f), 14);
	CLogEntity *pNew = Add(CEntityWorld::ENTTYPE_PICKUP, "New", vec2(-20.0f, 0.0f), 14);

	CEntity *apEnts[4] = {};
	EXPECT_EQ(m_World.FindInRadius(vec2(0.0f, 0.0f), 10.0f, apEnts, 4, CEntityWorld::ENTTYPE_PICKUP), 2);
	EXPECT_EQ(apEnts[0], pNew);
	EXPECT_EQ(apEnts[1], pOld);
	EXPECT_EQ(apEnts[2], nullptr);

	// One slot more than the limit passed, so that a write past the limit would show.
	CEntity *apOne[2] = {};
	EXPECT_EQ(m_World.FindInRadius(vec2(0.0f, 0.0f), 10.0f, apOne, 1, CEntityWorld::ENTTYPE_PICKUP), 1);
	EXPECT_EQ(apOne[0], pNew);
	EXPECT_EQ(apOne[1], nullptr);

	// Without an array the matches are only counted, and the limit still caps the count, as the
	// call with a limit of 2 shows. A limit of 0 finds nothing and writes nothing.
	EXPECT_EQ(m_World.FindInRadius(vec2(0.0f, 0.0f), 10.0f, nullptr, 64, CEntityWorld::ENTTYPE_PICKUP), 2);
	EXPECT_EQ(m_World.FindInRadius(vec2(0.0f, 0.0f), 20.0f, nullptr, 64, CEntityWorld::ENTTYPE_PICKUP), 3);
	EXPECT_EQ(m_World.FindInRadius(vec2(0.0f, 0.0f), 20.0f, nullptr, 2, CEntityWorld::ENTTYPE_PICKUP), 2);

	CEntity *pUntouched = pOld;
	EXPECT_EQ(m_World.FindInRadius(vec2(0.0f, 0.0f), 10.0f, &pUntouched, 0, CEntityWorld::ENTTYPE_PICKUP), 0);
	EXPECT_EQ(pUntouched, pOld);
	EXPECT_EQ(m_World.FindInRadius(vec2(0.0f, 0.0f), 10.0f, apEnts, 4, CEntityWorld::ENTTYPE_LASER), 0);
}

// The last argument names an entity to leave out, so passing Near yields Farther. With a radius of
// 2, the sum of radii, 2 + 14 = 16, would take in Near at distance 5, but twice the radius is only
// 4.
TEST_F(EntityWorldTest, ClosestOfType)
{
	CLogEntity *pNear = Add(CEntityWorld::ENTTYPE_PICKUP, "Near", vec2(5.0f, 0.0f), 14);
	CLogEntity *pFarther = Add(CEntityWorld::ENTTYPE_PICKUP, "Farther", vec2(0.0f, 15.0f), 14);
	Add(CEntityWorld::ENTTYPE_PICKUP, "Out", vec2(0.0f, -40.0f), 14);

	EXPECT_EQ(m_World.ClosestOfType(vec2(0.0f, 0.0f), 20.0f, CEntityWorld::ENTTYPE_PICKUP, nullptr), pNear);
	EXPECT_EQ(m_World.ClosestOfType(vec2(0.0f, 0.0f), 20.0f, CEntityWorld::ENTTYPE_PICKUP, pNear), pFarther);
	// Nothing beyond twice the radius, however large the entity.
	EXPECT_EQ(m_World.ClosestOfType(vec2(0.0f, 0.0f), 2.0f, CEntityWorld::ENTTYPE_PICKUP, nullptr), nullptr);
	EXPECT_EQ(m_World.ClosestOfType(vec2(0.0f, 0.0f), 20.0f, CEntityWorld::ENTTYPE_LASER, nullptr), nullptr);
}

TEST_F(EntityWorldTest, TypesWithoutAListAnswerNothing)
{
	Add(CEntityWorld::ENTTYPE_PICKUP, "P");
	CEntity *apEnts[4] = {};
	// The entity sits at the search point and the radius is huge, so the type alone decides that
	// nothing is found.
	for(const int Type : {5, -1, 4})
	{
		EXPECT_EQ(m_World.FirstOfType(Type), nullptr) << Type;
		EXPECT_EQ(m_World.FindInRadius(vec2(0.0f, 0.0f), 1000.0f, apEnts, 4, Type), 0) << Type;
		EXPECT_EQ(m_World.ClosestOfType(vec2(0.0f, 0.0f), 1000.0f, Type, nullptr), nullptr) << Type;
	}
	EXPECT_EQ(apEnts[0], nullptr);
}

// pNearer is 5 units off the segment and pFirstMet 10, both within the character radius of 28. The
// newer pFirstMet is met first, but pNearer touches at 25 units along the segment against 50 and
// wins.
TEST_F(EntityWorldTest, IntersectCharacterFindsTheClosestAlongTheSegment)
{
	CCharacter *pNearer = AddCharacter(1, vec2(25.0f, -5.0f));
	CCharacter *pFirstMet = AddCharacter(2, vec2(50.0f, 10.0f));

	vec2 OutPos(-1.0f, -1.0f);
	EXPECT_EQ(m_World.IntersectCharacter(vec2(0.0f, 0.0f), vec2(100.0f, 0.0f), 0.0f, &OutPos, nullptr, -1), pNearer);
	EXPECT_EQ(OutPos, vec2(25.0f, 0.0f));

	OutPos = vec2(-1.0f, -1.0f);
	EXPECT_EQ(m_World.IntersectCharacter(vec2(0.0f, 0.0f), vec2(100.0f, 0.0f), 0.0f, &OutPos, pNearer, -1), pFirstMet);
	EXPECT_EQ(OutPos, vec2(50.0f, 0.0f));

	// Past either end the closest point is that end.
	EXPECT_EQ(m_World.IntersectCharacter(vec2(0.0f, 0.0f), vec2(0.0f, 20.0f), 0.0f, &OutPos, nullptr, -1), pNearer);
	EXPECT_EQ(OutPos, vec2(0.0f, 0.0f));
	// The closest point is the end (0, -20), about 29.2 units from pNearer. That misses a reach of
	// 28, while an extra radius of 2 makes it 30 and hits. In the calls before, the end at the
	// origin is about 25.5 units away and needs no extra radius.
	EXPECT_EQ(m_World.IntersectCharacter(vec2(0.0f, -100.0f), vec2(0.0f, -20.0f), 0.0f, &OutPos, nullptr, -1), nullptr);
	EXPECT_EQ(m_World.IntersectCharacter(vec2(0.0f, -100.0f), vec2(0.0f, -20.0f), 2.0f, &OutPos, nullptr, -1), pNearer);
	EXPECT_EQ(OutPos, vec2(0.0f, -20.0f));
}

// Client 2 would be the closest hit but is in another team, so a search on behalf of client 0
// passes over it. The searches that pass -1 do not filter by team.
TEST_F(EntityWorldTest, SegmentTestsSkipCharactersThatMayNotCollide)
{
	CCharacter *pOwnTeam = AddCharacter(1, vec2(50.0f, 10.0f));
	AddCharacter(2, vec2(25.0f, -5.0f));
	m_Teams.SetTeam(2, 1);

	vec2 OutPos;
	EXPECT_EQ(m_World.IntersectCharacter(vec2(0.0f, 0.0f), vec2(100.0f, 0.0f), 0.0f, &OutPos, nullptr, 0), pOwnTeam);
	// CharactersOnSegment is given no array size, so the array must have room for
	// MAX_SEGMENT_CHARACTERS.
	CCharacter *apChars[CEntityWorld::MAX_SEGMENT_CHARACTERS];
	ASSERT_EQ(m_World.CharactersOnSegment(vec2(0.0f, 0.0f), vec2(100.0f, 0.0f), 0.0f, apChars, nullptr, 0), 1);
	EXPECT_EQ(apChars[0], pOwnTeam);
}

// The newer character at 50 comes before the older one at 25, so the array is not sorted along the
// segment. Client 2 is 40 units off the line and out of reach. Each character found also keeps its
// own closest point in m_IntersectPos.
TEST_F(EntityWorldTest, CharactersOnSegmentInTheOrderFound)
{
	CCharacter *pOld = AddCharacter(1, vec2(25.0f, -5.0f));
	AddCharacter(2, vec2(50.0f, 40.0f));
	CCharacter *pNew = AddCharacter(3, vec2(50.0f, 10.0f));

	CCharacter *apChars[CEntityWorld::MAX_SEGMENT_CHARACTERS] = {};
	ASSERT_EQ(m_World.CharactersOnSegment(vec2(0.0f, 0.0f), vec2(100.0f, 0.0f), 0.0f, apChars, nullptr, -1), 2);
	EXPECT_EQ(apChars[0], pNew);
	EXPECT_EQ(apChars[1], pOld);
	EXPECT_EQ(apChars[2], nullptr);
	EXPECT_EQ(pNew->m_IntersectPos, vec2(50.0f, 0.0f));
	EXPECT_EQ(pOld->m_IntersectPos, vec2(25.0f, 0.0f));

	ASSERT_EQ(m_World.CharactersOnSegment(vec2(0.0f, 0.0f), vec2(100.0f, 0.0f), 0.0f, apChars, pNew, -1), 1);
	EXPECT_EQ(apChars[0], pOld);
}

// The character stands exactly on the point, so only the missing direction can rule it out. The
// odd starting values prove that neither OutPos nor m_IntersectPos is written. Squaring 1e-30
// gives 1e-60, which is zero in a float.
TEST_F(EntityWorldTest, SegmentWithoutLengthTouchesNobody)
{
	CCharacter *pChr = AddCharacter(1, vec2(0.0f, 0.0f));
	pChr->m_IntersectPos = vec2(7.0f, 7.0f);

	vec2 OutPos(-1.0f, -1.0f);
	EXPECT_EQ(m_World.IntersectCharacter(vec2(0.0f, 0.0f), vec2(0.0f, 0.0f), 0.0f, &OutPos, nullptr, -1), nullptr);
	EXPECT_EQ(OutPos, vec2(-1.0f, -1.0f));
	CCharacter *apChars[CEntityWorld::MAX_SEGMENT_CHARACTERS] = {};
	EXPECT_EQ(m_World.CharactersOnSegment(vec2(0.0f, 0.0f), vec2(0.0f, 0.0f), 0.0f, apChars, nullptr, -1), 0);
	EXPECT_EQ(apChars[0], nullptr);
	EXPECT_EQ(pChr->m_IntersectPos, vec2(7.0f, 7.0f));
	// A length too small to square has no direction either.
	EXPECT_EQ(m_World.IntersectCharacter(vec2(0.0f, 0.0f), vec2(1e-30f, 0.0f), 0.0f, &OutPos, nullptr, -1), nullptr);
	EXPECT_EQ(m_World.CharactersOnSegment(vec2(0.0f, 0.0f), vec2(1e-30f, 0.0f), 0.0f, apChars, nullptr, -1), 0);
	EXPECT_EQ(OutPos, vec2(-1.0f, -1.0f));
}

// Clients 0 and 1 both hold client 2, and client 3 holds client 1. Releasing the hooks on 2
// changes client 0 alone: client 1 is super, and client 3 holds somebody else.
TEST_F(EntityWorldTest, ReleaseHooksOnSparesSuperCharacters)
{
	CCharacter *pHooking = AddCharacter(0, vec2());
	CCharacter *pSuper = AddCharacter(1, vec2());
	CCharacter *pOther = AddCharacter(3, vec2());
	pSuper->m_IsSuper = true;
	for(CCharacter *pChr : {pHooking, pSuper})
	{
		pChr->m_Phys.m_HookedPlayer = 2;
		pChr->m_Phys.m_HookState = HOOK_GRABBED;
	}
	pOther->m_Phys.m_HookedPlayer = 1;
	pOther->m_Phys.m_HookState = HOOK_GRABBED;

	m_World.ReleaseHooksOn(2);
	EXPECT_EQ(pHooking->m_Phys.m_HookedPlayer, -1);
	EXPECT_EQ(pHooking->m_Phys.m_HookState, HOOK_RETRACTED);
	EXPECT_EQ(pSuper->m_Phys.m_HookedPlayer, 2);
	EXPECT_EQ(pSuper->m_Phys.m_HookState, HOOK_GRABBED);
	EXPECT_EQ(pOther->m_Phys.m_HookedPlayer, 1);
	EXPECT_EQ(pOther->m_Phys.m_HookState, HOOK_GRABBED);

	// A hook that holds nobody is not a hook on client -1.
	pHooking->m_Phys.m_HookState = HOOK_FLYING;
	m_World.ReleaseHooksOn(-1);
	EXPECT_EQ(pHooking->m_Phys.m_HookState, HOOK_FLYING);
}

TEST_F(EntityWorldTest, CharacterShell)
{
	const CCharacter *pChr = AddCharacter(5, vec2(3.0f, 4.0f));
	EXPECT_EQ(pChr->GetObjType(), CEntityWorld::ENTTYPE_CHARACTER);
	EXPECT_EQ(pChr->m_ProximityRadius, 28.0f);
	EXPECT_EQ(pChr->GetClientID(), 5);
	EXPECT_FALSE(pChr->m_IsAlive);
	EXPECT_FALSE(pChr->m_IsSuper);
	EXPECT_EQ(m_World.FirstOfType(CEntityWorld::ENTTYPE_CHARACTER), pChr);

	// Clients 5 and 7 share the default team and collide; client 6 has moved to team 2 and does
	// not. Once client 5 is in TEAM_SUPER, the difference in teams no longer matters.
	m_Teams.SetTeam(6, 2);
	EXPECT_TRUE(pChr->CanCollide(7));
	EXPECT_FALSE(pChr->CanCollide(6));
	m_Teams.SetTeam(5, TEAM_SUPER);
	EXPECT_TRUE(pChr->CanCollide(6));
}

// m_RefPos is the point to move away from when m_Pos lies in a solid tile. m_Out is checked for
// failed searches as well, since the output is written either way.
struct CAirCase
{
	const char *m_pName;
	vec2 m_Pos;
	vec2 m_RefPos;
	bool m_Found;
	vec2 m_Out;
};

// Results lie 2 units before the cell's centre, or 1 past it for a point in the second half; a box
// of 28 still fits a 32 unit cell there. For x = 100 the cell is 96 to 127 with its centre at 112,
// giving 110. From 1290 the walk leaves the wall leftwards at 1279, whose cell centre 1264 gives
// 1265. Moving x alone is preferred, then y alone, then both, as the ceiling and closed cell cases
// show.
TEST_F(EntityWorldTest, FindNearestAirPosition)
{
	const CLogEntity *pProbe = Add(CEntityWorld::ENTTYPE_PROJECTILE, "P");
	const CAirCase aCases[] = {
		{"in air, beside the cell centre", vec2(100.0f, 100.0f), vec2(0.0f, 0.0f), true, vec2(110.0f, 100.0f)},
		{"in the wall, walked out away from the reference", vec2(1290.0f, 600.0f), vec2(1400.0f, 600.0f), true, vec2(1265.0f, 600.0f)},
		{"under a ceiling: the cell's row", vec2(496.0f, 1122.0f), vec2(0.0f, 0.0f), true, vec2(496.0f, 1134.0f)},
		{"in a closed cell: its centre", vec2(330.0f, 322.0f), vec2(0.0f, 0.0f), true, vec2(334.0f, 334.0f)},
		{"in the wall with no direction", vec2(1500.0f, 600.0f), vec2(1500.0f, 600.0f), false, vec2(1500.0f, 600.0f)},
	};
	for(const CAirCase &Case : aCases)
	{
		vec2 Out(-1.0f, -1.0f);
		EXPECT_EQ(pProbe->FindNearestAirPosition(Case.m_Pos, Case.m_RefPos, &Out), Case.m_Found) << Case.m_pName;
		EXPECT_EQ(Out, Case.m_Out) << Case.m_pName << ": " << Out.x << ", " << Out.y;
	}
}

TEST_F(EntityWorldTest, FindNearestAirPositionEndsInASolidMap)
{
	CMapBuilder Builder(MAP_WIDTH, MAP_HEIGHT);
	FillSolid(&Builder, 0, 0, MAP_WIDTH - 1, MAP_HEIGHT - 1);
	// Replaces the map loaded by SetUp. With no air anywhere the walk out of the wall has to stop
	// by itself, and the start position is handed back.
	ASSERT_TRUE(m_Context.LoadMap(Builder));
	const CLogEntity *pProbe = Add(CEntityWorld::ENTTYPE_PROJECTILE, "P");

	vec2 Out(-1.0f, -1.0f);
	EXPECT_FALSE(pProbe->FindNearestAirPosition(vec2(100.0f, 100.0f), vec2(0.0f, 0.0f), &Out));
	EXPECT_EQ(Out, vec2(100.0f, 100.0f));
}

// Heights are tried from five units above the position to one unit below, and the first that fits
// wins. From 977 the tries 972 and 973 still touch the wall and 974 fits. From 345 the tries run
// from 340 to 346, all too low for the closed cell, and the last one is left in the output.
TEST_F(EntityWorldTest, FindNearestAirPositionForPlayer)
{
	const CLogEntity *pProbe = Add(CEntityWorld::ENTTYPE_PROJECTILE, "P");
	const struct
	{
		const char *m_pName;
		vec2 m_Pos;
		bool m_Found;
		vec2 m_Out;
	} aCases[] = {
		{"in the open: five units up", vec2(200.0f, 200.0f), true, vec2(200.0f, 195.0f)},
		// The wall's lowest row ends at 959; a box of 28 needs its centre at 974.
		{"below the wall: the highest that fits", vec2(1600.0f, 977.0f), true, vec2(1600.0f, 974.0f)},
		{"below the wall: one unit down", vec2(1600.0f, 973.0f), true, vec2(1600.0f, 974.0f)},
		// The closed cell takes a box centred at 334 to 337 only.
		{"too low in the closed cell", vec2(336.0f, 345.0f), false, vec2(336.0f, 346.0f)},
	};
	for(const auto &Case : aCases)
	{
		vec2 Out(-1.0f, -1.0f);
		EXPECT_EQ(pProbe->FindNearestAirPositionForPlayer(Case.m_Pos, &Out), Case.m_Found) << Case.m_pName;
		EXPECT_EQ(Out, Case.m_Out) << Case.m_pName << ": " << Out.x << ", " << Out.y;
	}
}

} // namespace
