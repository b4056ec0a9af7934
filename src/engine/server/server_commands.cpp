/*
 * Registers the server's console commands, loads maps and starts demo recordings. The static Con*
 * callbacks get the server back from the user pointer given at registration, then act at once or
 * set a flag. The Conchain* callbacks run the wrapped command first and then carry its effect into
 * the running server. LoadMap fills the current map's name, bytes and checksum, which StartRecord
 * writes into each demo, so a map has to be loaded before a recording starts.
 */
#include "server.h"

#include <base/system.h>
#include <engine/shared/config.h>
#include <engine/shared/filecollection.h>

void CServer::RegisterCommands()
{
	// These pointers come first because the registrations below go through m_pConsole and the
	// later calls need the storage and the game server.
	m_pConsole = Kernel()->RequestInterface<IConsole>("console");
	m_pGameServer = Kernel()->RequestInterface<IGameServer>("gameserver");
	m_pMap = Kernel()->RequestInterface<IEngineMap>("enginemap");
	m_pStorage = Kernel()->RequestInterface<IStorage>("storage");

	m_pConsole->Register("kick", "i?r", CMDFLAG_SERVER, ConKick, this, "Kick player with specified id for any reason");
	m_pConsole->Register("status", "", CMDFLAG_SERVER, ConStatus, this, "List players");
	m_pConsole->Register("shutdown", "", CMDFLAG_SERVER, ConShutdown, this, "Shut down");
	m_pConsole->Register("logout", "", CMDFLAG_SERVER, ConLogout, this, "Logout of rcon");
	m_pConsole->Register("record", "?s", CMDFLAG_SERVER | CMDFLAG_STORE, ConRecord, this, "Record to a file");
	m_pConsole->Register("stoprecord", "", CMDFLAG_SERVER, ConStopRecord, this, "Stop recording");
	m_pConsole->Register("reload", "", CMDFLAG_SERVER, ConReload, this, "Reload the map");

	// The name and the password share a callback because both show in the server info, the
	// password just as a flag.
	m_pConsole->Chain("sv_name", ConchainServerInfoUpdate, this);
	m_pConsole->Chain("password", ConchainServerInfoUpdate, this);
	m_pConsole->Chain("sv_max_clients_per_ip", ConchainMaxClientsPerIpUpdate, this);
	m_pConsole->Chain("access_command", ConchainModCommandUpdate, this);
	m_pConsole->Chain("console_output_level", ConchainConsoleOutputLevelUpdate, this);
	m_pConsole->Chain("sv_rcon_password", ConchainRconPasswordSet, this);

	// The server's ban takes client ids too, so it replaces the list's own.
	m_ServerBan.InitServerBan(m_pConsole, m_pStorage, this);
	// The user pointer here is the ban object, not the server, so ConBanExt must cast it to that
	// type.
	m_pConsole->Register("ban", "s?ir", CMDFLAG_SERVER | CMDFLAG_STORE, CServerBan::ConBanExt, &m_ServerBan,
		"Ban player with ip/client id for x minutes for any reason");

	m_pGameServer->ConsoleInit();
}

void CServer::ConKick(IConsole::IResult *pResult, void *pUser)
{
	CServer *pThis = static_cast<CServer *>(pUser);
	// The reason is optional: "kick 3" has one argument and gets the fixed text, "kick 3 spam"
	// gives "Kicked (spam)".
	if(pResult->NumArguments() < 2)
	{
		pThis->Kick(pResult->GetInteger(0), "Kicked by console");
		return;
	}
	char aReason[128];
	str_format(aReason, sizeof(aReason), "Kicked (%s)", pResult->GetString(1));
	pThis->Kick(pResult->GetInteger(0), aReason);
}

void CServer::ConStatus(IConsole::IResult *, void *pUser)
{
	CServer *pThis = static_cast<CServer *>(pUser);
	// Indexed by m_Authed, so the order must match the values of the login levels, with no login
	// first.
	static const char *const s_apAuthNames[] = {"", "(Mod)", "(Admin)"};
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(pThis->IsEmpty(i))
			continue;
		const CClient &Client = pThis->m_aClients[i];
		char aAddr[NETADDR_MAXSTRSIZE];
		net_addr_to_text(pThis->m_NetServer.ClientAddr(i), aAddr, sizeof(aAddr), 1);
		char aBuf[256];
		if(Client.m_State == STATE_INGAME)
			str_format(aBuf, sizeof(aBuf), "id=%d addr=%s client=%x name='%s' score=%d %s", i, aAddr, Client.m_Version,
				Client.m_aName, Client.m_Score, s_apAuthNames[Client.m_Authed]);
		else
			str_format(aBuf, sizeof(aBuf), "id=%d addr=%s connecting", i, aAddr);
		pThis->Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
	}
}

void CServer::ConShutdown(IConsole::IResult *, void *pUser)
{
	// Clearing the flag lets this callback return normally; nothing is torn down here.
	static_cast<CServer *>(pUser)->m_RunServer = false;
}

void CServer::ConLogout(IConsole::IResult *, void *pUser)
{
	CServer *pThis = static_cast<CServer *>(pUser);
	// Only a client's own rcon line logs out; the local and external consoles have no login.
	const int ClientID = pThis->m_RconClientID;
	if(ClientID >= 0 && ClientID < MAX_CLIENTS && !pThis->IsEmpty(ClientID))
		pThis->LogoutRconClient();
}

void CServer::ConRecord(IConsole::IResult *pResult, void *pUser)
{
	CServer *pThis = static_cast<CServer *>(pUser);
	// "demos/" and ".demo" take 11 bytes and the terminator one, which leaves 116 for the name
	// given.
	char aFilename[128];
	if(pResult->NumArguments() == 0)
	{
		char aTime[20];
		time_format_now_for_filename(aTime, sizeof(aTime));
		str_format(aFilename, sizeof(aFilename), "demos/demo_%s.demo", aTime);
	}
	else if(str_format(aFilename, sizeof(aFilename), "demos/%s.demo", pResult->GetString(0)) < 0)
	{
		// Cut, the name could be that of another file.
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "Unable to open 'demos/%s.demo' for recording", pResult->GetString(0));
		pThis->m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "demo_recorder", aBuf);
		return;
	}
	pThis->StartRecord(aFilename);
}

void CServer::ConStopRecord(IConsole::IResult *, void *pUser)
{
	static_cast<CServer *>(pUser)->m_DemoRecorder.Stop();
}

void CServer::ConReload(IConsole::IResult *, void *pUser)
{
	// Just a request: LoadMap is not called from inside the console callback.
	static_cast<CServer *>(pUser)->m_MapReload = true;
}

void CServer::ConchainMaxClientsPerIpUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	// The wrapped command has to run first, since it stores the new value in g_Config, which is
	// read below. Without arguments the command changes nothing, so nothing is passed on.
	pfnCallback(pResult, pCallbackUserData);
	if(pResult->NumArguments())
		static_cast<CServer *>(pUserData)->m_NetServer.SetMaxClientsPerIp(g_Config.m_SvMaxClientsPerIp);
}

void CServer::ConchainConsoleOutputLevelUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
	CServer *pThis = static_cast<CServer *>(pUserData);
	// The level is taken from the argument itself, not from g_Config.
	if(pResult->NumArguments() == 1)
		pThis->m_pConsole->SetPrintOutputLevel(pThis->m_PrintCBIndex, pResult->GetInteger(0));
}

void CServer::ConchainRconPasswordSet(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	pfnCallback(pResult, pCallbackUserData);
	// An empty password counts as set: the operator chose to have none.
	if(pResult->NumArguments())
		static_cast<CServer *>(pUserData)->m_RconPasswordSet = true;
}

// Map loading

// The whole file, or false.
static bool server_read_file(IStorage *pStorage, const char *pPath, std::vector<unsigned char> *pvData)
{
	IOFILE File = pStorage->OpenFile(pPath, IOFLAG_READ, IStorage::TYPE_ALL);
	if(!File)
		return false;
	const int64_t Length = io_length(File);
	// Checked before the resize, where a negative length would turn into a huge size. The upper
	// bound also keeps the casts to unsigned lossless, here and in StartRecord.
	bool Read = Length >= 0 && Length <= INT32_MAX;
	if(Read)
	{
		pvData->resize(Length);
		// A short read counts as failure and leaves partial data in the vector, which the caller
		// must drop. An empty file succeeds with zero bytes.
		Read = io_read(File, pvData->data(), (unsigned)Length) == (unsigned)Length;
	}
	io_close(File);
	return Read;
}

bool CServer::LoadMap(const char *pMapName)
{
	char aPath[MAP_PATH_SIZE];
	str_format(aPath, sizeof(aPath), "maps/%s.map", pMapName);
	// The buffer is passed with its size, so the call can change the path; the steps below use
	// aPath as it comes back.
	m_pGameServer->ImportMapSettings(aPath, sizeof(aPath));

	if(!m_MapChecker.ReadAndValidateMap(m_pStorage, aPath, IStorage::TYPE_ALL))
	{
		m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "mapchecker", "invalid standard map");
		return false;
	}
	// Everything of the old map stays until the new one is read and loaded whole.
	std::vector<unsigned char> vData;
	// The file is read twice: once as raw bytes to embed in demos, once by the map object for use.
	if(!server_read_file(m_pStorage, aPath, &vData) || !m_pMap->Load(aPath, m_pStorage))
		return false;

	// A running demo carries the old map's name and data, so it ends before those change. Coming
	// after the failure returns, this leaves a recording running when the new map is refused.
	m_DemoRecorder.Stop();
	m_IDPool.TimeoutIds();
	m_CurrentMapSha256 = m_pMap->Sha256();
	m_CurrentMapCrc = m_pMap->Crc();
	char aSha256[SHA256_MAXSTRSIZE];
	sha256_to_hex(&m_CurrentMapSha256, aSha256, sizeof(aSha256));
	// The longer line adds 11 characters of text and 64 hex digits to the path, 75 in all, well
	// within the extra 128.
	char aBuf[MAP_PATH_SIZE + 128];
	str_format(aBuf, sizeof(aBuf), "%s sha256 is %s", aPath, aSha256);
	Print(IConsole::PRINTLEVEL_DETAIL, aBuf);
	str_format(aBuf, sizeof(aBuf), "%s crc is %08x", aPath, m_CurrentMapCrc);
	Print(IConsole::PRINTLEVEL_DETAIL, aBuf);
	str_copy(m_aCurrentMap, pMapName, sizeof(m_aCurrentMap));
	// Swapping avoids copying the map; the old bytes are freed with vData on return.
	m_vCurrentMapData.swap(vData);
	return true;
}

// Demos

void CServer::StartRecord(const char *pFilename)
{
	m_DemoRecorder.Start(m_pStorage, m_pConsole, pFilename, m_pGameServer->NetVersionString(), m_aCurrentMap,
		m_vCurrentMapData.data(), (unsigned)m_vCurrentMapData.size(), m_CurrentMapCrc, "server");
}

void CServer::StartAutoDemoRecord()
{
	// There is one recorder, so this also ends a recording started with the record command.
	m_DemoRecorder.Stop();
	char aTime[20];
	time_format_now_for_filename(aTime, sizeof(aTime));
	char aFilename[128];
	str_format(aFilename, sizeof(aFilename), "demos/%s_%s.demo", "auto/autorecord", aTime);
	StartRecord(aFilename);
	if(g_Config.m_SvAutoDemoMax)
	{
		// Listing the folder deletes the oldest demos beyond the maximum.
		CFileCollection AutoDemos;
		// Folder and prefix must match the file name built above, or old recordings would not be
		// found. A maximum of 0 skips this and keeps them all.
		AutoDemos.Init(m_pStorage, "demos/auto", "autorecord", ".demo", g_Config.m_SvAutoDemoMax);
	}
}

void CServer::HandleAutoDemoRecord()
{
	if(g_Config.m_SvAutoDemoRecord)
		StartAutoDemoRecord();
}
