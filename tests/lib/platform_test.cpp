// The real platform functions, linked alone with the test: the locks' whole
// life, the first-come lock's exclusion, and the sleep's edge values.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "AppIntf/src/platform.h"

namespace
{

TEST(Platform, LockTermOfAFreeLockAndZeroSleep)
{
    plat_mutex_t lock;
    ASSERT_EQ(plat_mutex_init(&lock), 0);
    plat_mutex_lock(&lock);
    plat_mutex_unlock(&lock);
    EXPECT_EQ(plat_mutex_term(&lock), 0);
    plat_sleepms(0);
    plat_sleepms(-5);
}

// Sixteen threads add to one plain counter under the first-come lock, taking
// it 2000 times each, most of the time while others wait for it: no
// increment is lost, and the lock is free again at the end.
TEST(Platform, FirstComeLockLetsOneThreadInAtATime)
{
    plat_lock_t lock;
    ASSERT_EQ(plat_lock_init(&lock), 0);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; i++) {
                plat_lock_take(&lock);
                long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                plat_lock_give(&lock);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(counter, 16 * 2000);
    plat_lock_take(&lock);
    plat_lock_give(&lock);
    EXPECT_EQ(plat_lock_term(&lock), 0);
}

} // namespace
