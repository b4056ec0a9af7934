/*
 * Takes a client's slot from connection to departure and routes what the client sends in between.
 * Connecting fills the slot, the first start info marks its player ready, entering exchanges
 * client infos with the others, and dropping announces a client that was in the game before its
 * player is deleted. Inputs and messages pass the shared validator before they reach a player or a
 * handler, yet the history can record messages and direct inputs that fail there. The state shared
 * throughout is m_apPlayers, where null means an empty slot.
 */
#include "gamecontext.h"

#include "player.h"

#include <base/bytes.h>
#include <base/str.h>
#include <engine/shared/config.h>

// A client's slot: no player → (connected) player → (start info) ready to
// enter → (entered) in the game → (dropped) no player.

void CGameContext::ConnectClient(int ClientID, bool Dummy, bool AsSpectator)
{
	// Looked up before the slot is touched: a dummy about to be replaced still counts, so the tick
	// is set only if all slots were empty.
	bool AnyPlayer = false;
	for(const CPlayer *pPlayer : m_apPlayers)
		AnyPlayer = AnyPlayer || pPlayer;
	if(!AnyPlayer)
		m_FirstJoinTick = m_pServer->Tick();
	if(m_apPlayers[ClientID])
	{
		// Only a dummy may be pushed out of a taken slot. ClientDropped deletes it and nulls the
		// pointer, which would otherwise be overwritten below and leak.
		dbg_assert(m_apPlayers[ClientID]->IsDummy(), "invalid clientID");
		ClientDropped(ClientID, "removing dummy");
	}
	m_apPlayers[ClientID] = new(ClientID) CPlayer(this, ClientID, Dummy, AsSpectator);
	if(Dummy)
		return;

	// A client joining in the middle of a vote missed its start, so it is sent now.
	if(VoteRunning())
		SendVoteSetToClient(m_VoteType, ClientID);
	SendMotd(ClientID);
	SendServerSettings(ClientID);
}

// With the mode on, the slot must hold a player, which is why ClientDropped asks before its
// delete.
bool CGameContext::IsSilentSpectator(int ClientID) const
{
	return g_Config.m_SvSilentSpectatorMode && m_apPlayers[ClientID]->GetTeam() == -1;
}

void CGameContext::SendClientInfo(int InfoClientID, int ToClientID, bool Local, bool Silent) const
{
	const CPlayer *pPlayer = m_apPlayers[InfoClientID];
	CNetMsg_Sv_ClientInfo Msg;
	Msg.m_ClientID = InfoClientID;
	Msg.m_Local = Local;
	Msg.m_Team = pPlayer->GetTeam();
	Msg.m_pName = m_pServer->ClientName(InfoClientID);
	Msg.m_pClan = m_pServer->ClientClan(InfoClientID);
	Msg.m_Country = m_pServer->ClientCountry(InfoClientID);
	for(int Part = 0; Part < CPlayer::NUM_SKIN_PARTS; Part++)
	{
		Msg.m_apSkinPartNames[Part] = pPlayer->m_aaSkinPartNames[Part];
		Msg.m_aUseCustomColors[Part] = pPlayer->m_aUseCustomColors[Part];
		Msg.m_aSkinPartColors[Part] = pPlayer->m_aSkinPartColors[Part];
	}
	Msg.m_Silent = Silent;
	// Kept out of the demo, which gets its own message from ClientEntered.
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NORECORD, ToClientID);
}

void CGameContext::ClientEntered(int ClientID)
{
	CPlayer *pPlayer = m_apPlayers[ClientID];
	pPlayer->RequestRespawn(false);
	float BestTime = 0.0f;
	if(m_pScore)
	{
		CPlayerScoreData &Score = m_pScore->m_aClientScores[ClientID];
		// Score refers to the slot's entry, so clearing it first keeps the previous client's times
		// from surviving when the load brings nothing.
		Score = CPlayerScoreData();
		m_pScore->LoadScore(ClientID);
		Score.m_EnterBestRaceTime = Score.m_BestRaceTime;
		BestTime = Score.m_BestRaceTime;
	}
	pPlayer->SetScoreFromBestTime(BestTime);
	m_VoteRecount = true;

	const bool Silent = IsSilentSpectator(ClientID);
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(i == ClientID || !m_apPlayers[i])
			continue;
		// Three cases: a client in the game and the new one are told about each other; a dummy is
		// described to the new one but is sent nothing; a client still connecting is skipped both
		// ways and catches up through its own ClientEntered.
		const bool Ingame = m_pServer->ClientIngame(i);
		if(!Ingame && !m_apPlayers[i]->IsDummy())
			continue;
		if(Ingame)
			SendClientInfo(ClientID, i, false, Silent);
		SendClientInfo(i, ClientID, false, false);
	}
	// The loop skips the client's own slot, so its own info, the only one marked local, is sent
	// here.
	SendClientInfo(ClientID, ClientID, true, Silent);

	if(m_pServer->IsDemoRecording())
	{
		CNetMsg_De_ClientEnter Msg;
		Msg.m_pName = m_pServer->ClientName(ClientID);
		Msg.m_ClientID = ClientID;
		Msg.m_Team = pPlayer->GetTeam();
		// MSGFLAG_NOSEND keeps this off the network, so it ends up in the demo alone.
		m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_NOSEND, -1);
	}
	m_pController->SendGameInfo(ClientID);
}

// Safe to call for an empty slot, where it does nothing. The order matters: the player must stay
// in its slot until the leave messages are built, since IsSilentSpectator reads it there.
void CGameContext::ClientDropped(int ClientID, const char *pReason)
{
	CPlayer *pPlayer = m_apPlayers[ClientID];
	if(!pPlayer)
		return;
	pPlayer->Disconnect();
	AbortVoteOnLeave(ClientID);
	// A client that never entered was not announced by ClientEntered, so it leaves without a
	// message.
	if(m_pServer->ClientIngame(ClientID))
	{
		if(m_pServer->IsDemoRecording())
		{
			CNetMsg_De_ClientLeave Msg;
			Msg.m_pName = m_pServer->ClientName(ClientID);
			Msg.m_ClientID = ClientID;
			Msg.m_pReason = pReason;
			m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_NOSEND, -1);
		}
		CNetMsg_Sv_ClientDrop Msg;
		Msg.m_ClientID = ClientID;
		Msg.m_pReason = pReason;
		Msg.m_Silent = IsSilentSpectator(ClientID);
		m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NORECORD, -1);
	}
	delete pPlayer;
	m_apPlayers[ClientID] = nullptr;
	// A vote is counted over the players present, so the tally has to be redone, as after an
	// entry.
	m_VoteRecount = true;
}

bool CGameContext::IsClientReady(int ClientID) const
{
	return HasPlayer(ClientID) && m_apPlayers[ClientID]->m_IsReadyToEnter;
}

bool CGameContext::IsClientPlayer(int ClientID) const
{
	return HasPlayer(ClientID) && m_apPlayers[ClientID]->GetTeam() != -1;
}

// Not the opposite of IsClientPlayer: for an empty slot both are false.
bool CGameContext::IsClientSpectator(int ClientID) const
{
	return HasPlayer(ClientID) && m_apPlayers[ClientID]->GetTeam() == -1;
}

// On false, pPos is left as it was, so the caller must check the result before using it.
bool CGameContext::PlayerViewPos(int ClientID, vec2 *pPos) const
{
	if(!HasPlayer(ClientID))
		return false;
	*pPos = m_apPlayers[ClientID]->m_ViewPos;
	return true;
}

// Inputs

// The server's words of an input, as the little-endian object the validator reads.
static void InputBytes(const int *pInput, unsigned char (&aBytes)[sizeof(CNetObj_PlayerInput)])
{
	// The input must hold a full object's worth of words. Word 1 with the value 0x01020304 fills
	// bytes 4 to 7 with 04 03 02 01.
	for(size_t i = 0; i < sizeof(CNetObj_PlayerInput) / 4; i++)
		bytes_le32_put(&aBytes[i * 4], (uint32_t)pInput[i]);
}

void CGameContext::LogInputFailure(const char *pOutcome, int FailuresBefore)
{
	// An unchanged count means the validator noted no new failure, so its field name would belong
	// to an earlier one.
	if(!g_Config.m_Debug || m_Validator.NumFailures() == FailuresBefore)
		return;
	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "NETOBJTYPE_PLAYERINPUT %s on '%s'", pOutcome, m_Validator.FailedFieldName());
	m_pConsole->Print(IConsole::PRINTLEVEL_DEBUG, "server", aBuf);
}

void CGameContext::ClientDirectInput(int ClientID, const int *pInput)
{
	unsigned char aBytes[sizeof(CNetObj_PlayerInput)];
	InputBytes(pInput, aBytes);
	CNetObj_PlayerInput Input;
	// Read ahead of the validation because the history below needs the object whatever the
	// outcome.
	Input.Read(aBytes);
	const int FailuresBefore = m_Validator.NumFailures();
	if(m_Validator.ValidateObject(NETOBJTYPE_PLAYERINPUT, aBytes, sizeof(aBytes)) != 0)
		LogInputFailure("failed", FailuresBefore);
	else if(m_apPlayers[ClientID])
		m_apPlayers[ClientID]->DirectInput(&Input);
	// Recorded valid or not; the player may be gone by now.
	if(m_HistoryActive)
		m_History.RecordPlayerInput(ClientID, &Input);
}

void CGameContext::ClientPredictedInput(int ClientID, const int *pInput)
{
	// A paused world ignores predicted input altogether, while ClientDirectInput has no such
	// check.
	if(m_World.m_Paused)
		return;
	unsigned char aBytes[sizeof(CNetObj_PlayerInput)];
	InputBytes(pInput, aBytes);
	const int FailuresBefore = m_Validator.NumFailures();
	if(m_Validator.ValidateObject(NETOBJTYPE_PLAYERINPUT, aBytes, sizeof(aBytes)) != 0)
	{
		LogInputFailure("corrected", FailuresBefore);
		return;
	}
	CNetObj_PlayerInput Input;
	Input.Read(aBytes);
	if(m_apPlayers[ClientID])
		m_apPlayers[ClientID]->PredictedInput(&Input);
}

// Messages

void CGameContext::HandleMessage(int MsgID, CUnpacker *pUnpacker, int ClientID)
{
	void *pRawMsg = m_Validator.UnpackMessage(MsgID, pUnpacker);
	// The history keeps the message as it came, id first, also when it is refused.
	if(m_HistoryActive && CNetProtocolValidator::IsMessageRecordable(MsgID))
		m_History.RecordPlayerMessage(ClientID, pUnpacker->Buffer(), pUnpacker->BufferSize());
	if(!pRawMsg)
	{
		if(g_Config.m_Debug)
		{
			char aBuf[256];
			str_format(aBuf, sizeof(aBuf), "dropped weird message '%s' (%d), failed on '%s'",
				CNetProtocolValidator::MessageName(MsgID), MsgID, m_Validator.FailedFieldName());
			m_pConsole->Print(IConsole::PRINTLEVEL_DEBUG, "server", aBuf);
		}
		return;
	}
	// Before entering, start info is the only message acted on; others are dropped without a log
	// line.
	if(m_pServer->ClientIngame(ClientID))
		HandleIngameMessage(MsgID, pRawMsg, ClientID);
	else if(MsgID == NETMSGTYPE_CL_STARTINFO)
		OnStartInfo(static_cast<const CNetMsg_Cl_StartInfo *>(pRawMsg), ClientID);
}

void CGameContext::OnStartInfo(const CNetMsg_Cl_StartInfo *pMsg, int ClientID)
{
	CPlayer *pPlayer = m_apPlayers[ClientID];
	// Start info counts once per player: after the first, m_IsReadyToEnter is set and repeats
	// change nothing.
	if(!pPlayer || pPlayer->m_IsReadyToEnter)
		return;
	pPlayer->m_LastChangeInfo = m_pServer->Tick();
	m_pServer->SetClientName(ClientID, pMsg->m_pName);
	m_pServer->SetClientClan(ClientID, pMsg->m_pClan);
	m_pServer->SetClientCountry(ClientID, pMsg->m_Country);
	pPlayer->SetSkin(pMsg->m_apSkinPartNames, pMsg->m_aUseCustomColors, pMsg->m_aSkinPartColors);

	// Empties the client's list first, so the options sent next do not add to old ones.
	const CNetMsg_Sv_VoteClearOptions ClearOptions;
	m_pServer->SendPackMsg(&ClearOptions, IServer::MSGFLAG_VITAL, ClientID);
	SendVoteOptions(ClientID);
	SendTuning(ClientID, 0);
	pPlayer->m_IsReadyToEnter = true;
	// Sent last, after the options and the tuning, and flushed so that it does not wait for
	// further traffic.
	const CNetMsg_Sv_ReadyToEnter Ready;
	m_pServer->SendPackMsg(&Ready, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_FLUSH, ClientID);
}
