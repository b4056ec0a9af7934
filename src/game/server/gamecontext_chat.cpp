#include "gamecontext.h"

#include "player.h"

#include <base/str.h>
#include <engine/shared/config.h>
#include <game/generated/protocol.h>

void CGameContext::SendChat(int ChatterClientID, int Mode, int TargetID, const char *pText)
{
	const bool FromClient = ChatterClientID >= 0 && ChatterClientID < MAX_CLIENTS;
	if(FromClient && IsChatSuppressed(ChatterClientID))
		return;
	char aBuf[1024];
	if(FromClient)
		str_format(aBuf, sizeof(aBuf), "%d:%d:%s: %s", ChatterClientID, Mode, m_pServer->ClientName(ChatterClientID), pText);
	else
		str_format(aBuf, sizeof(aBuf), "*** %s", pText);
	const char *pSystem = Mode == CHAT_WHISPER ? "whisper" : Mode == CHAT_TEAM ? "teamchat" : "chat";
	m_pConsole->Print(IConsole::PRINTLEVEL_DETAIL, pSystem, aBuf);

	CNetMsg_Sv_Chat Msg;
	Msg.m_Mode = Mode;
	Msg.m_ClientID = ChatterClientID;
	Msg.m_TargetID = -1;
	Msg.m_pMessage = pText;
	if(Mode == CHAT_ALL)
	{
		m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, -1);
		return;
	}
	if(Mode == CHAT_TEAM)
	{
		// The demo gets one copy, the receivers none of their own.
		m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NOSEND, -1);
		if(FromClient)
			SendTeamChat(ChatterClientID, &Msg);
		return;
	}
	Msg.m_TargetID = TargetID;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, ChatterClientID);
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, TargetID);
}

// A spectator talks to the spectators, a player to the players of its race team.
void CGameContext::SendTeamChat(int ChatterClientID, const CNetMsg_Sv_Chat *pMsg)
{
	const CPlayer *pChatter = m_apPlayers[ChatterClientID];
	if(!pChatter)
		return;
	const bool FromSpectator = pChatter->GetTeam() == TEAM_SPECTATORS;
	const int RaceTeam = RaceTeamOf(ChatterClientID);
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CPlayer *pPlayer = m_apPlayers[i];
		if(!pPlayer)
			continue;
		const bool Spectator = pPlayer->GetTeam() == TEAM_SPECTATORS;
		const bool Receives = FromSpectator ? Spectator : !Spectator && RaceTeamOf(i) == RaceTeam;
		if(Receives)
			m_pServer->SendPackMsg(pMsg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NORECORD, i);
	}
}

bool CGameContext::IsChatSuppressed(int ClientID)
{
	CPlayer *pPlayer = m_apPlayers[ClientID];
	if(!pPlayer)
		return false;
	const int Now = m_pServer->Tick();
	if(g_Config.m_SvSpamprotection && pPlayer->m_LastChat && pPlayer->m_LastChat + g_Config.m_SvChatDelay * m_pServer->TickSpeed() > Now)
		return true;
	pPlayer->m_LastChat = Now;

	NETADDR Addr;
	m_pServer->GetClientAddr(ClientID, &Addr);
	const int MutedSeconds = MuteSecondsLeft(&Addr);
	if(MutedSeconds > 0)
	{
		char aBuf[128];
		str_format(aBuf, sizeof(aBuf), "You are not permitted to talk for the next %d seconds.", MutedSeconds);
		SendChatToClient(ClientID, aBuf);
		return true;
	}

	pPlayer->m_ChatScore += g_Config.m_SvChatPenalty;
	if(pPlayer->m_ChatScore <= g_Config.m_SvChatThreshold)
		return false;
	pPlayer->m_ChatScore = 0;
	// A mute duration of 0 switches the spam mute off.
	if(!g_Config.m_SvSpamMuteDuration)
		return false;
	MuteAndAnnounce(&Addr, g_Config.m_SvSpamMuteDuration, m_pServer->ClientName(ClientID));
	return true;
}

void CGameContext::SendChatToClient(int ClientID, const char *pText) const
{
	CNetMsg_Sv_Chat Msg;
	Msg.m_Mode = CHAT_ALL;
	Msg.m_ClientID = -1;
	Msg.m_TargetID = ClientID;
	Msg.m_pMessage = pText;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, ClientID);
}

void CGameContext::SendChatToRaceTeam(int Team, const char *pText) const
{
	for(int i = 0; i < MAX_CLIENTS; i++)
		if(RaceTeamOf(i) == Team)
			SendChatToClient(i, pText);
}

void CGameContext::SendBroadcast(const char *pText, int ClientID) const
{
	CNetMsg_Sv_Broadcast Msg;
	Msg.m_pMessage = pText;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, ClientID);
}

// The names that contain the filter, joined into lines of less than 256 bytes.
void CGameContext::ListPlayers(int ClientID, const char *pFilter) const
{
	char aBuf[256];
	if(pFilter[0])
		str_format(aBuf, sizeof(aBuf), "Listing players with \"%s\" in name:", pFilter);
	else
		str_copy(aBuf, "Listing all players:", sizeof(aBuf));
	SendChatToClient(ClientID, aBuf);

	char aLine[256] = "";
	int LineLength = 0;
	int NumPlayers = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(!m_apPlayers[i])
			continue;
		NumPlayers++;
		const char *pName = m_pServer->ClientName(i);
		if(pFilter[0] && !str_search_nocase(pName, pFilter))
			continue;
		if(LineLength + str_length(pName) > LIST_LINE_LIMIT)
		{
			SendChatToClient(ClientID, aLine);
			LineLength = 0;
		}
		const int Written = str_format(aLine + LineLength, sizeof(aLine) - LineLength, LineLength ? ", %s" : "%s", pName);
		LineLength = Written < 0 ? str_length(aLine) : LineLength + Written;
	}
	if(LineLength)
		SendChatToClient(ClientID, aLine);
	str_format(aBuf, sizeof(aBuf), "%d players online", NumPlayers);
	SendChatToClient(ClientID, aBuf);
}

// Administrators run chat commands as administrators, moderators as
// moderators, everyone else with the least rights the console knows.
static int ChatCommandAccessLevel(int AuthedState)
{
	switch(AuthedState)
	{
	case IServer::AUTHED_ADMIN: return IConsole::ACCESSLEVEL_ADMIN;
	case IServer::AUTHED_MOD: return IConsole::ACCESSLEVEL_MODERATOR;
	default: return IConsole::ACCESSLEVEL_USER;
	}
}

void CGameContext::RunChatCommand(int ClientID, const char *pLine)
{
	m_ChatCommandCaller = ClientID;
	m_pServer->RestrictRconOutput(ClientID);
	{
		// The console's own rights come back afterwards, those of the external
		// console included.
		const CConsoleRightsScope Rights(m_pConsole, ChatCommandAccessLevel(m_pServer->GetAuthedState(ClientID)), CMDFLAG_CHAT);
		m_pConsole->SetPrintOutputLevel(m_ChatPrintCallbackId, IConsole::PRINTLEVEL_STANDARD);
		m_pConsole->ExecuteLine(pLine + 1, ClientID);
		char aBuf[1024];
		str_format(aBuf, sizeof(aBuf), "%d used %s", ClientID, pLine);
		m_pConsole->Print(IConsole::PRINTLEVEL_DEBUG, "chat-command", aBuf);
	}
	m_ChatCommandCaller = -1;
	m_pServer->RestrictRconOutput(-1);
}

// Console output while a chat command runs goes back to its caller as chat.
void CGameContext::ForwardChatCommandOutput(const char *pLine, void *pUser, bool)
{
	// Sending may print again; those lines stay in the console.
	static int s_Sending = 0;
	const CGameContext *pThis = static_cast<const CGameContext *>(pUser);
	const int ClientID = pThis->m_ChatCommandCaller;
	if(ClientID < 0 || ClientID >= MAX_CLIENTS || s_Sending)
		return;
	// Without the console's time and system.
	const char *pText = pLine;
	if(pLine[0] == '[')
	{
		const char *pEnd = str_search(pLine, "]: ");
		if(pEnd)
			pText = pEnd + 3;
	}
	s_Sending++;
	pThis->SendChatToClient(ClientID, pText);
	s_Sending--;
}

// Console output for everybody, as server chat.
void CGameContext::BroadcastConsoleLine(const char *pLine, void *pUser, bool)
{
	static int s_Sending = 0;
	if(s_Sending)
		return;
	const char *pText = pLine;
	if(pLine[0] == '[')
	{
		// The prefix ends at the first colon and the blank after it.
		const char *pColon = str_search(pLine, ":");
		if(pColon)
			pText = pColon[1] ? pColon + 2 : pColon + 1;
	}
	s_Sending++;
	static_cast<const CGameContext *>(pUser)->SendChatToClient(-1, pText);
	s_Sending--;
}

// Mutes

bool CGameContext::AddMute(const NETADDR *pAddr, int Seconds)
{
	const int Expire = m_pServer->Tick() + Seconds * m_pServer->TickSpeed();
	for(int i = 0; i < m_NumMutes; i++)
	{
		if(net_addr_compare_no_port(&m_aMutes[i].m_Addr, pAddr) == 0)
		{
			m_aMutes[i].m_Expire = Expire;
			return true;
		}
	}
	if(m_NumMutes == MAX_MUTES)
	{
		m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "mutes", "mute array is full");
		return false;
	}
	m_aMutes[m_NumMutes].m_Addr = *pAddr;
	m_aMutes[m_NumMutes].m_Expire = Expire;
	m_NumMutes++;
	return true;
}

void CGameContext::MuteAndAnnounce(const NETADDR *pAddr, int Seconds, const char *pName)
{
	if(!AddMute(pAddr, Seconds) || !pName)
		return;
	char aBuf[128];
	str_format(aBuf, sizeof(aBuf), "'%s' has been muted for %d seconds.", pName, Seconds);
	SendChatToClient(-1, aBuf);
}

// The whole seconds left of the first mute of the address that has any; an
// entry running out in this second does not count.
int CGameContext::MuteSecondsLeft(const NETADDR *pAddr) const
{
	for(int i = 0; i < m_NumMutes; i++)
	{
		if(net_addr_compare_no_port(&m_aMutes[i].m_Addr, pAddr) != 0)
			continue;
		const int Seconds = (m_aMutes[i].m_Expire - m_pServer->Tick()) / m_pServer->TickSpeed();
		if(Seconds != 0)
			return Seconds;
	}
	return 0;
}

// An entry moved into a freed place waits for the next tick.
void CGameContext::TickMutes()
{
	for(int i = 0; i < m_NumMutes; i++)
		if(m_aMutes[i].m_Expire <= m_pServer->Tick())
			m_aMutes[i] = m_aMutes[--m_NumMutes];
}
