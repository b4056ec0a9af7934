/*
 * Gives the map's devices their common helpers: team and switch lookups for a character, the
 * choice of whose eyes a client looks through, drifting on mover tiles, and writing laser items.
 * The devices call these from their own Tick and Snap. Movement is done in steps on shared mover
 * ticks, not on every tick.
 */
#include "device.h"

#include "character.h"

#include <engine/server.h>
#include <game/collision.h>
#include <game/mapitems_game.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <algorithm>

// Clients draw a beam as new for this many ticks after its start tick.
static const int RECENT_TICKS = 4;
// At 50 ticks per second this is 7.5 ticks, cut to 7 by MoverInterval.
static const float MOVER_SECONDS = 0.15f;

// Leaves inserting into the world to the constructor of the concrete device.
CDevice::CDevice(CEntityWorld *pWorld, int ObjType, vec2 Pos, int ProximityRadius) :
	CEntity(pWorld, ObjType, Pos, ProximityRadius)
{
}

// Only the controller builds devices, always in the world of a game context.
CGameContext *CDevice::GameServer() const
{
	return static_cast<CGameContext *>(GameWorld()->Context());
}

int CDevice::RaceTeamOf(const CCharacter *pChr) const
{
	return GameServer()->RaceTeamOf(pChr->GetClientID());
}

bool CDevice::IsSolo(int ClientID) const
{
	return GameServer()->m_pController->m_Teams.m_Core.m_IsSolo[ClientID];
}

CCharacter *CDevice::ViewingCharacter(int SnappingClient) const
{
	const CGameContext *pGame = GameServer();
	if(!pGame->HasPlayer(SnappingClient))
		return nullptr;
	const CPlayer *pPlayer = pGame->m_apPlayers[SnappingClient];
	const bool Watching = pPlayer->GetTeam() == CGameContext::TEAM_SPECTATORS || pPlayer->PauseStatus() != 0;
	// A watcher with no one selected has m_SpectatorID -1 and falls through to its own character.
	if(Watching && pPlayer->m_SpectatorID != -1)
		return pGame->CharacterOf(pPlayer->m_SpectatorID);
	return pGame->CharacterOf(SnappingClient);
}

bool CDevice::IsSwitchedOff(int Layer, int Number, const CCharacter *pChr) const
{
	return Layer == ENTITYLAYER_SWITCH && !Collision()->SwitchIsOn(Number, RaceTeamOf(pChr));
}

int CDevice::MoverInterval() const
{
	return (int)((float)Server()->TickSpeed() * MOVER_SECONDS);
}

bool CDevice::IsMoverTick() const
{
	// Taken from the global tick, so all devices step on the same ticks.
	return Server()->Tick() % MoverInterval() == 0;
}

void CDevice::MoveWithMovers(vec2 *pMoveVel)
{
	int Flags = 0;
	const int Kind = Collision()->MoverAt(toint_trunc(m_Pos.x), toint_trunc(m_Pos.y), &Flags);
	if(Kind)
		*pMoveVel = CMapCollision::MoverVelocity(Kind, Flags);
	// Adds a whole step per call, so callers must gate it with IsMoverTick or the device would
	// move too fast.
	m_Pos = m_Pos + *pMoveVel;
}

bool CDevice::IsBlinkTick(int Period) const
{
	// The count restarts each second: at 50 ticks and Period 11 it hits ticks 0, 11, 22, 33 and
	// 44, then 0 again after only 6.
	return Server()->Tick() % Server()->TickSpeed() % Period == 0;
}

int CDevice::RecentTick(int Tick) const
{
	const int Now = Server()->Tick();
	// At tick 100 a start tick of 50 becomes 96, and one in the future becomes 100.
	return std::clamp(Tick, Now - RECENT_TICKS, Now);
}

void CDevice::SnapLaser(int SnapID, vec2 To, vec2 From, int StartTick) const
{
	void *pItem = Server()->SnapNewItem(NETOBJTYPE_LASER, SnapID, sizeof(CNetObj_Laser));
	// Without room for the item the beam is simply left out of this snapshot.
	if(!pItem)
		return;
	const CNetObj_Laser Laser{toint_trunc(To.x), toint_trunc(To.y), toint_trunc(From.x), toint_trunc(From.y), StartTick};
	Laser.Write(static_cast<unsigned char *>(pItem));
}
