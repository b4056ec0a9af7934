#ifndef GAME_SERVER_GAMECONTROLLER_H
#define GAME_SERVER_GAMECONTROLLER_H

#include "raceteams.h"

#include <base/vmath.h>
#include <game/gamecore.h>

class CCharacter;
class CGameContext;
class CPlayer;
class IServer;

// The rules of the running game type: map entities, spawning, inactive
// players, the game-data snapshot item and the game-info message.
class IGameController
{
public:
	enum
	{
		// Spawn tiles of kinds 1 and 2 are kept but never chosen.
		NUM_SPAWN_KINDS = 3,
		MAX_SPAWN_POINTS = 64,

		TEAM_SPECTATORS = -1,
	};

private:
	CGameContext *m_pGameServer;
	IServer *m_pServer;

	vec2 m_aaSpawnPoints[NUM_SPAWN_KINDS][MAX_SPAWN_POINTS];
	int m_aNumSpawnPoints[NUM_SPAWN_KINDS] = {};

	// The best spawn position found so far; lower scores are better.
	struct CSpawnEval
	{
		vec2 m_Pos = vec2(100.0f, 100.0f);
		bool m_Got = false;
		float m_Score = 0.0f;
	};
	void EvaluateSpawnType(CSpawnEval *pEval, int Kind) const;
	bool FindFreeSpawnSpot(vec2 SpawnPoint, vec2 *pOutPos) const;
	float SpawnPositionScore(vec2 Pos) const;
	void AddSpawnPoint(int Kind, vec2 Pos);
	void CreateLights(int Index, vec2 Pos, int Layer, int Number, const int *pNeighbours, int tx, int ty) const;
	void CreateProjectile(int Index, vec2 Pos, int Layer, int Flags, int Number) const;
	int RaceStartTickFor(int SnappingClient) const;
	void HandleInactive(int ClientID);
	int NumSpectators() const;

protected:
	int m_RoundStartTick;
	int m_GameFlags = 0;
	const char *m_pGameType = "unknown";
	int m_MatchCurrent = 0;
	int m_MatchNum = 0;

	CGameContext *GameServer() const { return m_pGameServer; }
	IServer *Server() const { return m_pServer; }

public:
	explicit IGameController(CGameContext *pGameServer);
	virtual ~IGameController() = default;
	IGameController(const IGameController &) = delete;
	IGameController &operator=(const IGameController &) = delete;

	// The flags a death carries to the kill message.
	virtual int CharacterDied(CCharacter *pVictim, CPlayer *pKiller, int Weapon);
	// A new character's health, armor and weapons.
	virtual void CharacterSpawned(CCharacter *pChr);
	// Index is the tile's entity number; the result tells whether a pickup was made.
	virtual bool CreateMapEntity(int Index, vec2 Pos, int Layer, int Flags, int Number);
	virtual void Snap(int SnappingClient);
	// Moves or kicks the players that did nothing for too long.
	virtual void Tick();

	// The spawn spot farthest from the characters, on a spawn tile of kind 0.
	// False for the spectators and when every spot is taken; *pOutPos is then
	// (100, 100).
	bool CanSpawn(int Team, vec2 *pOutPos) const;
	int NumSpawnPoints(int Kind) const { return m_aNumSpawnPoints[Kind]; }
	void StartRound();
	// To one client, or -1 for every client in the game with a player. It
	// carries the limits as they are now.
	void SendGameInfo(int ClientID) const;
	void ChangeMap(const char *pToMap);
	// Whether the player slots leave room for the client in Team.
	bool CanJoinTeam(int Team, int ClientID) const;

	const char *GameType() const { return m_pGameType; }
	static int ClampTeam(int Team) { return Team < 0 ? -1 : 0; }
	static const char *TeamName(int Team) { return Team == 0 ? "game" : "spectators"; }
};

// The race game type: race teams, and the teleporter exits of the map with
// the random source that picks among them.
class CGameControllerFenrak : public IGameController
{
	void CollectTeleporters();

public:
	CRaceTeams m_Teams;
	// The best time in the map's score file when the map started, 0 for none.
	float m_CurrentRecord = 0.0f;
	CTeleOuts m_TeleExits;
	CTeleOuts m_CheckpointTeleExits;
	CGameRandom m_Random;

	explicit CGameControllerFenrak(CGameContext *pGameServer);

	// A random exit of teleporter Number; false when it has none.
	bool PickTeleExit(int Number, vec2 *pOutPos);
};

#endif
