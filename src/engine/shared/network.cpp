/*
 * Turns packets into UDP datagrams and back, and walks the chunks inside a received packet.
 * Outgoing control messages are built as ordinary packets and pass through SendPacket, which
 * compresses chunk payloads where that helps and writes the header; connectionless data takes its
 * own shorter path. Incoming datagrams go through UnpackPacket, after which a CNetRecvUnpacker
 * hands out the chunks one by one and drops vital ones that arrive out of sequence. The Huffman
 * coder and the two dump files are shared by all connections, so Init has to run before packets
 * are coded.
 */
#include "network.h"

#include "huffman.h"

#include <base/bytes.h>

// Connection packet (integers big-endian):
//   0     flags (bits 7-2: control 1, resend 2, compression 4) | ack bits 9-8
//   1     ack bits 7-0
//   2     chunk count
//   3-6   token
//   7-    payload: chunks, or control byte + extra data; Huffman-coded when flagged
// Connectionless packet:
//   0     0x21 (connectionless flag 8 in bits 7-2, version 1)
//   1-4   token
//   5-8   response token
//   9-    data
// Chunk header, followed by its data:
//   0     flags (bit 6 vital, bit 7 resend) | size bits 11-6
//   1     sequence bits 9-8 (in bits 7-6) | size bits 5-0
//   2     sequence bits 7-0 (vital chunks only)
// Dump record: kind (0 datagram, 1 payload) and size, both 32-bit little-endian, then the bytes.

static CHuffman gs_Huffman;

// Null means that direction is not being dumped; OpenLog and CloseLog switch it.
IOFILE CNetBase::ms_DataLogSent = nullptr;
IOFILE CNetBase::ms_DataLogRecv = nullptr;

enum
{
	DUMP_DATAGRAM = 0,
	DUMP_PAYLOAD = 1,
	// Has to fit the two low bits of the first byte, since the flags fill the other six.
	// UnpackConnless refuses any other value there.
	CONNLESS_VERSION = 1,
};

static void WriteDumpRecord(IOFILE File, int Kind, const void *pData, int Size)
{
	// Callers log unconditionally and rely on this check when no dump is open.
	if(!File)
		return;
	unsigned char aHeader[8];
	bytes_le32_put(aHeader, (uint32_t)Kind);
	bytes_le32_put(aHeader + 4, (uint32_t)Size);
	io_write(File, aHeader, sizeof(aHeader));
	io_write(File, pData, Size);
	// Flushing per record keeps the dump readable up to the last packet if the process dies.
	io_flush(File);
}

// Chunk headers

unsigned char *CNetChunkHeader::Pack(unsigned char *pData) const
{
	// The size has 12 bits, so anything above 4095 would lose its high bits here. Example: a vital
	// chunk of size 100 with sequence 600 packs to 0x41 0xa4 0x58, where 100 splits into 1 and 36,
	// and 600 into 2 and 0x58.
	pData[0] = (unsigned char)(((m_Flags & 3) << 6) | ((m_Size >> 6) & 0x3f));
	pData[1] = (unsigned char)(m_Size & 0x3f);
	if(!(m_Flags & NET_CHUNKFLAG_VITAL))
		return pData + 2;
	// Shifting by 2 moves sequence bits 9-8 to bits 7-6, beside the size bits already stored in
	// this byte.
	pData[1] |= (unsigned char)((m_Sequence >> 2) & 0xc0);
	pData[2] = (unsigned char)(m_Sequence & 0xff);
	return pData + 3;
}

const unsigned char *CNetChunkHeader::Unpack(const unsigned char *pData, const unsigned char *pEnd)
{
	// pData may equal pEnd when the packet claims more chunks than it holds, so the length is
	// checked before each read.
	if(pEnd - pData < 2)
		return nullptr;
	m_Flags = (pData[0] >> 6) & 3;
	m_Size = ((pData[0] & 0x3f) << 6) | (pData[1] & 0x3f);
	// Chunks that are not vital carry no sequence number; -1 can't be mistaken for a real one,
	// which runs from 0 to 1023.
	m_Sequence = -1;
	if(!(m_Flags & NET_CHUNKFLAG_VITAL))
		return pData + 2;
	if(pEnd - pData < 3)
		return nullptr;
	m_Sequence = ((pData[1] & 0xc0) << 2) | pData[2];
	return pData + 3;
}

// Receive cursor

void CNetRecvUnpacker::Clear()
{
	m_Valid = false;
}

void CNetRecvUnpacker::Start(const NETADDR *pAddr, INetRecvConnection *pConnection, int ClientID)
{
	// Only the cursor is set up here. m_Data must already hold the unpacked packet when FetchChunk
	// is called. A null pConnection turns off the sequence check.
	m_Addr = *pAddr;
	m_pConnection = pConnection;
	m_ClientID = ClientID;
	m_CurrentChunk = 0;
	m_CurrentOffset = 0;
	m_Valid = true;
}

// Whether a chunk goes upwards: vital chunks of a connection only in sequence.
bool CNetRecvUnpacker::AcceptChunk(const CNetChunkHeader &Header, bool Debug)
{
	if(!m_pConnection || !(Header.m_Flags & NET_CHUNKFLAG_VITAL))
		return true;
	const int Ack = m_pConnection->Ack();
	const int Expected = (Ack + 1) & NET_SEQUENCE_MASK;
	if(Header.m_Sequence == Expected)
	{
		// The ack moves on before the caller sees the chunk, so a second copy of it, even in the
		// same packet, is taken for a duplicate.
		m_pConnection->SetAck(Expected);
		return true;
	}
	if(CNetBase::IsSeqInBackWindow(Header.m_Sequence, Ack))
		return false; // a duplicate
	if(Debug)
		log_message("conn", "asking for resend %d %d", Header.m_Sequence, Expected);
	// The sequence is ahead of the expected one, so something in between was lost. The chunk is
	// dropped, not stored, and has to arrive again after the missing ones.
	m_pConnection->SignalResend();
	return false;
}

int CNetRecvUnpacker::FetchChunk(CNetChunk *pChunk, bool Debug)
{
	// Loops past refused chunks, so a return of 0 means the packet is finished, not that one chunk
	// was skipped.
	while(m_Valid)
	{
		if(m_CurrentChunk >= m_Data.m_NumChunks)
		{
			Clear();
			return 0;
		}
		const unsigned char *pEnd = m_Data.m_aChunkData + m_Data.m_DataSize;
		CNetChunkHeader Header;
		const unsigned char *pData = Header.Unpack(m_Data.m_aChunkData + m_CurrentOffset, pEnd);
		m_CurrentChunk++;
		// A broken header or a size running past the payload ends the whole packet, because the
		// start of the next chunk can't be found. Chunks handed out earlier stay delivered.
		if(!pData || Header.m_Size > pEnd - pData)
		{
			Clear();
			return 0;
		}
		// Advanced before the sequence check, so that a refused chunk is stepped over as well.
		m_CurrentOffset = (int)(pData + Header.m_Size - m_Data.m_aChunkData);
		if(!AcceptChunk(Header, Debug))
			continue;

		pChunk->m_ClientID = m_ClientID;
		pChunk->m_Address = m_Addr;
		pChunk->m_Flags = (Header.m_Flags & NET_CHUNKFLAG_VITAL) ? NETSENDFLAG_VITAL : 0;
		pChunk->m_DataSize = Header.m_Size;
		// Points into m_Data without copying, so it holds only until that buffer is filled again.
		pChunk->m_pData = pData;
		return 1;
	}
	return 0;
}

// Codec and logging

void CNetBase::Init()
{
	gs_Huffman.Init();
}

int CNetBase::Compress(const void *pData, int DataSize, void *pOutput, int OutputSize)
{
	return gs_Huffman.Compress(pData, DataSize, pOutput, OutputSize);
}

int CNetBase::Decompress(const void *pData, int DataSize, void *pOutput, int OutputSize)
{
	return gs_Huffman.Decompress(pData, DataSize, pOutput, OutputSize);
}

void CNetBase::OpenLog(IOFILE DataLogSent, IOFILE DataLogRecv)
{
	ms_DataLogSent = DataLogSent;
	log_message("network", ms_DataLogSent ? "logging sent packages" : "failed to start logging sent packages");
	ms_DataLogRecv = DataLogRecv;
	log_message("network", ms_DataLogRecv ? "logging recv packages" : "failed to start logging recv packages");
}

void CNetBase::CloseLog()
{
	// Clearing the handle after closing stops further dump records and makes a repeated call
	// harmless.
	if(ms_DataLogSent)
	{
		log_message("network", "stopped logging sent packages");
		io_close(ms_DataLogSent);
		ms_DataLogSent = nullptr;
	}
	if(ms_DataLogRecv)
	{
		log_message("network", "stopped logging recv packages");
		io_close(ms_DataLogRecv);
		ms_DataLogRecv = nullptr;
	}
}

// Sending

void CNetBase::SendPacketConnless(NETSOCK Socket, const NETADDR *pAddr, int Token, int ResponseToken,
	const void *pData, int DataSize)
{
	dbg_assert(DataSize >= 0 && DataSize <= NET_MAX_PAYLOAD, "packet data size too high");
	unsigned char aBuffer[NET_MAX_PACKETSIZE];
	aBuffer[0] = (NET_PACKETFLAG_CONNLESS << 2) | CONNLESS_VERSION;
	bytes_be32_put(aBuffer + 1, (uint32_t)Token);
	bytes_be32_put(aBuffer + 5, (uint32_t)ResponseToken);
	mem_copy(aBuffer + NET_PACKETHEADERSIZE_CONNLESS, pData, DataSize);
	net_udp_send(Socket, pAddr, aBuffer, NET_PACKETHEADERSIZE_CONNLESS + DataSize);
}

void CNetBase::SendPacket(NETSOCK Socket, const NETADDR *pAddr, CNetPacketConstruct *pPacket)
{
	dbg_assert(pPacket->m_NumChunks >= 0 && pPacket->m_NumChunks <= NET_MAX_PACKET_CHUNKS, "too many chunks in packet");
	dbg_assert(pPacket->m_DataSize >= 0 && pPacket->m_DataSize <= NET_MAX_PAYLOAD, "packet data size too high");
	// The dump gets the payload before compression here and the finished datagram after sending;
	// on receipt the order is reversed.
	WriteDumpRecord(ms_DataLogSent, DUMP_PAYLOAD, pPacket->m_aChunkData, pPacket->m_DataSize);

	unsigned char aBuffer[NET_MAX_PACKETSIZE];
	unsigned char *pPayload = aBuffer + NET_PACKETHEADERSIZE;
	// Control packets keep this -1 and so fall through to the plain copy below.
	int PayloadSize = -1;
	if(!(pPacket->m_Flags & NET_PACKETFLAG_CONTROL))
		PayloadSize = Compress(pPacket->m_aChunkData, pPacket->m_DataSize, pPayload, NET_MAX_PAYLOAD);
	// Compressed only when that makes the packet smaller.
	if(PayloadSize >= 0 && PayloadSize < pPacket->m_DataSize)
		pPacket->m_Flags |= NET_PACKETFLAG_COMPRESSION;
	else
	{
		// Cleared explicitly because a flag left over from an earlier send of the same packet
		// would make the receiver decompress plain data.
		pPacket->m_Flags &= ~NET_PACKETFLAG_COMPRESSION;
		PayloadSize = pPacket->m_DataSize;
		mem_copy(pPayload, pPacket->m_aChunkData, PayloadSize);
	}

	const int WireFlags = pPacket->m_Flags & (NET_PACKETFLAG_CONTROL | NET_PACKETFLAG_RESEND | NET_PACKETFLAG_COMPRESSION);
	// Example: a compressed packet with ack 600 starts with 0x12 0x58, that is 4 << 2 plus the
	// ack's high bits 2, then its low byte.
	aBuffer[0] = (unsigned char)((WireFlags << 2) | ((pPacket->m_Ack >> 8) & 3));
	aBuffer[1] = (unsigned char)(pPacket->m_Ack & 0xff);
	aBuffer[2] = (unsigned char)pPacket->m_NumChunks;
	bytes_be32_put(aBuffer + 3, (uint32_t)pPacket->m_Token);
	const int Size = NET_PACKETHEADERSIZE + PayloadSize;
	net_udp_send(Socket, pAddr, aBuffer, Size);
	WriteDumpRecord(ms_DataLogSent, DUMP_DATAGRAM, aBuffer, Size);
}

void CNetBase::SendControlMsg(NETSOCK Socket, const NETADDR *pAddr, int Token, int Ack, int ControlMsg,
	const void *pExtra, int ExtraSize)
{
	// Strictly below the maximum, as the message byte takes one byte of the payload.
	dbg_assert(ExtraSize >= 0 && ExtraSize < NET_MAX_PAYLOAD, "control message extra data too large");
	CNetPacketConstruct Construct;
	Construct.m_Token = Token;
	Construct.m_ResponseToken = NET_TOKEN_NONE;
	Construct.m_Flags = NET_PACKETFLAG_CONTROL;
	Construct.m_Ack = Ack;
	Construct.m_NumChunks = 0;
	Construct.m_DataSize = 1 + ExtraSize;
	Construct.m_aChunkData[0] = (unsigned char)ControlMsg;
	if(ExtraSize > 0)
		mem_copy(&Construct.m_aChunkData[1], pExtra, ExtraSize);
	SendPacket(Socket, pAddr, &Construct);
}

void CNetBase::SendControlMsgWithToken(NETSOCK Socket, const NETADDR *pAddr, int Token, int Ack, int ControlMsg,
	int MyToken, bool Extended)
{
	unsigned char aExtra[NET_TOKENREQUEST_DATASIZE] = {0};
	bytes_be32_put(aExtra, (uint32_t)MyToken);
	// The token goes right behind the message byte, where UnpackConnection looks for it. The
	// extended form adds zero bytes up to NET_TOKENREQUEST_DATASIZE.
	SendControlMsg(Socket, pAddr, Token, Ack, ControlMsg, aExtra, Extended ? (int)sizeof(aExtra) : 4);
}

// Receiving

static int UnpackConnless(const unsigned char *pBuffer, int Size, CNetPacketConstruct *pPacket, bool Debug)
{
	if(Size < NET_PACKETHEADERSIZE_CONNLESS)
	{
		if(Debug)
			log_message("net", "connless packet too small, size=%d", Size);
		return -1;
	}
	if((pBuffer[0] & 3) != CONNLESS_VERSION)
		return -1;
	pPacket->m_Flags = NET_PACKETFLAG_CONNLESS;
	pPacket->m_Ack = 0;
	pPacket->m_NumChunks = 0;
	pPacket->m_Token = (int)bytes_be32_get(pBuffer + 1);
	pPacket->m_ResponseToken = (int)bytes_be32_get(pBuffer + 5);
	pPacket->m_DataSize = Size - NET_PACKETHEADERSIZE_CONNLESS;
	mem_copy(pPacket->m_aChunkData, pBuffer + NET_PACKETHEADERSIZE_CONNLESS, pPacket->m_DataSize);
	return 0;
}

static int UnpackConnection(const unsigned char *pBuffer, int Size, CNetPacketConstruct *pPacket, bool Debug)
{
	// Checked before the plain copy below, which would otherwise overrun the chunk buffer.
	if(Size > NET_PACKETHEADERSIZE + NET_MAX_PAYLOAD)
	{
		if(Debug)
			log_message("network", "packet payload too big, size=%d", Size);
		return -1;
	}
	pPacket->m_Ack = ((pBuffer[0] & 3) << 8) | pBuffer[1];
	pPacket->m_NumChunks = pBuffer[2];
	pPacket->m_Token = (int)bytes_be32_get(pBuffer + 3);
	pPacket->m_ResponseToken = NET_TOKEN_NONE;
	const unsigned char *pPayload = pBuffer + NET_PACKETHEADERSIZE;
	const int PayloadSize = Size - NET_PACKETHEADERSIZE;
	if(pPacket->m_Flags & NET_PACKETFLAG_COMPRESSION)
		pPacket->m_DataSize = CNetBase::Decompress(pPayload, PayloadSize, pPacket->m_aChunkData, NET_MAX_PAYLOAD);
	else
	{
		pPacket->m_DataSize = PayloadSize;
		mem_copy(pPacket->m_aChunkData, pPayload, PayloadSize);
	}
	// Only a failed decompression gets here with a negative size. An empty payload passes, unless
	// the packet is a control one.
	if(pPacket->m_DataSize < 0)
	{
		if(Debug)
			log_message("network", "error during packet decoding");
		return -1;
	}
	if(pPacket->m_Flags & NET_PACKETFLAG_CONTROL)
	{
		// Every control packet names its message in the first payload byte.
		if(pPacket->m_DataSize == 0)
		{
			if(Debug)
				log_message("network", "control packet without message");
			return -1;
		}
		// Connect and token messages carry the sender's own token.
		if(pPacket->m_DataSize > 4 && (pPacket->m_aChunkData[0] & ~4) == NET_CTRLMSG_CONNECT)
			pPacket->m_ResponseToken = (int)bytes_be32_get(&pPacket->m_aChunkData[1]);
	}
	return 0;
}

int CNetBase::UnpackPacket(const unsigned char *pBuffer, int Size, CNetPacketConstruct *pPacket, bool Debug)
{
	// Every datagram is dumped, also the ones refused below.
	WriteDumpRecord(ms_DataLogRecv, DUMP_DATAGRAM, pBuffer, Size);
	if(Size < NET_PACKETHEADERSIZE || Size > NET_MAX_PACKETSIZE)
	{
		if(Debug)
			log_message("network", "packet too small, size=%d", Size);
		return -1;
	}

	// Set before dispatching because UnpackConnection reads the compression and control flags from
	// the packet.
	pPacket->m_Flags = pBuffer[0] >> 2;
	const bool Connless = pPacket->m_Flags & NET_PACKETFLAG_CONNLESS;
	// After a failure the packet may be partly filled, so callers must not use it.
	if((Connless ? UnpackConnless : UnpackConnection)(pBuffer, Size, pPacket, Debug) != 0)
		return -1;
	// Written only for accepted packets, with the payload already decompressed.
	WriteDumpRecord(ms_DataLogRecv, DUMP_PAYLOAD, pPacket->m_aChunkData, pPacket->m_DataSize);
	return 0;
}

bool CNetBase::IsSeqInBackWindow(int Seq, int Ack)
{
	// Half the sequence space counts as past, the rest as future. With a window of 512, ack 600
	// makes 88 to 600 old. Ack 5 makes 0 to 5 old and also 517 upwards, which were sent before the
	// numbers wrapped.
	const int Window = NET_MAX_SEQUENCE / 2;
	if(Ack >= Window)
		return Seq >= Ack - Window && Seq <= Ack;
	return Seq <= Ack || Seq >= Ack + Window;
}
