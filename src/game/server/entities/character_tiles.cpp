// What the map does to a character, and how its race is timed.

#include "character.h"

#include <base/str.h>
#include <engine/shared/config.h>
#include <game/collision.h>
#include <game/generated/content.h>
#include <game/mapitems_game.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>
#include <game/teamscore.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// The TILE_ values are compared with the game and front layers of a cell and the SWITCH_ values
// with its switch kind. Numbers found in both groups, such as 9 or 19, therefore don't clash.
enum
{
	TILE_FREEZE = 9,
	TILE_UNFREEZE = 11,
	TILE_DEEP_FREEZE = 12,
	TILE_DEEP_UNFREEZE = 13,
	TILE_WALLJUMP = 16,
	TILE_ENDLESS_HOOK_ON = 17,
	TILE_ENDLESS_HOOK_OFF = 18,
	TILE_HIT_ON = 19,
	TILE_HIT_OFF = 20,
	TILE_SOLO_IN = 21,
	TILE_SOLO_OUT = 22,
	TILE_REFILL_JUMPS = 32,
	TILE_START = 33,
	TILE_FINISH = 34,
	TILE_TEAM_UNLOCK = 76,
	TILE_COLLISION_OFF = 88,
	TILE_UNLIMITED_JUMPS_OFF = 89,
	TILE_JETPACK_OFF = 90,
	TILE_HOOK_OTHERS_OFF = 91,
	TILE_TELE_GUN_ON = 96,
	TILE_TELE_GUN_OFF = 97,
	TILE_COLLISION_ON = 104,
	TILE_UNLIMITED_JUMPS_ON = 105,
	TILE_JETPACK_ON = 106,
	TILE_HOOK_OTHERS_ON = 107,
	TILE_TELE_GRENADE_ON = 112,
	TILE_TELE_GRENADE_OFF = 113,
	TILE_TELE_LASER_ON = 128,
	TILE_TELE_LASER_OFF = 129,

	SWITCH_JUMPS = 7,
	SWITCH_FREEZE = 9,
	SWITCH_DEEP_FREEZE = 12,
	SWITCH_DEEP_UNFREEZE = 13,
	SWITCH_HIT_ON = 19,
	SWITCH_HIT_OFF = 20,
	SWITCH_TIMED_OPEN = 22,
	SWITCH_TIMED_CLOSE = 23,
	SWITCH_OPEN = 24,
	SWITCH_CLOSE = 25,
	SWITCH_TIME_PENALTY = 79,
	SWITCH_TIME_BONUS = 95,

	WEAPON_WORLD = -1,
	NO_HIT_NONE = 0,
	// One bit for each row of s_aHitSwitches: 1 + 2 + 4 + 8 = 15. A set bit forbids hits with that
	// weapon, so a fifth row would need a larger mask here.
	NO_HIT_ALL = 15,
	START_WARNING_SECONDS = 3,
	CHECKPOINT_BROADCAST_SECONDS = 2,
	// A speed-up of this force with a maximum speed sets the speed outright.
	SPEEDUP_FORCE_ABSOLUTE = 255,
	// Smaller limits are raised to this one, so after the division by 5 in LimitedSpeedup the
	// limit is at least 1.0.
	SPEEDUP_MIN_MAX_SPEED = 5,
	// Before the first checkpoint after a start.
	NO_CHECKPOINT = -2,
};

const float PI = 3.1415926535f;
// The corners at which start and finish lines are seen.
const float CORNER_OFFSET = CHARACTER_PHYS_SIZE / 3.0f;
// Penalties never move a start this far back, so race times stay in range.
const int64_t EARLIEST_RACE_START = INT_MIN / 2;

// Sets a flag; false when it had that value already.
bool Turn(bool *pFlag, bool On)
{
	if(*pFlag == On)
		return false;
	*pFlag = On;
	return true;
}

// Replaces the whole mask, so the hit tiles override what the hit switches set for single weapons.
// A mask of 4 becomes 15 or 0, and the wug is told because the value changed.
bool SetNoHitMask(CCharacter *pChr, int Mask)
{
	if(pChr->m_NoHitMask == Mask)
		return false;
	pChr->m_NoHitMask = Mask;
	return true;
}

// Goes through CCharacter::SetSolo because the flag is also kept in the teams core; writing
// m_InSolo alone would let the two copies differ.
bool SetSoloPart(CCharacter *pChr, bool Solo)
{
	if(pChr->m_InSolo == Solo)
		return false;
	pChr->SetSolo(Solo);
	return true;
}

// A tile that switches something while the wug is on it, with the line that
// tells the wug so.
struct CToggleTile
{
	int m_Tile;
	// False when nothing changed.
	bool (*m_pfnApply)(CCharacter *pChr);
	const char *m_pText;
};

// When the two layers of a cell hold both tiles of a pair, both rows run in table order and the
// later row decides the final state.
const CToggleTile s_aMoveToggles[] = {
	{TILE_ENDLESS_HOOK_ON, [](CCharacter *pChr) { return Turn(&pChr->m_HookEndless, true); }, "Endless hook has been activated"},
	{TILE_ENDLESS_HOOK_OFF, [](CCharacter *pChr) { return Turn(&pChr->m_HookEndless, false); }, "Endless hook has been deactivated"},
	{TILE_HIT_OFF, [](CCharacter *pChr) { return SetNoHitMask(pChr, NO_HIT_ALL); }, "You can't hit others"},
	{TILE_HIT_ON, [](CCharacter *pChr) { return SetNoHitMask(pChr, NO_HIT_NONE); }, "You can hit others"},
	{TILE_COLLISION_OFF, [](CCharacter *pChr) { return Turn(&pChr->m_Phys.m_CollisionEnabled, false); }, "You can't collide with others"},
	{TILE_COLLISION_ON, [](CCharacter *pChr) { return Turn(&pChr->m_Phys.m_CollisionEnabled, true); }, "You can collide with others"},
	{TILE_HOOK_OTHERS_OFF, [](CCharacter *pChr) { return Turn(&pChr->m_Phys.m_HookEnabled, false); }, "You can't hook others"},
	{TILE_HOOK_OTHERS_ON, [](CCharacter *pChr) { return Turn(&pChr->m_Phys.m_HookEnabled, true); }, "You can hook others"},
	{TILE_UNLIMITED_JUMPS_ON, [](CCharacter *pChr) { return Turn(&pChr->m_UnlimitedJumps, true); }, "You have unlimited air jumps"},
	{TILE_UNLIMITED_JUMPS_OFF, [](CCharacter *pChr) { return Turn(&pChr->m_UnlimitedJumps, false); }, "You don't have unlimited air jumps"},
};

// The toggles are split into several tables because HandleTile runs the wall jump, the team unlock
// and the jump refill between them.
const CToggleTile s_aJetpackToggles[] = {
	{TILE_JETPACK_ON, [](CCharacter *pChr) { return Turn(&pChr->m_JetpackGun, true); }, "You have a jetpack gun"},
	{TILE_JETPACK_OFF, [](CCharacter *pChr) { return Turn(&pChr->m_JetpackGun, false); }, "You lost your jetpack gun"},
};

const CToggleTile s_aSoloToggles[] = {
	{TILE_SOLO_IN, [](CCharacter *pChr) { return SetSoloPart(pChr, true); }, "You are now in a solo part"},
	{TILE_SOLO_OUT, [](CCharacter *pChr) { return SetSoloPart(pChr, false); }, "You are now out of the solo part"},
};

const CToggleTile s_aTeleWeaponToggles[] = {
	{TILE_TELE_GUN_ON, [](CCharacter *pChr) { return Turn(&pChr->m_TeleGun, true); }, "Teleport gun enabled"},
	{TILE_TELE_GUN_OFF, [](CCharacter *pChr) { return Turn(&pChr->m_TeleGun, false); }, "Teleport gun disabled"},
	{TILE_TELE_GRENADE_ON, [](CCharacter *pChr) { return Turn(&pChr->m_TeleGrenade, true); }, "Teleport grenade enabled"},
	{TILE_TELE_GRENADE_OFF, [](CCharacter *pChr) { return Turn(&pChr->m_TeleGrenade, false); }, "Teleport grenade disabled"},
	{TILE_TELE_LASER_ON, [](CCharacter *pChr) { return Turn(&pChr->m_TeleLaser, true); }, "Teleport laser enabled"},
	{TILE_TELE_LASER_OFF, [](CCharacter *pChr) { return Turn(&pChr->m_TeleLaser, false); }, "Teleport laser disabled"},
};

// The switch delay names the weapon whose hits the switch allows or forbids.
struct CHitSwitch
{
	int m_Delay;
	// The position of the bit in m_NoHitMask, not its value: position 2 stands for the value 4.
	int m_Bit;
	const char *m_pAllowedText;
	const char *m_pForbiddenText;
};

// A delay without a row, such as 1, changes nothing, because SetHitByWeapon then finds no match.
const CHitSwitch s_aHitSwitches[] = {
	{0, 0, "You can hammer hit others", "You can't hammer hit others"},
	{2, 1, "You can shoot others with shotgun", "You can't shoot others with shotgun"},
	{3, 2, "You can shoot others with grenade", "You can't shoot others with grenade"},
	{4, 3, "You can shoot others with rifle", "You can't shoot others with rifle"},
};

// The game and the front tile of a cell.
struct CCellTiles
{
	int m_Game;
	int m_Front;

	CCellTiles(const CMapCollision *pCollision, int Index) :
		m_Game(pCollision->GameTileAt(Index)), m_Front(pCollision->FrontTileAt(Index)) {}
	bool Holds(int Tile) const { return m_Game == Tile || m_Front == Tile; }
};

// The direction of a vector as the speed-up rule measures it, in 0 .. 2 pi.
// A zero vector has none: it counts as 0.
float SpeedupAngle(vec2 v)
{
	// Without this test a zero vector would reach the second branch, as 0 is below 1e-7, and
	// divide 0 by 0. The resulting NaN would spread through the cosine into the velocity.
	if(v.x == 0.0f && v.y == 0.0f)
		return 0.0f;
	float Angle;
	if(v.x > 1e-7f)
		Angle = -atanf(v.y / v.x);
	else if(v.x < 1e-7f)
		Angle = atanf(v.y / v.x) + PI;
	else
		Angle = v.y > 1e-7f ? PI / 2.0f : PI * 3.0f / 2.0f;
	// Brings negative angles into the range: -pi/4 becomes 7 pi/4.
	return Angle < 0.0f ? Angle + 2.0f * PI : Angle;
}

// The velocity a limited speed-up leaves, before the stoppers.
vec2 LimitedSpeedup(vec2 Vel, vec2 Dir, int Force, int MaxSpeed)
{
	// Left is the limit minus the present speed along Dir. With MaxSpeed 50, Dir (1, 0) and Vel
	// (4, 0) it is 10 - 4 = 6: a force of 2 gives a speed of 6, a force of 6 or more gives exactly
	// 10. With Vel (13, 0) it is -3, and a force of 2 brakes to 11.
	const float Left = (float)std::max(MaxSpeed, (int)SPEEDUP_MIN_MAX_SPEED) / 5.0f -
			   cosf(SpeedupAngle(Dir) - SpeedupAngle(Vel)) * length(Vel);
	// The comparison uses the whole part only, so with 6.7 left a force of 6 is already enough to
	// close the full gap.
	const int64_t WholeLeft = toint_trunc(Left);
	if(Force >= (WholeLeft < 0 ? -WholeLeft : WholeLeft))
		return Vel + Dir * Left;
	if(Left > 1e-7f)
		return Vel + Dir * (float)Force;
	return Vel - Dir * (float)Force;
}

} // namespace

int CCharacter::RaceTeam() const
{
	return m_pTeams->Team(m_ClientID);
}

// Freezing

bool CCharacter::Freeze(int Seconds)
{
	const int Now = Server()->Tick();
	const int TickSpeed = Server()->TickSpeed();
	// An endless freeze of -1 skips each of these tests, so it also takes hold of a super
	// character and within a second of the last freeze.
	if(Seconds != -1)
	{
		// A timed freeze doesn't replace an endless one and doesn't shorten a running one. At 50
		// ticks a second with 120 ticks left, 2 seconds are refused as 100 < 120, while 3 seconds
		// go on to the next test.
		if(Seconds <= 0 || m_IsSuper || m_FreezeTicks == -1 || Seconds * TickSpeed < m_FreezeTicks)
			return false;
		// A fresh freeze counts once a second at most.
		if(m_LastFreezeTick != 0 && m_LastFreezeTick >= Now - TickSpeed)
			return false;
	}
	// Held weapons lose their ammo for the duration of the freeze; Unfreeze sets it to -1 whatever
	// it was before.
	for(CWeaponSlot &Slot : m_aSlots)
		if(Slot.m_Held)
			Slot.m_Ammo = 0;
	m_FreezeTicks = Seconds == -1 ? -1 : Seconds * TickSpeed;
	m_LastFreezeTick = Now;
	GameServer()->SendTuning(m_ClientID, m_TuneZone);
	return true;
}

bool CCharacter::FreezeForConfiguredDelay()
{
	// A configured delay of 0 turns this into a no-op, because Freeze refuses 0 seconds.
	return Freeze(g_Config.m_SvFreezeDelay);
}

// An endless freeze lasts until the next spawn.
bool CCharacter::Unfreeze()
{
	if(m_FreezeTicks <= 0)
		return false;
	for(CWeaponSlot &Slot : m_aSlots)
		if(Slot.m_Held)
			Slot.m_Ammo = -1;
	// A hand that points at a slot no longer held falls back to the gun. Otherwise a hammer in
	// hand loses what is left of its reload time.
	if(!m_aSlots[m_WeaponInHand].m_Held)
		m_WeaponInHand = WEAPON_GUN;
	else if(m_WeaponInHand == WEAPON_HAMMER)
		m_ReloadTicks = 0;
	m_FreezeTicks = 0;
	// Zero means no recent freeze, so Freeze skips its once-a-second test and the wug can be
	// frozen again right away.
	m_LastFreezeTick = 0;
	GameServer()->SendTuning(m_ClientID, m_TuneZone);
	return true;
}

void CCharacter::SetSolo(bool Solo)
{
	m_InSolo = Solo;
	// The teams core keeps its own solo flag for each client, and it has to change together with
	// m_InSolo.
	GameServer()->m_pController->m_Teams.m_Core.m_IsSolo[m_ClientID] = Solo;
}

// Spawn and tick

void CCharacter::InitRace()
{
	m_IsPaused = false;
	m_TeleGun = m_TeleGrenade = m_TeleLaser = false;
	m_PendingTele = m_PendingTeleKeepSpeed = false;
	// Both ends of the first path are the spawn point, so HandleTiles doesn't walk over cells
	// between an old position and this one.
	m_PosBefore = m_Pos;
	m_RaceState = RACE_NONE;
	m_HookEndless = g_Config.m_SvEndlessDrag != 0;
	m_RefillLatch = m_PenaltyLatch = m_BonusLatch = false;
	m_UnlimitedJumps = false;
	m_JetpackGun = false;
	m_TeamBeforeSuper = 0;
	m_NoHitMask = g_Config.m_SvHit ? NO_HIT_NONE : NO_HIT_ALL;
	m_InSolo = false;
	m_Phys.m_Id = m_ClientID;
	// There is no place to go back to until RaceTick has recorded one.
	m_RescueValid = false;
	// Zero means no teleport checkpoint: TakeCheckpointTeleporter then finds nothing to search and
	// goes straight to a spawn.
	m_LastTeleCp = 0;
	m_Phys.m_Jumps = 2;
	m_FreezeHammer = false;

	// This has to follow the reset to RACE_NONE above, because joining a locked team overwrites
	// that state with a team mate's.
	const int Team = RaceTeam();
	if(GameServer()->m_pController->m_Teams.TeamLocked(Team))
		JoinRaceOfTeam(Team);
	else if(g_Config.m_SvTeam == 2 && Team == 0)
	{
		GameServer()->SendChatToClient(m_ClientID, "Please join a team before you start");
		// Noting the time here keeps StartRaceHere from sending its own warning during the next
		// seconds.
		m_LastStartWarning = Server()->Tick();
	}
}

// A locked team races on together: a member that spawns again takes the race
// of the last other member alive.
void CCharacter::JoinRaceOfTeam(int Team)
{
	// Counting down makes the mate with the highest client ID the source. Members without a
	// character are passed over, and if nobody is found the race stays at RACE_NONE.
	for(int i = CTeamsCore::MAX_CLIENTS - 1; i >= 0; i--)
	{
		const CCharacter *pMate = i != m_ClientID && m_pTeams->Team(i) == Team ? GameServer()->CharacterOf(i) : nullptr;
		if(!pMate)
			continue;
		m_RaceState = pMate->m_RaceState;
		m_RaceStartTick = pMate->m_RaceStartTick;
		return;
	}
}

void CCharacter::RaceTick()
{
	const int Now = Server()->Tick();
	const int TickSpeed = Server()->TickSpeed();
	// Read before the freeze below clears the input, so a frozen player who presses keys still
	// counts as moving.
	if(m_InputPredicted.m_Direction != 0 || m_InputPredicted.m_Jump != 0)
		m_LastMoveTick = Now;

	// Shows the seconds from a count one short of a whole second: at 50 ticks a second 149 % 50 is
	// 49, so the event gets 150 / 50 = 3. An endless freeze sends the event every tick with the
	// amount 0.
	if(IsFrozen())
	{
		// Once a second the frozen wug shows the seconds left.
		if(m_FreezeTicks % TickSpeed == TickSpeed - 1 || m_FreezeTicks == -1)
			GameServer()->CreateDamageEvent(m_Pos, m_ClientID, vec2(0.0f, 0.0f), (m_FreezeTicks + 1) / TickSpeed, 0, true, TeamMask());
		m_InputPredicted.m_Direction = 0;
		m_InputPredicted.m_Jump = 0;
		m_InputPredicted.m_Hook = 0;
		// An endless freeze isn't counted down; it moves the dash start along instead. A timed one
		// ends when the count goes from 2 to 1, because Unfreeze does nothing at 0. A freeze of
		// 150 ticks is thus lifted in its 149th tick.
		if(m_FreezeTicks == -1)
			m_DashStartTick = Now;
		else if(m_FreezeTicks-- == 2)
			Unfreeze();
	}

	UpdateTuneZone();

	// Remembers the latest place where the wug stood on the ground outside freeze, which is where
	// Rescue takes it. Only the cell under its centre is looked at.
	if(g_Config.m_SvRescue && IsGrounded())
	{
		const CCellTiles Tiles(Collision(), Collision()->MapIndexAt(m_Pos.x, m_Pos.y));
		if(!Tiles.Holds(TILE_FREEZE) && !Tiles.Holds(TILE_DEEP_FREEZE))
		{
			m_RescueValid = true;
			m_RescuePos = m_Pos;
		}
	}
	m_Phys.m_Id = m_ClientID;
}

void CCharacter::UpdateTuneZone()
{
	// The old zone has to be saved before the look-up, as both the comparison below and the leave
	// message need it.
	m_PrevTuneZone = m_TuneZone;
	m_TuneZone = Collision()->TuneZoneAt(Collision()->SpecialIndexAt(m_Pos.x, m_Pos.y));
	ApplyZoneTuning();
	if(m_TuneZone != m_PrevTuneZone)
		SendZoneMessages();
}

void CCharacter::ApplyZoneTuning()
{
	// The world core holds a single tuning, so it is written again on every tick even if the zone
	// is the same; otherwise the values of another character's zone could still be in place.
	GameWorld()->m_Core.m_Tuning = *GameServer()->ZoneTuning(m_TuneZone);
}

// Every piece of a zone text between line breaks written as backslash n is
// a chat line of its own, empty ones too.
static void SendZoneText(const CGameContext *pGameServer, int ClientID, const char *pText)
{
	// The text a\nb, with the break written as two characters, sends a from the loop and b after
	// it. A text without a break skips the loop and is sent whole.
	for(const char *pBreak = str_search(pText, "\\n"); pBreak; pBreak = str_search(pText, "\\n"))
	{
		char aLine[CGameContext::ZONE_MSG_SIZE];
		str_copy_truncated(aLine, sizeof(aLine), pText, (int)(pBreak - pText));
		pGameServer->SendChatToClient(ClientID, aLine);
		pText = pBreak + 2;
	}
	pGameServer->SendChatToClient(ClientID, pText);
}

void CCharacter::SendZoneMessages()
{
	const CGameContext *pGameServer = GameServer();
	// A negative previous zone means there was none, so only the enter text is sent.
	if(m_PrevTuneZone >= 0)
		SendZoneText(pGameServer, m_ClientID, pGameServer->m_aaZoneLeaveMsg[m_PrevTuneZone]);
	SendZoneText(pGameServer, m_ClientID, pGameServer->m_aaZoneEnterMsg[m_TuneZone]);
}

void CCharacter::PostCoreTick()
{
	const int Now = Server()->Tick();
	// Worked out before the tiles are handled, because PassCheckpoint stores this value as the
	// checkpoint time. The difference is taken in 64 bits, as penalties can put the start far
	// below zero.
	m_RaceTime = (float)((int64_t)Now - m_RaceStartTick) / (float)Server()->TickSpeed();

	CPlayer *pOwner = m_pOwnerPlayer;
	if(pOwner->m_DefEmoteReset >= 0 && pOwner->m_DefEmoteReset <= Now)
	{
		pOwner->m_DefEmoteReset = -1;
		pOwner->m_DefEmote = EMOTE_NORMAL;
		m_Emote = EMOTE_NORMAL;
		m_EmoteEndTick = -1;
	}
	// An endless hook never lets go for time.
	if(m_HookEndless || (m_IsSuper && g_Config.m_SvEndlessSuperHook))
		m_Phys.m_HookTick = 0;
	// Called on every tick, but Freeze itself accepts it only about once a second, so a deep
	// freeze keeps being renewed until the flag is cleared.
	if(m_DeepFrozen && !m_IsSuper)
		FreezeForConfiguredDelay();
	ResetJumpsInAir();

	// A tile can kill the wug, and the steps after it must then not run: no teleport and no
	// broadcast for a dead character.
	HandleTiles();
	if(!m_IsAlive)
		return;
	DoPendingTeleport();
	BroadcastCheckpointDiff();
}

// The air jump comes back as the map's jump count allows.
void CCharacter::ResetJumpsInAir()
{
	CCharacterCore &Core = m_Phys;
	const bool Unlimited = m_UnlimitedJumps;
	// m_Jumped above 1 means the air jump is spent, 1 that it is still there. With no jumps it is
	// held at 3; with one jump it goes to 3 as soon as the ground jump is used. With m_Jumps 3 and
	// a total of 1, the test 1 < 2 gives the air jump back; at a total of 2 it stays spent.
	if(Core.m_Jumps == 0 && !m_IsSuper)
		Core.m_Jumped = Unlimited ? 1 : 3;
	else if(Core.m_Jumps == 1 && Core.m_Jumped > 0)
		Core.m_Jumped = m_IsSuper || Unlimited ? 1 : 3;
	else if((Core.m_JumpedTotal < Core.m_Jumps - 1 || m_IsSuper || Unlimited) && Core.m_Jumped > 1)
		Core.m_Jumped = 1;
}

void CCharacter::HandleTiles()
{
	const int Index = Collision()->SpecialIndexAt(m_Pos.x, m_Pos.y);
	// Death and speed-ups are checked once, at the final position, while the other tiles are
	// handled for the cells on the way there.
	HandleDeathAndSpeedupTiles(Index);
	if(!m_IsAlive)
		return;
	// Going through the cells passed since the last position keeps a fast wug from jumping over a
	// tile within one tick.
	const std::vector<int> vIndices = Collision()->SpecialIndicesAlong(m_PosBefore, m_Pos, 0);
	// Without a path the current cell is handled alone. Its index may be negative, and HandleTile
	// must still see that to release its latches.
	if(vIndices.empty())
	{
		HandleTile(Index);
		return;
	}
	for(const int Passed : vIndices)
	{
		HandleTile(Passed);
		if(!m_IsAlive)
			return;
	}
}

// Tiles

void CCharacter::HandleDeathAndSpeedupTiles(int Index)
{
	// A racer waiting at the finish for the rest of its team stays.
	if(!m_IsSuper && TouchesDeath() && !GameServer()->m_pController->m_Teams.HasFinished(m_ClientID))
	{
		Die(m_ClientID, WEAPON_WORLD);
		return;
	}
	// Unlike the death tiles, leaving the map also kills a super character and one that has
	// finished.
	if(IsOutsideGameLayer(m_Pos))
	{
		Die(m_ClientID, WEAPON_WORLD);
		return;
	}
	if(Index >= 0 && Collision()->SpeedupIndex(Index))
		HandleSpeedup(Index);
}

// Three corners in both layers and the lower left one in the game layer.
bool CCharacter::TouchesDeath() const
{
	const CMapCollision *pCollision = Collision();
	const float x = m_Pos.x;
	const float y = m_Pos.y;
	const float c = CORNER_OFFSET;
	const vec2 aCorners[] = {vec2(x + c, y - c), vec2(x + c, y + c), vec2(x - c, y - c)};
	for(const vec2 &Corner : aCorners)
	{
		const int cx = toint(Corner.x);
		const int cy = toint(Corner.y);
		if(pCollision->CollisionAt(cx, cy) == TILE_DEATH || pCollision->FrontCollisionAt(cx, cy) == TILE_DEATH)
			return true;
	}
	return pCollision->CollisionAt(toint(x - c), toint(y + c)) == TILE_DEATH;
}

void CCharacter::HandleSpeedup(int Index)
{
	vec2 Dir(0.0f, 0.0f);
	int Force = 0;
	int MaxSpeed = 0;
	Collision()->GetSpeedup(Index, &Dir, &Force, &MaxSpeed);
	const vec2 Vel = m_Phys.m_Vel;
	// The division is a whole-number one, so a maximum of 52 gives a speed of 10, where
	// LimitedSpeedup would use 10.4. This case also skips the clamping at the end.
	if(Force == SPEEDUP_FORCE_ABSOLUTE && MaxSpeed != 0)
	{
		m_Phys.m_Vel = Dir * (float)(MaxSpeed / 5);
		return;
	}
	// A maximum speed of 0 means no limit, and the force is simply added, even when it is the
	// absolute one.
	const vec2 Pushed = Force == SPEEDUP_FORCE_ABSOLUTE || MaxSpeed <= 0 ? Vel + Dir * (float)Force : LimitedSpeedup(Vel, Dir, Force, MaxSpeed);
	// HandleTiles runs the speed-up before HandleTile, so the samples used for clamping come from
	// an earlier call.
	m_Phys.m_Vel = m_aTileSamples.ClampVel(Pushed);
}

void CCharacter::SampleTilesAround(int Index, int (&aIndices)[NUM_TILE_SAMPLES])
{
	m_Phys.SampleIndicesAt(m_Pos, aIndices);
	// The neighbours are sampled around m_Pos, but the centre is the cell being handled, which may
	// be an earlier one on the path.
	aIndices[TILE_SAMPLE_CENTER] = Index;
	for(int i = 0; i < NUM_TILE_SAMPLES; i++)
		m_aTileSamples.m_aSample[i] = m_Phys.SampleAt(aIndices[i], true);
}

// Only the centre depends on Index. The four corners are taken at m_Pos, so they are the same for
// each cell of a path.
bool CCharacter::CellOrCornerHolds(int Index, int Tile) const
{
	const CMapCollision *pCollision = Collision();
	if(CCellTiles(pCollision, Index).Holds(Tile))
		return true;
	const float x = m_Pos.x;
	const float y = m_Pos.y;
	const float c = CORNER_OFFSET;
	const vec2 aCorners[] = {vec2(x + c, y - c), vec2(x + c, y + c), vec2(x - c, y - c), vec2(x - c, y + c)};
	for(const vec2 &Corner : aCorners)
		if(CCellTiles(pCollision, pCollision->MapIndexAt(Corner.x, Corner.y)).Holds(Tile))
			return true;
	return false;
}

template<size_t N>
static void ApplyToggles(CCharacter *pChr, const CCellTiles &Tiles, const CToggleTile (&aToggles)[N])
{
	// The apply function reports only real changes, so a wug that stays on a tile gets its line
	// once although this runs on every tick.
	for(const CToggleTile &Toggle : aToggles)
		if(Tiles.Holds(Toggle.m_Tile) && Toggle.m_pfnApply(pChr))
			pChr->GetPlayer()->GameServer()->SendChatToClient(pChr->GetClientID(), Toggle.m_pText);
}

void CCharacter::HandleTile(int Index)
{
	int aIndices[NUM_TILE_SAMPLES];
	// Sampled before the index test, so that m_aTileSamples is also refreshed where there is no
	// cell to handle.
	SampleTilesAround(Index, aIndices);
	if(Index < 0)
	{
		m_RefillLatch = m_PenaltyLatch = m_BonusLatch = false;
		return;
	}
	const CMapCollision *pCollision = Collision();
	const CCellTiles Tiles(pCollision, Index);

	// Checkpoints come before the start line, so a start in the same cell wipes them again through
	// m_CurrentCp.
	PassCheckpoint(pCollision->CheckpointAt(Index));
	PassCheckpoint(pCollision->FrontCheckpointAt(Index));
	const int TeleCheckpoint = pCollision->TeleportCheckpointNumber(Index);
	if(TeleCheckpoint != 0)
		m_LastTeleCp = TeleCheckpoint;

	// StartRaceHere returns false only after it has killed the wug, so the rest of the cell must
	// be left alone.
	if(CellOrCornerHolds(Index, TILE_START) && CanStartRace() && !StartRaceHere())
		return;
	if(CellOrCornerHolds(Index, TILE_FINISH) && m_RaceState == RACE_STARTED)
		FinishRaceHere();

	HandleFreezeTiles(Index);
	ApplyToggles(this, Tiles, s_aMoveToggles);
	HandleWallJump(Index);
	ApplyToggles(this, Tiles, s_aJetpackToggles);
	UnlockTeamByTile(Index);
	ApplyToggles(this, Tiles, s_aSoloToggles);
	HandleJumpRefill(Index);
	ApplyToggles(this, Tiles, s_aTeleWeaponToggles);
	// Stoppers may put the core back to m_PosBefore. They have to run before the switches and
	// teleporters, or they would undo a teleport made in the same call.
	HandleStoppers(aIndices);
	HandleSwitchTile(Index);
	HandleTeleporters(Index);
}

// Only the checkpoints of the map count; -1 is none.
void CCharacter::PassCheckpoint(int Checkpoint)
{
	// Checkpoints count only in rising order, though gaps are allowed: after 0 and 3, checkpoint 1
	// is ignored. The test for equality keeps the first time while the wug stays on the tile.
	if(m_RaceState != RACE_STARTED || Checkpoint < 0 || Checkpoint >= NUM_CHECKPOINTS || Checkpoint <= m_CurrentCp)
		return;
	m_CurrentCp = Checkpoint;
	m_aCpTimes[Checkpoint] = m_RaceTime;
	m_CpBroadcastUntil = Server()->Tick() + CHECKPOINT_BROADCAST_SECONDS * Server()->TickSpeed();
}

// Alone in team 0 a wug may start over while racing, unless teams are forced.
bool CCharacter::CanStartRace() const
{
	if(m_RaceState == RACE_NONE || m_RaceState == RACE_FINISHED)
		return true;
	return m_RaceState == RACE_STARTED && RaceTeam() == 0 && g_Config.m_SvTeam != 3;
}

bool CCharacter::StartRaceHere()
{
	// In team 0 CanStartRace stays true during a race, so this method runs again on each tick the
	// wug is on the line.
	if(g_Config.m_SvResetPickups)
		for(const int Weapon : {WEAPON_SHOTGUN, WEAPON_GRENADE, WEAPON_LASER, WEAPON_NINJA})
			DropWeapon(Weapon);
	const int Team = RaceTeam();
	CRaceTeams &Teams = GameServer()->m_pController->m_Teams;
	// In this mode a start needs a team other than 0 with more than one member.
	if(g_Config.m_SvTeam == 2 && (Team == 0 || Teams.MemberCount(Team) == 1))
	{
		const int64_t Now = Server()->Tick();
		// Only the message is limited, the death below is not. At 50 ticks a second a warning at
		// tick 1000 allows the next one from tick 1151.
		if(m_LastStartWarning == 0 || m_LastStartWarning < Now - START_WARNING_SECONDS * Server()->TickSpeed())
		{
			GameServer()->SendChatToClient(m_ClientID, "You have to be in a team with other wugs to start");
			m_LastStartWarning = Now;
		}
		Die(m_ClientID, WEAPON_WORLD);
		return false;
	}
	Teams.StartRace(m_ClientID);
	m_CurrentCp = NO_CHECKPOINT;
	return true;
}

void CCharacter::FinishRaceHere()
{
	CGameContext *pGameServer = GameServer();
	// Has to come before the score is read, so that the best time can already include this run.
	pGameServer->m_pController->m_Teams.CharacterFinished(m_ClientID);
	if(pGameServer->m_pScore)
		m_pOwnerPlayer->SetScoreFromBestTime(pGameServer->m_pScore->m_aClientScores[m_ClientID].m_BestRaceTime);
}

void CCharacter::HandleFreezeTiles(int Index)
{
	const CCellTiles Tiles(Collision(), Index);
	// Freeze wins over unfreeze when a cell holds both. A deep frozen wug gets neither, since
	// PostCoreTick keeps its freeze going.
	if(Tiles.Holds(TILE_FREEZE) && !m_IsSuper && !m_DeepFrozen)
		FreezeForConfiguredDelay();
	else if(Tiles.Holds(TILE_UNFREEZE) && !m_DeepFrozen)
		Unfreeze();
	// Only the flag is set here; PostCoreTick does the freezing. If the cell also holds the deep
	// unfreeze tile, that one comes second and wins.
	if(Tiles.Holds(TILE_DEEP_FREEZE) && !m_IsSuper)
		m_DeepFrozen = true;
	if(Tiles.Holds(TILE_DEEP_UNFREEZE) && !m_IsSuper)
		m_DeepFrozen = false;
}

// Falling along a wall gives the air jump back once per wall.
void CCharacter::HandleWallJump(int Index)
{
	CCharacterCore &Core = m_Phys;
	// y grows downwards, so a positive speed is a fall. m_MovedFreely works as the latch: it is
	// cleared below, and nothing more is given while it stays false.
	if(!CCellTiles(Collision(), Index).Holds(TILE_WALLJUMP) || Core.m_Vel.y <= 0.0f || Core.m_WallContact == 0 || !Core.m_MovedFreely)
		return;
	Core.m_MovedFreely = false;
	Core.m_Jumped = 1;
	// Exactly one air jump is left: with m_Jumps 3 the total becomes 2, so the test 2 < 2 in
	// ResetJumpsInAir fails and it doesn't come back a second time.
	Core.m_JumpedTotal = Core.m_Jumps - 1;
}

void CCharacter::UnlockTeamByTile(int Index)
{
	const int Team = RaceTeam();
	CRaceTeams &Teams = GameServer()->m_pController->m_Teams;
	// Once the lock is gone this test stops the method, so the team gets the message once.
	if(!CCellTiles(Collision(), Index).Holds(TILE_TEAM_UNLOCK) || !Teams.TeamLocked(Team))
		return;
	Teams.SetTeamLock(Team, false);
	GameServer()->SendChatToRaceTeam(Team, "Your team was unlocked by an unlock team tile");
}

// The refill acts once each time the wug steps on it.
void CCharacter::HandleJumpRefill(int Index)
{
	if(!CCellTiles(Collision(), Index).Holds(TILE_REFILL_JUMPS))
	{
		m_RefillLatch = false;
		return;
	}
	if(m_RefillLatch)
		return;
	m_Phys.m_JumpedTotal = 0;
	m_Phys.m_Jumped = 0;
	m_RefillLatch = true;
}

// A wug that went past the middle of a stopper's cell goes back to where it
// was before the tick.
void CCharacter::HandleStoppers(const int (&aIndices)[NUM_TILE_SAMPLES])
{
	const CMapCollision *pCollision = Collision();
	CCharacterCore &Core = m_Phys;
	const int x = toint_trunc(m_Pos.x);
	const int y = toint_trunc(m_Pos.y);
	// Centres are cut to whole numbers like x and y. A centre of 0 is taken below as no cell, and
	// then only the speed is stopped.
	const auto CentreX = [&](int Sample) { return (int)pCollision->IndexCenter(aIndices[Sample]).x; };
	const auto CentreY = [&](int Sample) { return (int)pCollision->IndexCenter(aIndices[Sample]).y; };

	// With the stopper's centre at 336, a wug at 340 has gone past it and is put back, while one
	// at 330 keeps its place. Both lose their speed to the right.
	if(Core.m_Vel.x > 0.0f && m_aTileSamples.BlocksRight())
	{
		const int Centre = CentreX(TILE_SAMPLE_RIGHT);
		if(Centre != 0 && Centre < x)
			Core.m_Pos = m_PosBefore;
		Core.m_Vel.x = 0.0f;
	}
	if(Core.m_Vel.x < 0.0f && m_aTileSamples.BlocksLeft())
	{
		const int Centre = CentreX(TILE_SAMPLE_LEFT);
		if(Centre != 0 && x < Centre)
			Core.m_Pos = m_PosBefore;
		Core.m_Vel.x = 0.0f;
	}
	// Upward movement, as y grows downwards. The speed is cleared whether or not the position is
	// reset.
	if(Core.m_Vel.y < 0.0f && m_aTileSamples.BlocksUp())
	{
		const int Centre = CentreY(TILE_SAMPLE_ABOVE);
		if(Centre != 0 && y < Centre)
			Core.m_Pos = m_PosBefore;
		Core.m_Vel.y = 0.0f;
	}
	if(Core.m_Vel.y > 0.0f && m_aTileSamples.BlocksDown())
	{
		const int Centre = CentreY(TILE_SAMPLE_BELOW);
		if(Centre != 0 && Centre < y)
			Core.m_Pos = m_PosBefore;
		Core.m_Vel.y = 0.0f;
		// Standing on a stopper is standing on the ground.
		Core.m_Jumped = 0;
		Core.m_JumpedTotal = 0;
	}
}

void CCharacter::HandleSwitchTile(int Index)
{
	const CMapCollision *pCollision = Collision();
	// What the three values mean depends on the kind: the delay can be seconds, a weapon, a number
	// of jumps or, for the time switches, minutes with the number as seconds.
	const int Kind = pCollision->SwitchKindAt(Index);
	const int Number = pCollision->SwitchNumberAt(Index);
	const int Delay = pCollision->SwitchDelayAt(Index);
	const int Team = RaceTeam();
	const int TickSpeed = Server()->TickSpeed();
	// The super team has no switch states; switch number 0 is always on.
	const bool HasStates = Team != TEAM_SUPER;
	const bool SwitchOn = Number == 0 || pCollision->SwitchIsOn(Number, Team);
	// Leaving the tile releases the latch, so a penalty or bonus counts once per visit rather than
	// on every tick.
	if(Kind != SWITCH_TIME_PENALTY)
		m_PenaltyLatch = false;
	if(Kind != SWITCH_TIME_BONUS)
		m_BonusLatch = false;

	switch(Kind)
	{
	case SWITCH_OPEN:
	case SWITCH_TIMED_OPEN:
	case SWITCH_TIMED_CLOSE:
	case SWITCH_CLOSE:
		if(HasStates && Number > 0)
			SetDoorState(Kind, Number, Team, Delay);
		break;
	case SWITCH_FREEZE:
		if(HasStates && SwitchOn)
			Freeze(Delay);
		break;
	case SWITCH_DEEP_FREEZE:
	case SWITCH_DEEP_UNFREEZE:
		if(HasStates && SwitchOn)
			m_DeepFrozen = Kind == SWITCH_DEEP_FREEZE;
		break;
	case SWITCH_HIT_ON:
	case SWITCH_HIT_OFF:
		SetHitByWeapon(Delay, Kind == SWITCH_HIT_ON);
		break;
	case SWITCH_JUMPS:
		SetJumps(Delay);
		break;
	case SWITCH_TIME_PENALTY:
		// An earlier start makes the race longer. Delay 1 and number 30 give 90 seconds, so at 50
		// ticks a second the start moves back by 4500 ticks.
		if(!m_PenaltyLatch)
			ShiftRaceStart(-(int64_t)(Delay * 60 + Number) * TickSpeed);
		m_PenaltyLatch = true;
		break;
	case SWITCH_TIME_BONUS:
		if(!m_BonusLatch)
			ShiftRaceStart((int64_t)(Delay * 60 + Number) * TickSpeed);
		m_BonusLatch = true;
		break;
	}
}

// Every number above 0 has a state: the states run up to the layer's largest number.
void CCharacter::SetDoorState(int Kind, int Number, int Team, int Delay)
{
	CSwitchState &State = Collision()->SwitchStates()[Number];
	const bool Timed = Kind == SWITCH_TIMED_OPEN || Kind == SWITCH_TIMED_CLOSE;
	State.m_aStatus[Team] = Kind == SWITCH_OPEN || Kind == SWITCH_TIMED_OPEN;
	// Renewed on each tick the wug is on the tile, so the delay runs from the last contact. Delay
	// 5 at tick 1000 ends at tick 1250 with 50 ticks a second; 0 is stored for switches without a
	// time.
	State.m_aEndTick[Team] = Timed ? Server()->Tick() + Delay * Server()->TickSpeed() : 0;
	State.m_aType[Team] = Kind;
}

void CCharacter::SetHitByWeapon(int Delay, bool Hit)
{
	for(const CHitSwitch &Switch : s_aHitSwitches)
	{
		if(Switch.m_Delay != Delay)
			continue;
		const int Bit = 1 << Switch.m_Bit;
		// A set bit forbids hits, so there is something to change only when the bit equals the
		// wish to allow them. Allowing delay 3 takes bit 2, value 4, out of 15 and leaves 11.
		if(((m_NoHitMask & Bit) != 0) != Hit)
			return;
		m_NoHitMask ^= Bit;
		GameServer()->SendChatToClient(m_ClientID, Hit ? Switch.m_pAllowedText : Switch.m_pForbiddenText);
		return;
	}
}

void CCharacter::SetJumps(int Jumps)
{
	// Standing on the switch repeats this call, and the test keeps the message to one per change.
	if(Jumps == m_Phys.m_Jumps)
		return;
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), Jumps == 1 ? "You can jump %d time" : "You can jump %d times", Jumps);
	GameServer()->SendChatToClient(m_ClientID, aBuf);
	m_Phys.m_Jumps = Jumps;
}

// The team races on one clock: its other members get the same start.
void CCharacter::ShiftRaceStart(int64_t Ticks)
{
	const int64_t Shifted = (int64_t)m_RaceStartTick + Ticks;
	// A bonus can't move the start beyond the present tick, so the race time doesn't drop below 0:
	// start 1000 plus 2500 at tick 3000 gives 3000, not 3500. A penalty stops at
	// EARLIEST_RACE_START, which keeps the cast to int in range.
	m_RaceStartTick = (int)(Ticks > 0 ? std::min(Shifted, (int64_t)Server()->Tick()) : std::max(Shifted, EARLIEST_RACE_START));
	const int Team = RaceTeam();
	// Members of team 0 race on their own clocks, so nothing is passed on.
	if(Team == 0 || Team == TEAM_SUPER)
		return;
	for(int i = 0; i < CTeamsCore::MAX_CLIENTS; i++)
	{
		CCharacter *pMate = i != m_ClientID && m_pTeams->Team(i) == Team ? GameServer()->CharacterOf(i) : nullptr;
		if(pMate)
			pMate->m_RaceStartTick = m_RaceStartTick;
	}
}

void CCharacter::HandleTeleporters(int Index)
{
	const CMapCollision *pCollision = Collision();
	const bool OldTeleport = g_Config.m_SvOldTeleportHook || g_Config.m_SvOldTeleportWeapons;
	// With either old teleport setting on, plain entries are ignored and only the stopping ones
	// are tried. An entry without an exit falls through to the next kind.
	const int Entry = OldTeleport ? 0 : pCollision->TeleportEntryNumber(Index);
	if(Entry != 0 && TakeTeleporter(Entry, false))
		return;
	const int StoppingEntry = pCollision->StoppingTeleportEntryNumber(Index);
	if(StoppingEntry != 0 && TakeTeleporter(StoppingEntry, true))
		return;
	const bool StoppingCheckpoint = pCollision->StoppingCheckpointTeleportEntryNumber(Index) != 0;
	if((StoppingCheckpoint || pCollision->CheckpointTeleportEntryNumber(Index) != 0) && !m_IsSuper)
		TakeCheckpointTeleporter(StoppingCheckpoint);
}

// False when the teleporter has no exit. Old teleporters only move the wug.
bool CCharacter::TakeTeleporter(int Number, bool Stopping)
{
	CGameControllerFenrak *pController = GameServer()->m_pController.get();
	// Teleporters are numbered from 1 and the exits are stored from 0, so teleporter 5 looks up
	// key 4.
	const auto It = pController->m_TeleExits.find(Number - 1);
	if(It == pController->m_TeleExits.end() || It->second.empty())
		return false;
	// A super character stays where it is, yet the result is true, so HandleTeleporters tries no
	// other kind for this cell.
	if(m_IsSuper)
		return true;
	const std::vector<vec2> &vExits = It->second;
	m_Phys.m_Pos = vExits[pController->m_Random.PickIndex(vExits.size())];
	if(Stopping && (g_Config.m_SvOldTeleportHook || g_Config.m_SvOldTeleportWeapons))
		return true;
	if(Stopping)
		m_Phys.m_Vel = vec2(0.0f, 0.0f);
	// This has to follow the move, because ReleaseOwnHook puts the hook at the new core position.
	// Hooks of others on this wug are released only by a stopping teleporter.
	if(!g_Config.m_SvTeleportHoldHook)
	{
		ReleaseOwnHook();
		if(Stopping)
			GameWorld()->ReleaseHooksOn(m_ClientID);
	}
	if(g_Config.m_SvTeleportLoseWeapons)
		for(const int Weapon : {WEAPON_SHOTGUN, WEAPON_GRENADE, WEAPON_LASER})
			DropWeapon(Weapon);
	return true;
}

// Back to the exit of the last checkpoint passed that has one, else to a spawn.
void CCharacter::TakeCheckpointTeleporter(bool Stopping)
{
	CGameControllerFenrak *pController = GameServer()->m_pController.get();
	vec2 Exit;
	bool Found = false;
	// With m_LastTeleCp 3 the keys 2, 1 and 0 are tried in turn until one has an exit.
	for(int Checkpoint = m_LastTeleCp - 1; Checkpoint >= 0 && !Found; Checkpoint--)
	{
		const auto It = pController->m_CheckpointTeleExits.find(Checkpoint);
		if(It == pController->m_CheckpointTeleExits.end() || It->second.empty())
			continue;
		Exit = It->second[pController->m_Random.PickIndex(It->second.size())];
		Found = true;
	}
	// CanSpawn fills in Exit when the search found none. If that fails too, the wug stays where it
	// is.
	if(!Found && !pController->CanSpawn(m_pOwnerPlayer->GetTeam(), &Exit))
		return;
	m_Phys.m_Pos = Exit;
	if(Stopping)
	{
		m_Phys.m_Vel = vec2(0.0f, 0.0f);
		GameWorld()->ReleaseHooksOn(m_ClientID);
	}
	if(!g_Config.m_SvTeleportHoldHook)
		ReleaseOwnHook();
}

void CCharacter::ReleaseOwnHook()
{
	m_Phys.m_HookedPlayer = -1;
	m_Phys.m_HookState = HOOK_RETRACTED;
	// The hook is drawn back to the body, so callers that move the wug must set m_Phys.m_Pos
	// first.
	m_Phys.m_HookPos = m_Phys.m_Pos;
}

// Silent: the gun comes to hand without a switch.
void CCharacter::DropWeapon(int Weapon)
{
	m_aSlots[Weapon].m_Held = false;
	m_aSlots[Weapon].m_Ammo = 0;
	if(m_WeaponInHand == Weapon)
		m_WeaponInHand = WEAPON_GUN;
}

// A shot asked to teleport the wug.
void CCharacter::DoPendingTeleport()
{
	if(!m_PendingTele)
		return;
	const uint64_t Mask = TeamMask();
	// Sent before the move, while the core still has the old position; the second event marks the
	// arrival.
	GameServer()->CreateDeathEvent(m_Phys.m_Pos, m_ClientID, Mask);
	m_Phys.m_Pos = m_PendingTelePos;
	if(!m_PendingTeleKeepSpeed)
		m_Phys.m_Vel = vec2(0.0f, 0.0f);
	GameServer()->CreateDeathEvent(m_PendingTelePos, m_ClientID, Mask);
	GameServer()->CreateSoundEvent(m_PendingTelePos, SOUND_WEAPON_SPAWN, Mask);
	// The request is used up, otherwise the wug would be teleported again on every tick.
	m_PendingTele = false;
	m_PendingTeleKeepSpeed = false;
}

void CCharacter::BroadcastCheckpointDiff()
{
	const CGameContext *pGameServer = GameServer();
	// m_ShownCp limits the broadcast to one for each checkpoint reached. A checkpoint whose time
	// window has run out is not shown any more.
	if(m_RaceState != RACE_STARTED || m_CurrentCp < 0 || m_CurrentCp == m_ShownCp || Server()->Tick() >= m_CpBroadcastUntil || !pGameServer->m_pScore)
		return;
	const CPlayerScoreData &Score = pGameServer->m_pScore->m_aClientScores[m_ClientID];
	const float Best = Score.m_aBestCheckpointTimes[m_CurrentCp];
	// A stored time of 0 means there is no record to compare with.
	if(Score.m_BestRaceTime == 0.0f || Best == 0.0f)
		return;
	// Negative when faster than the record: 12.30 against 12.80 is shown as -0.50 with the first
	// colour code, which a tie gets as well.
	const float Diff = m_aCpTimes[m_CurrentCp] - Best;
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), "%sCheckpoint | Diff : %+5.2f", Diff <= 0.0f ? "^090" : "^900", Diff);
	pGameServer->SendBroadcast(aBuf, m_ClientID);
	m_ShownCp = m_CurrentCp;
}

// Rescue

void CCharacter::Rescue()
{
	// The wug has to be standing still on the ground. A deep freeze rules rescue out, since
	// Unfreeze wouldn't clear its flag.
	if(!m_RescueValid || m_IsSuper || m_DeepFrozen || !IsGrounded() || m_Pos != m_PosBefore)
		return;
	const int64_t Now = Server()->Tick();
	const int64_t TickSpeed = Server()->TickSpeed();
	// A last tick of 0 means no rescue yet and skips the wait. The seconds shown are rounded down:
	// 70 ticks left at 50 a second read as 1.
	const int64_t Ready = m_LastRescueTick + g_Config.m_SvRescueDelay * TickSpeed;
	if(m_LastRescueTick != 0 && Ready > Now)
	{
		char aBuf[128];
		str_format(aBuf, sizeof(aBuf), "You have to wait %d seconds until you can rescue yourself", (int)((Ready - Now) / TickSpeed));
		GameServer()->SendChatToClient(m_ClientID, aBuf);
		return;
	}
	// Rescue works only from a freeze tile under the wug's centre.
	if(!CCellTiles(Collision(), Collision()->MapIndexAt(m_Pos.x, m_Pos.y)).Holds(TILE_FREEZE))
		return;

	m_LastRescueTick = Now;
	m_Phys.m_Vel = vec2(0.0f, 0.0f);
	// Core, character and previous position change together. If m_PosBefore were left behind, the
	// next tick would handle the tiles between the old place and the new one.
	m_Phys.m_Pos = m_RescuePos;
	m_Pos = m_RescuePos;
	m_PosBefore = m_RescuePos;
	ReleaseOwnHook();
	GameWorld()->ReleaseHooksOn(m_ClientID);
	// Ends a timed freeze only; an endless one stays, as Unfreeze refuses it.
	Unfreeze();
}
