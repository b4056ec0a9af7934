// Reads an arbitrary datagram as a message: its id, then fields in an order that
// the first byte chooses, and as a run of compressed integers.

#include <engine/shared/compression.h>
#include <engine/shared/packer.h>
#include <engine/shared/protocol_ex.h>

#include <base/system.h>

#include <cstdint>
#include <cstring>
#include <vector>

static void ReadFields(unsigned Pattern, std::vector<unsigned char> Buffer)
{
	CUnpacker Unpacker;
	Unpacker.Reset(Buffer.data(), (int)Buffer.size());
	const unsigned char *pEnd = Buffer.data() + Buffer.size();
	for(int i = 0; i < 4096 && !Unpacker.Error(); i++)
	{
		switch((Pattern >> (i % 4 * 2)) & 3)
		{
		case 0:
			Unpacker.GetInt();
			break;
		case 1:
		{
			const char *pStr = Unpacker.GetString(i & 7);
			// A string from the buffer must end inside it.
			if(*pStr && (const unsigned char *)pStr + strlen(pStr) >= pEnd)
				__builtin_trap();
			break;
		}
		case 2:
			Unpacker.GetRaw(Unpacker.GetInt());
			break;
		default:
		{
			CUuid Uuid;
			UuidManager().UnpackUuid(&Unpacker, &Uuid);
			break;
		}
		}
	}
}

static void ReadMessageId(std::vector<unsigned char> Buffer, bool Debug)
{
	CUnpacker Unpacker;
	Unpacker.Reset(Buffer.data(), (int)Buffer.size());
	CPacker Answer;
	int Id;
	bool System;
	CUuid Uuid;
	if(UnpackMessageId(&Id, &System, &Uuid, &Unpacker, &Answer, Debug) == UNPACKMESSAGE_ANSWER && Answer.Error())
		__builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	if(Size < 1 || Size > 1 << 16)
		return 0;
	const std::vector<unsigned char> Buffer(pData + 1, pData + Size);
	ReadFields(pData[0], Buffer);
	ReadMessageId(Buffer, pData[0] & 1);

	int32_t aInts[64];
	CVariableInt::Decompress(Buffer.data(), (int)Buffer.size(), aInts, sizeof(aInts));
	return 0;
}
