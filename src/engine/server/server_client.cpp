/*
 * Handles what clients send, from their first message to remote console commands, and sends back
 * the replies. ProcessClientPacket splits system messages from game messages; the system handlers
 * then check and advance the client's state in its slot, so a message that comes at the wrong
 * stage is ignored. Inputs are stored by tick for RunTicks to play later. A console login sets the
 * client's level and a pointer into the command list, which UpdateClientRconCommands works off
 * over later passes. Output of the console returns through SendRconLineAuthed, filtered by the
 * level that OnRconCommand sets while a line runs.
 */
#include "server.h"

#include <base/bytes.h>
#include <base/system.h>
#include <engine/shared/config.h>
#include <engine/shared/protocol.h>

#include <algorithm>

// Client messages, the remote console and the map download. The messages and
// their fields are drawn in engine/shared/protocol.h. The handshake runs
//   INFO -> MAP_CHANGE, REQUEST_MAP_DATA -> MAP_DATA..., READY -> CON_READY, ENTERGAME
// and the remote console
//   RCON_AUTH -> RCON_AUTH_ON + RCON_LINE, then RCON_CMD_ADD... over the next passes
//   RCON_CMD -> RCON_LINE... (the console's output)

static const char *const SERVER_RCON_TRIES_REASON = "Too many remote console authentication tries";

// Administrators run every command, moderators those opened to them.
static int server_console_access_level(int AuthLevel)
{
	// Every level but admin maps to moderator, even AUTHED_NO, so callers must rule out clients
	// without a login first.
	return AuthLevel == IServer::AUTHED_ADMIN ? IConsole::ACCESSLEVEL_ADMIN : IConsole::ACCESSLEVEL_MODERATOR;
}

// Dispatch

void CServer::ProcessClientPacket(CNetChunk *pPacket)
{
	const int ClientID = pPacket->m_ClientID;
	CUnpacker Unpacker;
	Unpacker.Reset(pPacket->m_pData, pPacket->m_DataSize);
	int MsgID;
	bool System;
	CUuid Uuid;
	// The reader writes its whole answer, message id included, over this one.
	CMsgPacker Answer(0, true);
	const int Result = UnpackMessageId(&MsgID, &System, &Uuid, &Unpacker, &Answer, g_Config.m_Debug);
	if(Result == UNPACKMESSAGE_ERROR)
		return;
	if(Result == UNPACKMESSAGE_ANSWER)
		SendMsg(&Answer, MSGFLAG_VITAL, ClientID);

	// Game messages need a vital chunk and a client the game knows. After a map change the state
	// falls back to connecting, so late messages meant for the old map end here without a reply.
	if(System)
		ProcessSystemMessage(MsgID, &Unpacker, pPacket);
	else if((pPacket->m_Flags & NETSENDFLAG_VITAL) && m_aClients[ClientID].m_State >= STATE_READY)
		m_pGameServer->HandleMessage(MsgID, &Unpacker, ClientID);
}

void CServer::ProcessSystemMessage(int MsgID, CUnpacker *pUnpacker, const CNetChunk *pPacket)
{
	const int ClientID = pPacket->m_ClientID;
	// Inputs and pings may be lost, a newer one follows; everything else must arrive.
	if(!(pPacket->m_Flags & NETSENDFLAG_VITAL) && MsgID != NETMSG_INPUT && MsgID != NETMSG_PING)
		return;
	// The handlers check the client's state themselves; nothing here stops a message that comes
	// too early or twice.
	switch(MsgID)
	{
	case NETMSG_INFO: OnInfo(ClientID, pUnpacker); break;
	case NETMSG_REQUEST_MAP_DATA: OnRequestMapData(ClientID); break;
	case NETMSG_READY: OnReady(ClientID); break;
	case NETMSG_ENTERGAME: OnEnterGame(ClientID); break;
	case NETMSG_INPUT: OnInput(ClientID, pUnpacker); break;
	case NETMSG_RCON_CMD: OnRconCommand(ClientID, pUnpacker); break;
	case NETMSG_RCON_AUTH: OnRconAuth(ClientID, pUnpacker); break;
	case NETMSG_PING: SendSystemMessage(NETMSG_PING_REPLY, 0, ClientID); break;
	default: LogStrangeMessage(MsgID, pPacket); break;
	}
}

void CServer::LogStrangeMessage(int MsgID, const CNetChunk *pPacket) const
{
	if(!g_Config.m_Debug)
		return;
	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "strange message ClientID=%d msg=%d data_size=%d", pPacket->m_ClientID, MsgID, pPacket->m_DataSize);
	Print(IConsole::PRINTLEVEL_DEBUG, aBuf);
	// The dump is limited to the first 32 bytes, whatever the size of the packet.
	str_hex_bytes(aBuf, sizeof(aBuf), pPacket->m_pData, std::min(pPacket->m_DataSize, 32));
	Print(IConsole::PRINTLEVEL_DEBUG, aBuf);
}

// Handshake and map download

void CServer::OnInfo(int ClientID, CUnpacker *pUnpacker)
{
	CClient &Client = m_aClients[ClientID];
	// A second info cannot start the handshake again.
	if(Client.m_State != STATE_AUTH)
		return;
	const char *pVersion = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	// The version is compared before anything else is read, since the fields that follow are only
	// known to have this layout when both sides speak the same version.
	if(str_compare(pVersion, m_pGameServer->NetVersionString()) != 0)
	{
		char aReason[256];
		str_format(aReason, sizeof(aReason), "Wrong version. Server is running '%s' and client '%s'", m_pGameServer->NetVersionString(), pVersion);
		m_NetServer.Drop(ClientID, aReason);
		return;
	}
	const char *pPassword = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	// An empty server password lets everyone in. The comparison takes constant time, so its
	// duration does not tell how much of a guess was right.
	if(g_Config.m_Password[0] && !str_equal_const_time(g_Config.m_Password, pPassword))
	{
		m_NetServer.Drop(ClientID, "Wrong password");
		return;
	}
	Client.m_Version = pUnpacker->GetInt();
	// From here on map requests and READY are accepted, and another INFO is refused.
	Client.m_State = STATE_CONNECTING;
	SendMap(ClientID);
}

void CServer::SendMap(int ClientID)
{
	char aMapName[MAP_NAME_SIZE];
	int MapSize;
	SHA256_SUM Sha256;
	unsigned Crc;
	GetMapInfo(aMapName, sizeof(aMapName), &MapSize, &Sha256, &Crc);
	// Tells the client which map to load and how it will arrive: the total size, the chunks per
	// request and the bytes per chunk let it work out when to ask again and when it is done. The
	// checksums identify the exact file.
	CMsgPacker Msg(NETMSG_MAP_CHANGE, true);
	Msg.AddString(aMapName);
	Msg.AddInt((int)Crc);
	Msg.AddInt(MapSize);
	Msg.AddInt(m_MapChunksPerRequest);
	Msg.AddInt(MAP_CHUNK_SIZE);
	Msg.AddRaw(Sha256.data, sizeof(Sha256.data));
	SendMsg(&Msg, MSGFLAG_VITAL | MSGFLAG_FLUSH, ClientID);
}

// Each request goes on where the last one ended; after the last chunk it sends nothing.
void CServer::OnRequestMapData(int ClientID)
{
	CClient &Client = m_aClients[ClientID];
	if(Client.m_State != STATE_CONNECTING && Client.m_State != STATE_CONNECTING_AS_SPEC)
		return;
	// Offsets are worked out in 64 bits so that the product of chunk number and chunk size cannot
	// overflow.
	const int64_t MapSize = (int64_t)m_vCurrentMapData.size();
	for(int i = 0; i < m_MapChunksPerRequest && Client.m_MapChunk >= 0; i++)
	{
		const int Chunk = Client.m_MapChunk;
		const int64_t Offset = (int64_t)Chunk * MAP_CHUNK_SIZE;
		int Size = MAP_CHUNK_SIZE;
		// The comparison is strict, so a map of exactly two chunks ends with chunk 1 at full size
		// and no empty chunk follows. With two and a half chunks, 0 and 1 go out whole, chunk 2
		// carries the remaining half, and -1 then ends the download.
		if(Offset + MAP_CHUNK_SIZE < MapSize)
			Client.m_MapChunk++;
		else
		{
			Size = (int)(MapSize - Offset);
			Client.m_MapChunk = -1;
		}
		CMsgPacker Msg(NETMSG_MAP_DATA, true);
		Msg.AddRaw(m_vCurrentMapData.data() + Offset, Size);
		SendMsg(&Msg, MSGFLAG_VITAL | MSGFLAG_FLUSH, ClientID);
		if(g_Config.m_Debug)
		{
			char aBuf[64];
			str_format(aBuf, sizeof(aBuf), "sending chunk %d with size %d", Chunk, Size);
			Print(IConsole::PRINTLEVEL_DEBUG, aBuf);
		}
	}
}

// "<step>. ClientID=<id> addr=<address with port>"
void CServer::PrintClientStep(int Level, const char *pStep, int ClientID) const
{
	char aAddr[NETADDR_MAXSTRSIZE];
	net_addr_to_text(m_NetServer.ClientAddr(ClientID), aAddr, sizeof(aAddr), 1);
	char aBuf[128];
	str_format(aBuf, sizeof(aBuf), "%s. ClientID=%d addr=%s", pStep, ClientID, aAddr);
	Print(Level, aBuf);
}

void CServer::OnReady(int ClientID)
{
	CClient &Client = m_aClients[ClientID];
	// The download need not be complete, or even begun: a client that already has the map can
	// answer MAP_CHANGE with READY at once.
	if(Client.m_State != STATE_CONNECTING && Client.m_State != STATE_CONNECTING_AS_SPEC)
		return;
	PrintClientStep(IConsole::PRINTLEVEL_DETAIL, "player is ready", ClientID);
	// Has to be read before the next line overwrites the state that holds it.
	const bool AsSpectator = Client.m_State == STATE_CONNECTING_AS_SPEC;
	// The state is raised before the game is called, because setters such as SetClientName ignore
	// clients below STATE_READY.
	Client.m_State = STATE_READY;
	m_pGameServer->ClientConnected(ClientID, AsSpectator);
	SendSystemMessage(NETMSG_CON_READY, MSGFLAG_VITAL | MSGFLAG_FLUSH, ClientID);
}

void CServer::OnEnterGame(int ClientID)
{
	CClient &Client = m_aClients[ClientID];
	// The game can hold a client back. The message is then dropped, not queued, so the client has
	// to send it again.
	if(Client.m_State != STATE_READY || !m_pGameServer->IsClientReady(ClientID))
		return;
	PrintClientStep(IConsole::PRINTLEVEL_STANDARD, "player has entered the game", ClientID);
	// Set before the game is told, so that broadcasts made in ClientEntered reach this client too
	// and ClientName returns its real name.
	Client.m_State = STATE_INGAME;
	SendServerInfo(ClientID);
	m_pGameServer->ClientEntered(ClientID);
}

// Inputs

void CServer::OnInput(int ClientID, CUnpacker *pUnpacker)
{
	// One message does several jobs: it acknowledges a snapshot, asks how early the input came,
	// stores the input for its tick and lets the latency be measured. The fields are read in the
	// order they were sent, so the reads must not be rearranged.
	CClient &Client = m_aClients[ClientID];
	const int64_t Now = m_pfnNow();
	const int64_t TicksPerMs = time_ticks_per_second() / 1000;
	Client.m_LastAckedSnapshot = pUnpacker->GetInt();
	const int IntendedTick = pUnpacker->GetInt();
	const int Size = pUnpacker->GetInt();
	// The limit is 128 * 4 + 3 = 515 bytes, and 515 / 4 is 128 words, just what m_aData holds; 516
	// would give 129. A negative size passes here and counts as no words further down.
	if(pUnpacker->Error() || Size > MAX_INPUT_SIZE * 4 + 3)
		return;
	// The first acknowledged snapshot shows that the client receives them, so it moves to the full
	// rate.
	if(Client.m_LastAckedSnapshot > 0)
		Client.m_SnapRate = SNAPRATE_FULL;

	// Only an input for a later tick than any before gets a timing reply; repeated or overtaken
	// ones would report stale times.
	if(Client.m_LastInputTick < IntendedTick)
	{
		// A peer's tick may lie far off: the time left is worked out in 64 bits.
		const int64_t TimeLeft = (TickStartTime(IntendedTick) - Now) / TicksPerMs;
		// A positive time means the input came early, a negative one that it is late. At 10 ms
		// into tick 100, an input for tick 103 has 3 * 20 - 10 = 50 ms left. The value is clamped
		// because the message carries an int.
		CMsgPacker Msg(NETMSG_INPUTTIMING, true);
		Msg.AddInt(IntendedTick);
		Msg.AddInt((int)std::clamp<int64_t>(TimeLeft, INT32_MIN, INT32_MAX));
		SendMsg(&Msg, 0, ClientID);
		Client.m_LastInputTick = IntendedTick;
	}

	// An input for a tick that has passed is meant for the next one.
	CClient::CInput &Input = Client.m_aInputs[Client.m_CurrentInput];
	// The current tick has already run, so its own number counts as past. At tick 100, an input
	// meant for 98 or 100 is stored for 101, and one for 105 keeps its tick.
	Input.m_GameTick = IntendedTick > m_CurrentGameTick ? IntendedTick : m_CurrentGameTick + 1;
	// RunTicks searches this copy and not the inputs themselves, so both must be written together.
	Client.m_aInputTicks[Client.m_CurrentInput] = Input.m_GameTick;
	const int NumWords = std::max(Size, 0) / 4;
	for(int i = 0; i < NumWords; i++)
		Input.m_aData[i] = pUnpacker->GetInt();

	// This field follows the input words. The client may subtract at most 50 ms from its measured
	// latency, and a negative value counts as 0.
	const int PingCorrection = std::clamp(pUnpacker->GetInt(), 0, 50);
	int64_t TagTime;
	// The storage keeps the time at which the acknowledged snapshot was sent. If that was 80 ms
	// ago and the correction is 20, the latency is 60 ms. When the snapshot is no longer stored,
	// the last latency stays.
	if(Client.m_Snapshots.Get(Client.m_LastAckedSnapshot, &TagTime, nullptr, nullptr) >= 0)
	{
		const int64_t Latency = (Now - TagTime) / TicksPerMs - PingCorrection;
		Client.m_Latency = (int)std::clamp<int64_t>(Latency, 0, INT32_MAX);
	}

	mem_copy(Client.m_LatestInput.m_aData, Input.m_aData, sizeof(Input.m_aData));
	// The ring moves on after every accepted input, and from the 201st on the oldest entry is
	// overwritten.
	Client.m_CurrentInput = (Client.m_CurrentInput + 1) % INPUT_RING_SIZE;
	// The game sees the input twice: here at once, and again in RunTicks when its tick comes.
	if(Client.m_State == STATE_INGAME)
		m_pGameServer->ClientDirectInput(ClientID, Client.m_LatestInput.m_aData);
}

// Remote console

void CServer::SendSystemMessage(int MsgID, int Flags, int ClientID)
{
	// Serves the messages that consist of their id alone.
	CMsgPacker Msg(MsgID, true);
	SendMsg(&Msg, Flags, ClientID);
}

// Console output stays out of demos.
void CServer::SendRconLine(int ClientID, const char *pLine)
{
	CMsgPacker Msg(NETMSG_RCON_LINE, true);
	Msg.AddString(pLine, RCON_LINE_SIZE);
	SendMsg(&Msg, MSGFLAG_VITAL | MSGFLAG_NORECORD, ClientID);
}

void CServer::SendRconCmdAdd(const IConsole::CCommandInfo *pCommand, int ClientID)
{
	// Overlong texts are cut to these limits, which keeps the size of the message bounded however
	// long the help text is.
	CMsgPacker Msg(NETMSG_RCON_CMD_ADD, true);
	Msg.AddString(pCommand->m_pName, RCON_CMD_NAME_SIZE);
	Msg.AddString(pCommand->m_pHelp, RCON_CMD_HELP_SIZE);
	Msg.AddString(pCommand->m_pParams, RCON_CMD_PARAMS_SIZE);
	SendMsg(&Msg, MSGFLAG_VITAL | MSGFLAG_NORECORD, ClientID);
}

void CServer::SendRconCmdRem(const IConsole::CCommandInfo *pCommand, int ClientID)
{
	CMsgPacker Msg(NETMSG_RCON_CMD_REM, true);
	Msg.AddString(pCommand->m_pName, RCON_CMD_REM_NAME_SIZE);
	SendMsg(&Msg, MSGFLAG_VITAL | MSGFLAG_NORECORD, ClientID);
}

void CServer::OnRconAuth(int ClientID, CUnpacker *pUnpacker)
{
	const char *pPassword = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	if(pUnpacker->Error())
		return;
	const char *pAdminPassword = g_Config.m_SvRconPassword;
	const char *pModPassword = g_Config.m_SvRconModPassword;
	// The admin password is tried first, so if both are the same the login gives admin. An empty
	// password switches its level off instead of matching an empty guess.
	if(pAdminPassword[0] && str_equal_const_time(pAdminPassword, pPassword))
		LoginRconClient(ClientID, AUTHED_ADMIN);
	else if(pModPassword[0] && str_equal_const_time(pModPassword, pPassword))
		LoginRconClient(ClientID, AUTHED_MOD);
	else if(!pAdminPassword[0] && !pModPassword[0])
	{
		// Nothing to guess: no try counts, and the note comes once.
		CClient &Client = m_aClients[ClientID];
		if(Client.m_NoRconNote)
			return;
		SendRconLine(ClientID, "No rcon password set on server. Set sv_rcon_password and/or sv_rcon_mod_password to enable the remote console.");
		Client.m_NoRconNote = true;
	}
	else
		FailRconLogin(ClientID);
}

// A client logged in already may log in again, at either level; the tries stay.
void CServer::LoginRconClient(int ClientID, int AuthLevel)
{
	CClient &Client = m_aClients[ClientID];
	const bool Admin = AuthLevel == AUTHED_ADMIN;
	SendSystemMessage(NETMSG_RCON_AUTH_ON, MSGFLAG_VITAL | MSGFLAG_NORECORD, ClientID);
	// The level is set before the game and the console hear of the login, so that both already see
	// the client with its new rights.
	Client.m_Authed = AuthLevel;
	// The commands themselves are sent by UpdateClientRconCommands. A renewed login starts again
	// from the first command of its level.
	Client.m_pRconCmdToSend = m_pConsole->FirstCommandInfo(server_console_access_level(AuthLevel), CMDFLAG_SERVER);
	// Moderators see the maps only when they may change the map.
	const IConsole::CCommandInfo *pMapCommand = m_pConsole->GetCommandInfo("sv_map", CMDFLAG_SERVER, false);
	if(Admin || (pMapCommand && pMapCommand->GetAccessLevel() == IConsole::ACCESSLEVEL_MODERATOR))
		StartMapList(ClientID);
	m_pGameServer->AuthChanged(ClientID, AuthLevel);
	SendRconLine(ClientID, Admin ? "Admin authentication successful. Full remote console access granted." :
				       "Moderator authentication successful. Limited remote console access granted.");
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), "ClientID=%d authed (%s)", ClientID, Admin ? "admin" : "moderator");
	// Outside a running command m_RconAuthLevel is admin, so this line reaches administrators
	// only; a new moderator does not see it.
	Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
}

// No connection passes sv_rcon_max_tries wrong passwords.
void CServer::FailRconLogin(int ClientID)
{
	CClient &Client = m_aClients[ClientID];
	// Zero means unlimited tries, and none are counted.
	if(g_Config.m_SvRconMaxTries == 0)
	{
		SendRconLine(ClientID, "Wrong password.");
		return;
	}
	Client.m_AuthTries++;
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), "Wrong password %d/%d.", Client.m_AuthTries, g_Config.m_SvRconMaxTries);
	SendRconLine(ClientID, aBuf);
	// With a limit of 3, the third wrong password still gets its "3/3" line before the client is
	// banned or dropped.
	if(Client.m_AuthTries < g_Config.m_SvRconMaxTries)
		return;

	if(g_Config.m_SvRconBantime)
	{
		// The ban drops every client of the address, this one with the ban's text.
		const NETADDR Addr = *m_NetServer.ClientAddr(ClientID);
		// Addr is a copy because the ban can empty this very slot while it is still working with
		// the address. Without a ban time the client is only dropped, below.
		m_ServerBan.BanAddr(&Addr, g_Config.m_SvRconBantime * 60, SERVER_RCON_TRIES_REASON);
	}
	// A ban that adds none (loopback, a full list, a ban there already) leaves the client.
	if(!IsEmpty(ClientID))
		m_NetServer.Drop(ClientID, SERVER_RCON_TRIES_REASON);
}

void CServer::OnRconCommand(int ClientID, CUnpacker *pUnpacker)
{
	const char *pLine = pUnpacker->GetString(CUnpacker::SANITIZE);
	// Kept in a local because the line may log its own client out; the rest of the line still runs
	// with the rights it started with.
	const int AuthLevel = m_aClients[ClientID].m_Authed;
	if(pUnpacker->Error() || !utf8_is_valid(pLine) || AuthLevel == AUTHED_NO)
		return;
	// The line came in one chunk.
	char aMasked[CPacker::PACKER_BUFFER_SIZE];
	// The printed line can reach logs and other consoles, so passwords in it are masked first.
	// ExecuteLine gets the original text.
	m_pConsole->MaskSecrets(pLine, aMasked, sizeof(aMasked));
	char aBuf[sizeof(aMasked) + 64];
	str_format(aBuf, sizeof(aBuf), "ClientID=%d rcon='%s'", ClientID, aMasked);
	// Printed before m_RconAuthLevel is lowered, so a moderator's commands are shown to
	// administrators and not to other moderators.
	Print(IConsole::PRINTLEVEL_DETAIL, aBuf);

	// While the line runs, its output reaches only clients of the issuer's level or
	// above, and kicks and bans spare those above it.
	m_RconClientID = ClientID;
	m_RconAuthLevel = AuthLevel;
	{
		// The block ends the scope's life right after the line, which gives the console its former
		// rights back before the ids below are reset.
		const CConsoleRightsScope Rights(m_pConsole, server_console_access_level(AuthLevel), CMDFLAG_SERVER);
		m_pConsole->ExecuteLine(pLine, ClientID);
	}
	// Without this reset, later output and kicks from the server itself would be treated as this
	// client's.
	m_RconClientID = RCON_CID_SERV;
	m_RconAuthLevel = AUTHED_ADMIN;
}

void CServer::SendRconLineAuthed(const char *pLine, void *pUser, bool)
{
	// RunStart registers this function with the server as pUser. The console calls it for the
	// lines it prints.
	CServer *pThis = static_cast<CServer *>(pUser);
	// A line printed while sending would go out in the middle of this one.
	if(pThis->m_RconLineDepth > 0)
		return;
	pThis->m_RconLineDepth++;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		// A line caused by a moderator goes to moderators and administrators; with the level at
		// admin it goes to administrators alone.
		if(pThis->IsEmpty(i) || pThis->m_aClients[i].m_Authed < pThis->m_RconAuthLevel)
			continue;
		if(pThis->m_RconRestrict == -1 || pThis->m_RconRestrict == i)
			pThis->SendRconLine(i, pLine);
	}
	pThis->m_RconLineDepth--;
}

void CServer::UpdateClientRconCommands()
{
	// Tick 13 starts at 13 % 8 = 5 and serves clients 5, 13, 21 and so on. With one tick per pass
	// a client has its turn every 8 ticks, or 160 ms, and gets up to 16 commands each time, about
	// 100 a second.
	for(int i = Tick() % STREAM_CLIENT_GROUPS; i < MaxClients(); i += STREAM_CLIENT_GROUPS)
	{
		CClient &Client = m_aClients[i];
		if(IsEmpty(i) || Client.m_Authed == AUTHED_NO)
			continue;
		const int AccessLevel = server_console_access_level(Client.m_Authed);
		for(int n = 0; n < RCON_CMDS_PER_PASS && Client.m_pRconCmdToSend; n++)
		{
			SendRconCmdAdd(Client.m_pRconCmdToSend, i);
			// The next command is looked up at the client's level, so those it may not run are
			// skipped. A null pointer ends the streaming.
			Client.m_pRconCmdToSend = Client.m_pRconCmdToSend->NextCommandInfo(AccessLevel, CMDFLAG_SERVER);
		}
	}
}

void CServer::LogoutRconClient()
{
	// Works only while a client's own rcon line runs, since that is when m_RconClientID names a
	// slot. The caller has to make sure of it.
	const int ClientID = m_RconClientID;
	CClient &Client = m_aClients[ClientID];
	SendSystemMessage(NETMSG_RCON_AUTH_OFF, MSGFLAG_VITAL | MSGFLAG_NORECORD, ClientID);
	Client.m_Authed = AUTHED_NO;
	Client.m_AuthTries = 0;
	// Both streams stop with the logout; otherwise a later login could start with half a list
	// still pending.
	Client.m_pRconCmdToSend = nullptr;
	Client.m_pMapListEntryToSend = nullptr;
	m_pGameServer->AuthChanged(ClientID, AUTHED_NO);
	// This goes straight to the client and does not depend on its level, so it arrives although
	// the login is gone. The line printed below no longer reaches it.
	SendRconLine(ClientID, "Logout successful.");
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), "ClientID=%d logged out", ClientID);
	Print(IConsole::PRINTLEVEL_STANDARD, aBuf);
}

// Moderators whose streaming has passed the command learn of the change here;
// the others get it, or not, from the streaming.
void CServer::ConchainModCommandUpdate(IConsole::IResult *pResult, void *pUserData, IConsole::FCommandCallback pfnCallback, void *pCallbackUserData)
{
	CServer *pThis = static_cast<CServer *>(pUserData);
	// Only the form with two arguments changes a level. A query or an unknown command just runs
	// the original callback.
	const IConsole::CCommandInfo *pInfo = pResult->NumArguments() == 2 ? pThis->m_pConsole->GetCommandInfo(pResult->GetString(0), CMDFLAG_SERVER, false) : nullptr;
	if(!pInfo)
	{
		pfnCallback(pResult, pCallbackUserData);
		return;
	}
	// The level has to be read before the callback changes it, as pInfo shows only the present
	// one.
	const int OldAccessLevel = pInfo->GetAccessLevel();
	pfnCallback(pResult, pCallbackUserData);
	if(pInfo->GetAccessLevel() == OldAccessLevel)
		return;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CClient &Client = pThis->m_aClients[i];
		if(pThis->IsEmpty(i) || Client.m_Authed != AUTHED_MOD)
			continue;
		// This relies on the commands being streamed in order of name. If "kick" is next, a change
		// to "ban" is announced here, while "kick" and "status" are still to come in the stream. A
		// null pointer means that the whole list has been sent.
		if(Client.m_pRconCmdToSend && str_compare(pInfo->m_pName, Client.m_pRconCmdToSend->m_pName) >= 0)
			continue;
		// The level did change, so if it was admin before, moderators have gained the command;
		// otherwise they have lost it.
		if(OldAccessLevel == IConsole::ACCESSLEVEL_ADMIN)
			pThis->SendRconCmdAdd(pInfo, i);
		else
			pThis->SendRconCmdRem(pInfo, i);
	}
}

// Letters and digits that cannot be mistaken for one another.
static const char gs_aRconPasswordAlphabet[] = "ABCDEFGHKLMNPRSTUVWXYZabcdefghjkmnopqt23456789";
static const int RCON_PASSWORD_ALPHABET_SIZE = sizeof(gs_aRconPasswordAlphabet) - 1;
static const int RCON_PASSWORD_LENGTH = 6;
static_assert(RCON_PASSWORD_ALPHABET_SIZE == 46, "the alphabet has 46 characters");
// 46 * 46 = 2116 pairs cover all 2048 values of 11 bits. The largest, 2047, gives 44 and 23, both
// inside the alphabet; a shorter alphabet could push the quotient past its end.
static_assert(RCON_PASSWORD_ALPHABET_SIZE * RCON_PASSWORD_ALPHABET_SIZE >= 2048, "need at least 2048 possibilities for 2-character sequences");
// The loop writes two characters per round, so an odd length would leave one unset.
static_assert(RCON_PASSWORD_LENGTH % 2 == 0, "need an even password length");

void CServer::GenerateRconPassword()
{
	// Each 11 random bits choose two characters.
	unsigned char aRandom[RCON_PASSWORD_LENGTH];
	secure_random_fill(aRandom, sizeof(aRandom));
	char aPassword[RCON_PASSWORD_LENGTH + 1];
	for(int i = 0; i < RCON_PASSWORD_LENGTH / 2; i++)
	{
		// Two random bytes form a 16-bit number, of which the low 11 bits are kept. A Pick of 100
		// gives 100 / 46 = 2 and 100 % 46 = 8, the characters "C" and "K". Three rounds use up the
		// six random bytes.
		const unsigned Pick = bytes_le16_get(&aRandom[2 * i]) & 0x7FF;
		aPassword[2 * i] = gs_aRconPasswordAlphabet[Pick / RCON_PASSWORD_ALPHABET_SIZE];
		aPassword[2 * i + 1] = gs_aRconPasswordAlphabet[Pick % RCON_PASSWORD_ALPHABET_SIZE];
	}
	aPassword[RCON_PASSWORD_LENGTH] = 0;
	str_copy(g_Config.m_SvRconPassword, aPassword, sizeof(g_Config.m_SvRconPassword));
	// RunStart shows the password on the terminal when this is set.
	m_GeneratedRconPassword = true;
}

void CServer::EnsureRconPassword()
{
	// Has to happen before RunStart, which is the one place that displays a generated password.
	if(!m_RconPasswordSet)
		GenerateRconPassword();
}
