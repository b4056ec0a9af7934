/*
 * Pins down the tuning parameters from outside: their order, names, defaults, number conversion
 * and the two curve functions. An expected table held here is compared index by index with
 * CTuneParams, so moving or changing a parameter fails unless both sides agree. Later tests write
 * through names or indices and read back through the named fields, relying on gravity at index 12
 * and ninja_fire_delay at 42. Each test builds its own objects, so they can run in any order.
 */
#include <game/tuning.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

struct CTuneRow
{
	const char *m_pName;
	// In hundredths: air_friction 95 reads back as 0.95.
	int m_Stored;
};

// The wire order and the defaults, written out independently of the table.
const CTuneRow s_aExpected[] = {
	{"ground_control_speed", 1000}, {"ground_control_accel", 200}, {"ground_friction", 50},
	{"ground_jump_impulse", 1320}, {"air_jump_impulse", 1200}, {"air_control_speed", 500},
	{"air_control_accel", 150}, {"air_friction", 95}, {"hook_length", 38000},
	{"hook_fire_speed", 8000}, {"hook_drag_accel", 300}, {"hook_drag_speed", 1500},
	{"gravity", 50}, {"velramp_start", 55000}, {"velramp_range", 200000},
	{"velramp_curvature", 140}, {"gun_curvature", 125}, {"gun_speed", 220000},
	{"gun_lifetime", 200}, {"shotgun_curvature", 125}, {"shotgun_speed", 275000},
	{"shotgun_speeddiff", 80}, {"shotgun_lifetime", 20}, {"grenade_curvature", 700},
	{"grenade_speed", 100000}, {"grenade_lifetime", 200}, {"laser_reach", 80000},
	{"laser_bounce_delay", 15000}, {"laser_bounce_num", 100000}, {"laser_bounce_cost", 0},
	{"player_collision", 100}, {"player_hooking", 100}, {"jetpack_strength", 40000},
	{"shotgun_strength", 1000}, {"explosion_strength", 600}, {"hammer_strength", 100},
	{"hook_duration", 125}, {"hammer_fire_delay", 12500}, {"gun_fire_delay", 12500},
	{"shotgun_fire_delay", 50000}, {"grenade_fire_delay", 50000}, {"laser_fire_delay", 80000},
	{"ninja_fire_delay", 80000},
};
static_assert(sizeof(s_aExpected) / sizeof(s_aExpected[0]) == 43, "43 rows");

TEST(Tuning, NamesDefaultsAndOrder)
{
	const CTuneParams Tuning;
	// Stops the test on a mismatch, because the loop would otherwise index past the 43 expected
	// rows.
	ASSERT_EQ(CTuneParams::NUM_PARAMS, 43);
	for(int i = 0; i < CTuneParams::NUM_PARAMS; i++)
	{
		EXPECT_STREQ(CTuneParams::Name(i), s_aExpected[i].m_pName) << i;
		EXPECT_EQ(CTuneParams::DefaultStored(i), s_aExpected[i].m_Stored) << i;
		EXPECT_EQ(Tuning.Stored(i), s_aExpected[i].m_Stored) << i;
		// No expected value is negative, so a getter that returned true without writing would be
		// caught.
		float Value = -1.0f;
		ASSERT_TRUE(Tuning.GetByIndex(i, &Value));
		EXPECT_EQ(Value, static_cast<float>(s_aExpected[i].m_Stored) / 100.0f) << i;
	}
	EXPECT_STREQ(CTuneParams::Name(CTuneParams::FIRST_FIRE_DELAY), "hammer_fire_delay");
	// The six fire delays must stay consecutive: they start at index 37, and 37 + 5 = 42 is the
	// last parameter.
	EXPECT_STREQ(CTuneParams::Name(CTuneParams::FIRST_FIRE_DELAY + 5), "ninja_fire_delay");
	// The named fields are the indexed ones.
	EXPECT_EQ(Tuning.m_Gravity.Stored(), Tuning.Stored(12));
	EXPECT_EQ(static_cast<float>(Tuning.m_AirFriction), 0.95f);
}

struct CStoreCase
{
	float m_Value;
	int m_Stored;
};

const CStoreCase s_aStoreCases[] = {
	{0.95f, 95},
	{13.2f, 1320},
	{0.8f, 80},
	{0.001f, 0},
	{0.019f, 1},
	{-0.5f, -50},
	{-0.019f, -1},
	{1400.0f, 140000},
	{1e30f, 2147483647},
	{-1e30f, -2147483647 - 1},
	{INFINITY, 2147483647},
	{NAN, 0},
};

TEST(Tuning, SetTruncatesTheFloatProduct)
{
	for(const CStoreCase &Case : s_aStoreCases)
	{
		// Fresh objects start at gravity's default of 50, which no case expects, so a setter that
		// does nothing fails.
		CTuneParams ByName;
		CTuneParams ByIndex;
		ASSERT_TRUE(ByName.SetByName("gravity", Case.m_Value));
		ASSERT_TRUE(ByIndex.SetByIndex(12, Case.m_Value));
		EXPECT_EQ(ByName.m_Gravity.Stored(), Case.m_Stored) << Case.m_Value;
		EXPECT_EQ(ByIndex.m_Gravity.Stored(), Case.m_Stored) << Case.m_Value;
		float Value = 0.0f;
		ASSERT_TRUE(ByName.GetByName("gravity", &Value));
		EXPECT_EQ(Value, static_cast<float>(Case.m_Stored) / 100.0f);
	}
}

TEST(Tuning, NameLookupIsWholeAndCaseInsensitive)
{
	CTuneParams Tuning;
	EXPECT_TRUE(Tuning.SetByName("GRAVITY", 1.0f));
	EXPECT_EQ(Tuning.m_Gravity.Stored(), 100);
	EXPECT_TRUE(Tuning.SetByName("GraVity", 2.0f));
	EXPECT_EQ(Tuning.m_Gravity.Stored(), 200);
	EXPECT_TRUE(Tuning.SetByName("Ninja_Fire_Delay", 3.0f));
	EXPECT_EQ(Tuning.m_NinjaFireDelay.Stored(), 300);

	const CTuneParams Defaults;
	for(const char *pBad : {"grav", "gravity ", " gravity", "gravityx", "", "player_jetpack"})
	{
		EXPECT_FALSE(Tuning.SetByName(pBad, 9.0f)) << '"' << pBad << '"';
		// A failed lookup must leave the output as it was.
		float Value = 42.0f;
		EXPECT_FALSE(Tuning.GetByName(pBad, &Value)) << '"' << pBad << '"';
		EXPECT_EQ(Value, 42.0f);
	}
	// Puts both changed parameters back to 50 and 80000, so the comparison shows that the refused
	// names altered nothing.
	Tuning.SetByName("gravity", 0.5f);
	Tuning.SetByName("ninja_fire_delay", 800.0f);
	EXPECT_TRUE(Tuning == Defaults);
}

TEST(Tuning, IndexOutOfRangeIsRefused)
{
	CTuneParams Tuning;
	const CTuneParams Defaults;
	// The cast wraps to 4294967295, which a signed bounds check could mistake for a negative
	// index.
	for(unsigned Index : {43u, 44u, 1000u, static_cast<unsigned>(-1)})
	{
		EXPECT_FALSE(Tuning.SetByIndex(Index, 7.0f)) << Index;
		float Value = 42.0f;
		EXPECT_FALSE(Tuning.GetByIndex(Index, &Value)) << Index;
		EXPECT_EQ(Value, 42.0f);
	}
	EXPECT_TRUE(Tuning == Defaults);
	EXPECT_TRUE(Tuning.SetByIndex(42, 7.0f));
	EXPECT_EQ(Tuning.m_NinjaFireDelay.Stored(), 700);
	EXPECT_TRUE(Tuning != Defaults);
}

TEST(Tuning, RampAndHermite)
{
	const CTuneParams Tuning;
	const float Start = Tuning.m_VelrampStart, Range = Tuning.m_VelrampRange, Curvature = Tuning.m_VelrampCurvature;
	EXPECT_EQ(VelocityRamp(Start - 0.001f, Start, Range, Curvature), 1.0f);
	EXPECT_EQ(VelocityRamp(Start, Start, Range, Curvature), 1.0f);
	// 2550 is start plus range (550 + 2000), so the exponent is 1 and the result is 1 / curvature.
	EXPECT_EQ(VelocityRamp(2550.0f, Start, Range, Curvature), static_cast<float>(1.0 / static_cast<double>(1.4f)));
	EXPECT_LT(VelocityRamp(5000.0f, Start, Range, Curvature), VelocityRamp(2550.0f, Start, Range, Curvature));

	// The quotient is taken in float; in double these would round to 0.999875486,
	// 0.999688804 and 0.999626577.
	const struct
	{
		float m_Value;
		float m_Expected;
	} s_aRamps[] = {{550.73999f, 0.999875546f}, {551.849976f, 0.999688864f}, {552.219971f, 0.999626517f}};
	// Compared exactly, since the float and double results differ only around the seventh decimal.
	for(const auto &Ramp : s_aRamps)
		EXPECT_EQ(VelocityRamp(Ramp.m_Value, Start, Range, Curvature), Ramp.m_Expected) << Ramp.m_Value;

	EXPECT_EQ(HermiteH00(0.0f), 1.0f);
	EXPECT_EQ(HermiteH00(1.0f), 0.0f);
	// 2t³ - 3t² + 1 at 0.5 is 0.25 - 0.75 + 1, exact in float.
	EXPECT_EQ(HermiteH00(0.5f), 0.5f);
}

} // namespace
