/*
 * Converts tuning values between floats and integers of hundredths, and reaches them by index or
 * by name. TUNING_PARAMS is expanded here into a table of member pointers, names and defaults, in
 * the same order as the fields and the index constants. The name functions look up an index first
 * and hand over to the index functions. Two curve functions stand apart at the end.
 */
#include "tuning.h"

#include <base/str.h>
#include <base/system.h>

#include <cmath>

namespace {

struct CTuneInfo
{
	CTuneParam CTuneParams::*m_pMember;
	const char *m_pName;
	int m_DefaultStored;
};

const CTuneInfo s_aTuneInfos[] = {
#define TUNING_INFO(Name, ScriptName, Default) {&CTuneParams::m_##Name, #ScriptName, Default},
	TUNING_PARAMS(TUNING_INFO)
#undef TUNING_INFO
};
static_assert(sizeof(s_aTuneInfos) / sizeof(s_aTuneInfos[0]) == CTuneParams::NUM_PARAMS, "one row per parameter");

// A negative int converts to a large unsigned value, so this one comparison refuses it too.
bool ValidIndex(unsigned Index)
{
	return Index < static_cast<unsigned>(CTuneParams::NUM_PARAMS);
}

} // namespace

int CTuneParam::ToStored(float Value)
{
	// 1.999 gives about 199.9 and stores 199; -1.999 stores -199.
	const float Product = Value * 100.0f;
	// 2^31 is exact in float; every float below it truncates into range.
	if(Product >= 2147483648.0f)
		return 2147483647;
	if(Product <= -2147483648.0f)
		return -2147483647 - 1;
	// NaN fails both comparisons above, and casting it to int would be undefined.
	if(std::isnan(Product))
		return 0;
	return static_cast<int>(Product);
}

CTuneParams::CTuneParams()
{
	for(int i = 0; i < NUM_PARAMS; i++)
		Param(i).SetStored(s_aTuneInfos[i].m_DefaultStored);
}

CTuneParam &CTuneParams::Param(int Index)
{
	dbg_assert(ValidIndex(Index), "tuning index out of range");
	return this->*s_aTuneInfos[Index].m_pMember;
}

const CTuneParam &CTuneParams::Param(int Index) const
{
	dbg_assert(ValidIndex(Index), "tuning index out of range");
	return this->*s_aTuneInfos[Index].m_pMember;
}

const char *CTuneParams::Name(int Index)
{
	dbg_assert(ValidIndex(Index), "tuning index out of range");
	return s_aTuneInfos[Index].m_pName;
}

int CTuneParams::DefaultStored(int Index)
{
	dbg_assert(ValidIndex(Index), "tuning index out of range");
	return s_aTuneInfos[Index].m_DefaultStored;
}

int CTuneParams::Stored(int Index) const
{
	return Param(Index).Stored();
}

bool CTuneParams::SetByIndex(unsigned Index, float Value)
{
	if(!ValidIndex(Index))
		return false;
	Param(Index).Set(Value);
	return true;
}

bool CTuneParams::GetByIndex(unsigned Index, float *pValue) const
{
	if(!ValidIndex(Index))
		return false;
	*pValue = Param(Index).Get();
	return true;
}

int CTuneParams::IndexOf(const char *pName)
{
	for(int i = 0; i < NUM_PARAMS; i++)
	{
		if(str_compare_nocase(pName, s_aTuneInfos[i].m_pName) == 0)
			return i;
	}
	return -1;
}

bool CTuneParams::SetByName(const char *pName, float Value)
{
	const int Index = IndexOf(pName);
	return Index >= 0 && SetByIndex(Index, Value);
}

bool CTuneParams::GetByName(const char *pName, float *pValue) const
{
	const int Index = IndexOf(pName);
	return Index >= 0 && GetByIndex(Index, pValue);
}

bool CTuneParams::operator==(const CTuneParams &Other) const
{
	for(int i = 0; i < NUM_PARAMS; i++)
	{
		// Stored integers are compared, so 1.001 and 1.009 count as equal: both store 100.
		if(Stored(i) != Other.Stored(i))
			return false;
	}
	return true;
}

float HermiteH00(float a)
{
	return (2.0f * a * a * a - 3.0f * a * a) + 1.0f;
}

float VelocityRamp(float Value, float Start, float Range, float Curvature)
{
	if(Value < Start)
		return 1.0f;
	// With start 550, range 2000 and curvature 1.4, a value of 2550 gives exponent 1 and the
	// result 1 / 1.4, about 0.71. At the start itself the exponent is 0 and the result 1, so the
	// curve has no jump there.
	const float Exponent = (Value - Start) / Range;
	// The power is taken in double, the division in float.
	const float Factor = static_cast<float>(std::pow(static_cast<double>(Curvature), static_cast<double>(Exponent)));
	return 1.0f / Factor;
}
