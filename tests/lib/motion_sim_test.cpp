// The axis program driven through the library: commands end where they
// should, watched only through the library's queries. The program's clock
// runs fast and the tests poll with generous deadlines.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "motion_trace.h"

namespace tqtest
{
namespace
{

// The first and the last axis of a controller with four axes, negative
// limit at -3000, home switch at 500, its clock 20 times faster than real
// time.
class MotionProgram : public SimConnection, public ::testing::WithParamInterface<int>
{
protected:
    MotionProgram()
        : MotionProgram({"--axes", "4", "--time-scale", "20", "--limit-neg", "-3000", "--home-pos",
                         "500"})
    {
    }
    explicit MotionProgram(const std::vector<std::string> &sim_args)
        : SimConnection(sim_args), kAxis(GetParam())
    {
    }

    void SetUp() override
    {
        SimConnection::SetUp();
        if (HasFatalFailure())
            return;
        uint16_t count = 0;
        ASSERT_EQ(TQ_MotionGetAxisCount(cid_, &count), RC_OK);
        ASSERT_EQ(count, 4);
        ASSERT_EQ(TQ_MotionSetAxisEnable(cid_, kAxis, 1), RC_OK);
    }

    // Polls `done` every few milliseconds until it holds, for at most 10 s.
    bool Eventually(const std::function<bool()> &done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            usleep(5000);
        }
        return done();
    }

    _axis_info Info()
    {
        _axis_info info{};
        EXPECT_EQ(TQ_MotionGetAxisInfo(cid_, kAxis, &info), RC_OK);
        return info;
    }

    // The command has ended: the program cleared its request bit and the
    // axis is at rest.
    bool Ended()
    {
        const _axis_info info = Info();
        return info.state == kStateIdle && !info.busy && info.velocity == 0;
    }

    const int kAxis;
};

// The same controller with its limit switches two billion steps away (the
// position preset moves the coordinates only, not the switches): a run
// toward either lasts more than a day, so that a state read while it runs
// finds it running however slow the machine, and never stopped at a limit
// (at -3000 a run at these speeds is there within 0.2 s).
class LongMotionProgram : public MotionProgram
{
protected:
    LongMotionProgram()
        : MotionProgram({"--axes", "4", "--time-scale", "20", "--limit-neg", "-2000000000",
                         "--limit-pos", "2000000000"})
    {
    }
};

const auto kAxisName = [](const ::testing::TestParamInfo<int> &info) {
    return "Axis" + std::to_string(info.param);
};
INSTANTIATE_TEST_SUITE_P(FirstAndLastAxis, MotionProgram, ::testing::Values(0, 3), kAxisName);
INSTANTIATE_TEST_SUITE_P(FirstAndLastAxis, LongMotionProgram, ::testing::Values(0, 3), kAxisName);

TEST_P(MotionProgram, MovesEndAtTheirTargets)
{
    ASSERT_EQ(TQ_MotionSetAxisMoveAbs(cid_, kAxis, 2000, 4000, 100, 100), RC_OK);
    ASSERT_TRUE(Eventually([&] { return Ended(); })) << "position " << Info().position;
    _axis_info info = Info();
    EXPECT_EQ(info.position, 2000);
    EXPECT_EQ(info.cmd_done, 1);

    ASSERT_EQ(TQ_MotionSetAxisMoveInc(cid_, kAxis, -2500, 4000, 100, 100), RC_OK);
    ASSERT_TRUE(Eventually([&] { return Ended(); })) << "position " << Info().position;
    info = Info();
    EXPECT_EQ(info.position, -500);
    EXPECT_EQ(info.cmd_done, 1);
}

TEST_P(MotionProgram, APositionPresetMovesTheCoordinatesOnly)
{
    ASSERT_EQ(TQ_MotionSetAxisPosition(cid_, kAxis, -70000), RC_OK);
    int32_t position = 0;
    ASSERT_EQ(TQ_MotionGetAxisPosition(cid_, kAxis, &position), RC_OK);
    EXPECT_EQ(position, -70000);
    ASSERT_EQ(TQ_MotionSetAxisMoveInc(cid_, kAxis, 1000, 4000, 50, 50), RC_OK);
    ASSERT_TRUE(Eventually([&] { return Ended(); }));
    EXPECT_EQ(Info().position, -69000);
}

// Jogging runs until the stop, in the direction of the speed's sign.
TEST_P(LongMotionProgram, AJogRunsUntilStopped)
{
    for (int speed : {1000, -1000}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        int32_t start = 0;
        ASSERT_EQ(TQ_MotionGetAxisPosition(cid_, kAxis, &start), RC_OK);
        ASSERT_EQ(TQ_MotionSetAxisJogging(cid_, kAxis, speed, 100, 100), RC_OK);
        ASSERT_TRUE(Eventually([&] {
            const _axis_info info = Info();
            return info.state == kStateJogging && info.busy && info.velocity == speed;
        }));

        ASSERT_EQ(TQ_MotionSetAxisStop(cid_, kAxis), RC_OK);
        ASSERT_TRUE(Eventually([&] { return Ended(); }));
        const _axis_info stopped = Info();
        EXPECT_EQ(stopped.cmd_done, 1);
        EXPECT_EQ(stopped.position > start, speed > 0)
            << "from " << start << " to " << stopped.position;
        // At rest: the position no longer changes.
        usleep(20000);
        EXPECT_EQ(Info().position, stopped.position);
    }
}

// The reverse bit lands where the program looks for it: a velocity move's
// direction flips.
TEST_P(LongMotionProgram, DirectionReverseFlipsAVelocityMove)
{
    ASSERT_EQ(TQ_MotionSetAxisDirReverse(cid_, kAxis, 1), RC_OK);
    ASSERT_EQ(TQ_MotionSetAxisMoveVel(cid_, kAxis, 800, 50, 50), RC_OK);
    _axis_info info{};
    ASSERT_TRUE(Eventually([&] {
        info = Info();
        return info.state == kStateMoving && info.velocity == -800;
    })) << "last read: state " << int(info.state) << ", velocity " << info.velocity
        << ", position " << info.position;
    ASSERT_EQ(TQ_MotionSetAxisStop(cid_, kAxis), RC_OK);
    ASSERT_TRUE(Eventually([&] { return Ended(); }));
}

// Homing on the negative limit: the axis runs into the limit, creeps off it
// and takes the offset as its position.
TEST_P(MotionProgram, HomingEndsAtTheOffset)
{
    ASSERT_EQ(TQ_MotionSetAxisHome(cid_, kAxis, kHomeNegLimit, 600, 500, 50, 50, -250), RC_OK);
    ASSERT_TRUE(Eventually([&] { return Ended(); })) << "position " << Info().position;
    const _axis_info info = Info();
    EXPECT_EQ(info.position, -250);
    EXPECT_EQ(info.cmd_done, 1);
    EXPECT_EQ(info.limit_neg, 0);
}

// While it homes, the axis says so: the run to the limit lasts more than a
// day, so the state read after the command finds it homing however slow
// the machine; a stop then ends it short of the limit.
TEST_P(LongMotionProgram, AnAxisHomingShowsItsStateUntilStopped)
{
    ASSERT_EQ(TQ_MotionSetAxisHome(cid_, kAxis, kHomeNegLimit, 600, 500, 50, 50, -250), RC_OK);
    uint8_t state = 0;
    ASSERT_EQ(TQ_MotionGetAxisState(cid_, kAxis, &state), RC_OK);
    EXPECT_EQ(state, kStateHoming);
    ASSERT_EQ(TQ_MotionSetAxisStop(cid_, kAxis), RC_OK);
    ASSERT_TRUE(Eventually([&] { return Ended(); }));
    const _axis_info stopped = Info();
    EXPECT_EQ(stopped.limit_neg, 0);
    EXPECT_LE(stopped.position, 0);
}

// Switched off, the axis drops the running command; the library then
// refuses motion commands before writing anything.
TEST_P(LongMotionProgram, SwitchingOffEndsAMoveAndLaterCommandsAreRefused)
{
    ASSERT_EQ(TQ_MotionSetAxisMoveVel(cid_, kAxis, 1000, 100, 100), RC_OK);
    ASSERT_TRUE(Eventually([&] { return Info().busy == 1; }));
    ASSERT_EQ(TQ_MotionSetAxisEnable(cid_, kAxis, 0), RC_OK);
    ASSERT_TRUE(Eventually([&] { return Ended(); }));
    const _axis_info info = Info();
    EXPECT_EQ(info.enable, 0);
    EXPECT_EQ(info.cmd_done, 0);
    EXPECT_EQ(TQ_MotionSetAxisMoveAbs(cid_, kAxis, 0, 100, 100, 100), RC_ERR_AXIS_DISABLED);
}

} // namespace
} // namespace tqtest
