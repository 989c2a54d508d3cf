// A link that is lost (the controller restarted, the serial adapter went
// away) is connected again by the next call on the connection: while the
// controller is down every call fails with RC_ERR_COMM_IO and sends
// nothing, once it is back at most one call fails, and the connection keeps
// its id and its unit id. No descriptor is left behind by a reconnect.
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <modbus.h>

#include "lib_test_support.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dirent.h>
#endif

namespace tqtest
{
namespace
{

using Clock = std::chrono::steady_clock;

struct LoopCall {
    Clock::time_point started, ended;
    int rc;
    int error; // errno after a failure
};

// Calls TQ_ReadWord_D(cid, 100, 1) every pause_ms on a thread of its own
// until Stop(); keeps every call's times, result code and errno.
class CallLoop
{
public:
    CallLoop(int cid, int pause_ms)
    {
        thread_ = std::thread([this, cid, pause_ms] {
            while (!stop_) {
                uint16_t word = 0;
                LoopCall call;
                call.started = Clock::now();
                errno = 0;
                call.rc = TQ_ReadWord_D(cid, 100, 1, &word);
                call.error = errno;
                call.ended = Clock::now();
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    calls_.push_back(call);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            }
        });
    }
    ~CallLoop() { Stop(); }
    // Waits until `count` more calls have ended, for `timeout` at most.
    void AwaitCalls(size_t count, Clock::duration timeout = std::chrono::seconds(10))
    {
        const size_t target = Size() + count;
        const Clock::time_point deadline = Clock::now() + timeout;
        while (Size() < target && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<LoopCall> Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return calls_;
    }

private:
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<LoopCall> calls_;
    std::thread thread_;
};

// The calls of the loop sorted by when they ran against the controller.
struct Phases {
    int failed_before = 0;        // ended before the controller went away
    int down = 0, down_ok = 0;    // started and ended while it was away
    std::vector<int> down_errors; // their errno
    int after = 0, failed_after = 0;
    std::string timeline; // the phases and the failed calls, in ms from gone
};

// gone: the controller is about to go; away: it is gone; restarting: it is
// about to start again; back: it listens again.
Phases Sort(const std::vector<LoopCall> &calls, Clock::time_point gone, Clock::time_point away,
            Clock::time_point restarting, Clock::time_point back)
{
    Phases p;
    const auto ms = [gone](Clock::time_point t) {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(t - gone).count());
    };
    p.timeline = "away " + ms(away) + ", restarting " + ms(restarting) + ", back " + ms(back) +
                 "; failed calls:";
    for (const LoopCall &call : calls) {
        if (call.rc != RC_OK)
            p.timeline += " " + ms(call.started) + ".." + ms(call.ended) + " errno " +
                          std::to_string(call.error) + ";";
        if (call.ended < gone) {
            p.failed_before += call.rc != RC_OK;
        } else if (call.started > away && call.ended < restarting) {
            p.down++;
            p.down_ok += call.rc == RC_OK;
            p.down_errors.push_back(call.error);
        } else if (call.started > back) {
            p.after++;
            p.failed_after += call.rc != RC_OK;
        }
    }
    return p;
}

void ExpectOneFailureAtMost(const Phases &p)
{
    EXPECT_EQ(p.failed_before, 0);
    EXPECT_GE(p.down, 1) << "calls while the controller was away; " << p.timeline;
    EXPECT_EQ(p.down_ok, 0);
    EXPECT_GT(p.after, 5);
    EXPECT_LE(p.failed_after, 1) << p.failed_after << " of the " << p.after
                                 << " calls after the controller was back failed; " << p.timeline;
}

// Every request the controller saw: D100, one register, unit 7.
void ExpectReadsOfD100ByUnit7(const std::vector<Request> &requests)
{
    EXPECT_FALSE(requests.empty());
    for (const Request &r : requests) {
        EXPECT_EQ(ToWire({r}), (std::vector<Wire>{{3, 100, 1, {}}})) << ToString(r);
        EXPECT_EQ(r.unit, 7) << ToString(r);
    }
}

// Ids are never reused: the next open gets the id after the last one, so
// reconnecting consumed none.
void ExpectNextIdFollows(const _comm_config &config, int cid)
{
    int next = -1;
    ASSERT_EQ(TQ_OpenComm(config, &next), RC_OK);
    EXPECT_EQ(next, cid + 1);
    EXPECT_EQ(TQ_CloseComm(next), RC_OK);
}

// The controller stopped by its PID and started again on the same port
// 1.5 s later, while a loop calls every 5 ms. The port is held throughout,
// so that no other test's simulator can answer while this one is away.
// (Under wine a connect to a closed port is refused only at the end of the
// response time-out, 0.5 s.)
TEST(ReconnectTcp, AControllerRestartCostsOneCallAtMostOnceItIsBack)
{
    const PortHold hold;
    auto sim = std::make_unique<Simulator>(hold.Args());
    ASSERT_NE(sim->port(), 0);
    const uint16_t port = sim->port();
    ASSERT_EQ(port, hold.port());
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(port), &cid), RC_OK);
    ASSERT_EQ(TQ_CommSetSlave(cid, 7), RC_OK);

    CallLoop loop(cid, 5);
    loop.AwaitCalls(5);
    const Clock::time_point gone = Clock::now();
    std::vector<Request> before = sim->TakeRequests();
    sim->Stop();
    const Clock::time_point away = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Clock::time_point restarting = Clock::now();
    sim = std::make_unique<Simulator>(hold.Args());
    ASSERT_EQ(sim->port(), port);
    const Clock::time_point back = Clock::now();
    loop.AwaitCalls(20);
    const std::vector<LoopCall> calls = loop.Stop();

    Phases phases = Sort(calls, gone, away, restarting, back);
    ExpectOneFailureAtMost(phases);
#if !defined(_WIN32)
    // The first call may find the old link broken; every later one finds
    // nobody listening.
    for (size_t i = 1; i < phases.down_errors.size(); i++)
        EXPECT_EQ(phases.down_errors[i], ECONNREFUSED) << "call " << i << " while away";
#endif
    ExpectReadsOfD100ByUnit7(before);
    ExpectReadsOfD100ByUnit7(sim->TakeRequests());
    ExpectNextIdFollows(TcpConfig(port), cid);
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

#if defined(_WIN32)
// One entry of the system's handle table (SystemExtendedHandleInformation).
struct SystemHandle {
    PVOID object;
    ULONG_PTR process;
    ULONG_PTR handle;
    ULONG access;
    USHORT creator_back_trace;
    USHORT type;
    ULONG attributes;
    ULONG reserved;
};
struct SystemHandles {
    ULONG_PTR count;
    ULONG_PTR reserved;
    SystemHandle handles[1];
};
#endif

// The process's open descriptors. On Windows its handles of character
// devices (COM ports), found in the system's handle table: under wine
// GetProcessHandleCount answers 0, and each Linux program the harness
// starts leaves a handle of its disk file open in the test process.
int OpenDescriptors()
{
    int count = 0;
#if defined(_WIN32)
    using Query = LONG(NTAPI *)(int, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    const int kSystemExtendedHandleInformation = 64;
    const LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    if (query == nullptr)
        return -1;
    std::vector<char> table(1 << 16);
    LONG status;
    while ((status = query(kSystemExtendedHandleInformation, table.data(),
                           static_cast<ULONG>(table.size()), nullptr)) == kInfoLengthMismatch &&
           table.size() < (1u << 28))
        table.resize(table.size() * 2);
    if (status != 0)
        return -1;
    const auto *handles = reinterpret_cast<const SystemHandles *>(table.data());
    for (ULONG_PTR i = 0; i < handles->count; i++)
        count +=
            handles->handles[i].process == GetCurrentProcessId() &&
            GetFileType(reinterpret_cast<HANDLE>(handles->handles[i].handle)) == FILE_TYPE_CHAR;
#else
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            count++;
        closedir(dir);
    }
#endif
    return count;
}

// How long the serial link stays away at least, and how long its first
// calls may take to find it gone: under wine a read of a pty whose other
// end has gone spins for the whole response time-out instead of failing,
// the next call drains as long before its write fails, and with two busy
// cores those spins have held up every thread of the process for tens of
// seconds.
constexpr auto kSerialLinkAway = std::chrono::milliseconds(300);
constexpr auto kSerialLinkFoundGone = std::chrono::seconds(90);

// The serial adapter pulled and plugged back: socat killed by its PID and
// started again with the same link names (new ptys behind them), the
// controller started again on its end; three times, while a loop calls.
TEST(ReconnectRtu, ASerialLinkMadeAnewCostsOneCallAtMostOnceItIsBack)
{
    RtuSimLink link({"--unit", "7"});
    ASSERT_GE(link.cid, 0);
    PtyPair &pty = link.pty;
    std::unique_ptr<Simulator> &sim = link.sim;
    const int cid = link.cid;
    ASSERT_EQ(TQ_CommSetSlave(cid, 7), RC_OK);
    uint16_t word = 0;
    ASSERT_EQ(TQ_ReadWord_D(cid, 100, 1, &word), RC_OK);
    const int descriptors = OpenDescriptors();
    ASSERT_GT(descriptors, 0) << "the COM port's handle";

    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        CallLoop loop(cid, 5);
        loop.AwaitCalls(5);
        const Clock::time_point gone = Clock::now();
        ExpectReadsOfD100ByUnit7(sim->TakeRequests());
        pty.Kill();
        sim->Stop();
        const Clock::time_point away = Clock::now();
        // Three calls ended since: the one under way when the line went,
        // if any, and at least two made wholly while it is away.
        loop.AwaitCalls(3, kSerialLinkFoundGone);
        std::this_thread::sleep_until(away + kSerialLinkAway);
        const Clock::time_point restarting = Clock::now();
        ASSERT_TRUE(pty.Restart());
        sim = Simulator::Rtu(pty.simulator_end(), {"--unit", "7"});
        ASSERT_TRUE(sim && sim->running());
        const Clock::time_point back = Clock::now();
        loop.AwaitCalls(20);
        Phases phases = Sort(loop.Stop(), gone, away, restarting, back);
        ExpectOneFailureAtMost(phases);
        // The first call may find the old line broken; every later one
        // finds no device under the name.
        for (size_t i = 1; i < phases.down_errors.size(); i++)
            EXPECT_EQ(phases.down_errors[i], ENOENT) << "call " << i << " while away";
        ExpectReadsOfD100ByUnit7(sim->TakeRequests());
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    ExpectNextIdFollows(RtuConfig(pty.library_end()), cid);
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

// The serial adapter pulled between two calls, whatever errno the caller
// still holds from an earlier failure (a time-out, an exception answer, a
// bad reply, none): the next call finds the line broken (EIO), the one
// after finds no device under the name (ENOENT), and once the adapter is
// back the next call reopens it and goes through.
TEST(ReconnectRtu, APortGoneBetweenCallsIsFoundLostWhateverErrnoWasHeld)
{
    RtuSimLink link({"--unit", "7"});
    ASSERT_GE(link.cid, 0);
    ASSERT_EQ(TQ_CommSetSlave(link.cid, 7), RC_OK);
    for (const int held : {0, ETIMEDOUT, EMBXILADD, EMBBADCRC}) {
        SCOPED_TRACE("errno held: " + std::to_string(held));
        uint16_t word = 0;
        ASSERT_EQ(TQ_ReadWord_D(link.cid, 100, 1, &word), RC_OK);
        link.sim->TakeRequests();
        link.pty.Kill();
        link.sim->Stop();
        errno = held;
        EXPECT_EQ(TQ_ReadWord_D(link.cid, 100, 1, &word), RC_ERR_COMM_IO);
        EXPECT_EQ(errno, EIO) << "the write on the broken line";
        errno = held;
        EXPECT_EQ(TQ_ReadWord_D(link.cid, 100, 1, &word), RC_ERR_COMM_IO);
        EXPECT_EQ(errno, ENOENT) << "the reopen of a missing device";
        ASSERT_TRUE(link.pty.Restart());
        link.sim = Simulator::Rtu(link.pty.simulator_end(), {"--unit", "7"});
        ASSERT_TRUE(link.sim && link.sim->running());
        errno = held;
        EXPECT_EQ(TQ_ReadWord_D(link.cid, 100, 1, &word), RC_OK);
        const std::vector<Request> sent = link.sim->TakeRequests();
        EXPECT_EQ(sent.size(), 1u);
        ExpectReadsOfD100ByUnit7(sent);
    }
    EXPECT_EQ(TQ_CloseComm(link.cid), RC_OK);
}

#if !defined(_WIN32)

// The controller closes every connection after one answer, a thousand
// times: each time the next call finds the link lost and the one after
// connects again. The process's descriptors stay as many as before.
TEST(ReconnectTcp, AThousandReconnectsLeaveNoDescriptorBehind)
{
    Simulator sim({"--close-after", "1"});
    ASSERT_NE(sim.port(), 0);
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
    ASSERT_EQ(TQ_CommSetSlave(cid, 7), RC_OK);
    uint16_t word = 0;
    ASSERT_EQ(TQ_ReadWord_D(cid, 100, 1, &word), RC_OK);
    const int descriptors = OpenDescriptors();

    int succeeded = 0, failed = 0;
    while (succeeded < 1000 && failed <= 1000) {
        if (TQ_ReadWord_D(cid, 100, 1, &word) == RC_OK)
            succeeded++;
        else
            failed++;
    }
    EXPECT_EQ(succeeded, 1000);
    EXPECT_LE(failed, 1000) << "at most the call that finds each link lost fails";
    EXPECT_EQ(OpenDescriptors(), descriptors);
    const std::vector<Request> sent = sim.TakeRequests();
    ASSERT_EQ(sent.size(), 1001u) << "each answered request";
    EXPECT_EQ(sent.back().conn, 1001) << "a new connection for every answer";
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}
#endif

} // namespace
} // namespace tqtest
