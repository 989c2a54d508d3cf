// Axis 0 as the motion dialog drives it, against the simulator: the refresh
// and the reading it keeps, the enable toggle that follows the controller's
// bit, the jog, stop and move commands with the busy check.
#include <string>

#include "axis_layout.h"
#include "logic_test_support.h"
#include "motion_axis.h"

namespace tqtest
{
namespace
{

using namespace tqsim::layout;
using tqpanel::AxisReading;
using tqpanel::JogDirection;
using tqpanel::MotionAxis;
using tqpanel::MoveKind;

// Compares the full request sequence of each MotionAxis command with an expected one built from
// the helpers below. Refresh fills the stored reading, ToggleEnable updates enabled(), and jog,
// stop and moves write parameters and request bits. Apart from Refresh and Stop, the commands
// begin by reading the axis's block of bits, and what it reports decides what follows. The
// fixtures differ in the bits and words preset before the simulator starts, or in the address that
// answers with an exception.
const Wire kReadBits{1, AxisCoil(0, 0), kAxisBlockCoils, {}};
const Wire kReadPosition{3, AxisRegister(0, kPositionWord), 2, {}};
const Wire kReadVelocity{3, AxisRegister(0, kVelocityWord), 2, {}};

// A 32-bit parameter of axis 0 as written: low word first.
Wire Long(int offset, int32_t value)
{
    // Going through uint32_t gives negative values a defined split: -250 is 0xFFFFFF06, written as
    // 65286 and then 65535, while 1000 is written as 1000 and 0.
    const uint32_t raw = static_cast<uint32_t>(value);
    return {16, AxisRegister(0, offset), 2, {int(raw & 0xffff), int(raw >> 16)}};
}

// Even a single bit is written with function 15, quantity 1.
Wire SetBit(int bit, int value)
{
    return {15, AxisCoil(0, bit), 1, {value}};
}

// "--set" of a 32-bit word of axis 0, as the simulator names its elements.
std::string Preset(int offset, int32_t value)
{
    // The same split as in Long, but as text: -5 becomes "65531,65535", which fills two successive
    // R elements.
    const uint32_t raw = static_cast<uint32_t>(value);
    return "R" + std::to_string(AxisWord(0, offset)) + "=" + std::to_string(raw & 0xffff) +
           "," + std::to_string(raw >> 16);
}

// No axis program runs (axis count 0): the bits and words stay as preset.
class StillAxis : public LinkedPanel
{
protected:
    // Only collects arguments; the simulator starts later, in SetUp, so derived constructors can
    // still add to them.
    explicit StillAxis(std::vector<std::string> presets = {})
    {
        sim_args_ = {"--axes", "0"};
        for (const std::string &preset : presets)
            sim_args_.insert(sim_args_.end(), {"--set", preset});
    }

    int Refresh(int *shown)
    {
        return axis_.Refresh(link_, [&](const AxisReading &reading) {
            ++*shown;
            // Compares addresses: the callback must get the axis's own stored reading, not a copy.
            EXPECT_EQ(&reading, &axis_.reading());
        });
    }

    MotionAxis axis_;
};

class AxisRefresh : public StillAxis
{
protected:
    AxisRefresh() : StillAxis({Preset(kPositionWord, -5), Preset(kVelocityWord, 300)}) {}
};

TEST_F(AxisRefresh, ReadsPositionThenVelocityAndKeepsThem)
{
    EXPECT_EQ(axis_.reading().position, 0) << "before the first refresh";
    int shown = 0;
    EXPECT_EQ(Refresh(&shown), RC_OK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Sent(), (std::vector<Wire>{kReadPosition, kReadVelocity}));
    EXPECT_EQ(axis_.reading().position, -5);
    EXPECT_EQ(axis_.reading().velocity, 300);

    // Not connected: nothing is read, the reading stays.
    link_.Close();
    EXPECT_EQ(Refresh(&shown), RC_OK);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Sent(), std::vector<Wire>{});
    EXPECT_EQ(axis_.reading().position, -5);
    EXPECT_EQ(axis_.reading().velocity, 300);
}

// Position and velocity are stored together or not at all. When only the velocity read fails, the
// position has already been read from a simulator started without the presets, yet the stored -5
// must remain and the callback must not run.
TEST_F(AxisRefresh, AFailedReadKeepsTheLastReading)
{
    int shown = 0;
    ASSERT_EQ(Refresh(&shown), RC_OK);
    Sent();
    const struct {
        int word;
        std::vector<Wire> wire;
    } cases[] = {
        {kPositionWord, {kReadPosition}},
        {kVelocityWord, {kReadPosition, kReadVelocity}},
    };
    for (const auto &c : cases) {
        // The link must leave the old simulator before that one is replaced.
        link_.Close();
        const std::string failing = std::to_string(AxisRegister(0, c.word));
        sim_ = std::make_unique<Simulator>(
            std::vector<std::string>{"--axes", "0", "--exception", failing + "-" + failing});
        ASSERT_NE(sim_->port(), 0);
        ASSERT_EQ(link_.Open(TcpConfig(sim_->port())), RC_OK);
        EXPECT_EQ(Refresh(&shown), RC_ERR_COMM_IO) << failing;
        EXPECT_EQ(Sent(), c.wire) << failing;
        EXPECT_EQ(shown, 1) << failing;
        EXPECT_EQ(axis_.reading().position, -5) << failing;
        EXPECT_EQ(axis_.reading().velocity, 300) << failing;
    }
}

class EnableToggle : public StillAxis
{
};

// Each toggle reads the bits and writes the opposite of the enable bit, so from an off bit the
// writes are 1, 0, 1.
TEST_F(EnableToggle, SwitchesTheBitTheControllerReports)
{
    EXPECT_FALSE(axis_.enabled());
    for (int value : {1, 0, 1}) {
        EXPECT_EQ(axis_.ToggleEnable(link_), RC_OK);
        EXPECT_EQ(Sent(), (std::vector<Wire>{kReadBits, SetBit(kEnable, value)}));
        EXPECT_EQ(axis_.enabled(), value == 1);
    }
}

TEST_F(EnableToggle, AFailureLeavesTheEnableAsItWas)
{
    link_.Close();
    // Unlike Refresh, which returns RC_OK on a closed link, the toggle reports the missing
    // connection.
    EXPECT_EQ(axis_.ToggleEnable(link_), RC_ERR_NO_COMM) << "the library's code for id -1";
    EXPECT_FALSE(axis_.enabled());
    EXPECT_EQ(Sent(), std::vector<Wire>{});
}

class EnabledAxis : public StillAxis
{
protected:
    // M6000 is the enable bit of axis 0.
    EnabledAxis() : StillAxis({"M6000=1"}) {}
};

// enabled() still says false while the controller's bit is 1. The toggle must write 0; going by
// enabled() it would write 1.
TEST_F(EnabledAxis, TheToggleFollowsTheBitNotWhatTheDialogLastSet)
{
    // Switched on by another client before the dialog's first toggle.
    EXPECT_FALSE(axis_.enabled());
    EXPECT_EQ(axis_.ToggleEnable(link_), RC_OK);
    EXPECT_EQ(Sent(), (std::vector<Wire>{kReadBits, SetBit(kEnable, 0)}));
    EXPECT_FALSE(axis_.enabled());
}

// A move reads the bits twice, once for the busy check and once for the library's own enable
// check; a jog reads them once. The request bit is written last, after the parameters it relies
// on. No axis program clears the request bits here, and one left set by an earlier row does not
// hold back the next move.
TEST_F(EnabledAxis, JogStopAndMovesWithTheirParameters)
{
    const std::vector<Wire> jogParameters{Long(kJogSpeedWord, 100), Long(kAccTimeWord, 100),
                                          Long(kDecTimeWord, 100)};
    auto move = [](int32_t target, int32_t speed, int requestBit) {
        return std::vector<Wire>{kReadBits,
                                 kReadBits,
                                 Long(kTargetWord, target),
                                 Long(kSpeedWord, speed),
                                 Long(kAccTimeWord, 100),
                                 Long(kDecTimeWord, 100),
                                 SetBit(requestBit, 1)};
    };
    auto jog = [&](int requestBit) {
        std::vector<Wire> wire{kReadBits};
        wire.insert(wire.end(), jogParameters.begin(), jogParameters.end());
        wire.push_back(SetBit(requestBit, 1));
        return wire;
    };
    // Stop clears six request bits in one write, without reading anything first.
    const Wire stop{15, AxisCoil(0, kReqAbsolute), 6, {0, 0, 0, 0, 0, 0}};

    EXPECT_EQ(axis_.StartJog(link_, JogDirection::Positive), RC_OK);
    EXPECT_EQ(Sent(), jog(kReqJogPos));
    EXPECT_EQ(axis_.Stop(link_), RC_OK);
    EXPECT_EQ(Sent(), std::vector<Wire>{stop});
    // Jog - asks for -100; the library writes the speed's magnitude.
    EXPECT_EQ(axis_.StartJog(link_, JogDirection::Negative), RC_OK);
    EXPECT_EQ(Sent(), jog(kReqJogNeg));

    // Texts are read by their leading number: "40 units/s" gives 40 and " +7x" gives 7. A speed of
    // 99999999999 is limited to INT32_MAX, written as 65535 and 32767.
    const struct {
        MoveKind kind;
        const char *distance, *speed;
        std::vector<Wire> wire;
    } moves[] = {
        {MoveKind::Relative, "1000", "100", move(1000, 100, kReqRelative)},
        {MoveKind::Absolute, "1000", "100", move(1000, 100, kReqAbsolute)},
        {MoveKind::Absolute, "-250", "40 units/s", move(-250, 40, kReqAbsolute)},
        {MoveKind::Relative, " +7x", "99999999999", move(7, INT32_MAX, kReqRelative)},
    };
    for (const auto &m : moves) {
        EXPECT_EQ(axis_.StartMove(link_, m.kind, m.distance, m.speed), RC_OK) << m.distance;
        EXPECT_EQ(Sent(), m.wire) << m.distance << " at " << m.speed;
    }
}

// "fast" has no leading number and counts as 0. Zero and negative speeds are refused before the
// library's enable check, so the second read of the bits is absent. A jog's negative speed, in
// contrast, is accepted.
TEST_F(EnabledAxis, ASpeedTheLibraryRefusesSendsOnlyTheBusyCheck)
{
    const struct {
        MoveKind kind;
        const char *speed;
    } cases[] = {{MoveKind::Relative, "-5"}, {MoveKind::Absolute, "fast"}};
    for (const auto &c : cases) {
        EXPECT_EQ(axis_.StartMove(link_, c.kind, "1000", c.speed), RC_ERR_AXIS_SPEED) << c.speed;
        EXPECT_EQ(Sent(), std::vector<Wire>{kReadBits}) << c.speed;
    }
}

class BusyAxis : public StillAxis
{
protected:
    // Two values from M6000 on: the enable bit and, next to it, the busy bit.
    BusyAxis() : StillAxis({"M6000=1,1"}) {}
};

// A busy axis is no error: the move returns RC_OK after one read and writes nothing.
TEST_F(BusyAxis, MovesOnlyReadTheBusyBit)
{
    for (MoveKind kind : {MoveKind::Relative, MoveKind::Absolute}) {
        EXPECT_EQ(axis_.StartMove(link_, kind, "1000", "100"), RC_OK);
        EXPECT_EQ(Sent(), std::vector<Wire>{kReadBits});
    }
}

class UnreadableAxis : public StillAxis
{
protected:
    // Coil 6000 is the first of the axis's block, so each read of the bits fails.
    UnreadableAxis() { sim_args_.insert(sim_args_.end(), {"--exception", "6000-6000"}); }
};

TEST_F(UnreadableAxis, AFailedBusyQueryDoesNotStopTheMove)
{
    // The move goes on to its own enable check, whose failure it reports.
    EXPECT_EQ(axis_.StartMove(link_, MoveKind::Relative, "1000", "100"), RC_ERR_COMM_IO);
    EXPECT_EQ(Sent(), (std::vector<Wire>{kReadBits, kReadBits}));
}

} // namespace
} // namespace tqtest
