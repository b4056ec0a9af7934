// Console lines as rcon, chat and map settings hand them over, run through a console
// holding the built-ins and every variable, from each kind of caller, and masked as
// a log shows them.
#include <base/system.h>
#include <engine/shared/console.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	static std::unique_ptr<IConsole> s_pConsole(CreateConsole(CMDFLAG_SERVER_MASK));
	if(Size == 0)
		return 0;
	// The first byte picks the caller: a client, the server or one of the map origins.
	const int ClientID = (int)(pData[0] % 67) - 3;
	const std::string Line(reinterpret_cast<const char *>(pData + 1), Size - 1);
	s_pConsole->LineIsValid(Line.c_str());
	// What a log shows of the line, in a roomy buffer and in one that cuts it.
	char aMasked[4096];
	s_pConsole->MaskSecrets(Line.c_str(), aMasked, sizeof(aMasked), (pData[0] & 2) != 0);
	char aCut[8];
	s_pConsole->MaskSecrets(Line.c_str(), aCut, sizeof(aCut), (pData[0] & 2) != 0);
	if(str_length(aMasked) >= (int)sizeof(aMasked) || str_length(aCut) >= (int)sizeof(aCut))
		__builtin_trap();
	s_pConsole->SetAccessLevel(pData[0] & 1);
	s_pConsole->ExecuteLine(Line.c_str(), ClientID, (pData[0] & 2) != 0);
	s_pConsole->SetAccessLevel(IConsole::ACCESSLEVEL_ADMIN);
	return 0;
}
