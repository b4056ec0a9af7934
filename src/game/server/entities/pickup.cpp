/*
 * Looks for characters within reach on every tick and applies the pickup's effect to each living
 * one for whom it is switched on. Touch picks the effect by type. No contact is remembered, so the
 * effects are repeated while a character stays, and the checks on its current weapons and freeze
 * state are what keep sounds and messages from repeating.
 */
#include "pickup.h"

#include "character.h"

#include <engine/server.h>
#include <game/generated/content.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>
#include <game/teamscore.h>

enum
{
	MAX_TOUCHING = 64,
	BLINK_PERIOD = 11,
	// Long past, so that no dash is running.
	DASH_CLEARED_TICK = -500,
};

static const float TOUCH_RADIUS = 20.0f;

CPickup::CPickup(CEntityWorld *pWorld, int Type, vec2 Pos, int Subtype, int Layer, int Number) :
	CDevice(pWorld, CEntityWorld::ENTTYPE_PICKUP, Pos, PHYS_SIZE),
	m_Type(Type), m_Subtype(Subtype), m_Layer(Layer), m_Number(Number)
{
	pWorld->Insert(this);
}

void CPickup::Tick()
{
	CEntity *apEnts[MAX_TOUCHING];
	// At most MAX_TOUCHING characters are handled in a tick. The type filter is what makes the
	// cast below valid.
	const int Num = GameWorld()->FindInRadius(m_Pos, TOUCH_RADIUS, apEnts, MAX_TOUCHING, CEntityWorld::ENTTYPE_CHARACTER);
	for(int i = 0; i < Num; i++)
	{
		CCharacter *pChr = static_cast<CCharacter *>(apEnts[i]);
		if(pChr->IsAlive() && !IsSwitchedOff(m_Layer, m_Number, pChr))
			Touch(pChr);
	}
}

void CPickup::Touch(CCharacter *pChr) const
{
	switch(m_Type)
	{
	case PICKUP_HEALTH:
		// The sound depends on the result of the freeze, as this runs again on each tick of
		// contact.
		if(pChr->FreezeForConfiguredDelay())
			PlaySound(SOUND_PICKUP_HEALTH, pChr);
		break;
	case PICKUP_ARMOR:
		TakeWeaponsAway(pChr);
		break;
	case PICKUP_WEAPON:
		GiveWeapon(pChr);
		break;
	case PICKUP_NINJA:
		pChr->GiveNinja();
		break;
	}
}

// A frozen character keeps its ninja and its hand.
void CPickup::TakeWeaponsAway(CCharacter *pChr) const
{
	if(RaceTeamOf(pChr) == TEAM_SUPER)
		return;
	const bool Frozen = pChr->m_FreezeTicks != 0;
	bool Taken = false;
	// The range starts at the shotgun, so hammer and gun are left alone.
	for(int Weapon = CCharacter::WEAPON_SHOTGUN; Weapon <= CCharacter::WEAPON_NINJA; Weapon++)
	{
		CCharacter::CWeaponSlot &Slot = pChr->m_aSlots[Weapon];
		if(!Slot.m_Held || (Weapon == CCharacter::WEAPON_NINJA && Frozen))
			continue;
		Slot.m_Held = false;
		Slot.m_Ammo = 0;
		Taken = true;
	}
	// A dash is ended even if no weapon was taken.
	pChr->m_DashStartTick = DASH_CLEARED_TICK;
	pChr->m_DashDir = vec2(0.0f, 0.0f);
	pChr->m_DashTicksLeft = 0;
	if(Taken)
	{
		// The remembered weapon may be one just lost, so it falls back to the gun, which this
		// pickup doesn't take.
		pChr->m_WeaponBefore = CCharacter::WEAPON_GUN;
		PlaySound(SOUND_PICKUP_ARMOR, pChr);
	}
	// Whatever lies above the gun has just been taken, so the hand can't stay on it.
	if(!Frozen && pChr->m_WeaponInHand > CCharacter::WEAPON_GUN)
		pChr->m_WeaponInHand = CCharacter::WEAPON_HAMMER;
}

// A frozen character that holds the weapon gets nothing, one without it gets
// it without ammo until it thaws.
void CPickup::GiveWeapon(CCharacter *pChr) const
{
	// The subtype indexes the weapon slots below, so values outside them must stop here.
	if(m_Subtype < 0 || m_Subtype >= CCharacter::NUM_WEAPONS)
		return;
	const CCharacter::CWeaponSlot &Slot = pChr->Slot(m_Subtype);
	// A thawed character holding the weapon with 3 shots left is given it again; with ammo at -1
	// there is nothing to refill.
	if(Slot.m_Held && (Slot.m_Ammo == -1 || pChr->m_FreezeTicks != 0))
		return;
	pChr->GiveWeapon(m_Subtype);
	if(m_Subtype == CCharacter::WEAPON_GRENADE)
		PlaySound(SOUND_PICKUP_GRENADE, pChr);
	else if(m_Subtype == CCharacter::WEAPON_SHOTGUN || m_Subtype == CCharacter::WEAPON_LASER)
		PlaySound(SOUND_PICKUP_SHOTGUN, pChr);
	// The sound needs only the character, but the message needs a client to go to.
	if(pChr->GetPlayer())
		GameServer()->SendWeaponPickup(pChr->GetPlayer()->GetCID(), m_Subtype);
}

void CPickup::PlaySound(int Sound, const CCharacter *pChr) const
{
	CGameContext *pGame = GameServer();
	// Who hears it follows from the race team of the character that touched the pickup.
	pGame->CreateSoundEvent(m_Pos, Sound, pGame->m_pController->m_Teams.ReceiverMask(RaceTeamOf(pChr), -1, -1));
}

void CPickup::Snap(int SnappingClient)
{
	const CCharacter *pViewer = ViewingCharacter(SnappingClient);
	// Blinking works by leaving the pickup out: one switched off for the viewer is missing on
	// blink ticks and sent on the others.
	if(pViewer && IsBlinkTick(BLINK_PERIOD) && IsSwitchedOff(m_Layer, m_Number, pViewer))
		return;
	void *pItem = Server()->SnapNewItem(NETOBJTYPE_PICKUP, GetSnapID(), sizeof(CNetObj_Pickup));
	if(!pItem)
		return;
	const CNetObj_Pickup Pickup{toint_trunc(m_Pos.x), toint_trunc(m_Pos.y), CGameContext::PickupNetType(m_Type, m_Subtype)};
	Pickup.Write(static_cast<unsigned char *>(pItem));
}
