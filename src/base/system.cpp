/*
 * Wraps the POSIX services the program runs on: logging, assertions, memory, time, threads, locks,
 * semaphores, stop signals and random bytes. A log message is formatted on the caller's stack,
 * then handed to each registered sink under one lock, which also guards the sink table and the log
 * file. Failed assertions and failed random reads log first and then abort. Threads start through
 * a trampoline that blocks the stop signals, leaving them to the thread that called
 * signal_stop_catch. secure_random_init must succeed before secure_random_fill is used.
 */
#include "system.h"
#include "utf8.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// Log

static LOGSINK gs_apfnLogSinks[LOG_MAX_SINKS];
// Read and changed under gs_LogMutex. Sinks are only ever added, and they run in the order they
// were added.
static int gs_NumLogSinks = 0;
static int gs_LogFile = -1;
// Whole lines are written under this lock, so lines of several threads never mix.
static std::recursive_mutex gs_LogMutex;

void log_add_sink(LOGSINK pfnSink)
{
	std::lock_guard<std::recursive_mutex> Lock(gs_LogMutex);
	dbg_assert(gs_NumLogSinks < LOG_MAX_SINKS, "too many log sinks");
	gs_apfnLogSinks[gs_NumLogSinks++] = pfnSink;
}

void log_message(const char *pSys, const char *pFmt, ...)
{
	char aTime[80];
	time_format_now(aTime, sizeof(aTime), "%Y-%m-%d %H:%M:%S");

	char aLine[LOG_LINE_SIZE];
	int Length = snprintf(aLine, sizeof(aLine), "[%s][%s]: ", aTime, pSys);
	if(Length < 0)
		Length = 0;
	// snprintf returns the length it wanted, so a long pSys can push Length past the buffer. The
	// subtraction below would then wrap to a huge size, hence the test.
	if(Length < (int)sizeof(aLine))
	{
		va_list Args;
		va_start(Args, pFmt);
		vsnprintf(aLine + Length, sizeof(aLine) - Length, pFmt, Args);
		va_end(Args);
	}
	aLine[sizeof(aLine) - 1] = 0;

	// The text is complete by now, so threads wait for each other only while the sinks run. The
	// mutex is recursive, so a sink that logs would not deadlock its own thread.
	std::lock_guard<std::recursive_mutex> Lock(gs_LogMutex);
	for(int i = 0; i < gs_NumLogSinks; i++)
		gs_apfnLogSinks[i](aLine);
}

// Writes the line and its terminator with one call, so that nothing else lands between them.
static void log_write_line(int Fd, const char *pLine, const char *pEnd)
{
	char aBuf[LOG_LINE_SIZE * 4 + 8];
	// Eight bytes stay free for the terminator, which is at most "\r\n" here; a longer line is cut
	// to fit.
	const size_t LineLength = strnlen(pLine, sizeof(aBuf) - 8);
	const size_t EndLength = strlen(pEnd);
	memcpy(aBuf, pLine, LineLength);
	memcpy(aBuf + LineLength, pEnd, EndLength);
	size_t Total = LineLength + EndLength;
	const char *pData = aBuf;
	// write may take only part of the data, so the rest is sent again from where it stopped. An
	// interrupted call is repeated; after another error the remainder of the line is dropped.
	while(Total > 0)
	{
		const ssize_t Written = write(Fd, pData, Total);
		if(Written < 0 && errno == EINTR)
			continue;
		if(Written <= 0)
			return;
		pData += Written;
		Total -= Written;
	}
}

void log_sink_stdout(const char *pLine)
{
	log_write_line(STDOUT_FILENO, pLine, "\n");
}

void log_sink_debugger(const char *pLine)
{
	// No debugger output channel on this platform.
	(void)pLine;
}

void log_sink_file(const char *pLine)
{
	if(gs_LogFile >= 0)
		log_write_line(gs_LogFile, pLine, "\r\n");
}

// Handles codes up to 0xFFFF, which its callers ensure. 0xFFFD, for example, becomes the three
// bytes EF BF BD.
static void log_append_utf8(char *pOut, int OutSize, int *pPos, int Code)
{
	char aEnc[4];
	int Len;
	if(Code < 0x80)
	{
		aEnc[0] = (char)Code;
		Len = 1;
	}
	else if(Code < 0x800)
	{
		aEnc[0] = (char)(0xC0 | (Code >> 6));
		aEnc[1] = (char)(0x80 | (Code & 0x3F));
		Len = 2;
	}
	else
	{
		aEnc[0] = (char)(0xE0 | (Code >> 12));
		aEnc[1] = (char)(0x80 | ((Code >> 6) & 0x3F));
		aEnc[2] = (char)(0x80 | (Code & 0x3F));
		Len = 3;
	}
	// Keeps one byte for the final NUL and leaves out a character that does not fit whole, so the
	// output never ends in half a sequence.
	if(*pPos + Len >= OutSize)
		return;
	memcpy(pOut + *pPos, aEnc, Len);
	*pPos += Len;
}

static void log_append_text(char *pOut, int OutSize, int *pPos, const char *pText)
{
	for(; *pText; pText++)
		log_append_utf8(pOut, OutSize, pPos, (unsigned char)*pText);
}

// Controls could drive the operator's terminal, so they are shown as U+FFFD.
static bool log_is_terminal_control(int Code)
{
	return (Code < 32 && Code != '\t') || Code == 0x7F || (Code >= 0x80 && Code <= 0x9F);
}

// Rebuilds the line one code point at a time so that it can be shown on a terminal. Decoding stops
// at the first invalid sequence, which is marked, because the text after it can't be relied on to
// line up.
void log_format_console_line(const char *pLine, char *pOut, int OutSize)
{
	if(OutSize <= 0)
		return;
	int Pos = 0;
	int Units = 0;
	const char *p = pLine;
	while(*p)
	{
		int Code = utf8_decode_char(&p);
		if(Code < 0)
		{
			log_append_utf8(pOut, OutSize, &Pos, 0xFFFD);
			log_append_text(pOut, OutSize, &Pos, "(invalid utf8)");
			break;
		}
		// The bullet is replaced by the similar bullet operator. Codes above 0xFFFF become U+FFFD,
		// which keeps every character within the three bytes that log_append_utf8 can produce.
		if(Code == 0x2022)
			Code = 0x2219;
		else if(Code > 0xFFFF || log_is_terminal_control(Code))
			Code = 0xFFFD;
		log_append_utf8(pOut, OutSize, &Pos, Code);
		// A full line is marked as cut even when nothing follows.
		if(++Units == LOG_CONSOLE_MAX_UNITS)
		{
			log_append_text(pOut, OutSize, &Pos, "(str too long)");
			break;
		}
	}
	pOut[Pos] = 0;
}

void log_sink_console(const char *pLine)
{
	// Three bytes for each unit, with 64 more for the closing marker and the NUL.
	char aBuf[LOG_CONSOLE_MAX_UNITS * 3 + 64];
	log_format_console_line(pLine, aBuf, sizeof(aBuf));
	log_write_line(STDOUT_FILENO, aBuf, "\n");
}

void log_add_stdout_sink()
{
	// Only a terminal gets the filtered form; a pipe or a redirected file receives the line's
	// bytes unchanged.
	log_add_sink(isatty(STDOUT_FILENO) ? log_sink_console : log_sink_stdout);
}

void log_add_debugger_sink()
{
	log_add_sink(log_sink_debugger);
}

void log_add_file_sink(const char *pPath)
{
	// The log holds console lines, so only the owner may read it.
	const int Fd = open(pPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	// The mode given to open applies only to a file it creates, so fchmod also narrows one that
	// already existed. On failure the current log file stays in use.
	if(Fd < 0 || fchmod(Fd, 0600) != 0)
	{
		if(Fd >= 0)
			close(Fd);
		log_message("dbg/logger", "failed to open '%s' for logging", pPath);
		return;
	}
	std::lock_guard<std::recursive_mutex> Lock(gs_LogMutex);
	// A second log file replaces the first; the sink itself is registered once.
	const bool HadFile = gs_LogFile >= 0;
	// The swap happens under the log lock, so no sink can write to a descriptor that has just been
	// closed. log_add_sink takes the same lock again, which needs the recursive mutex.
	if(HadFile)
		close(gs_LogFile);
	gs_LogFile = Fd;
	if(!HadFile)
		log_add_sink(log_sink_file);
}

// Assertions

void dbg_assert_at(const char *pFile, int Line, int Test, const char *pMsg)
{
	if(Test)
		return;
	log_message("assert", "%s(%d): %s", pFile, Line, pMsg);
	dbg_trap();
}

void dbg_trap()
{
	abort();
}

void term_disable_quick_edit()
{
}

void term_restore_input_mode()
{
}

int base_stub_true()
{
	return 1;
}

// Memory

void *mem_alloc(size_t Size)
{
	return malloc(Size);
}

void mem_free(void *pBlock)
{
	free(pBlock);
}

// Mirrors each element in place: 01 02 03 04 becomes 04 03 02 01. With an odd size the middle byte
// stays, and size 1 changes nothing.
void mem_swap_byte_order(void *pBlock, int ElementSize, int Count)
{
	unsigned char *pData = (unsigned char *)pBlock;
	for(int i = 0; i < Count; i++, pData += ElementSize)
		for(int a = 0, b = ElementSize - 1; a < b; a++, b--)
		{
			const unsigned char Tmp = pData[a];
			pData[a] = pData[b];
			pData[b] = Tmp;
		}
}

// Clock and local time

static std::atomic<int64_t> gs_LastTicks{0};

// Returns microseconds that never run backwards across threads: 2 s and 500000000 ns give 2500000.
// The highest reading is shared; a failed exchange reloads Last, and a caller that is behind
// returns that newer value instead of its own.
int64_t time_ticks()
{
	timespec Now;
	clock_gettime(CLOCK_MONOTONIC, &Now);
	const int64_t Reading = (int64_t)Now.tv_sec * 1000000 + Now.tv_nsec / 1000;
	int64_t Last = gs_LastTicks.load();
	while(Reading > Last)
	{
		if(gs_LastTicks.compare_exchange_weak(Last, Reading))
			return Reading;
	}
	return Last;
}

// Must match the scale used in time_ticks.
int64_t time_ticks_per_second()
{
	return 1000000;
}

int64_t time_unix_seconds()
{
	return (int64_t)time(nullptr);
}

static bool time_local(int64_t Seconds, tm *pTm)
{
	const time_t Time = (time_t)Seconds;
	return localtime_r(&Time, pTm) != nullptr;
}

static int time_format_tm(const tm *pTm, char *pBuffer, int Size, const char *pFormat)
{
	if(Size <= 0)
		return 0;
	// Callers' formats are checked where they are written (the public functions carry the attribute).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	const size_t Length = strftime(pBuffer, Size, pFormat, pTm);
#pragma GCC diagnostic pop
	// strftime also returns 0 for a result that is truly empty; both cases end as an empty string.
	if(Length == 0)
		pBuffer[0] = 0; // too small: the contents are undefined otherwise
	pBuffer[Size - 1] = 0;
	return (int)Length;
}

void time_format_at(int64_t Seconds, char *pBuffer, int Size, const char *pFormat)
{
	tm Local;
	if(!time_local(Seconds, &Local))
	{
		if(Size > 0)
			pBuffer[0] = 0;
		return;
	}
	time_format_tm(&Local, pBuffer, Size, pFormat);
}

int time_format_now(char *pBuffer, int Size, const char *pFormat)
{
	tm Local;
	if(!time_local(time_unix_seconds(), &Local))
	{
		if(Size > 0)
			pBuffer[0] = 0;
		return 0;
	}
	return time_format_tm(&Local, pBuffer, Size, pFormat);
}

void time_format_now_for_filename(char *pBuffer, int Size)
{
	time_format_now(pBuffer, Size, "%Y-%m-%d_%H-%M-%S");
}

// A failed conversion gives 0, the same as the hour after midnight.
int time_local_hour()
{
	tm Local;
	if(!time_local(time_unix_seconds(), &Local))
		return 0;
	return Local.tm_hour;
}

int time_is_december_holidays()
{
	tm Local;
	if(!time_local(time_unix_seconds(), &Local))
		return 0;
	return Local.tm_mon == 11 && Local.tm_mday >= 24 && Local.tm_mday <= 26;
}

// Takes a four-digit year and yields month 3 or 4. For 2024, a = 10, h = 4, l = 5 and m = 0, so
// the sum is 123: 123 / 31 = 3 and 123 % 31 + 1 = 31, which is 31 March.
void time_paschal_sunday(int Year, int *pMonth, int *pDay)
{
	// Anonymous Gregorian computus.
	const int a = Year % 19;
	const int b = Year / 100;
	const int c = Year % 100;
	const int d = b / 4;
	const int e = b % 4;
	const int f = (b + 8) / 25;
	const int g = (b - f + 1) / 3;
	const int h = (19 * a + b - d - g + 15) % 30;
	const int i = c / 4;
	const int k = c % 4;
	const int l = (32 + 2 * e + 2 * i - h - k) % 7;
	const int m = (a + 11 * h + 22 * l) / 451;
	*pMonth = (h + l - 7 * m + 114) / 31;
	*pDay = ((h + l - 7 * m + 114) % 31) + 1;
}

int time_is_paschal_period()
{
	const int64_t Now = time_unix_seconds();
	tm Local;
	if(!time_local(Now, &Local))
		return 0;
	int Month, Day;
	time_paschal_sunday(Local.tm_year + 1900, &Month, &Day);
	// From two days before to one day after: shift today by -1 .. +2 days.
	for(int Shift = -1; Shift <= 2; Shift++)
	{
		tm Shifted;
		// Shifting the seconds and converting again lets the library handle month ends: 1 April
		// shifted by -1 is 31 March.
		if(!time_local(Now + (int64_t)Shift * 24 * 60 * 60, &Shifted))
			continue;
		if(Shifted.tm_mon + 1 == Month && Shifted.tm_mday == Day)
			return 1;
	}
	return 0;
}

// Threads

namespace {
// Carries the arguments to the new thread, which copies and deletes the record. If the thread
// can't be created, thread_create deletes it instead.
struct CThreadStart
{
	void (*m_pfnFunc)(void *);
	void *m_pUser;
	// Linux limits thread names to 16 bytes with the NUL; longer names are cut to 15 characters.
	char m_aName[16];
};

// The object behind a THREADHANDLE. Either thread_wait or thread_detach frees it, so a handle may
// go to just one of them, once.
struct CThread
{
	pthread_t m_Thread;
};
} // namespace

static void *thread_start_trampoline(void *pRecord)
{
	CThreadStart Start = *(CThreadStart *)pRecord;
	delete(CThreadStart *)pRecord;
	// Only the thread that caught them takes the stop signals, so its wait is the one they cut short.
	signal_stop_block();
	if(Start.m_aName[0])
		pthread_setname_np(pthread_self(), Start.m_aName);
	Start.m_pfnFunc(Start.m_pUser);
	return nullptr;
}

static CThread *thread_create(void (*pfnThreadFunc)(void *), void *pUser, const char *pName)
{
	CThreadStart *pStart = new CThreadStart;
	pStart->m_pfnFunc = pfnThreadFunc;
	pStart->m_pUser = pUser;
	pStart->m_aName[0] = 0;
	if(pName)
	{
		strncpy(pStart->m_aName, pName, sizeof(pStart->m_aName) - 1);
		pStart->m_aName[sizeof(pStart->m_aName) - 1] = 0;
	}
	CThread *pThread = new CThread;
	if(pthread_create(&pThread->m_Thread, nullptr, thread_start_trampoline, pStart) != 0)
	{
		delete pStart;
		delete pThread;
		return nullptr;
	}
	return pThread;
}

THREADHANDLE thread_start(void (*pfnThreadFunc)(void *), void *pUser, const char *pName)
{
	return thread_create(pfnThreadFunc, pUser, pName);
}

THREADHANDLE thread_start_detached(void (*pfnThreadFunc)(void *), void *pUser, const char *pName)
{
	CThread *pThread = thread_create(pfnThreadFunc, pUser, pName);
	if(!pThread)
		return nullptr;
	// Detaching frees the record, so the returned handle only tells that the start succeeded and
	// must not be waited on or detached again.
	thread_detach(pThread);
	return pThread;
}

void thread_wait(THREADHANDLE Thread)
{
	CThread *pThread = (CThread *)Thread;
	pthread_join(pThread->m_Thread, nullptr);
	delete pThread;
}

// Frees nothing, since the record goes away in thread_wait or thread_detach.
void thread_destroy(THREADHANDLE Thread)
{
	(void)Thread;
}

void thread_sleep_ms(int Milliseconds)
{
	timespec Wait;
	Wait.tv_sec = Milliseconds / 1000;
	Wait.tv_nsec = (long)(Milliseconds % 1000) * 1000000;
	// nanosleep writes the remaining time back into Wait, so a sleep cut short by a signal
	// continues with the rest. A negative time fails with another error and returns at once.
	while(nanosleep(&Wait, &Wait) != 0 && errno == EINTR)
	{
	}
}

void thread_yield()
{
	sched_yield();
}

void thread_detach(THREADHANDLE Thread)
{
	CThread *pThread = (CThread *)Thread;
	pthread_detach(pThread->m_Thread);
	delete pThread;
}

void thread_spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#endif
}

// Locks

struct LOCKINTERNAL
{
	// The owning thread may lock again, but must unlock as many times before another thread gets
	// in.
	std::recursive_mutex m_Mutex;
};

LOCKHANDLE lock_create()
{
	return new LOCKINTERNAL;
}

void lock_destroy(LOCKHANDLE Lock)
{
	delete Lock;
}

void lock_acquire(LOCKHANDLE Lock)
{
	Lock->m_Mutex.lock();
}

void lock_release(LOCKHANDLE Lock)
{
	Lock->m_Mutex.unlock();
}

int lock_try(LOCKHANDLE Lock)
{
	// The result is 0 when the lock was taken and 1 when it was not, the reverse of try_lock.
	return Lock->m_Mutex.try_lock() ? 0 : 1;
}

// Semaphores

enum
{
	SEMA_MAX_COUNT = 10000,
};

struct SEMAINTERNAL
{
	sem_t m_Sem;
};

SEMAHANDLE sema_init()
{
	SEMAINTERNAL *pSema = new SEMAINTERNAL;
	// Private to this process and starting at zero, so the first wait blocks until a post.
	sem_init(&pSema->m_Sem, 0, 0);
	return pSema;
}

void sema_wait(SEMAHANDLE Sema)
{
	// An interrupted wait is repeated, so a signal is not mistaken for a post.
	while(sem_wait(&Sema->m_Sem) != 0 && errno == EINTR)
	{
	}
}

void sema_post(SEMAHANDLE Sema)
{
	int Value = 0;
	sem_getvalue(&Sema->m_Sem, &Value);
	// A post that finds the count at the cap is dropped.
	if(Value < SEMA_MAX_COUNT)
		sem_post(&Sema->m_Sem);
}

void sema_destroy(SEMAHANDLE Sema)
{
	sem_destroy(&Sema->m_Sem);
	delete Sema;
}

int proc_current_id()
{
	return (int)getpid();
}

// Stop signals

static std::atomic<int> gs_StopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may touch only a lock-free atomic");

// Blocking and catching share this set, so they cover the same signals.
static sigset_t StopSignalSet()
{
	sigset_t Set;
	sigemptyset(&Set);
	sigaddset(&Set, SIGINT);
	sigaddset(&Set, SIGTERM);
	return Set;
}

static void StopSignalHandler(int Signal)
{
	gs_StopSignal.store(Signal);
}

// Changes the mask of the calling thread only; threads it creates later inherit it.
void signal_stop_block()
{
	const sigset_t Set = StopSignalSet();
	pthread_sigmask(SIG_BLOCK, &Set, nullptr);
}

void signal_stop_catch()
{
	struct sigaction Action = {};
	Action.sa_handler = StopSignalHandler;
	sigemptyset(&Action.sa_mask);
	// Other calls go on; the socket wait, which is never restarted, ends early.
	Action.sa_flags = SA_RESTART;
	sigaction(SIGINT, &Action, nullptr);
	sigaction(SIGTERM, &Action, nullptr);
	// Unblocking comes last: a stop signal that arrived while blocked is delivered now and must
	// find the handler, not the default action that ends the process.
	const sigset_t Set = StopSignalSet();
	pthread_sigmask(SIG_UNBLOCK, &Set, nullptr);
}

int signal_stop_received()
{
	// Stays 0 until a stop signal is caught, then holds the number of the latest one.
	return gs_StopSignal.load();
}

// Secure random

static std::atomic<bool> gs_SecureRandomInitialized{false};

static bool secure_random_read(void *pBuffer, size_t Size)
{
	unsigned char *pData = (unsigned char *)pBuffer;
	while(Size > 0)
	{
		// getrandom may return fewer bytes than asked or be interrupted, so the loop goes on until
		// the buffer is full. With flags 0 it waits until the kernel's generator is seeded.
		const ssize_t Got = getrandom(pData, Size, 0);
		if(Got < 0 && errno == EINTR)
			continue;
		if(Got <= 0)
			return false;
		pData += Got;
		Size -= Got;
	}
	return true;
}

int secure_random_init()
{
	if(gs_SecureRandomInitialized)
		return 0;
	// One byte is read just to learn whether the source works; after a success further calls
	// return 0 at once.
	unsigned char Probe;
	if(!secure_random_read(&Probe, sizeof(Probe)))
		return 1;
	gs_SecureRandomInitialized = true;
	return 0;
}

void secure_random_fill(void *pBuffer, unsigned Size)
{
	if(!gs_SecureRandomInitialized)
	{
		log_message("secure", "called secure_random_fill before secure_random_init");
		dbg_trap();
	}
	// There is no error result: the process ends here, so a caller never goes on with a partly
	// filled buffer.
	if(!secure_random_read(pBuffer, Size))
	{
		log_message("secure", "getrandom failed, last_error=%lu", (unsigned long)errno);
		dbg_trap();
	}
}
