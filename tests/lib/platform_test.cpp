// The real platform functions and the connection layer's first-come lock,
// linked alone with the test (their headers through the test-only target of
// the internal headers): the locks' whole life, the first-come lock's
// exclusion and order, and the sleep's edge values.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "AppIntf/src/platform.h"
#include "fair_lock.h"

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

// Sixteen threads add to one plain counter in calls under the first-come
// lock, 200 calls each, most of them while others wait: no increment is
// lost, and the lock is free again at the end. (Each round of waiting calls
// hands the lead to a thread that must first be scheduled: on two cores
// shared with busy programs a round costs a time slice, and 2000 calls each
// took over a minute.)
TEST(Platform, FirstComeLockRunsOneCallAtATime)
{
    cl_lock_t lock;
    ASSERT_EQ(cl_lock_init(&lock), 0);
    long counter = 0;
    const cl_locked_fn add = [](void *arg) {
        long *counter = static_cast<long *>(arg);
        long seen = *counter;
        std::this_thread::yield();
        *counter = seen + 1;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; i++)
                cl_lock_run(&lock, add, &counter);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(counter, 16 * 200);
    cl_lock_run(&lock, add, &counter);
    EXPECT_EQ(counter, 16 * 200 + 1);
    EXPECT_EQ(cl_lock_term(&lock), 0);
}

// A call under the lock that stays inside until the test lets it go, and
// says which thread ran it.
struct HeldCall {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    std::thread::id ran_on;

    static void Run(void *arg)
    {
        HeldCall *call = static_cast<HeldCall *>(arg);
        std::unique_lock<std::mutex> hold(call->mutex);
        call->ran_on = std::this_thread::get_id();
        call->entered = true;
        call->changed.notify_all();
        call->changed.wait(hold, [call] { return call->released; });
    }
    bool AwaitEntered()
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(10), [this] { return entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(mutex);
        released = true;
        changed.notify_all();
    }
};

// Waits until a call other than `last` is the last one waiting for the
// lock, and returns it (nullptr after 10 s).
cl_lock_waiter *AwaitNewLast(cl_lock_t *lock, cl_lock_waiter *last)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        plat_mutex_lock(&lock->guard);
        cl_lock_waiter *now = lock->last;
        plat_mutex_unlock(&lock->guard);
        if (now != nullptr && now != last)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

struct Ran {
    std::vector<int> order; // written under the lock only
};

// A call that notes `mark` in `ran` when it runs.
struct MarkCall {
    Ran *ran;
    int mark;
    static void Run(void *arg)
    {
        MarkCall *call = static_cast<MarkCall *>(arg);
        call->ran->order.push_back(call->mark);
    }
};

// While one call holds the lock, eight threads queue up one after another.
// Their calls run in that order, and the thread that held the lock, calling
// again at once, comes after all of them.
TEST(Platform, FirstComeLockRunsCallsInArrivalOrder)
{
    cl_lock_t lock;
    ASSERT_EQ(cl_lock_init(&lock), 0);
    Ran ran;
    HeldCall held;
    std::thread first([&] {
        cl_lock_run(&lock, HeldCall::Run, &held);
        MarkCall again{&ran, 0};
        cl_lock_run(&lock, MarkCall::Run, &again);
    });
    ASSERT_TRUE(held.AwaitEntered());
    std::vector<std::thread> queued;
    std::vector<MarkCall> calls;
    calls.reserve(8);
    cl_lock_waiter *last = nullptr;
    for (int mark = 1; mark <= 8; mark++) {
        calls.push_back({&ran, mark});
        MarkCall *call = &calls.back();
        queued.emplace_back([&lock, call] { cl_lock_run(&lock, MarkCall::Run, call); });
        last = AwaitNewLast(&lock, last);
        ASSERT_NE(last, nullptr) << "call " << mark << " never queued";
    }
    held.Release();
    first.join();
    for (std::thread &thread : queued)
        thread.join();
    EXPECT_EQ(ran.order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
    EXPECT_EQ(cl_lock_term(&lock), 0);
}

// The thread holding the lock runs the calls that were waiting when its own
// ended, and no more: a call that comes meanwhile runs on its own thread, and
// the first thread's call returns while that one is still running. Under a
// steady stream of calls the first thread thus gets back to its caller.
TEST(Platform, FirstComeLockHandsOnCallsThatComeMeanwhile)
{
    cl_lock_t lock;
    ASSERT_EQ(cl_lock_init(&lock), 0);
    HeldCall first_call, waiting_call, later_call;
    std::thread later;
    std::promise<void> first_returned;
    std::thread first([&] {
        cl_lock_run(&lock, HeldCall::Run, &first_call);
        first_returned.set_value();
    });
    ASSERT_TRUE(first_call.AwaitEntered());
    std::thread waiting([&] { cl_lock_run(&lock, HeldCall::Run, &waiting_call); });
    cl_lock_waiter *queued = AwaitNewLast(&lock, nullptr);
    ASSERT_NE(queued, nullptr);
    first_call.Release();

    ASSERT_TRUE(waiting_call.AwaitEntered());
    later = std::thread([&] { cl_lock_run(&lock, HeldCall::Run, &later_call); });
    ASSERT_NE(AwaitNewLast(&lock, queued), nullptr);
    waiting_call.Release();

    ASSERT_TRUE(later_call.AwaitEntered());
    EXPECT_EQ(later_call.ran_on, later.get_id()) << "the later call ran on another thread";
    EXPECT_EQ(first_returned.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready)
        << "the first thread's call did not return while the later call ran";
    later_call.Release();
    first.join();
    waiting.join();
    later.join();
    EXPECT_EQ(cl_lock_term(&lock), 0);
}

} // namespace
