/*
 * Runs a character's weapon part of the tick: weapon switching, giving and taking, firing, the
 * hammer, the ninja dash and the jetpack push. HandleWeapons is the tick entry: it ends or
 * advances the ninja, applies the jetpack, then either counts the reload down or calls FireWeapon,
 * which dispatches on the weapon in hand. Presses come from comparing m_InputBefore with
 * m_InputLatest, so both must still hold their pair of inputs when these methods run. A switch
 * request waits in m_WeaponWanted until the reload is over and no ninja is held.
 */
#include "character.h"

#include "laser.h"
#include "projectile.h"

#include <base/str.h>
#include <engine/shared/config.h>
#include <game/collision.h>
#include <game/generated/content.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

enum
{
	// The no-hit bit that keeps the hammer off others.
	NOHIT_HAMMER = 1,
};

// The hammer reaches half a body from the muzzle, the dash a body's width
// around the middle of its move.
static const float HAMMER_REACH = CHARACTER_PHYS_SIZE * 0.5f;
static const float DASH_REACH = CHARACTER_PHYS_SIZE * 2.0f;
// A fraction of the body size, unlike the two reaches above, which are lengths.
static const float MUZZLE_DISTANCE = 0.75f;

const CTuneParams *CCharacter::Tuning() const
{
	return GameServer()->ZoneTuning(m_TuneZone);
}

// Switching

void CCharacter::SetWeapon(int Weapon)
{
	// The cast turns a negative weapon into a huge number, so one comparison catches both ends of
	// the range.
	if((unsigned)Weapon >= NUM_WEAPONS)
		Weapon = WEAPON_HAMMER;
	if(Weapon == m_WeaponInHand)
		return;
	// The old weapon must be saved before the hand changes, since the ninja's end returns to
	// m_WeaponBefore. Clearing m_WeaponWanted marks the request as served.
	m_WeaponBefore = m_WeaponInHand;
	m_WeaponInHand = Weapon;
	m_WeaponWanted = -1;
	GameServer()->CreateSoundEvent(m_Pos, SOUND_WEAPON_SWITCH, TeamMask());
	m_aSlots[Weapon].m_RegenStartTick = -1;
}

// The ninja keeps the hand until it runs out.
void CCharacter::DoWeaponSwitch()
{
	// A request blocked by the reload or the ninja is not dropped: m_WeaponWanted keeps it for a
	// later call.
	if(m_ReloadTicks != 0 || m_WeaponWanted == -1 || m_aSlots[WEAPON_NINJA].m_Held || m_WeaponWanted == m_WeaponInHand)
		return;
	SetWeapon(m_WeaponWanted);
}

// The Num-th held slot from Weapon on, stepping by Step (1 or -1) round the
// slots; Weapon itself when nothing is held.
static int NthHeldSlot(const CCharacter::CWeaponSlot *pSlots, int Weapon, int Num, int Step)
{
	// Without a held slot the loop below would never count Num down and would spin forever.
	bool AnyHeld = false;
	for(int i = 0; i < CCharacter::NUM_WEAPONS; i++)
		AnyHeld = AnyHeld || pSlots[i].m_Held;
	if(!AnyHeld)
		return Weapon;
	while(Num > 0)
	{
		// Adding NUM_WEAPONS keeps the left side of % from going negative: from slot 0 with Step
		// -1 it gives NUM_WEAPONS - 1, the last slot.
		Weapon = (Weapon + Step + CCharacter::NUM_WEAPONS) % CCharacter::NUM_WEAPONS;
		if(pSlots[Weapon].m_Held)
			Num--;
	}
	return Weapon;
}

// Turns next, previous and direct weapon choices into one request and tries it at once. A direct
// choice overrides the scrolling.
void CCharacter::HandleWeaponSwitch()
{
	// Scrolling goes on from a weapon already requested, so several scroll steps made during a
	// reload add up instead of restarting at the hand.
	int Wanted = m_WeaponWanted != -1 ? m_WeaponWanted : m_WeaponInHand;
	int Next, Prev, Releases;
	CountInputTransitions(m_InputBefore.m_NextWeapon, m_InputLatest.m_NextWeapon, &Next, &Releases);
	CountInputTransitions(m_InputBefore.m_PrevWeapon, m_InputLatest.m_PrevWeapon, &Prev, &Releases);
	Wanted = NthHeldSlot(m_aSlots, Wanted, Next, 1);
	Wanted = NthHeldSlot(m_aSlots, Wanted, Prev, -1);

	// The latest input tells whether a weapon is wanted, the predicted one which.
	if(m_InputLatest.m_WantedWeapon != 0)
	{
		// Wanted weapons are sent one higher than the slot, with 0 for none: 3 selects slot 2. A
		// value out of range gives -1, which the check below ignores.
		const int Predicted = m_InputPredicted.m_WantedWeapon;
		Wanted = Predicted >= 1 && Predicted <= NUM_WEAPONS ? Predicted - 1 : -1;
	}
	if(Wanted >= 0 && Wanted < NUM_WEAPONS && Wanted != m_WeaponInHand && m_aSlots[Wanted].m_Held)
		m_WeaponWanted = Wanted;
	DoWeaponSwitch();
}

// Giving and taking

void CCharacter::GiveWeapon(int Weapon, bool Remove)
{
	if((unsigned)Weapon >= NUM_WEAPONS)
		return;
	// The ninja has its own path because it takes the hand at once and runs on a timer.
	if(Weapon == WEAPON_NINJA)
	{
		if(Remove)
			RemoveNinja();
		else
			GiveNinja();
		return;
	}
	CWeaponSlot &Slot = m_aSlots[Weapon];
	if(Remove)
	{
		Slot.m_Held = false;
		// The hand must not stay on a slot that was just taken away. This bypasses SetWeapon, so
		// no switch sound is played and m_WeaponBefore stays as it was.
		if(m_WeaponInHand == Weapon)
			m_WeaponInHand = WEAPON_GUN;
		return;
	}
	// A frozen wug gets its ammo when it thaws.
	Slot.m_Ammo = m_FreezeTicks == 0 ? -1 : 0;
	Slot.m_Held = true;
}

void CCharacter::GiveNinja()
{
	CWeaponSlot &Slot = m_aSlots[WEAPON_NINJA];
	Slot.m_Held = true;
	// Set even when the ninja is already held, so a second pickup restarts its full duration.
	m_DashStartTick = Server()->Tick();
	Slot.m_Ammo = m_FreezeTicks == 0 ? -1 : 0;
	// Going on here would save the ninja itself as m_WeaponBefore, and its end would then hand
	// back the ninja.
	if(m_WeaponInHand == WEAPON_NINJA)
		return;
	m_WeaponBefore = m_WeaponInHand;
	m_WeaponInHand = WEAPON_NINJA;
}

void CCharacter::RemoveNinja()
{
	m_aSlots[WEAPON_NINJA].m_Held = false;
	// Drops a dash in progress without giving back the old speed, which EndNinja does.
	m_DashTicksLeft = 0;
	m_WeaponInHand = m_WeaponBefore;
}

// Firing

bool CCharacter::IsFullAuto() const
{
	switch(m_WeaponInHand)
	{
	// The gun repeats while the button is held only as a jetpack.
	case WEAPON_GUN: return m_JetpackGun;
	case WEAPON_SHOTGUN:
	case WEAPON_GRENADE:
	case WEAPON_LASER: return true;
	}
	return false;
}

bool CCharacter::WantsToFire(int Presses) const
{
	// An odd m_Fire means the button is down. Other weapons need a fresh press for each shot.
	return Presses > 0 || (IsFullAuto() && (m_InputLatest.m_Fire & 1));
}

// Fires at most one shot and starts the reload. The checks run from cheap to specific, and a
// pending switch is served first so that the shot comes from the newly chosen weapon.
void CCharacter::FireWeapon()
{
	if(m_ReloadTicks != 0)
		return;
	DoWeaponSwitch();

	const vec2 Direction = normalize(vec2((float)m_InputLatest.m_TargetX, (float)m_InputLatest.m_TargetY));
	// Deep freeze stops the press-to-fire weapons here unless the config allows them; full-auto
	// ones go on to the ammo check.
	if(!IsFullAuto() && m_DeepFrozen && !g_Config.m_SvDeepfly)
		return;
	int Presses, Releases;
	CountInputTransitions(m_InputBefore.m_Fire, m_InputLatest.m_Fire, &Presses, &Releases);
	if(!WantsToFire(Presses))
		return;
	// Only 0 blocks. The -1 given to unfrozen characters passes, and nothing here counts ammo
	// down, so it never runs out.
	if(m_aSlots[m_WeaponInHand].m_Ammo == 0)
	{
		// A frozen wug's presses click, once a second at most.
		if(Presses > 0 && m_FreezeTicks != 0 && m_FrozenClickCooldown < 1)
		{
			// HandleWeapons lowers this by one each tick, which makes one second out of TickSpeed.
			m_FrozenClickCooldown = Server()->TickSpeed();
			GameServer()->CreateSoundEvent(m_Pos, SOUND_PLAYER_PAIN_LONG, TeamMask());
		}
		return;
	}

	const vec2 Muzzle = m_Pos + Direction * (float)CHARACTER_PHYS_SIZE * MUZZLE_DISTANCE;
	if(g_Config.m_Debug)
	{
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "shot player='%d:%s' team=%d weapon=%d", m_ClientID, Server()->ClientName(m_ClientID),
			m_pOwnerPlayer->GetTeam(), m_WeaponInHand);
		GameServer()->Console()->Print(IConsole::PRINTLEVEL_DEBUG, "game", aBuf);
	}

	const CTuneParams *pTuning = Tuning();
	const float TickSpeed = (float)Server()->TickSpeed();
	switch(m_WeaponInHand)
	{
	case WEAPON_HAMMER:
		FireHammer(Muzzle);
		break;
	case WEAPON_GUN:
		FireGun(Muzzle, Direction);
		break;
	case WEAPON_SHOTGUN:
	case WEAPON_LASER:
		// Shotgun and laser share one beam class, told apart by the weapon passed on. The beam
		// starts at the character's centre, not at the muzzle.
		new CLaser(GameWorld(), m_Pos, Direction, pTuning->m_LaserReach, m_ClientID, m_WeaponInHand);
		GameServer()->CreateSoundEvent(m_Pos, m_WeaponInHand == WEAPON_SHOTGUN ? SOUND_SHOTGUN_FIRE : SOUND_LASER_FIRE, TeamMask());
		break;
	case WEAPON_GRENADE:
		// The lifetime is tuned in seconds and becomes ticks: 2 seconds at 50 ticks per second are
		// 100.
		new CProjectile(GameWorld(), WEAPON_GRENADE, m_ClientID, Muzzle, Direction, toint_trunc(TickSpeed * pTuning->m_GrenadeLifetime),
			false, true, 0.0f, SOUND_GRENADE_EXPLODE, 0, 0);
		GameServer()->CreateSoundEvent(m_Pos, SOUND_GRENADE_FIRE, TeamMask());
		break;
	case WEAPON_NINJA:
		FireDash(Direction);
		break;
	}
	m_LastShotTick = Server()->Tick();

	// A hammer that hit set its own reload.
	if(m_ReloadTicks != 0)
		return;
	float FireDelay = 0.0f;
	// The fire delays must lie in the tuning in the same order as the weapon numbers, or a weapon
	// would get another's delay.
	pTuning->GetByIndex(CTuneParams::FIRST_FIRE_DELAY + m_WeaponInHand, &FireDelay);
	// Milliseconds to whole ticks, rounded down: 125 ms at 50 ticks per second is 6.25, so 6.
	// HandleWeapons spends 6 ticks counting down and fires on the seventh.
	m_ReloadTicks = toint_trunc(TickSpeed * FireDelay / 1000.0f);
}

// Hits every eligible character around the muzzle in one swing. The sound comes before the no-hit
// check, so a harmless swing is still heard.
void CCharacter::FireHammer(vec2 Muzzle)
{
	m_NumHitChars = 0;
	GameServer()->CreateSoundEvent(m_Pos, SOUND_HAMMER_FIRE, TeamMask());
	if(m_NoHitMask & NOHIT_HAMMER)
		return;

	CEntity *apEnts[MAX_CORES];
	const int Num = GameWorld()->FindInRadius(Muzzle, HAMMER_REACH, apEnts, MAX_CORES, CEntityWorld::ENTTYPE_CHARACTER);
	int Hits = 0;
	for(int i = 0; i < Num; i++)
	{
		CCharacter *pTarget = static_cast<CCharacter *>(apEnts[i]);
		if(pTarget == this || (pTarget->m_IsAlive && !CanCollide(pTarget->m_ClientID)))
			continue;
		HitWithHammer(pTarget, Muzzle);
		Hits++;
	}
	// A hit sets its own reload, 16 ticks at 50 per second, and FireWeapon then leaves the tuned
	// delay out. It is set once, however many were hit.
	if(Hits > 0)
		m_ReloadTicks = Server()->TickSpeed() / 3;
}

void CCharacter::HitWithHammer(CCharacter *pTarget, vec2 Muzzle)
{
	// A target right at the muzzle is hit there.
	GameServer()->CreateHammerHitEvent(pTarget->m_Pos - normalize(pTarget->m_Pos - Muzzle) * HAMMER_REACH, TeamMask());

	const vec2 Away = pTarget->m_Pos - m_Pos;
	// Two characters on the same spot have no direction between them, so the target goes straight
	// up.
	const vec2 Dir = Away == vec2(0.0f, 0.0f) ? vec2(0.0f, -1.0f) : normalize(Away);
	const float Strength = Tuning()->m_HammerStrength;
	const vec2 Vel = pTarget->m_Phys.m_Vel;
	// The clamp is applied to the target's speed after the push, and the force is the difference.
	// For a resting target to the right, Dir is (1, 0), the normalized sum about (0.67, -0.74) and
	// Wanted (6.7, -7.4), if unclamped. The force is then (6.7, -8.4) times the strength.
	const vec2 Wanted = pTarget->m_aTileSamples.ClampVel(Vel + normalize(Dir + vec2(0.0f, -1.1f)) * 10.0f);
	const vec2 Force = vec2((Wanted.x - Vel.x) + 0.0f, (Wanted.y - Vel.y) - 1.0f) * Strength;
	pTarget->TakeDamage(Force, vec2(-Dir.x, -Dir.y), g_pData->m_Weapons.m_Hammer.m_pBase->m_Damage, m_ClientID, m_WeaponInHand);

	// Thawing has to come first: the other way round it would undo the freeze hammer's own freeze.
	pTarget->Unfreeze();
	if(m_FreezeHammer)
		pTarget->Freeze(g_Config.m_SvFreezeDelay);
}

// HandleJetpack does the pushing. FireWeapon starts the reload even when no bullet is made here.
void CCharacter::FireGun(vec2 Muzzle, vec2 Direction)
{
	// The ninja jetpack's push is the shot.
	if(m_JetpackGun && m_pOwnerPlayer->m_NinjaJetpack)
		return;
	const int LifeSpan = toint_trunc((float)Server()->TickSpeed() * Tuning()->m_GunLifetime);
	new CProjectile(GameWorld(), WEAPON_GUN, m_ClientID, Muzzle, Direction, LifeSpan, false, false, 0.0f, -1, 0, 0);
	GameServer()->CreateSoundEvent(m_Pos, SOUND_GUN_FIRE, TeamMask());
}

void CCharacter::FireDash(vec2 Direction)
{
	// A new dash may hit everyone again, so the list of the last one is emptied.
	m_NumHitChars = 0;
	m_DashDir = Direction;
	// A move time of 200 ms at 50 ticks per second gives 10: HandleNinja moves on counts 10 to 2,
	// nine times, and restores the speed on count 1.
	m_DashTicksLeft = g_pData->m_Weapons.m_Ninja.m_Movetime * Server()->TickSpeed() / 1000;
	m_DashOldSpeed = toint_trunc(length(m_Phys.m_Vel));
	GameServer()->CreateSoundEvent(m_Pos, SOUND_NINJA_FIRE, TeamMask());
}

// The weapon part of the tick

void CCharacter::HandleWeapons()
{
	if(m_WeaponInHand == WEAPON_NINJA)
	{
		if(Server()->Tick() - m_DashStartTick > g_pData->m_Weapons.m_Ninja.m_Duration * Server()->TickSpeed() / 1000)
			EndNinja();
		else
			HandleNinja();
	}
	// Runs before the reload check, so the jetpack pushes on reload ticks too.
	HandleJetpack();
	if(m_FrozenClickCooldown > 0)
		m_FrozenClickCooldown--;
	if(m_ReloadTicks > 0)
		m_ReloadTicks--;
	else
		FireWeapon();
}

void CCharacter::EndNinja()
{
	m_WeaponInHand = m_WeaponBefore;
	m_aSlots[WEAPON_NINJA].m_Held = false;
	// Mid-dash the velocity is zero, because HandleNinja clears it after each move. Without this
	// the character would stop dead when the ninja runs out.
	if(m_DashTicksLeft > 0)
		m_Phys.m_Vel = m_DashDir * (float)m_DashOldSpeed;
}

// Advances the dash by one tick. The counter keeps falling below zero once the dash is over, which
// the checks here and in EndNinja treat as no dash.
void CCharacter::HandleNinja()
{
	const int Left = m_DashTicksLeft--;
	if(Left == 1)
		m_Phys.m_Vel = m_DashDir * (float)m_DashOldSpeed;
	if(Left < 2)
		return;

	m_Phys.m_Vel = m_DashDir * (float)g_pData->m_Weapons.m_Ninja.m_Velocity;
	const vec2 OldPos = m_Phys.m_Pos;
	Collision()->MoveBox(&m_Phys.m_Pos, &m_Phys.m_Vel, vec2((float)CHARACTER_PHYS_SIZE, (float)CHARACTER_PHYS_SIZE), 0.0f);
	// The move is already done; a leftover velocity would carry the character further in its
	// normal movement.
	m_Phys.m_Vel = vec2(0.0f, 0.0f);
	if(!m_pTeams->m_IsSolo[m_ClientID])
		DashHit(OldPos);
}

// Every wug of the own race team near the move is pushed up; the first ten
// hit are remembered and spared for the rest of the dash.
void CCharacter::DashHit(vec2 From)
{
	// Searching around the middle covers the whole stretch moved this tick rather than only its
	// end.
	const vec2 Middle = From + (m_Phys.m_Pos - From) * 0.5f;
	CEntity *apEnts[MAX_CORES];
	const int Num = GameWorld()->FindInRadius(Middle, DASH_REACH, apEnts, MAX_CORES, CEntityWorld::ENTTYPE_CHARACTER);
	for(int i = 0; i < Num; i++)
	{
		CCharacter *pTarget = static_cast<CCharacter *>(apEnts[i]);
		if(pTarget == this || !m_pTeams->SameTeam(m_ClientID, pTarget->m_ClientID))
			continue;
		if(m_pTeams->m_IsSolo[pTarget->m_ClientID])
			break;
		bool AlreadyHit = false;
		// Stored characters are only compared by address, never read, so an entry whose character
		// is gone does no harm here.
		for(int j = 0; j < m_NumHitChars; j++)
			AlreadyHit = AlreadyHit || m_apHitChars[j] == pTarget;
		if(AlreadyHit || distance(pTarget->m_Pos, m_Phys.m_Pos) > DASH_REACH)
			continue;

		GameServer()->CreateSoundEvent(pTarget->m_Pos, SOUND_NINJA_HIT, TeamMask());
		if(m_NumHitChars < MAX_DASH_HITS)
			m_apHitChars[m_NumHitChars++] = pTarget;
		pTarget->TakeDamage(vec2(0.0f, -10.0f), vec2(-m_DashDir.x, -m_DashDir.y), g_pData->m_Weapons.m_Ninja.m_pBase->m_Damage,
			m_ClientID, WEAPON_NINJA);
	}
}

void CCharacter::HandleJetpack()
{
	if(m_WeaponInHand != WEAPON_GUN || !m_JetpackGun || m_aSlots[WEAPON_GUN].m_Ammo == 0)
		return;
	int Presses, Releases;
	CountInputTransitions(m_InputBefore.m_Fire, m_InputLatest.m_Fire, &Presses, &Releases);
	if(!WantsToFire(Presses))
		return;
	const vec2 Direction = normalize(vec2((float)m_InputLatest.m_TargetX, (float)m_InputLatest.m_TargetY));
	const float Strength = Tuning()->m_JetpackStrength / 100.0f / 6.11f;
	// Pushes against the aim through TakeDamage with zero damage, so only the force counts.
	TakeDamage(vec2(-Direction.x * Strength, -Direction.y * Strength), vec2(0.0f, 0.0f), 0, m_ClientID, WEAPON_GUN);
}
