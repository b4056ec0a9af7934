/*
 * Runs small job functions on pool threads and checks the order, status and result they leave
 * behind, then drives a whole engine through its log output and the files it writes. Jobs get raw
 * pointers to records on the test's stack, and the test reads those records back once a job is
 * done or the pool is gone. Where messages are checked, the log capture starts before the calls
 * that produce them. Files are checked by listing a temporary folder with a shell command.
 */
#include "test_helpers.h"

#include <base/system.h>
#include <engine/console.h>
#include <engine/engine.h>
#include <engine/kernel.h>
#include <engine/shared/cmdflags.h>
#include <engine/shared/config.h>
#include <engine/shared/jobs.h>
#include <engine/storage.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {
struct CRecorder
{
	// Hands out slots in the order the jobs run. Nothing bounds the counter, so one recorder takes
	// at most the eight jobs that m_aOrder has room for.
	std::atomic<int> m_Next{0};
	int m_aOrder[8] = {};
};

struct COrderedJob
{
	CRecorder *m_pRecorder;
	int m_Id;
};

int RecordJob(void *pData)
{
	COrderedJob *pJob = (COrderedJob *)pData;
	// The increment yields the old count, so the third job to run writes slot 2; with id 3 it
	// stores 3 there and returns 30.
	pJob->m_pRecorder->m_aOrder[pJob->m_pRecorder->m_Next++] = pJob->m_Id;
	return pJob->m_Id * 10;
}

struct CGate
{
	// Set before the job is added, because the worker reads it without a lock. The two flags are
	// atomic since the worker writes them while the test thread may be reading.
	const CJobPool *m_pPool = nullptr;
	std::atomic<bool> m_Started{false};
	std::atomic<bool> m_Finished{false};
};

// Runs until its pool is being destroyed, however the threads are scheduled.
int GatedJob(void *pData)
{
	CGate *pGate = (CGate *)pData;
	pGate->m_Started = true;
	while(!pGate->m_pPool->ShuttingDown())
		thread_sleep_ms(1);
	// Written only after the loop, so a true value once the pool is gone proves that destruction
	// waited for the job.
	pGate->m_Finished = true;
	return 7;
}

// Polls up to 2000 times with a sleep of 1 ms in between and then gives up silently, so callers
// must check the status themselves.
void WaitDone(const CJob &Job)
{
	for(int i = 0; i < 2000 && Job.Status() != CJob::STATE_DONE; i++)
		thread_sleep_ms(1);
}
} // namespace

TEST(JobPool, OneWorkerRunsJobsInOrderWithTheirResults)
{
	CJobPool Pool;
	// A single worker makes the running order predictable; with more, two jobs could swap slots in
	// the recorder.
	Pool.Init(1);
	CRecorder Recorder;
	COrderedJob aData[8];
	CJob aJobs[8];
	for(int i = 0; i < 8; i++)
	{
		aData[i] = {&Recorder, i + 1};
		Pool.Add(&aJobs[i], RecordJob, &aData[i]);
	}
	for(CJob &Job : aJobs)
		WaitDone(Job);
	for(int i = 0; i < 8; i++)
	{
		ASSERT_EQ(aJobs[i].Status(), CJob::STATE_DONE);
		EXPECT_EQ(aJobs[i].Result(), (i + 1) * 10);
		EXPECT_EQ(Recorder.m_aOrder[i], i + 1);
	}
}

TEST(JobPool, WorkerCountIsCapped)
{
	CJobPool Many;
	Many.Init(40);
	EXPECT_EQ(Many.NumThreads(), 32);
	Many.Init(40); // a second call never overruns the thread table
	EXPECT_EQ(Many.NumThreads(), 32);

	CJobPool None;
	// With no threads nobody takes the job. The 30 ms sleep below gives a worker that should not
	// exist time to show itself.
	None.Init(0);
	EXPECT_EQ(None.NumThreads(), 0);
	CRecorder Recorder;
	COrderedJob Data = {&Recorder, 1};
	CJob Job;
	None.Add(&Job, RecordJob, &Data);
	thread_sleep_ms(30);
	EXPECT_EQ(Job.Status(), CJob::STATE_PENDING);
}

TEST(JobPool, DestructionWaitsForTheRunningJobAndDropsQueuedOnes)
{
	// The gate, recorder and jobs live outside the inner block, so they outlive the pool and can
	// be checked after its destructor has run.
	CGate Gate;
	CRecorder Recorder;
	COrderedJob Data = {&Recorder, 2};
	CJob Running, Queued;
	{
		CJobPool Pool;
		Gate.m_pPool = &Pool;
		Pool.Init(1);
		Pool.Add(&Running, GatedJob, &Gate);
		Pool.Add(&Queued, RecordJob, &Data);
		// The only worker must be inside GatedJob before the block ends. That keeps it off the
		// queued job; without the wait the pool could be destroyed before the first job had begun.
		while(!Gate.m_Started)
			thread_sleep_ms(1);
		EXPECT_EQ(Running.Status(), CJob::STATE_RUNNING);
		EXPECT_FALSE(Pool.ShuttingDown());
	}
	EXPECT_TRUE(Gate.m_Finished);
	EXPECT_EQ(Running.Status(), CJob::STATE_DONE);
	EXPECT_EQ(Running.Result(), 7);
	EXPECT_EQ(Queued.Status(), CJob::STATE_PENDING);
}

TEST(Engine, StartsAndLooksUpHosts)
{
	CLogCapture Capture;
	std::unique_ptr<IEngine> pEngine(CreateEngine("Quillmoor"));
	bool Platform = false;
	for(const std::string &Line : Capture.Lines())
		Platform |= Line.find("[engine]: running on linux-linux-") != std::string::npos;
	EXPECT_TRUE(Platform);
	EXPECT_TRUE(Capture.HasMessage("engine", "arch is little endian"));

	CHostLookup Lookup;
	pEngine->HostLookup(&Lookup, "127.0.0.1:8303", NETTYPE_IPV4);
	WaitDone(Lookup.m_Job);
	ASSERT_EQ(Lookup.m_Job.Status(), CJob::STATE_DONE);
	EXPECT_EQ(Lookup.m_Job.Result(), 0);
	char aAddr[NETADDR_MAXSTRSIZE];
	net_addr_to_text(&Lookup.m_Addr, aAddr, sizeof(aAddr), 1);
	EXPECT_STREQ(aAddr, "127.0.0.1:8303");
}

// The log file sink stays for the rest of a process, so this runs in a child process.
TEST(EngineDeathTest, LogFileNameCarriesTheTimestampAfterTheExtension)
{
	// Created in the parent, so that the folder can still be listed after the child has exited.
	CTempDir Dir;
	const std::string Base = Dir.File("server.log");
	EXPECT_EXIT(
		{
			std::unique_ptr<IEngine> pEngine(CreateEngine("Quillmoor"));
			str_copy(g_Config.m_Logfile, Base.c_str(), sizeof(g_Config.m_Logfile));
			g_Config.m_LogfileTimestamp = 1;
			pEngine->InitLogfile();
			log_message("test", "into the file");
			exit(0);
		},
		::testing::ExitedWithCode(0), "");
	int ExitCode;
	const std::string Output = RunCommand("ls '" + Dir.Path() + "'", &ExitCode);
	EXPECT_TRUE(std::regex_search(Output, std::regex(R"(^server\.log\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\n$)"))) << Output;
}

// Splits the listing at its newlines: for "a\nb\n" Start goes 0, 2, 4 and the search from 4 ends
// the loop. An empty listing gives an empty vector.
static std::vector<std::string> ListDumps(const CTempDir &Dir)
{
	std::vector<std::string> Names;
	int ExitCode;
	const std::string Output = RunCommand("ls '" + Dir.File("dumps") + "'", &ExitCode);
	size_t Start = 0, End;
	while((End = Output.find('\n', Start)) != std::string::npos)
	{
		Names.push_back(Output.substr(Start, End - Start));
		Start = End + 1;
	}
	return Names;
}

TEST(Engine, LogNetworkOpensOwnerOnlyDumpsAndClosesThem)
{
	CTempDir Dir;
	std::unique_ptr<IKernel> pKernel(CreateKernel());
	std::unique_ptr<IEngine> pEngine(CreateEngine("Quillmoor"));
	std::unique_ptr<IConsole> pConsole(CreateConsole(CMDFLAG_SERVER_MASK));
	std::unique_ptr<IStorage> pStorage(CreateTestStorage(Dir));
	ASSERT_TRUE(pStorage);
	ASSERT_TRUE(pStorage->CreateFolder("dumps", IStorage::TYPE_SAVE));
	ASSERT_TRUE(pKernel->RegisterInterface("engine", pEngine.get()));
	ASSERT_TRUE(pKernel->RegisterInterface("console", pConsole.get()));
	ASSERT_TRUE(pKernel->RegisterInterface("storage", pStorage.get()));
	pEngine->Init();

	CLogCapture Capture;
	// A permissive mask, so that only the owner-only flag can give the dumps mode 0600.
	const mode_t OldMask = umask(022);
	pConsole->ExecuteLine("dbg_lognetwork");
	// The mask belongs to the whole process, so it is put back at once.
	umask(OldMask);
	EXPECT_TRUE(Capture.HasMessage("network", "logging sent packages"));
	EXPECT_TRUE(Capture.HasMessage("network", "logging recv packages"));
	const std::vector<std::string> Dumps = ListDumps(Dir);
	ASSERT_EQ(Dumps.size(), 2u);
	const std::regex Name(R"(network_(recv|sent)_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)");
	for(const std::string &Dump : Dumps)
	{
		EXPECT_TRUE(std::regex_match(Dump, Name)) << Dump;
		struct stat Stat;
		ASSERT_EQ(stat((Dir.File("dumps") + "/" + Dump).c_str(), &Stat), 0);
		// The mask drops the file type bits. Under umask 022 an ordinary file created with 0666
		// would show 0644 here.
		EXPECT_EQ(Stat.st_mode & 0777, 0600u) << Dump;
	}

	// The same command toggles logging, and clearing the capture leaves only the messages of the
	// second run.
	Capture.Clear();
	pConsole->ExecuteLine("dbg_lognetwork");
	EXPECT_TRUE(Capture.HasMessage("network", "stopped logging sent packages"));
	EXPECT_TRUE(Capture.HasMessage("network", "stopped logging recv packages"));
}
