/*
 * Puts the server's rights checks in front of the ban list and disconnects the clients a new ban
 * hits. The ban command turns a client id into an address; BanAddr, like BanRange, then asks
 * IssuerMayBan, lets the base class record the ban and drops the covered clients. A single address
 * is handled as a range whose two ends are equal. InitServerBan has to run first, since these
 * steps read client state through m_pServer.
 */
#include "serverban.h"

void CServerBan::InitServerBan(IConsole *pConsole, IStorage *pStorage, IBanServer *pServer)
{
	Init(pConsole, pStorage);
	m_pServer = pServer;
}

bool CServerBan::IssuerMayBan(const CNetRange *pCover) const
{
	const int Issuer = m_pServer->RconClientID();
	// A vote has no rcon level of its own to compare, so one covered client with a level above 0
	// is enough to block the ban.
	if(Issuer == IBanServer::RCON_CID_VOTE)
	{
		for(int i = 0; i < MAX_CLIENTS; i++)
		{
			const NETADDR *pAddr = m_pServer->ClientAddress(i);
			if(pAddr && m_pServer->ClientAuthLevel(i) > 0 && pCover->Contains(pAddr))
			{
				Print("ban error (command denied)");
				return false;
			}
		}
		return true;
	}

	const NETADDR *pIssuerAddr = Issuer >= 0 && Issuer < MAX_CLIENTS ? m_pServer->ClientAddress(Issuer) : nullptr;
	// Without an issuer slot, as for -1, there is no level to compare and the ban passes.
	if(!pIssuerAddr)
		return true;
	if(pCover->Contains(pIssuerAddr))
	{
		Print("ban error (you can't ban yourself)");
		return false;
	}
	const int IssuerLevel = m_pServer->ClientAuthLevel(Issuer);
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const NETADDR *pAddr = m_pServer->ClientAddress(i);
		// Equal levels protect each other: a moderator (1) can ban neither another moderator (1)
		// nor an administrator (2).
		if(i != Issuer && pAddr && m_pServer->ClientAuthLevel(i) >= IssuerLevel && pCover->Contains(pAddr))
		{
			Print("ban error (command denied)");
			return false;
		}
	}
	return true;
}

void CServerBan::DropCovered(const CNetRange *pCover, const char *pReason)
{
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const NETADDR *pAddr = m_pServer->ClientAddress(i);
		if(pAddr && pCover->Contains(pAddr))
			m_pServer->DropClient(i, pReason);
	}
}

int CServerBan::BanAddr(const NETADDR *pAddr, int Seconds, const char *pReason)
{
	// An address ban covers the clients of exactly that address.
	const CNetRange Cover = {*pAddr, *pAddr};
	if(!IssuerMayBan(&Cover))
		return -1;
	const int Result = CNetBan::BanAddr(pAddr, Seconds, pReason);
	char aText[256];
	// Clients are dropped only after the base class returned 0, so a ban it turned down
	// disconnects nobody.
	if(Result == 0 && PeerBanText(pAddr, aText, sizeof(aText)))
		DropCovered(&Cover, aText);
	return Result;
}

int CServerBan::BanRange(const CNetRange *pRange, int Seconds, const char *pReason)
{
	if(!CheckRange(pRange) || !IssuerMayBan(pRange))
		return -1;
	const int Result = CNetBan::BanRange(pRange, Seconds, pReason);
	char aText[256];
	if(Result == 0 && PeerBanText(pRange, aText, sizeof(aText)))
		DropCovered(pRange, aText);
	return Result;
}

void CServerBan::ConBanExt(IConsole::IResult *pResult, void *pUser)
{
	CServerBan *pThis = static_cast<CServerBan *>(pUser);
	const char *pText = pResult->GetString(0);
	if(!IsDigits(pText))
	{
		ConBan(pResult, pUser);
		return;
	}
	const int ClientID = str_to_int(pText);
	const NETADDR *pAddr = ClientID < MAX_CLIENTS ? pThis->m_pServer->ClientAddress(ClientID) : nullptr;
	if(!pAddr)
	{
		pThis->Print("ban error (invalid client id)");
		return;
	}
	// The slot's address goes away when the ban drops its client.
	const NETADDR Addr = *pAddr;
	pThis->BanAddr(&Addr, CommandSeconds(pResult, 1), CommandReason(pResult, 2));
}
