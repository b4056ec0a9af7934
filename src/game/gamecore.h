#ifndef GAME_GAMECORE_H
#define GAME_GAMECORE_H

#include "generated/protocol.h"
#include "tuning.h"

#include <base/vmath.h>

#include <map>
#include <vector>

class CMapCollision;
class CTeamsCore;
class CCharacterCore;

// Float to integer for tile lookups and net objects: halves round away from
// zero. Values beyond the integer range saturate and NaN gives 0.
int toint(float Value);
// The same, truncating towards zero as a cast does: for values a peer may set.
int toint_trunc(float Value);

enum
{
	CHARACTER_PHYS_SIZE = 28,
	MAX_CORES = 64,
};

// Exit positions of each teleporter, keyed by teleporter number - 1.
typedef std::map<int, std::vector<vec2>> CTeleOuts;

// The random source of game decisions, such as the exit a teleporter sends
// to. It draws from the platform rand(), which clients expect, unless a test
// scripted its draws.
class CGameRandom
{
	std::vector<unsigned> m_vScript;
	size_t m_Next = 0;

	unsigned Draw();

public:
	// The draws from now on: in this order, then again from the first.
	void Script(std::vector<unsigned> vDraws);
	// Below Count, which is above 0: the draw modulo Count.
	size_t PickIndex(size_t Count);
};

class CWorldCore
{
public:
	CTuneParams m_Tuning;
	// Indexed by client id; null where no wug is alive.
	CCharacterCore *m_apCharacters[MAX_CORES] = {};
};

// The game, front and door tile of one cell around a wug.
struct CTileSample
{
	int m_Index = 0;
	int m_Flags = 0;
	int m_FrontIndex = 0;
	int m_FrontFlags = 0;
	int m_DoorIndex = 0;
	int m_DoorFlags = 0;

	// In any of the three layers.
	bool Holds(int Index, int Flags) const;
	bool HoldsKind(int Index) const;
};

enum
{
	TILE_SAMPLE_CENTER,
	TILE_SAMPLE_RIGHT,
	TILE_SAMPLE_LEFT,
	TILE_SAMPLE_BELOW,
	TILE_SAMPLE_ABOVE,
	NUM_TILE_SAMPLES,
};

// The cells around a wug, with the stopper rules: a stopper (60) blocks the
// one way it points, a two-way stopper (61) its axis, 62 every way. Any of the
// three layers may block.
struct CTileSamples
{
	CTileSample m_aSample[NUM_TILE_SAMPLES];

	bool BlocksRight() const;
	bool BlocksLeft() const;
	bool BlocksUp() const;
	bool BlocksDown() const;
	// Zeroes each velocity component that runs into a blocking stopper.
	vec2 ClampVel(vec2 Vel) const;
};

enum
{
	HOOK_RETRACTED = -1,
	HOOK_IDLE = 0,
	HOOK_RETRACT_1 = 1,
	HOOK_RETRACT_2 = 2,
	HOOK_RETRACT_3 = 3,
	HOOK_FLYING = 4,
	HOOK_GRABBED = 5,
};

enum
{
	CORE_EVENT_GROUND_JUMP = 1,
	CORE_EVENT_AIR_JUMP = 2,
	CORE_EVENT_HOOK_ATTACH_PLAYER = 4,
	CORE_EVENT_HOOK_ATTACH_GROUND = 8,
	CORE_EVENT_HOOK_HIT_NOHOOK = 16,
};

// The physics state of one wug. Every step is single precision in a fixed
// order: clients predict the same motion from the same inputs.
class CCharacterCore
{
public:
	CWorldCore *m_pWorld = nullptr;
	CMapCollision *m_pCollision = nullptr;
	const CTeleOuts *m_pTeleOuts = nullptr;
	// Given with the exits: picks among a teleporter's exits.
	CGameRandom *m_pRandom = nullptr;

	vec2 m_Pos;
	vec2 m_Vel;
	bool m_HookEnabled = true;
	bool m_CollisionEnabled = true;

	vec2 m_HookPos;
	vec2 m_HookDir;
	vec2 m_HookTeleBase;
	int m_HookTick = 0;
	int m_HookState = HOOK_IDLE;
	int m_HookedPlayer = -1;
	bool m_HookTeleported = false;

	// Bit 0: the jump input was held at the last jump; bit 1: the air jump is used.
	int m_Jumped = 0;
	int m_JumpedTotal = 0;
	int m_Jumps = 2;

	int m_Direction = 0;
	// Radians times 256.
	int m_Angle = 0;
	CNetObj_PlayerInput m_Input = {};

	int m_TriggeredEvents = 0;
	int m_Id = -1;
	// 1 when the last move was stopped going right, 2 going left.
	int m_WallContact = 0;
	bool m_MovedFreely = false;

	const CTeamsCore *m_pTeams = nullptr;
	CTileSamples m_TileSamples;

	// pRandom may be null only when pTeleOuts is.
	void Init(CWorldCore *pWorld, CMapCollision *pCollision, const CTeamsCore *pTeams, const CTeleOuts *pTeleOuts, CGameRandom *pRandom);
	void InitNoTeleports(CWorldCore *pWorld, CMapCollision *pCollision, const CTeamsCore *pTeams);
	void Reset();

	// Without input the step neither reads m_Input nor samples doors.
	void Tick(bool UseInput);
	void Move();

	// Fills every field but m_Tick.
	void Write(CNetObj_CharacterCore *pObjCore) const;
	void Read(const CNetObj_CharacterCore *pObjCore);
	// Rounds the state to what Write sends.
	void Quantize();

	bool IsDoorOnAt(int MapIndex) const;
	// The cells a wug at Pos samples, in the order of TILE_SAMPLE_*.
	void SampleIndicesAt(vec2 Pos, int (&aIndices)[NUM_TILE_SAMPLES]) const;
	// The tiles of a cell; its door only with input and while the door is on.
	CTileSample SampleAt(int MapIndex, bool UseInput) const;

private:
	const CTuneParams &WorldTuning() const;
	CCharacterCore *CoreAt(int ClientId) const;
	bool CanCollideWith(int ClientId) const;
	bool CanKeepHookOn(const CCharacterCore *pOther) const;

	void SampleTiles(bool UseInput);
	void ReadInput(bool Grounded, vec2 TargetDirection);
	void HookFlying(vec2 TargetDirection);
	bool TeleportHook(int TeleNr, vec2 TargetDirection);
	void HookGrabbed();
	void ReleaseHook();
	void InteractWith(int ClientId, CCharacterCore *pOther);
	int BlockersAlong(vec2 To, const CCharacterCore **apBlockers) const;
	bool StopShortOfOthers(vec2 NewPos);
};

#endif
