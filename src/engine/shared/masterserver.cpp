// "masters.cfg", one text line per master server, in entry order:
//   <host name> <address with port>     e.g. "master1.quillmoor.example 192.0.2.7:8283"
//   <host name><blank>                  while the entry has no address
// On reading, a host name longer than 127 characters or an address text longer
// than 47 makes the line invalid; words after the address are ignored.

#include "masterserver.h"

#include <engine/shared/linereader.h>
#include <engine/shared/storage.h>
#include <engine/storage.h>

static const char *const MASTERS_FILE = "masters.cfg";
static const char *const LOG_NAME = "engine/mastersrv";

namespace {
// ParseLine's results. Load skips LINE_INCOMPLETE silently and logs the last two with the line
// number.
enum
{
	LINE_OK,
	LINE_INCOMPLETE,
	LINE_TOO_LONG,
	LINE_BAD_ADDRESS,
};
} // namespace

// Copies the next whitespace-separated word; false when it does not fit into pDst.
static bool ReadWord(const char **ppStr, char *pDst, int DstSize)
{
	// At the end of the line both pointers meet, so the word comes out empty and the call still
	// succeeds; ParseLine recognises that case by the empty buffer.
	const char *pStart = str_skip_whitespace(*ppStr);
	const char *pEnd = str_find_whitespace(pStart);
	const int Length = (int)(pEnd - pStart);
	*ppStr = pEnd;
	// An equal length is refused too, because the terminator needs a byte of its own.
	if(Length >= DstSize)
		return false;
	mem_copy(pDst, pStart, Length);
	pDst[Length] = '\0';
	return true;
}

// Splits off the two words before judging them, so an overlong word is reported even when the
// address is missing. pAddr is left untouched unless both words are there.
static int ParseLine(const char *pLine, char *pHostname, int HostnameSize, NETADDR *pAddr)
{
	char aAddr[NETADDR_MAXSTRSIZE];
	if(!ReadWord(&pLine, pHostname, HostnameSize) || !ReadWord(&pLine, aAddr, sizeof(aAddr)))
		return LINE_TOO_LONG;
	if(!pHostname[0] || !aAddr[0])
		return LINE_INCOMPLETE;
	if(net_addr_parse(pAddr, aAddr) != 0)
		return LINE_BAD_ADDRESS;
	// The port in the text is overridden, so addresses from the file and from look-ups end up with
	// the same port.
	pAddr->port = IMasterServer::MASTERSERVER_PORT;
	return LINE_OK;
}

CMasterServer::CMasterServer()
{
	SetDefault();
}

void CMasterServer::Init()
{
	// Until these are set, Load and Save return -1 for want of a storage and RefreshAddresses for
	// want of an engine.
	m_pEngine = Kernel()->RequestInterface<IEngine>("engine");
	m_pStorage = Kernel()->RequestInterface<IStorage>("storage");
}

void CMasterServer::SetDefault()
{
	// The look-up records stay: a queued or running job still writes into them.
	for(int i = 0; i < MAX_MASTERSERVERS; i++)
	{
		CMasterInfo &Info = m_aMasterServers[i];
		str_format(Info.m_aHostname, sizeof(Info.m_aHostname), "master%d.quillmoor.example", i + 1);
		mem_zero(&Info.m_Addr, sizeof(Info.m_Addr));
		Info.m_Valid = false;
	}
}

// Prefers the entry that already has this name, so a repeated name updates it. Otherwise the first
// entry without an address is given up, even though it holds a default name.
CMasterServer::CMasterInfo *CMasterServer::FindSlot(const char *pHostname)
{
	for(CMasterInfo &Info : m_aMasterServers)
		if(str_compare(Info.m_aHostname, pHostname) == 0)
			return &Info;
	for(CMasterInfo &Info : m_aMasterServers)
		if(Info.m_Addr.type == NETTYPE_INVALID)
			return &Info;
	return nullptr;
}

int CMasterServer::Load()
{
	if(!m_pStorage)
		return -1;
	IOFILE File = m_pStorage->OpenFile(MASTERS_FILE, IOFLAG_READ, IStorage::TYPE_SAVE);
	if(!File)
		return -1;

	CLineReader Reader;
	Reader.Init(File);
	int LineNumber = 0;
	while(const char *pLine = Reader.NextLine())
	{
		LineNumber++;
		char aHostname[HOSTNAME_SIZE];
		NETADDR Addr;
		const int Parsed = ParseLine(pLine, aHostname, sizeof(aHostname), &Addr);
		// A name without an address is what Save writes for a name that never resolved.
		if(Parsed == LINE_INCOMPLETE)
			continue;
		if(Parsed != LINE_OK)
		{
			log_message(LOG_NAME, "%s:%d: skipped, %s", MASTERS_FILE, LineNumber,
				Parsed == LINE_TOO_LONG ? "host name or address too long" : "address does not parse");
			continue;
		}
		CMasterInfo *pSlot = FindSlot(aHostname);
		if(!pSlot)
		{
			log_message(LOG_NAME, "%s:%d: all %d entries hold addresses, ignoring the rest", MASTERS_FILE, LineNumber,
				(int)MAX_MASTERSERVERS);
			break;
		}
		str_copy(pSlot->m_aHostname, aHostname, sizeof(pSlot->m_aHostname));
		pSlot->m_Addr = Addr;
		// An address from the file can be used, but only a look-up of this run makes it valid.
		pSlot->m_Valid = false;
	}
	io_close(File);
	return 0;
}

int CMasterServer::Save()
{
	if(!m_pStorage)
		return -1;
	char aPath[CStorage::MAX_PATH_LENGTH];
	CSafeFile File;
	if(!m_pStorage->GetCompletePath(IStorage::TYPE_SAVE, MASTERS_FILE, aPath, sizeof(aPath)) || !File.Open(aPath))
	{
		log_message(LOG_NAME, "couldn't open %s for writing", MASTERS_FILE);
		return -1;
	}

	for(const CMasterInfo &Info : m_aMasterServers)
	{
		char aAddr[NETADDR_MAXSTRSIZE] = "";
		if(Info.m_Addr.type != NETTYPE_INVALID)
			net_addr_to_text(&Info.m_Addr, aAddr, sizeof(aAddr), 1);
		// Each of the two sizes includes a terminator, which leaves room for the blank and the one
		// NUL of the joined line.
		char aLine[HOSTNAME_SIZE + NETADDR_MAXSTRSIZE];
		str_format(aLine, sizeof(aLine), "%s %s", Info.m_aHostname, aAddr);
		File.WriteLine(aLine);
	}
	if(!File.Commit())
	{
		log_message(LOG_NAME, "couldn't write %s", MASTERS_FILE);
		return -1;
	}
	return 0;
}

// Only queues the look-ups and returns; Update has to be called repeatedly to collect them. A
// second call during a refresh is refused, since the jobs still own the look-up records.
int CMasterServer::RefreshAddresses(int Nettype)
{
	if(m_State == STATE_UPDATING || !m_pEngine)
		return -1;
	log_message(LOG_NAME, "refreshing master server addresses");
	for(CMasterInfo &Info : m_aMasterServers)
	{
		m_pEngine->HostLookup(&Info.m_Lookup, Info.m_aHostname, Nettype);
		Info.m_Valid = false;
	}
	m_State = STATE_UPDATING;
	return 0;
}

void CMasterServer::CollectLookup(CMasterInfo &Info)
{
	// A name replaced by Load or SetDefault during the refresh keeps no stale result.
	const CHostLookup &Lookup = Info.m_Lookup;
	if(Lookup.m_Job.Result() != 0 || str_compare(Lookup.m_aHostname, Info.m_aHostname) != 0)
	{
		// Only the flag is cleared: an address from the file or from an earlier refresh stays
		// usable when the look-up fails.
		Info.m_Valid = false;
		return;
	}
	Info.m_Addr = Lookup.m_Addr;
	Info.m_Addr.port = MASTERSERVER_PORT;
	Info.m_Valid = true;
}

// Polls without blocking. Finished entries are collected again on each call until the last job is
// done, so a name replaced in the meantime still loses its valid flag.
void CMasterServer::Update()
{
	if(m_State != STATE_UPDATING)
		return;
	bool AllDone = true;
	for(CMasterInfo &Info : m_aMasterServers)
	{
		if(Info.m_Lookup.m_Job.Status() != CJob::STATE_DONE)
		{
			AllDone = false;
			continue;
		}
		CollectLookup(Info);
	}
	if(!AllDone)
		return;
	// Saving waits for all look-ups, so the file is written once per refresh.
	m_State = STATE_READY;
	log_message(LOG_NAME, "saving addresses");
	Save();
}

bool CMasterServer::IsRefreshing() const
{
	return m_State != STATE_READY;
}

const CMasterServer::CMasterInfo &CMasterServer::Entry(int Index) const
{
	dbg_assert(Index >= 0 && Index < MAX_MASTERSERVERS, "master server index out of range");
	return m_aMasterServers[Index];
}

NETADDR CMasterServer::GetAddr(int Index) const
{
	return Entry(Index).m_Addr;
}

const char *CMasterServer::GetName(int Index) const
{
	return Entry(Index).m_aHostname;
}

bool CMasterServer::IsValid(int Index) const
{
	return Entry(Index).m_Valid;
}

IEngineMasterServer *CreateEngineMasterServer()
{
	return new CMasterServer();
}
