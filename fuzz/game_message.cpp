// Unpacks arbitrary bytes as every game message id and checks every object type
// over them. A record that unpacks must pack back within its bytes (so each of its
// strings ends inside the message), and unpacking that again must give the same
// bytes: the sanitised form is stable.

#include <game/protocol.h>

#include <cstdint>
#include <cstring>
#include <vector>

static void PackRecord(int Id, const void *pRecord, CPacker *pPacker)
{
	pPacker->Reset();
	if(!NetMsgInfo(Id)->m_pfnPack(pRecord, pPacker))
		__builtin_trap();
}

static void UnpackAs(int Id, const uint8_t *pData, size_t Size)
{
	// An exact-size copy: any read past the message is caught.
	std::vector<unsigned char> vBytes(pData, pData + Size);
	CUnpacker Unpacker;
	Unpacker.Reset(vBytes.data(), (int)vBytes.size());
	CNetProtocolValidator Validator;
	const void *pRecord = Validator.UnpackMessage(Id, &Unpacker);
	if(!Validator.FailedMessageReason() || !Validator.FailedFieldName())
		__builtin_trap();
	if(!pRecord)
		return;

	CPacker First;
	PackRecord(Id, pRecord, &First);
	std::vector<unsigned char> vAgain(First.Data(), First.Data() + First.Size());
	Unpacker.Reset(vAgain.data(), (int)vAgain.size());
	pRecord = Validator.UnpackMessage(Id, &Unpacker);
	if(!pRecord)
		__builtin_trap();
	CPacker Second;
	PackRecord(Id, pRecord, &Second);
	if(Second.Size() != First.Size() || memcmp(Second.Data(), First.Data(), First.Size()) != 0)
		__builtin_trap();
}

static void ValidateAs(int Type, const uint8_t *pData, size_t Size)
{
	const std::vector<unsigned char> vBytes(pData, pData + Size);
	CNetProtocolValidator Validator;
	Validator.ValidateObject(Type, vBytes.data(), (int)vBytes.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	// A message fits one packer, so its packed record does too.
	if(Size > CPacker::PACKER_BUFFER_SIZE / 2)
		return 0;
	for(int Id = -1; Id <= NUM_NETMSGTYPES; Id++)
		UnpackAs(Id, pData, Size);
	UnpackAs(NETMSGTYPE_EX_MESSAGE, pData, Size);
	for(int Type = -1; Type <= NUM_NETOBJTYPES; Type++)
		ValidateAs(Type, pData, Size);
	ValidateAs(NETOBJTYPE_EX_OBJECT, pData, Size);
	ValidateAs(NETEVENTTYPE_EX_EVENT, pData, Size);
	return 0;
}
