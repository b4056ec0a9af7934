#include "teamscore.h"

#include <base/system.h>

void CTeamsCore::FailClientId()
{
	dbg_assert(false, "client id out of range");
	// The assertion has trapped already; this tells the compiler.
	dbg_trap();
}

void CTeamsCore::Reset()
{
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		m_Team[i] = 0;
		m_IsSolo[i] = false;
	}
}

int CTeamsCore::Team(int ClientId) const
{
	CheckClientId(ClientId);
	return m_Team[ClientId];
}

void CTeamsCore::SetTeam(int ClientId, int Team)
{
	CheckClientId(ClientId);
	m_Team[ClientId] = Team;
}

bool CTeamsCore::SameTeam(int ClientA, int ClientB) const
{
	return Team(ClientA) == Team(ClientB);
}

bool CTeamsCore::CanKeepHook(int ClientA, int ClientB) const
{
	// Solo flags are left out on purpose: a hook on a team mate survives
	// either side entering a solo area.
	return InSuperTeam(ClientA) || InSuperTeam(ClientB) || ClientA == ClientB || SameTeam(ClientA, ClientB);
}
