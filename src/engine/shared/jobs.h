#ifndef ENGINE_SHARED_JOBS_H
#define ENGINE_SHARED_JOBS_H

#include <base/system.h>

#include <atomic>

typedef int (*JOBFUNC)(void *pData);

class CJobPool;

// A queued piece of work. Its owner keeps it alive until Status() is STATE_DONE
// and may poll it from another thread without a lock.
class CJob
{
	friend class CJobPool;

	CJob *m_pPrev = nullptr;
	CJob *m_pNext = nullptr;
	std::atomic<int> m_State{STATE_PENDING};
	std::atomic<int> m_Result{0};
	JOBFUNC m_pfnFunc = nullptr;
	void *m_pFuncData = nullptr;

public:
	enum
	{
		STATE_PENDING = 0,
		STATE_RUNNING,
		STATE_DONE,
	};

	int Status() const { return m_State.load(std::memory_order_acquire); }
	// Valid once Status() has returned STATE_DONE.
	int Result() const { return m_Result.load(std::memory_order_relaxed); }
};

// Worker threads that run queued jobs in the order they were added.
class CJobPool
{
public:
	enum
	{
		MAX_THREADS = 32,
	};

	CJobPool();
	~CJobPool();
	CJobPool(const CJobPool &) = delete;
	CJobPool &operator=(const CJobPool &) = delete;

	void Init(int NumThreads);
	void Add(CJob *pJob, JOBFUNC pfnFunc, void *pData);
	int NumThreads() const { return m_NumThreads; }
	// True once destruction has begun: a long job may end early, and no queued job starts.
	bool ShuttingDown() const { return m_Shutdown.load(); }

private:
	int m_NumThreads = 0;
	THREADHANDLE m_apThreads[MAX_THREADS] = {};
	std::atomic<bool> m_Shutdown{false};
	LOCKHANDLE m_Lock;
	CJob *m_pFirstJob = nullptr;
	CJob *m_pLastJob = nullptr;

	CJob *TakeFirstJob();
	static void WorkerThread(void *pUser);
};

#endif
