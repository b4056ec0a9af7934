/*
 * Takes a test client through the game's part of joining. Attach registers the hooks, the start
 * info goes out once the connection is ready, and incoming game messages trigger the enter step
 * and yield the local client id. SetStartInfo has to run before the connection is ready to affect
 * that join.
 */
#include "enterhooks.h"

#include <game/generated/protocol.h>
#include <game/protocol.h>

// The newest client version the server knows.
static const int CLIENT_VERSION = 0x0703;
// The chat mode that reaches every player.
static const int CHAT_ALL = 1;

void CEnterGameHooks::Attach(CTestClient *pClient)
{
	pClient->SetInfo(GAME_NETVERSION, "", CLIENT_VERSION);
	pClient->SetHooks(this);
	for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
		pClient->SetStaticsize(Type, CNetProtocolValidator::ObjectSize(Type));
}

void CEnterGameHooks::SetStartInfo(const char *pName, const char *pClan, int Country)
{
	m_Name = pName;
	m_Clan = pClan;
	m_Country = Country;
}

void CEnterGameHooks::Say(CTestClient *pClient, const char *pLine)
{
	CNetMsg_Cl_Say Msg;
	Msg.m_Mode = CHAT_ALL;
	Msg.m_Target = -1;
	Msg.m_pMessage = pLine;
	CMsgPacker Packer(Msg.MsgID(), false);
	Msg.Pack(&Packer);
	pClient->SendMsg(&Packer, NETSENDFLAG_VITAL);
}

void CEnterGameHooks::OnConnectionReady(CTestClient *pClient)
{
	CNetMsg_Cl_StartInfo Msg;
	Msg.m_pName = m_Name.c_str();
	Msg.m_pClan = m_Clan.c_str();
	Msg.m_Country = m_Country;
	CMsgPacker Packer(Msg.MsgID(), false);
	Msg.Pack(&Packer);
	pClient->SendMsg(&Packer, NETSENDFLAG_VITAL | NETSENDFLAG_FLUSH);
}

void CEnterGameHooks::OnMessage(CTestClient *pClient, int MsgID, bool System, CUnpacker *pUnpacker)
{
	// The ids compared below are those of game messages, so system messages are left out first.
	if(System)
		return;
	if(MsgID == NETMSGTYPE_SV_READYTOENTER)
		pClient->EnterGame();
	else if(MsgID == NETMSGTYPE_SV_CLIENTINFO)
	{
		// A copy: the message stays unread for whoever reads it next.
		CUnpacker Fields = *pUnpacker;
		CNetMsg_Sv_ClientInfo Msg;
		Msg.Unpack(&Fields);
		// The error check comes first, so a cut-off message cannot overwrite the id; infos of
		// other clients are ignored too.
		if(!Fields.Error() && Msg.m_Local)
			m_LocalID = Msg.m_ClientID;
	}
}
