// The platform module's guards and long pauses: a lock call that the system
// refuses stops the process with a message naming the module and the call,
// also in this optimised (NDEBUG) build, and a pause of more than 2^32
// microseconds is not cut short.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "AppIntf/src/platform.h"

namespace tqtest
{
namespace
{

// An error-checking mutex, on which the system reports what a normal one
// would silently let happen.
struct ErrorCheckingMutex {
    ErrorCheckingMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
        pthread_mutex_init(&mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~ErrorCheckingMutex() { pthread_mutex_destroy(&mutex); }
    pthread_mutex_t mutex;
};

TEST(PlatformGuardDeathTest, RefusedLockOrUnlockStopsTheProcessNamingTheCall)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ErrorCheckingMutex lock;
            pthread_mutex_lock(&lock.mutex);
            plat_mutex_lock(&lock.mutex); // EDEADLK: this thread holds it
        },
        "AppIntf/src/platform:[0-9]+: plat_mutex_lock: Assertion `rc == 0' failed");
    EXPECT_DEATH(
        {
            ErrorCheckingMutex lock;
            plat_mutex_unlock(&lock.mutex); // EPERM: nobody holds it
        },
        "AppIntf/src/platform:[0-9]+: plat_mutex_unlock: Assertion `rc == 0' failed");
}

TEST(PlatformPause, LongPausesAreNotCutShort)
{
    // 4294968 ms is 4294968000 us, just above 2^32: in 32-bit arithmetic
    // the pause wraps to well under a millisecond.
    for (int ms : {4294968, 2147483647}) {
        SCOPED_TRACE(ms);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            plat_sleepms(ms);
            _exit(0);
        }
        bool ended = false;
        for (int i = 0; i < 30 && !ended; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ended = waitpid(child, nullptr, WNOHANG) == child;
        }
        EXPECT_FALSE(ended) << "the pause ended at once";
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
}

} // namespace
} // namespace tqtest
