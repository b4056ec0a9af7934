/*
 * Checks the recorder's output byte by byte: each expected stream is built by hand from packed
 * integers, NUL-terminated text and raw UUID bytes, then compared with what reached a string
 * through the write callback. One fixture describes a fixed game and checks the header that Reset
 * writes. A second builds on it, discards that header and plays ticks, draining the string between
 * steps so that each comparison sees new records only. The last tests cover calls made while no
 * recording is open and calls made in the wrong order, which must end the process.
 */
#include <game/server/wughistorian.h>

#include <base/str.h>
#include <engine/shared/compression.h>
#include <engine/shared/config.h>
#include <engine/shared/console.h>
#include <game/generated/protocol.h>
#include <game/tuning.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

namespace {

// Write callback given to Reset; pUser is the std::string that collects the recording.
void AppendBytes(const void *pData, int DataSize, void *pUser)
{
	// The length is passed on because the stream holds NUL bytes, at which a plain C string append
	// would stop.
	static_cast<std::string *>(pUser)->append(static_cast<const char *>(pData), DataSize);
}

struct CEscapeRow
{
	const char *m_pIn;
	// Size the escaper is told it has, terminator included; the real buffer is larger.
	int m_BufferSize;
	const char *m_pOut;
};

TEST(Wughistorian, EscapeJson)
{
	const CEscapeRow s_aRows[] = {
		{"plain", 64, "plain"},
		{"q\"b\\t\tn\nr\rb\b", 64, "q\\\"b\\\\t\\tn\\nr\\rb\\b"},
		{"\x01\x0c\x1f", 64, "\\u0001\\u000c\\u001f"},
		{"\xc3\xa9\xe2\x82\xac\x7f", 64, "\xc3\xa9\xe2\x82\xac\x7f"},
		{"a\xff" "b\xc3", 64, "a\\ufffdb\\ufffd"},
		{"", 1, ""},
		{"abc", 1, ""},
		{"ab\"", 4, "ab"},
		{"a\x01", 7, "a"},
		{"a\xc3\xa9", 3, "a"},
	};
	for(const CEscapeRow &Row : s_aRows)
	{
		char aBuffer[72];
		// The fill makes a write past the stated size visible. The largest row size is 64, so the
		// guard byte is still inside the 72 bytes.
		memset(aBuffer, 'x', sizeof(aBuffer));
		EXPECT_STREQ(EscapeJsonString(aBuffer, Row.m_BufferSize, Row.m_pIn), Row.m_pOut) << Row.m_pIn;
		EXPECT_EQ(aBuffer[Row.m_BufferSize], 'x') << "wrote past the buffer: " << Row.m_pIn;
	}

	std::string Long(2000, 'a');
	char aBig[1024];
	EXPECT_EQ(strlen(EscapeJsonString1024(aBig, Long.c_str())), 1023u);
}

class WughistorianHeader : public ::testing::Test
{
protected:
	CConfig m_Config;
	CTuneParams m_Tuning;
	CWughistorian::CGameInfo m_Info = {};
	std::string m_File;

	void SetUp() override
	{
		m_Config.Reset();
		// Yields bytes a0 to af, which Opening spells out as the game_uuid.
		for(int i = 0; i < UUID_SIZE; i++)
			m_Info.m_GameId.m_aData[i] = (unsigned char)(0xa0 + i);
		m_Info.m_pVersionText = "0.7 test";
		m_Info.m_StartedAt = 1700000000;
		m_Info.m_pServerTitle = "unnamed server";
		m_Info.m_Port = 8303;
		m_Info.m_pGameTypeName = "Veltrani";
		m_Info.m_pMapTitle = "Gold Mine";
		m_Info.m_MapBytes = 1234;
		for(int i = 0; i < SHA256_DIGEST_LENGTH; i++)
			m_Info.m_aMapDigest.data[i] = (unsigned char)i;
		// Shorter than eight hex digits on purpose: the header must pad it to 0000beef.
		m_Info.m_MapChecksum = 0xbeef;
		m_Info.m_pSettings = &g_Config;
		m_Info.m_pTunings = &m_Tuning;
		m_Info.m_pUuidRegistry = &UuidManager();
	}
	void TearDown() override { m_Config.Reset(); }

	// Writes a header from the current m_Info, so tests change their settings before calling it.
	// The output is appended to m_File, which is not cleared here; a second call in one test would
	// return both headers.
	std::string Record()
	{
		CWughistorian Historian;
		Historian.Reset(&m_Info, AppendBytes, &m_File);
		EXPECT_EQ(Historian.State(), CWughistorian::REC_START);
		return m_File;
	}

	// The JSON up to the opening brace of "config"; the caller adds the settings and the rest.
	// pServerName must already be escaped, since it is inserted as it is.
	std::string Opening(const char *pServerName) const
	{
		char aTime[64];
		const time_t Seconds = (time_t)m_Info.m_StartedAt;
		tm Local;
		// The expected time is formatted in the local zone with its offset, so the comparison does
		// not depend on the zone of the machine.
		localtime_r(&Seconds, &Local);
		strftime(aTime, sizeof(aTime), "%Y-%m-%dT%H:%M:%S%z", &Local);
		return std::string("{\"comment\":\"wughistorian@quillmoor.example\",\"version\":\"2\",") +
		       "\"game_uuid\":\"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf\",\"server_version\":\"0.7 test\"," +
		       "\"start_time\":\"" + aTime + "\",\"server_name\":\"" + pServerName + "\",\"server_port\":\"8303\"," +
		       "\"game_type\":\"Veltrani\",\"map_name\":\"Gold Mine\",\"map_size\":\"1234\"," +
		       "\"map_sha256\":\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\"," +
		       "\"map_crc\":\"0000beef\",\"config\":{";
	}

	// The last member of the header, including the brace that closes the whole object. The order
	// of the names matters because the text is compared exactly.
	static std::string UuidList()
	{
		return "\"uuids\":[\"what-is@quillmoor.example\",\"it-is@quillmoor.example\","
		       "\"i-dont-know@quillmoor.example\",\"my-own-message@quillmoor.example\","
		       "\"wughistorian-test@quillmoor.example\",\"wughistorian-auth-init@quillmoor.example\","
		       "\"wughistorian-auth-login@quillmoor.example\",\"wughistorian-auth-logout@quillmoor.example\","
		       "\"ex-object@quillmoor.example\",\"ex-event@quillmoor.example\",\"ex-message@quillmoor.example\"]}";
	}

	// The header starts with these 16 raw bytes, ahead of the JSON.
	static std::string RecorderUuid()
	{
		return std::string((const char *)WughistorianUuid().m_aData, UUID_SIZE);
	}
};

TEST_F(WughistorianHeader, DefaultsWriteEmptyObjects)
{
	// The terminating NUL is added as a one-character string, because appending "\0" as a literal
	// would add nothing.
	const std::string Expected = RecorderUuid() + Opening("unnamed server") + "},\"tuning\":{}," + UuidList() + std::string(1, '\0');
	EXPECT_EQ(Record(), Expected);
	// Building a string from a C pointer stops at the first NUL. Its length equals the total less
	// the UUID and the terminator only if the JSON holds no earlier NUL.
	EXPECT_EQ(std::string(Expected.c_str() + UUID_SIZE).size(), Expected.size() - UUID_SIZE - 1) << "one NUL, at the end";
}

TEST_F(WughistorianHeader, ChangedSettingsEscapedAndSecretsLeftOut)
{
	// The value tries to close its JSON string and add a key of its own. The literal is split
	// after \x01 because the following e would otherwise be read as another hex digit.
	const char *pHostile = "a\"b\\c\td\x01" "e\xc3\xa9\",\"sv_rcon_password\":\"x";
	const char *pEscaped = "a\\\"b\\\\c\\td\\u0001e\xc3\xa9\\\",\\\"sv_rcon_password\\\":\\\"x";
	m_Info.m_pServerTitle = pHostile;
	g_Config.m_SvPort = 8305;
	str_copy(g_Config.m_SvName, pHostile, sizeof(g_Config.m_SvName));
	str_copy(g_Config.m_SvRconPassword, "rcon-secret", sizeof(g_Config.m_SvRconPassword));
	str_copy(g_Config.m_SvRconModPassword, "mod-secret", sizeof(g_Config.m_SvRconModPassword));
	str_copy(g_Config.m_Password, "join-secret", sizeof(g_Config.m_Password));
	str_copy(g_Config.m_EcPassword, "econ-secret", sizeof(g_Config.m_EcPassword));
	// Tunings are written in hundredths: 0.25 becomes "25" and 1.0 becomes "100".
	m_Tuning.m_Gravity = 0.25f;
	m_Tuning.m_NinjaFireDelay = 1.0f;

	const std::string File = Record();
	const std::string Expected = RecorderUuid() + Opening(pEscaped) +
				     "\"sv_name\":\"" + pEscaped + "\",\"sv_port\":\"8305\"},\"tuning\":{\"gravity\":\"25\",\"ninja_fire_delay\":\"100\"}," +
				     UuidList() + std::string(1, '\0');
	EXPECT_EQ(File, Expected);
	// The key name sv_rcon_password legitimately appears inside the escaped server name, so the
	// search is for the password values, which share the word "secret".
	EXPECT_EQ(File.find("secret"), std::string::npos);
}

// The bytes of a run of variable-length integers.
std::string Ints(std::initializer_list<int> Values)
{
	std::string Bytes;
	for(const int Value : Values)
	{
		unsigned char aPacked[CVariableInt::MAX_BYTES_PACKED];
		// Pack returns the position after the last byte written, so the difference is the packed
		// length.
		Bytes.append((const char *)aPacked, CVariableInt::Pack(aPacked, Value) - aPacked);
	}
	return Bytes;
}

std::string Text(const char *pText)
{
	// The extra byte keeps the terminator, which ends each string in a record.
	return std::string(pText, strlen(pText) + 1);
}

std::string UuidBytes(int Id)
{
	return std::string((const char *)UuidManager().GetUuid(Id).m_aData, UUID_SIZE);
}

// Drives the recorder as the game does; the header is dropped so tests see records only.
class WughistorianRecords : public WughistorianHeader
{
protected:
	CWughistorian m_Historian;

	struct CPos
	{
		int m_ClientID;
		int m_X;
		int m_Y;
	};

	void SetUp() override
	{
		// The base fixture must fill m_Info before Reset reads it.
		WughistorianHeader::SetUp();
		m_Historian.Reset(&m_Info, AppendBytes, &m_File);
		m_File.clear();
	}

	// Runs one tick as the game does; clients not listed have no live character.
	void Tick(int Tick, std::initializer_list<CPos> Alive)
	{
		// Each call leaves its tick open in the input phase, so tests can record inputs and events
		// after it. The next call closes that tick first; straight after Reset there is none to
		// close.
		if(m_Historian.State() != CWughistorian::REC_START)
		{
			m_Historian.EndInputs();
			m_Historian.EndTick();
		}
		m_Historian.BeginTick(Tick);
		m_Historian.BeginPlayers();
		// Every id is reported once in ascending order, since the recorder stops on ids that do
		// not rise.
		for(int ClientID = 0; ClientID < CWughistorian::MAX_CLIENTS; ClientID++)
		{
			const CPos *pPos = nullptr;
			for(const CPos &Pos : Alive)
				if(Pos.m_ClientID == ClientID)
					pPos = &Pos;
			if(!pPos)
			{
				m_Historian.RecordDeadPlayer(ClientID);
				continue;
			}
			CNetObj_CharacterCore Core = {};
			Core.m_X = pPos->m_X;
			Core.m_Y = pPos->m_Y;
			m_Historian.RecordPlayer(ClientID, &Core);
		}
		m_Historian.EndPlayers();
		m_Historian.BeginInputs();
	}

	std::string Take()
	{
		std::string Bytes;
		// Swapping empties m_File but keeps the object in place, so the recorder's pointer to it
		// stays valid.
		Bytes.swap(m_File);
		return Bytes;
	}
};

TEST_F(WughistorianRecords, TickMarks)
{
	using W = CWughistorian;
	Tick(1, {{3, 10, 20}});
	EXPECT_EQ(Take(), Ints({W::WUGHISTORIAN_PLAYER_NEW, 3, 10, 20})) << "tick 1 follows tick 0 implicitly";
	Tick(2, {{3, 11, 18}});
	EXPECT_EQ(Take(), Ints({3, 1, -2})) << "3 is not above the last id 3";
	Tick(3, {{3, 11, 18}});
	Tick(4, {{3, 11, 18}});
	EXPECT_EQ(Take(), "") << "nothing changed, nothing written";
	Tick(5, {{3, 12, 18}});
	// The last written tick was 2, so the skip count is 5 - 2 - 1 = 2. Ticks 3 and 4 left no trace
	// of their own.
	EXPECT_EQ(Take(), Ints({W::WUGHISTORIAN_TICK_SKIP, 2, 3, 1, 0}));
	Tick(6, {{3, 12, 18}, {5, 0, 0}});
	EXPECT_EQ(Take(), Ints({W::WUGHISTORIAN_TICK_SKIP, 0, W::WUGHISTORIAN_PLAYER_NEW, 5, 0, 0})) << "5 is above 3";
	Tick(7, {{3, 12, 18}});
	// No tick mark is needed: id 5 does not rise above the last id 5, which already tells a reader
	// that a new tick began.
	EXPECT_EQ(Take(), Ints({W::WUGHISTORIAN_PLAYER_OLD, 5}));
	Tick(8, {{3, 12, 18}, {5, 7, 7}});
	EXPECT_EQ(Take(), Ints({W::WUGHISTORIAN_PLAYER_NEW, 5, 7, 7})) << "new characters start absolute; 5 is not above 5";
	m_Historian.Finish();
	EXPECT_EQ(Take(), Ints({W::WUGHISTORIAN_FINISH}));
	EXPECT_EQ(m_Historian.State(), W::REC_BEFORE_TICK);
}

TEST_F(WughistorianRecords, FirstTickAfterResetMarkedExplicitly)
{
	Tick(2, {{0, 1, 1}});
	// Counting starts from tick 0, so tick 2 gives a skip of 2 - 0 - 1 = 1. Only tick 1 may go
	// unmarked here.
	EXPECT_EQ(Take(), Ints({CWughistorian::WUGHISTORIAN_TICK_SKIP, 1, CWughistorian::WUGHISTORIAN_PLAYER_NEW, 0, 1, 1}));
}

TEST_F(WughistorianRecords, InputsAsDifferences)
{
	using W = CWughistorian;
	CNetObj_PlayerInput Input = {};
	Input.m_Direction = -1;
	Input.m_TargetX = 100;
	Tick(1, {});
	m_Historian.RecordPlayerInput(2, &Input);
	EXPECT_EQ(Take(), Ints({W::WUGHISTORIAN_TICK_SKIP, 0, W::WUGHISTORIAN_INPUT_NEW, 2, -1, 100, 0, 0, 0, 0, 0, 0, 0, 0}))
		<< "an input marks its tick explicitly";
	m_Historian.RecordPlayerInput(2, &Input);
	EXPECT_EQ(Take(), "");

	// The recorded input outlives the client: a new one in the slot is written against it.
	m_Historian.RecordPlayerDrop(2, "left");
	m_Historian.RecordPlayerJoin(2);
	Input.m_Direction = 1;
	// Forces the difference to overflow: the lowest int minus 100 wraps around to 2147483548,
	// which is 2147483647 - 99. The direction goes from -1 to 1, a difference of 2.
	Input.m_TargetX = -2147483647 - 1;
	Input.m_NextWeapon = 3;
	m_Historian.RecordPlayerInput(2, &Input);
	EXPECT_EQ(Take(), Ints({W::WUGHISTORIAN_DROP, 2}) + Text("left") + Ints({W::WUGHISTORIAN_JOIN, 2}) +
				  Ints({W::WUGHISTORIAN_INPUT_DIFF, 2, 2, 2147483647 - 99, 0, 0, 0, 0, 0, 0, 3, 0}));
}

TEST_F(WughistorianRecords, EventsAndExtras)
{
	using W = CWughistorian;
	Tick(1, {});
	const unsigned char aMsg[] = {0x26, 0x00, 0xff};
	m_Historian.RecordPlayerMessage(4, aMsg, sizeof(aMsg));
	CConsole::CResult Result;
	Result.AddArgument("Gold Mine");
	Result.AddArgument("x");
	m_Historian.RecordConsoleCommand(4, 36, "change_map", &Result);
	m_Historian.RecordAuthLogin(4, 2, "admin");
	m_Historian.RecordAuthLogout(4);
	m_Historian.RecordTestExtra();
	// An extra record holds its UUID, then the payload size, then the payload. For the login that
	// is 8: one byte each for 4 and 2, and six for "admin" with its NUL.
	const std::string Expected =
		Ints({W::WUGHISTORIAN_TICK_SKIP, 0, W::WUGHISTORIAN_MESSAGE, 4, 3}) + std::string((const char *)aMsg, 3) +
		Ints({W::WUGHISTORIAN_CONSOLE_COMMAND, 4, 36}) + Text("change_map") + Ints({2}) + Text("Gold Mine") + Text("x") +
		Ints({W::WUGHISTORIAN_EX}) + UuidBytes(UUID_WUGHISTORIAN_AUTH_LOGIN) + Ints({8, 4, 2}) + Text("admin") +
		Ints({W::WUGHISTORIAN_EX}) + UuidBytes(UUID_WUGHISTORIAN_AUTH_LOGOUT) + Ints({1, 4}) +
		Ints({W::WUGHISTORIAN_EX}) + UuidBytes(UUID_WUGHISTORIAN_TEST) + Ints({0});
	EXPECT_EQ(Take(), Expected);

	// A message too large for one record is left out whole rather than cut.
	const std::string Huge(4000, 'm');
	m_Historian.RecordPlayerMessage(4, Huge.data(), (int)Huge.size());
	EXPECT_EQ(Take(), "");
}

TEST_F(WughistorianRecords, FinishClosesTheTickWithoutMark)
{
	m_Historian.BeginTick(5);
	m_Historian.BeginPlayers();
	m_Historian.EndPlayers();
	m_Historian.BeginInputs();
	m_Historian.Finish();
	EXPECT_EQ(Take(), Ints({CWughistorian::WUGHISTORIAN_FINISH}));
}

// A game may call the recorder whether or not a recording is open.
TEST_F(WughistorianHeader, NothingIsWrittenOutsideARecording)
{
	CWughistorian Historian;
	CNetObj_PlayerInput Input = {};
	CNetObj_CharacterCore Core = {};
	// The same full tick runs before Reset, when no callback has been given, and again after
	// Finish.
	const auto RecordOneTick = [&]() {
		Historian.BeginTick(7);
		Historian.BeginPlayers();
		Historian.RecordPlayer(0, &Core);
		Historian.RecordDeadPlayer(1);
		Historian.EndPlayers();
		Historian.BeginInputs();
		Historian.RecordPlayerInput(0, &Input);
		Historian.RecordPlayerMessage(0, "m", 1);
		Historian.RecordPlayerJoin(2);
		Historian.RecordPlayerDrop(2, "left");
		Historian.RecordAuthLogin(0, 2, "admin");
		Historian.RecordTestExtra();
		Historian.EndInputs();
		Historian.EndTick();
		Historian.Finish();
	};
	EXPECT_FALSE(Historian.IsRecording());
	RecordOneTick();

	Historian.Reset(&m_Info, AppendBytes, &m_File);
	EXPECT_TRUE(Historian.IsRecording());
	Historian.Finish();
	EXPECT_FALSE(Historian.IsRecording());
	const std::string Closed = m_File;
	RecordOneTick();
	EXPECT_EQ(m_File, Closed) << "written after Finish";
}

void StderrSink(const char *pLine)
{
	fprintf(stderr, "%s\n", pLine);
}

// Assertions log their message; the child process shows it on stderr.
template<typename F>
void StopsWith(F Call)
{
	// The sink is added inside the EXPECT_DEATH statement, so it exists in the child process only,
	// whose stderr is matched against the expected message.
	log_add_sink(StderrSink);
	Call();
}

using WughistorianRecordsDeathTest = WughistorianRecords;

TEST_F(WughistorianRecordsDeathTest, MisuseStops)
{
	Tick(1, {});
	// The tick is still in its input phase, so a new one may not begin. The failing call happens
	// in the child; the recorder in this process keeps its state for the steps below.
	EXPECT_DEATH(StopsWith([&] { m_Historian.BeginTick(2); }), "invalid wughistorian state");
	EXPECT_DEATH(StopsWith([&] { m_Historian.RecordPlayerInput(64, nullptr); }), "invalid client id");
	m_Historian.EndInputs();
	m_Historian.EndTick();
	m_Historian.BeginTick(2);
	m_Historian.BeginPlayers();
	CNetObj_CharacterCore Core = {};
	m_Historian.RecordPlayer(6, &Core);
	// Reporting id 6 a second time in one tick breaks the rule that ids must strictly rise.
	EXPECT_DEATH(StopsWith([&] { m_Historian.RecordDeadPlayer(6); }), "invalid player data order");
}

} // namespace
