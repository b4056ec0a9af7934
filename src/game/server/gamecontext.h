#ifndef GAME_SERVER_GAMECONTEXT_H
#define GAME_SERVER_GAMECONTEXT_H

#include "entityworld.h"
#include "eventbuffer.h"
#include "gamecontroller.h"
#include "score.h"
#include "worldcontext.h"
#include "wughistorian.h"

#include <base/system.h>
#include <engine/console.h>
#include <engine/server.h>
#include <engine/shared/uuid_manager.h>
#include <game/collision.h>
#include <game/layers.h>
#include <game/protocol.h>
#include <game/tuning.h>

#include <cstdint>
#include <memory>
#include <vector>

class CCharacter;
class CMemHeap;
class CPlayer;
class IStorage;
struct CVoteOption;

// Chat from every client behind the address is dropped until the tick of m_Expire.
struct CMuteEntry
{
	NETADDR m_Addr;
	int m_Expire;
};

// The game side of the server: everything that makes up a running game on
// the loaded map. Between maps it wipes and rebuilds itself in place, keeping
// the vote options and the global tuning.
class CGameContext : public IGameServer, public IWorldContext
{
public:
	enum
	{
		MAX_CLIENTS = IServer::MAX_CLIENTS,
		NUM_TUNE_ZONES = 256,
		ZONE_MSG_SIZE = 256,
		VOTE_DESC_LENGTH = 64,
		VOTE_CMD_LENGTH = 512,
		VOTE_REASON_LENGTH = 16,
		// Sv_VoteSet carries at most this many seconds.
		MAX_VOTE_SECONDS = 60,

		TEAM_SPECTATORS = -1,

		CHAT_NONE = 0,
		CHAT_ALL = 1,
		CHAT_TEAM = 2,
		CHAT_WHISPER = 3,
		MAX_MUTES = 32,
		// A player list line takes no further name once it is this long.
		LIST_LINE_LIMIT = 252,
	};

	IServer *m_pServer;
	IConsole *m_pConsole;
	IStorage *m_pStorage;

	CMapLayers m_Layers;
	CMapCollision m_Collision;
	// Keeps nothing from one message to the next.
	CNetProtocolValidator m_Validator;

	// Everywhere outside a tune zone; it survives map changes.
	CTuneParams m_GlobalTuning;
	// Entry 0 is set by the zone commands but never sent: zone 0 is the global tuning.
	CTuneParams m_aZoneTuning[NUM_TUNE_ZONES];
	char m_aaZoneEnterMsg[NUM_TUNE_ZONES][ZONE_MSG_SIZE];
	char m_aaZoneLeaveMsg[NUM_TUNE_ZONES][ZONE_MSG_SIZE];

	bool m_HistoryActive;
	CWughistorian m_History;
	IOFILE m_HistoryFile;
	CUuid m_GameUuid;
	// Filled by a score back end that picks maps.
	std::shared_ptr<CRandomMapResult> m_pRandomMapResult;

	CEventBuffer m_Events;
	CEntityWorld m_World;
	std::unique_ptr<CGameControllerFenrak> m_pController;
	std::unique_ptr<IScore> m_pScore;

	// One player per client slot, null where the client has none.
	CPlayer *m_apPlayers[MAX_CLIENTS] = {};

	// Nothing sets it.
	int m_TeamsLocked;

	// The running vote; m_VoteCloseTime is 0 without one and -1 when it is to
	// be aborted at the next tick. Times are of the server's clock.
	int m_VoteCreator;
	int m_VoteType;
	int64_t m_VoteCloseTime;
	int64_t m_VoteCreatorCancelUntil;
	bool m_VoteRecount;
	int m_VoteOrderCounter;
	char m_aVoteDescription[VOTE_DESC_LENGTH];
	char m_aVoteCommand[VOTE_CMD_LENGTH];
	char m_aVoteReason[VOTE_REASON_LENGTH];
	int m_VoteVictim;
	int m_VoteForcedResult;
	int64_t m_LastMapVoteTime;

	// The vote options survive map changes.
	std::unique_ptr<CMemHeap> m_pVoteOptionHeap;
	CVoteOption *m_pVoteOptionFirst = nullptr;
	CVoteOption *m_pVoteOptionLast = nullptr;
	int m_NumVoteOptions = 0;

	// The temporary map an import wrote, removed once the server loaded it.
	char m_aPendingTempMap[IGameServer::MAP_PATH_SIZE];
	int64_t m_FirstJoinTick;
	int m_ChatCommandCaller;
	int m_ChatPrintCallbackId = -1;
	// Emptied at every map change.
	CMuteEntry m_aMutes[MAX_MUTES];
	int m_NumMutes = 0;

	CGameContext();
	~CGameContext() override;
	CGameContext(const CGameContext &) = delete;
	CGameContext &operator=(const CGameContext &) = delete;

	// IGameServer
	void Init() override;
	void ImportMapSettings(char *pMapFile, int MapFileSize) override;
	void ConsoleInit() override;
	void Shutdown(bool FullShutdown) override;

	void Tick() override;
	void PreSnap() override {}
	void Snap(int SnappingClient) override;
	void PostSnap() override;

	void HandleMessage(int MsgID, CUnpacker *pUnpacker, int ClientID) override;
	void ClientConnected(int ClientID, bool AsSpectator) override { ConnectClient(ClientID, false, AsSpectator); }
	void ClientEntered(int ClientID) override;
	void ClientDropped(int ClientID, const char *pReason) override;
	void AuthChanged(int ClientID, int Level) override;
	void ClientDirectInput(int ClientID, const int *pInput) override;
	void ClientPredictedInput(int ClientID, const int *pInput) override;

	bool IsClientReady(int ClientID) const override;
	bool IsClientPlayer(int ClientID) const override;
	bool IsClientSpectator(int ClientID) const override;

	CUuid GameUuid() const override { return m_GameUuid; }
	const char *GameTypeName() const override;
	const char *VersionString() const override { return "0.7.3, 0.9"; }
	const char *NetVersionString() const override { return GAME_NETVERSION; }

	void NetClientJoined(int ClientID) override;
	void NetClientLeft(int ClientID, const char *pReason) override;

	bool PlayerCollisionOn() const override { return m_GlobalTuning.m_PlayerCollision.Stored() != 0; }
	bool PlayerHookingOn() const override { return m_GlobalTuning.m_PlayerHooking.Stored() != 0; }
	// The tuning has no jetpack value of its own.
	float PlayerJetpackValue() const override { return 0.0f; }

	// IWorldContext
	IServer *Server() override { return m_pServer; }
	CMapCollision *Collision() override { return &m_Collision; }
	bool PlayerViewPos(int ClientID, vec2 *pPos) const override;

	IServer *Server() const { return m_pServer; }
	IConsole *Console() const { return m_pConsole; }

	// Client life cycle. A dummy is a player without a client.
	void ConnectClient(int ClientID, bool Dummy, bool AsSpectator);
	// Whether the client's slot holds a player; false for ids outside the slots.
	bool HasPlayer(int ClientID) const { return ClientID >= 0 && ClientID < MAX_CLIENTS && m_apPlayers[ClientID]; }
	// A message of a client in the game, unpacked and valid.
	void HandleIngameMessage(int MsgID, void *pRawMsg, int ClientID);

	// Tuning.
	const CTuneParams *ZoneTuning(int Zone) const { return Zone == 0 ? &m_GlobalTuning : &m_aZoneTuning[Zone]; }
	void SendTuningToZone(int Zone);
	// -1 sends to everybody in the zone.
	void SendTuning(int ClientID, int Zone);
	void ResetTuning();
	void CheckPureTuning();
	void SendServerSettings(int ClientID) const;
	void SendMotd(int ClientID) const;

	// Chat and broadcasts; a client id of -1 reaches every client.
	void SendChat(int ChatterClientID, int Mode, int TargetID, const char *pText);
	// Whether the client's line is to be dropped; a spammer gets muted.
	bool IsChatSuppressed(int ClientID);
	void SendChatToClient(int ClientID, const char *pText) const;
	void SendChatToRaceTeam(int Team, const char *pText) const;
	void SendBroadcast(const char *pText, int ClientID) const;
	void ListPlayers(int ClientID, const char *pFilter) const;
	// Runs a chat line that begins with '/' as console line, with the writer's rights.
	void RunChatCommand(int ClientID, const char *pLine);
	// A print callback for console output to every client; nothing registers it.
	static void BroadcastConsoleLine(const char *pLine, void *pUser, bool Highlighted);

	// Chat mutes, by address without port. Adding renews the address's mute.
	bool AddMute(const NETADDR *pAddr, int Seconds);
	// Tells everybody when a name is given.
	void MuteAndAnnounce(const NETADDR *pAddr, int Seconds, const char *pName);

	// Votes.
	enum
	{
		MAX_VOTE_OPTIONS = 8192,
		// Descriptions per option list message, so that one fits a packet.
		VOTE_OPTIONS_PER_MSG = 21,
		VOTE_OPEN_SECONDS = 25,
		VOTE_CANCEL_SECONDS = 10,

		// Sv_VoteSet types: a vote starts, then ends.
		VOTE_NONE = 0,
		VOTE_OPTION,
		VOTE_KICK,
		VOTE_SPECTATE,
		VOTE_END_ABORT,
		VOTE_END_PASS,
		VOTE_END_FAIL,

		// Forced results; the tick acts on the first two only.
		VOTE_FORCED_NONE = 0,
		VOTE_FORCED_NO,
		VOTE_FORCED_YES,
		VOTE_FORCED_AUTHED_NO,
		VOTE_FORCED_AUTHED_YES,
	};
	// Filled by a back end that finds maps; the tick then starts the map vote.
	std::shared_ptr<CMapVoteResult> m_pMapVoteResult;

	int VoteSecondsLeft() const;
	bool VoteRunning() const { return m_VoteCloseTime > 0; }
	void OpenVote(const char *pDescription, const char *pCommand, const char *pReason);
	// These do nothing while a vote runs.
	void StartVote(const char *pDescription, const char *pCommand, const char *pReason);
	void StartVoteByClient(int ClientID, const char *pDescription, const char *pCommand, const char *pReason, const char *pChatText);
	void EndVote(int Type, bool Forced);
	// The running vote, or none, with the given type; -1 reaches every client.
	void SendVoteSetToClient(int Type, int ClientID) const;
	void SendVoteSetToAll(int Type, const char *pDescription, const char *pReason) const;
	void SendVoteStatus(int ClientID, int Total, int Yes, int No) const;
	// The option list a client gets before it enters.
	void SendVoteOptions(int ClientID) const;
	void ForceVoteAsAuthed(bool Yes);
	// A running vote about the client ends at the next tick when it no longer applies.
	void AbortVoteOnLeave(int ClientID);
	void AbortVoteOnTeamChange(int ClientID);
	void AbortVoteOnSpectate(int ClientID);
	void OnCallVoteMessage(const CNetMsg_Cl_CallVote *pMsg, int ClientID);
	void OnVoteMessage(const CNetMsg_Cl_Vote *pMsg, int ClientID);
	// Counting and ending, then a map vote a back end asked for.
	void TickVote();
	void TickMapVote();

private:
	int VoteSecondsLeftAt(int64_t Now) const;
	void SendVoteSet(int CreatorID, int Type, int Seconds, const char *pDescription, const char *pReason, int ClientID) const;
	void OpenVoteOfClient(int ClientID, int Type, int Victim, const char *pDescription, const char *pCommand, const char *pReason);
	// The unforced call's limits; a call let through counts as a try.
	bool MayCallVote(CPlayer *pPlayer);
	// Each fills the vote's texts and gives its type, or VOTE_NONE when the
	// call is refused or, forced, already done.
	int CallOptionVote(int ClientID, const char *pValue, const char *pReason, bool Forced, char *pDescription, char *pCommand);
	int CallKickVote(int ClientID, int Victim, bool Forced, char *pDescription, char *pCommand);
	int CallSpectateVote(int ClientID, int Victim, const char *pReason, bool Forced, char *pDescription, char *pCommand);
	bool KickVoteHasEnoughPlayers(int ClientID) const;
	void RunVoteCommand(int IssuerID, const char *pCommand);
	void CountVotes(int *pTotal, int *pYes, int *pNo) const;
	void PassVote();
	CVoteOption *FindVoteOption(const char *pDescription) const;
	bool AppendVoteOption(CMemHeap *pHeap, const char *pDescription, const char *pCommand);
	void AddVoteOption(const char *pDescription, const char *pCommand);
	void RemoveVoteOption(const char *pDescription);
	void ClearVoteOptions();
	void PrintVotes(const char *pText) const;
	// The text, then the command in quotes with its secrets masked.
	void PrintVoteCommand(const char *pText, const char *pCommand) const;

public:
	// World events; bit n of a mask lets client n see the event.
	CCharacter *CharacterOf(int ClientID) const;
	int RaceTeamOf(int ClientID) const;
	void CreateDamageEvent(vec2 Pos, int ClientID, vec2 Source, int HealthAmount, int ArmorAmount, bool Self, uint64_t Mask);
	void CreateHammerHitEvent(vec2 Pos, uint64_t Mask);
	void CreateExplosion(vec2 Pos, int Owner, int Weapon, bool NoDamage, int ActivatedTeam, uint64_t Mask);
	void CreateSpawnEvent(vec2 Pos, uint64_t Mask);
	void CreateDeathEvent(vec2 Pos, int ClientID, uint64_t Mask);
	void CreateSoundEvent(vec2 Pos, int Sound, uint64_t Mask);
	static int PickupNetType(int Type, int Subtype);
	void SendEmoticon(int ClientID, int Emoticon) const;
	void SendWeaponPickup(int ClientID, int Weapon) const;

	// Moderation and test commands.
	enum
	{
		MAX_MUTE_SECONDS = 86400,
		MAX_FORCE_PAUSE_SECONDS = 360,
	};
	// Moves the client's live character by (X, Y) units when Raw, else by as
	// many tiles, never farther than the map is wide or high, and spoils its race.
	void MoveCharacter(int ClientID, int X, int Y, bool Raw);
	// Weapon -1 is shotgun, grenade and laser together.
	void ModifyWeapons(int ClientID, int Weapon, bool Remove);

private:
	void RegisterModerationCommands();
	CCharacter *CallerCharacter(const IConsole::IResult *pResult) const { return CharacterOf(pResult->m_ClientID); }
	// Each coordinate cut to at most the map's width or height away from 0.
	vec2 ClampToMapReach(vec2 Pos) const;
	void TeleportToExit(int ClientID, int Number, bool Checkpoint);
	void SetFreezeHammer(int ClientID, bool On);
	void ListMutes() const;

	static void ConKillPl(IConsole::IResult *pResult, void *pUserData);
	static void ConTotele(IConsole::IResult *pResult, void *pUserData);
	static void ConTotelecp(IConsole::IResult *pResult, void *pUserData);
	static void ConTele(IConsole::IResult *pResult, void *pUserData);
	static void ConAddweapon(IConsole::IResult *pResult, void *pUserData);
	static void ConRemoveweapon(IConsole::IResult *pResult, void *pUserData);
	static void ConShotgun(IConsole::IResult *pResult, void *pUserData);
	static void ConGrenade(IConsole::IResult *pResult, void *pUserData);
	static void ConRifle(IConsole::IResult *pResult, void *pUserData);
	static void ConJetpack(IConsole::IResult *pResult, void *pUserData);
	static void ConWeapons(IConsole::IResult *pResult, void *pUserData);
	static void ConUnshotgun(IConsole::IResult *pResult, void *pUserData);
	static void ConUngrenade(IConsole::IResult *pResult, void *pUserData);
	static void ConUnrifle(IConsole::IResult *pResult, void *pUserData);
	static void ConUnjetpack(IConsole::IResult *pResult, void *pUserData);
	static void ConUnweapons(IConsole::IResult *pResult, void *pUserData);
	static void ConNinja(IConsole::IResult *pResult, void *pUserData);
	static void ConSuper(IConsole::IResult *pResult, void *pUserData);
	static void ConUnsuper(IConsole::IResult *pResult, void *pUserData);
	static void ConUnsolo(IConsole::IResult *pResult, void *pUserData);
	static void ConUndeep(IConsole::IResult *pResult, void *pUserData);
	static void ConLeft(IConsole::IResult *pResult, void *pUserData);
	static void ConRight(IConsole::IResult *pResult, void *pUserData);
	static void ConUp(IConsole::IResult *pResult, void *pUserData);
	static void ConDown(IConsole::IResult *pResult, void *pUserData);
	static void ConMove(IConsole::IResult *pResult, void *pUserData);
	static void ConMoveRaw(IConsole::IResult *pResult, void *pUserData);
	static void ConForcePause(IConsole::IResult *pResult, void *pUserData);
	static void ConSetTeamFrk(IConsole::IResult *pResult, void *pUserData);
	static void ConUninvite(IConsole::IResult *pResult, void *pUserData);
	static void ConMute(IConsole::IResult *pResult, void *pUserData);
	static void ConMuteid(IConsole::IResult *pResult, void *pUserData);
	static void ConMuteip(IConsole::IResult *pResult, void *pUserData);
	static void ConUnmute(IConsole::IResult *pResult, void *pUserData);
	static void ConMutes(IConsole::IResult *pResult, void *pUserData);
	static void ConFreezehammer(IConsole::IResult *pResult, void *pUserData);
	static void ConUnfreezehammer(IConsole::IResult *pResult, void *pUserData);

private:
	// The configuration hooks are chained once: chains nest.
	bool m_HooksChained = false;
	// Registered once: registering again would undo the operator's access settings.
	bool m_ChatCommandsRegistered = false;
	// Once too: a test command hidden by sv_test_cmds would be added again.
	bool m_ModerationRegistered = false;

	void Clear();
	void FetchInterfaces();
	void DeletePendingTempMap();
	void ApplyMapSettings();
	void ExecuteMapSettingsBlock();
	void ScanMapLayers(bool AfterReset);
	bool ApplySettingTile(int Index, const char *pLayerName);
	void CreateEntityAt(int Index, vec2 Pos, int Layer, int Flags, int Number, bool AfterReset);
	void StartTuning();
	void ResetRaceSettings();
	void StartSoloServer();
	void StartHistory();
	void ChainConfigHooks();
	void UpdateOldTeleporters();
	void TickSwitchTimers();
	void TickRandomMap();
	void TickPlayers();
	void TickMutes();
	void RecordPlayers();
	void DeletePlayers();

	// Entering: the start info, the client infos.
	void OnStartInfo(const CNetMsg_Cl_StartInfo *pMsg, int ClientID);
	void SendClientInfo(int InfoClientID, int ToClientID, bool Local, bool Silent) const;
	bool IsSilentSpectator(int ClientID) const;
	// With debug on, a line when the validator counted a new failure.
	void LogInputFailure(const char *pOutcome, int FailuresBefore);
	void SendTuningParams(int ClientID, const CTuneParams *pTuning) const;
	// The weapon values this game type always plays with.
	static void ApplyWeaponOverrides(CTuneParams *pTuning);

	// Map settings import.
	bool BuildSettingsBlock(std::vector<char> *pvBlock) const;
	bool WriteMapWithSettings(const char *pMapFile, const char *pTempFile, const std::vector<char> &vBlock) const;

	static void WriteHistoryBytes(const void *pData, int DataSize, void *pUser);
	static void RecordConsoleCommand(int ClientID, int FlagMask, const char *pCmd, IConsole::IResult *pResult, void *pUser);
	static void ForwardChatCommandOutput(const char *pLine, void *pUser, bool Highlighted);

	// Chat.
	void SendTeamChat(int ChatterClientID, const CNetMsg_Sv_Chat *pMsg);
	int MuteSecondsLeft(const NETADDR *pAddr) const;

	// In-game messages, one handler each.
	void OnSayMessage(const CNetMsg_Cl_Say *pMsg, CPlayer *pPlayer);
	void OnSetTeamMessage(const CNetMsg_Cl_SetTeam *pMsg, CPlayer *pPlayer);
	void OnSetSpectatorModeMessage(const CNetMsg_Cl_SetSpectatorMode *pMsg, CPlayer *pPlayer);
	void OnKillMessage(CPlayer *pPlayer);
	void OnReadyChangeMessage(CPlayer *pPlayer);
	void OnEmoticonMessage(const CNetMsg_Cl_Emoticon *pMsg, CPlayer *pPlayer);
	void OnSkinChangeMessage(const CNetMsg_Cl_SkinChange *pMsg, CPlayer *pPlayer);
	// A spectator under tournament mode 2 without rcon rights.
	bool IsRestrictedSpectator(const CPlayer *pPlayer) const;
	bool IsSpectatorSlot(int ClientID) const;
	bool IsKillProtected(const CPlayer *pPlayer) const;

	void RegisterCommands();
	void RegisterTuningCommands();
	void RegisterVoteCommands();
	// The commands players run from chat.
	void RegisterChatCommands();
	void PrintTuning(const char *pText) const;

	static void ConTune(IConsole::IResult *pResult, void *pUserData);
	static void ConTuneReset(IConsole::IResult *pResult, void *pUserData);
	static void ConTuneDump(IConsole::IResult *pResult, void *pUserData);
	static void ConTuneZone(IConsole::IResult *pResult, void *pUserData);
	static void ConTuneZoneDump(IConsole::IResult *pResult, void *pUserData);
	static void ConTuneZoneReset(IConsole::IResult *pResult, void *pUserData);
	static void ConTuneZoneEnter(IConsole::IResult *pResult, void *pUserData);
	static void ConTuneZoneLeave(IConsole::IResult *pResult, void *pUserData);
	static void ConSwitchOpen(IConsole::IResult *pResult, void *pUserData);
	static void ConPausegame(IConsole::IResult *pResult, void *pUserData);
	static void ConChangeMap(IConsole::IResult *pResult, void *pUserData);
	static void ConRestart(IConsole::IResult *pResult, void *pUserData);
	static void ConSay(IConsole::IResult *pResult, void *pUserData);
	static void ConBroadcast(IConsole::IResult *pResult, void *pUserData);
	static void ConSetTeam(IConsole::IResult *pResult, void *pUserData);
	static void ConSetTeamAll(IConsole::IResult *pResult, void *pUserData);
	static void ConAddVote(IConsole::IResult *pResult, void *pUserData);
	static void ConRemoveVote(IConsole::IResult *pResult, void *pUserData);
	static void ConClearVotes(IConsole::IResult *pResult, void *pUserData);
	static void ConVote(IConsole::IResult *pResult, void *pUserData);
	static void ConRandomMap(IConsole::IResult *pResult, void *pUserData);
	static void ConRandomUnfinishedMap(IConsole::IResult *pResult, void *pUserData);

	static void ConchainGameInfo(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
	static void ConchainMotd(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
	static void ConchainServerSettings(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
};

#endif
