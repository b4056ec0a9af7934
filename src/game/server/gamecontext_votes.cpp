#include "gamecontext.h"

#include "player.h"

#include <base/net.h>
#include <base/str.h>
#include <base/utf8.h>
#include <engine/shared/config.h>
#include <engine/shared/memheap.h>
#include <engine/shared/packer.h>

// A vote: a client calls it on an option, a kick or a move to the spectators
// and votes yes; the others vote once each; every tick after a change counts
// the votes (one voter per address) until a majority decides or time runs out.

// One node of the option list; its console line follows it in the same allocation.
struct CVoteOption
{
	CVoteOption *m_pNext;
	CVoteOption *m_pPrev;
	char m_aDescription[CGameContext::VOTE_DESC_LENGTH];

	char *Command() { return reinterpret_cast<char *>(this + 1); }
	const char *Command() const { return reinterpret_cast<const char *>(this + 1); }
};

// In 64 bits: no setting overflows it.
static int64_t ClockSeconds(int Seconds)
{
	return (int64_t)Seconds * time_ticks_per_second();
}

// A last tick of 0 is never: it refuses nothing.
static bool IsRecent(int LastTick, int Seconds, int Now)
{
	return LastTick != 0 && (int64_t)LastTick + (int64_t)Seconds * IServer::TICK_SPEED > Now;
}

static bool IsMapCommand(const char *pCommand)
{
	return str_starts_with(pCommand, "sv_map ") || str_starts_with(pCommand, "change_map ") ||
	       str_starts_with(pCommand, "random_map") || str_starts_with(pCommand, "random_unfinished_map");
}

// A server type names a folder in a console line: a plain name only.
static bool IsPlainName(const char *pName)
{
	if(!pName[0])
		return false;
	for(const char *p = pName; *p; p++)
	{
		const char c = *p;
		if(!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
			return false;
	}
	return true;
}

// Options

void CGameContext::RegisterVoteCommands()
{
	m_pConsole->Register("add_vote", "s[name] r[command]", CMDFLAG_SERVER | CMDFLAG_LINE_ARGUMENT, ConAddVote, this, "Add a voting option");
	m_pConsole->Register("remove_vote", "s[name]", CMDFLAG_SERVER, ConRemoveVote, this, "remove a voting option");
	m_pConsole->Register("clear_votes", "", CMDFLAG_SERVER, ConClearVotes, this, "Clears the voting options");
	m_pConsole->Register("vote", "r['yes'|'no']", CMDFLAG_SERVER, ConVote, this, "Force a vote to yes/no");
}

void CGameContext::ConAddVote(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->AddVoteOption(pResult->GetString(0), pResult->GetString(1));
}

void CGameContext::ConRemoveVote(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->RemoveVoteOption(pResult->GetString(0));
}

void CGameContext::ConClearVotes(IConsole::IResult *, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->ClearVoteOptions();
}

void CGameContext::ConVote(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	if(!pThis->VoteRunning())
		return;
	const char *pAnswer = pResult->GetString(0);
	if(str_compare_nocase(pAnswer, "yes") == 0)
		pThis->m_VoteForcedResult = VOTE_FORCED_YES;
	else if(str_compare_nocase(pAnswer, "no") == 0)
		pThis->m_VoteForcedResult = VOTE_FORCED_NO;
	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "forcing vote %s", pAnswer);
	pThis->PrintVotes(aBuf);
}

void CGameContext::PrintVotes(const char *pText) const
{
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "server", pText);
}

void CGameContext::PrintVoteCommand(const char *pText, const char *pCommand) const
{
	char aMasked[2 * VOTE_CMD_LENGTH];
	m_pConsole->MaskSecrets(pCommand, aMasked, sizeof(aMasked));
	char aBuf[sizeof(aMasked) + 2 * VOTE_DESC_LENGTH];
	str_format(aBuf, sizeof(aBuf), "%s'%s'", pText, aMasked);
	PrintVotes(aBuf);
}

CVoteOption *CGameContext::FindVoteOption(const char *pDescription) const
{
	for(CVoteOption *pOption = m_pVoteOptionFirst; pOption; pOption = pOption->m_pNext)
		if(str_compare_nocase(pOption->m_aDescription, pDescription) == 0)
			return pOption;
	return nullptr;
}

bool CGameContext::AppendVoteOption(CMemHeap *pHeap, const char *pDescription, const char *pCommand)
{
	const int CommandSize = str_length(pCommand) + 1;
	CVoteOption *pOption = static_cast<CVoteOption *>(pHeap->Allocate(sizeof(CVoteOption) + CommandSize));
	if(!pOption)
		return false;
	pOption->m_pNext = nullptr;
	pOption->m_pPrev = m_pVoteOptionLast;
	str_copy(pOption->m_aDescription, pDescription, sizeof(pOption->m_aDescription));
	str_copy(pOption->Command(), pCommand, CommandSize);
	if(m_pVoteOptionLast)
		m_pVoteOptionLast->m_pNext = pOption;
	else
		m_pVoteOptionFirst = pOption;
	m_pVoteOptionLast = pOption;
	return true;
}

void CGameContext::AddVoteOption(const char *pDescription, const char *pCommand)
{
	if(m_NumVoteOptions == MAX_VOTE_OPTIONS)
	{
		PrintVotes("maximum number of vote options reached");
		return;
	}
	if(!m_pConsole->LineIsValid(pCommand) || str_length(pCommand) >= VOTE_CMD_LENGTH)
	{
		PrintVoteCommand("skipped invalid command ", pCommand);
		return;
	}
	pDescription = str_skip_whitespace(pDescription);
	char aBuf[2 * VOTE_DESC_LENGTH + 64];
	if(!pDescription[0] || str_length(pDescription) >= VOTE_DESC_LENGTH)
	{
		str_format(aBuf, sizeof(aBuf), "skipped invalid option '%s'", pDescription);
		PrintVotes(aBuf);
		return;
	}
	if(FindVoteOption(pDescription))
	{
		str_format(aBuf, sizeof(aBuf), "option '%s' already exists", pDescription);
		PrintVotes(aBuf);
		return;
	}
	if(!AppendVoteOption(m_pVoteOptionHeap.get(), pDescription, pCommand))
		return;
	m_NumVoteOptions++;
	str_format(aBuf, sizeof(aBuf), "added option '%s' ", pDescription);
	PrintVoteCommand(aBuf, pCommand);

	CNetMsg_Sv_VoteOptionAdd Msg;
	Msg.m_pDescription = pDescription;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, -1);
}

void CGameContext::RemoveVoteOption(const char *pDescription)
{
	char aBuf[2 * VOTE_DESC_LENGTH + 64];
	const CVoteOption *pRemoved = FindVoteOption(pDescription);
	if(!pRemoved)
	{
		str_format(aBuf, sizeof(aBuf), "option '%s' does not exist", pDescription);
		PrintVotes(aBuf);
		return;
	}
	CNetMsg_Sv_VoteOptionRemove Msg;
	Msg.m_pDescription = pRemoved->m_aDescription;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, -1);
	m_NumVoteOptions--;
	str_format(aBuf, sizeof(aBuf), "removed option '%s' ", pRemoved->m_aDescription);
	PrintVoteCommand(aBuf, pRemoved->Command());

	// The others move to a new heap in their order; the old one goes with the removed option.
	std::unique_ptr<CMemHeap> pHeap = std::make_unique<CMemHeap>();
	const CVoteOption *pOld = m_pVoteOptionFirst;
	m_pVoteOptionFirst = m_pVoteOptionLast = nullptr;
	for(; pOld; pOld = pOld->m_pNext)
		if(pOld != pRemoved)
			AppendVoteOption(pHeap.get(), pOld->m_aDescription, pOld->Command());
	m_pVoteOptionHeap = std::move(pHeap);
}

void CGameContext::ClearVoteOptions()
{
	PrintVotes("cleared votes");
	const CNetMsg_Sv_VoteClearOptions Msg;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, -1);
	m_pVoteOptionHeap->Reset();
	m_pVoteOptionFirst = m_pVoteOptionLast = nullptr;
	m_NumVoteOptions = 0;
}

// Sv_VoteOptionListAdd: the number of descriptions, then that many descriptions.
void CGameContext::SendVoteOptions(int ClientID) const
{
	const CVoteOption *pOption = m_pVoteOptionFirst;
	while(pOption)
	{
		const CVoteOption *pFirst = pOption;
		int Num = 0;
		for(; pOption && Num < VOTE_OPTIONS_PER_MSG; pOption = pOption->m_pNext)
			Num++;
		CMsgPacker Packer(NETMSGTYPE_SV_VOTEOPTIONLISTADD, false);
		Packer.AddInt(Num);
		for(const CVoteOption *pAdd = pFirst; pAdd != pOption; pAdd = pAdd->m_pNext)
			Packer.AddString(pAdd->m_aDescription, VOTE_DESC_LENGTH);
		m_pServer->SendMsg(&Packer, IServer::MSGFLAG_VITAL, ClientID);
	}
}

// Vote messages

int CGameContext::VoteSecondsLeftAt(int64_t Now) const
{
	if(!VoteRunning())
		return 0;
	const int64_t Seconds = (m_VoteCloseTime - Now) / time_ticks_per_second();
	return Seconds < 0 ? 0 : Seconds > MAX_VOTE_SECONDS ? MAX_VOTE_SECONDS : (int)Seconds;
}

// What every Sv_VoteSet of a running vote carries.
int CGameContext::VoteSecondsLeft() const
{
	return VoteSecondsLeftAt(m_pServer->Time());
}

void CGameContext::SendVoteSet(int CreatorID, int Type, int Seconds, const char *pDescription, const char *pReason, int ClientID) const
{
	CNetMsg_Sv_VoteSet Msg;
	Msg.m_ClientID = CreatorID;
	Msg.m_Type = Type;
	Msg.m_Timeout = Seconds;
	Msg.m_pDescription = pDescription;
	Msg.m_pReason = pReason;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, ClientID);
}

void CGameContext::SendVoteSetToClient(int Type, int ClientID) const
{
	const bool Running = VoteRunning();
	SendVoteSet(m_VoteCreator, Type, VoteSecondsLeft(), Running ? m_aVoteDescription : "", Running ? m_aVoteReason : "", ClientID);
}

void CGameContext::SendVoteSetToAll(int Type, const char *pDescription, const char *pReason) const
{
	SendVoteSet(-1, Type, 0, pDescription, pReason, -1);
}

void CGameContext::SendVoteStatus(int ClientID, int Total, int Yes, int No) const
{
	CNetMsg_Sv_VoteStatus Msg;
	Msg.m_Yes = Yes;
	Msg.m_No = No;
	Msg.m_Pass = Total - Yes - No;
	Msg.m_Total = Total;
	m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL, ClientID);
}

// Starting and ending

void CGameContext::OpenVote(const char *pDescription, const char *pCommand, const char *pReason)
{
	// One reading of the clock, so the announcement gives the whole time.
	const int64_t Now = m_pServer->Time();
	m_VoteCloseTime = Now + ClockSeconds(VOTE_OPEN_SECONDS);
	m_VoteCreatorCancelUntil = Now + ClockSeconds(VOTE_CANCEL_SECONDS);
	str_copy(m_aVoteDescription, pDescription, sizeof(m_aVoteDescription));
	str_copy(m_aVoteCommand, pCommand, sizeof(m_aVoteCommand));
	// The reason comes from a peer and goes to every client: cut at a whole character.
	str_copy_truncated(m_aVoteReason, sizeof(m_aVoteReason), pReason, utf8_fit(pReason, sizeof(m_aVoteReason) - 1));
	SendVoteSet(m_VoteCreator, m_VoteType, VoteSecondsLeftAt(Now), m_aVoteDescription, m_aVoteReason, -1);
	m_VoteRecount = true;
}

void CGameContext::StartVote(const char *pDescription, const char *pCommand, const char *pReason)
{
	if(VoteRunning())
		return;
	m_VoteForcedResult = VOTE_FORCED_NONE;
	for(CPlayer *pPlayer : m_apPlayers)
	{
		if(!pPlayer)
			continue;
		pPlayer->m_Vote = 0;
		pPlayer->m_VotePos = 0;
	}
	OpenVote(pDescription, pCommand, pReason);
}

// The caller has a player and no vote runs. The creator is set first, so that
// the announcement names it.
void CGameContext::OpenVoteOfClient(int ClientID, int Type, int Victim, const char *pDescription, const char *pCommand, const char *pReason)
{
	m_VoteCreator = ClientID;
	m_VoteType = Type;
	m_VoteVictim = Victim;
	StartVote(pDescription, pCommand, pReason);
	CPlayer *pPlayer = m_apPlayers[ClientID];
	pPlayer->m_Vote = 1;
	m_VoteOrderCounter = 1;
	pPlayer->m_VotePos = 1;
	pPlayer->m_LastVoteCall = m_pServer->Tick();
}

void CGameContext::StartVoteByClient(int ClientID, const char *pDescription, const char *pCommand, const char *pReason, const char *pChatText)
{
	if(VoteRunning() || !HasPlayer(ClientID))
		return;
	SendChat(-1, CHAT_ALL, -1, pChatText);
	OpenVoteOfClient(ClientID, VOTE_OPTION, -1, pDescription, pCommand, pReason);
}

void CGameContext::EndVote(int Type, bool Forced)
{
	m_VoteCloseTime = 0;
	m_VoteCreatorCancelUntil = 0;
	if(Forced)
		m_VoteCreator = -1;
	SendVoteSetToClient(Type, -1);
}

void CGameContext::ForceVoteAsAuthed(bool Yes)
{
	const char *pAnswer = Yes ? "yes" : "no";
	m_VoteForcedResult = Yes ? VOTE_FORCED_AUTHED_YES : VOTE_FORCED_AUTHED_NO;
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), "authorized player forced vote %s", pAnswer);
	SendChatToClient(-1, aBuf);
	str_format(aBuf, sizeof(aBuf), "forcing vote %s", pAnswer);
	PrintVotes(aBuf);
}

// The vote as issuer runs a passed vote's command; a caller, a forced one.
void CGameContext::RunVoteCommand(int IssuerID, const char *pCommand)
{
	m_pServer->SetRconCID(IssuerID);
	m_pConsole->ExecuteLine(pCommand, -1, true);
	m_pServer->SetRconCID(IServer::RCON_CID_SERV);
}

// Aborts

void CGameContext::AbortVoteOnLeave(int ClientID)
{
	if(!VoteRunning() || ClientID != m_VoteVictim)
		return;
	// A ban vote goes on unless the ban is in place already.
	if(str_starts_with(m_aVoteCommand, "kick ") || str_starts_with(m_aVoteCommand, "set_team ") ||
		(str_starts_with(m_aVoteCommand, "ban ") && m_pServer->IsClientBanned(ClientID)))
		m_VoteCloseTime = -1;
}

void CGameContext::AbortVoteOnTeamChange(int ClientID)
{
	if(!VoteRunning() || ClientID != m_VoteVictim)
		return;
	if(str_starts_with(m_aVoteCommand, "set_team "))
		m_VoteCloseTime = -1;
}

void CGameContext::AbortVoteOnSpectate(int ClientID)
{
	if(IsClientSpectator(ClientID))
		AbortVoteOnTeamChange(ClientID);
}

// Calling

bool CGameContext::MayCallVote(CPlayer *pPlayer)
{
	const int Now = m_pServer->Tick();
	if(g_Config.m_SvSpamprotection && (IsRecent(pPlayer->m_LastVoteTry, 3, Now) || IsRecent(pPlayer->m_LastVoteCall, 60, Now)))
		return false;
	if(pPlayer->GetTeam() == -1 || VoteRunning())
		return false;
	pPlayer->m_LastVoteTry = Now;
	return true;
}

void CGameContext::OnCallVoteMessage(const CNetMsg_Cl_CallVote *pMsg, int ClientID)
{
	if(!HasPlayer(ClientID))
		return;
	const bool Forced = pMsg->m_Force != 0;
	if(Forced ? m_pServer->GetAuthedState(ClientID) == IServer::AUTHED_NO : !MayCallVote(m_apPlayers[ClientID]))
		return;
	const char *pReason = pMsg->m_pReason[0] ? pMsg->m_pReason : "No reason given";
	char aDescription[VOTE_DESC_LENGTH] = "";
	char aCommand[VOTE_CMD_LENGTH] = "";
	// Text reads as client 0, as the clients send numbers.
	const int Victim = str_to_int(pMsg->m_pValue);
	int Type = VOTE_NONE;
	if(str_compare_nocase(pMsg->m_pType, "option") == 0)
		Type = CallOptionVote(ClientID, pMsg->m_pValue, pReason, Forced, aDescription, aCommand);
	else if(str_compare_nocase(pMsg->m_pType, "kick") == 0)
		Type = CallKickVote(ClientID, Victim, Forced, aDescription, aCommand);
	else if(str_compare_nocase(pMsg->m_pType, "spectate") == 0)
		Type = CallSpectateVote(ClientID, Victim, pReason, Forced, aDescription, aCommand);
	if(Type != VOTE_NONE)
		OpenVoteOfClient(ClientID, Type, Type == VOTE_OPTION ? -1 : Victim, aDescription, aCommand, pReason);
}

int CGameContext::CallOptionVote(int ClientID, const char *pValue, const char *pReason, bool Forced, char *pDescription, char *pCommand)
{
	const CVoteOption *pOption = FindVoteOption(pValue);
	if(!pOption)
		return VOTE_NONE;
	const int64_t Now = m_pServer->Time();
	const int64_t DelayEnd = m_LastMapVoteTime + ClockSeconds(g_Config.m_SvVoteMapDelay);
	if(m_pServer->GetAuthedState(ClientID) == IServer::AUTHED_NO && IsMapCommand(pOption->Command()) &&
		m_LastMapVoteTime != 0 && Now < DelayEnd)
	{
		const int64_t Freq = time_ticks_per_second();
		char aBuf[128];
		str_format(aBuf, sizeof(aBuf), "There's a %d second delay between map-votes, please wait %d seconds.",
			g_Config.m_SvVoteMapDelay, (int)(DelayEnd / Freq - Now / Freq));
		SendChatToClient(ClientID, aBuf);
		return VOTE_NONE;
	}
	str_copy(pDescription, pOption->m_aDescription, VOTE_DESC_LENGTH);
	str_copy(pCommand, pOption->Command(), VOTE_CMD_LENGTH);
	if(Forced)
	{
		RunVoteCommand(ClientID, pCommand);
		SendVoteSetToAll(VOTE_OPTION, pDescription, pReason);
		return VOTE_NONE;
	}
	m_LastMapVoteTime = Now;
	return VOTE_OPTION;
}

static void FormatVictim(char *pDescription, int Victim, const char *pName)
{
	str_format(pDescription, CGameContext::VOTE_DESC_LENGTH, "%2d: %s", Victim, pName);
}

int CGameContext::CallKickVote(int ClientID, int Victim, bool Forced, char *pDescription, char *pCommand)
{
	if(!g_Config.m_SvVoteKick || !HasPlayer(Victim) || Victim == ClientID || m_pServer->GetAuthedState(Victim) != IServer::AUTHED_NO)
		return VOTE_NONE;
	// Without an address (not in the game yet) the ban line would name a client id instead.
	char aAddr[NETADDR_MAXSTRSIZE] = "";
	m_pServer->GetClientAddrString(Victim, aAddr, sizeof(aAddr));
	if(!aAddr[0])
		return VOTE_NONE;
	FormatVictim(pDescription, Victim, m_pServer->ClientName(Victim));
	if(g_Config.m_SvVoteKickBantime)
		str_format(pCommand, VOTE_CMD_LENGTH, "ban %s %d Banned by vote", aAddr, g_Config.m_SvVoteKickBantime);
	else
		str_format(pCommand, VOTE_CMD_LENGTH, "kick %d Kicked by vote", Victim);
	if(Forced)
	{
		RunVoteCommand(ClientID, pCommand);
		return VOTE_NONE;
	}
	if(!KickVoteHasEnoughPlayers(ClientID))
	{
		char aBuf[64];
		str_format(aBuf, sizeof(aBuf), "Kick voting requires %d players", g_Config.m_SvVoteKickMin);
		SendChatToClient(ClientID, aBuf);
		return VOTE_NONE;
	}
	return VOTE_KICK;
}

// Players racing in team 0 are counted once per address.
bool CGameContext::KickVoteHasEnoughPlayers(int ClientID) const
{
	if(!g_Config.m_SvVoteKickMin || RaceTeamOf(ClientID) != 0)
		return true;
	char aaAddr[MAX_CLIENTS][NETADDR_MAXSTRSIZE] = {};
	bool aCounted[MAX_CLIENTS] = {};
	int Num = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(!IsClientPlayer(i) || RaceTeamOf(i) != 0)
			continue;
		m_pServer->GetClientAddrString(i, aaAddr[i], sizeof(aaAddr[i]));
		bool Seen = false;
		for(int j = 0; j < i && !Seen; j++)
			Seen = aCounted[j] && str_compare(aaAddr[i], aaAddr[j]) == 0;
		aCounted[i] = true;
		Num += !Seen;
	}
	return Num >= g_Config.m_SvVoteKickMin;
}

int CGameContext::CallSpectateVote(int ClientID, int Victim, const char *pReason, bool Forced, char *pDescription, char *pCommand)
{
	if(!g_Config.m_SvVoteSpectate || !IsClientPlayer(Victim) || Victim == ClientID)
		return VOTE_NONE;
	FormatVictim(pDescription, Victim, m_pServer->ClientName(Victim));
	str_format(pCommand, VOTE_CMD_LENGTH, "set_team %d -1 %d", Victim, g_Config.m_SvVoteSpectateRejoindelay);
	if(Forced)
	{
		RunVoteCommand(ClientID, pCommand);
		SendVoteSetToAll(VOTE_SPECTATE, pDescription, pReason);
		return VOTE_NONE;
	}
	return VOTE_SPECTATE;
}

// Voting

void CGameContext::OnVoteMessage(const CNetMsg_Cl_Vote *pMsg, int ClientID)
{
	if(!HasPlayer(ClientID) || !VoteRunning())
		return;
	CPlayer *pPlayer = m_apPlayers[ClientID];
	if(pPlayer->m_Vote != 0)
	{
		// A vote is never changed; its creator may only take it back early.
		if(ClientID == m_VoteCreator && pMsg->m_Vote == -1 && m_pServer->Time() <= m_VoteCreatorCancelUntil)
			m_VoteCloseTime = -1;
		return;
	}
	if(pMsg->m_Vote == 0)
		return;
	pPlayer->m_Vote = pMsg->m_Vote;
	m_VoteOrderCounter++;
	pPlayer->m_VotePos = m_VoteOrderCounter;
	m_VoteRecount = true;
}

// Counting

// One voter per address: the earliest vote among its clients counts, a
// spectator's too, but only where a player of that address is in the game.
void CGameContext::CountVotes(int *pTotal, int *pYes, int *pNo) const
{
	char aaAddr[MAX_CLIENTS][NETADDR_MAXSTRSIZE] = {};
	bool aMarked[MAX_CLIENTS] = {};
	for(int i = 0; i < MAX_CLIENTS; i++)
		if(m_apPlayers[i])
			m_pServer->GetClientAddrString(i, aaAddr[i], sizeof(aaAddr[i]));
	*pTotal = *pYes = *pNo = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(!IsClientPlayer(i) || aMarked[i])
			continue;
		int Vote = m_apPlayers[i]->m_Vote;
		int Pos = m_apPlayers[i]->m_VotePos;
		for(int j = i + 1; j < MAX_CLIENTS; j++)
		{
			const CPlayer *pOther = m_apPlayers[j];
			if(!pOther || aMarked[j] || str_compare(aaAddr[i], aaAddr[j]) != 0)
				continue;
			aMarked[j] = true;
			if(pOther->m_Vote != 0 && (Vote == 0 || pOther->m_VotePos < Pos))
			{
				Vote = pOther->m_Vote;
				Pos = pOther->m_VotePos;
			}
		}
		(*pTotal)++;
		*pYes += Vote > 0;
		*pNo += Vote < 0;
	}
}

// A command that fails still counts as passed.
void CGameContext::PassVote()
{
	RunVoteCommand(IServer::RCON_CID_VOTE, m_aVoteCommand);
	// After a passed vote its creator may call the next at once.
	if(HasPlayer(m_VoteCreator))
		m_apPlayers[m_VoteCreator]->m_LastVoteCall = 0;
	EndVote(VOTE_END_PASS, m_VoteForcedResult == VOTE_FORCED_YES);
}

void CGameContext::TickVote()
{
	if(m_VoteCloseTime == 0)
		return;
	if(m_VoteCloseTime == -1)
	{
		EndVote(VOTE_END_ABORT, false);
		return;
	}
	int Total = 0;
	int Yes = 0;
	int No = 0;
	if(m_VoteRecount)
		CountVotes(&Total, &Yes, &No);
	if(m_VoteForcedResult == VOTE_FORCED_YES || (m_VoteRecount && Yes > Total / 2))
		PassVote();
	else if(m_VoteForcedResult == VOTE_FORCED_NO)
		EndVote(VOTE_END_FAIL, true);
	else if((m_VoteRecount && No >= (Total + 1) / 2) || m_pServer->Time() > m_VoteCloseTime)
		EndVote(VOTE_END_FAIL, false);
	else if(m_VoteRecount)
	{
		m_VoteRecount = false;
		SendVoteStatus(-1, Total, Yes, No);
	}
}

// The back end's names go into a console line run as the vote: the server type
// must be a plain name and the map name stands escaped in quotes.
void CGameContext::TickMapVote()
{
	if(!m_pMapVoteResult || !m_pMapVoteResult->m_Done)
		return;
	const std::shared_ptr<CMapVoteResult> pResult = std::move(m_pMapVoteResult);
	char aBuf[512];
	if(!IsPlainName(pResult->m_aServer))
	{
		str_format(aBuf, sizeof(aBuf), "map vote refused: invalid server type '%s'", pResult->m_aServer);
		str_sanitize_control(aBuf);
		PrintVotes(aBuf);
		return;
	}
	m_LastMapVoteTime = m_pServer->Time();
	char aMap[2 * sizeof(pResult->m_aMap)];
	EscapeText(aMap, sizeof(aMap), pResult->m_aMap);
	char aCommand[VOTE_CMD_LENGTH];
	str_format(aCommand, sizeof(aCommand), "sv_reset_file types/%s/flexreset.cfg; change_map \"%s\"", pResult->m_aServer, aMap);
	str_format(aBuf, sizeof(aBuf), "'%s' called vote to change server option '%s' (%s)",
		m_pServer->ClientName(pResult->m_ClientID), pResult->m_aMap, "/map");
	StartVoteByClient(pResult->m_ClientID, pResult->m_aMap, aCommand, "/map", aBuf);
}
