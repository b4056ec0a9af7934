#ifndef BASE_SYSTEM_H
#define BASE_SYSTEM_H

// The platform layer: log and sinks, assertions, memory, clock and local time,
// threads and locks, and the secure random source. The other families of the
// base layer have their own headers, included at the end.

#include <cstddef>
#include <cstdint>
#include <cstring>

#define GNUC_ATTRIBUTE(x) __attribute__(x)

// Log

typedef void (*LOGSINK)(const char *pLine);

enum
{
	LOG_MAX_SINKS = 16,
	LOG_LINE_SIZE = 4096,
	LOG_CONSOLE_MAX_UNITS = 1024,
};

void log_message(const char *pSys, const char *pFmt, ...) GNUC_ATTRIBUTE((format(printf, 2, 3)));
void log_add_sink(LOGSINK pfnSink);
void log_add_stdout_sink();
void log_add_debugger_sink();
void log_add_file_sink(const char *pPath);
void log_sink_stdout(const char *pLine);
void log_sink_debugger(const char *pLine);
void log_sink_file(const char *pLine);
void log_sink_console(const char *pLine);
// What the console sink prints for one line, before its line end: the UTF-8 text
// with terminal controls replaced, cut after 1024 characters.
void log_format_console_line(const char *pLine, char *pOut, int OutSize);

// Assertions

void dbg_assert_at(const char *pFile, int Line, int Test, const char *pMsg);
// The test is made in place: a passing assertion costs no call.
#define dbg_assert(test, msg) ((test) ? (void)0 : dbg_assert_at(__FILE__, __LINE__, 0, msg))
[[noreturn]] void dbg_trap();

void term_disable_quick_edit();
void term_restore_input_mode();
int base_stub_true();

// Memory

void *mem_alloc(size_t Size);
void mem_free(void *pBlock);
// In the header, so a copy of a few bytes is compiled in place. A null pointer
// with size 0 is fine.
inline void mem_copy(void *pDest, const void *pSource, size_t Size)
{
	if(Size)
		memcpy(pDest, pSource, Size);
}
inline void mem_move(void *pDest, const void *pSource, size_t Size)
{
	if(Size)
		memmove(pDest, pSource, Size);
}
inline void mem_zero(void *pBlock, size_t Size)
{
	if(Size)
		memset(pBlock, 0, Size);
}
inline int mem_compare(const void *pA, const void *pB, size_t Size)
{
	return Size ? memcmp(pA, pB, Size) : 0;
}
void mem_swap_byte_order(void *pBlock, int ElementSize, int Count);

// Clock and local time

int64_t time_ticks();
int64_t time_ticks_per_second();
// A clock its owner can replace, so tests step time instead of waiting for it;
// time_ticks by default, or time_unix_seconds where a class counts seconds.
typedef int64_t (*TIME_SOURCE)();
int64_t time_unix_seconds();
void time_format_at(int64_t Seconds, char *pBuffer, int Size, const char *pFormat) GNUC_ATTRIBUTE((format(strftime, 4, 0)));
int time_format_now(char *pBuffer, int Size, const char *pFormat) GNUC_ATTRIBUTE((format(strftime, 3, 0)));
void time_format_now_for_filename(char *pBuffer, int Size);
int time_local_hour();
int time_is_december_holidays();
int time_is_paschal_period();
// Month (1-12) and day of Paschal Sunday in the given Gregorian year.
void time_paschal_sunday(int Year, int *pMonth, int *pDay);

// Threads, locks and semaphores

typedef void *THREADHANDLE;
typedef struct LOCKINTERNAL *LOCKHANDLE;
typedef struct SEMAINTERNAL *SEMAHANDLE;

// pName is shown by the system's tools (at most 15 characters are kept).
THREADHANDLE thread_start(void (*pfnThreadFunc)(void *), void *pUser, const char *pName);
THREADHANDLE thread_start_detached(void (*pfnThreadFunc)(void *), void *pUser, const char *pName);
void thread_wait(THREADHANDLE Thread);
void thread_destroy(THREADHANDLE Thread);
void thread_sleep_ms(int Milliseconds);
void thread_yield();
void thread_detach(THREADHANDLE Thread);
void thread_spin_pause();

LOCKHANDLE lock_create();
void lock_destroy(LOCKHANDLE Lock);
void lock_acquire(LOCKHANDLE Lock);
void lock_release(LOCKHANDLE Lock);
int lock_try(LOCKHANDLE Lock);

SEMAHANDLE sema_init();
void sema_wait(SEMAHANDLE Sema);
void sema_post(SEMAHANDLE Sema);
void sema_destroy(SEMAHANDLE Sema);

int proc_current_id();

// Stop signals (SIGINT, SIGTERM): the process stops through its own loop, never
// by the default action, which would lose what it has not saved yet.

// Blocks them in the calling thread and so in every thread it starts afterwards.
void signal_stop_block();
// Installs handlers that only note the signal, then unblocks them in the calling thread.
void signal_stop_catch();
// The stop signal received last, or 0 before any.
int signal_stop_received();

// Secure random

int secure_random_init();
void secure_random_fill(void *pBuffer, unsigned Size);

#include "bytes.h"
#include "fs.h"
#include "hash.h"
#include "net.h"
#include "str.h"
#include "utf8.h"

#endif
