// The simulator's fault knobs: late answers, forced exceptions, connections
// closed after a number of answers, garbled answers, answers that pause in
// their middle.
#include <gtest/gtest.h>
#include <algorithm>
#include <poll.h>
#include <sys/socket.h>

#include "sim_harness.h"
#include "sim_test_support.h"

namespace
{

using simtest::Client;
using simtest::RawSocket;
using tqtest::Request;
using tqtest::Simulator;
using namespace std::chrono_literals;

TEST(SimFaults, DelayedAnswersMissAShortTimeoutButArrive)
{
    // The 400 ms delay is eight times the first client's 50 ms timeout, so its read has to fail,
    // while the second client's 5 s leaves ample room for a late answer to both of its requests.
    Simulator sim({"--delay-ms", "400"});
    ASSERT_NE(sim.port(), 0);
    {
        // The inner block ends this client's connection before its answer is due. The late answer
        // then has nowhere to go, and the simulator must still serve the next client.
        Client impatient = Client::Tcp(sim.port());
        impatient.SetTimeout(50ms);
        uint16_t word = 0;
        EXPECT_EQ(modbus_read_registers(impatient.get(), 8507, 1, &word), -1);
        // ETIMEDOUT tells a late answer apart from a closed connection or an exception reply,
        // which also make the read return -1.
        EXPECT_EQ(errno, ETIMEDOUT);
        // The request is traced when it arrives, before its late answer.
        std::vector<Request> traced = sim.TakeRequests();
        ASSERT_EQ(traced.size(), 1u);
        EXPECT_EQ(traced[0].raw, "req unit=255 fc=3 addr=8507 qty=1 conn=1 elements=D8507");
    }
    Client patient = Client::Tcp(sim.port());
    patient.SetTimeout(5s);
    EXPECT_TRUE(patient.WriteRegisters(10, {7}));
    EXPECT_EQ(patient.ReadRegisters(10, 1), std::vector<uint16_t>{7});
}

struct ForcedCase {
    const char *name;
    int function; // 1, 3, 5 or 16
    // For function 5 the quantity must be 1, because the expected return value is taken from it
    // and modbus_write_bit returns 1 on success.
    int address, quantity;
    // The exception code the reply must carry, or 0 when the request must succeed.
    int exception;
};

TEST(SimFaults, ExceptionRangesHitEveryRequestOverlappingThem)
{
    // The cases probe both ends of inclusive ranges. Ten coils from 90 end at 99 and pass, while
    // eleven end at 100 and are refused; register 199 is refused and 200 passes. A read of 101
    // registers from 400 ends exactly on 500.
    const std::vector<ForcedCase> cases = {
        {"coils ending just before", 1, 90, 10, 0},
        {"coils reaching the first", 1, 90, 11, 2},
        {"registers on the last", 3, 199, 1, 2},
        {"registers just after", 3, 200, 5, 0},
        {"registers spanning the whole range", 3, 50, 125, 2},
        {"coil write inside", 5, 150, 1, 2},
        {"register write across", 16, 95, 10, 2},
        {"second range, own code", 5, 500, 1, 4},
        {"register read touching the second range", 3, 400, 101, 4},
    };
    // A range without a code answers with exception 2, and ":4" after the second range selects
    // exception 4 instead. Coils and registers share these address ranges, whichever function is
    // used.
    Simulator sim({"--exception", "100-199", "--exception", "500-500:4"});
    ASSERT_NE(sim.port(), 0);
    Client client = Client::Tcp(sim.port());
    for (const ForcedCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bits(c.quantity, 1);
        // The value 9 matters for the register write at 95 to 104. If the part below 100 were
        // written before the refusal, registers 95 to 99 would read 9 instead of 0 at the end.
        std::vector<uint16_t> words(c.quantity, 9);
        int rc = -1;
        switch (c.function) {
        case 1:
            rc = modbus_read_bits(client.get(), c.address, c.quantity, bits.data());
            break;
        case 3:
            rc = modbus_read_registers(client.get(), c.address, c.quantity, words.data());
            break;
        case 5:
            rc = modbus_write_bit(client.get(), c.address, 1);
            break;
        case 16:
            rc = modbus_write_registers(client.get(), c.address, c.quantity, words.data());
            break;
        }
        if (c.exception == 0) {
            EXPECT_EQ(rc, c.quantity) << modbus_strerror(errno);
        } else {
            EXPECT_EQ(rc, -1);
            // libmodbus reports an exception reply as MODBUS_ENOBASE plus its code, so exception 2
            // arrives as errno MODBUS_ENOBASE + 2.
            EXPECT_EQ(errno, static_cast<int>(MODBUS_ENOBASE) + c.exception)
                << modbus_strerror(errno);
        }
        // Taking the trace in every pass leaves a single line for the next case, so entry 0
        // belongs to the request just made.
        std::vector<Request> traced = sim.TakeRequests();
        ASSERT_EQ(traced.size(), 1u);
        EXPECT_EQ(traced[0].exception, c.exception) << tqtest::ToString(traced[0]);
    }
    // The refused register write was not applied.
    EXPECT_EQ(client.ReadRegisters(95, 5), std::vector<uint16_t>(5, 0));
}

TEST(SimFaults, CloseAfterClosesEachTcpConnectionAfterItsAnswers)
{
    Simulator sim({"--close-after", "3"});
    ASSERT_NE(sim.port(), 0);
    // The second pass shows that the answer count starts again with a new connection instead of
    // running on across clients.
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        Client client = Client::Tcp(sim.port());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(client.ReadRegisters(8507, 1).size(), 1u);
        uint16_t word = 0;
        // The fourth read just has to fail. Its errno is left open, since a closed TCP connection
        // can show up while sending or while receiving.
        EXPECT_EQ(modbus_read_registers(client.get(), 8507, 1, &word), -1);
    }
    // The connection is closed by the controller right after the third answer.
    RawSocket raw(sim.port());
    for (int i = 0; i < 3; ++i) {
        raw.Send({0, static_cast<uint8_t>(i), 0, 0, 0, 6, 1, 0x03, 0x21, 0x3B, 0x00, 0x01});
        EXPECT_EQ(raw.ReceiveFrame(2s).size(), 11u);
    }
    // No fourth request is sent here, so the close must follow from the third answer alone.
    EXPECT_TRUE(raw.PeerClosed(2s));
    EXPECT_TRUE(sim.running());
}

TEST(SimFaults, CloseAfterSilencesTheRtuLine)
{
    // Declared before the simulator and the client, the pty pair is destroyed after both and
    // outlives their use of its ends.
    tqtest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto sim = Simulator::Rtu(pty.simulator_end(), {"--close-after", "2"});
    ASSERT_TRUE(sim->started());
    Client client = Client::Rtu(pty.library_end(), 1);
    client.SetTimeout(200ms);
    EXPECT_EQ(client.ReadRegisters(8507, 1).size(), 1u);
    // The write is the second answer and uses up the limit, so reads and writes count alike.
    EXPECT_TRUE(client.WriteRegisters(8507, {5}));
    uint16_t word = 0;
    // A serial line has no connection to close. The simulator stays silent instead, and the client
    // sees a timeout while the trace still records the request, marked as ignored.
    EXPECT_EQ(modbus_read_registers(client.get(), 8507, 1, &word), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    std::vector<Request> traced = sim->TakeRequests();
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_FALSE(traced[1].ignored);
    EXPECT_EQ(traced[2].raw, "req unit=1 fc=3 addr=8507 qty=1 ignored elements=D8507");
}

// Exactly `count` bytes from a raw socket, whatever they are; fewer when
// they do not come within `timeout`.
std::vector<uint8_t> ReceiveBytes(const RawSocket &raw, size_t count,
                                  std::chrono::milliseconds timeout)
{
    std::vector<uint8_t> bytes;
    // One deadline covers the whole call, so bytes that trickle in cannot extend the wait beyond
    // `timeout`.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{raw.fd(), POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        // `count` must not exceed 260, because the length given to recv comes from the bytes still
        // wanted and not from the size of this buffer.
        uint8_t chunk[260];
        const ssize_t n = recv(raw.fd(), chunk, count - bytes.size(), 0);
        // Zero means the peer closed and a negative value means an error; either way the bytes
        // gathered so far are returned.
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

// Register 21 is in the garbled range: a write there is applied and its
// answer garbled, every byte inverted; so is a read that reaches it, and
// none other. Transaction t is the request's first byte pair.
TEST(SimFaults, GarbleReplyInvertsEveryByteOfTheAnswersInItsRange)
{
    Simulator sim({"--garble-reply", "21-21"});
    ASSERT_NE(sim.port(), 0);
    RawSocket raw(sim.port());
    const std::vector<uint8_t> write = {0, 1, 0, 0, 0, 6, 1, 0x06, 0x00, 0x15, 0x12, 0x34};
    ASSERT_TRUE(raw.Send(write));
    // Asking for 13 bytes when 12 are due makes the call wait out its 500 ms, which would reveal a
    // stray extra byte. The inverted length field, 00 06 sent as FF F9, is why the answer is
    // collected by byte count.
    EXPECT_EQ(ReceiveBytes(raw, write.size() + 1, 500ms),
              (std::vector<uint8_t>{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xF9, 0xFE, 0xF9, 0xFF, 0xEA,
                                    0xED, 0xCB}))
        << "the echo of the write, inverted, and nothing more";
    // Registers 20 and 21 are read, so the range is touched by the last one alone, yet the header
    // and register 20 come back inverted too. The final ED CB is 12 34 inverted, which proves that
    // the garbled write was stored.
    const std::vector<uint8_t> read = {0, 2, 0, 0, 0, 6, 1, 0x03, 0x00, 0x14, 0x00, 0x02};
    ASSERT_TRUE(raw.Send(read));
    EXPECT_EQ(ReceiveBytes(raw, 14, 500ms),
              (std::vector<uint8_t>{0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xF8, 0xFE, 0xFC, 0xFB, 0xFF,
                                    0xFF, 0xED, 0xCB}))
        << "00 02 00 00 00 07 01 03 04 00 00 12 34, inverted, and nothing more";
    // One register from 20 stops just short of 21, so this answer is plain and can be received as
    // a normal frame.
    const std::vector<uint8_t> before = {0, 3, 0, 0, 0, 6, 1, 0x03, 0x00, 0x14, 0x00, 0x01};
    ASSERT_TRUE(raw.Send(before));
    EXPECT_EQ(raw.ReceiveFrame(2s),
              (std::vector<uint8_t>{0, 3, 0, 0, 0, 5, 1, 0x03, 0x02, 0x00, 0x00}));
    std::vector<Request> traced = sim.TakeRequests();
    ASSERT_EQ(traced.size(), 3u) << simtest::Lines(traced);
    // The trace shows the request as it was received: 4660 is 0x1234, untouched by the inversion.
    EXPECT_EQ(traced[0].raw, "req unit=1 fc=6 addr=21 qty=1 values=4660 conn=1 elements=D21");
}

// The first request's answer stops after its first half (5 of its 11
// bytes) for a minute; the second's pauses 0 ms and comes whole, as an
// answer that is not split.
TEST(SimFaults, SplitReplySendsTheFirstHalfAndTheRestAfterItsPause)
{
    Simulator sim({"--split-reply", "1:60000", "--split-reply", "2:0"});
    ASSERT_NE(sim.port(), 0);
    const std::vector<uint8_t> read = {0, 1, 0, 0, 0, 6, 1, 0x03, 0x21, 0x3B, 0x00, 0x01};
    {
        RawSocket raw(sim.port());
        ASSERT_TRUE(raw.Send(read));
        EXPECT_EQ(ReceiveBytes(raw, 5, 2s), (std::vector<uint8_t>{0, 1, 0, 0, 0}));
        EXPECT_EQ(ReceiveBytes(raw, 1, 200ms), std::vector<uint8_t>{})
            << "the second half, 60 s early";
    }
    RawSocket raw(sim.port());
    ASSERT_TRUE(raw.Send(read));
    // D8507, the axis count: 4.
    EXPECT_EQ(ReceiveBytes(raw, 11, 2s),
              (std::vector<uint8_t>{0, 1, 0, 0, 0, 5, 1, 0x03, 0x02, 0x00, 0x04}));
}

// --churn 100-119:25:20: every 20 ms five of D100..D119 in turn take the
// wall clock's milliseconds (modulo 65536); D99 and D120 beside them keep
// their preset. Read until every register of the range has changed.
TEST(SimChurn, ChangesItsShareOfTheRangeToTheWallClock)
{
    Simulator sim({"--set", "D99=7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7", "--churn",
                   "100-119:25:20"});
    ASSERT_NE(sim.port(), 0);
    Client client = Client::Tcp(sim.port());
    client.SetTimeout(5s);
    std::vector<bool> changed(20, false);
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (std::count(changed.begin(), changed.end(), false) > 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "a register never changed";
        const std::vector<uint16_t> words = client.ReadRegisters(99, 22);
        ASSERT_EQ(words.size(), 22u);
        EXPECT_EQ(words[0], 7) << "D99, outside the range";
        EXPECT_EQ(words[21], 7) << "D120, outside the range";
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        for (size_t i = 0; i < 20; ++i) {
            if (words[i + 1] == 7)
                continue;
            changed[i] = true;
            // The stamp of a change made before this read.
            EXPECT_LT((wall - words[i + 1]) & 0xFFFF, 60000) << "D" << 100 + i;
        }
    }
}

} // namespace
