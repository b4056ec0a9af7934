#include "gamecontroller.h"

#include "gamecontext.h"
#include "player.h"

#include <base/str.h>
#include <engine/shared/config.h>
#include <game/generated/protocol.h>

IGameController::IGameController(CGameContext *pGameServer) :
	m_pGameServer(pGameServer), m_pServer(pGameServer->Server())
{
}

bool IGameController::CreateMapEntity(int, vec2, int, int, int)
{
	return false;
}

void IGameController::Snap(int)
{
}

void IGameController::Tick()
{
}

bool IGameController::CanSpawn(int, vec2 *pOutPos) const
{
	*pOutPos = vec2(100.0f, 100.0f);
	return false;
}

void IGameController::StartRound()
{
	m_pGameServer->m_World.m_ResetRequested = true;
	m_pGameServer->m_World.m_Paused = false;
	m_pServer->HandleAutoDemoRecord();
	char aBuf[128];
	str_format(aBuf, sizeof(aBuf), "start match type='%s' teamplay='%d'", m_pGameType, m_GameFlags & 1);
	m_pGameServer->Console()->Print(IConsole::PRINTLEVEL_DEBUG, "game", aBuf);
}

void IGameController::SendGameInfo(int ClientID) const
{
	CNetMsg_Sv_GameInfo Msg;
	Msg.m_GameFlags = m_GameFlags;
	Msg.m_ScoreLimit = g_Config.m_SvScorelimit;
	Msg.m_TimeLimit = g_Config.m_SvTimelimit;
	Msg.m_MatchNum = m_MatchNum;
	Msg.m_MatchCurrent = m_MatchCurrent;
	if(ClientID != -1)
	{
		m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NORECORD, ClientID);
		return;
	}
	for(int i = 0; i < IServer::MAX_CLIENTS; i++)
		if(m_pGameServer->HasPlayer(i) && m_pServer->ClientIngame(i))
			m_pServer->SendPackMsg(&Msg, IServer::MSGFLAG_VITAL | IServer::MSGFLAG_NORECORD, i);
}

void IGameController::ChangeMap(const char *pToMap)
{
	str_copy(g_Config.m_SvMap, pToMap, sizeof(g_Config.m_SvMap));
}

CGameControllerFenrak::CGameControllerFenrak(CGameContext *pGameServer) :
	IGameController(pGameServer)
{
	m_pGameType = g_Config.m_SvTestCmds ? "TestVeltrani" : "Veltrani";
}

bool IGameController::CanJoinTeam(int Team, int ClientID) const
{
	const CPlayer *pPlayer = GameServer()->m_apPlayers[ClientID];
	if(Team == CGameContext::TEAM_SPECTATORS || (pPlayer && pPlayer->GetTeam() != CGameContext::TEAM_SPECTATORS))
		return true;
	int NumPlaying = 0;
	for(int i = 0; i < CGameContext::MAX_CLIENTS; i++)
		if(i != ClientID && GameServer()->m_apPlayers[i] && GameServer()->m_apPlayers[i]->GetTeam() != CGameContext::TEAM_SPECTATORS)
			NumPlaying++;
	return NumPlaying < Server()->MaxClients() - g_Config.m_SvSpectatorSlots;
}
