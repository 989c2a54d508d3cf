// A connection after the controller answered late, stalled or sent a reply
// it must never send: no call returns RC_OK with another request's data, a
// failed call costs that call only, and the link gets back in step by
// itself. Late answers come from the simulator (--delay-ms, --hold-reply, or
// stopped and continued by its PID); broken replies from a scripted fake.
#include <array>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib_test_support.h"
#include "scoped_env.h"

// Stopping the simulator by signal and the scripted fake are POSIX only.
#if !defined(_WIN32)
#  include <signal.h>

#  include "scripted_controller.h"
#  define TQ_RECOVERY_POSIX 1
#endif

namespace tqtest
{
namespace
{

using Clock = std::chrono::steady_clock;
using Words = std::array<uint16_t, 4>;

#if defined(TQ_RECOVERY_POSIX)
// Stops a process by its PID at once and lets it go on after ms.
class Stall
{
public:
    Stall(pid_t pid, int ms) : pid_(pid)
    {
        kill(pid_, SIGSTOP);
        thread_ = std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            kill(pid_, SIGCONT);
            resumed_ = Clock::now();
        });
    }
    ~Stall() { Resumed(); }
    // When the process went on (waits for it).
    Clock::time_point Resumed()
    {
        if (thread_.joinable())
            thread_.join();
        return resumed_;
    }

private:
    pid_t pid_;
    Clock::time_point resumed_;
    std::thread thread_;
};
#endif

// Waits until the simulator has traced `count` requests (they reach it even
// when their callers have given up); returns what it traced.
std::vector<Request> TracedRequests(Simulator *sim, size_t count)
{
    std::vector<Request> traced;
    for (int i = 0; i < 300 && traced.size() < count; i++) {
        std::vector<Request> more = sim->TakeRequests();
        traced.insert(traced.end(), more.begin(), more.end());
        if (traced.size() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return traced;
}

std::string Show(const Words &words)
{
    std::ostringstream out;
    out << words[0] << "," << words[1] << "," << words[2] << "," << words[3];
    return out.str();
}

int OpenRtu(const PtyPair &pty)
{
    int cid = -1;
    EXPECT_EQ(TQ_OpenComm(RtuConfig(pty.library_end()), &cid), RC_OK);
    EXPECT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
    return cid;
}

int OpenTcp(uint16_t port)
{
    return OpenTcpUnit1(port);
}

// ---- Late replies over RTU: a serial reply carries no transaction id ------

// Every answer arrives 600 ms after its request, past the 0.5 s time-out.
// Each round writes D100..D103 and reads D100..D103 and D200..D203 back; a
// read that succeeds must carry what the controller holds there.
TEST(RecoveryRtu, LateRepliesAreNeverTakenForALaterRequest)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::unique_ptr<Simulator> sim = Simulator::Rtu(pty.simulator_end(), {"--delay-ms", "600"});
    ASSERT_TRUE(sim && sim->running());
    int cid = OpenRtu(pty);

    int calls = 0, succeeded = 0;
    std::vector<std::string> wrong;
    for (uint16_t round = 1; round <= 4; round++) {
        const Words written = {uint16_t(round * 10 + 1), uint16_t(round * 10 + 2),
                               uint16_t(round * 10 + 3), uint16_t(round * 10 + 4)};
        TQ_WriteWord_D(cid, 100, 4, written.data());
        const struct {
            uint16_t start;
            Words held; // what the controller holds there by now
        } reads[] = {{100, written}, {200, {0, 0, 0, 0}}};
        for (const auto &read : reads) {
            Words got = {};
            if (TQ_ReadWord_D(cid, read.start, 4, got.data()) == RC_OK) {
                succeeded++;
                if (got != read.held)
                    wrong.push_back("round " + std::to_string(round) + " D" +
                                    std::to_string(read.start) + ": " + Show(got));
            }
        }
        calls += 3;
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << succeeded
                               << " successful reads carried another request's data, first: "
                               << wrong.front();
    EXPECT_EQ(TracedRequests(sim.get(), calls).size(), size_t(calls)) << "one request per call";
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

#if defined(TQ_RECOVERY_POSIX)
// The controller stops while a read of D100..D103 waits, past its time-out,
// and goes on once that read has failed: it then answers the read late. Its
// request is traced just before the answer goes out, and once it has been,
// the next read of D200..D203 drains the late answer (waiting up to a whole
// time-out for it) and gets its own data; the link stays in step.
TEST(RecoveryRtu, AStalledControllerAnswersEveryReadWithItsOwnData)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::unique_ptr<Simulator> sim = Simulator::Rtu(pty.simulator_end());
    ASSERT_TRUE(sim && sim->running());
    int cid = OpenRtu(pty);
    const Words d100 = {1101, 1102, 1103, 1104}, d200 = {2201, 2202, 2203, 2204};
    ASSERT_EQ(TQ_WriteWord_D(cid, 100, 4, d100.data()), RC_OK);
    ASSERT_EQ(TQ_WriteWord_D(cid, 200, 4, d200.data()), RC_OK);
    sim->TakeRequests();

    for (int trial = 0; trial < 3; trial++) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Words first = {}, second = {}, third = {};
        kill(sim->pid(), SIGSTOP);
        EXPECT_EQ(TQ_ReadWord_D(cid, 100, 4, first.data()), RC_ERR_COMM_IO);
        kill(sim->pid(), SIGCONT);
        ASSERT_EQ(ToWire(TracedRequests(sim.get(), 1)), (std::vector<Wire>{{3, 100, 4, {}}}));
        EXPECT_EQ(TQ_ReadWord_D(cid, 200, 4, second.data()), RC_OK);
        EXPECT_EQ(second, d200) << "the read of D200..D203 got " << Show(second);
        EXPECT_EQ(TQ_ReadWord_D(cid, 100, 4, third.data()), RC_OK);
        EXPECT_EQ(third, d100) << "the read of D100..D103 got " << Show(third);
        EXPECT_EQ(ToWire(TracedRequests(sim.get(), 2)),
                  (std::vector<Wire>{{3, 200, 4, {}}, {3, 100, 4, {}}}))
            << "one request per call";
    }
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}
#endif

// ---- One reply held back, over TCP and RTU --------------------------------

// A simulator that answers the third request 1.5 s after it came, and a
// connection to it (unit 1) over TCP or a pty pair with a response time-out
// of 1 s: the reply comes half a second after the call has given up, and
// half a second before the drain of the next call would, whatever else the
// machine does.
struct HeldThirdReply {
    void Open(bool rtu)
    {
        const ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", "1000");
        const std::vector<std::string> hold = {"--hold-reply", "3:1500"};
        if (rtu) {
            pty = std::make_unique<PtyPair>();
            ASSERT_TRUE(pty->ok());
            sim = Simulator::Rtu(pty->simulator_end(), hold);
            ASSERT_TRUE(sim && sim->running());
            cid = OpenRtu(*pty);
        } else {
            sim = std::make_unique<Simulator>(hold);
            ASSERT_NE(sim->port(), 0);
            cid = OpenTcp(sim->port());
        }
    }
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<Simulator> sim;
    int cid = -1;
};

// The controller answers the third request, a read of D100..D103, 1.5 s
// after it came, past the 1 s time-out; every other request at once. Only
// that read fails: the next calls get their own data, on either link.
TEST(RecoveryHeldReply, OnlyTheCallWhoseReplyWasHeldFails)
{
    const Words d100 = {1101, 1102, 1103, 1104}, d200 = {2201, 2202, 2203, 2204};
    for (bool rtu : {false, true}) {
        SCOPED_TRACE(rtu ? "RTU" : "TCP");
        HeldThirdReply link;
        link.Open(rtu);
        ASSERT_GE(link.cid, 0);
        Simulator *sim = link.sim.get();
        const int cid = link.cid;

        std::vector<int> rcs;
        std::vector<std::string> wrong;
        rcs.push_back(TQ_WriteWord_D(cid, 100, 4, d100.data()));
        rcs.push_back(TQ_WriteWord_D(cid, 200, 4, d200.data()));
        for (uint16_t start : {100, 200, 100, 200}) {
            Words got = {};
            rcs.push_back(TQ_ReadWord_D(cid, start, 4, got.data()));
            if (rcs.back() == RC_OK && got != (start == 100 ? d100 : d200))
                wrong.push_back("D" + std::to_string(start) + ": " + Show(got));
        }
        EXPECT_EQ(rcs, (std::vector<int>{RC_OK, RC_OK, RC_ERR_COMM_IO, RC_OK, RC_OK, RC_OK}));
        EXPECT_TRUE(wrong.empty()) << "another request's data, first " << wrong.front();
        std::vector<Request> traced = TracedRequests(sim, 6);
        std::vector<Wire> sent = ToWire(traced);
        EXPECT_EQ(sent, (std::vector<Wire>{{16, 100, 4, {1101, 1102, 1103, 1104}},
                                           {16, 200, 4, {2201, 2202, 2203, 2204}},
                                           {3, 100, 4, {}},
                                           {3, 200, 4, {}},
                                           {3, 100, 4, {}},
                                           {3, 200, 4, {}}}));
        EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
    }
}

#if defined(TQ_RECOVERY_POSIX)

// ---- A stall over TCP ----------------------------------------------------

struct Call {
    Clock::time_point started;
    int rc;
    bool right; // RC_OK with the data the controller holds
};

// Reads D100..D103 and D200..D203 in turn, pause_ms apart, until `until`.
std::vector<Call> ReadInTurn(int cid, Clock::time_point until, int pause_ms, const Words &d100,
                             const Words &d200)
{
    std::vector<Call> calls;
    for (int i = 0; Clock::now() < until; i++) {
        const bool low = i % 2 == 0;
        Words got = {};
        Call call{Clock::now(), 0, false};
        call.rc = TQ_ReadWord_D(cid, low ? 100 : 200, 4, got.data());
        call.right = call.rc == RC_OK && got == (low ? d100 : d200);
        calls.push_back(call);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return calls;
}

struct Tally {
    int wrong = 0;        // RC_OK with another request's data, at any time
    int failed_after = 0; // failures of calls started after the controller went on
    int calls_after = 0;
    int first_good_after = -1; // index, among those, of the first right call
};

Tally Count(const std::vector<Call> &calls, Clock::time_point resumed)
{
    Tally tally;
    for (const Call &call : calls) {
        if (call.rc == RC_OK && !call.right)
            tally.wrong++;
        if (call.started < resumed)
            continue;
        if (call.right && tally.first_good_after < 0)
            tally.first_good_after = tally.calls_after;
        if (call.rc != RC_OK)
            tally.failed_after++;
        tally.calls_after++;
    }
    return tally;
}

// No wrong data at all, and at most one failure among the more than
// min_calls calls started after the controller went on.
Tally ExpectBackInStep(const std::vector<Call> &calls, Clock::time_point resumed, int min_calls)
{
    Tally tally = Count(calls, resumed);
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_GT(tally.calls_after, min_calls);
    EXPECT_LE(tally.failed_after, 1) << tally.failed_after << " of the " << tally.calls_after
                                     << " calls after the controller went on failed";
    return tally;
}

// The controller answers at once, or (the parameter) each request a
// scan of 40 ms later, as real controllers do.
class RecoveryTcp : public SimConnection, public ::testing::WithParamInterface<int>
{
protected:
    RecoveryTcp() : SimConnection({"--delay-ms", std::to_string(GetParam())}) {}

    void SetUp() override
    {
        SimConnection::SetUp();
        ASSERT_EQ(TQ_WriteWord_D(cid_, 100, 4, d100_.data()), RC_OK);
        ASSERT_EQ(TQ_WriteWord_D(cid_, 200, 4, d200_.data()), RC_OK);
    }

    const Words d100_ = {1101, 1102, 1103, 1104}, d200_ = {2201, 2202, 2203, 2204};
};

// The controller stops for 0.8 s under calls 30 ms apart; once it goes on,
// at most the first call fails and every later one succeeds.
TEST_P(RecoveryTcp, WorksAgainByTheSecondCallAfterAStall)
{
    std::vector<Call> calls;
    Clock::time_point resumed;
    {
        std::thread caller([&] {
            calls =
                ReadInTurn(cid_, Clock::now() + std::chrono::milliseconds(2500), 30, d100_, d200_);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Stall stall(sim_->pid(), 800);
        resumed = stall.Resumed();
        caller.join();
    }
    Tally tally = ExpectBackInStep(calls, resumed, 2);
    EXPECT_LE(tally.first_good_after, 1);
}

// Sixteen threads share the connection, each call right after the last.
TEST_P(RecoveryTcp, SixteenThreadsOnOneConnectionRecoverAfterAStall)
{
    std::mutex mutex;
    std::vector<Call> calls;
    Clock::time_point resumed;
    {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(2500);
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; t++) {
            threads.emplace_back([&] {
                std::vector<Call> mine = ReadInTurn(cid_, until, 0, d100_, d200_);
                std::lock_guard<std::mutex> lock(mutex);
                calls.insert(calls.end(), mine.begin(), mine.end());
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Stall stall(sim_->pid(), 800);
        resumed = stall.Resumed();
        for (std::thread &thread : threads)
            thread.join();
    }
    ExpectBackInStep(calls, resumed, 16);
}

INSTANTIATE_TEST_SUITE_P(AnswerDelayMs, RecoveryTcp, ::testing::Values(0, 40));

// The same held reply on a connection opened after another one, a scripted
// controller that sends each reply twice: the late reply is drained by the
// connection whose call it failed, before its next request, and the other
// connection, whose link holds a stray copy, is not drained in its place.
TEST(RecoveryHeldReply, TheConnectionThatFailedDrainsItsOwnLink)
{
    const Words d100 = {1101, 1102, 1103, 1104}, d200 = {2201, 2202, 2203, 2204};
    for (bool rtu : {false, true}) {
        SCOPED_TRACE(rtu ? "RTU" : "TCP");
        ScriptedController twice([](int, const Bytes &reply) {
            Bytes copies = reply;
            copies.insert(copies.end(), reply.begin(), reply.end());
            return std::vector<Chunk>{{0, copies}};
        });
        ASSERT_NE(twice.port(), 0);
        const int other = OpenTcp(twice.port()); // opened first
        HeldThirdReply link;
        link.Open(rtu);
        ASSERT_GE(link.cid, 0);
        Simulator *sim = link.sim.get();
        const int cid = link.cid;

        Words got = {}, other_got = {};
        EXPECT_EQ(TQ_ReadWord_D(other, 100, 4, other_got.data()), RC_OK);
        EXPECT_EQ(TQ_WriteWord_D(cid, 100, 4, d100.data()), RC_OK);
        EXPECT_EQ(TQ_WriteWord_D(cid, 200, 4, d200.data()), RC_OK);
        EXPECT_EQ(TQ_ReadWord_D(cid, 100, 4, got.data()), RC_ERR_COMM_IO) << "the held reply";
        EXPECT_EQ(TQ_ReadWord_D(other, 200, 4, other_got.data()), RC_OK);
        EXPECT_EQ(other_got, (Words{1200, 1201, 1202, 1203}));
        EXPECT_EQ(TQ_ReadWord_D(cid, 200, 4, got.data()), RC_OK);
        EXPECT_EQ(got, d200) << "the read of D200..D203 got " << Show(got);
        EXPECT_EQ(ToWire(TracedRequests(sim, 4)),
                  (std::vector<Wire>{{16, 100, 4, {1101, 1102, 1103, 1104}},
                                     {16, 200, 4, {2201, 2202, 2203, 2204}},
                                     {3, 100, 4, {}},
                                     {3, 200, 4, {}}}));
        EXPECT_EQ(twice.requests(), 2);
        EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
        EXPECT_EQ(TQ_CloseComm(other), RC_OK);
    }
}

// ---- Replies a controller must never send ---------------------------------
//
// What follows a broken reply comes within one response time-out (0.5 s) of
// the failure, the time the link is given to fall quiet.

struct BadReplyCase {
    const char *what;
    // What is sent instead of the first request's correct reply.
    std::function<std::vector<Chunk>(const Bytes &reply)> instead;
};

Bytes Head(const Bytes &reply, size_t size)
{
    return Bytes(reply.begin(), reply.begin() + size);
}
Bytes Tail(const Bytes &reply, size_t from)
{
    return Bytes(reply.begin() + from, reply.end());
}

// The read of D100..D103 gets the broken reply and fails; the next call, a
// read of D200..D203, succeeds with registers 200..203 (1200..1203 at this
// controller).
void ExpectFirstFailsSecondSucceeds(const BadReplyCase &c, ScriptedController *controller, int cid)
{
    SCOPED_TRACE(c.what);
    uint16_t words[4] = {};
    EXPECT_EQ(TQ_ReadWord_D(cid, 100, 4, words), RC_ERR_COMM_IO);
    Words second = {};
    EXPECT_EQ(TQ_ReadWord_D(cid, 200, 4, second.data()), RC_OK);
    EXPECT_EQ(second, (Words{1200, 1201, 1202, 1203}));
    EXPECT_EQ(controller->requests(), 2) << "one request per call";
}

ReplyScript FirstReplyInstead(const BadReplyCase &c)
{
    return [c](int sequence, const Bytes &reply) {
        return sequence == 1 ? c.instead(reply) : std::vector<Chunk>{{0, reply}};
    };
}

// Broken replies alike on both links; cut is where a reply is cut short.
std::vector<BadReplyCase> BrokenOnEitherLink(size_t cut)
{
    return {
        {"garbage",
         [](const Bytes &) {
             return std::vector<Chunk>{{0, Bytes(12, 0xA5)}};
         }},
        {"garbage, then more of it",
         [](const Bytes &) {
             return std::vector<Chunk>{{0, Bytes(5, 0xA5)}, {300, Bytes(20, 0x5A)}};
         }},
        {"cut short, the rest late",
         [cut](const Bytes &reply) {
             return std::vector<Chunk>{{0, Head(reply, cut)}, {700, Tail(reply, cut)}};
         }},
        {"cut short for good",
         [cut](const Bytes &reply) {
             return std::vector<Chunk>{{0, Head(reply, cut)}};
         }},
        // The link is quiet only after the second piece: a drain that ends
        // with the first leaves the second in front of the next reply.
        {"cut short, the rest late in two pieces 30 ms apart",
         [cut](const Bytes &reply) {
             const size_t middle = cut + (reply.size() - cut) / 2;
             return std::vector<Chunk>{{0, Head(reply, cut)},
                                       {700, Bytes(reply.begin() + cut, reply.begin() + middle)},
                                       {30, Tail(reply, middle)}};
         }},
    };
}

TEST(RecoveryBadReply, TcpCostsThatCallOnly)
{
    std::vector<BadReplyCase> cases = BrokenOnEitherLink(9); // before the data
    cases.insert(cases.end(), {
                                  {"another transaction's id, then its own reply",
                                   [](const Bytes &reply) {
                                       Bytes other = reply;
                                       other[0] ^= 0x40;
                                       return std::vector<Chunk>{{0, other}, {100, reply}};
                                   }},
                                  {"another function code",
                                   [](const Bytes &reply) {
                                       Bytes other = reply;
                                       other[7] = 0x04;
                                       return std::vector<Chunk>{{0, other}};
                                   }},
                                  {"too few registers",
                                   [](const Bytes &reply) {
                                       Bytes other = Head(reply, reply.size() - 2);
                                       other[5] -= 2;
                                       other[8] -= 2;
                                       return std::vector<Chunk>{{0, other}};
                                   }},
                              });
    for (const BadReplyCase &c : cases) {
        ScriptedController controller(FirstReplyInstead(c));
        ASSERT_NE(controller.port(), 0);
        int cid = OpenTcp(controller.port());
        ExpectFirstFailsSecondSucceeds(c, &controller, cid);
        TQ_CloseComm(cid);
    }
}

// The reply to the first read comes twice in one piece: the copy waits in
// front of the second read's reply until that read's request is sent, and is
// discarded before it, so both reads succeed with their own registers.
TEST(RecoveryBadReply, TcpAStrayDuplicateReplyCostsNoCall)
{
    ScriptedController controller([](int sequence, const Bytes &reply) {
        Bytes twice = reply;
        if (sequence == 1)
            twice.insert(twice.end(), reply.begin(), reply.end());
        return std::vector<Chunk>{{0, twice}};
    });
    ASSERT_NE(controller.port(), 0);
    int cid = OpenTcp(controller.port());
    Words first = {}, second = {};
    EXPECT_EQ(TQ_ReadWord_D(cid, 100, 4, first.data()), RC_OK);
    EXPECT_EQ(first, (Words{1100, 1101, 1102, 1103}));
    EXPECT_EQ(TQ_ReadWord_D(cid, 200, 4, second.data()), RC_OK);
    EXPECT_EQ(second, (Words{1200, 1201, 1202, 1203}));
    EXPECT_EQ(controller.requests(), 2) << "one request per call";
    TQ_CloseComm(cid);
}

TEST(RecoveryBadReply, RtuCostsThatCallOnly)
{
    std::vector<BadReplyCase> cases = BrokenOnEitherLink(6); // within the data
    cases.insert(cases.end(), {
                                  {"a damaged CRC",
                                   [](const Bytes &reply) {
                                       Bytes other = reply;
                                       other.back() ^= 0xFF;
                                       return std::vector<Chunk>{{0, other}};
                                   }},
                                  {"another unit's reply, then our own",
                                   [](const Bytes &reply) {
                                       Bytes other = Head(reply, reply.size() - 2);
                                       other[0] = 2;
                                       AppendCrc(&other);
                                       return std::vector<Chunk>{{0, other}, {100, reply}};
                                   }},
                                  {"a broken start, then the whole reply",
                                   [](const Bytes &reply) {
                                       return std::vector<Chunk>{{0, Head(reply, 4)}, {0, reply}};
                                   }},
                              });
    for (const BadReplyCase &c : cases) {
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        ScriptedController controller(pty.simulator_end(), FirstReplyInstead(c));
        ASSERT_TRUE(controller.ok());
        int cid = OpenRtu(pty);
        ExpectFirstFailsSecondSucceeds(c, &controller, cid);
        TQ_CloseComm(cid);
    }
}

#endif // TQ_RECOVERY_POSIX

} // namespace
} // namespace tqtest
