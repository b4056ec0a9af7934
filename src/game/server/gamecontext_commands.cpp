/*
 * Binds the server's console commands to static callbacks. The console hands each callback the
 * pointer given at registration, the game context, and the callback casts it back and passes the
 * work on to the world, the controller, the chat, the players or the score. Numbers typed by an
 * operator are brought into range here before they index a slot or become a tick. Callbacks that
 * need the controller or the score do nothing while it is null.
 */
#include "gamecontext.h"

#include "player.h"

#include <base/str.h>

#include <algorithm>
#include <cstdint>
#include <limits>

// The context registers itself as user data, so it must outlive the console's use of these
// commands. In the parameter strings a question mark makes an argument optional.
void CGameContext::RegisterCommands()
{
	RegisterTuningCommands();
	const int GameFlags = CMDFLAG_SERVER | CMDFLAG_GAME;
	const int StoreFlags = CMDFLAG_SERVER | CMDFLAG_STORE;
	m_pConsole->Register("switch_open", "i[switch]", GameFlags, ConSwitchOpen, this, "Whether a switch is deactivated by default (otherwise activated)");
	m_pConsole->Register("pausegame", "?i[on/off]", StoreFlags, ConPausegame, this, "Pause/unpause game");
	m_pConsole->Register("change_map", "?r[map]", StoreFlags, ConChangeMap, this, "Change map");
	m_pConsole->Register("restart", "?i[seconds]", StoreFlags, ConRestart, this, "Restart in x seconds (0 = abort)");
	m_pConsole->Register("say", "r[message]", CMDFLAG_SERVER, ConSay, this, "Say in chat");
	m_pConsole->Register("broadcast", "r[message]", CMDFLAG_SERVER, ConBroadcast, this, "Broadcast message");
	m_pConsole->Register("set_team", "i[id] i[team-id] ?i[delay in minutes]", CMDFLAG_SERVER, ConSetTeam, this, "Set team of player to team");
	m_pConsole->Register("set_team_all", "i[team-id]", CMDFLAG_SERVER, ConSetTeamAll, this, "Set team of all players to team");
	RegisterVoteCommands();
	m_pConsole->Register("random_map", "?i[stars]", CMDFLAG_SERVER, ConRandomMap, this, "Random map");
	m_pConsole->Register("random_unfinished_map", "?i[stars]", CMDFLAG_SERVER, ConRandomUnfinishedMap, this, "Random unfinished map");
}

// For a map's own settings, which run after the collision was built.
void CGameContext::ConSwitchOpen(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Switch = pResult->GetInteger(0);
	CSwitchState *pSwitchStates = pThis->m_Collision.SwitchStates();
	// A map without switch states or a number out of range is ignored without a message.
	if(!pSwitchStates || Switch < 0 || Switch > pThis->m_Collision.NumSwitchers())
		return;
	// Only the default is written; the switch's current state is not touched here.
	pSwitchStates[Switch].m_Initial = false;
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), "switch %d opened by default", Switch);
	pThis->m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "server", aBuf);
}

// Toggles, whatever the argument says.
void CGameContext::ConPausegame(IConsole::IResult *, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	// While this is set, ClientPredictedInput discards what it gets.
	pThis->m_World.m_Paused = !pThis->m_World.m_Paused;
}

void CGameContext::ConChangeMap(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	if(pThis->m_pController)
		pThis->m_pController->ChangeMap(pResult->GetString(0));
}

// At once, whatever the seconds say.
void CGameContext::ConRestart(IConsole::IResult *, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	if(pThis->m_pController)
		pThis->m_pController->StartRound();
}

void CGameContext::ConSay(IConsole::IResult *pResult, void *pUserData)
{
	// The parameter is registered as the rest of the line, so argument 0 holds the whole message,
	// spaces included.
	static_cast<CGameContext *>(pUserData)->SendChat(-1, CHAT_ALL, -1, pResult->GetString(0));
}

void CGameContext::ConBroadcast(IConsole::IResult *pResult, void *pUserData)
{
	static_cast<CGameContext *>(pUserData)->SendBroadcast(pResult->GetString(0), -1);
}

// Negative is the spectators, positive the game.
static int ConsoleTeam(int Team)
{
	// Only the sign counts: -5 gives -1, 0 stays 0 and 7 gives 1.
	return Team < 0 ? -1 : Team > 0 ? 1 : 0;
}

// The tick Minutes from now, never before now nor past the last tick there is.
static int TickAfterMinutes(int Now, int Minutes, int TickSpeed)
{
	// Widened before multiplying, as at 50 ticks a second 715828 minutes would already overflow an
	// int. With Now 1000 and 2 minutes the result is 1000 + 2 * 60 * 50 = 7000; with -5 minutes it
	// is 1000.
	const int64_t Tick = Now + (int64_t)std::max(Minutes, 0) * 60 * TickSpeed;
	return (int)std::min<int64_t>(Tick, std::numeric_limits<int>::max());
}

void CGameContext::ConSetTeam(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	// An id outside the slots is pulled to the nearest end, -3 to slot 0 for instance, so the
	// index stays inside the array.
	const int ClientID = std::clamp(pResult->GetInteger(0), 0, MAX_CLIENTS - 1);
	CPlayer *pPlayer = pThis->m_apPlayers[ClientID];
	if(!pPlayer)
		return;
	const int GivenTeam = pResult->GetInteger(1);
	const int Team = ConsoleTeam(GivenTeam);
	char aBuf[64];
	// Reports the reduced team, not the typed one: "set_team 3 7" prints team 1.
	str_format(aBuf, sizeof(aBuf), "moved client %d to team %d", ClientID, Team);
	pThis->m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "server", aBuf);

	// The pause is lifted and the change tick stored before SetTeam runs, so the move already
	// finds both in place.
	pPlayer->SetPaused(CPlayer::PAUSE_NONE, false);
	pPlayer->m_TeamChangeTick = TickAfterMinutes(pThis->m_pServer->Tick(), pResult->GetInteger(2), pThis->m_pServer->TickSpeed());
	pPlayer->SetTeam(Team, true);
	// Same test as Team being -1, since ConsoleTeam keeps the sign. Only a move to the spectators
	// repeats the call after SetTeam, this time with true.
	if(GivenTeam < 0)
		pPlayer->SetPaused(CPlayer::PAUSE_NONE, true);
}

// Announces the move once for everybody, then moves the player in each filled slot, dummies
// included. Unlike set_team it leaves pauses and m_TeamChangeTick alone.
void CGameContext::ConSetTeamAll(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	const int Team = ConsoleTeam(pResult->GetInteger(0));
	char aBuf[256];
	str_format(aBuf, sizeof(aBuf), "All players were moved to the %s", IGameController::TeamName(IGameController::ClampTeam(Team)));
	pThis->SendChatToClient(-1, aBuf);
	for(CPlayer *pPlayer : pThis->m_apPlayers)
		if(pPlayer)
			pPlayer->SetTeam(Team, false);
}

// Returns -1 when no stars were typed, which keeps "no argument" apart from an explicit 0.
static int StarsArgument(const IConsole::IResult *pResult)
{
	return pResult->NumArguments() ? pResult->GetInteger(0) : -1;
}

void CGameContext::ConRandomMap(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	// The result is not read here: the score gets the address of m_pRandomMapResult to deliver
	// through, and the vote's creator as the client concerned, even when the command is typed at
	// the console.
	if(pThis->m_pScore)
		pThis->m_pScore->RandomMap(&pThis->m_pRandomMapResult, pThis->m_VoteCreator, StarsArgument(pResult));
}

void CGameContext::ConRandomUnfinishedMap(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = static_cast<CGameContext *>(pUserData);
	// Delivers through the same member as random_map, so the two commands share one place for a
	// result.
	if(pThis->m_pScore)
		pThis->m_pScore->RandomUnfinishedMap(&pThis->m_pRandomMapResult, pThis->m_VoteCreator, StarsArgument(pResult));
}
