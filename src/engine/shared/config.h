#ifndef ENGINE_SHARED_CONFIG_H
#define ENGINE_SHARED_CONFIG_H

#include <engine/config.h>

#include "cmdflags.h"

// One field per configuration variable, in table order. Every component reads
// the variables it needs straight from g_Config.
struct CConfigVariables
{
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Help) int m_##Name;
#define MACRO_CONFIG_STR(Name, ScriptName, Size, Def, Flags, Help) char m_##Name[Size];
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
};

extern CConfigVariables g_Config;

class CConfig : public IConfig
{
	int m_FlagMask = 0;

public:
	void Init(int FlagMask) override;
	void Reset() override;
	void RestoreStrings() override;
};

#endif
