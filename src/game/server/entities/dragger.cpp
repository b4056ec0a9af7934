/*
 * Runs a beam that pulls characters of one race team. On mover ticks it drifts and searches for
 * the nearest target and further solo ones; on every tick it pulls those found, dropping any that
 * got blocked or out of range. Snap draws one main beam and one for each solo target, taking extra
 * snapshot ids only when needed. Targets are held as client ids, and Resolve turns them into
 * characters before each use.
 */
#include "dragger.h"

#include "character.h"

#include <engine/server.h>
#include <engine/shared/config.h>
#include <game/collision.h>
#include <game/mapitems_game.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <algorithm>

static const int BLINK_PERIOD = 11;
// Closer than this the beam holds the character without pulling.
static const float HOLD_DISTANCE = 28.0f;

CDragger::CDragger(CEntityWorld *pWorld, vec2 Pos, float Strength, bool LaserBlockTest, int CatchedTeam, int Layer, int Number) :
	CDevice(pWorld, CEntityWorld::ENTTYPE_LASER, Pos, 0),
	m_Number(Number), m_Layer(Layer), m_Strength(Strength), m_EvalTick(Server()->Tick()),
	m_LaserBlockTest(LaserBlockTest), m_CatchedTeam(CatchedTeam)
{
	// Client id 0 is a valid player, so empty entries need -1.
	std::fill(std::begin(m_aSoloTargets), std::end(m_aSoloTargets), -1);
	std::fill(std::begin(m_aSoloIDs), std::end(m_aSoloIDs), -1);
	pWorld->Insert(this);
}

CDragger::~CDragger()
{
	// The extra ids were taken by this dragger and must go back to the server, or they would stay
	// in use after it is gone.
	FreeSoloIDs();
}

void CDragger::Reset()
{
	GameWorld()->MarkForRemoval(this);
}

bool CDragger::TeamIsEmpty() const
{
	return GameServer()->m_pController->m_Teams.TeamState(m_CatchedTeam) == CRaceTeams::TEAMSTATE_EMPTY;
}

void CDragger::FreeSoloIDs()
{
	for(int &ID : m_aSoloIDs)
	{
		if(ID >= 0)
			Server()->SnapFreeID(ID);
		// Marks the slot as empty. Tick and Snap both call this again and again for an empty team,
		// and an id must not be freed twice.
		ID = -1;
	}
}

// Clears the caller's id when it no longer fits, so a stale target stays gone until the next
// search. A search can pass a copy of an id to use it as a plain team check.
CCharacter *CDragger::Resolve(int *pClientID) const
{
	if(*pClientID < 0)
		return nullptr;
	CCharacter *pChr = GameServer()->CharacterOf(*pClientID);
	if(!pChr || RaceTeamOf(pChr) != m_CatchedTeam)
	{
		*pClientID = -1;
		return nullptr;
	}
	return pChr;
}

bool CDragger::IsBlocked(vec2 Pos) const
{
	if(m_LaserBlockTest)
		return Collision()->IntersectLineLaserBlock(m_Pos, Pos, nullptr, nullptr) != 0;
	return Collision()->IntersectLineForLaser(m_Pos, Pos, nullptr, nullptr) != 0;
}

void CDragger::Tick()
{
	// An empty team has no one to pull, so the search is skipped and the ids go back to the pool.
	if(TeamIsEmpty())
	{
		FreeSoloIDs();
		return;
	}
	if(IsMoverTick())
	{
		m_EvalTick = Server()->Tick();
		MoveWithMovers(&m_MoveVel);
		FindTarget();
	}
	Drag();
}

// Keeps the current target if it is still eligible, then rebuilds the solo list from nothing.
void CDragger::FindTarget()
{
	// Number 0 on the switch layer means no switch, so such a dragger works at all times.
	const bool Switched = m_Layer == ENTITYLAYER_SWITCH && m_Number != 0;
	const CCharacter *pTarget = Resolve(&m_TargetID);
	if(pTarget && (pTarget->m_IsSuper || pTarget->m_IsPaused || (Switched && IsSwitchedOff(m_Layer, m_Number, pTarget))))
		m_TargetID = -1;

	CEntity *apEnts[MAX_TARGETS];
	const int Num = GameWorld()->FindInRadius(m_Pos, (float)g_Config.m_SvDraggerRange, apEnts, MAX_TARGETS, CEntityWorld::ENTTYPE_CHARACTER);
	std::fill(std::begin(m_aSoloTargets), std::end(m_aSoloTargets), -1);
	int BestID = -1;
	int BestLen = 0;
	for(int i = 0; i < Num; i++)
	{
		const CCharacter *pChr = static_cast<CCharacter *>(apEnts[i]);
		int ClientID = pChr->GetClientID();
		if(!Resolve(&ClientID) || (Switched && IsSwitchedOff(m_Layer, m_Number, pChr)) || IsBlocked(pChr->m_Pos))
			continue;
		const int Len = toint_trunc(distance(pChr->m_Pos, m_Pos));
		// Lengths are cut to whole units and compared strictly, so of two nearly equal characters
		// the first found wins.
		if(BestID < 0 || Len < BestLen)
		{
			BestID = ClientID;
			BestLen = Len;
		}
		// The index i stays below MAX_TARGETS because the search returns no more than it was given
		// room for. Gaps stay -1.
		if(IsSolo(ClientID))
			m_aSoloTargets[i] = ClientID;
	}
	// A target keeps the beam even when another one comes closer.
	if(m_TargetID < 0)
		m_TargetID = BestID;
	// A solo character that is also the main target would otherwise be pulled twice per tick and
	// drawn with two beams.
	std::replace(std::begin(m_aSoloTargets), std::end(m_aSoloTargets), m_TargetID, -1);
}

void CDragger::Drag()
{
	CCharacter *pTarget = Resolve(&m_TargetID);
	if(!pTarget)
		return;
	// A lost main target is not replaced here; the beam idles until the next mover tick searches
	// again.
	if(!Pull(pTarget))
		m_TargetID = -1;
	for(int &SoloID : m_aSoloTargets)
	{
		CCharacter *pChr = Resolve(&SoloID);
		if(pChr && !Pull(pChr))
			SoloID = -1;
	}
}

// Checked on every tick, since the target moves between searches. A held target within
// HOLD_DISTANCE returns true with its velocity untouched.
bool CDragger::Pull(CCharacter *pChr) const
{
	const float Distance = distance(m_Pos, pChr->m_Pos);
	if(IsBlocked(pChr->m_Pos) || Distance > (float)g_Config.m_SvDraggerRange)
		return false;
	if(Distance > HOLD_DISTANCE)
	{
		const vec2 Vel = pChr->m_Phys.m_Vel + normalize(m_Pos - pChr->m_Pos) * m_Strength;
		pChr->m_Phys.m_Vel = pChr->m_aTileSamples.ClampVel(Vel);
	}
	return true;
}

void CDragger::Snap(int SnappingClient)
{
	if(TeamIsEmpty())
	{
		FreeSoloIDs();
		return;
	}
	const CCharacter *pViewer = ViewingCharacter(SnappingClient);
	// The main beam shows even without a target, as an idle beam.
	const CCharacter *pTarget = Resolve(&m_TargetID);
	if(!SkipsBeam(SnappingClient, pViewer, pTarget))
		SnapBeam(GetSnapID(), pTarget);
	int NumSolo = 0;
	for(int &SoloID : m_aSoloTargets)
	{
		const CCharacter *pChr = Resolve(&SoloID);
		if(!pChr || SkipsBeam(SnappingClient, pViewer, pChr))
			continue;
		// Ids are used in order of beams written, not of targets, so a few beams spread over the
		// list need only a few ids. They are kept for later snapshots.
		int &SnapID = m_aSoloIDs[NumSolo];
		if(SnapID < 0)
			SnapID = Server()->SnapNewID();
		// With the id pool used up the beam waits for a later snapshot.
		if(SnapID < 0)
			continue;
		NumSolo++;
		SnapBeam(SnapID, pChr);
	}
}

void CDragger::SnapBeam(int SnapID, const CCharacter *pTarget) const
{
	// Without a target both ends are the dragger itself, which draws the idle beam as a point.
	SnapLaser(SnapID, m_Pos, pTarget ? pTarget->m_Pos : m_Pos, RecentTick(m_EvalTick));
}

bool CDragger::SkipsBeam(int SnappingClient, const CCharacter *pViewer, const CCharacter *pTarget) const
{
	if(IsNetworkClippedAt(SnappingClient, m_Pos) && (!pTarget || IsNetworkClippedAt(SnappingClient, pTarget->m_Pos)))
		return true;
	// With no viewer, idle beams are shown for team 0 only. Each team has its own dragger on the
	// same spot, and their idle points would pile up.
	if(!pViewer)
		return !pTarget && m_CatchedTeam != 0;
	if(m_Layer == ENTITYLAYER_SWITCH && m_Number != 0 && IsBlinkTick(BLINK_PERIOD) && IsSwitchedOff(m_Layer, m_Number, pViewer))
		return true;
	if(RaceTeamOf(pViewer) != m_CatchedTeam)
		return true;
	// Solo characters of other clients stay hidden unless the viewer shows others.
	const bool OtherClient = pTarget && pTarget->GetClientID() != pViewer->GetClientID();
	return OtherClient && !pViewer->GetPlayer()->m_ShowOthers && (IsSolo(SnappingClient) || IsSolo(pTarget->GetClientID()));
}

CDraggerTeam::CDraggerTeam(CEntityWorld *pWorld, vec2 Pos, float Strength, bool LaserBlockTest, int Layer, int Number)
{
	// The super team gets no dragger, so it is never pulled.
	for(int Team = 0; Team < TEAM_SUPER; Team++)
		m_apDraggers[Team] = new CDragger(pWorld, Pos, Strength, LaserBlockTest, Team, Layer, Number);
}
