/*
 * Turns a running race team into text and back. CSaveTeam::Save copies the team, its members and
 * its switches out of the game and FormatString writes them as lines; ParseString reads such lines
 * and Load puts them into the game. Each member is a CSaveWug, whose Fields list drives both
 * writing and reading, so the two directions share one order. Times are kept as distances from the
 * current tick, because the tick counter will stand elsewhere when the save is loaded. Saving and
 * loading answer with a code, and a record is fit for use only after the one for success.
 */
#include "savegame.h"

#include "gamecontext.h"
#include "player.h"

#include <base/str.h>
#include <base/system.h>
#include <base/utf8.h>
#include <engine/shared/config.h>
#include <engine/shared/uuid_manager.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char *const LOAD_SYSTEM = "load";

// Fields per group of a member line.
const int s_aGroupSizes[] = {5, 3, 3, 3, 3, 3, 3, 2, 14, 4, 2, 4, 4, 8, 3, 5, 5, 5, 5, 5, 2};

// Whether the field, counted from 1, is the first of its group.
bool StartsGroup(int Field)
{
	// Adds up the sizes to find where groups begin: with 5 and then 3 fields, the second group
	// starts at field 6 and the third at field 9.
	int First = 1;
	for(const int Size : s_aGroupSizes)
	{
		if(Field == First)
			return true;
		First += Size;
	}
	return false;
}

int ClampToInt(int64_t Value)
{
	return Value < INT_MIN ? INT_MIN : Value > INT_MAX ? INT_MAX : (int)Value;
}

// Ticks from Tick to Now, and back.
int TicksSince(int Tick, int Now)
{
	// Subtracts in 64 bits so that distant ticks can't overflow. A tick in the future gives a
	// negative distance: 1200 seen from 1000 is -200, and TickBefore at 5000 turns that into 5200.
	return ClampToInt((int64_t)Now - Tick);
}

int TickBefore(int Now, int Ticks)
{
	return ClampToInt((int64_t)Now - Ticks);
}

// The fields of a line, split by runs of blanks and tabs.
class CFieldReader
{
	enum
	{
		// Longer than any number written as "%d" or "%f".
		MAX_FIELD_LENGTH = 63,
	};
	const char *m_pCursor;

	// False at the end of the line or for a field too long to be a number.
	bool Next(char (&aField)[MAX_FIELD_LENGTH + 1])
	{
		// Skipping the whole run makes the triple tabs between groups read the same as a single
		// tab, so the grouping is for the eye only.
		while(*m_pCursor == ' ' || *m_pCursor == '\t')
			m_pCursor++;
		const size_t Length = std::strcspn(m_pCursor, " \t");
		// A length of 0 means the end of the line, as the blanks before the field are gone
		// already. The upper limit leaves room for the terminator.
		if(Length == 0 || Length > MAX_FIELD_LENGTH)
			return false;
		mem_copy(aField, m_pCursor, Length);
		aField[Length] = 0;
		m_pCursor += Length;
		return true;
	}

public:
	explicit CFieldReader(const char *pLine) :
		m_pCursor(pLine) {}

	// False when the field is missing, not a whole number or outside Min..Max.
	bool ReadInt(int *pValue, int Min = INT_MIN, int Max = INT_MAX)
	{
		char aField[MAX_FIELD_LENGTH + 1];
		if(!Next(aField))
			return false;
		char *pEnd;
		// strtol reports overflow through errno but never clears it, so an old error would
		// otherwise be taken for one of this field.
		errno = 0;
		const long Value = std::strtol(aField, &pEnd, 10);
		// Text left after the number, as in "12x", fails the field. ERANGE matters where long is
		// no wider than int, and the bounds do the work where it is wider. The target is written
		// only on success.
		if(*pEnd || errno == ERANGE || Value < Min || Value > Max)
			return false;
		*pValue = (int)Value;
		return true;
	}
	// False when the field is missing or not a finite number.
	bool ReadFloat(float *pValue)
	{
		char aField[MAX_FIELD_LENGTH + 1];
		if(!Next(aField))
			return false;
		char *pEnd;
		const float Value = std::strtof(aField, &pEnd);
		// strtof accepts "nan" and "inf" and gives infinity for a number that is too large, so the
		// finite check is needed on top of the one for leftover text.
		if(*pEnd || !std::isfinite(Value))
			return false;
		*pValue = Value;
		return true;
	}
	// How many of the first Num values read, the rest left as they are.
	int ReadInts(int *pValues, int Num)
	{
		int Read = 0;
		// Stops at the first field that fails, so the count tells the caller which values are real
		// and which still hold their defaults.
		while(Read < Num && ReadInt(&pValues[Read]))
			Read++;
		return Read;
	}
};

// The next line of the text, or false when it is longer than the buffer takes.
// Past the end every line is empty.
bool NextLine(const char **ppCursor, char *pLine, int Size)
{
	const char *pStart = *ppCursor;
	const size_t Length = std::strcspn(pStart, "\n");
	// On a line that is too long the cursor stays where it is. A line needs Size - 1 characters or
	// fewer, which leaves a place for the terminator.
	if(Length > (size_t)Size - 1)
		return false;
	mem_copy(pLine, pStart, Length);
	// The step below passes the newline but stays on the final terminator, which is what makes
	// later calls return empty lines instead of running past the text.
	pLine[Length] = 0;
	*ppCursor = pStart[Length] ? pStart + Length + 1 : pStart + Length;
	return true;
}

void LogFailure(const char *pWhat, int NumRead)
{
	log_message(LOAD_SYSTEM, "failed to load %s", pWhat);
	log_message(LOAD_SYSTEM, "loaded %d vars", NumRead);
}

} // namespace

// Member

struct CSaveWug::CField
{
	// Exactly one of the two pointers is set, and it decides how the field is written and read.
	// They point into the CSaveWug that made the list, so the list must not outlive it.
	int *m_pInt;
	float *m_pFloat;
	// Written as whole units, read back as a float.
	bool m_Whole;
	// The bounds apply to integers alone; a float is checked for being finite and nothing else.
	int m_Min;
	int m_Max;

	// Without bounds any int is accepted. They are given for values that must stay inside a range
	// the game knows, such as weapons, tune zones and checkpoints.
	static CField Int(int *pValue, int Min = INT_MIN, int Max = INT_MAX) { return {pValue, nullptr, false, Min, Max}; }
	static CField Float(float *pValue) { return {nullptr, pValue, false, 0, 0}; }
	static CField Whole(float *pValue) { return {nullptr, pValue, true, 0, 0}; }
};

// The order of this list is the text format. A field added, removed or moved here makes older
// saves unreadable or misread, and the group sizes and NUM_READ_FIELDS have to follow.
std::vector<CSaveWug::CField> CSaveWug::Fields()
{
	const int LastWeapon = CCharacter::NUM_WEAPONS - 1;
	const int LastCheckpoint = CCharacter::NUM_CHECKPOINTS - 1;
	// Below 0 only the marker right after the start.
	const int NoCheckpoint = -2;
	std::vector<CField> vFields = {CField::Int(&m_Alive), CField::Int(&m_Paused, 0), CField::Int(&m_Finished), CField::Int(&m_InSolo)};
	// Each slot adds a group of three, which is what the run of threes in s_aGroupSizes stands
	// for.
	for(CSlot &Slot : m_aSlots)
		vFields.insert(vFields.end(), {CField::Int(&Slot.m_RegenStartTick), CField::Int(&Slot.m_Ammo), CField::Int(&Slot.m_Held)});
	vFields.insert(vFields.end(), {
					      CField::Int(&m_WeaponBefore, 0, LastWeapon),
					      CField::Int(&m_WeaponWanted, -1, LastWeapon),
					      CField::Int(&m_UnlimitedJumps),
					      CField::Int(&m_JetpackGun),
					      CField::Int(&m_SpareFlag),
					      CField::Int(&m_FreezeTicks, -1),
					      CField::Int(&m_TicksSinceFreeze),
					      CField::Int(&m_DeepFrozen),
					      CField::Int(&m_HookEndless),
					      CField::Int(&m_RaceState, 0, 3),
					      CField::Int(&m_NoHitMask),
					      CField::Int(&m_CollisionEnabled),
					      CField::Int(&m_TuneZone, 0, CGameContext::NUM_TUNE_ZONES - 1),
					      CField::Int(&m_PrevTuneZone, -1, CGameContext::NUM_TUNE_ZONES - 1),
					      CField::Int(&m_HookEnabled),
					      CField::Int(&m_RaceTicks),
					      CField::Whole(&m_Pos.x),
					      CField::Whole(&m_Pos.y),
					      CField::Whole(&m_PosBefore.x),
					      CField::Whole(&m_PosBefore.y),
					      CField::Int(&m_LastTeleCp, 0, 255),
					      CField::Int(&m_PenaltyLatch),
					      CField::Whole(&m_CorePos.x),
					      CField::Whole(&m_CorePos.y),
					      CField::Float(&m_Vel.x),
					      CField::Float(&m_Vel.y),
					      CField::Int(&m_WeaponInHand, 0, LastWeapon),
					      CField::Int(&m_Jumped, 0),
					      CField::Int(&m_JumpedTotal, 0),
					      CField::Int(&m_Jumps, 0),
					      CField::Whole(&m_HookPos.x),
					      CField::Whole(&m_HookPos.y),
					      CField::Float(&m_HookDir.x),
					      CField::Float(&m_HookDir.y),
					      CField::Whole(&m_HookTeleBase.x),
					      CField::Whole(&m_HookTeleBase.y),
					      CField::Int(&m_HookTick),
					      CField::Int(&m_HookState, HOOK_RETRACTED, HOOK_GRABBED),
					      CField::Int(&m_TicksPastCpBroadcast),
					      CField::Int(&m_CurrentCp, NoCheckpoint, LastCheckpoint),
					      CField::Int(&m_ShownCp, NoCheckpoint, LastCheckpoint),
				      });
	// The checkpoint times fill the groups of five near the end of the line.
	for(float &Time : m_aCpTimes)
		vFields.push_back(CField::Float(&Time));
	vFields.push_back(CField::Int(&m_SaveFlag));
	return vFields;
}

const char *CSaveWug::FormatString()
{
	// The text is built in a buffer of this object, so the returned pointer holds the result until
	// the next call.
	str_copy(m_aString, m_aName, sizeof(m_aString));
	// The name is field 1, so the first value of the list is field 2.
	int Field = 2;
	for(const CField &Each : Fields())
	{
		// Enough for the longest float: written with "%f" it has a sign, 39 digits, a point and 6
		// decimals, 47 characters in all.
		char aValue[64];
		if(Each.m_pInt)
			str_format(aValue, sizeof(aValue), "%d", *Each.m_pInt);
		else if(Each.m_Whole)
			str_format(aValue, sizeof(aValue), "%d", toint_trunc(*Each.m_pFloat));
		else
			str_format(aValue, sizeof(aValue), "%f", (double)*Each.m_pFloat);
		str_concat(m_aString, StartsGroup(Field++) ? "\t\t\t" : "\t", sizeof(m_aString));
		str_concat(m_aString, aValue, sizeof(m_aString));
	}
	// The game's uuid closes the line as the second field of the last group. ParseString doesn't
	// read it back.
	str_concat(m_aString, "\t", sizeof(m_aString));
	str_concat(m_aString, m_aGameUuid, sizeof(m_aString));
	return m_aString;
}

int CSaveWug::ParseString(const char *pString)
{
	// The name runs up to the first tab and is cut to whole characters.
	const int NameLength = (int)std::strcspn(pString, "\t");
	int NumRead = 0;
	if(NameLength > 0)
	{
		const int Cut = NameLength < NAME_SIZE ? NameLength : utf8_fit(pString, NAME_SIZE - 1);
		mem_copy(m_aName, pString, Cut);
		m_aName[Cut] = 0;
		NumRead++;
		// The reader starts at the tab behind the name, so blanks inside the name can't be
		// mistaken for separators.
		CFieldReader Reader(pString + NameLength);
		for(const CField &Each : Fields())
		{
			// A whole field has a float pointer, so it is read as a float too: "120" becomes
			// 120.0.
			const bool Read = Each.m_pInt ? Reader.ReadInt(Each.m_pInt, Each.m_Min, Each.m_Max) : Reader.ReadFloat(Each.m_pFloat);
			if(!Read)
				break;
			NumRead++;
		}
	}
	// Reading ends with the list of fields, so text after the last one makes no difference. A
	// field that fails leaves those before it changed, which is why the team parses into members
	// of its own first.
	if(NumRead == NUM_READ_FIELDS)
		return 0;
	LogFailure("wug-string", NumRead);
	// One more than the fields read, so that a line without even a name still gives a failure. The
	// caller takes the 1 off again for its log line.
	return NumRead + 1;
}

void CSaveWug::Save(CCharacter *pChr)
{
	const CPlayer *pPlayer = pChr->GetPlayer();
	const CGameContext *pGame = pPlayer->GameServer();
	const int ClientID = pChr->GetClientID();
	const int Now = pGame->Server()->Tick();
	str_copy(m_aName, pGame->Server()->ClientName(ClientID), sizeof(m_aName));
	m_Alive = pChr->m_IsAlive;
	// The pause status can be negative, and a value below 0 would be refused when read back. The
	// 64-bit absolute value also covers INT_MIN, which has no positive int.
	m_Paused = ClampToInt(std::llabs((int64_t)pPlayer->PauseStatus()));
	m_Finished = pGame->m_pController->m_Teams.HasFinished(ClientID);
	m_InSolo = pChr->m_InSolo;
	for(int i = 0; i < CCharacter::NUM_WEAPONS; i++)
		m_aSlots[i] = {pChr->m_aSlots[i].m_RegenStartTick, pChr->m_aSlots[i].m_Ammo, pChr->m_aSlots[i].m_Held};
	m_WeaponBefore = pChr->m_WeaponBefore;
	m_WeaponWanted = pChr->m_WeaponWanted;

	m_UnlimitedJumps = pChr->m_UnlimitedJumps;
	m_JetpackGun = pChr->m_JetpackGun;
	// Holds a place in the line so that the later fields keep their positions. Load doesn't use
	// it.
	m_SpareFlag = 0;
	m_FreezeTicks = pChr->m_FreezeTicks;
	m_TicksSinceFreeze = TicksSince(pChr->m_LastFreezeTick, Now);
	m_DeepFrozen = pChr->m_DeepFrozen;
	m_HookEndless = pChr->m_HookEndless;
	m_RaceState = pChr->m_RaceState;
	m_NoHitMask = pChr->m_NoHitMask;
	m_CollisionEnabled = pChr->m_Phys.m_CollisionEnabled;
	m_TuneZone = pChr->m_TuneZone;
	m_PrevTuneZone = pChr->m_PrevTuneZone;
	m_HookEnabled = pChr->m_Phys.m_HookEnabled;
	// A minute later than it stands now: what a load gives back.
	const int64_t Minute = 60 * (int64_t)pGame->Server()->TickSpeed();
	// At 50 ticks a second, a race begun at tick 1000 and saved at 4000 is stored as 6000 ticks.
	// Loaded at tick 20000 it starts at 14000, so 60 seconds have become 120. A start tick of 0 is
	// stored as 0.
	m_RaceTicks = pChr->m_RaceStartTick ? ClampToInt((int64_t)Now - pChr->m_RaceStartTick + Minute) : 0;

	m_Pos = pChr->m_Pos;
	m_PosBefore = pChr->m_PosBefore;
	m_LastTeleCp = pChr->m_LastTeleCp;
	m_PenaltyLatch = pChr->m_PenaltyLatch;
	m_CorePos = pChr->m_Phys.m_Pos;
	m_Vel = pChr->m_Phys.m_Vel;
	m_WeaponInHand = pChr->m_WeaponInHand;
	m_Jumped = pChr->m_Phys.m_Jumped;
	m_JumpedTotal = pChr->m_Phys.m_JumpedTotal;
	m_Jumps = pChr->m_Phys.m_Jumps;
	m_HookPos = pChr->m_Phys.m_HookPos;
	m_HookDir = pChr->m_Phys.m_HookDir;
	m_HookTeleBase = pChr->m_Phys.m_HookTeleBase;
	m_HookTick = pChr->m_Phys.m_HookTick;
	m_HookState = pChr->m_Phys.m_HookState;

	// The broadcast usually ends in the future, which gives a negative number; 0 is kept for no
	// broadcast.
	m_TicksPastCpBroadcast = pChr->m_CpBroadcastUntil ? TicksSince(pChr->m_CpBroadcastUntil, Now) : 0;
	m_CurrentCp = pChr->m_CurrentCp;
	m_ShownCp = pChr->m_ShownCp;
	mem_copy(m_aCpTimes, pChr->m_aCpTimes, sizeof(m_aCpTimes));
	m_SaveFlag = pPlayer->m_SaveFlag;
	FormatUuid(pGame->GameUuid(), m_aGameUuid, sizeof(m_aGameUuid));
}

void CSaveWug::Load(CCharacter *pChr, int Team)
{
	CPlayer *pPlayer = pChr->GetPlayer();
	CGameContext *pGame = pPlayer->GameServer();
	CRaceTeams &Teams = pGame->m_pController->m_Teams;
	const int ClientID = pChr->GetClientID();
	const int Now = pGame->Server()->Tick();
	pPlayer->SetPaused(m_Paused, true);
	pChr->m_IsAlive = m_Alive != 0;
	// ForceTeam clears the finish mark of the client, so the saved mark has to be set after it.
	Teams.ForceTeam(ClientID, Team);
	Teams.SetFinished(ClientID, m_Finished != 0);
	for(int i = 0; i < CCharacter::NUM_WEAPONS; i++)
		pChr->m_aSlots[i] = {m_aSlots[i].m_RegenStartTick, m_aSlots[i].m_Ammo, m_aSlots[i].m_Held != 0};
	pChr->m_WeaponBefore = m_WeaponBefore;
	pChr->m_WeaponWanted = m_WeaponWanted;

	pChr->m_UnlimitedJumps = m_UnlimitedJumps != 0;
	pChr->m_JetpackGun = m_JetpackGun != 0;
	pChr->m_FreezeTicks = m_FreezeTicks;
	pChr->m_LastFreezeTick = TickBefore(Now, m_TicksSinceFreeze);
	pChr->m_DeepFrozen = m_DeepFrozen != 0;
	pChr->m_HookEndless = m_HookEndless != 0;
	pChr->m_RaceState = m_RaceState;
	pChr->m_NoHitMask = m_NoHitMask;
	pChr->m_TuneZone = m_TuneZone;
	pChr->m_PrevTuneZone = m_PrevTuneZone;
	// With 0 stored there was no start tick, and the one of the character is left alone.
	if(m_RaceTicks)
		pChr->m_RaceStartTick = TickBefore(Now, m_RaceTicks);

	pChr->m_Pos = m_Pos;
	pChr->m_PosBefore = m_PosBefore;
	pChr->m_LastTeleCp = m_LastTeleCp;
	pChr->m_PenaltyLatch = m_PenaltyLatch != 0;
	if(m_TicksPastCpBroadcast)
		pChr->m_CpBroadcastUntil = TickBefore(Now, m_TicksPastCpBroadcast);
	pChr->m_CurrentCp = m_CurrentCp;
	pChr->m_ShownCp = m_ShownCp;
	mem_copy(pChr->m_aCpTimes, m_aCpTimes, sizeof(m_aCpTimes));
	// A load can turn this flag on but not off, so a player who has it already keeps it.
	pPlayer->m_SaveFlag = pPlayer->m_SaveFlag || m_SaveFlag != 0;

	pChr->m_WeaponInHand = m_WeaponInHand;
	CCharacterCore &Core = pChr->m_Phys;
	Core.m_Pos = m_CorePos;
	Core.m_Vel = m_Vel;
	Core.m_Jumped = m_Jumped;
	Core.m_JumpedTotal = m_JumpedTotal;
	Core.m_Jumps = m_Jumps;
	Core.m_HookPos = m_HookPos;
	Core.m_HookDir = m_HookDir;
	Core.m_HookTeleBase = m_HookTeleBase;
	Core.m_HookTick = m_HookTick;
	Core.m_CollisionEnabled = m_CollisionEnabled != 0;
	Core.m_HookEnabled = m_HookEnabled != 0;
	// The player it held is not in the record.
	Core.m_HookState = m_HookState == HOOK_GRABBED ? HOOK_FLYING : m_HookState;
	if(m_HookState == HOOK_GRABBED)
		Core.m_HookedPlayer = -1;
	pChr->SetSolo(m_InSolo != 0);
}

// Team

CSaveTeam::CSaveTeam(CGameContext *pGameServer) :
	m_pGameServer(pGameServer)
{
}

int CSaveTeam::Save(int Team)
{
	if(g_Config.m_SvTeam != 3 && (Team < 1 || Team >= MAX_MEMBERS))
		return SAVE_BAD_TEAM;
	const CRaceTeams &Teams = m_pGameServer->m_pController->m_Teams;
	// When the configuration lets any team number through above, this check still stops bad ones:
	// MemberCount gives 0 outside its range and -1 for the super team.
	if(Teams.MemberCount(Team) <= 0)
		return SAVE_NO_MEMBERS;
	if(Teams.TeamState(Team) != CRaceTeams::TEAMSTATE_STARTED)
		return SAVE_NOT_STARTED;
	m_TeamState = Teams.TeamState(Team);
	m_TeamLocked = Teams.TeamLocked(Team);
	m_NumSwitchers = m_pGameServer->m_Collision.NumSwitchers();

	// Filled anew on each save. If a member without a character turns up, the method returns with
	// the list half filled.
	m_vMembers.clear();
	for(int i = 0; i < CGameContext::MAX_CLIENTS; i++)
	{
		if(Teams.m_Core.Team(i) != Team || !m_pGameServer->HasPlayer(i))
			continue;
		CCharacter *pChr = m_pGameServer->CharacterOf(i);
		if(!pChr)
			return SAVE_MEMBER_NOT_ALIVE;
		m_vMembers.emplace_back();
		m_vMembers.back().Save(pChr);
	}

	// One entry more than there are switches, since they are numbered from 1 and entry 0 stays
	// unused. Without switch states the entries remain at their defaults.
	m_vSwitchers.assign(m_NumSwitchers + 1, CSaveSwitcher());
	const CSwitchState *pStates = m_pGameServer->m_Collision.SwitchStates();
	const int Now = m_pGameServer->Server()->Tick();
	for(int i = 1; pStates && i <= m_NumSwitchers; i++)
	{
		// An end tick of 0 means that nothing is pending and is stored as 0 instead of as a
		// distance. A switch due at tick 1200 and saved at 1000 is stored as -200.
		const int EndTick = pStates[i].m_aEndTick[Team];
		m_vSwitchers[i] = {pStates[i].m_aStatus[Team], EndTick ? TicksSince(EndTick, Now) : 0, pStates[i].m_aType[Team]};
	}
	return SAVE_OK;
}

int CSaveTeam::CheckMembersCanLoad(int Team) const
{
	for(int i = 0; i < (int)m_vMembers.size(); i++)
	{
		const int ClientID = FindClientByName(m_vMembers[i].Name());
		// The index of the member is added to the code, so the caller can tell who is at fault:
		// the third member gives LOAD_NAME_NOT_FOUND + 2.
		if(ClientID < 0)
			return LOAD_NAME_NOT_FOUND + i;
		const CCharacter *pChr = m_pGameServer->CharacterOf(ClientID);
		// A member without a character passes here, as MatchCharacter spawns one later.
		if(pChr && pChr->m_RaceState != 0)
			return LOAD_ALREADY_RACING + i;
		if(m_pGameServer->RaceTeamOf(ClientID) != Team)
			return LOAD_NOT_IN_TEAM + i;
	}
	return LOAD_OK;
}

int CSaveTeam::Load(int Team)
{
	if(Team < 1 || Team >= MAX_MEMBERS)
		return LOAD_BAD_TEAM;
	CRaceTeams &Teams = m_pGameServer->m_pController->m_Teams;
	if(Teams.MemberCount(Team) > (int)m_vMembers.size())
		return LOAD_TOO_MANY_MEMBERS;
	// Checked for the whole team before anything is changed, so a refused load leaves the running
	// game as it was.
	const int Refusal = CheckMembersCanLoad(Team);
	if(Refusal != LOAD_OK)
		return Refusal;
	Teams.SetTeamState(Team, m_TeamState);
	Teams.SetTeamLock(Team, m_TeamLocked != 0);
	for(int i = 0; i < (int)m_vMembers.size(); i++)
		if(CCharacter *pChr = MatchCharacter(m_vMembers[i].Name(), i))
			m_vMembers[i].Load(pChr, Team);

	// Switches come after the members, because in a locked team ForceTeam resets them for each
	// member that loads and would wipe out what is restored here.
	CSwitchState *pStates = m_pGameServer->m_Collision.SwitchStates();
	// The save and the current map may have different numbers of switches. The smaller one keeps
	// the index inside both arrays, and further switches are left alone.
	const int NumSwitchers = std::min(m_NumSwitchers, m_pGameServer->m_Collision.NumSwitchers());
	const int Now = m_pGameServer->Server()->Tick();
	for(int i = 1; pStates && i <= NumSwitchers; i++)
	{
		const CSaveSwitcher &Saved = m_vSwitchers[i];
		pStates[i].m_aStatus[Team] = Saved.m_Status != 0;
		if(Saved.m_EndTickDiff)
			pStates[i].m_aEndTick[Team] = TickBefore(Now, Saved.m_EndTickDiff);
		pStates[i].m_aType[Team] = Saved.m_Type;
	}
	return LOAD_OK;
}

const char *CSaveTeam::FormatString()
{
	// A started, unlocked team of three on a map with one switch gives 2, 3, 1 and 0. The counts
	// come first because the reader needs them to know how many lines of each kind follow.
	str_format(m_aString, sizeof(m_aString), "%d\t%d\t%d\t%d", m_TeamState, (int)m_vMembers.size(), m_NumSwitchers, m_TeamLocked);
	for(CSaveWug &Member : m_vMembers)
	{
		char aLine[MEMBER_LINE_SIZE];
		// The newline stands in front of each line, so the text ends without one.
		str_format(aLine, sizeof(aLine), "\n%s", Member.FormatString());
		str_concat(m_aString, aLine, sizeof(m_aString));
	}
	for(int i = 1; i <= m_NumSwitchers; i++)
	{
		char aLine[SHORT_LINE_SIZE];
		str_format(aLine, sizeof(aLine), "\n%d\t%d\t%d", m_vSwitchers[i].m_Status, m_vSwitchers[i].m_EndTickDiff, m_vSwitchers[i].m_Type);
		str_concat(m_aString, aLine, sizeof(m_aString));
	}
	return m_aString;
}

int CSaveTeam::ParseString(const char *pString)
{
	// Parsing works on this copy, so a text longer than the buffer is cut, and lines lost that way
	// are read as empty ones.
	str_copy(m_aString, pString, sizeof(m_aString));
	const char *pCursor = m_aString;
	char aShortLine[SHORT_LINE_SIZE - 1];
	if(!NextLine(&pCursor, aShortLine, sizeof(aShortLine)))
	{
		log_message(LOAD_SYSTEM, "savegame: wrong format (couldn't load teamstats, too big)");
		return 1;
	}
	// State, members, switches, locked.
	int aStats[4] = {};
	// Values that can't be read stay 0. A line with just state and members therefore means no
	// switches and no lock, while a missing member count fails the range check below.
	const int NumStats = CFieldReader(aShortLine).ReadInts(aStats, 4);
	if(NumStats < 4)
		LogFailure("teamstats", NumStats);
	// The counts are checked before they are used as sizes for the lists below.
	const bool StatsInRange = aStats[0] >= CRaceTeams::TEAMSTATE_EMPTY && aStats[0] <= CRaceTeams::TEAMSTATE_FINISHED &&
				  aStats[1] >= 1 && aStats[1] <= MAX_MEMBERS && aStats[2] >= 0 && aStats[2] <= MAX_SWITCHERS &&
				  (aStats[3] == 0 || aStats[3] == 1);
	if(!StatsInRange)
	{
		log_message(LOAD_SYSTEM, "savegame: wrong format (teamstats out of range)");
		return 1;
	}

	// Members and switches are read into local lists, so a failure further down leaves the current
	// record's team data untouched.
	std::vector<CSaveWug> vMembers(aStats[1]);
	for(CSaveWug &Member : vMembers)
	{
		char aLine[MEMBER_LINE_SIZE - 1];
		if(!NextLine(&pCursor, aLine, sizeof(aLine)))
		{
			log_message(LOAD_SYSTEM, "savegame: wrong format (couldn't load wug, too big)");
			return 1;
		}
		const int Result = Member.ParseString(aLine);
		if(Result != 0)
		{
			LogFailure("wug", Result - 1);
			return 1;
		}
	}

	std::vector<CSaveSwitcher> vSwitchers(aStats[2] + 1);
	for(int i = 1; i <= aStats[2]; i++)
	{
		if(!NextLine(&pCursor, aShortLine, sizeof(aShortLine)))
		{
			log_message(LOAD_SYSTEM, "savegame: wrong format (couldn't load switcher, too big)");
			return 1;
		}
		int aValues[3] = {};
		const int NumValues = CFieldReader(aShortLine).ReadInts(aValues, 3);
		// Too few values are logged but don't stop the load; the missing ones stay 0. This also
		// applies when the text ends before the last switch.
		if(NumValues < 3)
			LogFailure("switcher", NumValues);
		vSwitchers[i] = {aValues[0], aValues[1], aValues[2]};
	}

	// Reached only when every line has been accepted, so the record changes as a whole.
	m_TeamState = aStats[0];
	m_NumSwitchers = aStats[2];
	m_TeamLocked = aStats[3];
	m_vMembers.swap(vMembers);
	m_vSwitchers.swap(vSwitchers);
	return 0;
}

int CSaveTeam::FindClientByName(const char *pName) const
{
	// Names have to match exactly, and if two clients had the same one, the lower slot would win.
	for(int i = 0; i < CGameContext::MAX_CLIENTS; i++)
		if(m_pGameServer->HasPlayer(i) && str_compare(m_pGameServer->Server()->ClientName(i), pName) == 0)
			return i;
	return -1;
}

CCharacter *CSaveTeam::MatchCharacter(const char *pName, int Member)
{
	const int ClientID = FindClientByName(pName);
	if(ClientID < 0 || Member < 0 || Member >= (int)m_vMembers.size())
		return nullptr;
	CPlayer *pPlayer = m_pGameServer->m_apPlayers[ClientID];
	// A living character is used where it stands, since CSaveWug::Load sets its position anyway.
	// The saved position matters here for a player who has to be spawned first.
	if(CCharacter *pChr = pPlayer->LiveCharacter())
		return pChr;
	return pPlayer->ForceSpawn(m_vMembers[Member].Pos());
}
