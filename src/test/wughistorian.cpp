#include <game/server/wughistorian.h>

#include <base/str.h>
#include <engine/shared/config.h>
#include <game/tuning.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

void AppendBytes(const void *pData, int DataSize, void *pUser)
{
	static_cast<std::string *>(pUser)->append(static_cast<const char *>(pData), DataSize);
}

struct CEscapeRow
{
	const char *m_pIn;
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
		m_Info.m_MapChecksum = 0xbeef;
		m_Info.m_pSettings = &g_Config;
		m_Info.m_pTunings = &m_Tuning;
		m_Info.m_pUuidRegistry = &UuidManager();
	}
	void TearDown() override { m_Config.Reset(); }

	std::string Record()
	{
		CWughistorian Historian;
		Historian.Reset(&m_Info, AppendBytes, &m_File);
		EXPECT_EQ(Historian.State(), CWughistorian::REC_START);
		return m_File;
	}

	std::string Opening(const char *pServerName) const
	{
		char aTime[64];
		const time_t Seconds = (time_t)m_Info.m_StartedAt;
		tm Local;
		localtime_r(&Seconds, &Local);
		strftime(aTime, sizeof(aTime), "%Y-%m-%dT%H:%M:%S%z", &Local);
		return std::string("{\"comment\":\"wughistorian@quillmoor.example\",\"version\":\"2\",") +
		       "\"game_uuid\":\"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf\",\"server_version\":\"0.7 test\"," +
		       "\"start_time\":\"" + aTime + "\",\"server_name\":\"" + pServerName + "\",\"server_port\":\"8303\"," +
		       "\"game_type\":\"Veltrani\",\"map_name\":\"Gold Mine\",\"map_size\":\"1234\"," +
		       "\"map_sha256\":\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\"," +
		       "\"map_crc\":\"0000beef\",\"config\":{";
	}

	static std::string UuidList()
	{
		return "\"uuids\":[\"what-is@quillmoor.example\",\"it-is@quillmoor.example\","
		       "\"i-dont-know@quillmoor.example\",\"my-own-message@quillmoor.example\","
		       "\"wughistorian-test@quillmoor.example\",\"wughistorian-auth-init@quillmoor.example\","
		       "\"wughistorian-auth-login@quillmoor.example\",\"wughistorian-auth-logout@quillmoor.example\","
		       "\"ex-object@quillmoor.example\",\"ex-event@quillmoor.example\",\"ex-message@quillmoor.example\"]}";
	}

	static std::string RecorderUuid()
	{
		return std::string((const char *)WughistorianUuid().m_aData, UUID_SIZE);
	}
};

TEST_F(WughistorianHeader, DefaultsWriteEmptyObjects)
{
	const std::string Expected = RecorderUuid() + Opening("unnamed server") + "},\"tuning\":{}," + UuidList() + std::string(1, '\0');
	EXPECT_EQ(Record(), Expected);
	EXPECT_EQ(std::string(Expected.c_str() + UUID_SIZE).size(), Expected.size() - UUID_SIZE - 1) << "one NUL, at the end";
}

TEST_F(WughistorianHeader, ChangedSettingsEscapedAndSecretsLeftOut)
{
	const char *pHostile = "a\"b\\c\td\x01" "e\xc3\xa9\",\"sv_rcon_password\":\"x";
	const char *pEscaped = "a\\\"b\\\\c\\td\\u0001e\xc3\xa9\\\",\\\"sv_rcon_password\\\":\\\"x";
	m_Info.m_pServerTitle = pHostile;
	g_Config.m_SvPort = 8305;
	str_copy(g_Config.m_SvName, pHostile, sizeof(g_Config.m_SvName));
	str_copy(g_Config.m_SvRconPassword, "rcon-secret", sizeof(g_Config.m_SvRconPassword));
	str_copy(g_Config.m_SvRconModPassword, "mod-secret", sizeof(g_Config.m_SvRconModPassword));
	str_copy(g_Config.m_Password, "join-secret", sizeof(g_Config.m_Password));
	str_copy(g_Config.m_EcPassword, "econ-secret", sizeof(g_Config.m_EcPassword));
	m_Tuning.m_Gravity = 0.25f;
	m_Tuning.m_NinjaFireDelay = 1.0f;

	const std::string File = Record();
	const std::string Expected = RecorderUuid() + Opening(pEscaped) +
				     "\"sv_name\":\"" + pEscaped + "\",\"sv_port\":\"8305\"},\"tuning\":{\"gravity\":\"25\",\"ninja_fire_delay\":\"100\"}," +
				     UuidList() + std::string(1, '\0');
	EXPECT_EQ(File, Expected);
	EXPECT_EQ(File.find("secret"), std::string::npos);
}

} // namespace
