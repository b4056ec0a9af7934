#ifndef GAME_SERVER_PLAYER_H
#define GAME_SERVER_PLAYER_H

#include <base/vmath.h>
#include <game/generated/protocol.h>

#include <cstddef>
#include <cstdint>

class CCharacter;
class CGameContext;
class IServer;

// The game's record of one connected client: its team, its character, what
// it looks at, pause and spectator state, latencies and display settings.
// Players live in a pool of one slot per client id: create them with
// new(ClientID) CPlayer(...).
class CPlayer
{
public:
	enum
	{
		PAUSE_NONE = 0,
		PAUSE_PAUSED,
		PAUSE_SPEC,

		SPEC_FREEVIEW = 0,
		SPEC_PLAYER,

		// Player flags of the input.
		PLAYERFLAG_CHATTING = 2,
		PLAYERFLAG_SCOREBOARD = 4,

		NUM_SKIN_PARTS = 6,
		SKIN_PART_NAME_SIZE = 24,
		AFK_MSG_SIZE = 160,
		NO_SCORE = -9999,
	};

	static void *operator new(size_t Size, int ClientID);
	static void operator delete(void *pPlayer, int ClientID);
	static void operator delete(void *pPlayer);

	CPlayer(CGameContext *pGameServer, int ClientID, bool Dummy, bool AsSpectator);
	~CPlayer();
	CPlayer(const CPlayer &) = delete;
	CPlayer &operator=(const CPlayer &) = delete;

	void Reset();
	void Tick();
	void PostTick();
	void Snap(int SnappingClient);
	void DirectInput(const CNetObj_PlayerInput *pInput);
	void PredictedInput(const CNetObj_PlayerInput *pInput);
	// The client leaves: its character dies and it returns to race team 0,
	// invited to no team.
	void Disconnect();

	CCharacter *GetCharacter() const { return m_pCharacter; }
	// The character when it exists and is alive, else null.
	CCharacter *LiveCharacter() const;
	bool HasLiveCharacter() const { return LiveCharacter() != nullptr; }
	// The next tick kills the character with this weapon.
	void RequestKill(int Weapon) { m_PendingKillWeapon = Weapon; }
	void KillCharacter(int Weapon);
	void RequestRespawn(bool Weak);
	CCharacter *ForceSpawn(vec2 Pos);
	void TrySpawn();
	void SpawnIfRequested();
	void SetTeam(int Team, bool Announce);
	bool SetSpectating(int Mode, int SpectatorID);
	void SpectatePlayerByName(const char *pName);

	// Pausing: 0 playing, 1 paused in the world, 2 spectating out of it.
	int SetPaused(int State, bool Force);
	void ProcessPause();
	int ForcePause(int Seconds);
	// Non-zero while paused: the force-pause end tick, else minus the state.
	int PauseStatus() const;

	// False when the client was kicked: the player is gone then.
	bool CheckAfk(const CNetObj_PlayerInput *pInput);
	void CheckAfkForVotes(const CNetObj_PlayerInput *pInput);

	// Six part names, each cut to fit, with their colour flags and colours.
	void SetSkin(const char *const *ppPartNames, const int *pUseCustomColors, const int *pPartColors);
	// Minus the best time in whole seconds; none without a best time. The
	// time may come from a file: any float at all.
	void SetScoreFromBestTime(float BestTime);

	int GetCID() const { return m_ClientID; }
	int GetTeam() const { return m_Team; }
	bool IsDummy() const { return m_IsDummy; }
	CGameContext *GameServer() const { return m_pGameServer; }
	IServer *ServerInterface() const { return Server(); }

	vec2 m_ViewPos = vec2(0.0f, 0.0f);
	int m_TuneZone = 0;
	int m_PrevTuneZone = 0;
	int m_PlayerFlags = 0;
	int m_aActLatency[64] = {};
	bool m_IsReadyToEnter = false;
	bool m_IsReadyToPlay = false;
	int m_Vote = 0;
	int m_VotePos = 0;

	// Rate limits: the tick of the last such action, 0 for never.
	int m_LastVoteCall = 0;
	int m_LastVoteTry = 0;
	int m_LastChat = 0;
	int m_LastSetTeam = 0;
	int m_LastSetSpectatorMode = 0;
	int m_LastChangeInfo = 0;
	int m_LastEmote = 0;
	int m_LastKill = 0;
	int m_LastReadyChange = 0;
	int m_LastInvited = 0;

	char m_aaSkinPartNames[NUM_SKIN_PARTS][SKIN_PART_NAME_SIZE] = {};
	int m_aUseCustomColors[NUM_SKIN_PARTS] = {};
	int m_aSkinPartColors[NUM_SKIN_PARTS] = {};

	int m_PreviousDieTick = 0;
	int m_DieTick = 0;
	// -9999 without a finish, else minus the best time in whole seconds.
	int m_Score = NO_SCORE;
	int m_LastActionTick = 0;
	// The earliest tick of the next team change.
	int m_TeamChangeTick = 0;
	int m_aLatestActivityTarget[2] = {};

	// Milliseconds: the running second, and the last full one.
	int m_LatencyAccum = 0;
	int m_LatencyAccumMin = 0;
	int m_LatencyAccumMax = 0;
	int m_LatencyAvg = 0;
	int m_LatencyMin = 0;
	int m_LatencyMax = 0;

	bool m_Spawning = false;
	// The wanted spawn waits for fire.
	bool m_WeakSpawn = false;
	int m_SpecMode = SPEC_FREEVIEW;
	int m_SpectatorID = -1;
	bool m_SpecClickLatch = false;
	int m_PauseState = PAUSE_NONE;
	int64_t m_ForcePauseEndTick = 0;
	int64_t m_LastPauseTick = 0;
	// Votes count the player from this tick.
	int64_t m_FirstVoteTick = 0;
	int64_t m_LastTeamJoinTry = 0;

	bool m_ShowOthers = false;
	bool m_ShowAll = false;
	bool m_SpecTeam = false;
	bool m_NinjaJetpack = false;
	// Away, for votes.
	bool m_Afk = false;
	int m_PendingKillWeapon = 0;
	bool m_ScoreSet = false;
	// Rises with every chat line, falls by one a tick.
	int m_ChatScore = 0;
	// Clock value of the last aim or input change.
	int64_t m_LastPlaytime = 0;
	int64_t m_LastEyeEmote = 0;
	int m_aLastAfkTarget[2] = {};
	CNetObj_PlayerInput m_LastInput = {};
	bool m_AfkWarningHalfSent = false;
	bool m_AfkWarningNineTenthsSent = false;
	char m_aAfkMsg[AFK_MSG_SIZE] = "";
	bool m_EyeEmoteEnabled = true;
	int m_DefEmote = 0;
	int m_DefEmoteReset = -1;
	bool m_HalloweenEvent = false;
	bool m_SaveFlag = false;

private:
	CCharacter *m_pCharacter = nullptr;
	CGameContext *m_pGameServer;
	int m_ClientID;
	int m_Team;
	bool m_IsDummy;

	// Where the character stood at the last pause check.
	vec2 m_PrevCharacterPos = vec2(0.0f, 0.0f);

	IServer *Server() const;
	bool IsPaused() const { return m_PauseState != PAUSE_NONE; }
	void SetHolidayEmote();
	// A live character dies first; the character is deleted either way.
	void DestroyCharacter(int Weapon);
	// The clients that see what happens in the player's race team.
	uint64_t RaceTeamMask() const;
	void SetRaceTeam(int Team);
	int FirstEmptyRaceTeam() const;
	void UpdateLatency();
	void TickCharacter();
	bool SpawnGateOpen() const;
	void TickSpawn();
	void TickTuneZone();
	void EndForcePause();
	void AnnouncePause(bool Resumed);
	bool SendAfkWarning(int Seconds);
	void HandleSpectatorClick(bool Fire);
	void SnapPlayerInfo(int SnappingClient);
	void SnapSpectatorInfo(int SnappingClient);
	void SnapDemoClientInfo();
	void SendPauseTeam(int Team);
	// Every player following this client returns to free view.
	void ReleaseFollowers(bool OnlyFollowing);
};

#endif
