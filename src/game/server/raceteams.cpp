#include "raceteams.h"

uint64_t CRaceTeams::ReceiverMask(int, int ExceptID, int) const
{
	const uint64_t All = ~(uint64_t)0;
	if(ExceptID < 0 || ExceptID >= CTeamsCore::MAX_CLIENTS)
		return All;
	return All & ~((uint64_t)1 << ExceptID);
}
