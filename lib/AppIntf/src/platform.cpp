#include "AppIntf/src/platform.h"

#if !defined(_WIN32)

#  include <errno.h>
#  include <stdio.h>
#  include <stdlib.h>
#  include <string.h>
#  include <time.h>

/* The lock guards hold in every build, NDEBUG or not: a lock that cannot be
   taken or released means the connection record is corrupt, and going on
   would run Modbus transactions unserialised. A failed guard stops the
   process as a failed assertion does, naming this module and the call. */
[[noreturn]] static void plat_check_failed(const char *expr, int line, const char *func)
{
    fprintf(stderr, "AppIntf/src/platform:%d: %s: Assertion `%s' failed.\n", line, func, expr);
    abort();
}

#  define PLAT_CHECK(expr) ((expr) ? (void)0 : plat_check_failed(#  expr, __LINE__, __func__))

extern "C" int plat_mutex_init(plat_mutex_t *lock)
{
    pthread_mutexattr_t attr;

    memset(lock, 0, sizeof(*lock));
    if (pthread_mutexattr_init(&attr) != 0)
        return -1;
    int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    PLAT_CHECK(rc == 0);
    int result = pthread_mutex_init(lock, &attr);
    int rv = pthread_mutexattr_destroy(&attr);
    PLAT_CHECK(rv == 0);
    return result == 0 ? 0 : -1;
}

extern "C" int plat_mutex_term(plat_mutex_t *lock)
{
    return pthread_mutex_destroy(lock) == 0 ? 0 : -1;
}

extern "C" void plat_mutex_lock(plat_mutex_t *lock)
{
    int rc = pthread_mutex_lock(lock);
    PLAT_CHECK(rc == 0);
}

extern "C" void plat_mutex_unlock(plat_mutex_t *lock)
{
    int rc = pthread_mutex_unlock(lock);
    PLAT_CHECK(rc == 0);
}

extern "C" void plat_sleepms(int ms)
{
    if (ms <= 0)
        return;
    /* Whole seconds and the rest apart: no product that could overflow, and
       no limit of usleep's argument. A signal does not cut the pause short. */
    struct timespec pause;
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

#endif /* !_WIN32 */
