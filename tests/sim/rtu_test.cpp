// The simulator on a serial line (a socat pty pair): it answers its own unit
// id only and traces the rest as ignored.
#include <gtest/gtest.h>

#include "sim_harness.h"
#include "sim_test_support.h"

namespace
{

using simtest::Client;
using tqtest::Request;
using tqtest::Simulator;
using namespace std::chrono_literals;

TEST(SimRtu, AnswersItsUnitAndIgnoresOthers)
{
    struct Case {
        std::vector<std::string> args;
        int own_unit, other_unit;
    };
    // The second case swaps the roles: unit 1, answered by default in the first, becomes the
    // stranger once --unit 5 is given.
    for (const Case &c : {Case{{}, 1, 7}, Case{{"--unit", "5"}, 5, 1}}) {
        SCOPED_TRACE(c.own_unit);
        tqtest::PtyPair pty;
        ASSERT_TRUE(pty.ok());
        auto sim = Simulator::Rtu(pty.simulator_end(), c.args);
        ASSERT_TRUE(sim->started());
        // Only the first line of output is compared, up to its newline, because trace lines may
        // follow it.
        EXPECT_EQ(sim->output().substr(0, sim->output().find('\n')),
                  "listening on " + pty.simulator_end() + " unit " + std::to_string(c.own_unit));
        const std::string unit = "unit=" + std::to_string(c.own_unit);
        {
            // Each client has a block of its own, so it is gone before the next one opens the same
            // end of the pty.
            Client own = Client::Rtu(pty.library_end(), c.own_unit);
            EXPECT_TRUE(own.WriteRegisters(10406, {0x1388, 0}));
            EXPECT_TRUE(own.WriteCoils(100, {1, 0, 1}));
            EXPECT_EQ(own.ReadRegisters(10406, 2), (std::vector<uint16_t>{0x1388, 0}));
            EXPECT_EQ(own.ReadCoils(100, 3), (std::vector<uint8_t>{1, 0, 1}));
        }
        {
            Client other = Client::Rtu(pty.library_end(), c.other_unit);
            // Silence can only be told by waiting it out, so the time-out is kept short. ETIMEDOUT
            // below also rules out an exception answer, which would set a different errno.
            other.SetTimeout(200ms);
            uint16_t word = 0;
            EXPECT_EQ(modbus_read_registers(other.get(), 10406, 1, &word), -1);
            EXPECT_EQ(errno, ETIMEDOUT);
        }
        {
            Client own = Client::Rtu(pty.library_end(), c.own_unit); // the line is still in step
            EXPECT_EQ(own.ReadRegisters(8507, 1), std::vector<uint16_t>{4});
        }
        // The lines stand in the order of the calls above. Address 10406 is traced as R406, and
        // the written 0x1388 appears as decimal 5000. The stranger's request is listed as well,
        // marked ignored, and no line has the conn= field seen on TCP.
        const std::vector<std::string> expected = {
            "req " + unit + " fc=16 addr=10406 qty=2 values=5000,0 elements=R406..R407",
            "req " + unit + " fc=15 addr=100 qty=3 values=1,0,1 elements=M100..M102",
            "req " + unit + " fc=3 addr=10406 qty=2 elements=R406..R407",
            "req " + unit + " fc=1 addr=100 qty=3 elements=M100..M102",
            "req unit=" + std::to_string(c.other_unit) +
                " fc=3 addr=10406 qty=1 ignored elements=R406",
            "req " + unit + " fc=3 addr=8507 qty=1 elements=D8507",
        };
        std::vector<std::string> lines;
        for (const Request &r : sim->TakeRequests())
            lines.push_back(r.raw);
        // Comparing the whole list also catches a request that is missing, repeated or out of
        // order.
        EXPECT_EQ(lines, expected);
    }
}

TEST(SimRtu, AnswersExceptionsOnTheLine)
{
    tqtest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto sim = Simulator::Rtu(pty.simulator_end(), {"--exception", "8000-8511:4"});
    ASSERT_TRUE(sim->started());
    Client client = Client::Rtu(pty.library_end(), 1);
    uint16_t word = 0;
    EXPECT_EQ(modbus_read_registers(client.get(), 8507, 1, &word), -1);
    // libmodbus reports an exception answer as MODBUS_ENOBASE plus its code, here the 4 given
    // after the colon of the range.
    EXPECT_EQ(errno, static_cast<int>(MODBUS_ENOBASE) + 4);
    // Address 7999 is one below the start of the range, so it is answered normally, which also
    // shows that the line still works after an exception.
    EXPECT_EQ(client.ReadRegisters(7999, 1).size(), 1u);
    std::vector<Request> traced = sim->TakeRequests();
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[0].raw, "req unit=1 fc=3 addr=8507 qty=1 exception=4 elements=D8507");
}

} // namespace

// --hold-reply counts the frames for the simulator's own unit only: a
// request for another unit between them moves nothing. With 2:400 the
// second read of unit 1 is the one answered late (past the client's 200 ms
// time-out), whatever came for unit 7 before it.
TEST(SimRtu, HoldReplyCountsOnlyItsOwnUnitsRequests)
{
    tqtest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto sim = Simulator::Rtu(pty.simulator_end(), {"--hold-reply", "2:400"});
    ASSERT_TRUE(sim->started());
    uint16_t word = 0;
    {
        Client other = Client::Rtu(pty.library_end(), 7);
        other.SetTimeout(200ms);
        // Were this request counted, it would be number 1 and the first read of unit 1 would be
        // number 2. That read would then be held for 400 ms and fail below.
        EXPECT_EQ(modbus_read_registers(other.get(), 100, 1, &word), -1);
    }
    Client own = Client::Rtu(pty.library_end(), 1);
    own.SetTimeout(200ms);
    EXPECT_EQ(modbus_read_registers(own.get(), 100, 1, &word), 1) << "first of unit 1: at once";
    // The late answer may still reach the line after this time-out, so nothing more is read
    // through this client.
    EXPECT_EQ(modbus_read_registers(own.get(), 101, 1, &word), -1) << "second of unit 1: held";
    EXPECT_EQ(errno, ETIMEDOUT);
    std::vector<std::string> lines;
    for (const Request &r : sim->TakeRequests())
        lines.push_back(r.raw);
    // The held request is traced like the one answered at once, since the delay leaves no mark on
    // its line.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"req unit=7 fc=3 addr=100 qty=1 ignored elements=D100",
                                        "req unit=1 fc=3 addr=100 qty=1 elements=D100",
                                        "req unit=1 fc=3 addr=101 qty=1 elements=D101"}));
}

// --units puts several controllers on the one line: each answers its own
// unit id from its own memory, the presets go into every one, and a unit id
// none of them has stays silent.
TEST(SimRtu, SeveralUnitsOnOneLineEachWithItsOwnMemory)
{
    tqtest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // The ids are deliberately out of numeric order: the first output line must repeat them as
    // given.
    auto sim = Simulator::Rtu(pty.simulator_end(), {"--units", "3,1,9", "--set", "D200=77"});
    ASSERT_TRUE(sim->started());
    EXPECT_EQ(sim->output().substr(0, sim->output().find('\n')),
              "listening on " + pty.simulator_end() + " unit 3,1,9");
    const int units[] = {3, 1, 9};
    // All units are written before any is read back. With one shared memory, each would then
    // return the last value written, 1009, instead of its own 1003, 1001 or 1009.
    for (int unit : units) {
        Client client = Client::Rtu(pty.library_end(), unit);
        EXPECT_TRUE(client.WriteRegisters(100, {static_cast<uint16_t>(1000 + unit)}));
        // The coil pairs differ as well: 0,0 for unit 3, then 1,0 for unit 1 and 0,1 for unit 9.
        EXPECT_TRUE(client.WriteCoils(12000, {unit == 1, unit == 9}));
    }
    for (int unit : units) {
        SCOPED_TRACE(unit);
        Client client = Client::Rtu(pty.library_end(), unit);
        EXPECT_EQ(client.ReadRegisters(100, 1), std::vector<uint16_t>{uint16_t(1000 + unit)});
        EXPECT_EQ(client.ReadCoils(12000, 2), (std::vector<uint8_t>{unit == 1, unit == 9}));
        // No client wrote D200, so 77 can only come from the preset, which each unit must hold.
        EXPECT_EQ(client.ReadRegisters(200, 1), std::vector<uint16_t>{77});
    }
    {
        Client other = Client::Rtu(pty.library_end(), 2);
        other.SetTimeout(200ms);
        uint16_t word = 0;
        EXPECT_EQ(modbus_read_registers(other.get(), 100, 1, &word), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
    }
    std::vector<Request> traced = sim->TakeRequests();
    // Three units with two writes each make 6, three reads each add 9, and the request for unit 2
    // is the sixteenth.
    ASSERT_EQ(traced.size(), 16u);
    EXPECT_EQ(traced.back().raw, "req unit=2 fc=3 addr=100 qty=1 ignored elements=D100");
    EXPECT_EQ(traced[0].raw, "req unit=3 fc=16 addr=100 qty=1 values=1003 elements=D100");
    EXPECT_FALSE(traced[1].follows_reply) << "no gaps traced without --trace-gaps";
}

