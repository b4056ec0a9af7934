/*
 * Runs a line-based remote console on top of a network console and the engine's command console.
 * Init opens the listener and hooks up the callbacks; Update pumps the network and hands a
 * received line to the password check or to the command interpreter, depending on the state of the
 * sender's slot. Console output travels back through a print callback to the clients that have
 * logged in. The connect callback makes a slot pending, the right password makes it authed, and
 * the drop callback or Shutdown empties it again. Update, Send and Shutdown do nothing while
 * m_Ready is false.
 */
#include "econ.h"

#include <engine/shared/config.h>

CEcon::~CEcon()
{
	// The console must not call into a console that is gone.
	Shutdown();
}

void CEcon::Print(int Level, const char *pText) const
{
	m_pConsole->Print(Level, "econ", pText);
}

void CEcon::Init(IConsole *pConsole, INetBan *pNetBan)
{
	m_pConsole = pConsole;
	for(CClient &Client : m_aClients)
		Client.m_State = CLIENT_EMPTY;
	m_Ready = false;
	m_UserClientID = -1;

	// Without a port or a password, m_Ready stays false and neither the print callback nor the
	// logout command is registered.
	if(g_Config.m_EcPort == 0 || g_Config.m_EcPassword[0] == 0)
		return;
	if(!OpenListener(pNetBan))
		return;
	m_NetConsole.SetCallbacks(NewClientCallback, DelClientCallback, this);
	m_Ready = true;
	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "bound to %s:%d", g_Config.m_EcBindaddr, g_Config.m_EcPort);
	Print(IConsole::PRINTLEVEL_STANDARD, aBuf);

	m_pConsole->Chain("ec_output_level", ConchainEconOutputLevelUpdate, this);
	// The callback starts at the configured level; the chain above carries later changes of
	// ec_output_level to it through the saved index.
	m_PrintCBIndex = m_pConsole->RegisterPrintCallback(g_Config.m_EcOutputLevel, SendLineCallback, this);
	m_pConsole->Register("logout", "", CMDFLAG_ECON, ConLogout, this, "Logout of econ");
}

bool CEcon::OpenListener(INetBan *pNetBan)
{
	// A name that resolves for no family opens nothing: never every address instead.
	NETBINDADDR Bind;
	if(g_Config.m_EcBindaddr[0] == 0)
	{
		NETADDR Any = {};
		Any.type = NETTYPE_ALL;
		Any.port = (uint16_t)g_Config.m_EcPort;
		Bind = net_bind_addr(&Any);
	}
	else if(net_host_lookup_bind(g_Config.m_EcBindaddr, g_Config.m_EcPort, &Bind) != 0)
	{
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "couldn't resolve ec_bindaddr '%s', no external console", g_Config.m_EcBindaddr);
		Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
		return false;
	}
	if(!m_NetConsole.Open(&Bind, pNetBan))
	{
		Print(IConsole::PRINTLEVEL_STANDARD, "couldn't open socket. port might already be in use");
		return false;
	}
	return true;
}

void CEcon::Update()
{
	if(!m_Ready)
		return;
	m_NetConsole.Update();
	char aLine[NET_CONSOLE_BUFFER_SIZE - 1];
	int ClientID;
	while(m_NetConsole.Recv(aLine, sizeof(aLine), &ClientID))
		ProcessLine(ClientID, aLine);
	// Timeouts come after the lines, so a correct password read in this same update still saves a
	// client whose time has just run out.
	DropTimedOut();
}

void CEcon::ProcessLine(int ClientID, const char *pLine)
{
	// Relies on NewClientCallback having marked the slot as pending before a line from it is read.
	dbg_assert(m_aClients[ClientID].m_State != CLIENT_EMPTY, "got message from empty slot");
	if(m_aClients[ClientID].m_State == CLIENT_PENDING)
		CheckPassword(ClientID, pLine);
	else
		ExecuteLine(ClientID, pLine);
}

void CEcon::CheckPassword(int ClientID, const char *pLine)
{
	CClient &Client = m_aClients[ClientID];
	char aBuf[256];
	// The constant-time comparison keeps the response time from telling how much of a guess was
	// right.
	if(str_equal_const_time(g_Config.m_EcPassword, pLine))
	{
		Client.m_State = CLIENT_AUTHED;
		m_NetConsole.Send(ClientID, "Authentication successful. External console access granted.");
		str_format(aBuf, sizeof(aBuf), "cid=%d authed", ClientID);
		Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
		return;
	}

	// The count belongs to the connection, since NewClientCallback sets it to zero. Wrong guesses
	// are answered with 1/3, 2/3 and 3/3, and the third one falls through to the drop.
	Client.m_AuthTries++;
	str_format(aBuf, sizeof(aBuf), "Wrong password %d/%d.", Client.m_AuthTries, (int)MAX_AUTH_TRIES);
	m_NetConsole.Send(ClientID, aBuf);
	if(Client.m_AuthTries < MAX_AUTH_TRIES)
		return;
	// The ban reaches game clients on the address too; the loopback addresses are never banned.
	if(g_Config.m_EcBantime && m_NetConsole.NetBan())
	{
		// Copied by value, so the address handed to the ban does not depend on the client's slot.
		const NETADDR Addr = *m_NetConsole.ClientAddr(ClientID);
		m_NetConsole.NetBan()->BanAddr(&Addr, g_Config.m_EcBantime * 60, "Too many authentication tries");
	}
	m_NetConsole.Drop(ClientID, "Too many authentication tries");
}

void CEcon::ExecuteLine(int ClientID, const char *pLine)
{
	char aMasked[NET_CONSOLE_BUFFER_SIZE];
	// The masked copy is just for the log; the interpreter below gets the line as it was sent.
	m_pConsole->MaskSecrets(pLine, aMasked, sizeof(aMasked));
	// The extra 32 bytes hold the text around the command, which is 12 characters for a one-digit
	// id.
	char aBuf[NET_CONSOLE_BUFFER_SIZE + 32];
	str_format(aBuf, sizeof(aBuf), "cid=%d cmd='%s'", ClientID, aMasked);
	m_pConsole->Print(IConsole::PRINTLEVEL_DETAIL, "server", aBuf);
	// Lets ConLogout know which client is asking. It goes back to -1 afterwards, so a logout run
	// from elsewhere drops nobody.
	m_UserClientID = ClientID;
	m_pConsole->ExecuteLine(pLine, -1, true);
	m_UserClientID = -1;
}

void CEcon::DropTimedOut()
{
	const int64_t Now = m_pfnNow();
	// The setting is in seconds and is widened to 64 bits before being scaled to clock units.
	const int64_t Timeout = (int64_t)g_Config.m_EcAuthTimeout * time_ticks_per_second();
	for(int i = 0; i < NET_MAX_CONSOLE_CLIENTS; i++)
		if(m_aClients[i].m_State == CLIENT_PENDING && m_aClients[i].m_TimeConnected + Timeout < Now)
			m_NetConsole.Drop(i, "authentication timeout");
}

void CEcon::Send(int ClientID, const char *pLine)
{
	if(!m_Ready)
		return;
	// Pending clients are skipped, so console output does not reach anyone before the login. The
	// password prompt and its replies therefore go through m_NetConsole directly.
	for(int i = 0; i < NET_MAX_CONSOLE_CLIENTS; i++)
		if((ClientID == -1 || ClientID == i) && m_aClients[i].m_State == CLIENT_AUTHED)
			m_NetConsole.Send(i, pLine);
}

void CEcon::Shutdown()
{
	// Makes a second call harmless, as when the destructor follows an explicit Shutdown.
	if(!m_Ready)
		return;
	for(int i = 0; i < NET_MAX_CONSOLE_CLIENTS; i++)
	{
		m_NetConsole.Disconnect(i, "closing console");
		m_aClients[i].m_State = CLIENT_EMPTY;
	}
	m_NetConsole.Close();
	m_pConsole->RemovePrintCallback(m_PrintCBIndex);
	// With -1 here, a later change of ec_output_level no longer touches the removed callback.
	m_PrintCBIndex = -1;
	m_Ready = false;
}

// Callbacks

int CEcon::NewClientCallback(int ClientID, void *pUser)
{
	CEcon *pThis = static_cast<CEcon *>(pUser);
	char aAddr[NETADDR_MAXSTRSIZE];
	net_addr_to_text(pThis->m_NetConsole.ClientAddr(ClientID), aAddr, sizeof(aAddr), 1);
	char aBuf[128];
	str_format(aBuf, sizeof(aBuf), "client accepted. cid=%d addr=%s'", ClientID, aAddr);
	pThis->Print(IConsole::PRINTLEVEL_DETAIL, aBuf);

	CClient &Client = pThis->m_aClients[ClientID];
	// Slots are reused, so the state, the tries and the start of the timeout are all set anew.
	Client.m_State = CLIENT_PENDING;
	Client.m_AuthTries = 0;
	Client.m_TimeConnected = pThis->m_pfnNow();
	pThis->m_NetConsole.Send(ClientID, "Enter password:");
	return 0;
}

int CEcon::DelClientCallback(int ClientID, const char *pReason, void *pUser)
{
	CEcon *pThis = static_cast<CEcon *>(pUser);
	char aAddr[NETADDR_MAXSTRSIZE];
	net_addr_to_text(pThis->m_NetConsole.ClientAddr(ClientID), aAddr, sizeof(aAddr), 1);
	char aBuf[512];
	str_format(aBuf, sizeof(aBuf), "client dropped. cid=%d addr=%s reason='%s'", ClientID, aAddr, pReason);
	pThis->Print(IConsole::PRINTLEVEL_DETAIL, aBuf);
	pThis->m_aClients[ClientID].m_State = CLIENT_EMPTY;
	return 0;
}

void CEcon::SendLineCallback(const char *pLine, void *pUser, bool)
{
	static_cast<CEcon *>(pUser)->Send(-1, pLine);
}

void CEcon::ConLogout(IConsole::IResult *, void *pUser)
{
	CEcon *pThis = static_cast<CEcon *>(pUser);
	const int ClientID = pThis->m_UserClientID;
	if(ClientID >= 0 && ClientID < NET_MAX_CONSOLE_CLIENTS && pThis->m_aClients[ClientID].m_State != CLIENT_EMPTY)
		pThis->m_NetConsole.Drop(ClientID, "Logout");
}

void CEcon::ConchainEconOutputLevelUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	// The wrapped callback runs first. The print level follows when one argument was given, and
	// only while a print callback is registered.
	pfnCallback(pResult, pCallbackUserData);
	CEcon *pThis = static_cast<CEcon *>(pUserData);
	if(pResult->NumArguments() == 1 && pThis->m_PrintCBIndex >= 0)
		pThis->m_pConsole->SetPrintOutputLevel(pThis->m_PrintCBIndex, pResult->GetInteger(0));
}
