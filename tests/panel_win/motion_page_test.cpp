// The motion page's logic: the command table, each command on the wire with
// the page's sign rules, the direction flags, the axis count the page works
// with, and the cache that decides which axes are redrawn.
#include <cstring>
#include <map>

#include "motion_page.h"
#include "panel_logic_support.h"

namespace tqtest
{
namespace
{

using korvex::CommandOutcome;
using korvex::MotionFields;

// The controller's axis layout: bits M 6000 + 100a + k are coils
// 6000 + 100a + k; words R 1000a + offset are registers 10000 + 1000a + offset.
int Coil(int axis, int bit)
{
    // For axis 1, bit 13 becomes coil 6113.
    return 6000 + 100 * axis + bit;
}
int Register(int axis, int offset)
{
    // For axis 1, offset 406 becomes register 11406.
    return 10000 + 1000 * axis + offset;
}

// Expected write of a 32-bit value: function code 16, two registers, low word first. For -2 the
// raw value is 0xFFFFFFFE, so the words are 65534 and 65535.
Wire Long(int axis, int offset, int32_t value)
{
    // Going through unsigned keeps the shift below from dragging the sign along; a negative value
    // would otherwise give a negative high word that matches nothing in the trace.
    uint32_t raw = static_cast<uint32_t>(value);
    return {16,
            Register(axis, offset),
            2,
            {static_cast<int>(raw & 0xffff), static_cast<int>(raw >> 16)}};
}

// A motion command as the controller sees it: the enable check, the
// parameter writes in order, the request bit.
std::vector<Wire> Started(int axis, std::vector<Wire> parameters, int requestBit)
{
    // The fields are function code, address, count and data. A read carries no data, hence the
    // empty list; all 16 coils of the axis are fetched although the check concerns the first.
    std::vector<Wire> wire{{1, Coil(axis, 0), 16, {}}};
    wire.insert(wire.end(), parameters.begin(), parameters.end());
    // The request coil has to come last: the vectors are compared in order, so a start sent ahead
    // of its parameters fails the comparison.
    wire.push_back({15, Coil(axis, requestBit), 1, {1}});
    return wire;
}

// The row index is the command number that ExecuteMotionCommand takes, so inserting or reordering
// a mode changes what the numbers in the tests below mean.
TEST(MotionModes, NamesFieldsAndPositionLabel)
{
    const struct {
        const char *name;
        bool position, motion, offset;
        const char *label;
    } rows[] = {
        {"轴使能", false, false, false, nullptr},
        {"绝对定位", true, true, false, "运动位置"},
        {"相对定位", true, true, false, "运动位置"},
        {"速度模式", false, true, false, nullptr},
        {"负限位回零", true, true, true, "零位慢速"},
        {"正限位回零", true, true, true, "零位慢速"},
        {"负限位+零点回零", true, true, true, "零位慢速"},
        {"正限位+零点回零", true, true, true, "零位慢速"},
        {"当前位置为零位", false, false, true, nullptr},
        {"正向点动", false, true, false, nullptr},
        {"负向点动", false, true, false, nullptr},
        {"方向信号取反", false, false, false, nullptr},
        {"设置当前位置", true, false, false, "设置位置"},
    };
    // Both tables are indexed by i, so rows needs an entry for every mode that kMotionModeCount
    // covers.
    for (int i = 0; i < korvex::kMotionModeCount; ++i) {
        const korvex::MotionMode &mode = korvex::g_motionModes[i];
        EXPECT_STREQ(mode.name, rows[i].name) << i;
        EXPECT_EQ(mode.position, rows[i].position) << i;
        EXPECT_EQ(mode.motion, rows[i].motion) << i;
        EXPECT_EQ(mode.offset, rows[i].offset) << i;
        // Whether a label exists is compared first, so a label present on one side alone is
        // reported here and the text comparison runs when both sides have one.
        EXPECT_EQ(mode.positionLabel == nullptr, rows[i].label == nullptr) << i;
        if (mode.positionLabel && rows[i].label) {
            EXPECT_STREQ(mode.positionLabel, rows[i].label) << i;
        }
    }
}

TEST(MotionFields, ReadAsDecimalIntegers)
{
    // The arguments go to position, speed, acc, dec and offset in that order. Leading blanks and a
    // plus sign are accepted, text without digits gives 0, and reading stops at the first
    // character that is not a digit, so "12ab" gives 12.
    MotionFields f = korvex::ReadMotionFields("1000", " -500", "+20", "x", "12ab");
    EXPECT_EQ(f.position, 1000);
    EXPECT_EQ(f.speed, -500);
    EXPECT_EQ(f.acc, 20);
    EXPECT_EQ(f.dec, 0);
    EXPECT_EQ(f.offset, 12);
}

TEST(AxisTexts, RecordShownAsPositionSpeedStateAndFlags)
{
    _axis_info info;
    // Zeroing the record makes the flags that are not set below come out as OFF.
    std::memset(&info, 0, sizeof(info));
    info.position = -123456;
    info.velocity = 2000;
    info.enable = 1;
    info.limit_neg = 1;
    const char *states[] = {"空闲", "运动模式", "回零模式", "点动模式"};
    // The state number is the index into the texts, while the other fields stay the same through
    // the four passes.
    for (uint8_t state = 0; state < 4; ++state) {
        info.state = state;
        korvex::AxisInfoTexts texts = korvex::FormatAxisInfo(info);
        EXPECT_EQ(texts.state, states[state]);
        EXPECT_EQ(texts.position, "-123456");
        EXPECT_EQ(texts.velocity, "2000");
        EXPECT_EQ(texts.enable, "ON");
        EXPECT_EQ(texts.busy, "OFF");
        EXPECT_EQ(texts.cmdDone, "OFF");
        EXPECT_EQ(texts.homeSwitch, "OFF");
        EXPECT_EQ(texts.limitPos, "OFF");
        EXPECT_EQ(texts.limitNeg, "ON");
    }
}

TEST(AxisCount, ShownAsReportedAndCutToTheTwelveRows)
{
    // The shown text and the used count part ways above 12: a reported 13 is shown as "13" but the
    // page works with 12. 65535 is the largest value the 16-bit count can hold.
    const struct {
        uint16_t count;
        const char *shown;
        int used;
    } cases[] = {{0, "0", 0}, {4, "4", 4}, {12, "12", 12}, {13, "13", 12}, {65535, "65535", 12}};
    for (const auto &c : cases) {
        EXPECT_EQ(korvex::AxisCountText(c.count), c.shown);
        EXPECT_EQ(korvex::PageAxisCount(c.count), c.used) << c.count;
    }
    EXPECT_EQ(korvex::AxisListItem(0), "轴00");
    EXPECT_EQ(korvex::AxisListItem(11), "轴11");
}

TEST(PeriodicRefresh, IntervalBySerialOrEthernet)
{
    korvex::LinkState link{};
    link.commConfig.type = COMM_TYPE_RTU;
    EXPECT_EQ(korvex::PeriodicInterval(link), 200u);
    link.commConfig.type = COMM_TYPE_TCP;
    EXPECT_EQ(korvex::PeriodicInterval(link), 100u);
}

class MotionCommands : public PanelLink
{
protected:
    // Four axes is the default count; tests of the axis range pass their own.
    CommandOutcome Execute(int axis, int command, MotionFields fields, int axisCount = 4)
    {
        return korvex::ExecuteMotionCommand(link_, axis, axisCount, command, fields);
    }
};

struct CommandCase {
    int command;
    MotionFields fields; // position, speed, acc, dec, offset
    std::vector<Wire> wire;
};

// One axis runs through the whole table, so it has to be enabled first: the commands built with
// Started read the enable coil before they write anything.
TEST_F(MotionCommands, EachCommandWithTheFieldsItPasses)
{
    const int a = 1;
    ASSERT_EQ(Execute(a, 0, {0, 0, 0, 0, 0}).result, RC_OK);
    // Enabling is a single coil write with no check in front. Sent() also takes the requests out
    // of the trace, so the next comparison starts from an empty one.
    ASSERT_EQ(Sent(), (std::vector<Wire>{{15, Coil(a, 0), 1, {1}}}));

    // In homing the position field supplies the creep speed at offset 306, and the offset is
    // written last, ahead of request bit 13. With the homing fields below, 900 goes to 304, 40 to
    // 306 and -60 to 302.
    auto home = [&](int mode, MotionFields f) {
        return Started(a,
                       {{16, Register(a, 300), 1, {mode}},
                        Long(a, 304, f.speed),
                        Long(a, 306, f.position),
                        Long(a, 112, f.acc),
                        Long(a, 128, f.dec),
                        Long(a, 302, f.offset)},
                       13);
    };
    // Five different values, so two fields swapped on their way to the registers show up as a
    // mismatch.
    const MotionFields homing{40, 900, 150, 250, -60};
    const MotionFields initial{1000, 1000, 1000, 1000, 0};
    // Commands 4 to 8 differ in the mode word alone: 1, 2, 11, 7 and 135. Command 12 writes its
    // position without an enable check or a request coil. Command 11 has its own fixture below
    // because it keeps a flag between calls.
    const CommandCase cases[] = {
        {1,
         {5000, 1000, 200, 300, 7},
         Started(a, {Long(a, 406, 5000), Long(a, 404, 1000), Long(a, 112, 200), Long(a, 128, 300)},
                 10)},
        {2,
         {-700, 800, 100, 100, 0},
         Started(a, {Long(a, 406, -700), Long(a, 404, 800), Long(a, 112, 100), Long(a, 128, 100)},
                 11)},
        // The speed keeps the sign it was typed with.
        {3,
         {0, -300, 100, 200, 0},
         Started(a, {Long(a, 404, -300), Long(a, 112, 100), Long(a, 128, 200)}, 12)},
        {4, homing, home(1, homing)},
        {5, homing, home(2, homing)},
        {6, homing, home(11, homing)},
        {7, homing, home(7, homing)},
        // Disabled fields still pass their values.
        {8, initial, home(135, initial)},
        // Jog + with a negative speed jogs +, jog - always jogs -.
        {9,
         {0, -500, 100, 100, 0},
         Started(a, {Long(a, 176, 500), Long(a, 112, 100), Long(a, 128, 100)}, 14)},
        {10,
         {0, 500, 100, 100, 0},
         Started(a, {Long(a, 176, 500), Long(a, 112, 100), Long(a, 128, 100)}, 15)},
        {10,
         {0, -500, 100, 100, 0},
         Started(a, {Long(a, 176, 500), Long(a, 112, 100), Long(a, 128, 100)}, 15)},
        {12, {1234, 0, 0, 0, 0}, {Long(a, 20, 1234)}},
        {12, {-2, 0, 0, 0, 0}, {Long(a, 20, -2)}},
    };
    for (const CommandCase &c : cases) {
        CommandOutcome outcome = Execute(a, c.command, c.fields);
        EXPECT_TRUE(outcome.called) << "command " << c.command;
        EXPECT_EQ(outcome.result, RC_OK) << "command " << c.command;
        EXPECT_EQ(Sent(), c.wire) << "command " << c.command;
    }
    // Stopping clears the six request coils from bit 10 to bit 15 in one write, whichever command
    // is running; for axis 1 these are coils 6110 to 6115.
    ASSERT_EQ(korvex::StopAxis(link_, a, 4).result, RC_OK);
    EXPECT_EQ(Sent(), (std::vector<Wire>{{15, Coil(a, 10), 6, {0, 0, 0, 0, 0, 0}}}));
}

TEST_F(MotionCommands, LibraryRefusalsComeBackAsTheirCodes)
{
    // Axis 0 is enabled so that the refusals below come from the parameters and not from the
    // enable check.
    ASSERT_EQ(Execute(0, 0, {}).result, RC_OK);
    Sent();
    // In each row one value is unusable. For homing it is the 0 in the position field, although
    // the speed field holds 100.
    const struct {
        int command;
        MotionFields fields;
        int result;
    } cases[] = {
        {9, {0, 0, 100, 100, 0}, RC_ERR_AXIS_SPEED}, // jog with speed 0
        {3, {0, 0, 100, 100, 0}, RC_ERR_AXIS_SPEED},
        {1, {10, 100, 0, 100, 0}, RC_ERR_AXIS_ACCDEC},
        {4, {0, 100, 100, 100, 0}, RC_ERR_AXIS_SPEED}, // creep speed from the position field
    };
    for (const auto &c : cases) {
        CommandOutcome outcome = Execute(0, c.command, c.fields);
        EXPECT_TRUE(outcome.called);
        EXPECT_EQ(outcome.result, c.result) << "command " << c.command;
        // An empty trace shows that the parameters are judged before the enable coil is even read.
        EXPECT_EQ(Sent(), std::vector<Wire>{}) << "command " << c.command;
    }
    // A disabled axis: the enable check is read, nothing else.
    CommandOutcome outcome = Execute(2, 1, {10, 100, 100, 100, 0});
    EXPECT_EQ(outcome.result, RC_ERR_AXIS_DISABLED);
    EXPECT_EQ(Sent(), (std::vector<Wire>{{1, Coil(2, 0), 16, {}}}));
}

TEST_F(MotionCommands, NothingHappensOutsideTheAxesOrWithoutACommand)
{
    // In each row the axis or the command is out of range. Axis 12 is refused although the count
    // of 14 would cover it, and 13 is one past the last command.
    const struct {
        int axis, axisCount, command;
    } cases[] = {
        {0, 0, 0},               // before the first axis count
        {4, 4, 0},   {-1, 4, 0}, // no axis selected
        {12, 14, 0},             // beyond the twelve rows
        {0, 4, -1},              // no command selected
        {0, 4, 13},
    };
    for (const auto &c : cases) {
        CommandOutcome outcome = Execute(c.axis, c.command, {1, 1, 1, 1, 1}, c.axisCount);
        EXPECT_FALSE(outcome.called) << c.axis << "/" << c.axisCount << "/" << c.command;
        // These refusals carry no text, unlike the direction command on an axis above 3.
        EXPECT_EQ(outcome.message, "");
    }
    for (const auto &c : cases) {
        // Stopping takes no command number, so the rows that are wrong because of their command
        // would be valid stops; the rows with command 0 are those with a bad axis.
        if (c.command == 0) {
            EXPECT_FALSE(korvex::StopAxis(link_, c.axis, c.axisCount).called) << c.axis;
        }
    }
    EXPECT_EQ(Sent(), std::vector<Wire>{});
}

class DirectionReverse : public PanelLink
{
protected:
    // The arguments must be in place before SetUp starts the simulator. Coil 8292 belongs to axis
    // 2 and answers with an exception. Six axes put axis 4 within the count, so its refusal comes
    // from the limit of this command.
    DirectionReverse() { sim_args_ = {"--axes", "6", "--exception", "8292-8292"}; }
    CommandOutcome Reverse(int axis)
    {
        return korvex::ExecuteMotionCommand(link_, axis, 6, 11, {});
    }
};

// The coil is 8290 plus the axis. The value sent is the opposite of the remembered flag, so the
// first 1 depends on the flag starting at 0.
TEST_F(DirectionReverse, FlagsToggleOnSuccessOnlyAndAxesAboveThreeAreRefused)
{
    // Axis 1: 1, then 0, then 1.
    for (int expected : {1, 0, 1}) {
        EXPECT_EQ(Reverse(1).result, RC_OK);
        EXPECT_EQ(Sent(), (std::vector<Wire>{{15, 8291, 1, {expected}}}));
    }
    // Axis 2's coil answers with an exception: the flag stays and the next
    // attempt sends the same value.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Reverse(2).result, RC_ERR_COMM_IO);
        EXPECT_EQ(Sent(), (std::vector<Wire>{{15, 8292, 1, {1}}}));
    }
    // The flag still reads 0 after two failed attempts, because it follows a successful write and
    // not the attempt.
    EXPECT_EQ(korvex::g_dirReverse[2], 0);
    CommandOutcome outcome = Reverse(4);
    EXPECT_FALSE(outcome.called);
    EXPECT_EQ(outcome.message, "方向信号取反操作只能在轴0~轴3之间进行!");
    EXPECT_EQ(Sent(), std::vector<Wire>{});
}

// Refreshing one axis takes three reads in this order; the failure test relies on the order to
// tell where the refresh broke off.
std::vector<Wire> InfoReads(int axis)
{
    return {
        {1, Coil(axis, 0), 16, {}}, {3, Register(axis, 22), 2, {}}, {3, Register(axis, 26), 2, {}}};
}

class AxisRefresh : public PanelLink
{
protected:
    // Home switch away from the start position, so every axis starts as an
    // all-zero record.
    AxisRefresh() { sim_args_ = {"--home-pos", "50000"}; }

    // The keys of the returned map are the axes handed to the redraw callback, and the values are
    // the records they were given.
    std::map<int, _axis_info> Refresh(int axisCount, int *result)
    {
        std::map<int, _axis_info> redrawn;
        *result = korvex::RefreshAxisInfo(
            link_, axisCount, [&](int axis, const _axis_info &info) { redrawn[axis] = info; });
        return redrawn;
    }
};

TEST_F(AxisRefresh, OnlyChangedAxesAreRedrawn)
{
    int result = -1;
    EXPECT_TRUE(Refresh(4, &result).empty()) << "all-zero records equal the empty cache";
    EXPECT_EQ(result, RC_OK);
    // Four axes give twelve requests. The same list is expected again after a change, since the
    // cache saves redraws and not reads.
    std::vector<Wire> expected;
    for (int axis = 0; axis < 4; ++axis) {
        std::vector<Wire> reads = InfoReads(axis);
        expected.insert(expected.end(), reads.begin(), reads.end());
    }
    EXPECT_EQ(Sent(), expected);

    // The position is changed through the library, past the page, so the cache still holds the old
    // record when the next refresh compares.
    ASSERT_EQ(TQ_MotionSetAxisPosition(link_.nCid, 2, -4321), RC_OK);
    // Drops the preset's own write from the trace, which must then match the plain refresh.
    Sent();
    std::map<int, _axis_info> redrawn = Refresh(4, &result);
    // The size and key are asserted first because operator[] on the map would create an empty
    // record for an axis that was not redrawn.
    ASSERT_EQ(redrawn.size(), 1u);
    ASSERT_EQ(redrawn.count(2), 1u);
    EXPECT_EQ(redrawn[2].position, -4321);
    EXPECT_EQ(korvex::g_axisInfoCache[2].position, -4321);
    EXPECT_EQ(Sent(), expected);

    // The previous refresh stored the new record in the cache, so the same data causes no second
    // redraw.
    EXPECT_TRUE(Refresh(4, &result).empty());
    Sent();

    EXPECT_TRUE(Refresh(0, &result).empty());
    EXPECT_EQ(result, RC_OK);
    EXPECT_EQ(Sent(), std::vector<Wire>{});
}

class AxisRefreshFailing : public AxisRefresh
{
protected:
    // This assignment replaces the arguments set by the base class, so --home-pos is not passed
    // here. The range covers registers 22 and 23 of axis 1.
    AxisRefreshFailing() { sim_args_ = {"--exception", "11022-11023"}; }
};

TEST_F(AxisRefreshFailing, FirstFailureEndsTheRefresh)
{
    int result = 0;
    Refresh(4, &result);
    EXPECT_EQ(result, RC_ERR_COMM_IO);
    // Axis 0 is read in full and axis 1 up to the read that fails, five requests in all; the last
    // read of axis 1 and axes 2 and 3 are never asked for.
    std::vector<Wire> expected = InfoReads(0);
    expected.push_back({1, Coil(1, 0), 16, {}});
    expected.push_back({3, Register(1, 22), 2, {}});
    EXPECT_EQ(Sent(), expected);
}

class ManyAxes : public AxisRefresh
{
protected:
    ManyAxes() { sim_args_ = {"--axes", "14"}; }
};

TEST_F(ManyAxes, ACountAboveTwelveIsShownAndTwelveAxesAreRead)
{
    uint16_t count = 0;
    ASSERT_EQ(TQ_MotionGetAxisCount(link_.nCid, &count), RC_OK);
    EXPECT_EQ(Sent(), (std::vector<Wire>{{3, 8507, 1, {}}}));
    EXPECT_EQ(korvex::AxisCountText(count), "14");
    int axes = korvex::PageAxisCount(count);
    EXPECT_EQ(axes, 12);
    int result = -1;
    // The raw count of 14 is passed on purpose: the refresh cuts it to twelve by itself, giving 12
    // x 3 = 36 requests, the last at register 21026.
    Refresh(14, &result);
    EXPECT_EQ(result, RC_OK);
    std::vector<Wire> sent = Sent();
    ASSERT_EQ(sent.size(), 36u);
    EXPECT_EQ(sent.back(), (Wire{3, Register(11, 26), 2, {}}));
}

} // namespace
} // namespace tqtest
