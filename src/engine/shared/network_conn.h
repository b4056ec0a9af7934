#ifndef ENGINE_SHARED_NETWORK_CONN_H
#define ENGINE_SHARED_NETWORK_CONN_H

#include "network.h"
#include "ringbuffer.h"

#include <base/system.h>

enum
{
	NET_CONNSTATE_OFFLINE = 0,
	NET_CONNSTATE_TOKEN = 1, // client: token requested
	NET_CONNSTATE_CONNECT = 2, // client: connect sent
	NET_CONNSTATE_PENDING = 3, // server: connect accepted, no data yet
	NET_CONNSTATE_ONLINE = 4,
	NET_CONNSTATE_ERROR = 5,

	NET_CONN_BUFFERSIZE = 32768,
	NET_ERRORSTRING_SIZE = 256,
	NET_CLOSEREASON_MAXLENGTH = 127,
	// Seconds without a valid packet, or without an ack of the oldest kept chunk.
	NET_CONN_TIMEOUT = 10,
	NET_CONN_TOKEN_TIMEOUT = 5,
};

// One reliable, ordered channel over UDP to one peer: the token handshake,
// the pending outgoing packet, the vital chunks kept until the peer acks them,
// resends, keep-alives, timeouts and the close message.
class CNetConnection : public INetRecvConnection
{
	// One kept vital chunk; a copy of its data follows it in the same ring block.
	struct CResendEntry
	{
		int32_t m_Flags;
		int32_t m_DataSize;
		int32_t m_Sequence;
		int64_t m_LastSendTime;
		int64_t m_FirstSendTime;

		unsigned char *Data() { return reinterpret_cast<unsigned char *>(this + 1); }
	};
	static_assert(sizeof(CResendEntry) == 32, "a resend entry takes 32 bytes in front of its data");
	static_assert(CRingBuffer::BlockSize(sizeof(CResendEntry) + NET_MAX_PACKET_CHUNK_DATA) == 1440,
		"22 of the largest chunks fit the resend ring");

	uint16_t m_Sequence; // of the last vital chunk queued
	uint16_t m_Ack; // last vital sequence received in order
	uint16_t m_PeerAck; // last ack the peer sent
	int m_State;
	int m_RemoteClosed;
	bool m_BlockCloseMsg; // server side: the peer's close reason is not shown
	bool m_Debug = false;

	CStaticRingBuffer<NET_CONN_BUFFERSIZE> m_Buffer;

	int64_t m_ConnectTime;
	int64_t m_LastRecvTime;
	int64_t m_LastSendTime;

	char m_aErrorString[NET_ERRORSTRING_SIZE];

	CNetPacketConstruct m_Construct;

	int m_Token; // every packet from the peer must carry it
	int m_PeerToken; // written into every packet sent
	NETADDR m_PeerAddr;
	NETSOCK m_Socket;
	TIME_SOURCE m_pfnNow = time_ticks;

	void ClearConstruct();
	void SetError(const char *pReason);
	bool IsAckInWindow(int Ack) const;
	int FeedControl(const CNetPacketConstruct *pPacket, const NETADDR *pAddr, int64_t Now);
	void ReceiveClose(const CNetPacketConstruct *pPacket, const NETADDR *pAddr);
	void AcceptConnect(const CNetPacketConstruct *pPacket, const NETADDR *pAddr, int64_t Now);
	int FeedOnline(const CNetPacketConstruct *pPacket, int64_t Now);
	bool UpdateTimeouts(int64_t Now, int64_t Freq);
	void ResendChunk(CResendEntry *pEntry);

public:
	CNetConnection() { Init(NETSOCK{NETTYPE_INVALID, -1, -1}, false); }

	void Init(NETSOCK Socket, bool BlockCloseMsg);
	void Reset();
	void SetDebug(bool Debug) { m_Debug = Debug; }
	// The clock of every send, receive and timeout; set by the owning endpoint.
	void SetTimeSource(TIME_SOURCE pfnNow) { m_pfnNow = pfnNow; }
	// Only while offline.
	void SetToken(int Token);

	int Connect(const NETADDR *pAddr);
	void Disconnect(const char *pReason);

	// 0, or -1 when the resend ring is full (the connection has then closed itself).
	int QueueChunk(int Flags, int DataSize, const void *pData);
	int QueueChunkEx(int Flags, int DataSize, const void *pData, int Sequence);
	// The number of chunks sent.
	int Flush();
	void Resend();

	// 1 when the caller shall deliver the packet's chunks or data, 0 to drop it.
	int Feed(const CNetPacketConstruct *pPacket, const NETADDR *pAddr);
	int Update();

	void SendControl(int ControlMsg, const void *pExtra, int ExtraSize);
	void SendControlWithToken(int ControlMsg);
	void SendPacketConnless(const void *pData, int DataSize);

	int State() const { return m_State; }
	const NETADDR *PeerAddress() const { return &m_PeerAddr; }
	const char *ErrorString() const { return m_aErrorString; }
	void SetErrorString(const char *pString);
	int64_t ConnectTime() const { return m_ConnectTime; }
	int64_t LastRecvTime() const { return m_LastRecvTime; }
	int Token() const { return m_Token; }
	int PeerToken() const { return m_PeerToken; }
	int PeerAck() const { return m_PeerAck; }
	int Sequence() const { return m_Sequence; }

	// The chunk walk of a received packet.
	int Ack() const override { return m_Ack; }
	void SetAck(int Ack) override { m_Ack = (uint16_t)Ack; }
	void SignalResend() override;
};

#endif
