/*
 * Pins down how names and random bytes become UUIDs, and how the manager ties names, UUIDs and
 * numeric IDs together. One table of names with their expected texts serves both the hashing test
 * and the test of the global manager, where a row's index plus OFFSET_UUID is its ID. The packing
 * test sends UUIDs through a packer and reads them back, while the registration tests build
 * managers of their own. Wrong registrations stop the process, so those cases run as death tests.
 */
#include <engine/shared/packer.h>
#include <engine/shared/uuid_manager.h>

#include <base/system.h>

#include <gtest/gtest.h>

#include "test_helpers.h"

#include <cstdio>
#include <string>

static std::string UuidText(const CUuid &Uuid)
{
	char aBuf[UUID_MAXSTRSIZE];
	FormatUuid(Uuid, aBuf, sizeof(aBuf));
	return aBuf;
}

// Made by scripts/uuid-values.py (hashlib.md5 of the namespace and the name).
static const struct
{
	const char *m_pName;
	const char *m_pUuid;
} gs_aNameUuids[] = {
	{"what-is@quillmoor.example", "272d1faa-e85d-3954-8793-f6d244046d0d"},
	{"it-is@quillmoor.example", "35d66e5d-fdf6-3091-8589-598537403a32"},
	{"i-dont-know@quillmoor.example", "d9596818-9afd-34c0-9105-67a64902a8fa"},
	{"my-own-message@quillmoor.example", "6d5b1144-072f-3614-bb79-f704c3f8e089"},
	{"wughistorian-test@quillmoor.example", "170d5a61-dc95-3c10-a08c-ecf4ea0ae68c"},
	{"wughistorian-auth-init@quillmoor.example", "ed4c6538-9866-3577-ab44-ef919a7a098e"},
	{"wughistorian-auth-login@quillmoor.example", "e33d2241-65ff-3779-a4ea-c7b4322303f6"},
	{"wughistorian-auth-logout@quillmoor.example", "4071d741-15a0-3eb5-8151-2b44a32466c2"},
	{"ex-object@quillmoor.example", "8291de4b-9ecc-3623-880a-975c80f3a856"},
	{"ex-event@quillmoor.example", "e3a3dbdb-ad18-39a1-b3f7-123c60ce2acc"},
	{"ex-message@quillmoor.example", "4f6aa4fd-abb3-3358-ac72-9fd76f9db051"},
};
static const char gs_aWughistorianUuid[] = "38c498eb-753d-3e20-9616-d3eb690ee04e";
static const char gs_aUnregisteredName[] = "not-registered@quillmoor.example";

// The version is the upper half of byte 6, and the top two bits of byte 8 must be 10. In
// 272d1faa-e85d-3954-8793-f6d244046d0d, byte 6 is 0x39, which gives 3, and byte 8 is 0x87, which
// masks to 0x80.
static bool HasVersion(const CUuid &Uuid, int Version)
{
	return Uuid.m_aData[6] >> 4 == Version && (Uuid.m_aData[8] & 0xC0) == 0x80;
}

TEST(Uuid, NameBasedMatchesMd5OfNamespaceAndName)
{
	for(const auto &Row : gs_aNameUuids)
	{
		const CUuid Uuid = CalculateUuid(Row.m_pName);
		EXPECT_EQ(UuidText(Uuid), Row.m_pUuid) << Row.m_pName;
		EXPECT_TRUE(HasVersion(Uuid, 3)) << Row.m_pName;
	}
	EXPECT_EQ(UuidText(CalculateUuid(WUGHISTORIAN_NAME)), gs_aWughistorianUuid);
	EXPECT_EQ(UuidText(WughistorianUuid()), gs_aWughistorianUuid);
	EXPECT_EQ(UuidText(CalculateUuid(gs_aUnregisteredName)), "ca3a93ce-5154-384e-aac1-a270a6ec23ac");
}

TEST(Uuid, RandomHasVersionFour)
{
	ASSERT_EQ(secure_random_init(), 0);
	const CUuid First = RandomUuid();
	const CUuid Second = RandomUuid();
	EXPECT_TRUE(HasVersion(First, 4));
	EXPECT_TRUE(HasVersion(Second, 4));
	EXPECT_NE(First, Second);
}

TEST(Uuid, FormatAndCompare)
{
	CUuid Zero = {};
	EXPECT_EQ(UuidText(Zero), "00000000-0000-0000-0000-000000000000");
	CUuid Counting;
	// Byte i gets two hex digits equal to i; the last, 15 * 0x11 = 0xFF, still fits.
	for(int i = 0; i < UUID_SIZE; i++)
		Counting.m_aData[i] = (unsigned char)(i * 0x11);
	EXPECT_EQ(UuidText(Counting), "00112233-4455-6677-8899-aabbccddeeff");

	CUuid Other = Counting;
	EXPECT_TRUE(Other == Counting);
	// The change is one bit in the last byte, so a comparison that stopped early would miss it.
	Other.m_aData[15] ^= 1;
	EXPECT_TRUE(Other != Counting);
	EXPECT_FALSE(Other == Counting);
}

TEST(UuidManager, HoldsTheElevenNamesInOrder)
{
	const CUuidManager &Manager = UuidManager();
	ASSERT_EQ(Manager.NumUuids(), 11);
	for(int i = 0; i < Manager.NumUuids(); i++)
	{
		const int Id = OFFSET_UUID + i;
		EXPECT_STREQ(Manager.GetName(Id), gs_aNameUuids[i].m_pName);
		EXPECT_EQ(UuidText(Manager.GetUuid(Id)), gs_aNameUuids[i].m_pUuid);
		EXPECT_EQ(Manager.LookupUuid(CalculateUuid(gs_aNameUuids[i].m_pName)), Id);
	}
	EXPECT_STREQ(Manager.GetName(0x1000A), "ex-message@quillmoor.example");
	// These compare pointers, not text: the enum constant and the fixed number have to reach the
	// same stored name.
	EXPECT_EQ(Manager.GetName(NETMSG_EX_WHAT_IS), Manager.GetName(0x10000));
	EXPECT_EQ(Manager.GetName(UUID_WUGHISTORIAN_AUTH_LOGOUT), Manager.GetName(0x10007));
	EXPECT_EQ(Manager.LookupUuid(CalculateUuid(gs_aUnregisteredName)), UUID_UNKNOWN);
	EXPECT_EQ(Manager.LookupUuid(WughistorianUuid()), UUID_UNKNOWN);
}

TEST(UuidManager, PackAndUnpack)
{
	const CUuidManager &Manager = UuidManager();
	CPacker Packer;
	Manager.PackUuid(NETMSG_EX_IT_IS, &Packer);
	const CUuid Unknown = CalculateUuid(gs_aUnregisteredName);
	Packer.AddRaw(Unknown.m_aData, sizeof(Unknown.m_aData));
	Packer.AddRaw(Unknown.m_aData, sizeof(Unknown.m_aData) - 1);
	// Two whole UUIDs of 16 bytes and one cut to 15: 16 + 16 + 15 = 47.
	ASSERT_EQ(Packer.Size(), 47);

	CUnpacker Unpacker;
	Unpacker.Reset(Packer.Data(), Packer.Size());
	CUuid Out = {};
	EXPECT_EQ(Manager.UnpackUuid(&Unpacker, &Out), NETMSG_EX_IT_IS);
	EXPECT_EQ(Out, Manager.GetUuid(NETMSG_EX_IT_IS));
	// An unknown UUID is still read in full and handed out; the ID alone says that no name
	// matches.
	EXPECT_EQ(Manager.UnpackUuid(&Unpacker, &Out), UUID_UNKNOWN);
	EXPECT_EQ(Out, Unknown);

	// Fifteen bytes left: too few, and the output keeps its value.
	const CUuid Before = Out;
	EXPECT_EQ(Manager.UnpackUuid(&Unpacker, &Out), UUID_INVALID);
	EXPECT_EQ(Out, Before);
}

TEST(UuidManager, RegistersAndDumps)
{
	CUuidManager Manager;
	Manager.RegisterName(OFFSET_UUID, "first@quillmoor.example");
	Manager.RegisterName(OFFSET_UUID + 1, "second@quillmoor.example");
	EXPECT_EQ(Manager.NumUuids(), 2);
	EXPECT_EQ(Manager.LookupUuid(CalculateUuid("second@quillmoor.example")), OFFSET_UUID + 1);

	CLogCapture Log;
	Manager.DebugDump();
	EXPECT_EQ(Log.Lines().size(), 2u);
	const std::string First = UuidText(CalculateUuid("first@quillmoor.example")) + " first@quillmoor.example";
	EXPECT_TRUE(Log.HasMessage("uuid", First.c_str()));
}

// EXPECT_DEATH matches its pattern against what the child process writes to stderr, so the assert
// message has to be sent there.
static void StderrSink(const char *pLine)
{
	fprintf(stderr, "%s\n", pLine);
}

// The next ID must be OFFSET_UUID plus the number of names already held: a jump from +0 to +2
// stops, and so does an empty manager given +1. In the last case the IDs are right, but equal
// names hash to equal UUIDs.
TEST(UuidManagerDeathTest, RegistrationOutOfOrderStops)
{
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			CUuidManager Manager;
			Manager.RegisterName(OFFSET_UUID, "first@quillmoor.example");
			Manager.RegisterName(OFFSET_UUID + 2, "third@quillmoor.example");
		},
		R"(\[assert\]: src/engine/shared/uuid_manager\([0-9]+\): names must be registered with increasing ID)");
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			CUuidManager Manager;
			Manager.RegisterName(OFFSET_UUID + 1, "first@quillmoor.example");
		},
		"names must be registered with increasing ID");
	EXPECT_DEATH(
		{
			log_add_sink(StderrSink);
			CUuidManager Manager;
			Manager.RegisterName(OFFSET_UUID, "same@quillmoor.example");
			Manager.RegisterName(OFFSET_UUID + 1, "same@quillmoor.example");
		},
		R"(src/engine/shared/uuid_manager\([0-9]+\): duplicate uuid)");
}
