/*
 * Holds one player per client slot and turns its input into spawning, pausing, spectating and
 * snapshot items. Input methods mostly record wishes and the view position. Tick then acts on
 * them: it kills on request, ends pauses, removes dead characters and spawns new ones. PostTick
 * copies the latencies and the followed position that Snap later sends. The methods share
 * m_pCharacter, which may be null, dead or alive, along with m_Team, m_PauseState and the pair
 * m_SpecMode and m_SpectatorID. A paused player keeps its team and character, so code that asks
 * who is watching has to test both the team and the pause state.
 */
#include "player.h"

#include "entities/character.h"
#include "gamecontext.h"

#include <base/str.h>
#include <base/system.h>
#include <engine/shared/config.h>
#include <game/protocol_text.h>

#include <algorithm>
#include <cstdint>
#include <new>

enum
{
	// Fire is pressed while the low bit of its counter is set.
	INPUT_FIRE_HELD = 1,
	// The weapon given for deaths that the game itself causes: changing team and leaving.
	WEAPON_GAME = -3,
	// Spectators pick the character closest to their view within this range.
	SPEC_CLICK_RANGE = 192,
	SOUND_PLAYER_SPAWN = 16,
	// Eye emotes of the holidays.
	EMOTE_HAPPY = 2,
	EMOTE_SURPRISE = 4,

	PLAYERINFO_ADMIN = 1,
	// Must equal PLAYERFLAG_CHATTING, because SnapPlayerInfo copies this bit straight from the
	// input flags with a mask.
	PLAYERINFO_CHATTING = 2,
	PLAYERINFO_READY = 8,
	PLAYERINFO_PAUSED = 16,
	PLAYERINFO_WATCHING = 32,
};

namespace {
// One slot per client id; a player lives in the slot of its client.
alignas(CPlayer) unsigned char s_aaPlayerPool[CGameContext::MAX_CLIENTS][sizeof(CPlayer)];
bool s_aPlayerUsed[CGameContext::MAX_CLIENTS];
} // namespace

// Hands out the slot of ClientID instead of heap memory. The slot must be free, so the old player
// of a client has to be deleted before a new one is created.
void *CPlayer::operator new(size_t Size, int ClientID)
{
	dbg_assert(Size == sizeof(CPlayer), "size error");
	dbg_assert(ClientID >= 0 && ClientID < CGameContext::MAX_CLIENTS, "invalid id");
	dbg_assert(!s_aPlayerUsed[ClientID], "already used");
	s_aPlayerUsed[ClientID] = true;
	mem_zero(s_aaPlayerPool[ClientID], sizeof(CPlayer));
	return s_aaPlayerPool[ClientID];
}

// Shared by both delete operators. The address has to be the exact start of the slot, so a pointer
// into the middle of a player fails the assertion even though its id is in range.
static void ReleasePlayerSlot(void *pPlayer, int ClientID)
{
	dbg_assert(ClientID >= 0 && ClientID < CGameContext::MAX_CLIENTS && s_aaPlayerPool[ClientID] == pPlayer, "invalid id");
	dbg_assert(s_aPlayerUsed[ClientID], "not used");
	s_aPlayerUsed[ClientID] = false;
	mem_zero(pPlayer, sizeof(CPlayer));
}

// The language calls this form only when the constructor throws after new(ClientID); an ordinary
// delete expression uses the one below.
void CPlayer::operator delete(void *pPlayer, int ClientID)
{
	ReleasePlayerSlot(pPlayer, ClientID);
}

void CPlayer::operator delete(void *pPlayer)
{
	// An address outside the pool gives an id outside the slots.
	const uintptr_t Offset = reinterpret_cast<uintptr_t>(pPlayer) - reinterpret_cast<uintptr_t>(s_aaPlayerPool[0]);
	// Rounds down to a slot number. An address below the pool wraps to a huge unsigned offset, and
	// the minimum turns that into MAX_CLIENTS, which the range assertion rejects.
	ReleasePlayerSlot(pPlayer, (int)std::min<uintptr_t>(Offset / sizeof(CPlayer), CGameContext::MAX_CLIENTS));
}

CPlayer::CPlayer(CGameContext *pGameServer, int ClientID, bool Dummy, bool AsSpectator) :
	m_pGameServer(pGameServer), m_ClientID(ClientID), m_Team(AsSpectator ? -1 : 0), m_IsDummy(Dummy)
{
	const int Now = Server()->Tick();
	// Counting the join as a death makes SpawnGateOpen hold back the first spawn for one second.
	m_PreviousDieTick = m_DieTick = m_LastActionTick = m_TeamChangeTick = Now;
	m_LastPlaytime = Server()->Time();
	m_ShowOthers = g_Config.m_SvShowOthersDefault != 0;
	m_ShowAll = g_Config.m_SvShowAllDefault != 0;
	if(g_Config.m_Events)
		SetHolidayEmote();
	// The slot's score data may belong to the client that had this id before.
	if(GameServer()->m_pScore)
		GameServer()->m_pScore->m_aClientScores[ClientID] = CPlayerScoreData();

	m_FirstVoteTick = Now;
	const int64_t FirstJoinTick = GameServer()->m_FirstJoinTick;
	// Players who join within ten seconds of the first join may vote at once; later ones wait
	// m_SvJoinVoteDelay seconds. At 50 ticks a second and a first join at tick 1000, the wait
	// applies from tick 1501 on.
	if(FirstJoinTick + 10 * (int64_t)Server()->TickSpeed() < Now)
		m_FirstVoteTick += (int64_t)g_Config.m_SvJoinVoteDelay * Server()->TickSpeed();
}

CPlayer::~CPlayer()
{
	// Frees the character without a death. Callers that want one go through DestroyCharacter
	// first, as Disconnect does.
	delete m_pCharacter;
}

// Every field back to its initial value, as a new player of the same slot.
void CPlayer::Reset()
{
	// The values are copied out first because the destructor ends the life of the members.
	// Rebuilding in place with the global placement new leaves the slot marked as used, so
	// operator new and its "already used" assertion are not involved.
	CGameContext *pGameServer = m_pGameServer;
	const int ClientID = m_ClientID;
	const bool Dummy = m_IsDummy;
	const bool AsSpectator = m_Team == -1;
	this->~CPlayer();
	::new(this) CPlayer(pGameServer, ClientID, Dummy, AsSpectator);
}

IServer *CPlayer::Server() const
{
	return m_pGameServer->Server();
}

void CPlayer::SetHolidayEmote()
{
	// Room for the five characters of month and day, such as "12-31", and the terminator.
	char aDate[8];
	time_format_now(aDate, sizeof(aDate), "%m-%d");
	if(str_compare(aDate, "12-31") == 0 || str_compare(aDate, "01-01") == 0)
		m_DefEmote = EMOTE_HAPPY;
	else if(str_compare(aDate, "10-31") == 0 || str_compare(aDate, "11-01") == 0)
	{
		m_DefEmote = EMOTE_SURPRISE;
		m_HalloweenEvent = true;
	}
}

// All three arrays must have NUM_SKIN_PARTS entries, since each is read to the end without a
// length.
void CPlayer::SetSkin(const char *const *ppPartNames, const int *pUseCustomColors, const int *pPartColors)
{
	for(int Part = 0; Part < NUM_SKIN_PARTS; Part++)
	{
		str_copy(m_aaSkinPartNames[Part], ppPartNames[Part], sizeof(m_aaSkinPartNames[Part]));
		m_aUseCustomColors[Part] = pUseCustomColors[Part];
		m_aSkinPartColors[Part] = pPartColors[Part];
	}
}

void CPlayer::SetScoreFromBestTime(float BestTime)
{
	// A time of exactly 0 stands for no finish. Otherwise the fraction is dropped: 61.9 seconds
	// gives -61, and a time below one second gives 0.
	m_Score = BestTime != 0.0f ? toint_trunc(-BestTime) : (int)NO_SCORE;
}

CCharacter *CPlayer::LiveCharacter() const
{
	return m_pCharacter && m_pCharacter->IsAlive() ? m_pCharacter : nullptr;
}

void CPlayer::DestroyCharacter(int Weapon)
{
	if(!m_pCharacter)
		return;
	// A dead character has had its death already.
	if(m_pCharacter->IsAlive())
		m_pCharacter->Die(m_ClientID, Weapon);
	delete m_pCharacter;
	// Cleared at once because the other methods take a non-null pointer as an existing character.
	m_pCharacter = nullptr;
}

uint64_t CPlayer::RaceTeamMask() const
{
	return GameServer()->m_pController->m_Teams.ReceiverMask(GameServer()->RaceTeamOf(m_ClientID), -1, m_ClientID);
}

void CPlayer::SetRaceTeam(int Team)
{
	GameServer()->m_pController->m_Teams.ForceTeam(m_ClientID, Team);
}

// Tick

void CPlayer::Tick()
{
	if(!m_IsDummy && !Server()->ClientIngame(m_ClientID))
		return;
	// Zero means that no kill is waiting; negative weapons count as requests. The kill uses up the
	// whole tick, so a new spawn is possible from the next tick at the earliest.
	if(m_PendingKillWeapon)
	{
		DestroyCharacter(m_PendingKillWeapon);
		m_PendingKillWeapon = 0;
		return;
	}
	if(m_ChatScore > 0)
		m_ChatScore--;
	Server()->SetClientScore(m_ClientID, m_Score);
	UpdateLatency();

	if(GameServer()->m_World.m_Paused)
	{
		// Timers stand still while the world does.
		m_PreviousDieTick++;
		// Moving the stored ticks along with the clock keeps their distance to the current tick,
		// so a world pause uses up neither the spawn delay nor the inactivity time.
		m_DieTick++;
		m_LastActionTick++;
		m_TeamChangeTick++;
	}
	else
	{
		// With a live character the pause handling ends a force-pause.
		if(!LiveCharacter())
			EndForcePause();
		if(m_pCharacter)
			TickCharacter();
		else
			TickSpawn();
	}
	TickTuneZone();
}

void CPlayer::TickCharacter()
{
	if(m_pCharacter->IsAlive())
	{
		// Has to come before the view update: a pause that ends in this call lets the view return
		// to the character in the same tick.
		ProcessPause();
		if(!IsPaused())
			m_ViewPos = m_pCharacter->m_Pos;
	}
	else if(!m_pCharacter->m_IsPaused)
	{
		// With the pointer null again, the next Tick takes the spawn branch. A character taken out
		// of the world by a pause is kept, even when it is not alive.
		delete m_pCharacter;
		m_pCharacter = nullptr;
	}
}

// At most one spawn a second after the death before the last, and never
// before the last death; a new player counts as having died as it joined.
bool CPlayer::SpawnGateOpen() const
{
	const int Now = Server()->Tick();
	// At 50 ticks a second, deaths at ticks 100 and 130 open the gate at 150. Deaths at 100 and
	// 170 open it at 170, because the second is over by then and only the last death counts.
	return Now >= m_PreviousDieTick + Server()->TickSpeed() && Now >= m_DieTick;
}

void CPlayer::TickSpawn()
{
	// The wish arises by itself once the gate is open, so a player with a team respawns without
	// pressing anything. A weak spawn is the exception: it is left to SpawnIfRequested, or to a
	// press of fire, which clears the weak flag.
	if(SpawnGateOpen())
		m_Spawning = true;
	if(m_Spawning && !m_WeakSpawn)
		TrySpawn();
}

// Takes one sample a tick and publishes the results once a second, so readers of m_LatencyMin and
// its siblings see a full second's values, not a partial sum.
void CPlayer::UpdateLatency()
{
	IServer::CClientInfo Info;
	if(Server()->GetClientInfo(m_ClientID, &Info))
	{
		m_LatencyAccum += Info.m_Latency;
		if(Info.m_Latency > m_LatencyAccumMax)
			m_LatencyAccumMax = Info.m_Latency;
		if(Info.m_Latency < m_LatencyAccumMin)
			m_LatencyAccumMin = Info.m_Latency;
	}
	if(Server()->Tick() % Server()->TickSpeed() != 0)
		return;
	// There is one sample a tick, so the tick rate is the divisor: 50 samples of 40 ms add up to
	// 2000, and 2000 / 50 is 40.
	m_LatencyAvg = m_LatencyAccum / Server()->TickSpeed();
	m_LatencyMax = m_LatencyAccumMax;
	m_LatencyMin = m_LatencyAccumMin;
	m_LatencyAccum = 0;
	// The minimum starts high so that the first sample can lower it. A second without a sample
	// below 1000 therefore reports 1000.
	m_LatencyAccumMin = 1000;
	m_LatencyAccumMax = 0;
}

void CPlayer::TickTuneZone()
{
	const CMapCollision *pCollision = &GameServer()->m_Collision;
	m_PrevTuneZone = m_TuneZone;
	// The zone is looked up at the view position, not at the character, so a spectator gets the
	// tuning of the place it looks at. Tuning is sent only when the zone changes.
	m_TuneZone = pCollision->TuneZoneAt(pCollision->SpecialIndexAt(m_ViewPos.x, m_ViewPos.y));
	if(m_TuneZone != m_PrevTuneZone)
		GameServer()->SendTuning(m_ClientID, m_TuneZone);
}

void CPlayer::PostTick()
{
	if(m_PlayerFlags & PLAYERFLAG_SCOREBOARD)
	{
		// Latencies are stored with the viewer, and only while its scoreboard is open.
		// SnapPlayerInfo reads them from there, so with the scoreboard closed the last stored
		// values keep being sent.
		for(int i = 0; i < CGameContext::MAX_CLIENTS; i++)
		{
			const CPlayer *pPlayer = GameServer()->m_apPlayers[i];
			if(pPlayer && pPlayer->GetTeam() != -1)
				m_aActLatency[i] = pPlayer->m_LatencyMin;
		}
	}
	if((m_Team == -1 || IsPaused()) && m_SpecMode == SPEC_PLAYER)
	{
		const CCharacter *pFollowed = GameServer()->CharacterOf(m_SpectatorID);
		// When there is no character to follow, the view stays where it last was.
		if(pFollowed)
			m_ViewPos = pFollowed->m_Pos;
	}
}

// Spawning

void CPlayer::TrySpawn()
{
	vec2 Pos;
	// The gate is tested again because SpawnIfRequested gets here without testing it. On failure
	// m_Spawning stays set, so the spawn is tried again later.
	if(!SpawnGateOpen() || !GameServer()->m_pController->CanSpawn(m_Team, &Pos))
		return;
	m_Spawning = false;
	m_WeakSpawn = false;
	m_pCharacter = new(m_ClientID) CCharacter(&GameServer()->m_World, m_ClientID, &GameServer()->m_pController->m_Teams.m_Core);
	m_pCharacter->Spawn(this, Pos);
	// Sent before the race team may change below, so the receivers are those of the team the
	// player had until now.
	GameServer()->CreateSpawnEvent(Pos, RaceTeamMask());
	if(g_Config.m_SvTeam == 3)
	{
		SetRaceTeam(FirstEmptyRaceTeam());
		m_pCharacter->SetSolo(true);
	}
}

// The lowest race team nobody is in, or team 0 when every one has members.
int CPlayer::FirstEmptyRaceTeam() const
{
	const CTeamsCore &Core = GameServer()->m_pController->m_Teams.m_Core;
	// The player itself counts as a member of its present team. With players in teams 0, 0 and 2
	// the result is 1.
	for(int Team = 0; Team < CGameContext::MAX_CLIENTS; Team++)
	{
		bool Empty = true;
		for(int i = 0; i < CGameContext::MAX_CLIENTS && Empty; i++)
			Empty = !(GameServer()->m_apPlayers[i] && Core.Team(i) == Team);
		if(Empty)
			return Team;
	}
	return 0;
}

// Skips the spawn gate and the search for a free spot. An old character is deleted without dying,
// and the team is set directly, with none of the messages or follower handling of SetTeam.
CCharacter *CPlayer::ForceSpawn(vec2 Pos)
{
	m_Spawning = false;
	delete m_pCharacter;
	m_pCharacter = new(m_ClientID) CCharacter(&GameServer()->m_World, m_ClientID, &GameServer()->m_pController->m_Teams.m_Core);
	m_pCharacter->Spawn(this, Pos);
	m_Team = 0;
	return m_pCharacter;
}

void CPlayer::SpawnIfRequested()
{
	// The counterpart of TickSpawn, which leaves weak spawns alone: this one handles nothing else.
	if(Server()->ClientIngame(m_ClientID) && !GameServer()->m_World.m_Paused && !m_pCharacter && m_Spawning && m_WeakSpawn)
		TrySpawn();
}

void CPlayer::RequestRespawn(bool Weak)
{
	if(m_Team == -1)
		return;
	m_Spawning = true;
	m_WeakSpawn = Weak;
}

void CPlayer::KillCharacter(int Weapon)
{
	DestroyCharacter(Weapon);
}

void CPlayer::Disconnect()
{
	// The character dies while the player is still in its race team; ClientLeft comes after that.
	DestroyCharacter(WEAPON_GAME);
	GameServer()->m_pController->m_Teams.ClientLeft(m_ClientID);
	// Spectators need no release: SetSpectating refuses them as targets, and SetTeam frees the
	// followers of a player who becomes one.
	if(m_Team != -1)
		ReleaseFollowers(true);
}

// Every player following this client (in mode 1 only, or in any mode) returns to free view.
void CPlayer::ReleaseFollowers(bool OnlyFollowing)
{
	for(CPlayer *pPlayer : GameServer()->m_apPlayers)
	{
		if(!pPlayer || pPlayer->m_SpectatorID != m_ClientID || (OnlyFollowing && pPlayer->m_SpecMode != SPEC_PLAYER))
			continue;
		pPlayer->m_SpecMode = SPEC_FREEVIEW;
		pPlayer->m_SpectatorID = -1;
	}
}

// Teams and spectating

void CPlayer::SetTeam(int Team, bool Announce)
{
	// Any negative team becomes -1 and any other becomes 0, so the early return also catches a
	// request for team 7 from a player in team 0.
	Team = IGameController::ClampTeam(Team);
	if(Team == m_Team)
		return;
	if(Team == -1)
		SetRaceTeam(0);
	// Comes before the change of m_Team, so the death still sees the old team.
	DestroyCharacter(WEAPON_GAME);
	m_Team = Team;
	m_SpecMode = SPEC_FREEVIEW;
	m_SpectatorID = -1;
	m_LastActionTick = Server()->Tick();

	char aBuf[128];
	str_format(aBuf, sizeof(aBuf), "team_join player='%d:%s' m_Team=%d", m_ClientID, Server()->ClientName(m_ClientID), m_Team);
	GameServer()->Console()->Print(IConsole::PRINTLEVEL_DEBUG, "game", aBuf);
	if(Team == -1)
		ReleaseFollowers(false);

	CNetMsg_Sv_Team Msg;
	Msg.m_ClientID = m_ClientID;
	Msg.m_Team = m_Team;
	Msg.m_Silent = !Announce;
	Msg.m_CooldownTick = m_TeamChangeTick;
	Server()->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, -1);
	GameServer()->AbortVoteOnSpectate(m_ClientID);
}

// Returns true only when the view was changed. Playing clients are refused; spectators and paused
// players may switch.
bool CPlayer::SetSpectating(int Mode, int SpectatorID)
{
	if(Mode != SPEC_PLAYER && Mode == m_SpecMode)
		return false;
	// Someone already following gains nothing from no target, the same target or itself. From free
	// view this test does not apply, so a paused player can pick its own character there.
	if(m_SpecMode == SPEC_PLAYER && Mode == SPEC_PLAYER && (SpectatorID == -1 || SpectatorID == m_SpectatorID || SpectatorID == m_ClientID))
		return false;
	if(m_Team != -1 && !IsPaused())
		return false;
	if(Mode == SPEC_PLAYER)
	{
		if(SpectatorID < 0 || SpectatorID >= CGameContext::MAX_CLIENTS)
			return false;
		const CPlayer *pTarget = GameServer()->m_apPlayers[SpectatorID];
		if(!pTarget || pTarget->GetTeam() == -1)
			return false;
	}
	else if(Mode != SPEC_FREEVIEW)
		return false;
	m_SpecMode = Mode;
	// Free view follows nobody, whatever id came with it.
	m_SpectatorID = Mode == SPEC_PLAYER ? SpectatorID : -1;
	return true;
}

void CPlayer::SpectatePlayerByName(const char *pName)
{
	if(!pName)
		return;
	for(int i = 0; i < CGameContext::MAX_CLIENTS; i++)
	{
		// The whole name must match. The first match decides, even if SetSpectating then refuses
		// it.
		if(i != m_ClientID && Server()->ClientIngame(i) && str_compare(pName, Server()->ClientName(i)) == 0)
		{
			SetSpectating(SPEC_PLAYER, i);
			return;
		}
	}
}

// Pausing

void CPlayer::SendPauseTeam(int Team)
{
	// Goes to this client alone, with -1 while it is paused, and m_Team is left untouched. To the
	// server and the other clients the player is still in its team.
	CNetMsg_Sv_Team Msg;
	Msg.m_ClientID = m_ClientID;
	Msg.m_Team = Team;
	Msg.m_Silent = 1;
	Msg.m_CooldownTick = Server()->Tick();
	Server()->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, m_ClientID);
}

void CPlayer::AnnouncePause(bool Resumed)
{
	if(!g_Config.m_SvPauseMessages)
		return;
	char aBuf[128];
	str_format(aBuf, sizeof(aBuf), "'%s' %s", Server()->ClientName(m_ClientID), Resumed ? "resumed" : "speced");
	GameServer()->SendChat(-1, CGameContext::CHAT_ALL, -1, aBuf);
}

int CPlayer::SetPaused(int State, bool Force)
{
	// An invalid state or a missing character gives PAUSE_NONE and changes nothing, so the result
	// is not always the present state.
	if(State < PAUSE_NONE || State > PAUSE_SPEC || !m_pCharacter)
		return PAUSE_NONE;
	if(State == m_PauseState)
		return m_PauseState;
	// Only leaving a spec pause that has really taken the character out of the world is limited.
	// With a frequency of 1, 50 ticks a second and the last change at tick 1000, returning is
	// refused until tick 1050. Force skips the wait.
	if(State != PAUSE_SPEC && m_pCharacter->m_IsPaused)
	{
		const int64_t Now = Server()->Tick();
		if(!Force && m_LastPauseTick && Now < m_LastPauseTick + (int64_t)g_Config.m_SvPauseFrequency * Server()->TickSpeed())
		{
			GameServer()->SendChatToClient(m_ClientID, "Can't /spec that quickly.");
			return m_PauseState;
		}
		m_pCharacter->SetPaused(false);
		GameServer()->CreateSpawnEvent(m_pCharacter->m_Pos, RaceTeamMask());
	}
	AnnouncePause(State == PAUSE_NONE);
	// For PAUSE_SPEC the character stays in the world for now; ProcessPause takes it out once it
	// stands still on the ground.
	m_PauseState = State;
	m_LastPauseTick = Server()->Tick();
	SendPauseTeam(State == PAUSE_NONE ? m_Team : -1);
	return m_PauseState;
}

void CPlayer::EndForcePause()
{
	if(!m_ForcePauseEndTick || m_ForcePauseEndTick > Server()->Tick())
		return;
	// Cleared first, so the force-pause is over even if there is no live character to resume.
	m_ForcePauseEndTick = 0;
	if(LiveCharacter())
		SetPaused(PAUSE_NONE, true);
}

// Needs an existing character. Tick calls it for live ones on every unpaused tick, which is what
// makes the comparison with the previous position mean "has not moved for a tick".
void CPlayer::ProcessPause()
{
	EndForcePause();
	const vec2 Pos = m_pCharacter->m_Pos;
	const bool StandsStill = Pos == m_PrevCharacterPos;
	// Stored before any return, otherwise the next call would compare with an outdated position.
	m_PrevCharacterPos = Pos;
	if(m_PauseState == PAUSE_PAUSED)
		m_pCharacter->ResetInput();
	if(m_PauseState != PAUSE_SPEC || m_pCharacter->m_IsPaused || !m_pCharacter->IsGrounded() || !StandsStill)
		return;
	// This happens once per pause, because m_IsPaused ends the method early from then on. The
	// events show the character vanishing to those who can see its race team.
	m_pCharacter->SetPaused(true);
	const uint64_t Mask = RaceTeamMask();
	GameServer()->CreateDeathEvent(Pos, m_ClientID, Mask);
	GameServer()->CreateSoundEvent(Pos, SOUND_PLAYER_SPAWN, Mask);
}

int CPlayer::ForcePause(int Seconds)
{
	// A second call replaces the end tick instead of adding to it. 60 seconds at 50 ticks a second
	// end 3000 ticks from now.
	m_ForcePauseEndTick = Server()->Tick() + (int64_t)Seconds * Server()->TickSpeed();
	if(g_Config.m_SvPauseMessages)
	{
		char aBuf[128];
		str_format(aBuf, sizeof(aBuf), "'%s' was force-paused for %ds", Server()->ClientName(m_ClientID), Seconds);
		GameServer()->SendChat(-1, CGameContext::CHAT_ALL, -1, aBuf);
	}
	// Without a character only the end tick is set. A player already in spec keeps its state and
	// just gets the new end.
	if(m_pCharacter && m_PauseState != PAUSE_SPEC)
	{
		AnnouncePause(false);
		m_PauseState = PAUSE_SPEC;
		m_LastPauseTick = Server()->Tick();
		SendPauseTeam(-1);
	}
	return m_PauseState;
}

int CPlayer::PauseStatus() const
{
	if(m_ForcePauseEndTick)
		return (int)(uint32_t)m_ForcePauseEndTick;
	return -m_PauseState;
}

// Input

bool CPlayer::CheckAfk(const CNetObj_PlayerInput *pInput)
{
	if(Server()->GetAuthedState(m_ClientID) != IServer::AUTHED_NO || g_Config.m_SvMaxAfkTime == 0)
		return true;
	// Only a moved aim counts here. CheckAfkForVotes restarts the same clock on any changed input,
	// but only while its own limit is switched on.
	if(pInput->m_TargetX != m_aLastAfkTarget[0] || pInput->m_TargetY != m_aLastAfkTarget[1])
	{
		m_aLastAfkTarget[0] = pInput->m_TargetX;
		m_aLastAfkTarget[1] = pInput->m_TargetY;
		m_LastPlaytime = Server()->Time();
		m_AfkWarningHalfSent = false;
		m_AfkWarningNineTenthsSent = false;
		return true;
	}
	if(IsPaused())
		return true;
	const int MaxTime = g_Config.m_SvMaxAfkTime;
	const int64_t Idle = Server()->Time() - m_LastPlaytime;
	// With a limit of 300 seconds the warnings come after 150 and 270, the kick after 300. Each
	// call takes one step, so even after a long gap without input both warnings go out before the
	// kick.
	if(!m_AfkWarningHalfSent && Idle > MaxTime * 5 / 10 * time_ticks_per_second())
		m_AfkWarningHalfSent = SendAfkWarning(MaxTime * 5 / 10);
	else if(!m_AfkWarningNineTenthsSent && Idle > MaxTime * 9 / 10 * time_ticks_per_second())
		m_AfkWarningNineTenthsSent = SendAfkWarning(MaxTime * 9 / 10);
	else if(Idle > MaxTime * time_ticks_per_second())
	{
		// The kick frees this player.
		Server()->Kick(m_ClientID, "Away from keyboard");
		// The caller must return without touching a member.
		return false;
	}
	return true;
}

bool CPlayer::SendAfkWarning(int Seconds)
{
	str_format(m_aAfkMsg, sizeof(m_aAfkMsg), "You have been afk for %d seconds now. Please note that you get kicked after not playing for %d seconds.",
		Seconds, g_Config.m_SvMaxAfkTime);
	GameServer()->SendChatToClient(m_ClientID, m_aAfkMsg);
	// The fixed result lets the caller send the warning and mark it as sent in one statement.
	return true;
}

void CPlayer::CheckAfkForVotes(const CNetObj_PlayerInput *pInput)
{
	if(g_Config.m_SvMaxAfkVoteTime == 0)
		return;
	// Compares the whole struct, so a change in any field, flags included, counts as being
	// present.
	if(mem_compare(pInput, &m_LastInput, sizeof(m_LastInput)) != 0)
	{
		m_LastInput = *pInput;
		m_LastPlaytime = Server()->Time();
		m_Afk = false;
		return;
	}
	m_Afk = Server()->Time() - m_LastPlaytime > g_Config.m_SvMaxAfkVoteTime * time_ticks_per_second();
}

void CPlayer::DirectInput(const CNetObj_PlayerInput *pInput)
{
	// Has to come first: after a kick this object no longer exists.
	if(!CheckAfk(pInput))
		return;
	CheckAfkForVotes(pInput);
	if(GameServer()->m_World.m_Paused)
	{
		m_PlayerFlags = pInput->m_PlayerFlags;
		return;
	}
	if(((!m_pCharacter && m_Team == -1) || IsPaused()) && m_SpecMode == SPEC_FREEVIEW)
		m_ViewPos = vec2((float)pInput->m_TargetX, (float)pInput->m_TargetY);
	// The first input with the chat flag releases the character's controls, so it does not keep
	// running while its player types. Further chat inputs change nothing, and neither kind reaches
	// the activity check below.
	if(pInput->m_PlayerFlags & PLAYERFLAG_CHATTING)
	{
		if(m_PlayerFlags & PLAYERFLAG_CHATTING)
			return;
		if(m_pCharacter)
			m_pCharacter->ResetInput();
		m_PlayerFlags = pInput->m_PlayerFlags;
		return;
	}

	m_PlayerFlags = pInput->m_PlayerFlags;
	if(m_pCharacter)
	{
		if(IsPaused())
			m_pCharacter->ResetInput();
		else
			m_pCharacter->OnDirectInput(pInput);
	}
	const bool Fire = pInput->m_Fire & INPUT_FIRE_HELD;
	if(!m_pCharacter && m_Team != -1 && Fire)
	{
		// Pressing fire turns a weak spawn into a normal one, which TickSpawn carries out once the
		// gate is open.
		m_Spawning = true;
		m_WeakSpawn = false;
	}
	if(m_Team == -1 || IsPaused())
		HandleSpectatorClick(Fire);

	// Held keys count as activity on every input, the aim only when it moves. Letting go of
	// everything does not count.
	if(pInput->m_Direction || pInput->m_Jump || Fire || pInput->m_Hook ||
		pInput->m_TargetX != m_aLatestActivityTarget[0] || pInput->m_TargetY != m_aLatestActivityTarget[1])
	{
		m_aLatestActivityTarget[0] = pInput->m_TargetX;
		m_aLatestActivityTarget[1] = pInput->m_TargetY;
		m_LastActionTick = Server()->Tick();
	}
}

// A click follows the character next to the view, or ends following.
void CPlayer::HandleSpectatorClick(bool Fire)
{
	if(!Fire)
	{
		m_SpecClickLatch = false;
		return;
	}
	// Holding fire spans many inputs; the latch makes them one click, so following does not switch
	// on and off repeatedly.
	if(m_SpecClickLatch)
		return;
	m_SpecClickLatch = true;
	if(m_SpecMode == SPEC_PLAYER)
	{
		m_SpecMode = SPEC_FREEVIEW;
		m_SpectatorID = -1;
		return;
	}
	const CEntity *pClosest = GameServer()->m_World.ClosestOfType(m_ViewPos, (float)SPEC_CLICK_RANGE, CEntityWorld::ENTTYPE_CHARACTER, LiveCharacter());
	if(!pClosest)
		return;
	m_SpecMode = SPEC_PLAYER;
	// The cast holds because the search was limited to characters.
	m_SpectatorID = static_cast<const CCharacter *>(pClosest)->GetClientID();
}

void CPlayer::PredictedInput(const CNetObj_PlayerInput *pInput)
{
	// As in DirectInput, chat inputs after the first are dropped.
	if((m_PlayerFlags & PLAYERFLAG_CHATTING) && (pInput->m_PlayerFlags & PLAYERFLAG_CHATTING))
		return;
	CheckAfkForVotes(pInput);
	if(m_pCharacter && !IsPaused())
		m_pCharacter->OnPredictedInput(pInput);
}

// Snapshots

void CPlayer::Snap(int SnappingClient)
{
	if(!m_IsDummy && !Server()->ClientIngame(m_ClientID))
		return;
	SnapPlayerInfo(SnappingClient);
	// The view is sent only to the player it belongs to. The receiver -1 gets the client's name
	// and looks instead.
	if(SnappingClient == m_ClientID && (m_Team == -1 || IsPaused()))
		SnapSpectatorInfo(SnappingClient);
	if(SnappingClient == -1)
		SnapDemoClientInfo();
}

// Minus the size of the score, without overflowing for the smallest integer.
static int NegativeMagnitude(int Score)
{
	return Score < 0 ? Score : -Score;
}

void CPlayer::SnapPlayerInfo(int SnappingClient)
{
	void *pItem = Server()->SnapNewItem(NETOBJTYPE_PLAYERINFO, m_ClientID, sizeof(CNetObj_PlayerInfo));
	if(!pItem)
		return;
	CNetObj_PlayerInfo Info;
	Info.m_PlayerFlags = m_PlayerFlags & PLAYERINFO_CHATTING;
	if(Server()->GetAuthedState(m_ClientID) != IServer::AUTHED_NO)
		Info.m_PlayerFlags |= PLAYERINFO_ADMIN;
	if(m_IsReadyToPlay)
		Info.m_PlayerFlags |= PLAYERINFO_READY;
	if(IsPaused())
		Info.m_PlayerFlags |= PLAYERINFO_PAUSED;
	// Tells the receiver that this player is watching it; other receivers do not learn whom the
	// player follows.
	if(SnappingClient != -1 && (m_Team == -1 || IsPaused()) && m_SpecMode == SPEC_PLAYER && m_SpectatorID == SnappingClient)
		Info.m_PlayerFlags |= PLAYERINFO_WATCHING;
	// Hidden scores are still sent to their owner. A stored -61 stays -61, and NO_SCORE passes
	// through unchanged.
	Info.m_Score = SnappingClient == m_ClientID || !g_Config.m_SvHideScore ? NegativeMagnitude(m_Score) : (int)NO_SCORE;
	if(SnappingClient == -1)
		Info.m_Latency = m_LatencyMin;
	else
	{
		// The receiver's own table supplies the value, and a receiver without a player gets 0.
		const CPlayer *pReceiver = SnappingClient >= 0 && SnappingClient < CGameContext::MAX_CLIENTS ? GameServer()->m_apPlayers[SnappingClient] : nullptr;
		Info.m_Latency = pReceiver ? pReceiver->m_aActLatency[m_ClientID] : 0;
	}
	Info.Write(static_cast<unsigned char *>(pItem));
}

void CPlayer::SnapSpectatorInfo(int SnappingClient)
{
	void *pItem = Server()->SnapNewItem(NETOBJTYPE_SPECTATORINFO, SnappingClient, sizeof(CNetObj_SpectatorInfo));
	if(!pItem)
		return;
	CNetObj_SpectatorInfo Info;
	Info.m_SpecMode = m_SpecMode;
	Info.m_SpectatorID = m_SpectatorID;
	// In free view the position is the peer's own aim, any value at all.
	Info.m_X = toint_trunc(m_ViewPos.x);
	Info.m_Y = toint_trunc(m_ViewPos.y);
	Info.Write(static_cast<unsigned char *>(pItem));
}

void CPlayer::SnapDemoClientInfo()
{
	void *pItem = Server()->SnapNewItem(NETOBJTYPE_DE_CLIENTINFO, m_ClientID, sizeof(CNetObj_De_ClientInfo));
	if(!pItem)
		return;
	CNetObj_De_ClientInfo Info;
	Info.m_Local = 0;
	Info.m_Team = m_Team;
	StrToInts(Info.m_aName, 4, Server()->ClientName(m_ClientID));
	StrToInts(Info.m_aClan, 3, Server()->ClientClan(m_ClientID));
	Info.m_Country = Server()->ClientCountry(m_ClientID);
	for(int Part = 0; Part < NUM_SKIN_PARTS; Part++)
	{
		// Six ints take 24 bytes, exactly SKIN_PART_NAME_SIZE; changing one means changing the
		// other.
		StrToInts(Info.m_aaSkinPartNames[Part], 6, m_aaSkinPartNames[Part]);
		Info.m_aUseCustomColors[Part] = m_aUseCustomColors[Part];
		Info.m_aSkinPartColors[Part] = m_aSkinPartColors[Part];
	}
	Info.Write(static_cast<unsigned char *>(pItem));
}
