/*
 * Keeps the game's tuning, one global set and one per tune zone, and sends it to the clients it
 * concerns. A console command reaches its static callback with the context as user data; the
 * callback checks any zone number, changes the stored set, prints the outcome and sends the new
 * values to the players in that zone. Before values go out, a pure game type has its global set
 * put back to the defaults. The hooks at the end pass changed server settings, the message of the
 * day and game info on to the clients.
 */
#include "gamecontext.h"

#include "player.h"

#include <base/str.h>
#include <base/utf8.h>
#include <engine/shared/config.h>
#include <game/generated/protocol.h>

// Sv_TuneParams carries the stored values, in record order, after the message id.

static bool IsTuneZone(int Zone)
{
	// Zone numbers come straight from console input and index fixed arrays, so they pass this test
	// first. NUM_TUNE_ZONES itself is already out of range.
	return Zone >= 0 && Zone < CGameContext::NUM_TUNE_ZONES;
}

void CGameContext::PrintTuning(const char *pText) const
{
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "tuning", pText);
}

// The values go out without names, so sender and receiver must agree on the order: inserting a
// parameter shifts each later one.
void CGameContext::SendTuningParams(int ClientID, const CTuneParams *pTuning) const
{
	CMsgPacker Msg(NETMSGTYPE_SV_TUNEPARAMS, false);
	for(int i = 0; i < CTuneParams::NUM_PARAMS; i++)
		Msg.AddInt(pTuning->Stored(i));
	m_pServer->SendMsg(&Msg, IServer::MSGFLAG_VITAL, ClientID);
}

// Zone is not checked here; callers pass 0 or a number that has passed IsTuneZone.
void CGameContext::SendTuningToZone(int Zone)
{
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(!m_apPlayers[i] || m_apPlayers[i]->m_TuneZone != Zone)
			continue;
		// May overwrite m_GlobalTuning, so it has to run before the values are packed.
		CheckPureTuning();
		SendTuningParams(i, ZoneTuning(Zone));
	}
}

// A ClientID of -1 means the players now in the zone. A single client gets the zone's values
// whatever its own m_TuneZone says, and an invalid zone sends nothing.
void CGameContext::SendTuning(int ClientID, int Zone)
{
	if(!IsTuneZone(Zone))
		return;
	if(ClientID == -1)
	{
		SendTuningToZone(Zone);
		return;
	}
	CheckPureTuning();
	SendTuningParams(ClientID, ZoneTuning(Zone));
}

// Touches only these five fields; the rest of the set keeps what it held.
void CGameContext::ApplyWeaponOverrides(CTuneParams *pTuning)
{
	pTuning->m_GunSpeed = 1400.0f;
	pTuning->m_GunCurvature = 0.0f;
	pTuning->m_ShotgunSpeed = 500.0f;
	pTuning->m_ShotgunSpeeddiff = 0.0f;
	pTuning->m_ShotgunCurvature = 0.0f;
}

void CGameContext::ResetTuning()
{
	// The defaults replace the whole set, so they must come before the overrides, which would
	// otherwise be lost. Zone sets are left alone.
	m_GlobalTuning = CTuneParams();
	ApplyWeaponOverrides(&m_GlobalTuning);
	SendTuning(-1, 0);
}

// The base game's own modes must play with the default tuning.
void CGameContext::CheckPureTuning()
{
	// Without a controller there is no game type to judge by.
	if(!m_pController)
		return;
	static const char *const s_apPureTypes[] = {"DM", "TDM", "CTF", "LMS", "LTS"};
	bool Pure = false;
	for(const char *pType : s_apPureTypes)
		Pure = Pure || str_compare(m_pController->GameType(), pType) == 0;
	// The comparison is with untouched defaults, so overrides that differ from them count as a
	// change too.
	if(!Pure || m_GlobalTuning == CTuneParams())
		return;
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "server", "resetting tuning due to pure server");
	// Only the global set is restored, and nothing is sent from here; the send that follows in the
	// caller carries the result.
	m_GlobalTuning = CTuneParams();
}

void CGameContext::SendServerSettings(int ClientID) const
{
	CNetMsg_Sv_ServerSettings Msg;
	Msg.m_KickVote = g_Config.m_SvVoteKick;
	Msg.m_KickMin = g_Config.m_SvVoteKickMin;
	Msg.m_SpecVote = g_Config.m_SvVoteSpectate;
	Msg.m_TeamLock = m_TeamsLocked;
	// The client learns only whether balancing is on: a time of 5 gives true, 0 gives false.
	Msg.m_TeamBalance = g_Config.m_SvTeambalanceTime != 0;
	Msg.m_PlayerSlots = g_Config.m_SvPlayerSlots;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, ClientID);
}

void CGameContext::SendMotd(int ClientID) const
{
	CNetMsg_Sv_Motd Msg;
	// Points at the config buffer itself, so the message has to be packed before that text
	// changes.
	Msg.m_pMessage = g_Config.m_SvMotd;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, ClientID);
}

// Each command stores this as its user data, which the callbacks cast back, so the context must
// outlive the registrations.
void CGameContext::RegisterTuningCommands()
{
	const int GameFlags = CMDFLAG_SERVER | CMDFLAG_GAME;
	m_pConsole->Register("tune", "s[tuning] ?i[value]", GameFlags, ConTune, this, "Tune variable to value");
	m_pConsole->Register("tune_reset", "", GameFlags, ConTuneReset, this, "Reset tuning");
	m_pConsole->Register("tune_dump", "", CMDFLAG_SERVER, ConTuneDump, this, "Dump tuning");
	m_pConsole->Register("tune_zone", "i[zone] s[tuning] i[value]", GameFlags, ConTuneZone, this, "Tune in zone a variable to value");
	m_pConsole->Register("tune_zone_dump", "i[zone]", CMDFLAG_SERVER, ConTuneZoneDump, this, "Dump zone tuning in zone x");
	m_pConsole->Register("tune_zone_reset", "?i[zone]", CMDFLAG_SERVER, ConTuneZoneReset, this, "reset zone tuning in zone x or in all zones");
	m_pConsole->Register("tune_zone_enter", "i[zone] s[message]", GameFlags, ConTuneZoneEnter, this, "which message to display on zone enter; use 0 for normal area");
	m_pConsole->Register("tune_zone_leave", "i[zone] s[message]", GameFlags, ConTuneZoneLeave, this, "which message to display on zone leave; use 0 for normal area");
}

void CGameContext::ConTune(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const char *pName = pResult->GetString(0);
	const float Value = pResult->GetFloat(1);
	if(!pThis->m_GlobalTuning.SetByName(pName, Value))
	{
		pThis->PrintTuning("No such tuning parameter");
		return;
	}
	char aBuf[256];
	// Shows the value as it was typed, not as read back from the set.
	str_format(aBuf, sizeof(aBuf), "%s changed to %.2f", pName, Value);
	pThis->PrintTuning(aBuf);
	// Players in other zones are not sent anything, as their own sets did not change.
	pThis->SendTuningToZone(0);
}

void CGameContext::ConTuneReset(IConsole::IResult *, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	pThis->ResetTuning();
	pThis->PrintTuning("Tuning reset");
}

void CGameContext::ConTuneDump(IConsole::IResult *, void *pUserData)
{
	const CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	for(int i = 0; i < CTuneParams::NUM_PARAMS; i++)
	{
		// Filled by GetByIndex; the loop bound keeps the index valid, so its result needs no
		// check.
		float Value;
		pThis->m_GlobalTuning.GetByIndex(i, &Value);
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "%s %.2f", CTuneParams::Name(i), Value);
		pThis->PrintTuning(aBuf);
	}
}

void CGameContext::ConTuneZone(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Zone = pResult->GetInteger(0);
	// An invalid zone is ignored without a console message.
	if(!IsTuneZone(Zone))
		return;
	const char *pName = pResult->GetString(1);
	const float Value = pResult->GetFloat(2);
	if(!pThis->m_aZoneTuning[Zone].SetByName(pName, Value))
	{
		pThis->PrintTuning("No such tuning parameter");
		return;
	}
	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "%s in zone %d changed to %.2f", pName, Zone, Value);
	pThis->PrintTuning(aBuf);
	pThis->SendTuningToZone(Zone);
}

void CGameContext::ConTuneZoneDump(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Zone = pResult->GetInteger(0);
	if(!IsTuneZone(Zone))
		return;
	for(int i = 0; i < CTuneParams::NUM_PARAMS; i++)
	{
		float Value;
		pThis->m_aZoneTuning[Zone].GetByIndex(i, &Value);
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "zone %d: %s %.2f", Zone, CTuneParams::Name(i), Value);
		pThis->PrintTuning(aBuf);
	}
}

// Plain defaults: the weapon values of a map start are not applied.
void CGameContext::ConTuneZoneReset(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	// The zone is optional in the registered format, so a bare command arrives here with no
	// arguments and means all zones.
	if(pResult->NumArguments() == 0)
	{
		for(int Zone = 0; Zone < NUM_TUNE_ZONES; Zone++)
		{
			pThis->m_aZoneTuning[Zone] = CTuneParams();
			pThis->SendTuningToZone(Zone);
		}
		pThis->PrintTuning("All Tunezones reset");
		return;
	}
	const int Zone = pResult->GetInteger(0);
	if(!IsTuneZone(Zone))
		return;
	// Stored before the send below, which reads the set again.
	pThis->m_aZoneTuning[Zone] = CTuneParams();
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), "Tunezone %d reset", Zone);
	pThis->PrintTuning(aBuf);
	pThis->SendTuningToZone(Zone);
}

// Cut after the last whole character that fits.
static void CopyZoneMessage(char (&aDst)[CGameContext::ZONE_MSG_SIZE], const char *pSrc)
{
	// One byte is kept back for the terminator. With room for 5 bytes, "abcdé" takes 6 and is cut
	// to "abcd", because é needs two. The array is taken by reference so that sizeof gives its
	// full size.
	const int Length = utf8_fit(pSrc, sizeof(aDst) - 1);
	mem_copy(aDst, pSrc, Length);
	aDst[Length] = 0;
}

void CGameContext::ConTuneZoneEnter(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Zone = pResult->GetInteger(0);
	// Replaces the zone's earlier text; nothing is displayed or sent at this point.
	if(IsTuneZone(Zone))
		CopyZoneMessage(pThis->m_aaZoneEnterMsg[Zone], pResult->GetString(1));
}

void CGameContext::ConTuneZoneLeave(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Zone = pResult->GetInteger(0);
	if(IsTuneZone(Zone))
		CopyZoneMessage(pThis->m_aaZoneLeaveMsg[Zone], pResult->GetString(1));
}

// Configuration hooks: each runs the variable's own command first and acts
// only when the line set a value.

void CGameContext::ConchainGameInfo(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
	const CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	// A line without arguments only asks for the value, so there is nothing to announce.
	if(pResult->NumArguments() && pThis->m_pController)
		pThis->m_pController->SendGameInfo(-1);
}

void CGameContext::ConchainMotd(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
	if(pResult->NumArguments())
		static_cast<CGameContext *>(pUserData)->SendMotd(-1);
}

void CGameContext::ConchainServerSettings(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
	if(!pResult->NumArguments())
		return;
	const CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	// Runs after the variable's own command has stored the number and before it is sent: with 16
	// clients at most, a setting of 20 becomes 16 in the config as well as in the message.
	if(g_Config.m_SvPlayerSlots > pThis->m_pServer->MaxClients())
		g_Config.m_SvPlayerSlots = pThis->m_pServer->MaxClients();
	pThis->SendServerSettings(-1);
}
