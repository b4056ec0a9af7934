#ifndef GAME_SERVER_ENTITIES_LASER_H
#define GAME_SERVER_ENTITIES_LASER_H

#include <game/server/entity.h>

#include <cstdint>

class CCharacter;
class CGameContext;

// The beam of the shotgun (type 2) and of the laser rifle (type 4). It goes
// out in segments, one every bounce delay: each runs as far as the energy
// left reaches, stops at the first wug or wall and bounces off the wall. The
// shotgun pulls the wug it meets, the rifle thaws it.
class CLaser : public CEntity
{
	// The beam's end is m_Pos; the drawn segment runs from m_From.
	vec2 m_From = vec2(0.0f, 0.0f);
	vec2 m_Dir;
	// Where the next segment starts after a weapon teleporter.
	vec2 m_TelePos = vec2(0.0f, 0.0f);
	bool m_WasTele = false;
	// Reach left in world units; below 0 the next segment removes the beam.
	float m_Energy;
	// Wall bounces; teleports do not count.
	int m_Bounces = 0;
	int m_EvalTick = 0;
	int m_Owner;
	// Who hears the bounces: fixed when the beam is fired.
	uint64_t m_TeamMask;
	// Where the current segment started; the shotgun pulls towards it.
	vec2 m_PrevPos = vec2(0.0f, 0.0f);
	int m_Type;
	int m_TuneZone;
	// The tele laser's teleport of its owner, decided at each wall.
	bool m_TeleportCancelled = false;
	bool m_IsBlueTeleport = false;

	CGameContext *GameServer() const;
	// Casts the next segment.
	void Bounce();
	void Reflect(int Result, int TeleNumber);
	bool SkipsOwner() const;
	// Whether the beam met a wug between From and To and stopped there.
	bool HitCharacter(vec2 From, vec2 To);
	void Pull(CCharacter *pHit) const;
	void HandleTeleLaser(vec2 To, vec2 ColTile);
	void DecideTeleLaser(vec2 ColTile);

public:
	// Fires at once: the first segment is cast before the constructor returns.
	CLaser(CEntityWorld *pWorld, vec2 Pos, vec2 Direction, float StartEnergy, int Owner, int Type);

	void Reset() override;
	void Tick() override;
	void TickPaused() override;
	void Snap(int SnappingClient) override;
};

#endif
