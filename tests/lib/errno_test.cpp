// The reason a failed call leaves in errno, one case per kind of failure the
// header lists, each against a controller that really fails that way: the
// simulator's fault knobs, a closed port, a missing device, and (POSIX) a
// scripted fake for the replies a real controller never sends. The values
// expected are the system's and libmodbus's own (errno.h, modbus.h).
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <modbus.h>

#include "lib_test_support.h"
#include "scoped_env.h"

#if !defined(_WIN32)
#  include "scripted_controller.h"
#endif

namespace tqtest
{
namespace
{

// One failing call on an open connection: the result code, and errno read
// right after it.
struct Outcome {
    int rc;
    int err;
};

using FailingCall = std::function<int(int cid)>;

// Runs the call with errno cleared first, so a value left by something earlier cannot pass for
// this call's reason. The result is kept in a local and errno is read straight after, with no
// other call in between that could change it.
Outcome Attempt(const FailingCall &call, int cid)
{
    errno = 0;
    const int rc = call(cid);
    return {rc, errno};
}

// modbus_strerror knows libmodbus's own codes and falls back on the system's text for the rest, so
// it serves both kinds of value expected here.
std::string ErrnoText(int err)
{
    return std::to_string(err) + " (" + modbus_strerror(err) + ")";
}

// Reads D registers into a buffer of its own, sized to the count so that even an oversized request
// has room, and drops the values: the tests here want only the result code and errno.
int ReadD(int cid, uint16_t start, uint16_t count)
{
    std::vector<uint16_t> words(count);
    return TQ_ReadWord_D(cid, start, count, words.data());
}

// ---- Exception answers: MODBUS_ENOBASE + the code ------------------------

TEST(ErrnoOfFailure, EveryExceptionAnswerGivesItsCode)
{
    // Register 100 + c answers with exception c, c = 1..11.
    std::vector<std::string> args;
    // Builds one pair of arguments per code: for 3 that is "--exception" and "103-103:3".
    for (int code = 1; code <= 11; code++) {
        args.push_back("--exception");
        args.push_back(std::to_string(100 + code) + "-" + std::to_string(100 + code) + ":" +
                       std::to_string(code));
    }
    Simulator sim(args);
    ASSERT_NE(sim.port(), 0);
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
    ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
    for (int code = 1; code <= 11; code++) {
        SCOPED_TRACE("exception " + std::to_string(code));
        const Outcome got = Attempt([code](int c) { return ReadD(c, 100 + code, 1); }, cid);
        EXPECT_EQ(got.rc, RC_ERR_COMM_IO);
        // The number is the value of MODBUS_ENOBASE: exception 2 gives 112345680, which the check
        // by name below expects as EMBXILADD.
        EXPECT_EQ(got.err, 112345678 + code) << ErrnoText(got.err);
        std::vector<Request> sent = sim.TakeRequests();
        // The log is emptied in each round, so a second request here would mean that the call was
        // repeated after the exception.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].address, 100 + code);
        EXPECT_EQ(sent[0].exception, code);
    }
    // By name, as a caller spells them.
    EXPECT_EQ(Attempt([](int c) { return ReadD(c, 102, 1); }, cid).err, EMBXILADD);
    EXPECT_EQ(Attempt([](int c) { return ReadD(c, 111, 1); }, cid).err, EMBXGTAR);
    TQ_CloseComm(cid);
}

// ---- Failures of a transaction over TCP ----------------------------------

struct TcpFailure {
    const char *what;
    std::vector<std::string> sim_args;
    FailingCall call;        // may make calls that succeed before the failing one
    std::vector<int> errnos; // any of these
    size_t sent;             // requests the simulator saw in all
};

// Each case gets a simulator and a connection of its own, since a fault such as a lost link would
// spoil the cases after it. For the oversized requests sent is 0, because libmodbus refuses them
// before anything leaves.
TEST(ErrnoOfFailure, TcpTransactionFailures)
{
    // The write cases hold these vectors by reference, so both have to outlive the table. Their
    // sizes cover the largest counts written, 124 registers and 1969 coils.
    const std::vector<uint16_t> words(124, 7);
    const std::vector<uint8_t> bits(2001, 1);
    const TcpFailure cases[] = {
        {"no answer: the reply held 1.0 s",
         {"--hold-reply", "1:1000"},
         [](int cid) { return ReadD(cid, 0, 1); },
         {ETIMEDOUT},
         1},
        {"lost link: the controller closed after one answer",
         {"--close-after", "1"},
         [](int cid) {
             // The link is lost only after one good answer, so this read belongs to the case.
             // ASSERT_EQ would not compile here, as it returns void from a lambda that returns
             // int.
             EXPECT_EQ(ReadD(cid, 0, 1), RC_OK);
             return ReadD(cid, 0, 1);
         },
         {ECONNRESET, EPIPE},
         1},
        {"126 registers read", {}, [](int cid) { return ReadD(cid, 0, 126); }, {EMBMDATA}, 0},
        {"124 registers written",
         {},
         [&words](int cid) { return TQ_WriteWord_D(cid, 0, 124, words.data()); },
         {EMBMDATA},
         0},
        {"2001 coils read",
         {},
         [](int cid) {
             // One byte per coil, so the buffer is large enough and the count alone is at fault.
             std::vector<uint8_t> out(2001);
             return TQ_ReadBits_M(cid, 0, 2001, out.data());
         },
         {EMBMDATA},
         0},
        {"1969 coils written",
         {},
         [&bits](int cid) { return TQ_WriteBits_M(cid, 0, 1969, bits.data()); },
         {EMBMDATA},
         0},
    };
    for (const TcpFailure &c : cases) {
        SCOPED_TRACE(c.what);
        Simulator sim(c.sim_args);
        ASSERT_NE(sim.port(), 0);
        int cid = -1;
        ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
        ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
        const Outcome got = Attempt(c.call, cid);
        EXPECT_EQ(got.rc, RC_ERR_COMM_IO);
        // A closed link can be noticed while sending or while receiving, which gives different
        // values, so being in the list is enough.
        EXPECT_NE(std::find(c.errnos.begin(), c.errnos.end(), got.err), c.errnos.end())
            << "errno " << ErrnoText(got.err);
        TQ_CloseComm(cid);
        // Stopped before the count, so that the log is final. For the lost link it holds 1: the
        // second request was never logged.
        sim.Stop();
        EXPECT_EQ(sim.TakeRequests().size(), c.sent);
    }
}

// The call after a lost link connects again; with the controller gone, that
// connect's reason is the call's.
TEST(ErrnoOfFailure, AReconnectThatFailsSaysWhy)
{
    Simulator sim({"--close-after", "1"});
    ASSERT_NE(sim.port(), 0);
    const int cid = OpenTcpUnit1(sim.port());
    EXPECT_EQ(ReadD(cid, 0, 1), RC_OK);
    EXPECT_EQ(ReadD(cid, 0, 1), RC_ERR_COMM_IO); // the controller closed the link
    // With the simulator stopped nothing listens on the port, so the reconnect in the next call
    // cannot succeed. Stopping it earlier would change what the two calls above meet.
    sim.Stop();
    const Outcome got = Attempt([](int c) { return ReadD(c, 0, 1); }, cid);
    EXPECT_EQ(got.rc, RC_ERR_COMM_IO);
#if defined(_WIN32)
    EXPECT_EQ(got.err, ETIMEDOUT) << ErrnoText(got.err); // see OpenFailuresSayWhy
#else
    EXPECT_EQ(got.err, ECONNREFUSED) << ErrnoText(got.err);
#endif
    TQ_CloseComm(cid);
}

// ---- Calls run for their thread by another ---------------------------------

// Three calls queue behind a read whose answer is held 1.5 s; the thread of
// that read runs their transactions for them, one exception answer each.
// Every one of them still finds its own reason in its own thread's errno.
// (Had one not queued in time, it ran its transaction itself: the same
// result.)
TEST(ErrnoOfFailure, ACallRunByTheThreadHoldingTheLockGetsItsOwnReason)
{
    Simulator sim({"--hold-reply", "1:1500", "--exception", "200-200:2", "--exception",
                   "201-201:3", "--exception", "202-202:4"});
    ASSERT_NE(sim.port(), 0);
    int cid = -1;
    {
        ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", "5000");
        cid = OpenTcpUnit1(sim.port());
    }
    sim.TakeRequests();
    std::thread holder([cid] { EXPECT_EQ(ReadD(cid, 0, 1), RC_OK); });
    std::vector<Request> traced;
    while (traced.empty()) {
        traced = sim.TakeRequests();
        std::this_thread::yield();
    }
    constexpr int kQueued = 3;
    std::vector<Outcome> got(kQueued);
    std::vector<std::thread> queued;
    for (int i = 0; i < kQueued; i++) {
        queued.emplace_back([cid, i, &got] {
            got[i] = Attempt(
                [i](int c) { return ReadD(c, static_cast<uint16_t>(200 + i), 1); }, cid);
        });
    }
    for (std::thread &thread : queued)
        thread.join();
    holder.join();
    for (int i = 0; i < kQueued; i++) {
        EXPECT_EQ(got[i].rc, RC_ERR_COMM_IO) << "D" << 200 + i;
        EXPECT_EQ(got[i].err, MODBUS_ENOBASE + 2 + i) << "D" << 200 + i << ": errno "
                                                      << ErrnoText(got[i].err);
    }
    TQ_CloseComm(cid);
}

// ---- Failures of the open ------------------------------------------------

TEST(ErrnoOfFailure, OpenFailuresSayWhy)
{
    // Each row fails inside TQ_OpenComm itself, so no simulator is needed. The rows depend on the
    // platform, as do the values expected.
    const struct {
        const char *what;
        _comm_config config;
        int err;
    } cases[] = {
#if defined(_WIN32)
        // libmodbus waits for the connect where Windows does not report a
        // refusal: the time-out runs out.
        {"refused connect: a closed loopback port", TcpConfig(ClosedLoopbackPort()), ETIMEDOUT},
#else
        {"refused connect: a closed loopback port", TcpConfig(ClosedLoopbackPort()), ECONNREFUSED},
#endif
#if !defined(_WIN32)
        {"missing serial device", RtuConfig("/dev/ttyNOPE"), ENOENT},
#endif
        {"a baud rate the line cannot be set to", RtuConfig("/dev/null", 12345), EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int cid = -1;
        // Cleared by hand because Attempt() takes the cid of a connection that is already open.
        errno = 0;
        EXPECT_EQ(TQ_OpenComm(c.config, &cid), RC_ERR_COMM_OPEN);
        EXPECT_EQ(errno, c.err) << ErrnoText(errno);
    }
}

// ---- Failures over RTU ---------------------------------------------------

TEST(ErrnoOfFailure, RtuTransactionFailures)
{
    // Each case makes the same read of D0, addressed to unit 1, and only the simulator's arguments
    // differ: "0-9:2" covers D0 with exception 2, and a simulator that is unit 2 ignores a request
    // for unit 1, which looks like silence.
    const struct {
        const char *what;
        std::vector<std::string> sim_args;
        int err;
    } cases[] = {
        {"no answer: the reply held 1.0 s", {"--hold-reply", "1:1000"}, ETIMEDOUT},
        {"exception 2", {"--exception", "0-9:2"}, EMBXILADD},
        {"no answer: the controller is another unit", {"--unit", "2"}, ETIMEDOUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the simulator, so that destruction in reverse order ends the simulator
        // before its line.
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        std::unique_ptr<Simulator> sim = Simulator::Rtu(pty.simulator_end(), c.sim_args);
        ASSERT_TRUE(sim->started());
        int cid = -1;
        ASSERT_EQ(TQ_OpenComm(RtuConfig(pty.library_end()), &cid), RC_OK);
        ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
        const Outcome got = Attempt([](int cid) { return ReadD(cid, 0, 1); }, cid);
        EXPECT_EQ(got.rc, RC_ERR_COMM_IO);
        EXPECT_EQ(got.err, c.err) << ErrnoText(got.err);
        TQ_CloseComm(cid);
    }
}

#if !defined(_WIN32)
// ---- Replies a controller must never send (scripted) ---------------------

using Broken = std::function<Bytes(const Bytes &reply)>;

// Turns a function that spoils a reply into a script that ignores its first argument and answers
// each request alike, with one chunk holding the whole spoiled reply. The function is captured by
// value, since the script lives on after this one returns.
ReplyScript Always(Broken broken)
{
    return [broken](int, const Bytes &reply) { return std::vector<Chunk>{{0, broken(reply)}}; };
}

// Each case spoils one thing and keeps the rest of the frame valid, so that the intended check in
// libmodbus is the one that fails.
TEST(ErrnoOfFailure, BadReplies)
{
    const struct {
        const char *what;
        bool rtu;
        Broken broken;
        int err;
    } cases[] = {
        {"RTU: a damaged CRC", true,
         [](const Bytes &reply) {
             Bytes other = reply;
             // Inverting all bits of a byte is sure to change it, so the CRC cannot match by
             // chance.
             other.back() ^= 0xFF;
             return other;
         },
         EMBBADCRC},
        {"RTU: another unit's reply", true,
         [](const Bytes &reply) {
             // The old CRC, the last two bytes, is cut off and a fresh one added once the unit is
             // 2. With the old one in place the reply would fail as EMBBADCRC instead.
             Bytes other(reply.begin(), reply.end() - 2);
             other[0] = 2;
             AppendCrc(&other);
             return other;
         },
         EMBBADSLAVE},
        {"TCP: another function code", false,
         [](const Bytes &reply) {
             Bytes other = reply;
             // Byte 7 is the first after the 7-byte MBAP header, the function code: the read asked
             // with 3 and is answered with 4.
             other[7] = 0x04;
             return other;
         },
         EMBBADDATA},
        {"TCP: too few registers", false,
         [](const Bytes &reply) {
             // Takes off the last of four registers and corrects both lengths: the MBAP length in
             // byte 5 goes from 11 to 9, the byte count in byte 8 from 8 to 6. The frame is then
             // complete and only its number of registers is wrong; with the old lengths the
             // library would wait for two more bytes.
             Bytes other(reply.begin(), reply.end() - 2);
             other[5] -= 2;
             other[8] -= 2;
             return other;
         },
         EMBBADDATA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Held outside the branches because the transaction comes after them. The controller is
        // declared after the pty and so is destroyed before it.
        std::unique_ptr<PtyPair> pty;
        std::unique_ptr<ScriptedController> controller;
        _comm_config config;
        if (c.rtu) {
            pty = std::make_unique<PtyPair>();
            ASSERT_TRUE(pty->ok());
            controller =
                std::make_unique<ScriptedController>(pty->simulator_end(), Always(c.broken));
            ASSERT_TRUE(controller->ok());
            config = RtuConfig(pty->library_end());
        } else {
            controller = std::make_unique<ScriptedController>(Always(c.broken));
            ASSERT_NE(controller->port(), 0);
            config = TcpConfig(controller->port());
        }
        int cid = -1;
        ASSERT_EQ(TQ_OpenComm(config, &cid), RC_OK);
        ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
        const Outcome got = Attempt([](int cid) { return ReadD(cid, 100, 4); }, cid);
        EXPECT_EQ(got.rc, RC_ERR_COMM_IO);
        EXPECT_EQ(got.err, c.err) << ErrnoText(got.err);
        TQ_CloseComm(cid);
    }
}
#endif

} // namespace
} // namespace tqtest
