#ifndef ENGINE_SERVER_REGISTER_H
#define ENGINE_SERVER_REGISTER_H

#include <engine/console.h>
#include <engine/masterserver.h>
#include <engine/shared/network_server.h>

// Announces the server to the master server that lists the fewest servers,
// sends it heartbeats and follows its verdict on whether clients can reach
// the server. Stepped once per loop pass; idle while sv_register is 0.
class CRegister
{
public:
	enum
	{
		REGISTERSTATE_START = 0,
		REGISTERSTATE_UPDATE_ADDRS, // waiting for the address look-ups
		REGISTERSTATE_QUERY_COUNT, // asking the masters how many servers they list
		REGISTERSTATE_HEARTBEAT, // waiting for the chosen master's verdict
		REGISTERSTATE_REGISTERED,
		REGISTERSTATE_ERROR, // no master, or clients cannot reach the server
	};

	void Init(CNetServer *pNetServer, IMasterServer *pMasterServer, IConsole *pConsole);
	// The clock of every rule of the machine; time_ticks unless set.
	void SetTimeSource(TIME_SOURCE pfnNow) { m_pfnNow = pfnNow; }
	// Nettype: the families of the server's socket, which the look-ups resolve.
	void Update(int Nettype);
	// True when the connectionless packet was a master's registration message.
	bool ProcessPacket(const CNetChunk *pPacket, int ResponseToken);

	int State() const { return m_RegisterState; }

private:
	struct CMasterserverInfo
	{
		NETADDR m_Addr = {};
		int m_Count = 0; // -1 while unknown
		bool m_Valid = false;
		int64_t m_LastSend = 0; // 0: nothing sent yet
	};

	CNetServer *m_pNetServer = nullptr;
	IMasterServer *m_pMasterServer = nullptr;
	IConsole *m_pConsole = nullptr;
	TIME_SOURCE m_pfnNow = time_ticks;

	int m_RegisterState = REGISTERSTATE_START;
	int64_t m_RegisterStateStart = 0;
	// Until the first confirmation of a cycle has been reported.
	bool m_RegisterFirst = true;
	int m_RegisterCount = 0;
	CMasterserverInfo m_aMasterserverInfo[IMasterServer::MAX_MASTERSERVERS];
	int m_RegisteredServer = -1;

	void Print(const char *pText) const;
	void SetState(int State);
	bool StateOlderThan(int64_t Now, int64_t Seconds) const;
	// Nothing sent yet, or the last send lies more than the seconds back.
	static bool IsDue(int64_t Now, int64_t LastSend, int64_t Seconds);
	void Send(const NETADDR *pAddr, const unsigned char *pData, int Size, int Token);
	void SendFwCheckResponse(const NETADDR *pAddr, int Token);
	void SendHeartbeat(const NETADDR *pAddr);
	void SendCountRequest(const NETADDR *pAddr);
	void GotCount(const CNetChunk *pPacket);

	void UpdateAddresses();
	void QueryCounts(int64_t Now);
	void ChooseMaster();
	void Heartbeat(int64_t Now);
	void Registered(int64_t Now);
	bool FromMaster(const NETADDR *pAddr) const;
};

#endif
