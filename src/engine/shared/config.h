#ifndef ENGINE_SHARED_CONFIG_H
#define ENGINE_SHARED_CONFIG_H

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>

#include "cmdflags.h"

class CSafeFile;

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

// The text as it may stand between double quotes in a console line: quotes and
// backslashes get a backslash, as the console's parser expects.
void EscapeText(char *pDst, int DstSize, const char *pSrc);

class CConfig : public IConfig
{
public:
	enum
	{
		MAX_CALLBACKS = 16,
		// The longest line a save writes, NUL included; the console reads lines this long.
		LINE_SIZE = 2048,
	};

private:
	struct CCallback
	{
		SAVECALLBACKFUNC m_pfnFunc;
		void *m_pUserData;
	};

	IStorage *m_pStorage = nullptr;
	IConsole *m_pConsole = nullptr;
	CSafeFile *m_pSaveFile = nullptr; // only while a save is in progress
	int m_FlagMask = 0;
	CCallback m_aCallbacks[MAX_CALLBACKS] = {};
	int m_NumCallbacks = 0;

	bool Saves(int Flags) const { return (Flags & CMDFLAG_SAVE) && (Flags & m_FlagMask); }
	void WriteVariables(CSafeFile *pFile);
	void WriteText(const char *pName, const char *pValue);
	static void ConSaveConfig(IConsole::IResult *pResult, void *pUserData);

public:
	void Init(int FlagMask) override;
	void Reset() override;
	void RestoreStrings() override;
	void Save(const char *pFilename) override;
	void RegisterCallback(SAVECALLBACKFUNC pfnFunc, void *pUserData) override;
	void WriteLine(const char *pLine) override;
};

#endif
