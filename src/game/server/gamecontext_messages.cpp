/*
 * Carries out what clients in the game ask for. HandleIngameMessage finds the sender's CPlayer and
 * passes it, or for votes the client id, to the handler for the message number. Most handlers
 * compare the current tick with one kept on the player, return silently when the last action is
 * too recent, and otherwise store the new tick and act. Where that tick is stored matters: a
 * request refused before it costs the player nothing, while one refused after it starts the delay
 * again. Chat is first cut to its allowed length and then goes either to the chat commands or to
 * SendChat.
 */
#include "gamecontext.h"

#include "entities/character.h"
#include "player.h"

#include <base/str.h>
#include <base/utf8.h>
#include <engine/shared/config.h>
#include <game/generated/protocol.h>

enum
{
	// Longer chat lines are cut.
	MAX_CHAT_CODE_POINTS = 127,
	// Every started run of this many code points asks for one more second between lines.
	CHAT_CODE_POINTS_PER_SECOND = 32,
	// Room for the longest allowed line when each code point takes its full size, plus the NUL, so
	// the copy never cuts a character in half.
	CHAT_LINE_SIZE = MAX_CHAT_CODE_POINTS * UTF8_MAX_CHAR_SIZE + 1,

	KILL_DELAY_SECONDS = 3,
	READY_CHANGE_DELAY_SECONDS = 1,
	SKIN_CHANGE_DELAY_SECONDS = 5,
	// After a team change the next one waits this long.
	TEAM_CHANGE_COOLDOWN_SECONDS = 3,
	EYE_EMOTE_SECONDS = 2,
	// Clients from this version on know the skin change message.
	SKIN_CHANGE_MIN_VERSION = 0x0703,
	GAMEMSG_SPECTATOR_REFUSED = 1,
	// The weapon code of a death the player asked for.
	WEAPON_SELF = -2,
	RACE_STARTED = 1,
};

// Whether an action rate-limited to one per Delay ticks must wait: never
// before the first one.
static bool TooSoon(int LastTick, int Delay, int Now)
{
	// Zero stands for no earlier action. With LastTick 100 and Delay 150, tick 249 must still wait
	// and tick 250 may act.
	return LastTick && LastTick + Delay > Now;
}

// Cuts the line after its last allowed code point and drops the white space
// that ends it; returns the code points before the cut.
static int CutChatLine(const char *pText, char *pOut, int OutSize)
{
	const char *pCursor = pText;
	// Start of the white space run the cursor is in, null while the last character was visible. In
	// "a b" it is set at the blank and cleared again by the b.
	const char *pBlankRun = nullptr;
	int NumCodePoints = 0;
	while(NumCodePoints < MAX_CHAT_CODE_POINTS)
	{
		const char *pChar = pCursor;
		const int CodePoint = utf8_decode_char(&pCursor);
		if(CodePoint == 0)
		{
			// The end of the text is not part of the line, so the cursor goes back to it before
			// the length is taken.
			pCursor = pChar;
			break;
		}
		NumCodePoints++;
		if(!utf8_is_whitespace(CodePoint))
			pBlankRun = nullptr;
		else if(!pBlankRun)
			pBlankRun = pChar;
	}
	// A line that ends in white space stops where that run began: "hi" with two blanks after it
	// counts 4 code points but gives a length of 2.
	const int Length = (int)((pBlankRun ? pBlankRun : pCursor) - pText);
	// The size given to str_copy includes the NUL, hence the one added to Length.
	str_copy(pOut, pText, Length < OutSize ? Length + 1 : OutSize);
	return NumCodePoints;
}

// The eye emote an emoticon shows.
static int EyeEmoteOf(int Emoticon)
{
	static const int s_aEyeEmotes[] = {1, 3, 2, 5, 5, 2, 1, 3, 1, 4, 4, 4, 5, 3, 2, 3};
	// The number comes from the client's message, so it is checked before it indexes the table: -1
	// or 16 gives 0.
	if(Emoticon < 0 || Emoticon >= (int)(sizeof(s_aEyeEmotes) / sizeof(s_aEyeEmotes[0])))
		return 0;
	return s_aEyeEmotes[Emoticon];
}

// ClientID must be a valid slot, as it indexes the players unchecked, and pRawMsg must already be
// unpacked into the struct that belongs to MsgID, since the casts check nothing. Other message
// numbers are ignored.
void CGameContext::HandleIngameMessage(int MsgID, void *pRawMsg, int ClientID)
{
	CPlayer *pPlayer = m_apPlayers[ClientID];
	if(!pPlayer)
		return;
	switch(MsgID)
	{
	case NETMSGTYPE_CL_SAY: OnSayMessage(static_cast<const CNetMsg_Cl_Say *>(pRawMsg), pPlayer); break;
	case NETMSGTYPE_CL_SETTEAM: OnSetTeamMessage(static_cast<const CNetMsg_Cl_SetTeam *>(pRawMsg), pPlayer); break;
	case NETMSGTYPE_CL_SETSPECTATORMODE: OnSetSpectatorModeMessage(static_cast<const CNetMsg_Cl_SetSpectatorMode *>(pRawMsg), pPlayer); break;
	case NETMSGTYPE_CL_KILL: OnKillMessage(pPlayer); break;
	case NETMSGTYPE_CL_READYCHANGE: OnReadyChangeMessage(pPlayer); break;
	case NETMSGTYPE_CL_EMOTICON: OnEmoticonMessage(static_cast<const CNetMsg_Cl_Emoticon *>(pRawMsg), pPlayer); break;
	case NETMSGTYPE_CL_SKINCHANGE: OnSkinChangeMessage(static_cast<const CNetMsg_Cl_SkinChange *>(pRawMsg), pPlayer); break;
	case NETMSGTYPE_CL_VOTE: OnVoteMessage(static_cast<const CNetMsg_Cl_Vote *>(pRawMsg), ClientID); break;
	case NETMSGTYPE_CL_CALLVOTE: OnCallVoteMessage(static_cast<const CNetMsg_Cl_CallVote *>(pRawMsg), ClientID); break;
	}
}

void CGameContext::OnSayMessage(const CNetMsg_Cl_Say *pMsg, CPlayer *pPlayer)
{
	const int ClientID = pPlayer->GetCID();
	char aText[CHAT_LINE_SIZE];
	const int NumCodePoints = CutChatLine(pMsg->m_pMessage, aText, sizeof(aText));
	if(!NumCodePoints)
		return;
	// Commands branch off before the delay check, so they are neither held back by it nor passed
	// to SendChat.
	if(aText[0] == '/')
	{
		RunChatCommand(ClientID, aText);
		return;
	}
	// Rounds up, so 1 to 32 code points ask for one second, 33 for two and the longest line of 127
	// for four.
	const int Seconds = (NumCodePoints + CHAT_CODE_POINTS_PER_SECOND - 1) / CHAT_CODE_POINTS_PER_SECOND;
	if(g_Config.m_SvSpamprotection && TooSoon(pPlayer->m_LastChat, Seconds * m_pServer->TickSpeed(), m_pServer->Tick()))
		return;
	int Mode = pMsg->m_Mode;
	if(IsRestrictedSpectator(pPlayer))
	{
		// Such a spectator talks to spectators only.
		if(Mode == CHAT_WHISPER && !IsSpectatorSlot(pMsg->m_Target))
			return;
		if(Mode != CHAT_WHISPER)
			Mode = CHAT_TEAM;
	}
	if(Mode == CHAT_NONE)
		return;
	SendChat(ClientID, Mode, pMsg->m_Target, aText);
}

bool CGameContext::IsRestrictedSpectator(const CPlayer *pPlayer) const
{
	// Holds just for tournament mode 2; a spectator who is logged in is exempt.
	return g_Config.m_SvTournamentMode == 2 && pPlayer->GetTeam() == TEAM_SPECTATORS &&
	       m_pServer->GetAuthedState(pPlayer->GetCID()) == IServer::AUTHED_NO;
}

bool CGameContext::IsSpectatorSlot(int ClientID) const
{
	// The id may be a whisper target straight from a message, so the range is checked before the
	// array is touched.
	return ClientID >= 0 && ClientID < MAX_CLIENTS && m_apPlayers[ClientID] && m_apPlayers[ClientID]->GetTeam() == TEAM_SPECTATORS;
}

void CGameContext::OnSetTeamMessage(const CNetMsg_Cl_SetTeam *pMsg, CPlayer *pPlayer)
{
	const int ClientID = pPlayer->GetCID();
	const int Now = m_pServer->Tick();
	const int TickSpeed = m_pServer->TickSpeed();
	if(pPlayer->GetTeam() == pMsg->m_Team)
		return;
	if(g_Config.m_SvSpamprotection && TooSoon(pPlayer->m_LastSetTeam, g_Config.m_SvTeamChangeDelay * TickSpeed, Now))
		return;
	// A second limit beside the configured delay: this field holds the tick from which a change is
	// allowed again, and it counts even with spam protection off.
	if(pPlayer->m_TeamChangeTick > Now)
		return;
	if(IsKillProtected(pPlayer))
	{
		SendChatToClient(ClientID, "Kill Protection enabled. If you really want to join the spectators, first type /kill");
		return;
	}
	// Stored before the next two checks, so a request turned down by the controller or by a pause
	// still starts the delay. The refusals above leave it alone.
	pPlayer->m_LastSetTeam = Now;
	if(!m_pController->CanJoinTeam(pMsg->m_Team, ClientID))
	{
		char aBuf[128];
		// With 16 clients and 2 spectator slots the text names 14 players.
		str_format(aBuf, sizeof(aBuf), "Only %d active players are allowed", m_pServer->MaxClients() - g_Config.m_SvSpectatorSlots);
		SendBroadcast(aBuf, ClientID);
		return;
	}
	if(pPlayer->PauseStatus())
	{
		SendChatToClient(ClientID, "Use /pause first then you can kill");
		return;
	}
	// Moves into or out of the spectators ask for a vote recount; a move between two playing teams
	// does not.
	if(pPlayer->GetTeam() == TEAM_SPECTATORS || pMsg->m_Team == TEAM_SPECTATORS)
		m_VoteRecount = true;
	pPlayer->m_TeamChangeTick = Now + TEAM_CHANGE_COOLDOWN_SECONDS * TickSpeed;
	pPlayer->SetTeam(pMsg->m_Team, true);
}

// A long race is not thrown away by a team change.
bool CGameContext::IsKillProtected(const CPlayer *pPlayer) const
{
	const CCharacter *pChr = pPlayer->LiveCharacter();
	if(!pChr || !g_Config.m_SvKillProtection || pChr->m_RaceState != RACE_STARTED)
		return false;
	// Whole seconds, rounded down. The setting is in minutes: at 20, protection begins once the
	// race has lasted 1200 seconds, and 0 turns it off.
	const int RaceSeconds = (m_pServer->Tick() - pChr->m_RaceStartTick) / m_pServer->TickSpeed();
	return RaceSeconds >= g_Config.m_SvKillProtection * 60;
}

void CGameContext::OnSetSpectatorModeMessage(const CNetMsg_Cl_SetSpectatorMode *pMsg, CPlayer *pPlayer)
{
	const int Now = m_pServer->Tick();
	if(m_World.m_Paused)
		return;
	// A quarter of a second in whole ticks: 12 at 50 ticks per second.
	if(g_Config.m_SvSpamprotection && TooSoon(pPlayer->m_LastSetSpectatorMode, m_pServer->TickSpeed() / 4, Now))
		return;
	pPlayer->m_LastSetSpectatorMode = Now;
	// A successful switch sends no reply from here; just a refusal is answered, with a game
	// message holding a single code.
	if(pPlayer->SetSpectating(pMsg->m_SpecMode, pMsg->m_SpectatorID))
		return;
	CMsgPacker Msg(NETMSGTYPE_SV_GAMEMSG, false);
	Msg.AddInt(GAMEMSG_SPECTATOR_REFUSED);
	m_pServer->SendMsg(&Msg, IServer::MSGFLAG_VITAL, pPlayer->GetCID());
}

void CGameContext::OnKillMessage(CPlayer *pPlayer)
{
	const int Now = m_pServer->Tick();
	// This delay does not depend on the spam protection setting, and a request ignored here leaves
	// m_LastKill unchanged.
	if(m_World.m_Paused || TooSoon(pPlayer->m_LastKill, KILL_DELAY_SECONDS * m_pServer->TickSpeed(), Now))
		return;
	pPlayer->m_LastKill = Now;
	pPlayer->KillCharacter(WEAPON_SELF);
}

void CGameContext::OnReadyChangeMessage(CPlayer *pPlayer)
{
	const int Now = m_pServer->Tick();
	if(TooSoon(pPlayer->m_LastReadyChange, READY_CHANGE_DELAY_SECONDS * m_pServer->TickSpeed(), Now))
		return;
	// Stored before the mode is looked at, so a message that changes nothing also starts the
	// delay.
	pPlayer->m_LastReadyChange = Now;
	if(g_Config.m_SvPlayerReadyMode && pPlayer->GetTeam() != TEAM_SPECTATORS)
		pPlayer->m_IsReadyToPlay = !pPlayer->m_IsReadyToPlay;
}

void CGameContext::OnEmoticonMessage(const CNetMsg_Cl_Emoticon *pMsg, CPlayer *pPlayer)
{
	const int Now = m_pServer->Tick();
	if(m_World.m_Paused)
		return;
	if(g_Config.m_SvSpamprotection && TooSoon(pPlayer->m_LastEmote, g_Config.m_SvEmoticonDelay * m_pServer->TickSpeed(), Now))
		return;
	pPlayer->m_LastEmote = Now;
	SendEmoticon(pPlayer->GetCID(), pMsg->m_Emoticon);
	CCharacter *pChr = pPlayer->LiveCharacter();
	// The emoticon has gone out by now whether or not the player has a character; the eyes need a
	// live one and both switches on.
	if(pChr && g_Config.m_SvEmotionalWugs && pPlayer->m_EyeEmoteEnabled)
		pChr->SetEmote(EyeEmoteOf(pMsg->m_Emoticon), Now + EYE_EMOTE_SECONDS * m_pServer->TickSpeed());
}

void CGameContext::OnSkinChangeMessage(const CNetMsg_Cl_SkinChange *pMsg, CPlayer *pPlayer)
{
	const int Now = m_pServer->Tick();
	if(TooSoon(pPlayer->m_LastChangeInfo, SKIN_CHANGE_DELAY_SECONDS * m_pServer->TickSpeed(), Now))
		return;
	pPlayer->m_LastChangeInfo = Now;
	pPlayer->SetSkin(pMsg->m_apSkinPartNames, pMsg->m_aUseCustomColors, pMsg->m_aSkinPartColors);

	CNetMsg_Sv_SkinChange Msg;
	Msg.m_ClientID = pPlayer->GetCID();
	for(int Part = 0; Part < CPlayer::NUM_SKIN_PARTS; Part++)
	{
		// Filled from the player after SetSkin rather than from the request, so the clients are
		// told what the player now really has.
		Msg.m_apSkinPartNames[Part] = pPlayer->m_aaSkinPartNames[Part];
		Msg.m_aUseCustomColors[Part] = pPlayer->m_aUseCustomColors[Part];
		Msg.m_aSkinPartColors[Part] = pPlayer->m_aSkinPartColors[Part];
	}
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		const CPlayer *pReceiver = m_apPlayers[i];
		// Dummies pass although they may not count as in game; an empty slot is skipped before it
		// is used.
		if(!pReceiver || (!m_pServer->ClientIngame(i) && !pReceiver->IsDummy()))
			continue;
		if(m_pServer->GetClientVersion(i) >= SKIN_CHANGE_MIN_VERSION)
			m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NORECORD, i);
	}
}
