/* Platform services: one lock per connection and a millisecond sleep.
 *
 * Linux: real functions over a non-recursive POSIX mutex and usleep.
 * Windows: each operation is the single Win32 call made in its place
 * (critical section, Sleep), with no function of its own in between. */
#ifndef TQ_PLATFORM_H
#define TQ_PLATFORM_H

#if defined(_WIN32)
#  include <windows.h>

typedef CRITICAL_SECTION plat_mutex_t;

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

#  ifdef __cplusplus
extern "C" {
#  endif

/* Initialise a PTHREAD_MUTEX_NORMAL mutex: 0 on success, -1 on failure. */
int plat_mutex_init(plat_mutex_t *lock);
/* Destroy a mutex: 0 when pthread_mutex_destroy succeeded, else -1. */
int plat_mutex_term(plat_mutex_t *lock);
/* Take and release the lock; an error of the system call stops the process. */
void plat_mutex_lock(plat_mutex_t *lock);
void plat_mutex_unlock(plat_mutex_t *lock);
/* Pause for ms milliseconds. */
void plat_sleepms(int ms);

#  ifdef __cplusplus
}
#  endif
#endif

#endif /* TQ_PLATFORM_H */
