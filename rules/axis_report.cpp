/*
 * Turns axis records and wait outcomes into the JSON values and words shown to users. The state
 * names and outcome keys are output that other programs can match on, so changing their spelling
 * changes the interface.
 */
#include "axis_report.h"

#include <algorithm>

namespace tqctl
{

const char *AxisStateName(uint8_t state)
{
    switch (state) {
    case AXIS_STATE_IDLE:
        return "idle";
    case AXIS_STATE_MOVING:
        return "moving";
    case AXIS_STATE_HOMING:
        return "homing";
    case AXIS_STATE_JOGGING:
        return "jogging";
    default:
        return "unknown";
    }
}

Json AxisInfoJson(int axis, const _axis_info &info)
{
    // The comparisons with 0 make the flags JSON true or false instead of numbers.
    return {{"axis", axis},
            {"state", AxisStateName(info.state)},
            {"enable", info.enable != 0},
            {"busy", info.busy != 0},
            {"limit_pos", info.limit_pos != 0},
            {"limit_neg", info.limit_neg != 0},
            {"home_switch", info.home_switch != 0},
            {"cmd_done", info.cmd_done != 0},
            {"position", info.position},
            {"velocity", info.velocity}};
}

// The outcome in --json: "done", "not_done", "refused", "not_started".
std::string OutcomeKey(WaitOutcome outcome)
{
    // Handled apart because its display name, "refused by the controller", would become a longer
    // key than the documented one.
    if (outcome == WaitOutcome::kRefused)
        return "refused";
    // The other keys follow the display names, "not done" giving "not_done", so rewording a name
    // changes its key.
    std::string key = WaitOutcomeName(outcome);
    std::replace(key.begin(), key.end(), ' ', '_');
    return key;
}

// Why the wait ended as it did, for the user; empty for done.
std::string OutcomeReason(WaitOutcome outcome, const _axis_info &info)
{
    switch (outcome) {
    case WaitOutcome::kNotDone:
        return NotDoneReason(info);
    case WaitOutcome::kRefused:
        return "it took the request back without starting it";
    case WaitOutcome::kNotStarted:
        return "the controller did not start it within " + std::to_string(kStartLimitMs) + " ms";
    // Covers kWaiting as well as kDone.
    default:
        return {};
    }
}

} // namespace tqctl
