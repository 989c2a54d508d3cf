#include "AppIntf/src/platform.h"

#if !defined(_WIN32)

/* The lock guards hold even in builds that define NDEBUG: a lock that cannot
   be taken or released means the connection record is corrupt, and going on
   would run Modbus transactions unserialised. */
#undef NDEBUG
#include <assert.h>
#include <string.h>
#include <unistd.h>

#define PLAT_CHECK(expr)                                                   \
    ((expr) ? (void)0 : __assert_fail(#expr, "AppIntf/src/platform",       \
                                      __LINE__, __func__))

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
    usleep((useconds_t)(ms * 1000));
}

#endif /* !_WIN32 */
