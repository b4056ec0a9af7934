#include "gamecontext.h"

#include "player.h"

#include <base/str.h>

// The vote option list and forced results are still to come: until then the
// vote commands are known to the console and change nothing.

void CGameContext::RegisterVoteCommands()
{
	m_pConsole->Register("add_vote", "s[name] r[command]", CMDFLAG_SERVER | CMDFLAG_LINE_ARGUMENT, ConAddVote, this, "Add a voting option");
	m_pConsole->Register("remove_vote", "s[name]", CMDFLAG_SERVER, ConRemoveVote, this, "remove a voting option");
	m_pConsole->Register("clear_votes", "", CMDFLAG_SERVER, ConClearVotes, this, "Clears the voting options");
	m_pConsole->Register("vote", "r['yes'|'no']", CMDFLAG_SERVER, ConVote, this, "Force a vote to yes/no");
}

void CGameContext::ConAddVote(IConsole::IResult *, void *)
{
}

void CGameContext::ConRemoveVote(IConsole::IResult *, void *)
{
}

void CGameContext::ConClearVotes(IConsole::IResult *, void *)
{
}

void CGameContext::ConVote(IConsole::IResult *, void *)
{
}

// What every Sv_VoteSet of a running vote carries.
int CGameContext::VoteSecondsLeft() const
{
	if(m_VoteCloseTime == 0 || m_VoteCloseTime == -1)
		return 0;
	const int64_t Seconds = (m_VoteCloseTime - m_pServer->Time()) / time_ticks_per_second();
	return Seconds < 0 ? 0 : Seconds > MAX_VOTE_SECONDS ? MAX_VOTE_SECONDS : (int)Seconds;
}

void CGameContext::AbortVoteOnLeave(int ClientID)
{
	if(!VoteRunning() || ClientID != m_VoteVictim)
		return;
	// A ban vote goes on unless the ban is in place already.
	if(str_starts_with(m_aVoteCommand, "kick ") || str_starts_with(m_aVoteCommand, "set_team ") ||
		(str_starts_with(m_aVoteCommand, "ban ") && m_pServer->IsClientBanned(ClientID)))
		m_VoteCloseTime = -1;
}

void CGameContext::AbortVoteOnSpectate(int ClientID)
{
	if(!VoteRunning() || ClientID != m_VoteVictim || !IsClientSpectator(ClientID))
		return;
	if(str_starts_with(m_aVoteCommand, "set_team "))
		m_VoteCloseTime = -1;
}
