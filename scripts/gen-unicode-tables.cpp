// Writes the lower-case and confusable-skeleton tables of src/base/unicode_tables.cpp
// from ICU's character database and its confusables data. Run through
// scripts/gen-unicode-tables.sh; the server build never needs ICU.

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

typedef std::vector<int32_t> CSequence;

static const int32_t MAX_CODE_POINT = 0x10FFFF;

static void Check(UErrorCode Status, const char *pWhat)
{
	if(U_FAILURE(Status))
	{
		fprintf(stderr, "%s: %s\n", pWhat, u_errorName(Status));
		exit(1);
	}
}

static CSequence ToSequence(const UChar *pText, int32_t Length)
{
	CSequence Result;
	for(int32_t i = 0; i < Length;)
	{
		UChar32 CodePoint;
		U16_NEXT(pText, i, Length, CodePoint);
		Result.push_back(CodePoint);
	}
	return Result;
}

static int32_t ToUtf16(int32_t CodePoint, UChar *pOut)
{
	int32_t Length = 0;
	UBool Error = false;
	U16_APPEND(pOut, Length, 2, CodePoint, Error);
	return Error ? 0 : Length;
}

// The same sets as utf8_is_whitespace_wide in src/base/utf8.cpp.
static bool IsWhitespaceWide(int32_t c)
{
	return c <= 32 || c == 0xA0 || c == 0x34F || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
	       (c >= 0x205F && c <= 0x2064) || (c >= 0x206A && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) ||
	       c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFC) || c == 0x2800;
}

class CGenerator
{
	USpoofChecker *m_pSpoof;
	const UNormalizer2 *m_pNfd;
	std::map<int32_t, CSequence> m_Final;

	CSequence Skeleton(int32_t CodePoint) const
	{
		UChar aIn[2];
		const int32_t InLength = ToUtf16(CodePoint, aIn);
		UChar aOut[64];
		UErrorCode Status = U_ZERO_ERROR;
		const int32_t OutLength = uspoof_getSkeleton(m_pSpoof, 0, aIn, InLength, aOut, 64, &Status);
		Check(Status, "uspoof_getSkeleton");
		return ToSequence(aOut, OutLength);
	}

	// The canonical decomposition when the character is a precomposed one, else empty.
	CSequence Decomposition(int32_t CodePoint) const
	{
		UChar aIn[2];
		const int32_t InLength = ToUtf16(CodePoint, aIn);
		UChar aOut[64];
		UErrorCode Status = U_ZERO_ERROR;
		const int32_t OutLength = unorm2_normalize(m_pNfd, aIn, InLength, aOut, 64, &Status);
		Check(Status, "unorm2_normalize");
		const CSequence Result = ToSequence(aOut, OutLength);
		if(Result.size() == 1 && Result[0] == CodePoint)
			return CSequence();
		return Result;
	}

	static bool IsMark(int32_t CodePoint) { return (U_GET_GC_MASK(CodePoint) & U_GC_M_MASK) != 0; }

	bool IsInvisible(int32_t CodePoint) const
	{
		if(IsWhitespaceWide(CodePoint) || u_hasBinaryProperty(CodePoint, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
			return true;
		const int8_t Type = u_charType(CodePoint);
		if(Type == U_CONTROL_CHAR || Type == U_SPACE_SEPARATOR || Type == U_LINE_SEPARATOR || Type == U_PARAGRAPH_SEPARATOR)
			return true;
		// Characters that the confusables data draws as a plain space.
		const CSequence Look = Skeleton(CodePoint);
		for(int32_t c : Look)
			if(c != ' ')
				return false;
		return !Look.empty();
	}

	// One step: the look-alike sequence of a character before its parts are mapped again.
	CSequence Replacement(int32_t CodePoint) const
	{
		if(IsInvisible(CodePoint))
			return CSequence();
		if(CodePoint == 'l')
			return CSequence{'i'};
		// Precomposed letters look like their base letter: the marks go.
		const CSequence Parts = Decomposition(CodePoint);
		if(!IsMark(CodePoint) && !Parts.empty())
		{
			CSequence Bases;
			for(int32_t c : Parts)
				if(!IsMark(c))
					Bases.push_back(c);
			if(!Bases.empty())
				return Bases;
		}
		return Skeleton(CodePoint);
	}

	// The replacement with every part mapped until nothing changes.
	const CSequence &Final(int32_t CodePoint, int Depth)
	{
		auto Found = m_Final.find(CodePoint);
		if(Found != m_Final.end())
			return Found->second;
		if(Depth > 16)
		{
			fprintf(stderr, "mapping of U+%04X does not settle\n", CodePoint);
			exit(1);
		}
		CSequence Result;
		for(int32_t c : Replacement(CodePoint))
		{
			if(c == CodePoint)
			{
				Result.push_back(c);
				continue;
			}
			const CSequence &Part = Final(c, Depth + 1);
			Result.insert(Result.end(), Part.begin(), Part.end());
		}
		return m_Final[CodePoint] = Result;
	}

public:
	CGenerator()
	{
		UErrorCode Status = U_ZERO_ERROR;
		m_pSpoof = uspoof_open(&Status);
		Check(Status, "uspoof_open");
		m_pNfd = unorm2_getNFDInstance(&Status);
		Check(Status, "unorm2_getNFDInstance");
	}
	~CGenerator() { uspoof_close(m_pSpoof); }

	// Code points whose skeleton is not the code point itself, in ascending order.
	std::vector<std::pair<int32_t, CSequence>> Confusables()
	{
		std::vector<std::pair<int32_t, CSequence>> Result;
		for(int32_t c = 1; c <= MAX_CODE_POINT; c++)
		{
			if(c >= 0xD800 && c <= 0xDFFF)
				continue;
			const CSequence &Look = Final(c, 0);
			if(Look.size() == 1 && Look[0] == c)
				continue;
			for(int32_t Part : Look)
			{
				const CSequence &Again = Final(Part, 0);
				if(Again.size() != 1 || Again[0] != Part)
				{
					fprintf(stderr, "skeleton of U+%04X is not stable\n", c);
					exit(1);
				}
			}
			Result.emplace_back(c, Look);
		}
		return Result;
	}
};

static void WriteNumbers(FILE *pOut, const char *pDeclaration, const std::vector<uint32_t> &Values)
{
	fprintf(pOut, "%s[] = {", pDeclaration);
	for(size_t i = 0; i < Values.size(); i++)
		fprintf(pOut, "%s0x%x,", i % 12 == 0 ? "\n\t" : " ", Values[i]);
	fprintf(pOut, "\n};\n\n");
}

int main()
{
	std::vector<uint32_t> Upper, Lower;
	for(int32_t c = 0; c <= MAX_CODE_POINT; c++)
	{
		const int32_t LowerCase = u_tolower(c);
		if(LowerCase == c)
			continue;
		Upper.push_back(c);
		Lower.push_back(LowerCase);
	}

	CGenerator Generator;
	std::vector<uint32_t> CodePoints, Entries, Data;
	for(const auto &Entry : Generator.Confusables())
	{
		const CSequence &Look = Entry.second;
		if(Look.size() > 0xFF || Data.size() > 0xFFFFFF)
		{
			fprintf(stderr, "table entry of U+%04X does not fit\n", Entry.first);
			return 1;
		}
		CodePoints.push_back(Entry.first);
		Entries.push_back((uint32_t)(Data.size() << 8 | Look.size()));
		Data.insert(Data.end(), Look.begin(), Look.end());
	}

	FILE *pOut = stdout;
	fprintf(pOut, "// Generated by scripts/gen-unicode-tables.sh from ICU %s (Unicode %s). Do not edit.\n\n",
		U_ICU_VERSION, U_UNICODE_VERSION);
	fprintf(pOut, "#include \"unicode_tables.h\"\n\n");
	fprintf(pOut, "const int g_NumUnicodeLower = %zu;\n\n", Upper.size());
	WriteNumbers(pOut, "const int32_t g_aUnicodeUpperCodePoints", Upper);
	WriteNumbers(pOut, "const int32_t g_aUnicodeLowerCodePoints", Lower);
	fprintf(pOut, "const int g_NumConfusables = %zu;\n\n", CodePoints.size());
	WriteNumbers(pOut, "const int32_t g_aConfusableCodePoints", CodePoints);
	WriteNumbers(pOut, "const uint32_t g_aConfusableEntries", Entries);
	WriteNumbers(pOut, "const int32_t g_aConfusableData", Data);
	fprintf(stderr, "%zu lower-case pairs, %zu confusables, %zu replacement code points\n", Upper.size(), CodePoints.size(), Data.size());
	return 0;
}
