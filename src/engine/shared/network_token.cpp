/*
 * Checks that a UDP sender can receive at its address, and delays connectionless packets until the
 * peer's token is known. CNetTokenManager stores nothing per peer: it recomputes the token from
 * address and seed at each check, under the current and the previous seed. CNetTokenCache keeps
 * the tokens that peers issued and a list of held packets; AddToken sends the matching ones, while
 * Update repeats requests and expires both. The manager has to be initialised before the cache
 * uses it.
 */
#include "network_token.h"

// Token manager

static uint64_t RandomSeed()
{
	uint64_t Seed;
	secure_random_fill(&Seed, sizeof(Seed));
	return Seed;
}

void CNetTokenManager::Init(NETSOCK Socket, int SeedTime)
{
	m_Socket = Socket;
	m_SeedTime = SeedTime;
	// Both seeds are secret from the start: a known previous seed would let
	// anyone forge tokens for spoofed addresses until the first rotation.
	m_Seed = RandomSeed();
	m_GlobalToken = GenerateToken(nullptr, m_Seed);
	GenerateSeed();
}

// With a period of 16 seconds, a token issued right after a change lasts about 32 seconds, first
// under the current and then under the previous seed. One issued just before a change lasts about
// 16.
void CNetTokenManager::GenerateSeed()
{
	m_PrevSeed = m_Seed;
	m_PrevGlobalToken = m_GlobalToken;
	m_Seed = RandomSeed();
	m_GlobalToken = GenerateToken(nullptr, m_Seed);
	m_NextSeedTime = m_pfnNow() + time_ticks_per_second() * m_SeedTime;
}

void CNetTokenManager::Update()
{
	if(m_pfnNow() > m_NextSeedTime)
		GenerateSeed();
}

// The port is left out: bytes 20 to 23 stay zero, so peers that share an IP and address type share
// a token.
int CNetTokenManager::GenerateToken(const NETADDR *pAddr, uint64_t Seed)
{
	unsigned char aInput[32] = {0};
	// The broadcast form and the null address stand for the all-zero address.
	if(pAddr && !(pAddr->type & NETTYPE_LINK_BROADCAST))
	{
		for(int i = 0; i < 4; i++)
			aInput[i] = (unsigned char)(pAddr->type >> (8 * i));
		mem_copy(&aInput[4], pAddr->ip, sizeof(pAddr->ip));
	}
	for(int i = 0; i < 8; i++)
		aInput[24 + i] = (unsigned char)(Seed >> (8 * i));

	MD5_STATE State;
	unsigned char aDigest[MD5_DIGEST_LENGTH];
	md5_init(&State);
	md5_append(&State, aInput, sizeof(aInput));
	md5_finish(&State, aDigest);

	// Byte i of each digest word lands at bit 8 * i: bytes 1, 5, 9 and 13 are XORed into bits 8 to
	// 15.
	uint32_t Token = 0;
	for(int Word = 0; Word < 4; Word++)
		for(int i = 0; i < 4; i++)
			Token ^= (uint32_t)aDigest[Word * 4 + i] << (8 * i);
	const int Result = (int)Token;
	// Callers read NET_TOKEN_NONE as a missing token, so a digest that folds to it is changed to
	// -2.
	return Result == NET_TOKEN_NONE ? -2 : Result;
}

int CNetTokenManager::TokenForAddr(const NETADDR *pAddr) const
{
	return GenerateToken(pAddr, m_Seed);
}

bool CNetTokenManager::CheckToken(const NETADDR *pAddr, int Token, bool *pBroadcastResponse) const
{
	*pBroadcastResponse = false;
	// The address's own token is tried first. A global token is the same for all addresses and
	// proves nothing about this one, hence the separate flag.
	if(Token == GenerateToken(pAddr, m_Seed) || Token == GenerateToken(pAddr, m_PrevSeed))
		return true;
	*pBroadcastResponse = Token == m_GlobalToken || Token == m_PrevGlobalToken;
	return *pBroadcastResponse;
}

int CNetTokenManager::ProcessMessage(const NETADDR *pAddr, const CNetPacketConstruct *pPacket) const
{
	bool Verified = false;
	bool BroadcastResponse = false;
	if(pPacket->m_Token != NET_TOKEN_NONE)
	{
		if(!CheckToken(pAddr, pPacket->m_Token, &BroadcastResponse))
			return 0;
		Verified = !BroadcastResponse;
	}

	// A decoded control packet always has its message byte.
	const bool TokenMessage = (pPacket->m_Flags & NET_PACKETFLAG_CONTROL) && !(pPacket->m_Flags & NET_PACKETFLAG_CONNLESS) &&
				  pPacket->m_aChunkData[0] == NET_CTRLMSG_TOKEN;
	// An ordinary packet with a global token gets 0 here, like one without a token; -1 is kept for
	// token messages.
	if(!TokenMessage)
		return Verified ? 1 : 0;
	if(pPacket->m_Token != NET_TOKEN_NONE)
		return BroadcastResponse ? -1 : 1;

	// A token request: only a padded one is answered, so the reply never amplifies.
	if(pPacket->m_DataSize < NET_TOKENREQUEST_DATASIZE)
		return 0;
	CNetBase::SendControlMsgWithToken(m_Socket, pAddr, pPacket->m_ResponseToken, 0, NET_CTRLMSG_TOKEN, TokenForAddr(pAddr), false);
	return 0;
}

// Token cache

static int gs_NextTrackID = 0;

CNetTokenCache::~CNetTokenCache()
{
	FreeHeldPackets();
}

void CNetTokenCache::FreeHeldPackets()
{
	while(m_pConnlessPacketList)
	{
		CConnlessPacketInfo *pNext = m_pConnlessPacketList->m_pNext;
		delete m_pConnlessPacketList;
		m_pConnlessPacketList = pNext;
	}
	m_NumConnlessPackets = 0;
}

void CNetTokenCache::Init(NETSOCK Socket, const CNetTokenManager *pTokenManager)
{
	m_TokenBuffer.Reset(CRingBuffer::FLAG_RECYCLE);
	FreeHeldPackets();
	m_Socket = Socket;
	m_pTokenManager = pTokenManager;
}

int CNetTokenCache::GetToken(const NETADDR *pAddr) const
{
	// Newest first, because RememberToken appends without removing an older entry of the same
	// address.
	for(void *p = m_TokenBuffer.Last(); p; p = m_TokenBuffer.Prev(p))
	{
		const CAddressInfo *pInfo = static_cast<const CAddressInfo *>(p);
		if(net_addr_compare(&pInfo->m_Addr, pAddr) == 0)
			return pInfo->m_Token;
	}
	return NET_TOKEN_NONE;
}

void CNetTokenCache::SendTokenRequest(const NETADDR *pAddr) const
{
	// The packet itself goes out with NET_TOKEN_NONE, and ours travels in the message. For a
	// broadcast address TokenForAddr gives the global token, which CheckToken recognises in the
	// replies.
	CNetBase::SendControlMsgWithToken(m_Socket, pAddr, NET_TOKEN_NONE, 0, NET_CTRLMSG_TOKEN, m_pTokenManager->TokenForAddr(pAddr), true);
}

void CNetTokenCache::SendPacketConnless(const NETADDR *pAddr, const void *pData, int DataSize, CSendCBData *pCallbackData)
{
	dbg_assert(DataSize >= 0 && DataSize <= NET_MAX_PAYLOAD, "packet data size too high");
	const int Token = GetToken(pAddr);
	if(Token != NET_TOKEN_NONE)
	{
		CNetBase::SendPacketConnless(m_Socket, pAddr, Token, m_pTokenManager->TokenForAddr(pAddr), pData, DataSize);
		// Nothing was held, so the callback does not run and the caller's m_TrackID stays as it
		// was.
		return;
	}
	// A full list drops the packet like an expired one, so nobody can make us
	// hold unbounded memory or send unbounded token requests.
	if(m_NumConnlessPackets >= NET_TOKENCACHE_MAX_PACKETS)
		return;
	SendTokenRequest(pAddr);

	const int64_t Now = m_pfnNow();
	CConnlessPacketInfo *pInfo = new CConnlessPacketInfo;
	pInfo->m_Addr = *pAddr;
	pInfo->m_DataSize = DataSize;
	mem_copy(pInfo->m_aData, pData, DataSize);
	pInfo->m_Expiry = Now + time_ticks_per_second() * NET_TOKENCACHE_PACKETEXPIRY;
	pInfo->m_LastTokenRequest = Now;
	pInfo->m_TrackID = gs_NextTrackID++;
	pInfo->m_pfnCallback = pCallbackData ? pCallbackData->m_pfnCallback : nullptr;
	pInfo->m_pCallbackUser = pCallbackData ? pCallbackData->m_pCallbackUser : nullptr;
	pInfo->m_pNext = nullptr;
	if(pCallbackData)
		pCallbackData->m_TrackID = pInfo->m_TrackID;

	// Appending keeps the list in order of expiry, which Update relies on. Starting at the address
	// of the head pointer covers the empty list too.
	CConnlessPacketInfo **ppTail = &m_pConnlessPacketList;
	while(*ppTail)
		ppTail = &(*ppTail)->m_pNext;
	*ppTail = pInfo;
	m_NumConnlessPackets++;
}

void CNetTokenCache::PurgeStoredPacket(int TrackID)
{
	for(CConnlessPacketInfo **ppInfo = &m_pConnlessPacketList; *ppInfo; ppInfo = &(*ppInfo)->m_pNext)
	{
		CConnlessPacketInfo *pInfo = *ppInfo;
		if(pInfo->m_TrackID != TrackID)
			continue;
		*ppInfo = pInfo->m_pNext;
		delete pInfo;
		m_NumConnlessPackets--;
		// Going on would step through *ppInfo, which is null once the last packet is gone.
		return;
	}
}

void CNetTokenCache::RememberToken(const NETADDR *pAddr, int Token)
{
	CAddressInfo *pInfo = static_cast<CAddressInfo *>(m_TokenBuffer.Allocate(sizeof(CAddressInfo)));
	pInfo->m_Addr = *pAddr;
	pInfo->m_Token = Token;
	// All entries get the same lifetime and so expire in ring order, which lets Update stop at the
	// first live one.
	pInfo->m_Expiry = m_pfnNow() + time_ticks_per_second() * NET_TOKENCACHE_ADDREXPIRY;
}

CNetTokenCache::CConnlessPacketInfo *CNetTokenCache::TakeHeldPackets(const NETADDR *pAddr, int Flags)
{
	NETADDR BroadcastAddr;
	mem_zero(&BroadcastAddr, sizeof(BroadcastAddr));
	BroadcastAddr.type = NETTYPE_ALL | NETTYPE_LINK_BROADCAST;
	BroadcastAddr.port = pAddr->port;

	CConnlessPacketInfo *pTaken = nullptr;
	CConnlessPacketInfo **ppTakenTail = &pTaken;
	CConnlessPacketInfo **ppInfo = &m_pConnlessPacketList;
	while(*ppInfo)
	{
		CConnlessPacketInfo *pInfo = *ppInfo;
		const bool Match = net_addr_compare(&pInfo->m_Addr, pAddr) == 0 ||
				   ((Flags & ADDTOKEN_ALLOW_BROADCAST) && net_addr_compare(&pInfo->m_Addr, &BroadcastAddr) == 0);
		if(!Match)
		{
			// Moves on only past packets that stay. If A, B, A are held and A's token arrives, B
			// remains and both A packets are returned in order.
			ppInfo = &pInfo->m_pNext;
			continue;
		}
		*ppInfo = pInfo->m_pNext;
		m_NumConnlessPackets--;
		pInfo->m_pNext = nullptr;
		*ppTakenTail = pInfo;
		ppTakenTail = &pInfo->m_pNext;
	}
	return pTaken;
}

void CNetTokenCache::AddToken(const NETADDR *pAddr, int PeerToken, int Flags)
{
	if(PeerToken == NET_TOKEN_NONE)
		return;

	// The cache is finished before any callback runs: a callback may purge
	// packets, its own included, or hold new ones.
	CConnlessPacketInfo *pReleased = TakeHeldPackets(pAddr, Flags);
	if(!(Flags & ADDTOKEN_RESPONSE_ONLY))
		RememberToken(pAddr, PeerToken);

	// Read before the loop, so that a callback that sets up the cache anew does not change where
	// the rest of this batch goes.
	const NETSOCK Socket = m_Socket;
	const int ResponseToken = m_pTokenManager->TokenForAddr(pAddr);
	while(pReleased)
	{
		CConnlessPacketInfo *pInfo = pReleased;
		pReleased = pInfo->m_pNext;
		// The token is valid for the peer that sent it, so a packet held for
		// the broadcast address goes to that peer alone.
		CNetBase::SendPacketConnless(Socket, pAddr, PeerToken, ResponseToken, pInfo->m_aData, pInfo->m_DataSize);
		// Copied out because the packet is freed before its callback runs; a purge of this id from
		// inside the callback then finds nothing.
		const FSendCallback pfnCallback = pInfo->m_pfnCallback;
		void *pUser = pInfo->m_pCallbackUser;
		const int TrackID = pInfo->m_TrackID;
		delete pInfo;
		if(pfnCallback)
			pfnCallback(TrackID, pUser);
	}
}

void CNetTokenCache::Update()
{
	const int64_t Now = m_pfnNow();
	const int64_t Freq = time_ticks_per_second();

	while(const CAddressInfo *pInfo = static_cast<const CAddressInfo *>(m_TokenBuffer.First()))
	{
		if(pInfo->m_Expiry > Now)
			break;
		m_TokenBuffer.PopFirst();
	}

	for(CConnlessPacketInfo *pInfo = m_pConnlessPacketList; pInfo; pInfo = pInfo->m_pNext)
	{
		// A packet held at second 0 has its token requested at about 0, 2 and 4 and is dropped at
		// 5. The timer is per packet, so two packets for one address ask separately.
		if(Now - pInfo->m_LastTokenRequest < Freq * NET_TOKENCACHE_REQUEST_INTERVAL)
			continue;
		SendTokenRequest(&pInfo->m_Addr);
		pInfo->m_LastTokenRequest = Now;
	}

	// Held packets expire in arrival order.
	while(m_pConnlessPacketList && m_pConnlessPacketList->m_Expiry <= Now)
	{
		// An expired packet goes without its callback, which is called just for packets that
		// AddToken sends.
		CConnlessPacketInfo *pNext = m_pConnlessPacketList->m_pNext;
		delete m_pConnlessPacketList;
		m_pConnlessPacketList = pNext;
		m_NumConnlessPackets--;
	}
}
