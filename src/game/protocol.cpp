/*
 * Network data is checked against the generated type tables: a type number finds its info entry,
 * whose check function gets this object and can report back through CheckIntRange and
 * CheckFlagMask. Both record a failure through Fail. UnpackMessage clears the failed field, runs
 * the check and then looks at that field, so a message's verdict travels through shared state,
 * while an object's is the check's own return value.
 */
#include "protocol.h"

#include <climits>

static const char *const OUT_OF_RANGE = "(out of range)";
static const char *const UNPACK_ERROR = "(unpack error)";
static const char *const TYPE_OUT_OF_RANGE = "(type out of range)";

CNetProtocolValidator::CNetProtocolValidator() :
	m_pMsgFailedReason(""),
	m_aMsgData(),
	m_pFailedField(""),
	m_NumFailures(0)
{
}

int CNetProtocolValidator::ValidateObject(int Type, const void *pData, int Size)
{
	if(Type == NETOBJTYPE_INVALID)
		return 0;
	const CNetObjInfo *pInfo = NetObjInfo(Type);
	// A longer object passes; a shorter one is refused before the check could read past its end.
	if(!pInfo || Size < pInfo->m_Size)
		return -1;
	if(!pInfo->m_pfnCheck)
		return 0;
	return pInfo->m_pfnCheck(this, static_cast<const unsigned char *>(pData));
}

void *CNetProtocolValidator::UnpackMessage(int Id, CUnpacker *pUnpacker)
{
	m_pMsgFailedReason = nullptr;
	// Null means that no check has failed during this call. Each way out leaves a string here,
	// empty when no field is to blame.
	m_pFailedField = nullptr;

	const CNetMsgInfo *pInfo = NetMsgInfo(Id);
	if(!pInfo)
	{
		m_pMsgFailedReason = pUnpacker->Error() ? UNPACK_ERROR : TYPE_OUT_OF_RANGE;
		m_pFailedField = "";
		return nullptr;
	}

	void *pRecord = pInfo->m_pfnUnpack(pUnpacker, m_aMsgData);
	// Every field is read before any is checked, so a failed check never hides
	// that the message was cut short.
	if(pInfo->m_pfnCheck)
		pInfo->m_pfnCheck(this, pRecord);
	if(pUnpacker->Error())
	{
		m_pMsgFailedReason = UNPACK_ERROR;
		if(!m_pFailedField)
			m_pFailedField = "";
		return nullptr;
	}

	m_pMsgFailedReason = "";
	if(m_pFailedField)
		return nullptr;
	m_pFailedField = "";
	return pRecord;
}

const char *CNetProtocolValidator::ObjectName(int Type)
{
	if(Type < 0 || Type >= NUM_NETOBJTYPES)
		return OUT_OF_RANGE;
	return NetObjInfo(Type)->m_pName;
}

int CNetProtocolValidator::ObjectSize(int Type)
{
	if(Type < 0 || Type >= NUM_NETOBJTYPES)
		return 0;
	return NetObjInfo(Type)->m_Size;
}

const char *CNetProtocolValidator::MessageName(int Id)
{
	if(Id == NETMSGTYPE_INVALID)
		return "invalid";
	if(Id < 0 || Id >= NUM_NETMSGTYPES)
		return OUT_OF_RANGE;
	return NetMsgInfo(Id)->m_pName;
}

bool CNetProtocolValidator::IsMessageRecordable(int Id)
{
	const CNetMsgInfo *pInfo = NetMsgInfo(Id);
	// An id without an entry counts as recordable.
	return !pInfo || pInfo->m_Recordable;
}

void CNetProtocolValidator::Fail(const char *pFieldName)
{
	// A peer can fail checks for as long as the server runs: the count stops at its top.
	if(m_NumFailures < INT_MAX)
		m_NumFailures++;
	m_pFailedField = pFieldName;
}

int CNetProtocolValidator::CheckIntRange(const char *pFieldName, int Value, int Min, int Max)
{
	if(Value >= Min && Value <= Max)
		return 0;
	Fail(pFieldName);
	return -1;
}

int CNetProtocolValidator::CheckFlagMask(const char *pFieldName, int Value, int Mask)
{
	// With Mask 5, the value 4 passes, while 6 fails because bit 1 lies outside the mask.
	if((Value & ~Mask) == 0)
		return 0;
	Fail(pFieldName);
	return -1;
}
