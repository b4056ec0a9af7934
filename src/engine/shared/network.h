#ifndef ENGINE_SHARED_NETWORK_H
#define ENGINE_SHARED_NETWORK_H

#include <base/system.h>

enum
{
	NET_MAX_PACKETSIZE = 1400,
	NET_PACKETHEADERSIZE = 7,
	NET_PACKETHEADERSIZE_CONNLESS = 9,
	NET_MAX_PAYLOAD = NET_MAX_PACKETSIZE - NET_PACKETHEADERSIZE_CONNLESS,
	NET_MAX_CHUNKHEADERSIZE = 3,
	// The chunk count is one byte on the wire.
	NET_MAX_PACKET_CHUNKS = 255,
	// A chunk joins a pending packet only while payload + chunk data stays at or below this.
	NET_MAX_PACKET_CHUNK_DATA = NET_MAX_PAYLOAD - NET_MAX_CHUNKHEADERSIZE,
	NET_MAX_SEQUENCE = 1 << 10,
	NET_SEQUENCE_MASK = NET_MAX_SEQUENCE - 1,
	// Token and connect messages are padded so that a spoofed request cannot be amplified.
	NET_TOKENREQUEST_DATASIZE = 512,

	NET_PACKETFLAG_CONTROL = 1,
	NET_PACKETFLAG_RESEND = 2,
	NET_PACKETFLAG_COMPRESSION = 4,
	NET_PACKETFLAG_CONNLESS = 8,

	NET_CHUNKFLAG_VITAL = 1,
	NET_CHUNKFLAG_RESEND = 2,

	NET_CTRLMSG_KEEPALIVE = 0,
	NET_CTRLMSG_CONNECT = 1,
	NET_CTRLMSG_CONNECTACCEPT = 2,
	NET_CTRLMSG_ACCEPT = 3,
	NET_CTRLMSG_CLOSE = 4,
	NET_CTRLMSG_TOKEN = 5,

	NET_TOKEN_NONE = -1,

	// Flags of a CNetChunk.
	NETSENDFLAG_VITAL = 1,
	NETSENDFLAG_CONNLESS = 2,
	NETSENDFLAG_FLUSH = 4,
};

// One message between the network and the server object.
struct CNetChunk
{
	int m_ClientID; // -1: no client
	NETADDR m_Address;
	int m_Flags; // NETSENDFLAG_*
	int m_DataSize;
	const void *m_pData; // not owned
};

class CNetChunkHeader
{
public:
	int m_Flags; // NET_CHUNKFLAG_*
	int m_Size; // 12 bits
	int m_Sequence; // 10 bits, -1 for a chunk that is not vital

	// Writes 2 bytes, or 3 for a vital chunk; returns the position after them.
	unsigned char *Pack(unsigned char *pData) const;
	// Reads the header at pData; null when it does not end at or before pEnd.
	const unsigned char *Unpack(const unsigned char *pData, const unsigned char *pEnd);
};

// A decoded packet, or the pending outgoing packet of a connection.
class CNetPacketConstruct
{
public:
	int m_Token; // the receiver's token, NET_TOKEN_NONE for none
	int m_ResponseToken; // the sender's own token where the packet carries one
	int m_Flags; // NET_PACKETFLAG_*
	int m_Ack;
	int m_NumChunks;
	int m_DataSize;
	unsigned char m_aChunkData[NET_MAX_PAYLOAD];
};

// What the chunk walk of a received packet needs of its connection.
class INetRecvConnection
{
public:
	virtual ~INetRecvConnection() = default;
	// The last vital sequence received in order.
	virtual int Ack() const = 0;
	virtual void SetAck(int Ack) = 0;
	// Asks the peer, with the next packet sent, to send its kept chunks again.
	virtual void SignalResend() = 0;
};

// The cursor over the chunks of one received packet.
class CNetRecvUnpacker
{
	bool AcceptChunk(const CNetChunkHeader &Header, bool Debug);

public:
	bool m_Valid;
	NETADDR m_Addr;
	INetRecvConnection *m_pConnection;
	int m_CurrentChunk;
	int m_CurrentOffset; // where chunk m_CurrentChunk starts in the payload
	int m_ClientID;
	CNetPacketConstruct m_Data;

	void Clear();
	// The packet to walk is already in m_Data.
	void Start(const NETADDR *pAddr, INetRecvConnection *pConnection, int ClientID);
	// 1 and the next deliverable chunk, or 0 when the packet is used up. Debug
	// logs the resend requests.
	int FetchChunk(CNetChunk *pChunk, bool Debug);
};

// Builds, sends, checks and decodes the datagrams of the game protocol.
class CNetBase
{
	static IOFILE ms_DataLogSent;
	static IOFILE ms_DataLogRecv;

public:
	// Builds the codec; called once at start-up.
	static void Init();
	// Packet dumps into two opened files (null: that direction is not logged).
	static void OpenLog(IOFILE DataLogSent, IOFILE DataLogRecv);
	static void CloseLog();

	static int Compress(const void *pData, int DataSize, void *pOutput, int OutputSize);
	static int Decompress(const void *pData, int DataSize, void *pOutput, int OutputSize);

	static void SendControlMsg(NETSOCK Socket, const NETADDR *pAddr, int Token, int Ack, int ControlMsg,
		const void *pExtra, int ExtraSize);
	// The own token as extra data, padded to NET_TOKENREQUEST_DATASIZE when extended.
	static void SendControlMsgWithToken(NETSOCK Socket, const NETADDR *pAddr, int Token, int Ack, int ControlMsg,
		int MyToken, bool Extended);
	static void SendPacketConnless(NETSOCK Socket, const NETADDR *pAddr, int Token, int ResponseToken,
		const void *pData, int DataSize);
	// Sets or clears the compression flag of the packet to match what was sent.
	static void SendPacket(NETSOCK Socket, const NETADDR *pAddr, CNetPacketConstruct *pPacket);
	// 0, or -1 when the datagram is malformed; Debug logs why.
	static int UnpackPacket(const unsigned char *pBuffer, int Size, CNetPacketConstruct *pPacket, bool Debug);

	// The ack itself or one of the NET_MAX_SEQUENCE / 2 sequences before it.
	static bool IsSeqInBackWindow(int Seq, int Ack);
};

#endif
