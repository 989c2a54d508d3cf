// The wait's rule against the cases the Python package is held to as well
// (tests/wait_rule/axis_wait_cases.json): the same records, the same
// outcomes and reasons.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "axis_wait.h"

#ifndef TQ_WAIT_RULE_CASES
#  error "TQ_WAIT_RULE_CASES must name the cases of the wait's rule"
#endif

namespace tqtest
{
namespace
{

uint8_t State(const std::string &name)
{
    if (name == "moving")
        return AXIS_STATE_MOVING;
    if (name == "homing")
        return AXIS_STATE_HOMING;
    if (name == "jogging")
        return AXIS_STATE_JOGGING;
    EXPECT_EQ(name, "idle");
    return AXIS_STATE_IDLE;
}

// A record: an enabled, idle axis at 0 with no flag set, but for what the
// case gives.
_axis_info Record(const nlohmann::json &given)
{
    _axis_info info = {};
    info.enable = given.value("enable", true);
    info.busy = given.value("busy", false);
    info.limit_pos = given.value("limit_pos", false);
    info.limit_neg = given.value("limit_neg", false);
    info.cmd_done = given.value("cmd_done", false);
    info.state = State(given.value("state", "idle"));
    info.position = given.value("position", 0);
    return info;
}

TEST(AxisWaitRule, DecidesEachCaseAsThePythonPackageDoes)
{
    std::ifstream file(TQ_WAIT_RULE_CASES);
    ASSERT_TRUE(file) << TQ_WAIT_RULE_CASES;
    const nlohmann::json cases = nlohmann::json::parse(file)["cases"];
    ASSERT_FALSE(cases.empty());
    for (const nlohmann::json &c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        tqctl::AxisWait wait(Record(c["before"]), c.value("stop", false));
        for (const nlohmann::json &poll : c["polls"]) {
            const _axis_info now = Record(poll[0]);
            const tqctl::WaitOutcome outcome = wait.Observe(now, poll[1].get<int64_t>());
            EXPECT_EQ(tqctl::WaitOutcomeName(outcome), poll[2].get<std::string>()) << poll.dump();
            if (poll.size() > 3) {
                EXPECT_EQ(tqctl::NotDoneReason(now), poll[3].get<std::string>());
            }
        }
    }
}

} // namespace
} // namespace tqtest
