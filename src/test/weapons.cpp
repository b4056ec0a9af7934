/*
 * Plays projectiles, lasers and hand weapons tick by tick in a game inside the test process, and
 * then repeats a gun shot and a hammer hit against the real server binary. The in-process tests
 * start a map, put wugs or shots into the world, send inputs, and read the outcome from the
 * objects or from snapshots. Sounds, hits and explosions are events that leave with the snapshot
 * that reads them, so tests take one beforehand to drop old events. The binary is watched through
 * two network clients, whose snapshots arrive with a delay, so those tests wait for a condition
 * rather than count ticks.
 */
#include "game_harness.h"
#include "game_test_helpers.h"
#include "tcp_test_helpers.h"

#include <base/fs.h>

#include <engine/shared/mapitems.h>
#include <game/generated/content.h>
#include <game/mapitems_game.h>
#include <game/server/entities/laser.h>
#include <game/server/entities/projectile.h>

#include <map>

namespace {

// The sizes are in tiles of 32 units: 60 by 40 tiles make 1920 by 1280 units, border included.
const int ARENA_WIDTH = 60;
// The weapon in hand, in the character item.
const int ITEM_WEAPON = 18;
const int ARENA_HEIGHT = 40;

// Half a tile is added to the tile's corner: cell (10, 10) has its centre at (336, 336).
vec2 CellCentre(int x, int y)
{
	return vec2((float)x * 32.0f + 16.0f, (float)y * 32.0f + 16.0f);
}

// An open hall inside a solid border.
CMapBuilder Arena()
{
	CMapBuilder Builder(ARENA_WIDTH, ARENA_HEIGHT);
	for(int x = 0; x < ARENA_WIDTH; x++)
	{
		Builder.SetTile(x, 0, TILE_SOLID);
		Builder.SetTile(x, ARENA_HEIGHT - 1, TILE_SOLID);
	}
	for(int y = 0; y < ARENA_HEIGHT; y++)
	{
		Builder.SetTile(0, y, TILE_SOLID);
		Builder.SetTile(ARENA_WIDTH - 1, y, TILE_SOLID);
	}
	return Builder;
}

// Fills rows 1 to 38; rows 0 and 39 are already solid in the arena's border.
void WallAtColumn(CMapBuilder *pBuilder, int Column)
{
	for(int y = 1; y < ARENA_HEIGHT - 1; y++)
		pBuilder->SetTile(Column, y, TILE_SOLID);
}

// One press of a 6-bit input counter, from released or held.
void Press(int *pCounter)
{
	*pCounter += (*pCounter & 1) ? 2 : 1;
}

// An odd counter means held, an even one released. From 0, a press gives 1, a release 2 and the
// next press 3, while releasing at 2 changes nothing.
void Release(int *pCounter)
{
	if(*pCounter & 1)
		(*pCounter)++;
}

struct CSound
{
	int m_X;
	int m_Y;
	int m_Sound;
};

// Wugs float where they are put: no gravity, so tests place them freely.
class Weapons : public CGameHarness
{
protected:
	// The inputs last between sends, because a press shows as a change of its counter. A test that
	// reset them in the middle would lose the state that Press and Release build on.
	CNetObj_PlayerInput m_aInputs[CGameContext::MAX_CLIENTS] = {};

	void StartArena(const CMapBuilder &Builder = Arena())
	{
		StartMap(Builder);
		Execute("tune gravity 0");
	}

	// A client in the game with a character at Pos, past the first inputs
	// that may not fire.
	CCharacter *Enter(int ClientID, vec2 Pos)
	{
		Join(ClientID);
		Player(ClientID)->ForceSpawn(Pos);
		// With m_TargetY left at 0 the wug aims straight right, which the expected muzzle and hit
		// positions below rely on.
		m_aInputs[ClientID].m_TargetX = 10;
		for(int i = 0; i < 3; i++)
			Send(ClientID);
		return Character(ClientID);
	}

	void Send(int ClientID) { Step(ClientID, m_aInputs[ClientID]); }

	// The input as the network hands it over, without the tick that follows.
	void DirectInput(int ClientID)
	{
		// The game takes the input as plain ints, so the struct is copied into an array of one int
		// for every four bytes.
		int aInput[sizeof(CNetObj_PlayerInput) / 4];
		mem_copy(aInput, &m_aInputs[ClientID], sizeof(aInput));
		m_pGame->ClientDirectInput(ClientID, aInput);
	}

	// Asks for the weapon once the last shot reloaded, and waits for it.
	void Hold(int ClientID, int Weapon)
	{
		while(Character(ClientID)->ReloadTicks() > 0)
			Tick();
		// The wish is the weapon plus one, because 0 stands for no wish. It goes back to 0 below,
		// or later inputs would keep asking for this weapon.
		m_aInputs[ClientID].m_WantedWeapon = Weapon + 1;
		Send(ClientID);
		Send(ClientID);
		m_aInputs[ClientID].m_WantedWeapon = 0;
		Send(ClientID);
		// ASSERT_EQ returns from Hold and not from the test that called it, and it compiles here
		// because Hold returns void.
		ASSERT_EQ(Character(ClientID)->WeaponInHand(), Weapon);
	}

	// Every shot and beam leaves the world; the characters stay.
	void RemoveShots()
	{
		// Marking leaves the lists as they are, so TypeNext can still be followed; the removal
		// comes after both walks.
		for(int Type : {CEntityWorld::ENTTYPE_PROJECTILE, CEntityWorld::ENTTYPE_LASER})
			for(CEntity *pEnt = m_pGame->m_World.FirstOfType(Type); pEnt; pEnt = pEnt->TypeNext())
				m_pGame->m_World.MarkForRemoval(pEnt);
		m_pGame->m_World.RemoveMarked();
	}

	// Takes two ticks, one with fire held and one with it released, and leaves the counter even
	// for the next press.
	void FireOnce(int ClientID)
	{
		Press(&m_aInputs[ClientID].m_Fire);
		Send(ClientID);
		Release(&m_aInputs[ClientID].m_Fire);
		Send(ClientID);
	}

	// The cast is unchecked, so T has to be the class that belongs to Type. The list runs from the
	// newest entity to the oldest, and its pointers last as long as the entities stay in the
	// world.
	template<class T>
	std::vector<T *> Entities(int Type) const
	{
		std::vector<T *> vEnts;
		for(CEntity *pEnt = m_pGame->m_World.FirstOfType(Type); pEnt; pEnt = pEnt->TypeNext())
			vEnts.push_back(static_cast<T *>(pEnt));
		return vEnts;
	}

	// The sounds of the tick as the demo gets them; the events go with it.
	std::vector<CSound> Sounds(int Sound)
	{
		std::vector<CSound> vSounds;
		for(const std::vector<int> &vInts : ItemsOfType(SnapAll(-1), NETOBJTYPE_SOUNDWORLD))
			if(vInts[2] == Sound)
				vSounds.push_back({vInts[0], vInts[1], vInts[2]});
		return vSounds;
	}

	// The constructor enters the shot into the world, where Entities finds it, so tests don't
	// delete what they get. Owner -1 means a shot of nobody, and LifeSpan counts ticks. Explosive
	// shots carry the explosion sound, the others carry -1 for none.
	CProjectile *Shoot(int Type, int Owner, vec2 Pos, vec2 Direction, int LifeSpan, bool Explosive = false)
	{
		return new CProjectile(&m_pGame->m_World, Type, Owner, Pos, Direction, LifeSpan, false, Explosive, 0.0f,
			Explosive ? SOUND_GRENADE_EXPLODE : -1, 0, 0);
	}
};

} // namespace

// Projectiles

TEST_F(Weapons, ShotsFlyTheParabolaOfTheirLaunchZone)
{
	CMapBuilder Builder = Arena();
	Builder.SetCell(MAPLAYER_TUNE, 10, 10, {2, 1});
	StartArena(Builder);
	Execute("tune_zone 2 grenade_speed 500; tune_zone 2 grenade_curvature 4");

	const vec2 InZone = CellCentre(10, 10);
	// The wanted points follow x = speed * time and y = curvature / 10000 * x * x. In zone 2 one
	// second gives x = 500 and y = 4 / 10000 * 250000 = 100. Outside it the grenade rows fit speed
	// 1000 and curvature 7: half a second gives x = 500 and y = 175.
	const struct
	{
		int m_Type;
		vec2 m_From;
		float m_Time;
		vec2 m_Wanted;
	} aRows[] = {
		{CCharacter::WEAPON_GRENADE, vec2(0.0f, 0.0f), 0.5f, vec2(500.0f, 175.0f)},
		{CCharacter::WEAPON_GRENADE, vec2(0.0f, 0.0f), 1.0f, vec2(1000.0f, 700.0f)},
		{CCharacter::WEAPON_GUN, vec2(0.0f, 0.0f), 1.0f, vec2(1400.0f, 0.0f)},
		{CCharacter::WEAPON_GRENADE, InZone, 1.0f, InZone + vec2(500.0f, 100.0f)},
	};
	for(const auto &Row : aRows)
	{
		const CProjectile *pShot = Shoot(Row.m_Type, -1, Row.m_From, vec2(1.0f, 0.0f), 100);
		const vec2 Pos = pShot->GetPos(Row.m_Time);
		EXPECT_FLOAT_EQ(Pos.x, Row.m_Wanted.x) << Row.m_Type << " at " << Row.m_Time;
		EXPECT_FLOAT_EQ(Pos.y, Row.m_Wanted.y) << Row.m_Type << " at " << Row.m_Time;
	}

	// Out of the zone, the grenade still flies with its curve.
	const CProjectile *pZoned = Entities<CProjectile>(CEntityWorld::ENTTYPE_PROJECTILE).front();
	// The front of the list is the newest shot, the grenade from the last row, which started in
	// the zone.
	const vec2 Before = pZoned->GetPos(1.0f);
	// Ten ticks are 0.2 seconds, about 100 units at speed 500, while the edge of the zone's cell
	// is 16 units from the start.
	for(int i = 0; i < 10; i++)
		Tick();
	EXPECT_EQ(pZoned->m_TuneZone, 2);
	EXPECT_EQ(pZoned->GetPos(1.0f), Before);
}

TEST_F(Weapons, AGunPressSnapsItsShotFromTheMuzzle)
{
	StartArena();
	Enter(0, vec2(400.0f, 400.0f));
	const int FireTick = m_Server.Tick();
	Press(&m_aInputs[0].m_Fire);
	Send(0);

	// Both checks read the same snapshot, because taking a second one would find the sound already
	// gone.
	const std::vector<CFakeServer::CItem> vItems = SnapAll(-1);
	const std::vector<std::vector<int>> vShots = ItemsOfType(vItems, NETOBJTYPE_PROJECTILE);
	ASSERT_EQ(vShots.size(), 1u);
	// The shot starts 21 units ahead of the wug at 400. Its direction (1, 0) is sent times 100,
	// and the last number is the tick in which it was fired.
	EXPECT_EQ(vShots[0], (std::vector<int>{421, 400, 100, 0, CCharacter::WEAPON_GUN, FireTick}));
	const std::vector<std::vector<int>> vSounds = ItemsOfType(vItems, NETOBJTYPE_SOUNDWORLD);
	ASSERT_EQ(vSounds.size(), 1u);
	EXPECT_EQ(vSounds[0], (std::vector<int>{400, 400, SOUND_GUN_FIRE}));
}

TEST_F(Weapons, AGrenadeOfLifeZeroExplodesInItsNextTick)
{
	StartArena();
	// Life 0 still lets the shot fly for one tick. At speed 1000 and 50 ticks a second that is 20
	// units, so the explosion and its sound are expected at x = 420.
	Shoot(CCharacter::WEAPON_GRENADE, -1, vec2(400.0f, 400.0f), vec2(1.0f, 0.0f), 0, true);
	Tick();
	const std::vector<CFakeServer::CItem> vItems = SnapAll(-1);
	EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_EXPLOSION), (std::vector<std::vector<int>>{{420, 400}}));
	EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_SOUNDWORLD), (std::vector<std::vector<int>>{{420, 400, SOUND_GRENADE_EXPLODE}}));
	EXPECT_TRUE(Entities<CProjectile>(CEntityWorld::ENTTYPE_PROJECTILE).empty());
	Tick();
	EXPECT_TRUE(ItemsOfType(SnapAll(-1), NETOBJTYPE_EXPLOSION).empty());
}

TEST_F(Weapons, TheShootersDeathTakesItsShotsAlong)
{
	StartArena();
	// A gun shot goes with its shooter under either setting; a grenade stays if the setting is
	// off.
	const struct
	{
		int m_Type;
		int m_DestroyOnDeath;
		bool m_WantStays;
	} aRows[] = {
		{CCharacter::WEAPON_GUN, 1, false},
		{CCharacter::WEAPON_GUN, 0, false},
		{CCharacter::WEAPON_GRENADE, 1, false},
		{CCharacter::WEAPON_GRENADE, 0, true},
	};
	Join(0);
	for(const auto &Row : aRows)
	{
		g_Config.m_SvDestroyBulletsOnDeath = Row.m_DestroyOnDeath;
		// Every row needs a new character, since the row before killed the last one. The shot
		// flies 200 units above it and can't hit it.
		Player(0)->ForceSpawn(vec2(400.0f, 400.0f));
		Shoot(Row.m_Type, 0, vec2(400.0f, 200.0f), vec2(1.0f, 0.0f), 100, Row.m_Type == CCharacter::WEAPON_GRENADE);
		Player(0)->KillCharacter(-1);
		// Drops the events of the death itself, so that the checks below see what the vanishing
		// shot leaves behind, which should be nothing.
		SnapAll(-1);
		Tick();
		const std::vector<CFakeServer::CItem> vItems = SnapAll(-1);
		EXPECT_EQ(!Entities<CProjectile>(CEntityWorld::ENTTYPE_PROJECTILE).empty(), Row.m_WantStays) << Row.m_Type;
		EXPECT_TRUE(ItemsOfType(vItems, NETOBJTYPE_DAMAGE).empty()) << Row.m_Type;
		EXPECT_TRUE(ItemsOfType(vItems, NETOBJTYPE_EXPLOSION).empty()) << Row.m_Type;
		// The grenade of the last row survives and is cleared here; one that survived in an
		// earlier row would be counted in the next.
		RemoveShots();
	}
}

TEST_F(Weapons, APausedWorldHoldsTheShotWhereItIs)
{
	StartArena();
	CProjectile *pShot = Shoot(CCharacter::WEAPON_GUN, -1, vec2(100.0f, 200.0f), vec2(1.0f, 0.0f), 100);
	for(int i = 0; i < 5; i++)
		Tick();
	const int StartTick = pShot->m_StartTick;
	// GetPos takes seconds of flight, so the age in ticks is divided by 50.
	const vec2 Where = pShot->GetPos((float)(m_Server.Tick() - StartTick) / 50.0f);

	// The command is a toggle: the same line further down lets the world run again.
	Execute("pausegame");
	for(int i = 0; i < 10; i++)
		Tick();
	const std::vector<std::vector<int>> vShots = ItemsOfType(SnapAll(-1), NETOBJTYPE_PROJECTILE);
	ASSERT_EQ(vShots.size(), 1u);
	// A paused tick moves the start tick on by one, so the age of the shot, and with it its place
	// on the path, stays the same. After ten paused ticks the start is ten later.
	EXPECT_EQ(vShots[0][5], StartTick + 10);
	Execute("pausegame");
	EXPECT_EQ(pShot->GetPos((float)(m_Server.Tick() - pShot->m_StartTick) / 50.0f), Where);
	Tick();
	EXPECT_EQ(Entities<CProjectile>(CEntityWorld::ENTTYPE_PROJECTILE).size(), 1u);
}

TEST_F(Weapons, ARestartKeepsOnlyTheShotsOfTheMap)
{
	CMapBuilder Builder = Arena();
	Builder.SetTile(5, 5, ENTITY_OFFSET + 34, 8);
	StartArena(Builder);
	// Neither of these comes from the map. Their lives of 100 and -1 tell them from the launcher's
	// shot, which has -2, so the check at the end can name the one that stayed.
	Shoot(CCharacter::WEAPON_GUN, -1, vec2(100.0f, 600.0f), vec2(1.0f, 0.0f), 100);
	Shoot(CCharacter::WEAPON_GRENADE, -1, vec2(100.0f, 700.0f), vec2(1.0f, 0.0f), -1, true);
	Execute("restart");
	Tick();
	const std::vector<CProjectile *> vShots = Entities<CProjectile>(CEntityWorld::ENTTYPE_PROJECTILE);
	ASSERT_EQ(vShots.size(), 1u);
	EXPECT_EQ(vShots[0]->m_LifeSpan, -2);
}

TEST_F(Weapons, AModeOneBounceTurnsBackFromTheWall)
{
	CMapBuilder Builder = Arena();
	WallAtColumn(&Builder, 20);
	StartArena(Builder);
	CProjectile *pShot = new CProjectile(&m_pGame->m_World, CCharacter::WEAPON_SHOTGUN, -1, CellCentre(15, 10), vec2(1.0f, 0.0f), -2,
		true, false, 0.0f, -1, 0, 0);
	pShot->SetBouncing(1);

	for(int i = 0; i < 20 && pShot->m_Direction.x > 0.0f; i++)
	{
		// Next is the age the shot will have after the coming tick. The line it is about to fly is
		// tested against the walls beforehand, so that NewPos is known when the shot turns.
		const int Next = m_Server.Tick() + 1 - pShot->m_StartTick;
		vec2 NewPos;
		m_pGame->m_Collision.IntersectLine(pShot->GetPos((float)(Next - 1) / 50.0f), pShot->GetPos((float)Next / 50.0f), nullptr, &NewPos);
		Tick();
		if(pShot->m_Direction.x > 0.0f)
			continue;
		EXPECT_EQ(pShot->m_Direction, vec2(-1.0f, 0.0f));
		// The shot is set back 4 units from the point found and then one unit along its new
		// direction, 5 units in all. Its start tick is renewed as well, because the path is
		// measured from the turn on.
		EXPECT_EQ(pShot->m_Pos, NewPos - vec2(4.0f, 0.0f) + vec2(-1.0f, 0.0f));
		EXPECT_EQ(pShot->m_StartTick, m_Server.Tick());
	}
	// A shot that never turned would skip the checks in the loop, so this one makes sure that it
	// did.
	EXPECT_LT(pShot->m_Direction.x, 0.0f);
}

TEST_F(Weapons, LaunchersOnTheSwitchLayerKeepTheirSwitch)
{
	CMapBuilder Builder = Arena();
	// The first number of a switch cell is the switch, 7 here and 8 in the next cell, and the
	// shots are expected to carry it in m_Number.
	Builder.SetCell(MAPLAYER_SWITCH, 5, 5, {7, ENTITY_OFFSET + 34, 3});
	Builder.SetCell(MAPLAYER_SWITCH, 7, 5, {8, ENTITY_OFFSET + 33, 11});
	StartArena(Builder);
	const std::vector<CProjectile *> vShots = Entities<CProjectile>(CEntityWorld::ENTTYPE_PROJECTILE);
	ASSERT_EQ(vShots.size(), 2u);
	// Newest first.
	EXPECT_EQ(vShots[1]->m_Direction, vec2(-8.742278e-08f, -1.0f));
	EXPECT_EQ(vShots[1]->m_Bouncing, 2);
	EXPECT_EQ(vShots[1]->m_Number, 7);
	// The tiny y is float rounding in a direction that is meant to point straight left, as is the
	// tiny x of the other shot.
	EXPECT_EQ(vShots[0]->m_Direction, vec2(-1.0f, 1.1924881e-08f));
	EXPECT_EQ(vShots[0]->m_Bouncing, 1);
	EXPECT_EQ(vShots[0]->m_Number, 8);
	for(const CProjectile *pShot : vShots)
		EXPECT_EQ(pShot->m_Layer, ENTITYLAYER_SWITCH);
}

TEST_F(Weapons, SwitchedOffShotsBlinkForTheViewersOwnTeam)
{
	// A freezing and an explosive launcher of switch 1 in a closed box.
	CMapBuilder Builder = Arena();
	for(int i = 2; i <= 8; i++)
	{
		Builder.SetTile(i, 2, TILE_SOLID);
		Builder.SetTile(i, 8, TILE_SOLID);
		Builder.SetTile(2, i, TILE_SOLID);
		Builder.SetTile(8, i, TILE_SOLID);
	}
	Builder.SetCell(MAPLAYER_SWITCH, 4, 5, {1, ENTITY_OFFSET + 34, 0});
	Builder.SetCell(MAPLAYER_SWITCH, 6, 5, {1, ENTITY_OFFSET + 33, 0});
	StartArena(Builder);
	Enter(0, CellCentre(12, 5));
	Join(1);
	// The spectator looks at the same place as client 0, so a difference in what the two see comes
	// from the team and not from the view.
	Player(1)->SetTeam(CGameContext::TEAM_SPECTATORS, false);
	Player(1)->m_ViewPos = CellCentre(12, 5);
	// Turns switch 1 off for team 0, the team of client 0.
	m_pGame->m_Collision.SwitchStates()[1].m_aStatus[0] = false;

	// The rows sample one second of 50 ticks. At 6 just the other shot shows and at 20 just the
	// explosive one, so the two kinds are seen to blink in patterns of their own.
	const struct
	{
		int m_TickInSecond;
		bool m_WantExplosive;
		bool m_WantOther;
	} aRows[] = {
		{0, false, false},
		{2, true, true},
		{6, false, true},
		{7, true, true},
		{20, true, false},
		{40, true, false},
	};
	for(const auto &Row : aRows)
	{
		// Goes to the start of the next second and then to the row's tick in it. From tick 130,
		// the row with 2 waits for (130 / 50 + 1) * 50 + 2 = 152. The target is ahead of the
		// current tick even when that one starts a second.
		TickUntil((m_Server.Tick() / 50 + 1) * 50 + Row.m_TickInSecond);
		int NumExplosive = 0;
		int NumOther = 0;
		for(const CFakeServer::CItem &Item : Snap(0, NETOBJTYPE_PROJECTILE))
		{
			// Explosive shots are drawn as grenades by type alone, so tell them by position.
			const bool Explosive = ItemInts(Item)[0] > (int)CellCentre(5, 5).x;
			(Explosive ? NumExplosive : NumOther)++;
		}
		EXPECT_EQ(NumExplosive, Row.m_WantExplosive ? 1 : 0) << Row.m_TickInSecond;
		EXPECT_EQ(NumOther, Row.m_WantOther ? 1 : 0) << Row.m_TickInSecond;
		EXPECT_EQ(Snap(1, NETOBJTYPE_PROJECTILE).size(), 2u) << "a spectator blinks with nobody's team, " << Row.m_TickInSecond;
	}
}

TEST_F(Weapons, ASwitchShotWithoutSwitchStatesIsOnForEveryTeam)
{
	CMapBuilder Builder = Arena();
	Builder.SetCell(MAPLAYER_SWITCH, 5, 5, {0, ENTITY_OFFSET + 34, 8});
	StartArena(Builder);
	// Switch number 0 makes no switch states, so the pointer is null and the shot has to be judged
	// without looking into them.
	ASSERT_FALSE(m_pGame->m_Collision.SwitchStates());
	Enter(0, CellCentre(5, 7));
	m_pGame->m_pController->m_Teams.m_Core.SetTeam(0, TEAM_SUPER);
	// In the first tick of a second both kinds of switched-off shot are hidden, as the first row
	// of the test above shows, so a shot seen here counts as on.
	TickUntil((m_Server.Tick() / 50 + 1) * 50);
	EXPECT_EQ(Snap(0, NETOBJTYPE_PROJECTILE).size(), 1u);
}

// Lasers

TEST_F(Weapons, ABeamIntoOpenSpaceEndsAtOnce)
{
	StartArena();
	Enter(0, vec2(400.0f, 600.0f));
	const int FireTick = m_Server.Tick();
	new CLaser(&m_pGame->m_World, vec2(100.0f, 100.0f), vec2(1.0f, 0.0f), 800.0f, 0, CCharacter::WEAPON_LASER);
	// The end comes first, then the start, then the tick: 100 + 800 units of reach is 900, well
	// short of the border.
	const std::vector<int> vWanted = {900, 100, 100, 100, FireTick};
	EXPECT_EQ(ItemsOfType(SnapAll(-1), NETOBJTYPE_LASER), (std::vector<std::vector<int>>{vWanted}));
	// The beam can be seen up to seven ticks after the shot and is gone in the eighth.
	TickUntil(FireTick + 7);
	EXPECT_EQ(ItemsOfType(SnapAll(0), NETOBJTYPE_LASER), (std::vector<std::vector<int>>{vWanted}));
	Tick();
	EXPECT_TRUE(ItemsOfType(SnapAll(-1), NETOBJTYPE_LASER).empty());
}

TEST_F(Weapons, WithOneBounceTheSecondWallEndsTheBeam)
{
	CMapBuilder Builder = Arena();
	WallAtColumn(&Builder, 10);
	WallAtColumn(&Builder, 20);
	StartArena(Builder);
	Execute("tune laser_bounce_num 1");
	Enter(0, CellCentre(15, 20));
	// The path to the right wall and back to the left one is 144 + 288 = 432 units, within the
	// reach of 800, so there is room for both hits.
	new CLaser(&m_pGame->m_World, CellCentre(15, 3), vec2(1.0f, 0.0f), 800.0f, 0, CCharacter::WEAPON_LASER);

	std::vector<CSound> vBounces;
	for(int i = 0; i < 30 && !Entities<CLaser>(CEntityWorld::ENTTYPE_LASER).empty(); i++)
	{
		// The sounds are read before the tick, because the constructor already runs the first
		// segment and its bounce sound would be missed otherwise.
		for(const CSound &Sound : Sounds(SOUND_LASER_BOUNCE))
			vBounces.push_back(Sound);
		Tick();
	}
	EXPECT_TRUE(Entities<CLaser>(CEntityWorld::ENTTYPE_LASER).empty());
	ASSERT_EQ(vBounces.size(), 2u);
	EXPECT_NEAR(vBounces[0].m_X, 20 * 32, 4);
	// Column 10 ends at x = 352, the left edge of column 11, and that is the face the returning
	// beam meets.
	EXPECT_NEAR(vBounces[1].m_X, 11 * 32, 4);
}

TEST_F(Weapons, AWeaponTeleporterWithExitsMovesTheNextSegment)
{
	CMapBuilder Builder = Arena();
	Builder.SetCell(MAPLAYER_TELE, 20, 3, {1, TELE_WEAPON});
	Builder.SetCell(MAPLAYER_TELE, 5, 10, {1, TELE_EXIT});
	Builder.SetCell(MAPLAYER_TELE, 20, 5, {2, TELE_WEAPON});
	StartArena(Builder);
	// Any wall ends the beam: a teleport that counted would end it too.
	Execute("tune laser_bounce_num 0");
	Enter(0, CellCentre(15, 20));

	// Row 3 meets teleporter 1, which has an exit at (5, 10). Row 5 meets teleporter 2, which has
	// none, so that beam has to end there.
	const struct
	{
		int m_Row;
		bool m_WantNextSegment;
	} aRows[] = {
		{3, true},
		{5, false},
	};
	for(const auto &Row : aRows)
	{
		const int FireTick = m_Server.Tick();
		new CLaser(&m_pGame->m_World, CellCentre(15, Row.m_Row), vec2(1.0f, 0.0f), 800.0f, 0, CCharacter::WEAPON_LASER);
		EXPECT_EQ(Sounds(SOUND_LASER_BOUNCE).size(), 1u) << Row.m_Row;
		// The next segment starts eight ticks after the shot, the same tick in which a beam with
		// nothing more to do disappears.
		TickUntil(FireTick + 8);
		const std::vector<std::vector<int>> vBeams = ItemsOfType(SnapAll(-1), NETOBJTYPE_LASER);
		if(!Row.m_WantNextSegment)
		{
			EXPECT_TRUE(vBeams.empty()) << Row.m_Row;
			continue;
		}
		ASSERT_EQ(vBeams.size(), 1u);
		const vec2 Exit = CellCentre(5, 10);
		// Numbers 2 and 3 of a laser item are where its segment starts, which is the exit's centre
		// after the teleport.
		EXPECT_EQ(vBeams[0][2], (int)Exit.x);
		EXPECT_EQ(vBeams[0][3], (int)Exit.y);
		EXPECT_EQ(vBeams[0][4], FireTick + 8);
		// The beam has to go before the next row, which expects to find none.
		RemoveShots();
	}
}

TEST_F(Weapons, TheShotgunPullsTheWugItMeetsAndTheRifleThawsIt)
{
	StartArena();
	// The shooter stands 400 units below the line of fire, so the beams meet the other wug alone.
	Enter(0, vec2(400.0f, 800.0f));
	CCharacter *pWug = Enter(1, vec2(600.0f, 400.0f));
	const struct
	{
		int m_Type;
		vec2 m_From;
		vec2 m_WantVel;
		int m_WantFreezeTicks;
	} aRows[] = {
		{CCharacter::WEAPON_SHOTGUN, vec2(400.0f, 400.0f), vec2(-10.0f, 0.0f), 100},
		// Fired from the wug itself, the pull has no direction.
		{CCharacter::WEAPON_SHOTGUN, vec2(600.0f, 400.0f), vec2(0.0f, 0.0f), 100},
		{CCharacter::WEAPON_LASER, vec2(400.0f, 400.0f), vec2(0.0f, 0.0f), 0},
	};
	for(const auto &Row : aRows)
	{
		pWug->m_Phys.m_Vel = vec2(0.0f, 0.0f);
		// Each row starts from a fresh freeze of 2 seconds, or 100 ticks. Without the Unfreeze,
		// the ticks left from the row before would mix into the expected number.
		pWug->Unfreeze();
		ASSERT_TRUE(pWug->Freeze(2));
		// The beam hits inside the constructor, so speed and freeze are checked before a tick can
		// change them. The shotgun pulls back towards its start, hence -10 for a beam coming from
		// the left.
		new CLaser(&m_pGame->m_World, Row.m_From, vec2(1.0f, 0.0f), 800.0f, 0, Row.m_Type);
		EXPECT_EQ(pWug->m_Phys.m_Vel, Row.m_WantVel) << Row.m_Type << " from " << Row.m_From.x;
		EXPECT_EQ(pWug->m_FreezeTicks, Row.m_WantFreezeTicks) << Row.m_Type << " from " << Row.m_From.x;
		RemoveShots();
		// The next freeze may come a second after this one.
		TickUntil(m_Server.Tick() + 50);
	}
}

TEST_F(Weapons, ShotsOfALiveOwnerReachTheDemoAndNothingOfADeadOne)
{
	StartArena();
	Enter(0, vec2(400.0f, 600.0f));
	Enter(1, vec2(500.0f, 600.0f));
	new CLaser(&m_pGame->m_World, vec2(100.0f, 100.0f), vec2(1.0f, 0.0f), 800.0f, 0, CCharacter::WEAPON_LASER);
	g_Config.m_SvDestroyBulletsOnDeath = 0;
	Shoot(CCharacter::WEAPON_GRENADE, 0, vec2(100.0f, 300.0f), vec2(1.0f, 0.0f), 100, true);
	const std::vector<CFakeServer::CItem> vDemo = SnapAll(-1);
	EXPECT_EQ(ItemsOfType(vDemo, NETOBJTYPE_LASER).size(), 1u);
	EXPECT_EQ(ItemsOfType(vDemo, NETOBJTYPE_PROJECTILE).size(), 1u);

	Player(0)->KillCharacter(-1);
	// No tick runs after the death, so it is the snapshot itself that leaves the laser out, for
	// the demo (-1) as well as for the other client.
	for(int SnappingClient : {-1, 1})
	{
		const std::vector<CFakeServer::CItem> vItems = SnapAll(SnappingClient);
		EXPECT_TRUE(ItemsOfType(vItems, NETOBJTYPE_LASER).empty()) << SnappingClient;
		EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_PROJECTILE).size(), 1u) << "a grenade outlives its shooter, " << SnappingClient;
	}
}

// Weapons

TEST_F(Weapons, EachWeaponReloadsByItsFireDelay)
{
	StartArena();
	// Ticks at 50 a second: 25 are half a second and 40 are 0.8 seconds. A hammer that hits
	// somebody reloads for 16 ticks, one that misses for 6.
	const struct
	{
		int m_Weapon;
		bool m_Target;
		int m_WantReload;
	} aRows[] = {
		{CCharacter::WEAPON_HAMMER, false, 6},
		{CCharacter::WEAPON_HAMMER, true, 16},
		{CCharacter::WEAPON_GUN, false, 6},
		{CCharacter::WEAPON_SHOTGUN, false, 25},
		{CCharacter::WEAPON_GRENADE, false, 25},
		{CCharacter::WEAPON_LASER, false, 40},
	};
	CCharacter *pChr = Enter(0, vec2(400.0f, 400.0f));
	for(int Weapon = CCharacter::WEAPON_SHOTGUN; Weapon <= CCharacter::WEAPON_LASER; Weapon++)
		pChr->GiveWeapon(Weapon);
	Join(1);
	for(const auto &Row : aRows)
	{
		Hold(0, Row.m_Weapon);
		// The target comes after Hold and stands 30 units to the right, where the wug aims.
		if(Row.m_Target)
			Player(1)->ForceSpawn(vec2(430.0f, 400.0f));
		Press(&m_aInputs[0].m_Fire);
		// Without a tick in between, the reload is read at its full length, before it starts
		// counting down.
		DirectInput(0);
		EXPECT_EQ(pChr->ReloadTicks(), Row.m_WantReload) << Row.m_Weapon << " " << Row.m_Target;
		Release(&m_aInputs[0].m_Fire);
		Send(0);
		Player(1)->KillCharacter(-1);
	}
}

TEST_F(Weapons, TheHammerPushesAndThawsAtTheEdgeOfItsReach)
{
	StartArena();
	Enter(0, vec2(400.0f, 400.0f));
	Join(1);
	Hold(0, CCharacter::WEAPON_HAMMER);
	// A plain hit ends a freeze of 2 seconds, and the freezing hammer replaces it with one of 150
	// ticks, which is 3 seconds.
	const struct
	{
		int m_FreezeSeconds;
		bool m_FreezeHammer;
		int m_WantFreezeTicks;
	} aRows[] = {
		{0, false, 0},
		{2, false, 0},
		// An endless freeze stays.
		{-1, false, -1},
		{2, true, 150},
	};
	for(const auto &Row : aRows)
	{
		// The shot of the last row is still reloading, and a press made before it is done would
		// not strike.
		while(Character(0)->ReloadTicks() > 0)
			Tick();
		CCharacter *pTarget = Player(1)->ForceSpawn(vec2(440.0f, 400.0f));
		if(Row.m_FreezeSeconds != 0)
		{
			ASSERT_TRUE(pTarget->Freeze(Row.m_FreezeSeconds));
		}
		Character(0)->m_FreezeHammer = Row.m_FreezeHammer;
		// Clears the sounds and effects so far, because the lists below are compared whole and
		// would fail on a leftover.
		SnapAll(-1);
		Press(&m_aInputs[0].m_Fire);
		DirectInput(0);
		EXPECT_EQ(pTarget->m_FreezeTicks, Row.m_WantFreezeTicks) << Row.m_FreezeSeconds << " " << Row.m_FreezeHammer;
		// y grows downwards, so a speed below zero points up.
		EXPECT_LT(pTarget->m_Phys.m_Vel.y, 0.0f) << "pushed up";
		const std::vector<CFakeServer::CItem> vItems = SnapAll(-1);
		// The hit is shown 14 units short of the target's centre at 440.
		EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_HAMMERHIT), (std::vector<std::vector<int>>{{426, 400}}));
		EXPECT_EQ(ItemsOfType(vItems, NETOBJTYPE_SOUNDWORLD), (std::vector<std::vector<int>>{{400, 400, SOUND_HAMMER_FIRE}}));
		Release(&m_aInputs[0].m_Fire);
		Send(0);
	}
}

TEST_F(Weapons, AFrozenWugsPressesOnlyClickOnceASecond)
{
	StartArena();
	CCharacter *pChr = Enter(0, vec2(400.0f, 400.0f));
	const struct
	{
		const char *m_pName;
		int m_Weapon;
		int m_FireSound;
	} aRows[] = {
		{"gun", CCharacter::WEAPON_GUN, SOUND_GUN_FIRE},
		{"ninja that ran out", CCharacter::WEAPON_NINJA, SOUND_NINJA_FIRE},
	};
	for(const auto &Row : aRows)
	{
		if(Row.m_Weapon == CCharacter::WEAPON_NINJA)
		{
			pChr->GiveNinja();
			// The ninja lasts 750 ticks, so ten more make sure that it has run out.
			TickUntil(m_Server.Tick() + 760);
			ASSERT_FALSE(pChr->Slot(CCharacter::WEAPON_NINJA).m_Held);
		}
		// The loop below takes 90 ticks, so 100 keep the wug frozen to its end.
		pChr->m_FreezeTicks = 100;
		pChr->GiveWeapon(Row.m_Weapon);
		// A weapon given during a freeze has no ammo; the thaw at the end of the row brings it to
		// -1.
		EXPECT_EQ(pChr->Slot(Row.m_Weapon).m_Ammo, 0) << Row.m_pName;
		EXPECT_EQ(pChr->WeaponInHand(), Row.m_Weapon) << Row.m_pName;

		int NumClicks = 0;
		int NumShots = 0;
		for(int i = 0; i < 90; i++)
		{
			if(i % 10 == 0)
				Press(&m_aInputs[0].m_Fire);
			else
				Release(&m_aInputs[0].m_Fire);
			Send(0);
			NumClicks += (int)Sounds(SOUND_PLAYER_PAIN_LONG).size();
			NumShots += (int)Sounds(Row.m_FireSound).size();
		}
		// Fire is pressed nine times, at i = 0, 10 and so on up to 80. With one click allowed per
		// 50 ticks, the presses at 0 and 50 are heard.
		EXPECT_EQ(NumClicks, 2) << Row.m_pName;
		EXPECT_EQ(NumShots, 0) << Row.m_pName;
		EXPECT_TRUE(Entities<CProjectile>(CEntityWorld::ENTTYPE_PROJECTILE).empty()) << Row.m_pName;
		ASSERT_TRUE(pChr->Unfreeze());
		EXPECT_EQ(pChr->Slot(Row.m_Weapon).m_Ammo, -1) << Row.m_pName;
	}
}

TEST_F(Weapons, SwitchingWalksTheHeldSlots)
{
	StartArena();
	CCharacter *pChr = Enter(0, vec2(400.0f, 400.0f));
	pChr->GiveWeapon(CCharacter::WEAPON_GRENADE);
	// Slots that aren't held are passed over: next from the gun skips the shotgun and reaches the
	// grenade. Previous from the hammer wraps round to the same grenade.
	const struct
	{
		const char *m_pName;
		int m_From;
		int m_Next;
		int m_Prev;
		int m_Wanted;
		int m_WantInHand;
	} aRows[] = {
		{"next", CCharacter::WEAPON_GUN, 1, 0, 0, CCharacter::WEAPON_GRENADE},
		{"previous", CCharacter::WEAPON_HAMMER, 0, 1, 0, CCharacter::WEAPON_GRENADE},
		{"next, then previous", CCharacter::WEAPON_GUN, 1, 1, 0, CCharacter::WEAPON_GUN},
		{"the laser is not held", CCharacter::WEAPON_GUN, 0, 0, CCharacter::WEAPON_LASER + 1, CCharacter::WEAPON_GUN},
	};
	for(const auto &Row : aRows)
	{
		Hold(0, Row.m_From);
		// Hold may have switched weapons itself; its sound has to go before the count below.
		SnapAll(-1);
		CNetObj_PlayerInput &Input = m_aInputs[0];
		for(int i = 0; i < Row.m_Next; i++)
			Press(&Input.m_NextWeapon);
		for(int i = 0; i < Row.m_Prev; i++)
			Press(&Input.m_PrevWeapon);
		Input.m_WantedWeapon = Row.m_Wanted;
		Send(0);
		Send(0);
		EXPECT_EQ(pChr->WeaponInHand(), Row.m_WantInHand) << Row.m_pName;
		// A next and a previous cancel out before the switch happens, so a row that ends on its
		// first weapon makes no sound.
		EXPECT_EQ(Sounds(SOUND_WEAPON_SWITCH).size(), Row.m_WantInHand == Row.m_From ? 0u : 1u) << Row.m_pName;
		Release(&Input.m_NextWeapon);
		Release(&Input.m_PrevWeapon);
		Input.m_WantedWeapon = 0;
	}

	// With nothing held there is nothing to walk to.
	for(int Weapon : {CCharacter::WEAPON_HAMMER, CCharacter::WEAPON_GUN, CCharacter::WEAPON_GRENADE})
		pChr->GiveWeapon(Weapon, true);
	Press(&m_aInputs[0].m_NextWeapon);
	Send(0);
	Send(0);
	EXPECT_EQ(pChr->WeaponInHand(), CCharacter::WEAPON_GUN);
}

TEST_F(Weapons, TheNinjaHoldsTheHandForFifteenSeconds)
{
	StartArena();
	CCharacter *pChr = Enter(0, vec2(400.0f, 400.0f));
	const int GivenTick = m_Server.Tick();
	pChr->GiveNinja();
	// Fifteen seconds are 750 ticks. The ninja is still in hand at the 750th and gone one tick
	// later, when the weapon from before comes back.
	TickUntil(GivenTick + 750);
	EXPECT_EQ(pChr->WeaponInHand(), CCharacter::WEAPON_NINJA);
	Tick();
	EXPECT_EQ(pChr->WeaponInHand(), CCharacter::WEAPON_GUN);
	EXPECT_FALSE(pChr->Slot(CCharacter::WEAPON_NINJA).m_Held);
}

TEST_F(Weapons, ADashHitsEachWugOnceAndRemembersTheFirstTen)
{
	StartArena();
	Execute("tune player_collision 0");
	CCharacter *pDasher = Enter(0, vec2(400.0f, 400.0f));
	// Twelve wugs held in place on the dash's path, one unit apart.
	std::vector<vec2> vSpots;
	for(int i = 1; i <= 12; i++)
	{
		// The wugs stand at y = 395 to 406, around the dash at y = 400. Since no two share a
		// height, a hit sound's y tells whose hit it was.
		vSpots.push_back(vec2(600.0f, (float)(394 + i)));
		Join(i);
		Player(i)->ForceSpawn(vSpots.back());
	}
	pDasher->GiveNinja();
	// The speed is 5, from 3 and 4, and at an angle to the dash. That lets the last check tell its
	// length, which is kept, from its direction, which is not.
	pDasher->m_Phys.m_Vel = vec2(3.0f, 4.0f);
	SnapAll(-1);
	const int FireTick = m_Server.Tick();
	Press(&m_aInputs[0].m_Fire);
	Send(0);
	EXPECT_EQ(Sounds(SOUND_NINJA_FIRE).size(), 1u);

	std::map<int, int> HitsAtY;
	for(int Tick = FireTick + 2; Tick <= FireTick + 10; Tick++)
	{
		// The loop variable Tick hides the harness method of that name, so the call needs this->.
		this->Tick();
		const std::vector<CSound> vHits = Sounds(SOUND_NINJA_HIT);
		// The first contact hits all twelve. The dash remembers ten of them, so the other two are
		// hit again in each of the next two ticks: ten wugs once and two three times, 16 hits in
		// all.
		const size_t WantHits = Tick == FireTick + 3 ? 12 : Tick == FireTick + 4 || Tick == FireTick + 5 ? 2 : 0;
		EXPECT_EQ(vHits.size(), WantHits) << "tick " << Tick - FireTick;
		for(const CSound &Hit : vHits)
			HitsAtY[Hit.m_Y]++;
		for(int i = 1; i <= 12; i++)
		{
			CCharacter *pWug = Character(i);
			// A hit throws a wug, so all are put back with no speed; otherwise the two that are
			// not remembered could be out of reach for their second and third hit.
			pWug->m_Pos = pWug->m_Phys.m_Pos = vSpots[i - 1];
			pWug->m_Phys.m_Vel = vec2(0.0f, 0.0f);
		}
	}
	ASSERT_EQ(HitsAtY.size(), 12u);
	int NumOnce = 0;
	int NumThrice = 0;
	for(const auto &Hits : HitsAtY)
	{
		NumOnce += Hits.second == 1;
		NumThrice += Hits.second == 3;
	}
	EXPECT_EQ(NumOnce, 10);
	EXPECT_EQ(NumThrice, 2);
	EXPECT_EQ(pDasher->m_Phys.m_Vel, vec2(5.0f, 0.0f)) << "the speed before the dash, along it";
}

TEST_F(Weapons, TheJetpackGunPushesEveryTickWhileFireIsHeld)
{
	StartArena();
	// The push per tick is 400 / 100 / 6.11, about 0.65. The wug aims down, so it is driven up and
	// the change in y is negative.
	const float Push = 400.0f / 100.0f / 6.11f;
	CCharacter *pChr = Enter(0, vec2(400.0f, 400.0f));
	pChr->m_JetpackGun = true;
	m_aInputs[0].m_TargetX = 0;
	m_aInputs[0].m_TargetY = 10;
	for(bool NinjaJetpack : {false, true})
	{
		Player(0)->m_NinjaJetpack = NinjaJetpack;
		pChr->m_Phys.m_Vel = vec2(0.0f, 0.0f);
		Press(&m_aInputs[0].m_Fire);
		// Fire is pressed once and then held, so the counter stays the same for all twenty ticks
		// and the push can't come from new presses.
		for(int i = 0; i < 20; i++)
		{
			const float VelY = pChr->m_Phys.m_Vel.y;
			Send(0);
			EXPECT_NEAR(pChr->m_Phys.m_Vel.y - VelY, -Push, 0.01f) << NinjaJetpack << " tick " << i;
		}
		// With the ninja jetpack the gun pushes without shooting; without it, shots come along
		// with the push.
		EXPECT_EQ(Entities<CProjectile>(CEntityWorld::ENTTYPE_PROJECTILE).empty(), NinjaJetpack);
		Release(&m_aInputs[0].m_Fire);
		Send(0);
		RemoveShots();
	}
}

TEST_F(Weapons, ShotsAreLoggedInDebugMode)
{
	StartArena();
	g_Config.m_Debug = 1;
	g_Config.m_ConsoleOutputLevel = 2;
	Enter(0, vec2(400.0f, 400.0f));
	FireOnce(0);
	// The line names the player by client ID and name, and weapon 1 is the gun, which a new wug
	// has in hand.
	EXPECT_TRUE(m_Log.HasMessage("game", "shot player='0:abc' team=0 weapon=1"));
}

// End to end: the server binary with test clients

namespace {

// The server binary on a floor with two spawn tiles side by side, and two
// test clients in the game: client 0 in slot 0, client 1 in slot 1.
class WeaponsOnServer : public ::testing::Test
{
protected:
	// Members are destroyed from the last to the first, so the clients go before the logs they are
	// hooked to, and the home directory goes after the server that runs from it.
	CTempDir m_Home;
	std::unique_ptr<CChildProcess> m_pServer;
	CGameMessageLog m_aLogs[2];
	std::unique_ptr<CTestClient> m_apClients[2];
	// The clients that Pump keeps running, added once they have started to connect. The pointers
	// are borrowed from m_apClients.
	std::vector<CTestClient *> m_vpClients;

	void SetUp() override
	{
		NetTestInit();
		const std::string Maps = m_Home.File("data/Quillmoor/maps");
		ASSERT_EQ(fs_make_dir_recursive(Maps.c_str()), 0);
		CMapBuilder Builder = FloorMapBuilder(16, 8, 7);
		// Neighbouring cells put the wugs 32 units apart, close enough for the hammer test.
		Builder.SetTile(3, 6, ENTITY_OFFSET + 1);
		Builder.SetTile(4, 6, ENTITY_OFFSET + 1);
		ASSERT_TRUE(Builder.SaveToPath((Maps + "/weapons.map").c_str()));

		const int Port = FreeUdpPort();
		m_pServer = std::make_unique<CChildProcess>(
			ServerCommand(m_Home, "'sv_port " + std::to_string(Port) + "' 'sv_register 0' 'sv_map weapons'"));
		// Connecting starts after the server has printed its version line, so no client calls a
		// process that is still loading.
		ASSERT_TRUE(m_pServer->WaitFor("[server]: version ", 10000)) << m_pServer->Output();
		NETADDR Addr = TestAddr("127.0.0.1");
		Addr.port = (uint16_t)Port;
		for(int i = 0; i < 2; i++)
		{
			m_apClients[i] = std::make_unique<CTestClient>();
			CTestClient *pClient = m_apClients[i].get();
			pClient->SetInfo("0.7 802f1be60a05665f", "", 0x0703);
			pClient->SetHooks(&m_aLogs[i]);
			for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
				pClient->SetStaticsize(Type, CNetProtocolValidator::ObjectSize(Type));
			const NETBINDADDR Bind = TestBindAddr("127.0.0.1");
			ASSERT_TRUE(pClient->Open(&Bind));
			ASSERT_TRUE(pClient->Connect(&Addr));
			m_vpClients.push_back(pClient);
			// One after the other, so that the slots follow the order.
			ASSERT_TRUE(Pump([&] { return pClient->State() == CTestClient::STATE_INGAME; })) << m_pServer->Output();
		}
		// Being in the game does not yet mean that a character is in the snapshot, so this waits
		// until client 1 sees both wugs.
		ASSERT_TRUE(Pump([&] { return Character(1, 0).size() && Character(1, 1).size(); })) << m_pServer->Output();
	}

	void TearDown() override
	{
		// TearDown also runs when an ASSERT in SetUp failed, possibly before there was a server.
		if(m_pServer)
			m_pServer->Stop();
	}

	// Keeps the clients' connections going until Done holds, and returns false after the timeout.
	// Done is asked before the first update, so a condition that already holds costs no time.
	bool Pump(const std::function<bool()> &Done, int TimeoutMs = 10000)
	{
		const int64_t End = time_ticks() + time_ticks_per_second() * TimeoutMs / 1000;
		while(!Done())
		{
			if(time_ticks() > End)
				return false;
			for(CTestClient *pClient : m_vpClients)
				pClient->Update();
			thread_sleep_ms(2);
		}
		return true;
	}

	void SetInput(int Index, const CNetObj_PlayerInput &Input)
	{
		m_apClients[Index]->SetInput(reinterpret_cast<const int *>(&Input), sizeof(Input) / 4);
	}

	// The items of the type in the client's newest snapshot.
	std::vector<std::vector<int>> ItemsSeen(int Index, int Type) const
	{
		std::vector<std::vector<int>> vItems;
		// There is no snapshot before the first one arrives; the loop condition turns that into an
		// empty list.
		const CSnapshot *pSnap = m_apClients[Index]->Snapshot();
		for(int i = 0; pSnap && i < pSnap->NumItems(); i++)
		{
			if(pSnap->GetItemType(i) != Type)
				continue;
			const int *pData = pSnap->GetItem(i)->Data();
			vItems.emplace_back(pData, pData + pSnap->GetItemSize(i) / 4);
		}
		return vItems;
	}

	// An empty result means that there is no snapshot yet or that the character isn't in it, so
	// callers that wait for one check the size before they index.
	std::vector<int> Character(int Index, int ClientID) const
	{
		const CSnapshot *pSnap = m_apClients[Index]->Snapshot();
		const int Item = pSnap ? pSnap->GetItemIndex(NETOBJTYPE_CHARACTER, ClientID) : -1;
		if(Item < 0)
			return {};
		const int *pData = pSnap->GetItem(Item)->Data();
		return std::vector<int>(pData, pData + pSnap->GetItemSize(Item) / 4);
	}

	// Waits past the first inputs of a new character, which may not fire.
	void Aim(int TargetX, int TargetY, int WantedWeapon = 0)
	{
		CNetObj_PlayerInput Input = {};
		Input.m_TargetX = TargetX;
		Input.m_TargetY = TargetY;
		Input.m_WantedWeapon = WantedWeapon;
		SetInput(0, Input);
		// The condition never holds, so this simply keeps both clients running for 200 ms, about
		// ten ticks, and the false it returns is of no interest.
		Pump([] { return false; }, 200);
	}

	void Fire(int TargetX, int TargetY)
	{
		// The counter goes from the 0 that Aim sent to 1, which is a single press that stays held.
		// Aim has to come first, for the wait and for that 0.
		CNetObj_PlayerInput Input = {};
		Input.m_TargetX = TargetX;
		Input.m_TargetY = TargetY;
		Input.m_Fire = 1;
		SetInput(0, Input);
	}
};

} // namespace

TEST_F(WeaponsOnServer, AGunShotReachesTheOtherClient)
{
	// Up, away from the other wug.
	Aim(0, -10);
	Fire(0, -10);
	ASSERT_TRUE(Pump([&] { return !ItemsSeen(1, NETOBJTYPE_PROJECTILE).empty(); })) << m_pServer->Output();
	const std::vector<int> vShot = ItemsSeen(1, NETOBJTYPE_PROJECTILE)[0];
	EXPECT_EQ(vShot[2], 0);
	// The direction is sent times 100 and y grows downwards, so straight up reads as 0 and -100.
	EXPECT_EQ(vShot[3], -100);
	EXPECT_EQ(vShot[4], CCharacter::WEAPON_GUN);
}

TEST_F(WeaponsOnServer, AHammerHitsTheWugNextToIt)
{
	// Which wug got which spawn tile is not fixed by the slots, so the side to strike at is taken
	// from the two x positions.
	const int Towards = Character(0, 1)[1] > Character(0, 0)[1] ? 10 : -10;
	Aim(Towards, 0, CCharacter::WEAPON_HAMMER + 1);
	ASSERT_TRUE(Pump([&] { return Character(0, 0).size() && Character(0, 0)[ITEM_WEAPON] == CCharacter::WEAPON_HAMMER; }));
	// Aims again without the weapon wish, so that the press that follows is the one thing that
	// changes.
	Aim(Towards, 0);
	Fire(Towards, 0);
	ASSERT_TRUE(Pump([&] { return !ItemsSeen(1, NETOBJTYPE_HAMMERHIT).empty(); })) << m_pServer->Output();
}
