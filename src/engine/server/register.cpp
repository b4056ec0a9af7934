// The registration's connectionless messages, each behind an 8-byte magic
// (four 0xFF bytes and four letters); counts and ports are big-endian:
//   "cou2"                  server -> master   how many servers do you list?
//   "siz2" <count:u16>      master -> server
//   "bea2" <port:u16>       server -> master   heartbeat: sv_external_port, else sv_port
//   "fw??"                  master -> server   reachability probe
//   "fw!!"                  server -> master   answer to the probe
//   "fwok"                  master -> server   clients can reach the server
//   "fwer"                  master -> server   clients can not reach the server

#include "register.h"

#include <base/bytes.h>
#include <engine/shared/config.h>

namespace {
enum
{
	MAGIC_SIZE = 8,
	// Seconds of the machine's rules.
	COUNT_REQUEST_INTERVAL = 1,
	COUNT_WAIT = 3,
	HEARTBEAT_INTERVAL = 15,
	VERDICT_WAIT = 60,
	ERROR_WAIT = 60,
	REGISTERED_WAIT = 1,
	// Confirmations before a cycle starts over with fresh look-ups.
	MAX_REGISTER_COUNT = 120,
};

const unsigned char COUNT_REQUEST[MAGIC_SIZE] = {255, 255, 255, 255, 'c', 'o', 'u', '2'};
const unsigned char COUNT_ANSWER[MAGIC_SIZE] = {255, 255, 255, 255, 's', 'i', 'z', '2'};
const unsigned char HEARTBEAT[MAGIC_SIZE] = {255, 255, 255, 255, 'b', 'e', 'a', '2'};
const unsigned char FW_CHECK[MAGIC_SIZE] = {255, 255, 255, 255, 'f', 'w', '?', '?'};
const unsigned char FW_RESPONSE[MAGIC_SIZE] = {255, 255, 255, 255, 'f', 'w', '!', '!'};
const unsigned char FW_OK[MAGIC_SIZE] = {255, 255, 255, 255, 'f', 'w', 'o', 'k'};
const unsigned char FW_ERROR[MAGIC_SIZE] = {255, 255, 255, 255, 'f', 'w', 'e', 'r'};

bool IsMessage(const CNetChunk *pPacket, const unsigned char *pMagic, int Size)
{
	return pPacket->m_DataSize == Size && mem_compare(pPacket->m_pData, pMagic, MAGIC_SIZE) == 0;
}
} // namespace

void CRegister::Init(CNetServer *pNetServer, IMasterServer *pMasterServer, IConsole *pConsole)
{
	m_pNetServer = pNetServer;
	m_pMasterServer = pMasterServer;
	m_pConsole = pConsole;
}

void CRegister::Print(const char *pText) const
{
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "register", pText);
}

void CRegister::SetState(int State)
{
	m_RegisterState = State;
	m_RegisterStateStart = m_pfnNow();
}

bool CRegister::StateOlderThan(int64_t Now, int64_t Seconds) const
{
	return m_RegisterStateStart + Seconds * time_ticks_per_second() < Now;
}

bool CRegister::IsDue(int64_t Now, int64_t LastSend, int64_t Seconds)
{
	return LastSend == 0 || LastSend + Seconds * time_ticks_per_second() < Now;
}

// Sending

void CRegister::Send(const NETADDR *pAddr, const unsigned char *pData, int Size, int Token)
{
	CNetChunk Packet = {};
	Packet.m_ClientID = -1;
	Packet.m_Address = *pAddr;
	Packet.m_Flags = NETSENDFLAG_CONNLESS;
	Packet.m_DataSize = Size;
	Packet.m_pData = pData;
	m_pNetServer->Send(&Packet, Token);
}

void CRegister::SendFwCheckResponse(const NETADDR *pAddr, int Token)
{
	Send(pAddr, FW_RESPONSE, sizeof(FW_RESPONSE), Token);
}

void CRegister::SendHeartbeat(const NETADDR *pAddr)
{
	unsigned char aData[MAGIC_SIZE + 2];
	mem_copy(aData, HEARTBEAT, MAGIC_SIZE);
	const int Port = g_Config.m_SvExternalPort ? g_Config.m_SvExternalPort : g_Config.m_SvPort;
	bytes_be16_put(aData + MAGIC_SIZE, (uint16_t)Port);
	// Without a known token the network's token cache fetches the master's first.
	Send(pAddr, aData, sizeof(aData), NET_TOKEN_NONE);
}

void CRegister::SendCountRequest(const NETADDR *pAddr)
{
	Send(pAddr, COUNT_REQUEST, sizeof(COUNT_REQUEST), NET_TOKEN_NONE);
}

// The machine

void CRegister::Update(int Nettype)
{
	// A server run without the program entry has no master list.
	if(!g_Config.m_SvRegister || !m_pMasterServer)
		return;
	m_pMasterServer->Update();
	const int64_t Now = m_pfnNow();
	switch(m_RegisterState)
	{
	case REGISTERSTATE_START:
		m_RegisterCount = 0;
		m_RegisterFirst = true;
		SetState(REGISTERSTATE_UPDATE_ADDRS);
		m_pMasterServer->RefreshAddresses(Nettype);
		Print("refreshing ip addresses");
		break;
	case REGISTERSTATE_UPDATE_ADDRS:
		UpdateAddresses();
		break;
	case REGISTERSTATE_QUERY_COUNT:
		QueryCounts(Now);
		break;
	case REGISTERSTATE_HEARTBEAT:
		Heartbeat(Now);
		break;
	case REGISTERSTATE_REGISTERED:
		Registered(Now);
		break;
	case REGISTERSTATE_ERROR:
		if(StateOlderThan(Now, ERROR_WAIT))
			SetState(REGISTERSTATE_START);
		break;
	}
}

void CRegister::UpdateAddresses()
{
	m_RegisteredServer = -1;
	if(m_pMasterServer->IsRefreshing())
		return;
	for(int i = 0; i < IMasterServer::MAX_MASTERSERVERS; i++)
	{
		CMasterserverInfo &Info = m_aMasterserverInfo[i];
		Info.m_Valid = m_pMasterServer->IsValid(i);
		// Counts of invalid masters are known: there is nothing to wait for.
		Info.m_Count = Info.m_Valid ? -1 : 0;
		if(!Info.m_Valid)
			continue;
		Info.m_Addr = m_pMasterServer->GetAddr(i);
		Info.m_LastSend = 0;
	}
	Print("fetching server counts");
	SetState(REGISTERSTATE_QUERY_COUNT);
}

void CRegister::QueryCounts(int64_t Now)
{
	bool Pending = false;
	for(CMasterserverInfo &Info : m_aMasterserverInfo)
	{
		if(!Info.m_Valid || Info.m_Count != -1)
			continue;
		Pending = true;
		if(IsDue(Now, Info.m_LastSend, COUNT_REQUEST_INTERVAL))
		{
			Info.m_LastSend = Now;
			SendCountRequest(&Info.m_Addr);
		}
	}
	if(Pending && !StateOlderThan(Now, COUNT_WAIT))
		return;
	ChooseMaster();
}

void CRegister::ChooseMaster()
{
	int Best = -1;
	for(int i = 0; i < IMasterServer::MAX_MASTERSERVERS; i++)
	{
		const CMasterserverInfo &Info = m_aMasterserverInfo[i];
		// On equal counts the first master wins.
		if(Info.m_Valid && Info.m_Count != -1 && (Best == -1 || Info.m_Count < m_aMasterserverInfo[Best].m_Count))
			Best = i;
	}
	m_RegisteredServer = Best;
	if(Best == -1)
	{
		Print("WARNING: No master servers. Retrying in 60 seconds");
		SetState(REGISTERSTATE_ERROR);
		return;
	}
	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "chose '%s' as master, sending heartbeats", m_pMasterServer->GetName(Best));
	Print(aBuf);
	m_aMasterserverInfo[Best].m_LastSend = 0;
	SetState(REGISTERSTATE_HEARTBEAT);
}

void CRegister::Heartbeat(int64_t Now)
{
	// A verdict that came before any master was chosen leaves none to beat to.
	if(m_RegisteredServer == -1)
	{
		SetState(REGISTERSTATE_START);
		return;
	}
	CMasterserverInfo &Info = m_aMasterserverInfo[m_RegisteredServer];
	if(IsDue(Now, Info.m_LastSend, HEARTBEAT_INTERVAL))
	{
		Info.m_LastSend = Now;
		SendHeartbeat(&Info.m_Addr);
	}
	if(StateOlderThan(Now, VERDICT_WAIT))
	{
		Print("WARNING: Master server is not responding, switching master");
		SetState(REGISTERSTATE_START);
	}
}

void CRegister::Registered(int64_t Now)
{
	if(m_RegisterFirst)
		Print("server registered");
	m_RegisterFirst = false;
	if(!StateOlderThan(Now, REGISTERED_WAIT))
		return;
	if(m_RegisterCount == MAX_REGISTER_COUNT)
	{
		SetState(REGISTERSTATE_START);
		return;
	}
	m_RegisterCount++;
	SetState(REGISTERSTATE_HEARTBEAT);
}

// Received messages

bool CRegister::FromMaster(const NETADDR *pAddr) const
{
	NETADDR Sender = *pAddr;
	Sender.port = 0;
	for(const CMasterserverInfo &Info : m_aMasterserverInfo)
	{
		NETADDR Master = Info.m_Addr;
		Master.port = 0;
		if(net_addr_compare(&Sender, &Master) == 0)
			return true;
	}
	return false;
}

void CRegister::GotCount(const CNetChunk *pPacket)
{
	// Only the master's own port counts: another program on its host is no master.
	for(CMasterserverInfo &Info : m_aMasterserverInfo)
	{
		if(net_addr_compare(&Info.m_Addr, &pPacket->m_Address) == 0)
		{
			Info.m_Count = bytes_be16_get((const unsigned char *)pPacket->m_pData + MAGIC_SIZE);
			return;
		}
	}
}

bool CRegister::ProcessPacket(const CNetChunk *pPacket, int ResponseToken)
{
	if(!FromMaster(&pPacket->m_Address))
		return false;

	if(IsMessage(pPacket, FW_CHECK, MAGIC_SIZE))
	{
		SendFwCheckResponse(&pPacket->m_Address, ResponseToken);
		return true;
	}
	if(IsMessage(pPacket, FW_OK, MAGIC_SIZE))
	{
		if(m_RegisterFirst && m_RegisterState != REGISTERSTATE_REGISTERED)
			Print("no firewall/nat problems detected");
		SetState(REGISTERSTATE_REGISTERED);
		m_pNetServer->TokenCache()->AddToken(&pPacket->m_Address, ResponseToken, 0);
		return true;
	}
	if(IsMessage(pPacket, FW_ERROR, MAGIC_SIZE))
	{
		Print("ERROR: the master server reports that clients can not connect to this server.");
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "ERROR: configure your firewall/nat to let through udp on port %d.", g_Config.m_SvPort);
		Print(aBuf);
		SetState(REGISTERSTATE_ERROR);
		return true;
	}
	if(IsMessage(pPacket, COUNT_ANSWER, MAGIC_SIZE + 2))
	{
		GotCount(pPacket);
		return true;
	}
	return false;
}
