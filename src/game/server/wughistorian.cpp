#include "wughistorian.h"

#include <base/str.h>
#include <base/system.h>
#include <base/utf8.h>
#include <engine/shared/config.h>
#include <game/tuning.h>

// File layout:
//   16 bytes   format uuid (from WUGHISTORIAN_NAME)
//   n bytes    JSON header: identity, server, map, changed settings and tunings, uuid names
//   1 byte     NUL
//   records    runs of CVariableInt, each starting with a record type (< 0) or a client id

static const char *const WUGHISTORIAN_STATE_ERROR = "invalid wughistorian state";

static int JsonEscapeLength(int Char)
{
	if(Char == '"' || Char == '\\' || Char == '\b' || Char == '\t' || Char == '\n' || Char == '\r')
		return 2;
	return Char < 0x20 ? 6 : 1;
}

static void JsonEscapeAscii(char *pOut, int Char)
{
	static const char s_aShort[][2] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};
	for(const auto &Pair : s_aShort)
	{
		if(Pair[0] == Char)
		{
			pOut[0] = '\\';
			pOut[1] = Pair[1];
			return;
		}
	}
	if(Char < 0x20)
		str_format(pOut, 7, "\\u%04x", Char);
	else
		pOut[0] = (char)Char;
}

const char *EscapeJsonString(char *pBuffer, int BufferSize, const char *pStr)
{
	dbg_assert(BufferSize > 0, "can't null-terminate the string");
	int Used = 0;
	const char *pCursor = pStr ? pStr : "";
	while(*pCursor)
	{
		const char *pStart = pCursor;
		const int Char = utf8_decode_char(&pCursor);
		const int ByteCount = (int)(pCursor - pStart);
		// A reader must get valid UTF-8, so bytes outside a whole character are replaced.
		const int Needed = Char < 0 ? 6 : Char < 0x80 ? JsonEscapeLength(Char) : ByteCount;
		if(Used + Needed > BufferSize - 1)
			break;
		if(Char < 0)
			mem_copy(pBuffer + Used, "\\ufffd", 6);
		else if(Char < 0x80)
			JsonEscapeAscii(pBuffer + Used, Char);
		else
			mem_copy(pBuffer + Used, pStart, ByteCount);
		Used += Needed;
	}
	pBuffer[Used] = 0;
	return pBuffer;
}

const char *EscapeJsonString1024(char (&aBuffer)[1024], const char *pStr)
{
	return EscapeJsonString(aBuffer, sizeof(aBuffer), pStr);
}

CWughistorian::CWughistorian() :
	m_pfnWrite(nullptr),
	m_pWriteUser(nullptr),
	m_RecState(REC_START)
{
}

void CWughistorian::WriteBytes(const void *pData, int DataSize)
{
	m_pfnWrite(pData, DataSize, m_pWriteUser);
}

void CWughistorian::WriteText(const char *pText)
{
	WriteBytes(pText, str_length(pText));
}

void CWughistorian::Reset(const CGameInfo *pGameInfo, FWriteCallback pfnWrite, void *pUser)
{
	dbg_assert(m_RecState == REC_START || m_RecState == REC_BEFORE_TICK, WUGHISTORIAN_STATE_ERROR);
	m_pfnWrite = pfnWrite;
	m_pWriteUser = pUser;
	WriteHeader(pGameInfo);
	m_RecState = REC_START;
}

void CWughistorian::WriteHeader(const CGameInfo *pGameInfo)
{
	WriteBytes(WughistorianUuid().m_aData, UUID_SIZE);
	WriteHeaderOpening(pGameInfo);
	WriteSettings(pGameInfo->m_pSettings);
	WriteText("},\"tuning\":{");
	WriteTunings(pGameInfo->m_pTunings);
	WriteText("},\"uuids\":[");
	WriteUuidNames(pGameInfo->m_pUuidRegistry);
	WriteText("]}");
	const char Nul = 0;
	WriteBytes(&Nul, 1);
}

void CWughistorian::WriteHeaderOpening(const CGameInfo *pGameInfo)
{
	char aGameId[UUID_MAXSTRSIZE];
	FormatUuid(pGameInfo->m_GameId, aGameId, sizeof(aGameId));
	char aStartTime[128];
	time_format_at(pGameInfo->m_StartedAt, aStartTime, sizeof(aStartTime), "%Y-%m-%dT%H:%M:%S%z");
	char aDigest[SHA256_MAXSTRSIZE];
	sha256_to_hex(&pGameInfo->m_aMapDigest, aDigest, sizeof(aDigest));

	char aComment[128], aVersion[128], aStarted[128], aServer[128], aGameType[128], aMap[128], aSha256[256];
	char aOpening[2048];
	str_format(aOpening, sizeof(aOpening),
		"{\"comment\":\"%s\",\"version\":\"2\",\"game_uuid\":\"%s\",\"server_version\":\"%s\","
		"\"start_time\":\"%s\",\"server_name\":\"%s\",\"server_port\":\"%d\",\"game_type\":\"%s\","
		"\"map_name\":\"%s\",\"map_size\":\"%d\",\"map_sha256\":\"%s\",\"map_crc\":\"%08x\",\"config\":{",
		EscapeJsonString(aComment, sizeof(aComment), WUGHISTORIAN_NAME),
		aGameId,
		EscapeJsonString(aVersion, sizeof(aVersion), pGameInfo->m_pVersionText),
		EscapeJsonString(aStarted, sizeof(aStarted), aStartTime),
		EscapeJsonString(aServer, sizeof(aServer), pGameInfo->m_pServerTitle),
		pGameInfo->m_Port,
		EscapeJsonString(aGameType, sizeof(aGameType), pGameInfo->m_pGameTypeName),
		EscapeJsonString(aMap, sizeof(aMap), pGameInfo->m_pMapTitle),
		pGameInfo->m_MapBytes,
		EscapeJsonString(aSha256, sizeof(aSha256), aDigest),
		pGameInfo->m_MapChecksum);
	WriteText(aOpening);
}

// One "name":"value" member; pFirst decides the separator.
void CWughistorian::WriteEntry(bool *pFirst, const char *pName, const char *pValue, bool EscapeValue)
{
	char aName[1024], aValue[1024];
	char aEntry[2 * 1024 + 8];
	str_format(aEntry, sizeof(aEntry), "%s\"%s\":\"%s\"", *pFirst ? "" : ",",
		EscapeJsonString1024(aName, pName), EscapeValue ? EscapeJsonString1024(aValue, pValue) : pValue);
	*pFirst = false;
	WriteText(aEntry);
}

// Server settings that a reader may see: the unobserved ones are the passwords.
static bool IsRecordedSetting(int Flags)
{
	return (Flags & CMDFLAG_SERVER) && !(Flags & CMDFLAG_UNOBSERVED);
}

void CWughistorian::WriteSettings(const CConfigVariables *pSettings)
{
	bool First = true;
	char aNumber[16];
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Help) \
	if(IsRecordedSetting(Flags) && pSettings->m_##Name != (Def)) \
	{ \
		str_format(aNumber, sizeof(aNumber), "%d", pSettings->m_##Name); \
		WriteEntry(&First, #ScriptName, aNumber, false); \
	}
#define MACRO_CONFIG_STR(Name, ScriptName, Size, Def, Flags, Help) \
	if(IsRecordedSetting(Flags) && str_compare(pSettings->m_##Name, (Def)) != 0) \
		WriteEntry(&First, #ScriptName, pSettings->m_##Name, true);
#include <engine/shared/config_variables.h>
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
}

void CWughistorian::WriteTunings(const CTuneParams *pTunings)
{
	bool First = true;
	char aNumber[16];
	for(int i = 0; i < CTuneParams::NUM_PARAMS; i++)
	{
		if(pTunings->Stored(i) == CTuneParams::DefaultStored(i))
			continue;
		str_format(aNumber, sizeof(aNumber), "%d", pTunings->Stored(i));
		WriteEntry(&First, CTuneParams::Name(i), aNumber, false);
	}
}

void CWughistorian::WriteUuidNames(const CUuidManager *pUuidRegistry)
{
	char aName[1024];
	char aEntry[1024 + 8];
	for(int i = 0; i < pUuidRegistry->NumUuids(); i++)
	{
		str_format(aEntry, sizeof(aEntry), "%s\"%s\"", i == 0 ? "" : ",",
			EscapeJsonString1024(aName, pUuidRegistry->GetName(OFFSET_UUID + i)));
		WriteText(aEntry);
	}
}
