// Connections opened, used and closed from several threads at once: ids
// handed out once each, in sequence; a close while other threads still call
// on that connection ends their calls with a result code and sends nothing
// for the calls it overtook. Run in the ASan and TSan builds as well.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "lib_test_support.h"

namespace tqtest
{
namespace
{

TEST(ConcurrentConnections, EightThreadsOpenReadAndCloseTheirOwnConnections)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    constexpr int kThreads = 8, kRounds = 40;
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&sim, &ids, t] {
            for (int round = 0; round < kRounds; round++) {
                int cid = -1;
                ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
                ids[t].push_back(cid);
                ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
                uint16_t word = 1;
                EXPECT_EQ(TQ_ReadWord_D(cid, static_cast<uint16_t>(t), 1, &word), RC_OK);
                EXPECT_EQ(word, 0);
                EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
                EXPECT_EQ(TQ_ReadWord_D(cid, static_cast<uint16_t>(t), 1, &word) == RC_OK, false)
                    << "a call on a closed connection";
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    // Every id once, and together a run without gaps: each open took the
    // next number.
    std::set<int> all;
    for (const std::vector<int> &mine : ids) {
        for (size_t i = 1; i < mine.size(); i++)
            EXPECT_GT(mine[i], mine[i - 1]) << "ids grow within a thread";
        all.insert(mine.begin(), mine.end());
    }
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kRounds)) << "an id handed out twice";
    EXPECT_EQ(*all.rbegin() - *all.begin() + 1, kThreads * kRounds);

    // One read of D t per round of thread t, nothing else.
    int per_thread[kThreads] = {};
    for (const Wire &w : ToWire(sim.TakeRequests())) {
        ASSERT_EQ(w.function, 3);
        ASSERT_GE(w.address, 0);
        ASSERT_LT(w.address, kThreads);
        per_thread[w.address]++;
    }
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(per_thread[t], kRounds) << "thread " << t;
}

// Four threads read on one connection, every answer 20 ms late, so that one
// call is always on the wire and others wait behind it; once each has had
// answers, the connection is closed under them. Each thread's calls answer
// RC_OK up to the close and then RC_ERR_CID (or RC_ERR_NO_COMM, no
// connection being open any more); every RC_OK was one request on the wire,
// and no other request went out.
TEST(ConcurrentConnections, ACloseWhileFourThreadsReadEndsTheirCallsWithACode)
{
    Simulator sim({"--delay-ms", "20"});
    ASSERT_NE(sim.port(), 0);
    const int cid = OpenTcpUnit1(sim.port());
    sim.TakeRequests();

    constexpr int kReaders = 4, kAnswersBeforeClose = 3;
    std::atomic<int> ready{0};
    std::atomic<int> answered{0};
    std::vector<int> last_code(kReaders, RC_OK);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; r++) {
        readers.emplace_back([&, r] {
            int mine = 0, rc = RC_OK;
            for (;;) {
                uint16_t word = 1;
                rc = TQ_ReadWord_D(cid, static_cast<uint16_t>(100 + r), 1, &word);
                if (rc != RC_OK)
                    break;
                answered++;
                if (++mine == kAnswersBeforeClose)
                    ready++;
            }
            last_code[r] = rc;
        });
    }
    while (ready.load() < kReaders)
        std::this_thread::yield();
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
    for (std::thread &reader : readers)
        reader.join();

    for (int r = 0; r < kReaders; r++) {
        EXPECT_TRUE(last_code[r] == RC_ERR_CID || last_code[r] == RC_ERR_NO_COMM)
            << "reader " << r << ": " << last_code[r];
    }
    const std::vector<Wire> sent = ToWire(sim.TakeRequests());
    EXPECT_EQ(sent.size(), static_cast<size_t>(answered.load()));
    for (const Wire &w : sent) {
        EXPECT_EQ(w.function, 3);
        EXPECT_GE(w.address, 100);
        EXPECT_LT(w.address, 100 + kReaders);
    }
    EXPECT_EQ(TQ_CloseComm(cid) == RC_OK, false) << "closed twice";
}

} // namespace
} // namespace tqtest
