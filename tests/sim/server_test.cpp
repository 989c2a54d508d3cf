// The simulator as a Modbus server: what each function code does and how it
// is traced, several clients at once, and malformed requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "sim_harness.h"
#include "sim_test_support.h"

namespace
{

using simtest::Client;
using simtest::Lines;
using simtest::RawSocket;
using tqtest::Request;
using tqtest::Simulator;
using namespace std::chrono_literals;

TEST(SimServer, PrintsItsListeningLineWithTheRealPort)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    // Only the text before the first newline is compared, so later output does not matter.
    EXPECT_EQ(sim.output().substr(0, sim.output().find('\n')),
              "listening on 127.0.0.1:" + std::to_string(sim.port()));
}

// One request and the exact trace line it must leave. The line contains conn=1, so the cases must
// all run over the first connection of a fresh simulator.
struct TraceCase {
    const char *name;
    int unit;
    std::function<int(modbus_t *)> call; // returns libmodbus's result
    const char *line;
};

TEST(SimServer, TracesEachFunctionCodeOneLinePerRequest)
{
    // The write lambdas capture these arrays by reference, so they have to live as long as the
    // case table.
    const uint8_t coils[] = {1, 0, 1, 1};
    const uint16_t words[] = {0, 65535, 12345};
    // The addresses are chosen to show the naming as well. Coil 65530 is L16378 because the L area
    // starts at 49152, and register 10022 is R22 because R starts at 10000. Registers 65533 to
    // 65535 belong to no area and appear as reg followed by the address.
    const std::vector<TraceCase> cases = {
        {"read coils", 1,
         [](modbus_t *c) {
             uint8_t b[6];
             return modbus_read_bits(c, 65530, 6, b);
         },
         "req unit=1 fc=1 addr=65530 qty=6 conn=1 elements=L16378..L16383"},
        {"read registers", 7,
         [](modbus_t *c) {
             uint16_t w[2];
             return modbus_read_registers(c, 10022, 2, w);
         },
         "req unit=7 fc=3 addr=10022 qty=2 conn=1 elements=R22..R23"},
        {"write coil on", 255, [](modbus_t *c) { return modbus_write_bit(c, 7, 1); },
         "req unit=255 fc=5 addr=7 qty=1 values=1 conn=1 elements=M7"},
        {"write coil off", 1, [](modbus_t *c) { return modbus_write_bit(c, 7, 0); },
         "req unit=1 fc=5 addr=7 qty=1 values=0 conn=1 elements=M7"},
        {"write register", 1, [](modbus_t *c) { return modbus_write_register(c, 9, 65535); },
         "req unit=1 fc=6 addr=9 qty=1 values=65535 conn=1 elements=D9"},
        {"write coils", 1, [&](modbus_t *c) { return modbus_write_bits(c, 100, 4, coils); },
         "req unit=1 fc=15 addr=100 qty=4 values=1,0,1,1 conn=1 elements=M100..M103"},
        {"write registers", 1,
         [&](modbus_t *c) { return modbus_write_registers(c, 65533, 3, words); },
         "req unit=1 fc=16 addr=65533 qty=3 values=0,65535,12345 conn=1 "
         "elements=reg65533..reg65535"},
    };
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    Client client = Client::Tcp(sim.port());
    for (const TraceCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The unit id changes from case to case (1, 7, 255) on the same connection, and each must
        // be answered and traced with its own id.
        modbus_set_slave(client.get(), c.unit);
        // The libmodbus calls return the number of elements handled, or -1 on failure, so any
        // positive result is a success.
        EXPECT_GT(c.call(client.get()), 0) << modbus_strerror(errno);
        std::vector<Request> traced = sim.TakeRequests();
        // Taking the trace after each call leaves it empty for the next case. The size check must
        // be an ASSERT because traced[0] is read right after it.
        ASSERT_EQ(traced.size(), 1u) << Lines(traced);
        EXPECT_EQ(traced[0].raw, c.line);
    }
}

// The element names the trace gives a request: the controller's areas with
// their first addresses, double-word counters two registers each, and the
// addresses outside every area by table and number.
TEST(SimServer, NamesTheElementsOfEachRequest)
{
    // Whether to read the coil or the register table, and the element text expected. The same
    // number means different things in the two tables: coil 7999 has no element name, while
    // register 7999 is D7999.
    struct NameCase {
        bool coils;
        int address, quantity;
        const char *elements;
    };
    // A request that crosses an area's edge is split: coils 7678 to 7681 give M7678..M7679 and
    // then two plain coils. From register 62200 on a counter takes two registers, so 62201 with
    // quantity 4 covers the second half of C200, all of C201 and the first half of C202. Likewise
    // (62310 - 62200) / 2 = 55 gives C255, the last counter, and 62312 is already outside.
    // Neighbouring areas are not joined: D7999,D8000 stays two entries.
    const std::vector<NameCase> cases = {
        {true, 10003, 1, "X3"},
        {true, 12000, 16, "Y0..Y15"},
        {true, 6000, 16, "M6000..M6015"},
        {true, 7678, 4, "M7678..M7679,coil7680..coil7681"},
        {true, 7999, 2, "coil7999,M8000"},
        {true, 14000, 1, "S0"},
        {true, 19005, 1, "TS5"},
        {true, 20255, 1, "CS255"},
        {true, 21000, 1, "F0"},
        {true, 32768, 1, "B0"},
        {true, 65535, 1, "L16383"},
        {false, 100, 4, "D100..D103"},
        {false, 7999, 2, "D7999,D8000"},
        {false, 8511, 2, "D8511,reg8512"},
        {false, 11404, 1, "R1404"},
        {false, 27000, 1, "VD0"},
        {false, 44000, 1, "RD0"},
        {false, 61511, 1, "T511"},
        {false, 62199, 3, "C199,C200"},
        {false, 62201, 4, "C200..C202"},
        {false, 62310, 4, "C255,reg62312..reg62313"},
    };
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    Client client = Client::Tcp(sim.port());
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.elements);
        // The results are not used, since the helpers record a failure themselves; only the trace
        // matters here.
        if (c.coils)
            client.ReadCoils(c.address, c.quantity);
        else
            client.ReadRegisters(c.address, c.quantity);
        const std::vector<Request> traced = sim.TakeRequests();
        ASSERT_EQ(traced.size(), 1u) << Lines(traced);
        EXPECT_EQ(traced[0].elements, c.elements) << traced[0].raw;
    }
}

TEST(SimServer, ParsesItsTraceIntoRequests)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    Client client = Client::Tcp(sim.port());
    modbus_set_slave(client.get(), 3);
    // Three values go out as function 16, which fills every field checked below, including the
    // list of values. The largest one, 65535, must come back as a positive int.
    client.WriteRegisters(500, {1, 2, 65535});
    std::vector<Request> traced = sim.TakeRequests();
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].unit, 3);
    EXPECT_EQ(traced[0].function, 16);
    EXPECT_EQ(traced[0].address, 500);
    EXPECT_EQ(traced[0].quantity, 3);
    EXPECT_EQ(traced[0].values, (std::vector<int>{1, 2, 65535}));
    EXPECT_EQ(traced[0].exception, 0);
    EXPECT_FALSE(traced[0].ignored);
    EXPECT_EQ(traced[0].pending, 0);
    EXPECT_EQ(traced[0].conn, 1);
    // TakeRequests hands each request over once, so a second call with no traffic in between finds
    // nothing.
    EXPECT_TRUE(sim.TakeRequests().empty());
}

TEST(SimServer, ServesTheWholeCoilAndRegisterSpace)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    Client client = Client::Tcp(sim.port());
    // Both ends of the address space, 7679 and 8511 as the last addresses before a gap in the coil
    // and register names, and 32768, where the top bit of the address is first set.
    for (int address : {0, 7679, 8511, 32768, 65535}) {
        SCOPED_TRACE(address);
        client.WriteCoils(address, {1});
        EXPECT_EQ(client.ReadCoils(address, 1), std::vector<uint8_t>{1});
        // The XOR gives every address a different value, for example 0xA5A5 at 0 and 0x5A5A at
        // 65535, so a read served from another of these addresses would not match.
        client.WriteRegisters(address, {static_cast<uint16_t>(address ^ 0xA5A5)});
        EXPECT_EQ(client.ReadRegisters(address, 1),
                  std::vector<uint16_t>{static_cast<uint16_t>(address ^ 0xA5A5)});
    }
    // Largest single requests libmodbus sends.
    EXPECT_EQ(client.ReadCoils(65536 - 2000, 2000).size(), 2000u);
    // 65536 - 125 = 65411, so the block ends exactly at 65535, the last register. The coil read
    // above ends at the last coil in the same way.
    EXPECT_EQ(client.ReadRegisters(65536 - 125, 125).size(), 125u);
}

TEST(SimServer, SeveralClientsShareOneController)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    std::vector<Client> clients;
    for (int i = 0; i < 4; ++i) {
        // The vector may move its clients when it grows. The move constructor empties the source,
        // so no connection is closed on the way.
        clients.push_back(Client::Tcp(sim.port()));
        modbus_set_slave(clients.back().get(), i + 1);
    }
    for (int i = 0; i < 4; ++i)
        clients[i].WriteRegisters(300 + i, {static_cast<uint16_t>(100 + i)});
    // Every client reads all four registers, three of which were written over other connections.
    for (Client &c : clients) {
        EXPECT_EQ(c.ReadRegisters(300, 4), (std::vector<uint16_t>{100, 101, 102, 103}));
    }
    std::vector<Request> traced = sim.TakeRequests();
    // Four writes and four reads. The calls run one after another, so the first four lines are the
    // writes, from units 1 to 4 in that order.
    ASSERT_EQ(traced.size(), 8u) << Lines(traced);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(traced[i].unit, i + 1) << Lines(traced);
}

TEST(SimServer, ConcurrentClientsAreAllAnswered)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    constexpr int kClients = 4, kRounds = 50;
    std::vector<std::thread> threads;
    // Each thread counts only in its own element, so no lock is needed; the main thread reads the
    // counts after the joins.
    std::vector<int> good(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            // Every thread has its own context, because a libmodbus context must not be used by
            // several threads at once.
            modbus_t *c = modbus_new_tcp("127.0.0.1", sim.port());
            if (modbus_connect(c) == 0) {
                for (int round = 0; round < kRounds; ++round) {
                    // The value names both the client and the round: client 3 in round 49 writes
                    // 3049. A reply meant for another client, or left from an earlier round, would
                    // fail the comparison.
                    uint16_t value = static_cast<uint16_t>(i * 1000 + round), back = 0;
                    if (modbus_write_register(c, 2000 + i, value) == 1 &&
                        modbus_read_registers(c, 2000 + i, 1, &back) == 1 && back == value) {
                        ++good[i];
                    }
                }
                modbus_close(c);
            }
            modbus_free(c);
        });
    }
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(good[i], kRounds) << "client " << i;
    // Each round is one write and one read, so 4 * 50 * 2 = 400 lines are expected, with none lost
    // between the connections.
    EXPECT_EQ(sim.TakeRequests().size(), static_cast<size_t>(kClients * kRounds * 2));
}

// MBAP header (transaction 0x1234, unit 1) around a PDU.
std::vector<uint8_t> Adu(const std::vector<uint8_t> &pdu)
{
    // The length field counts the unit id as well as the PDU. A 5-byte PDU gives length 6 and a
    // frame of 12 bytes. Bytes 2 and 3, the protocol id, keep the zeros the vector starts with.
    const size_t length = pdu.size() + 1;
    std::vector<uint8_t> adu(6 + length);
    adu[0] = 0x12;
    adu[1] = 0x34;
    adu[4] = static_cast<uint8_t>(length >> 8);
    adu[5] = static_cast<uint8_t>(length & 0xFF);
    adu[6] = 1;
    std::copy(pdu.begin(), pdu.end(), adu.begin() + 7);
    return adu;
}

// A PDU sent as it stands. An exception of 0 means that the request is valid and its reply must
// equal the request.
struct MalformedCase {
    const char *name;
    std::vector<uint8_t> pdu;
    int exception;
    const char *line;
};

TEST(SimServer, AnswersMalformedRequestsWithTheStandardException)
{
    // Code 3 covers bad quantities, values and byte counts, code 2 a range past the end, and code
    // 1 functions that are not served. 0xFDE8 + 0x0219 is 65000 + 537 = 65537, one more than the
    // 65536 coils, and the element list stops at 65535. In the short fc 16 request the three data
    // bytes hold one whole word, so only values=1 is traced. A truncated read keeps the address it
    // did receive and shows quantity 0.
    const std::vector<MalformedCase> cases = {
        {"read registers, quantity 0",
         {0x03, 0x00, 0x00, 0x00, 0x00},
         3,
         "req unit=1 fc=3 addr=0 qty=0 exception=3 conn=1"},
        {"read registers, quantity 126",
         {0x03, 0x00, 0x00, 0x00, 0x7E},
         3,
         "req unit=1 fc=3 addr=0 qty=126 exception=3 conn=1 elements=D0..D125"},
        {"read registers past 65535",
         {0x03, 0xFF, 0xFF, 0x00, 0x02},
         2,
         "req unit=1 fc=3 addr=65535 qty=2 exception=2 conn=1 elements=reg65535"},
        {"read coils, quantity 2001",
         {0x01, 0x00, 0x00, 0x07, 0xD1},
         3,
         "req unit=1 fc=1 addr=0 qty=2001 exception=3 conn=1 elements=M0..M2000"},
        {"read coils past 65535",
         {0x01, 0xFD, 0xE8, 0x02, 0x19},
         2,
         "req unit=1 fc=1 addr=65000 qty=537 exception=2 conn=1 elements=L15848..L16383"},
        {"write coil, value neither 0 nor FF00",
         {0x05, 0x00, 0x07, 0x12, 0x34},
         3,
         "req unit=1 fc=5 addr=7 qty=1 values=4660 exception=3 conn=1 elements=M7"},
        {"write register at 65535",
         {0x06, 0xFF, 0xFF, 0x00, 0x01},
         0,
         "req unit=1 fc=6 addr=65535 qty=1 values=1 conn=1 elements=reg65535"},
        {"write registers, byte count short",
         {0x10, 0x00, 0x00, 0x00, 0x02, 0x03, 0x00, 0x01, 0x02},
         3,
         "req unit=1 fc=16 addr=0 qty=2 values=1 exception=3 conn=1 elements=D0..D1"},
        {"write registers past 65535",
         {0x10, 0xFF, 0xFF, 0x00, 0x02, 0x04, 0, 1, 0, 2},
         2,
         "req unit=1 fc=16 addr=65535 qty=2 values=1,2 exception=2 conn=1 elements=reg65535"},
        {"write coils, quantity 0",
         {0x0F, 0x00, 0x00, 0x00, 0x00, 0x00},
         3,
         "req unit=1 fc=15 addr=0 qty=0 values= exception=3 conn=1"},
        {"truncated read",
         {0x03, 0x00, 0x10},
         3,
         "req unit=1 fc=3 addr=16 qty=0 exception=3 conn=1"},
        {"read discrete inputs",
         {0x02, 0x00, 0x00, 0x00, 0x01},
         1,
         "req unit=1 fc=2 addr=0 qty=0 exception=1 conn=1"},
        {"read input registers",
         {0x04, 0x00, 0x00, 0x00, 0x01},
         1,
         "req unit=1 fc=4 addr=0 qty=0 exception=1 conn=1"},
        {"device identification",
         {0x2B, 0x0E, 0x01, 0x00},
         1,
         "req unit=1 fc=43 addr=0 qty=0 exception=1 conn=1"},
    };
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    // One connection carries all cases, so an error reply that left it out of step would spoil the
    // next case too.
    RawSocket raw(sim.port());
    for (const MalformedCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(raw.Send(Adu(c.pdu)));
        std::vector<uint8_t> reply = raw.ReceiveFrame(2s);
        if (c.exception != 0) {
            // An exception reply repeats the transaction id, has length 3 (unit, function, code)
            // and sets the top bit of the function: 0x03 becomes 0x83.
            EXPECT_EQ(reply, (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 3, 1,
                                                   static_cast<uint8_t>(c.pdu[0] | 0x80),
                                                   static_cast<uint8_t>(c.exception)}));
        } else {
            EXPECT_EQ(reply, Adu(c.pdu)); // fc 6 echoes the request
        }
        std::vector<Request> traced = sim.TakeRequests();
        ASSERT_EQ(traced.size(), 1u) << Lines(traced);
        EXPECT_EQ(traced[0].raw, c.line);
    }
    // The same connection is still served normally.
    ASSERT_TRUE(raw.Send(Adu({0x03, 0xFF, 0xFF, 0x00, 0x01})));
    // Register 65535 still holds the 1 that the fc 6 case wrote. Length 5 is the unit, the
    // function, the byte count and two data bytes.
    EXPECT_EQ(raw.ReceiveFrame(2s),
              (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 5, 1, 0x03, 0x02, 0x00, 0x01}));
}

TEST(SimServer, DropsAConnectionWithBrokenFramingAndServesTheOthers)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    // This client connects before the broken one, so the test shows that an open connection
    // survives when another is dropped.
    Client good = Client::Tcp(sim.port());
    RawSocket broken(sim.port());
    // A header whose length field cannot hold a function code.
    ASSERT_TRUE(broken.Send({0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01}));
    EXPECT_TRUE(broken.PeerClosed(2s));
    EXPECT_TRUE(good.WriteRegisters(42, {4242}));
    EXPECT_EQ(good.ReadRegisters(42, 1), std::vector<uint16_t>{4242});
    // A client that disconnects in the middle of a request changes nothing.
    {
        // Only three bytes of the header are sent before the destructor closes the socket at the
        // end of the block.
        RawSocket partial(sim.port());
        partial.Send({0x00, 0x01, 0x00});
    }
    EXPECT_EQ(good.ReadRegisters(42, 1), std::vector<uint16_t>{4242});
    EXPECT_TRUE(sim.running());
}

} // namespace
