#ifndef ENGINE_SHARED_ECON_H
#define ENGINE_SHARED_ECON_H

#include "network_console.h"

#include <engine/console.h>

// The external console: operators log in over TCP with ec_password, then
// every line they send runs as a console command and console output comes
// back to them. It exists only while ec_port and ec_password are both set.
class CEcon
{
public:
	enum
	{
		MAX_AUTH_TRIES = 3,
	};

	CEcon() = default;
	CEcon(const CEcon &) = delete;
	CEcon &operator=(const CEcon &) = delete;
	~CEcon();

	// The clock of the authentication timeout; time_ticks unless set.
	void SetTimeSource(TIME_SOURCE pfnNow) { m_pfnNow = pfnNow; }
	void Init(IConsole *pConsole, INetBan *pNetBan);
	void Update();
	// Sends a line to one authed client, or to all of them with -1.
	void Send(int ClientID, const char *pLine);
	void Shutdown();

	bool IsReady() const { return m_Ready; }

private:
	enum
	{
		CLIENT_EMPTY = 0,
		CLIENT_PENDING, // waiting for the password
		CLIENT_AUTHED,
	};

	struct CClient
	{
		int m_State = CLIENT_EMPTY;
		int64_t m_TimeConnected = 0;
		int m_AuthTries = 0;
	};

	CClient m_aClients[NET_MAX_CONSOLE_CLIENTS];
	IConsole *m_pConsole = nullptr;
	CNetConsole m_NetConsole;
	bool m_Ready = false;
	int m_PrintCBIndex = -1;
	// The slot whose line is running, -1 otherwise.
	int m_UserClientID = -1;
	TIME_SOURCE m_pfnNow = time_ticks;

	void Print(int Level, const char *pText) const;
	bool OpenListener(INetBan *pNetBan);
	void ProcessLine(int ClientID, const char *pLine);
	void CheckPassword(int ClientID, const char *pLine);
	void ExecuteLine(int ClientID, const char *pLine);
	void DropTimedOut();

	static int NewClientCallback(int ClientID, void *pUser);
	static int DelClientCallback(int ClientID, const char *pReason, void *pUser);
	static void SendLineCallback(const char *pLine, void *pUser, bool Highlighted);
	static void ConLogout(IConsole::IResult *pResult, void *pUser);
	static void ConchainEconOutputLevelUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData);
};

#endif
