// The devices of the map: doors, draggers, turrets and their shots, lights
// and pickups. Positions, velocities, teams and solo parts are set and read
// in-process; what clients get goes through the server and real clients.

#include "game_harness.h"
#include "game_test_helpers.h"

#include <engine/shared/mapitems.h>
#include <game/generated/content.h>
#include <game/mapitems_game.h>
#include <game/server/entities/door.h>
#include <game/server/entities/dragger.h>
#include <game/server/entities/gun.h>
#include <game/server/entities/light.h>
#include <game/server/entities/pickup.h>
#include <game/server/entities/plasma.h>
#include <game/server/entities/projectile.h>
#include <game/teamscore.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const int ARENA_WIDTH = 60;
const int ARENA_HEIGHT = 30;
// The arena's floor; characters stand on it in the row above.
const int FLOOR_ROW = 20;
const float STANDING_Y = FLOOR_ROW * 32.0f - 16.0f;

vec2 CellCentre(int x, int y)
{
	return vec2(x * 32.0f + 16.0f, y * 32.0f + 16.0f);
}

void SetEntity(CMapBuilder *pBuilder, int x, int y, int Number)
{
	pBuilder->SetTile(x, y, ENTITY_OFFSET + Number);
}

void SetSwitchEntity(CMapBuilder *pBuilder, int x, int y, int Number, int SwitchNumber)
{
	pBuilder->SetCell(MAPLAYER_SWITCH, x, y, {SwitchNumber, ENTITY_OFFSET + Number});
}

// A floor across the map and a spawn tile at its left end.
CMapBuilder Arena(int Width = ARENA_WIDTH)
{
	CMapBuilder Builder(Width, ARENA_HEIGHT);
	for(int x = 0; x < Width; x++)
		Builder.SetTile(x, FLOOR_ROW, TILE_SOLID);
	SetEntity(&Builder, 1, FLOOR_ROW - 1, 1);
	return Builder;
}

class Devices : public CGameHarness
{
protected:
	// Oldest first.
	template<class T>
	std::vector<T *> Entities() const
	{
		std::vector<T *> vEnts;
		for(int Type = 0; Type < CEntityWorld::NUM_ENTTYPES; Type++)
			for(CEntity *pEnt = m_pGame->m_World.FirstOfType(Type); pEnt; pEnt = pEnt->TypeNext())
				if(T *pWanted = dynamic_cast<T *>(pEnt))
					vEnts.insert(vEnts.begin(), pWanted);
		return vEnts;
	}

	CDragger *DraggerOf(int Team) const
	{
		for(CDragger *pDragger : Entities<CDragger>())
			if(pDragger->m_CatchedTeam == Team)
				return pDragger;
		return nullptr;
	}

	// A player whose character stands still at Pos, in the race team.
	CCharacter *Place(int ClientID, vec2 Pos, int Team = 0)
	{
		if(!Player(ClientID))
			Join(ClientID);
		CCharacter *pChr = Player(ClientID)->ForceSpawn(Pos);
		m_pGame->m_pController->m_Teams.ForceTeam(ClientID, Team);
		return pChr;
	}

	void MakeSolo(int ClientID)
	{
		Character(ClientID)->SetSolo(true);
		m_pGame->m_pController->m_Teams.m_Core.m_IsSolo[ClientID] = true;
	}

	void MoveTo(CCharacter *pChr, vec2 Pos)
	{
		pChr->m_Pos = Pos;
		pChr->m_Phys.m_Pos = Pos;
	}

	void SetSwitch(int Number, int Team, bool On) { m_pGame->m_Collision.SwitchStates()[Number].m_aStatus[Team] = On; }

	// Runs one device tick at the server tick, without the rest of the world.
	void TickAt(CEntity *pEnt, int Tick)
	{
		m_Server.m_CurrentGameTick = Tick;
		pEnt->Tick();
	}

	int NumIDsInUse() const
	{
		int Num = 0;
		for(int ID = 0; ID < 1024; ID++)
			Num += m_Server.IsIDInUse(ID);
		return Num;
	}

	// The laser items the client gets, by snapshot id.
	std::map<int, std::vector<int>> Lasers(int SnappingClient)
	{
		std::map<int, std::vector<int>> Items;
		for(const CFakeServer::CItem &Item : Snap(SnappingClient, NETOBJTYPE_LASER))
			Items[Item.m_ID] = ItemInts(Item);
		return Items;
	}
};

} // namespace

// Building from the map

TEST_F(Devices, EntityTilesBuildTheirDevicesWithTheirSettings)
{
	CMapBuilder Builder(ARENA_WIDTH, ARENA_HEIGHT);
	// Lights turning at each speed, with a length marker below and nothing beyond it.
	for(int Number = 12; Number <= 18; Number++)
	{
		SetEntity(&Builder, 3 * (Number - 12) + 1, 1, Number);
		SetEntity(&Builder, 3 * (Number - 12) + 1, 2, 19);
	}
	// Still lights whose far cell sets how the length changes.
	const int aFarCells[] = {22, 23, 24, 25, 26, 27, 28, 21};
	for(int i = 0; i < 8; i++)
	{
		SetEntity(&Builder, 3 * i + 1, 10, 15);
		SetEntity(&Builder, 3 * i + 1, 11, 19);
		SetEntity(&Builder, 3 * i + 1, 12, aFarCells[i]);
	}
	for(int Number = 29; Number <= 32; Number++)
		SetEntity(&Builder, 3 * (Number - 29) + 1, 20, Number);
	for(int Number = 42; Number <= 47; Number++)
		SetEntity(&Builder, 3 * (Number - 42) + 1, 25, Number);
	StartMap(Builder);

	const std::vector<CLight *> vLights = Entities<CLight>();
	ASSERT_EQ(vLights.size(), 15u);
	const float aAngularSpeeds[] = {0.034906585f, 0.017453292f, 0.008726646f, 0.0f, -0.008726646f, -0.017453292f, -0.034906585f};
	for(int i = 0; i < 7; i++)
	{
		EXPECT_EQ(vLights[i]->m_AngularSpeed, aAngularSpeeds[i]) << "light " << 12 + i;
		EXPECT_EQ(vLights[i]->m_Speed, 0) << "light " << 12 + i;
		EXPECT_EQ(vLights[i]->m_CurveLength, 96) << "light " << 12 + i;
	}
	const int aaLengths[][2] = {{1, 96}, {3, 96}, {5, 96}, {1, 0}, {3, 0}, {5, 0}, {0, 96}, {0, 96}};
	for(int i = 0; i < 8; i++)
	{
		const CLight *pLight = vLights[7 + i];
		EXPECT_EQ(pLight->m_Speed, aaLengths[i][0]) << "far cell " << aFarCells[i];
		EXPECT_EQ(pLight->m_CurveLength, aaLengths[i][1]) << "far cell " << aFarCells[i];
		EXPECT_EQ(pLight->m_Length, 96) << "far cell " << aFarCells[i];
	}

	std::vector<std::vector<int>> vGuns;
	for(const CGun *pGun : Entities<CGun>())
		vGuns.push_back({pGun->m_Freeze, pGun->m_Explosive});
	EXPECT_EQ(vGuns, (std::vector<std::vector<int>>{{0, 1}, {1, 0}, {1, 1}, {0, 0}}));

	// Strength and wall-test flag of each dragger tile, with the race teams served.
	std::map<int, std::set<std::vector<int>>> DraggersAt;
	for(const CDragger *pDragger : Entities<CDragger>())
		DraggersAt[(int)pDragger->m_Pos.x].insert({(int)pDragger->m_Strength, pDragger->m_LaserBlockTest, pDragger->m_CatchedTeam});
	ASSERT_EQ(DraggersAt.size(), 6u);
	const int aaDraggers[][2] = {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}};
	int Tile = 0;
	for(const auto &Draggers : DraggersAt)
	{
		std::set<std::vector<int>> Wanted;
		for(int Team = 0; Team < TEAM_SUPER; Team++)
			Wanted.insert({aaDraggers[Tile][0], aaDraggers[Tile][1], Team});
		EXPECT_EQ(Draggers.second, Wanted) << "dragger " << 42 + Tile;
		Tile++;
	}
}

TEST_F(Devices, ARestartBuildsWhatTheResetRemovedOnceInEveryLayer)
{
	CMapBuilder Builder = Arena();
	const int aNumbers[] = {12, 29, 42, 49, 6, 34};
	for(int i = 0; i < 6; i++)
	{
		// Each with a length marker below, for the door and the light.
		SetEntity(&Builder, 4 * i + 4, 2, aNumbers[i]);
		SetEntity(&Builder, 4 * i + 4, 3, 19);
		Builder.SetCell(MAPLAYER_FRONT, 4 * i + 4, 8, {ENTITY_OFFSET + aNumbers[i]});
		Builder.SetCell(MAPLAYER_FRONT, 4 * i + 4, 9, {ENTITY_OFFSET + 19});
		SetSwitchEntity(&Builder, 4 * i + 4, 14, aNumbers[i], 1);
		SetSwitchEntity(&Builder, 4 * i + 4, 15, 19, 1);
	}
	StartMap(Builder);
	Join(0);

	const auto Counts = [&] {
		return std::vector<size_t>{Entities<CLight>().size(), Entities<CGun>().size(), Entities<CDragger>().size(),
			Entities<CDoor>().size(), Entities<CPickup>().size(), Entities<CProjectile>().size()};
	};
	const std::vector<size_t> vOnce = {3, 3, 3 * TEAM_SUPER, 3, 3, 3};
	ASSERT_EQ(Counts(), vOnce);
	for(int Restart = 0; Restart < 2; Restart++)
	{
		TickUntil(m_Server.Tick() + 20);
		Execute("restart");
		Tick();
		EXPECT_EQ(Counts(), vOnce) << "after restart " << Restart + 1;
	}
}

// Doors

TEST_F(Devices, ADoorStampsStoppersAlongItsLengthUnlessItStandsInDeathOrIsTooShort)
{
	CMapBuilder Builder = Arena();
	SetEntity(&Builder, 10, 10, 49);
	SetEntity(&Builder, 10, 11, 19);
	// A front-layer door over death in the game layer.
	Builder.SetCell(MAPLAYER_FRONT, 20, 10, {ENTITY_OFFSET + 49});
	Builder.SetCell(MAPLAYER_FRONT, 20, 11, {ENTITY_OFFSET + 19});
	Builder.SetTile(20, 10, TILE_DEATH);
	Builder.AddLayer(MAPLAYER_SWITCH);
	StartMap(Builder);

	const CMapCollision &Collision = m_pGame->m_Collision;
	const auto DoorAt = [&](int x, int y) { return Collision.DoorTileAt(y * ARENA_WIDTH + x); };
	for(int y = 10; y <= 13; y++)
		EXPECT_EQ(DoorAt(10, y), TILE_STOPPER_ALL) << "row " << y;
	EXPECT_EQ(DoorAt(10, 14), 0);
	for(int y = 10; y <= 13; y++)
		EXPECT_EQ(DoorAt(20, y), 0) << "over death, row " << y;

	const std::vector<CDoor *> vDoors = Entities<CDoor>();
	ASSERT_EQ(vDoors.size(), 2u);
	EXPECT_EQ(vDoors[0]->m_To, vec2(336.0f, 432.0f));

	new CDoor(&m_pGame->m_World, CellCentre(30, 10), 0.0f, 1, 0);
	EXPECT_EQ(DoorAt(30, 10), 0) << "length 1";
}

TEST_F(Devices, WugsPassADoorWhoseSwitchIsOffOrThatHasNoSwitchStates)
{
	struct
	{
		const char *m_pName;
		int m_SwitchNumber;
		bool m_On;
		bool m_Blocks;
	} aCases[] = {
		{"off", 1, false, false},
		{"no switch states", 0, true, false},
	};
	for(const auto &Case : aCases)
	{
		CMapBuilder Builder = Arena();
		// A door standing upright on the floor, across the way.
		SetSwitchEntity(&Builder, 20, FLOOR_ROW - 1, 49, Case.m_SwitchNumber);
		SetSwitchEntity(&Builder, 20, FLOOR_ROW - 2, 20, Case.m_SwitchNumber);
		StartMap(Builder);
		CCharacter *pChr = Place(0, vec2(18 * 32.0f, STANDING_Y));
		if(Case.m_SwitchNumber)
			SetSwitch(Case.m_SwitchNumber, 0, Case.m_On);
		for(int i = 0; i < 30; i++)
		{
			pChr->m_Phys.m_Vel.x = 10.0f;
			Tick();
		}
		EXPECT_EQ(pChr->m_Pos.x < 20 * 32.0f, Case.m_Blocks) << Case.m_pName << ": at " << pChr->m_Pos.x;
	}
}

TEST_F(Devices, ADoorWithoutSwitchStatesShowsOpen)
{
	CMapBuilder Builder = Arena();
	SetEntity(&Builder, 10, 10, 49);
	SetEntity(&Builder, 10, 11, 19);
	StartMap(Builder, 100);
	Place(0, CellCentre(12, 12));
	const int ID = Entities<CDoor>()[0]->GetSnapID();
	EXPECT_EQ(Lasers(0)[ID], (std::vector<int>{336, 336, 336, 336, 100}));
	EXPECT_EQ(Lasers(-1)[ID], (std::vector<int>{336, 336, 0, 0, 0})) << "without a viewer";
}

// Draggers

TEST_F(Devices, ADraggerPullsTheNearestOfItsTeamAndKeepsItUntilItGetsAway)
{
	const vec2 Pos = CellCentre(30, FLOOR_ROW - 5);
	const struct
	{
		const char *m_pName;
		vec2 m_Away;
	} aCases[] = {
		{"beyond the range", Pos + vec2(701.0f, 0.0f)},
		{"behind a wall", Pos + vec2(0.0f, 128.0f)},
	};
	for(const auto &Case : aCases)
	{
		CMapBuilder Builder = Arena();
		SetEntity(&Builder, 30, FLOOR_ROW - 5, 42);
		Builder.SetTile(30, FLOOR_ROW - 3, TILE_SOLID);
		StartMap(Builder);
		CCharacter *pFar = Place(0, Pos + vec2(100.0f, 0.0f), 3);
		CDragger *pDragger = DraggerOf(3);

		TickAt(pDragger, 7);
		EXPECT_EQ(pFar->m_Phys.m_Vel, vec2(-1.0f, 0.0f)) << Case.m_pName;
		TickAt(pDragger, 8);
		EXPECT_EQ(pFar->m_Phys.m_Vel, vec2(-2.0f, 0.0f)) << Case.m_pName;

		CCharacter *pNear = Place(1, Pos + vec2(0.0f, -50.0f), 3);
		TickAt(pDragger, 14);
		EXPECT_EQ(pFar->m_Phys.m_Vel, vec2(-3.0f, 0.0f)) << Case.m_pName << ": the beam stays";
		EXPECT_EQ(pNear->m_Phys.m_Vel, vec2(0.0f, 0.0f)) << Case.m_pName;

		MoveTo(pFar, Case.m_Away);
		TickAt(pDragger, 15);
		TickAt(pDragger, 20);
		EXPECT_EQ(pFar->m_Phys.m_Vel, vec2(-3.0f, 0.0f)) << Case.m_pName << ": dropped";
		EXPECT_EQ(pNear->m_Phys.m_Vel, vec2(0.0f, 0.0f)) << Case.m_pName << ": until the next search";
		TickAt(pDragger, 21);
		EXPECT_EQ(pNear->m_Phys.m_Vel, vec2(0.0f, 1.0f)) << Case.m_pName << ": the nearest";
	}
}

TEST_F(Devices, ADraggerForgetsATargetThatDiedAndCameBackInAnotherTeam)
{
	CMapBuilder Builder = Arena();
	SetEntity(&Builder, 30, FLOOR_ROW - 5, 42);
	StartMap(Builder);
	const vec2 Pos = CellCentre(30, FLOOR_ROW - 5) + vec2(100.0f, 0.0f);
	Place(0, Pos, 3);
	Place(1, CellCentre(33, FLOOR_ROW - 8), 3);
	CDragger *pDragger = DraggerOf(3);
	TickAt(pDragger, 7);
	ASSERT_EQ(pDragger->TargetID(), 0);

	// Killed and back in the same pool slot, in team 0, before the next search.
	Player(0)->KillCharacter(-2);
	CCharacter *pBack = Player(0)->ForceSpawn(Pos);
	ASSERT_EQ(m_pGame->RaceTeamOf(0), 0);
	for(const auto &Laser : Lasers(1))
		EXPECT_NE(std::vector<int>(Laser.second.begin() + 2, Laser.second.begin() + 4), (std::vector<int>{(int)Pos.x, (int)Pos.y}));
	TickAt(pDragger, 8);
	EXPECT_EQ(pBack->m_Phys.m_Vel, vec2(0.0f, 0.0f));
}

TEST_F(Devices, SoloBeamsKeepTheirSnapshotIDsAndGiveThemBack)
{
	CMapBuilder Builder = Arena();
	SetEntity(&Builder, 30, FLOOR_ROW - 2, 42);
	StartMap(Builder);
	const int NUM_SOLO = 40;
	const auto PlaceSoloWugs = [&] {
		for(int i = 0; i < NUM_SOLO; i++)
		{
			Place(i, vec2((10 + i) * 32.0f + 16.0f, STANDING_Y), 3);
			MakeSolo(i);
		}
	};
	PlaceSoloWugs();
	for(int i = NUM_SOLO; i < CGameContext::MAX_CLIENTS; i++)
	{
		Join(i);
		Player(i)->SetTeam(CGameContext::TEAM_SPECTATORS, false);
	}
	for(CPlayer *pPlayer : m_pGame->m_apPlayers)
		pPlayer->m_ShowOthers = true;
	const int Baseline = NumIDsInUse();

	for(int Restart = 0; Restart < 5; Restart++)
	{
		for(int Second = 0; Second < 12; Second++)
		{
			TickUntil(m_Server.Tick() + 50);
			for(int i = 0; i < CGameContext::MAX_CLIENTS; i++)
				SnapAll(i);
		}
		// One beam per solo wug but the one the dragger holds.
		EXPECT_EQ(NumIDsInUse(), Baseline + NUM_SOLO - 1) << "restart " << Restart;
		Execute("restart");
		Tick();
		PlaceSoloWugs();
		EXPECT_EQ(NumIDsInUse(), Baseline) << "restart " << Restart;
	}

	TickUntil(m_Server.Tick() + 50);
	SnapAll(0);
	EXPECT_EQ(NumIDsInUse(), Baseline + NUM_SOLO - 1);
	for(int i = 0; i < NUM_SOLO; i++)
		m_pGame->m_pController->m_Teams.ForceTeam(i, 0);
	Tick();
	EXPECT_EQ(NumIDsInUse(), Baseline) << "the team emptied";
}

// Turrets and their shots

TEST_F(Devices, ATurretShotSpeedsUpForOneAndAHalfSeconds)
{
	StartMap(Arena(410));
	CPlasma *pPlasma = new CPlasma(&m_pGame->m_World, CellCentre(1, 2), vec2(1.0f, 0.0f), false, false, 0);
	vec2 Pos = pPlasma->m_Pos;
	vec2 Vel(1.0f, 0.0f);
	for(int Move = 1; Move <= 75; Move++)
	{
		Tick();
		ASSERT_EQ(Entities<CPlasma>().size(), 1u) << "move " << Move;
		Pos = Pos + Vel;
		Vel = Vel * 1.1f;
		EXPECT_EQ(pPlasma->m_Pos, Pos) << "move " << Move;
		EXPECT_EQ(pPlasma->m_MoveVel, Vel) << "move " << Move;
	}
	Tick();
	EXPECT_TRUE(Entities<CPlasma>().empty());
}

TEST_F(Devices, ATurretAimsAtTheNearestOfEachTeamAndAtEverySoloWug)
{
	const struct
	{
		const char *m_pName;
		// The client of the far (0) or the near (1) wug of team 3, -1 for none.
		int m_Solo;
		bool m_SwitchOn;
		int m_NumTeam3Shots;
	} aCases[] = {
		{"nearest", -1, true, 1},
		{"far one solo", 0, true, 2},
		{"near one solo", 1, true, 1},
		{"switched off", 0, false, 0},
	};
	for(const auto &Case : aCases)
	{
		CMapBuilder Builder = Arena();
		SetSwitchEntity(&Builder, 10, FLOOR_ROW - 1, 29, 1);
		StartMap(Builder);
		const vec2 Pos = CellCentre(10, FLOOR_ROW - 1);
		Place(0, Pos + vec2(200.0f, 0.0f), 3);
		Place(1, Pos + vec2(100.0f, 0.0f), 3);
		Place(2, Pos + vec2(50.0f, 0.0f), 5);
		if(Case.m_Solo >= 0)
			MakeSolo(Case.m_Solo);
		SetSwitch(1, 3, Case.m_SwitchOn);
		SetSwitch(1, 5, true);

		CGun *pGun = Entities<CGun>()[0];
		TickAt(pGun, 16);
		std::multiset<int> Teams;
		for(const CPlasma *pPlasma : Entities<CPlasma>())
		{
			Teams.insert(pPlasma->m_ResponsibleTeam);
			EXPECT_EQ(pPlasma->m_MoveVel, vec2(1.0f, 0.0f)) << Case.m_pName;
			EXPECT_TRUE(pPlasma->m_Explosive) << Case.m_pName;
		}
		EXPECT_EQ(Teams.count(3), (size_t)Case.m_NumTeam3Shots) << Case.m_pName;
		EXPECT_EQ(Teams.count(5), 1u) << Case.m_pName;
	}
}

TEST_F(Devices, ATurretShotPassesWugsOfOtherTeams)
{
	CMapBuilder Builder = Arena();
	StartMap(Builder);
	const vec2 Pos = CellCentre(10, FLOOR_ROW - 1);
	Place(0, Pos + vec2(300.0f, 0.0f), 3);
	Place(1, Pos + vec2(100.0f, 0.0f), 5);
	new CPlasma(&m_pGame->m_World, Pos, vec2(1.0f, 0.0f), false, false, 3);
	float LastX = 0.0f;
	for(int i = 0; i < 75 && !Entities<CPlasma>().empty(); i++)
	{
		LastX = Entities<CPlasma>()[0]->m_Pos.x;
		Tick();
	}
	EXPECT_TRUE(Entities<CPlasma>().empty());
	EXPECT_GT(LastX, Pos.x + 200.0f) << "it went on to the wug of its team";
}

// Lights

TEST_F(Devices, ALightGrowsShrinksAndTurnsEverySeventhTick)
{
	const struct
	{
		int m_Length;
		int m_Speed;
		int m_CurveLength;
		int m_LengthLeft;
		float m_Rotation;
		float m_AngularSpeed;
		int m_WantCurveLength;
		int m_WantLengthLeft;
		int m_WantSpeed;
		float m_WantRotation;
	} aCases[] = {
		{288, 5, 280, 0, 0.0f, 0.0f, 288, 27, 5, 0.0f},
		{288, 5, 288, 27, 0.0f, 0.0f, 280, 0, -5, 0.0f},
		{288, -5, 10, 0, 0.0f, 0.0f, 0, -25, -5, 0.0f},
		{288, -5, 0, -25, 0.0f, 0.0f, 10, 0, 5, 0.0f},
		{288, 1, 0, 0, 0.0f, 0.0f, 7, 0, 1, 0.0f},
		{288, 0, 100, 0, 6.2f, 0.034906585f, 100, 0, 0, 0.1611606f},
		{288, 0, 100, 0, 0.1f, -0.034906585f, 100, 0, 0, 6.1388394f},
	};
	StartMap(Arena());
	for(const auto &Case : aCases)
	{
		CLight *pLight = new CLight(&m_pGame->m_World, CellCentre(30, 5), Case.m_Rotation, Case.m_Length, 0, 0);
		pLight->m_Speed = Case.m_Speed;
		pLight->m_CurveLength = Case.m_CurveLength;
		pLight->m_LengthLeft = Case.m_LengthLeft;
		pLight->m_AngularSpeed = Case.m_AngularSpeed;
		TickAt(pLight, 20);
		EXPECT_EQ(pLight->m_CurveLength, Case.m_CurveLength) << "between steps";
		TickAt(pLight, 21);
		EXPECT_EQ(pLight->m_CurveLength, Case.m_WantCurveLength) << Case.m_CurveLength << " at " << Case.m_Speed;
		EXPECT_EQ(pLight->m_LengthLeft, Case.m_WantLengthLeft) << Case.m_CurveLength << " at " << Case.m_Speed;
		EXPECT_EQ(pLight->m_Speed, Case.m_WantSpeed) << Case.m_CurveLength << " at " << Case.m_Speed;
		EXPECT_NEAR(pLight->m_Rotation, Case.m_WantRotation, 1e-6f) << Case.m_Rotation;
		EXPECT_EQ(pLight->m_EvalTick, 21);
		m_pGame->m_World.MarkForRemoval(pLight);
		m_pGame->m_World.RemoveMarked();
	}
}

TEST_F(Devices, ALightEndsAtTheWallItMeets)
{
	CMapBuilder Builder = Arena();
	SetEntity(&Builder, 30, 5, 15);
	SetEntity(&Builder, 30, 6, 21);
	Builder.SetTile(30, 9, TILE_SOLID);
	StartMap(Builder);
	CLight *pLight = Entities<CLight>()[0];
	TickAt(pLight, 7);
	EXPECT_EQ(pLight->m_CurveLength, 288);
	EXPECT_EQ(pLight->m_To.x, pLight->m_Pos.x);
	EXPECT_GE(pLight->m_To.y, 9 * 32.0f - 1.0f);
	EXPECT_LT(pLight->m_To.y, 9 * 32.0f + 1.0f);
}

// Pickups

TEST_F(Devices, ArmorTakesWeaponsAwayAndEndsTheDash)
{
	const struct
	{
		const char *m_pName;
		int m_Team;
		int m_FreezeTicks;
		bool m_KeepsNinja;
		bool m_KeepsShotgun;
	} aCases[] = {
		{"unfrozen", 0, 0, false, false},
		{"frozen", 0, 100, true, false},
		{"super", TEAM_SUPER, 0, true, true},
	};
	for(const auto &Case : aCases)
	{
		CMapBuilder Builder = Arena();
		SetEntity(&Builder, 10, FLOOR_ROW - 1, 6);
		StartMap(Builder);
		CCharacter *pChr = Place(0, CellCentre(10, FLOOR_ROW - 1), Case.m_Team);
		pChr->GiveWeapon(CCharacter::WEAPON_SHOTGUN);
		pChr->GiveNinja();
		pChr->m_FreezeTicks = Case.m_FreezeTicks;
		TickAt(Entities<CPickup>()[0], 1);
		EXPECT_EQ(pChr->Slot(CCharacter::WEAPON_NINJA).m_Held, Case.m_KeepsNinja) << Case.m_pName;
		EXPECT_EQ(pChr->Slot(CCharacter::WEAPON_SHOTGUN).m_Held, Case.m_KeepsShotgun) << Case.m_pName;
		if(Case.m_Team == TEAM_SUPER)
		{
			EXPECT_EQ(pChr->Slot(CCharacter::WEAPON_SHOTGUN).m_Ammo, -1) << Case.m_pName;
			EXPECT_EQ(pChr->WeaponInHand(), CCharacter::WEAPON_NINJA) << Case.m_pName;
			continue;
		}
		EXPECT_EQ(pChr->Slot(CCharacter::WEAPON_SHOTGUN).m_Ammo, 0) << Case.m_pName;
		EXPECT_EQ(pChr->DashStartTick(), -500) << Case.m_pName;
		EXPECT_EQ(pChr->WeaponBefore(), CCharacter::WEAPON_GUN) << Case.m_pName;
		EXPECT_EQ(pChr->WeaponInHand(), Case.m_FreezeTicks ? CCharacter::WEAPON_NINJA : CCharacter::WEAPON_HAMMER) << Case.m_pName;
	}
}

// Switch-layer devices without switch states

TEST_F(Devices, SwitchLayerDevicesNumberedZeroWithoutSwitchStatesWorkForTheSuperTeam)
{
	CMapBuilder Builder = Arena();
	const int aNumbers[] = {12, 29, 42, 49, 6, 8};
	for(int i = 0; i < 6; i++)
	{
		SetSwitchEntity(&Builder, 4 * i + 10, FLOOR_ROW - 1, aNumbers[i], 0);
		SetSwitchEntity(&Builder, 4 * i + 10, FLOOR_ROW - 2, 19, 0);
	}
	StartMap(Builder);
	ASSERT_EQ(m_pGame->m_Collision.SwitchStates(), nullptr);
	Place(0, CellCentre(20, FLOOR_ROW - 1), TEAM_SUPER);
	Place(1, CellCentre(30, FLOOR_ROW - 1));
	int NumPickups = 0;
	for(int i = 0; i < 100; i++)
	{
		Tick();
		NumPickups += (int)Snap(0, NETOBJTYPE_PICKUP).size();
		SnapAll(1);
	}
	EXPECT_EQ(NumPickups, 200);
	for(const CPlasma *pPlasma : Entities<CPlasma>())
		EXPECT_NE(pPlasma->m_ResponsibleTeam, TEAM_SUPER);
	const CLight *pLight = Entities<CLight>()[0];
	const std::vector<int> Light = Lasers(0)[pLight->GetSnapID()];
	ASSERT_EQ(Light.size(), 5u);
	EXPECT_EQ(Light[0], Light[2]) << "a point for the super team";
	EXPECT_EQ(Light[1], Light[3]) << "a point for the super team";
}
