// Many threads at once against the simulator: sixteen on one connection and
// sixteen on sixteen connections, each writing its own D and M elements and
// reading them back, and the axis count read on one connection while axis
// queries run on others. No call fails and none returns another thread's
// data. Bounded to some 2·10^4 transactions on the shared connection (2·10^3
// under wine).
#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "lib_test_support.h"

namespace tqtest
{
namespace
{

constexpr int kThreads = 16;
constexpr int kWords = 4; // D 1000 + 10·t ...
constexpr int kBits = 8;  // M 2000 + 10·t ...

// One thread's rounds on cid: write its words and bits, read them back.
// Returns what went wrong, empty when nothing did.
std::string WriteAndReadBack(int cid, int thread, int rounds)
{
    const uint16_t d = static_cast<uint16_t>(1000 + 10 * thread);
    const uint16_t m = static_cast<uint16_t>(2000 + 10 * thread);
    std::ostringstream problems;
    for (int round = 0; round < rounds && problems.tellp() == 0; round++) {
        uint16_t words[kWords], words_read[kWords] = {};
        for (int i = 0; i < kWords; i++)
            words[i] = static_cast<uint16_t>(thread * 4096 + round * kWords + i);
        uint8_t bits[kBits], bits_read[kBits] = {};
        for (int i = 0; i < kBits; i++)
            bits[i] = static_cast<uint8_t>(((round >> (i % 4)) ^ thread ^ i) & 1);

        int rc[4] = {TQ_WriteWord_D(cid, d, kWords, words),
                     TQ_ReadWord_D(cid, d, kWords, words_read), TQ_WriteBits_M(cid, m, kBits, bits),
                     TQ_ReadBits_M(cid, m, kBits, bits_read)};
        for (int code : rc)
            if (code != RC_OK)
                problems << "thread " << thread << " round " << round << ": code " << code << "; ";
        if (!std::equal(words, words + kWords, words_read))
            problems << "thread " << thread << " round " << round << ": D" << d << " read "
                     << words_read[0] << ", expected " << words[0] << "; ";
        if (!std::equal(bits, bits + kBits, bits_read))
            problems << "thread " << thread << " round " << round << ": M" << m << " differs; ";
    }
    return problems.str();
}

// Runs body(t) on kThreads threads; returns every problem they report.
std::vector<std::string> OnThreads(const std::function<std::string(int)> &body)
{
    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] { problems[t] = body(t); });
    for (std::thread &thread : threads)
        thread.join();
    std::vector<std::string> reported;
    for (const std::string &p : problems)
        if (!p.empty())
            reported.push_back(p);
    return reported;
}

class Stress : public SimConnection
{
};

TEST_F(Stress, SixteenThreadsOnOneConnectionEachSeeOnlyTheirOwnData)
{
#ifdef _WIN32
    // Under wine each transaction costs several wineserver round trips, each
    // a wake-up to be scheduled: 2048 transactions take some 2 s on two quiet
    // cores and 3 to 12 s beside two busy loops (20480 took 330 s there).
    const int rounds = 32;
#else
    const int rounds = 320; // 16 threads x 320 rounds x 4 calls = 20480 transactions
#endif
    std::vector<std::string> problems =
        OnThreads([&](int t) { return WriteAndReadBack(cid_, t, rounds); });
    EXPECT_TRUE(problems.empty()) << problems.size() << " threads failed, first: " << problems[0];

    // The controller's side: the last round of each thread is what it holds.
    for (int t = 0; t < kThreads; t++) {
        uint16_t words[kWords] = {};
        ASSERT_EQ(TQ_ReadWord_D(cid_, static_cast<uint16_t>(1000 + 10 * t), kWords, words), RC_OK);
        EXPECT_EQ(words[kWords - 1], t * 4096 + (rounds - 1) * kWords + kWords - 1);
    }
    EXPECT_EQ(sim_->TakeRequests().size(), size_t(kThreads * rounds * 4 + kThreads));
}

TEST_F(Stress, SixteenThreadsOnSixteenConnectionsEachSeeOnlyTheirOwnData)
{
    int cids[kThreads];
    for (int &cid : cids)
        ASSERT_EQ(TQ_OpenComm(TcpConfig(sim_->port()), &cid), RC_OK);
    std::vector<std::string> problems =
        OnThreads([&](int t) { return WriteAndReadBack(cids[t], t, 160); });
    EXPECT_TRUE(problems.empty()) << problems.size() << " threads failed, first: " << problems[0];
    for (int cid : cids)
        EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

// One connection reads the axis count again and again while the controller
// reports 4 or 12 axes in turn; other connections query axes 0..3, always
// valid, and axis 11, valid only while 12 are reported.
TEST_F(Stress, AxisCountReadWhileOtherConnectionsQueryAxes)
{
    int counter = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim_->port()), &counter), RC_OK);
    int queriers[4];
    for (int &cid : queriers)
        ASSERT_EQ(TQ_OpenComm(TcpConfig(sim_->port()), &cid), RC_OK);
    // The count the library works with when the threads start.
    const uint16_t four = 4;
    uint16_t count = 0;
    ASSERT_EQ(TQ_WriteWord_D(counter, 8507, 1, &four), RC_OK);
    ASSERT_EQ(TQ_MotionGetAxisCount(counter, &count), RC_OK);

    std::atomic<bool> done{false};
    std::atomic<int> count_failures{0};
    std::thread count_reader([&] {
        for (int i = 0; i < 400; i++) {
            const uint16_t reported = (i % 2) ? 12 : 4;
            uint16_t count = 0;
            if (TQ_WriteWord_D(counter, 8507, 1, &reported) != RC_OK ||
                TQ_MotionGetAxisCount(counter, &count) != RC_OK || count != reported)
                count_failures++;
        }
        done = true;
    });
    std::vector<std::string> problems = OnThreads([&](int t) {
        std::ostringstream out;
        const int cid = queriers[t % 4];
        while (!done && out.tellp() == 0) {
            _axis_info info;
            int rc = TQ_MotionGetAxisInfo(cid, t % 4, &info);
            if (rc != RC_OK)
                out << "axis " << t % 4 << ": code " << rc;
            uint8_t state = 0;
            rc = TQ_MotionGetAxisState(cid, 11, &state);
            if (rc != RC_OK && rc != RC_ERR_AXIS_NO)
                out << "axis 11: code " << rc;
        }
        return out.str();
    });
    count_reader.join();
    EXPECT_EQ(count_failures, 0);
    EXPECT_TRUE(problems.empty()) << problems.size() << " threads failed, first: " << problems[0];
    EXPECT_EQ(TQ_CloseComm(counter), RC_OK);
    for (int cid : queriers)
        EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

} // namespace
} // namespace tqtest
