/*
 * Provides the engine's shared services: background jobs, host lookups, a log file and network
 * dumps that a console command switches on and off. The constructor brings up the network and the
 * job pool; Init must follow, because it fetches the console and the storage that the dump command
 * depends on. A host lookup is an ordinary job that takes the same path through AddJob.
 */
#include <base/system.h>
#include <engine/console.h>
#include <engine/engine.h>
#include <engine/shared/cmdflags.h>
#include <engine/shared/config.h>
#include <engine/shared/network.h>
#include <engine/storage.h>

#include <cstdlib>

#if defined(__x86_64__)
static const char *const PLATFORM_ARCH = "amd64";
#elif defined(__aarch64__)
static const char *const PLATFORM_ARCH = "arm64";
#elif defined(__i386__)
static const char *const PLATFORM_ARCH = "ia32";
#else
static const char *const PLATFORM_ARCH = "unknown";
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
static const char *const PLATFORM_ENDIANNESS = "little endian";
#else
static const char *const PLATFORM_ENDIANNESS = "big endian";
#endif

class CEngine : public IEngine
{
	CJobPool m_JobPool;
	IConsole *m_pConsole = nullptr;
	IStorage *m_pStorage = nullptr;
	bool m_Logging = false;

	static int HostLookupThread(void *pUser)
	{
		// Runs as a job and writes the address straight into the caller's lookup object.
		CHostLookup *pLookup = (CHostLookup *)pUser;
		return net_host_lookup(pLookup->m_aHostname, &pLookup->m_Addr, pLookup->m_Nettype);
	}

	static void ConDbgLognetwork(IConsole::IResult *pResult, void *pUserData)
	{
		(void)pResult;
		((CEngine *)pUserData)->ToggleNetworkLogging();
	}

	void ToggleNetworkLogging()
	{
		// The command is a toggle: one call opens both dumps, the next closes them.
		if(m_Logging)
		{
			CNetBase::CloseLog();
			m_Logging = false;
			return;
		}
		char aTime[32];
		// One time text serves both names, so the two files of a session can be matched.
		time_format_now_for_filename(aTime, sizeof(aTime));
		char aRecv[128], aSent[128];
		str_format(aRecv, sizeof(aRecv), "dumps/network_recv_%s.txt", aTime);
		str_format(aSent, sizeof(aSent), "dumps/network_sent_%s.txt", aTime);
		// The dumps hold rcon logins, so only the owner may read them.
		const int Flags = IOFLAG_WRITE | IOFLAG_OWNER_ONLY;
		IOFILE RecvFile = m_pStorage->OpenFile(aRecv, Flags, IStorage::TYPE_SAVE);
		IOFILE SentFile = m_pStorage->OpenFile(aSent, Flags, IStorage::TYPE_SAVE);
		CNetBase::OpenLog(SentFile, RecvFile);
		m_Logging = true;
	}

public:
	CEngine()
	{
		srand((unsigned)(time_ticks() & 0xFFFFFFFF));
		log_message("engine", "running on %s-%s-%s", "linux", "linux", PLATFORM_ARCH);
		log_message("engine", "arch is %s", PLATFORM_ENDIANNESS);
		net_init();
		CNetBase::Init();
		m_JobPool.Init(1);
	}

	~CEngine() override
	{
		if(m_Logging)
			CNetBase::CloseLog();
	}

	void Init() override
	{
		m_pConsole = Kernel()->RequestInterface<IConsole>("console");
		m_pStorage = Kernel()->RequestInterface<IStorage>("storage");
		// Without both interfaces the command is not registered, so ToggleNetworkLogging is not
		// reached with a null m_pStorage.
		if(!m_pConsole || !m_pStorage)
			return;
		m_pConsole->Register("dbg_lognetwork", "", CMDFLAG_SERVER | CMDFLAG_CLIENT, ConDbgLognetwork, this, "Log the network");
	}

	void InitLogfile() override
	{
		if(!g_Config.m_Logfile[0])
			return;
		// Stays empty without the timestamp option, which leaves the configured name unchanged.
		char aTime[32] = "";
		if(g_Config.m_LogfileTimestamp)
			time_format_now_for_filename(aTime, sizeof(aTime));
		char aName[128];
		str_format(aName, sizeof(aName), "%s%s", g_Config.m_Logfile, aTime);
		log_add_file_sink(aName);
	}

	void HostLookup(CHostLookup *pLookup, const char *pHostname, int Nettype) override
	{
		// The fields must be filled in before the job is added, since it may start at once.
		str_copy(pLookup->m_aHostname, pHostname, sizeof(pLookup->m_aHostname));
		pLookup->m_Nettype = Nettype;
		// The job is a member of the lookup and its data points back to it, so the caller must
		// keep the lookup alive until the job is done.
		AddJob(&pLookup->m_Job, HostLookupThread, pLookup);
	}

	void AddJob(CJob *pJob, JOBFUNC pfnFunc, void *pData) override
	{
		if(g_Config.m_Debug)
			log_message("engine", "job added");
		m_JobPool.Add(pJob, pfnFunc, pData);
	}
};

IEngine *CreateEngine(const char *pAppname)
{
	(void)pAppname;
	return new CEngine();
}
