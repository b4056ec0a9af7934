/*
 * Runs the rules of a match: it turns map tiles into entities and spawn points, picks spawn
 * positions, fills snapshots, deals with idle players and sends game info. Spawn tiles have to
 * pass through CreateMapEntity before CanSpawn can find a place, since that is where the point
 * lists are filled. Players, characters and collision data are read from the shared game context.
 * The race type builds on this base and gathers the teleporter exits while it is constructed, so
 * the map's collision data must be loaded by then.
 */
#include "gamecontroller.h"

#include "entities/character.h"
#include "entities/door.h"
#include "entities/dragger.h"
#include "entities/gun.h"
#include "entities/light.h"
#include "entities/pickup.h"
#include "entities/projectile.h"
#include "gamecontext.h"
#include "player.h"

#include <base/str.h>
#include <engine/shared/config.h>
#include <game/generated/content.h>
#include <game/generated/protocol.h>

// Entity numbers of the map's entity tiles (tile index - 191).
enum
{
	// Each FIRST to LAST range is consecutive, because the code subtracts FIRST to index a table
	// or work out a strength. Pickups 6 to 11, for example, match six table rows, so widening a
	// range means extending its table.
	ENTITY_SPAWN = 1,
	ENTITY_SPAWN_LAST = 3,
	ENTITY_PICKUP_FIRST = 6,
	ENTITY_PICKUP_LAST = 11,
	ENTITY_LIGHT_FIRST = 12,
	ENTITY_LIGHT_LAST = 18,
	ENTITY_MARKER_FIRST = 19,
	ENTITY_MARKER_LAST = 21,
	// Two cells beyond a light's marker: how its length changes.
	ENTITY_LIGHT_GROWING_FIRST = 22,
	ENTITY_LIGHT_FROM_ZERO_FIRST = 25,
	ENTITY_LIGHT_FROM_ZERO_LAST = 27,
	ENTITY_GUN_FIRST = 29,
	ENTITY_GUN_LAST = 32,
	ENTITY_BULLET_EXPLOSIVE = 33,
	ENTITY_BULLET = 34,
	ENTITY_DRAGGER_FIRST = 42,
	ENTITY_DRAGGER_LAST = 47,
	ENTITY_DOOR = 49,

	NUM_NEIGHBOURS = 8,
	// A map bullet is a freezing shotgun shot that never expires.
	MAP_BULLET_TYPE = 2,
	MAP_BULLET_LIFE_SPAN = -2,
	RACE_STARTED = 1,
};

static const float PI = 3.1415927f;
static const float CELL_SIZE = 32.0f;
static const float SPAWN_SEARCH_RADIUS = 64.0f;
// A character standing right on a spot outweighs any number of distant ones.
static const float SCORE_ON_SPOT = 1e9f;

// The eight neighbour cells in the order whose index k turns a door or a light
// by k eighths of a turn.
static const int s_aaNeighbours[NUM_NEIGHBOURS][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

// The start tick is read through m_pServer, and members are initialised in the order of their
// declaration, so m_pServer must be declared ahead of m_RoundStartTick.
IGameController::IGameController(CGameContext *pGameServer) :
	m_pGameServer(pGameServer), m_pServer(pGameServer->Server()), m_RoundStartTick(m_pServer->Tick())
{
}

int IGameController::CharacterDied(CCharacter *, CPlayer *, int)
{
	return 0;
}

void IGameController::CharacterSpawned(CCharacter *pChr)
{
	pChr->IncreaseHealth(10);
	pChr->IncreaseArmor(10);
	pChr->GiveWeapon(CCharacter::WEAPON_HAMMER);
	pChr->GiveWeapon(CCharacter::WEAPON_GUN);
}

// Map entities

// World units of a length marker, 0 for a cell that is none.
static int MarkerLength(int Number)
{
	if(Number < ENTITY_MARKER_FIRST || Number > ENTITY_MARKER_LAST)
		return 0;
	// Markers 19, 20 and 21 stand for 3, 6 and 9 cells: 3 * 20 - 54 = 6, times 32 gives 192 units.
	return (3 * Number - 54) * (int)CELL_SIZE;
}

static float EighthsOfATurn(int k)
{
	return (float)k * (PI / 4.0f);
}

// Kind indexes both arrays directly and must be 0 to 2, which the range test in CreateMapEntity
// ensures.
void IGameController::AddSpawnPoint(int Kind, vec2 Pos)
{
	// Further spawn tiles of a kind are ignored.
	if(m_aNumSpawnPoints[Kind] < MAX_SPAWN_POINTS)
		m_aaSpawnPoints[Kind][m_aNumSpawnPoints[Kind]++] = Pos;
}

// Creates whatever the tile stands for and returns true for pickups only; the other kinds, and
// numbers that match nothing, return false. Lights and doors also depend on the cells around the
// tile, so those are read first.
bool IGameController::CreateMapEntity(int Index, vec2 Pos, int Layer, int Flags, int Number)
{
	if(Index < 0)
		return false;

	const CMapCollision *pCollision = &GameServer()->m_Collision;
	// Pos is the centre of a cell, so half a cell comes off before dividing: x = 112 gives 96 / 32
	// = column 3.
	const int tx = (int)((Pos.x - 16.0f) / CELL_SIZE);
	const int ty = (int)((Pos.y - 16.0f) / CELL_SIZE);
	int aNeighbours[NUM_NEIGHBOURS];
	for(int k = 0; k < NUM_NEIGHBOURS; k++)
		aNeighbours[k] = pCollision->EntityIndexAt(tx + s_aaNeighbours[k][0], ty + s_aaNeighbours[k][1], Layer);

	CEntityWorld *pWorld = &GameServer()->m_World;
	if(Index >= ENTITY_SPAWN && Index <= ENTITY_SPAWN_LAST)
	{
		AddSpawnPoint(Index - ENTITY_SPAWN, Pos);
	}
	else if(Index >= ENTITY_PICKUP_FIRST && Index <= ENTITY_PICKUP_LAST)
	{
		// Type and subtype of each pickup tile in turn.
		static const int s_aaPickups[][2] = {{1, 0}, {0, 0}, {2, 2}, {2, 3}, {3, 5}, {2, 4}};
		const int *pPickup = s_aaPickups[Index - ENTITY_PICKUP_FIRST];
		new CPickup(pWorld, pPickup[0], Pos, pPickup[1], Layer, Number);
		return true;
	}
	else if(Index >= ENTITY_LIGHT_FIRST && Index <= ENTITY_LIGHT_LAST)
	{
		CreateLights(Index, Pos, Layer, Number, aNeighbours, tx, ty);
	}
	else if(Index >= ENTITY_GUN_FIRST && Index <= ENTITY_GUN_LAST)
	{
		// Freezing and explosive flags of each turret tile in turn.
		static const bool s_aaGuns[][2] = {{false, true}, {true, false}, {true, true}, {false, false}};
		const bool *pGun = s_aaGuns[Index - ENTITY_GUN_FIRST];
		new CGun(pWorld, Pos, pGun[0], pGun[1], Layer, Number);
	}
	else if(Index == ENTITY_BULLET_EXPLOSIVE || Index == ENTITY_BULLET)
	{
		CreateProjectile(Index, Pos, Layer, Flags, Number);
	}
	else if(Index >= ENTITY_DRAGGER_FIRST && Index <= ENTITY_DRAGGER_LAST)
	{
		// Two groups of three: the remainder gives the strength 1 to 3 and the group sets the
		// flag. Number 46 has offset 4, hence strength 2 with the flag set.
		const int Offset = Index - ENTITY_DRAGGER_FIRST;
		CDragger::CreateForEveryTeam(pWorld, Pos, (float)(Offset % 3 + 1), Offset >= 3, Layer, Number);
	}
	else if(Index == ENTITY_DOOR)
	{
		// One tile can carry several doors, one for each marker around it. Marker 20 in the cell
		// at k = 2 gives a door turned by a quarter and 192 units long; without a marker no door
		// is made.
		for(int k = 0; k < NUM_NEIGHBOURS; k++)
			if(MarkerLength(aNeighbours[k]))
				new CDoor(pWorld, Pos, EighthsOfATurn(k), MarkerLength(aNeighbours[k]), Number);
	}
	return false;
}

// One light for each length marker next to the tile; the cell beyond a marker
// tells how the length changes.
void IGameController::CreateLights(int Index, vec2 Pos, int Layer, int Number, const int *pNeighbours, int tx, int ty) const
{
	// Ordered from the fastest turn one way to the fastest the other way. The middle tile, number
	// 15, gives a light that does not turn.
	static const float s_aAngularSpeeds[] = {PI / 90.0f, PI / 180.0f, PI / 360.0f, 0.0f, -PI / 360.0f, -PI / 180.0f, -PI / 90.0f};
	const CMapCollision *pCollision = &GameServer()->m_Collision;
	int aFarCells[NUM_NEIGHBOURS];
	for(int k = 0; k < NUM_NEIGHBOURS; k++)
		aFarCells[k] = pCollision->EntityIndexAt(tx + 2 * s_aaNeighbours[k][0], ty + 2 * s_aaNeighbours[k][1], Layer);

	for(int k = 0; k < NUM_NEIGHBOURS; k++)
	{
		// pNeighbours uses the same index k as the far cells, so a marker and the cell behind it
		// lie in one direction.
		const int Length = MarkerLength(pNeighbours[k]);
		if(!Length)
			continue;
		CLight *pLight = new CLight(&GameServer()->m_World, Pos, EighthsOfATurn(k), Length, Layer, Number);
		pLight->m_AngularSpeed = s_aAngularSpeeds[Index - ENTITY_LIGHT_FIRST];
		// Starts at full length; this stands unless the far cell asks for a start from zero.
		pLight->m_CurveLength = Length;
		const int Far = aFarCells[k];
		if(Far < ENTITY_LIGHT_GROWING_FIRST || Far > ENTITY_LIGHT_FROM_ZERO_LAST)
			continue;
		static const int s_aLengthSpeeds[] = {1, 3, 5};
		// Both groups of three share these speeds: 23 and 26 each give 3, and 26 also starts the
		// light at length zero.
		pLight->m_Speed = s_aLengthSpeeds[(Far - ENTITY_LIGHT_GROWING_FIRST) % 3];
		if(Far >= ENTITY_LIGHT_FROM_ZERO_FIRST)
			pLight->m_CurveLength = 0;
	}
}

// The tile's rotation points the shot; it bounces off walls across its path.
void IGameController::CreateProjectile(int Index, vec2 Pos, int Layer, int Flags, int Number) const
{
	enum
	{
		FLAGS_ROTATE_90 = 8,
		FLAGS_ROTATE_180 = 3,
	};
	// The direction for any rotation not matched below. The tiny second components are practically
	// zero, so each shot runs along one axis.
	vec2 Direction(-1.0f, 1.1924881e-08f);
	if(Flags == 0)
		Direction = vec2(0.0f, 1.0f);
	else if(Flags == FLAGS_ROTATE_90)
		Direction = vec2(1.0f, -4.371139e-08f);
	else if(Flags == FLAGS_ROTATE_180)
		Direction = vec2(-8.742278e-08f, -1.0f);

	const bool Explosive = Index == ENTITY_BULLET_EXPLOSIVE;
	// -1 stands for no sound. The setting silences only the explosive bullet; the plain one keeps
	// its sound either way.
	const int Sound = Explosive && !g_Config.m_SvShotgunBulletSound ? -1 : SOUND_GRENADE_EXPLODE;
	CProjectile *pBullet = new CProjectile(&GameServer()->m_World, MAP_BULLET_TYPE, -1, Pos, Direction, MAP_BULLET_LIFE_SPAN,
		true, Explosive, 0.0f, Sound, Layer, Number);
	// Shots along the y axis get 2 and those along the x axis get 1, so this choice has to stay in
	// step with the directions above.
	pBullet->SetBouncing(Flags == 0 || Flags == FLAGS_ROTATE_180 ? 2 : 1);
}

// Spawning

bool IGameController::CanSpawn(int Team, vec2 *pOutPos) const
{
	if(Team < 0)
		return false;
	CSpawnEval Eval;
	EvaluateSpawnType(&Eval, 0);
	*pOutPos = Eval.m_Pos;
	return Eval.m_Got;
}

void IGameController::EvaluateSpawnType(CSpawnEval *pEval, int Kind) const
{
	for(int i = 0; i < m_aNumSpawnPoints[Kind]; i++)
	{
		vec2 Pos;
		if(!FindFreeSpawnSpot(m_aaSpawnPoints[Kind][i], &Pos))
			continue;
		const float Score = SpawnPositionScore(Pos);
		// The lowest score wins, and on a tie the earlier point stays. The first usable point is
		// taken whatever its score, since m_Score means nothing before that.
		if(!pEval->m_Got || pEval->m_Score > Score)
		{
			pEval->m_Got = true;
			pEval->m_Score = Score;
			pEval->m_Pos = Pos;
		}
	}
}

// The spawn point itself or a cell next to it, away from the characters near it.
bool IGameController::FindFreeSpawnSpot(vec2 SpawnPoint, vec2 *pOutPos) const
{
	// Tried in this order, so the point itself is preferred and the cells to the left, above,
	// right and below follow.
	static const vec2 s_aOffsets[] = {vec2(0.0f, 0.0f), vec2(-32.0f, 0.0f), vec2(0.0f, -32.0f), vec2(32.0f, 0.0f), vec2(0.0f, 32.0f)};
	CEntity *apEnts[CGameContext::MAX_CLIENTS];
	const int Num = GameServer()->m_World.FindInRadius(SpawnPoint, SPAWN_SEARCH_RADIUS, apEnts, CGameContext::MAX_CLIENTS, CEntityWorld::ENTTYPE_CHARACTER);
	const CMapCollision *pCollision = &GameServer()->m_Collision;
	for(const vec2 &Offset : s_aOffsets)
	{
		const vec2 Pos = SpawnPoint + Offset;
		bool Blocked = false;
		for(int i = 0; i < Num && !Blocked; i++)
			Blocked = pCollision->IsSolid(toint(Pos.x), toint(Pos.y)) || distance(apEnts[i]->m_Pos, Pos) <= apEnts[i]->m_ProximityRadius;
		if(!Blocked)
		{
			*pOutPos = Pos;
			return true;
		}
	}
	return false;
}

// Sums the inverse distance to each character, so near ones weigh most. Characters 100 and 200
// units away give 0.01 + 0.005 = 0.015, which beats a spot with a single one 50 units away at
// 0.02. An empty world scores 0.
float IGameController::SpawnPositionScore(vec2 Pos) const
{
	float Score = 0.0f;
	for(const CEntity *pChr = GameServer()->m_World.FirstOfType(CEntityWorld::ENTTYPE_CHARACTER); pChr; pChr = pChr->TypeNext())
	{
		const float Distance = distance(Pos, pChr->m_Pos);
		// The test for zero also avoids a division by zero.
		Score += Distance == 0.0f ? SCORE_ON_SPOT : 1.0f / Distance;
	}
	return Score;
}

// Snapshot

// The start tick the client's race clock runs from: that of the character it
// watches while spectating or paused, else its own.
int IGameController::RaceStartTickFor(int SnappingClient) const
{
	const CPlayer *pPlayer = SnappingClient >= 0 ? GameServer()->m_apPlayers[SnappingClient] : nullptr;
	const CCharacter *pChr = nullptr;
	if(pPlayer && (pPlayer->GetTeam() == TEAM_SPECTATORS || pPlayer->PauseStatus()))
		pChr = GameServer()->CharacterOf(pPlayer->m_SpectatorID);
	// Reached by players who are playing, and also by watchers whose target has no character at
	// the moment.
	if(!pChr)
		pChr = GameServer()->CharacterOf(SnappingClient);
	// Without a character, or with one whose race has not started, the clock falls back to the
	// start tick of the round.
	return pChr && pChr->m_RaceState == RACE_STARTED ? pChr->m_RaceStartTick : m_RoundStartTick;
}

void IGameController::Snap(int SnappingClient)
{
	void *pGameData = Server()->SnapNewItem(NETOBJTYPE_GAMEDATA, 0, sizeof(CNetObj_GameData));
	if(!pGameData)
		return;
	CNetObj_GameData{RaceStartTickFor(SnappingClient), 0, 0}.Write(static_cast<unsigned char *>(pGameData));

	// The game info item is written only for the snapshot with id -1, not for those of clients.
	// SendGameInfo marks its messages as not recorded, so a recording takes its game info from
	// here.
	if(SnappingClient != -1)
		return;
	void *pGameInfo = Server()->SnapNewItem(NETOBJTYPE_DE_GAMEINFO, 0, sizeof(CNetObj_De_GameInfo));
	if(pGameInfo)
		CNetObj_De_GameInfo{m_GameFlags, 0, 0, 0, 0}.Write(static_cast<unsigned char *>(pGameInfo));
}

// Inactive players

void IGameController::Tick()
{
	// A limit below one minute turns the inactivity handling off.
	if(g_Config.m_SvInactivekickTime < 1)
		return;
	for(int i = 0; i < CGameContext::MAX_CLIENTS; i++)
		HandleInactive(i);
}

void IGameController::HandleInactive(int ClientID)
{
	enum
	{
		INACTIVE_SPECTATE = 1,
		INACTIVE_SPECTATE_IF_FREE,
	};
	CPlayer *pPlayer = GameServer()->m_apPlayers[ClientID];
	// Empty slots, spectators and clients logged in to the console are exempt.
	if(!pPlayer || pPlayer->GetTeam() == TEAM_SPECTATORS || Server()->GetAuthedState(ClientID) != IServer::AUTHED_NO)
		return;
	// Minutes to ticks: 10 minutes at 50 ticks a second is 30000. The cast comes first so that the
	// whole product is computed in 64 bits.
	const int64_t IdleTicks = (int64_t)g_Config.m_SvInactivekickTime * 60 * Server()->TickSpeed();
	if(Server()->Tick() <= pPlayer->m_LastActionTick + IdleTicks)
		return;

	// The first mode always moves the player to the spectators, the second only while a spectator
	// slot is free. A full house or any other setting falls through to the kick.
	if(g_Config.m_SvInactivekick == INACTIVE_SPECTATE ||
		(g_Config.m_SvInactivekick == INACTIVE_SPECTATE_IF_FREE && NumSpectators() < g_Config.m_SvSpectatorSlots))
	{
		pPlayer->SetTeam(TEAM_SPECTATORS, true);
		return;
	}
	// The kick frees the player at once.
	Server()->Kick(ClientID, "Kicked for inactivity");
}

int IGameController::NumSpectators() const
{
	int Num = 0;
	// The pointer is tested first so that empty slots are skipped; each spectator then adds 1.
	for(const CPlayer *pPlayer : GameServer()->m_apPlayers)
		Num += pPlayer && pPlayer->GetTeam() == TEAM_SPECTATORS;
	return Num;
}

bool IGameController::CanJoinTeam(int Team, int ClientID) const
{
	const CPlayer *pPlayer = GameServer()->m_apPlayers[ClientID];
	// Going to the spectators is always allowed, and someone already playing takes no additional
	// place by changing teams.
	if(Team == TEAM_SPECTATORS || (pPlayer && pPlayer->GetTeam() != TEAM_SPECTATORS))
		return true;
	int NumPlaying = 0;
	// The client asking is left out, so the count holds only the others. With 16 clients and 2
	// spectator slots, 13 others still leave room and 14 do not.
	for(int i = 0; i < CGameContext::MAX_CLIENTS; i++)
		if(i != ClientID && GameServer()->m_apPlayers[i] && GameServer()->m_apPlayers[i]->GetTeam() != TEAM_SPECTATORS)
			NumPlaying++;
	return NumPlaying < Server()->MaxClients() - g_Config.m_SvSpectatorSlots;
}

// Rounds and game info

void IGameController::StartRound()
{
	// Only raises a request; no entity is reset within this call.
	m_pGameServer->m_World.m_ResetRequested = true;
	m_pGameServer->m_World.m_Paused = false;
	m_pServer->HandleAutoDemoRecord();
	char aBuf[128];
	// The lowest bit of the game flags is what the log reports as team play.
	str_format(aBuf, sizeof(aBuf), "start match type='%s' teamplay='%d'", m_pGameType, m_GameFlags & 1);
	m_pGameServer->Console()->Print(IConsole::PRINTLEVEL_DEBUG, "game", aBuf);
}

void IGameController::SendGameInfo(int ClientID) const
{
	CNetMsg_Sv_GameInfo Msg;
	Msg.m_GameFlags = m_GameFlags;
	Msg.m_ScoreLimit = g_Config.m_SvScorelimit;
	Msg.m_TimeLimit = g_Config.m_SvTimelimit;
	Msg.m_MatchNum = m_MatchNum;
	Msg.m_MatchCurrent = m_MatchCurrent;
	// A given client is sent the message without further tests, while -1 goes through the slots
	// and skips those without a player or not yet in the game.
	if(ClientID != -1)
	{
		m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NORECORD, ClientID);
		return;
	}
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		if(m_pGameServer->HasPlayer(i) && m_pServer->ClientIngame(i))
			m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NORECORD, i);
}

// Only stores the name in the configuration, cut to the buffer's size; no map is loaded in this
// call.
void IGameController::ChangeMap(const char *pToMap)
{
	str_copy(g_Config.m_SvMap, pToMap, sizeof(g_Config.m_SvMap));
}

// The race game type

CGameControllerFenrak::CGameControllerFenrak(CGameContext *pGameServer) :
	IGameController(pGameServer)
{
	m_Teams.SetGameServer(pGameServer);
	// The setting is read once here, so changing it later does not rename the type of a controller
	// that already exists.
	m_pGameType = g_Config.m_SvTestCmds ? "TestVeltrani" : "Veltrani";
	CollectTeleporters();
}

// Exits in row order, under their teleporter number - 1.
void CGameControllerFenrak::CollectTeleporters()
{
	const CMapCollision *pCollision = &GameServer()->m_Collision;
	const CTeleTile *pTele = pCollision->TeleLayer();
	// A map without a teleporter layer leaves both exit lists empty, and PickTeleExit then returns
	// false for any number.
	if(!pTele)
		return;
	const int Width = pCollision->GetWidth();
	for(int i = 0; i < Width * pCollision->GetHeight(); i++)
	{
		const int Number = pTele[i].m_Number;
		if(!Number)
			continue;
		// The index runs row by row: in a map 50 cells wide, 130 is column 30 of row 2, whose
		// centre is (976, 80).
		const vec2 Centre((float)(i % Width) * CELL_SIZE + 16.0f, (float)(i / Width) * CELL_SIZE + 16.0f);
		if(pTele[i].m_Type == TELE_EXIT)
			m_TeleExits[Number - 1].push_back(Centre);
		else if(pTele[i].m_Type == TELE_CHECKPOINT_EXIT)
			m_CheckpointTeleExits[Number - 1].push_back(Centre);
	}
}

// Takes the number as it stands on the tile and shifts it by one like the collecting code, so tile
// number 5 is looked up under 4. Checkpoint exits are kept in a list of their own and are not
// considered.
bool CGameControllerFenrak::PickTeleExit(int Number, vec2 *pOutPos)
{
	// Uses find so that asking for an unknown number adds no empty entry. When there is no exit
	// the output stays untouched, and PickIndex is never called with a size of 0.
	const auto It = m_TeleExits.find(Number - 1);
	if(It == m_TeleExits.end() || It->second.empty())
		return false;
	*pOutPos = It->second[m_Random.PickIndex(It->second.size())];
	return true;
}
