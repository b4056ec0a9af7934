/*
 * Runs a player's body in the world, from its pooled storage through spawning, input and ticks to
 * the snapshot and death. Tick gives the predicted input to the core and handles the weapons;
 * TickDeferred then moves the core, takes over its position and steps a second core as a client
 * would predict it. While the two agree, Snap can keep sending the older core that clients already
 * have. The world core points to this character's core, and spawning, pausing, dying and deleting
 * must keep that pointer in step with whether the body takes part.
 */
#include "character.h"

#include <base/str.h>
#include <base/system.h>
#include <engine/shared/config.h>
#include <game/collision.h>
#include <game/generated/content.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>
#include <game/teamscore.h>

#include <cstdint>
#include <cstring>

enum
{
	NUM_POOL_SLOTS = CTeamsCore::MAX_CLIENTS,
	TEAM_SPECTATORS = IGameController::TEAM_SPECTATORS,
	// Bits of the input's fire and weapon-change counters.
	INPUT_COUNTER_MASK = 63,
	BLINK_PERIOD = 250,
	BLINK_FROM = 245,
	HALLOWEEN_PERIOD = 1200,
	HALLOWEEN_FROM = 1196,
	EMOTICON_HALLOWEEN = 7,
	// With prediction matching, the core still goes out every three seconds.
	RESYNC_SECONDS = 3,
};

// Characters live in one slot per client id rather than on the heap.
alignas(CCharacter) static unsigned char s_aaPool[NUM_POOL_SLOTS][sizeof(CCharacter)];
static bool s_aPoolUsed[NUM_POOL_SLOTS];

void *CCharacter::operator new(size_t Size, int ClientID)
{
	dbg_assert(Size == sizeof(CCharacter), "size error");
	dbg_assert(ClientID >= 0 && ClientID < NUM_POOL_SLOTS, "invalid id");
	// An id has room for one character, so the old one must be deleted before the next is created.
	dbg_assert(!s_aPoolUsed[ClientID], "already used");
	s_aPoolUsed[ClientID] = true;
	memset(s_aaPool[ClientID], 0, sizeof(CCharacter));
	return s_aaPool[ClientID];
}

static void ReleasePoolSlot(uintptr_t Slot)
{
	dbg_assert(Slot < NUM_POOL_SLOTS && s_aPoolUsed[Slot], "not used");
	s_aPoolUsed[Slot] = false;
	memset(s_aaPool[Slot], 0, sizeof(CCharacter));
}

// The language calls this form when the constructor throws after new(ClientID); a plain delete
// uses the one below.
void CCharacter::operator delete(void *pChr, int ClientID)
{
	dbg_assert(ClientID >= 0 && ClientID < NUM_POOL_SLOTS && s_aPoolUsed[ClientID], "not used");
	dbg_assert(pChr == s_aaPool[ClientID], "invalid id");
	ReleasePoolSlot(ClientID);
}

void CCharacter::operator delete(void *pChr)
{
	// Addresses outside the pool land beyond its last slot.
	const uintptr_t Offset = (uintptr_t)pChr - (uintptr_t)s_aaPool;
	// An address inside a slot but not at its start becomes slot number NUM_POOL_SLOTS, which the
	// assertion in ReleasePoolSlot refuses. An address below the pool wraps to a huge unsigned
	// offset and is refused as well.
	ReleasePoolSlot(Offset % sizeof(CCharacter) == 0 ? Offset / sizeof(CCharacter) : (uintptr_t)NUM_POOL_SLOTS);
}

CCharacter::CCharacter(CEntityWorld *pWorld, int ClientID, const CTeamsCore *pTeams) :
	CEntity(pWorld, CEntityWorld::ENTTYPE_CHARACTER, vec2(0.0f, 0.0f), CHARACTER_PHYS_SIZE),
	m_ClientID(ClientID), m_pTeams(pTeams)
{
}

CCharacter::~CCharacter()
{
	// A character deleted alive must not leave its core to the others.
	CCharacterCore *&pSlot = GameWorld()->m_Core.m_apCharacters[m_ClientID];
	if(pSlot == &m_Phys)
		pSlot = nullptr;
}

CGameContext *CCharacter::GameServer() const
{
	// The owner is null until Spawn sets it, so nothing that needs the game context may run before
	// that.
	return m_pOwnerPlayer->GameServer();
}

uint64_t CCharacter::TeamMask() const
{
	return GameServer()->m_pController->m_Teams.ReceiverMask(m_pTeams->Team(m_ClientID), -1, m_ClientID);
}

uint64_t CCharacter::SnapTeamMask() const
{
	const int Tick = Server()->Tick();
	if(m_SnapTeamMaskTick != Tick)
	{
		m_SnapTeamMask = TeamMask();
		m_SnapTeamMaskTick = Tick;
	}
	return m_SnapTeamMask;
}

bool CCharacter::CanCollide(int ClientID) const
{
	return m_pTeams->CanCollide(m_ClientID, ClientID);
}

// Life cycle

bool CCharacter::Spawn(CPlayer *pPlayer, vec2 Pos)
{
	m_EmoteEndTick = -1;
	m_InputChangeTick = -1;
	m_Pos = Pos;
	// Has to precede the first GameServer() call, which goes through the owner.
	m_pOwnerPlayer = pPlayer;

	CGameControllerFenrak *pController = GameServer()->m_pController.get();
	CWorldCore *pWorldCore = &GameWorld()->m_Core;
	m_Phys.Reset();
	m_Phys.Init(pWorldCore, Collision(), m_pTeams, &pController->m_TeleExits, &pController->m_Random);
	m_WeaponInHand = WEAPON_GUN;
	m_Phys.m_Pos = Pos;
	pWorldCore->m_apCharacters[m_ClientID] = &m_Phys;

	// 0 means that nothing was synced yet: SnapCore then writes the live core with tick 0 until
	// SyncPrediction stores one.
	m_PredictionSyncTick = 0;
	m_SentCore = CCharacterCore();
	m_PredictionCore = CCharacterCore();

	GameWorld()->Insert(this);
	m_IsAlive = true;
	pController->CharacterSpawned(this);
	pController->m_Teams.CharacterSpawned(m_ClientID);

	InitRace();
	m_TuneZone = Collision()->TuneZoneAt(Collision()->SpecialIndexAt(Pos.x, Pos.y));
	m_PrevTuneZone = -1;
	SendZoneMessages();
	GameServer()->SendTuning(m_ClientID, m_TuneZone);
	return true;
}

void CCharacter::Destroy()
{
	// The storage belongs to the pool; the player deletes the character.
	GameWorld()->m_Core.m_apCharacters[m_ClientID] = nullptr;
	m_IsAlive = false;
}

void CCharacter::Reset()
{
	// A world reset drops the body without a kill message, sound or death effect; those belong to
	// Die.
	Destroy();
}

void CCharacter::Die(int Killer, int Weapon)
{
	m_IsAlive = false;
	CGameContext *pGameServer = GameServer();
	// Killer may be a number that is no client. The kill message still carries it, while pKiller
	// stays null and the log line gives the spectator team.
	CPlayer *pKiller = Killer >= 0 && Killer < CGameContext::MAX_CLIENTS ? pGameServer->m_apPlayers[Killer] : nullptr;
	const int Special = pGameServer->m_pController->CharacterDied(this, pKiller, Weapon);

	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "kill killer='%d:%d:%s' victim='%d:%d:%s' weapon=%d special=%d", Killer,
		pKiller ? pKiller->GetTeam() : TEAM_SPECTATORS, Server()->ClientName(Killer), m_ClientID, m_pOwnerPlayer->GetTeam(),
		Server()->ClientName(m_ClientID), Weapon, Special);
	pGameServer->Console()->Print(IConsole::PRINTLEVEL_DEBUG, "game", aBuf);

	CNetMsg_Sv_KillMsg Msg;
	Msg.m_Killer = Killer;
	Msg.m_Victim = m_ClientID;
	Msg.m_Weapon = Weapon;
	Msg.m_ModeSpecial = Special;
	Server()->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, -1);

	// Taken before m_Teams hears of the death, so the sound and the death effect go by the race
	// team the character still has here. The kill message above does not use the mask.
	const uint64_t Mask = TeamMask();
	pGameServer->CreateSoundEvent(m_Pos, SOUND_PLAYER_DIE, Mask);
	m_pOwnerPlayer->m_PreviousDieTick = m_pOwnerPlayer->m_DieTick;
	m_pOwnerPlayer->m_DieTick = Server()->Tick();
	GameWorld()->Unlink(this);
	GameWorld()->m_Core.m_apCharacters[m_ClientID] = nullptr;
	pGameServer->CreateDeathEvent(m_Pos, m_ClientID, Mask);
	pGameServer->m_pController->m_Teams.CharacterDied(m_ClientID, Weapon);
}

bool CCharacter::TakeDamage(vec2 Force, vec2, int Damage, int, int)
{
	// Health is not touched: Damage only decides whether the face shows pain for half a second, 25
	// ticks at 50 a second. The push below applies even when Damage is 0.
	if(Damage)
	{
		m_Emote = EMOTE_PAIN;
		m_EmoteEndTick = Server()->Tick() + Server()->TickSpeed() / 2;
	}
	// Stoppers hold against hits as they hold against running.
	m_Phys.m_Vel = m_aTileSamples.ClampVel(m_Phys.m_Vel + Force);
	return true;
}

void CCharacter::SetPaused(bool Paused)
{
	m_IsPaused = Paused;
	CCharacterCore *&pSlot = GameWorld()->m_Core.m_apCharacters[m_ClientID];
	if(Paused)
	{
		pSlot = nullptr;
		GameWorld()->Unlink(this);
		// The hook lets go, so the character does not come back still holding somebody.
		m_Phys.m_HookedPlayer = -1;
		m_Phys.m_HookState = HOOK_RETRACTED;
		return;
	}
	m_Phys.m_Vel = vec2(0.0f, 0.0f);
	pSlot = &m_Phys;
	GameWorld()->Insert(this);
}

bool CCharacter::IsGrounded() const
{
	const float Half = CHARACTER_PHYS_SIZE / 2.0f;
	const CMapCollision *pCollision = Collision();
	// Solid ground is probed 5 units below the feet at both edges of the body, so standing with
	// one edge on a ledge is enough. The stopper test further down probes one point under the
	// centre.
	const int FeetY = toint((m_Pos.y + Half) + 5.0f);
	if(pCollision->IsSolid(toint(m_Pos.x + Half), FeetY) || pCollision->IsSolid(toint(m_Pos.x - Half), FeetY))
		return true;
	// Stoppers that block falling carry the body as the ground does.
	const int Index = pCollision->MapIndexAt(m_Pos.x, (m_Pos.y + Half) + 4.0f);
	const int aTiles[] = {pCollision->GameTileAt(Index), pCollision->FrontTileAt(Index)};
	const int aFlags[] = {pCollision->GameTileFlagsAt(Index), pCollision->FrontTileFlagsAt(Index)};
	for(int i = 0; i < 2; i++)
	{
		// The full stopper carries in any rotation, the one-way stopper only unrotated, and the
		// two-way one unrotated or turned by 180 degrees. A match in either the game or the front
		// layer is enough.
		if(aTiles[i] == TILE_STOPPER_ALL || (aTiles[i] == TILE_STOPPER && aFlags[i] == ROTATION_0) ||
			(aTiles[i] == TILE_STOPPER_TWOWAY && (aFlags[i] == ROTATION_0 || aFlags[i] == ROTATION_180)))
			return true;
	}
	return false;
}

void CCharacter::SetEmote(int Emote, int EndTick)
{
	m_Emote = Emote;
	m_EmoteEndTick = EndTick;
}

static bool IncreaseUpTo(int *pValue, int Amount, int Max)
{
	// A full value is refused whatever the amount. Below that the result is clamped and counts as
	// a success: with Max 10, 8 plus 5 gives 10 and true.
	if(*pValue >= Max)
		return false;
	const int Value = *pValue + Amount;
	*pValue = Value < 0 ? 0 : Value > Max ? Max : Value;
	return true;
}

bool CCharacter::IncreaseHealth(int Amount)
{
	return IncreaseUpTo(&m_Health, Amount, MAX_HEALTH);
}

bool CCharacter::IncreaseArmor(int Amount)
{
	return IncreaseUpTo(&m_Armor, Amount, MAX_ARMOR);
}

// Input

// The physics never sees a zero target: it means looking up.
static void FixZeroTarget(CNetObj_PlayerInput *pInput)
{
	if(pInput->m_TargetX == 0 && pInput->m_TargetY == 0)
		pInput->m_TargetY = -1;
}

void CCharacter::OnPredictedInput(const CNetObj_PlayerInput *pNewInput)
{
	if(memcmp(&m_InputPredicted, pNewInput, sizeof(m_InputPredicted)) != 0)
		m_InputChangeTick = Server()->Tick();
	m_InputPredicted = *pNewInput;
	// OnDirectInput takes weapon switches and shots only once this count has reached 3.
	m_InputCount++;
	FixZeroTarget(&m_InputPredicted);
}

void CCharacter::OnDirectInput(const CNetObj_PlayerInput *pNewInput)
{
	// The weapon code finds presses by comparing the input before with the latest one, so the old
	// value is kept until both calls below are done.
	m_InputBefore = m_InputLatest;
	m_InputLatest = *pNewInput;
	FixZeroTarget(&m_InputLatest);
	// The first inputs of a character may still carry presses meant for its predecessor.
	if(m_InputCount > 2 && m_pOwnerPlayer->GetTeam() != TEAM_SPECTATORS)
	{
		HandleWeaponSwitch();
		FireWeapon();
	}
	// Equal inputs hold no transitions, so a later comparison of the two cannot count this input's
	// presses again.
	m_InputBefore = m_InputLatest;
}

// Lets go of the controls without producing a press: a fire counter of 5 becomes 6, 63 wraps to 0,
// and an even one stays. Giving all three inputs the same value leaves no transition between them.
void CCharacter::ResetInput()
{
	m_InputPredicted.m_Direction = 0;
	m_InputPredicted.m_Jump = 0;
	// A held fire button counts as released.
	m_InputPredicted.m_Fire = (m_InputPredicted.m_Fire + (m_InputPredicted.m_Fire & 1)) & INPUT_COUNTER_MASK;
	m_InputLatest = m_InputPredicted;
	m_InputBefore = m_InputPredicted;
}

// Walks the 6-bit ring from Prev to Cur and judges each step by the value it leaves. From 62 to 1
// it leaves 62, 63 and 0, which makes two presses and one release. Equal counters give none, and
// the walk ends after at most 63 steps.
void CCharacter::CountInputTransitions(int Prev, int Cur, int *pPresses, int *pReleases)
{
	*pPresses = 0;
	*pReleases = 0;
	// Even values are released states, odd ones pressed.
	for(int Value = Prev & INPUT_COUNTER_MASK; Value != (Cur & INPUT_COUNTER_MASK); Value = (Value + 1) & INPUT_COUNTER_MASK)
	{
		if(Value & 1)
			(*pReleases)++;
		else
			(*pPresses)++;
	}
}

// Ticks

void CCharacter::Tick()
{
	if(!m_IsAlive || m_IsPaused)
		return;
	RaceTick();
	m_Phys.m_Input = m_InputPredicted;
	m_Phys.Tick(true);
	HandleWeapons();
	PostCoreTick();
	// Taken before TickDeferred moves the core, so that the next Tick has both ends of the path:
	// this position and the core's new one.
	m_PosBefore = m_Phys.m_Pos;
}

void CCharacter::TickDeferred()
{
	if(!m_IsAlive)
		return;
	// Both cores take their step before SyncPrediction compares them; otherwise it would compare
	// states of different ticks.
	TickDeadReckoning();
	MoveLiveCore();
	// Several ticks may pass between two snapshots, so events are gathered here until PostSnap
	// clears them.
	m_SnapEvents |= m_Phys.m_TriggeredEvents;
	// Only the entity's position follows the spectator's target; the core keeps its own.
	if(m_pOwnerPlayer->GetTeam() == TEAM_SPECTATORS)
		m_Pos = vec2((float)m_InputPredicted.m_TargetX, (float)m_InputPredicted.m_TargetY);
	SyncPrediction();
}

// The sent core moves on as a client that got it would move it, without input
// and with the default tuning.
void CCharacter::TickDeadReckoning()
{
	// A fresh world has no other characters, so what they do to the live core shows up as a
	// difference from this one.
	CWorldCore ClientWorld;
	CGameControllerFenrak *pController = GameServer()->m_pController.get();
	m_PredictionCore.Init(&ClientWorld, Collision(), m_pTeams, &pController->m_TeleExits, &pController->m_Random);
	m_PredictionCore.Tick(false);
	m_PredictionCore.Move();
	// The live core is quantized after its move too, so rounding on one side alone cannot make the
	// two differ.
	m_PredictionCore.Quantize();
	// The world lived only for this step.
	m_PredictionCore.m_pWorld = nullptr;
}

static uint32_t FloatBits(float Value)
{
	uint32_t Bits;
	// Copies the bit pattern, which a pointer cast may not do under the aliasing rules. The log
	// prints it because %f rounds, and the exact values are needed to repeat a step.
	memcpy(&Bits, &Value, sizeof(Bits));
	return Bits;
}

void CCharacter::MoveLiveCore()
{
	const vec2 BoxSize((float)CHARACTER_PHYS_SIZE, (float)CHARACTER_PHYS_SIZE);
	const CMapCollision *pCollision = Collision();
	const vec2 Pos = m_Phys.m_Pos;
	const vec2 Vel = m_Phys.m_Vel;
	// The box is tested before the move, after it and after rounding, which tells whether the move
	// or the rounding put the body into a wall.
	const bool StuckBefore = pCollision->TestBox(m_Phys.m_Pos, BoxSize);
	// The characters ticked after this one left their zones' tuning behind.
	ApplyZoneTuning();
	m_Phys.Move();
	const bool StuckAfterMove = pCollision->TestBox(m_Phys.m_Pos, BoxSize);
	m_Phys.Quantize();
	const bool StuckAfterQuantize = pCollision->TestBox(m_Phys.m_Pos, BoxSize);
	m_Pos = m_Phys.m_Pos;

	// Only a step that newly got the body stuck is logged, so the first number printed is always
	// 0. Pos and Vel are the values from before the step.
	if(StuckBefore || !(StuckAfterMove || StuckAfterQuantize))
		return;
	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "STUCK!!! %d %d %d %f %f %f %f %x %x %x %x", 0, StuckAfterMove, StuckAfterQuantize, Pos.x, Pos.y,
		Vel.x, Vel.y, FloatBits(Pos.x), FloatBits(Pos.y), FloatBits(Vel.x), FloatBits(Vel.y));
	GameServer()->Console()->Print(IConsole::PRINTLEVEL_DEBUG, "game", aBuf);
}

// Clients get the core again when their prediction went astray, and every few
// seconds anyway.
void CCharacter::SyncPrediction()
{
	// Both records start zeroed, so bytes that Write leaves alone compare equal in the memcmp.
	CNetObj_CharacterCore Predicted = {};
	CNetObj_CharacterCore Current = {};
	m_PredictionCore.Write(&Predicted);
	m_Phys.Write(&Current);
	const int Now = Server()->Tick();
	// Matching cores are left alone up to and including the third second: at 50 ticks a second, a
	// sync at tick 1000 holds through 1150, and 1151 syncs regardless.
	if(m_PredictionSyncTick + RESYNC_SECONDS * Server()->TickSpeed() >= Now && memcmp(&Predicted, &Current, sizeof(Current)) == 0)
		return;
	m_PredictionSyncTick = Now;
	// This copy stands still until the next sync and is what snapshots send with its tick. The
	// other copy starts equal and is stepped on by TickDeadReckoning.
	m_SentCore = m_Phys;
	m_PredictionCore = m_Phys;
}

// Timers stand still while the world is paused.
void CCharacter::TickPaused()
{
	if(!m_IsAlive)
		return;
	// The stamps move on with the server's tick, so the time elapsed since each stays the same. A
	// stamp of -1 means none and must not be moved.
	m_LastShotTick++;
	m_DashStartTick++;
	m_PredictionSyncTick++;
	if(m_InputChangeTick != -1)
		m_InputChangeTick++;
	CWeaponSlot &Slot = m_aSlots[m_WeaponInHand];
	if(Slot.m_RegenStartTick >= 0)
		Slot.m_RegenStartTick++;
	if(m_EmoteEndTick >= 0)
		m_EmoteEndTick++;
}

// Snapshot

bool CCharacter::IsNetworkClippedAt(int SnappingClient, vec2 Pos) const
{
	const CPlayer *pViewer = SnappingClient >= 0 ? GameServer()->m_apPlayers[SnappingClient] : nullptr;
	// Without a viewer, or without its wish to see everything, the entity's ordinary distance rule
	// decides.
	if(pViewer && pViewer->m_ShowAll)
		return false;
	return CEntity::IsNetworkClippedAt(SnappingClient, Pos);
}

static bool IsWatching(const CPlayer *pPlayer)
{
	return pPlayer->GetTeam() == TEAM_SPECTATORS || pPlayer->PauseStatus() != 0;
}

// Race teams apart from the viewer's stay hidden unless it shows them.
bool CCharacter::IsHiddenFrom(int SnappingClient) const
{
	if(SnappingClient == -1)
		return false;
	const CPlayer *pViewer = GameServer()->m_apPlayers[SnappingClient];
	if(IsWatching(pViewer))
	{
		// For a watcher who follows somebody, the followed player's relation to this character
		// decides, not the watcher's own.
		if(pViewer->m_SpectatorID != -1 && !CanCollide(pViewer->m_SpectatorID) && !pViewer->m_ShowOthers)
			return true;
		// In free view the watcher's own id is tested, and only when m_SpecTeam is set.
		return pViewer->m_SpecMode == CPlayer::SPEC_FREEVIEW && !CanCollide(SnappingClient) && pViewer->m_SpecTeam;
	}
	const CCharacter *pViewerChr = GameServer()->CharacterOf(SnappingClient);
	// Nothing is hidden from a viewer who has no character or whose character is super.
	return pViewerChr && !pViewerChr->m_IsSuper && !CanCollide(SnappingClient) && !pViewer->m_ShowOthers;
}

// The demo, the owner and, unless spectating is strict, whoever follows the
// character see its health, armor and ammo.
bool CCharacter::SeesFullState(int SnappingClient) const
{
	if(SnappingClient == -1 || SnappingClient == m_ClientID)
		return true;
	const CPlayer *pViewer = GameServer()->m_apPlayers[SnappingClient];
	return !g_Config.m_SvStrictSpectateMode && IsWatching(pViewer) && pViewer->m_SpectatorID == m_ClientID;
}

void CCharacter::Snap(int SnappingClient)
{
	// All reasons to stay out are tested before SnapNewItem, because an item once reserved has to
	// be filled.
	if(!m_IsAlive || IsNetworkClipped(SnappingClient) || IsHiddenFrom(SnappingClient) || m_IsPaused)
		return;
	void *pItem = Server()->SnapNewItem(NETOBJTYPE_CHARACTER, m_ClientID, sizeof(CNetObj_Character));
	if(!pItem)
		return;

	// The steps build on each other: SnapWeaponState replaces the weapon and emote that SnapCore
	// set, and SnapEmote works on the result. The finished record is written to the item at the
	// end.
	CNetObj_Character Chr = {};
	SnapCore(&Chr);
	const bool FullState = SeesFullState(SnappingClient);
	SnapWeaponState(&Chr, FullState);
	Chr.m_Emote = SnapEmote(Chr.m_Emote, FullState);
	Chr.Write(static_cast<unsigned char *>(pItem));
	SendHalloweenEmoticon();
}

void CCharacter::SnapCore(CNetObj_Character *pChr)
{
	// Before the first sync and in a paused world the live core goes out with tick 0. Otherwise
	// the synced core goes out with the tick it was taken at, from which a client can predict
	// onward.
	if(m_PredictionSyncTick == 0 || GameWorld()->m_Paused)
	{
		m_Phys.Write(pChr);
		pChr->m_Tick = 0;
	}
	else
	{
		m_SentCore.Write(pChr);
		pChr->m_Tick = m_PredictionSyncTick;
	}

	// An end tick of -1 is always past, so without a running emote the player's default is taken
	// afresh at each snapshot.
	if(m_EmoteEndTick < Server()->Tick())
	{
		m_Emote = m_pOwnerPlayer->m_DefEmote;
		m_EmoteEndTick = -1;
	}
	pChr->m_Emote = m_Emote;
	// Ammo, health and armor stay 0 for viewers without the full state; SnapWeaponState fills them
	// in for the others.
	pChr->m_AmmoCount = 0;
	pChr->m_TriggeredEvents = m_SnapEvents;
	pChr->m_Health = 0;
	pChr->m_Armor = 0;
	pChr->m_AttackTick = m_LastShotTick;
	pChr->m_Direction = m_InputPredicted.m_Direction;
	pChr->m_Weapon = m_WeaponInHand;
}

// Frozen characters hold the ninja, which clients draw as the frozen look.
void CCharacter::SnapWeaponState(CNetObj_Character *pChr, bool FullState) const
{
	const bool Frozen = IsFrozen();
	if(m_DeepFrozen || Frozen)
	{
		// Only a normal face is replaced, so an emote the player chose still shows while frozen.
		if(pChr->m_Emote == EMOTE_NORMAL)
			pChr->m_Emote = m_DeepFrozen ? EMOTE_PAIN : EMOTE_BLINK;
		pChr->m_Weapon = WEAPON_NINJA;
	}
	else if(m_pOwnerPlayer->m_NinjaJetpack && m_WeaponInHand == WEAPON_GUN && m_JetpackGun)
	{
		if(pChr->m_Emote == EMOTE_NORMAL)
			pChr->m_Emote = EMOTE_HAPPY;
		pChr->m_Weapon = WEAPON_NINJA;
		pChr->m_AmmoCount = 10;
	}
	if(!FullState)
		return;

	pChr->m_Health = m_Health;
	pChr->m_Armor = m_Armor;
	const int TickSpeed = Server()->TickSpeed();
	// With the ninja shown for a freeze or a dash, the ammo field carries an end tick instead of a
	// count: a freeze at tick 1000 with a delay of 3 seconds at 50 ticks gives 1150. The ninja's
	// duration is in milliseconds, hence the division. For other weapons, unlimited ammo (-1) and
	// empty (0) leave the field as it was.
	if(m_DeepFrozen || Frozen)
		pChr->m_AmmoCount = g_Config.m_SvFreezeDelay * TickSpeed + m_LastFreezeTick;
	else if(m_WeaponInHand == WEAPON_NINJA)
		pChr->m_AmmoCount = m_DashStartTick + g_pData->m_Weapons.m_Ninja.m_Duration * TickSpeed / 1000;
	else if(m_aSlots[m_WeaponInHand].m_Ammo > 0)
		pChr->m_AmmoCount = m_aSlots[m_WeaponInHand].m_Ammo;
}

// Away or paused owners show closed eyes, unless the freeze already shows.
int CCharacter::SnapEmote(int Emote, bool FullState) const
{
	const CPlayer *pOwner = m_pOwnerPlayer;
	// Blinking replaces only a normal face; other emotes pass unchanged.
	if(!pOwner->m_Afk && pOwner->PauseStatus() == 0)
		return Emote == EMOTE_NORMAL ? BlinkEmote() : Emote;
	// Viewers with the full state of an away owner count only a deep freeze here, in all other
	// cases any freeze counts. The emote passed in is dropped on this path, including one that
	// SnapWeaponState chose.
	const bool ShowsFreeze = (pOwner->m_Afk && FullState) ? m_DeepFrozen : (IsFrozen() || m_DeepFrozen);
	return ShowsFreeze ? BlinkEmote() : EMOTE_BLINK;
}

// Idle eyes blink now and then.
int CCharacter::BlinkEmote() const
{
	// Remainders 246 to 249 close the eyes, four ticks in every 250 since the last input change. A
	// new change restarts the cycle.
	return (Server()->Tick() - m_InputChangeTick) % BLINK_PERIOD > BLINK_FROM ? EMOTE_BLINK : EMOTE_NORMAL;
}

void CCharacter::SendHalloweenEmoticon()
{
	const int Now = Server()->Tick();
	// Snap runs once per viewer, so the stamp stops repeats within a tick. Remainders 1196 to 1199
	// pass, which allows up to four emoticons in each 1200 ticks without an input change.
	if(!m_pOwnerPlayer->m_HalloweenEvent || m_LastHalloweenTick == Now || (Now - m_InputChangeTick) % HALLOWEEN_PERIOD < HALLOWEEN_FROM)
		return;
	m_LastHalloweenTick = Now;
	GameServer()->SendEmoticon(m_ClientID, EMOTICON_HALLOWEEN);
}

void CCharacter::PostSnap()
{
	// Snap must not clear the events itself: it runs for one viewer at a time, and the next one
	// needs them too.
	m_SnapEvents = 0;
}
