// The lamp tables' logic against the simulator: the counts the fields give,
// the periodic read of X and Y, the toggle of one output and Set/Reset All.
#include <climits>
#include <utility>

#include "lamp_tables.h"
#include "logic_test_support.h"

namespace tqtest
{
namespace
{

// Checks which requests LampTables puts on the wire for given counts, and what it hands back.
// SetCount needs no link; Refresh, ToggleOutput and SetAllOutputs use the fixture's link, and the
// counts decide how many coils they touch. Sent() empties the simulator's trace, so each check
// sees just the requests made since the previous one. Expected requests are written as function,
// address, quantity and values: 1 reads coils, 15 writes them.
constexpr int kX = 10000; // the coil of X0 on the controller
constexpr int kY = 12000; // the coil of Y0
using tqpanel::LampTable;
using tqpanel::LampTables;

// There is an upper limit but no lower one: -3 is kept as it is, and a number below the int range
// is accepted as INT_MIN. A text without a number counts as 0. A refused text leaves the count
// alone, hence the 16 in those rows.
TEST(LampCounts, TheFieldsLeadingNumberUpTo65535)
{
    const struct {
        const char *text;
        bool accepted;
        int count; // the count afterwards
    } cases[] = {
        {"20", true, 20},           {" 7 lamps", true, 7},           {"lamps", true, 0},
        {"-3", true, -3},           {"65535", true, 65535},          {"65536", false, 16},
        {"99999999999", false, 16}, {"-99999999999", true, INT_MIN},
    };
    for (const auto &c : cases) {
        for (LampTable table : {LampTable::Inputs, LampTable::Outputs}) {
            // A new object for each case, so that a refused count is compared with the initial 16
            // and not with the previous row's result.
            LampTables lamps;
            EXPECT_EQ(lamps.count(table), 16) << "at start";
            EXPECT_EQ(lamps.SetCount(table, c.text), c.accepted) << c.text;
            EXPECT_EQ(lamps.count(table), c.count) << c.text;
            const LampTable other =
                table == LampTable::Inputs ? LampTable::Outputs : LampTable::Inputs;
            EXPECT_EQ(lamps.count(other), 16) << c.text;
        }
    }
}

// What show() was given, table by table, in order.
using Shown = std::vector<std::pair<LampTable, std::vector<int>>>;

class LampRefresh : public LinkedPanel
{
protected:
    // X1, X10 and X19 on, X20 beyond a count of 20; Y11 on.
    LampRefresh()
        : LinkedPanel({"--set", "X1=1", "--set", "X10=1", "--set", "X19=1,1", "--set", "Y11=1"})
    {
    }

    // Copies the bits while the callback runs, so the checks do not depend on how long the pointer
    // stays valid. The entries keep the order of the calls.
    int Refresh(const LampTables &lamps, Shown *shown)
    {
        return lamps.Refresh(link_, [shown](LampTable table, const uint8_t *bits, int count) {
            shown->push_back({table, std::vector<int>(bits, bits + count)});
        });
    }

    // Both texts must be ones SetCount accepts; a refused one would leave 16 in place and is
    // reported here.
    static LampTables Counts(const char *inputs, const char *outputs)
    {
        LampTables lamps;
        EXPECT_TRUE(lamps.SetCount(LampTable::Inputs, inputs));
        EXPECT_TRUE(lamps.SetCount(LampTable::Outputs, outputs));
        return lamps;
    }
};

// Both counts end on a lit lamp: 20 inputs run from X0 to X19 and 12 outputs from Y0 to Y11. A
// read one coil short would lose it.
TEST_F(LampRefresh, ReadsTheInputsThenTheOutputsOfTheirCounts)
{
    Shown shown;
    EXPECT_EQ(Refresh(Counts("20", "12"), &shown), RC_OK);
    EXPECT_EQ(Sent(), (std::vector<Wire>{{1, kX, 20, {}}, {1, kY, 12, {}}}));
    std::vector<int> inputs(20, 0), outputs(12, 0);
    inputs[1] = inputs[10] = inputs[19] = 1;
    outputs[11] = 1;
    EXPECT_EQ(shown, (Shown{{LampTable::Inputs, inputs}, {LampTable::Outputs, outputs}}));
}

// Zero and negative counts both mean no lamps: the table gets neither a request nor a callback,
// the other one is still read, and the result stays RC_OK.
TEST_F(LampRefresh, ATableOfNoLampsIsNotRead)
{
    const struct {
        const char *inputs, *outputs;
        std::vector<Wire> wire;
    } cases[] = {
        {"0", "3", {{1, kY, 3, {}}}},
        {"2", "-1", {{1, kX, 2, {}}}},
        {"0", "0", {}},
    };
    for (const auto &c : cases) {
        Shown shown;
        EXPECT_EQ(Refresh(Counts(c.inputs, c.outputs), &shown), RC_OK);
        EXPECT_EQ(Sent(), c.wire) << c.inputs << "/" << c.outputs;
        EXPECT_EQ(shown.size(), c.wire.size());
    }
}

// The counts are the initial 16, so only the closed link keeps the tables from being read.
TEST_F(LampRefresh, NothingIsReadWhileNotConnected)
{
    link_.Close();
    Shown shown;
    EXPECT_EQ(Refresh(LampTables(), &shown), RC_OK);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(Sent(), std::vector<Wire>{});
}

TEST_F(LampRefresh, ACountBeyondTheAreaIsTheLibrarysRefusal)
{
    // X holds 1024 inputs: the library refuses before anything is sent.
    Shown shown;
    // The refused inputs come first, so the outputs are not read either, although their count of
    // 16 is fine.
    EXPECT_EQ(Refresh(Counts("1025", "16"), &shown), RC_ERR_PARAM);
    EXPECT_EQ(Sent(), std::vector<Wire>{});
    EXPECT_TRUE(shown.empty());
}

class LampRefreshFailing : public LampRefresh
{
protected:
    // Puts a simulator with other arguments behind the same link. The link is closed first because
    // its connection belongs to the simulator being replaced.
    void Restart(std::vector<std::string> args)
    {
        link_.Close();
        sim_ = std::make_unique<Simulator>(std::move(args));
        ASSERT_NE(sim_->port(), 0);
        ASSERT_EQ(link_.Open(TcpConfig(sim_->port())), RC_OK);
    }
};

// With the initial count of 16 the outputs are coils 12000 to 12015, so an exception on the last
// one alone fails their whole read. The inputs have been shown by then and stay shown; a failure
// on the inputs means the outputs are not asked for.
TEST_F(LampRefreshFailing, TheFirstFailedReadEndsTheRefresh)
{
    const struct {
        const char *exception;
        std::vector<Wire> wire;
        size_t shown;
    } cases[] = {
        {"10000-10000", {{1, kX, 16, {}}}, 0},
        {"12015-12015", {{1, kX, 16, {}}, {1, kY, 16, {}}}, 1},
    };
    for (const auto &c : cases) {
        Restart({"--exception", c.exception});
        Shown shown;
        EXPECT_EQ(Refresh(LampTables(), &shown), RC_ERR_COMM_IO) << c.exception;
        EXPECT_EQ(Sent(), c.wire) << c.exception;
        ASSERT_EQ(shown.size(), c.shown) << c.exception;
        if (c.shown) {
            EXPECT_EQ(shown[0].first, LampTable::Inputs);
        }
    }
}

class OutputCommands : public LinkedPanel
{
protected:
    OutputCommands() { lamps_.SetCount(LampTable::Outputs, "12"); }
    LampTables lamps_;
};

// A row has 8 cells, so row 1, column 2 is 1 * 8 + 2 = 10. Columns 4 and 7 are 12 and 15, past
// Y11, the last of 12 outputs, and give RC_OK without a request. Y10 starts off: the first pass
// writes 1, the second reads that 1 back and writes 0.
TEST_F(OutputCommands, ACellTogglesItsOutput)
{
    // Row 1, column 2 shows Y10: read it, write its negation.
    for (int value : {1, 0}) {
        EXPECT_EQ(lamps_.ToggleOutput(link_, 1, 2), RC_OK);
        EXPECT_EQ(Sent(), (std::vector<Wire>{{1, kY + 10, 1, {}}, {15, kY + 10, 1, {value}}}));
    }
    // The cells after the last output shown.
    EXPECT_EQ(lamps_.ToggleOutput(link_, 1, 4), RC_OK);
    EXPECT_EQ(lamps_.ToggleOutput(link_, 1, 7), RC_OK);
    EXPECT_EQ(Sent(), std::vector<Wire>{});
}

// All shown outputs go out in a single request, and a count of 0 sends none.
TEST_F(OutputCommands, SetAndResetAllWriteTheOutputsShown)
{
    EXPECT_EQ(lamps_.SetAllOutputs(link_, true), RC_OK);
    EXPECT_EQ(lamps_.SetAllOutputs(link_, false), RC_OK);
    EXPECT_EQ(Sent(), (std::vector<Wire>{{15, kY, 12, std::vector<int>(12, 1)},
                                         {15, kY, 12, std::vector<int>(12, 0)}}));

    LampTables none;
    none.SetCount(LampTable::Outputs, "0");
    EXPECT_EQ(none.SetAllOutputs(link_, true), RC_OK);
    EXPECT_EQ(Sent(), std::vector<Wire>{});
}

TEST_F(OutputCommands, NothingIsSentWhileNotConnected)
{
    link_.Close();
    EXPECT_EQ(lamps_.ToggleOutput(link_, 0, 0), RC_OK);
    EXPECT_EQ(lamps_.SetAllOutputs(link_, true), RC_OK);
    EXPECT_EQ(Sent(), std::vector<Wire>{});
}

class OutputCommandsFailing : public OutputCommands
{
protected:
    // Setting the arguments here is early enough: googletest calls SetUp, which starts the
    // simulator, after the constructors have run.
    OutputCommandsFailing() { sim_args_ = {"--exception", "12010-12010"}; }
};

TEST_F(OutputCommandsFailing, FailuresComeBackAsTheirCodes)
{
    // The read fails: nothing is written.
    EXPECT_EQ(lamps_.ToggleOutput(link_, 1, 2), RC_ERR_COMM_IO);
    EXPECT_EQ(Sent(), (std::vector<Wire>{{1, kY + 10, 1, {}}}));
    // The exception on Y10 lies inside the 12 outputs written, so the whole request fails.
    EXPECT_EQ(lamps_.SetAllOutputs(link_, true), RC_ERR_COMM_IO);
    EXPECT_EQ(Sent(), (std::vector<Wire>{{15, kY, 12, std::vector<int>(12, 1)}}));
    EXPECT_TRUE(link_.connected()) << "a command keeps the link";
}

} // namespace
} // namespace tqtest
