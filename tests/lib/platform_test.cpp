// The real platform functions, linked alone with the test: the lock's
// whole life and the sleep's edge values.
#include <gtest/gtest.h>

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

} // namespace
