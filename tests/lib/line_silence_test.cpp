// Several units on one serial line through one connection: each request
// reaches its own unit, and the line stays silent between the end of one
// frame and the start of the next for RTU framing's 3.5 character times
// (1.75 ms above 19200 baud), after a good reply as after a failed one. The
// simulator measures the silence on its side of the pty pair: its gap is
// the longest the line can have been silent, so it is never shorter than
// the silence the library kept.
#include "lib_test_support.h"
#include "scoped_env.h"

namespace tqtest
{
namespace
{

struct LineCase {
    int32_t baud;
    uint16_t data_bits, stop_bits, parity;
    const char *sim_parity;
    int bits_per_character; // start + data + parity + stop
    bool line_timing;       // the simulator answers at the line's pace
};

std::ostream &operator<<(std::ostream &os, const LineCase &c)
{
    return os << c.baud << " baud, " << c.bits_per_character << " bits a character"
              << (c.line_timing ? ", answered at the line's pace" : "");
}

// The framing's silence in whole microseconds, rounded down.
int MinimumSilenceUs(const LineCase &c)
{
    if (c.baud > 19200)
        return 1750;
    return static_cast<int>(3.5 * c.bits_per_character * 1e6 / c.baud);
}

TEST(LineSilence, ThreeUnitsOnOneLineAreKeptApartByTheFramingsSilence)
{
    const LineCase cases[] = {
        {115200, 8, 1, PARITY_NONE, "N", 10, false},
        {19200, 8, 1, PARITY_EVEN, "E", 11, true},
        {9600, 8, 2, PARITY_NONE, "N", 11, false},
        {4800, 7, 1, PARITY_ODD, "O", 10, true},
    };
    const ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", "200");
    for (const LineCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        std::vector<std::string> args = {
            "--units", "1,2,3", "--trace-gaps", "--garble-reply", "500-500", "--baud",
            std::to_string(c.baud), "--data-bits", std::to_string(c.data_bits), "--stop-bits",
            std::to_string(c.stop_bits), "--parity", c.sim_parity};
        if (c.line_timing)
            args.push_back("--line-timing");
        auto sim = Simulator::Rtu(pty.simulator_end(), args);
        ASSERT_TRUE(sim->started());
        int cid = -1;
        ASSERT_EQ(TQ_OpenComm(RtuConfig(pty.library_end(), c.baud, c.data_bits, c.stop_bits,
                                        c.parity),
                              &cid),
                  RC_OK);

        // Each unit gets its own value, then every unit is polled in turn;
        // a garbled reply and a unit nobody answers for fail in between.
        for (uint16_t unit = 1; unit <= 3; ++unit) {
            ASSERT_EQ(TQ_CommSetSlave(cid, unit), RC_OK);
            const uint16_t value = static_cast<uint16_t>(100 * unit);
            EXPECT_EQ(TQ_WriteWord_D(cid, 100, 1, &value), RC_OK);
        }
        for (int round = 0; round < 4; ++round) {
            for (uint16_t unit = 1; unit <= 3; ++unit) {
                ASSERT_EQ(TQ_CommSetSlave(cid, unit), RC_OK);
                uint16_t value = 0;
                EXPECT_EQ(TQ_ReadWord_D(cid, 100, 1, &value), RC_OK);
                EXPECT_EQ(value, 100 * unit);
            }
            uint16_t value = 0;
            EXPECT_EQ(TQ_ReadWord_D(cid, 500, 1, &value), RC_ERR_COMM_IO) << "garbled";
            if (round == 1) {
                ASSERT_EQ(TQ_CommSetSlave(cid, 4), RC_OK);
                EXPECT_EQ(TQ_ReadWord_D(cid, 100, 1, &value), RC_ERR_COMM_IO) << "no unit 4";
            }
        }
        EXPECT_EQ(TQ_CloseComm(cid), RC_OK);

        const std::vector<Request> traced = sim->TakeRequests();
        ASSERT_EQ(traced.size(), 3u + 4 * 4 + 1);
        const int minimum = MinimumSilenceUs(c);
        int shortest = -1;
        for (size_t i = 1; i < traced.size(); ++i) {
            SCOPED_TRACE(traced[i].raw);
            // Every request right after an answer was measured.
            ASSERT_EQ(traced[i].follows_reply, !traced[i - 1].ignored);
            if (!traced[i].follows_reply)
                continue;
            EXPECT_GE(traced[i].gap_us, minimum);
            if (shortest < 0 || traced[i].gap_us < shortest)
                shortest = traced[i].gap_us;
        }
        std::printf("[ silence  ] %d baud: shortest %d us, framing's minimum %d us\n", c.baud,
                    shortest, minimum);
    }
}

} // namespace
} // namespace tqtest
