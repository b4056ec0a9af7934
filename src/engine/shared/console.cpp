#include "console.h"
#include "config.h"

#include <base/system.h>

// Parsed result

CConsole::CResult::CResult()
{
	m_aStringStorage[0] = 0;
}

bool CConsole::CResult::AddArgument(const char *pArg)
{
	if(m_NumArgs >= MAX_PARTS)
		return false;
	m_apArgs[m_NumArgs++] = pArg;
	return true;
}

int CConsole::CResult::GetInteger(unsigned Index) const
{
	return Index < (unsigned)m_NumArgs ? str_to_int(m_apArgs[Index]) : 0;
}

float CConsole::CResult::GetFloat(unsigned Index) const
{
	return Index < (unsigned)m_NumArgs ? str_to_float(m_apArgs[Index]) : 0.0f;
}

const char *CConsole::CResult::GetString(unsigned Index) const
{
	return Index < (unsigned)m_NumArgs ? m_apArgs[Index] : "";
}

static int console_clamp(int Value, int Min, int Max)
{
	return Value < Min ? Min : Value > Max ? Max : Value;
}

void CConsole::CResult::SetVictim(int Victim)
{
	m_Victim = console_clamp(Victim, VICTIM_NONE, MAX_VICTIM);
}

void CConsole::CResult::SetVictim(const char *pVictim)
{
	if(str_compare(pVictim, "me") == 0)
		m_Victim = VICTIM_ME;
	else if(str_compare(pVictim, "all") == 0)
		m_Victim = VICTIM_ALL;
	else
		m_Victim = console_clamp(str_to_int(pVictim), 0, MAX_VICTIM);
}

// Argument parser

void CConsole::ParseStart(CResult *pResult, const char *pString, int Length)
{
	const int Size = console_clamp(Length + 1, 1, (int)sizeof(pResult->m_aStringStorage));
	str_copy(pResult->m_aStringStorage, pString, Size);
	char *pStr = str_skip_whitespace(pResult->m_aStringStorage);
	pResult->m_pCommand = pStr;
	pStr = str_find_whitespace(pStr);
	if(*pStr)
		*pStr++ = 0;
	pResult->m_pArgsStart = pStr;
}

const char *CConsole::NextParam(const char *pFormat)
{
	if(!*pFormat)
		return pFormat;
	pFormat++;
	if(*pFormat != '[')
		return pFormat;
	while(*pFormat && *pFormat != ']')
		pFormat++;
	// An unterminated help text ends the format.
	if(!*pFormat)
		return pFormat;
	pFormat++;
	if(*pFormat == ' ')
		pFormat++;
	return pFormat;
}

static bool console_has_victim_param(const char *pFormat)
{
	for(; *pFormat; pFormat = CConsole::NextParam(pFormat))
		if(*pFormat == 'v')
			return true;
	return false;
}

// Unescapes the quoted argument at *ppStr (on its opening quote) in place and
// moves the cursor past the closing quote. false when the quote is not closed.
static bool console_unquote(char **ppStr)
{
	char *pRead = *ppStr + 1;
	char *pWrite = pRead;
	while(*pRead != '"')
	{
		if(!*pRead)
			return false;
		if(pRead[0] == '\\' && (pRead[1] == '"' || pRead[1] == '\\'))
			pRead++;
		*pWrite++ = *pRead++;
	}
	*pWrite = 0;
	*ppStr = pRead + 1;
	return true;
}

int CConsole::ParseArgs(CResult *pResult, const char *pFormat)
{
	bool Optional = false;
	pResult->ResetVictim();
	char *pStr = pResult->m_pArgsStart;
	for(const char *pParam = pFormat; *pParam; pParam = NextParam(pParam))
	{
		const char Letter = *pParam;
		if(Letter == '?')
		{
			Optional = true;
			continue;
		}

		pStr = str_skip_whitespace(pStr);
		if(!*pStr)
		{
			if(!Optional)
				return 1;
			// A missing optional victim means the caller.
			if(console_has_victim_param(pParam))
				pResult->SetVictim(VICTIM_ME);
			return 0;
		}

		// A quoted argument is literal: it neither ends an "r" nor names a victim.
		if(*pStr == '"')
		{
			if(!pResult->AddArgument(pStr + 1) || !console_unquote(&pStr))
				return 1;
			continue;
		}

		if(!pResult->AddArgument(pStr))
			return 1;
		if(Letter == 'r')
		{
			utf8_trim_right(pStr);
			return 0;
		}
		char *pEnd = str_find_whitespace(pStr);
		const bool Last = *pEnd == 0;
		*pEnd = 0;
		if(Letter == 'v')
			pResult->SetVictim(pStr);
		pStr = Last ? pEnd : pEnd + 1;
	}
	return 0;
}

// Registry

CConsole::CConsole(int FlagMask) :
	m_FlagMask(FlagMask)
{
}

CConsole::~CConsole()
{
	while(m_pFirstCommand)
	{
		CCommand *pNext = m_pFirstCommand->m_pNext;
		delete m_pFirstCommand;
		m_pFirstCommand = pNext;
	}
}

bool CConsole::IsVisible(const CCommand *pCommand, int FlagMask)
{
	if(!(pCommand->m_Flags & FlagMask))
		return false;
	return !(pCommand->m_Flags & CMDFLAG_TEST) || g_Config.m_SvTestCmds != 0;
}

const CConsole::CCommand *CConsole::VisibleFrom(const CCommand *pCommand, int AccessLevel, int FlagMask)
{
	for(; pCommand; pCommand = pCommand->m_pNext)
		if(IsVisible(pCommand, FlagMask) && pCommand->GetAccessLevel() >= AccessLevel)
			return pCommand;
	return nullptr;
}

const IConsole::CCommandInfo *CConsole::CCommand::NextCommandInfo(int AccessLevel, int FlagMask) const
{
	return VisibleFrom(m_pNext, AccessLevel, FlagMask);
}

const IConsole::CCommandInfo *CConsole::FirstCommandInfo(int AccessLevel, int FlagMask) const
{
	return VisibleFrom(m_pFirstCommand, AccessLevel, FlagMask);
}

CConsole::CCommand *CConsole::FindCommand(const char *pName, int FlagMask) const
{
	for(CCommand *pCommand = m_pFirstCommand; pCommand; pCommand = pCommand->m_pNext)
		if(IsVisible(pCommand, FlagMask) && str_compare_nocase(pCommand->m_pName, pName) == 0)
			return pCommand;
	return nullptr;
}

const IConsole::CCommandInfo *CConsole::GetCommandInfo(const char *pName, int FlagMask, bool Temp)
{
	return Temp ? nullptr : FindCommand(pName, FlagMask);
}

void CConsole::PossibleCommands(const char *pStr, int FlagMask, bool Temp, FPossibleCallback pfnCallback, void *pUser)
{
	if(Temp)
		return;
	for(const CCommand *pCommand = m_pFirstCommand; pCommand; pCommand = pCommand->m_pNext)
		if(IsVisible(pCommand, FlagMask) && str_search_nocase(pCommand->m_pName, pStr))
			pfnCallback(pCommand->m_pName, pUser);
}

// Byte order; an equal name goes before its twin.
void CConsole::AddCommandSorted(CCommand *pCommand)
{
	if(!m_pFirstCommand || str_compare(pCommand->m_pName, m_pFirstCommand->m_pName) <= 0)
	{
		pCommand->m_pNext = m_pFirstCommand;
		m_pFirstCommand = pCommand;
		return;
	}
	CCommand *pAfter = m_pFirstCommand;
	while(pAfter->m_pNext && str_compare(pCommand->m_pName, pAfter->m_pNext->m_pName) > 0)
		pAfter = pAfter->m_pNext;
	pCommand->m_pNext = pAfter->m_pNext;
	pAfter->m_pNext = pCommand;
}

void CConsole::Register(const char *pName, const char *pParams, int Flags, FCommandCallback pfnFunc, void *pUser, const char *pHelp)
{
	// A command of this name that the new one could meet is replaced in place.
	CCommand *pCommand = FindCommand(pName, Flags);
	const bool Exists = pCommand != nullptr;
	if(!Exists)
		pCommand = new CCommand();
	pCommand->m_pName = pName;
	pCommand->m_pHelp = pHelp;
	pCommand->m_pParams = pParams;
	pCommand->m_Flags = Flags;
	pCommand->m_pfnCallback = pfnFunc;
	pCommand->m_pUserData = pUser;
	if(Flags & CMDFLAG_CHAT)
		pCommand->SetAccessLevel(ACCESSLEVEL_MODERATOR);
	if(!Exists)
		AddCommandSorted(pCommand);
}

void CConsole::Chain(const char *pName, FChainCommandCallback pfnChainFunc, void *pUser)
{
	CCommand *pCommand = FindCommand(pName, m_FlagMask);
	if(!pCommand)
	{
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "failed to chain '%s'", pName);
		Print(PRINTLEVEL_DEBUG, "console", aBuf);
		return;
	}
	m_vpChains.push_back(std::unique_ptr<CCommandChain>(
		new CCommandChain{pfnChainFunc, pCommand->m_pfnCallback, pCommand->m_pUserData, pUser}));
	pCommand->m_pfnCallback = ConChain;
	pCommand->m_pUserData = m_vpChains.back().get();
}

void CConsole::ConChain(IResult *pResult, void *pUserData)
{
	const CCommandChain *pChain = static_cast<const CCommandChain *>(pUserData);
	pChain->m_pfnChainCallback(pResult, pChain->m_pUserData, pChain->m_pfnCallback, pChain->m_pCallbackUserData);
}

// Print

void CConsole::Print(int, const char *pFrom, const char *pStr, bool)
{
	log_message(pFrom, "%s", pStr);
}

IConsole *CreateConsole(int FlagMask)
{
	return new CConsole(FlagMask);
}
