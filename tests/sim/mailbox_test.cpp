// The serving thread's mailbox: one wake-up runs every job waiting in it,
// and a closed mailbox runs none.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>

#include "mailbox.h"

namespace
{

// Waits until `calls` callers have posted their letters: each adds one to
// the descriptor's counter after its letter is in. The counter is taken, as
// a wake-up of the serving thread would take it.
void WaitForLetters(const tqsim::Mailbox &mailbox, uint64_t calls)
{
    uint64_t posted = 0;
    while (posted < calls) {
        pollfd p{mailbox.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, -1), 1);
        uint64_t n = 0;
        if (read(mailbox.fd(), &n, sizeof(n)) == sizeof(n))
            posted += n;
    }
}

TEST(SimMailbox, OneWakeUpRunsEveryJobWaiting)
{
    tqsim::Mailbox mailbox;
    ASSERT_GE(mailbox.fd(), 0);
    std::atomic<int> ran{0};
    auto call = [&] { return mailbox.Call([&] { ++ran; }); };
    std::future<bool> first = std::async(std::launch::async, call);
    std::future<bool> second = std::async(std::launch::async, call);
    WaitForLetters(mailbox, 2);

    mailbox.RunWaiting();
    const int ran_in_one_wake_up = ran;
    mailbox.Close(); // a caller left waiting gets false instead of hanging the test
    EXPECT_EQ(ran_in_one_wake_up, 2);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

TEST(SimMailbox, ACallerWaitingWhenTheMailboxClosesGetsFalseAndItsJobNeverRuns)
{
    tqsim::Mailbox mailbox;
    ASSERT_GE(mailbox.fd(), 0);
    std::atomic<int> ran{0};
    std::future<bool> waiting = std::async(std::launch::async, [&] {
        return mailbox.Call([&] { ++ran; });
    });
    WaitForLetters(mailbox, 1);
    mailbox.Close();
    EXPECT_FALSE(waiting.get());
    mailbox.RunWaiting();
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(mailbox.Call([&] { ++ran; }));
}

} // namespace
