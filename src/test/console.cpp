/*
 * Exercises the console from its parser up to whole lines, files and command-line words. A line is
 * split into a command name and arguments, the name is looked up in a sorted registry under a flag
 * mask and an access level, and the callback gets the result. Plain tests build a CConsole of
 * their own, while the ConsoleExec fixture joins one to a storage and a configuration through a
 * kernel and collects what it prints. Run returns the printed texts of one line, and CRecorder
 * notes the calls a command receives. Variables live in the global g_Config, so changes to them
 * must be undone after a test.
 */
#include "test_helpers.h"

#include <base/system.h>
#include <engine/kernel.h>
#include <engine/shared/config.h>
#include <engine/shared/console.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// Outcome of one parse, with the arguments copied so that they outlive the result they were read
// from.
struct CParsed
{
	int m_Error;
	std::vector<std::string> m_vArgs;
	int m_Victim;
};

// Puts a command name before the text because ParseStart expects a whole line. ParseArgs then
// reads what follows the name by the parameter letters and returns 0 on success.
CParsed Parse(const char *pParams, const std::string &Args)
{
	CConsole::CResult Result;
	const std::string Line = "cmd " + Args;
	CConsole::ParseStart(&Result, Line.c_str(), (int)Line.size());
	CParsed Parsed;
	Parsed.m_Error = CConsole::ParseArgs(&Result, pParams);
	for(int i = 0; i < Result.NumArguments(); i++)
		Parsed.m_vArgs.emplace_back(Result.GetString(i));
	Parsed.m_Victim = Result.GetVictim();
	return Parsed;
}

typedef std::vector<std::string> CArgs;
const int NONE = IConsole::VICTIM_NONE;
const int ME = IConsole::VICTIM_ME;
const int ALL = IConsole::VICTIM_ALL;

} // namespace

TEST(Console, ParseArgsTable)
{
	const struct
	{
		// Letters ask for arguments, '?' makes the rest optional, and text in square brackets is
		// help that the parser skips.
		const char *m_pParams;
		std::string m_Text;
		int m_Error;
		CArgs m_vArgs;
		int m_Victim;
	} aRows[] = {
		// optional parameters
		{"s?i", "abc", 0, {"abc"}, NONE},
		{"s?i", "abc 12", 0, {"abc", "12"}, NONE},
		{"s?i", "", 1, {}, NONE},
		{"s?i", "  \t", 1, {}, NONE},
		{"?v", "", 0, {}, ME},
		{"i?sv", "5", 0, {"5"}, ME}, // a later victim letter also means the caller
		{"?i[level]", "", 0, {}, NONE}, // the 'v' of a help text is no letter
		{"", "left over", 0, {}, NONE},
		{"s", "a b c", 0, {"a"}, NONE},
		// rest of the line
		{"r", "hello world   ", 0, {"hello world"}, NONE},
		{"r", "  lead kept\xE2\x80\x8B \t", 0, {"lead kept"}, NONE},
		{"r", "braille\xE2\xA0\x80", 0, {"braille\xE2\xA0\x80"}, NONE},
		{"sr", "a   b  c ", 0, {"a", "b  c"}, NONE},
		{"?r", "", 0, {}, NONE},
		// quotes and escapes
		{"s", "\"a b\" c", 0, {"a b"}, NONE},
		{"s", "\"a b c", 1, {}, NONE},
		{"s", "\"say \\\"hi\\\" \\\\ \\n\"", 0, {"say \"hi\" \\ \\n"}, NONE},
		{"s", "\"ends in backslash\\\"", 1, {}, NONE},
		{"ss", "\"\"x", 0, {"", "x"}, NONE},
		{"rs", "\"a b\" c", 0, {"a b", "c"}, NONE}, // a quoted rest does not end the parse
		// victims
		{"v", "all", 0, {"all"}, ALL},
		{"v", "me", 0, {"me"}, ME},
		{"v", "Me", 0, {"Me"}, 0},
		{"v", "70", 0, {"70"}, 63},
		{"v", "-5", 0, {"-5"}, 0},
		{"v", "17 x", 0, {"17"}, 17},
		{"v", "\"all\"", 0, {"all"}, NONE},
		{"v", "\"5\"", 0, {"5"}, NONE},
		// help texts
		{"v[id] ?i[team]", "3 2", 0, {"3", "2"}, 3},
		{"s[name]i[count]", "a 1", 0, {"a", "1"}, NONE},
		{"s[x] i", "a", 1, {}, NONE},
		{"s[unterminated i", "a", 0, {"a"}, NONE},
		// token separators: space, tab and LF, but not CR
		{"sss", "a\tb\nc", 0, {"a", "b", "c"}, NONE},
		{"s", "a\rb", 0, {"a\rb"}, NONE},
		{"ss", "a\rb", 1, {}, NONE},
		{"s", "\r\n\t x", 0, {"x"}, NONE},
	};
	// Arguments are compared only after a successful parse, since a failed one may leave those it
	// read before the error. The victim is compared in both cases: it stays at none when a
	// required argument is missing.
	for(const auto &Row : aRows)
	{
		const CParsed Parsed = Parse(Row.m_pParams, Row.m_Text);
		EXPECT_EQ(Parsed.m_Error, Row.m_Error) << Row.m_pParams << " / " << Row.m_Text;
		if(Row.m_Error == 0)
		{
			EXPECT_EQ(Parsed.m_vArgs, Row.m_vArgs) << Row.m_pParams << " / " << Row.m_Text;
		}
		EXPECT_EQ(Parsed.m_Victim, Row.m_Victim) << Row.m_pParams << " / " << Row.m_Text;
	}
}

TEST(Console, ResultAccessors)
{
	CConsole::CResult Result;
	const char *pLine = "cmd 12abc x 2147483648 1.5";
	CConsole::ParseStart(&Result, pLine, str_length(pLine));
	// The letters i and f do not check the text: "x" is accepted as an integer and reads as 0, and
	// "12abc" reads as 12.
	ASSERT_EQ(CConsole::ParseArgs(&Result, "iiif"), 0);
	ASSERT_EQ(Result.NumArguments(), 4);
	EXPECT_EQ(Result.GetInteger(0), 12);
	EXPECT_EQ(Result.GetInteger(1), 0);
	EXPECT_EQ(Result.GetInteger(2), 2147483647); // clamped to the 32-bit range
	EXPECT_EQ(Result.GetFloat(3), 1.5f);
	// Index 5 lies past the four arguments. Reading there gives an empty text or zero instead of
	// an error.
	EXPECT_STREQ(Result.GetString(5), "");
	EXPECT_EQ(Result.GetInteger(5), 0);
	EXPECT_EQ(Result.GetFloat(5), 0.0f);

	// Client numbers end at 63, so 100 is lowered to it. Numbers below the special victims become
	// no victim.
	Result.SetVictim(100);
	EXPECT_EQ(Result.GetVictim(), 63);
	Result.SetVictim(-10);
	EXPECT_EQ(Result.GetVictim(), IConsole::VICTIM_NONE);
	EXPECT_FALSE(Result.HasVictim());
	Result.SetVictim(IConsole::VICTIM_ME);
	EXPECT_TRUE(Result.HasVictim());
}

TEST(Console, ParseStartSplitsTheCommandName)
{
	CConsole::CResult Result;
	// Spaces, tabs and a carriage return before the name are skipped, while the space at the end
	// stays, because ParseStart leaves trimming to ParseArgs.
	const char *pLine = " \r\tsv_name\tmy server ";
	CConsole::ParseStart(&Result, pLine, str_length(pLine));
	EXPECT_STREQ(Result.m_pCommand, "sv_name");
	EXPECT_STREQ(Result.m_pArgsStart, "my server ");

	// Only the given length is copied, and never more than the storage holds.
	CConsole::ParseStart(&Result, "echo a; echo b", 6);
	EXPECT_STREQ(Result.m_pCommand, "echo");
	EXPECT_STREQ(Result.m_pArgsStart, "a");
	const std::string Long = "echo " + std::string(3000, 'x');
	CConsole::ParseStart(&Result, Long.c_str(), (int)Long.size());
	// The name and its space take 5 of the stored characters, so the arguments get the rest of the
	// limit.
	EXPECT_EQ(str_length(Result.m_pArgsStart), CConsole::CONSOLE_MAX_STR_LENGTH - 5);

	// A line of blanks gives an empty name, not a null pointer.
	CConsole::ParseStart(&Result, " \t ", 3);
	EXPECT_STREQ(Result.m_pCommand, "");
}

TEST(Console, ArgumentSlotsAreBounded)
{
	// Empty quoted arguments are the densest text: the 2042 quotes that fit after
	// "cmd  " give 1021 arguments, two short of every slot.
	const CParsed Parsed = Parse(("?" + std::string(1100, 's')).c_str(), " " + std::string(2100, '"'));
	EXPECT_EQ(Parsed.m_Error, 0);
	EXPECT_EQ(Parsed.m_vArgs.size(), (size_t)CConsole::MAX_PARTS - 2);

	// One-letter tokens after a one-letter name fill every slot; with one slot taken
	// first, as a key command's stroke takes it, the parse fails instead of writing past them.
	std::string Line = "c";
	// One letter plus 1023 pairs of a space and a letter gives 1 + 2 * 1023 = 2047 characters,
	// just as much as the console stores.
	for(int i = 0; i < CConsole::MAX_PARTS; i++)
		Line += " a";
	// One letter more than there are slots, so that the slots and not the format end the parse.
	const std::string Format = "?" + std::string(CConsole::MAX_PARTS + 1, 's');
	CConsole::CResult Full, Stroked;
	CConsole::ParseStart(&Full, Line.c_str(), (int)Line.size());
	EXPECT_EQ(CConsole::ParseArgs(&Full, Format.c_str()), 0);
	EXPECT_EQ(Full.NumArguments(), CConsole::MAX_PARTS);
	CConsole::ParseStart(&Stroked, Line.c_str(), (int)Line.size());
	// Takes the first slot, which leaves one token too many for the others.
	ASSERT_TRUE(Stroked.AddArgument("1"));
	EXPECT_EQ(CConsole::ParseArgs(&Stroked, Format.c_str()), 1);
	EXPECT_EQ(Stroked.NumArguments(), CConsole::MAX_PARTS);
	EXPECT_EQ(Stroked.GetVictim(), IConsole::VICTIM_NONE);
}

namespace {

// Log of calls that several callbacks share through their user pointer.
struct CCalls
{
	std::vector<std::string> m_vCalls;
};

// The prefix tells this callback from the wrappers and from OtherCall. A missing argument adds
// nothing, as GetString returns an empty text for it.
void RecordCall(IConsole::IResult *pResult, void *pUser)
{
	static_cast<CCalls *>(pUser)->m_vCalls.push_back(std::string("base:") + pResult->GetString(0));
}

void OtherCall(IConsole::IResult *, void *pUser)
{
	static_cast<CCalls *>(pUser)->m_vCalls.push_back("other");
}

// Walks the registry the way a caller outside the console does. The level and mask go into each
// step as well as the start, because records that do not match are skipped along the way.
std::vector<std::string> ListNames(const CConsole &Console, int AccessLevel, int FlagMask)
{
	std::vector<std::string> vNames;
	for(const IConsole::CCommandInfo *pInfo = Console.FirstCommandInfo(AccessLevel, FlagMask); pInfo;
		pInfo = pInfo->NextCommandInfo(AccessLevel, FlagMask))
		vNames.emplace_back(pInfo->m_pName);
	return vNames;
}

// Calls the registered callback directly, without parsing a line, so these tests depend on the
// registry alone. Wrappers added by Chain are part of that callback and run too.
void CallCommand(CConsole &Console, const char *pName, const char *pArg)
{
	CConsole::CCommand *pCommand = Console.FindCommand(pName, CMDFLAG_SERVER_MASK);
	ASSERT_NE(pCommand, nullptr) << pName;
	CConsole::CResult Result;
	Result.AddArgument(pArg);
	pCommand->m_pfnCallback(&Result, pCommand->m_pUserData);
}

} // namespace

TEST(Console, RegistryIsSortedByBytesAndFoundIgnoringCase)
{
	CConsole Console(CMDFLAG_SERVER_MASK);
	CCalls Calls;
	for(const char *pName : {"b", "a", "Zed", "ab", "_x"})
		Console.Register(pName, "", CMDFLAG_SERVER, RecordCall, &Calls, "help");
	// Order by byte value: 'Z' is 0x5A, '_' is 0x5F and 'a' is 0x61, so upper case comes before
	// the underscore and lower case after it.
	EXPECT_EQ(ListNames(Console, 0, CMDFLAG_SERVER), (CArgs{"Zed", "_x", "a", "ab", "b"}));

	const IConsole::CCommandInfo *pInfo = Console.GetCommandInfo("ZED", CMDFLAG_SERVER, false);
	ASSERT_NE(pInfo, nullptr);
	EXPECT_STREQ(pInfo->m_pName, "Zed");
	EXPECT_STREQ(pInfo->m_pHelp, "help");
	// The record exists and the flags match, so the last argument alone excludes it. The next two
	// lookups fail on the flags and on a name that is only a prefix.
	EXPECT_EQ(Console.GetCommandInfo("Zed", CMDFLAG_SERVER, true), nullptr);
	EXPECT_EQ(Console.GetCommandInfo("Zed", CMDFLAG_CHAT, false), nullptr);
	EXPECT_EQ(Console.GetCommandInfo("Ze", CMDFLAG_SERVER, false), nullptr);

	// Flags that do not overlap make a second record of the same name, placed before its twin.
	Console.Register("a", "s", CMDFLAG_CLIENT, OtherCall, &Calls, "client");
	EXPECT_EQ(ListNames(Console, 0, CMDFLAG_SERVER | CMDFLAG_CLIENT), (CArgs{"Zed", "_x", "a", "a", "ab", "b"}));
	// With both flags in the mask the lookup stops at the first twin, which is the one registered
	// last. A narrower mask reaches the other.
	EXPECT_EQ(Console.FindCommand("a", CMDFLAG_SERVER | CMDFLAG_CLIENT)->m_Flags, CMDFLAG_CLIENT);
	EXPECT_EQ(Console.FindCommand("a", CMDFLAG_SERVER)->m_Flags, CMDFLAG_SERVER);

	std::vector<std::string> vPossible;
	auto Collect = [](const char *pName, void *pUser) { static_cast<std::vector<std::string> *>(pUser)->emplace_back(pName); };
	// Here a prefix is enough and case does not matter. An empty prefix matches all five server
	// commands, and the client twin of "a" is left out by the mask.
	Console.PossibleCommands("A", CMDFLAG_SERVER, false, Collect, &vPossible);
	EXPECT_EQ(vPossible, (CArgs{"a", "ab"}));
	vPossible.clear();
	Console.PossibleCommands("", CMDFLAG_SERVER, false, Collect, &vPossible);
	EXPECT_EQ(vPossible.size(), 5u);
}

TEST(Console, ReRegistrationReplacesTheCallbackAndKeepsTheAccessLevel)
{
	CConsole Console(CMDFLAG_SERVER_MASK);
	CCalls Calls;
	Console.Register("kick", "v", CMDFLAG_SERVER, OtherCall, &Calls, "old");
	Console.FindCommand("kick", CMDFLAG_SERVER)->SetAccessLevel(IConsole::ACCESSLEVEL_MODERATOR);
	// The name matches in spite of its case and the flags overlap in CMDFLAG_SERVER, so the
	// existing record takes the new spelling, parameters, flags and callback instead of gaining a
	// twin.
	Console.Register("Kick", "v?r", CMDFLAG_SERVER | CMDFLAG_ECON, RecordCall, &Calls, "new");
	EXPECT_EQ(ListNames(Console, 0, CMDFLAG_SERVER_MASK), (CArgs{"Kick"}));
	// Found through CMDFLAG_ECON, which only the second registration had.
	const IConsole::CCommandInfo *pInfo = Console.GetCommandInfo("kick", CMDFLAG_ECON, false);
	ASSERT_NE(pInfo, nullptr);
	EXPECT_EQ(pInfo->GetAccessLevel(), IConsole::ACCESSLEVEL_MODERATOR);
	EXPECT_STREQ(pInfo->m_pParams, "v?r");
	CallCommand(Console, "kick", "3");
	EXPECT_EQ(Calls.m_vCalls, (CArgs{"base:3"}));

	// Chat commands are open to moderators from their registration on.
	Console.Register("team", "?i", CMDFLAG_SERVER | CMDFLAG_CHAT, RecordCall, &Calls, "");
	Console.Register("status", "", CMDFLAG_SERVER, RecordCall, &Calls, "");
	EXPECT_EQ(Console.GetCommandInfo("team", CMDFLAG_CHAT, false)->GetAccessLevel(), IConsole::ACCESSLEVEL_MODERATOR);
	// The moderator list holds the command raised by hand and the chat command. An administrator
	// also sees status, which was left at its default level.
	EXPECT_EQ(ListNames(Console, IConsole::ACCESSLEVEL_MODERATOR, CMDFLAG_SERVER), (CArgs{"Kick", "team"}));
	EXPECT_EQ(ListNames(Console, IConsole::ACCESSLEVEL_ADMIN, CMDFLAG_SERVER), (CArgs{"Kick", "status", "team"}));
}

TEST(Console, TestCommandsAreVisibleOnlyWhileEnabled)
{
	ASSERT_EQ(g_Config.m_SvTestCmds, 0);
	CConsole Console(CMDFLAG_SERVER_MASK);
	CCalls Calls;
	// Registered while test commands are off. The record is kept and merely hidden, so switching
	// the setting on makes it appear without another registration.
	Console.Register("kill_pl", "v", CMDFLAG_SERVER | CMDFLAG_TEST, RecordCall, &Calls, "");
	Console.Register("status", "", CMDFLAG_SERVER, RecordCall, &Calls, "");
	EXPECT_EQ(Console.GetCommandInfo("kill_pl", CMDFLAG_SERVER, false), nullptr);
	EXPECT_EQ(ListNames(Console, 0, CMDFLAG_SERVER), (CArgs{"status"}));

	g_Config.m_SvTestCmds = 1;
	EXPECT_NE(Console.GetCommandInfo("kill_pl", CMDFLAG_SERVER, false), nullptr);
	EXPECT_EQ(ListNames(Console, 0, CMDFLAG_SERVER), (CArgs{"kill_pl", "status"}));
	// g_Config outlives this test and no fixture resets it here.
	g_Config.m_SvTestCmds = 0;
}

namespace {

// User data of one link in a chain: a name to recognise it by and the log it shares with the
// command.
struct CChainProbe
{
	const char *m_pName;
	CCalls *m_pCalls;
};

void ChainCall(IConsole::IResult *pResult, void *pUser, IConsole::FCommandCallback pfnCallback, void *pCallbackUser)
{
	const CChainProbe *pProbe = static_cast<CChainProbe *>(pUser);
	pProbe->m_pCalls->m_vCalls.push_back(std::string(pProbe->m_pName) + ":before");
	// The wrapped callback needs its own user pointer, not the one of this link. A link that
	// leaves this call out would stop the command.
	pfnCallback(pResult, pCallbackUser);
	pProbe->m_pCalls->m_vCalls.push_back(std::string(pProbe->m_pName) + ":after");
}

} // namespace

TEST(Console, ChainsWrapInTheOrderTheyWereAdded)
{
	CLogCapture Capture;
	CConsole Console(CMDFLAG_SERVER_MASK);
	CCalls Calls;
	Console.Register("sv_map", "?r", CMDFLAG_SERVER, RecordCall, &Calls, "");
	Console.Register("cl_thing", "", CMDFLAG_CLIENT, RecordCall, &Calls, "");
	CChainProbe First = {"first", &Calls};
	CChainProbe Second = {"second", &Calls};
	// The name is looked up without regard to case, as for a typed command.
	Console.Chain("SV_MAP", ChainCall, &First);
	Console.Chain("sv_map", ChainCall, &Second);
	CallCommand(Console, "sv_map", "x");
	// The link added last is the outermost: it is entered first and left last, with the command in
	// the middle.
	EXPECT_EQ(Calls.m_vCalls, (CArgs{"second:before", "first:before", "base:x", "first:after", "second:after"}));

	// Only commands under the console's own mask can be chained.
	Console.Chain("cl_thing", ChainCall, &First);
	EXPECT_TRUE(Capture.HasMessage("console", "failed to chain 'cl_thing'"));
	// A refused chain must leave the old callback in place.
	EXPECT_EQ(Console.FindCommand("cl_thing", CMDFLAG_CLIENT)->m_pfnCallback, RecordCall);
	Console.Chain("nothing", ChainCall, &First);
	EXPECT_TRUE(Capture.HasMessage("console", "failed to chain 'nothing'"));
}

namespace {

// Records every call of a command: its arguments, its victim and its caller.
struct CRecorder
{
	std::vector<std::string> m_vCalls;

	// Writes a call as "arguments@victim#caller". For example "kick 3" from the server gives
	// "3@3#-1", and the part with '@' is missing when there is no victim.
	static void Callback(IConsole::IResult *pResult, void *pUser)
	{
		std::string Call;
		for(int i = 0; i < pResult->NumArguments(); i++)
			Call += (i ? " " : "") + std::string(pResult->GetString(i));
		if(pResult->GetVictim() != IConsole::VICTIM_NONE)
			Call += "@" + std::to_string(pResult->GetVictim());
		Call += "#" + std::to_string(pResult->m_ClientID);
		static_cast<CRecorder *>(pUser)->m_vCalls.push_back(Call);
	}
};

} // namespace

// A full console, as the server builds it, over a storage in a fresh folder, with a
// print callback that keeps every line without its time.
class ConsoleExec : public ::testing::Test
{
protected:
	// The folder is declared first and so destroyed last, after the storage that works in it. The
	// kernel outlives the interfaces registered with it by plain pointer.
	CTempDir m_Dir;
	std::unique_ptr<IKernel> m_pKernel;
	std::unique_ptr<IStorage> m_pStorage;
	std::unique_ptr<IConsole> m_pConsole;
	std::unique_ptr<IConfig> m_pConfig;
	std::vector<std::string> m_vLines; // "[system]: text"
	CRecorder m_Recorder;

	void SetUp() override
	{
		m_pStorage.reset(CreateTestStorage(m_Dir));
		ASSERT_TRUE(m_pStorage);
		m_pConsole.reset(CreateConsole(CMDFLAG_SERVER_MASK));
		m_pConfig.reset(CreateConfig());
		m_pKernel.reset(CreateKernel());
		ASSERT_TRUE(m_pKernel->RegisterInterface("console", m_pConsole.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("storage", m_pStorage.get()));
		ASSERT_TRUE(m_pKernel->RegisterInterface("config", m_pConfig.get()));
		// Comes after the registrations, so that the configuration can reach the other interfaces
		// through the kernel.
		m_pConfig->Init(CMDFLAG_SERVER_MASK);
		// The first callback gets index 0, which PrintCallbacksByLevel counts on. The debug level
		// lets lines of each level through.
		ASSERT_EQ(m_pConsole->RegisterPrintCallback(IConsole::PRINTLEVEL_DEBUG, Capture, this), 0);
	}

	void TearDown() override
	{
		// Undoes the variables a test has changed, among them sv_test_cmds, which decides what
		// later tests can find.
		m_pConfig->Reset();
	}

	// A line starts with "[hh:mm:ss]". Cutting after the first ']' drops the time, which would
	// differ from run to run, and keeps the system.
	static void Capture(const char *pLine, void *pUser, bool)
	{
		const char *pSystem = std::strchr(pLine, ']');
		static_cast<ConsoleExec *>(pUser)->m_vLines.emplace_back(pSystem ? pSystem + 1 : pLine);
	}

	// The texts printed while the line ran, without time and system.
	CArgs Run(const std::string &Line, int ClientID = -1, bool Semicolons = true)
	{
		// Cleared first, so m_vLines afterwards holds the lines of this run. Tests read it when
		// the name of the system matters.
		m_vLines.clear();
		m_pConsole->ExecuteLine(Line.c_str(), ClientID, Semicolons);
		CArgs vTexts;
		for(const std::string &Printed : m_vLines)
			vTexts.push_back(Printed.substr(Printed.find("]: ") + 3));
		return vTexts;
	}

	void WriteFile(const std::string &Name, const std::string &Contents)
	{
		std::ofstream File(m_Dir.File(Name.c_str()), std::ios::binary);
		File << Contents;
	}

	// The console keeps a pointer to m_Recorder, so commands added here may run only while the
	// fixture lives.
	void AddRecorded(const char *pName, const char *pParams, int Flags = CMDFLAG_SERVER)
	{
		m_pConsole->Register(pName, pParams, Flags, CRecorder::Callback, &m_Recorder, "recorded");
	}
};

TEST_F(ConsoleExec, StatementSplitting)
{
	// Without semicolon splitting neither ';' nor '#' is special, unless the line begins with
	// "mc;" in lower case. With splitting, an empty statement as in ";;" ends the line, while an
	// unknown command is reported and the next statement still runs.
	const struct
	{
		const char *m_pLine;
		bool m_Semicolons;
		CArgs m_vOutput;
	} aRows[] = {
		{"echo a; echo b", false, {"a; echo b"}},
		{"echo a # b", false, {"a # b"}},
		{"mc;echo a; echo b", false, {"a", "b"}},
		{"MC;echo a", false, {"No such command: MC;echo."}},
		{"echo a; echo b", true, {"a", "b"}},
		{"echo a;; echo b", true, {"a"}},
		{"echo a; ; echo b", true, {"a"}},
		{"  ; echo b", true, {}},
		{"echo a;", true, {"a"}},
		{"echo \"a;b\"; echo c", true, {"a;b", "c"}},
		{"echo \"x\\\";y\"; echo z", true, {"x\";y", "z"}},
		// The parser reads "\\" in quotes as one backslash, so the quote after it closes.
		{"echo \"a\\\\\"; echo b", true, {"a\\", "b"}},
		{"echo a # echo b; echo c", true, {"a"}},
		{"echo \"#\" # c", true, {"#"}},
		{"nosuch 1; echo b", true, {"No such command: nosuch.", "b"}},
		{"\t\r\n echo  spaced  ", true, {"spaced"}},
	};
	for(const auto &Row : aRows)
		EXPECT_EQ(Run(Row.m_pLine, -1, Row.m_Semicolons), Row.m_vOutput) << Row.m_pLine;
}

TEST_F(ConsoleExec, FileLinesSplitByEveryEnding)
{
	// One file with all line endings: \r\n, a lone \r, \n and the end of the file without one. The
	// ";;" and the '#' each end their own line and not the file.
	WriteFile("lines.cfg", "echo 1;; echo never\r\necho \"2;3\"; echo 4\recho 5 # echo never\n\n# only a comment\necho 6");
	CArgs vExpected = {"executing 'lines.cfg'", "1", "2;3", "4", "5", "6"};
	EXPECT_EQ(Run("exec lines.cfg"), vExpected);
	// A missing file is silent, unless the caller asks to hear about it.
	EXPECT_EQ(Run("exec missing.cfg"), CArgs{});
	m_vLines.clear();
	// The last argument asks for the message that exec leaves out.
	m_pConsole->ExecuteFile("missing.cfg", -1, true);
	EXPECT_EQ(m_vLines, CArgs{"[console]: failed to open 'missing.cfg'"});
}

TEST_F(ConsoleExec, OriginRefusals)
{
	AddRecorded("game_cmd", "?i", CMDFLAG_SERVER | CMDFLAG_GAME);
	// A line from the map settings may run commands with the game flag and nothing else: echo is
	// refused and game_cmd after it still runs.
	EXPECT_EQ(Run("echo x; game_cmd 1", IConsole::CLIENTID_MAP_SETTINGS), CArgs{"Command 'echo' cannot be executed from a map."});
	// For the map's config file it is the other way round: the game command is refused with a hint
	// that takes the file name from sv_map, and echo runs.
	EXPECT_EQ(Run("game_cmd 2; echo y", IConsole::CLIENTID_MAP_CONFIG),
		(CArgs{"Command 'game_cmd' cannot be executed from a non-map config file.",
			"Hint: Put the command in 'Vantor 4.cfg' instead of 'Vantor 4.map.cfg' ", "y"}));
	EXPECT_EQ(m_Recorder.m_vCalls, CArgs{"1#-2"});
	EXPECT_EQ(m_vLines[0].substr(0, 10), "[console]:");

	// The origin texts are cut to 95 characters.
	Run("sv_map " + std::string(100, 'm'));
	const CArgs vRefused = Run("game_cmd", IConsole::CLIENTID_MAP_CONFIG);
	ASSERT_EQ(vRefused.size(), 2u);
	// The words before the map name take 26 characters, which leaves 69 of the 95 for the name and
	// nothing for the closing quote.
	EXPECT_EQ(vRefused[1], "Hint: Put the command in '" + std::string(95 - 26, 'm'));
}

TEST_F(ConsoleExec, AccessLevels)
{
	AddRecorded("status", "");
	AddRecorded("kick", "v");
	Run("access_command kick 1");
	// Levels outside the range are moved to the nearest one: 7 becomes moderator and -4 further
	// down becomes administrator.
	m_pConsole->SetAccessLevel(7);
	EXPECT_EQ(m_pConsole->AccessLevel(), IConsole::ACCESSLEVEL_MODERATOR);
	// The refusal of one statement does not end the line, so kick still runs with the access it
	// was given above.
	EXPECT_EQ(Run("status; kick 3"), CArgs{"Access for command status denied."});
	EXPECT_EQ(m_Recorder.m_vCalls, CArgs{"3@3#-1"});
	m_pConsole->SetAccessLevel(-4);
	EXPECT_EQ(m_pConsole->AccessLevel(), IConsole::ACCESSLEVEL_ADMIN);
	EXPECT_EQ(Run("status"), CArgs{});
	EXPECT_EQ(m_Recorder.m_vCalls.size(), 2u);
}

TEST_F(ConsoleExec, RightsComeBackAfterEveryLine)
{
	AddRecorded("chat_only", "", CMDFLAG_CHAT);
	{
		// Lives until the end of the block and then puts back the level and mask it found. The
		// checks after the block depend on that.
		const CConsoleRightsScope Rights(m_pConsole.get(), IConsole::ACCESSLEVEL_MODERATOR, CMDFLAG_CHAT);
		EXPECT_EQ(m_pConsole->FlagMask(), CMDFLAG_CHAT);
		EXPECT_EQ(Run("chat_only; echo hidden"), CArgs{"No such command: echo."});
	}
	EXPECT_EQ(m_pConsole->AccessLevel(), IConsole::ACCESSLEVEL_ADMIN);
	EXPECT_EQ(m_pConsole->FlagMask(), CMDFLAG_SERVER_MASK);

	// This call changes the mask for one line and restores it before returning, without a scope
	// object.
	m_pConsole->ExecuteLineMasked("chat_only", CMDFLAG_CHAT);
	EXPECT_EQ(m_pConsole->FlagMask(), CMDFLAG_SERVER_MASK);
	EXPECT_EQ(m_Recorder.m_vCalls, (CArgs{"#-1", "#-1"}));
	EXPECT_EQ(Run("chat_only"), CArgs{"No such command: chat_only."});
}

TEST_F(ConsoleExec, RefusalsAndUsageAreReported)
{
	AddRecorded("needs_two", "s[name] i");
	// The usage repeats the registered name and parameters, help text included. The second
	// statement has both arguments and runs in spite of the first one's failure.
	EXPECT_EQ(Run("needs_two a; NEEDS_TWO b 2"), CArgs{"Invalid arguments... Usage: needs_two s[name] i"});
	EXPECT_EQ(m_Recorder.m_vCalls, CArgs{"b 2#-1"});
	// A test command is no command at all while they are off.
	AddRecorded("cheat", "", CMDFLAG_SERVER | CMDFLAG_TEST);
	EXPECT_EQ(Run("cheat"), CArgs{"No such command: cheat."});
	// A command that was not found does not count as cheating. The flag goes up when a test
	// command has really run.
	EXPECT_FALSE(m_pConsole->Cheated());
	g_Config.m_SvTestCmds = 1;
	EXPECT_EQ(Run("cheat"), CArgs{});
	EXPECT_TRUE(m_pConsole->Cheated());
}

TEST_F(ConsoleExec, KeyCommandsActOnBothStrokes)
{
	AddRecorded("+fire", "?i");
	AddRecorded("plain", "?i");
	Run("+fire 5; plain 6");
	// A typed key command gets its stroke as an extra first argument: "1" at its place in the line
	// and "0" after the whole line. That is why the release follows plain.
	EXPECT_EQ(m_Recorder.m_vCalls, (CArgs{"1 5#-1", "6#-1", "0 5#-1"}));
	m_Recorder.m_vCalls.clear();
	// A line run for one stroke of a key reaches key commands only. On the release, plain is
	// passed over.
	m_pConsole->ExecuteLineStroked(0, "+fire; plain", -1);
	EXPECT_EQ(m_Recorder.m_vCalls, CArgs{"0#-1"});
}

namespace {
struct CObserved
{
	std::vector<std::string> m_vCommands;

	// Notes one observed command as "name/caller/mask/number of arguments".
	static void Observe(int ClientID, int FlagMask, const char *pCommand, IConsole::IResult *pResult, void *pUser)
	{
		static_cast<CObserved *>(pUser)->m_vCommands.push_back(std::string(pCommand) + "/" + std::to_string(ClientID) + "/" +
									std::to_string(FlagMask) + "/" + std::to_string(pResult->NumArguments()));
	}
};
} // namespace

TEST_F(ConsoleExec, VictimsAndTheObserver)
{
	CObserved Observed;
	m_pConsole->SetCommandObserver(CObserved::Observe, &Observed);
	AddRecorded("kill", "v");
	AddRecorded("hurt", "?v");

	// One statement with "all" becomes 64 calls, one for each client number, with the argument
	// itself unchanged.
	Run("KILL all", 5);
	ASSERT_EQ(m_Recorder.m_vCalls.size(), 64u);
	for(int i = 0; i < 64; i++)
		EXPECT_EQ(m_Recorder.m_vCalls[i], "all@" + std::to_string(i) + "#5");
	// The observer is told once, not 64 times, and gets the registered name instead of the typed
	// "KILL".
	EXPECT_EQ(Observed.m_vCommands, CArgs{"kill/5/36/1"});

	m_Recorder.m_vCalls.clear();
	Run("kill me", 5);
	// "me" stands for the caller. A line without a client has caller -1, and that number arrives
	// as the victim.
	Run("kill me");
	// Leaving out an optional victim also means the caller, here 9, so the call has a victim but
	// no argument.
	Run("hurt", 9);
	Run("kill 80");
	EXPECT_EQ(m_Recorder.m_vCalls, (CArgs{"me@5#5", "me@-1#-1", "@9#9", "80@63#-1"}));

	// Secrets never reach the observer; refused statements neither.
	Observed.m_vCommands.clear();
	Run("sv_rcon_password a; sv_rcon_mod_password b; password c; ec_password d; nosuch; sv_name e");
	EXPECT_EQ(Observed.m_vCommands, CArgs{"sv_name/-1/36/1"});
}

TEST_F(ConsoleExec, VictimsAsGivenReachTheCallbackOnce)
{
	m_pConsole->Register("expanded", "v", CMDFLAG_SERVER, CRecorder::Callback, &m_Recorder, "");
	// Registered like the other one except for the last argument, which passes "all" and "me" on
	// as their special numbers, -1 and -2, for the callback to handle.
	m_pConsole->Register("given", "v", CMDFLAG_SERVER, CRecorder::Callback, &m_Recorder, "", IConsole::VICTIMS_AS_GIVEN);
	const struct
	{
		const char *m_pArgument;
		CArgs m_vExpanded;
		CArgs m_vGiven;
	} aRows[] = {
		{"all", {"all@0#5", "all@1#5", "all@63#5"}, {"all@-1#5"}},
		{"me", {"me@5#5"}, {"me@-2#5"}},
		{"-5", {"-5@0#5"}, {"-5#5"}},
		{"-2147483648", {"-2147483648@0#5"}, {"-2147483648#5"}},
		{"0", {"0@0#5"}, {"0@0#5"}},
		{"70", {"70@63#5"}, {"70@63#5"}},
		{"x", {"x@0#5"}, {"x@0#5"}},
	};
	for(const auto &Row : aRows)
	{
		m_Recorder.m_vCalls.clear();
		Run(std::string("expanded ") + Row.m_pArgument, 5);
		const CArgs &vCalls = m_Recorder.m_vCalls;
		// All 64 calls for "all": the first two and the last stand for them.
		const CArgs vSeen = vCalls.size() == 64 ? CArgs{vCalls[0], vCalls[1], vCalls[63]} : vCalls;
		EXPECT_EQ(vSeen, Row.m_vExpanded) << Row.m_pArgument;
		m_Recorder.m_vCalls.clear();
		Run(std::string("given ") + Row.m_pArgument, 5);
		EXPECT_EQ(m_Recorder.m_vCalls, Row.m_vGiven) << Row.m_pArgument;
	}
}

TEST_F(ConsoleExec, StoredCommandsRunInOrderWhenStoringEnds)
{
	AddRecorded("record", "?sr", CMDFLAG_SERVER | CMDFLAG_STORE);
	AddRecorded("ban", "v", CMDFLAG_SERVER | CMDFLAG_STORE);
	// A new console holds back commands with the store flag. echo lacks it and runs at once, ahead
	// of the two around it.
	Run("record first \"quoted arg\"; echo now; ban 3", 7);
	Run("record");
	EXPECT_EQ(m_Recorder.m_vCalls, CArgs{});
	m_pConsole->StoreCommands(false);
	// The copies keep their own texts and callers, and lose their victims.
	EXPECT_EQ(m_Recorder.m_vCalls, (CArgs{"first quoted arg#7", "3#7", "#-1"}));
	m_Recorder.m_vCalls.clear();
	// The queue was emptied by the first call, so ending the storing twice must not run anything
	// again.
	m_pConsole->StoreCommands(false);
	Run("ban 4");
	// Run directly and not from the queue, the same command does get its victim.
	EXPECT_EQ(m_Recorder.m_vCalls, CArgs{"4@4#-1"});
}

TEST_F(ConsoleExec, ResultCopiesOwnTheirTexts)
{
	// On the heap, so that it can be deleted before the copy is read. Pointers into the original's
	// text would then be stale.
	CConsole::CResult *pOriginal = new CConsole::CResult;
	const char *pLine = "+cmd \"a b\" c";
	CConsole::ParseStart(pOriginal, pLine, str_length(pLine));
	// Added between ParseStart and ParseArgs, as for the stroke of a key command, so it becomes
	// argument 0 and the parsed ones follow.
	pOriginal->AddArgument("1");
	ASSERT_EQ(CConsole::ParseArgs(pOriginal, "ss"), 0);
	pOriginal->m_ClientID = 4;
	const CConsole::CResult Copy(*pOriginal);
	delete pOriginal;
	EXPECT_STREQ(Copy.m_pCommand, "+cmd");
	ASSERT_EQ(Copy.NumArguments(), 3);
	EXPECT_STREQ(Copy.GetString(0), "1");
	EXPECT_STREQ(Copy.GetString(1), "a b");
	EXPECT_STREQ(Copy.GetString(2), "c");
	EXPECT_EQ(Copy.m_ClientID, 4);
}

TEST_F(ConsoleExec, FilesNeverRunInsideThemselves)
{
	WriteFile("self.cfg", "echo self\nexec self.cfg\nexec other.cfg");
	WriteFile("other.cfg", "echo other\nexec self.cfg");
	// self.cfg is skipped without a message whenever it is already running, both from within
	// itself and by way of other.cfg.
	EXPECT_EQ(Run("exec self.cfg"), (CArgs{"executing 'self.cfg'", "self", "executing 'other.cfg'", "other"}));

	// Names that differ on every level stop at the nesting limit.
	for(int i = 0; i < 40; i++)
		WriteFile("f" + std::to_string(i) + ".cfg", "exec f" + std::to_string(i + 1) + ".cfg");
	const CArgs vPrinted = Run("exec f0.cfg");
	// 32 files announce themselves, f0.cfg to f31.cfg, and one more line reports the refusal of
	// f32.cfg.
	ASSERT_EQ(vPrinted.size(), (size_t)CConsole::MAX_EXEC_DEPTH + 1);
	EXPECT_EQ(vPrinted[CConsole::MAX_EXEC_DEPTH - 1], "executing 'f31.cfg'");
	EXPECT_EQ(vPrinted.back(), "not executing 'f32.cfg': more than 32 files nested");
	// The stack is empty again afterwards.
	EXPECT_EQ(Run("exec self.cfg").size(), 4u);
}

TEST_F(ConsoleExec, CommandLineWords)
{
	WriteFile("words.cfg", "echo from file");
	// "-f" takes the next word as a file, and the last one has no file and does nothing. The
	// silent and default switches are passed over, and other words are run as lines, split at
	// semicolons only after "mc;".
	const char *apWords[] = {"-s", "echo one", "-f", "words.cfg", "--silent", "-d", "--default", "mc;echo two;echo three", "-f"};
	m_vLines.clear();
	m_pConsole->ParseArguments(9, apWords);
	// Text from echo is printed under "Console" and messages of the console itself under
	// "console", so the case matters.
	EXPECT_EQ(m_vLines, (CArgs{"[Console]: one", "[console]: executing 'words.cfg'", "[Console]: from file", "[Console]: two", "[Console]: three"}));
}

TEST_F(ConsoleExec, LineIsValid)
{
	AddRecorded("cheat", "", CMDFLAG_SERVER | CMDFLAG_TEST);
	// A line is valid if its commands exist for this console and have the arguments they require.
	// The contents are not checked, so "sv_max_clients x" passes. An empty statement or a trailing
	// comment makes the line invalid, although ExecuteLine would run what stands before it.
	const struct
	{
		const char *m_pLine;
		bool m_Valid;
	} aRows[] = {
		{"", false},
		{"echo a", true},
		{"sv_max_clients x", true},
		{"echo a; sv_name \"b;c\"", true},
		{"echo a;", true},
		{"nosuch", false},
		{"access_command", false},
		{"echo a; nosuch", false},
		{"echo a # nosuch", false},
		{"echo a;; echo b", false},
		{"mc;echo a", false},
		{"echo \"open", false},
		{"cheat", false},
		{"cl_predict 0", false},
	};
	for(const auto &Row : aRows)
		EXPECT_EQ(m_pConsole->LineIsValid(Row.m_pLine), Row.m_Valid) << Row.m_pLine;
	EXPECT_FALSE(m_pConsole->LineIsValid(nullptr));
	// Validation runs nothing.
	EXPECT_EQ(g_Config.m_SvMaxClients, 64);
}

namespace {
struct CPrinted
{
	std::vector<std::string> m_vLines;
	// Marks highlighted lines with "!", so that the flag can be checked as part of the text.
	static void Callback(const char *pLine, void *pUser, bool Highlighted)
	{
		static_cast<CPrinted *>(pUser)->m_vLines.push_back(std::string(Highlighted ? "!" : "") + pLine);
	}
};
} // namespace

TEST_F(ConsoleExec, PrintCallbacksByLevel)
{
	CLogCapture Log;
	CPrinted Standard, Detail, Moved;
	// The fixture holds index 0, so these get 1 to 3. A level below the range counts as standard.
	// With four callbacks the table is full and the next gets -1.
	EXPECT_EQ(m_pConsole->RegisterPrintCallback(-3, CPrinted::Callback, &Standard), 1);
	EXPECT_EQ(m_pConsole->RegisterPrintCallback(IConsole::PRINTLEVEL_DETAIL, CPrinted::Callback, &Detail), 2);
	EXPECT_EQ(m_pConsole->RegisterPrintCallback(IConsole::PRINTLEVEL_STANDARD, CPrinted::Callback, &Moved), 3);
	EXPECT_EQ(m_pConsole->RegisterPrintCallback(IConsole::PRINTLEVEL_DEBUG, CPrinted::Callback, &Moved), -1);
	// Raises the last callback to the most detailed level, as 9 is brought into range. Index 4 and
	// index -1 do not exist and are ignored.
	m_pConsole->SetPrintOutputLevel(3, 9);
	m_pConsole->SetPrintOutputLevel(4, 0);
	m_pConsole->SetPrintOutputLevel(-1, 0);

	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "sys", "zero", true);
	m_pConsole->Print(IConsole::PRINTLEVEL_DETAIL, "sys", "one");
	m_pConsole->Print(IConsole::PRINTLEVEL_DEBUG, "sys", "two");
	ASSERT_EQ(Standard.m_vLines.size(), 1u);
	EXPECT_TRUE(std::regex_match(Standard.m_vLines[0], std::regex(R"(!\[\d\d:\d\d:\d\d\]\[sys\]: zero)"))) << Standard.m_vLines[0];
	ASSERT_EQ(Detail.m_vLines.size(), 2u);
	// Ten characters are the length of the time "[hh:mm:ss]".
	EXPECT_EQ(Detail.m_vLines[1].substr(10), "[sys]: one");
	// This one was registered at the standard level and hears all three lines because of the raise
	// above. The fixture's own callback hears them too.
	EXPECT_EQ(Moved.m_vLines.size(), 3u);
	EXPECT_EQ(m_vLines.size(), 3u);
	EXPECT_TRUE(Log.HasMessage("sys", "two"));

	// A line for the callbacks holds 1023 characters at most.
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "sys", std::string(2000, 'x').c_str());
	EXPECT_EQ(Standard.m_vLines.back().size(), 1023u);
	// The limit applies to the lines for callbacks. The log gets the full text.
	EXPECT_TRUE(Log.HasMessage("sys", std::string(2000, 'x').c_str()));

	// A removed callback hears nothing more; the others go on.
	m_pConsole->RemovePrintCallback(2);
	m_pConsole->RemovePrintCallback(7);
	m_pConsole->RemovePrintCallback(-1);
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, "sys", "after");
	// Two short lines and the long one came before the removal, so the count stays at three.
	EXPECT_EQ(Detail.m_vLines.size(), 3u);
	EXPECT_EQ(Standard.m_vLines.back().substr(10), "[sys]: after");
}

TEST_F(ConsoleExec, IntegerVariablesClampToTheirRange)
{
	const struct
	{
		const char *m_pLine;
		int *m_pVariable;
		int m_Value;
	} aRows[] = {
		{"sv_max_clients 0", &g_Config.m_SvMaxClients, 1},
		{"sv_max_clients 100", &g_Config.m_SvMaxClients, 64},
		{"sv_max_clients abc", &g_Config.m_SvMaxClients, 1},
		{"sv_max_clients 12abc", &g_Config.m_SvMaxClients, 12},
		{"sv_port 99999", &g_Config.m_SvPort, 99999},
		{"sv_port -7", &g_Config.m_SvPort, -7},
		{"sv_countdown -5", &g_Config.m_SvCountdown, -1},
		{"sv_countdown 5000", &g_Config.m_SvCountdown, 1000},
		{"SV_HIT 0", &g_Config.m_SvHit, 0},
	};
	for(const auto &Row : aRows)
	{
		EXPECT_EQ(Run(Row.m_pLine), CArgs{}) << Row.m_pLine;
		EXPECT_EQ(*Row.m_pVariable, Row.m_Value) << Row.m_pLine;
	}
	m_vLines.clear();
	// Without an argument the variable prints its value, here the 1000 left by the last
	// sv_countdown row.
	EXPECT_EQ(Run("sv_countdown"), CArgs{"Value: 1000"});
	EXPECT_EQ(m_vLines, CArgs{"[Console]: Value: 1000"});
	// Client variables exist in the record but not for the server.
	EXPECT_EQ(Run("cl_predict 0"), CArgs{"No such command: cl_predict."});
}

TEST_F(ConsoleExec, TextVariables)
{
	// Valid UTF-8 is cut after its last whole character: 126 bytes and a two-byte one do not fit 128.
	const std::string Accent = "\xC3\xA9";
	// 126 bytes and the two of the accent make 128, one more than fits beside the terminator, so
	// the accent goes as a whole. With 125 letters the total is 127 and it stays.
	Run("sv_map \"" + std::string(126, 'a') + Accent + "\"");
	EXPECT_EQ(std::string(g_Config.m_SvMap), std::string(126, 'a'));
	Run("sv_map " + std::string(125, 'a') + Accent);
	EXPECT_EQ(std::string(g_Config.m_SvMap), std::string(125, 'a') + Accent);
	Run("sv_name " + std::string(200, 'n'));
	EXPECT_EQ(std::string(g_Config.m_SvName), std::string(127, 'n'));

	// Anything else is read as Latin-1, one character per byte, and kept whole.
	Run("sv_name \xE9t\xE9");
	EXPECT_STREQ(g_Config.m_SvName, "\xC3\xA9t\xC3\xA9");
	// Read as Latin-1 each 0xFF becomes the two bytes C3 BF. After 126 letters not even one fits,
	// and after 125 just the first does.
	Run("sv_map " + std::string(126, 'b') + "\xFF\xFF");
	EXPECT_EQ(std::string(g_Config.m_SvMap), std::string(126, 'b'));
	Run("sv_map " + std::string(125, 'b') + "\xFF\xFF");
	EXPECT_EQ(std::string(g_Config.m_SvMap), std::string(125, 'b') + "\xC3\xBF");

	// A statement longer than the console holds is cut before a character it would split,
	// so the text stays valid UTF-8 and is not re-read as Latin-1.
	std::string LongAccents;
	for(int i = 0; i < 1100; i++)
		LongAccents += Accent;
	Run("sv_motd " + LongAccents);
	// The field holds 899 bytes, and the last whole two-byte character ends at 898, which is 449
	// accents.
	EXPECT_EQ(std::string(g_Config.m_SvMotd), LongAccents.substr(0, 898));

	Run("sv_name \"  spaced name \"");
	EXPECT_EQ(Run("sv_name"), CArgs{"Value:   spaced name "});
	// Asking for the value must neither empty nor trim the text.
	Run("sv_name");
	EXPECT_STREQ(g_Config.m_SvName, "  spaced name ");
}

TEST_F(ConsoleExec, PasswordsAreNeverPrinted)
{
	for(const char *pName : {"sv_rcon_password", "sv_rcon_mod_password", "password", "ec_password"})
	{
		Run(std::string(pName) + " hidden-value");
		EXPECT_EQ(Run(pName), CArgs{"Value: ***"}) << pName;
	}
	// The masking affects the printing alone: the variables hold what was typed.
	EXPECT_STREQ(g_Config.m_SvRconPassword, "hidden-value");
	EXPECT_STREQ(g_Config.m_EcPassword, "hidden-value");
	EXPECT_EQ(Run("sv_rcon_password \"\"; sv_rcon_password"), CArgs{"Value: ***"});
}

TEST_F(ConsoleExec, MaskSecretsHidesPasswordArgumentsStatementByStatement)
{
	// A masked statement keeps its name as typed, followed by one space and "***". Blanks around
	// the arguments are lost, but a statement without arguments stays as it is.
	const struct
	{
		const char *m_pLine;
		bool m_Semicolons;
		const char *m_pMasked;
	} aRows[] = {
		{"sv_rcon_password new", true, "sv_rcon_password ***"},
		{"  SV_RCON_PASSWORD\t\"a b\" ", true, "  SV_RCON_PASSWORD ***"},
		{"sv_rcon_password", true, "sv_rcon_password"},
		{"sv_rcon_password   ", true, "sv_rcon_password   "},
		{"echo a; password x; sv_rcon_mod_password y;ec_password z", true, "echo a; password ***; sv_rcon_mod_password ***;ec_password ***"},
		{"echo a; password x", false, "echo a; password x"},
		{"password x; echo a", false, "password ***"},
		{"mc;echo a;password x", false, "mc;echo a;password ***"},
		// Split as the console splits: a quoted semicolon stays in its statement.
		{"echo \"a;password x\"; password y", true, "echo \"a;password x\"; password ***"},
		{"password \"x;echo\" ; echo b", true, "password ***; echo b"},
		{"password \"x\\\";y\";echo b", true, "password ***;echo b"},
		// What does not run is masked too; a comment is shown as it is.
		{"echo a;; password x", true, "echo a;; password ***"},
		{"echo a # password x", true, "echo a # password x"},
		{"password x#y", true, "password ***#y"},
		// A name that runs to a carriage return is another name.
		{"password\rx", true, "password x"},
		{"echo a\x01\x1f b\n", true, "echo a   b "},
		{"sv_name x", true, "sv_name x"},
	};
	for(const auto &Row : aRows)
	{
		char aMasked[256];
		m_pConsole->MaskSecrets(Row.m_pLine, aMasked, sizeof(aMasked), Row.m_Semicolons);
		EXPECT_STREQ(aMasked, Row.m_pMasked) << Row.m_pLine;
	}
}

TEST_F(ConsoleExec, MaskSecretsMasksConsoleLineArgumentsInTurn)
{
	AddRecorded("add_line", "s[name] r[command]", CMDFLAG_SERVER | CMDFLAG_LINE_ARGUMENT);
	// For a command with the line argument flag the last argument is a console line of its own and
	// is masked by the same rules, while the name before it stays readable.
	const struct
	{
		const char *m_pLine;
		const char *m_pMasked;
	} aRows[] = {
		{"add_line p sv_rcon_password Kq7vW2zP", "add_line p sv_rcon_password ***"},
		{"ADD_LINE p  echo a", "ADD_LINE p  echo a"},
		{"add_line \"my vote\" \"sv_map x; password y\"", "add_line \"my vote\" \"sv_map x; password ***\""},
		{"add_line p echo a; password b", "add_line p echo a; password ***"},
		{"add_line p mc;echo a;password b", "add_line p mc;echo a;password ***"},
		// What does not parse does not run, but may hold a secret all the same.
		{"add_line password", "add_line ***"},
		{"add_line \"p password x", "add_line ***"},
		{"add_line", "add_line"},
		{"add_line a add_line b add_line c add_line d add_line e password x", "add_line a add_line b add_line c add_line d add_line ***"},
	};
	for(const auto &Row : aRows)
	{
		char aMasked[256];
		m_pConsole->MaskSecrets(Row.m_pLine, aMasked, sizeof(aMasked));
		EXPECT_STREQ(aMasked, Row.m_pMasked) << Row.m_pLine;
	}
}

TEST_F(ConsoleExec, ObserverSeesConsoleLineArgumentsMasked)
{
	AddRecorded("add_line", "s[name] r[command]", CMDFLAG_SERVER | CMDFLAG_LINE_ARGUMENT);
	CArgs vObserved;
	// The lambda captures nothing, so it converts to the plain function pointer expected here. The
	// list to fill arrives as user data.
	m_pConsole->SetCommandObserver([](int, int, const char *pCommand, IConsole::IResult *pResult, void *pUser) {
		std::string Text = pCommand;
		for(int i = 0; i < pResult->NumArguments(); i++)
			Text += std::string("|") + pResult->GetString(i);
		static_cast<CArgs *>(pUser)->push_back(Text);
	},
		&vObserved);
	// The observer gets parsed arguments, so the quotes around the second line are gone, while the
	// secret within is still masked.
	Run("add_line p sv_rcon_password Kq7vW2zP; add_line \"q r\" \"echo a;ec_password b\"");
	EXPECT_EQ(vObserved, (CArgs{"add_line|p|sv_rcon_password ***", "add_line|q r|echo a;ec_password ***"}));
	// The command itself gets the line as it was written.
	EXPECT_EQ(m_Recorder.m_vCalls, (CArgs{"p sv_rcon_password Kq7vW2zP#-1", "q r echo a;ec_password b#-1"}));
}

TEST_F(ConsoleExec, MaskSecretsCutsAtWholeCharactersAndNeverAfterACut)
{
	// The size includes the terminator. Size 8 leaves 7 bytes, enough for "echo " and one two-byte
	// character. Size 9 leaves 8, and half a character is not written.
	const struct
	{
		const char *m_pLine;
		int m_Size;
		const char *m_pMasked;
	} aRows[] = {
		{"echo \xC3\xA4\xC3\xA4", 8, "echo \xC3\xA4"},
		{"echo \xC3\xA4\xC3\xA4", 9, "echo \xC3\xA4"},
		{"echo \xC3\xA4\xC3\xA4", 10, "echo \xC3\xA4\xC3\xA4"},
		{"echo aaaa;password x", 7, "echo a"},
		{"password x", 8, "passwor"},
		{"password x", 12, "password **"},
		{"password x", 13, "password ***"},
		{"password x", 1, ""},
	};
	for(const auto &Row : aRows)
	{
		char aMasked[32];
		// Passes the size of the row, not of the array, to bring about the cut.
		m_pConsole->MaskSecrets(Row.m_pLine, aMasked, Row.m_Size);
		EXPECT_STREQ(aMasked, Row.m_pMasked) << Row.m_pLine << " in " << Row.m_Size;
	}
}

namespace {
// Counts its calls and passes the command on unchanged.
void PassThrough(IConsole::IResult *pResult, void *pUser, IConsole::FCommandCallback pfnCallback, void *pCallbackUser)
{
	++*static_cast<int *>(pUser);
	pfnCallback(pResult, pCallbackUser);
}
} // namespace

TEST_F(ConsoleExec, MapSettingsFallBackToRememberedValues)
{
	int Chained = 0;
	// Two links around the variable, to show that its fallback value is remembered through wrapped
	// callbacks too. One command raises the counter by two.
	m_pConsole->Chain("sv_hit", PassThrough, &Chained);
	m_pConsole->Chain("sv_hit", PassThrough, &Chained);
	Run("sv_hit 0; sv_team 3; sv_max_team_size 8", IConsole::CLIENTID_MAP_SETTINGS);
	Run("sv_deepfly 0");
	// The map changes sv_deepfly after the console has set it to 0, so the reset has to return to
	// that 0.
	Run("sv_deepfly 1", IConsole::CLIENTID_MAP_SETTINGS);
	EXPECT_EQ(g_Config.m_SvHit, 0);
	EXPECT_EQ(Chained, 2);
	// sv_hit and sv_team go back to the values they had before the map's line. sv_max_team_size is
	// not among the settings that fall back and keeps its 8.
	m_pConsole->ResetGameSettings();
	EXPECT_EQ(g_Config.m_SvHit, 1);
	EXPECT_EQ(g_Config.m_SvTeam, 0);
	EXPECT_EQ(g_Config.m_SvDeepfly, 0);
	EXPECT_EQ(g_Config.m_SvMaxTeamSize, 8);

	// A change from anywhere else is what the variable falls back to.
	Run("sv_hit 0", 3);
	m_pConsole->ResetGameSettings();
	EXPECT_EQ(g_Config.m_SvHit, 0);
}

TEST_F(ConsoleExec, Toggle)
{
	int Chained = 0;
	m_pConsole->Chain("sv_hit", PassThrough, &Chained);
	// The variable starts at 1, so the first toggle selects 0 and the second goes back to 1. Both
	// run through the chained callback, which the counter shows.
	Run("toggle sv_hit 0 1");
	EXPECT_EQ(g_Config.m_SvHit, 0);
	Run("toggle sv_hit 0 1");
	EXPECT_EQ(g_Config.m_SvHit, 1);
	EXPECT_EQ(Chained, 2);
	// The new value goes through the variable's clamps.
	Run("toggle sv_max_clients 64 100");
	EXPECT_EQ(g_Config.m_SvMaxClients, 64);
	// A text variable and an ordinary command exist but have no integer to switch, so they get
	// another message than an unknown name.
	EXPECT_EQ(Run("toggle sv_name 0 1"), CArgs{"Invalid command: 'sv_name'."});
	EXPECT_EQ(Run("toggle echo 0 1"), CArgs{"Invalid command: 'echo'."});
	EXPECT_EQ(Run("toggle nosuch 0 1"), CArgs{"No such command: 'nosuch'."});
	EXPECT_EQ(Run("toggle sv_hit 0"), CArgs{"Invalid arguments... Usage: toggle sii"});
	// The form with a plus is not available under the server's mask. The next test uses it with a
	// client console.
	EXPECT_EQ(Run("+toggle sv_hit 0 1"), CArgs{"No such command: +toggle."});
}

TEST(Console, KeyToggleSetsPressedAndReleasedValues)
{
	std::unique_ptr<IConsole> pConsole(CreateConsole(CMDFLAG_CLIENT));
	std::vector<int> vSeen;
	pConsole->Chain(
		"cl_showfps", [](IConsole::IResult *pResult, void *pUser, IConsole::FCommandCallback pfnCallback, void *pCallbackUser) {
			// The command runs first, so the value noted is the new one: 1 from the press and 0
			// from the release at the end of the line.
			pfnCallback(pResult, pCallbackUser);
			static_cast<std::vector<int> *>(pUser)->push_back(g_Config.m_ClShowfps);
		},
		&vSeen);
	pConsole->ExecuteLine("+toggle cl_showfps 1 0");
	EXPECT_EQ(vSeen, (std::vector<int>{1, 0}));
	EXPECT_EQ(g_Config.m_ClShowfps, 0);
}

TEST_F(ConsoleExec, AccessCommand)
{
	AddRecorded("kick", "v");
	// The rows build on each other, since the level set by one is what the next reports. Numbers
	// are limited to 0 and 1, messages repeat the name as typed, and the last row leaves kick at
	// the 0 set before it.
	const struct
	{
		const char *m_pLine;
		const char *m_pOutput;
		int m_Level;
	} aRows[] = {
		{"access_command kick", "moderator access for 'kick' is disabled", 0},
		{"access_command kick 1", "moderator access for 'kick' is now enabled", 1},
		{"access_command KICK", "moderator access for 'KICK' is enabled", 1},
		{"access_command kick 0", "moderator access for 'kick' is now disabled", 0},
		{"access_command kick 9", "moderator access for 'kick' is now enabled", 1},
		{"access_command kick -9", "moderator access for 'kick' is now disabled", 0},
		{"access_command nosuch 1", "No such command: 'nosuch'.", 0},
	};
	for(const auto &Row : aRows)
	{
		m_vLines.clear();
		Run(Row.m_pLine);
		EXPECT_EQ(m_vLines, CArgs{std::string("[Console]: ") + Row.m_pOutput}) << Row.m_pLine;
		EXPECT_EQ(m_pConsole->GetCommandInfo("kick", CMDFLAG_SERVER, false)->GetAccessLevel(), Row.m_Level) << Row.m_pLine;
	}
	// Registering the command again keeps what access_command set.
	Run("access_command kick 1");
	// The same name with overlapping flags replaces the record's parameters and callback, as in
	// the registry test above.
	AddRecorded("kick", "v?r");
	EXPECT_EQ(m_pConsole->GetCommandInfo("kick", CMDFLAG_SERVER, false)->GetAccessLevel(), 1);
}

TEST_F(ConsoleExec, AccessStatusListsWhatModeratorsMayRun)
{
	AddRecorded("kick", "v");
	AddRecorded("ban", "v");
	AddRecorded("mute", "v");
	Run("access_command kick 1; access_command mute 1");
	m_vLines.clear();
	Run("access_status");
	// cmdlist is a chat command, and so open to moderators from its registration.
	EXPECT_EQ(m_vLines, CArgs{"[console]: cmdlist, kick, mute"});
}

TEST_F(ConsoleExec, CmdlistFillsLinesOfAtMost111Characters)
{
	// The console keeps the name pointers: this list must not move while it lives.
	std::vector<std::string> vRegistered;
	for(int i = 0; i < 60; i++)
		vRegistered.push_back("chat" + std::string(i % 13, 'a' + i % 26) + std::to_string(100 + i));
	for(const std::string &Name : vRegistered)
		m_pConsole->Register(Name.c_str(), "", CMDFLAG_CHAT, CRecorder::Callback, &m_Recorder, "");
	std::vector<std::string> vNames = vRegistered;
	vNames.push_back("cmdlist");
	// Sorted by bytes, as the registry is, so that the listing can be compared in order.
	std::sort(vNames.begin(), vNames.end());

	m_pConsole->ExecuteLineMasked("cmdlist", CMDFLAG_CHAT);
	std::vector<std::string> vListed;
	for(size_t i = 0; i < m_vLines.size(); i++)
	{
		const std::string Line = m_vLines[i].substr(std::strlen("[console]: "));
		EXPECT_LE(Line.size(), 111u) << Line;
		size_t Start = 0;
		// Takes the line apart at each ", ". The last name has no separator behind it and is added
		// after the loop.
		for(size_t Comma; (Comma = Line.find(", ", Start)) != std::string::npos; Start = Comma + 2)
			vListed.push_back(Line.substr(Start, Comma - Start));
		vListed.push_back(Line.substr(Start));
		// A line ends only where the next name would not fit.
		if(i + 1 < m_vLines.size())
		{
			// vListed holds the names up to the end of this line, so its size is the index of the
			// next one. With the separator's two characters that name would pass 111, so line and
			// name together exceed 109.
			EXPECT_GT(Line.size() + vNames[vListed.size()].size(), 109u) << Line;
		}
	}
	// Enough lines that the check of line ends was made several times.
	EXPECT_GT(m_vLines.size(), 3u);
	EXPECT_EQ(vListed, vNames);
}
