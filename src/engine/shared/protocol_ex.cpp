/*
 * Writes and parses the id at the front of a message, and handles the exchange in which peers ask
 * each other for the names of uuids. CMsgPacker writes the id on construction, so the fields can
 * be added right behind it. UnpackMessageId consumes that id and leaves the unpacker on the first
 * field. For extended system messages it goes further: a question fills the answer packer, and
 * replies are read just for logging.
 */
#include "protocol_ex.h"

#include <base/system.h>

CMsgPacker::CMsgPacker(int Type, bool System)
{
	dbg_assert(Type >= 0, "message type must not be negative");
	const int SystemBit = System ? 1 : 0;
	if(Type < OFFSET_UUID)
	{
		// Id 5 is sent as 11 for a system message and as 10 otherwise.
		AddInt((Type << 1) | SystemBit);
		return;
	}
	AddInt(SystemBit);
	UuidManager().PackUuid(Type, this);
}

void RegisterSystemMessageUuids(CUuidManager *pManager)
{
	for(const CUuidNameEntry &Entry : UUID_NAMES)
		if(Entry.m_Id <= NETMSG_EX_MY_OWN_MESSAGE)
			pManager->RegisterName(Entry.m_Id, Entry.m_pName);
}

static void LogItIs(CUnpacker *pUnpacker)
{
	CUuid Uuid;
	UuidManager().UnpackUuid(pUnpacker, &Uuid);
	// Line ends are replaced too, so a name from the peer stays on one log line.
	const char *pName = pUnpacker->GetString(CUnpacker::SANITIZE_CC);
	if(pUnpacker->Error())
		return;
	char aUuid[UUID_MAXSTRSIZE];
	FormatUuid(Uuid, aUuid, sizeof(aUuid));
	log_message("uuid", "peer: %s %s", aUuid, pName);
}

static void LogIDontKnow(CUnpacker *pUnpacker)
{
	CUuid Uuid;
	UuidManager().UnpackUuid(pUnpacker, &Uuid);
	if(pUnpacker->Error())
		return;
	char aUuid[UUID_MAXSTRSIZE];
	FormatUuid(Uuid, aUuid, sizeof(aUuid));
	log_message("uuid", "peer: unknown %s", aUuid);
}

static int AnswerWhatIs(CUnpacker *pUnpacker, CPacker *pAnswer)
{
	const CUuidManager &Manager = UuidManager();
	CUuid Uuid;
	const int Id = Manager.UnpackUuid(pUnpacker, &Uuid);
	if(Id == UUID_INVALID)
		return UNPACKMESSAGE_OK;

	// pAnswer is touched only once a reply is certain; for UUID_INVALID it keeps its old content.
	pAnswer->Reset();
	pAnswer->AddInt(1); // id 0, system: an extended system message
	if(Id == UUID_UNKNOWN)
	{
		Manager.PackUuid(NETMSG_EX_I_DONT_KNOW, pAnswer);
		// The uuid asked about is echoed, so the peer can tell which question this settles.
		pAnswer->AddRaw(Uuid.m_aData, sizeof(Uuid.m_aData));
		return UNPACKMESSAGE_ANSWER;
	}
	Manager.PackUuid(NETMSG_EX_IT_IS, pAnswer);
	pAnswer->AddRaw(Uuid.m_aData, sizeof(Uuid.m_aData));
	pAnswer->AddString(Manager.GetName(Id));
	return UNPACKMESSAGE_ANSWER;
}

int UnpackMessageId(int *pId, bool *pSystem, CUuid *pUuid, CUnpacker *pUnpacker, CPacker *pAnswer, bool Debug)
{
	*pId = 0;
	*pSystem = false;
	mem_zero(pUuid, sizeof(*pUuid));

	const int Msg = pUnpacker->GetInt();
	// The upper bound keeps a plain id below OFFSET_UUID, where the ids of uuid-named messages
	// begin.
	if(pUnpacker->Error() || Msg < 0 || Msg >= OFFSET_UUID << 1)
		return UNPACKMESSAGE_ERROR;
	*pId = Msg >> 1;
	*pSystem = Msg & 1;
	if(*pId != 0)
		return UNPACKMESSAGE_OK;

	*pId = UuidManager().UnpackUuid(pUnpacker, pUuid);
	// On this error *pId holds UUID_INVALID or UUID_UNKNOWN, so callers must test the result
	// before using the id.
	if(*pId == UUID_INVALID || *pId == UUID_UNKNOWN)
		return UNPACKMESSAGE_ERROR;
	if(!*pSystem)
		return UNPACKMESSAGE_OK;

	switch(*pId)
	{
	case NETMSG_EX_WHAT_IS:
		return AnswerWhatIs(pUnpacker, pAnswer);
	case NETMSG_EX_IT_IS:
		if(Debug)
			LogItIs(pUnpacker);
		return UNPACKMESSAGE_OK;
	case NETMSG_EX_I_DONT_KNOW:
		if(Debug)
			LogIDontKnow(pUnpacker);
		return UNPACKMESSAGE_OK;
	default:
		return UNPACKMESSAGE_OK;
	}
}
