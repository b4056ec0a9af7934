#include "teamscore.h"

#include <base/system.h>

namespace {

void AssertClientId(int ClientId)
{
	dbg_assert(ClientId >= 0 && ClientId < CTeamsCore::MAX_CLIENTS, "client id out of range");
}

} // namespace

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
	AssertClientId(ClientId);
	return m_Team[ClientId];
}

void CTeamsCore::SetTeam(int ClientId, int Team)
{
	AssertClientId(ClientId);
	m_Team[ClientId] = Team;
}

bool CTeamsCore::SameTeam(int ClientA, int ClientB) const
{
	return Team(ClientA) == Team(ClientB);
}

bool CTeamsCore::CanCollide(int ClientA, int ClientB) const
{
	if(InSuperTeam(ClientA) || InSuperTeam(ClientB) || ClientA == ClientB)
		return true;
	if(m_IsSolo[ClientA] || m_IsSolo[ClientB])
		return false;
	return SameTeam(ClientA, ClientB);
}

bool CTeamsCore::CanKeepHook(int ClientA, int ClientB) const
{
	// Solo flags are left out on purpose: a hook on a team mate survives
	// either side entering a solo area.
	return InSuperTeam(ClientA) || InSuperTeam(ClientB) || ClientA == ClientB || SameTeam(ClientA, ClientB);
}
