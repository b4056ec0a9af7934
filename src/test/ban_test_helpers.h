#ifndef TEST_BAN_TEST_HELPERS_H
#define TEST_BAN_TEST_HELPERS_H

// What the ban list tests share: the lists' printed texts.

#include <base/system.h>
#include <engine/console.h>

#include <string>
#include <vector>

// The texts a console prints under "net_ban", in order.
class CBanPrints
{
	std::vector<std::string> m_vTexts;

	static void Capture(const char *pLine, void *pUser, bool)
	{
		const char *pText = str_search(pLine, "[net_ban]: ");
		if(pText)
			static_cast<CBanPrints *>(pUser)->m_vTexts.emplace_back(pText + str_length("[net_ban]: "));
	}

public:
	void Attach(IConsole *pConsole) { pConsole->RegisterPrintCallback(IConsole::PRINTLEVEL_DEBUG, Capture, this); }
	// The texts since the last call.
	std::vector<std::string> Take()
	{
		std::vector<std::string> vTexts;
		vTexts.swap(m_vTexts);
		return vTexts;
	}
};

#endif
