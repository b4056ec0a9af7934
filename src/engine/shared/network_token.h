#ifndef ENGINE_SHARED_NETWORK_TOKEN_H
#define ENGINE_SHARED_NETWORK_TOKEN_H

#include "network.h"
#include "ringbuffer.h"

#include <base/system.h>

enum
{
	// Seconds between seed changes: a token stays valid for one to two of them.
	NET_SEEDTIME = 16,
	// A token that a peer gave us is remembered this long.
	NET_TOKENCACHE_ADDREXPIRY = 16,
	// A packet held back for want of its peer's token is dropped after this long.
	NET_TOKENCACHE_PACKETEXPIRY = 5,
	// Seconds between repeated token requests for a held packet.
	NET_TOKENCACHE_REQUEST_INTERVAL = 2,
	NET_TOKENCACHE_SIZE = 2560,
	NET_TOKENCACHE_MAX_PACKETS = 256,
};

// Issues and checks the tokens of this endpoint: a peer's token is derived
// from its address without port and a secret seed. Derivation input, 32 bytes
// run through MD5, whose four little-endian words are XORed into the token:
//   0   address type, 32-bit little-endian
//   4   16 address bytes
//   20  port and padding, 4 zero bytes
//   24  seed, 8 bytes little-endian
class CNetTokenManager
{
	NETSOCK m_Socket;
	uint64_t m_Seed;
	uint64_t m_PrevSeed;
	// Tokens of the all-zero address: what peers answer to a request sent to a broadcast address.
	int m_GlobalToken;
	int m_PrevGlobalToken;
	int m_SeedTime;
	int64_t m_NextSeedTime;
	TIME_SOURCE m_pfnNow = time_ticks;

public:
	// The clock of the seed changes; set it before Init, which times the first change.
	void SetTimeSource(TIME_SOURCE pfnNow) { m_pfnNow = pfnNow; }
	void Init(NETSOCK Socket, int SeedTime = NET_SEEDTIME);
	// Rotates the seed when its time has come.
	void Update();
	void GenerateSeed();

	// 1 for a packet with this address's token, -1 for a token reply carrying
	// the global token, 0 to drop. Answers token requests.
	int ProcessMessage(const NETADDR *pAddr, const CNetPacketConstruct *pPacket) const;
	// The address's token under either seed, or (with *pBroadcastResponse set) either global token.
	bool CheckToken(const NETADDR *pAddr, int Token, bool *pBroadcastResponse) const;
	int TokenForAddr(const NETADDR *pAddr) const;
	// Never NET_TOKEN_NONE.
	static int GenerateToken(const NETADDR *pAddr, uint64_t Seed);
};

// Sends connectionless packets to peers whose token may not be known yet:
// remembers the tokens peers gave us and holds packets back until it arrives.
class CNetTokenCache
{
public:
	typedef void (*FSendCallback)(int TrackID, void *pUser);
	struct CSendCBData
	{
		FSendCallback m_pfnCallback = nullptr;
		void *m_pCallbackUser = nullptr;
		int m_TrackID = -1; // set when the packet is held back
	};

	enum
	{
		// A token from this peer also releases packets held for the broadcast address at its port.
		ADDTOKEN_ALLOW_BROADCAST = 1,
		// Release held packets only, do not remember the token.
		ADDTOKEN_RESPONSE_ONLY = 2,
	};

	CNetTokenCache() = default;
	CNetTokenCache(const CNetTokenCache &) = delete;
	CNetTokenCache &operator=(const CNetTokenCache &) = delete;
	~CNetTokenCache();

	// The clock of the expiries and the repeated token requests.
	void SetTimeSource(TIME_SOURCE pfnNow) { m_pfnNow = pfnNow; }
	void Init(NETSOCK Socket, const CNetTokenManager *pTokenManager);
	// Sends now when the peer's token is known, else asks for it and holds the packet back.
	void SendPacketConnless(const NETADDR *pAddr, const void *pData, int DataSize, CSendCBData *pCallbackData = nullptr);
	void PurgeStoredPacket(int TrackID);
	void AddToken(const NETADDR *pAddr, int PeerToken, int Flags);
	// The remembered token of the address, or NET_TOKEN_NONE.
	int GetToken(const NETADDR *pAddr) const;
	void SendTokenRequest(const NETADDR *pAddr) const;
	void Update();

	int NumHeldPackets() const { return m_NumConnlessPackets; }

private:
	struct CAddressInfo
	{
		NETADDR m_Addr;
		int m_Token;
		int64_t m_Expiry;
	};
	static_assert(CRingBuffer::BlockSize(sizeof(CAddressInfo)) == 64, "40 remembered tokens fit the cache");

	struct CConnlessPacketInfo
	{
		NETADDR m_Addr;
		int m_DataSize;
		unsigned char m_aData[NET_MAX_PAYLOAD];
		int64_t m_Expiry;
		int64_t m_LastTokenRequest;
		int m_TrackID;
		FSendCallback m_pfnCallback;
		void *m_pCallbackUser;
		CConnlessPacketInfo *m_pNext;
	};

	CStaticRingBuffer<NET_TOKENCACHE_SIZE> m_TokenBuffer;
	CConnlessPacketInfo *m_pConnlessPacketList = nullptr; // in arrival order
	int m_NumConnlessPackets = 0;
	NETSOCK m_Socket = {0, -1, -1};
	const CNetTokenManager *m_pTokenManager = nullptr;
	TIME_SOURCE m_pfnNow = time_ticks;

	void FreeHeldPackets();
	// Unlinks the packets that a token from the address releases, in list order.
	CConnlessPacketInfo *TakeHeldPackets(const NETADDR *pAddr, int Flags);
	void RememberToken(const NETADDR *pAddr, int Token);
};

#endif
