// tqctl axis N stop --wait: a stop has nothing to start, so its wait ends
// when the axis is at rest, at once for an axis already at rest, and after
// the ramp down for one that moves.
#include <regex>
#include <string>
#include <vector>

#include "tqctl_fixture.h"

namespace tqtest
{
namespace
{

// What the stop sends: request bits 10..15 of axis 0 cleared.
const Wire kStop0 = {15, 6010, 6, {0, 0, 0, 0, 0, 0}};

class TqctlStopWaitTest : public TqctlTest
{
protected:
    void SetUp() override
    {
        TqctlTest::SetUp();
        ASSERT_EQ(Tqctl({"axis", "0", "enable", "on"}).exit_code, 0);
        sim_->TakeRequests();
        sim_->TakeEvents();
    }

    // tqctl axis 0 stop --wait: done, the position it came to rest at
    // (from its last poll, velocity 0), the stop on the wire.
    int StopAndWait()
    {
        const CommandResult r = Tqctl({"axis", "0", "stop", "--wait", "--interval", "5"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::smatch m;
        const std::regex at_rest("^position = (-?\\d+)  velocity = 0\naxis 0 stop: done\n$");
        EXPECT_TRUE(std::regex_match(r.out, m, at_rest)) << r.out;
        const std::vector<Wire> sent = ToWire(sim_->TakeRequests());
        EXPECT_NE(std::find(sent.begin(), sent.end(), kStop0), sent.end());
        return m.empty() ? -1 : std::stoi(m[1]);
    }
};

TEST_F(TqctlStopWaitTest, AnAxisAtRestIsDoneAtOnce)
{
    EXPECT_EQ(StopAndWait(), 0);
}

// A long move ramping down over 300 ms once stopped: the wait ends where
// the controller says the axis came to rest.
TEST_F(TqctlStopWaitTest, AMovingAxisIsDoneOnceAtRest)
{
    ASSERT_EQ(Tqctl({"axis", "0", "move-abs", "90000", "--speed", "20000", "--acc", "10", "--dec",
                     "300"})
                  .exit_code,
              0);
    ASSERT_TRUE(sim_->WaitForEvent("axis 0 start move-abs target=90000 speed=20000"));
    const int position = StopAndWait();
    EXPECT_GT(position, 0);
    EXPECT_TRUE(sim_->WaitForEvent("axis 0 done at " + std::to_string(position)))
        << "at rest where tqctl said";
}

} // namespace
} // namespace tqtest
