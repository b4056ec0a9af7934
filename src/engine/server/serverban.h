#ifndef ENGINE_SERVER_SERVERBAN_H
#define ENGINE_SERVER_SERVERBAN_H

#include <engine/shared/netban.h>

// What the server's ban lists need of the server object, which implements it.
class IBanServer
{
public:
	enum
	{
		// The issuer of a command run by a passed vote.
		RCON_CID_VOTE = -2,
	};

	virtual ~IBanServer() = default;
	// The client whose rcon command runs, RCON_CID_VOTE, or -1 for the server's own consoles.
	virtual int RconClientID() const = 0;
	// The connection's peer address of a client slot that is in use, else null.
	virtual const NETADDR *ClientAddress(int ClientID) const = 0;
	// The client's rcon level: 0 none, 1 moderator, 2 administrator.
	virtual int ClientAuthLevel(int ClientID) const = 0;
	virtual void DropClient(int ClientID, const char *pReason) = 0;
};

// The server's ban lists: refuse bans that would hit the issuer or a client at or above
// the issuer's rcon level, and drop every client a new ban covers.
class CServerBan : public CNetBan
{
public:
	enum
	{
		MAX_CLIENTS = 64,
	};

	void InitServerBan(IConsole *pConsole, IStorage *pStorage, IBanServer *pServer);

	int BanAddr(const NETADDR *pAddr, int Seconds, const char *pReason) override;
	int BanRange(const CNetRange *pRange, int Seconds, const char *pReason) override;

	// The server's "ban", registered over the list's own: takes a client id or an address.
	static void ConBanExt(IConsole::IResult *pResult, void *pUser);

private:
	IBanServer *m_pServer = nullptr;

	bool IssuerMayBan(const CNetRange *pCover) const;
	void DropCovered(const CNetRange *pCover, const char *pReason);
};

#endif
