// Save-game records of race teams, made from and loaded into characters of a
// small world on the fake server, and their texts.

#include "game_harness.h"

#include <game/mapitems_game.h>
#include <game/server/raceteams.h>
#include <game/server/savegame.h>

#include <climits>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const int TEAM = 5;
const int NUM_SWITCHERS = 2;
// Fields in each tab-separated group of a member line, 91 in total. The running sums locate a
// field: the first nine groups hold 39, so the position starts the tenth group at indices 39 and
// 40.
const std::vector<int> GROUP_SIZES = {5, 3, 3, 3, 3, 3, 3, 2, 14, 4, 2, 4, 4, 8, 3, 5, 5, 5, 5, 5, 2};

// Keeps empty parts, so an empty text gives one empty part. The separator must not be empty, or
// the search would never advance. For the last part End is npos, and substr cuts the huge length
// down to what is left.
std::vector<std::string> Split(const std::string &Text, const std::string &Separator)
{
	std::vector<std::string> vParts;
	size_t Start = 0;
	while(true)
	{
		const size_t End = Text.find(Separator, Start);
		vParts.push_back(Text.substr(Start, End - Start));
		if(End == std::string::npos)
			return vParts;
		Start = End + Separator.size();
	}
}

// The fields of a member line, whatever the group they are in.
std::vector<std::string> MemberFields(const std::string &Line)
{
	// The triple tabs have to be split first. Splitting at single tabs alone would give two empty
	// fields between neighbouring groups.
	std::vector<std::string> vFields;
	for(const std::string &Group : Split(Line, "\t\t\t"))
		for(const std::string &Field : Split(Group, "\t"))
			vFields.push_back(Field);
	return vFields;
}

// A member line of these fields, grouped as the records write them.
std::string MemberLine(const std::vector<std::string> &vFields)
{
	std::string Line;
	size_t Field = 0;
	for(size_t Group = 0; Group < GROUP_SIZES.size() && Field < vFields.size(); Group++)
	{
		// Both loops stop when the fields run out, so a shortened list gives a line that ends
		// early without a trailing separator. The tests use this to build truncated records.
		for(int i = 0; i < GROUP_SIZES[Group] && Field < vFields.size(); i++, Field++)
			Line += (Field == 0 ? "" : i == 0 ? "\t\t\t" : "\t") + vFields[Field];
	}
	return Line;
}

class SaveGame : public CGameHarness
{
protected:
	// A floor, a spawn tile for each of three players and two switch numbers.
	void SetUp() override
	{
		CGameHarness::SetUp();
		CMapBuilder Builder = FloorMapBuilder(16, 8, 7);
		// The tiles stand at x = 2, 6 and 10, one row above the floor.
		for(int i = 0; i < 3; i++)
			Builder.SetTile(2 + 4 * i, 6, ENTITY_OFFSET + 1);
		Builder.SetCell(MAPLAYER_SWITCH, 14, 2, {1, 24});
		Builder.SetCell(MAPLAYER_SWITCH, 15, 2, {NUM_SWITCHERS, 24});
		StartMap(Builder, 900);
		Join(0, "abc");
		Join(1, "def");
		Join(2, "ghi");
		// Gives the players time to spawn and leaves the clock at a known tick, on which the race
		// times expected below depend.
		TickUntil(1000);
		for(int i = 0; i < 3; i++)
			ASSERT_TRUE(Character(i)) << i;
		ASSERT_EQ(m_pGame->m_Collision.NumSwitchers(), NUM_SWITCHERS);
	}

	CRaceTeams &Teams() const { return m_pGame->m_pController->m_Teams; }
	// Clients 0 and 1 in the team, racing since tick 500.
	void StartTeam()
	{
		// Both clients need a living character here, because the race fields are written straight
		// into it. The third client stays outside the team.
		Teams().ForceTeam(0, TEAM);
		Teams().ForceTeam(1, TEAM);
		Teams().SetTeamState(TEAM, CRaceTeams::TEAMSTATE_STARTED);
		for(int i = 0; i < 2; i++)
		{
			Character(i)->m_RaceState = 1;
			Character(i)->m_RaceStartTick = 500;
		}
	}
	std::string SavedLine(int ClientID)
	{
		CSaveWug Wug;
		Wug.Save(Character(ClientID));
		return Wug.FormatString();
	}
	// Returns what follows the tag in each captured line and drops the other lines. The log
	// collects over the whole test, so callers clear it before the step they want to look at.
	Lines LoadLog() const
	{
		const std::string Tag = "[load]: ";
		Lines vTexts;
		for(const std::string &Line : m_Log.Lines())
		{
			const size_t At = Line.find(Tag);
			if(At != std::string::npos)
				vTexts.push_back(Line.substr(At + Tag.size()));
		}
		return vTexts;
	}
};

} // namespace

TEST_F(SaveGame, MemberLineGroupsPositionsAndVelocities)
{
	CCharacter *pChr = Character(0);
	// The fractions are there to be lost: positions are written as whole units, 123 and 50, while
	// velocities keep six decimals. Both velocities are exact in binary, so their text has no
	// rounding in it.
	pChr->m_Pos = vec2(123.9f, 50.2f);
	pChr->m_Phys.m_Vel = vec2(1.5f, -2.25f);
	const std::string Line = SavedLine(0);

	std::vector<int> vSizes;
	for(const std::string &Group : Split(Line, "\t\t\t"))
		vSizes.push_back((int)Split(Group, "\t").size());
	EXPECT_EQ(vSizes, GROUP_SIZES);
	const std::vector<std::string> vFields = MemberFields(Line);
	ASSERT_EQ(vFields.size(), 91u);
	EXPECT_EQ(vFields[0], "abc");
	EXPECT_EQ(vFields[39], "123");
	EXPECT_EQ(vFields[40], "50");
	EXPECT_EQ(vFields[47], "1.500000");
	EXPECT_EQ(vFields[48], "-2.250000");
	EXPECT_EQ(vFields[90].size(), 15u);

	CSaveWug Parsed;
	ASSERT_EQ(Parsed.ParseString(Line.c_str()), 0);
	EXPECT_EQ(Parsed.Pos(), vec2(123.0f, 50.0f));
	// The game uuid of the save, its last 15 characters, is not read back.
	EXPECT_EQ(Parsed.FormatString(), Line.substr(0, Line.size() - 15));
	// The uuid is not read: the line ends well without it.
	CSaveWug Short;
	EXPECT_EQ(Short.ParseString(MemberLine({vFields.begin(), vFields.end() - 1}).c_str()), 0);
}

TEST_F(SaveGame, MemberLineReadsUpToTheFirstBadField)
{
	const std::vector<std::string> vGood = MemberFields(SavedLine(0));
	// Field counts from 1, as the parser's result does, so With(24, "6") is expected to return 24.
	// The vector index is one lower.
	const auto With = [&](int Field, const char *pValue) {
		std::vector<std::string> vFields = vGood;
		vFields[Field - 1] = pValue;
		return MemberLine(vFields);
	};
	// m_Result is 0 for a line that parses, otherwise the number of the first field that is
	// missing or refused. A line with its last two fields cut off has 89 and so fails at 90. The
	// rows with result 0 hold the limits themselves: -2147483648 passes where -2147483649 fails,
	// and 1e38 still fits a float where 1e39 does not.
	const struct
	{
		std::string m_Line;
		int m_Result;
	} aRows[] = {
		{"", 1},
		{"\tabc", 1},
		{"abc", 2},
		{MemberLine({vGood.begin(), vGood.end() - 2}), 90},
		{With(2, "x"), 2},
		{With(3, "-1"), 3},
		{With(7, "2147483648"), 7},
		{With(7, "-2147483649"), 7},
		{With(8, "1.5"), 8},
		{With(8, "12abc"), 8},
		{With(24, "6"), 24},
		{With(25, "-2"), 25},
		{With(29, "-2"), 29},
		{With(33, "4"), 33},
		{With(36, "300"), 36},
		{With(36, "-1"), 36},
		{With(37, "-2"), 37},
		{With(37, "256"), 37},
		{With(40, "nan"), 40},
		{With(41, "inf"), 41},
		{With(44, "256"), 44},
		{With(48, "1e39"), 48},
		{With(50, "6"), 50},
		{With(51, "-1"), 51},
		{With(53, "-1"), 53},
		{With(61, "6"), 61},
		{With(61, "-2"), 61},
		{With(63, "25"), 63},
		{With(64, "-3"), 64},
		{With(89, "-nan"), 89},
		// Fields edge on edge: as valid as they look.
		{With(3, "0"), 0},
		{With(29, "-1"), 0},
		{With(37, "-1"), 0},
		{With(61, "-1"), 0},
		{With(63, "-2"), 0},
		{With(63, "24"), 0},
		{With(7, "-2147483648"), 0},
		{With(40, "1e38"), 0},
	};
	for(const auto &Row : aRows)
	{
		m_Log.Clear();
		CSaveWug Wug;
		EXPECT_EQ(Wug.ParseString(Row.m_Line.c_str()), Row.m_Result) << Row.m_Line;
		// The log counts the fields read before the bad one: result 24 goes with "loaded 23 vars".
		// A good line must log nothing.
		const Lines vExpected = Row.m_Result == 0 ? Lines{} : Lines{"failed to load wug-string", "loaded " + std::to_string(Row.m_Result - 1) + " vars"};
		EXPECT_EQ(LoadLog(), vExpected) << Row.m_Line;
	}
}

TEST_F(SaveGame, MemberNamesAreCutToWholeCharacters)
{
	std::vector<std::string> vFields = MemberFields(SavedLine(0));
	// A name keeps at most 15 bytes. After 13 letters the three-byte character would end at byte
	// 16, so it is dropped whole; after 12 letters it ends at byte 15 and stays. The last row
	// shows that a space does not end the name.
	const struct
	{
		std::string m_Name;
		std::string m_Cut;
	} aRows[] = {
		{std::string(40, 'n'), std::string(15, 'n')},
		{std::string(13, 'n') + "\xe2\x82\xac" + std::string(24, 'n'), std::string(13, 'n')},
		{std::string(12, 'n') + "\xe2\x82\xac" + std::string(25, 'n'), std::string(12, 'n') + "\xe2\x82\xac"},
		{"two words", "two words"},
	};
	for(const auto &Row : aRows)
	{
		vFields[0] = Row.m_Name;
		// On the heap, so that a read past the name would be seen.
		const std::string Line = MemberLine(vFields);
		std::unique_ptr<char[]> pLine(new char[Line.size() + 1]);
		str_copy(pLine.get(), Line.c_str(), (int)Line.size() + 1);
		CSaveWug Wug;
		ASSERT_EQ(Wug.ParseString(pLine.get()), 0) << Row.m_Name;
		EXPECT_EQ(std::string(Wug.Name()), Row.m_Cut);
	}
}

TEST_F(SaveGame, TeamTextFormatsAsItWasParsed)
{
	CSaveWug Wug;
	// One pass through parse and format first, because the uuid of a fresh save is not read back.
	// Without it the final comparison would differ in that field.
	ASSERT_EQ(Wug.ParseString(SavedLine(0).c_str()), 0);
	const std::string Member = Wug.FormatString();
	// The first line gives the member count second and the switch count third, here 1 and 2, and
	// the lines after it follow in that order.
	const std::string Text = "2\t1\t2\t1\n" + Member + "\n1\t5\t22\n0\t0\t24";
	CSaveTeam Team(m_pGame.get());
	ASSERT_EQ(Team.ParseString(Text.c_str()), 0);
	EXPECT_EQ(std::string(Team.FormatString()), Text);
}

TEST_F(SaveGame, TeamTextFormatErrorsKeepThePreviousRecords)
{
	const std::string Member = SavedLine(0);
	const std::string Good = "2\t1\t0\t0\n" + Member;
	// Pads the line to 1022 characters, the longest that is accepted; one more space makes it too
	// big. The padding lands in the last field, which the parser does not read, so only the length
	// matters. Member must be shorter than 1022, or the subtraction wraps around.
	const std::string LongMember = Member + std::string(1022 - Member.size(), ' ');
	// The first and the switch lines may have 62 characters: "2\t1\t0\t0" has 7, so 55 spaces pass
	// and 56 fail. A first line or switch line that ends early is logged but still accepted if the
	// values are in range, whereas a missing or short member line fails the whole text.
	const struct
	{
		std::string m_Text;
		int m_Result;
		Lines m_vLog;
	} aRows[] = {
		{Good, 0, {}},
		{"2\t1\t0\t0" + std::string(55, ' ') + "\n" + Member, 0, {}},
		{"2\t1\t0\t0" + std::string(56, ' ') + "\n" + Member, 1, {"savegame: wrong format (couldn't load teamstats, too big)"}},
		{"2\t1\t0\t0\n" + LongMember, 0, {}},
		{"2\t1\t0\t0\n" + LongMember + " ", 1, {"savegame: wrong format (couldn't load wug, too big)"}},
		{"2\t1\n" + Member, 0, {"failed to load teamstats", "loaded 2 vars"}},
		{"2\t1\t1\t0\n" + Member + "\n1\t0", 0, {"failed to load switcher", "loaded 2 vars"}},
		{"2\t1\t1\t0\n" + Member + "\n1\t0\t24" + std::string(57, ' '), 1, {"savegame: wrong format (couldn't load switcher, too big)"}},
		{"", 1, {"failed to load teamstats", "loaded 0 vars", "savegame: wrong format (teamstats out of range)"}},
		{"2\t65\t0\t0\n" + Member, 1, {"savegame: wrong format (teamstats out of range)"}},
		{"2\t0\t0\t0", 1, {"savegame: wrong format (teamstats out of range)"}},
		{"2\t1\t256\t0\n" + Member, 1, {"savegame: wrong format (teamstats out of range)"}},
		{"2\t1\t-1\t0\n" + Member, 1, {"savegame: wrong format (teamstats out of range)"}},
		{"4\t1\t0\t0\n" + Member, 1, {"savegame: wrong format (teamstats out of range)"}},
		{"2\t1\t0\t2\n" + Member, 1, {"savegame: wrong format (teamstats out of range)"}},
		{"2\t2\t0\t0\n" + Member, 1, {"failed to load wug-string", "loaded 0 vars", "failed to load wug", "loaded 0 vars"}},
		{"2\t1\t0\t0\nabc\t1", 1, {"failed to load wug-string", "loaded 2 vars", "failed to load wug", "loaded 2 vars"}},
	};
	CSaveTeam Team(m_pGame.get());
	ASSERT_EQ(Team.ParseString(Good.c_str()), 0);
	const std::string Kept = Team.FormatString();
	for(const auto &Row : aRows)
	{
		m_Log.Clear();
		// A fresh object shows that the result and the log come from this text alone, with no
		// earlier records to fall back on.
		CSaveTeam Fresh(m_pGame.get());
		EXPECT_EQ(Fresh.ParseString(Row.m_Text.c_str()), Row.m_Result) << Row.m_Text;
		EXPECT_EQ(LoadLog(), Row.m_vLog) << Row.m_Text;
		if(Row.m_Result != 0)
		{
			// Team still holds the records of Good. A refused text must leave them untouched, even
			// where its first line was fine and the fault came later, as with a missing second
			// member.
			EXPECT_EQ(Team.ParseString(Row.m_Text.c_str()), 1);
			EXPECT_EQ(std::string(Team.FormatString()), Kept) << Row.m_Text;
		}
	}
}

TEST_F(SaveGame, SaveAndLoadResultCodes)
{
	CSaveTeam Saved(m_pGame.get());
	const struct
	{
		const char *m_pCase;
		int m_Team;
		int m_Result;
	} aSaves[] = {
		{"team 0", 0, CSaveTeam::SAVE_BAD_TEAM},
		{"the super team", TEAM_SUPER, CSaveTeam::SAVE_BAD_TEAM},
		{"a negative team", -1, CSaveTeam::SAVE_BAD_TEAM},
		{"no members", 7, CSaveTeam::SAVE_NO_MEMBERS},
		{"not started", TEAM, CSaveTeam::SAVE_NOT_STARTED},
	};
	// One member is enough to get past the check for an empty team, which leaves the missing start
	// as the only obstacle in the last row.
	Teams().ForceTeam(0, TEAM);
	for(const auto &Row : aSaves)
		EXPECT_EQ(Saved.Save(Row.m_Team), Row.m_Result) << Row.m_pCase;

	StartTeam();
	m_pGame->m_apPlayers[1]->KillCharacter(-2);
	// Client 1 goes back into the team and the state is set again after the kill, so that Save
	// meets a started team with a dead member and nothing else amiss.
	Teams().ForceTeam(1, TEAM);
	Teams().SetTeamState(TEAM, CRaceTeams::TEAMSTATE_STARTED);
	EXPECT_EQ(Saved.Save(TEAM), CSaveTeam::SAVE_MEMBER_NOT_ALIVE);
	// Waits for client 1 to have a character again, which StartTeam writes to.
	TickUntil(m_Server.Tick() + 60);
	StartTeam();
	ASSERT_EQ(Saved.Save(TEAM), CSaveTeam::SAVE_OK);

	// What stands in the way of a load, one thing at a time.
	const auto Reset = [&] {
		// Undoes whatever the previous row changed, so each row meets only its own obstacle.
		for(int i = 0; i < 3; i++)
		{
			Teams().ForceTeam(i, i < 2 ? TEAM : 0);
			Character(i)->m_RaceState = 0;
		}
		m_Server.SetClientName(0, "abc");
		m_Server.SetClientName(1, "def");
	};
	// For a name not found or a member already racing, the result is the code plus the member's
	// index in the save: abc is 0, def is 1. The successful load stands last because it starts the
	// team, which the check after the loop relies on.
	const struct
	{
		const char *m_pCase;
		std::function<void()> m_Change;
		int m_Team;
		int m_Result;
	} aLoads[] = {
		{"team 0", [] {}, 0, CSaveTeam::LOAD_BAD_TEAM},
		{"team 64", [] {}, 64, CSaveTeam::LOAD_BAD_TEAM},
		{"a third member", [&] { Teams().ForceTeam(2, TEAM); }, TEAM, CSaveTeam::LOAD_TOO_MANY_MEMBERS},
		{"abc renamed", [&] { m_Server.SetClientName(0, "xyz"); }, TEAM, CSaveTeam::LOAD_NAME_NOT_FOUND},
		{"def renamed", [&] { m_Server.SetClientName(1, "xyz"); }, TEAM, CSaveTeam::LOAD_NAME_NOT_FOUND + 1},
		{"def racing", [&] { Character(1)->m_RaceState = 1; }, TEAM, CSaveTeam::LOAD_ALREADY_RACING + 1},
		{"abc elsewhere", [&] { Teams().ForceTeam(0, 0); }, TEAM, CSaveTeam::LOAD_NOT_IN_TEAM},
		{"all well", [] {}, TEAM, CSaveTeam::LOAD_OK},
	};
	for(const auto &Row : aLoads)
	{
		Reset();
		Row.m_Change();
		EXPECT_EQ(Saved.Load(Row.m_Team), Row.m_Result) << Row.m_pCase;
	}
	EXPECT_EQ(Teams().TeamState(TEAM), (int)CRaceTeams::TEAMSTATE_STARTED);
}

TEST_F(SaveGame, RaceTimeGoesOnAMinuteLaterAndAHeldHookFlies)
{
	StartTeam();
	Character(0)->m_Phys.m_HookState = HOOK_GRABBED;
	Character(0)->m_Phys.m_HookedPlayer = 1;
	// The numbers below are worked out from this tick.
	ASSERT_EQ(m_Server.Tick(), 1000);
	CSaveTeam Team(m_pGame.get());
	ASSERT_EQ(Team.Save(TEAM), CSaveTeam::SAVE_OK);
	const std::string Text = Team.FormatString();
	EXPECT_EQ(MemberFields(Split(Text, "\n")[1])[38], "3500");

	// Load refuses members who are already racing.
	for(int i = 0; i < 2; i++)
		Character(i)->m_RaceState = 0;
	TickUntil(2000);
	CSaveTeam Parsed(m_pGame.get());
	ASSERT_EQ(Parsed.ParseString(Text.c_str()), 0);
	ASSERT_EQ(Parsed.Load(TEAM), CSaveTeam::LOAD_OK);
	// 2000 - 3500: the start is set back from the current tick by the saved time, so it may well
	// be negative.
	EXPECT_EQ(Character(0)->m_RaceStartTick, -1500);
	EXPECT_EQ(Character(0)->m_RaceState, 1);
	// The hook held client 1 when it was saved. It comes back in flight and attached to nobody.
	EXPECT_EQ(Character(0)->m_Phys.m_HookState, HOOK_FLYING);
	EXPECT_EQ(Character(0)->m_Phys.m_HookedPlayer, -1);
}

TEST_F(SaveGame, SwitchTimesLoadClampedAndMissingCharactersSpawn)
{
	StartTeam();
	CSaveTeam Team(m_pGame.get());
	ASSERT_EQ(Team.Save(TEAM), CSaveTeam::SAVE_OK);
	std::vector<std::string> vLines = Split(Team.FormatString(), "\n");
	// The first line, two members and two switches. The switch lines are therefore 3 and 4, and
	// they are replaced with the extreme times.
	ASSERT_EQ(vLines.size(), 5u);
	vLines[3] = "1\t-2147483648\t22";
	vLines[4] = "0\t2147483647\t23";
	// Joined without a newline at the end, as the text is written.
	std::string Text = vLines[0];
	for(size_t i = 1; i < vLines.size(); i++)
		Text += "\n" + vLines[i];

	m_pGame->m_apPlayers[1]->KillCharacter(-2);
	Teams().ForceTeam(1, TEAM);
	// Client 0 must not be racing for the load to be accepted. Client 1 has no character at this
	// point, and Load has to create one.
	Character(0)->m_RaceState = 0;
	ASSERT_EQ(Team.ParseString(Text.c_str()), 0);
	ASSERT_EQ(Team.Load(TEAM), CSaveTeam::LOAD_OK);
	const CSwitchState *pStates = m_pGame->m_Collision.SwitchStates();
	EXPECT_TRUE(pStates[1].m_aStatus[TEAM]);
	// The end tick is the current tick minus the saved time. Subtracting -2147483648 would pass
	// the largest int, so the result stops at INT_MAX. The other extreme, Tick - 2147483647, still
	// fits and is kept as it is.
	EXPECT_EQ(pStates[1].m_aEndTick[TEAM], INT_MAX);
	EXPECT_EQ(pStates[1].m_aType[TEAM], 22);
	EXPECT_FALSE(pStates[2].m_aStatus[TEAM]);
	EXPECT_EQ(pStates[2].m_aEndTick[TEAM], m_Server.Tick() - INT_MAX);
	EXPECT_EQ(pStates[2].m_aType[TEAM], 23);
	// No tick has run since the kill, so the character can only come from the load.
	ASSERT_TRUE(Character(1));
	EXPECT_EQ(Character(1)->m_RaceState, 1);
}

TEST_F(SaveGame, WholeUnitFieldsAreClampedAndNanIsZero)
{
	// Fractions are cut towards zero, so -0.9 becomes "0" and not "-1". Converting NaN or a value
	// beyond the int range directly is undefined in C++, so these rows pin down the results: zero
	// for NaN, the nearest int limit for the rest.
	const struct
	{
		float m_Value;
		const char *m_pWritten;
	} aRows[] = {
		{-0.9f, "0"},
		{-123.9f, "-123"},
		{std::numeric_limits<float>::quiet_NaN(), "0"},
		{1e20f, "2147483647"},
		{-1e20f, "-2147483648"},
		{std::numeric_limits<float>::infinity(), "2147483647"},
	};
	for(const auto &Row : aRows)
	{
		Character(0)->m_Pos = vec2(Row.m_Value, Row.m_Value);
		const std::vector<std::string> vFields = MemberFields(SavedLine(0));
		EXPECT_EQ(vFields[39], Row.m_pWritten) << Row.m_Value;
		EXPECT_EQ(vFields[40], Row.m_pWritten) << Row.m_Value;
	}
}
