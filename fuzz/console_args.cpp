// Console statements as a peer may send them, parsed against every params shape.
#include <base/system.h>
#include <engine/shared/console.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Parses the input as one console statement against each format in turn and traps if an accepted
// argument exceeds CONSOLE_MAX_STR_LENGTH.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	static const char *const s_apFormats[] = {"s", "i?i", "r", "?r", "v", "?v", "s?i", "v[id] ?i[team]", "sii", "?ssss", "s[open"};
	const std::string Line(reinterpret_cast<const char *>(pData), Size);
	for(const char *pFormat : s_apFormats)
	{
		// A fresh result per format, so no parse starts from what another left.
		CConsole::CResult Result;
		CConsole::ParseStart(&Result, Line.c_str(), (int)Line.size());
		if(CConsole::ParseArgs(&Result, pFormat) != 0)
			continue;
		for(int i = 0; i < Result.NumArguments(); i++)
			if(str_length(Result.GetString(i)) > CConsole::CONSOLE_MAX_STR_LENGTH)
				__builtin_trap();
		// Read whatever the argument count, so missing arguments are exercised too.
		Result.GetInteger(0);
		Result.GetFloat(1);
	}
	return 0;
}
