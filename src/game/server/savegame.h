#ifndef GAME_SERVER_SAVEGAME_H
#define GAME_SERVER_SAVEGAME_H

// The race of a team frozen as text, so that the same players can go on from
// there later. Lines end with a line feed, the last one without:
//
//   team     state \t members \t switches \t locked
//   member   one line per member in client-id order: 91 fields in 21 groups,
//            a tab between fields, three tabs between groups
//   switch   status \t end-tick difference \t type   for switch numbers 1 on
//
// Member groups (field numbers): 1-5 name, alive, pause, finished, solo;
// 6-23 per weapon regen tick, ammo, held; 24-25 weapon before, wanted; 26-39
// unlimited jumps, jetpack, spare flag, freeze ticks, ticks since freezing,
// deep, endless hook, race state, no-hit mask, collision, tune zone, previous
// zone, hook, race ticks + 60 s; 40-43 position, position before; 44-45 tele
// checkpoint, penalty latch; 46-49 core position, velocity; 50-53 weapon in
// hand, jumped, jumped total, jumps; 54-61 hook position, direction, tele base,
// tick, state; 62-64 ticks past the checkpoint message, current and shown
// checkpoint; 65-89 checkpoint times; 90-91 save flag, game uuid (not read).
// Times are ticks relative to the save. Positions are written as whole units.

#include <base/vmath.h>
#include <game/server/entities/character.h>

#include <vector>

class CGameContext;

// The record of one member.
class CSaveWug
{
public:
	enum
	{
		NAME_SIZE = 16,
		UUID_SIZE = 16,
		TEXT_SIZE = 2048,
		// Every field but the uuid.
		NUM_READ_FIELDS = 90,
	};

	// Fills the record from a live character, its player and its race team.
	void Save(CCharacter *pChr);
	// Writes the record back into a live character, which joins Team.
	void Load(CCharacter *pChr, int Team);
	const char *FormatString();
	// 0 on success, else 1 + the fields read before the first missing or bad one.
	int ParseString(const char *pString);

	const char *Name() const { return m_aName; }
	vec2 Pos() const { return m_Pos; }

private:
	struct CField;
	struct CSlot
	{
		int m_RegenStartTick = 0;
		int m_Ammo = 0;
		int m_Held = 0;
	};

	char m_aString[TEXT_SIZE] = "";
	char m_aName[NAME_SIZE] = "";
	int m_Alive = 0;
	int m_Paused = 0;
	int m_Finished = 0;
	int m_InSolo = 0;
	CSlot m_aSlots[CCharacter::NUM_WEAPONS];
	int m_WeaponBefore = 0;
	int m_WeaponWanted = -1;
	int m_UnlimitedJumps = 0;
	int m_JetpackGun = 0;
	// Kept in the text; the character has no such flag.
	int m_SpareFlag = 0;
	int m_FreezeTicks = 0;
	int m_TicksSinceFreeze = 0;
	int m_DeepFrozen = 0;
	int m_HookEndless = 0;
	int m_RaceState = 0;
	int m_NoHitMask = 0;
	int m_CollisionEnabled = 1;
	int m_TuneZone = 0;
	int m_PrevTuneZone = 0;
	int m_HookEnabled = 1;
	// 0 for a race that has not started.
	int m_RaceTicks = 0;
	vec2 m_Pos = vec2(0.0f, 0.0f);
	vec2 m_PosBefore = vec2(0.0f, 0.0f);
	int m_LastTeleCp = 0;
	int m_PenaltyLatch = 0;
	vec2 m_CorePos = vec2(0.0f, 0.0f);
	vec2 m_Vel = vec2(0.0f, 0.0f);
	int m_WeaponInHand = 0;
	int m_Jumped = 0;
	int m_JumpedTotal = 0;
	int m_Jumps = 0;
	vec2 m_HookPos = vec2(0.0f, 0.0f);
	vec2 m_HookDir = vec2(0.0f, 0.0f);
	vec2 m_HookTeleBase = vec2(0.0f, 0.0f);
	int m_HookTick = 0;
	int m_HookState = 0;
	// 0 without a checkpoint message deadline.
	int m_TicksPastCpBroadcast = 0;
	int m_CurrentCp = 0;
	int m_ShownCp = 0;
	float m_aCpTimes[CCharacter::NUM_CHECKPOINTS] = {};
	int m_SaveFlag = 0;
	char m_aGameUuid[UUID_SIZE] = "";

	// The fields after the name up to the save flag, in line order.
	std::vector<CField> Fields();
};

// The saved state of one switch number for the team.
struct CSaveSwitcher
{
	int m_Status = 0;
	// The tick of the save minus the switch's end tick, 0 without one.
	int m_EndTickDiff = 0;
	int m_Type = 0;
};

// The record of a race team.
class CSaveTeam
{
public:
	enum
	{
		TEXT_SIZE = 65536,
		// With the line feed that goes before it.
		MEMBER_LINE_SIZE = 1024,
		SHORT_LINE_SIZE = 64,
		MAX_MEMBERS = 64,
		MAX_SWITCHERS = 255,

		SAVE_OK = 0,
		SAVE_BAD_TEAM,
		SAVE_NO_MEMBERS,
		SAVE_MEMBER_NOT_ALIVE,
		SAVE_NOT_STARTED,

		LOAD_OK = 0,
		LOAD_BAD_TEAM,
		LOAD_TOO_MANY_MEMBERS,
		// Plus the member's index.
		LOAD_NAME_NOT_FOUND = 10,
		LOAD_ALREADY_RACING = 100,
		LOAD_NOT_IN_TEAM = 200,
	};

	explicit CSaveTeam(CGameContext *pGameServer);

	int Save(int Team);
	int Load(int Team);
	const char *FormatString();
	// 0 on success, 1 on a format error; a failed parse keeps the records as they were.
	int ParseString(const char *pString);
	// The client with a player whose name is exactly this one, or -1.
	int FindClientByName(const char *pName) const;
	// The live character of the named client; one is spawned at the member's
	// position when its player has none. Null when nobody has the name.
	CCharacter *MatchCharacter(const char *pName, int Member);

private:
	CGameContext *m_pGameServer;
	std::vector<CSaveWug> m_vMembers;
	// Indexed by switch number; entry 0 is not used.
	std::vector<CSaveSwitcher> m_vSwitchers;
	char m_aString[TEXT_SIZE] = "";
	int m_TeamState = 0;
	int m_NumSwitchers = 0;
	int m_TeamLocked = 0;

	int CheckMembersCanLoad(int Team) const;
};

#endif
