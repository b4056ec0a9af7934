// A saved configuration is a console script, one changed variable a line, in
// table order, each line ended by CR LF:
//   sv_max_clients 32
//   sv_name "a \"quoted\" name with a \\ backslash"

#include "config.h"

#include "storage.h"

#include <engine/console.h>
#include <engine/storage.h>

CConfigVariables g_Config;

// sizeof counts the NUL, so a default of "abc" needs a Size of at least 4. The integer macro is
// empty because the table invokes both.
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Help)
#define MACRO_CONFIG_STR(Name, ScriptName, Size, Def, Flags, Help) \
	static_assert(sizeof(Def) <= (Size), "the default of " #ScriptName " does not fit its buffer");
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR

void CConfig::Init(int FlagMask)
{
	m_pStorage = Kernel()->RequestInterface<IStorage>("storage");
	m_pConsole = Kernel()->RequestInterface<IConsole>("console");
	m_FlagMask = FlagMask;
	// Every variable goes back to its default here, so a value put into g_Config before Init is
	// lost.
	Reset();
	// The console is optional. With CMDFLAG_STORE, a save requested while the console stores
	// commands waits in its queue until storing ends.
	if(m_pConsole)
		m_pConsole->Register("save_config", "?s", CMDFLAG_CLIENT | CMDFLAG_SERVER | CMDFLAG_STORE, ConSaveConfig, this, "Save config to file");
}

// Every name lies under "configs/": the storage refuses one that climbs out with "..".
void CConfig::ConSaveConfig(IConsole::IResult *pResult, void *pUserData)
{
	char aFilename[128];
	if(pResult->NumArguments() > 0)
		str_format(aFilename, sizeof(aFilename), "configs/%s.cfg", pResult->GetString(0));
	else
	{
		char aDate[32];
		time_format_now(aDate, sizeof(aDate), "%Y-%m-%d_%H-%M-%S");
		str_format(aFilename, sizeof(aFilename), "configs/config_%s.cfg", aDate);
	}
	static_cast<CConfig *>(pUserData)->Save(aFilename);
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
// Only a string that has been emptied gets its default back. Integers have no such unset state,
// hence the empty macro.
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Help)
#define MACRO_CONFIG_STR(Name, ScriptName, Size, Def, Flags, Help) \
	if(g_Config.m_##Name[0] == '\0') \
		str_copy(g_Config.m_##Name, (Def), sizeof(g_Config.m_##Name));
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
}

// A line break would end the statement early and run the rest as a line of its
// own, so it becomes a space. An escape pair is never cut in half.
void EscapeText(char *pDst, int DstSize, const char *pSrc)
{
	int Length = 0;
	for(; *pSrc; pSrc++)
	{
		const bool Escape = *pSrc == '"' || *pSrc == '\\';
		// One byte is kept for the NUL, so DstSize must be at least 1. With DstSize 3, a leading
		// quote takes both other bytes as an escape pair and the next character is dropped.
		if(Length + (Escape ? 2 : 1) >= DstSize)
			break;
		if(Escape)
			pDst[Length++] = '\\';
		pDst[Length++] = (*pSrc == '\r' || *pSrc == '\n') ? ' ' : *pSrc;
	}
	pDst[Length] = '\0';
}

void CConfig::WriteText(const char *pName, const char *pValue)
{
	char aEscaped[LINE_SIZE];
	EscapeText(aEscaped, sizeof(aEscaped), pValue);
	char aLine[LINE_SIZE];
	str_format(aLine, sizeof(aLine), "%s \"%s\"", pName, aEscaped);
	WriteLine(aLine);
}

void CConfig::Save(const char *pFilename)
{
	if(!m_pStorage)
		return;
	if(!pFilename)
		pFilename = "settings.cfg";
	char aPath[CStorage::MAX_PATH_LENGTH];
	CSafeFile File;
	// Owner only: the file may hold passwords.
	if(m_pStorage->GetCompletePath(IStorage::TYPE_SAVE, pFilename, aPath, sizeof(aPath)) && File.Open(aPath, IOFLAG_OWNER_ONLY))
		WriteVariables(&File);
	// Commit is called even when the path or the opening failed, and its result alone picks the
	// message.
	const bool Saved = File.Commit();
	if(m_pConsole)
	{
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), Saved ? "saved config to '%s'" : "failed to save config to '%s'", pFilename);
		m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "config", aBuf);
	}
}

void CConfig::WriteVariables(CSafeFile *pFile)
{
	// WriteLine writes to m_pSaveFile, both for the variables below and for the callbacks, which
	// reach it through the pointer they are given. It therefore has to be set first and cleared
	// only after the last callback.
	m_pSaveFile = pFile;
	char aLine[LINE_SIZE];
// A variable that equals its default is left out, so a later change of that default in the table
// also reaches users with a saved configuration.
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Help) \
	if(Saves(Flags) && g_Config.m_##Name != (Def)) \
	{ \
		str_format(aLine, sizeof(aLine), "%s %i", #ScriptName, g_Config.m_##Name); \
		WriteLine(aLine); \
	}
#define MACRO_CONFIG_STR(Name, ScriptName, Size, Def, Flags, Help) \
	if(Saves(Flags) && str_compare(g_Config.m_##Name, (Def)) != 0) \
		WriteText(#ScriptName, g_Config.m_##Name);
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR

	// Callbacks run in the order of their registration and after the table, so their lines come
	// last in the script.
	for(int i = 0; i < m_NumCallbacks; i++)
		m_aCallbacks[i].m_pfnFunc(this, m_aCallbacks[i].m_pUserData);
	m_pSaveFile = nullptr;
}

void CConfig::RegisterCallback(SAVECALLBACKFUNC pfnFunc, void *pUserData)
{
	// A registered callback stays for the life of the object, so pUserData must remain valid for
	// as long as saves can happen.
	dbg_assert(m_NumCallbacks < MAX_CALLBACKS, "too many config callbacks");
	m_aCallbacks[m_NumCallbacks++] = {pfnFunc, pUserData};
}

// Does nothing unless a save is in progress, so a line written outside a save callback is dropped.
void CConfig::WriteLine(const char *pLine)
{
	if(m_pSaveFile)
		m_pSaveFile->WriteLine(pLine);
}

// The caller must still run Init: until then the storage pointer is null and Save returns without
// writing.
IConfig *CreateConfig()
{
	return new CConfig();
}
