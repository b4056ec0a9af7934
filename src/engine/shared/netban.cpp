/*
 * Keeps bans on single addresses and on address ranges, each kind in its own fixed pool, and
 * serves them to callers and console commands. A ban in use hangs in two lists at once: a hash
 * chain for look-ups and a list sorted by expiry for listing, indexes, saving and expiring. The
 * shared logic is written once as templates, and small overloads such as NetHash and NetQuoted
 * supply what differs between the kinds. Init must run before anything that prints, and Update
 * must be called regularly, since look-ups do not compare expiry times.
 */
#include "netban.h"

#include "storage.h"

#include <engine/storage.h>

#include <algorithm>
#include <iterator>

// A saved ban list is console text, one command per line, executed to restore it:
//   ban <address> <minutes left, -1 for life> "<reason>"
//   ban_range <lower> <upper> <minutes left, -1 for life> "<reason>"
// The reason is one quoted argument: '"' and '\' escaped with '\', control bytes as spaces.

static const char *const NETBAN_SYSTEM = "net_ban";

enum
{
	BAN_TEXT_SIZE = 256,
	// Two quoted addresses take at most 2 * (47 + 2) characters, the separator 3 and the NUL 1:
	// 102 of these 104 bytes.
	TARGET_TEXT_SIZE = 2 * NETADDR_MAXSTRSIZE + 8,
};

static int NetAddrLength(const NETADDR *pAddr)
{
	return pAddr->type == NETTYPE_IPV4 ? 4 : 16;
}

// The length comes from pA alone, so callers must make sure that both types are equal. The first
// differing byte decides, which gives the order that range bounds rely on.
static int NetCompareBytes(const NETADDR *pA, const NETADDR *pB)
{
	return mem_compare(pA->ip, pB->ip, NetAddrLength(pA));
}

// The port is left out, so a ban applies to an address whatever port it comes from.
static bool NetSameAddr(const NETADDR *pA, const NETADDR *pB)
{
	return pA->type == pB->type && NetCompareBytes(pA, pB) == 0;
}

// A Length of 0 gives 0, the hash of ranges whose bounds differ in the first byte already.
// Different addresses can have the same sum, so whoever walks a chain must still compare the data.
static int NetPrefixSum(const NETADDR *pAddr, int Length)
{
	int Sum = 0;
	for(int i = 0; i < Length; i++)
		Sum += pAddr->ip[i];
	return Sum % CNetBan::HASH_SIZE;
}

// Equal bounds are refused too; a single address belongs in the address pool.
bool CNetRange::IsValid() const
{
	return (m_LB.type == NETTYPE_IPV4 || m_LB.type == NETTYPE_IPV6) && m_LB.type == m_UB.type &&
	       NetCompareBytes(&m_LB, &m_UB) < 0;
}

// Both bounds belong to the range.
bool CNetRange::Contains(const NETADDR *pAddr) const
{
	return pAddr->type == m_LB.type && NetCompareBytes(&m_LB, pAddr) <= 0 && NetCompareBytes(&m_UB, pAddr) >= 0;
}

// The operations the pools and the generic ban code need, for both kinds of data.

static CNetBan::CNetHash NetHash(const NETADDR *pAddr)
{
	return CNetBan::CNetHash{NetPrefixSum(pAddr, NetAddrLength(pAddr)), 0};
}

// Hashes only the leading bytes that both bounds share, as every address in the range starts with
// them. Bounds 10 0 0 0 and 10 0 3 255 share two bytes, so the range goes into chain group 2 under
// the sum 10.
static CNetBan::CNetHash NetHash(const CNetRange *pRange)
{
	const int Length = NetAddrLength(&pRange->m_LB);
	int Common = 0;
	// Stopping at Length - 1 keeps the group within those that IsBanned searches.
	while(Common < Length - 1 && pRange->m_LB.ip[Common] == pRange->m_UB.ip[Common])
		Common++;
	return CNetBan::CNetHash{NetPrefixSum(&pRange->m_LB, Common), Common};
}

static bool NetSame(const NETADDR *pA, const NETADDR *pB)
{
	return NetSameAddr(pA, pB);
}

static bool NetSame(const CNetRange *pA, const CNetRange *pB)
{
	return NetSameAddr(&pA->m_LB, &pB->m_LB) && NetSameAddr(&pA->m_UB, &pB->m_UB);
}

static bool NetCovers(const NETADDR *pBan, const NETADDR *pAddr)
{
	return NetSameAddr(pBan, pAddr);
}

static bool NetCovers(const CNetRange *pBan, const NETADDR *pAddr)
{
	return pBan->Contains(pAddr);
}

static void NetQuoted(const NETADDR *pAddr, char *pBuf, int BufferSize)
{
	char aAddr[NETADDR_MAXSTRSIZE];
	net_addr_to_text(pAddr, aAddr, sizeof(aAddr), 0);
	str_format(pBuf, BufferSize, "'%s'", aAddr);
}

static void NetQuoted(const CNetRange *pRange, char *pBuf, int BufferSize)
{
	char aLower[NETADDR_MAXSTRSIZE + 2];
	char aUpper[NETADDR_MAXSTRSIZE + 2];
	NetQuoted(&pRange->m_LB, aLower, sizeof(aLower));
	NetQuoted(&pRange->m_UB, aUpper, sizeof(aUpper));
	str_format(pBuf, BufferSize, "%s - %s", aLower, aUpper);
}

// The address arguments of the command that restores the ban.
static void NetArguments(const NETADDR *pAddr, char *pBuf, int BufferSize)
{
	net_addr_to_text(pAddr, pBuf, BufferSize, 0);
}

static void NetArguments(const CNetRange *pRange, char *pBuf, int BufferSize)
{
	char aLower[NETADDR_MAXSTRSIZE];
	char aUpper[NETADDR_MAXSTRSIZE];
	NetArguments(&pRange->m_LB, aLower, sizeof(aLower));
	NetArguments(&pRange->m_UB, aUpper, sizeof(aUpper));
	str_format(pBuf, BufferSize, "%s %s", aLower, aUpper);
}

// The pools

template<class T, int HashCount>
void CNetBan::CBanPool<T, HashCount>::Reset()
{
	for(auto &apChain : m_aapHashList)
		std::fill(std::begin(apChain), std::end(apChain), nullptr);
	// While a slot is free, m_pNext links the free list. The other fields need no clearing,
	// because Add and LinkUsed set them before the slot is used again.
	for(int i = 0; i < MAX_BANS; i++)
		m_aBans[i].m_pNext = i + 1 < MAX_BANS ? &m_aBans[i + 1] : nullptr;
	m_pFirstFree = &m_aBans[0];
	m_pFirstUsed = nullptr;
	m_CountUsed = 0;
}

// Keeps timed bans in order of rising expiry, followed by the bans for life. With 100, 200 and -1
// in the list, a ban that expires at 150 goes before 200, and a new one for life goes before the
// -1. Expire depends on this order.
template<class T, int HashCount>
void CNetBan::CBanPool<T, HashCount>::LinkUsed(CEntry *pBan)
{
	// Before the first ban for life or, unless this one is for life, the first that expires no earlier.
	const int64_t Expires = pBan->m_Info.m_Expires;
	CEntry *pPrev = nullptr;
	CEntry *pNext = m_pFirstUsed;
	while(pNext && pNext->m_Info.m_Expires != -1 && (Expires == -1 || pNext->m_Info.m_Expires < Expires))
	{
		pPrev = pNext;
		pNext = pNext->m_pNext;
	}
	pBan->m_pPrev = pPrev;
	pBan->m_pNext = pNext;
	if(pNext)
		pNext->m_pPrev = pBan;
	if(pPrev)
		pPrev->m_pNext = pBan;
	else
		m_pFirstUsed = pBan;
}

// The entry's own links keep their old values, so the caller must link it again or put it on the
// free list right away.
template<class T, int HashCount>
void CNetBan::CBanPool<T, HashCount>::UnlinkUsed(CEntry *pBan)
{
	if(pBan->m_pNext)
		pBan->m_pNext->m_pPrev = pBan->m_pPrev;
	if(pBan->m_pPrev)
		pBan->m_pPrev->m_pNext = pBan->m_pNext;
	else
		m_pFirstUsed = pBan->m_pNext;
}

// Returns null when all slots are taken. Duplicates are not detected here; Ban calls Find first.
template<class T, int HashCount>
typename CNetBan::CBanPool<T, HashCount>::CEntry *CNetBan::CBanPool<T, HashCount>::Add(const T *pData, const CBanInfo *pInfo, const CNetHash *pNetHash)
{
	CEntry *pBan = m_pFirstFree;
	if(!pBan)
		return nullptr;
	// Must happen before LinkUsed, which overwrites m_pNext with the link of the used list.
	m_pFirstFree = pBan->m_pNext;

	pBan->m_Data = *pData;
	pBan->m_Info = *pInfo;
	pBan->m_NetHash = *pNetHash;
	// A reference to the chain head in the table, so assigning pHead below makes the new entry the
	// first of its chain.
	CEntry *&pHead = m_aapHashList[pNetHash->m_HashIndex][pNetHash->m_Hash];
	pBan->m_pHashPrev = nullptr;
	pBan->m_pHashNext = pHead;
	if(pHead)
		pHead->m_pHashPrev = pBan;
	pHead = pBan;

	LinkUsed(pBan);
	m_CountUsed++;
	return pBan;
}

// A new expiry can change the entry's place, so it is taken out, changed and sorted in again.
// LinkUsed reads m_Info, which must therefore be set before it. The hash depends only on the data,
// so the chain stays as it is.
template<class T, int HashCount>
void CNetBan::CBanPool<T, HashCount>::Update(CEntry *pBan, const CBanInfo *pInfo)
{
	UnlinkUsed(pBan);
	pBan->m_Info = *pInfo;
	LinkUsed(pBan);
}

// An entry without a hash predecessor is the head of its chain; the stored m_NetHash then tells
// which table slot to move on.
template<class T, int HashCount>
void CNetBan::CBanPool<T, HashCount>::Remove(CEntry *pBan)
{
	if(pBan->m_pHashNext)
		pBan->m_pHashNext->m_pHashPrev = pBan->m_pHashPrev;
	if(pBan->m_pHashPrev)
		pBan->m_pHashPrev->m_pHashNext = pBan->m_pHashNext;
	else
		m_aapHashList[pBan->m_NetHash.m_HashIndex][pBan->m_NetHash.m_Hash] = pBan->m_pHashNext;
	UnlinkUsed(pBan);

	// Only now may m_pNext change, since UnlinkUsed still needed it to close the gap.
	pBan->m_pNext = m_pFirstFree;
	m_pFirstFree = pBan;
	m_CountUsed--;
}

template<class T, int HashCount>
typename CNetBan::CBanPool<T, HashCount>::CEntry *CNetBan::CBanPool<T, HashCount>::Find(const T *pData, const CNetHash *pNetHash) const
{
	for(CEntry *pBan = FirstInChain(pNetHash); pBan; pBan = pBan->m_pHashNext)
		if(NetSame(&pBan->m_Data, pData))
			return pBan;
	return nullptr;
}

// Index is the position in the sorted list, so 0 is the timed ban that expires first, if there is
// one. Positions can shift whenever a ban is added, updated or removed.
template<class T, int HashCount>
typename CNetBan::CBanPool<T, HashCount>::CEntry *CNetBan::CBanPool<T, HashCount>::Get(int Index) const
{
	if(Index < 0)
		return nullptr;
	CEntry *pBan = m_pFirstUsed;
	for(; pBan && Index > 0; Index--)
		pBan = pBan->m_pNext;
	return pBan;
}

// The lists

CNetBan::CNetBan() :
	m_pfnNow(time_unix_seconds)
{
	m_BanAddrPool.Reset();
	m_BanRangePool.Reset();
	mem_zero(&m_LocalhostIPV4, sizeof(m_LocalhostIPV4));
	mem_zero(&m_LocalhostIPV6, sizeof(m_LocalhostIPV6));
}

// Without a host entry for "localhost" the loopback address stands in, so it can never be banned.
static void ResolveLocalhost(NETADDR *pAddr, int Type, const char *pLoopback)
{
	// An answer of the wrong type is replaced as well, because CoversLocalhost needs one address
	// of each type.
	if(net_host_lookup("localhost", pAddr, Type) != 0 || pAddr->type != (unsigned)Type)
		net_addr_parse(pAddr, pLoopback);
}

void CNetBan::Init(IConsole *pConsole, IStorage *pStorage)
{
	m_pConsole = pConsole;
	m_pStorage = pStorage;
	// Bans made before this call are dropped.
	m_BanAddrPool.Reset();
	m_BanRangePool.Reset();
	ResolveLocalhost(&m_LocalhostIPV4, NETTYPE_IPV4, "127.0.0.1");
	ResolveLocalhost(&m_LocalhostIPV6, NETTYPE_IPV6, "[::1]");

	const int Flags = CMDFLAG_SERVER | CMDFLAG_STORE;
	m_pConsole->Register("ban", "s?ir", Flags, ConBan, this, "Ban ip for x minutes for any reason");
	m_pConsole->Register("ban_range", "ss?ir", Flags, ConBanRange, this, "Ban ip range for x minutes for any reason");
	m_pConsole->Register("unban", "s", Flags, ConUnban, this, "Unban ip/banlist entry");
	m_pConsole->Register("unban_range", "ss", Flags, ConUnbanRange, this, "Unban ip range");
	m_pConsole->Register("unban_all", "", Flags, ConUnbanAll, this, "Unban all entries");
	m_pConsole->Register("bans", "", Flags, ConBans, this, "Show banlist");
	m_pConsole->Register("bans_save", "s", Flags, ConBansSave, this, "Save banlist in a file");
}

void CNetBan::Print(const char *pText) const
{
	m_pConsole->Print(IConsole::PRINTLEVEL_STANDARD, NETBAN_SYSTEM, pText);
}

CNetBan::CBanInfo CNetBan::MakeInfo(int Seconds, const char *pReason) const
{
	CBanInfo Info;
	const int64_t Now = this->Now();
	// Any duration below one second means a ban for life, stored as -1.
	Info.m_Expires = Seconds < 1 ? -1 : Now + Seconds;
	Info.m_LastInfoQuery = Now;
	// Control bytes would start new lines in logs, in peers' texts and in a saved list.
	str_copy(Info.m_aReason, pReason, sizeof(Info.m_aReason));
	str_sanitize_control(Info.m_aReason);
	return Info;
}

// pTarget may be null for MSGTYPE_PLAYER only, as the other texts print it.
void CNetBan::MakeBanText(const CBanInfo *pInfo, const char *pTarget, int Type, char *pBuf, int BufferSize) const
{
	char aStart[BAN_TEXT_SIZE];
	if(Type == MSGTYPE_PLAYER)
		str_copy(aStart, "You have been banned", sizeof(aStart));
	else if(Type == MSGTYPE_LIST)
		str_format(aStart, sizeof(aStart), "%s banned", pTarget);
	else if(Type == MSGTYPE_BANADD)
		str_format(aStart, sizeof(aStart), "banned %s", pTarget);
	else
		str_format(aStart, sizeof(aStart), "unbanned %s", pTarget);

	// Meaningless for a ban for life, which is why -1 is tested first. Minutes are rounded up: 61
	// seconds left give (61 + 59) / 60 = 2. From 60 seconds down, and also past the expiry, the
	// text says 1 minute.
	const int64_t Remaining = pInfo->m_Expires - Now();
	if(pInfo->m_Expires == -1)
		str_format(pBuf, BufferSize, "%s for life (%s)", aStart, pInfo->m_aReason);
	else if(Remaining > 60)
		str_format(pBuf, BufferSize, "%s for %d minutes (%s)", aStart, (int)((Remaining + 59) / 60), pInfo->m_aReason);
	else
		str_format(pBuf, BufferSize, "%s for 1 minute (%s)", aStart, pInfo->m_aReason);
}

// For a range this asks whether a localhost address lies anywhere between the bounds, so a wide
// range can be refused because of it.
template<class T>
bool CNetBan::CoversLocalhost(const T *pData) const
{
	return NetCovers(pData, &m_LocalhostIPV4) || NetCovers(pData, &m_LocalhostIPV6);
}

bool CNetBan::CheckRange(const CNetRange *pRange) const
{
	if(pRange->IsValid())
		return true;
	Print("ban failed (invalid range)");
	return false;
}

// Returns 0 for a new ban, 1 when an existing one was replaced and -1 when refused. Replacing
// takes over the new expiry and reason even if the ban gets shorter, and it works with a full pool
// because Find comes before Add.
template<class T, int N>
int CNetBan::Ban(CBanPool<T, N> *pPool, const T *pData, int Seconds, const char *pReason)
{
	if(CoversLocalhost(pData))
	{
		Print("ban failed (localhost)");
		return -1;
	}

	const CBanInfo Info = MakeInfo(Seconds, pReason);
	const CNetHash Hash = NetHash(pData);
	char aTarget[TARGET_TEXT_SIZE];
	NetQuoted(pData, aTarget, sizeof(aTarget));
	char aBuf[BAN_TEXT_SIZE];

	if(CBan<T> *pBan = pPool->Find(pData, &Hash))
	{
		pPool->Update(pBan, &Info);
		MakeBanText(&pBan->m_Info, aTarget, MSGTYPE_LIST, aBuf, sizeof(aBuf));
		Print(aBuf);
		return 1;
	}

	CBan<T> *pBan = pPool->Add(pData, &Info, &Hash);
	if(!pBan)
	{
		Print("ban failed (full banlist)");
		return -1;
	}
	MakeBanText(&pBan->m_Info, aTarget, MSGTYPE_BANADD, aBuf, sizeof(aBuf));
	Print(aBuf);
	return 0;
}

// Needs the exact address or the exact bounds of the ban. An address that is merely inside a
// banned range is not found this way.
template<class T, int N>
int CNetBan::Unban(CBanPool<T, N> *pPool, const T *pData)
{
	const CNetHash Hash = NetHash(pData);
	CBan<T> *pBan = pPool->Find(pData, &Hash);
	if(!pBan)
	{
		Print("unban failed (invalid entry)");
		return -1;
	}
	char aTarget[TARGET_TEXT_SIZE];
	NetQuoted(pData, aTarget, sizeof(aTarget));
	char aBuf[BAN_TEXT_SIZE];
	MakeBanText(&pBan->m_Info, aTarget, MSGTYPE_BANREM, aBuf, sizeof(aBuf));
	Print(aBuf);
	pPool->Remove(pBan);
	return 0;
}

int CNetBan::BanAddr(const NETADDR *pAddr, int Seconds, const char *pReason)
{
	return Ban(&m_BanAddrPool, pAddr, Seconds, pReason);
}

int CNetBan::BanRange(const CNetRange *pRange, int Seconds, const char *pReason)
{
	if(!CheckRange(pRange))
		return -1;
	return Ban(&m_BanRangePool, pRange, Seconds, pReason);
}

int CNetBan::UnbanByAddr(const NETADDR *pAddr)
{
	return Unban(&m_BanAddrPool, pAddr);
}

int CNetBan::UnbanByRange(const CNetRange *pRange)
{
	if(!CheckRange(pRange))
		return -1;
	return Unban(&m_BanRangePool, pRange);
}

// Uses the numbers that ConBans prints: address bans first, then ranges. With 3 address bans,
// index 4 becomes Get(4 - 3), the second range. Removing an entry moves the later ones down by
// one, so a printed list is then out of date.
int CNetBan::UnbanByIndex(int Index)
{
	char aTarget[TARGET_TEXT_SIZE];
	if(CAddrBan *pBan = m_BanAddrPool.Get(Index))
	{
		NetQuoted(&pBan->m_Data, aTarget, sizeof(aTarget));
		m_BanAddrPool.Remove(pBan);
	}
	else if(CRangeBan *pRangeBan = m_BanRangePool.Get(Index - m_BanAddrPool.Num()))
	{
		NetQuoted(&pRangeBan->m_Data, aTarget, sizeof(aTarget));
		m_BanRangePool.Remove(pRangeBan);
	}
	else
	{
		Print("unban failed (invalid index)");
		return -1;
	}
	char aBuf[BAN_TEXT_SIZE];
	str_format(aBuf, sizeof(aBuf), "unbanned index %i (%s)", Index, aTarget);
	Print(aBuf);
	return 0;
}

void CNetBan::UnbanAll()
{
	m_BanAddrPool.Reset();
	m_BanRangePool.Reset();
}

// Both pBuf and pLastInfoQuery may be null. A ban on the exact address is preferred to a range for
// the text and the query time.
bool CNetBan::IsBanned(const NETADDR *pAddr, char *pBuf, int BufferSize, int64_t *pLastInfoQuery)
{
	CBanInfo *pInfo = nullptr;
	const CNetHash AddrHash = NetHash(pAddr);
	for(CAddrBan *pBan = m_BanAddrPool.FirstInChain(&AddrHash); pBan && !pInfo; pBan = pBan->m_pHashNext)
		if(NetSameAddr(&pBan->m_Data, pAddr))
			pInfo = &pBan->m_Info;

	// A range whose bounds share k leading bytes sits in chain k under the sum of those bytes.
	for(int k = NetAddrLength(pAddr) - 1; k >= 0 && !pInfo; k--)
	{
		// Address 10 0 1 5 tries group 3 with the sum 11, then group 2 with the sum 10, where the
		// range from 10 0 0 0 to 10 0 3 255 sits. Longer prefixes come first, so among overlapping
		// ranges the one with the longest shared prefix wins. Contains still has to check, since
		// unrelated ranges and both address types share chains.
		const CNetHash RangeHash = {NetPrefixSum(pAddr, k), k};
		for(CRangeBan *pBan = m_BanRangePool.FirstInChain(&RangeHash); pBan && !pInfo; pBan = pBan->m_pHashNext)
			if(pBan->m_Data.Contains(pAddr))
				pInfo = &pBan->m_Info;
	}

	if(!pInfo)
		return false;
	if(pBuf)
		MakeBanText(pInfo, nullptr, MSGTYPE_PLAYER, pBuf, BufferSize);
	if(pLastInfoQuery)
	{
		*pLastInfoQuery = pInfo->m_LastInfoQuery;
		// The caller gets the time of the previous query, and this one is remembered for the next.
		// Without the pointer the stored time stays unchanged.
		pInfo->m_LastInfoQuery = Now();
	}
	return true;
}

// The sorted list allows stopping at the first ban that stays. Each round asks for First again,
// because Remove turns the entry's m_pNext into a free list link. A ban still holds during the
// second that equals m_Expires.
template<class T, int N>
void CNetBan::Expire(CBanPool<T, N> *pPool, int64_t Now)
{
	CBan<T> *pBan;
	while((pBan = pPool->First()) && pBan->m_Info.m_Expires != -1 && pBan->m_Info.m_Expires < Now)
	{
		char aTarget[TARGET_TEXT_SIZE];
		NetQuoted(&pBan->m_Data, aTarget, sizeof(aTarget));
		char aBuf[BAN_TEXT_SIZE];
		str_format(aBuf, sizeof(aBuf), "ban %s expired", aTarget);
		Print(aBuf);
		pPool->Remove(pBan);
	}
}

void CNetBan::Update()
{
	// One time serves both pools. The local variable hides the method of the same name, hence
	// this->.
	const int64_t Now = this->Now();
	Expire(&m_BanAddrPool, Now);
	Expire(&m_BanRangePool, Now);
}

// Finds only a ban on exactly this data; IsBanned is the one that also searches ranges for an
// address.
template<class T, int N>
bool CNetBan::PeerText(const CBanPool<T, N> *pPool, const T *pData, char *pBuf, int BufferSize) const
{
	const CNetHash Hash = NetHash(pData);
	const CBan<T> *pBan = pPool->Find(pData, &Hash);
	if(!pBan)
		return false;
	MakeBanText(&pBan->m_Info, nullptr, MSGTYPE_PLAYER, pBuf, BufferSize);
	return true;
}

bool CNetBan::PeerBanText(const NETADDR *pAddr, char *pBuf, int BufferSize) const
{
	return PeerText(&m_BanAddrPool, pAddr, pBuf, BufferSize);
}

bool CNetBan::PeerBanText(const CNetRange *pRange, char *pBuf, int BufferSize) const
{
	return PeerText(&m_BanRangePool, pRange, pBuf, BufferSize);
}

// Console commands

bool CNetBan::IsDigits(const char *pText)
{
	for(; *pText; pText++)
		if(*pText < '0' || *pText > '9')
			return false;
	return true;
}

// The -1 that Save writes for a ban for life is clamped to 0 here, and MakeInfo turns 0 seconds
// back into a ban for life. Clamping comes before the multiplication to bound the product.
int CNetBan::CommandSeconds(const IConsole::IResult *pResult, unsigned Index)
{
	const int Minutes = pResult->NumArguments() > (int)Index ? std::clamp(pResult->GetInteger(Index), 0, (int)MAX_BAN_MINUTES) : (int)DEFAULT_BAN_MINUTES;
	return Minutes * 60;
}

const char *CNetBan::CommandReason(const IConsole::IResult *pResult, unsigned Index)
{
	return pResult->NumArguments() > (int)Index ? pResult->GetString(Index) : "No reason given";
}

// Checks only that each bound parses. Mixed types or bounds in the wrong order are refused later
// by CheckRange.
static bool ParseRange(const IConsole::IResult *pResult, CNetRange *pRange)
{
	return net_addr_parse(&pRange->m_LB, pResult->GetString(0)) == 0 && net_addr_parse(&pRange->m_UB, pResult->GetString(1)) == 0;
}

void CNetBan::ConBan(IConsole::IResult *pResult, void *pUser)
{
	CNetBan *pThis = static_cast<CNetBan *>(pUser);
	NETADDR Addr;
	if(net_addr_parse(&Addr, pResult->GetString(0)) != 0)
	{
		pThis->Print("ban error (invalid network address)");
		return;
	}
	pThis->BanAddr(&Addr, CommandSeconds(pResult, 1), CommandReason(pResult, 2));
}

void CNetBan::ConBanRange(IConsole::IResult *pResult, void *pUser)
{
	CNetBan *pThis = static_cast<CNetBan *>(pUser);
	CNetRange Range;
	if(!ParseRange(pResult, &Range))
	{
		pThis->Print("ban error (invalid range)");
		return;
	}
	pThis->BanRange(&Range, CommandSeconds(pResult, 2), CommandReason(pResult, 3));
}

void CNetBan::ConUnban(IConsole::IResult *pResult, void *pUser)
{
	CNetBan *pThis = static_cast<CNetBan *>(pUser);
	const char *pText = pResult->GetString(0);
	// Digits alone are a number from the ban list; the dots or colons of an address lead on to the
	// parser.
	if(IsDigits(pText))
	{
		pThis->UnbanByIndex(str_to_int(pText));
		return;
	}
	NETADDR Addr;
	if(net_addr_parse(&Addr, pText) != 0)
	{
		pThis->Print("unban error (invalid network address)");
		return;
	}
	pThis->UnbanByAddr(&Addr);
}

void CNetBan::ConUnbanRange(IConsole::IResult *pResult, void *pUser)
{
	CNetBan *pThis = static_cast<CNetBan *>(pUser);
	CNetRange Range;
	if(!ParseRange(pResult, &Range))
	{
		pThis->Print("unban error (invalid range)");
		return;
	}
	pThis->UnbanByRange(&Range);
}

void CNetBan::ConUnbanAll(IConsole::IResult *, void *pUser)
{
	CNetBan *pThis = static_cast<CNetBan *>(pUser);
	pThis->UnbanAll();
	pThis->Print("unbanned all entries");
}

// pCount runs on from one pool to the next, giving all bans one continuous numbering.
template<class T, int N>
void CNetBan::List(const CBanPool<T, N> *pPool, int *pCount) const
{
	for(const CBan<T> *pBan = pPool->First(); pBan; pBan = pBan->m_pNext)
	{
		char aTarget[TARGET_TEXT_SIZE];
		NetQuoted(&pBan->m_Data, aTarget, sizeof(aTarget));
		char aText[BAN_TEXT_SIZE];
		MakeBanText(&pBan->m_Info, aTarget, MSGTYPE_LIST, aText, sizeof(aText));
		char aBuf[BAN_TEXT_SIZE + 16];
		str_format(aBuf, sizeof(aBuf), "#%i %s", (*pCount)++, aText);
		Print(aBuf);
	}
}

void CNetBan::ConBans(IConsole::IResult *, void *pUser)
{
	const CNetBan *pThis = static_cast<CNetBan *>(pUser);
	int Count = 0;
	// Addresses must be listed before ranges, as UnbanByIndex counts in that order.
	pThis->List(&pThis->m_BanAddrPool, &Count);
	pThis->List(&pThis->m_BanRangePool, &Count);
	char aBuf[64];
	str_format(aBuf, sizeof(aBuf), "%d %s", Count, Count == 1 ? "ban" : "bans");
	pThis->Print(aBuf);
}

// One console argument that reads back as exactly this text and cannot end its line or statement.
static void QuoteArgument(const char *pText, char *pBuf, int BufferSize)
{
	// Room for every byte escaped, both quotes and the NUL.
	dbg_assert(BufferSize >= 2 * str_length(pText) + 3, "quote buffer too small");
	// The text a"b becomes "a\"b", 6 characters and the NUL, within the 2 * 3 + 3 = 9 bytes
	// required above.
	char *pOut = pBuf;
	*pOut++ = '"';
	for(; *pText; pText++)
	{
		// Unsigned, because plain char may be signed: bytes above 127, as in UTF-8 text, would
		// then be negative and count as control bytes.
		const unsigned char c = *pText;
		if(c == '"' || c == '\\')
			*pOut++ = '\\';
		*pOut++ = c < 32 ? ' ' : (char)c;
	}
	*pOut++ = '"';
	*pOut = 0;
}

template<class T, int N>
void CNetBan::Save(CSafeFile *pFile, const CBanPool<T, N> *pPool, const char *pCommand, int64_t Now) const
{
	for(const CBan<T> *pBan = pPool->First(); pBan; pBan = pBan->m_pNext)
	{
		const int64_t Expires = pBan->m_Info.m_Expires;
		// An expired ban written as 0 minutes would come back for life.
		if(Expires != -1 && Expires < Now)
			continue;
		// Rounds up so that a restored ban does not end early: 61 seconds become 2 minutes. A ban
		// that expires at this very second gives 59 / 60 = 0, which max raises to 1, since 0 would
		// restore it for life.
		const int Minutes = Expires == -1 ? -1 : std::max(1, (int)((Expires - Now + 59) / 60));
		char aArguments[TARGET_TEXT_SIZE];
		NetArguments(&pBan->m_Data, aArguments, sizeof(aArguments));
		char aReason[2 * REASON_LENGTH + 3];
		QuoteArgument(pBan->m_Info.m_aReason, aReason, sizeof(aReason));
		char aLine[BAN_TEXT_SIZE + sizeof(aReason)];
		str_format(aLine, sizeof(aLine), "%s %s %i %s", pCommand, aArguments, Minutes, aReason);
		pFile->WriteLine(aLine);
	}
}

void CNetBan::ConBansSave(IConsole::IResult *pResult, void *pUser)
{
	const CNetBan *pThis = static_cast<CNetBan *>(pUser);
	const char *pFilename = pResult->GetString(0);
	char aPath[CStorage::MAX_PATH_LENGTH];
	CSafeFile File;
	if(pThis->m_pStorage->GetCompletePath(IStorage::TYPE_SAVE, pFilename, aPath, sizeof(aPath)) && File.Open(aPath))
	{
		// Taken once, so both pools are measured against the same moment.
		const int64_t Now = pThis->Now();
		pThis->Save(&File, &pThis->m_BanAddrPool, "ban", Now);
		pThis->Save(&File, &pThis->m_BanRangePool, "ban_range", Now);
	}
	const bool Written = File.Commit();
	char aBuf[BAN_TEXT_SIZE + 64];
	str_format(aBuf, sizeof(aBuf), Written ? "saved banlist to '%s'" : "failed to save banlist to '%s'", pFilename);
	pThis->Print(aBuf);
}
