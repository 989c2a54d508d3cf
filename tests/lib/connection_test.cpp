// Opening, closing and addressing connections: the id counter, the result
// codes of every refusal, the unit id on the wire, RTU over a pty pair, and
// the per-connection lock.
#include <atomic>
#include <functional>
#include <future>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "lib_test_support.h"
#include "scoped_env.h"

namespace tqtest
{
namespace
{

// Ids grow by one from whatever the process handed out before and never
// come back, neither after an older nor after the newest connection closed.
TEST(ConnectionIds, GrowByOneAndAreNeverReused)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    int first = -1, second = -1, third = -1, fourth = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &first), RC_OK);
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &second), RC_OK);
    EXPECT_EQ(second, first + 1);
    ASSERT_EQ(TQ_CloseComm(first), RC_OK);
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &third), RC_OK);
    EXPECT_EQ(third, first + 2) << "after an older connection closed";
    ASSERT_EQ(TQ_CloseComm(third), RC_OK);
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &fourth), RC_OK);
    EXPECT_EQ(fourth, first + 3) << "after the newest connection closed";
    EXPECT_EQ(TQ_CloseComm(second), RC_OK);
    EXPECT_EQ(TQ_CloseComm(fourth), RC_OK);
}

TEST(ConnectionIds, FailedOpenConsumesAnIdRefusedRecordDoesNot)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    int base = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &base), RC_OK);
    ASSERT_EQ(TQ_CloseComm(base), RC_OK);

    int cid = 77;
    _comm_config refused = TcpConfig(sim.port());
    refused.port = 0;
    EXPECT_EQ(TQ_OpenComm(refused, &cid), RC_ERR_COMM_CONFIG);
    EXPECT_EQ(TQ_OpenComm(refused, nullptr), RC_ERR_COMM_CONFIG);
    EXPECT_EQ(TQ_OpenComm(TcpConfig(sim.port()), nullptr), RC_ERR_PARAM);
    EXPECT_EQ(cid, 77);
    EXPECT_EQ(TQ_OpenComm(TcpConfig(ClosedLoopbackPort()), &cid), RC_ERR_COMM_OPEN);
    EXPECT_EQ(cid, 77) << "the id is written only on success";

    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
    EXPECT_EQ(cid, base + 2) << "id " << base + 1 << " went to the open that failed";
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

// What a process sees before it opened anything: the first id is 0, and
// every axis below 12 is served before the axis count was read. Every other
// case leaves the id counter and the axis count behind, so this one runs
// in a process of its own.
// Reports on stderr what a fresh process sees; its simulator is gone (and
// its files with it) when it returns.
void ReportWhatAFreshProcessSees()
{
    Simulator sim;
    int first = -1, second = -1;
    TQ_OpenComm(TcpConfig(sim.port()), &first);
    TQ_OpenComm(TcpConfig(sim.port()), &second);
    uint8_t flag = 0;
    const int axis11 = TQ_MotionGetAxisEnable(first, 11, &flag);
    const int axis12 = TQ_MotionGetAxisEnable(first, 12, &flag);
    std::fprintf(stderr, "ids %d %d, axis 11: %d, axis 12: %d\n", first, second, axis11, axis12);
    TQ_CloseComm(first);
    TQ_CloseComm(second);
}

// The report, then the end of the process.
void ReportFreshProcess()
{
    ReportWhatAFreshProcessSees();
    std::exit(0);
}

TEST(FreshProcess, FirstIdIsZeroAndTwelveAxesAreServedBeforeTheCountIsRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReportFreshProcess(), ::testing::ExitedWithCode(0),
                "ids 0 1, axis 11: 0, axis 12: 1101");
}

struct RecordCase {
    const char *what;
    _comm_config config;
    int rc;
};

_comm_config Rtu(uint16_t data_bits, uint16_t stop_bits, uint16_t parity, const char *device = "",
                 int32_t baud = 115200)
{
    _comm_config config = RtuConfig(device, baud);
    config.data_bits = data_bits;
    config.stop_bits = stop_bits;
    config.parity = parity;
    return config;
}

_comm_config WithType(_comm_config config, uint16_t type)
{
    config.type = type;
    return config;
}

TEST(ConnectionRecords, CheckedFieldsDecideBetweenRefusalAndFailedOpen)
{
    const uint16_t closed = ClosedLoopbackPort();
    _comm_config serial_garbage = TcpConfig(closed);
    std::memset(serial_garbage.device, 'x', sizeof(serial_garbage.device));
    serial_garbage.data_bits = 9;
    serial_garbage.stop_bits = 0;
    serial_garbage.parity = 3;
    _comm_config tcp_fields_empty = Rtu(8, 1, PARITY_NONE);
    tcp_fields_empty.ip[0] = '\0';
    tcp_fields_empty.port = 0;
    _comm_config unterminated_ip = TcpConfig(closed);
    std::memset(unterminated_ip.ip, '1', sizeof(unterminated_ip.ip));

    const RecordCase cases[] = {
        {"serial, 9 data bits", Rtu(9, 1, PARITY_NONE), RC_ERR_COMM_CONFIG},
        {"serial, 6 data bits", Rtu(6, 1, PARITY_NONE), RC_ERR_COMM_CONFIG},
        {"serial, 0 stop bits", Rtu(8, 0, PARITY_NONE), RC_ERR_COMM_CONFIG},
        {"serial, 3 stop bits", Rtu(8, 3, PARITY_NONE), RC_ERR_COMM_CONFIG},
        {"serial, parity 3", Rtu(8, 1, 3), RC_ERR_COMM_CONFIG},
        {"serial, empty device", Rtu(7, 2, PARITY_EVEN), RC_ERR_COMM_OPEN},
        {"serial, baud 0", Rtu(8, 1, PARITY_ODD, "/dev/null", 0), RC_ERR_COMM_OPEN},
        {"serial, no such device", Rtu(8, 1, PARITY_NONE, "/no/ttyS9"), RC_ERR_COMM_OPEN},
        {"serial, TCP fields empty", tcp_fields_empty, RC_ERR_COMM_OPEN},
        {"tcp, empty ip", TcpConfig(closed, ""), RC_ERR_COMM_CONFIG},
        {"tcp, port 0", TcpConfig(0), RC_ERR_COMM_CONFIG},
        {"tcp, serial fields garbage", serial_garbage, RC_ERR_COMM_OPEN},
        {"tcp, ip without its NUL", unterminated_ip, RC_ERR_COMM_OPEN},
        {"tcp, not an address", TcpConfig(closed, "no.such.host"), RC_ERR_COMM_OPEN},
        {"type 0 with ip and port", WithType(TcpConfig(closed), 0), RC_ERR_COMM_OPEN},
        {"type 3 with ip and port", WithType(TcpConfig(closed), 3), RC_ERR_COMM_OPEN},
        {"type 0, empty ip", WithType(TcpConfig(closed, ""), 0), RC_ERR_COMM_CONFIG},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.what);
        int cid = -1;
        EXPECT_EQ(TQ_OpenComm(c.config, &cid), c.rc);
        EXPECT_EQ(cid, -1);
    }
}

TEST(ConnectionClose, CodesForNoConnectionUnknownIdAndSecondClose)
{
    EXPECT_EQ(TQ_CloseComm(0), RC_ERR_NO_COMM);
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    int a = -1, b = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &a), RC_OK);
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &b), RC_OK);
    EXPECT_EQ(TQ_CloseComm(b + 1), RC_ERR_CID);
    EXPECT_EQ(TQ_CloseComm(a), RC_OK);
    EXPECT_EQ(TQ_CloseComm(a), RC_ERR_CID) << "another connection is still open";
    uint8_t bit;
    EXPECT_EQ(TQ_ReadBits_Y(a, 0, 1, &bit), RC_ERR_CID);
    EXPECT_EQ(TQ_ReadBits_Y(b, 0, 1, &bit), RC_OK);
    EXPECT_EQ(TQ_CloseComm(b), RC_OK);
    EXPECT_EQ(TQ_CloseComm(b), RC_ERR_NO_COMM);
    EXPECT_EQ(TQ_ReadBits_Y(b, 0, 1, &bit), RC_ERR_NO_COMM);
}

// The controller sees each connection end when it is closed, and not
// before.
TEST(ConnectionClose, ReleasesTheLinkAtTheController)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    for (int conn = 1; conn <= 3; conn++) {
        SCOPED_TRACE("connection " + std::to_string(conn));
        int cid = -1;
        ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
        uint8_t bit;
        EXPECT_EQ(TQ_ReadBits_Y(cid, 0, 1, &bit), RC_OK);
        const std::vector<Request> sent = sim.TakeRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].conn, conn);
        const std::vector<std::string> events = sim.TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].rfind("open conn=" + std::to_string(conn) + " ", 0), 0u) << events[0];

        EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
        EXPECT_TRUE(sim.WaitForEvent("close conn=" + std::to_string(conn)))
            << ::testing::PrintToString(sim.TakeEvents());
    }
}

TEST(ConnectionSlave, UnitIdOnTheWireAndEveryRefusal)
{
    // Out of range is refused before the id is even looked at.
    EXPECT_EQ(TQ_CommSetSlave(5, 0), RC_ERR_PARAM);
    EXPECT_EQ(TQ_CommSetSlave(5, 256), RC_ERR_PARAM);
    EXPECT_EQ(TQ_CommSetSlave(5, 1), RC_ERR_NO_COMM);

    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
    EXPECT_EQ(TQ_CommSetSlave(cid + 1, 1), RC_ERR_CID);
    EXPECT_EQ(TQ_CommSetSlave(cid + 1, 0), RC_ERR_PARAM);

    struct {
        int slave;
        int rc;
        int unit_on_wire; // the id a following request carries
    } const cases[] = {
        {1, RC_OK, 1},
        {247, RC_OK, 247},
        {250, RC_ERR_PARAM, 247},
        {248, RC_ERR_PARAM, 247},
        {254, RC_ERR_PARAM, 247},
        {255, RC_OK, 255},
        {7, RC_OK, 7},
        {0, RC_ERR_PARAM, 7},
        {256, RC_ERR_PARAM, 7},
    };
    sim.TakeRequests();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slave);
        EXPECT_EQ(TQ_CommSetSlave(cid, c.slave), c.rc);
        uint8_t bit;
        ASSERT_EQ(TQ_ReadBits_X(cid, 0, 1, &bit), RC_OK);
        std::vector<Request> sent = sim.TakeRequests();
        ASSERT_EQ(sent.size(), 1u) << "setting the unit id sends nothing";
        EXPECT_EQ(sent[0].unit, c.unit_on_wire);
    }
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

TEST(ConnectionRtu, ServesElementCallsOverAPtyPairAndAnswersOnlyItsUnit)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::unique_ptr<Simulator> sim = Simulator::Rtu(pty.simulator_end(), {"--unit", "3"});
    ASSERT_TRUE(sim && sim->running());

    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(RtuConfig(pty.library_end()), &cid), RC_OK);
    EXPECT_EQ(TQ_CommSetSlave(cid, 255), RC_ERR_PARAM) << "255 is no serial unit id";
    ASSERT_EQ(TQ_CommSetSlave(cid, 3), RC_OK);

    const uint16_t values[] = {11, 22};
    EXPECT_EQ(TQ_WriteWord_D(cid, 8000, 2, values), RC_OK);
    uint16_t read[2] = {};
    EXPECT_EQ(TQ_ReadWord_D(cid, 8000, 2, read), RC_OK);
    EXPECT_EQ(read[0], 11);
    EXPECT_EQ(read[1], 22);
    const uint8_t on = 1;
    EXPECT_EQ(TQ_WriteBits_M(cid, 100, 1, &on), RC_OK);

    ASSERT_EQ(TQ_CommSetSlave(cid, 4), RC_OK);
    EXPECT_EQ(TQ_ReadWord_D(cid, 8000, 1, read), RC_ERR_COMM_IO) << "another unit's controller";

    std::vector<Request> sent = sim->TakeRequests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(ToWire(sent),
              (std::vector<Wire>{
                  {16, 8000, 2, {11, 22}}, {3, 8000, 2, {}}, {15, 100, 1, {1}}, {3, 8000, 1, {}}}));
    EXPECT_EQ(sent[0].unit, 3);
    EXPECT_EQ(sent[3].unit, 4);
    EXPECT_TRUE(sent[3].ignored);
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

// A serial link has no unit id until TQ_CommSetSlave gives it one. Every
// call shape before that is refused with RC_ERR_PARAM and puts nothing on
// the line; the process lives on, and once the unit id is set the same
// connection works.
TEST(ConnectionRtu, CallsBeforeTheUnitIdIsSetAreRefusedAndSendNothing)
{
    RtuSimLink link;
    ASSERT_GE(link.cid, 0);
    const int cid = link.cid;

    uint8_t bits[4] = {1, 0, 1, 0};
    uint16_t words[2] = {7, 8};
    _axis_info info;
    const struct {
        const char *shape;
        std::function<int()> call;
    } calls[] = {
        {"bit read", [&] { return TQ_ReadBits_Y(cid, 0, 4, bits); }},
        {"bit write", [&] { return TQ_WriteBits_M(cid, 10, 4, bits); }},
        {"word read", [&] { return TQ_ReadWord_D(cid, 100, 2, words); }},
        {"word write", [&] { return TQ_WriteWord_R(cid, 5, 2, words); }},
        {"axis query", [&] { return TQ_MotionGetAxisInfo(cid, 0, &info); }},
        {"axis command", [&] { return TQ_MotionSetAxisMoveAbs(cid, 0, 1000, 10, 5, 5); }},
        {"axis preset", [&] { return TQ_MotionSetAxisPosition(cid, 1, 500); }},
        {"axis stop", [&] { return TQ_MotionSetAxisStop(cid, 2); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(c.call(), RC_ERR_PARAM);
    }

    ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
    EXPECT_EQ(TQ_ReadWord_D(cid, 100, 2, words), RC_OK);
    EXPECT_EQ(ToWire(link.sim->TakeRequests()), (std::vector<Wire>{{3, 100, 2, {}}}))
        << "nothing went on the line before the unit id was set";
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

#if defined(_WIN32)
// Windows opens a serial port under "\\.\" and its name (the harness's
// ports are COM10 and above, which open under that form only) unless the
// name already begins with a backslash. A name that would not fit the
// 16-byte field once prefixed is refused before a connection record exists,
// so it uses up no id.
TEST(ConnectionRtu, WindowsPortNamesAreOpenedInTheDeviceNamespace)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::unique_ptr<Simulator> sim = Simulator::Rtu(pty.simulator_end());
    ASSERT_TRUE(sim && sim->running());
    const std::string port = pty.library_end();
    int base = -1;
    ASSERT_EQ(TQ_OpenComm(RtuConfig(port), &base), RC_OK);
    ASSERT_EQ(TQ_CloseComm(base), RC_OK);

    struct Case {
        std::string device;
        int rc;
    };
    const Case cases[] = {
        {port, RC_OK},
        {"\\\\.\\" + port, RC_OK},
        {"COM123456789", RC_ERR_COMM_CONFIG},
        {"COM12345678", RC_ERR_COMM_OPEN},
        {"\\" + std::string(14, 'x'), RC_ERR_COMM_OPEN},
    };
    int next_id = base + 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        int cid = -1;
        ASSERT_EQ(TQ_OpenComm(RtuConfig(c.device), &cid), c.rc);
        if (c.rc == RC_ERR_COMM_CONFIG)
            continue;
        const int id = next_id++;
        if (c.rc != RC_OK)
            continue;
        EXPECT_EQ(cid, id);
        ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
        uint16_t word = 0;
        EXPECT_EQ(TQ_ReadWord_D(cid, 8000, 1, &word), RC_OK);
        EXPECT_EQ(ToWire(sim->TakeRequests()), (std::vector<Wire>{{3, 8000, 1, {}}}));
        EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
    }
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(RtuConfig(port), &cid), RC_OK);
    EXPECT_EQ(cid, next_id) << "only the refused name left no gap";
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}
#endif

// A reply that arrives after its request timed out must not be taken for
// the reply to the next request. D0 and D1 hold different values, so the
// late answer about D0 cannot pass for the answer about D1.
TEST(ConnectionRecovery, LateReplyIsNotTakenForTheNextOne)
{
    Simulator sim({"--hold-reply", "2:600"});
    ASSERT_NE(sim.port(), 0);
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
    const uint16_t preset[] = {1111, 2222};
    ASSERT_EQ(TQ_WriteWord_D(cid, 0, 2, preset), RC_OK);
    uint16_t word = 0;
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_ERR_COMM_IO) << "answered after the time-out";
    // The held answer leaves 600 ms after its request came, about 100 ms
    // after the time-out; give it time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    ASSERT_EQ(TQ_ReadWord_D(cid, 1, 1, &word), RC_OK);
    EXPECT_EQ(word, 2222) << "the answer to the second request";
    EXPECT_EQ(ToWire(sim.TakeRequests()),
              (std::vector<Wire>{{16, 0, 2, {1111, 2222}}, {3, 0, 1, {}}, {3, 1, 1, {}}}));
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

// Several threads on one connection, each answer held back a little: the
// controller never sees a request of the connection before it has answered
// the one before.
TEST(ConnectionLock, SerialisesTransactionsOfOneConnection)
{
    Simulator sim({"--delay-ms", "3"});
    ASSERT_NE(sim.port(), 0);
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; i++) {
                uint16_t words[3] = {};
                if (TQ_ReadWord_R(cid, static_cast<uint16_t>(100 * t), 3, words) != RC_OK)
                    failures++;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    const std::vector<Request> sent = sim.TakeRequests();
    EXPECT_EQ(sent.size(), 40u);
    for (const Request &r : sent)
        EXPECT_EQ(r.pending, 0) << ToString(r);
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

// Sixteen threads on one connection, four calls each. The other fifteen
// threads are made first and wait at a gate; once the first call's request
// is at the controller, whose answer to it is held back a second, the gate
// opens: what is left to the clock is fifteen threads that already exist
// waking and entering their call within that second (making them took over
// half a second on two busy cores under wine). Every later answer comes
// 20 ms late, so that a thread is back in the queue long before its turn
// comes again.
// Each thread writes its round to its own register, D100 + thread. Served
// in arrival order, no thread has a second turn while another still waits:
// the controller sees every thread's first write, then every thread's
// second, and so on. A lock that lets a thread that has just had its turn
// take it again shows one thread's rounds back to back.
TEST(ConnectionLock, HandsItselfOverInArrivalOrder)
{
    constexpr int kThreads = 16, kRounds = 4;
    Simulator sim({"--hold-reply", "1:1000", "--delay-ms", "20"});
    ASSERT_NE(sim.port(), 0);
    // The held answer is waited for.
    const ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", "5000");
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);

    std::atomic<int> failures{0};
    auto calls = [&](int thread) {
        for (uint16_t round = 1; round <= kRounds; round++) {
            if (TQ_WriteWord_D(cid, static_cast<uint16_t>(100 + thread), 1, &round) != RC_OK)
                failures++;
        }
    };
    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    std::vector<std::thread> threads;
    for (int t = 1; t < kThreads; t++) {
        threads.emplace_back([&, gate, t] {
            gate.wait();
            calls(t);
        });
    }
    threads.emplace_back(calls, 0);
    // The first request is at the controller: thread 0 holds the lock.
    std::vector<Request> sent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sent.empty() && std::chrono::steady_clock::now() < deadline) {
        sent = sim.TakeRequests();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    open_gate.set_value();
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);

    const std::vector<Request> later = sim.TakeRequests();
    sent.insert(sent.end(), later.begin(), later.end());
    ASSERT_EQ(sent.size(), size_t(kThreads * kRounds));
    std::string order; // the writes as the controller saw them, thread:round
    for (const Request &r : sent)
        order += " " + std::to_string(r.address - 100) + ":" +
                 (r.values.size() == 1 ? std::to_string(r.values[0]) : "?");
    for (size_t i = 0; i < sent.size(); i++)
        EXPECT_EQ(sent[i].values, std::vector<int>{int(i / kThreads) + 1})
            << "write " << i << " (" << ToString(sent[i]) << ") of" << order;
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

// Two connections to one controller that holds back the first answer: the
// second connection is served while the first one still waits, so one slow
// controller does not stall the others.
TEST(ConnectionLock, ASlowAnswerOnOneConnectionDoesNotHoldUpAnother)
{
    Simulator sim({"--hold-reply", "1:2000"});
    ASSERT_NE(sim.port(), 0);
    int slow = -1, other = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &slow), RC_OK);
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &other), RC_OK);

    std::atomic<bool> slow_returned{false};
    int slow_rc = -1;
    std::thread waiting([&] {
        uint16_t word;
        slow_rc = TQ_ReadWord_D(slow, 0, 1, &word);
        slow_returned = true;
    });
    // Once the controller holds the first request, the slow connection is
    // inside its transaction.
    std::vector<Request> sent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sent.empty() && std::chrono::steady_clock::now() < deadline) {
        sent = sim.TakeRequests();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint16_t word;
    const int other_rc = TQ_ReadWord_D(other, 1, 1, &word);
    const bool slow_still_waiting = !slow_returned;
    waiting.join();

    EXPECT_EQ(other_rc, RC_OK);
    EXPECT_TRUE(slow_still_waiting)
        << "the other connection was served only after the slow one gave up";
    EXPECT_EQ(slow_rc, RC_ERR_COMM_IO) << "its answer comes after the time-out";
    const std::vector<Request> later = sim.TakeRequests();
    sent.insert(sent.end(), later.begin(), later.end());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].conn, 1);
    EXPECT_EQ(sent[0].address, 0);
    EXPECT_EQ(sent[1].conn, 2);
    EXPECT_EQ(sent[1].address, 1);
    EXPECT_EQ(TQ_CloseComm(slow), RC_OK);
    EXPECT_EQ(TQ_CloseComm(other), RC_OK);
}

} // namespace
} // namespace tqtest
