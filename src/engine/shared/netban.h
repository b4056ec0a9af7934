#ifndef ENGINE_SHARED_NETBAN_H
#define ENGINE_SHARED_NETBAN_H

#include <base/system.h>
#include <engine/console.h>
#include <engine/shared/netban_interface.h>

class CSafeFile;
class IStorage;

// Every address of the bounds' type from m_LB to m_UB, comparing the address bytes in order.
struct CNetRange
{
	NETADDR m_LB;
	NETADDR m_UB;

	// Same type, and the lower bound strictly below the upper one.
	bool IsValid() const;
	bool Contains(const NETADDR *pAddr) const;
};

// The lists of banned addresses and address ranges, each a fixed pool kept in order of
// expiry, so expiring costs nothing until the earliest ban is due.
class CNetBan : public INetBan
{
public:
	enum
	{
		REASON_LENGTH = 64,
		MAX_BANS = 1024,
		MAX_BAN_MINUTES = 44640,
		DEFAULT_BAN_MINUTES = 30,
		// How many leading address bytes a range's bounds share: 0 to 15.
		MAX_HASH_INDEX = 16,
		HASH_SIZE = 256,
	};

	struct CBanInfo
	{
		// Wall-clock seconds, -1 for life.
		int64_t m_Expires;
		int64_t m_LastInfoQuery;
		char m_aReason[REASON_LENGTH];
	};

	// Where a ban sits in its pool's chains: the sum of the leading address bytes
	// the ban fixes (all of an address, the bounds' common ones of a range).
	struct CNetHash
	{
		int m_Hash;
		int m_HashIndex;
	};

	template<class T>
	struct CBan
	{
		T m_Data;
		CBanInfo m_Info;
		CNetHash m_NetHash;
		CBan *m_pHashNext;
		CBan *m_pHashPrev;
		CBan *m_pNext;
		CBan *m_pPrev;
	};
	typedef CBan<NETADDR> CAddrBan;
	typedef CBan<CNetRange> CRangeBan;

	// The used list runs from the earliest expiry to the bans for life.
	template<class T, int HashCount>
	class CBanPool
	{
	public:
		typedef CBan<T> CEntry;

		void Reset();
		// Null when the pool is full.
		CEntry *Add(const T *pData, const CBanInfo *pInfo, const CNetHash *pNetHash);
		void Update(CEntry *pBan, const CBanInfo *pInfo);
		void Remove(CEntry *pBan);
		CEntry *Find(const T *pData, const CNetHash *pNetHash) const;
		CEntry *FirstInChain(const CNetHash *pNetHash) const { return m_aapHashList[pNetHash->m_HashIndex][pNetHash->m_Hash]; }
		CEntry *First() const { return m_pFirstUsed; }
		CEntry *Get(int Index) const;
		int Num() const { return m_CountUsed; }

	private:
		CEntry *m_aapHashList[HashCount][HASH_SIZE];
		CEntry m_aBans[MAX_BANS];
		CEntry *m_pFirstFree;
		CEntry *m_pFirstUsed;
		int m_CountUsed;

		void LinkUsed(CEntry *pBan);
		void UnlinkUsed(CEntry *pBan);
	};
	typedef CBanPool<NETADDR, 1> CBanAddrPool;
	typedef CBanPool<CNetRange, MAX_HASH_INDEX> CBanRangePool;


	CNetBan();

	void Init(IConsole *pConsole, IStorage *pStorage);
	// Expires every ban that is due.
	void Update();

	// 0 for a new ban, 1 for an updated one, -1 when refused. Seconds below 1 ban for life.
	int BanAddr(const NETADDR *pAddr, int Seconds, const char *pReason) override;
	virtual int BanRange(const CNetRange *pRange, int Seconds, const char *pReason);
	int UnbanByAddr(const NETADDR *pAddr);
	int UnbanByRange(const CNetRange *pRange);
	// Address bans from 0 in expiry order, then the range bans.
	int UnbanByIndex(int Index);
	void UnbanAll();

	// With a ban, pBuf (when given) receives the text for the peer, and *pLastInfoQuery
	// (when given) the time that text was last asked for, which becomes now.
	bool IsBanned(const NETADDR *pAddr, char *pBuf, int BufferSize, int64_t *pLastInfoQuery) override;

	// Wall-clock seconds for expiry; the system clock unless set.
	void SetTimeSource(TIME_SOURCE pfnNow) { m_pfnNow = pfnNow; }
	int64_t Now() const override { return m_pfnNow(); }

protected:
	void Print(const char *pText) const;
	// Prints the refusal of an invalid range.
	bool CheckRange(const CNetRange *pRange) const;
	// The peer's text for the ban of exactly this address or range; false when there is none.
	bool PeerBanText(const NETADDR *pAddr, char *pBuf, int BufferSize) const;
	bool PeerBanText(const CNetRange *pRange, char *pBuf, int BufferSize) const;

	// A digit-only text (the empty one included) names an index or a client id.
	static bool IsDigits(const char *pText);
	static int CommandSeconds(const IConsole::IResult *pResult, unsigned Index);
	static const char *CommandReason(const IConsole::IResult *pResult, unsigned Index);

	static void ConBan(IConsole::IResult *pResult, void *pUser);
	static void ConBanRange(IConsole::IResult *pResult, void *pUser);
	static void ConUnban(IConsole::IResult *pResult, void *pUser);
	static void ConUnbanRange(IConsole::IResult *pResult, void *pUser);
	static void ConUnbanAll(IConsole::IResult *pResult, void *pUser);
	static void ConBans(IConsole::IResult *pResult, void *pUser);
	static void ConBansSave(IConsole::IResult *pResult, void *pUser);

private:
	// The kinds of ban text.
	enum
	{
		MSGTYPE_PLAYER,
		MSGTYPE_LIST,
		MSGTYPE_BANADD,
		MSGTYPE_BANREM,
	};

	IConsole *m_pConsole = nullptr;
	IStorage *m_pStorage = nullptr;
	CBanAddrPool m_BanAddrPool;
	CBanRangePool m_BanRangePool;
	NETADDR m_LocalhostIPV4;
	NETADDR m_LocalhostIPV6;
	TIME_SOURCE m_pfnNow;

	CBanInfo MakeInfo(int Seconds, const char *pReason) const;
	void MakeBanText(const CBanInfo *pInfo, const char *pTarget, int Type, char *pBuf, int BufferSize) const;
	template<class T>
	bool CoversLocalhost(const T *pData) const;
	template<class T, int N>
	int Ban(CBanPool<T, N> *pPool, const T *pData, int Seconds, const char *pReason);
	template<class T, int N>
	int Unban(CBanPool<T, N> *pPool, const T *pData);
	template<class T, int N>
	void Expire(CBanPool<T, N> *pPool, int64_t Now);
	template<class T, int N>
	void List(const CBanPool<T, N> *pPool, int *pCount) const;
	template<class T, int N>
	void Save(CSafeFile *pFile, const CBanPool<T, N> *pPool, const char *pCommand, int64_t Now) const;
	template<class T, int N>
	bool PeerText(const CBanPool<T, N> *pPool, const T *pData, char *pBuf, int BufferSize) const;
};

#endif
