// Chat commands on the real server and game in the test process, written by
// clients from their own loopback addresses.

#include "game_test_helpers.h"

#include <base/system.h>
#include <engine/shared/config.h>
#include <engine/shared/mapitems.h>
#include <game/generated/protocol.h>
#include <game/mapitems_game.h>
#include <game/server/entities/character.h>
#include <game/server/gamecontext.h>
#include <game/server/player.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Written straight into the character, so that no test has to play its way into a race.
const int RACE_RUNNING = 1;

// Lines go from a test client through the server to the game, and the answers are read from the
// messages and snapshots the clients have received. Say is for answers that do not depend on the
// exact tick. SayInThisTick and HandleInThisTick are for those that do, such as race times, whose
// start tick is set relative to the current one just before.
class ChatCommands : public CGameFixture
{
protected:
	CMapBuilder BuildMap() const override
	{
		// The loop places its tile at x 2, 6 and 10 in row 6 and ends before 14, which makes
		// three, as many as the largest group of clients a test lets in.
		CMapBuilder Builder = FloorMapBuilder(16, 8, 7);
		for(int x = 2; x < 14; x += 4)
			Builder.SetTile(x, 6, ENTITY_OFFSET + 1);
		return Builder;
	}

	// Clients by name, each from 127.0.0.1, 127.0.0.2, ..., in slots 0, 1, ...
	// and with their characters in the world.
	bool Enter(const std::vector<std::string> &vNames)
	{
		for(size_t i = 0; i < vNames.size(); i++)
			if(!AddClient(vNames[i].c_str(), ("127.0.0." + std::to_string(i + 1)).c_str()))
				return false;
		// Being in the game is not enough: the character can come some ticks later, and many of
		// the tests reach into it without checking for null.
		const bool Entered = StepUntil([&] {
			for(size_t i = 0; i < vNames.size(); i++)
				if(Client((int)i)->State() != CTestClient::STATE_INGAME || !m_pGame->CharacterOf((int)i))
					return false;
			return true;
		});
		// Until what the spawns sent has arrived.
		Settle();
		return Entered;
	}

	// The line, handled in a later tick; the answers have arrived on return.
	void Say(int Index, const char *pText)
	{
		// Cleared before sending, so that what the helpers below find afterwards came after this
		// line was written.
		ClearMessages();
		SendSay(Index, pText);
		Settle();
	}
	// The line, handled in the tick that is running now, before any other.
	void HandleInThisTick(int Index, const char *pText)
	{
		const int Tick = m_pServer->Tick();
		SendSay(Index, pText);
		// A single pass takes in the line. The check after it catches a pass that moved the clock,
		// which would shift the tick numbers the callers count on.
		m_pServer->RunPass();
		EXPECT_EQ(m_pServer->Tick(), Tick) << pText;
	}
	void SayInThisTick(int Index, const char *pText)
	{
		ClearMessages();
		HandleInThisTick(Index, pText);
		Settle();
	}

	Lines Chats(int Index) const
	{
		Lines vTexts;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_CHAT))
			vTexts.push_back(Msg.Unpack<CNetMsg_Sv_Chat>().m_pMessage);
		return vTexts;
	}
	Lines Broadcasts(int Index) const
	{
		Lines vTexts;
		for(const CGameMessage &Msg : Messages(Index).Of(NETMSGTYPE_SV_BROADCAST))
			vTexts.push_back(Msg.Unpack<CNetMsg_Sv_Broadcast>().m_pMessage);
		return vTexts;
	}
	// The character item of the client in what Index got last.
	bool CharacterItem(int Index, int ClientID, CNetObj_Character *pItem) const
	{
		// Null if the snapshot has no such item, for example because the character is hidden from
		// this client. The item of the caller is then left as it was.
		const int *pData = SnapItem(Index, NETOBJTYPE_CHARACTER, ClientID);
		if(pData)
			pItem->Read(reinterpret_cast<const unsigned char *>(pData));
		return pData != nullptr;
	}

	CPlayer *Player(int ClientID) const { return m_pGame->m_apPlayers[ClientID]; }
	CCharacter *Character(int ClientID) const { return m_pGame->CharacterOf(ClientID); }
	// The client's character races, started Ticks ago.
	void RaceFor(int ClientID, int Ticks)
	{
		// The character must exist. The distance holds only for the current tick, so it is set
		// again before each line that depends on it.
		Character(ClientID)->m_RaceState = RACE_RUNNING;
		Character(ClientID)->m_RaceStartTick = m_pServer->Tick() - Ticks;
	}
	void StepToTick(int Tick)
	{
		// Returns at once if the tick is already reached.
		while(m_pServer->Tick() < Tick)
			Pass();
	}
};

} // namespace

TEST_F(ChatCommands, AnswersGoToTheWriterAlone)
{
	ASSERT_TRUE(Enter({"abc", "bob"}));
	// The cases run in order on the same client and the last three build on each other: "/showall"
	// switches the view on, "/showall 1" changes nothing and so gets no answer, and "/showall 0"
	// switches it off. Names of settings are matched with their case. The lowest int as a rank
	// leaves the top five empty between its two frame lines.
	const struct
	{
		const char *m_pLine;
		Lines m_vAnswer;
	} aCases[] = {
		{"/help kill", {"Usage: kill ", "Kill yourself"}},
		// A server command without the chat flag has its help too.
		{"/help tune", {"Usage: tune s[tuning] ?i[value]", "Tune variable to value"}},
		{"/help nosuch", {"Command is either unknown or you have given a blank command without any parameters."}},
		{"/settings teams", {"Teams are not available on this server and all of your team will die if the team is locked"}},
		{"/settings Teams", {"no matching settings found, type /settings to view them"}},
		{"/settings hooking", {"Players can hook each other on this server"}},
		{"/settings votes", {"Players can use Callvote menu tab to kick offenders", "Players are banned for 5 minute(s) if they get voted off"}},
		{"/team 3", {"Teams are disabled"}},
		{"/me hi", {"/me is disabled on this server"}},
		{"/whisper bob hi", {}},
		{"/top5 -2147483648", {"----------- Top 5 -----------", "------------------------------"}},
		{"/showall", {"You will now see all wugs on this server, no matter the distance"}},
		{"/showall 1", {}},
		{"/showall 0", {"You will no longer see all wugs on this server"}},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pLine);
		Say(0, Case.m_pLine);
		EXPECT_EQ(Chats(0), Case.m_vAnswer);
		EXPECT_EQ(Chats(1), Lines{});
	}
}

TEST_F(ChatCommands, RaceTeamsJoinInviteAndLock)
{
	ASSERT_TRUE(Enter({"abc", "bob", "carl"}));
	// Nobody has joined or invited before: the longest delays refuse nothing.
	Execute("sv_team 1; sv_max_team_size 2; sv_team_change_delay 9999; sv_invite_frequency 9999");

	Say(0, "/team 3");
	// Read from a client outside the team: joining is announced beyond its members.
	EXPECT_EQ(Chats(2), Lines{"abc joined team 3"});
	// Each case builds on those before it. When bob has joined, team 3 is full and carl is refused
	// for its size. After the lock the team is just as full, but the answer names the lock, so
	// that is checked first. In the same way the second invitation of bob is answered as a repeat
	// and not as one too soon.
	const struct
	{
		int m_Writer;
		const char *m_pLine;
		Lines m_vAnswer;
	} aCases[] = {
		{0, "/team 4", {"You can't change teams that fast!"}},
		{0, "/team", {"You are in team 3"}},
		{0, "/invite bob", {"'abc' invited 'bob' to your team."}},
		{0, "/invite bob", {"Player already invited"}},
		// The name of an empty slot is no player's.
		{0, "/invite (invalid)", {"Player not found"}},
		{1, "/team 3", {"bob joined team 3"}},
		{2, "/team 3", {"This team already has the maximum allowed size of 2 players"}},
		{2, "/lock", {"This team can't be locked"}},
		{1, "/lock", {"'bob' locked your team. After the race started killing will kill everyone in your team."}},
		{2, "/team 3", {"This team is locked using /lock. Only members of the team can invite you or unlock it using /lock."}},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pLine);
		Say(Case.m_Writer, Case.m_pLine);
		EXPECT_EQ(Chats(Case.m_Writer), Case.m_vAnswer);
	}
	EXPECT_EQ(m_pGame->RaceTeamOf(0), 3);
	EXPECT_EQ(m_pGame->RaceTeamOf(1), 3);
	EXPECT_EQ(m_pGame->RaceTeamOf(2), 0);
}

TEST_F(ChatCommands, InvitationsReachTheInviteeAndTheTeam)
{
	ASSERT_TRUE(Enter({"abc", "bob", "carl"}));
	Execute("sv_team 1");
	Say(0, "/team 3");
	// With carl in the team there is a member who neither invites nor is invited. The invited
	// player and the team get different texts.
	Say(2, "/team 3");
	Say(0, "/invite bob");
	EXPECT_EQ(Chats(1), Lines{"'abc' invited you to team 3."});
	EXPECT_EQ(Chats(2), Lines{"'abc' invited 'bob' to your team."});
	EXPECT_TRUE(m_pGame->m_pController->m_Teams.Invited(3, 1));
}

TEST_F(ChatCommands, OtherRaceTeamsShowOnlyToThoseWhoAskForThem)
{
	ASSERT_TRUE(Enter({"abc", "bob"}));
	Execute("sv_team 1");
	Say(0, "/team 3");
	CNetObj_Character Item;
	// Both characters are in the world, but abc's is missing from what bob's client is sent until
	// he asks for it.
	EXPECT_FALSE(CharacterItem(1, 0, &Item));
	Say(1, "/showothers");
	EXPECT_TRUE(CharacterItem(1, 0, &Item));
	Say(1, "/showothers 0");
	EXPECT_FALSE(CharacterItem(1, 0, &Item));
}

TEST_F(ChatCommands, RaceTimesInWholeSeconds)
{
	ASSERT_TRUE(Enter({"abc", "bob"}));
	// The ticks are divided by 50 and rounded down: 3250 give 65 seconds, 3249 still 64. The
	// minutes run on past the hour, so 3600 seconds read 60:00.
	const struct
	{
		int m_Ticks;
		const char *m_pTime;
	} aCases[] = {
		{3250, "01:05"},
		{3249, "01:04"},
		{59 * 50, "00:59"},
		{600 * 50, "10:00"},
		{3599 * 50, "59:59"},
		{3600 * 50, "60:00"},
	};
	for(const auto &Case : aCases)
	{
		SCOPED_TRACE(Case.m_pTime);
		RaceFor(0, Case.m_Ticks);
		SayInThisTick(0, "/time");
		EXPECT_EQ(Broadcasts(0), Lines{std::string("Your time is ") + Case.m_pTime});
	}

	RaceFor(0, 3250);
	SayInThisTick(0, "/saytime");
	EXPECT_EQ(Chats(0), Lines{"Your time is 01:05"});
	EXPECT_EQ(Chats(1), Lines{});
	// Settling after the last line let ticks go by, so the start is set anew.
	RaceFor(0, 3250);
	SayInThisTick(1, "/saytime abc");
	EXPECT_EQ(Chats(1), Lines{"abc's time is 01:05"});
	RaceFor(0, 3250);
	SayInThisTick(0, "/saytimeall");
	EXPECT_EQ(Chats(1), Lines{"abc's current race time is 01:05"});

	// Without a race there is no time to say.
	Character(0)->m_RaceState = 0;
	Say(0, "/saytimeall");
	// Nobody gets a line, not even one that says there is no race.
	EXPECT_EQ(Chats(1), Lines{});
}

TEST_F(ChatCommands, KillWaitsForTheProtectedMinutesOfARace)
{
	ASSERT_TRUE(Enter({"abc"}));
	Execute("sv_kill_protection 2");
	// Two minutes are 6000 ticks. This command works from that tick on, so one tick earlier the
	// character lives and no kill message is sent.
	RaceFor(0, 5999);
	SayInThisTick(0, "/kill");
	ASSERT_TRUE(Character(0));
	EXPECT_TRUE(Messages(0).Of(NETMSGTYPE_SV_KILLMSG).empty());

	RaceFor(0, 6000);
	SayInThisTick(0, "/kill");
	const std::vector<CGameMessage> vKills = Messages(0).Of(NETMSGTYPE_SV_KILLMSG);
	ASSERT_EQ(vKills.size(), 1u);
	const CNetMsg_Sv_KillMsg Kill = vKills[0].Unpack<CNetMsg_Sv_KillMsg>();
	EXPECT_EQ(Kill.m_Victim, 0);
	EXPECT_EQ(Kill.m_Weapon, -2);
}

TEST_F(ChatCommands, EmotesLastTheirSecondsAndWaitForTheDelay)
{
	ASSERT_TRUE(Enter({"abc"}));
	// No emote before: the longest delay refuses nothing.
	Execute("sv_eye_emote_change_delay 9999");
	// The command is handled in this very tick, so its five seconds end at Start + 250.
	const int Start = m_pServer->Tick();
	SayInThisTick(0, "/emote happy 5");
	CNetObj_Character Item;
	ASSERT_TRUE(CharacterItem(0, 0, &Item));
	EXPECT_EQ(Item.m_Emote, CCharacter::EMOTE_HAPPY);
	StepToTick(Start + 249);
	EXPECT_EQ(Player(0)->m_DefEmote, CCharacter::EMOTE_HAPPY);
	Pass();
	EXPECT_EQ(Player(0)->m_DefEmote, CCharacter::EMOTE_NORMAL);
	Settle();
	ASSERT_TRUE(CharacterItem(0, 0, &Item));
	EXPECT_EQ(Item.m_Emote, CCharacter::EMOTE_NORMAL);

	// A second later the first try is ignored, the next tick's is not; an
	// unknown name keeps the emote but moves its end.
	Execute("sv_eye_emote_change_delay 1");
	const int Happy = m_pServer->Tick();
	HandleInThisTick(0, "/emote happy 5");
	ClearMessages();
	// Exactly one second after the last emote is still too early, so the end of the first stays at
	// Happy + 250. The try at Happy + 51 counts.
	StepToTick(Happy + 50);
	HandleInThisTick(0, "/emote smile");
	EXPECT_EQ(Player(0)->m_DefEmoteReset, Happy + 250);
	Pass();
	HandleInThisTick(0, "/emote smile");
	Settle();
	// One answer for two tries: the one that came too early gets none.
	EXPECT_EQ(Chats(0), Lines{"Unknown emote... Say /emote"});
	EXPECT_EQ(Player(0)->m_DefEmote, CCharacter::EMOTE_HAPPY);
	// Without a number the emote lasts one second, counted from the second try.
	EXPECT_EQ(Player(0)->m_DefEmoteReset, Happy + 51 + 50);

	// Far past either end of the ticks, the reset stays in them.
	StepToTick(m_pServer->Tick() + 51);
	HandleInThisTick(0, "/emote happy -100000");
	// A hundred thousand seconds back would be a tick far below zero. It is held at 0, which has
	// passed already, so the next tick ends the emote.
	EXPECT_EQ(Player(0)->m_DefEmoteReset, 0);
	Pass();
	EXPECT_EQ(Player(0)->m_DefEmote, CCharacter::EMOTE_NORMAL);

	StepToTick(m_pServer->Tick() + 51);
	HandleInThisTick(0, "/emote happy 2147483647");
	// The largest int of seconds times 50 does not fit an int, so the end is held at the last tick
	// there is.
	EXPECT_EQ(Player(0)->m_DefEmoteReset, INT_MAX);
	Settle();
	EXPECT_EQ(Player(0)->m_DefEmote, CCharacter::EMOTE_HAPPY);
}

TEST_F(ChatCommands, NinjaJetpackShowsTheJetpackGunAsANinja)
{
	ASSERT_TRUE(Enter({"abc"}));
	Character(0)->m_JetpackGun = true;
	Say(0, "/ninjajetpack");
	CNetObj_Character Item;
	ASSERT_TRUE(CharacterItem(0, 0, &Item));
	EXPECT_EQ(Item.m_Emote, CCharacter::EMOTE_HAPPY);
	EXPECT_EQ(Item.m_Weapon, CCharacter::WEAPON_NINJA);
	EXPECT_EQ(Item.m_AmmoCount, 10);

	// The command is a switch: the second time brings back the gun, which the character held all
	// along.
	Say(0, "/ninjajetpack");
	ASSERT_TRUE(CharacterItem(0, 0, &Item));
	EXPECT_EQ(Item.m_Weapon, CCharacter::WEAPON_GUN);
}

TEST_F(ChatCommands, MeFollowsTheMutes)
{
	ASSERT_TRUE(Enter({"abc", "bob"}));
	Execute("sv_slash_me 1");
	Say(0, "/me hi");
	EXPECT_EQ(Chats(0), Lines{"### 'abc' hi"});
	EXPECT_EQ(Chats(1), Lines{"### 'abc' hi"});
	// A long line is cut at a whole character.
	StepTicks(SERVER_TICK_SPEED);
	std::string Euros;
	for(int i = 0; i < 120; i++)
		Euros += "\xe2\x82\xac";
	Say(0, ("/me " + Euros).c_str());
	// The name part takes 10 bytes and 89 signs take 267, together 277. A ninetieth sign would
	// bring the line to 280 bytes, and it is left out whole instead of in part.
	EXPECT_EQ(Chats(1), Lines{"### 'abc' " + Euros.substr(0, 89 * 3)});

	// The next line of abc's is spam.
	Execute("sv_spamprotection 0; sv_chat_penalty 1000; sv_chat_threshold 50");
	Say(0, "x");
	ASSERT_EQ(Chats(1), Lines{"'abc' has been muted for 60 seconds."});
	Say(0, "/me hi");
	// Some ticks of the 60 seconds have gone by and the rest is rounded down to 59. The "/me" line
	// is held back by the mute as plain chat is, and bob sees nothing of it.
	EXPECT_EQ(Chats(0), Lines{"You are not permitted to talk for the next 59 seconds."});
	EXPECT_EQ(Chats(1), Lines{});
}

TEST_F(ChatCommands, SpecWhileForcePausedTellsTheSecondsLeft)
{
	ASSERT_TRUE(Enter({"abc"}));
	Player(0)->ForcePause(30);
	const int PauseState = Player(0)->m_PauseState;
	// Handled in the tick of the pause, so the full 30 seconds are still left.
	SayInThisTick(0, "/spec");
	EXPECT_EQ(Chats(0), Lines{"You are force-paused for 30 seconds."});
	EXPECT_EQ(Player(0)->m_PauseState, PauseState);
}

TEST_F(ChatCommands, AccessSettingsOutlastAMapChange)
{
	// Level 0 leaves the command to admins, and the client that joins after the reload has no such
	// rights.
	Execute("access_command help 0");
	Execute("reload");
	ASSERT_TRUE(Enter({"abc"}));
	Say(0, "/help");
	EXPECT_EQ(Chats(0), Lines{"Access for command help denied."});
}
