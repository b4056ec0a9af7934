/*
 * Turns and stretches the beam on mover ticks and freezes whoever crosses it on every tick. Tick
 * first carries the fixed end along with its mover; Move then has Step update length and angle and
 * cuts the far end at a wall. HitCharacters and Snap both use the resulting m_Pos and m_To, so
 * between mover ticks the beam stands still but still freezes.
 */
#include "light.h"

#include "character.h"

#include <engine/server.h>
#include <game/collision.h>
#include <game/mapitems_game.h>
#include <game/teamscore.h>

#include <cmath>

static const float FULL_TURN = 6.2831855f;
static const int BLINK_PERIOD = 6;

CLight::CLight(CEntityWorld *pWorld, vec2 Pos, float Rotation, int Length, int Layer, int Number) :
	CDevice(pWorld, CEntityWorld::ENTTYPE_LASER, Pos, 0),
	m_Number(Number), m_Layer(Layer), m_Rotation(Rotation), m_To(Pos), m_EvalTick(Server()->Tick()),
	m_MoveInterval(MoverInterval()), m_Length(Length)
{
	pWorld->Insert(this);
	// Length and speeds are still 0 here, so the beam begins as a point and takes its set length
	// at the first mover tick.
	Move();
}

void CLight::Reset()
{
	GameWorld()->MarkForRemoval(this);
}

void CLight::Step()
{
	if(m_Speed != 0)
	{
		// The direction turns one step after an end was reached, not in the step that reaches it.
		if((m_CurveLength >= m_Length && m_Speed > 0) || (m_CurveLength <= 0 && m_Speed < 0))
			m_Speed = -m_Speed;
		// With a longest length of 100, a length of 90, speed 3 and interval 5, Next is 105: the
		// length becomes 100 and 5 is carried. The next step turns the speed and gives 100 - 15 +
		// 5 = 90.
		const int Next = m_CurveLength + m_Speed * m_MoveInterval + m_LengthLeft;
		if(Next > m_Length)
		{
			m_CurveLength = m_Length;
			m_LengthLeft = Next - m_Length;
		}
		else if(Next < 0)
		{
			m_CurveLength = 0;
			m_LengthLeft = Next;
		}
		else
		{
			m_CurveLength = Next;
			m_LengthLeft = 0;
		}
	}

	// One turn at most is added or taken off, so a single step must stay below a full turn.
	const float Rotation = m_Rotation + m_AngularSpeed * (float)m_MoveInterval;
	if(Rotation > FULL_TURN)
		m_Rotation = Rotation - FULL_TURN;
	else if(Rotation < 0.0f)
		m_Rotation = Rotation + FULL_TURN;
	else
		m_Rotation = Rotation;
}

void CLight::Move()
{
	Step();
	const vec2 Direction(sinf(m_Rotation), cosf(m_Rotation));
	const vec2 To = m_Pos + normalize(Direction) * (float)m_CurveLength;
	m_To = To;
	Collision()->IntersectLineForLaser(m_Pos, To, &m_To, nullptr);
}

void CLight::Tick()
{
	if(IsMoverTick())
	{
		m_EvalTick = Server()->Tick();
		// The fixed end has to move first, because Move measures the beam from m_Pos.
		MoveWithMovers(&m_MoveVel);
		Move();
	}
	HitCharacters();
}

void CLight::HitCharacters()
{
	CCharacter *apChars[CEntityWorld::MAX_SEGMENT_CHARACTERS];
	const int Num = GameWorld()->CharactersOnSegment(m_Pos, m_To, 0.0f, apChars, nullptr, -1);
	// The switch is asked for each character, so the same light can freeze one and spare another.
	for(int i = 0; i < Num; i++)
		if(!IsSwitchedOff(m_Layer, m_Number, apChars[i]))
			apChars[i]->FreezeForConfiguredDelay();
}

void CLight::Snap(int SnappingClient)
{
	// A long beam is still sent when just one of its ends is in view.
	if(IsNetworkClippedAt(SnappingClient, m_Pos) && IsNetworkClippedAt(SnappingClient, m_To))
		return;
	const CCharacter *pViewer = ViewingCharacter(SnappingClient);
	const bool OnSwitch = m_Layer == ENTITYLAYER_SWITCH;
	const bool Off = pViewer && IsSwitchedOff(m_Layer, m_Number, pViewer);
	// A light switched off for the viewer is sent on blink ticks only, and then as a point.
	if(Off && !IsBlinkTick(BLINK_PERIOD))
		return;
	// The super team sees every light as a point; without a viewer a switched
	// light shows as one too.
	const bool Shown = pViewer ? !Off && RaceTeamOf(pViewer) != TEAM_SUPER : !OnSwitch;
	SnapLaser(GetSnapID(), m_Pos, Shown ? m_To : m_Pos, RecentTick(m_EvalTick));
}
