/*
 * Compares the generated protocol code with tables written by hand: which integers of objects and
 * messages are checked and how, and which fields each message has. BadValues and GoodValues turn a
 * check into values at its edges, ObjectBytes and MessageBytes put such a value into otherwise
 * harmless data, and the validator has to refuse or accept the result. The tables are used the
 * other way round as well: a field without an entry must take any value, so a change of the
 * protocol has to be made here too. The remaining tests cover names and ids, byte order, round
 * trips, truncation and text.
 */
#include "test_helpers.h"

#include <engine/shared/protocol_ex.h>
#include <game/protocol.h>
#include <game/protocol_text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// The tables below are written from the protocol's definition, not from the
// generated code, so a wrong line in the description shows up here.

namespace {

// The rule for one integer: an inclusive range or a mask of allowed bits. The bounds are 64 bits
// wide so that the value just beyond a bound can be computed even when the bound is INT_MIN or
// INT_MAX.
struct CCheck
{
	bool m_Mask;
	int64_t m_Min; // or the mask
	int64_t m_Max;
};

CCheck Range(int Min, int Max) { return {false, Min, Max}; }
// The upper bound is the largest integer, so BadValues finds nothing above it and gives only -1
// and INT_MIN.
CCheck NonNegative() { return {false, 0, INT_MAX}; }
CCheck Mask(int Bits) { return {true, Bits, 0}; }

// Gives values the check must refuse: the neighbours of both bounds and one far away. Range(0, 5)
// gives -1, 6 and INT_MIN. A check open at both ends would get INT_MAX, which it allows, so such a
// field must stay out of the tables.
std::vector<int> BadValues(const CCheck &Check)
{
	// Adding one to a mask gives a bit outside it only when the mask is an unbroken run of low
	// bits, as 0x3F and 0x40 show. A mask with gaps would need other values here.
	if(Check.m_Mask)
		return {(int)Check.m_Min + 1, -1, INT_MIN};
	std::vector<int> vValues;
	// A bound at the limit of an integer has no neighbour beyond it that the field could hold.
	if(Check.m_Min > INT_MIN)
		vValues.push_back((int)(Check.m_Min - 1));
	if(Check.m_Max < INT_MAX)
		vValues.push_back((int)(Check.m_Max + 1));
	vValues.push_back(Check.m_Min > INT_MIN ? INT_MIN : INT_MAX);
	return vValues;
}

// Gives the outermost values that must pass: both ends of a range, or no bits and all bits of a
// mask.
std::vector<int> GoodValues(const CCheck &Check)
{
	if(Check.m_Mask)
		return {0, (int)Check.m_Min};
	return {(int)Check.m_Min, (int)Check.m_Max};
}

// One entry ties a field's position to its rule; the same type serves the object table and the
// message table, which count positions differently.
struct CFieldCheck
{
	int m_Type; // object type or message id
	int m_Index; // the field's integer (objects) or field (messages), counted from 0
	// Must equal the name the validator reports letter for letter, with the index in brackets for
	// an array element.
	const char *m_pName;
	CCheck m_Check;
};

// Each index is a byte offset divided by 4, with arrays counted element by element. A character
// starts with the 15 integers of its core, so its own fields begin at 15 and the core's fields are
// deliberately not listed for it. Every check here lets 0 pass, which the tests need because they
// fill the other fields with 0.
const CFieldCheck OBJECT_CHECKS[] = {
	{NETOBJTYPE_PLAYERINPUT, 0, "m_Direction", Range(-1, 1)},
	{NETOBJTYPE_PLAYERINPUT, 3, "m_Jump", Range(0, 1)},
	{NETOBJTYPE_PLAYERINPUT, 5, "m_Hook", Range(0, 1)},
	{NETOBJTYPE_PLAYERINPUT, 6, "m_PlayerFlags", Mask(0x7F)},
	{NETOBJTYPE_PLAYERINPUT, 7, "m_WantedWeapon", Range(0, 5)},
	{NETOBJTYPE_PROJECTILE, 4, "m_Type", Range(0, 5)},
	{NETOBJTYPE_PROJECTILE, 5, "m_StartTick", NonNegative()},
	{NETOBJTYPE_LASER, 4, "m_StartTick", NonNegative()},
	{NETOBJTYPE_PICKUP, 2, "m_Type", Range(0, 5)},
	{NETOBJTYPE_FLAG, 2, "m_Team", Range(0, 1)},
	{NETOBJTYPE_GAMEDATA, 0, "m_GameStartTick", NonNegative()},
	{NETOBJTYPE_GAMEDATA, 1, "m_GameStateFlags", Mask(0x3F)},
	{NETOBJTYPE_GAMEDATA, 2, "m_GameStateEndTick", NonNegative()},
	{NETOBJTYPE_GAMEDATAFLAG, 0, "m_FlagCarrierRed", Range(-3, 63)},
	{NETOBJTYPE_GAMEDATAFLAG, 1, "m_FlagCarrierBlue", Range(-3, 63)},
	{NETOBJTYPE_GAMEDATAFLAG, 2, "m_FlagDropTickRed", NonNegative()},
	{NETOBJTYPE_GAMEDATAFLAG, 3, "m_FlagDropTickBlue", NonNegative()},
	{NETOBJTYPE_CHARACTERCORE, 0, "m_Tick", NonNegative()},
	{NETOBJTYPE_CHARACTERCORE, 6, "m_Direction", Range(-1, 1)},
	{NETOBJTYPE_CHARACTERCORE, 7, "m_Jumped", Range(0, 3)},
	{NETOBJTYPE_CHARACTERCORE, 8, "m_HookedPlayer", Range(0, 63)},
	{NETOBJTYPE_CHARACTERCORE, 9, "m_HookState", Range(-1, 5)},
	{NETOBJTYPE_CHARACTERCORE, 10, "m_HookTick", NonNegative()},
	{NETOBJTYPE_CHARACTER, 15, "m_Health", Range(0, 10)},
	{NETOBJTYPE_CHARACTER, 16, "m_Armor", Range(0, 10)},
	{NETOBJTYPE_CHARACTER, 18, "m_Weapon", Range(0, 5)},
	{NETOBJTYPE_CHARACTER, 19, "m_Emote", Range(0, 5)},
	{NETOBJTYPE_CHARACTER, 20, "m_AttackTick", NonNegative()},
	{NETOBJTYPE_CHARACTER, 21, "m_TriggeredEvents", Mask(0x1F)},
	{NETOBJTYPE_PLAYERINFO, 0, "m_PlayerFlags", Mask(0x7F)},
	{NETOBJTYPE_SPECTATORINFO, 0, "m_SpecMode", Range(0, 3)},
	{NETOBJTYPE_SPECTATORINFO, 1, "m_SpectatorID", Range(-1, 63)},
	{NETOBJTYPE_DE_CLIENTINFO, 0, "m_Local", Range(0, 1)},
	{NETOBJTYPE_DE_CLIENTINFO, 1, "m_Team", Range(-1, 1)},
	{NETOBJTYPE_DE_CLIENTINFO, 46, "m_aUseCustomColors[0]", Range(0, 1)},
	{NETOBJTYPE_DE_CLIENTINFO, 47, "m_aUseCustomColors[1]", Range(0, 1)},
	{NETOBJTYPE_DE_CLIENTINFO, 48, "m_aUseCustomColors[2]", Range(0, 1)},
	{NETOBJTYPE_DE_CLIENTINFO, 49, "m_aUseCustomColors[3]", Range(0, 1)},
	{NETOBJTYPE_DE_CLIENTINFO, 50, "m_aUseCustomColors[4]", Range(0, 1)},
	{NETOBJTYPE_DE_CLIENTINFO, 51, "m_aUseCustomColors[5]", Range(0, 1)},
	{NETOBJTYPE_DE_GAMEINFO, 0, "m_GameFlags", Mask(0x07)},
	{NETOBJTYPE_DE_GAMEINFO, 1, "m_ScoreLimit", NonNegative()},
	{NETOBJTYPE_DE_GAMEINFO, 2, "m_TimeLimit", NonNegative()},
	{NETOBJTYPE_DE_GAMEINFO, 3, "m_MatchNum", NonNegative()},
	{NETOBJTYPE_DE_GAMEINFO, 4, "m_MatchCurrent", NonNegative()},
	{NETOBJTYPE_DEATH, 2, "m_ClientID", Range(0, 63)},
	{NETOBJTYPE_SOUNDWORLD, 2, "m_SoundID", Range(0, 40)},
	{NETOBJTYPE_DAMAGE, 2, "m_ClientID", Range(0, 63)},
	{NETOBJTYPE_DAMAGE, 4, "m_HealthAmount", Range(0, 9)},
	{NETOBJTYPE_DAMAGE, 5, "m_ArmorAmount", Range(0, 9)},
	{NETOBJTYPE_DAMAGE, 6, "m_Self", Range(0, 1)},
};

// Every message's fields after the id: 'i' an integer, 's' a string.
struct CMsgLayout
{
	int m_Id;
	// Decides how MessageBytes builds the payload. An empty text means that no fields are read,
	// not that the message must be empty.
	const char *m_pFields;
};

// Rows are found by id, so their order is free. Adjacent literals join into one text and are split
// only to show groups: for the client info they add up to 5 + 1 + 6 + 6 + 6 + 1 = 25 fields, which
// makes 24 the index of the last.
const CMsgLayout MSG_LAYOUTS[] = {
	{NETMSGTYPE_SV_MOTD, "s"},
	{NETMSGTYPE_SV_BROADCAST, "s"},
	{NETMSGTYPE_SV_CHAT, "iiis"},
	{NETMSGTYPE_SV_TEAM, "iiii"},
	{NETMSGTYPE_SV_KILLMSG, "iiii"},
	{NETMSGTYPE_SV_TUNEPARAMS, ""},
	{NETMSGTYPE_SV_EXTRAPROJECTILE, ""},
	{NETMSGTYPE_SV_READYTOENTER, ""},
	{NETMSGTYPE_SV_WEAPONPICKUP, "i"},
	{NETMSGTYPE_SV_EMOTICON, "ii"},
	{NETMSGTYPE_SV_VOTECLEAROPTIONS, ""},
	{NETMSGTYPE_SV_VOTEOPTIONLISTADD, ""},
	{NETMSGTYPE_SV_VOTEOPTIONADD, "s"},
	{NETMSGTYPE_SV_VOTEOPTIONREMOVE, "s"},
	{NETMSGTYPE_SV_VOTESET, "iiiss"},
	{NETMSGTYPE_SV_VOTESTATUS, "iiii"},
	{NETMSGTYPE_SV_SERVERSETTINGS, "iiiiii"},
	{NETMSGTYPE_SV_CLIENTINFO, "iiiss" "i" "ssssss" "iiiiii" "iiiiii" "i"},
	{NETMSGTYPE_SV_GAMEINFO, "iiiii"},
	{NETMSGTYPE_SV_CLIENTDROP, "isi"},
	{NETMSGTYPE_SV_GAMEMSG, ""},
	{NETMSGTYPE_DE_CLIENTENTER, "sii"},
	{NETMSGTYPE_DE_CLIENTLEAVE, "sis"},
	{NETMSGTYPE_CL_SAY, "iis"},
	{NETMSGTYPE_CL_SETTEAM, "i"},
	{NETMSGTYPE_CL_SETSPECTATORMODE, "ii"},
	{NETMSGTYPE_CL_STARTINFO, "ssi" "ssssss" "iiiiii" "iiiiii"},
	{NETMSGTYPE_CL_KILL, ""},
	{NETMSGTYPE_CL_READYCHANGE, ""},
	{NETMSGTYPE_CL_EMOTICON, "i"},
	{NETMSGTYPE_CL_VOTE, "i"},
	{NETMSGTYPE_CL_CALLVOTE, "sssi"},
	{NETMSGTYPE_SV_SKINCHANGE, "i" "ssssss" "iiiiii" "iiiiii"},
	{NETMSGTYPE_CL_SKINCHANGE, "ssssss" "iiiiii" "iiiiii"},
	{NETMSGTYPE_EX_MESSAGE, "i"},
};

// Strings count as fields here. In the start info, "ssi" and six part names come first, so the
// custom colour flags begin at 9. Each check allows both 0 and 1, the values other tests use as
// neutral filling.
const CFieldCheck MSG_CHECKS[] = {
	{NETMSGTYPE_SV_CHAT, 0, "m_Mode", Range(0, 3)},
	{NETMSGTYPE_SV_CHAT, 1, "m_ClientID", Range(-1, 63)},
	{NETMSGTYPE_SV_CHAT, 2, "m_TargetID", Range(-1, 63)},
	{NETMSGTYPE_SV_TEAM, 0, "m_ClientID", Range(-1, 63)},
	{NETMSGTYPE_SV_TEAM, 1, "m_Team", Range(-1, 1)},
	{NETMSGTYPE_SV_TEAM, 2, "m_Silent", Range(0, 1)},
	{NETMSGTYPE_SV_TEAM, 3, "m_CooldownTick", NonNegative()},
	{NETMSGTYPE_SV_KILLMSG, 0, "m_Killer", Range(0, 63)},
	{NETMSGTYPE_SV_KILLMSG, 1, "m_Victim", Range(0, 63)},
	{NETMSGTYPE_SV_KILLMSG, 2, "m_Weapon", Range(-3, 5)},
	{NETMSGTYPE_SV_WEAPONPICKUP, 0, "m_Weapon", Range(0, 5)},
	{NETMSGTYPE_SV_EMOTICON, 0, "m_ClientID", Range(0, 63)},
	{NETMSGTYPE_SV_EMOTICON, 1, "m_Emoticon", Range(0, 15)},
	{NETMSGTYPE_SV_VOTESET, 0, "m_ClientID", Range(-1, 63)},
	{NETMSGTYPE_SV_VOTESET, 1, "m_Type", Range(0, 6)},
	{NETMSGTYPE_SV_VOTESET, 2, "m_Timeout", Range(0, 60)},
	{NETMSGTYPE_SV_VOTESTATUS, 0, "m_Yes", Range(0, 64)},
	{NETMSGTYPE_SV_VOTESTATUS, 1, "m_No", Range(0, 64)},
	{NETMSGTYPE_SV_VOTESTATUS, 2, "m_Pass", Range(0, 64)},
	{NETMSGTYPE_SV_VOTESTATUS, 3, "m_Total", Range(0, 64)},
	{NETMSGTYPE_SV_SERVERSETTINGS, 0, "m_KickVote", Range(0, 1)},
	{NETMSGTYPE_SV_SERVERSETTINGS, 1, "m_KickMin", Range(0, 64)},
	{NETMSGTYPE_SV_SERVERSETTINGS, 2, "m_SpecVote", Range(0, 1)},
	{NETMSGTYPE_SV_SERVERSETTINGS, 3, "m_TeamLock", Range(0, 1)},
	{NETMSGTYPE_SV_SERVERSETTINGS, 4, "m_TeamBalance", Range(0, 1)},
	{NETMSGTYPE_SV_SERVERSETTINGS, 5, "m_PlayerSlots", Range(0, 64)},
	{NETMSGTYPE_SV_CLIENTINFO, 0, "m_ClientID", Range(0, 63)},
	{NETMSGTYPE_SV_CLIENTINFO, 1, "m_Local", Range(0, 1)},
	{NETMSGTYPE_SV_CLIENTINFO, 2, "m_Team", Range(-1, 1)},
	{NETMSGTYPE_SV_CLIENTINFO, 12, "m_aUseCustomColors[0]", Range(0, 1)},
	{NETMSGTYPE_SV_CLIENTINFO, 13, "m_aUseCustomColors[1]", Range(0, 1)},
	{NETMSGTYPE_SV_CLIENTINFO, 14, "m_aUseCustomColors[2]", Range(0, 1)},
	{NETMSGTYPE_SV_CLIENTINFO, 15, "m_aUseCustomColors[3]", Range(0, 1)},
	{NETMSGTYPE_SV_CLIENTINFO, 16, "m_aUseCustomColors[4]", Range(0, 1)},
	{NETMSGTYPE_SV_CLIENTINFO, 17, "m_aUseCustomColors[5]", Range(0, 1)},
	{NETMSGTYPE_SV_CLIENTINFO, 24, "m_Silent", Range(0, 1)},
	{NETMSGTYPE_SV_GAMEINFO, 0, "m_GameFlags", Mask(0x07)},
	{NETMSGTYPE_SV_GAMEINFO, 1, "m_ScoreLimit", NonNegative()},
	{NETMSGTYPE_SV_GAMEINFO, 2, "m_TimeLimit", NonNegative()},
	{NETMSGTYPE_SV_GAMEINFO, 3, "m_MatchNum", NonNegative()},
	{NETMSGTYPE_SV_GAMEINFO, 4, "m_MatchCurrent", NonNegative()},
	{NETMSGTYPE_SV_CLIENTDROP, 0, "m_ClientID", Range(0, 63)},
	{NETMSGTYPE_SV_CLIENTDROP, 2, "m_Silent", Range(0, 1)},
	{NETMSGTYPE_DE_CLIENTENTER, 1, "m_ClientID", Range(-1, 63)},
	{NETMSGTYPE_DE_CLIENTENTER, 2, "m_Team", Range(-1, 1)},
	{NETMSGTYPE_DE_CLIENTLEAVE, 1, "m_ClientID", Range(-1, 63)},
	{NETMSGTYPE_CL_SAY, 0, "m_Mode", Range(0, 3)},
	{NETMSGTYPE_CL_SAY, 1, "m_Target", Range(-1, 63)},
	{NETMSGTYPE_CL_SETTEAM, 0, "m_Team", Range(-1, 1)},
	{NETMSGTYPE_CL_SETSPECTATORMODE, 0, "m_SpecMode", Range(0, 3)},
	{NETMSGTYPE_CL_SETSPECTATORMODE, 1, "m_SpectatorID", Range(-1, 63)},
	{NETMSGTYPE_CL_STARTINFO, 9, "m_aUseCustomColors[0]", Range(0, 1)},
	{NETMSGTYPE_CL_STARTINFO, 10, "m_aUseCustomColors[1]", Range(0, 1)},
	{NETMSGTYPE_CL_STARTINFO, 11, "m_aUseCustomColors[2]", Range(0, 1)},
	{NETMSGTYPE_CL_STARTINFO, 12, "m_aUseCustomColors[3]", Range(0, 1)},
	{NETMSGTYPE_CL_STARTINFO, 13, "m_aUseCustomColors[4]", Range(0, 1)},
	{NETMSGTYPE_CL_STARTINFO, 14, "m_aUseCustomColors[5]", Range(0, 1)},
	{NETMSGTYPE_CL_EMOTICON, 0, "m_Emoticon", Range(0, 15)},
	{NETMSGTYPE_CL_VOTE, 0, "m_Vote", Range(-1, 1)},
	{NETMSGTYPE_CL_CALLVOTE, 3, "m_Force", Range(0, 1)},
	{NETMSGTYPE_SV_SKINCHANGE, 0, "m_ClientID", Range(0, 63)},
	{NETMSGTYPE_SV_SKINCHANGE, 7, "m_aUseCustomColors[0]", Range(0, 1)},
	{NETMSGTYPE_SV_SKINCHANGE, 8, "m_aUseCustomColors[1]", Range(0, 1)},
	{NETMSGTYPE_SV_SKINCHANGE, 9, "m_aUseCustomColors[2]", Range(0, 1)},
	{NETMSGTYPE_SV_SKINCHANGE, 10, "m_aUseCustomColors[3]", Range(0, 1)},
	{NETMSGTYPE_SV_SKINCHANGE, 11, "m_aUseCustomColors[4]", Range(0, 1)},
	{NETMSGTYPE_SV_SKINCHANGE, 12, "m_aUseCustomColors[5]", Range(0, 1)},
	{NETMSGTYPE_CL_SKINCHANGE, 6, "m_aUseCustomColors[0]", Range(0, 1)},
	{NETMSGTYPE_CL_SKINCHANGE, 7, "m_aUseCustomColors[1]", Range(0, 1)},
	{NETMSGTYPE_CL_SKINCHANGE, 8, "m_aUseCustomColors[2]", Range(0, 1)},
	{NETMSGTYPE_CL_SKINCHANGE, 9, "m_aUseCustomColors[3]", Range(0, 1)},
	{NETMSGTYPE_CL_SKINCHANGE, 10, "m_aUseCustomColors[4]", Range(0, 1)},
	{NETMSGTYPE_CL_SKINCHANGE, 11, "m_aUseCustomColors[5]", Range(0, 1)},
};

// An id without a row is recorded as a test failure, and the empty text lets the caller carry on
// with an empty payload.
const char *Layout(int Id)
{
	for(const CMsgLayout &Layout : MSG_LAYOUTS)
		if(Layout.m_Id == Id)
			return Layout.m_pFields;
	ADD_FAILURE() << "no layout for " << Id;
	return "";
}

// An object's bytes with the integer Index (when >= 0) set to Value, the rest Fill.
std::vector<unsigned char> ObjectBytes(int Type, int Index, int Value, int Fill = 0)
{
	// The length comes from the code under test; an unknown type has size 0 and gives no bytes.
	std::vector<unsigned char> vBytes(CNetProtocolValidator::ObjectSize(Type));
	for(size_t i = 0; i < vBytes.size() / 4; i++)
	{
		// An Index of -1 matches no position, so every integer gets Fill. The unsigned copy makes
		// the shifts below well defined for negative values.
		const uint32_t Bits = (uint32_t)((int)i == Index ? Value : Fill);
		for(int b = 0; b < 4; b++)
			vBytes[i * 4 + b] = (unsigned char)(Bits >> (8 * b));
	}
	return vBytes;
}

// A message payload by its layout: field Index (when >= 0) holds Value, other
// integers hold Fill, the k-th field as a string holds "s<k>".
std::vector<unsigned char> MessageBytes(int Id, int Index, int Value, int Fill = 0)
{
	// The result has no message id in front. For layout "iis" with Index 1 and Value -1 it holds
	// 0, -1 and "s2". If Index points at a string, Value is not used at all.
	CPacker Packer;
	const std::string Fields = Layout(Id);
	for(size_t k = 0; k < Fields.size(); k++)
	{
		if(Fields[k] == 's')
			Packer.AddString(("s" + std::to_string(k)).c_str());
		else
			Packer.AddInt((int)k == Index ? Value : Fill);
	}
	EXPECT_FALSE(Packer.Error());
	return std::vector<unsigned char>(Packer.Data(), Packer.Data() + Packer.Size());
}

// Only the fields are read here; the id is passed in. The unpacker is gone when this returns,
// while the record is still read afterwards, so the caller must keep the bytes and the validator
// alive until it is done.
const void *Unpack(CNetProtocolValidator *pValidator, int Id, std::vector<unsigned char> *pBytes)
{
	CUnpacker Unpacker;
	Unpacker.Reset(pBytes->data(), (int)pBytes->size());
	return pValidator->UnpackMessage(Id, &Unpacker);
}

// Collects the positions that a table covers for one type, so that the tests for unchecked fields
// can spare exactly these. The result is empty if there is no entry.
std::vector<int> CheckedIndices(const CFieldCheck *pBegin, const CFieldCheck *pEnd, int Type)
{
	std::vector<int> vIndices;
	for(const CFieldCheck *pCheck = pBegin; pCheck != pEnd; pCheck++)
		if(pCheck->m_Type == Type)
			vIndices.push_back(pCheck->m_Index);
	return vIndices;
}

} // namespace

TEST(Protocol, ObjectTypesSizesAndNames)
{
	const struct
	{
		// The plain number is compared with the constant, so a type inserted in the middle shows
		// up as a shift of all later ones.
		int m_Type;
		int m_Constant;
		const char *m_pName;
		int m_Size;
		size_t m_StructSize;
	} aCases[] = {
		{0, NETOBJTYPE_INVALID, "invalid", 0, 0},
		{1, NETOBJTYPE_PLAYERINPUT, "PlayerInput", 40, sizeof(CNetObj_PlayerInput)},
		{2, NETOBJTYPE_PROJECTILE, "Projectile", 24, sizeof(CNetObj_Projectile)},
		{3, NETOBJTYPE_LASER, "Laser", 20, sizeof(CNetObj_Laser)},
		{4, NETOBJTYPE_PICKUP, "Pickup", 12, sizeof(CNetObj_Pickup)},
		{5, NETOBJTYPE_FLAG, "Flag", 12, sizeof(CNetObj_Flag)},
		{6, NETOBJTYPE_GAMEDATA, "GameData", 12, sizeof(CNetObj_GameData)},
		{7, NETOBJTYPE_GAMEDATATEAM, "GameDataTeam", 8, sizeof(CNetObj_GameDataTeam)},
		{8, NETOBJTYPE_GAMEDATAFLAG, "GameDataFlag", 16, sizeof(CNetObj_GameDataFlag)},
		{9, NETOBJTYPE_CHARACTERCORE, "CharacterCore", 60, sizeof(CNetObj_CharacterCore)},
		{10, NETOBJTYPE_CHARACTER, "Character", 88, sizeof(CNetObj_Character)},
		{11, NETOBJTYPE_PLAYERINFO, "PlayerInfo", 12, sizeof(CNetObj_PlayerInfo)},
		{12, NETOBJTYPE_SPECTATORINFO, "SpectatorInfo", 16, sizeof(CNetObj_SpectatorInfo)},
		{13, NETOBJTYPE_DE_CLIENTINFO, "De_ClientInfo", 232, sizeof(CNetObj_De_ClientInfo)},
		{14, NETOBJTYPE_DE_GAMEINFO, "De_GameInfo", 20, sizeof(CNetObj_De_GameInfo)},
		{15, NETOBJTYPE_DE_TUNEPARAMS, "De_TuneParams", 128, sizeof(CNetObj_De_TuneParams)},
		{16, NETOBJTYPE_COMMON, "Common", 8, sizeof(CNetObj_Common)},
		{17, NETOBJTYPE_EXPLOSION, "Explosion", 8, sizeof(CNetObj_Explosion)},
		{18, NETOBJTYPE_SPAWN, "Spawn", 8, sizeof(CNetObj_Spawn)},
		{19, NETOBJTYPE_HAMMERHIT, "HammerHit", 8, sizeof(CNetObj_HammerHit)},
		{20, NETOBJTYPE_DEATH, "Death", 12, sizeof(CNetObj_Death)},
		{21, NETOBJTYPE_SOUNDWORLD, "SoundWorld", 12, sizeof(CNetObj_SoundWorld)},
		{22, NETOBJTYPE_DAMAGE, "Damage", 28, sizeof(CNetObj_Damage)},
	};
	// Forces a row for each type, the invalid one included, so a new type cannot be left out
	// unnoticed.
	ASSERT_EQ(std::size(aCases), (size_t)NUM_NETOBJTYPES);
	for(const auto &Case : aCases)
	{
		EXPECT_EQ(Case.m_Constant, Case.m_Type);
		EXPECT_STREQ(CNetProtocolValidator::ObjectName(Case.m_Type), Case.m_pName);
		EXPECT_EQ(CNetProtocolValidator::ObjectSize(Case.m_Type), Case.m_Size) << Case.m_pName;
		// The invalid type has no struct to compare. For the others the struct must have exactly
		// the size on the wire, without padding.
		if(Case.m_Type != 0)
		{
			EXPECT_EQ(Case.m_StructSize, (size_t)Case.m_Size) << Case.m_pName;
		}
	}
	// The extension types lie outside the numbered block and have neither a name nor a size here,
	// although ValidateObject does accept them.
	for(const int Type : {23, -1, INT_MIN, (int)NETOBJTYPE_EX_OBJECT, (int)NETEVENTTYPE_EX_EVENT})
	{
		EXPECT_STREQ(CNetProtocolValidator::ObjectName(Type), "(out of range)") << Type;
		EXPECT_EQ(CNetProtocolValidator::ObjectSize(Type), 0) << Type;
	}
	EXPECT_EQ(sizeof(CNetObj_Ex_Object), 4u);
	EXPECT_EQ(sizeof(CNetObj_Ex_Event), 4u);
}

TEST(Protocol, MessageIdsNamesAndRecording)
{
	const struct
	{
		int m_Id;
		int m_Constant;
		const char *m_pName;
	} aCases[] = {
		{1, NETMSGTYPE_SV_MOTD, "Sv_Motd"},
		{2, NETMSGTYPE_SV_BROADCAST, "Sv_Broadcast"},
		{3, NETMSGTYPE_SV_CHAT, "Sv_Chat"},
		{4, NETMSGTYPE_SV_TEAM, "Sv_Team"},
		{5, NETMSGTYPE_SV_KILLMSG, "Sv_KillMsg"},
		{6, NETMSGTYPE_SV_TUNEPARAMS, "Sv_TuneParams"},
		{7, NETMSGTYPE_SV_EXTRAPROJECTILE, "Sv_ExtraProjectile"},
		{8, NETMSGTYPE_SV_READYTOENTER, "Sv_ReadyToEnter"},
		{9, NETMSGTYPE_SV_WEAPONPICKUP, "Sv_WeaponPickup"},
		{10, NETMSGTYPE_SV_EMOTICON, "Sv_Emoticon"},
		{11, NETMSGTYPE_SV_VOTECLEAROPTIONS, "Sv_VoteClearOptions"},
		{12, NETMSGTYPE_SV_VOTEOPTIONLISTADD, "Sv_VoteOptionListAdd"},
		{13, NETMSGTYPE_SV_VOTEOPTIONADD, "Sv_VoteOptionAdd"},
		{14, NETMSGTYPE_SV_VOTEOPTIONREMOVE, "Sv_VoteOptionRemove"},
		{15, NETMSGTYPE_SV_VOTESET, "Sv_VoteSet"},
		{16, NETMSGTYPE_SV_VOTESTATUS, "Sv_VoteStatus"},
		{17, NETMSGTYPE_SV_SERVERSETTINGS, "Sv_ServerSettings"},
		{18, NETMSGTYPE_SV_CLIENTINFO, "Sv_ClientInfo"},
		{19, NETMSGTYPE_SV_GAMEINFO, "Sv_GameInfo"},
		{20, NETMSGTYPE_SV_CLIENTDROP, "Sv_ClientDrop"},
		{21, NETMSGTYPE_SV_GAMEMSG, "Sv_GameMsg"},
		{22, NETMSGTYPE_DE_CLIENTENTER, "De_ClientEnter"},
		{23, NETMSGTYPE_DE_CLIENTLEAVE, "De_ClientLeave"},
		{24, NETMSGTYPE_CL_SAY, "Cl_Say"},
		{25, NETMSGTYPE_CL_SETTEAM, "Cl_SetTeam"},
		{26, NETMSGTYPE_CL_SETSPECTATORMODE, "Cl_SetSpectatorMode"},
		{27, NETMSGTYPE_CL_STARTINFO, "Cl_StartInfo"},
		{28, NETMSGTYPE_CL_KILL, "Cl_Kill"},
		{29, NETMSGTYPE_CL_READYCHANGE, "Cl_ReadyChange"},
		{30, NETMSGTYPE_CL_EMOTICON, "Cl_Emoticon"},
		{31, NETMSGTYPE_CL_VOTE, "Cl_Vote"},
		{32, NETMSGTYPE_CL_CALLVOTE, "Cl_CallVote"},
		{33, NETMSGTYPE_SV_SKINCHANGE, "Sv_SkinChange"},
		{34, NETMSGTYPE_CL_SKINCHANGE, "Cl_SkinChange"},
	};
	// The extra one is id 0, which is not a message and has no row.
	ASSERT_EQ(std::size(aCases) + 1, (size_t)NUM_NETMSGTYPES);
	// These are Cl_Say, Cl_Vote and Cl_CallVote; every other message may be recorded.
	const std::set<int> Unrecorded = {24, 31, 32};
	for(const auto &Case : aCases)
	{
		EXPECT_EQ(Case.m_Constant, Case.m_Id);
		EXPECT_STREQ(CNetProtocolValidator::MessageName(Case.m_Id), Case.m_pName);
		EXPECT_EQ(CNetProtocolValidator::IsMessageRecordable(Case.m_Id), !Unrecorded.count(Case.m_Id)) << Case.m_pName;
	}
	EXPECT_STREQ(CNetProtocolValidator::MessageName(0), "invalid");
	for(const int Id : {35, -1, INT_MAX, (int)NETMSGTYPE_EX_MESSAGE})
		EXPECT_STREQ(CNetProtocolValidator::MessageName(Id), "(out of range)") << Id;
	// The question is answered with yes for ids that do not exist, so it cannot serve as a test
	// for a known id.
	for(const int Id : {0, 35, -1, (int)NETMSGTYPE_EX_MESSAGE})
		EXPECT_TRUE(CNetProtocolValidator::IsMessageRecordable(Id)) << Id;
}

TEST(Protocol, ObjectFieldsOutOfRangeAreRefused)
{
	CNetProtocolValidator Validator;
	// Counts the refusals expected so far. The one validator is kept for the whole test, so its
	// counter must follow this number step by step.
	int Failures = 0;
	for(const CFieldCheck &Check : OBJECT_CHECKS)
	{
		const int Type = Check.m_Type;
		const int Size = CNetProtocolValidator::ObjectSize(Type);
		for(const int Value : BadValues(Check.m_Check))
		{
			// Only one integer is bad and the rest are 0, which each check allows, so the reported
			// name can only be that of the tested field.
			const std::vector<unsigned char> vBytes = ObjectBytes(Type, Check.m_Index, Value);
			EXPECT_EQ(Validator.ValidateObject(Type, vBytes.data(), Size), -1) << Check.m_pName << " = " << Value;
			EXPECT_STREQ(Validator.FailedFieldName(), Check.m_pName);
			// The increment happens inside the comparison: each refusal must add exactly one.
			EXPECT_EQ(Validator.NumFailures(), ++Failures);
		}
		for(const int Value : GoodValues(Check.m_Check))
		{
			const std::vector<unsigned char> vBytes = ObjectBytes(Type, Check.m_Index, Value);
			EXPECT_EQ(Validator.ValidateObject(Type, vBytes.data(), Size), 0) << Check.m_pName << " = " << Value;
		}
	}
	// Repeated after the loops because the accepted values of the last entry must not have raised
	// the counter either.
	EXPECT_EQ(Validator.NumFailures(), Failures);
}

TEST(Protocol, UncheckedObjectFieldsTakeAnyValue)
{
	CNetProtocolValidator Validator;
	for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
	{
		const std::vector<int> vChecked = CheckedIndices(std::begin(OBJECT_CHECKS), std::end(OBJECT_CHECKS), Type);
		const int Size = CNetProtocolValidator::ObjectSize(Type);
		// Extreme values in all fields at once would trip a check that is missing from the table
		// above.
		for(const int Fill : {INT_MIN, INT_MAX, -1})
		{
			std::vector<unsigned char> vBytes = ObjectBytes(Type, -1, 0, Fill);
			// The checked fields go back to 0, four bytes each, or they would cause the refusal
			// themselves.
			for(const int Index : vChecked)
				std::fill_n(vBytes.begin() + Index * 4, 4, 0);
			EXPECT_EQ(Validator.ValidateObject(Type, vBytes.data(), Size), 0) << CNetProtocolValidator::ObjectName(Type);
		}
	}
	// The core inside a character is not checked again.
	const std::vector<unsigned char> vCharacter = ObjectBytes(NETOBJTYPE_CHARACTER, 8, -1);
	// Integer 8 is the hooked player, where a core on its own allows 0 to 63. Inside a character
	// the -1 passes.
	EXPECT_EQ(Validator.ValidateObject(NETOBJTYPE_CHARACTER, vCharacter.data(), 88), 0);
	EXPECT_EQ(Validator.NumFailures(), 0);
}

TEST(Protocol, ObjectTypeAndSizeRefusals)
{
	CNetProtocolValidator Validator;
	// A direction of 2 is just above its range. The refusal it causes sets the counter and the
	// name that the following refusals must leave alone.
	const std::vector<unsigned char> vBad = ObjectBytes(NETOBJTYPE_PLAYERINPUT, 0, 2);
	ASSERT_EQ(Validator.ValidateObject(NETOBJTYPE_PLAYERINPUT, vBad.data(), 40), -1);
	ASSERT_EQ(Validator.NumFailures(), 1);

	// Too short: refused without counting or naming a field.
	const std::vector<unsigned char> vGood(232);
	EXPECT_EQ(Validator.ValidateObject(NETOBJTYPE_PLAYERINPUT, vGood.data(), 36), -1);
	// The size is tested before the fields: these bytes also hold the bad direction, yet 36 of 40
	// bytes are refused without counting it.
	EXPECT_EQ(Validator.ValidateObject(NETOBJTYPE_PLAYERINPUT, vBad.data(), 36), -1);
	EXPECT_EQ(Validator.ValidateObject(NETOBJTYPE_DE_CLIENTINFO, vGood.data(), 231), -1);
	// A negative size has to be refused as too short; compared as an unsigned number it would look
	// huge.
	EXPECT_EQ(Validator.ValidateObject(NETOBJTYPE_COMMON, vGood.data(), -8), -1);
	EXPECT_EQ(Validator.NumFailures(), 1);
	EXPECT_STREQ(Validator.FailedFieldName(), "m_Direction");

	// A longer item is checked on its known fields.
	EXPECT_EQ(Validator.ValidateObject(NETOBJTYPE_PLAYERINPUT, vGood.data(), 232), 0);
	// With a required size of 0 there is nothing to read, so the null pointer is allowed here.
	EXPECT_EQ(Validator.ValidateObject(NETOBJTYPE_INVALID, nullptr, 0), 0);
	for(const int Type : {(int)NETOBJTYPE_EX_OBJECT, (int)NETEVENTTYPE_EX_EVENT})
	{
		// An extension item holds one integer, so 4 bytes are enough and 3 are not.
		EXPECT_EQ(Validator.ValidateObject(Type, vGood.data(), 4), 0) << Type;
		EXPECT_EQ(Validator.ValidateObject(Type, vGood.data(), 232), 0) << Type;
		EXPECT_EQ(Validator.ValidateObject(Type, vGood.data(), 3), -1) << Type;
	}
	for(const int Type : {23, -1, (int)NETMSGTYPE_EX_MESSAGE, (int)NETOBJTYPE_EX_OBJECT - 1})
		EXPECT_EQ(Validator.ValidateObject(Type, vGood.data(), 232), -1) << Type;
	// Unknown types are refused without counting, so the number still comes from the first refusal
	// alone.
	EXPECT_EQ(Validator.NumFailures(), 1);
}

TEST(Protocol, ObjectsAreLittleEndianOnTheWire)
{
	CNetObj_Character Character = {};
	Character.m_X = 0x01020304;
	Character.m_HookDy = -2;
	Character.m_Health = 10;
	Character.m_TriggeredEvents = 0x1F;
	unsigned char aBytes[sizeof(CNetObj_Character)];
	Character.Write(aBytes);
	const std::vector<unsigned char> vX(aBytes + 4, aBytes + 8);
	EXPECT_EQ(vX, (std::vector<unsigned char>{0x04, 0x03, 0x02, 0x01}));
	// HookDy is integer 14 and starts at byte 56. As 32 bits, -2 is 0xFFFFFFFE, so the lowest byte
	// 0xFE comes first.
	const std::vector<unsigned char> vHookDy(aBytes + 56, aBytes + 60);
	EXPECT_EQ(vHookDy, (std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0xFF}));
	EXPECT_EQ(aBytes[60], 10);
	// Triggered events are integer 21, hence byte 84; the value is small enough to sit in the
	// first of its four bytes.
	EXPECT_EQ(aBytes[84], 0x1F);

	CNetObj_Character Read;
	Read.Read(aBytes);
	EXPECT_EQ(Read.m_X, 0x01020304);
	EXPECT_EQ(Read.m_HookDy, -2);
	EXPECT_EQ(Read.m_Health, 10);
	EXPECT_EQ(Read.m_TriggeredEvents, 0x1F);

	CNetObj_De_ClientInfo Info = {};
	Info.m_aaSkinPartNames[1][2] = 7;
	Info.m_aSkinPartColors[5] = -1;
	unsigned char aInfo[sizeof(CNetObj_De_ClientInfo)];
	Info.Write(aInfo);
	// The part names start after 10 integers, at byte 40. Part 1, integer 2 is the ninth of them,
	// which gives 40 + 4 * 8 = 72.
	EXPECT_EQ(aInfo[40 + 4 * (1 * 6 + 2)], 7);
	EXPECT_EQ(aInfo[228], 0xFF);
	CNetObj_De_ClientInfo InfoRead;
	InfoRead.Read(aInfo);
	EXPECT_EQ(InfoRead.m_aaSkinPartNames[1][2], 7);
	EXPECT_EQ(InfoRead.m_aSkinPartColors[5], -1);
}

TEST(Protocol, MessageFieldsOutOfRangeAreRefused)
{
	CNetProtocolValidator Validator;
	int Failures = 0;
	for(const CFieldCheck &Check : MSG_CHECKS)
	{
		for(const int Value : BadValues(Check.m_Check))
		{
			std::vector<unsigned char> vBytes = MessageBytes(Check.m_Type, Check.m_Index, Value);
			EXPECT_EQ(Unpack(&Validator, Check.m_Type, &vBytes), nullptr) << Check.m_pName << " = " << Value;
			EXPECT_STREQ(Validator.FailedFieldName(), Check.m_pName);
			// A field out of range is told through the field name only; the reason stays empty
			// because the message itself could be read.
			EXPECT_STREQ(Validator.FailedMessageReason(), "");
			EXPECT_EQ(Validator.NumFailures(), ++Failures);
		}
		for(const int Value : GoodValues(Check.m_Check))
		{
			std::vector<unsigned char> vBytes = MessageBytes(Check.m_Type, Check.m_Index, Value);
			EXPECT_NE(Unpack(&Validator, Check.m_Type, &vBytes), nullptr) << Check.m_pName << " = " << Value;
			// A message that passes clears the name left by the refusal before it.
			EXPECT_STREQ(Validator.FailedFieldName(), "");
		}
	}

	// Only the first failing field is checked and counted.
	std::vector<unsigned char> vTwoBad = MessageBytes(NETMSGTYPE_SV_CHAT, -1, 0, 100);
	// All three integers are 100 and all three are out of range, but the check stops at the mode
	// and adds one failure.
	EXPECT_EQ(Unpack(&Validator, NETMSGTYPE_SV_CHAT, &vTwoBad), nullptr);
	EXPECT_STREQ(Validator.FailedFieldName(), "m_Mode");
	EXPECT_EQ(Validator.NumFailures(), Failures + 1);
}

TEST(Protocol, UncheckedMessageFieldsTakeAnyValue)
{
	CNetProtocolValidator Validator;
	for(const CMsgLayout &Layout : MSG_LAYOUTS)
	{
		CPacker Packer;
		const std::vector<int> vChecked = CheckedIndices(std::begin(MSG_CHECKS), std::end(MSG_CHECKS), Layout.m_Id);
		const std::string Fields = Layout.m_pFields;
		for(size_t k = 0; k < Fields.size(); k++)
		{
			// Checked integers get the neutral 0 and the others the lowest integer, so a check
			// without a table entry would refuse the message.
			const bool Checked = std::find(vChecked.begin(), vChecked.end(), (int)k) != vChecked.end();
			if(Fields[k] == 's')
				Packer.AddString("text");
			else
				Packer.AddInt(Checked ? 0 : INT_MIN);
		}
		std::vector<unsigned char> vBytes(Packer.Data(), Packer.Data() + Packer.Size());
		EXPECT_NE(Unpack(&Validator, Layout.m_Id, &vBytes), nullptr) << Layout.m_Id;
	}
	EXPECT_EQ(Validator.NumFailures(), 0);
}

// Every message through its id and its fields, and back to the same bytes.
TEST(Protocol, EveryMessageRoundTrips)
{
	// Takes the whole way: payload, id in front, id read back, record, payload again. Comparing
	// bytes at the end finds a field that is lost, added or swapped in either direction without
	// naming fields one by one.
	CNetProtocolValidator Validator;
	for(const CMsgLayout &Layout : MSG_LAYOUTS)
	{
		// The filling is 1 because every checked field allows it, and because a field that gets
		// lost and reads as 0 would then be noticed.
		const std::vector<unsigned char> vPayload = MessageBytes(Layout.m_Id, -1, 0, 1);
		CMsgPacker Msg(Layout.m_Id, false);
		// The payload is already packed, so it is added raw behind the id that the constructor has
		// written.
		Msg.AddRaw(vPayload.data(), (int)vPayload.size());
		ASSERT_FALSE(Msg.Error());
		std::vector<unsigned char> vWire(Msg.Data(), Msg.Data() + Msg.Size());

		CUnpacker Unpacker;
		Unpacker.Reset(vWire.data(), (int)vWire.size());
		int Id;
		bool System;
		CUuid Uuid;
		CPacker Answer;
		// Reads only the id and leaves the unpacker at the first field, where UnpackMessage goes
		// on.
		ASSERT_EQ(UnpackMessageId(&Id, &System, &Uuid, &Unpacker, &Answer, false), UNPACKMESSAGE_OK);
		ASSERT_EQ(Id, Layout.m_Id);
		EXPECT_FALSE(System);
		const void *pRecord = Validator.UnpackMessage(Id, &Unpacker);
		ASSERT_NE(pRecord, nullptr) << Id;
		EXPECT_STREQ(Validator.FailedMessageReason(), "");
		// Nothing may be left over, or the record has fewer fields than the layout.
		EXPECT_EQ(Unpacker.RemainingSize(), 0) << Id;

		CPacker Repacked;
		// The record carries no type of its own, so the packing function must be looked up with
		// the same id that produced it.
		ASSERT_TRUE(NetMsgInfo(Id)->m_pfnPack(pRecord, &Repacked));
		// Compared with the payload and not with the wire bytes, since the repacked fields have no
		// id in front.
		EXPECT_EQ(std::vector<unsigned char>(Repacked.Data(), Repacked.Data() + Repacked.Size()), vPayload) << Id;
	}
}

TEST(Protocol, RecordsHoldTheirFieldsByName)
{
	// Fields that are not set here are sent too: the checks below expect 0 for the local flag and
	// empty texts for the clan and the first part.
	CNetMsg_Sv_ClientInfo Info;
	Info.m_ClientID = 63;
	Info.m_Team = -1;
	Info.m_pName = "name";
	Info.m_Country = -7;
	Info.m_apSkinPartNames[5] = "feet";
	Info.m_aUseCustomColors[4] = 1;
	Info.m_aSkinPartColors[0] = 0x123456;
	Info.m_Silent = 1;
	CMsgPacker Msg(Info.MsgID(), false);
	ASSERT_TRUE(Info.Pack(&Msg));
	// Skips the first byte, which holds the id, because Unpack expects the fields only.
	std::vector<unsigned char> vWire(Msg.Data() + 1, Msg.Data() + Msg.Size());
	// The id is moved up by one bit to make room for the system flag, which is 0 here: 18 becomes
	// 36. It fits into a single byte, which is why skipping one byte above is enough.
	ASSERT_EQ(Msg.Data()[0], NETMSGTYPE_SV_CLIENTINFO << 1);

	CNetProtocolValidator Validator;
	// The cast is only right for the record type that belongs to the id passed in; nothing checks
	// it at run time.
	const CNetMsg_Sv_ClientInfo *pInfo = static_cast<const CNetMsg_Sv_ClientInfo *>(Unpack(&Validator, Info.MsgID(), &vWire));
	ASSERT_NE(pInfo, nullptr);
	EXPECT_EQ(pInfo->m_ClientID, 63);
	EXPECT_EQ(pInfo->m_Local, 0);
	EXPECT_EQ(pInfo->m_Team, -1);
	EXPECT_STREQ(pInfo->m_pName, "name");
	EXPECT_STREQ(pInfo->m_pClan, "");
	EXPECT_EQ(pInfo->m_Country, -7);
	EXPECT_STREQ(pInfo->m_apSkinPartNames[0], "");
	EXPECT_STREQ(pInfo->m_apSkinPartNames[5], "feet");
	EXPECT_EQ(pInfo->m_aUseCustomColors[4], 1);
	EXPECT_EQ(pInfo->m_aSkinPartColors[0], 0x123456);
	EXPECT_EQ(pInfo->m_Silent, 1);

	CNetMsg_Ex_Message Ex;
	Ex.m_Value = -12345;
	CMsgPacker ExMsg(Ex.MsgID(), false);
	ASSERT_TRUE(Ex.Pack(&ExMsg));
	std::vector<unsigned char> vExWire(ExMsg.Data(), ExMsg.Data() + ExMsg.Size());
	CUnpacker Unpacker;
	Unpacker.Reset(vExWire.data(), (int)vExWire.size());
	int Id;
	bool System;
	CUuid Uuid;
	CPacker Answer;
	// For the extension message the id is decoded instead of skipping one byte, and it must lead
	// back to the constant.
	ASSERT_EQ(UnpackMessageId(&Id, &System, &Uuid, &Unpacker, &Answer, false), UNPACKMESSAGE_OK);
	ASSERT_EQ(Id, NETMSGTYPE_EX_MESSAGE);
	const CNetMsg_Ex_Message *pEx = static_cast<const CNetMsg_Ex_Message *>(Validator.UnpackMessage(Id, &Unpacker));
	ASSERT_NE(pEx, nullptr);
	EXPECT_EQ(pEx->m_Value, -12345);
}

TEST(Protocol, TruncatedMessagesAreRefused)
{
	CNetProtocolValidator Validator;
	for(const CMsgLayout &Layout : MSG_LAYOUTS)
	{
		// Packed, 1000 takes more than one byte, so some cuts fall inside an integer and not only
		// between fields. Messages without fields have no bytes and are passed over by the loop.
		const std::vector<unsigned char> vFull = MessageBytes(Layout.m_Id, -1, 0, 1000);
		for(size_t Cut = 0; Cut < vFull.size(); Cut++)
		{
			std::vector<unsigned char> vBytes(vFull.begin(), vFull.begin() + Cut);
			EXPECT_EQ(Unpack(&Validator, Layout.m_Id, &vBytes), nullptr) << Layout.m_Id << " cut at " << Cut;
			// Many of the fields are out of range with 1000 as well, but the failed read must be
			// the reason given.
			EXPECT_STREQ(Validator.FailedMessageReason(), "(unpack error)");
			// The name may be empty or that of a field refused before the cut, so only a null
			// pointer is ruled out.
			EXPECT_NE(Validator.FailedFieldName(), nullptr);
		}
	}

	// A string that is missing altogether is a cut too, not an empty text.
	CPacker Packer;
	// Mode 0 and target -1 are both valid, so nothing but the missing text can be the cause. The
	// unpacker itself reads an empty string at the end of the data without an error, so unpacking
	// a message has to notice this case on its own.
	Packer.AddInt(0);
	Packer.AddInt(-1);
	std::vector<unsigned char> vNoText(Packer.Data(), Packer.Data() + Packer.Size());
	EXPECT_EQ(Unpack(&Validator, NETMSGTYPE_CL_SAY, &vNoText), nullptr);
	EXPECT_STREQ(Validator.FailedMessageReason(), "(unpack error)");
	EXPECT_STREQ(Validator.FailedFieldName(), "");
}

TEST(Protocol, MessageRefusalsAndTheirReasons)
{
	CNetProtocolValidator Validator;
	// Both texts are empty strings before the first message, not null, so they can be printed at
	// any time.
	EXPECT_STREQ(Validator.FailedMessageReason(), "");
	EXPECT_STREQ(Validator.FailedFieldName(), "");
	EXPECT_EQ(Validator.NumFailures(), 0);

	std::vector<unsigned char> vSay = MessageBytes(NETMSGTYPE_CL_SAY, 1, -1);
	// The message is good under its own id, so the refusals that follow are due to the id alone.
	EXPECT_NE(Unpack(&Validator, NETMSGTYPE_CL_SAY, &vSay), nullptr);
	for(const int Id : {0, 35, -1, (int)NETOBJTYPE_EX_OBJECT})
	{
		std::vector<unsigned char> vBytes = vSay;
		EXPECT_EQ(Unpack(&Validator, Id, &vBytes), nullptr) << Id;
		EXPECT_STREQ(Validator.FailedMessageReason(), "(type out of range)");
		EXPECT_STREQ(Validator.FailedFieldName(), "");
	}

	// An unknown id after a failed read is reported as the read's failure.
	CUnpacker Failed;
	Failed.Reset(vSay.data(), 0);
	// Reading from zero bytes puts the unpacker into its error state before the validator sees it.
	Failed.GetInt();
	EXPECT_EQ(Validator.UnpackMessage(35, &Failed), nullptr);
	EXPECT_STREQ(Validator.FailedMessageReason(), "(unpack error)");

	// A failed check on a message that is also cut short names both.
	CPacker Packer;
	// A mode of 4 is one above its range, and the target and the text are missing.
	Packer.AddInt(4);
	std::vector<unsigned char> vShortBad(Packer.Data(), Packer.Data() + Packer.Size());
	EXPECT_EQ(Unpack(&Validator, NETMSGTYPE_CL_SAY, &vShortBad), nullptr);
	EXPECT_STREQ(Validator.FailedMessageReason(), "(unpack error)");
	EXPECT_STREQ(Validator.FailedFieldName(), "m_Mode");
	// Only the bad mode counts. Unknown ids and failed reads give a reason but leave the counter
	// alone.
	EXPECT_EQ(Validator.NumFailures(), 1);

	// A message without fields reads nothing.
	std::vector<unsigned char> vTune = {1, 2, 3};
	CUnpacker Unpacker;
	Unpacker.Reset(vTune.data(), (int)vTune.size());
	EXPECT_NE(Validator.UnpackMessage(NETMSGTYPE_SV_TUNEPARAMS, &Unpacker), nullptr);
	// The three bytes are left for the caller, who reads them after the validator has accepted the
	// message.
	EXPECT_EQ(Unpacker.RemainingSize(), 3);
	EXPECT_STREQ(Validator.FailedMessageReason(), "");
	EXPECT_STREQ(Validator.FailedFieldName(), "");
}

TEST(Protocol, StringsAreSanitisedAsTheFieldSays)
{
	CNetProtocolValidator Validator;
	// Holds leading blanks, a tab and a line end inside the text, and one other control character
	// at the end, so that the ways of sanitising give different results.
	const std::string Raw = " \t a\tb\nc\x01";
	const struct
	{
		int m_Id;
		const char *m_pExpected;
	} aCases[] = {
		{NETMSGTYPE_SV_MOTD, " \t a\tb\nc "}, // tabs and line ends stay
		{NETMSGTYPE_SV_BROADCAST, " \t a\tb\nc "},
		{NETMSGTYPE_SV_VOTEOPTIONADD, "a b c "}, // every control goes, leading blanks too
	};
	for(const auto &Case : aCases)
	{
		std::vector<unsigned char> vBytes(Raw.begin(), Raw.end());
		// The bytes are put together by hand, so the NUL that ends the string has to be added as
		// well.
		vBytes.push_back(0);
		const void *pRecord = Unpack(&Validator, Case.m_Id, &vBytes);
		ASSERT_NE(pRecord, nullptr);
		// Every one of these records holds only its one string.
		EXPECT_STREQ(*static_cast<const char *const *>(pRecord), Case.m_pExpected) << Case.m_Id;
	}
}

TEST(Protocol, TextInObjectIntegers)
{
	int aName[4];
	// Four integers hold 16 bytes, of which the last is kept for the end, so at most 15 bytes of
	// text fit.
	StrToInts(aName, 4, "abc");
	EXPECT_EQ((unsigned)aName[0], 0xE1E2E380u);
	EXPECT_EQ((unsigned)aName[1], 0x80808080u);
	// The unused bytes are stored as 0x80, but the last one is a plain 0.
	EXPECT_EQ((unsigned)aName[3], 0x80808000u);
	char aText[32];
	IntsToStr(aName, 4, aText, sizeof(aText));
	EXPECT_STREQ(aText, "abc");
	// The size given includes the NUL, so 3 leaves room for two characters.
	IntsToStr(aName, 4, aText, 3);
	EXPECT_STREQ(aText, "ab");

	// In the second row 14 characters and a two-byte one need 16 bytes, one too many, so the last
	// character goes as a whole. In the third row 13 + 2 = 15 just fits.
	const struct
	{
		const char *m_pText;
		const char *m_pStored;
	} aCases[] = {
		{"0123456789abcdef", "0123456789abcde"}, // the last byte ends the text
		{"0123456789abcd\xC3\xA9", "0123456789abcd"}, // no half character
		{"0123456789abc\xC3\xA9", "0123456789abc\xC3\xA9"},
		{"", ""},
	};
	for(const auto &Case : aCases)
	{
		StrToInts(aName, 4, Case.m_pText);
		// Must hold for a full text as well as for an empty one.
		EXPECT_EQ(aName[3] & 0xFF, 0);
		IntsToStr(aName, 4, aText, sizeof(aText));
		EXPECT_STREQ(aText, Case.m_pStored);
	}

	// Integers from a peer end their text even without a zero byte.
	const int aRaw[2] = {-1, -1};
	IntsToStr(aRaw, 2, aText, sizeof(aText));
	// Each byte 0xFF gives the non-zero character 0x7F. Two integers hold 8 bytes, and the last
	// one is given up for the end of the text, which leaves 7.
	EXPECT_EQ(strlen(aText), 7u);
}

// Runs the generator in its checking mode, which reports by exit code whether the files in the
// source tree match the description. It needs python3 on the path.
TEST(Protocol, CommittedCodeIsGenerated)
{
	int ExitCode;
	const std::string Script = std::string(QM_SOURCE_DIR) + "/scripts/gen_protocol.py";
	// The error stream is joined to the output so that the failure message below shows it too. The
	// quotes keep a source path with blanks in one piece.
	const std::string Output = RunCommand("python3 '" + Script + "' --check 2>&1", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
}
