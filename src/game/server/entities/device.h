#ifndef GAME_SERVER_ENTITIES_DEVICE_H
#define GAME_SERVER_ENTITIES_DEVICE_H

#include <game/server/entity.h>

class CCharacter;
class CGameContext;

// What the devices of the map share: the game they run in, the character a
// client sees them through, their switches and the mover tiles that carry them.
class CDevice : public CEntity
{
protected:
	CDevice(CEntityWorld *pWorld, int ObjType, vec2 Pos, int ProximityRadius);

	CGameContext *GameServer() const;
	int RaceTeamOf(const CCharacter *pChr) const;
	bool IsSolo(int ClientID) const;
	// The live character the client looks through: its own, or the one it
	// follows while spectating or paused. None for the demo.
	CCharacter *ViewingCharacter(int SnappingClient) const;
	// Whether a device of the layer with the switch number stops working for
	// the character's race team; off the switch layer never.
	bool IsSwitchedOff(int Layer, int Number, const CCharacter *pChr) const;

	int MoverInterval() const;
	bool IsMoverTick() const;
	// A mover tile under the device sets its drift, which it keeps after
	// leaving the movers.
	void MoveWithMovers(vec2 *pMoveVel);
	// Switched-off devices show on one tick in Period of each second.
	bool IsBlinkTick(int Period) const;
	// The last few ticks only, so that clients draw the beam at once.
	int RecentTick(int Tick) const;
	// A laser item from From to To under the id.
	void SnapLaser(int SnapID, vec2 To, vec2 From, int StartTick) const;
};

#endif
