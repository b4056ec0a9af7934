/*
 * Steps the motion of wugs. Tick samples the tiles around the wug, applies gravity and input,
 * advances the hook and then handles pushes and drags between wugs, changing velocities and hook
 * state; Move afterwards turns the velocity into a new position against the map and the other
 * wugs. The cores meet through the world's array, and a drag writes the velocity of the other
 * core, so the order in which cores tick affects the result. Write, Read and Quantize carry the
 * state to and from the integers of the net object.
 */
#include "gamecore.h"

#include "collision.h"
#include "mapitems_game.h"
#include "teamscore.h"

#include <base/system.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

// Clients replay these steps bit for bit, so every float operation must round
// to single precision as it goes.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must evaluate in single precision");

// Tuning of a core that lives in no world.
static const CTuneParams s_DefaultTuning;

static const float PHYS_SIZE = (float)CHARACTER_PHYS_SIZE;
static const float SPEED_CAP = 6000.0f;
// A hook holds a wug this many steps, whatever the tuning says.
static const int HOOK_PLAYER_TICKS = 60;

int toint_trunc(float Value)
{
	if(Value != Value)
		return 0;
	// INT_MAX has no exact float, so the bound is 2^31, the first value beyond the range; casting
	// it would be undefined.
	if(Value >= 2147483648.0f)
		return INT_MAX;
	if(Value <= -2147483648.0f)
		return INT_MIN;
	return (int)Value;
}

int toint(float Value)
{
	// 2.5 becomes 3 and -2.5 becomes -3. NaN fails the comparison, stays NaN after the subtraction
	// and ends as 0.
	return toint_trunc(Value > 0.0f ? Value + 0.5f : Value - 0.5f);
}

unsigned CGameRandom::Draw()
{
	if(m_vScript.empty())
		return (unsigned)rand();
	const unsigned Value = m_vScript[m_Next];
	m_Next = (m_Next + 1) % m_vScript.size();
	return Value;
}

void CGameRandom::Script(std::vector<unsigned> vDraws)
{
	m_vScript = std::move(vDraws);
	m_Next = 0;
}

size_t CGameRandom::PickIndex(size_t Count)
{
	return Draw() % Count;
}

static bool IsValidCoreId(int ClientId)
{
	return ClientId >= 0 && ClientId < MAX_CORES;
}

// Adds Modifier, but never past the limit on its side; a value already past it stays.
static float SaturatedAdd(float Min, float Max, float Current, float Modifier)
{
	// With limits of -10 and 10, adding 2 to 9 gives 10 and adding 2 to 12 leaves 12, but adding
	// -2 to 12 gives 10: a wug flung beyond the limit is not slowed by pushing on.
	if(Modifier < 0.0f)
	{
		if(Current < Min)
			return Current;
		Current += Modifier;
		return Current < Min ? Min : Current;
	}
	if(Current > Max)
		return Current;
	Current += Modifier;
	return Current > Max ? Max : Current;
}

static vec2 ClosestPointOnSegment(vec2 From, vec2 To, vec2 Point)
{
	const vec2 Segment = To - From;
	const float SquaredLength = dot(Segment, Segment);
	if(SquaredLength == 0.0f)
		return From;
	const float t = std::clamp(dot(Point - From, Segment) / SquaredLength, 0.0f, 1.0f);
	return From + Segment * t;
}

// The characters never send a zero target; looking up is their choice too.
static vec2 TargetDirectionOf(const CNetObj_PlayerInput &Input)
{
	const vec2 Target((float)Input.m_TargetX, (float)Input.m_TargetY);
	if(Target.x == 0.0f && Target.y == 0.0f)
		return vec2(0.0f, -1.0f);
	return normalize(Target);
}

bool CTileSample::Holds(int Index, int Flags) const
{
	return (m_Index == Index && m_Flags == Flags) || (m_FrontIndex == Index && m_FrontFlags == Flags) ||
	       (m_DoorIndex == Index && m_DoorFlags == Flags);
}

bool CTileSample::HoldsKind(int Index) const
{
	return m_Index == Index || m_FrontIndex == Index || m_DoorIndex == Index;
}

// Toward is the rotation of a stopper that points the way of the move; a
// two-way stopper blocks with either rotation of the move's axis.
static bool StopperBlocks(const CTileSample &Centre, const CTileSample &Next, int Toward, int AxisA, int AxisB)
{
	// The wug's own cell counts only for one-way stoppers. Two-way and all-way ones block from the
	// neighbouring cell alone, so standing inside one does not hold the wug.
	return Centre.Holds(TILE_STOPPER, Toward) || Next.Holds(TILE_STOPPER, Toward) || Next.Holds(TILE_STOPPER_TWOWAY, AxisA) ||
	       Next.Holds(TILE_STOPPER_TWOWAY, AxisB) || Next.HoldsKind(TILE_STOPPER_ALL);
}

bool CTileSamples::BlocksRight() const
{
	return StopperBlocks(m_aSample[TILE_SAMPLE_CENTER], m_aSample[TILE_SAMPLE_RIGHT], ROTATION_270, ROTATION_90, ROTATION_270);
}

bool CTileSamples::BlocksLeft() const
{
	return StopperBlocks(m_aSample[TILE_SAMPLE_CENTER], m_aSample[TILE_SAMPLE_LEFT], ROTATION_90, ROTATION_90, ROTATION_270);
}

bool CTileSamples::BlocksUp() const
{
	return StopperBlocks(m_aSample[TILE_SAMPLE_CENTER], m_aSample[TILE_SAMPLE_ABOVE], ROTATION_180, ROTATION_0, ROTATION_180);
}

bool CTileSamples::BlocksDown() const
{
	return StopperBlocks(m_aSample[TILE_SAMPLE_CENTER], m_aSample[TILE_SAMPLE_BELOW], ROTATION_0, ROTATION_0, ROTATION_180);
}

vec2 CTileSamples::ClampVel(vec2 Vel) const
{
	if((Vel.x > 0.0f && BlocksRight()) || (Vel.x < 0.0f && BlocksLeft()))
		Vel.x = 0.0f;
	if((Vel.y < 0.0f && BlocksUp()) || (Vel.y > 0.0f && BlocksDown()))
		Vel.y = 0.0f;
	return Vel;
}

// Leaves position, velocity and hook alone; Reset clears those. The id goes back to -1, so it has
// to be set after this call, or the team rules are skipped.
void CCharacterCore::Init(CWorldCore *pWorld, CMapCollision *pCollision, const CTeamsCore *pTeams, const CTeleOuts *pTeleOuts, CGameRandom *pRandom)
{
	dbg_assert(!pTeleOuts || pRandom, "teleporter exits without a random source");
	m_pWorld = pWorld;
	m_pCollision = pCollision;
	m_pTeams = pTeams;
	m_pTeleOuts = pTeleOuts;
	m_pRandom = pRandom;
	m_Id = -1;
	m_JumpedTotal = 0;
	m_Jumps = 2;
	m_HookEnabled = true;
	m_CollisionEnabled = true;
}

void CCharacterCore::InitNoTeleports(CWorldCore *pWorld, CMapCollision *pCollision, const CTeamsCore *pTeams)
{
	Init(pWorld, pCollision, pTeams, nullptr, nullptr);
}

void CCharacterCore::Reset()
{
	m_Pos = vec2(0.0f, 0.0f);
	m_Vel = vec2(0.0f, 0.0f);
	m_HookPos = vec2(0.0f, 0.0f);
	m_HookDir = vec2(0.0f, 0.0f);
	m_HookTick = 0;
	m_HookState = HOOK_IDLE;
	m_HookedPlayer = -1;
	m_HookTeleported = false;
	m_Jumped = 0;
	m_JumpedTotal = 0;
	m_Jumps = 2;
	m_TriggeredEvents = 0;
	m_HookEnabled = true;
	m_CollisionEnabled = true;
}

const CTuneParams &CCharacterCore::WorldTuning() const
{
	return m_pWorld ? m_pWorld->m_Tuning : s_DefaultTuning;
}

CCharacterCore *CCharacterCore::CoreAt(int ClientId) const
{
	return m_pWorld && IsValidCoreId(ClientId) ? m_pWorld->m_apCharacters[ClientId] : nullptr;
}

// A core without a valid owner has no race team to keep it apart.
bool CCharacterCore::CanCollideWith(int ClientId) const
{
	return !m_pTeams || !IsValidCoreId(m_Id) || m_pTeams->CanCollide(m_Id, ClientId);
}

bool CCharacterCore::CanKeepHookOn(const CCharacterCore *pOther) const
{
	return !m_pTeams || !IsValidCoreId(m_Id) || !IsValidCoreId(pOther->m_Id) || m_pTeams->CanKeepHook(m_Id, pOther->m_Id);
}

bool CCharacterCore::IsDoorOnAt(int MapIndex) const
{
	const CSwitchState *pStates = m_pCollision->SwitchStates();
	if(!pStates || !m_pTeams || !IsValidCoreId(m_Id))
		return false;
	const int Team = m_pTeams->Team(m_Id);
	// The team indexes m_aStatus below, so it has to lie in range; for the super team every door
	// counts as off.
	if(Team == TEAM_SUPER || Team < 0 || Team >= MAX_SWITCH_TEAMS)
		return false;
	const int Number = m_pCollision->DoorNumberAt(MapIndex);
	if(Number < 0 || Number > m_pCollision->NumSwitchers())
		return false;
	return pStates[Number].m_aStatus[Team];
}

CTileSample CCharacterCore::SampleAt(int Index, bool UseInput) const
{
	CTileSample Sample;
	Sample.m_Index = m_pCollision->GameTileAt(Index);
	Sample.m_Flags = m_pCollision->GameTileFlagsAt(Index);
	Sample.m_FrontIndex = m_pCollision->FrontTileAt(Index);
	Sample.m_FrontFlags = m_pCollision->FrontTileFlagsAt(Index);
	if(UseInput && IsDoorOnAt(Index))
	{
		Sample.m_DoorIndex = m_pCollision->DoorTileAt(Index);
		Sample.m_DoorFlags = m_pCollision->DoorFlagsAt(Index);
	}
	return Sample;
}

void CCharacterCore::SampleIndicesAt(vec2 Pos, int (&aIndices)[NUM_TILE_SAMPLES]) const
{
	// The four outer points lie 18 units from the centre, 14 for half the body and 4 beyond: a wug
	// at x 100 looks at 118 and 82.
	const float Half = PHYS_SIZE / 2.0f;
	aIndices[TILE_SAMPLE_CENTER] = m_pCollision->MapIndexAt(Pos.x, Pos.y);
	aIndices[TILE_SAMPLE_RIGHT] = m_pCollision->MapIndexAt((Pos.x + Half) + 4.0f, Pos.y);
	aIndices[TILE_SAMPLE_LEFT] = m_pCollision->MapIndexAt((Pos.x - Half) - 4.0f, Pos.y);
	aIndices[TILE_SAMPLE_BELOW] = m_pCollision->MapIndexAt(Pos.x, (Pos.y + Half) + 4.0f);
	aIndices[TILE_SAMPLE_ABOVE] = m_pCollision->MapIndexAt(Pos.x, (Pos.y - Half) - 4.0f);
}

void CCharacterCore::SampleTiles(bool UseInput)
{
	int aIndices[NUM_TILE_SAMPLES];
	SampleIndicesAt(m_Pos, aIndices);
	for(int i = 0; i < NUM_TILE_SAMPLES; i++)
		m_TileSamples.m_aSample[i] = SampleAt(aIndices[i], UseInput);
}

void CCharacterCore::ReadInput(bool Grounded, vec2 TargetDirection)
{
	const CTuneParams &Tuning = WorldTuning();
	m_Direction = m_Input.m_Direction;
	const float Angle = (float)std::atan2((double)(float)m_Input.m_TargetY, (double)(float)m_Input.m_TargetX);
	// The cast truncates: aiming straight up is -pi/2, times 256 about -402.1, stored as -402.
	m_Angle = (int)(Angle * 256.0f);

	// Bit 0 stays set while jump is held, so one press gives one jump; letting go clears it.
	if(!m_Input.m_Jump)
		m_Jumped &= ~1;
	else if(!(m_Jumped & 1))
	{
		if(Grounded)
		{
			m_TriggeredEvents |= CORE_EVENT_GROUND_JUMP;
			// The speed is assigned, not added, so it replaces the gravity Tick has just applied.
			m_Vel.y = -Tuning.m_GroundJumpImpulse;
			m_Jumped |= 1;
			m_JumpedTotal = 1;
		}
		else if(!(m_Jumped & 2))
		{
			m_TriggeredEvents |= CORE_EVENT_AIR_JUMP;
			m_Vel.y = -Tuning.m_AirJumpImpulse;
			m_Jumped |= 3;
			m_JumpedTotal++;
		}
	}

	if(!m_Input.m_Hook)
	{
		m_HookedPlayer = -1;
		m_HookState = HOOK_IDLE;
		m_HookPos = m_Pos;
	}
	else if(m_HookState == HOOK_IDLE)
	{
		// Only an idle hook fires. A retracted one stays so while the button is held, and needs a
		// release to become idle. Tick moves the new hook in this same step, from 42 units ahead
		// of the wug.
		m_HookState = HOOK_FLYING;
		m_HookedPlayer = -1;
		m_HookTick = 0;
		m_HookPos = m_Pos + TargetDirection * PHYS_SIZE * 1.5f;
		m_HookDir = TargetDirection;
	}
}

// False when the teleporter has no exit, so the hook flies on.
bool CCharacterCore::TeleportHook(int TeleNr, vec2 TargetDirection)
{
	if(!m_pTeleOuts || m_pTeleOuts->empty())
		return false;
	// Keys are one below the numbers: teleporter 3 is found under key 2.
	const auto It = m_pTeleOuts->find(TeleNr - 1);
	if(It == m_pTeleOuts->end() || It->second.empty())
		return false;
	const std::vector<vec2> &vExits = It->second;
	m_HookTeleported = true;
	m_TriggeredEvents = 0;
	m_HookedPlayer = -1;
	// A single exit takes no draw, so it does not shift the random sequence for later picks.
	const vec2 Exit = vExits.size() == 1 ? vExits[0] : vExits[m_pRandom->PickIndex(vExits.size())];
	m_HookPos = Exit + TargetDirection * PHYS_SIZE * 1.5f;
	// From here the hook's length is measured from the exit instead of the wug.
	m_HookTeleBase = m_HookPos;
	m_HookDir = TargetDirection;
	return true;
}

// Moves the flying hook one step. A wug on the way wins over the ground, the nearest to the hook's
// start first and the lower id on a tie.
void CCharacterCore::HookFlying(vec2 TargetDirection)
{
	const CTuneParams &Tuning = WorldTuning();
	vec2 NewPos = m_HookPos + m_HookDir * Tuning.m_HookFireSpeed;
	const vec2 Base = m_HookTeleported ? m_HookTeleBase : m_Pos;
	// At full length the hook begins to retract, yet this last stretch can still grab a wug;
	// ground on it is ignored, because the state has left HOOK_FLYING.
	if(distance(Base, NewPos) > Tuning.m_HookLength)
	{
		m_HookState = HOOK_RETRACT_1;
		NewPos = m_Pos + normalize(NewPos - m_Pos) * Tuning.m_HookLength;
	}

	int TeleNr = 0;
	const int Hit = m_pCollision->IntersectLineTeleHook(m_HookPos, NewPos, &NewPos, nullptr, &TeleNr);

	if(m_HookEnabled && m_pWorld && Tuning.m_PlayerHooking.Stored() != 0)
	{
		float Best = 0.0f;
		for(int i = 0; i < MAX_CORES; i++)
		{
			const CCharacterCore *pCore = m_pWorld->m_apCharacters[i];
			if(!pCore || pCore == this || !CanCollideWith(i))
				continue;
			const vec2 Closest = ClosestPointOnSegment(m_HookPos, NewPos, pCore->m_Pos);
			if(distance(pCore->m_Pos, Closest) >= PHYS_SIZE + 2.0f)
				continue;
			const float Distance = distance(m_HookPos, pCore->m_Pos);
			if(m_HookedPlayer == -1 || Distance < Best)
			{
				m_TriggeredEvents |= CORE_EVENT_HOOK_ATTACH_PLAYER;
				m_HookState = HOOK_GRABBED;
				m_HookedPlayer = i;
				Best = Distance;
			}
		}
	}

	if(m_HookState != HOOK_FLYING)
		return;
	// The hook is already at the exit when this succeeds, so NewPos must not overwrite it.
	if(Hit == TELE_HOOK && TeleportHook(TeleNr, TargetDirection))
		return;
	if(Hit == TILE_SOLID_NOHOOK)
	{
		m_TriggeredEvents |= CORE_EVENT_HOOK_HIT_NOHOOK;
		m_HookState = HOOK_RETRACT_1;
	}
	else if(Hit != 0 && Hit != TELE_HOOK)
	{
		m_TriggeredEvents |= CORE_EVENT_HOOK_ATTACH_GROUND;
		m_HookState = HOOK_GRABBED;
	}
	m_HookPos = NewPos;
}

void CCharacterCore::ReleaseHook()
{
	m_HookedPlayer = -1;
	// Retracted rather than idle, so a button still held does not fire again at once.
	m_HookState = HOOK_RETRACTED;
	m_HookPos = m_Pos;
}

void CCharacterCore::HookGrabbed()
{
	const CTuneParams &Tuning = WorldTuning();
	if(m_HookedPlayer != -1)
	{
		const CCharacterCore *pHooked = CoreAt(m_HookedPlayer);
		if(!pHooked || !CanKeepHookOn(pHooked))
			ReleaseHook();
		else
			m_HookPos = pHooked->m_Pos;
	}
	else if(distance(m_Pos, m_HookPos) > PHYS_SIZE + 18.0f)
	{
		// Reached only beyond 46 units from the hook point; nearer than that the hook holds
		// without pulling.
		vec2 HookVel = normalize(m_HookPos - m_Pos) * Tuning.m_HookDragAccel;
		// Pulling down is weak, and pulling against the steering is weaker.
		if(HookVel.y > 0.0f)
			HookVel.y *= 0.3f;
		if((HookVel.x < 0.0f && m_Direction < 0) || (HookVel.x > 0.0f && m_Direction > 0))
			HookVel.x *= 0.95f;
		else
			HookVel.x *= 0.75f;
		const vec2 NewVel = m_Vel + HookVel;
		const float NewSpeed = length(NewVel);
		// The second condition lets the pull brake a wug already faster than m_HookDragSpeed, but
		// not speed it up further.
		if(NewSpeed < Tuning.m_HookDragSpeed || NewSpeed < length(m_Vel))
			m_Vel = NewVel;
	}

	// Firing resets the counter, so a held wug is let go when it reaches 61; on ground the count
	// ends nothing here.
	m_HookTick++;
	if(m_HookedPlayer != -1 && (m_HookTick > HOOK_PLAYER_TICKS || !CoreAt(m_HookedPlayer)))
		ReleaseHook();
}

// Pushes between two wugs, and the drag of a hook that holds the other one.
void CCharacterCore::InteractWith(int ClientId, CCharacterCore *pOther)
{
	const CTuneParams &Tuning = WorldTuning();
	const float Distance = distance(m_Pos, pOther->m_Pos);
	// The caller has checked the team rule already.
	const bool Push = Tuning.m_PlayerCollision.Stored() != 0 && Distance > 0.0f && Distance < PHYS_SIZE * 1.25f;
	// Push needs less than 35 units and drag more than 42, so one pair never gets both in a step.
	const bool Drag = m_HookEnabled && m_HookedPlayer == ClientId && Tuning.m_PlayerHooking.Stored() != 0 && Distance > PHYS_SIZE * 1.5f;
	// Most pairs are far apart and hooked to nothing: no direction to take.
	if(!Push && !Drag)
		return;
	const vec2 Dir = normalize(m_Pos - pOther->m_Pos);

	// Only this core's speed changes; the other gets its share of the push in its own Tick.
	if(Push)
	{
		const float a = 40.6f - Distance;
		float Factor = 0.375f;
		// Moving straight at the other wug gives a factor of 0.75, sideways 0.375 and straight
		// away 0. A wug at rest has no direction and takes the middle value.
		if(length(m_Vel) > 0.0001f)
			Factor = 0.75f * (1.0f - (dot(normalize(m_Vel), Dir) + 1.0f) * 0.5f);
		m_Vel = (m_Vel + Dir * a * Factor) * 0.85f;
	}

	if(Drag)
	{
		const float Accel = (Distance / Tuning.m_HookLength) * Tuning.m_HookDragAccel;
		const float Limit = Tuning.m_HookDragSpeed;
		// Dir leads towards this wug, so the held one is pulled in with 1.5 of the strength and
		// this one moves the other way with 0.25.
		pOther->m_Vel.x = SaturatedAdd(-Limit, Limit, pOther->m_Vel.x, Accel * Dir.x * 1.5f);
		pOther->m_Vel.y = SaturatedAdd(-Limit, Limit, pOther->m_Vel.y, Accel * Dir.y * 1.5f);
		// The other core's samples date from its own latest Tick, which may still be the previous
		// step's.
		pOther->m_Vel = pOther->m_TileSamples.ClampVel(pOther->m_Vel);
		m_Vel.x = SaturatedAdd(-Limit, Limit, m_Vel.x, -Accel * Dir.x * 0.25f);
		m_Vel.y = SaturatedAdd(-Limit, Limit, m_Vel.y, -Accel * Dir.y * 0.25f);
		m_Vel = m_TileSamples.ClampVel(m_Vel);
	}
}

void CCharacterCore::Tick(bool UseInput)
{
	const CTuneParams &Tuning = WorldTuning();
	// Has to come before the drags: InteractWith clamps against these samples.
	SampleTiles(UseInput);

	m_TriggeredEvents = 0;
	const float Half = PHYS_SIZE / 2.0f;
	// The feet are probed 19 units below the centre at both edges, so standing with one edge on
	// solid ground is enough.
	const int FootY = toint((m_Pos.y + Half) + 5.0f);
	const bool Grounded = m_pCollision->IsSolid(toint(m_Pos.x + Half), FootY) || m_pCollision->IsSolid(toint(m_Pos.x - Half), FootY);
	const vec2 TargetDirection = TargetDirectionOf(m_Input);

	m_Vel.y += Tuning.m_Gravity;
	const float MaxSpeed = Grounded ? Tuning.m_GroundControlSpeed : Tuning.m_AirControlSpeed;
	const float Accel = Grounded ? Tuning.m_GroundControlAccel : Tuning.m_AirControlAccel;
	const float Friction = Grounded ? Tuning.m_GroundFriction : Tuning.m_AirFriction;

	if(UseInput)
		ReadInput(Grounded, TargetDirection);

	if(m_Direction == -1)
		m_Vel.x = SaturatedAdd(-MaxSpeed, MaxSpeed, m_Vel.x, -Accel);
	else if(m_Direction == 1)
		m_Vel.x = SaturatedAdd(-MaxSpeed, MaxSpeed, m_Vel.x, Accel);
	else if(m_Direction == 0)
		m_Vel.x *= Friction;
	// Runs after ReadInput, so a jump from the ground still leaves the air jump free.
	if(Grounded)
	{
		m_Jumped &= ~2;
		m_JumpedTotal = 0;
	}

	// Retracting takes one state per step: 1, 2, 3, then -1. A retracted hook matches none of
	// these branches and waits for the button's release.
	if(m_HookState == HOOK_IDLE)
	{
		m_HookedPlayer = -1;
		m_HookPos = m_Pos;
	}
	else if(m_HookState >= HOOK_RETRACT_1 && m_HookState < HOOK_RETRACT_3)
		m_HookState++;
	else if(m_HookState == HOOK_RETRACT_3)
		m_HookState = HOOK_RETRACTED;
	else if(m_HookState == HOOK_FLYING)
		HookFlying(TargetDirection);
	// Not part of the chain above: a hook that grabbed something in HookFlying pulls in the same
	// step.
	if(m_HookState == HOOK_GRABBED)
		HookGrabbed();

	for(int i = 0; m_pWorld && i < MAX_CORES; i++)
	{
		CCharacterCore *pCore = m_pWorld->m_apCharacters[i];
		if(pCore && pCore != this && CanCollideWith(i))
			InteractWith(i, pCore);
	}
	// Cleared once the flight ends, so the next shot measures its length from the wug.
	if(m_HookState != HOOK_FLYING)
		m_HookTeleported = false;

	if(length(m_Vel) > SPEED_CAP)
		m_Vel = normalize(m_Vel) * SPEED_CAP;
}

// The coordinates on one axis near the span from From to To. The margin is a
// body's width, one unit more, and far more than the rounding of a point
// walked along the span can add, so a coordinate outside stays a body's width
// or more from every point of the walk. NaN counts as near.
class CNearSpan
{
	double m_Low;
	double m_High;

public:
	CNearSpan(float From, float To)
	{
		// Walking from 100 to 110 gives 28 + 1 + 210 / 65536, about 29.003, so the span is roughly
		// 70.997 to 139.003. The last term grows with the coordinates, as float rounding does.
		const double Margin = (double)PHYS_SIZE + 1.0 + ((double)fabsf(From) + (double)fabsf(To)) / 65536.0;
		m_Low = (double)std::min(From, To) - Margin;
		m_High = (double)std::max(From, To) + Margin;
	}
	// Written as a negation, because both comparisons are false for NaN.
	bool Holds(float Value) const { return !((double)Value < m_Low || (double)Value > m_High); }
};

// The other wugs that may stop a walk from m_Pos to To, in id order; the
// others cannot come within a body's width of any point of it.
int CCharacterCore::BlockersAlong(vec2 To, const CCharacterCore **apBlockers) const
{
	const CNearSpan NearX(m_Pos.x, To.x);
	const CNearSpan NearY(m_Pos.y, To.y);
	int Num = 0;
	for(int j = 0; j < MAX_CORES; j++)
	{
		const CCharacterCore *pCore = m_pWorld->m_apCharacters[j];
		if(!pCore || pCore == this || !pCore->m_CollisionEnabled || !NearX.Holds(pCore->m_Pos.x) || !NearY.Holds(pCore->m_Pos.y))
			continue;
		if(CanCollideWith(j))
			apBlockers[Num++] = pCore;
	}
	return Num;
}

// The first of the wugs closer than a body's width to the point.
static const CCharacterCore *BlockingCore(const CCharacterCore *const *apBlockers, int NumBlockers, vec2 Point, float *pDistance)
{
	// Id order decides, not nearness; with no match pDistance stays unset.
	for(int j = 0; j < NumBlockers; j++)
	{
		const float Distance = distance(Point, apBlockers[j]->m_Pos);
		if(Distance < PHYS_SIZE)
		{
			*pDistance = Distance;
			return apBlockers[j];
		}
	}
	return nullptr;
}

// Steps so far that the float-to-int conversion stays defined.
static int WalkSteps(float Distance)
{
	// A way of 10 gives 11 steps and so includes its end; 10.5 gives 11 too, the last at 10 of
	// 10.5.
	const float Steps = Distance + 1.0f;
	return Steps < 2147483648.0f ? (int)Steps : INT_MAX;
}

void CCharacterCore::Move()
{
	if(!m_pWorld)
		return;
	const CTuneParams &Tuning = WorldTuning();
	// The ramp scales only the horizontal speed, and only for MoveBox; it is divided out
	// afterwards.
	const float RampValue = VelocityRamp(length(m_Vel) * 50.0f, Tuning.m_VelrampStart, Tuning.m_VelrampRange, Tuning.m_VelrampCurvature);
	m_Vel.x = m_Vel.x * RampValue;
	const float RampedVelX = m_Vel.x;

	vec2 NewPos = m_Pos;
	m_pCollision->MoveBox(&NewPos, &m_Vel, vec2(PHYS_SIZE, PHYS_SIZE), 0.0f);

	// A speed that was not 0 but comes back below 0.001 counts as stopped by a wall.
	m_WallContact = 0;
	if(fabsf(m_Vel.x) >= 0.001f)
		m_MovedFreely = true;
	else if(RampedVelX > 0.0f)
		m_WallContact = 1;
	else if(RampedVelX < 0.0f)
		m_WallContact = 2;

	m_Vel.x = m_Vel.x * (1.0f / RampValue);

	// When this is true the position has been settled already, so NewPos must not be stored.
	if(Tuning.m_PlayerCollision.Stored() != 0 && m_CollisionEnabled && StopShortOfOthers(NewPos))
		return;
	m_Pos = NewPos;
}

// Walks from m_Pos to NewPos in unit steps; at the first step that comes
// within a body's width of another wug it places the wug and is true.
bool CCharacterCore::StopShortOfOthers(vec2 NewPos)
{
	const float Distance = distance(m_Pos, NewPos);
	// Negated so that NaN leaves here too, as does a wug that did not move.
	if(!(Distance > 0.0f))
		return false;
	const CCharacterCore *apBlockers[MAX_CORES];
	const int NumBlockers = BlockersAlong(NewPos, apBlockers);
	if(NumBlockers == 0)
		return false;
	const int End = WalkSteps(Distance);
	vec2 LastPos = m_Pos;
	for(int i = 0; i < End; i++)
	{
		const float a = i / Distance;
		const vec2 Point = m_Pos + (NewPos - m_Pos) * a;
		float D;
		const CCharacterCore *pCore = BlockingCore(apBlockers, NumBlockers, Point, &D);
		if(!pCore)
		{
			LastPos = Point;
			continue;
		}
		// Starting inside another wug, leave only to move away from it.
		if(a > 0.0f)
			m_Pos = LastPos;
		else if(distance(NewPos, pCore->m_Pos) > D)
			m_Pos = NewPos;
		// Also true when the wug was kept where it stood, so Move does not carry it on.
		return true;
	}
	return false;
}

void CCharacterCore::Write(CNetObj_CharacterCore *pObjCore) const
{
	// Positions lose their fraction, 10.5 going out as 11, while velocities and hook direction
	// keep steps of 1/256: 1.5 is sent as 384.
	pObjCore->m_X = toint(m_Pos.x);
	pObjCore->m_Y = toint(m_Pos.y);
	pObjCore->m_VelX = toint(m_Vel.x * 256.0f);
	pObjCore->m_VelY = toint(m_Vel.y * 256.0f);
	pObjCore->m_Angle = m_Angle;
	pObjCore->m_Direction = m_Direction;
	pObjCore->m_Jumped = m_Jumped;
	pObjCore->m_HookedPlayer = m_HookedPlayer;
	pObjCore->m_HookState = m_HookState;
	pObjCore->m_HookTick = m_HookTick;
	pObjCore->m_HookX = toint(m_HookPos.x);
	pObjCore->m_HookY = toint(m_HookPos.y);
	pObjCore->m_HookDx = toint(m_HookDir.x * 256.0f);
	pObjCore->m_HookDy = toint(m_HookDir.y * 256.0f);
}

void CCharacterCore::Read(const CNetObj_CharacterCore *pObjCore)
{
	// What the object does not carry keeps its value, such as m_JumpedTotal and m_HookTeleBase.
	m_Pos = vec2((float)pObjCore->m_X, (float)pObjCore->m_Y);
	m_Vel = vec2(pObjCore->m_VelX / 256.0f, pObjCore->m_VelY / 256.0f);
	m_Angle = pObjCore->m_Angle;
	m_Direction = pObjCore->m_Direction;
	m_Jumped = pObjCore->m_Jumped;
	m_HookedPlayer = pObjCore->m_HookedPlayer;
	m_HookState = pObjCore->m_HookState;
	m_HookTick = pObjCore->m_HookTick;
	m_HookPos = vec2((float)pObjCore->m_HookX, (float)pObjCore->m_HookY);
	m_HookDir = vec2(pObjCore->m_HookDx / 256.0f, pObjCore->m_HookDy / 256.0f);
}

void CCharacterCore::Quantize()
{
	CNetObj_CharacterCore Core;
	// Writing and reading back drops the fractions that the net object cannot hold, so the next
	// step starts from the values a reader of it would have.
	Write(&Core);
	Read(&Core);
}
