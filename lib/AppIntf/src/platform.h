/* Platform services: the system services in which the POSIX and the Windows
 * builds differ, behind one interface; platform_posix.cpp and
 * platform_windows.cpp implement it, one file per system (on Windows partly
 * as the macros below). Nothing of Modbus: driving a link is the connection
 * layer's (link_io.h).
 *
 *   - a plain lock (plat_mutex_*): Linux: a non-recursive POSIX mutex whose
 *     calls stop the process when the system refuses them; Windows: each
 *     operation is the single critical-section call made in its place;
 *   - a lock of static storage, ready before any code runs
 *     (plat_static_lock_*): a POSIX mutex, a Windows slim reader/writer lock;
 *   - a one-time wake-up (plat_wakeup_*) a thread sleeps on until another
 *     sends it;
 *   - a millisecond pause (Windows: the single Sleep call in its place);
 *   - the environment, the transaction log's file (written without ever
 *     blocking) and the texts of system errors. */
#ifndef TQ_PLATFORM_H
#define TQ_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  include <windows.h>

typedef CRITICAL_SECTION plat_mutex_t;
typedef volatile LONG plat_wakeup_t;
typedef SRWLOCK plat_static_lock_t;
#  define PLAT_STATIC_LOCK_INIT SRWLOCK_INIT

#  define plat_mutex_init(lock)   (InitializeCriticalSection(lock), 0)
#  define plat_mutex_term(lock)   (DeleteCriticalSection(lock), 0)
#  define plat_mutex_lock(lock)   EnterCriticalSection(lock)
#  define plat_mutex_unlock(lock) LeaveCriticalSection(lock)
/* Sleep takes an unsigned count: a pause of zero or less returns at once,
   as on Linux, instead of lasting 49 days. */
#  define plat_sleepms(ms) ((ms) > 0 ? Sleep((DWORD)(ms)) : (void)0)

#else
#  include <pthread.h>

typedef pthread_mutex_t plat_mutex_t;
#  include <semaphore.h>

typedef sem_t plat_wakeup_t;
typedef pthread_mutex_t plat_static_lock_t;
#  define PLAT_STATIC_LOCK_INIT PTHREAD_MUTEX_INITIALIZER
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
/* Initialise a PTHREAD_MUTEX_NORMAL mutex: 0 on success, -1 on failure. */
int plat_mutex_init(plat_mutex_t *lock);
/* Destroy a mutex: 0 when pthread_mutex_destroy succeeded, else -1. */
int plat_mutex_term(plat_mutex_t *lock);
/* Take and release the lock; an error of the system call stops the process. */
void plat_mutex_lock(plat_mutex_t *lock);
void plat_mutex_unlock(plat_mutex_t *lock);
/* Pause for ms milliseconds; zero or less returns at once. */
void plat_sleepms(int ms);
#endif

/* Take and release a lock defined with PLAT_STATIC_LOCK_INIT; not
   recursive. An error of the system call stops the process. */
void plat_static_lock(plat_static_lock_t *lock);
void plat_static_unlock(plat_static_lock_t *lock);

/* A one-time wake-up: init before use (0 on success, -1 on failure); wait
   sleeps until another thread has sent it (at once if it already has);
   term once wait has returned. The sender does not touch it any more once
   the waiter may have returned. */
int plat_wakeup_init(plat_wakeup_t *wakeup);
void plat_wakeup_wait(plat_wakeup_t *wakeup);
void plat_wakeup_send(plat_wakeup_t *wakeup);
void plat_wakeup_term(plat_wakeup_t *wakeup);

/* ---- Diagnostics ---- */

/* A copy of the value of the environment variable name, whatever its
   length, on the C heap (the caller frees it), or NULL when it is not set
   (or there is no memory for the copy). Windows: the process environment
   itself, so that a value set by a caller with another C run-time is seen
   too. */
char *plat_env_copy(const char *name);

/* Where log lines go: a file descriptor, on Windows a file handle. Nothing
   done with it ever blocks the caller: a line the target cannot take at
   once is not written. */
typedef intptr_t plat_log_file;
/* Open target for appending, "stderr" being the process's standard error:
   1 on success with *owned telling whether plat_log_close must close it; 0
   with the reason in errno (a FIFO nobody reads is refused at once). */
int plat_log_open(const char *target, plat_log_file *file, int *owned);
/* Append size bytes in one write, so that lines of several threads and
   processes never mix, without waiting for room and without a signal when
   the reader has gone: how many bytes were written, or -1 with the reason
   in errno (EAGAIN: no room now). */
long plat_log_write(plat_log_file file, const char *text, size_t size);
/* One line on the process's standard error, written as plat_log_write
   writes (dropped when stderr cannot take it at once). */
void plat_log_notice(const char *text, size_t size);
void plat_log_close(plat_log_file file);

/* The text of a link error where the C run-time's strerror has none (on
   Windows it knows only the classic errno values), else NULL. */
const char *plat_link_error_text(int err);

#ifdef __cplusplus
}
#endif

#endif /* TQ_PLATFORM_H */
