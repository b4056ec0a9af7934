/*
 * Checks that the game controller turns map tiles into the right entities, teleporter exits and
 * spawn points, and that it applies the rules for spawning, joining and idling to players. Each
 * test builds a small map, starts it through the harness and then reads fields of the live game or
 * the records of the fake server. Time moves when a test ticks, so tests about deadlines stop just
 * before the deciding tick and look again after it. Where rows of a table would leave players or
 * characters behind, the map is started anew for each row.
 */
#include "game_harness.h"

#include <engine/shared/mapitems.h>
#include <game/mapitems_game.h>
#include <game/server/entities/door.h>
#include <game/server/entities/dragger.h>
#include <game/server/entities/gun.h>
#include <game/server/entities/light.h>
#include <game/server/entities/pickup.h>
#include <game/server/entities/projectile.h>

#include <map>

namespace {

const int MAP_SIZE = 30;

// Tests pass the bare entity number; the offset that sets entities apart from plain tiles is added
// here. Flags carry the tile's rotation, which matters to entities with a direction.
void SetEntity(CMapBuilder *pBuilder, int x, int y, int Number, int Flags = 0)
{
	pBuilder->SetTile(x, y, ENTITY_OFFSET + Number, Flags);
}

class GameController : public CGameHarness
{
protected:
	// Several classes share one type list (doors, lights, guns and draggers are all read from the
	// laser list), so the cast picks out the wanted class and drops the rest.
	template<class T>
	std::vector<const T *> Entities(int Type) const
	{
		std::vector<const T *> vEnts;
		// Inserting at the front reverses the world's list. The tests index the result by tile
		// order, so appending instead would turn their expectations around.
		for(const CEntity *pEnt = m_pGame->m_World.FirstOfType(Type); pEnt; pEnt = pEnt->TypeNext())
			if(const T *pWanted = dynamic_cast<const T *>(pEnt))
				vEnts.insert(vEnts.begin(), pWanted);
		return vEnts;
	}

	// A character without a player standing at the position.
	void PlaceCharacter(int ClientID, vec2 Pos)
	{
		// The ID goes both to the class's own operator new and to the constructor. No player is
		// told about this character; it just occupies its spot in the world, which is what the
		// spawn search looks at.
		CCharacter *pChr = new(ClientID) CCharacter(&m_pGame->m_World, ClientID, &m_pGame->m_pController->m_Teams.m_Core);
		pChr->m_Pos = Pos;
		m_pGame->m_World.Insert(pChr);
	}
};

} // namespace

// Map entities

TEST_F(GameController, MapBulletsTakeTheirDirectionAndBounceFromTheTileFlags)
{
	CMapBuilder Builder(MAP_SIZE, MAP_SIZE);
	// As the table below expects, flags 8 fly right, 0 down, 3 up and 11 left. Horizontal flight
	// gives bouncing 1 and vertical flight 2, whichever of the two entity numbers is used.
	SetEntity(&Builder, 2, 2, 33, 8);
	SetEntity(&Builder, 4, 2, 34, 0);
	SetEntity(&Builder, 6, 2, 34, 3);
	SetEntity(&Builder, 8, 2, 33, 11);
	StartMap(Builder);

	const struct
	{
		// The tiny components are what sine and cosine leave at quarter turns in single precision.
		// They are spelled out because the vectors are compared for equality.
		vec2 m_Direction;
		bool m_Explosive;
		int m_Sound;
		int m_Bouncing;
	} aWanted[] = {
		{vec2(1.0f, -4.371139e-08f), true, -1, 1},
		{vec2(0.0f, 1.0f), false, 6, 2},
		{vec2(-8.742278e-08f, -1.0f), false, 6, 2},
		{vec2(-1.0f, 1.1924881e-08f), true, -1, 1},
	};
	const std::vector<const CProjectile *> vBullets = Entities<CProjectile>(CEntityWorld::ENTTYPE_PROJECTILE);
	ASSERT_EQ(vBullets.size(), 4u);
	for(size_t i = 0; i < vBullets.size(); i++)
	{
		const CProjectile *pBullet = vBullets[i];
		// The bullets sit in columns 2, 4, 6 and 8 of row 2, and a cell centre is 32 * cell + 16.
		// For i = 0 that is x = 2 * 32 + 16 = 80.
		EXPECT_EQ(pBullet->m_Pos, vec2(16.0f + 64.0f * (i + 1), 80.0f)) << i;
		EXPECT_EQ(pBullet->m_Type, 2) << i;
		EXPECT_EQ(pBullet->m_Owner, -1) << i;
		EXPECT_EQ(pBullet->m_Direction, aWanted[i].m_Direction) << i;
		EXPECT_EQ(pBullet->m_LifeSpan, -2) << i;
		EXPECT_TRUE(pBullet->m_Freeze) << i;
		EXPECT_EQ(pBullet->m_Explosive, aWanted[i].m_Explosive) << i;
		EXPECT_EQ(pBullet->m_Force, 0.0f) << i;
		EXPECT_EQ(pBullet->m_SoundImpact, aWanted[i].m_Sound) << i;
		EXPECT_EQ(pBullet->m_Bouncing, aWanted[i].m_Bouncing) << i;
		EXPECT_EQ(pBullet->m_Layer, 0) << i;
	}

	// The setting is read when the bullets are created, so the map is started again. The first
	// bullet had impact sound -1 before.
	g_Config.m_SvShotgunBulletSound = 1;
	StartMap(Builder);
	EXPECT_EQ(Entities<CProjectile>(CEntityWorld::ENTTYPE_PROJECTILE)[0]->m_SoundImpact, 6);
}

TEST_F(GameController, DoorsAndLightsGoAlongTheirLengthMarkers)
{
	CMapBuilder Builder(MAP_SIZE, MAP_SIZE);
	// One door tile with a marker below it and one to its right makes two doors, both starting at
	// the door tile. Marker 20 stands for a length of 192, or six cells.
	SetEntity(&Builder, 10, 10, 49);
	SetEntity(&Builder, 10, 11, 20);
	SetEntity(&Builder, 11, 10, 20);
	// The light's length marker lies diagonally next to it and the marker for its changing length
	// one cell further out on the same line. Marker 19 gives 96; marker 25 gives speed 1 and a
	// start at length 0.
	SetEntity(&Builder, 20, 20, 12);
	SetEntity(&Builder, 21, 19, 19);
	SetEntity(&Builder, 22, 18, 25);
	// A light on the switch layer, turning the other way at full length.
	Builder.SetCell(MAPLAYER_SWITCH, 5, 20, {7, ENTITY_OFFSET + 18});
	// The markers of this light run to the left and lie on the switch layer as well. Marker 21
	// gives 288, and marker 24 gives speed 5 and a start at the full length.
	Builder.SetCell(MAPLAYER_SWITCH, 4, 20, {0, ENTITY_OFFSET + 21});
	Builder.SetCell(MAPLAYER_SWITCH, 3, 20, {0, ENTITY_OFFSET + 24});
	StartMap(Builder);

	const std::vector<const CDoor *> vDoors = Entities<CDoor>(CEntityWorld::ENTTYPE_LASER);
	ASSERT_EQ(vDoors.size(), 2u);
	for(const CDoor *pDoor : vDoors)
	{
		EXPECT_EQ(pDoor->m_Pos, vec2(336.0f, 336.0f));
		EXPECT_EQ(pDoor->m_Length, 192);
		EXPECT_EQ(pDoor->m_Number, 0);
	}
	// The marker below comes first and the one to the right second, so the order of the two doors
	// is part of the check.
	EXPECT_EQ(vDoors[0]->m_Direction, vec2(0.0f, 1.0f));
	EXPECT_EQ(vDoors[1]->m_Direction, vec2(1.0f, -4.371139e-08f));

	const std::vector<const CLight *> vLights = Entities<CLight>(CEntityWorld::ENTTYPE_LASER);
	ASSERT_EQ(vLights.size(), 2u);
	const CLight *pSwitched = vLights[0];
	EXPECT_EQ(pSwitched->m_Pos, vec2(176.0f, 656.0f));
	// The angle is measured so that its sine is x and its cosine is y. Three quarters of a turn
	// gives (-1, 0), which is left, towards the marker.
	EXPECT_EQ(pSwitched->m_Rotation, 4.712389f);
	EXPECT_EQ(pSwitched->m_Length, 288);
	EXPECT_EQ(pSwitched->m_AngularSpeed, -0.034906585f);
	EXPECT_EQ(pSwitched->m_Speed, 5);
	EXPECT_EQ(pSwitched->m_CurveLength, 288);
	EXPECT_EQ(pSwitched->m_Layer, ENTITYLAYER_SWITCH);
	EXPECT_EQ(pSwitched->m_Number, 7);
	const CLight *pLight = vLights[1];
	EXPECT_EQ(pLight->m_Pos, vec2(656.0f, 656.0f));
	// 3/4 pi has a positive sine and a negative cosine, so the light points right and up, to the
	// marker at (21, 19).
	EXPECT_EQ(pLight->m_Rotation, 2.3561945f);
	EXPECT_EQ(pLight->m_Length, 96);
	EXPECT_EQ(pLight->m_AngularSpeed, 0.034906585f);
	EXPECT_EQ(pLight->m_Speed, 1);
	EXPECT_EQ(pLight->m_CurveLength, 0);
	EXPECT_EQ(pLight->m_Layer, ENTITYLAYER_GAME);
}

TEST_F(GameController, PickupsTurretsAndDraggersComeFromTheirTiles)
{
	CMapBuilder Builder(MAP_SIZE, MAP_SIZE);
	// Columns follow the entity numbers, so the n-th pair expected below belongs to number 6 + n,
	// counting from 0: number 8 gives {2, 2}.
	for(int Number = 6; Number <= 11; Number++)
		SetEntity(&Builder, Number, 2, Number);
	for(int Number = 29; Number <= 32; Number++)
		SetEntity(&Builder, Number - 20, 5, Number);
	SetEntity(&Builder, 2, 8, 43);
	Builder.SetCell(MAPLAYER_FRONT, 4, 8, {ENTITY_OFFSET + 47});
	StartMap(Builder);

	std::vector<std::vector<int>> vPickups;
	for(const CPickup *pPickup : Entities<CPickup>(CEntityWorld::ENTTYPE_PICKUP))
		vPickups.push_back({pPickup->m_Type, pPickup->m_Subtype});
	EXPECT_EQ(vPickups, (std::vector<std::vector<int>>{{1, 0}, {0, 0}, {2, 2}, {2, 3}, {3, 5}, {2, 4}}));

	std::vector<std::vector<int>> vGuns;
	for(const CGun *pGun : Entities<CGun>(CEntityWorld::ENTTYPE_LASER))
		vGuns.push_back({pGun->m_Freeze, pGun->m_Explosive});
	// The four turret numbers cover the four combinations of freezing and exploding; number 29,
	// for example, only explodes.
	EXPECT_EQ(vGuns, (std::vector<std::vector<int>>{{0, 1}, {1, 0}, {1, 1}, {0, 0}}));

	// Strength, laser-block flag and layer, with the teams served.
	std::map<std::vector<int>, std::vector<int>> TeamsOf;
	// One dragger tile makes a dragger for each of the 64 teams. Grouping by the other properties
	// shows that no team is missing or doubled, and since the order of creation is kept, the teams
	// must come in ascending order.
	for(const CDragger *pDragger : Entities<CDragger>(CEntityWorld::ENTTYPE_LASER))
		TeamsOf[{(int)pDragger->m_Strength, pDragger->m_LaserBlockTest, pDragger->m_Layer}].push_back(pDragger->m_CatchedTeam);
	std::vector<int> vAllTeams;
	for(int Team = 0; Team < 64; Team++)
		vAllTeams.push_back(Team);
	EXPECT_EQ(TeamsOf, (std::map<std::vector<int>, std::vector<int>>{{{2, 0, 0}, vAllTeams}, {{3, 1, 1}, vAllTeams}}));
}

TEST_F(GameController, TeleporterExitsAreCollectedInRowOrder)
{
	CMapBuilder Builder(MAP_SIZE, MAP_SIZE);
	// Exits are stored under their number minus one, so number 3 lands at key 2. Cell (2, 1) comes
	// before (0, 2) because rows are read from the top, even though its column is greater.
	Builder.SetCell(MAPLAYER_TELE, 2, 1, {3, TELE_EXIT});
	Builder.SetCell(MAPLAYER_TELE, 0, 2, {3, TELE_EXIT});
	Builder.SetCell(MAPLAYER_TELE, 5, 5, {1, TELE_CHECKPOINT_EXIT});
	// Neither an entry nor an exit with number 0 may show up in the two collections.
	Builder.SetCell(MAPLAYER_TELE, 7, 7, {2, TELE_ENTRY});
	Builder.SetCell(MAPLAYER_TELE, 8, 8, {0, TELE_EXIT});
	StartMap(Builder);
	const CGameControllerFenrak *pController = m_pGame->m_pController.get();
	EXPECT_EQ(pController->m_TeleExits, (CTeleOuts{{2, {vec2(80.0f, 48.0f), vec2(16.0f, 80.0f)}}}));
	EXPECT_EQ(pController->m_CheckpointTeleExits, (CTeleOuts{{0, {vec2(176.0f, 176.0f)}}}));
}

// Spawning

TEST_F(GameController, SpawnSearch)
{
	// The kind is counted from 0 and becomes entity number 1 + kind on the map.
	struct CSpawnTile
	{
		int m_X, m_Y, m_Kind;
	};
	const struct
	{
		const char *m_pName;
		std::vector<CSpawnTile> m_vSpawns;
		std::vector<vec2> m_vSolid; // cells
		std::vector<vec2> m_vCharacters;
		bool m_WantSpawn;
		// When no spot is found the position is still written, as (100, 100). In the second row
		// the character at x = 600 is 56 from one spawn and 424 from the other, so the one at 176
		// wins.
		vec2 m_WantPos;
	} aRows[] = {
		{"the free spawn of two", {{5, 5, 0}, {20, 5, 0}}, {}, {vec2(176.0f, 176.0f)}, true, vec2(656.0f, 176.0f)},
		{"the farther of two", {{5, 5, 0}, {20, 5, 0}}, {}, {vec2(600.0f, 176.0f)}, true, vec2(176.0f, 176.0f)},
		{"kinds 1 and 2 are never chosen", {{5, 5, 1}, {20, 5, 2}}, {}, {}, false, vec2(100.0f, 100.0f)},
		{"the cell to the left", {{5, 5, 0}}, {}, {vec2(176.0f, 176.0f)}, true, vec2(144.0f, 176.0f)},
		{"above when the left is solid", {{5, 5, 0}}, {vec2(4, 5)}, {vec2(176.0f, 176.0f)}, true, vec2(176.0f, 144.0f)},
		{"every spot taken", {{5, 5, 0}}, {vec2(4, 5), vec2(5, 4), vec2(6, 5), vec2(5, 6)}, {vec2(176.0f, 176.0f)}, false, vec2(100.0f, 100.0f)},
	};
	for(const auto &Row : aRows)
	{
		CMapBuilder Builder(MAP_SIZE, MAP_SIZE);
		for(const CSpawnTile &Spawn : Row.m_vSpawns)
			SetEntity(&Builder, Spawn.m_X, Spawn.m_Y, 1 + Spawn.m_Kind);
		for(const vec2 &Cell : Row.m_vSolid)
			Builder.SetTile((int)Cell.x, (int)Cell.y, TILE_SOLID);
		StartMap(Builder);
		// Characters are placed after the map has started, since they are inserted into the world
		// it sets up.
		for(size_t i = 0; i < Row.m_vCharacters.size(); i++)
			PlaceCharacter((int)i, Row.m_vCharacters[i]);
		vec2 Pos(0.0f, 0.0f);
		EXPECT_EQ(m_pGame->m_pController->CanSpawn(0, &Pos), Row.m_WantSpawn) << Row.m_pName;
		EXPECT_EQ(Pos, Row.m_WantPos) << Row.m_pName;
		// Team -1, the spectators, gets no spawn whatever the map offers.
		EXPECT_FALSE(m_pGame->m_pController->CanSpawn(-1, &Pos)) << Row.m_pName;
	}
}

TEST_F(GameController, SpawnTilesBeyondSixtyFourOfAKindAreIgnored)
{
	CMapBuilder Builder(MAP_SIZE, MAP_SIZE);
	// The 65 tiles fill rows 2 and 3 and five cells of row 4, so the last one read, at (4, 4), is
	// the one dropped.
	for(int i = 0; i < 65; i++)
		SetEntity(&Builder, i % MAP_SIZE, 2 + i / MAP_SIZE, 1);
	StartMap(Builder);
	EXPECT_EQ(m_pGame->m_pController->NumSpawnPoints(0), 64);
	EXPECT_EQ(m_pGame->m_pController->NumSpawnPoints(1), 0);
	vec2 Pos;
	ASSERT_TRUE(m_pGame->m_pController->CanSpawn(0, &Pos));
	// With no characters about, the first tile read is taken: cell (0, 2).
	EXPECT_EQ(Pos, vec2(16.0f, 80.0f));
}

// Snapshot

TEST_F(GameController, GameDataStartsAtTheRaceOfTheCharacterWatched)
{
	CMapBuilder Builder(MAP_SIZE, MAP_SIZE);
	SetEntity(&Builder, 5, 5, 1);
	SetEntity(&Builder, 20, 5, 1);
	StartMap(Builder, 123);
	Join(0);
	Join(1);
	Join(2);
	// Joining at tick 123 and waiting a second means the characters are there by 200.
	TickUntil(200);
	ASSERT_TRUE(Character(0) && Character(1));
	// The race is set by hand, so just this character has a start tick that differs from the map's
	// 123.
	Character(1)->m_RaceState = 1;
	Character(1)->m_RaceStartTick = 170;
	Player(2)->SetTeam(-1, false);

	const struct
	{
		int m_SnappingClient;
		int m_Follows;
		int m_WantStartTick;
	} aRows[] = {
		{0, -1, 123},
		{1, -1, 170},
		{-1, -1, 123},
		{2, -1, 123},
		{2, 1, 170},
		{2, 0, 123},
	};
	for(const auto &Row : aRows)
	{
		if(Row.m_Follows != -1)
		{
			ASSERT_TRUE(Player(2)->SetSpectating(CPlayer::SPEC_PLAYER, Row.m_Follows));
		}
		const std::vector<CFakeServer::CItem> vGameData = Snap(Row.m_SnappingClient, NETOBJTYPE_GAMEDATA);
		ASSERT_EQ(vGameData.size(), 1u);
		EXPECT_EQ(vGameData[0].m_ID, 0);
		EXPECT_EQ(ItemInts(vGameData[0]), (std::vector<int>{Row.m_WantStartTick, 0, 0})) << Row.m_SnappingClient << " " << Row.m_Follows;
		const std::vector<CFakeServer::CItem> vGameInfo = Snap(Row.m_SnappingClient, NETOBJTYPE_DE_GAMEINFO);
		// The extra game info item goes only into the snapshot for client -1.
		ASSERT_EQ(vGameInfo.size(), Row.m_SnappingClient == -1 ? 1u : 0u);
		if(!vGameInfo.empty())
		{
			EXPECT_EQ(ItemInts(vGameInfo[0]), (std::vector<int>{0, 0, 0, 0, 0}));
		}
	}
}

// Inactive players

TEST_F(GameController, InactivePlayersAreMovedOrKicked)
{
	const struct
	{
		int m_Mode;
		int m_SpectatorSlots;
		int m_Authed;
		const char *m_pWant; // "spectator", "kicked" or "playing"
	} aRows[] = {
		{1, 0, IServer::AUTHED_NO, "spectator"},
		{2, 1, IServer::AUTHED_NO, "spectator"},
		{2, 0, IServer::AUTHED_NO, "kicked"},
		{3, 1, IServer::AUTHED_NO, "kicked"},
		{3, 1, IServer::AUTHED_MOD, "playing"},
	};
	for(const auto &Row : aRows)
	{
		StartMap(CMapBuilder(MAP_SIZE, MAP_SIZE));
		// The fake server outlives the restart of the map, so kicks from the row before would
		// still be listed.
		m_Server.m_vKicks.clear();
		Execute("sv_inactivekick_time 1");
		g_Config.m_SvInactivekick = Row.m_Mode;
		g_Config.m_SvSpectatorSlots = Row.m_SpectatorSlots;
		m_Server.m_aAuthed[3] = Row.m_Authed;
		Join(3);
		// One minute is 3000 ticks at 50 a second. The limit has to be exceeded, so at tick 3000
		// the player is still in the game and the next tick acts on it.
		TickUntil(3000);
		ASSERT_TRUE(Player(3)) << Row.m_Mode;
		EXPECT_EQ(Player(3)->GetTeam(), 0) << Row.m_Mode;
		Tick();

		const std::string Want = Row.m_pWant;
		if(Want == "kicked")
		{
			EXPECT_FALSE(Player(3)) << Row.m_Mode;
			EXPECT_EQ(m_Server.m_vKicks, (std::vector<std::pair<int, std::string>>{{3, "Kicked for inactivity"}})) << Row.m_Mode;
			continue;
		}
		ASSERT_TRUE(Player(3)) << Row.m_Mode;
		// Mode 1 moves the player even with no spectator slots, mode 2 kicks when there are none,
		// and mode 3 kicks regardless. The moderator is left alone.
		EXPECT_EQ(Player(3)->GetTeam(), Want == "spectator" ? -1 : 0) << Row.m_Mode << " " << Row.m_Authed;
		EXPECT_TRUE(m_Server.m_vKicks.empty()) << Row.m_Mode;
	}
}

TEST_F(GameController, ActivityKeepsAPlayerInTheGame)
{
	StartMap(CMapBuilder(MAP_SIZE, MAP_SIZE));
	Execute("sv_inactivekick_time 1");
	g_Config.m_SvInactivekick = 3;
	Join(3);
	TickUntil(2000);
	CNetObj_PlayerInput Input = {};
	Input.m_TargetX = 10;
	// The input comes before tick 2001.
	Step(3, Input);
	// The input counts from tick 2000, so the minute is used up at 5000 and the kick comes at 5001
	// instead of 3001.
	TickUntil(5000);
	EXPECT_TRUE(Player(3));
	Tick();
	EXPECT_FALSE(Player(3));
}

// Spawn times

TEST_F(GameController, PlayersSpawnASecondAfterJoiningAndAfterTheDeathBeforeTheLast)
{
	CMapBuilder Builder(MAP_SIZE, MAP_SIZE);
	SetEntity(&Builder, 5, 5, 1);
	StartMap(Builder, 100);
	Join(0);
	// Joined at tick 100, the player waits 50 ticks and gets a character at 150.
	TickUntil(149);
	EXPECT_FALSE(Player(0)->GetCharacter());
	Tick();
	ASSERT_TRUE(Character(0));
	EXPECT_EQ(Character(0)->m_Pos, vec2(176.0f, 176.0f));

	TickUntil(200);
	// The wait is still counted from joining at 100, so the next tick respawns the player. This
	// death at 200 is what the following wait counts from, which puts the respawn after the death
	// at 210 at tick 250.
	Player(0)->KillCharacter(-1);
	Tick();
	ASSERT_TRUE(Character(0)) << "a second after joining";
	TickUntil(210);
	Player(0)->KillCharacter(-1);
	TickUntil(249);
	EXPECT_FALSE(Player(0)->GetCharacter());
	Tick();
	EXPECT_TRUE(Character(0)) << "a second after the first death";
}

TEST_F(GameController, PlayerSlotsLeaveRoomForSpectatorSlots)
{
	const struct
	{
		int m_SpectatorSlots;
		int m_NumPlaying;
		bool m_AskerPlays;
		int m_Team;
		bool m_Want;
	} aRows[] = {
		{63, 1, false, 0, false},
		{62, 1, false, 0, true},
		{63, 0, false, 0, true},
		{63, 1, false, -1, true},
		{64, 1, true, 0, true},
	};
	for(const auto &Row : aRows)
	{
		StartMap(CMapBuilder(MAP_SIZE, MAP_SIZE));
		g_Config.m_SvSpectatorSlots = Row.m_SpectatorSlots;
		for(int i = 0; i < Row.m_NumPlaying; i++)
			Join(i);
		Join(10);
		// Joining puts the asker among the players, so it has to be moved out first for the rows
		// where it asks from the spectators.
		if(!Row.m_AskerPlays)
			Player(10)->SetTeam(-1, false);
		EXPECT_EQ(m_pGame->m_pController->CanJoinTeam(Row.m_Team, 10), Row.m_Want)
			<< Row.m_SpectatorSlots << " " << Row.m_NumPlaying << " " << Row.m_AskerPlays << " " << Row.m_Team;
	}
}
