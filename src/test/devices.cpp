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
// The centre of the row above the floor: 20 * 32 - 16 = 624, the same y that CellCentre gives for
// row 19.
const float STANDING_Y = FLOOR_ROW * 32.0f - 16.0f;

vec2 CellCentre(int x, int y)
{
	// Cells are 32 units wide, so half a cell is added: cell (10, 10) has its centre at (336,
	// 336). The literal coordinates in the door and light tests come from this sum.
	return vec2(x * 32.0f + 16.0f, y * 32.0f + 16.0f);
}

void SetEntity(CMapBuilder *pBuilder, int x, int y, int Number)
{
	// Entity numbers share the tile range with ordinary tiles and start at ENTITY_OFFSET, so the
	// tests can write the bare number.
	pBuilder->SetTile(x, y, ENTITY_OFFSET + Number);
}

void SetSwitchEntity(CMapBuilder *pBuilder, int x, int y, int Number, int SwitchNumber)
{
	// A cell of the switch layer holds the switch number first and the tile second. Number 0 ties
	// the device to no switch.
	pBuilder->SetCell(MAPLAYER_SWITCH, x, y, {SwitchNumber, ENTITY_OFFSET + Number});
}

// A floor across the map and a spawn tile at its left end.
CMapBuilder Arena(int Width = ARENA_WIDTH)
{
	CMapBuilder Builder = FloorMapBuilder(Width, ARENA_HEIGHT, FLOOR_ROW);
	SetEntity(&Builder, 1, FLOOR_ROW - 1, 1);
	return Builder;
}

// The entities of a class in the world, oldest first.
template<class T>
std::vector<T *> EntitiesOf(const CEntityWorld &World)
{
	std::vector<T *> vEnts;
	// Walks the list of every entity type and keeps what casts to T, so a caller needn't know
	// which type a class is filed under. Putting each find at the front turns the list order
	// round; tests index the result by the order in which the map's cells were built.
	for(int Type = 0; Type < CEntityWorld::NUM_ENTTYPES; Type++)
		for(CEntity *pEnt = World.FirstOfType(Type); pEnt; pEnt = pEnt->TypeNext())
			if(T *pWanted = dynamic_cast<T *>(pEnt))
				vEnts.insert(vEnts.begin(), pWanted);
	return vEnts;
}

// Runs the world in-process on a fake server. A test builds a map, calls StartMap, puts wugs in
// place with Place, then either runs the whole world with Tick or a single device with TickAt, and
// reads fields or snapshot items.
class Devices : public CGameHarness
{
protected:
	template<class T>
	std::vector<T *> Entities() const
	{
		return EntitiesOf<T>(m_pGame->m_World);
	}

	CDragger *DraggerOf(int Team) const
	{
		// There is one dragger per tile for each team below TEAM_SUPER, so on a map with a single
		// dragger tile the team is enough to pick it. Returns null if no dragger serves the team.
		for(CDragger *pDragger : Entities<CDragger>())
			if(pDragger->m_CatchedTeam == Team)
				return pDragger;
		return nullptr;
	}

	// A player whose character stands still at Pos, in the race team.
	CCharacter *Place(int ClientID, vec2 Pos, int Team = 0)
	{
		// Joins the client on first use, so the same call can put an existing player back after a
		// restart or a death. The team is forced after the spawn, when there is a character to go
		// with it.
		if(!Player(ClientID))
			Join(ClientID);
		CCharacter *pChr = Player(ClientID)->ForceSpawn(Pos);
		m_pGame->m_pController->m_Teams.ForceTeam(ClientID, Team);
		return pChr;
	}

	void MakeSolo(int ClientID) { Character(ClientID)->SetSolo(true); }

	void MoveTo(CCharacter *pChr, vec2 Pos)
	{
		// The entity and its physics core each hold a position, and both are set so that they
		// agree. The velocity is left alone, which lets a test go on comparing it after the move.
		pChr->m_Pos = Pos;
		pChr->m_Phys.m_Pos = Pos;
	}

	// Indexes the switch states directly, so the map needs a switch cell with a number above 0.
	// Where all numbers are 0, SwitchStates() is null and this must not be called.
	void SetSwitch(int Number, int Team, bool On) { m_pGame->m_Collision.SwitchStates()[Number].m_aStatus[Team] = On; }

	// Runs one device tick at the server tick, without the rest of the world.
	void TickAt(CEntity *pEnt, int Tick)
	{
		// The devices choose what to do from the tick number, so a test can jump straight to the
		// tick it wants. Since no character or shot is ticked, wugs stay where they are and
		// velocities change by the device's doing alone.
		m_Server.m_CurrentGameTick = Tick;
		pEnt->Tick();
	}

	int NumIDsInUse() const
	{
		// Counts the snapshot ids taken out of 1024. Tests compare the number with a baseline
		// taken earlier, not with a fixed value.
		int Num = 0;
		for(int ID = 0; ID < 1024; ID++)
			Num += m_Server.IsIDInUse(ID);
		return Num;
	}

	// The laser items the client gets, by snapshot id.
	std::map<int, std::vector<int>> Lasers(int SnappingClient)
	{
		// Each item is five integers: x and y of the device, x and y of the beam's other end, and
		// a tick. Looking up an id that was not sent gives an empty vector.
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
	// The cell next to the light sets its full length and the one after it the way that length
	// changes, so all eight lights share the marker 19 and differ in the far cell.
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

	// Seven lights in row 1 and eight in row 10. They come in the order of the map's rows, so
	// indexes 0 to 6 are the turning lights and 7 to 14 the still ones.
	const std::vector<CLight *> vLights = Entities<CLight>();
	ASSERT_EQ(vLights.size(), 15u);
	// Radians: 2, 1 and half a degree one way, none for number 15, then the same the other way.
	const float aAngularSpeeds[] = {0.034906585f, 0.017453292f, 0.008726646f, 0.0f, -0.008726646f, -0.017453292f, -0.034906585f};
	for(int i = 0; i < 7; i++)
	{
		EXPECT_EQ(vLights[i]->m_AngularSpeed, aAngularSpeeds[i]) << "light " << 12 + i;
		EXPECT_EQ(vLights[i]->m_Speed, 0) << "light " << 12 + i;
		EXPECT_EQ(vLights[i]->m_CurveLength, 96) << "light " << 12 + i;
	}
	// Speed and starting length for each far cell. 22 to 24 start at the full 96 and 25 to 27 at
	// 0, with the speeds 1, 3 and 5 in both groups; 28 and 21 leave the light still. So 21, a
	// length marker when next to a light, adds no length from here.
	const int aaLengths[][2] = {{1, 96}, {3, 96}, {5, 96}, {1, 0}, {3, 0}, {5, 0}, {0, 96}, {0, 96}};
	for(int i = 0; i < 8; i++)
	{
		const CLight *pLight = vLights[7 + i];
		EXPECT_EQ(pLight->m_Speed, aaLengths[i][0]) << "far cell " << aFarCells[i];
		EXPECT_EQ(pLight->m_CurveLength, aaLengths[i][1]) << "far cell " << aFarCells[i];
		EXPECT_EQ(pLight->m_Length, 96) << "far cell " << aFarCells[i];
	}

	// Freeze flag, then explosive flag, for the tiles 29 to 32 in order: explosive, freezing,
	// both, neither.
	std::vector<std::vector<int>> vGuns;
	for(const CGun *pGun : Entities<CGun>())
		vGuns.push_back({pGun->m_Freeze, pGun->m_Explosive});
	EXPECT_EQ(vGuns, (std::vector<std::vector<int>>{{0, 1}, {1, 0}, {1, 1}, {0, 0}}));

	// Strength and wall-test flag of each dragger tile, with the race teams served.
	std::map<int, std::set<std::vector<int>>> DraggersAt;
	// Keyed by x, so going through the map visits the tiles from left to right, which is 42 to 47.
	// A tile's draggers stand at one spot and differ in their team.
	for(const CDragger *pDragger : Entities<CDragger>())
		DraggersAt[(int)pDragger->m_Pos.x].insert({(int)pDragger->m_Strength, pDragger->m_LaserBlockTest, pDragger->m_CatchedTeam});
	ASSERT_EQ(DraggersAt.size(), 6u);
	const int aaDraggers[][2] = {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}};
	int Tile = 0;
	for(const auto &Draggers : DraggersAt)
	{
		std::set<std::vector<int>> Wanted;
		// One dragger for every team from 0 up to, but not including, TEAM_SUPER.
		for(int Team = 0; Team < TEAM_SUPER; Team++)
			Wanted.insert({aaDraggers[Tile][0], aaDraggers[Tile][1], Team});
		EXPECT_EQ(Draggers.second, Wanted) << "dragger " << 42 + Tile;
		Tile++;
	}
}

TEST_F(Devices, ARestartBuildsWhatTheResetRemovedOnceInEveryLayer)
{
	CMapBuilder Builder = Arena();
	// In the order of the counts below: light, turret, dragger, door, pickup, projectile.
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
	// One of each from the game, front and switch layers, and for the dragger tiles one per team
	// in each layer. A device left over from before the restart, or built twice, would raise a
	// count.
	const std::vector<size_t> vOnce = {3, 3, 3 * TEAM_SUPER, 3, 3, 3};
	ASSERT_EQ(Counts(), vOnce);
	for(int Restart = 0; Restart < 2; Restart++)
	{
		// Lets the devices run for a while first, so that the restart meets a world in use. The
		// second round would show anything that adds up from one restart to the next.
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
	// SetTile writes to the game layer, so death lies under the cell where the front-layer door
	// starts. The door is still created, as the count of two below shows, but it leaves no
	// stoppers.
	Builder.SetTile(20, 10, TILE_DEATH);
	Builder.AddLayer(MAPLAYER_SWITCH);
	StartMap(Builder);

	const CMapCollision &Collision = m_pGame->m_Collision;
	const auto DoorAt = [&](int x, int y) { return Collision.DoorTileAt(y * ARENA_WIDTH + x); };
	// Marker 19 makes the door 96 units long, three cells past its own, so rows 10 to 13 hold
	// stoppers and row 14 is free.
	for(int y = 10; y <= 13; y++)
		EXPECT_EQ(DoorAt(10, y), TILE_STOPPER_ALL) << "row " << y;
	EXPECT_EQ(DoorAt(10, 14), 0);
	for(int y = 10; y <= 13; y++)
		EXPECT_EQ(DoorAt(20, y), 0) << "over death, row " << y;

	const std::vector<CDoor *> vDoors = Entities<CDoor>();
	ASSERT_EQ(vDoors.size(), 2u);
	// From the centre of cell (10, 10), at 336, down by 96 to 432.
	EXPECT_EQ(vDoors[0]->m_To, vec2(336.0f, 432.0f));

	// Built directly, because the map's markers give no door this short. The world owns it from
	// here on, so the test doesn't delete it.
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
		{"on", 1, true, true},
		{"off", 1, false, false},
		{"no switch states", 0, true, false},
	};
	for(const auto &Case : aCases)
	{
		CMapBuilder Builder = Arena();
		// A door standing upright on the floor, across the way.
		SetSwitchEntity(&Builder, 20, FLOOR_ROW - 1, 49, Case.m_SwitchNumber);
		// The marker's place sets the direction: above the door it makes the door stand up, while
		// the other tests put it below and the door hangs down.
		SetSwitchEntity(&Builder, 20, FLOOR_ROW - 2, 20, Case.m_SwitchNumber);
		StartMap(Builder);
		CCharacter *pChr = Place(0, vec2(18 * 32.0f, STANDING_Y));
		// Number 0 leaves the map without switch states, so there is nothing to set in that case.
		if(Case.m_SwitchNumber)
			SetSwitch(Case.m_SwitchNumber, 0, Case.m_On);
		for(int i = 0; i < 30; i++)
		{
			// Set again before every tick so that friction can't stop the wug. Thirty ticks at 10
			// units are enough to get from x = 576 well past 640, the left edge of the door's
			// column, unless the door holds it.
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
	// Both ends are the same, so the door shows as a point, and the last integer is the tick, 100.
	// On that tick a door switched off through its switch would blink (100 % 50 % 11 is 0) and
	// send zeros; a door without switch states doesn't.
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
		// Two rows below the dragger. The second case moves the wug 128 units down, to row 19, so
		// the wall in row 17 lies between them. Tile 42 has its wall-test flag at 0, yet a solid
		// tile still breaks the beam.
		Builder.SetTile(30, FLOOR_ROW - 3, TILE_SOLID);
		StartMap(Builder);
		CCharacter *pFar = Place(0, Pos + vec2(100.0f, 0.0f), 3);
		CDragger *pDragger = DraggerOf(3);

		// Ticks divisible by 7 are those on which the dragger looks for a target; on the others it
		// goes on pulling the one it has. Tile 42 has strength 1, so each pull adds one unit of
		// velocity towards the dragger: -1 after tick 7, -2 after tick 8.
		TickAt(pDragger, 7);
		EXPECT_EQ(pFar->m_Phys.m_Vel, vec2(-1.0f, 0.0f)) << Case.m_pName;
		TickAt(pDragger, 8);
		EXPECT_EQ(pFar->m_Phys.m_Vel, vec2(-2.0f, 0.0f)) << Case.m_pName;

		// At 50 units this wug is closer than the first one at 100, but tick 14 finds a target
		// already held and does not change it.
		CCharacter *pNear = Place(1, Pos + vec2(0.0f, -50.0f), 3);
		TickAt(pDragger, 14);
		EXPECT_EQ(pFar->m_Phys.m_Vel, vec2(-3.0f, 0.0f)) << Case.m_pName << ": the beam stays";
		EXPECT_EQ(pNear->m_Phys.m_Vel, vec2(0.0f, 0.0f)) << Case.m_pName;

		MoveTo(pFar, Case.m_Away);
		// Tick 15 finds the target out of reach and drops it. Nobody is pulled from then until
		// tick 21, the next one divisible by 7. The near wug is above the dragger and y grows
		// downwards, so its pull is +1.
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
	// Three cells to the side and three up, about 136 units away, so the wug at 100 units is the
	// one the first search takes. This second wug stays in team 3 as the viewer for the snapshot
	// below.
	Place(1, CellCentre(33, FLOOR_ROW - 8), 3);
	CDragger *pDragger = DraggerOf(3);
	TickAt(pDragger, 7);
	ASSERT_EQ(pDragger->TargetID(), 0);

	// Killed and back in the same pool slot, in team 0, before the next search.
	Player(0)->KillCharacter(-2);
	// Back at the very same position, so distance and walls can't tell the new character from the
	// old one. What must break the beam is the change of team.
	CCharacter *pBack = Player(0)->ForceSpawn(Pos);
	ASSERT_EQ(m_pGame->RaceTeamOf(0), 0);
	// The snapshot comes before the dragger's next tick, so no beam may end at the wug even while
	// the dragger has had no chance to drop it. Integers 2 and 3 are the beam's far end.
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
			// Columns 10 to 49, with the dragger at column 30. The farthest wug is 20 cells or
			// about 641 units away, so all forty are within its reach.
			Place(i, vec2((10 + i) * 32.0f + 16.0f, STANDING_Y), 3);
			MakeSolo(i);
		}
	};
	PlaceSoloWugs();
	for(int i = NUM_SOLO; i < CGameContext::MAX_CLIENTS; i++)
	{
		// Fills the remaining slots with spectators. Every client then gets snapshots of the
		// beams, and the loop below can use each player pointer without a null check.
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
			// Twelve rounds of 50 ticks, with a snapshot for every client after each. If beams
			// took new ids for each snapshot or viewer, the count would climb past one per wug,
			// and ids kept over a restart would show in the next baseline check.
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
	// The shot's steps add up to 10 * (1.1^75 - 1), about 12700 units or 397 cells, so the map has
	// to be 410 wide for the shot to end by its age and not at the border.
	StartMap(Arena(410));
	CPlasma *pPlasma = new CPlasma(&m_pGame->m_World, CellCentre(1, 2), vec2(1.0f, 0.0f), false, false, 0);
	vec2 Pos = pPlasma->m_Pos;
	vec2 Vel(1.0f, 0.0f);
	for(int Move = 1; Move <= 75; Move++)
	{
		Tick();
		ASSERT_EQ(Entities<CPlasma>().size(), 1u) << "move " << Move;
		// The shot moves first and speeds up afterwards. The expected values repeat that order
		// with the same float operations, because the comparison is exact and rounding would
		// differ otherwise. 75 moves at 50 ticks a second make one and a half seconds, and the
		// tick after them removes the shot.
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
		// All three wugs stand to the right of the turret at its own height, so every shot must
		// start with the velocity (1, 0). The wug of team 5 is the closest of all and must not
		// take the shot meant for team 3.
		Place(0, Pos + vec2(200.0f, 0.0f), 3);
		Place(1, Pos + vec2(100.0f, 0.0f), 3);
		Place(2, Pos + vec2(50.0f, 0.0f), 5);
		// A solo wug gets a shot besides the one for the nearest of its team: with the far one
		// solo there are two. If the near one is solo it is the nearest already, and there is
		// still just one.
		if(Case.m_Solo >= 0)
			MakeSolo(Case.m_Solo);
		// Switches are kept per team. Turning this one off for team 3 stops even the shot at its
		// solo wug, while team 5 goes on being shot at.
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

TEST_F(Devices, AFreezingTurretShotPassesWugsOfOtherTeams)
{
	CMapBuilder Builder = Arena();
	// Late enough for a freeze: the wugs count as frozen at tick 0.
	StartMap(Builder, 100);
	const vec2 Pos = CellCentre(10, FLOOR_ROW - 1);
	const CCharacter *pOwn = Place(0, Pos + vec2(300.0f, 0.0f), 3);
	const CCharacter *pOther = Place(1, Pos + vec2(100.0f, 0.0f), 5);
	new CPlasma(&m_pGame->m_World, Pos, vec2(1.0f, 0.0f), true, false, 3);
	float LastX = 0.0f;
	for(int i = 0; i < 75 && !Entities<CPlasma>().empty(); i++)
	{
		// Noted before each tick, as the shot is gone after the one in which it hits. By then it
		// covers nearly 30 units a tick, so its last position falls short of the wug at 300; 200
		// leaves room for that and is still well past the other wug at 100.
		LastX = Entities<CPlasma>()[0]->m_Pos.x;
		Tick();
	}
	EXPECT_TRUE(Entities<CPlasma>().empty());
	EXPECT_GT(LastX, Pos.x + 200.0f) << "it went on to the wug of its team";
	EXPECT_GT(pOwn->m_FreezeTicks, 0);
	EXPECT_EQ(pOther->m_FreezeTicks, 0);
}

// Lights

TEST_F(Devices, ALightGrowsShrinksAndTurnsEverySeventhTick)
{
	// A step adds 7 * speed to the length. From 280 at speed 5 that makes 315: the length stops at
	// 288 and 27 is left over. The next step turns round and counts the rest, 288 + 27 - 35 = 280.
	// At the short end 10 - 35 gives 0 with -25 left over, and then 0 - 25 + 35 = 10. Angles wrap
	// at a full turn: 6.2 + 7 * 0.0349 = 6.444, which becomes 0.161.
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
		// 20 is not divisible by 7, so nothing may change; the step comes with tick 21.
		TickAt(pLight, 20);
		EXPECT_EQ(pLight->m_CurveLength, Case.m_CurveLength) << "between steps";
		TickAt(pLight, 21);
		EXPECT_EQ(pLight->m_CurveLength, Case.m_WantCurveLength) << Case.m_CurveLength << " at " << Case.m_Speed;
		EXPECT_EQ(pLight->m_LengthLeft, Case.m_WantLengthLeft) << Case.m_CurveLength << " at " << Case.m_Speed;
		EXPECT_EQ(pLight->m_Speed, Case.m_WantSpeed) << Case.m_CurveLength << " at " << Case.m_Speed;
		EXPECT_NEAR(pLight->m_Rotation, Case.m_WantRotation, 1e-6f) << Case.m_Rotation;
		EXPECT_EQ(pLight->m_EvalTick, 21);
		// Takes the light out at once, so the next case starts with an empty world. The pointer is
		// not valid after RemoveMarked.
		m_pGame->m_World.MarkForRemoval(pLight);
		m_pGame->m_World.RemoveMarked();
	}
}

TEST_F(Devices, ALightFreezesWhoCrossesItUpToTheWallItMeets)
{
	CMapBuilder Builder = Arena();
	SetEntity(&Builder, 30, 5, 15);
	// Marker 21 makes the light 288 long, which without the wall would take it from y = 176 down
	// to 464. The second wug, at 368, is within that length but below the wall, whose top is at
	// 288.
	SetEntity(&Builder, 30, 6, 21);
	Builder.SetTile(30, 9, TILE_SOLID);
	StartMap(Builder);
	const CCharacter *pCrossing = Place(0, CellCentre(30, 7));
	const CCharacter *pBehind = Place(1, CellCentre(30, 11));
	CLight *pLight = Entities<CLight>()[0];
	// Late enough for a freeze: the wugs count as frozen at tick 0.
	TickAt(pLight, 56);
	EXPECT_EQ(pLight->m_CurveLength, 288);
	EXPECT_EQ(pLight->m_To.x, pLight->m_Pos.x);
	EXPECT_GE(pLight->m_To.y, 9 * 32.0f - 1.0f);
	EXPECT_LT(pLight->m_To.y, 9 * 32.0f + 1.0f);
	// A freeze lasts 150 ticks, three seconds.
	EXPECT_EQ(pCrossing->m_FreezeTicks, 150);
	EXPECT_EQ(pBehind->m_FreezeTicks, 0);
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
		// Ticks the pickup alone. The character's own tick would count the freeze down and could
		// change the weapons too.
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
		// The dash is ended for a frozen wug as well, though it keeps the ninja and has it in
		// hand. An unfrozen one loses the ninja and falls back to the hammer, with the gun as the
		// weapon before.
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
		// With every number at 0 the map has a switch layer but no switch states. Each device has
		// to cope with the null pointer that is asserted below.
		SetSwitchEntity(&Builder, 4 * i + 10, FLOOR_ROW - 1, aNumbers[i], 0);
		SetSwitchEntity(&Builder, 4 * i + 10, FLOOR_ROW - 2, 19, 0);
	}
	StartMap(Builder);
	ASSERT_EQ(m_pGame->m_Collision.SwitchStates(), nullptr);
	// Between the dragger and the door. The other client, in team 0, stands on the cell of pickup
	// 8 and is snapped each tick too, so the devices also run for a team they can act on.
	Place(0, CellCentre(20, FLOOR_ROW - 1), TEAM_SUPER);
	Place(1, CellCentre(30, FLOOR_ROW - 1));
	int NumPickups = 0;
	for(int i = 0; i < 100; i++)
	{
		Tick();
		NumPickups += (int)Snap(0, NETOBJTYPE_PICKUP).size();
		SnapAll(1);
	}
	// Two pickups, tiles 6 and 8, in each of 100 snapshots: without a switch they never blink.
	EXPECT_EQ(NumPickups, 200);
	for(const CPlasma *pPlasma : Entities<CPlasma>())
		EXPECT_NE(pPlasma->m_ResponsibleTeam, TEAM_SUPER);
	const CLight *pLight = Entities<CLight>()[0];
	const std::vector<int> Light = Lasers(0)[pLight->GetSnapID()];
	ASSERT_EQ(Light.size(), 5u);
	EXPECT_EQ(Light[0], Light[2]) << "a point for the super team";
	EXPECT_EQ(Light[1], Light[3]) << "a point for the super team";
}

// What clients get

namespace {

const int ONLINE_WIDTH = 80;
const int ONLINE_FLOOR = 12;
const int SPAWN_X = 3;
// Cells of the pickups the tests walk onto, and of those far away.
const int SHOTGUN_X = 8;
const int ARMOR_X = 24;
const int SWITCHED_SHOTGUN_X = 28;
const int HEALTH_X = 32;
const int FAR_PICKUPS_X = 60;

// Runs the same devices against real clients. A test enters its clients, changes the server's
// state in-process, then lets ticks pass and reads what arrived in the client's snapshots and
// messages. One map serves all these tests, with the devices far enough apart to be used one at a
// time.
class DevicesOnline : public CGameFixture
{
protected:
	CMapBuilder BuildMap() const override
	{
		CMapBuilder Builder = FloorMapBuilder(ONLINE_WIDTH, 20, ONLINE_FLOOR);
		SetEntity(&Builder, SPAWN_X, ONLINE_FLOOR - 1, 1);
		// A door of switch 1 hanging down, and two still lights reaching the floor.
		SetSwitchEntity(&Builder, 10, 8, 49, 1);
		SetSwitchEntity(&Builder, 10, 9, 19, 1);
		SetEntity(&Builder, 14, 5, 15);
		SetEntity(&Builder, 14, 6, 21);
		SetSwitchEntity(&Builder, 18, 5, 15, 1);
		SetSwitchEntity(&Builder, 18, 6, 21, 1);
		SetEntity(&Builder, SHOTGUN_X, ONLINE_FLOOR - 1, 8);
		SetEntity(&Builder, ARMOR_X, ONLINE_FLOOR - 1, 6);
		SetSwitchEntity(&Builder, SWITCHED_SHOTGUN_X, ONLINE_FLOOR - 1, 8, 1);
		SetEntity(&Builder, HEALTH_X, ONLINE_FLOOR - 1, 7);
		// Lands in the cells 66 to 71, since the entity number is added to the base column.
		for(int Number = 6; Number <= 11; Number++)
			SetEntity(&Builder, FAR_PICKUPS_X + Number, ONLINE_FLOOR - 1, Number);
		return Builder;
	}

	template<class T>
	std::vector<T *> Entities() const
	{
		return EntitiesOf<T>(m_pGame->m_World);
	}

	// Enters Num clients and waits until each one sees its character.
	void EnterWithCharacters(int Num)
	{
		ASSERT_TRUE(EnterClients(Num));
		// Waits for both sides: the server must have the character and the client's own snapshot
		// must contain it. After the first alone, the client could still lack the items a test is
		// about to read.
		ASSERT_TRUE(StepUntil([&] {
			for(int i = 0; i < Num; i++)
				if(!m_pGame->CharacterOf(i) || !SnapItem(i, NETOBJTYPE_CHARACTER, i))
					return false;
			return true;
		}));
	}

	// The client's character again, standing at the centre of the cell.
	CCharacter *StandAt(int ClientID, int x, int Team = 0)
	{
		// Puts the wug straight onto the cell instead of walking it there. This is a new
		// character, so use the returned pointer and not one taken earlier.
		CCharacter *pChr = m_pGame->m_apPlayers[ClientID]->ForceSpawn(CellCentre(x, ONLINE_FLOOR - 1));
		m_pGame->m_pController->m_Teams.ForceTeam(ClientID, Team);
		return pChr;
	}

	void SetSwitch(int Number, int Team, bool On) { m_pGame->m_Collision.SwitchStates()[Number].m_aStatus[Team] = On; }

	// The item's integers in the client's newest snapshot, empty without it.
	std::vector<int> ItemOf(int Index, int Type, int ID) const
	{
		const int *pData = SnapItem(Index, Type, ID);
		// The validator gives the size in bytes, hence the division by 4. An empty result means
		// the item was not in the snapshot, which the blink tests rely on.
		return pData ? std::vector<int>(pData, pData + CNetProtocolValidator::ObjectSize(Type) / 4) : std::vector<int>();
	}

	// Steps the ticks; calls Check with the tick of every new snapshot the client gets.
	void EverySnapshot(int Index, int Ticks, const std::function<void(int)> &Check)
	{
		int Last = Client(Index)->SnapshotTick();
		for(int i = 0; i < Ticks; i++)
		{
			// A tick may pass without a new snapshot, so Check runs when the client's snapshot
			// tick has changed and no snapshot is looked at twice.
			Pass();
			if(Client(Index)->SnapshotTick() == Last)
				continue;
			Last = Client(Index)->SnapshotTick();
			Check(Last);
		}
	}

	// The items of the type in the client's newest snapshot by id, each as its integers.
	std::map<int, std::vector<int>> ItemsOfType(int Index, int Type) const
	{
		std::map<int, std::vector<int>> Items;
		const CSnapshot *pSnap = Client(Index)->Snapshot();
		for(int i = 0; pSnap && i < pSnap->NumItems(); i++)
		{
			if(pSnap->GetItemType(i) != Type)
				continue;
			const int *pData = pSnap->GetItem(i)->Data();
			Items[pSnap->GetItem(i)->Id()] = std::vector<int>(pData, pData + pSnap->GetItemSize(i) / 4);
		}
		return Items;
	}

	// The sounds the client hears over the ticks, as position and sound.
	std::vector<std::vector<int>> SoundsOver(int Index, int Ticks)
	{
		std::vector<std::vector<int>> vSounds;
		// Collects from every snapshot without removing duplicates, so a sound played twice shows
		// up twice. That is how the tests tell one pickup from repeated ones.
		EverySnapshot(Index, Ticks, [&](int) {
			for(const auto &Sound : ItemsOfType(Index, NETOBJTYPE_SOUNDWORLD))
				vSounds.push_back(Sound.second);
		});
		return vSounds;
	}

	int NumWeaponPickups(int Index) const { return (int)Messages(Index).Of(NETMSGTYPE_SV_WEAPONPICKUP).size(); }
};

} // namespace

TEST_F(DevicesOnline, PickupsShowToEveryClientAtAnyDistance)
{
	EnterWithCharacters(2);
	Settle();
	std::vector<const CPickup *> vFar;
	for(const CPickup *pPickup : Entities<CPickup>())
		if(pPickup->m_Pos.x > FAR_PICKUPS_X * 32.0f)
			vFar.push_back(pPickup);
	ASSERT_EQ(vFar.size(), 6u);
	// The clients' pickup types for the entities 6 to 11; the numbers are not in the same order.
	// Both clients stand near column 3, some 2000 units from these cells.
	const int aNetTypes[] = {1, 0, 3, 2, 5, 4};
	for(int Index = 0; Index < 2; Index++)
	{
		for(int i = 0; i < 6; i++)
		{
			const vec2 Centre = CellCentre(FAR_PICKUPS_X + 6 + i, ONLINE_FLOOR - 1);
			EXPECT_EQ(ItemOf(Index, NETOBJTYPE_PICKUP, vFar[i]->GetSnapID()), (std::vector<int>{(int)Centre.x, (int)Centre.y, aNetTypes[i]}))
				<< "client " << Index << ", entity " << 6 + i;
		}
	}
}

TEST_F(DevicesOnline, ADoorShowsClosedWhileItsSwitchIsOnAndBlinksWhenOff)
{
	EnterWithCharacters(1);
	const int ID = Entities<CDoor>()[0]->GetSnapID();
	SetSwitch(1, 0, true);
	EverySnapshot(0, 50, [&](int Tick) {
		EXPECT_EQ(ItemOf(0, NETOBJTYPE_LASER, ID), (std::vector<int>{336, 272, 336, 368, Tick})) << "on, tick " << Tick;
	});
	SetSwitch(1, 0, false);
	int NumBlinks = 0;
	EverySnapshot(0, 100, [&](int Tick) {
		// Blinks fall on the ticks 0, 11, 22, 33 and 44 of each second. The door then sends zeros
		// for its far end and tick, and between blinks a point at its own position.
		const bool Blink = Tick % 50 % 11 == 0;
		NumBlinks += Blink;
		const std::vector<int> Wanted = Blink ? std::vector<int>{336, 272, 0, 0, 0} : std::vector<int>{336, 272, 336, 272, Tick};
		EXPECT_EQ(ItemOf(0, NETOBJTYPE_LASER, ID), Wanted) << "off, tick " << Tick;
	});
	EXPECT_GE(NumBlinks, 5);
}

TEST_F(DevicesOnline, LightsArePointsForTheSuperTeamAndBlinkWhenSwitchedOff)
{
	EnterWithCharacters(1);
	const std::vector<CLight *> vLights = Entities<CLight>();
	ASSERT_EQ(vLights.size(), 2u);
	const int GameID = vLights[0]->GetSnapID();
	const int SwitchedID = vLights[1]->GetSnapID();
	// Lights work out their end on every seventh tick, so any seven ticks in a row contain one
	// such step and m_To is set afterwards.
	StepTicks(7);
	const std::vector<int> Beam = {464, 176, 464, (int)vLights[0]->m_To.y};
	ASSERT_GE(Beam[3], 380);

	m_pGame->m_pController->m_Teams.ForceTeam(0, TEAM_SUPER);
	EverySnapshot(0, 10, [&](int Tick) {
		for(const int ID : {GameID, SwitchedID})
		{
			const std::vector<int> Light = ItemOf(0, NETOBJTYPE_LASER, ID);
			ASSERT_EQ(Light.size(), 5u) << "tick " << Tick;
			EXPECT_EQ(Light[0], Light[2]) << "tick " << Tick;
			EXPECT_EQ(Light[1], Light[3]) << "tick " << Tick;
		}
	});

	m_pGame->m_pController->m_Teams.ForceTeam(0, 0);
	SetSwitch(1, 0, false);
	EverySnapshot(0, 60, [&](int Tick) {
		const std::vector<int> Light = ItemOf(0, NETOBJTYPE_LASER, GameID);
		ASSERT_EQ(Light.size(), 5u) << "tick " << Tick;
		EXPECT_EQ(std::vector<int>(Light.begin(), Light.begin() + 4), Beam) << "tick " << Tick;
		// The other way round from doors and pickups: a light that is switched off is missing on
		// most ticks and appears on those where tick % 50 % 6 is 0. The light of the game layer
		// has no switch and keeps its full beam.
		EXPECT_EQ(ItemOf(0, NETOBJTYPE_LASER, SwitchedID).empty(), Tick % 50 % 6 != 0) << "switched off, tick " << Tick;
	});
}

TEST_F(DevicesOnline, StandingOnHealthFreezesAgainOncePerSecondWithASound)
{
	enum
	{
		ITEM_AMMO = 17,
	};
	EnterWithCharacters(1);
	StandAt(0, HEALTH_X);
	// A frozen wug's ammo shows the tick its freeze ends.
	std::set<int> FreezeEnds;
	int NumSounds = 0;
	EverySnapshot(0, 110, [&](int) {
		const std::vector<int> Chr = ItemOf(0, NETOBJTYPE_CHARACTER, 0);
		ASSERT_FALSE(Chr.empty());
		FreezeEnds.insert(Chr[ITEM_AMMO]);
		for(const auto &Sound : ItemsOfType(0, NETOBJTYPE_SOUNDWORLD))
			NumSounds += Sound.second[2] == SOUND_PICKUP_HEALTH;
	});
	ASSERT_EQ(FreezeEnds.size(), 3u);
	const std::vector<int> vEnds(FreezeEnds.begin(), FreezeEnds.end());
	// The wug freezes at once, then again after 51 and 102 ticks, which makes three freezes within
	// the 110 watched. Taking 102 off the last freeze tick gives the first, and 150 more its end.
	EXPECT_EQ(vEnds[1] - vEnds[0], 51);
	EXPECT_EQ(vEnds[2] - vEnds[1], 51);
	EXPECT_EQ(vEnds[0], m_pGame->CharacterOf(0)->m_LastFreezeTick - 102 + 150);
	EXPECT_EQ(NumSounds, 3);
}

TEST_F(DevicesOnline, AWeaponPickupGivesWhatIsMissingOrEmptyButNotToAFrozenHolder)
{
	EnterWithCharacters(1);
	ClearMessages();
	CCharacter *pChr = StandAt(0, SHOTGUN_X);
	const vec2 Pickup = CellCentre(SHOTGUN_X, ONLINE_FLOOR - 1);
	const std::vector<int> Sound = {(int)Pickup.x, (int)Pickup.y, SOUND_PICKUP_SHOTGUN};
	// One sound in 20 ticks of standing there: a wug that holds the weapon with ammo gets nothing
	// more.
	EXPECT_EQ(SoundsOver(0, 20), (std::vector<std::vector<int>>{Sound}));
	EXPECT_TRUE(pChr->Slot(CCharacter::WEAPON_SHOTGUN).m_Held);
	EXPECT_EQ(pChr->Slot(CCharacter::WEAPON_SHOTGUN).m_Ammo, -1);
	ASSERT_EQ(NumWeaponPickups(0), 1);
	EXPECT_EQ(Messages(0).Of(NETMSGTYPE_SV_WEAPONPICKUP)[0].Ints(1), std::vector<int>{CCharacter::WEAPON_SHOTGUN});

	// The second argument takes the weapon away. The frozen wug then gets it back with no ammo,
	// and as it now holds the weapon, the empty slot is not filled while the freeze lasts, so
	// there is again a single sound.
	pChr->GiveWeapon(CCharacter::WEAPON_SHOTGUN, true);
	pChr->m_FreezeTicks = 500;
	EXPECT_EQ(SoundsOver(0, 20), (std::vector<std::vector<int>>{Sound}));
	EXPECT_TRUE(pChr->Slot(CCharacter::WEAPON_SHOTGUN).m_Held);
	EXPECT_EQ(pChr->Slot(CCharacter::WEAPON_SHOTGUN).m_Ammo, 0);
	EXPECT_EQ(NumWeaponPickups(0), 2);

	// Thawed, the empty weapon is filled again.
	pChr->m_FreezeTicks = 0;
	EXPECT_EQ(SoundsOver(0, 20), (std::vector<std::vector<int>>{Sound}));
	EXPECT_EQ(pChr->Slot(CCharacter::WEAPON_SHOTGUN).m_Ammo, -1);
	EXPECT_EQ(NumWeaponPickups(0), 3);
}

TEST_F(DevicesOnline, ArmorSoundsOnlyWhenItTakesSomething)
{
	EnterWithCharacters(1);
	CCharacter *pChr = StandAt(0, ARMOR_X);
	pChr->GiveWeapon(CCharacter::WEAPON_LASER);
	const vec2 Armor = CellCentre(ARMOR_X, ONLINE_FLOOR - 1);
	// The wug stays on the armor for all 20 ticks, but after the first touch there is no weapon
	// left to take and so no further sound.
	EXPECT_EQ(SoundsOver(0, 20), (std::vector<std::vector<int>>{{(int)Armor.x, (int)Armor.y, SOUND_PICKUP_ARMOR}}));
	EXPECT_FALSE(pChr->Slot(CCharacter::WEAPON_LASER).m_Held);
}

TEST_F(DevicesOnline, APickupSwitchedOffForTheTeamDoesNothingAndBlinks)
{
	EnterWithCharacters(1);
	ClearMessages();
	CCharacter *pChr = StandAt(0, SWITCHED_SHOTGUN_X, 3);
	// No tick runs between placing the wug and turning the switch off, so the pickup has no chance
	// to be taken first.
	SetSwitch(1, 3, false);
	const CPickup *pPickup = nullptr;
	for(const CPickup *pEach : Entities<CPickup>())
		if(pEach->m_Layer == ENTITYLAYER_SWITCH)
			pPickup = pEach;
	ASSERT_TRUE(pPickup);
	int NumMissing = 0;
	EverySnapshot(0, 100, [&](int Tick) {
		const bool Blink = Tick % 50 % 11 == 0;
		NumMissing += Blink;
		// Missing on the blink ticks and sent on all others, with the same timing as a door that
		// is off.
		EXPECT_EQ(ItemOf(0, NETOBJTYPE_PICKUP, pPickup->GetSnapID()).empty(), Blink) << "tick " << Tick;
	});
	EXPECT_GE(NumMissing, 5);
	EXPECT_FALSE(pChr->Slot(CCharacter::WEAPON_SHOTGUN).m_Held);
	EXPECT_EQ(NumWeaponPickups(0), 0);
}

namespace {

const int TURRET_X = 10;

// An explosive turret on a mover that carries it to the right, and a wug
// standing against a wall, where the spawn is.
class TurretOnline : public DevicesOnline
{
protected:
	CMapBuilder BuildMap() const override
	{
		CMapBuilder Builder = FloorMapBuilder(ONLINE_WIDTH, 20, ONLINE_FLOOR);
		Builder.SetTile(SPAWN_X - 1, ONLINE_FLOOR - 1, TILE_SOLID);
		SetEntity(&Builder, SPAWN_X, ONLINE_FLOOR - 1, 1);
		// The mover takes the cell in the game layer, so the turret goes into the front layer to
		// share it.
		Builder.SetTile(TURRET_X, ONLINE_FLOOR - 1, TILE_MOVER_SLOW, ROTATION_90);
		Builder.SetCell(MAPLAYER_FRONT, TURRET_X, ONLINE_FLOOR - 1, {ENTITY_OFFSET + 29});
		return Builder;
	}
};

} // namespace

TEST_F(TurretOnline, ATurretFiresEverySixteenTicksUntilRconSetsItsRateToZero)
{
	EnterWithCharacters(1);
	const CGun *pGun = Entities<CGun>()[0];
	const int GunID = pGun->GetSnapID();
	// A shot carries the tick it was fired in.
	std::set<int> ShotTicks;
	std::vector<int> vExplosionTicks;
	const auto Record = [&](int Tick) {
		ASSERT_FALSE(ItemOf(0, NETOBJTYPE_LASER, GunID).empty()) << "the turret shows, tick " << Tick;
		// This map has no doors, lights or draggers, so any laser other than the turret's own is a
		// shot. The set keeps each firing tick once, however many snapshots the shot appears in.
		for(const auto &Laser : ItemsOfType(0, NETOBJTYPE_LASER))
			if(Laser.first != GunID)
				ShotTicks.insert(Laser.second[4]);
		if(!ItemsOfType(0, NETOBJTYPE_EXPLOSION).empty())
			vExplosionTicks.push_back(Tick);
	};
	EverySnapshot(0, 100, Record);
	const std::vector<int> vShotTicks(ShotTicks.begin(), ShotTicks.end());
	ASSERT_GE(vShotTicks.size(), 5u);
	for(size_t i = 1; i < vShotTicks.size(); i++)
		EXPECT_EQ(vShotTicks[i] - vShotTicks[i - 1], 16) << "shot " << i;
	ASSERT_FALSE(vExplosionTicks.empty()) << "the first shot hits";
	// The wug is about 224 units away when the turret starts. A shot has covered 10 * (1.1^n - 1)
	// units after n moves, which takes some 33 ticks, well inside the limit of 50.
	EXPECT_GT(vExplosionTicks[0], vShotTicks[0]);
	EXPECT_LT(vExplosionTicks[0], vShotTicks[0] + 50);

	Execute("sv_rcon_password pw");
	Client(0)->RconAuth("pw");
	ASSERT_TRUE(StepUntil([&] { return Client(0)->Rcon().m_Authed; }));
	Client(0)->RconCommand("sv_plasma_per_sec 0");
	ASSERT_TRUE(StepUntil([&] { return g_Config.m_SvPlasmaPerSec == 0; }));
	// Gives the shots already under way time to hit, as they would otherwise be recorded below.
	// The set is cleared afterwards because Record goes on adding to the same one.
	StepTicks(50);
	const float MovedFrom = pGun->m_Pos.x;
	ShotTicks.clear();
	EverySnapshot(0, 100, Record);
	EXPECT_TRUE(ShotTicks.empty());
	EXPECT_GT(pGun->m_Pos.x, MovedFrom) << "it still moves";
}
