// Opening, closing and addressing connections: the id counter, the result
// codes of every refusal, the unit id on the wire, RTU over a pty pair, and
// the per-connection lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AppIntf/src/platform.h"
#include "fake_controller.h"
#include "lib_test_support.h"

namespace tqtest {
namespace {

TEST(ConnectionIds, GrowFromZeroAndAreNeverReused)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    int first = -1, second = -1, third = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &first), RC_OK);
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &second), RC_OK);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    ASSERT_EQ(TQ_CloseComm(first), RC_OK);
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &third), RC_OK);
    EXPECT_EQ(third, 2);
    EXPECT_EQ(TQ_CloseComm(second), RC_OK);
    EXPECT_EQ(TQ_CloseComm(third), RC_OK);
}

TEST(ConnectionIds, FailedOpenConsumesAnIdRefusedRecordDoesNot)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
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
    EXPECT_EQ(cid, 1) << "id 0 went to the open that failed";
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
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

TEST(ConnectionClose, ReleasesTheLinkAtTheController)
{
    Simulator sim({"--close-after", "1000"});
    ASSERT_NE(sim.port(), 0);
    for (int round = 0; round < 3; round++) {
        int cid = -1;
        ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
        uint8_t bit;
        EXPECT_EQ(TQ_ReadBits_Y(cid, 0, 1, &bit), RC_OK);
        EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
    }
    EXPECT_EQ(sim.TakeRequests().size(), 3u);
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
        int unit_on_wire;  // the id a following request carries
    } const cases[] = {
        {1, RC_OK, 1},          {247, RC_OK, 247},      {250, RC_ERR_PARAM, 247},
        {248, RC_ERR_PARAM, 247}, {254, RC_ERR_PARAM, 247}, {255, RC_OK, 255},
        {7, RC_OK, 7},          {0, RC_ERR_PARAM, 7},   {256, RC_ERR_PARAM, 7},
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
    EXPECT_EQ(ToWire(sent), (std::vector<Wire>{{16, 8000, 2, {11, 22}}, {3, 8000, 2, {}},
                                               {15, 100, 1, {1}}, {3, 8000, 1, {}}}));
    EXPECT_EQ(sent[0].unit, 3);
    EXPECT_EQ(sent[3].unit, 4);
    EXPECT_TRUE(sent[3].ignored);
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
    int next_id = 0;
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
// the reply to the next request.
TEST(ConnectionRecovery, LateReplyIsNotTakenForTheNextOne)
{
    std::atomic<bool> late_reply_sent{false};
    FakeController controller([&](const FakeRequest &request) {
        if (request.sequence == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            late_reply_sent = true;
        }
    });
    ASSERT_NE(controller.port(), 0);
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(controller.port()), &cid), RC_OK);
    uint16_t word = 0;
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_ERR_COMM_IO);
    while (!late_reply_sent)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ASSERT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_OK);
    EXPECT_EQ(word, 2) << "the answer to the second request";
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

// Several threads on one connection: the controller never sees a second
// request before it has answered the first.
TEST(ConnectionLock, SerialisesTransactionsOfOneConnection)
{
    std::atomic<int> overlaps{0};
    FakeController controller([&](const FakeRequest &request) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (FakeController::InputPending(request.socket))
            overlaps++;
    });
    ASSERT_NE(controller.port(), 0);
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(controller.port()), &cid), RC_OK);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; i++) {
                uint16_t words[3] = {};
                if (TQ_ReadWord_R(cid, 0, 3, words) != RC_OK || words[0] != words[2])
                    failures++;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

// Two connections: each request is held until the other connection's
// request has arrived too, which only happens if the two run side by side.
TEST(ConnectionLock, TwoConnectionsRunSideBySide)
{
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    bool met = false;
    FakeController controller([&](const FakeRequest &) {
        std::unique_lock<std::mutex> lock(mutex);
        waiting++;
        arrived.notify_all();
        if (arrived.wait_for(lock, std::chrono::milliseconds(400), [&] { return waiting >= 2; }))
            met = true;
    });
    ASSERT_NE(controller.port(), 0);
    int a = -1, b = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(controller.port()), &a), RC_OK);
    ASSERT_EQ(TQ_OpenComm(TcpConfig(controller.port()), &b), RC_OK);

    int rc_a = -1, rc_b = -1;
    std::thread first([&] { uint16_t w; rc_a = TQ_ReadWord_D(a, 0, 1, &w); });
    std::thread second([&] { uint16_t w; rc_b = TQ_ReadWord_D(b, 0, 1, &w); });
    first.join();
    second.join();
    EXPECT_EQ(rc_a, RC_OK);
    EXPECT_EQ(rc_b, RC_OK);
    EXPECT_TRUE(met) << "both requests were pending at the controller at once";
    EXPECT_EQ(TQ_CloseComm(a), RC_OK);
    EXPECT_EQ(TQ_CloseComm(b), RC_OK);
}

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

}  // namespace
}  // namespace tqtest
