/*
 * Carries one game from map load to teardown and rebuilds the same object in place for the next
 * map. Init fetches the engine interfaces, layers defaults, reset file and map settings over one
 * another, then creates the controller, the score store and the map's entities. Tick advances
 * world, controller, players, votes and switches, and Snap and PostSnap send out the result.
 * Shutdown closes what is open and ends in Clear, which nulls the interface pointers, so nothing
 * may use them again until FetchInterfaces has run. When history recording is on, its calls
 * bracket these steps and depend on their order.
 */
#include "gamecontext.h"

#include "entities/character.h"
#include "filescore.h"
#include "player.h"

#include <base/str.h>
#include <engine/shared/config.h>
#include <engine/shared/mapitems.h>
#include <engine/shared/memheap.h>
#include <engine/storage.h>

#include <cstdlib>

enum
{
	// Game and front layer tiles that change a setting of the whole map.
	TILE_OLD_LASER = 71,
	TILE_NO_COLLISION = 72,
	TILE_ENDLESS_HOOK = 73,
	TILE_NO_HIT = 74,
	TILE_NO_HOOKING = 75,

	// Switch states with a timer, and what they become when it runs out.
	SWITCH_TIMED_OPEN = 22,
	SWITCH_TIMED_CLOSE = 23,
	// The pairs cross over: a timed open (22) ends as a lasting close (25), and a timed close (23)
	// as a lasting open (24).
	SWITCH_OPEN = 24,
	SWITCH_CLOSE = 25,
};

CGameContext::CGameContext() :
	m_pVoteOptionHeap(new CMemHeap())
{
	// Gives the many members without an initializer their first values. The player slots have one,
	// so the deletion inside finds only null pointers.
	Clear();
}

CGameContext::~CGameContext()
{
	// The slots are raw pointers. Deleting them in the body, before the members are destroyed,
	// means the world and the controller still exist while the players go.
	DeletePlayers();
}

IGameServer *CreateGameServer()
{
	return new CGameContext();
}

// Rebuilds the context in place for the next map: every member starts anew but
// the vote options, the global tuning, the chat print callback and the chains.
void CGameContext::Clear()
{
	// Before the world: a player deletes its own character.
	DeletePlayers();
	m_pServer = nullptr;
	m_pConsole = nullptr;
	m_pStorage = nullptr;

	// Destroying the store waits for its pending write, so a map change can block here until the
	// record file is on disk.
	m_pScore.reset();
	m_pController.reset();
	m_World.Clear();
	m_Events.Clear();
	m_Collision.Clear();
	m_Layers = CMapLayers();
	m_pRandomMapResult.reset();
	m_pMapVoteResult.reset();

	for(int Zone = 0; Zone < NUM_TUNE_ZONES; Zone++)
	{
		m_aZoneTuning[Zone] = CTuneParams();
		m_aaZoneEnterMsg[Zone][0] = 0;
		m_aaZoneLeaveMsg[Zone][0] = 0;
	}

	m_HistoryActive = false;
	m_History = CWughistorian();
	// Only the pointer is dropped here; Shutdown closes the file before it calls Clear.
	m_HistoryFile = nullptr;
	m_GameUuid = {};

	m_TeamsLocked = 0;
	m_VoteCreator = -1;
	m_VoteType = 0;
	m_VoteCloseTime = 0;
	m_VoteCreatorCancelUntil = 0;
	m_VoteRecount = false;
	m_VoteOrderCounter = 0;
	m_aVoteDescription[0] = 0;
	m_aVoteCommand[0] = 0;
	m_aVoteReason[0] = 0;
	m_VoteVictim = -1;
	m_VoteForcedResult = 0;
	m_LastMapVoteTime = 0;

	m_aPendingTempMap[0] = 0;
	m_FirstJoinTick = 0;
	m_ChatCommandCaller = -1;
	m_NumMutes = 0;
}

void CGameContext::DeletePlayers()
{
	// The loop variable is a reference to the slot, so each slot is nulled right after its delete
	// and a second call does nothing.
	for(CPlayer *&pPlayer : m_apPlayers)
	{
		delete pPlayer;
		pPlayer = nullptr;
	}
}

// Needed by both ConsoleInit and Init, because Clear nulls the pointers at the end of every map.
void CGameContext::FetchInterfaces()
{
	m_pServer = Kernel()->RequestInterface<IServer>("server");
	m_pConsole = Kernel()->RequestInterface<IConsole>("console");
	m_pStorage = Kernel()->RequestInterface<IStorage>("storage");
}

void CGameContext::ConsoleInit()
{
	FetchInterfaces();
	// Clear leaves this id alone, since the registration is made here and not again in Init.
	m_ChatPrintCallbackId = m_pConsole->RegisterPrintCallback(IConsole::PRINTLEVEL_STANDARD, ForwardChatCommandOutput, this);
	RegisterCommands();
}

void CGameContext::Init()
{
	FetchInterfaces();
	m_World.SetGameServer(this);
	m_Events.SetGameServer(this);
	m_GameUuid = RandomUuid();
	m_pConsole->SetCommandObserver(RecordConsoleCommand, this);
	// The map file stays open in the map, so its temporary copy can go now.
	DeletePendingTempMap();

	for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
		m_pServer->SnapSetStaticsize(Type, CNetProtocolValidator::ObjectSize(Type));
	m_Layers.Init(Kernel(), nullptr);
	m_Collision.Init(&m_Layers);

	// From here on, later steps override earlier ones: default tuning, race settings, the reset
	// file, the map's own settings, solo mode and finally the setting tiles.
	StartTuning();
	if(g_Config.m_SvFenrakTuneReset)
		ResetRaceSettings();

	m_pConsole->ExecuteFile(g_Config.m_SvResetFile, -1, false, IStorage::TYPE_ALL);
	ApplyMapSettings();
	UpdateOldTeleporters();

	// Must exist before StartHistory, which records its game type name, and before ScanMapLayers,
	// which creates the entities through it.
	m_pController = std::make_unique<CGameControllerFenrak>(this);
	// Taken over once per map, so changing the setting during a game has no effect until the next
	// Init.
	m_HistoryActive = g_Config.m_SvWugHistorian != 0;
	if(m_HistoryActive)
		StartHistory();

	if(g_Config.m_SvSoloServer)
		StartSoloServer();
	// The store reads its records while it is constructed, for the map that sv_map names at that
	// moment.
	m_pScore = std::make_unique<CFileScore>(this);
	ScanMapLayers(false);
	ChainConfigHooks();
	RegisterChatCommands();
	RegisterModerationCommands();
	if(g_Config.m_SvPlayerSlots > m_pServer->MaxClients())
		g_Config.m_SvPlayerSlots = m_pServer->MaxClients();
}

// Zones start from the defaults; the global tuning too unless the operator keeps it.
void CGameContext::StartTuning()
{
	// The weapon overrides go on top in every case, so a global tuning kept from the last map has
	// them as well.
	for(CTuneParams &Tuning : m_aZoneTuning)
	{
		Tuning = CTuneParams();
		ApplyWeaponOverrides(&Tuning);
	}
	if(g_Config.m_SvTuneReset)
		ResetTuning();
	else
		ApplyWeaponOverrides(&m_GlobalTuning);
}

// Every player races alone: nobody pushes or hooks another.
void CGameContext::StartSoloServer()
{
	g_Config.m_SvTeam = 3;
	g_Config.m_SvShowOthersDefault = 1;
	m_GlobalTuning.m_PlayerCollision = 0.0f;
	m_GlobalTuning.m_PlayerHooking = 0.0f;
	// A zone other than 0 uses its own values instead of the global ones, so turning off the
	// global tuning alone would leave pushing and hooking on inside zones.
	for(CTuneParams &Tuning : m_aZoneTuning)
	{
		Tuning.m_PlayerCollision = 0.0f;
		Tuning.m_PlayerHooking = 0.0f;
	}
}

// The race settings every map starts from, and the switches' initial states.
void CGameContext::ResetRaceSettings()
{
	g_Config.m_SvHit = 1;
	g_Config.m_SvEndlessDrag = 0;
	g_Config.m_SvOldLaser = 0;
	g_Config.m_SvOldTeleportHook = 0;
	g_Config.m_SvOldTeleportWeapons = 0;
	g_Config.m_SvTeleportHoldHook = 0;
	g_Config.m_SvTeam = 0;
	g_Config.m_SvShowOthersDefault = 0;
	CSwitchState *pSwitchStates = m_Collision.SwitchStates();
	// The bound is inclusive: with NumSwitchers at 5, entries 0 to 5 are set. A null array skips
	// the loop.
	for(int i = 0; pSwitchStates && i <= m_Collision.NumSwitchers(); i++)
		pSwitchStates[i].m_Initial = true;
}

// Map settings and rcon lines may change them at any time.
void CGameContext::UpdateOldTeleporters()
{
	// Called from Init and again at each Tick, so a changed setting reaches the collision by the
	// next tick without a hook of its own.
	m_Collision.SetOldTeleporters(g_Config.m_SvOldTeleportWeapons != 0, g_Config.m_SvOldTeleportHook != 0);
}

// Whether the tile changes a setting of the whole map, which it then does.
bool CGameContext::ApplySettingTile(int Index, const char *pLayerName)
{
	// A true result also tells ScanMapLayers to build no entity from this tile.
	switch(Index)
	{
	case TILE_OLD_LASER:
		g_Config.m_SvOldLaser = 1;
		log_message(pLayerName, "found old laser tile");
		return true;
	case TILE_NO_COLLISION:
		m_GlobalTuning.m_PlayerCollision = 0.0f;
		log_message(pLayerName, "found no collision tile");
		return true;
	case TILE_ENDLESS_HOOK:
		g_Config.m_SvEndlessDrag = 1;
		log_message(pLayerName, "found unlimited hook time tile");
		return true;
	case TILE_NO_HIT:
		g_Config.m_SvHit = 0;
		log_message(pLayerName, "found no weapons hitting others tile");
		return true;
	case TILE_NO_HOOKING:
		m_GlobalTuning.m_PlayerHooking = 0.0f;
		log_message(pLayerName, "found no player hooking tile");
		return true;
	}
	return false;
}

void CGameContext::CreateEntityAt(int Index, vec2 Pos, int Layer, int Flags, int Number, bool AfterReset)
{
	// Indices below ENTITY_OFFSET are no entities. After a reset, an entity that the reset left in
	// place is skipped too, as it would otherwise exist twice.
	if(Index < ENTITY_OFFSET || (AfterReset && !IGameController::IsRemovedByReset(Index - ENTITY_OFFSET)))
		return;
	m_pController->CreateMapEntity(Index - ENTITY_OFFSET, Pos, Layer, Flags, Number);
}

// Every cell of the game, front and switch layers, row by row. The settings
// hold from the start of the map; after a world reset only the entities the
// reset removed are built again.
void CGameContext::ScanMapLayers(bool AfterReset)
{
	const CTile *pGame = m_Collision.GameLayer();
	const CTile *pFront = m_Collision.FrontLayer();
	const CSwitchTile *pSwitch = m_Collision.SwitchLayer();
	const int Width = m_Collision.GetWidth();
	const int Height = m_Collision.GetHeight();
	for(int y = 0; pGame && y < Height; y++)
	{
		for(int x = 0; x < Width; x++)
		{
			// Tiles are stored row by row and are 32 units wide, and Pos is the tile's centre.
			// With a width of 50, x = 3 and y = 2 give index 103 and position (112, 80).
			const int Index = y * Width + x;
			const vec2 Pos(x * 32.0f + 16.0f, y * 32.0f + 16.0f);
			// After a reset the short circuit skips ApplySettingTile, so settings changed since
			// the map started are not put back.
			if(AfterReset || !ApplySettingTile(pGame[Index].m_Index, "game layer"))
				CreateEntityAt(pGame[Index].m_Index, Pos, ENTITYLAYER_GAME, pGame[Index].m_Flags, 0, AfterReset);
			if(pFront && (AfterReset || !ApplySettingTile(pFront[Index].m_Index, "front layer")))
				CreateEntityAt(pFront[Index].m_Index, Pos, ENTITYLAYER_FRONT, pFront[Index].m_Flags, 0, AfterReset);
			// The switch layer keeps its index in m_Type and passes on the switch number. Setting
			// tiles are not looked for here.
			if(pSwitch)
				CreateEntityAt(pSwitch[Index].m_Type, Pos, ENTITYLAYER_SWITCH, pSwitch[Index].m_Flags, pSwitch[Index].m_Number, AfterReset);
		}
	}
}

void CGameContext::ChainConfigHooks()
{
	// Init runs for every map and Clear does not touch this flag, so the hooks are not wrapped
	// around themselves at a map change.
	if(m_HooksChained)
		return;
	m_HooksChained = true;
	m_pConsole->Chain("sv_motd", ConchainMotd, this);
	m_pConsole->Chain("sv_vote_kick", ConchainServerSettings, this);
	m_pConsole->Chain("sv_vote_kick_min", ConchainServerSettings, this);
	m_pConsole->Chain("sv_vote_spectate", ConchainServerSettings, this);
	m_pConsole->Chain("sv_player_slots", ConchainServerSettings, this);
	m_pConsole->Chain("sv_scorelimit", ConchainGameInfo, this);
	m_pConsole->Chain("sv_timelimit", ConchainGameInfo, this);
}

void CGameContext::Shutdown(bool FullShutdown)
{
	// A plain map change skips this call; the store's destructor then does the waiting when Clear
	// resets it.
	if(FullShutdown && m_pScore)
		m_pScore->OnShutdown();
	if(m_HistoryActive)
	{
		// Finish comes before the close because the recorder writes through WriteHistoryBytes,
		// which needs the open file.
		m_History.Finish();
		io_close(m_HistoryFile);
		m_HistoryFile = nullptr;
	}
	DeletePendingTempMap();
	// Has to come before Clear, which nulls the console pointer.
	m_pConsole->ResetGameSettings();
	Clear();
}

void CGameContext::DeletePendingTempMap()
{
	// An empty name means there is no file to remove, so Init and Shutdown can both call this.
	if(!m_aPendingTempMap[0])
		return;
	m_pStorage->RemoveFile(m_aPendingTempMap, IStorage::TYPE_SAVE);
	m_aPendingTempMap[0] = 0;
}

const char *CGameContext::GameTypeName() const
{
	return m_pController ? m_pController->GameType() : "";
}

// Tick

void CGameContext::Tick()
{
	CheckPureTuning();
	UpdateOldTeleporters();
	if(m_HistoryActive)
	{
		// The previous tick's record is still open, as it also takes the inputs that arrived
		// since. Before the first tick there is nothing to end.
		if(m_History.State() != CWughistorian::REC_START)
		{
			m_History.EndInputs();
			m_History.EndTick();
		}
		io_flush(m_HistoryFile);
		m_History.BeginTick(m_pServer->Tick());
		m_History.BeginPlayers();
	}

	// The world plays with a copy, so a change to the global tuning takes effect at the next tick.
	m_World.m_Core.m_Tuning = m_GlobalTuning;
	// The reset removes the lights, turrets and draggers; the map has them again.
	if(m_World.m_ResetRequested)
	{
		m_World.Reset();
		ScanMapLayers(true);
	}
	m_World.Tick();
	m_pController->Tick();

	// Recorded after the world and the controller have moved the characters but before the players
	// tick, so the order of these calls decides which state the history holds.
	if(m_HistoryActive)
		RecordPlayers();
	TickPlayers();
	TickVote();
	TickMutes();

	TickSwitchTimers();
	TickRandomMap();
	TickMapVote();
}

void CGameContext::RecordPlayers()
{
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CCharacter *pChr = CharacterOf(i);
		if(!pChr)
		{
			// A slot without a character gets a record too, so every tick accounts for each slot
			// in order.
			m_History.RecordDeadPlayer(i);
			continue;
		}
		CNetObj_CharacterCore Core;
		pChr->m_Phys.Write(&Core);
		m_History.RecordPlayer(i, &Core);
	}
	m_History.EndPlayers();
	io_flush(m_HistoryFile);
	// Left open on purpose: inputs that arrive before the next tick belong to this section, and
	// the next Tick ends it.
	m_History.BeginInputs();
}

void CGameContext::TickPlayers()
{
	for(CPlayer *pPlayer : m_apPlayers)
	{
		if(!pPlayer)
			continue;
		pPlayer->Tick();
		// Runs right after the same player's Tick, so players in later slots have not ticked yet
		// at this point.
		pPlayer->PostTick();
	}
}

// A timed switch whose time ran out takes its lasting state.
void CGameContext::TickSwitchTimers()
{
	CSwitchState *pSwitchStates = m_Collision.SwitchStates();
	const int Now = m_pServer->Tick();
	for(int i = 0; pSwitchStates && i <= m_Collision.NumSwitchers(); i++)
	{
		CSwitchState &State = pSwitchStates[i];
		for(int Team = 0; Team < MAX_SWITCH_TEAMS; Team++)
		{
			// The end tick itself counts as run out: with an end tick of 150, the switch is left
			// alone at 149 and changes at 150. Untimed states can get past this check, but neither
			// branch below matches them.
			if(State.m_aEndTick[Team] > Now)
				continue;
			if(State.m_aType[Team] == SWITCH_TIMED_OPEN)
			{
				State.m_aStatus[Team] = false;
				State.m_aEndTick[Team] = 0;
				State.m_aType[Team] = SWITCH_CLOSE;
			}
			else if(State.m_aType[Team] == SWITCH_TIMED_CLOSE)
			{
				State.m_aStatus[Team] = true;
				State.m_aEndTick[Team] = 0;
				State.m_aType[Team] = SWITCH_OPEN;
			}
		}
	}
}

void CGameContext::TickRandomMap()
{
	// The result is shared with the back end that fills it, so it is polled until m_Done is set,
	// then dropped so that the map name is copied once.
	if(!m_pRandomMapResult || !m_pRandomMapResult->m_Done)
		return;
	str_copy(g_Config.m_SvMap, m_pRandomMapResult->m_aMap, sizeof(g_Config.m_SvMap));
	m_pRandomMapResult.reset();
}

// Snapshots

void CGameContext::Snap(int SnappingClient)
{
	// Client -1 is the demo's snapshot. The tuning is added only when it differs from the
	// defaults.
	if(SnappingClient == -1 && m_pServer->IsDemoRecording() && m_GlobalTuning != CTuneParams())
	{
		CNetObj_De_TuneParams Tuning;
		for(int i = 0; i < 32; i++)
			Tuning.m_aTuneParams[i] = m_GlobalTuning.Stored(i);
		// The values are gathered in a local struct and serialized into the item by Write. Without
		// an item the rest of this snapshot is left out.
		unsigned char *pItem = static_cast<unsigned char *>(m_pServer->SnapNewItem(NETOBJTYPE_DE_TUNEPARAMS, 0, sizeof(Tuning)));
		if(!pItem)
			return;
		Tuning.Write(pItem);
	}
	m_World.Snap(SnappingClient);
	m_pController->Snap(SnappingClient);
	m_Events.Snap(SnappingClient);
	for(CPlayer *pPlayer : m_apPlayers)
		if(pPlayer)
			pPlayer->Snap(SnappingClient);
}

void CGameContext::PostSnap()
{
	m_World.PostSnap();
	// Snap runs once per client, so the events can be dropped only here, after the snapshots are
	// built.
	m_Events.Clear();
}

// Game history

void CGameContext::StartHistory()
{
	char aUuid[UUID_MAXSTRSIZE];
	FormatUuid(m_GameUuid, aUuid, sizeof(aUuid));
	char aFilename[64];
	str_format(aFilename, sizeof(aFilename), "wughistorian/%s.wughistorian", aUuid);
	char aBuf[128];
	m_HistoryFile = m_pStorage->OpenFile(aFilename, IOFLAG_WRITE, IStorage::TYPE_SAVE);
	if(!m_HistoryFile)
	{
		str_format(aBuf, sizeof(aBuf), "failed to open '%s'", aFilename);
		m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "wughistorian", aBuf);
		// A recording was asked for, so the game does not run without one.
		exit(1);
	}
	str_format(aBuf, sizeof(aBuf), "recording to '%s'", aFilename);
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "wughistorian", aBuf);

	char aMapName[128];
	// Info holds pointers to texts and settings owned elsewhere, which is why aMapName lives in
	// this scope until Reset has been called.
	CWughistorian::CGameInfo Info;
	Info.m_GameId = m_GameUuid;
	Info.m_pVersionText = VersionString();
	Info.m_StartedAt = time_unix_seconds();
	Info.m_pServerTitle = g_Config.m_SvName;
	Info.m_Port = g_Config.m_SvPort;
	Info.m_pGameTypeName = GameTypeName();
	m_pServer->GetMapInfo(aMapName, sizeof(aMapName), &Info.m_MapBytes, &Info.m_aMapDigest, &Info.m_MapChecksum);
	Info.m_pMapTitle = aMapName;
	Info.m_pSettings = &g_Config;
	Info.m_pTunings = &m_GlobalTuning;
	Info.m_pUuidRegistry = &UuidManager();
	// The file must be open by now, as everything recorded from here on goes to it through the
	// callback.
	m_History.Reset(&Info, WriteHistoryBytes, this);

	// Clients can still be logged in from the previous map. AuthChanged reports only changes, so
	// their present levels are recorded once at the start.
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const int Level = m_pServer->GetAuthedState(i);
		if(Level != IServer::AUTHED_NO)
			m_History.RecordAuthInitial(i, Level, m_pServer->GetAuthName(i));
	}
	io_flush(m_HistoryFile);
}

void CGameContext::WriteHistoryBytes(const void *pData, int DataSize, void *pUser)
{
	io_write(static_cast<CGameContext *>(pUser)->m_HistoryFile, pData, DataSize);
}

void CGameContext::AuthChanged(int ClientID, int Level)
{
	if(!m_HistoryActive)
		return;
	// AUTHED_NO as the new level means a logout; any other level is recorded as a login with its
	// name.
	if(Level != IServer::AUTHED_NO)
		m_History.RecordAuthLogin(ClientID, Level, m_pServer->GetAuthName(ClientID));
	else
		m_History.RecordAuthLogout(ClientID);
}

void CGameContext::NetClientJoined(int ClientID)
{
	if(m_HistoryActive)
		m_History.RecordPlayerJoin(ClientID);
}

void CGameContext::NetClientLeft(int ClientID, const char *pReason)
{
	if(m_HistoryActive)
		m_History.RecordPlayerDrop(ClientID, pReason);
}

void CGameContext::RecordConsoleCommand(int ClientID, int FlagMask, const char *pCmd, IConsole::IResult *pResult, void *pUser)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUser);
	// The observer is set early in Init while this flag is still false, so commands from the reset
	// file and the map settings are not recorded one by one; StartHistory hands over the resulting
	// settings and tuning instead.
	if(pThis->m_HistoryActive)
		pThis->m_History.RecordConsoleCommand(ClientID, FlagMask, pCmd, pResult);
}
