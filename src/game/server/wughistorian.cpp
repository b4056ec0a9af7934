/*
 * Turns the events of a running game into the record stream laid out below and hands it piece by
 * piece to a write callback. Reset sends the header and clears the per-client memory; after that a
 * tick passes through BeginTick, BeginPlayers, EndPlayers, BeginInputs, EndInputs and EndTick in
 * this order, and Finish closes the stream. Positions and inputs are compared with the last
 * recorded ones, so unchanged ones cost no bytes. The tick counters and last client ids are shared
 * by the record methods and decide whether a tick mark must go out before a record.
 */
#include "wughistorian.h"

#include <base/str.h>
#include <base/system.h>
#include <base/utf8.h>
#include <engine/shared/config.h>
#include <engine/shared/packer.h>
#include <engine/shared/snapshot.h>
#include <game/generated/protocol.h>
#include <game/tuning.h>

#include <cstring>

// File layout:
//   16 bytes   format uuid (from WUGHISTORIAN_NAME)
//   n bytes    JSON header: identity, server, map, changed settings and tunings, uuid names
//   1 byte     NUL
//   records    runs of CVariableInt, each starting with a record type (< 0) or a client id:
//     0..63 dx dy                       position difference of that client
//     -1                                finish
//     -2 dt                             tick mark: dt ticks passed over
//     -3 id x y | -4 id                 character newly alive | no longer alive
//     -5 id d0..d9 | -6 id i0..i9       input difference | first input
//     -7 id n <n bytes>                 game message as received
//     -8 id | -9 id "reason"            join | drop
//     -10 id flagmask "cmd" n "arg"*n   console command
//     -11 <16-byte uuid> n <n bytes>    extended record
// A player record (>= 0, -3, -4) whose id is not above the last player record's
// id (64 at the start) opens the next tick, unless a tick mark came in between.

static const char *const WUGHISTORIAN_STATE_ERROR = "invalid wughistorian state";

// Bytes that one escaped ASCII character takes. This must agree with what JsonEscapeAscii writes,
// because EscapeJsonString checks the room with this length and then advances by it: a line feed
// gives 2, 0x1f gives 6, a letter 1.
static int JsonEscapeLength(int Char)
{
	if(Char == '"' || Char == '\\' || Char == '\b' || Char == '\t' || Char == '\n' || Char == '\r')
		return 2;
	return Char < 0x20 ? 6 : 1;
}

// Does not check for room. The short and plain forms leave no NUL behind, so the caller has to end
// the text.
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
	// Six characters and the NUL of str_format make 7. That NUL still lies inside the buffer,
	// since EscapeJsonString keeps one byte free, and the next character or the final NUL
	// overwrites it.
	if(Char < 0x20)
		str_format(pOut, 7, "\\u%04x", Char);
	else
		pOut[0] = (char)Char;
}

// Escapes as much of the text as fits; null counts as empty text. The result is the caller's own
// buffer, so several calls can stand in one str_format argument list as long as each has a buffer
// of its own.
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
		// The cut falls between whole escapes and characters. With a buffer of 3, the text a"b
		// gives only a: the quote needs 2 bytes, and 1 + 2 is more than the 2 usable ones.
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

// m_CurrentTickWritten starts true so that records before the first BeginTick get no tick mark.
// m_TickLastClient starts above every client id, so that a player record in tick 1 can open that
// tick by itself.
CWughistorian::CWughistorian() :
	m_pfnWrite(nullptr),
	m_pWriteUser(nullptr),
	m_RecState(REC_START),
	m_LastTickWritten(0),
	m_CurrentTickWritten(true),
	m_CurrentTick(0),
	m_PrevTickLastClient(-1),
	m_TickLastClient(MAX_CLIENTS),
	m_aLastPlayerState()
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

// Starts a recording, which is possible only between two ticks. Old positions and inputs may stay
// in the records, as they are read only while the flags cleared here are set. m_PrevTickLastClient
// needs no reset because BeginPlayers sets it before its first use.
void CWughistorian::Reset(const CGameInfo *pGameInfo, FWriteCallback pfnWrite, void *pUser)
{
	dbg_assert(m_RecState == REC_START || m_RecState == REC_BEFORE_TICK, WUGHISTORIAN_STATE_ERROR);
	m_CurrentTick = 0;
	m_LastTickWritten = 0;
	m_CurrentTickWritten = true;
	m_TickLastClient = MAX_CLIENTS;
	for(CPlayerRecord &Record : m_aLastPlayerState)
	{
		Record.m_IsAlive = false;
		Record.m_HasInput = false;
	}
	// WriteHeader sends bytes at once, so the callback has to be in place before it.
	m_pfnWrite = pfnWrite;
	m_pWriteUser = pUser;
	WriteHeader(pGameInfo);
	m_RecState = REC_START;
}

// The pieces join into one JSON object, so their order and the literals between them depend on
// each other: WriteHeaderOpening leaves the config object open, and the first literal here closes
// it.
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
	// Tells a reader where the JSON ends, as the header carries no length.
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

	// The escaped parts take at most 127 bytes each, the digest 255. With the fixed text they stay
	// below 2048, so the brace that opens config is not cut off.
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
	// An escaped name or value is cut to 1023 bytes. Two of them, up to six quotes and separators
	// and the NUL make 2053, which fits in the 2056 of aEntry.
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

// The included list expands one of the two macros per variable, which gives each its own
// comparison with the default. A setting absent from the header therefore has its default or is
// held back by IsRecordedSetting.
void CWughistorian::WriteSettings(const CConfigVariables *pSettings)
{
	bool First = true;
	char aNumber[16];
// Digits and a sign need no escaping, so the value goes in as it is.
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
		// Compared and written in the stored integer form, so no decimal text has to be rounded or
		// parsed back.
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
		// No uuid is skipped, so the index alone can decide the comma, unlike in the two lists
		// above, which need a flag.
		str_format(aEntry, sizeof(aEntry), "%s\"%s\"", i == 0 ? "" : ",",
			EscapeJsonString1024(aName, pUuidRegistry->GetName(OFFSET_UUID + i)));
		WriteText(aEntry);
	}
}

CWughistorian::CPlayerRecord &CWughistorian::Player(int ClientID)
{
	dbg_assert(ClientID >= 0 && ClientID < MAX_CLIENTS, "invalid client id");
	return m_aLastPlayerState[ClientID];
}

void CWughistorian::Write(const CPacker *pPacker)
{
	// A cut record would leave every later byte misread, so it is left out whole.
	if(pPacker->Error())
	{
		log_message("wughistorian", "record too large, left out");
		return;
	}
	WriteBytes(pPacker->Data(), pPacker->Size());
}

// Writes how many ticks lie between the last written one and the current one: going from tick 5 to
// tick 8 gives 8 - 5 - 1 = 2, and the tick right after gives 0.
void CWughistorian::WriteTick()
{
	CPacker Packer;
	Packer.AddInt(WUGHISTORIAN_TICK_SKIP);
	Packer.AddInt(m_CurrentTick - m_LastTickWritten - 1);
	Write(&Packer);
	m_CurrentTickWritten = true;
	m_LastTickWritten = m_CurrentTick;
}

// For records that cannot open a tick by themselves. The mark is held back until the first record,
// so a tick without records takes no bytes and only raises the dt of a later mark.
void CWughistorian::EnsureTickWritten()
{
	if(!m_CurrentTickWritten)
		WriteTick();
}

void CWughistorian::EnsureTickWrittenPlayerData(int ClientID)
{
	// Ids must rise strictly within a tick, since a reader takes one that does not as the start of
	// the next tick.
	dbg_assert(m_TickLastClient < ClientID, "invalid player data order");
	m_TickLastClient = ClientID;
	if(m_CurrentTickWritten)
	{
		m_LastTickWritten = m_CurrentTick;
		return;
	}
	// If tick 5 ended with client 3, client 2 can open tick 6 by itself, but client 4 needs a
	// mark, or it would be read as part of tick 5. In tick 7 any client needs one, because a
	// player record moves a reader on by one tick only.
	if(m_PrevTickLastClient < ClientID || m_LastTickWritten + 1 != m_CurrentTick)
	{
		WriteTick();
		return;
	}
	// The record itself opens the next tick for a reader.
	m_LastTickWritten = m_CurrentTick;
	m_CurrentTickWritten = true;
}

// Only notes the tick; its mark, if one is needed, goes out with the first record.
void CWughistorian::BeginTick(int Tick)
{
	if(!IsRecording())
		return;
	dbg_assert(m_RecState == REC_START || m_RecState == REC_BEFORE_TICK, WUGHISTORIAN_STATE_ERROR);
	m_CurrentTick = Tick;
	m_CurrentTickWritten = false;
	m_RecState = REC_TICK_BEGUN;
}

void CWughistorian::BeginPlayers()
{
	if(!IsRecording())
		return;
	dbg_assert(m_RecState == REC_TICK_BEGUN, WUGHISTORIAN_STATE_ERROR);
	// The last id is kept for the comparison in EnsureTickWrittenPlayerData, and -1 lets client 0
	// pass the order check. A tick without player records hands on -1, which every client id
	// exceeds, so a player record in the next tick cannot open it without a mark.
	m_PrevTickLastClient = m_TickLastClient;
	m_TickLastClient = -1;
	m_RecState = REC_PLAYERS;
}

void CWughistorian::EndPlayers()
{
	if(!IsRecording())
		return;
	dbg_assert(m_RecState == REC_PLAYERS, WUGHISTORIAN_STATE_ERROR);
	m_RecState = REC_PLAYERS_DONE;
}

void CWughistorian::BeginInputs()
{
	if(!IsRecording())
		return;
	dbg_assert(m_RecState == REC_PLAYERS_DONE, WUGHISTORIAN_STATE_ERROR);
	m_RecState = REC_INPUTS;
}

void CWughistorian::EndInputs()
{
	if(!IsRecording())
		return;
	dbg_assert(m_RecState == REC_INPUTS, WUGHISTORIAN_STATE_ERROR);
	m_RecState = REC_INPUTS_DONE;
}

void CWughistorian::EndTick()
{
	if(!IsRecording())
		return;
	dbg_assert(m_RecState == REC_INPUTS_DONE, WUGHISTORIAN_STATE_ERROR);
	m_RecState = REC_BEFORE_TICK;
}

void CWughistorian::RecordPlayer(int ClientID, const CNetObj_CharacterCore *pChar)
{
	if(!IsRecording())
		return;
	dbg_assert(m_RecState == REC_PLAYERS, WUGHISTORIAN_STATE_ERROR);
	CPlayerRecord &Record = Player(ClientID);
	// A character that has not moved writes nothing and leaves the tick state as it is.
	if(Record.m_IsAlive && Record.m_PosX == pChar->m_X && Record.m_PosY == pChar->m_Y)
		return;
	EnsureTickWrittenPlayerData(ClientID);
	CPacker Packer;
	if(Record.m_IsAlive)
	{
		Packer.AddInt(ClientID);
		// Unsigned subtraction wraps where a signed one would overflow: from 2147483647 to
		// -2147483648 the difference is 1. A reader has to add with the same wrap.
		Packer.AddInt((int)((uint32_t)pChar->m_X - (uint32_t)Record.m_PosX));
		Packer.AddInt((int)((uint32_t)pChar->m_Y - (uint32_t)Record.m_PosY));
	}
	else
	{
		Packer.AddInt(WUGHISTORIAN_PLAYER_NEW);
		Packer.AddInt(ClientID);
		Packer.AddInt(pChar->m_X);
		Packer.AddInt(pChar->m_Y);
	}
	Write(&Packer);
	Record.m_PosX = pChar->m_X;
	Record.m_PosY = pChar->m_Y;
	Record.m_IsAlive = true;
}

// Writes only the change from alive to not alive, so repeated calls for a dead client add nothing.
// The next RecordPlayer then gives the full position, even if it equals the old one.
void CWughistorian::RecordDeadPlayer(int ClientID)
{
	if(!IsRecording())
		return;
	dbg_assert(m_RecState == REC_PLAYERS, WUGHISTORIAN_STATE_ERROR);
	CPlayerRecord &Record = Player(ClientID);
	if(Record.m_IsAlive)
	{
		EnsureTickWrittenPlayerData(ClientID);
		CPacker Packer;
		Packer.AddInt(WUGHISTORIAN_PLAYER_OLD);
		Packer.AddInt(ClientID);
		Write(&Packer);
	}
	Record.m_IsAlive = false;
}

// The first input of a client id is written whole, later ones as differences. Death,
// RecordPlayerJoin and RecordPlayerDrop do not clear m_HasInput, so a reader must keep the last
// input of an id across them.
void CWughistorian::RecordPlayerInput(int ClientID, const CNetObj_PlayerInput *pInput)
{
	if(!IsRecording())
		return;
	static_assert(sizeof(CNetObj_PlayerInput) == NUM_INPUT_INTS * sizeof(int), "the input is its ten integers");
	CPlayerRecord &Record = Player(ClientID);
	int aInput[NUM_INPUT_INTS];
	memcpy(aInput, pInput, sizeof(aInput));
	if(Record.m_HasInput && memcmp(Record.m_aLastInput, aInput, sizeof(aInput)) == 0)
		return;
	EnsureTickWritten();
	CPacker Packer;
	int aValues[NUM_INPUT_INTS];
	if(Record.m_HasInput)
	{
		Packer.AddInt(WUGHISTORIAN_INPUT_DIFF);
		CSnapshotDelta::DiffItem(Record.m_aLastInput, aInput, aValues, NUM_INPUT_INTS);
	}
	else
	{
		Packer.AddInt(WUGHISTORIAN_INPUT_NEW);
		memcpy(aValues, aInput, sizeof(aValues));
	}
	Packer.AddInt(ClientID);
	for(const int Value : aValues)
		Packer.AddInt(Value);
	Write(&Packer);
	// The next difference starts from these values, which are also the sums a reader has reached
	// by now.
	memcpy(Record.m_aLastInput, aInput, sizeof(aInput));
	Record.m_HasInput = true;
}

void CWughistorian::RecordPlayerMessage(int ClientID, const void *pMsg, int MsgSize)
{
	if(!IsRecording())
		return;
	EnsureTickWritten();
	CPacker Packer;
	Packer.AddInt(WUGHISTORIAN_MESSAGE);
	Packer.AddInt(ClientID);
	// The size goes ahead of the bytes because the message has no end mark of its own.
	Packer.AddInt(MsgSize);
	Packer.AddRaw(pMsg, MsgSize);
	Write(&Packer);
}

void CWughistorian::RecordPlayerJoin(int ClientID)
{
	if(!IsRecording())
		return;
	EnsureTickWritten();
	CPacker Packer;
	Packer.AddInt(WUGHISTORIAN_JOIN);
	Packer.AddInt(ClientID);
	Write(&Packer);
}

void CWughistorian::RecordPlayerDrop(int ClientID, const char *pReason)
{
	if(!IsRecording())
		return;
	EnsureTickWritten();
	CPacker Packer;
	Packer.AddInt(WUGHISTORIAN_DROP);
	Packer.AddInt(ClientID);
	Packer.AddString(pReason);
	Write(&Packer);
}

void CWughistorian::RecordConsoleCommand(int ClientID, int FlagMask, const char *pCmd, const IConsole::IResult *pResult)
{
	if(!IsRecording())
		return;
	EnsureTickWritten();
	CPacker Packer;
	Packer.AddInt(WUGHISTORIAN_CONSOLE_COMMAND);
	Packer.AddInt(ClientID);
	Packer.AddInt(FlagMask);
	Packer.AddString(pCmd);
	// The count tells a reader how many strings follow before the next record begins.
	Packer.AddInt(pResult->NumArguments());
	for(int i = 0; i < pResult->NumArguments(); i++)
		Packer.AddString(pResult->GetString(i));
	Write(&Packer);
}

// Only the head is packed here; the payload goes straight to the callback, so this packer does not
// limit its size. The size lets a reader pass over a uuid it does not know. With size 0 the
// pointer may be null.
void CWughistorian::WriteExtra(const CUuid &Uuid, const void *pData, int DataSize)
{
	if(!IsRecording())
		return;
	EnsureTickWritten();
	CPacker Packer;
	Packer.AddInt(WUGHISTORIAN_EX);
	Packer.AddRaw(Uuid.m_aData, UUID_SIZE);
	Packer.AddInt(DataSize);
	Write(&Packer);
	if(DataSize > 0)
		WriteBytes(pData, DataSize);
}

void CWughistorian::RecordTestExtra()
{
	WriteExtra(UuidManager().GetUuid(UUID_WUGHISTORIAN_TEST), nullptr, 0);
}

// Shared by the initial and the login record, which differ only in their uuid. The payload is
// packed even when nothing is being recorded; WriteExtra makes that check.
void CWughistorian::WriteAuth(int Id, int ClientID, int Level, const char *pAuthName)
{
	CPacker Payload;
	Payload.AddInt(ClientID);
	Payload.AddInt(Level);
	Payload.AddString(pAuthName);
	WriteExtra(UuidManager().GetUuid(Id), Payload.Data(), Payload.Size());
}

void CWughistorian::RecordAuthInitial(int ClientID, int Level, const char *pAuthName)
{
	WriteAuth(UUID_WUGHISTORIAN_AUTH_INIT, ClientID, Level, pAuthName);
}

void CWughistorian::RecordAuthLogin(int ClientID, int Level, const char *pAuthName)
{
	WriteAuth(UUID_WUGHISTORIAN_AUTH_LOGIN, ClientID, Level, pAuthName);
}

void CWughistorian::RecordAuthLogout(int ClientID)
{
	CPacker Payload;
	Payload.AddInt(ClientID);
	WriteExtra(UuidManager().GetUuid(UUID_WUGHISTORIAN_AUTH_LOGOUT), Payload.Data(), Payload.Size());
}

// Can be called between ticks or from BeginInputs on, but not while a tick is still before its
// inputs. The finish record gets no tick mark.
void CWughistorian::Finish()
{
	if(!IsRecording())
		return;
	dbg_assert(m_RecState == REC_INPUTS || m_RecState == REC_INPUTS_DONE || m_RecState == REC_START ||
			   m_RecState == REC_BEFORE_TICK,
		WUGHISTORIAN_STATE_ERROR);
	// The open phases are closed first, while the callback is still set. The state then is one
	// that Reset accepts for another recording.
	if(m_RecState == REC_INPUTS)
		EndInputs();
	if(m_RecState == REC_INPUTS_DONE)
		EndTick();
	CPacker Packer;
	Packer.AddInt(WUGHISTORIAN_FINISH);
	Write(&Packer);
	m_pfnWrite = nullptr;
	m_pWriteUser = nullptr;
}
