/*
 * Feeds hand-built and packed byte strings to UnpackMessageId and checks the id, system flag,
 * UUID, result code and answer it produces. A CReceived runs the whole unpacking in its
 * constructor, so a test builds one from bytes and then inspects its fields. Expected bytes come
 * from the Bytes, UuidOf and UuidText helpers, which read the shared UUID manager or format a
 * UUID. The answers produced for what-is requests are also fed back in as if a peer had sent them,
 * to check logging.
 */
#include <engine/shared/protocol_ex.h>

#include <gtest/gtest.h>

#include "test_helpers.h"

#include <string>

// The explicit length keeps zero bytes inside the UUID, which a C string conversion would cut at.
static std::string Bytes(const CUuid &Uuid)
{
	return std::string((const char *)Uuid.m_aData, sizeof(Uuid.m_aData));
}

static std::string Bytes(const CPacker &Packer)
{
	return std::string((const char *)Packer.Data(), Packer.Size());
}

static std::string UuidText(const CUuid &Uuid)
{
	char aBuf[UUID_MAXSTRSIZE];
	FormatUuid(Uuid, aBuf, sizeof(aBuf));
	// The return type makes a std::string copy here, so the local buffer does not escape.
	return aBuf;
}

static std::string UuidOf(int Id)
{
	return Bytes(UuidManager().GetUuid(Id));
}

// One received message as the server reads it.
struct CReceived
{
	// The unpacker reads straight out of this string, so it must stay alive and unchanged, and a
	// copied CReceived would still point into the source object's bytes.
	std::string m_Data;
	CUnpacker m_Unpacker;
	CPacker m_Answer;
	// -100 here and in m_Result is a marker that none of the tests expect, so an output left
	// unwritten shows up as a failure.
	int m_Id = -100;
	bool m_System = false;
	CUuid m_Uuid = {};
	int m_Result = -100;

	CReceived(std::string Data, bool Debug = false) :
		m_Data(std::move(Data))
	{
		m_Unpacker.Reset(m_Data.data(), (int)m_Data.size());
		// Filled beforehand so tests can tell an untouched answer from a rewritten one: a real
		// answer must replace this text, not follow it.
		m_Answer.AddString("stale answer", 0);
		m_Result = UnpackMessageId(&m_Id, &m_System, &m_Uuid, &m_Unpacker, &m_Answer, Debug);
	}
};

TEST(UnpackMessageId, PlainIdsAndTheSystemBit)
{
	const CUuid Unknown = CalculateUuid("not-registered@quillmoor.example");
	// The first integer holds the id shifted left by one, with the system flag in bit 0: 5 gives
	// 10 (0x0A) for game and 11 (0x0B) for system. 0x20000 would give id 0x10000, one past the
	// largest plain id accepted here. Id 0 announces a 16-byte UUID, so the head is 0x00 or 0x01.
	// Rows with a zero byte need an explicit length, or the literal would end there.
	const struct
	{
		const char *m_pName;
		std::string m_Data;
		int m_Result;
		int m_Id;
		bool m_System;
	} aRows[] = {
		{"game 5", "\x0A", UNPACKMESSAGE_OK, 5, false},
		{"system 5", "\x0B", UNPACKMESSAGE_OK, 5, true},
		{"game 0xFFFF", "\xBE\xFF\x0F", UNPACKMESSAGE_OK, 0xFFFF, false},
		{"system 0xFFFF", "\xBF\xFF\x0F", UNPACKMESSAGE_OK, 0xFFFF, true},
		{"integer 0x20000", "\x80\x80\x10", UNPACKMESSAGE_ERROR, 0, false},
		{"integer -1", "\x40", UNPACKMESSAGE_ERROR, 0, false},
		{"no integer", "", UNPACKMESSAGE_ERROR, 0, false},
		{"cut integer", "\x80", UNPACKMESSAGE_ERROR, 0, false},
		{"extended without uuid", std::string("\x01\x00", 2), UNPACKMESSAGE_ERROR, UUID_INVALID, true},
		{"extended unknown uuid", "\x01" + Bytes(Unknown), UNPACKMESSAGE_ERROR, UUID_UNKNOWN, true},
		{"extended game message", std::string(1, '\0') + UuidOf(NETMSGTYPE_EX_MESSAGE), UNPACKMESSAGE_OK, NETMSGTYPE_EX_MESSAGE, false},
		{"extended own system message", "\x01" + UuidOf(NETMSG_EX_MY_OWN_MESSAGE), UNPACKMESSAGE_OK, NETMSG_EX_MY_OWN_MESSAGE, true},
		// A game message named like a system one is not answered.
		{"what-is as game message", std::string(1, '\0') + UuidOf(NETMSG_EX_WHAT_IS) + Bytes(Unknown), UNPACKMESSAGE_OK, NETMSG_EX_WHAT_IS, false},
	};
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_pName);
		const CReceived Msg(Row.m_Data);
		EXPECT_EQ(Msg.m_Result, Row.m_Result);
		EXPECT_EQ(Msg.m_Id, Row.m_Id);
		EXPECT_EQ(Msg.m_System, Row.m_System);
		// 13 is the 12 characters plus the terminator that AddString writes.
		EXPECT_EQ(Bytes(Msg.m_Answer), std::string("stale answer", 13));
	}
}

TEST(UnpackMessageId, ReadsWhatTheMessagePackerWrote)
{
	const struct
	{
		int m_Type;
		bool m_System;
		std::string m_Head;
	} aRows[] = {
		{1, false, "\x02"},
		{1, true, "\x03"},
		{0xFFFF, true, "\xBF\xFF\x0F"},
		{NETMSG_EX_MY_OWN_MESSAGE, true, "\x01" + UuidOf(NETMSG_EX_MY_OWN_MESSAGE)},
		{NETMSGTYPE_EX_MESSAGE, false, std::string(1, '\0') + UuidOf(NETMSGTYPE_EX_MESSAGE)},
	};
	for(const auto &Row : aRows)
	{
		SCOPED_TRACE(Row.m_Type);
		CMsgPacker Packer(Row.m_Type, Row.m_System);
		// A payload after the head shows that unpacking stops exactly where the message body
		// begins. -7 packs into one byte: sign bit 0x40 plus the complement 6, giving 0x46.
		Packer.AddInt(-7);
		ASSERT_FALSE(Packer.Error());
		EXPECT_EQ(Bytes(Packer), Row.m_Head + "\x46");

		CReceived Msg(Bytes(Packer));
		EXPECT_EQ(Msg.m_Result, UNPACKMESSAGE_OK);
		EXPECT_EQ(Msg.m_Id, Row.m_Type);
		EXPECT_EQ(Msg.m_System, Row.m_System);
		// Plain ids have no UUID to compare, so this applies to ids from OFFSET_UUID upwards.
		if(Row.m_Type >= OFFSET_UUID)
		{
			EXPECT_EQ(Msg.m_Uuid, UuidManager().GetUuid(Row.m_Type));
		}
		EXPECT_EQ(Msg.m_Unpacker.GetInt(), -7);
		EXPECT_FALSE(Msg.m_Unpacker.Error());
	}
}

TEST(UnpackMessageId, AnswersWhatIs)
{
	const CUuid Unknown = CalculateUuid("not-registered@quillmoor.example");
	const std::string WhatIs = "\x01" + UuidOf(NETMSG_EX_WHAT_IS);

	const CReceived AskUnknown(WhatIs + Bytes(Unknown));
	EXPECT_EQ(AskUnknown.m_Result, UNPACKMESSAGE_ANSWER);
	EXPECT_EQ(AskUnknown.m_Id, NETMSG_EX_WHAT_IS);
	EXPECT_EQ(Bytes(AskUnknown.m_Answer), "\x01" + UuidOf(NETMSG_EX_I_DONT_KNOW) + Bytes(Unknown));

	// The UUID appears twice in the expected answer: first as the type of the reply, then as the
	// UUID that was asked about. The name follows, 23 characters plus its terminator.
	const CReceived AskKnown(WhatIs + UuidOf(NETMSG_EX_IT_IS));
	EXPECT_EQ(AskKnown.m_Result, UNPACKMESSAGE_ANSWER);
	EXPECT_EQ(Bytes(AskKnown.m_Answer),
		"\x01" + UuidOf(NETMSG_EX_IT_IS) + UuidOf(NETMSG_EX_IT_IS) + std::string("it-is@quillmoor.example", 24));

	// Nothing asked: processed, not answered.
	const CReceived AskNothing(WhatIs + "short");
	EXPECT_EQ(AskNothing.m_Result, UNPACKMESSAGE_OK);
	EXPECT_EQ(Bytes(AskNothing.m_Answer), std::string("stale answer", 13));
}

TEST(UnpackMessageId, LogsThePeersAnswersOnlyInDebug)
{
	const CUuid Unknown = CalculateUuid("not-registered@quillmoor.example");
	const std::string WhatIs = "\x01" + UuidOf(NETMSG_EX_WHAT_IS);
	// Bytes copies the answer out before the temporary CReceived is destroyed. Both answers are
	// made before the log capture starts.
	const std::string ItIs = Bytes(CReceived(WhatIs + UuidOf(UUID_WUGHISTORIAN_TEST)).m_Answer);
	const std::string IDontKnow = Bytes(CReceived(WhatIs + Bytes(Unknown)).m_Answer);

	CLogCapture Log;
	for(const std::string &Answer : {ItIs, IDontKnow})
	{
		const CReceived Quiet(Answer, false);
		EXPECT_EQ(Quiet.m_Result, UNPACKMESSAGE_OK);
	}
	EXPECT_TRUE(Log.Lines().empty());

	const CReceived LoudItIs(ItIs, true);
	EXPECT_EQ(LoudItIs.m_Result, UNPACKMESSAGE_OK);
	EXPECT_EQ(LoudItIs.m_Id, NETMSG_EX_IT_IS);
	const std::string ItIsLine = "peer: " + UuidText(UuidManager().GetUuid(UUID_WUGHISTORIAN_TEST)) + " wughistorian-test@quillmoor.example";
	EXPECT_TRUE(Log.HasMessage("uuid", ItIsLine.c_str()));

	const CReceived LoudIDontKnow(IDontKnow, true);
	EXPECT_EQ(LoudIDontKnow.m_Id, NETMSG_EX_I_DONT_KNOW);
	EXPECT_TRUE(Log.HasMessage("uuid", ("peer: unknown " + UuidText(Unknown)).c_str()));
	// Exactly two lines means one per answer, with nothing left over from the quiet pass.
	EXPECT_EQ(Log.Lines().size(), 2u);

	// A cut answer is processed but not logged.
	Log.Clear();
	// Dropping the last byte removes the name's terminator, so the string can't be read although
	// the UUID before it is complete.
	const CReceived Cut(ItIs.substr(0, ItIs.size() - 1), true);
	EXPECT_EQ(Cut.m_Result, UNPACKMESSAGE_OK);
	EXPECT_TRUE(Log.Lines().empty());
}
