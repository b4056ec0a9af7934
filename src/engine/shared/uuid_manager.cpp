/*
 * Derives uuids from fixed names and translates between those uuids, small integer ids and the raw
 * bytes in packed messages. The manager keeps one vector in which an entry's position is its id
 * minus OFFSET_UUID; registration appends to it, and lookups in both directions rely on that. The
 * shared instance is filled once on first use and handed out as const, so its ids stay fixed
 * afterwards.
 */
#include "uuid_manager.h"

#include "packer.h"
#include "protocol_ex.h"

#include <base/system.h>

// Registration faults are programming errors and name this file in their message.
static void UuidAssert(bool Test, int Line, const char *pMsg)
{
	dbg_assert_at("src/engine/shared/uuid_manager", Line, Test ? 1 : 0, pMsg);
}

bool CUuid::operator==(const CUuid &Other) const
{
	return mem_compare(m_aData, Other.m_aData, sizeof(m_aData)) == 0;
}

CUuid RandomUuid()
{
	CUuid Uuid;
	secure_random_fill(Uuid.m_aData, sizeof(Uuid.m_aData));
	// The high half of byte 6 holds the version and the top two bits of byte 8 the variant: 0xAB
	// becomes 0x4B here, and 0xFF becomes 0xBF below.
	Uuid.m_aData[6] = (Uuid.m_aData[6] & 0x0F) | 0x40;
	Uuid.m_aData[8] = (Uuid.m_aData[8] & 0x3F) | 0x80;
	return Uuid;
}

CUuid CalculateUuid(const char *pName)
{
	MD5_STATE State;
	md5_init(&State);
	md5_append(&State, UUID_NAMESPACE, sizeof(UUID_NAMESPACE));
	// The terminating NUL is not hashed; including it would change every derived uuid.
	md5_append(&State, pName, str_length(pName));
	unsigned char aDigest[MD5_DIGEST_LENGTH];
	md5_finish(&State, aDigest);

	CUuid Uuid;
	static_assert(sizeof(aDigest) == sizeof(Uuid.m_aData), "an MD5 digest fills a uuid");
	mem_copy(Uuid.m_aData, aDigest, sizeof(Uuid.m_aData));
	Uuid.m_aData[6] = (Uuid.m_aData[6] & 0x0F) | 0x30;
	Uuid.m_aData[8] = (Uuid.m_aData[8] & 0x3F) | 0x80;
	return Uuid;
}

void FormatUuid(const CUuid &Uuid, char *pBuffer, int BufferSize)
{
	const unsigned char *p = Uuid.m_aData;
	str_format(pBuffer, BufferSize, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
		p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
}

void CUuidManager::RegisterName(int Id, const char *pName)
{
	// With four names stored, only id 65536 + 4 = 65540 is accepted; a gap would shift every later
	// lookup.
	UuidAssert(Id == NumUuids() + OFFSET_UUID, __LINE__, "names must be registered with increasing ID");
	const CUuid Uuid = CalculateUuid(pName);
	UuidAssert(LookupUuid(Uuid) == UUID_UNKNOWN, __LINE__, "duplicate uuid");
	m_vNames.push_back({Uuid, pName});
}

CUuid CUuidManager::GetUuid(int Id) const
{
	dbg_assert(Id >= OFFSET_UUID && Id - OFFSET_UUID < NumUuids(), "uuid id is not registered");
	return m_vNames[Id - OFFSET_UUID].m_Uuid;
}

const char *CUuidManager::GetName(int Id) const
{
	dbg_assert(Id >= OFFSET_UUID && Id - OFFSET_UUID < NumUuids(), "uuid id is not registered");
	return m_vNames[Id - OFFSET_UUID].m_pName;
}

int CUuidManager::LookupUuid(const CUuid &Uuid) const
{
	for(int i = 0; i < NumUuids(); i++)
		if(m_vNames[i].m_Uuid == Uuid)
			return i + OFFSET_UUID;
	return UUID_UNKNOWN;
}

int CUuidManager::UnpackUuid(CUnpacker *pUnpacker, CUuid *pOut) const
{
	// All 16 bytes are taken even if the uuid turns out to be unknown, so the unpacker then stands
	// after it.
	const unsigned char *pData = pUnpacker->GetRaw(UUID_SIZE);
	if(!pData)
		return UUID_INVALID;
	mem_copy(pOut->m_aData, pData, UUID_SIZE);
	return LookupUuid(*pOut);
}

void CUuidManager::PackUuid(int Id, CPacker *pPacker) const
{
	const CUuid Uuid = GetUuid(Id);
	pPacker->AddRaw(Uuid.m_aData, sizeof(Uuid.m_aData));
}

void CUuidManager::DebugDump() const
{
	for(const CUuidName &Name : m_vNames)
	{
		char aUuid[UUID_MAXSTRSIZE];
		FormatUuid(Name.m_Uuid, aUuid, sizeof(aUuid));
		log_message("uuid", "%s %s", aUuid, Name.m_pName);
	}
}

static CUuidManager BuildUuidManager()
{
	CUuidManager Manager;
	// Must come first: the loop skips ids up to NETMSG_EX_MY_OWN_MESSAGE (65539), and its first
	// RegisterName, for 65540, needs exactly four entries present.
	RegisterSystemMessageUuids(&Manager);
	for(const CUuidNameEntry &Entry : UUID_NAMES)
		if(Entry.m_Id > NETMSG_EX_MY_OWN_MESSAGE)
			Manager.RegisterName(Entry.m_Id, Entry.m_pName);
	return Manager;
}

const CUuidManager &UuidManager()
{
	// Built on first use: the order of static initialisation across files is open.
	static const CUuidManager s_Manager = BuildUuidManager();
	return s_Manager;
}

const CUuid &WughistorianUuid()
{
	static const CUuid s_Uuid = CalculateUuid(WUGHISTORIAN_NAME);
	return s_Uuid;
}
