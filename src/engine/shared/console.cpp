/*
 * Runs console lines: it keeps a sorted list of commands, splits a line into statements, parses
 * each against the command's format and calls its callback. ExecuteLine goes over a line twice,
 * for key press and release, and each statement passes FindCommand, MayRun and ParseArgs before it
 * is queued or run. Configuration variables are commands too, whose callbacks read and write
 * g_Config. Files feed the same path line by line, and MaskSecrets splits text the same way to
 * hide secret arguments. The console's flag mask and access level decide what can be found and
 * run.
 */
#include "console.h"
#include "config.h"
#include "linereader.h"

#include <base/system.h>

#include <algorithm>

// Parsed result

CConsole::CResult::CResult()
{
	m_aStringStorage[0] = 0;
}

CConsole::CResult::CResult(const CResult &Other) :
	IResult(Other)
{
	*this = Other;
}

CConsole::CResult &CConsole::CResult::operator=(const CResult &Other)
{
	if(this == &Other)
		return *this;
	IResult::operator=(Other);
	mem_copy(m_aStringStorage, Other.m_aStringStorage, sizeof(m_aStringStorage));
	// These pointers lead into the other result's storage, so each is moved to the same offset in
	// this one. Copied as they are, they would dangle once the other result is gone, as happens
	// when a queued command outlives its statement.
	m_pArgsStart = m_aStringStorage + (Other.m_pArgsStart - Other.m_aStringStorage);
	m_pCommand = m_aStringStorage + (Other.m_pCommand - Other.m_aStringStorage);
	// Arguments outside the storage (the stroke texts) are constants and stay as they are.
	const char *pOtherEnd = Other.m_aStringStorage + sizeof(Other.m_aStringStorage);
	for(int i = 0; i < m_NumArgs; i++)
	{
		const char *pArg = Other.m_apArgs[i];
		const bool Inside = pArg >= Other.m_aStringStorage && pArg < pOtherEnd;
		m_apArgs[i] = Inside ? m_aStringStorage + (pArg - Other.m_aStringStorage) : pArg;
	}
	m_Victim = Other.m_Victim;
	return *this;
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
	// An argument that was not given reads as 0. A callback that has to tell this from a typed 0
	// must ask NumArguments.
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

void CConsole::CResult::SetVictim(const char *pVictim, EVictims Victims)
{
	// A number is forced into the range of victims: one above MAX_VICTIM becomes MAX_VICTIM, and
	// -5 becomes 0, or VICTIM_NONE under VICTIMS_AS_GIVEN.
	const int Number = str_to_int(pVictim);
	if(str_compare(pVictim, "me") == 0)
		m_Victim = VICTIM_ME;
	else if(str_compare(pVictim, "all") == 0)
		m_Victim = VICTIM_ALL;
	else if(Victims == VICTIMS_AS_GIVEN && Number < 0)
		m_Victim = VICTIM_NONE;
	else
		m_Victim = console_clamp(Number, 0, MAX_VICTIM);
}

// Argument parser

void CConsole::ParseStart(CResult *pResult, const char *pString, int Length)
{
	// Copies one statement into the result, where the parser then cuts it up in place. The text at
	// pString may go on after Length, and a statement too long for the storage is cut after a
	// whole character.
	const int Max = (int)sizeof(pResult->m_aStringStorage) - 1;
	const int Cut = Length > Max ? utf8_fit(pString, Max) : console_clamp(Length, 0, Max);
	str_copy(pResult->m_aStringStorage, pString, Cut + 1);
	char *pStr = str_skip_whitespace(pResult->m_aStringStorage);
	pResult->m_pCommand = pStr;
	pStr = str_find_whitespace(pStr);
	// Without arguments the cursor stays on the NUL, so m_pArgsStart is an empty string and does
	// not point past the text.
	if(*pStr)
		*pStr++ = 0;
	pResult->m_pArgsStart = pStr;
}

// Steps over one letter together with its help text and one space after that. In "s[name]
// i[count]" it goes from the s to the i, and from there to the end of the format.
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

// Looks only from the given parameter onward, so a victim that was already parsed does not count.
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
	// Unescaping never makes the text longer, so the write position cannot overtake the read
	// position, and the argument still starts right after the opening quote.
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

// Returns 0 when the text satisfies the format, and 1 when a required argument is missing, a quote
// stays open or there are too many arguments. An "i" is treated like an "s" here: its text is
// converted only when GetInteger reads it. Text left over after the last parameter is ignored.
int CConsole::ParseArgs(CResult *pResult, const char *pFormat, EVictims Victims)
{
	bool Optional = false;
	pResult->ResetVictim();
	char *pStr = pResult->m_pArgsStart;
	for(const char *pParam = pFormat; *pParam; pParam = NextParam(pParam))
	{
		const char Letter = *pParam;
		if(Letter == '?')
		{
			// The mark holds for each parameter after it, not just the next one: "s?ii" needs one
			// argument and takes up to three.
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
			// The argument has to be added first, while the cursor is still on the opening quote;
			// console_unquote moves it past the closing one.
			if(!pResult->AddArgument(pStr + 1) || !console_unquote(&pStr))
				return 1;
			continue;
		}

		if(!pResult->AddArgument(pStr))
			return 1;
		// An "r" takes the rest of the statement, with its inner spaces and quotes, so parameters
		// after it are never filled.
		if(Letter == 'r')
		{
			utf8_trim_right(pStr);
			return 0;
		}
		char *pEnd = str_find_whitespace(pStr);
		// Must be read before the NUL is written, which would make every argument look like the
		// last one. After the real last argument the cursor stays on the NUL, because one step
		// further lies outside the text.
		const bool Last = *pEnd == 0;
		*pEnd = 0;
		if(Letter == 'v')
			pResult->SetVictim(pStr, Victims);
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
	// The list owns its commands. Chain and variable data belong to the unique_ptr vectors and
	// need no delete here.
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
	// The variable is read at each lookup, so a change of sv_test_cmds shows or hides these
	// commands at once, without registering them again.
	return !(pCommand->m_Flags & CMDFLAG_TEST) || g_Config.m_SvTestCmds != 0;
}

// A command matches when its access level is at least the one asked for. One at
// ACCESSLEVEL_MODERATOR is thus found for moderators and administrators alike, one at
// ACCESSLEVEL_ADMIN only for administrators.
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

// Names match without regard to case, while the list is sorted by bytes, so the walk cannot stop
// early. A twin of the same name that the mask does not cover is passed over.
CConsole::CCommand *CConsole::FindCommand(const char *pName, int FlagMask) const
{
	for(CCommand *pCommand = m_pFirstCommand; pCommand; pCommand = pCommand->m_pNext)
		if(IsVisible(pCommand, FlagMask) && str_compare_nocase(pCommand->m_pName, pName) == 0)
			return pCommand;
	return nullptr;
}

const IConsole::CCommandInfo *CConsole::GetCommandInfo(const char *pName, int FlagMask, bool Temp)
{
	// Register makes no temporary commands, so a request for one finds nothing.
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

void CConsole::Register(const char *pName, const char *pParams, int Flags, FCommandCallback pfnFunc, void *pUser, const char *pHelp, EVictims Victims)
{
	// A command of this name that the new one could meet is replaced in place.
	CCommand *pCommand = FindCommand(pName, Flags);
	// A replaced command keeps its place in the list and, unless the new flags include
	// CMDFLAG_CHAT, its access level. Its callback is overwritten, which also detaches chains put
	// on it before, so Chain has to come after the last Register of a name.
	const bool Exists = pCommand != nullptr;
	if(!Exists)
		pCommand = new CCommand();
	// Only the pointers are kept, so the name, help and parameter texts must live as long as the
	// command.
	pCommand->m_pName = pName;
	pCommand->m_pHelp = pHelp;
	pCommand->m_pParams = pParams;
	pCommand->m_Flags = Flags;
	pCommand->m_Victims = Victims;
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
	// The chain saves the callback and user pointer the command has now and then takes the place
	// of both. A second Chain on the same command wraps the first and is called before it. The
	// unique_ptr keeps the chain's address fixed while the vector grows, which the user pointer
	// set below relies on.
	m_vpChains.push_back(std::unique_ptr<CCommandChain>(
		new CCommandChain{pfnChainFunc, pCommand->m_pfnCallback, pCommand->m_pUserData, pUser}));
	pCommand->m_pfnCallback = ConChain;
	pCommand->m_pUserData = m_vpChains.back().get();
}

void CConsole::ConChain(IResult *pResult, void *pUserData)
{
	const CCommandChain *pChain = static_cast<const CCommandChain *>(pUserData);
	// The chain function receives the earlier callback and its user pointer as arguments, and
	// decides itself whether and when to call it. If it does not, the command's own action is
	// skipped.
	pChain->m_pfnChainCallback(pResult, pChain->m_pUserData, pChain->m_pfnCallback, pChain->m_pCallbackUserData);
}

// Line execution

// Where the statement at pStr ends: at its ';' or '#' when splitting, else at the end
// of the line. Quotes hide both; an escaped quote, and an escaped backslash inside
// quotes, leave the quoting as it is, just as the argument parser reads them.
static const char *console_statement_end(const char *pStr, bool Split)
{
	// With splitting on, the statement in: say "a;b"; echo c ends at the second semicolon, as the
	// first lies between quotes. The character skipped after a backslash is a quote or a
	// backslash, never the NUL, so the scan cannot run past the end.
	bool InQuotes = false;
	for(; *pStr; pStr++)
	{
		if(*pStr == '"')
			InQuotes = !InQuotes;
		else if(pStr[0] == '\\' && (pStr[1] == '"' || (InQuotes && pStr[1] == '\\')))
			pStr++;
		else if(Split && !InQuotes && (*pStr == ';' || *pStr == '#'))
			break;
	}
	return pStr;
}

// A longer statement counts as one byte more than fits, so ParseStart knows it cuts it.
static int console_statement_length(const char *pStart, const char *pEnd)
{
	const ptrdiff_t Length = pEnd - pStart;
	return Length <= CConsole::CONSOLE_MAX_STR_LENGTH ? (int)Length : (int)CConsole::CONSOLE_MAX_STR_LENGTH + 1;
}

void CConsole::ExecuteLine(const char *pStr, int ClientID, bool InterpretSemicolons)
{
	// The whole line runs for the press before any of it runs for the release. Each pass parses
	// the text afresh into its own results, and commands without a leading + act only in the
	// first.
	ExecuteLineStroked(1, pStr, ClientID, InterpretSemicolons);
	ExecuteLineStroked(0, pStr, ClientID, InterpretSemicolons);
}

void CConsole::ExecuteLineMasked(const char *pStr, int FlagMask, int ClientID, bool InterpretSemicolons)
{
	// Only the flag mask is exchanged for this line; the access level in force is passed on as it
	// is.
	const CConsoleRightsScope Rights(this, m_AccessLevel, FlagMask);
	ExecuteLine(pStr, ClientID, InterpretSemicolons);
}

void CConsole::ExecuteLineStroked(int Stroke, const char *pStr, int ClientID, bool InterpretSemicolons)
{
	if(!pStr)
		return;
	// The prefix turns splitting on even for a caller that asked for none, so "mc;echo a;echo b"
	// runs two commands.
	if(const char *pRest = str_starts_with(pStr, "mc;"))
	{
		InterpretSemicolons = true;
		pStr = pRest;
	}
	while(pStr)
	{
		const char *pEnd = console_statement_end(pStr, InterpretSemicolons);
		CResult Result;
		Result.m_ClientID = ClientID;
		ParseStart(&Result, pStr, console_statement_length(pStr, pEnd));
		// A statement of only whitespace ends the whole line.
		if(!Result.m_pCommand[0])
			return;
		ExecuteStatement(Stroke, &Result);
		// Only a semicolon leads on to another statement. At a # the rest of the line is a
		// comment, so "echo a # b" prints just a.
		pStr = *pEnd == ';' ? pEnd + 1 : nullptr;
	}
}

// Appends to a text until the first piece that does not fit whole, which is cut
// before a character that would not fit; nothing goes after it.
class CConsoleTextWriter
{
	char *m_pBuf;
	int m_Size;
	int m_Length = 0;
	bool m_Full = false;

public:
	CConsoleTextWriter(char *pBuf, int Size) :
		m_pBuf(pBuf), m_Size(Size)
	{
		// The NUL is written right away, so Size must be at least 1. MaskSecrets turns smaller
		// buffers away before it makes a writer.
		m_pBuf[0] = 0;
	}
	void Append(const char *pText, int Length)
	{
		if(m_Full)
			return;
		// One byte is held back for the NUL. With Size 8 and 5 bytes written there is room for 2,
		// so "***" goes in as "**" and the writer is full from then on.
		const int Room = m_Size - 1 - m_Length;
		m_Full = Length > Room;
		const int Copy = m_Full ? utf8_fit(pText, Room) : Length;
		mem_copy(m_pBuf + m_Length, pText, Copy);
		m_Length += Copy;
		m_pBuf[m_Length] = 0;
	}
};

const CConsole::CCommand *CConsole::CommandWithFlag(const char *pName, int NameLength, int Flag) const
{
	// Neither the flag mask nor the access level counts here, so a secret is recognised even in a
	// line the caller could not run. The lengths are compared as well because the name is a slice
	// of a longer text and has no NUL of its own.
	for(const CCommand *pCommand = m_pFirstCommand; pCommand; pCommand = pCommand->m_pNext)
		if((pCommand->m_Flags & Flag) && str_length(pCommand->m_pName) == NameLength &&
			str_compare_nocase_n(pCommand->m_pName, pName, NameLength) == 0)
			return pCommand;
	return nullptr;
}

void CConsole::MaskSecrets(const char *pStr, char *pBuf, int BufSize, bool InterpretSemicolons) const
{
	if(BufSize <= 0)
		return;
	CConsoleTextWriter Writer(pBuf, BufSize);
	MaskStatements(pStr, InterpretSemicolons, 0, &Writer);
	str_sanitize_control(pBuf);
}

// Splits the text as ExecuteLineStroked does and copies each statement, replacing what a secret
// command was given. If pw has CMDFLAG_UNOBSERVED, "pw abc;echo hi" becomes "pw ***;echo hi".
// Depth counts how far lines are nested inside arguments, since MaskLineArgument calls back into
// this method.
void CConsole::MaskStatements(const char *pStr, bool InterpretSemicolons, int Depth, CConsoleTextWriter *pWriter) const
{
	if(const char *pRest = str_starts_with(pStr, "mc;"))
	{
		InterpretSemicolons = true;
		pWriter->Append(pStr, (int)(pRest - pStr));
		pStr = pRest;
	}
	while(true)
	{
		const char *pEnd = console_statement_end(pStr, InterpretSemicolons);
		// The name as ParseStart finds it; the separators never count as whitespace.
		const char *pName = str_skip_whitespace(pStr);
		// A name can run straight into a separator. In "echo;exec a" the first whitespace lies in
		// the second statement, past pEnd, and would give a wrong name.
		const char *pNameEnd = std::min(str_find_whitespace(pName), pEnd);
		const char *pArgs = str_skip_whitespace(pNameEnd);
		const int NameLength = (int)(pNameEnd - pName);
		const CCommand *pLineCommand = pArgs < pEnd ? CommandWithFlag(pName, NameLength, CMDFLAG_LINE_ARGUMENT) : nullptr;
		// A secret command without arguments reveals nothing and is copied as it stands. This test
		// comes before the one for line arguments, so a command with both flags loses all its
		// arguments.
		if(pArgs < pEnd && CommandWithFlag(pName, NameLength, CMDFLAG_UNOBSERVED))
		{
			pWriter->Append(pStr, (int)(pNameEnd - pStr));
			pWriter->Append(" ***", 4);
		}
		else if(pLineCommand)
			MaskLineArgument(pLineCommand, pStr, pEnd, Depth, pWriter);
		else
			pWriter->Append(pStr, (int)(pEnd - pStr));
		// Statements after an empty one do not run; they are masked all the same.
		if(*pEnd != ';')
		{
			// A comment, which does not run either.
			pWriter->Append(pEnd, str_length(pEnd));
			break;
		}
		pWriter->Append(pEnd, 1);
		pStr = pEnd + 1;
	}
}

void CConsole::MaskLineArgument(const CCommand *pCommand, const char *pStr, const char *pEnd, int Depth, CConsoleTextWriter *pWriter) const
{
	CResult Result;
	ParseStart(&Result, pStr, console_statement_length(pStr, pEnd));
	// What would not run, or lies too deep, may still hold a secret.
	if(Depth >= MAX_MASK_DEPTH || ParseArgs(&Result, pCommand->m_pParams) != 0 || Result.NumArguments() == 0)
	{
		// ParseStart copied the statement byte for byte, so an offset into the storage is also
		// valid in pStr. The text up to the arguments is kept and everything after it becomes
		// three stars.
		pWriter->Append(pStr, (int)(Result.m_pArgsStart - Result.m_aStringStorage));
		pWriter->Append("***", 3);
		return;
	}
	// The parse works in place on a copy, so the line starts at the same offset in the statement.
	const char *pLine = Result.GetString(Result.NumArguments() - 1);
	const int Offset = (int)(pLine - Result.m_aStringStorage);
	// Unquoting leaves the opening quote in the storage, directly before the argument. It shows
	// whether a closing quote has to follow the masked line.
	const bool Quoted = Offset > 0 && Result.m_aStringStorage[Offset - 1] == '"';
	pWriter->Append(pStr, Offset);
	MaskStatements(pLine, true, Depth + 1, pWriter);
	if(Quoted)
		pWriter->Append("\"", 1);
}

// Decides by the origin of the line first and by rights second. Map settings may run only
// CMDFLAG_GAME commands, and a map's config file may run anything but those. A refusal is reported
// for the press alone, because ExecuteLine puts the same statement through a second time for the
// release.
bool CConsole::MayRun(int Stroke, const CCommand *pCommand, const CResult *pResult)
{
	char aBuf[256];
	if(pResult->m_ClientID == CLIENTID_MAP_SETTINGS && !(pCommand->m_Flags & CMDFLAG_GAME))
	{
		if(Stroke)
		{
			str_format(aBuf, 96, "Command '%s' cannot be executed from a map.", pResult->m_pCommand);
			Print(PRINTLEVEL_STANDARD, "console", aBuf);
		}
		return false;
	}
	if(pResult->m_ClientID == CLIENTID_MAP_CONFIG && (pCommand->m_Flags & CMDFLAG_GAME))
	{
		if(Stroke)
		{
			str_format(aBuf, 96, "Command '%s' cannot be executed from a non-map config file.", pResult->m_pCommand);
			Print(PRINTLEVEL_STANDARD, "console", aBuf);
			str_format(aBuf, 96, "Hint: Put the command in '%s.cfg' instead of '%s.map.cfg' ", g_Config.m_SvMap, g_Config.m_SvMap);
			Print(PRINTLEVEL_STANDARD, "console", aBuf);
		}
		return false;
	}
	// The command's level must be at least the console's: with the console at
	// ACCESSLEVEL_MODERATOR, a command at ACCESSLEVEL_ADMIN is refused.
	if(pCommand->GetAccessLevel() < m_AccessLevel)
	{
		if(Stroke)
		{
			str_format(aBuf, sizeof(aBuf), "Access for command %s denied.", pResult->m_pCommand);
			Print(PRINTLEVEL_STANDARD, "console", aBuf);
		}
		return false;
	}
	return true;
}

void CConsole::ExecuteStatement(int Stroke, CResult *pResult)
{
	char aBuf[256];
	const CCommand *pCommand = FindCommand(pResult->m_pCommand, m_FlagMask);
	if(!pCommand)
	{
		if(Stroke)
		{
			str_format(aBuf, sizeof(aBuf), "No such command: %s.", pResult->m_pCommand);
			Print(PRINTLEVEL_STANDARD, "console", aBuf);
		}
		return;
	}
	if(!MayRun(Stroke, pCommand, pResult))
		return;

	// Only key commands act on the release as well; they learn the stroke first.
	if(pCommand->m_pName[0] == '+')
		pResult->AddArgument(Stroke ? "1" : "0");
	else if(!Stroke)
		return;

	// The stroke is already argument 0 at this point, so the format describes only the typed text.
	// On a press, "+toggle x 1 0" yields the arguments 1, x, 1 and 0.
	if(ParseArgs(pResult, pCommand->m_pParams, pCommand->m_Victims) != 0)
	{
		str_format(aBuf, sizeof(aBuf), "Invalid arguments... Usage: %s %s", pCommand->m_pName, pCommand->m_pParams);
		Print(PRINTLEVEL_STANDARD, "console", aBuf);
		return;
	}

	if(m_StoreCommands && (pCommand->m_Flags & CMDFLAG_STORE))
	{
		// The result is copied because the caller's own lives only as long as this statement. The
		// callback and its user pointer are taken now, so a Register or Chain made before the
		// queue runs does not change what this entry calls.
		m_vpDeferred.push_back(std::unique_ptr<CDeferredCommand>(new CDeferredCommand{pCommand->m_pfnCallback, pCommand->m_pUserData, *pResult}));
		m_vpDeferred.back()->m_Result.ResetVictim();
		return;
	}
	RunCommand(pCommand, pResult);
}

void CConsole::RunCommand(const CCommand *pCommand, CResult *pResult)
{
	// The observer is told once and before the callback, even when the command then runs for a
	// whole range of victims.
	if(m_pfnObserver && !(pCommand->m_Flags & CMDFLAG_UNOBSERVED))
		Observe(pCommand, pResult);

	// Read once up front, so that all calls of the victim loop go to the same callback even if one
	// of them replaces or chains the command.
	const FCommandCallback pfnCallback = pCommand->m_pfnCallback;
	void *const pUser = pCommand->m_pUserData;
	if(pCommand->m_Victims == VICTIMS_AS_GIVEN)
		pfnCallback(pResult, pUser);
	else if(pResult->GetVictim() == VICTIM_ALL)
	{
		// The upper bound is included, so "all" makes MAX_VICTIM + 1 calls, each with its own
		// victim set in the same result.
		for(int Victim = 0; Victim <= MAX_VICTIM; Victim++)
		{
			pResult->SetVictim(Victim);
			pfnCallback(pResult, pUser);
		}
	}
	else
	{
		// "me" is turned into the caller's id before the call. Commands registered with
		// VICTIMS_AS_GIVEN took the first branch and see "me" and "all" unresolved.
		if(pResult->GetVictim() == VICTIM_ME)
			pResult->SetVictim(pResult->m_ClientID);
		pfnCallback(pResult, pUser);
	}

	if(pCommand->m_Flags & CMDFLAG_TEST)
		m_Cheated = true;
}

// The observer sees a console line argument as a log would show it.
void CConsole::Observe(const CCommand *pCommand, CResult *pResult)
{
	const int NumArgs = pResult->NumArguments();
	if(!(pCommand->m_Flags & CMDFLAG_LINE_ARGUMENT) || NumArgs == 0)
	{
		m_pfnObserver(pResult->m_ClientID, m_FlagMask, pCommand->m_pName, pResult, m_pObserverUser);
		return;
	}
	// The command itself still needs the real line, so the masking is done on a copy. The copy's
	// last argument points into aLine, which ends with this function, so an observer must not hold
	// on to the result.
	CResult Masked = *pResult;
	char aLine[CONSOLE_MAX_STR_LENGTH + 1];
	MaskSecrets(pResult->GetString(NumArgs - 1), aLine, sizeof(aLine));
	Masked.m_apArgs[NumArgs - 1] = aLine;
	m_pfnObserver(Masked.m_ClientID, m_FlagMask, pCommand->m_pName, &Masked, m_pObserverUser);
}

void CConsole::StoreCommands(bool Store)
{
	// Storing is switched off before the queue runs, so a line executed by a queued command takes
	// effect at once unless that command switches storing on again.
	m_StoreCommands = Store;
	if(Store)
		return;
	// Taken out first: a queued command may store again, and that goes to a fresh queue.
	std::vector<std::unique_ptr<CDeferredCommand>> vpQueue;
	vpQueue.swap(m_vpDeferred);
	for(const auto &pDeferred : vpQueue)
		pDeferred->m_pfnCallback(&pDeferred->m_Result, pDeferred->m_pUser);
}

bool CConsole::LineIsValid(const char *pStr)
{
	// Checks, without running anything, that each statement names a visible command and brings the
	// arguments its format requires. MayRun is not asked, so a valid line can still be refused
	// when it is executed. An empty line is invalid, while one semicolon at the very end is
	// accepted.
	if(!pStr || !*pStr)
		return false;
	while(pStr && *pStr)
	{
		const char *pEnd = console_statement_end(pStr, true);
		CResult Result;
		ParseStart(&Result, pStr, console_statement_length(pStr, pEnd));
		const CCommand *pCommand = FindCommand(Result.m_pCommand, m_FlagMask);
		if(!pCommand || ParseArgs(&Result, pCommand->m_pParams) != 0)
			return false;
		pStr = *pEnd ? pEnd + 1 : nullptr;
	}
	return true;
}

void CConsole::SetAccessLevel(int AccessLevel)
{
	m_AccessLevel = console_clamp(AccessLevel, ACCESSLEVEL_ADMIN, ACCESSLEVEL_MODERATOR);
}

// Files

bool CConsole::IsExecuting(const char *pFilename) const
{
	for(const CExecFileNode *pNode = m_pFirstExec; pNode; pNode = pNode->m_pPrev)
		if(str_compare(pNode->m_pFilename, pFilename) == 0)
			return true;
	return false;
}

void CConsole::ExecuteFile(const char *pFilename, int ClientID, bool LogFailure, int StorageType)
{
	// A file cannot run itself, directly or through other files.
	if(IsExecuting(pFilename))
		return;
	// IsExecuting compares names as they are given, so two spellings of one file count as
	// different files. This limit bounds the nesting in that case too.
	if(m_ExecDepth >= MAX_EXEC_DEPTH)
	{
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "not executing '%s': more than %d files nested", pFilename, (int)MAX_EXEC_DEPTH);
		Print(PRINTLEVEL_STANDARD, "console", aBuf);
		return;
	}
	// The storage is looked up on first use and then kept. Without a kernel or a storage the call
	// does nothing.
	if(!m_pStorage && Kernel())
		m_pStorage = Kernel()->RequestInterface<IStorage>("storage");
	if(!m_pStorage)
		return;

	// The node lives on the stack and holds only a pointer to the name, so the caller's string
	// must last for the whole run. The list leads from the innermost file outward. RunFile is a
	// separate method so that its early return cannot skip the unlinking below.
	const CExecFileNode Node = {pFilename, m_pFirstExec};
	m_pFirstExec = &Node;
	m_ExecDepth++;
	RunFile(pFilename, ClientID, LogFailure, StorageType);
	m_ExecDepth--;
	m_pFirstExec = Node.m_pPrev;
}

void CConsole::RunFile(const char *pFilename, int ClientID, bool LogFailure, int StorageType)
{
	char aBuf[256];
	const IOFILE File = m_pStorage->OpenFile(pFilename, IOFLAG_READ, StorageType);
	if(!File)
	{
		if(LogFailure)
		{
			str_format(aBuf, sizeof(aBuf), "failed to open '%s'", pFilename);
			Print(PRINTLEVEL_STANDARD, "console", aBuf);
		}
		return;
	}
	str_format(aBuf, 128, "executing '%s'", pFilename);
	Print(PRINTLEVEL_STANDARD, "console", aBuf);
	CLineReader Reader;
	Reader.Init(File);
	// An exec line in the file leads back into ExecuteFile while this file is still open, so
	// nested files stay open together up to the depth limit.
	while(const char *pLine = Reader.NextLine())
		ExecuteLine(pLine, ClientID, true);
	io_close(File);
}

void CConsole::ParseArguments(int NumArgs, const char **ppArguments)
{
	for(int i = 0; i < NumArgs; i++)
	{
		const char *pArg = ppArguments[i];
		if(str_compare(pArg, "-f") == 0)
		{
			// The file name is consumed by advancing i, otherwise the next round would run it as a
			// console line. A "-f" with nothing after it is ignored.
			if(i + 1 < NumArgs)
				ExecuteFile(ppArguments[++i], -1, false, IStorage::TYPE_ALL);
			continue;
		}
		// The program entry acts on these itself.
		if(str_compare(pArg, "-s") == 0 || str_compare(pArg, "--silent") == 0 ||
			str_compare(pArg, "-d") == 0 || str_compare(pArg, "--default") == 0)
			continue;
		ExecuteLine(pArg, -1, true);
	}
}

// Print

void CConsole::Print(int Level, const char *pFrom, const char *pStr, bool Highlighted)
{
	char aTime[16];
	time_format_now(aTime, sizeof(aTime), "%H:%M:%S");
	char aLine[1024];
	str_format(aLine, sizeof(aLine), "[%s][%s]: %s", aTime, pFrom, pStr);
	log_message(pFrom, "%s", pStr);
	// The log gets the bare text, while callbacks get the line with time and origin, cut to 1023
	// bytes. A callback is called when the message level does not exceed its own, so one at
	// PRINTLEVEL_STANDARD misses debug messages.
	for(int i = 0; i < m_NumPrintCallbacks; i++)
	{
		const CPrintCallbackSlot &Slot = m_aPrintCallbacks[i];
		if(Slot.m_pfnCallback && Level <= Slot.m_OutputLevel)
			Slot.m_pfnCallback(aLine, Slot.m_pUser, Highlighted);
	}
}

int CConsole::RegisterPrintCallback(int OutputLevel, FPrintCallback pfnPrintCallback, void *pUser)
{
	if(m_NumPrintCallbacks >= MAX_PRINT_CALLBACKS)
		return -1;
	m_aPrintCallbacks[m_NumPrintCallbacks] = {console_clamp(OutputLevel, PRINTLEVEL_STANDARD, PRINTLEVEL_DEBUG), pfnPrintCallback, pUser};
	// The returned index is the caller's handle for changing the level or removing the callback
	// later. The -1 of a full table is ignored by both of those methods.
	return m_NumPrintCallbacks++;
}

void CConsole::SetPrintOutputLevel(int Index, int OutputLevel)
{
	if(Index < 0 || Index >= MAX_PRINT_CALLBACKS)
		return;
	m_aPrintCallbacks[Index].m_OutputLevel = console_clamp(OutputLevel, PRINTLEVEL_STANDARD, PRINTLEVEL_DEBUG);
}

void CConsole::RemovePrintCallback(int Index)
{
	if(Index < 0 || Index >= m_NumPrintCallbacks)
		return;
	// The slot stays taken, because closing the gap would shift the indexes that other callers
	// hold. Print skips a slot without a callback.
	m_aPrintCallbacks[Index].m_pfnCallback = nullptr;
}

void CConsole::SetCommandObserver(FCommandObserver pfnObserver, void *pUser)
{
	m_pfnObserver = pfnObserver;
	m_pObserverUser = pUser;
}

// Built-in commands and variable commands

void CConsole::RegisterBuiltins()
{
	Register("echo", "r", CMDFLAG_CLIENT | CMDFLAG_SERVER, ConEcho, this, "Echo the text");
	Register("exec", "r", CMDFLAG_CLIENT | CMDFLAG_SERVER, ConExec, this, "Execute the specified file");
	Register("toggle", "sii", CMDFLAG_CLIENT | CMDFLAG_SERVER, ConToggle, this, "Toggle config value");
	Register("+toggle", "sii", CMDFLAG_CLIENT, ConToggleStroke, this, "Toggle config value via keypress");
	Register("access_command", "s?i", CMDFLAG_SERVER, ConAccessCommand, this, "Specify command accessibility for moderators");
	Register("access_status", "", CMDFLAG_SERVER, ConAccessStatus, this, "List all commands which are accessible for moderators");
	Register("cmdlist", "", CMDFLAG_SERVER | CMDFLAG_CHAT, ConCmdList, this, "List all commands which are accessible for users");

// Expands the variable table into one command for each entry. The command is bound to the address
// of the field in g_Config, so a value set on the console is seen at once by code that reads the
// field.
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Help) \
	RegisterIntVariable(#ScriptName, (Flags), (Help), &g_Config.m_##Name, (Def), (Min), (Max));
#define MACRO_CONFIG_STR(Name, ScriptName, Size, Def, Flags, Help) \
	RegisterStrVariable(#ScriptName, (Flags), (Help), g_Config.m_##Name, (Size), (Def));
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
}

void CConsole::RegisterIntVariable(const char *pName, int Flags, const char *pHelp, int *pVariable, int Default, int Min, int Max)
{
	// The command keeps a raw pointer to this data as its user pointer. The unique_ptr gives the
	// data an address that does not move when the vector grows. The default also serves as the
	// first remembered old value.
	m_vpIntVariables.push_back(std::unique_ptr<CIntVariableData>(new CIntVariableData{this, pVariable, Min, Max, Default}));
	Register(pName, "?i", Flags, IntVariableCommand, m_vpIntVariables.back().get(), pHelp);
}

void CConsole::RegisterStrVariable(const char *pName, int Flags, const char *pHelp, char *pStr, int Size, const char *pDefault)
{
	// This second buffer is as large as the variable itself. It starts with the default and later
	// holds the last value that did not come from map settings.
	std::unique_ptr<char[]> pOldValue(new char[Size]);
	str_copy(pOldValue.get(), pDefault, Size);
	// The passwords, and only they, go unobserved.
	const bool Secret = (Flags & CMDFLAG_UNOBSERVED) != 0;
	m_vpStrVariables.push_back(std::unique_ptr<CStrVariableData>(new CStrVariableData{this, pStr, Size, std::move(pOldValue), Secret}));
	Register(pName, "?r", Flags, StrVariableCommand, m_vpStrVariables.back().get(), pHelp);
}

void CConsole::IntVariableCommand(IResult *pResult, void *pUserData)
{
	CIntVariableData *pData = static_cast<CIntVariableData *>(pUserData);
	if(pResult->NumArguments() == 0)
	{
		char aBuf[32];
		str_format(aBuf, sizeof(aBuf), "Value: %d", *pData->m_pVariable);
		pData->m_pConsole->Print(PRINTLEVEL_STANDARD, "Console", aBuf);
		return;
	}

	int Value = pResult->GetInteger(0);
	// Equal bounds mean no range, and a maximum of 0 no upper bound.
	if(pData->m_Min != pData->m_Max)
	{
		// With bounds 1 and 64, an input of 100 is stored as 64. With bounds 1 and 0, an input of
		// 100 stays as it is, while -5 still becomes 1.
		if(Value < pData->m_Min)
			Value = pData->m_Min;
		if(pData->m_Max != 0 && Value > pData->m_Max)
			Value = pData->m_Max;
	}
	*pData->m_pVariable = Value;
	// Map settings change the variable but not the remembered value, which ResetGameSettings
	// writes back. After a 0 from the console and a 1 from the map, a reset brings back the 0.
	if(pResult->m_ClientID != CLIENTID_MAP_SETTINGS)
		pData->m_OldValue = Value;
}

// Copies valid UTF-8 text, cut after the last whole character that fits.
static void console_copy_utf8(char *pDst, const char *pSrc, int DstSize)
{
	const int Length = utf8_fit(pSrc, DstSize - 1);
	mem_copy(pDst, pSrc, Length);
	pDst[Length] = 0;
}

// Reads every byte as the code point of that value and writes the whole characters that fit.
static void console_copy_latin1(char *pDst, const char *pSrc, int DstSize)
{
	int Length = 0;
	for(; *pSrc; pSrc++)
	{
		char aChar[UTF8_MAX_CHAR_SIZE];
		// The cast keeps bytes from 0x80 up from becoming negative where char is signed. Byte 0xE9
		// turns into 0xC3 0xA9, which together with the NUL needs a DstSize of 3; with 2, nothing
		// of it is written.
		const int Size = utf8_encode_char(aChar, (unsigned char)*pSrc);
		if(Length + Size >= DstSize)
			break;
		mem_copy(pDst + Length, aChar, Size);
		Length += Size;
	}
	pDst[Length] = 0;
}

void CConsole::StrVariableCommand(IResult *pResult, void *pUserData)
{
	CStrVariableData *pData = static_cast<CStrVariableData *>(pUserData);
	if(pResult->NumArguments() == 0)
	{
		char aBuf[1024];
		str_format(aBuf, sizeof(aBuf), "Value: %s", pData->m_Secret ? "***" : pData->m_pStr);
		pData->m_pConsole->Print(PRINTLEVEL_STANDARD, "Console", aBuf);
		return;
	}

	const char *pString = pResult->GetString(0);
	// Text that is not valid UTF-8 is read as Latin-1, so the variable holds valid UTF-8 either
	// way. Both copies cut only between whole characters.
	if(utf8_is_valid(pString))
		console_copy_utf8(pData->m_pStr, pString, pData->m_MaxSize);
	else
		console_copy_latin1(pData->m_pStr, pString, pData->m_MaxSize);
	if(pResult->m_ClientID != CLIENTID_MAP_SETTINGS)
		str_copy(pData->m_pOldValue.get(), pData->m_pStr, pData->m_MaxSize);
}

CConsole::CIntVariableData *CConsole::IntVariableOf(const CCommand *pCommand)
{
	FCommandCallback pfnCallback = pCommand->m_pfnCallback;
	void *pUser = pCommand->m_pUserData;
	// Each chain holds the callback it replaced, so following them ends at the command's original
	// one. Without this, a variable that has been chained would no longer be recognised as an
	// integer. A command of another kind gives null.
	while(pfnCallback == ConChain)
	{
		const CCommandChain *pChain = static_cast<const CCommandChain *>(pUser);
		pfnCallback = pChain->m_pfnCallback;
		pUser = pChain->m_pCallbackUserData;
	}
	return pfnCallback == IntVariableCommand ? static_cast<CIntVariableData *>(pUser) : nullptr;
}

void CConsole::ResetGameSettings()
{
	// The game settings a map's own settings may change, but not sv_max_team_size.
	static const char *const s_apNames[] = {"sv_old_teleport_weapons", "sv_old_teleport_hook", "sv_deepfly",
		"sv_destroy_bullets_on_death", "sv_destroy_lasers_on_death", "sv_teleport_hold_hook", "sv_teleport_lose_weapons",
		"sv_hit", "sv_team", "sv_dragger_range", "sv_reset_pickups", "sv_endless_drag", "sv_old_laser", "sv_plasma_range",
		"sv_plasma_per_sec", "sv_pauseable", "sv_solo_server", "sv_freeze_delay", "sv_team_lock", "sv_save_worse_scores"};
	// The value is written straight into the variable, without a console line, so chained
	// callbacks do not run and nothing is printed. A name that is not found, or is not an integer
	// variable, is passed over.
	for(const char *pName : s_apNames)
	{
		const CCommand *pCommand = FindCommand(pName, CMDFLAG_SERVER);
		CIntVariableData *pData = pCommand ? IntVariableOf(pCommand) : nullptr;
		if(pData)
			*pData->m_pVariable = pData->m_OldValue;
	}
}

void CConsole::ConEcho(IResult *pResult, void *pUserData)
{
	static_cast<CConsole *>(pUserData)->Print(PRINTLEVEL_STANDARD, "Console", pResult->GetString(0));
}

void CConsole::ConExec(IResult *pResult, void *pUserData)
{
	static_cast<CConsole *>(pUserData)->ExecuteFile(pResult->GetString(0), -1, false, IStorage::TYPE_ALL);
}

// Finds the integer variable behind a name and prints the reason when there is none. Both toggle
// commands stop on null, so SetByLine only gets names that were matched to a variable.
CConsole::CIntVariableData *CConsole::ToggleTarget(const char *pName)
{
	char aBuf[256];
	const CCommand *pCommand = FindCommand(pName, m_FlagMask);
	if(!pCommand)
	{
		str_format(aBuf, sizeof(aBuf), "No such command: '%s'.", pName);
		Print(PRINTLEVEL_STANDARD, "Console", aBuf);
		return nullptr;
	}
	CIntVariableData *pData = IntVariableOf(pCommand);
	if(!pData)
	{
		str_format(aBuf, sizeof(aBuf), "Invalid command: '%s'.", pName);
		Print(PRINTLEVEL_STANDARD, "Console", aBuf);
	}
	return pData;
}

// Setting through a console line, not through the pointer, makes the bounds, the chained callbacks
// and the access check apply just as for typed input.
void CConsole::SetByLine(const char *pName, int Value)
{
	char aLine[128];
	str_format(aLine, sizeof(aLine), "%s %i", pName, Value);
	ExecuteLine(aLine, -1, true);
}

void CConsole::ConToggle(IResult *pResult, void *pUserData)
{
	CConsole *pThis = static_cast<CConsole *>(pUserData);
	const char *pName = pResult->GetString(0);
	const CIntVariableData *pData = pThis->ToggleTarget(pName);
	if(!pData)
		return;
	const int Value1 = pResult->GetInteger(1);
	// "toggle x 1 0" sets x to 0 when it is 1, and to 1 from any other value, so a variable at 5
	// goes to 1 first.
	pThis->SetByLine(pName, *pData->m_pVariable == Value1 ? pResult->GetInteger(2) : Value1);
}

// The first argument is the stroke, then the name and the values for press and release.
void CConsole::ConToggleStroke(IResult *pResult, void *pUserData)
{
	CConsole *pThis = static_cast<CConsole *>(pUserData);
	const char *pName = pResult->GetString(1);
	if(!pThis->ToggleTarget(pName))
		return;
	// "+toggle x 1 0" sets x to 1 on the press and to 0 on the release, whatever it held before
	// the press.
	pThis->SetByLine(pName, pResult->GetInteger(0) ? pResult->GetInteger(2) : pResult->GetInteger(3));
}

void CConsole::ConAccessCommand(IResult *pResult, void *pUserData)
{
	CConsole *pThis = static_cast<CConsole *>(pUserData);
	const char *pName = pResult->GetString(0);
	CCommand *pCommand = pThis->FindCommand(pName, CMDFLAG_SERVER);
	char aBuf[256];
	if(!pCommand)
		str_format(aBuf, sizeof(aBuf), "No such command: '%s'.", pName);
	else if(pResult->NumArguments() == 2)
	{
		// A level outside the two bounds is clamped to the nearer one. Without the second argument
		// the command changes nothing and only reports the present state.
		pCommand->SetAccessLevel(console_clamp(pResult->GetInteger(1), ACCESSLEVEL_ADMIN, ACCESSLEVEL_MODERATOR));
		str_format(aBuf, sizeof(aBuf), "moderator access for '%s' is now %s", pName, pCommand->GetAccessLevel() ? "enabled" : "disabled");
	}
	else
		str_format(aBuf, sizeof(aBuf), "moderator access for '%s' is %s", pName, pCommand->GetAccessLevel() ? "enabled" : "disabled");
	pThis->Print(PRINTLEVEL_STANDARD, "Console", aBuf);
}

// Lists, joined by ", " into lines of at most 111 characters, the commands visible
// under the console's mask that a console at AccessLevel may run.
void CConsole::ListCommands(int AccessLevel)
{
	char aLine[112] = "";
	int Length = 0;
	for(const CCommandInfo *pInfo = FirstCommandInfo(AccessLevel, m_FlagMask); pInfo; pInfo = pInfo->NextCommandInfo(AccessLevel, m_FlagMask))
	{
		// The limit leaves two characters for the separator: a line of 100 and a name of 9 add up
		// to 109, which makes 111 with ", " and fills the buffer together with its NUL. A name
		// that does not fit starts the next line.
		if(Length > 0 && Length + str_length(pInfo->m_pName) <= 109)
		{
			str_concat(aLine, ", ", sizeof(aLine));
			str_concat(aLine, pInfo->m_pName, sizeof(aLine));
		}
		else
		{
			if(Length > 0)
				Print(PRINTLEVEL_STANDARD, "console", aLine);
			str_copy(aLine, pInfo->m_pName, sizeof(aLine));
		}
		Length = str_length(aLine);
	}
	// The loop prints a line only when the next name no longer fits, so the last one is still
	// pending here. With no matching command nothing is printed.
	if(Length > 0)
		Print(PRINTLEVEL_STANDARD, "console", aLine);
}

void CConsole::ConAccessStatus(IResult *, void *pUserData)
{
	// ListCommands takes commands at or above the given level, so this shows just the ones opened
	// to moderators. ConCmdList passes the lowest level and gets every visible command.
	static_cast<CConsole *>(pUserData)->ListCommands(ACCESSLEVEL_MODERATOR);
}

void CConsole::ConCmdList(IResult *, void *pUserData)
{
	static_cast<CConsole *>(pUserData)->ListCommands(ACCESSLEVEL_ADMIN);
}

IConsole *CreateConsole(int FlagMask)
{
	CConsole *pConsole = new CConsole(FlagMask);
	// Done before the console is handed out, so the variables are already there when a caller
	// wants to Chain them; Chain gives up on a name that is not registered. The caller owns the
	// returned object.
	pConsole->RegisterBuiltins();
	return pConsole;
}
