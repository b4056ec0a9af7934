#include "test_helpers.h"

#include <base/system.h>
#include <engine/shared/config.h>
#include <engine/shared/console.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CParsed
{
	int m_Error;
	std::vector<std::string> m_vArgs;
	int m_Victim;
};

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
	ASSERT_EQ(CConsole::ParseArgs(&Result, "iiif"), 0);
	ASSERT_EQ(Result.NumArguments(), 4);
	EXPECT_EQ(Result.GetInteger(0), 12);
	EXPECT_EQ(Result.GetInteger(1), 0);
	EXPECT_EQ(Result.GetInteger(2), 2147483647); // clamped to the 32-bit range
	EXPECT_EQ(Result.GetFloat(3), 1.5f);
	EXPECT_STREQ(Result.GetString(5), "");
	EXPECT_EQ(Result.GetInteger(5), 0);
	EXPECT_EQ(Result.GetFloat(5), 0.0f);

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
	EXPECT_EQ(str_length(Result.m_pArgsStart), CConsole::CONSOLE_MAX_STR_LENGTH - 5);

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
}

namespace {

struct CCalls
{
	std::vector<std::string> m_vCalls;
};

void RecordCall(IConsole::IResult *pResult, void *pUser)
{
	static_cast<CCalls *>(pUser)->m_vCalls.push_back(std::string("base:") + pResult->GetString(0));
}

void OtherCall(IConsole::IResult *, void *pUser)
{
	static_cast<CCalls *>(pUser)->m_vCalls.push_back("other");
}

std::vector<std::string> ListNames(const CConsole &Console, int AccessLevel, int FlagMask)
{
	std::vector<std::string> vNames;
	for(const IConsole::CCommandInfo *pInfo = Console.FirstCommandInfo(AccessLevel, FlagMask); pInfo;
		pInfo = pInfo->NextCommandInfo(AccessLevel, FlagMask))
		vNames.emplace_back(pInfo->m_pName);
	return vNames;
}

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
	EXPECT_EQ(ListNames(Console, 0, CMDFLAG_SERVER), (CArgs{"Zed", "_x", "a", "ab", "b"}));

	const IConsole::CCommandInfo *pInfo = Console.GetCommandInfo("ZED", CMDFLAG_SERVER, false);
	ASSERT_NE(pInfo, nullptr);
	EXPECT_STREQ(pInfo->m_pName, "Zed");
	EXPECT_STREQ(pInfo->m_pHelp, "help");
	EXPECT_EQ(Console.GetCommandInfo("Zed", CMDFLAG_SERVER, true), nullptr);
	EXPECT_EQ(Console.GetCommandInfo("Zed", CMDFLAG_CHAT, false), nullptr);
	EXPECT_EQ(Console.GetCommandInfo("Ze", CMDFLAG_SERVER, false), nullptr);

	// Flags that do not overlap make a second record of the same name, placed before its twin.
	Console.Register("a", "s", CMDFLAG_CLIENT, OtherCall, &Calls, "client");
	EXPECT_EQ(ListNames(Console, 0, CMDFLAG_SERVER | CMDFLAG_CLIENT), (CArgs{"Zed", "_x", "a", "a", "ab", "b"}));
	EXPECT_EQ(Console.FindCommand("a", CMDFLAG_SERVER | CMDFLAG_CLIENT)->m_Flags, CMDFLAG_CLIENT);
	EXPECT_EQ(Console.FindCommand("a", CMDFLAG_SERVER)->m_Flags, CMDFLAG_SERVER);

	std::vector<std::string> vPossible;
	auto Collect = [](const char *pName, void *pUser) { static_cast<std::vector<std::string> *>(pUser)->emplace_back(pName); };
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
	Console.Register("Kick", "v?r", CMDFLAG_SERVER | CMDFLAG_ECON, RecordCall, &Calls, "new");
	EXPECT_EQ(ListNames(Console, 0, CMDFLAG_SERVER_MASK), (CArgs{"Kick"}));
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
	EXPECT_EQ(ListNames(Console, IConsole::ACCESSLEVEL_MODERATOR, CMDFLAG_SERVER), (CArgs{"Kick", "team"}));
	EXPECT_EQ(ListNames(Console, IConsole::ACCESSLEVEL_ADMIN, CMDFLAG_SERVER), (CArgs{"Kick", "status", "team"}));
}

TEST(Console, TestCommandsAreVisibleOnlyWhileEnabled)
{
	ASSERT_EQ(g_Config.m_SvTestCmds, 0);
	CConsole Console(CMDFLAG_SERVER_MASK);
	CCalls Calls;
	Console.Register("kill_pl", "v", CMDFLAG_SERVER | CMDFLAG_TEST, RecordCall, &Calls, "");
	Console.Register("status", "", CMDFLAG_SERVER, RecordCall, &Calls, "");
	EXPECT_EQ(Console.GetCommandInfo("kill_pl", CMDFLAG_SERVER, false), nullptr);
	EXPECT_EQ(ListNames(Console, 0, CMDFLAG_SERVER), (CArgs{"status"}));

	g_Config.m_SvTestCmds = 1;
	EXPECT_NE(Console.GetCommandInfo("kill_pl", CMDFLAG_SERVER, false), nullptr);
	EXPECT_EQ(ListNames(Console, 0, CMDFLAG_SERVER), (CArgs{"kill_pl", "status"}));
	g_Config.m_SvTestCmds = 0;
}

namespace {

struct CChainProbe
{
	const char *m_pName;
	CCalls *m_pCalls;
};

void ChainCall(IConsole::IResult *pResult, void *pUser, IConsole::FCommandCallback pfnCallback, void *pCallbackUser)
{
	const CChainProbe *pProbe = static_cast<CChainProbe *>(pUser);
	pProbe->m_pCalls->m_vCalls.push_back(std::string(pProbe->m_pName) + ":before");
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
	Console.Chain("SV_MAP", ChainCall, &First);
	Console.Chain("sv_map", ChainCall, &Second);
	CallCommand(Console, "sv_map", "x");
	EXPECT_EQ(Calls.m_vCalls, (CArgs{"second:before", "first:before", "base:x", "first:after", "second:after"}));

	// Only commands under the console's own mask can be chained.
	Console.Chain("cl_thing", ChainCall, &First);
	EXPECT_TRUE(Capture.HasMessage("console", "failed to chain 'cl_thing'"));
	EXPECT_EQ(Console.FindCommand("cl_thing", CMDFLAG_CLIENT)->m_pfnCallback, RecordCall);
	Console.Chain("nothing", ChainCall, &First);
	EXPECT_TRUE(Capture.HasMessage("console", "failed to chain 'nothing'"));
}
