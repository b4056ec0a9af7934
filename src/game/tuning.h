#ifndef GAME_TUNING_H
#define GAME_TUNING_H

// Every tuning parameter in record order, which is also the order of the
// tuning message and the demo item: X(Name, ScriptName, stored default).
// Stored values are the value times 100.
#define TUNING_PARAMS(X) \
	X(GroundControlSpeed, ground_control_speed, 1000) \
	X(GroundControlAccel, ground_control_accel, 200) \
	X(GroundFriction, ground_friction, 50) \
	X(GroundJumpImpulse, ground_jump_impulse, 1320) \
	X(AirJumpImpulse, air_jump_impulse, 1200) \
	X(AirControlSpeed, air_control_speed, 500) \
	X(AirControlAccel, air_control_accel, 150) \
	X(AirFriction, air_friction, 95) \
	X(HookLength, hook_length, 38000) \
	X(HookFireSpeed, hook_fire_speed, 8000) \
	X(HookDragAccel, hook_drag_accel, 300) \
	X(HookDragSpeed, hook_drag_speed, 1500) \
	X(Gravity, gravity, 50) \
	X(VelrampStart, velramp_start, 55000) \
	X(VelrampRange, velramp_range, 200000) \
	X(VelrampCurvature, velramp_curvature, 140) \
	X(GunCurvature, gun_curvature, 125) \
	X(GunSpeed, gun_speed, 220000) \
	X(GunLifetime, gun_lifetime, 200) \
	X(ShotgunCurvature, shotgun_curvature, 125) \
	X(ShotgunSpeed, shotgun_speed, 275000) \
	X(ShotgunSpeeddiff, shotgun_speeddiff, 80) \
	X(ShotgunLifetime, shotgun_lifetime, 20) \
	X(GrenadeCurvature, grenade_curvature, 700) \
	X(GrenadeSpeed, grenade_speed, 100000) \
	X(GrenadeLifetime, grenade_lifetime, 200) \
	X(LaserReach, laser_reach, 80000) \
	X(LaserBounceDelay, laser_bounce_delay, 15000) \
	X(LaserBounceNum, laser_bounce_num, 100000) \
	X(LaserBounceCost, laser_bounce_cost, 0) \
	X(PlayerCollision, player_collision, 100) \
	X(PlayerHooking, player_hooking, 100) \
	X(JetpackStrength, jetpack_strength, 40000) \
	X(ShotgunStrength, shotgun_strength, 1000) \
	X(ExplosionStrength, explosion_strength, 600) \
	X(HammerStrength, hammer_strength, 100) \
	X(HookDuration, hook_duration, 125) \
	X(HammerFireDelay, hammer_fire_delay, 12500) \
	X(GunFireDelay, gun_fire_delay, 12500) \
	X(ShotgunFireDelay, shotgun_fire_delay, 50000) \
	X(GrenadeFireDelay, grenade_fire_delay, 50000) \
	X(LaserFireDelay, laser_fire_delay, 80000) \
	X(NinjaFireDelay, ninja_fire_delay, 80000)

// One tuning value, kept as an integer so every machine reads the same float.
class CTuneParam
{
	int m_Stored;

public:
	// The product with 100 is rounded to float, then truncated toward zero.
	// Products beyond the integer range saturate and NaN stores 0.
	static int ToStored(float Value);

	void Set(float Value) { m_Stored = ToStored(Value); }
	float Get() const { return static_cast<float>(m_Stored) / 100.0f; }
	int Stored() const { return m_Stored; }
	void SetStored(int Stored) { m_Stored = Stored; }

	CTuneParam &operator=(float Value)
	{
		Set(Value);
		return *this;
	}
	operator float() const { return Get(); }
};

class CTuneParams
{
public:
#define TUNING_FIELD(Name, ScriptName, Default) CTuneParam m_##Name;
	TUNING_PARAMS(TUNING_FIELD)
#undef TUNING_FIELD

	// The fire delay of weapon w (0 hammer to 5 ninja) is parameter FIRST_FIRE_DELAY + w.
	enum
	{
#define TUNING_INDEX(Name, ScriptName, Default) PARAM_##Name,
		TUNING_PARAMS(TUNING_INDEX)
#undef TUNING_INDEX
		NUM_PARAMS,
		FIRST_FIRE_DELAY = PARAM_HammerFireDelay,
	};

	CTuneParams();

	// Index or name refused: false, and nothing is written.
	bool SetByIndex(unsigned Index, float Value);
	bool GetByIndex(unsigned Index, float *pValue) const;
	bool SetByName(const char *pName, float Value);
	bool GetByName(const char *pName, float *pValue) const;

	// For the wire, the demo and the history, which carry the stored integers.
	static const char *Name(int Index);
	static int DefaultStored(int Index);
	int Stored(int Index) const;

	bool operator==(const CTuneParams &Other) const;
	bool operator!=(const CTuneParams &Other) const { return !(*this == Other); }

private:
	static int IndexOf(const char *pName);
	CTuneParam &Param(int Index);
	const CTuneParam &Param(int Index) const;
};

static_assert(CTuneParams::NUM_PARAMS == 43, "the protocol carries 43 tuning values");
static_assert(sizeof(CTuneParams) == CTuneParams::NUM_PARAMS * sizeof(int), "the tuning record holds the stored values alone");

// 2a^3 - 3a^2 + 1.
float HermiteH00(float a);
// Speed factor for a speed of Value units per second.
float VelocityRamp(float Value, float Start, float Range, float Curvature);

#endif
