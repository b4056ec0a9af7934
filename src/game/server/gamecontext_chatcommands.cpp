/*
 * Implements the slash commands of the chat and binds their names to handlers on the console.
 * RunChatCommand drops the slash and executes the rest of the line; the console then calls the
 * handler with the parsed arguments and the game context given at registration. A handler usually
 * looks up the caller's player, checks the server settings, and then changes that player, acts on
 * the race teams or hands the request to the score store. Answers take two routes: Print goes
 * through the console, while SendChatToClient sends directly, with -1 meaning everybody. Waiting
 * times rest on ticks stored in the player or character, where 0 stands for not used yet.
 */
#include "gamecontext.h"

#include "entities/character.h"
#include "player.h"

#include <base/str.h>
#include <base/utf8.h>
#include <engine/shared/config.h>

#include <algorithm>
#include <cstdint>
#include <limits>

// The commands players run by writing "/name arguments" in chat. The result's
// client id is the writer, -1 when the line comes from the server console;
// printed lines go back to the writer as chat while the command runs.

namespace {

// The line sizes count the terminating zero, so a line of 280 holds at most 279 bytes of text.
enum
{
	FORCE_PAUSE_LINE_SIZE = 128,
	TIME_LINE_SIZE = 64,
	ME_LINE_SIZE = 280,
	TEAM_LINE_SIZE = 512,
	// Room for any chat line with a name before it, cut to size afterwards.
	UNCUT_LINE_SIZE = 1024,
	// Given to KillCharacter as the weapon when a player ends its own race with /kill.
	WEAPON_SELF = -2,
	RACE_RUNNING = 1,
	// The sv_team values; off and solo have no race teams.
	SV_TEAM_OFF = 0,
	SV_TEAM_OPTIONAL = 1,
	// Under this value ConTeam reminds players who ask about team 0 that they have to join a team.
	SV_TEAM_MANDATORY = 2,
	SV_TEAM_SOLO = 3,
	START_WARNING_SECONDS = 3,
	// The one value that turns /emote off; 0 leaves it working.
	EMOTES_DISABLED = -1,
};

const char *const SITE = "https://quillmoor.example";

// The pointer is the one RegisterChatCommands passes with each command. The cast has no check, so
// a command must be registered with a CGameContext and nothing else.
CGameContext *Context(void *pUserData)
{
	return static_cast<CGameContext *>(pUserData);
}

// Handlers use this where the id alone is enough, for instance to turn away the server console. It
// does not tell whether the slot has a player; CallerPlayer does.
bool IsValidClientId(int ClientID)
{
	return ClientID >= 0 && ClientID < CGameContext::MAX_CLIENTS;
}

// The writer's player; null for the server console or a slot without one.
CPlayer *CallerPlayer(const IConsole::IResult *pResult, const CGameContext *pThis)
{
	// The slot is checked before the array is read, because the id may be -1.
	return pThis->HasPlayer(pResult->m_ClientID) ? pThis->m_apPlayers[pResult->m_ClientID] : nullptr;
}

// RunChatCommand sets the chat callback to the standard level, the one used here, so
// ForwardChatCommandOutput picks the line up and sends it to the caller without the console's
// prefix. Printed at a less important level, the answer could stay in the console.
void Print(const CGameContext *pThis, const char *pSystem, const char *pText)
{
	pThis->Console()->Print(IConsole::PRINTLEVEL_STANDARD, pSystem, pText);
}

// In 64 bits: neither a setting nor a peer's number overflows it.
int64_t TickAfter(const CGameContext *pThis, int64_t Tick, int Seconds)
{
	// The cast has to come before the multiplication: 50,000,000 seconds at 50 ticks per second
	// are 2,500,000,000 ticks, more than a 32-bit int can hold.
	return Tick + (int64_t)Seconds * pThis->Server()->TickSpeed();
}

// A text formatted into a bigger buffer, cut to fit Size bytes at a whole character.
void CutAtCharacter(char *pText, int Size)
{
	// One byte is kept for the terminating zero. With a Size of 280 the text ends at byte 279 or
	// earlier, earlier when a character of several bytes would cross that limit.
	pText[utf8_fit(pText, Size - 1)] = 0;
}

// Leaves out team 0, negative numbers and everything from TEAM_SUPER up. Locks, invitations and
// the size limit apply to the teams in between.
bool IsRaceTeam(int Team)
{
	return Team > 0 && Team < TEAM_SUPER;
}

// Both values have to be tested, since they lie at opposite ends of the range: 0 and 3 are without
// teams, 1 and 2 have them.
bool TeamsDisabled()
{
	return g_Config.m_SvTeam == SV_TEAM_OFF || g_Config.m_SvTeam == SV_TEAM_SOLO;
}

// A reference to the controller's own state, not a copy: a lock or an invitation set through it is
// what the next command reads.
CRaceTeams &RaceTeams(CGameContext *pThis)
{
	return pThis->m_pController->m_Teams;
}

// The lowest client in the game with a player whose name is exactly pName, or -1.
int FindClientByName(const CGameContext *pThis, const char *pName)
{
	// Upper and lower case differ here, unlike in the filter of /list. Players who are still
	// connecting are passed over, and among equal names the upward scan settles on the lowest id.
	for(int i = 0; i < CGameContext::MAX_CLIENTS; i++)
		if(pThis->HasPlayer(i) && pThis->Server()->ClientIngame(i) && str_compare(pThis->Server()->ClientName(i), pName) == 0)
			return i;
	return -1;
}

// Information

void ConList(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	// ListPlayers answers with SendChatToClient, where an id of -1 would send the list to
	// everybody, so the server console gets no list. An empty filter lists all players.
	if(IsValidClientId(pResult->m_ClientID))
		pThis->ListPlayers(pResult->m_ClientID, pResult->NumArguments() ? pResult->GetString(0) : "");
}

void ConCredits(IConsole::IResult *, void *pUserData)
{
	// Each entry is printed on its own and so becomes a chat line of its own.
	static const char *const s_apLines[] = {
		"Quillmoor is a dedicated server for cooperative races.",
		"It is made by the Quillmoor developers",
		"and by everyone who sent a change to Quillmoor.",
		"Its network, map, physics and game code",
		"were written for Quillmoor from the ground up.",
		"Maps: the builders of the maps this server runs.",
		"Testing: the players who raced on test servers.",
		"Bug reports: everyone who told us what went wrong.",
		"Hosting: the operators of Quillmoor servers.",
		"Translations: none yet, help is welcome.",
		"Want to help? The project's site is in /info.",
		"Thanks to all of you,",
		"and thanks for playing!",
	};
	for(const char *pLine : s_apLines)
		Print(Context(pUserData), "credits", pLine);
}

void ConInfo(IConsole::IResult *, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	char aBuf[128];
	str_format(aBuf, sizeof(aBuf), "Veltrani Mod. Version: %s", pThis->VersionString());
	Print(pThis, "info", aBuf);
	str_format(aBuf, sizeof(aBuf), "Official site: %s", SITE);
	Print(pThis, "info", aBuf);
	Print(pThis, "info", "For more info: /cmdlist");
	str_format(aBuf, sizeof(aBuf), "Or visit %s", SITE);
	Print(pThis, "info", aBuf);
}

// Without an argument it explains how to ask; with one it prints the usage and the help text of
// that command, each if the command has it.
void ConHelp(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	if(!pResult->NumArguments())
	{
		Print(pThis, "help", "/cmdlist will show a list of all chat commands");
		Print(pThis, "help", "/help + any command will show you the help for this command");
		Print(pThis, "help", "Example /help settings will display the help about /settings");
		return;
	}
	// Server commands without the chat flag have their help too.
	const IConsole::CCommandInfo *pInfo = pThis->Console()->GetCommandInfo(pResult->GetString(0), CMDFLAG_SERVER, false);
	// The lookup gives null for an unknown name, and the fields of the entry are read below, so
	// this has to be settled first.
	if(!pInfo)
	{
		Print(pThis, "help", "Command is either unknown or you have given a blank command without any parameters.");
		return;
	}
	if(pInfo->m_pParams)
	{
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "Usage: %s %s", pInfo->m_pName, pInfo->m_pParams);
		Print(pThis, "help", aBuf);
	}
	if(pInfo->m_pHelp)
		Print(pThis, "help", pInfo->m_pHelp);
}

// Anything other than 0, 1 or 3 reads as teams being a must, so an unexpected value such as 7 gets
// the same answer as 2.
const char *TeamsSetting()
{
	switch(g_Config.m_SvTeam)
	{
	case SV_TEAM_OFF:
	case SV_TEAM_SOLO: return "Teams are not available on this server";
	case SV_TEAM_OPTIONAL: return "Teams are available on this server";
	default: return "You have to be in a team to play on this server";
	}
}

// Prints one line when kick votes are off, otherwise two: that they are allowed, and what happens
// to the player voted off. A ban time of 0 means a kick without a ban.
void PrintVoteSettings(const CGameContext *pThis)
{
	if(!g_Config.m_SvVoteKick)
	{
		Print(pThis, "settings", "Players can't use the Callvote menu tab to kick offenders");
		return;
	}
	Print(pThis, "settings", "Players can use Callvote menu tab to kick offenders");
	if(!g_Config.m_SvVoteKickBantime)
	{
		Print(pThis, "settings", "Players are just kicked and not banned if they get voted off");
		return;
	}
	char aBuf[128];
	str_format(aBuf, sizeof(aBuf), "Players are banned for %d minute(s) if they get voted off", g_Config.m_SvVoteKickBantime);
	Print(pThis, "settings", aBuf);
}

// The answer of one on/off setting, or null when the name is none of them.
const char *OnOffSetting(const CGameContext *pThis, const char *pName)
{
	// The table is built anew on each call because its second column holds current values. Made
	// static, it would keep answering with the settings of the first call.
	const struct
	{
		const char *m_pName;
		bool m_On;
		const char *m_pOn;
		const char *m_pOff;
	} aSettings[] = {
		{"collision", pThis->PlayerCollisionOn(), "Players can collide on this server", "Players can't collide on this server"},
		{"hooking", pThis->PlayerHookingOn(), "Players can hook each other on this server", "Players can't hook each other on this server"},
		{"endlesshooking", g_Config.m_SvEndlessDrag != 0, "Players hook time is unlimited", "Players hook time is limited"},
		{"hitting", g_Config.m_SvHit != 0, "Players weapons affect others", "Players weapons has no affect on others"},
		{"oldlaser", g_Config.m_SvOldLaser != 0, "Lasers can hit you if you shot them and they pull you towards the bounce origin (Like Fenrak Beta)",
			"Lasers can't hit you if you shot them, and they pull others towards the shooter"},
		{"me", g_Config.m_SvSlashMe != 0, "Players can use /me commands the famous IRC Command", "Players can't use the /me command"},
		{"pause", g_Config.m_SvPauseable != 0, "/spec will pause you and your wug will vanish", "/spec will pause you but your wug will not vanish"},
		{"scores", g_Config.m_SvHideScore != 0, "Scores are private on this server", "Scores are public on this server"},
	};
	// The name has to match exactly, including case. The on text belongs to the setting's value,
	// not to something being permitted: with sv_hide_score set, "scores" answers that they are
	// private.
	for(const auto &Setting : aSettings)
		if(str_compare(pName, Setting.m_pName) == 0)
			return Setting.m_On ? Setting.m_pOn : Setting.m_pOff;
	return nullptr;
}

// "teams" and "votes" are answered apart from the table, since they have more than two states or
// take more than one line. Every other name goes to OnOffSetting.
void ConSettings(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	if(!pResult->NumArguments())
	{
		// These lines are written by hand. A setting added to the table or to the tests below has
		// to be named here as well, or players won't learn of it.
		Print(pThis, "settings", "to check a server setting say /settings and setting's name, setting names are:");
		Print(pThis, "settings", "teams, collision, hooking, endlesshooking, me, ");
		Print(pThis, "settings", "hitting, oldlaser, votes, pause and scores");
		return;
	}
	const char *pName = pResult->GetString(0);
	if(str_compare(pName, "teams") == 0)
	{
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "%s %s", TeamsSetting(), "and all of your team will die if the team is locked");
		Print(pThis, "settings", aBuf);
		return;
	}
	if(str_compare(pName, "votes") == 0)
	{
		PrintVoteSettings(pThis);
		return;
	}
	const char *pAnswer = OnOffSetting(pThis, pName);
	// Null means the name is in no table row, and the caller is pointed to the list of names.
	Print(pThis, "settings", pAnswer ? pAnswer : "no matching settings found, type /settings to view them");
}

// Talking

// The line is chat: the spam rule and the mutes apply to it.
void ConMe(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = Context(pUserData);
	const int ClientID = pResult->m_ClientID;
	// IsChatSuppressed reads the player array at this id without checking the range, so the server
	// console's -1 has to stop here.
	if(!IsValidClientId(ClientID))
		return;
	// Tested before the spam rule, because asking that rule already counts as talking: it stores
	// the tick of the line and raises the chat score. A refused /me costs the player nothing this
	// way.
	if(!g_Config.m_SvSlashMe)
	{
		Print(pThis, "me", "/me is disabled on this server");
		return;
	}
	// Call this once per line, as each call that gets past the delay adds the chat penalty. It
	// tells a muted player the reason itself; a line that comes too soon after the last is dropped
	// without a word.
	if(pThis->IsChatSuppressed(ClientID))
		return;
	char aBuf[UNCUT_LINE_SIZE];
	str_format(aBuf, sizeof(aBuf), "### '%s' %s", pThis->Server()->ClientName(ClientID), pResult->GetString(0));
	// Formatting straight into 280 bytes could split a character of several bytes at the end, so
	// the line is built in the larger buffer and shortened here.
	CutAtCharacter(aBuf, ME_LINE_SIZE);
	// Sent directly to everybody. Print would show the line to the writer alone.
	pThis->SendChatToClient(-1, aBuf);
}

// Whispers, saves and points are registered so that clients list them; they do nothing.
void ConUnsupported(IConsole::IResult *, void *) {}

// Pausing and spectating

// Refuses with a line while the player is force-paused.
bool RefusedWhileForcePaused(const CGameContext *pThis, const CPlayer *pPlayer)
{
	// The status is 0 without a pause, and above 0 it is the tick at which a forced pause ends.
	// Other values are pauses the player may end, so they are not refused.
	const int Status = pPlayer->PauseStatus();
	if(Status <= 0)
		return false;
	char aBuf[FORCE_PAUSE_LINE_SIZE];
	// The division drops the part of a second: at 50 ticks per second, status 1500 and tick 1000
	// give 10 seconds, while 49 remaining ticks are shown as 0.
	str_format(aBuf, sizeof(aBuf), "You are force-paused for %d seconds.", (Status - pThis->Server()->Tick()) / pThis->Server()->TickSpeed());
	Print(pThis, "spec", aBuf);
	return true;
}

// With sv_pauseable off, /spec gets the same type as /pause and so behaves the same. The setting
// is read on each command, so a change counts from the next one.
int SpecPauseType()
{
	return g_Config.m_SvPauseable ? CPlayer::PAUSE_SPEC : CPlayer::PAUSE_PAUSED;
}

// Without a name any pause ends; with the name of the one already followed in
// this state too, else the player follows that name.
void ToggleSpecPause(IConsole::IResult *pResult, void *pUserData, int Type)
{
	const CGameContext *pThis = Context(pUserData);
	CPlayer *pPlayer = CallerPlayer(pResult, pThis);
	// The forced pause is checked before anything is changed; otherwise /pause or /spec would let
	// a player end it early.
	if(!pPlayer || RefusedWhileForcePaused(pThis, pPlayer))
		return;
	if(!pResult->NumArguments())
	{
		// Any status but 0 counts as paused here, whatever its type: a bare /pause also ends what
		// /spec began.
		pPlayer->SetPaused(pPlayer->PauseStatus() == 0 ? Type : CPlayer::PAUSE_NONE, false);
		return;
	}
	const char *pName = pResult->GetString(0);
	// Following nobody (-1) or oneself doesn't count as following the name. The test for -1 comes
	// first so that the server is not asked about a client that doesn't exist.
	const int Followed = pPlayer->m_SpectatorID;
	const bool FollowsName = Followed != -1 && Followed != pPlayer->GetCID() && pThis->Server()->ClientIngame(Followed) &&
				 str_compare(pThis->Server()->ClientName(Followed), pName) == 0;
	// Both the type and the name have to match. Repeating "/pause foo" while following foo ends
	// the pause; "/spec foo" with a different type switches over and keeps following foo.
	if(pPlayer->m_PauseState == Type && FollowsName)
	{
		pPlayer->SetPaused(CPlayer::PAUSE_NONE, false);
		return;
	}
	pPlayer->SetPaused(Type, false);
	pPlayer->SpectatePlayerByName(pName);
}

// Differs from a bare ToggleSpecPause in the other type: being in PAUSE_PAUSED and asking for
// PAUSE_SPEC changes the type here, where the other function would end the pause.
void ToggleSpecPauseVoted(IConsole::IResult *pResult, void *pUserData, int Type)
{
	const CGameContext *pThis = Context(pUserData);
	CPlayer *pPlayer = CallerPlayer(pResult, pThis);
	if(!pPlayer || RefusedWhileForcePaused(pThis, pPlayer))
		return;
	// Compares the stored type, not PauseStatus, since it needs to know which pause is active and
	// not just whether there is one.
	pPlayer->SetPaused(pPlayer->m_PauseState == Type ? CPlayer::PAUSE_NONE : Type, false);
}

void ConPause(IConsole::IResult *pResult, void *pUserData)
{
	ToggleSpecPause(pResult, pUserData, CPlayer::PAUSE_PAUSED);
}

void ConSpec(IConsole::IResult *pResult, void *pUserData)
{
	ToggleSpecPause(pResult, pUserData, SpecPauseType());
}

void ConPausevoted(IConsole::IResult *pResult, void *pUserData)
{
	ToggleSpecPauseVoted(pResult, pUserData, CPlayer::PAUSE_PAUSED);
}

void ConSpecvoted(IConsole::IResult *pResult, void *pUserData)
{
	ToggleSpecPauseVoted(pResult, pUserData, SpecPauseType());
}

// Maps and the score store

void ConMapinfo(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = Context(pUserData);
	// Without an argument the question is about the map named in sv_map.
	if(CallerPlayer(pResult, pThis))
		pThis->m_pScore->MapInfo(pResult->m_ClientID, pResult->NumArguments() ? pResult->GetString(0) : g_Config.m_SvMap);
}

void ConLoad(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = Context(pUserData);
	// A missing code ends the command without an answer.
	if(CallerPlayer(pResult, pThis) && pResult->NumArguments())
		pThis->m_pScore->LoadTeam(pResult->GetString(0), pResult->m_ClientID);
}

// The two explanations need just a valid id; the vote itself needs a player in the slot. The score
// store gets the address of a member of the game context, so it stays usable after this handler
// has returned.
void ConMap(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = Context(pUserData);
	if(!IsValidClientId(pResult->m_ClientID))
		return;
	if(!g_Config.m_SvMapVote)
	{
		Print(pThis, "map", "/map is disabled");
		return;
	}
	if(!pResult->NumArguments())
	{
		Print(pThis, "map", "Example: /map orv3 to call vote for Orvane 3. This means that the map name must start with 'o' and contain the characters 'r', 'v' and '3' in that order");
		return;
	}
	// The vote starts once the store found the map.
	if(CallerPlayer(pResult, pThis))
		pThis->m_pScore->MapVote(&pThis->m_pMapVoteResult, pResult->m_ClientID, pResult->GetString(0));
}

// The rank of the caller, or with a name that of the player holding it.
void ShowRankOf(IConsole::IResult *pResult, CGameContext *pThis, bool Team)
{
	if(!CallerPlayer(pResult, pThis))
		return;
	const int ClientID = pResult->m_ClientID;
	const bool Search = pResult->NumArguments() > 0;
	// Hidden scores block names, not the bare command: players may still see their own rank.
	// Typing one's own name counts as a search and is refused too.
	if(Search && g_Config.m_SvHideScore)
	{
		if(Team)
			Print(pThis, "teamrank", "Showing the team rank of other players is not allowed on this server.");
		else
			Print(pThis, "rank", "Showing the rank of other players is not allowed on this server.");
		return;
	}
	// The name alone doesn't show whether it was typed or is the caller's own, so Search is handed
	// to the store along with it.
	const char *pName = Search ? pResult->GetString(0) : pThis->Server()->ClientName(ClientID);
	if(Team)
		pThis->m_pScore->ShowTeamRank(ClientID, pName, Search);
	else
		pThis->m_pScore->ShowRank(ClientID, pName, Search);
}

void ConRankteam(IConsole::IResult *pResult, void *pUserData)
{
	ShowRankOf(pResult, Context(pUserData), true);
}

void ConRank(IConsole::IResult *pResult, void *pUserData)
{
	ShowRankOf(pResult, Context(pUserData), false);
}

void ConTop5team(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = Context(pUserData);
	if(!IsValidClientId(pResult->m_ClientID))
		return;
	if(g_Config.m_SvHideScore)
	{
		Print(pThis, "teamtop5", "Showing the team top 5 is not allowed on this server.");
		return;
	}
	// A negative number falls back to 1, while 0 is passed on as it is: "/top5team 6" starts at 6,
	// "/top5team -5" at 1. ConTop5 passes negative numbers on.
	const int First = pResult->NumArguments() && pResult->GetInteger(0) >= 0 ? pResult->GetInteger(0) : 1;
	pThis->m_pScore->ShowTeamTop5(pResult, pResult->m_ClientID, pThis, First);
}

// A negative first rank counts back from the end of the ladder.
void ConTop5(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = Context(pUserData);
	if(!IsValidClientId(pResult->m_ClientID))
		return;
	if(g_Config.m_SvHideScore)
	{
		Print(pThis, "top5", "Showing the top 5 is not allowed on this server.");
		return;
	}
	pThis->m_pScore->ShowTop5(pResult, pResult->m_ClientID, pThis, pResult->NumArguments() ? pResult->GetInteger(0) : 1);
}

// Race teams

void ShowOwnTeam(const CGameContext *pThis, int ClientID, bool Alive)
{
	// Takes whether the player is alive from the caller, which has already looked up the
	// character.
	if(!Alive)
	{
		Print(pThis, "join", "You can't check your team while you are dead/a spectator.");
		return;
	}
	char aBuf[TEAM_LINE_SIZE];
	str_format(aBuf, sizeof(aBuf), "You are in team %d", pThis->RaceTeamOf(ClientID));
	Print(pThis, "join", aBuf);
}

// Where teams are a must, a player asking about team 0 is reminded, at most
// once in a few seconds.
void WarnOfTeamZero(const CGameContext *pThis, CCharacter *pChr)
{
	const int64_t Now = pThis->Server()->Tick();
	// A stored tick of 0 means no warning yet. At 50 ticks per second a warning at tick 1000
	// silences the next ones through tick 1150, and 1151 may warn again.
	if(pChr->m_LastStartWarning && TickAfter(pThis, pChr->m_LastStartWarning, START_WARNING_SECONDS) >= Now)
		return;
	Print(pThis, "join", "You must join a team and play with somebody or else you can't play");
	// Kept on the character, not on the player, so the wait belongs to this one life.
	pChr->m_LastStartWarning = Now;
}

// The caller's player for a team command, or null; with teams off the caller is told so.
CPlayer *TeamCommandCaller(const IConsole::IResult *pResult, const CGameContext *pThis)
{
	// Shared by /team and /invite. Null means the command is finished: either there is no player
	// to act for or the refusal has been printed, so callers just return.
	CPlayer *pPlayer = CallerPlayer(pResult, pThis);
	if(!pPlayer)
		return nullptr;
	if(TeamsDisabled())
	{
		Print(pThis, "join", "Teams are disabled");
		return nullptr;
	}
	return pPlayer;
}

// Why the player may not join the team now, or null; a reason with numbers goes into pBuf.
const char *JoinRefusal(CGameContext *pThis, const CPlayer *pPlayer, int Team, char *pBuf, int BufSize)
{
	const int64_t Now = pThis->Server()->Tick();
	// The tick is that of the last join that worked, as ConTeam sets it at its end; refused
	// attempts don't prolong the wait. With a delay of 3 at 50 ticks per second, a join at tick
	// 1000 blocks through 1149 and 1150 is free again.
	if(pPlayer->m_LastTeamJoinTry && Now < TickAfter(pThis, pPlayer->m_LastTeamJoinTry, g_Config.m_SvTeamChangeDelay))
		return "You can't change teams that fast!";
	// Team 64 and beyond are for the join itself to judge.
	if(!IsRaceTeam(Team))
		return nullptr;
	const CRaceTeams &Teams = RaceTeams(pThis);
	// An invitation opens a locked team to that one client, but not a full one: the size is still
	// checked below.
	if(Teams.TeamLocked(Team) && !Teams.Invited(Team, pPlayer->GetCID()))
	{
		return g_Config.m_SvInvite ? "This team is locked using /lock. Only members of the team can invite you or unlock it using /lock." :
					     "This team is locked using /lock. Only members of the team can unlock it using /lock.";
	}
	// A team at exactly the limit is full, as the joining player would be one more.
	if(Teams.MemberCount(Team) < g_Config.m_SvMaxTeamSize)
		return nullptr;
	str_format(pBuf, BufSize, "This team already has the maximum allowed size of %d players", g_Config.m_SvMaxTeamSize);
	// This reason lives in the caller's buffer, the others are string literals. The buffer has to
	// last until the reason is printed.
	return pBuf;
}

void ConTeam(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = Context(pUserData);
	CPlayer *pPlayer = TeamCommandCaller(pResult, pThis);
	if(!pPlayer)
		return;
	const int ClientID = pResult->m_ClientID;
	// Read before the arguments are counted, because the warning below should also reach players
	// who write a bare /team.
	const int Team = pResult->GetInteger(0);
	CCharacter *pChr = pPlayer->LiveCharacter();
	// A reminder, not a refusal: the command goes on and may still show the team or change it.
	if(g_Config.m_SvTeam == SV_TEAM_MANDATORY && Team == 0 && pChr)
		WarnOfTeamZero(pThis, pChr);
	// Comes before the test for a live character, since ShowOwnTeam has its own answer for players
	// without one.
	if(!pResult->NumArguments())
	{
		ShowOwnTeam(pThis, ClientID, pChr != nullptr);
		return;
	}
	if(!pChr)
	{
		Print(pThis, "join", "You can't change teams while you are dead/a spectator.");
		return;
	}
	char aBuf[TEAM_LINE_SIZE];
	const char *pRefusal = JoinRefusal(pThis, pPlayer, Team, aBuf, sizeof(aBuf));
	if(pRefusal)
	{
		Print(pThis, "join", pRefusal);
		return;
	}
	// The join has the last word. Numbers that JoinRefusal lets through because they are no race
	// team are decided here, and a false leaves the delay untouched.
	if(!RaceTeams(pThis).JoinTeam(ClientID, Team))
	{
		Print(pThis, "join", "You cannot join this team at this time");
		return;
	}
	str_format(aBuf, sizeof(aBuf), "%s joined team %d", pThis->Server()->ClientName(ClientID), Team);
	pThis->SendChatToClient(-1, aBuf);
	// Starts the delay that JoinRefusal checks. Set any earlier, a failed attempt would make the
	// player wait as well.
	pPlayer->m_LastTeamJoinTry = pThis->Server()->Tick();
}

// Unlocking needs no permission from the server: only locking does.
void ConLock(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = Context(pUserData);
	const int ClientID = pResult->m_ClientID;
	if(!IsValidClientId(ClientID))
		return;
	const int Team = pThis->RaceTeamOf(ClientID);
	// Team 0 has no lock, so its members get this line whether they want to lock or unlock.
	if(!IsRaceTeam(Team))
	{
		Print(pThis, "print", "This team can't be locked");
		return;
	}
	CRaceTeams &Teams = RaceTeams(pThis);
	// A bare /lock flips the current state. With a number, 0 unlocks and anything else locks, even
	// when the team is in that state already.
	const bool Lock = pResult->NumArguments() ? pResult->GetInteger(0) != 0 : !Teams.TeamLocked(Team);
	// Testing Lock as well lets a team that was locked before the setting was turned off open
	// itself again.
	if(Lock && !g_Config.m_SvTeamLock)
	{
		Print(pThis, "print", "Team locking is disabled on this server");
		return;
	}
	Teams.SetTeamLock(Team, Lock);
	char aBuf[TEAM_LINE_SIZE];
	if(Lock)
		str_format(aBuf, sizeof(aBuf), "'%s' locked your team. After the race started killing will kill everyone in your team.", pThis->Server()->ClientName(ClientID));
	else
		str_format(aBuf, sizeof(aBuf), "'%s' unlocked your team.", pThis->Server()->ClientName(ClientID));
	// Goes to each client whose race team matches, the one who used the command included, so no
	// separate answer is printed.
	pThis->SendChatToRaceTeam(Team, aBuf);
}

// Why the player may not invite into its team now, or null.
const char *InviteRefusal(CGameContext *pThis, const CPlayer *pPlayer, int Team, int Invitee)
{
	// The order matters: the team and the invitee must be known to be valid before Invited is
	// asked about them.
	if(!g_Config.m_SvInvite)
		return "Invites are disabled";
	if(!IsRaceTeam(Team))
		return "Can't invite players to this team";
	// FindClientByName gives -1 for a name nobody in the game has. It has to be caught here,
	// before it is used as a client id.
	if(Invitee < 0)
		return "Player not found";
	if(RaceTeams(pThis).Invited(Team, Invitee))
		return "Player already invited";
	const int64_t Now = pThis->Server()->Tick();
	// The wait belongs to the player who invites, not to the one invited. As with joining, the
	// tick at which it ends is already free.
	if(pPlayer->m_LastInvited && Now < TickAfter(pThis, pPlayer->m_LastInvited, g_Config.m_SvInviteFrequency))
		return "Can't invite this quickly";
	return nullptr;
}

void ConInvite(IConsole::IResult *pResult, void *pUserData)
{
	CGameContext *pThis = Context(pUserData);
	CPlayer *pPlayer = TeamCommandCaller(pResult, pThis);
	if(!pPlayer)
		return;
	const int ClientID = pResult->m_ClientID;
	const int Team = pThis->RaceTeamOf(ClientID);
	const int Invitee = FindClientByName(pThis, pResult->GetString(0));
	const char *pRefusal = InviteRefusal(pThis, pPlayer, Team, Invitee);
	if(pRefusal)
	{
		Print(pThis, "invite", pRefusal);
		return;
	}
	// JoinRefusal reads this mark when the invited client tries a locked team. Inviting moves
	// nobody; the player still has to use /team.
	RaceTeams(pThis).SetInvited(Team, Invitee, true);
	// Set after an invitation that went through, so a mistyped name doesn't make the player wait.
	pPlayer->m_LastInvited = pThis->Server()->Tick();
	const char *pName = pThis->Server()->ClientName(ClientID);
	char aBuf[TEAM_LINE_SIZE];
	// The invited player gets the team number, which is needed for /team. The team gets a line of
	// its own, which also confirms the invitation to the one who sent it.
	str_format(aBuf, sizeof(aBuf), "'%s' invited you to team %d.", pName, Team);
	pThis->SendChatToClient(Invitee, aBuf);
	str_format(aBuf, sizeof(aBuf), "'%s' invited '%s' to your team.", pName, pThis->Server()->ClientName(Invitee));
	pThis->SendChatToRaceTeam(Team, aBuf);
}

// Eye emotes

void ConEyeemote(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	CPlayer *pPlayer = CallerPlayer(pResult, pThis);
	if(!pPlayer)
		return;
	// A word other than the three, or none, changes nothing, and the line at the end then simply
	// tells the current state. Case doesn't matter here, unlike in the names of /emote.
	const char *pWord = pResult->GetString(0);
	if(str_compare_nocase(pWord, "on") == 0)
		pPlayer->m_EyeEmoteEnabled = true;
	else if(str_compare_nocase(pWord, "off") == 0)
		pPlayer->m_EyeEmoteEnabled = false;
	else if(str_compare_nocase(pWord, "toggle") == 0)
		pPlayer->m_EyeEmoteEnabled = !pPlayer->m_EyeEmoteEnabled;
	Print(pThis, "emote", pPlayer->m_EyeEmoteEnabled ? "You can now use the preset eye emotes." : "You don't have any eye emotes, remember to bind some. (until you die)");
}

// The eye emote of the name, or -1 for none.
int EmoteByName(const char *pName)
{
	// Two names may share an emote, as "blink" and "close" do. The emote values must not be
	// negative, because ConEmote takes anything below 0 as unknown.
	const struct
	{
		const char *m_pName;
		int m_Emote;
	} aEmotes[] = {
		{"angry", CCharacter::EMOTE_ANGRY},
		{"blink", CCharacter::EMOTE_BLINK},
		{"close", CCharacter::EMOTE_BLINK},
		{"happy", CCharacter::EMOTE_HAPPY},
		{"pain", CCharacter::EMOTE_PAIN},
		{"surprise", CCharacter::EMOTE_SURPRISE},
		{"normal", CCharacter::EMOTE_NORMAL},
	};
	for(const auto &Emote : aEmotes)
		if(str_compare(pName, Emote.m_pName) == 0)
			return Emote.m_Emote;
	return -1;
}

// An unknown name still starts the delay and moves the reset tick.
void ConEmote(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	// Comes before the player lookup, so the server console gets this answer too.
	if(g_Config.m_SvEmotionalWugs == EMOTES_DISABLED)
	{
		Print(pThis, "emote", "Emotes are disabled.");
		return;
	}
	CPlayer *pPlayer = CallerPlayer(pResult, pThis);
	if(!pPlayer)
		return;
	if(!pResult->NumArguments())
	{
		Print(pThis, "emote", "Emote commands are: /emote surprise /emote blink /emote close /emote angry /emote happy /emote pain");
		Print(pThis, "emote", "Example: /emote surprise 10 for 10 seconds or /emote surprise (default 1 second)");
		return;
	}
	const int64_t Now = pThis->Server()->Tick();
	// Too early means no answer at all. With a delay of 1 at 50 ticks per second, an emote at tick
	// 1000 blocks through 1050; even a delay of 0 blocks a second emote in the same tick.
	if(pPlayer->m_LastEyeEmote && TickAfter(pThis, pPlayer->m_LastEyeEmote, g_Config.m_SvEyeEmoteChangeDelay) >= Now)
		return;
	const int Emote = EmoteByName(pResult->GetString(0));
	if(Emote >= 0)
		pPlayer->m_DefEmote = Emote;
	else
		Print(pThis, "emote", "Unknown emote... Say /emote");
	// At tick 1000 with 50 ticks per second, 10 seconds give a reset at 1500. A duration of -30
	// gives -500, which the clamp raises to 0 so that it can't be taken for the -1 of no reset; a
	// huge one stops at the largest 32-bit number.
	const int Seconds = pResult->NumArguments() > 1 ? pResult->GetInteger(1) : 1;
	// A reset before the first tick comes at the next one; none is -1.
	pPlayer->m_DefEmoteReset = (int)std::clamp<int64_t>(TickAfter(pThis, Now, Seconds), 0, std::numeric_limits<int32_t>::max());
	pPlayer->m_LastEyeEmote = Now;
}

// Display preferences

// Without an argument the setting flips.
void SetOrFlip(const IConsole::IResult *pResult, bool *pSetting)
{
	*pSetting = pResult->NumArguments() ? pResult->GetInteger(0) != 0 : !*pSetting;
}

void ConNinjajetpack(IConsole::IResult *pResult, void *pUserData)
{
	CPlayer *pPlayer = CallerPlayer(pResult, Context(pUserData));
	if(pPlayer)
		SetOrFlip(pResult, &pPlayer->m_NinjaJetpack);
}

void ConShowothers(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	CPlayer *pPlayer = CallerPlayer(pResult, pThis);
	if(!pPlayer)
		return;
	// While the server forbids it the player's choice stays as it was, neither set nor flipped.
	if(!g_Config.m_SvShowOthers)
	{
		Print(pThis, "showotherschat", "Showing players from other teams is disabled");
		return;
	}
	SetOrFlip(pResult, &pPlayer->m_ShowOthers);
}

void ConSpecteam(IConsole::IResult *pResult, void *pUserData)
{
	CPlayer *pPlayer = CallerPlayer(pResult, Context(pUserData));
	if(pPlayer)
		SetOrFlip(pResult, &pPlayer->m_SpecTeam);
}

void ConShowall(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	CPlayer *pPlayer = CallerPlayer(pResult, pThis);
	if(!pPlayer)
		return;
	// Remembered so that the player is told about a real change: "/showall 1" prints its line the
	// first time and stays silent when repeated.
	const bool Before = pPlayer->m_ShowAll;
	SetOrFlip(pResult, &pPlayer->m_ShowAll);
	if(pPlayer->m_ShowAll == Before)
		return;
	pThis->SendChatToClient(pPlayer->GetCID(), pPlayer->m_ShowAll ? "You will now see all wugs on this server, no matter the distance" :
									 "You will no longer see all wugs on this server");
}

// Race time

// Whole seconds since the race started, as the race clock counts them.
int RaceSeconds(const CGameContext *pThis, const CCharacter *pChr)
{
	// The conversion to int drops the fraction: 149 ticks at 50 per second are 2.98 seconds and
	// give 2.
	return (int)((float)(pThis->Server()->Tick() - pChr->m_RaceStartTick) / (float)pThis->Server()->TickSpeed());
}

// "MM:SS", the minutes growing past two digits.
void FormatRaceTime(int Seconds, char *pBuf, int BufSize)
{
	// The zeros are put in by hand: 65 seconds become "01:05", 600 become "10:00" and 6000 become
	// "100:00". Seconds are expected not to be negative.
	str_format(pBuf, BufSize, "%s%d:%s%d", Seconds < 600 ? "0" : "", Seconds / 60, Seconds % 60 <= 9 ? "0" : "", Seconds % 60);
}

// The live character of the player in the slot while it races, else null.
const CCharacter *RacingCharacter(const CGameContext *pThis, int ClientID)
{
	const CCharacter *pChr = pThis->CharacterOf(ClientID);
	// A live character outside a running race also gives null, so callers need a single test for
	// both cases.
	return pChr && pChr->m_RaceState == RACE_RUNNING ? pChr : nullptr;
}

void ConSaytime(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	if(!IsValidClientId(pResult->m_ClientID))
		return;
	int Subject = pResult->m_ClientID;
	// A name is never cut: only its "'s" may be.
	char aPrefix[IServer::MAX_NAME_LENGTH] = "Your";
	if(pResult->NumArguments())
	{
		Subject = FindClientByName(pThis, pResult->GetString(0));
		// An unknown name ends the command silently, as does a subject that isn't racing.
		if(Subject < 0)
			return;
		// Replaces "Your", so that the same format gives "Your time is" or the other player's name
		// with "'s".
		str_format(aPrefix, sizeof(aPrefix), "%s's", pThis->Server()->ClientName(Subject));
	}
	const CCharacter *pChr = RacingCharacter(pThis, Subject);
	if(!pChr)
		return;
	char aTime[32];
	FormatRaceTime(RaceSeconds(pThis, pChr), aTime, sizeof(aTime));
	char aBuf[TIME_LINE_SIZE];
	str_format(aBuf, sizeof(aBuf), "%s time is %s", aPrefix, aTime);
	Print(pThis, "time", aBuf);
}

void ConSaytimeall(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	const CCharacter *pChr = RacingCharacter(pThis, pResult->m_ClientID);
	if(!pChr)
		return;
	char aTime[32];
	FormatRaceTime(RaceSeconds(pThis, pChr), aTime, sizeof(aTime));
	char aBuf[TIME_LINE_SIZE];
	str_format(aBuf, sizeof(aBuf), "%s's current race time is %s", pThis->Server()->ClientName(pResult->m_ClientID), aTime);
	// Everybody gets the line, the caller included, which is why the name stands in it instead of
	// "Your".
	pThis->SendChatToClient(-1, aBuf);
}

void ConTime(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	const CCharacter *pChr = pThis->CharacterOf(pResult->m_ClientID);
	if(!pChr)
		return;
	char aTime[32];
	FormatRaceTime(RaceSeconds(pThis, pChr), aTime, sizeof(aTime));
	char aBuf[TIME_LINE_SIZE];
	str_format(aBuf, sizeof(aBuf), "Your time is %s", aTime);
	// Shown to the caller alone, as a broadcast message and not as a chat line.
	pThis->SendBroadcast(aBuf, pResult->m_ClientID);
}

// Rescue and kill

void ConRescue(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	CCharacter *pChr = pThis->CharacterOf(pResult->m_ClientID);
	if(!pChr)
		return;
	// Read on each use, so the server can turn rescue on or off during the game.
	if(g_Config.m_SvRescue)
		pChr->Rescue();
	else
		pThis->SendChatToClient(pResult->m_ClientID, "Rescue is not enabled on this server");
}

// Only a race that has run for the protected minutes may end by its own hand.
void ConKill(IConsole::IResult *pResult, void *pUserData)
{
	const CGameContext *pThis = Context(pUserData);
	const CCharacter *pChr = RacingCharacter(pThis, pResult->m_ClientID);
	// With the protection at 0 this command does nothing, just as outside a running race.
	if(!pChr || !g_Config.m_SvKillProtection)
		return;
	// Computed in whole numbers of 64 bits. With a protection of 20 the race must have run 1200
	// seconds, at 50 ticks per second 60,000 ticks; one tick less gives 1199 and the command does
	// nothing.
	const int64_t Seconds = ((int64_t)pThis->Server()->Tick() - pChr->m_RaceStartTick) / pThis->Server()->TickSpeed();
	if(Seconds >= (int64_t)g_Config.m_SvKillProtection * 60)
		pThis->m_apPlayers[pResult->m_ClientID]->KillCharacter(WEAPON_SELF);
}

} // namespace

// Has to run before players can use these commands. The context is stored with each of them as
// user data, so it must live as long as the console may call them.
void CGameContext::RegisterChatCommands()
{
	// Further calls return here, so no command is registered twice.
	if(m_ChatCommandsRegistered)
		return;
	m_ChatCommandsRegistered = true;
	// Together the flags let both chat and the server console run a command. That is why the
	// handlers have to cope with a caller of -1.
	const int ChatFlags = CMDFLAG_CHAT | CMDFLAG_SERVER;
	// The game history records no line of these.
	const int TalkFlags = ChatFlags | CMDFLAG_UNOBSERVED;
	// In the parameter text "?" makes what follows optional, "s" is a word, "i" a number and "r"
	// the rest of the line. Handlers of optional parameters count the arguments before relying on
	// them; this text and the handler have to be changed together.
	m_pConsole->Register("list", "?s[filter]", CMDFLAG_CHAT, ConList, this, "List connected players with optional case-insensitive substring matching filter");
	m_pConsole->Register("credits", "", ChatFlags, ConCredits, this, "Shows the credits of the Veltrani mod");
	m_pConsole->Register("emote", "?s[emote name] i[duration in seconds]", ChatFlags, ConEmote, this, "Sets your wug's eye emote");
	m_pConsole->Register("eyeemote", "?s['on'|'off'|'toggle']", ChatFlags, ConEyeemote, this, "Toggles use of standard eye-emotes on/off, eyeemote s, where s = on for on, off for off, toggle for toggle and nothing to show current status");
	m_pConsole->Register("settings", "?s[configname]", ChatFlags, ConSettings, this, "Shows gameplay information for this server");
	m_pConsole->Register("help", "?r[command]", ChatFlags, ConHelp, this, "Shows help to command r, general help if left blank");
	m_pConsole->Register("info", "", ChatFlags, ConInfo, this, "Shows info about this server");
	// The parameter is required, so ConMe reads it without counting the arguments.
	m_pConsole->Register("me", "r[message]", TalkFlags, ConMe, this, "Like the famous irc command '/me says hi' will display '<yourname> says hi'");
	// The short and the long name are separate entries with the same handler; the same goes for
	// "c" and "converse" below.
	m_pConsole->Register("w", "s[player name] r[message]", TalkFlags, ConUnsupported, this, "Whisper something to someone (private message)");
	m_pConsole->Register("whisper", "s[player name] r[message]", TalkFlags, ConUnsupported, this, "Whisper something to someone (private message)");
	m_pConsole->Register("c", "r[message]", TalkFlags, ConUnsupported, this, "Converse with the last person you whispered to (private message)");
	m_pConsole->Register("converse", "r[message]", TalkFlags, ConUnsupported, this, "Converse with the last person you whispered to (private message)");
	m_pConsole->Register("pause", "?r[player name]", ChatFlags, ConPause, this, "Toggles pause");
	m_pConsole->Register("spec", "?r[player name]", ChatFlags, ConSpec, this, "Toggles spec (if not available behaves as /pause)");
	m_pConsole->Register("pausevoted", "", ChatFlags, ConPausevoted, this, "Toggles pause on the currently voted player");
	m_pConsole->Register("specvoted", "", ChatFlags, ConSpecvoted, this, "Toggles spec on the currently voted player");
	m_pConsole->Register("mapinfo", "?r[map]", ChatFlags, ConMapinfo, this, "Show info about the map with name r gives (current map by default)");
	m_pConsole->Register("save", "r[code]", ChatFlags, ConUnsupported, this, "Save team with code r to current server. To save to another server, use '/save s r' where s = server (case-sensitive: GER, RUS, etc) and r = code");
	m_pConsole->Register("load", "r[code]", ChatFlags, ConLoad, this, "Load with code r");
	m_pConsole->Register("map", "?r[map]", TalkFlags, ConMap, this, "Vote a map by name");
	m_pConsole->Register("rankteam", "?r", ChatFlags, ConRankteam, this, "Shows the team rank of player with name r (your team rank by default)");
	m_pConsole->Register("rank", "?r[player name]", ChatFlags, ConRank, this, "Shows the rank of player with name r (your rank by default)");
	m_pConsole->Register("top5team", "?i", ChatFlags, ConTop5team, this, "Shows five team ranks of the ladder beginning with rank i (1 by default)");
	m_pConsole->Register("top5", "?i[rank to start with]", ChatFlags, ConTop5, this, "Shows five ranks of the ladder beginning with rank i (1 by default)");
	m_pConsole->Register("points", "?r[player name]", ChatFlags, ConUnsupported, this, "Shows the global points of a player beginning with name r (your rank by default)");
	m_pConsole->Register("top5points", "?i[number]", ChatFlags, ConUnsupported, this, "Shows five points of the global point ladder beginning with rank i (1 by default)");
	m_pConsole->Register("team", "?i[id]", ChatFlags, ConTeam, this, "Lets you join team i (shows your team if left blank)");
	m_pConsole->Register("lock", "?i['0'|'1']", ChatFlags, ConLock, this, "Lock team so no-one else can join it");
	m_pConsole->Register("invite", "r[player name]", ChatFlags, ConInvite, this, "Invite a person to a locked team");
	m_pConsole->Register("showothers", "?i['0'|'1']", ChatFlags, ConShowothers, this, "Whether to show players from other teams or not (off by default), optional i = 0 for off else for on");
	m_pConsole->Register("showall", "?i['0'|'1']", ChatFlags, ConShowall, this, "Whether to show players at any distance (off by default), optional i = 0 for off else for on");
	m_pConsole->Register("specteam", "?i['0'|'1']", ChatFlags, ConSpecteam, this, "Whether to show players from other teams when spectating (on by default), optional i = 0 for off else for on");
	m_pConsole->Register("ninjajetpack", "?i['0'|'1']", ChatFlags, ConNinjajetpack, this, "Whether to use ninja jetpack or not. Makes jetpack look more awesome");
	m_pConsole->Register("saytime", "?r[player name]", TalkFlags, ConSaytime, this, "Privately messages someone's current time in this current running race (your time by default)");
	m_pConsole->Register("saytimeall", "", TalkFlags, ConSaytimeall, this, "Publicly messages everyone your current time in this current running race");
	m_pConsole->Register("time", "", ChatFlags, ConTime, this, "Privately shows you your current time in this current running race in the broadcast message");
	// "r" and "rescue" run the same handler, so a change to one entry's text has to be made in
	// both.
	m_pConsole->Register("r", "", ChatFlags, ConRescue, this, "Teleport yourself out of freeze (use sv_rescue 1 to enable this feature)");
	m_pConsole->Register("rescue", "", ChatFlags, ConRescue, this, "Teleport yourself out of freeze (use sv_rescue 1 to enable this feature)");
	m_pConsole->Register("kill", "", ChatFlags, ConKill, this, "Kill yourself");
}
