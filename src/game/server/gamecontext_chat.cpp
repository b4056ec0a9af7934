#include "gamecontext.h"

#include <base/str.h>
#include <game/generated/protocol.h>

void CGameContext::SendChat(int ChatterClientID, int Mode, int TargetID, const char *pText)
{
	char aBuf[1024];
	if(ChatterClientID >= 0 && ChatterClientID < MAX_CLIENTS)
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
		// The demo gets one copy; the receivers are players of the writer's
		// race team, and no client has a player yet.
		m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NOSEND, -1);
		return;
	}
	Msg.m_TargetID = TargetID;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, ChatterClientID);
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, TargetID);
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

void CGameContext::SendBroadcast(const char *pText, int ClientID) const
{
	CNetMsg_Sv_Broadcast Msg;
	Msg.m_pMessage = pText;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, ClientID);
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
