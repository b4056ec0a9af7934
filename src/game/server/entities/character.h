#ifndef GAME_SERVER_ENTITIES_CHARACTER_H
#define GAME_SERVER_ENTITIES_CHARACTER_H

#include <game/gamecore.h>
#include <game/generated/protocol.h>
#include <game/server/entity.h>

class CPlayer;
class CTeamsCore;

// The live body of a player in the world, carrying its physics core.
class CCharacter : public CEntity
{
	int m_ClientID;
	const CTeamsCore *m_pTeams;
	CPlayer *m_pOwnerPlayer = nullptr;

public:
	bool m_IsAlive = false;
	// Out of the world while its player spectates.
	bool m_IsPaused = false;
	int m_Emote = 0;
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

	// The team rules come from pTeams, which outlives the character.
	CCharacter(CEntityWorld *pWorld, int ClientID, const CTeamsCore *pTeams);

	int GetClientID() const { return m_ClientID; }
	CPlayer *GetPlayer() const { return m_pOwnerPlayer; }
	bool IsAlive() const { return m_IsAlive; }

	// Life cycle and input, as the player drives them.
	bool Spawn(CPlayer *pPlayer, vec2 Pos);
	void Die(int Killer, int Weapon);
	void OnPredictedInput(const CNetObj_PlayerInput *pNewInput);
	void OnDirectInput(const CNetObj_PlayerInput *pNewInput);
	void ResetInput();
	void SetPaused(bool Paused);
	bool IsGrounded() const;
	void SetSolo(bool Solo);
	void SetEmote(int Emote, int EndTick);
	bool CanCollide(int ClientID) const;
	// Pushes the body by the force; nothing else changes yet. Always true.
	virtual bool TakeDamage(vec2 Force, vec2 Source, int Damage, int From, int Weapon);
};

#endif
