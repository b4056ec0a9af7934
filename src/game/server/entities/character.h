#ifndef GAME_SERVER_ENTITIES_CHARACTER_H
#define GAME_SERVER_ENTITIES_CHARACTER_H

#include <game/gamecore.h>
#include <game/generated/protocol.h>
#include <game/server/entity.h>

#include <cstddef>
#include <cstdint>

class CGameContext;
class CPlayer;
class CTeamsCore;

// The live body of a player in the world, carrying its physics core.
// Characters live in a pool of one slot per client id: create them with
// new(ClientID) CCharacter(...).
class CCharacter : public CEntity
{
public:
	enum
	{
		WEAPON_HAMMER = 0,
		WEAPON_GUN,
		WEAPON_SHOTGUN,
		WEAPON_GRENADE,
		WEAPON_LASER,
		WEAPON_NINJA,
		NUM_WEAPONS,

		EMOTE_NORMAL = 0,
		EMOTE_PAIN,
		EMOTE_HAPPY,
		EMOTE_SURPRISE,
		EMOTE_ANGRY,
		EMOTE_BLINK,

		MAX_HEALTH = 10,
		MAX_ARMOR = 10,
		NUM_CHECKPOINTS = 25,
	};

	struct CWeaponSlot
	{
		int m_RegenStartTick = -1;
		// -1 unlimited, 0 empty.
		int m_Ammo = 0;
		bool m_Held = false;
	};

private:
	int m_ClientID;
	const CTeamsCore *m_pTeams;
	CPlayer *m_pOwnerPlayer = nullptr;

	CWeaponSlot m_aSlots[NUM_WEAPONS];
	int m_WeaponInHand = WEAPON_HAMMER;
	int m_LastShotTick = 0;
	int m_DashStartTick = 0;

	// The tick of the last change of the predicted input, -1 for none.
	int m_InputChangeTick = -1;
	CNetObj_PlayerInput m_InputBefore = {};
	CNetObj_PlayerInput m_InputLatest = {};
	CNetObj_PlayerInput m_InputPredicted = {};
	int m_InputCount = 0;

	int m_Health = 0;
	int m_Armor = 0;
	// The core's events since the last snapshot.
	int m_SnapEvents = 0;
	// The Halloween emoticon goes out once a tick, whoever snaps.
	int m_LastHalloweenTick = -1;
	mutable uint64_t m_SnapTeamMask = 0;
	mutable int m_SnapTeamMaskTick = -1;

	// The core as clients last got it, 0 for never, and that core advanced as
	// a client predicts it.
	int m_PredictionSyncTick = 0;
	CCharacterCore m_SentCore;
	CCharacterCore m_PredictionCore;

	vec2 m_PosBefore = vec2(0.0f, 0.0f);
	int m_TuneZone = 0;
	int m_PrevTuneZone = 0;

	CGameContext *GameServer() const;
	void InitRace();
	bool IsFrozen() const { return m_FreezeTicks > 0 || m_FreezeTicks == -1; }
	void TickDeadReckoning();
	void MoveLiveCore();
	void SyncPrediction();
	bool IsHiddenFrom(int SnappingClient) const;
	bool SeesFullState(int SnappingClient) const;
	void SnapCore(CNetObj_Character *pChr);
	void SnapWeaponState(CNetObj_Character *pChr, bool FullState) const;
	int SnapEmote(int Emote, bool FullState) const;
	int BlinkEmote() const;
	void SendHalloweenEmoticon();

public:
	bool m_IsAlive = false;
	// Out of the world while its player spectates.
	bool m_IsPaused = false;
	int m_Emote = EMOTE_NORMAL;
	int m_EmoteEndTick = -1;
	// 0 not started, 1 racing, 2 spoiled, 3 finished.
	int m_RaceState = 0;
	int m_RaceStartTick = 0;
	CCharacterCore m_Phys;
	// Super characters ignore the team rules and keep their hooks.
	bool m_IsSuper = false;
	// Bit 0 hammer, 1 shotgun, 2 grenade, 3 laser: what may not hit others.
	int m_NoHitMask = 0;
	// Where the last segment test of the world found it touching the segment.
	vec2 m_IntersectPos;
	// Ticks left frozen, -1 for ever.
	int m_FreezeTicks = 0;
	int m_LastFreezeTick = 0;
	bool m_DeepFrozen = false;
	bool m_JetpackGun = false;

	// Race and tiles.
	float m_RaceTime = 0.0f;
	bool m_RescueValid = false;
	vec2 m_RescuePos = vec2(0.0f, 0.0f);
	bool m_InSolo = false;
	bool m_UnlimitedJumps = false;
	// The race team the super command found, which unsuper restores.
	int m_TeamBeforeSuper = 0;
	bool m_HookEndless = false;
	bool m_FreezeHammer = false;
	int m_FrozenClickCooldown = 0;
	int m_LastMoveTick = 0;
	int m_LastTeleCp = 0;
	int m_CpBroadcastUntil = 0;
	// The highest checkpoint passed, -2 right after the start; the last one broadcast.
	int m_CurrentCp = -2;
	int m_ShownCp = 0;
	float m_aCpTimes[NUM_CHECKPOINTS] = {};
	CTileSamples m_aTileSamples = {};
	int64_t m_LastStartWarning = 0;
	int64_t m_LastRescueTick = 0;
	bool m_RefillLatch = false;
	bool m_PenaltyLatch = false;
	bool m_BonusLatch = false;
	// Shots of these weapons teleport.
	bool m_TeleGun = false;
	bool m_TeleGrenade = false;
	bool m_TeleLaser = false;
	// A teleport a shot asked for, done after the tiles.
	vec2 m_PendingTelePos = vec2(0.0f, 0.0f);
	bool m_PendingTele = false;
	bool m_PendingTeleKeepSpeed = false;

	// Tiles and race.
	enum
	{
		RACE_NONE = 0,
		RACE_STARTED,
		RACE_SPOILED,
		RACE_FINISHED,
	};

private:
	// Its tests set what the tiles read and leave.
	friend class CharacterTiles;

	void JoinRaceOfTeam(int Team);
	void RaceTick();
	void UpdateTuneZone();
	// The physics of the character runs with its own zone's tuning.
	void ApplyZoneTuning();
	void SendZoneMessages();
	void PostCoreTick();
	void ResetJumpsInAir();
	void HandleTiles();
	void HandleDeathAndSpeedupTiles(int Index);
	bool TouchesDeath() const;
	void HandleSpeedup(int Index);
	void HandleTile(int Index);
	void SampleTilesAround(int Index, int (&aIndices)[NUM_TILE_SAMPLES]);
	bool CellOrCornerHolds(int Index, int Tile) const;
	void PassCheckpoint(int Checkpoint);
	bool CanStartRace() const;
	// False when the start killed the character.
	bool StartRaceHere();
	void FinishRaceHere();
	void HandleFreezeTiles(int Index);
	void HandleWallJump(int Index);
	void UnlockTeamByTile(int Index);
	void HandleJumpRefill(int Index);
	void HandleStoppers(const int (&aIndices)[NUM_TILE_SAMPLES]);
	void HandleSwitchTile(int Index);
	void SetDoorState(int Kind, int Number, int Team, int Delay);
	void SetHitByWeapon(int Delay, bool Hit);
	void SetJumps(int Jumps);
	void ShiftRaceStart(int64_t Ticks);
	void HandleTeleporters(int Index);
	bool TakeTeleporter(int Number, bool Stopping);
	void TakeCheckpointTeleporter(bool Stopping);
	void ReleaseOwnHook();
	void DropWeapon(int Weapon);
	void DoPendingTeleport();
	void BroadcastCheckpointDiff();
	int RaceTeam() const;

public:
	static void *operator new(size_t Size, int ClientID);
	static void operator delete(void *pChr, int ClientID);
	static void operator delete(void *pChr);

	// The team rules come from pTeams, which outlives the character.
	CCharacter(CEntityWorld *pWorld, int ClientID, const CTeamsCore *pTeams);
	~CCharacter() override;

	int GetClientID() const { return m_ClientID; }
	CPlayer *GetPlayer() const { return m_pOwnerPlayer; }
	bool IsAlive() const { return m_IsAlive; }
	const CNetObj_PlayerInput &PredictedInput() const { return m_InputPredicted; }
	const CNetObj_PlayerInput &LatestInput() const { return m_InputLatest; }

	// Life cycle and input, as the player drives them. Spawn is always true.
	bool Spawn(CPlayer *pPlayer, vec2 Pos);
	void Die(int Killer, int Weapon);
	void OnPredictedInput(const CNetObj_PlayerInput *pNewInput);
	void OnDirectInput(const CNetObj_PlayerInput *pNewInput);
	void ResetInput();
	// Paused, the character leaves the world and its core the world core.
	void SetPaused(bool Paused);
	bool IsGrounded() const;
	void SetSolo(bool Solo);
	void SetEmote(int Emote, int EndTick);
	// False when the value is above 9 already.
	bool IncreaseHealth(int Amount);
	bool IncreaseArmor(int Amount);
	// Removing the weapon in hand puts the gun in hand.
	void GiveWeapon(int Weapon, bool Remove = false);
	bool CanCollide(int ClientID) const;
	// Freezing; false when refused.
	bool Freeze(int Seconds);
	bool FreezeForConfiguredDelay();
	bool Unfreeze();
	// Back to the last safe standing spot.
	void Rescue();
	// Pushes the body by the force and shows the pain of a hit. Always true.
	virtual bool TakeDamage(vec2 Force, vec2 Source, int Damage, int From, int Weapon);

	// What the world calls. A character that is not alive does nothing and
	// is not drawn: after a world reset it waits for its player to delete it.
	void Destroy() override;
	void Reset() override;
	void Tick() override;
	void TickDeferred() override;
	void TickPaused() override;
	void Snap(int SnappingClient) override;
	void PostSnap() override;
	// Players that see everything see every character.
	bool IsNetworkClippedAt(int SnappingClient, vec2 Pos) const override;

	// The presses and releases of a 6-bit counter of the input that steps once
	// for each of them, from Prev to Cur.
	static void CountInputTransitions(int Prev, int Cur, int *pPresses, int *pReleases);

	// Weapons
private:
	enum
	{
		MAX_DASH_HITS = 10,
	};
	// The characters the dash hit already: compared, never followed.
	const CCharacter *m_apHitChars[MAX_DASH_HITS] = {};
	int m_NumHitChars = 0;
	int m_WeaponBefore = WEAPON_HAMMER;
	// -1 for none.
	int m_WeaponWanted = -1;
	int m_ReloadTicks = 0;
	vec2 m_DashDir = vec2(0.0f, 0.0f);
	int m_DashTicksLeft = 0;
	// Whole units per tick.
	int m_DashOldSpeed = 0;

	const CTuneParams *Tuning() const;
	bool IsFullAuto() const;
	// Whether the input asks the weapon in hand to act, before ammo and freezing.
	bool WantsToFire(int Presses) const;
	void SetWeapon(int Weapon);
	void DoWeaponSwitch();
	void HandleWeaponSwitch();
	void HandleWeapons();
	void FireWeapon();
	void FireHammer(vec2 Muzzle);
	void FireGun(vec2 Muzzle, vec2 Direction);
	void FireDash(vec2 Direction);
	void HitWithHammer(CCharacter *pTarget, vec2 Muzzle);
	void EndNinja();
	void HandleNinja();
	void DashHit(vec2 From);
	void HandleJetpack();

public:
	// The clients that see what happens to the character's race team.
	uint64_t TeamMask() const;
	// TeamMask as the snapshots of this tick see it: nothing changes while
	// they are taken, and every shot asks it for every client.
	uint64_t SnapTeamMask() const;
	int WeaponInHand() const { return m_WeaponInHand; }
	int ReloadTicks() const { return m_ReloadTicks; }
	const CWeaponSlot &Slot(int Weapon) const { return m_aSlots[Weapon]; }
	void GiveNinja();
	void RemoveNinja();

	// Devices
	// The armor pickup takes weapons away and ends the dash.
	friend class CPickup;
	int WeaponBefore() const { return m_WeaponBefore; }
	int DashStartTick() const { return m_DashStartTick; }

	// Moderation and save-game records
	friend class CSaveWug;
	// Core, entity and previous position at once: a jump, not a path.
	void Teleport(vec2 Pos)
	{
		m_Phys.m_Pos = Pos;
		m_Pos = Pos;
		m_PosBefore = Pos;
	}
};

#endif
