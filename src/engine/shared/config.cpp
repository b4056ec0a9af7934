#include "config.h"

#include <base/system.h>

CConfigVariables g_Config;

#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Help)
#define MACRO_CONFIG_STR(Name, ScriptName, Size, Def, Flags, Help) \
	static_assert(sizeof(Def) <= (Size), "the default of " #ScriptName " does not fit its buffer");
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR

void CConfig::Init(int FlagMask)
{
	m_FlagMask = FlagMask;
	Reset();
}

void CConfig::Reset()
{
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Help) g_Config.m_##Name = (Def);
#define MACRO_CONFIG_STR(Name, ScriptName, Size, Def, Flags, Help) str_copy(g_Config.m_##Name, (Def), sizeof(g_Config.m_##Name));
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
}

void CConfig::RestoreStrings()
{
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Help)
#define MACRO_CONFIG_STR(Name, ScriptName, Size, Def, Flags, Help) \
	if(g_Config.m_##Name[0] == '\0') \
		str_copy(g_Config.m_##Name, (Def), sizeof(g_Config.m_##Name));
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
}

IConfig *CreateConfig()
{
	return new CConfig();
}
