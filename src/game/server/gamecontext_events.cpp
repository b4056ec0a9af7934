/*
 * Reports what happens in the world to the clients. The Create methods ask the shared m_Events for
 * room under a mask and write one packed network object into it, and an event that gets no room is
 * dropped without an error. CreateExplosion also acts on the game: after its event it pushes the
 * characters in range through TakeDamage, using the lookups for a client's character and race team
 * to decide who is spared. The Send methods go around m_Events and hand a vital message straight
 * to the server.
 */
#include "gamecontext.h"

#include "entities/character.h"
#include "player.h"

#include <engine/shared/config.h>
#include <game/generated/content.h>
#include <game/generated/protocol.h>

#include <cmath>

enum
{
	// The no-hit bit that keeps a character's explosions off others.
	NOHIT_GRENADE = 4,
	// Within this distance an explosion pushes with its full strength.
	EXPLOSION_INNER_RADIUS = 48,
};

CCharacter *CGameContext::CharacterOf(int ClientID) const
{
	// HasPlayer is asked before the array is indexed because callers pass ids that may name
	// nobody, such as the -1 of an explosion without an owner.
	return HasPlayer(ClientID) ? m_apPlayers[ClientID]->LiveCharacter() : nullptr;
}

int CGameContext::RaceTeamOf(int ClientID) const
{
	return m_pController->m_Teams.m_Core.Team(ClientID);
}

void CGameContext::CreateDamageEvent(vec2 Pos, int ClientID, vec2 Source, int HealthAmount, int ArmorAmount, bool Self, uint64_t Mask)
{
	unsigned char *pData = static_cast<unsigned char *>(m_Events.Create(NETOBJTYPE_DAMAGE, sizeof(CNetObj_Damage), Mask));
	if(!pData)
		return;
	CNetObj_Damage Event;
	Event.m_X = (int)Pos.x;
	Event.m_Y = (int)Pos.y;
	Event.m_ClientID = ClientID;
	// The angle travels as whole 1/256ths of a radian: a Source of (0, 1) is about 1.5708 radians
	// and is sent as 402.
	Event.m_Angle = (int)(atan2f(Source.y, Source.x) * 256.0f);
	// Both amounts are held to 0..9, so 12 is sent as 9 and -3 as 0.
	Event.m_HealthAmount = HealthAmount < 0 ? 0 : HealthAmount > 9 ? 9 : HealthAmount;
	Event.m_ArmorAmount = ArmorAmount < 0 ? 0 : ArmorAmount > 9 ? 9 : ArmorAmount;
	Event.m_Self = Self ? 1 : 0;
	Event.Write(pData);
}

void CGameContext::CreateHammerHitEvent(vec2 Pos, uint64_t Mask)
{
	unsigned char *pData = static_cast<unsigned char *>(m_Events.Create(NETOBJTYPE_HAMMERHIT, sizeof(CNetObj_HammerHit), Mask));
	if(pData)
		CNetObj_HammerHit{(int)Pos.x, (int)Pos.y}.Write(pData);
}

void CGameContext::CreateSpawnEvent(vec2 Pos, uint64_t Mask)
{
	unsigned char *pData = static_cast<unsigned char *>(m_Events.Create(NETOBJTYPE_SPAWN, sizeof(CNetObj_Spawn), Mask));
	if(pData)
		CNetObj_Spawn{(int)Pos.x, (int)Pos.y}.Write(pData);
}

void CGameContext::CreateDeathEvent(vec2 Pos, int ClientID, uint64_t Mask)
{
	unsigned char *pData = static_cast<unsigned char *>(m_Events.Create(NETOBJTYPE_DEATH, sizeof(CNetObj_Death), Mask));
	if(pData)
		CNetObj_Death{(int)Pos.x, (int)Pos.y, ClientID}.Write(pData);
}

void CGameContext::CreateSoundEvent(vec2 Pos, int Sound, uint64_t Mask)
{
	// A negative number means no sound; leaving here keeps it from taking up room in m_Events.
	if(Sound < 0)
		return;
	unsigned char *pData = static_cast<unsigned char *>(m_Events.Create(NETOBJTYPE_SOUNDWORLD, sizeof(CNetObj_SoundWorld), Mask));
	if(pData)
		CNetObj_SoundWorld{(int)Pos.x, (int)Pos.y, Sound}.Write(pData);
}

// 1 up to the inner radius, falling to 0 at the explosion's radius.
static float ExplosionFalloff(float Distance, float Radius)
{
	// Runs from 0 at the inner radius to 1 at Radius. With a Radius of 148, a distance of 98 gives
	// 0.5 and so half the strength. Radius must differ from the inner radius, or this divides by
	// zero.
	const float t = (Distance - EXPLOSION_INNER_RADIUS) / (Radius - EXPLOSION_INNER_RADIUS);
	if(t < 0.0f)
		return 1.0f;
	if(t > 1.0f)
		return 0.0f;
	return 1.0f - t;
}

void CGameContext::CreateExplosion(vec2 Pos, int Owner, int Weapon, bool NoDamage, int ActivatedTeam, uint64_t Mask)
{
	// The push is dealt even when the event finds no room.
	unsigned char *pData = static_cast<unsigned char *>(m_Events.Create(NETOBJTYPE_EXPLOSION, sizeof(CNetObj_Explosion), Mask));
	if(pData)
		CNetObj_Explosion{(int)Pos.x, (int)Pos.y}.Write(pData);

	const float Radius = g_pData->m_Explosion.m_Radius;
	CEntity *apEnts[MAX_CLIENTS];
	const int Num = m_World.FindInRadius(Pos, Radius, apEnts, MAX_CLIENTS, CEntityWorld::ENTTYPE_CHARACTER);

	// Restricted, an explosion hits each race team once at most.
	const CCharacter *pOwnerChr = CharacterOf(Owner);
	// The conditional covers the whole expression: a live owner's no-hit bit decides alone, and
	// m_SvHit and NoDamage count just when there is no such character.
	const bool Restricted = pOwnerChr ? (pOwnerChr->m_NoHitMask & NOHIT_GRENADE) != 0 : !g_Config.m_SvHit || NoDamage;
	// For a live owner, restricted means nobody but the owner is pushed. Without one, NoDamage
	// lifts this limit but leaves the one hit per team.
	const bool OwnerOnly = pOwnerChr ? Restricted : !g_Config.m_SvHit && !NoDamage;
	const int OwnerZone = HasPlayer(Owner) ? m_apPlayers[Owner]->m_TuneZone : 0;
	const float Strength = ZoneTuning(OwnerZone)->m_ExplosionStrength;
	// A set bit marks a race team that has not been hit yet.
	uint64_t TeamMask = ~(uint64_t)0;

	for(int i = 0; i < Num; i++)
	{
		CCharacter *pChr = static_cast<CCharacter *>(apEnts[i]);
		const int ClientID = pChr->GetClientID();
		const vec2 Diff = pChr->m_Pos - Pos;
		const float Length = length(Diff);
		// A character exactly at the centre has no direction, so it is pushed along positive y,
		// which is down, instead of dividing by zero.
		const vec2 Dir = Length != 0.0f ? vec2(Diff.x / Length, Diff.y / Length) : vec2(0.0f, 1.0f);
		const float Force = Strength * ExplosionFalloff(Length, Radius);
		const int Damage = (int)Force;
		// A force below 1 truncates to 0. Skipping here, before the team bookkeeping, keeps a
		// character too far away from using up its team's one hit.
		if(Damage == 0)
			continue;
		if(OwnerOnly && ClientID != Owner)
			continue;
		if(Owner == -1 && ActivatedTeam != -1 && pChr->m_IsAlive && RaceTeamOf(ClientID) != ActivatedTeam)
			continue;
		if(Owner != -1 && pChr->m_IsAlive && !pChr->CanCollide(Owner))
			continue;
		if(Restricted)
		{
			// The super team has no bit: each of its members counts alone.
			const int Team = RaceTeamOf(ClientID);
			// Team 3 gives the value 8. A team outside the range gives 0, which neither blocks the
			// hit nor marks anything, and the check keeps the shift within the 64 bits.
			const uint64_t TeamBit = Team >= 0 && Team < MAX_CLIENTS ? (uint64_t)1 << Team : 0;
			if(TeamBit && !(TeamMask & TeamBit))
				continue;
			TeamMask &= ~TeamBit;
		}
		// The push is twice the force while the damage is the force cut to a whole number: 6.5 to
		// the right pushes by (13, 0) with damage 6. The second vector points back to the
		// explosion.
		pChr->TakeDamage(Dir * Force * 2.0f, vec2(-Dir.x, -Dir.y), Damage, Owner, Weapon);
	}
}

int CGameContext::PickupNetType(int Type, int Subtype)
{
	enum
	{
		PICKUP_WEAPON = 2,
		PICKUP_NINJA = 3,
		NET_PICKUP_NINJA = 5,
	};
	if(Type == PICKUP_NINJA)
		return NET_PICKUP_NINJA;
	if(Type != PICKUP_WEAPON)
		return Type;
	// The wire swaps the shotgun and the grenade.
	switch(Subtype)
	{
	case 2: return 3;
	case 3: return 2;
	}
	// Other weapons travel as their own subtype, so weapon subtype 4 stays 4.
	return Subtype;
}

void CGameContext::SendEmoticon(int ClientID, int Emoticon) const
{
	CNetMsg_Sv_Emoticon Msg;
	// The player who emotes is named inside the message, which is why the receiver below is -1 and
	// not this id.
	Msg.m_ClientID = ClientID;
	Msg.m_Emoticon = Emoticon;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, -1);
}

void CGameContext::SendWeaponPickup(int ClientID, int Weapon) const
{
	CNetMsg_Sv_WeaponPickup Msg;
	Msg.m_Weapon = Weapon;
	// Here ClientID is the receiver; the message itself carries just the weapon.
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, ClientID);
}
