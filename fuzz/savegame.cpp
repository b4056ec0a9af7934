// Save-game team texts as a score database would hand them back, then the
// record they gave written out again.
#include <game/server/savegame.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	// Parsing and formatting need no game.
	static std::unique_ptr<CSaveTeam> s_pTeam(new CSaveTeam(nullptr));
	const std::string Text(reinterpret_cast<const char *>(pData), Size);
	if(s_pTeam->ParseString(Text.c_str()) == 0)
		s_pTeam->FormatString();
	return 0;
}
