/*
 * Runs queued jobs on worker threads: Add links a job to the tail of a list under the lock, and a
 * worker takes the head and runs it outside the lock. Progress reaches the owner through the job's
 * atomics, so polling takes no lock. Until Init has started a worker, added jobs just wait.
 */
#include "jobs.h"

CJobPool::CJobPool()
{
	m_Lock = lock_create();
}

CJobPool::~CJobPool()
{
	// Queued jobs are left pending; a running one completes first.
	m_Shutdown.store(true);
	for(int i = 0; i < m_NumThreads; i++)
		thread_wait(m_apThreads[i]);
	lock_destroy(m_Lock);
}

void CJobPool::Init(int NumThreads)
{
	const int Wanted = NumThreads < MAX_THREADS ? NumThreads : MAX_THREADS;
	// Counts the threads already running, so a second call only tops up; a failed start leaves the
	// pool with fewer.
	while(m_NumThreads < Wanted)
	{
		THREADHANDLE Thread = thread_start(WorkerThread, this, "CJobPool worker");
		if(!Thread)
			break;
		m_apThreads[m_NumThreads++] = Thread;
	}
}

void CJobPool::Add(CJob *pJob, JOBFUNC pfnFunc, void *pData)
{
	pJob->m_pPrev = nullptr;
	pJob->m_pNext = nullptr;
	pJob->m_Result.store(0, std::memory_order_relaxed);
	pJob->m_State.store(CJob::STATE_PENDING, std::memory_order_release);
	pJob->m_pfnFunc = pfnFunc;
	pJob->m_pFuncData = pData;

	lock_acquire(m_Lock);
	pJob->m_pPrev = m_pLastJob;
	if(m_pLastJob)
		m_pLastJob->m_pNext = pJob;
	else
		m_pFirstJob = pJob;
	m_pLastJob = pJob;
	lock_release(m_Lock);
}

CJob *CJobPool::TakeFirstJob()
{
	lock_acquire(m_Lock);
	CJob *pJob = m_pFirstJob;
	if(pJob)
	{
		m_pFirstJob = pJob->m_pNext;
		if(m_pFirstJob)
			m_pFirstJob->m_pPrev = nullptr;
		else
			m_pLastJob = nullptr;
	}
	lock_release(m_Lock);
	return pJob;
}

void CJobPool::WorkerThread(void *pUser)
{
	CJobPool *pPool = (CJobPool *)pUser;
	while(!pPool->m_Shutdown.load())
	{
		CJob *pJob = pPool->TakeFirstJob();
		if(!pJob)
		{
			thread_sleep_ms(10);
			continue;
		}
		pJob->m_State.store(CJob::STATE_RUNNING, std::memory_order_relaxed);
		const int Result = pJob->m_pfnFunc(pJob->m_pFuncData);
		// The result must be visible before the owner sees the job done.
		pJob->m_Result.store(Result, std::memory_order_relaxed);
		// Last access to the job, because the owner may free it once it sees STATE_DONE.
		pJob->m_State.store(CJob::STATE_DONE, std::memory_order_release);
	}
}
