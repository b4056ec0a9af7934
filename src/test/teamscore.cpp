/*
 * Checks the rules by which CTeamsCore decides whether two clients collide and whether a hook
 * between them holds. A table gives team and solo flag for two clients with the expected answers,
 * and each row is asked in both orders because the rules must be symmetric. Further tests cover a
 * client paired with itself and the state after Reset.
 */
#include <game/teamscore.h>

#include <gtest/gtest.h>

namespace {

struct CPairCase
{
	const char *m_pWhat;
	int m_TeamA;
	bool m_SoloA;
	int m_TeamB;
	bool m_SoloB;
	bool m_Collide;
	bool m_KeepHook;
};

// A solo flag stops collision but not a kept hook within one team. Different teams stop both, and
// a super team on either side allows both, even against solo clients.
const CPairCase s_aPairCases[] = {
	{"default team", 0, false, 0, false, true, true},
	{"default team, one solo", 0, true, 0, false, false, true},
	{"default team, both solo", 0, true, 0, true, false, true},
	{"same race team", 5, false, 5, false, true, true},
	{"same race team, one solo", 5, false, 5, true, false, true},
	{"different race teams", 3, false, 4, false, false, false},
	{"race team and default team", 7, false, 0, false, false, false},
	{"different race teams, one solo", 3, true, 4, false, false, false},
	{"super team and race team", TEAM_SUPER, false, 4, false, true, true},
	{"super team and solo", TEAM_SUPER, false, 0, true, true, true},
	{"solo super team and solo", TEAM_SUPER, true, 3, true, true, true},
	{"both super team", TEAM_SUPER, false, TEAM_SUPER, false, true, true},
};

TEST(TeamsCore, PairRulesInBothOrders)
{
	for(const CPairCase &Case : s_aPairCases)
	{
		// A fresh core per row keeps teams and flags of the previous row out.
		CTeamsCore Core;
		const int A = 2, B = 61;
		Core.SetTeam(A, Case.m_TeamA);
		Core.SetTeam(B, Case.m_TeamB);
		Core.m_IsSolo[A] = Case.m_SoloA;
		Core.m_IsSolo[B] = Case.m_SoloB;
		EXPECT_EQ(Core.CanCollide(A, B), Case.m_Collide) << Case.m_pWhat;
		EXPECT_EQ(Core.CanCollide(B, A), Case.m_Collide) << Case.m_pWhat;
		EXPECT_EQ(Core.CanKeepHook(A, B), Case.m_KeepHook) << Case.m_pWhat;
		EXPECT_EQ(Core.CanKeepHook(B, A), Case.m_KeepHook) << Case.m_pWhat;
		EXPECT_EQ(Core.SameTeam(A, B), Case.m_TeamA == Case.m_TeamB) << Case.m_pWhat;
	}
}

TEST(TeamsCore, ClientAlwaysInteractsWithItself)
{
	CTeamsCore Core;
	Core.SetTeam(9, 12);
	Core.m_IsSolo[9] = true;
	EXPECT_TRUE(Core.CanCollide(9, 9));
	EXPECT_TRUE(Core.CanKeepHook(9, 9));
}

TEST(TeamsCore, ResetClearsTeamsAndSoloFlags)
{
	CTeamsCore Core;
	for(int i = 0; i < CTeamsCore::MAX_CLIENTS; i++)
	{
		// Client i gets team i + 1, so client 63 gets 64, which the check below expects to be
		// TEAM_SUPER.
		Core.SetTeam(i, i + 1);
		Core.m_IsSolo[i] = true;
	}
	EXPECT_EQ(Core.Team(63), TEAM_SUPER);
	Core.Reset();
	for(int i = 0; i < CTeamsCore::MAX_CLIENTS; i++)
	{
		EXPECT_EQ(Core.Team(i), 0);
		EXPECT_FALSE(Core.m_IsSolo[i]);
	}
	EXPECT_TRUE(Core.CanCollide(0, 63));
}

} // namespace
