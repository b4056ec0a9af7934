// Names and chat lines as a peer may send them.
#include <base/system.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	// The copy puts a zero byte after the input, which the C-string functions need; an embedded
	// zero ends pText early.
	const std::string Text(reinterpret_cast<const char *>(pData), Size);
	const char *pText = Text.c_str();
	const size_t Half = Text.size() / 2;
	const std::string First = Text.substr(0, Half);
	const std::string Second = Text.substr(Half);

	for(const char *pCursor = pText; utf8_decode_char(&pCursor) != 0;)
	{
	}
	utf8_is_valid(pText);
	utf8_skip_whitespace(pText);
	utf8_compare_nocase(First.c_str(), Second.c_str());
	utf8_search_nocase(First.c_str(), Second.c_str());
	// Swapping the two halves must not change the result, and the trap turns any difference into a
	// crash the fuzzer records.
	if(utf8_compare_confusable(First.c_str(), Second.c_str()) != utf8_compare_confusable(Second.c_str(), First.c_str()))
		__builtin_trap();
	int aSkeleton[64];
	utf8_to_skeleton(pText, aSkeleton, 64);

	// The cut ends where the decoder starts a character, and the next character would not fit.
	const int MaxBytes = Size > 0 ? pData[0] : 0;
	const int Fit = utf8_fit(pText, MaxBytes);
	const char *pCursor = pText;
	while(pCursor - pText < Fit)
		utf8_decode_char(&pCursor);
	bool NextFits = false;
	if(*pCursor)
	{
		// Decoding one character past the cut shows whether a longer cut would still have stayed
		// within MaxBytes.
		const char *pNext = pCursor;
		utf8_decode_char(&pNext);
		NextFits = pNext - pText <= MaxBytes;
	}
	if(Fit > MaxBytes || pCursor - pText != Fit || NextFits)
		__builtin_trap();

	std::string Trimmed = Text;
	utf8_trim_right(Trimmed.data());
	// Trimming writes into the string's own storage, so the second variant needs a fresh copy.
	Trimmed = Text;
	utf8_trim_right_wide(Trimmed.data());
	return 0;
}
