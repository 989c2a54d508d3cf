// The platform module of the motion tests, linked with the library's own
// objects in place of the real one: locks are plain POSIX mutexes, and every
// pause is logged with the requests before it, then taken.
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "AppIntf/src/platform.h"
#include "motion_trace.h"

extern "C" int plat_mutex_init(plat_mutex_t *lock)
{
    std::memset(lock, 0, sizeof(*lock));
    return pthread_mutex_init(lock, nullptr) == 0 ? 0 : -1;
}

extern "C" int plat_mutex_term(plat_mutex_t *lock)
{
    return pthread_mutex_destroy(lock) == 0 ? 0 : -1;
}

extern "C" void plat_mutex_lock(plat_mutex_t *lock)
{
    if (pthread_mutex_lock(lock) != 0)
        std::abort();
}

extern "C" void plat_mutex_unlock(plat_mutex_t *lock)
{
    if (pthread_mutex_unlock(lock) != 0)
        std::abort();
}

extern "C" void plat_sleepms(int ms)
{
    tqtest::LogPause(ms);
    if (ms > 0)
        usleep(static_cast<useconds_t>(ms) * 1000);
}
