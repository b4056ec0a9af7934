/*
 * Pins the generated game data reached through g_pData to written-out numbers, so that a change in
 * the data shows up as a failed test. The tests read one shared container and none of them writes
 * to it, so they can run in any order. They go from table sizes, checked against the enums, to
 * rows of weapons, sounds and images, and to the start values of the id fields. The last test
 * leaves the work to the generator script, run in check mode, and looks at its exit code.
 */
#include <game/generated/content.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_helpers.h"

// Read while this file's statics are made: the container must already be complete.
static const int s_EarlyNinjaDuration = g_pData->m_Weapons.m_Ninja.m_Duration;

// The literal catches a table that grew or shrank, and the NUM_ constant catches an enum that no
// longer matches its table. Both matter because enum values serve as indexes into these arrays in
// the tests below.
TEST(Content, TableCounts)
{
	EXPECT_EQ(g_pData->m_NumSounds, 41);
	EXPECT_EQ(g_pData->m_NumSounds, NUM_SOUNDS);
	EXPECT_EQ(g_pData->m_NumImages, 23);
	EXPECT_EQ(g_pData->m_NumImages, NUM_IMAGES);
	EXPECT_EQ(g_pData->m_NumPickups, 6);
	EXPECT_EQ(g_pData->m_NumSpritesets, 23);
	EXPECT_EQ(g_pData->m_NumSprites, 177);
	EXPECT_EQ(g_pData->m_NumAnimations, 6);
	EXPECT_EQ(g_pData->m_Weapons.m_NumId, 6);
}

TEST(Content, ServerNumbers)
{
	const CDataWeaponspecs &Weapons = g_pData->m_Weapons;
	// This copy was taken during static initialisation, before main ran. If the container were
	// filled in later, it could differ from the value read on the next line.
	EXPECT_EQ(s_EarlyNinjaDuration, 15000);
	EXPECT_EQ(Weapons.m_Ninja.m_Duration, 15000);
	EXPECT_EQ(Weapons.m_Ninja.m_Movetime, 200);
	EXPECT_EQ(Weapons.m_Ninja.m_Velocity, 50);
	EXPECT_EQ(Weapons.m_Ninja.m_pBase->m_Damage, 9);
	EXPECT_EQ(Weapons.m_Hammer.m_pBase->m_Damage, 3);
	EXPECT_EQ(g_pData->m_Explosion.m_Radius, 135.0f);
	EXPECT_EQ(g_pData->m_Explosion.m_MaxForce, 12.0f);
	// At 50 ticks a second the ninja lasts 750 ticks and dashes for 10.
	EXPECT_EQ(Weapons.m_Ninja.m_Duration * 50 / 1000, 750);
	EXPECT_EQ(Weapons.m_Ninja.m_Movetime * 50 / 1000, 10);
}

TEST(Content, WeaponSpecs)
{
	struct CRow
	{
		const char *m_pName;
		int m_VisualSize, m_Firedelay, m_Maxammo, m_Ammoregentime, m_Damage;
		float m_Offsetx, m_Offsety, m_Muzzleoffsetx, m_Muzzleoffsety, m_Muzzleduration;
	};
	// Rows stand in the order of m_aId, since the loop uses one index for both. A new weapon needs
	// its row at the same position, an entry in apBases and a higher loop bound.
	const CRow aRows[] = {
		{"hammer", 96, 125, 10, 0, 3, 4.0f, -20.0f, 0.0f, 0.0f, 5.0f},
		{"gun", 64, 125, 10, 500, 1, 32.0f, -4.0f, 50.0f, 6.0f, 5.0f},
		{"shotgun", 96, 500, 10, 0, 1, 24.0f, -2.0f, 70.0f, 6.0f, 5.0f},
		{"grenade", 96, 500, 10, 0, 6, 24.0f, -2.0f, 0.0f, 0.0f, 5.0f},
		{"laser", 92, 800, 10, 0, 5, 24.0f, -2.0f, 0.0f, 0.0f, 5.0f},
		{"ninja", 96, 800, 10, 0, 9, 0.0f, 0.0f, 40.0f, -4.0f, 5.0f},
	};
	const CDataWeaponspecs &Weapons = g_pData->m_Weapons;
	const CDataWeaponspec *apBases[] = {Weapons.m_Hammer.m_pBase, Weapons.m_Gun.m_pBase,
		Weapons.m_Shotgun.m_pBase, Weapons.m_Grenade.m_pBase, Weapons.m_Laser.m_pBase,
		Weapons.m_Ninja.m_pBase};
	for(int i = 0; i < 6; i++)
	{
		const CRow &Row = aRows[i];
		const CDataWeaponspec &Spec = Weapons.m_aId[i];
		// Addresses are compared, not contents: the named member and the array slot have to lead
		// to the same spec, so Weapons.m_Gun.m_pBase is &Weapons.m_aId[1].
		EXPECT_EQ(apBases[i], &Spec) << Row.m_pName;
		EXPECT_STREQ(Spec.m_pName, Row.m_pName);
		EXPECT_EQ(Spec.m_VisualSize, Row.m_VisualSize) << Row.m_pName;
		EXPECT_EQ(Spec.m_Firedelay, Row.m_Firedelay) << Row.m_pName;
		EXPECT_EQ(Spec.m_Maxammo, Row.m_Maxammo) << Row.m_pName;
		EXPECT_EQ(Spec.m_Ammoregentime, Row.m_Ammoregentime) << Row.m_pName;
		EXPECT_EQ(Spec.m_Damage, Row.m_Damage) << Row.m_pName;
		EXPECT_EQ(Spec.m_Offsetx, Row.m_Offsetx) << Row.m_pName;
		EXPECT_EQ(Spec.m_Offsety, Row.m_Offsety) << Row.m_pName;
		EXPECT_EQ(Spec.m_Muzzleoffsetx, Row.m_Muzzleoffsetx) << Row.m_pName;
		EXPECT_EQ(Spec.m_Muzzleoffsety, Row.m_Muzzleoffsety) << Row.m_pName;
		EXPECT_EQ(Spec.m_Muzzleduration, Row.m_Muzzleduration) << Row.m_pName;
		for(int m = 0; m < Spec.m_NumSpriteMuzzles; m++)
			EXPECT_NE(Spec.m_aSpriteMuzzles[m], nullptr) << Row.m_pName;
	}
	EXPECT_EQ(Weapons.m_Gun.m_Curvature, 1.25f);
	EXPECT_EQ(Weapons.m_Gun.m_Speed, 2200.0f);
	EXPECT_EQ(Weapons.m_Gun.m_Lifetime, 2.0f);
	EXPECT_EQ(Weapons.m_Shotgun.m_Curvature, 1.25f);
	EXPECT_EQ(Weapons.m_Shotgun.m_Speed, 2200.0f);
	// 0.8 has no exact float form, yet exact comparison holds as long as the data comes from the
	// same decimal with no arithmetic done on it.
	EXPECT_EQ(Weapons.m_Shotgun.m_Speeddiff, 0.8f);
	EXPECT_EQ(Weapons.m_Shotgun.m_Lifetime, 0.25f);
	EXPECT_EQ(Weapons.m_Grenade.m_Curvature, 7.0f);
	EXPECT_EQ(Weapons.m_Grenade.m_Speed, 1000.0f);
	EXPECT_EQ(Weapons.m_Grenade.m_Lifetime, 2.0f);
	EXPECT_EQ(Weapons.m_Laser.m_Reach, 800.0f);
	EXPECT_EQ(Weapons.m_Laser.m_BounceDelay, 150);
	EXPECT_EQ(Weapons.m_Laser.m_BounceNum, 1);
	EXPECT_EQ(Weapons.m_Laser.m_BounceCost, 0);
}

TEST(Content, SoundSetNumbering)
{
	struct CRow
	{
		int m_Id;
		int m_Index;
		const char *m_pName;
		int m_NumSounds;
		const char *m_pFirst;
		const char *m_pLast;
	};
	const CRow aRows[] = {
		{SOUND_GUN_FIRE, 0, "gun_fire", 3, "audio/wp_gun_fire-01.wv", "audio/wp_gun_fire-03.wv"},
		{SOUND_HAMMER_HIT, 4, "hammer_hit", 3, "audio/wp_hammer_hit-01.wv", "audio/wp_hammer_hit-03.wv"},
		{SOUND_NINJA_HIT, 7, "ninja_hit", 3, "audio/wp_ninja_hit-01.wv", "audio/wp_ninja_hit-03.wv"},
		{SOUND_PLAYER_PAIN_SHORT, 11, "player_pain_short", 12, "audio/vo_wugfault_pain_short-01.wv", "audio/vo_wugfault_pain_short-12.wv"},
		{SOUND_PLAYER_JUMP, 15, "player_jump", 8, "audio/foley_foot_left-01.wv", "audio/foley_foot_right-04.wv"},
		{SOUND_HOOK_NOATTACH, 23, "hook_noattach", 2, "audio/hook_noattach-01.wv", "audio/hook_noattach-02.wv"},
		{SOUND_PICKUP_SHOTGUN, 27, "pickup_shotgun", 1, "audio/sfx_pickup_sg.wv", "audio/sfx_pickup_sg.wv"},
		{SOUND_CHAT_SERVER, 32, "chat_server", 1, "audio/sfx_msg-server.wv", "audio/sfx_msg-server.wv"},
		{SOUND_MENU, 40, "menu", 1, "audio/music_menu.wv", "audio/music_menu.wv"},
	};
	for(const CRow &Row : aRows)
	{
		// A fatal check, because the id is used as an index right after it: SOUND_MENU has to be
		// 40, the last of the 41 sets.
		ASSERT_EQ(Row.m_Id, Row.m_Index) << Row.m_pName;
		const CDataSoundset &Set = g_pData->m_aSounds[Row.m_Id];
		EXPECT_STREQ(Set.m_pName, Row.m_pName);
		// The count must be right before the last entry is read: with 0 sounds, m_NumSounds - 1
		// would index -1.
		ASSERT_EQ(Set.m_NumSounds, Row.m_NumSounds) << Row.m_pName;
		EXPECT_STREQ(Set.m_aSounds[0].m_pFilename, Row.m_pFirst);
		EXPECT_STREQ(Set.m_aSounds[Set.m_NumSounds - 1].m_pFilename, Row.m_pLast);
	}
	// Together with the row above, this pins where the list changes feet: index 0 is left 01,
	// index 4 is right 01 and index 7 is right 04.
	EXPECT_STREQ(g_pData->m_aSounds[SOUND_PLAYER_JUMP].m_aSounds[4].m_pFilename, "audio/foley_foot_right-01.wv");
}

TEST(Content, RunTimeFieldsStartUnloaded)
{
	int NumSounds = 0;
	for(int s = 0; s < g_pData->m_NumSounds; s++)
	{
		const CDataSoundset &Set = g_pData->m_aSounds[s];
		EXPECT_EQ(Set.m_Last, -1) << Set.m_pName;
		ASSERT_GT(Set.m_NumSounds, 0) << Set.m_pName;
		for(int i = 0; i < Set.m_NumSounds; i++)
		{
			// Unloaded is -1 for sounds but 0 for the images further down, so the two kinds cannot
			// share one check.
			EXPECT_EQ(Set.m_aSounds[i].m_Id, -1) << Set.m_pName;
			EXPECT_EQ(std::strncmp(Set.m_aSounds[i].m_pFilename, "audio/", 6), 0) << Set.m_pName;
		}
		NumSounds += Set.m_NumSounds;
	}
	EXPECT_EQ(NumSounds, 116);
	for(int i = 0; i < g_pData->m_NumImages; i++)
		EXPECT_EQ(g_pData->m_aImages[i].m_Id, 0) << g_pData->m_aImages[i].m_pName;
}

TEST(Content, Images)
{
	const CDataImage &Null = g_pData->m_aImages[IMAGE_NULL];
	EXPECT_STREQ(Null.m_pName, "null");
	EXPECT_STREQ(Null.m_pFilename, "");
	EXPECT_STREQ(g_pData->m_aImages[IMAGE_GAME].m_pFilename, "game.png");
	EXPECT_EQ(g_pData->m_aImages[IMAGE_GAME].m_Flag, 0);
	EXPECT_STREQ(g_pData->m_aImages[IMAGE_CURSOR].m_pFilename, "ui/gui_cursor.png");
	EXPECT_STREQ(g_pData->m_aImages[IMAGE_CHATWHISPER].m_pFilename, "ui/icons/chat_whisper.png");
	EXPECT_EQ(g_pData->m_aImages[IMAGE_CHATWHISPER].m_Flag, 1);
	EXPECT_EQ(IMAGE_CHATWHISPER, 22);
	// Adding the flags counts the flagged images, provided that a flag is 0 or 1; a flag of 2
	// would count twice.
	int NumFlagged = 0;
	for(int i = 0; i < g_pData->m_NumImages; i++)
		NumFlagged += g_pData->m_aImages[i].m_Flag;
	EXPECT_EQ(NumFlagged, 13);
}

TEST(Content, CommittedFilesAreGenerated)
{
	int ExitCode;
	const std::string Script = std::string(QM_SOURCE_DIR) + "/scripts/gen_content.py";
	// Standard error is merged into the output, so a failure shows the script's own message. The
	// quotes keep a source path with spaces in one argument.
	const std::string Output = RunCommand("python3 '" + Script + "' --check 2>&1", &ExitCode);
	EXPECT_EQ(ExitCode, 0) << Output;
}
