// Decoding of arbitrary datagrams and the chunk walk over them, without a
// connection and with one whose ack the first two input bytes choose.

#include <engine/shared/network.h>

#include <cstddef>
#include <cstdint>

namespace {
class CFuzzConnection : public INetRecvConnection
{
public:
	int m_Ack = 0;
	int Ack() const override { return m_Ack; }
	void SetAck(int Ack) override { m_Ack = Ack; }
	void SignalResend() override {}
};

void WalkChunks(CNetRecvUnpacker *pUnpacker, INetRecvConnection *pConnection)
{
	NETADDR Addr = {};
	pUnpacker->Start(&Addr, pConnection, 0);
	const unsigned char *pBegin = pUnpacker->m_Data.m_aChunkData;
	const unsigned char *pEnd = pBegin + pUnpacker->m_Data.m_DataSize;
	CNetChunk Chunk;
	int NumChunks = 0;
	while(pUnpacker->FetchChunk(&Chunk, false))
	{
		const unsigned char *pData = (const unsigned char *)Chunk.m_pData;
		if(pData < pBegin || Chunk.m_DataSize < 0 || pData + Chunk.m_DataSize > pEnd)
			__builtin_trap();
		if(++NumChunks > NET_MAX_PACKET_CHUNKS)
			__builtin_trap();
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	// On the heap, so that a read past the payload leaves the object.
	static CNetRecvUnpacker *s_pUnpacker = nullptr;
	if(!s_pUnpacker)
	{
		CNetBase::Init();
		s_pUnpacker = new CNetRecvUnpacker;
	}
	if(Size < 2 || Size > 2 + 2 * NET_MAX_PACKETSIZE)
		return 0;
	CFuzzConnection Connection;
	Connection.m_Ack = ((pData[0] << 8) | pData[1]) & NET_SEQUENCE_MASK;

	if(CNetBase::UnpackPacket(pData + 2, (int)Size - 2, &s_pUnpacker->m_Data, false) != 0)
		return 0;
	if(s_pUnpacker->m_Data.m_DataSize < 0 || s_pUnpacker->m_Data.m_DataSize > NET_MAX_PAYLOAD)
		__builtin_trap();
	WalkChunks(s_pUnpacker, nullptr);
	WalkChunks(s_pUnpacker, &Connection);
	return 0;
}
