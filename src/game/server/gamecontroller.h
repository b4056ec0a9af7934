#ifndef GAME_SERVER_GAMECONTROLLER_H
#define GAME_SERVER_GAMECONTROLLER_H

#include "raceteams.h"

#include <base/vmath.h>

class CGameContext;
class IServer;

// The rules of the running game type: map entities, spawning, the game-data
// snapshot item and the game-info message.
class IGameController
{
	CGameContext *m_pGameServer;
	IServer *m_pServer;

protected:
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

	// Index is the tile's entity number; the result tells whether a pickup was made.
	virtual bool CreateMapEntity(int Index, vec2 Pos, int Layer, int Flags, int Number);
	virtual void Snap(int SnappingClient);
	virtual void Tick();

	// No spawn point is known yet, so nobody spawns.
	bool CanSpawn(int Team, vec2 *pOutPos) const;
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

// The race game type.
class CGameControllerFenrak : public IGameController
{
public:
	CRaceTeams m_Teams;
	// The best time in the map's score file when the map started, 0 for none.
	float m_CurrentRecord = 0.0f;

	explicit CGameControllerFenrak(CGameContext *pGameServer);
};

#endif
