#include "axis_wait.h"

namespace tqctl
{

WaitOutcome AxisWait::Observe(const _axis_info &now, int64_t ms_since_request)
{
    const bool requested = now.state != AXIS_STATE_IDLE; // a request bit is set
    if (stop_)
        return now.busy ? WaitOutcome::kWaiting : WaitOutcome::kDone;
    if (!started_) {
        started_ = now.busy || (before_.cmd_done && !now.cmd_done);
        if (!started_ && !requested) {
            // Taken back at once: a command that ends in the same cycle
            // shows a done flag it did not have or a new position.
            const bool ran =
                now.cmd_done && (!before_.cmd_done || now.position != before_.position);
            return ran ? WaitOutcome::kDone : WaitOutcome::kRefused;
        }
        if (!started_)
            return ms_since_request >= kStartLimitMs ? WaitOutcome::kNotStarted
                                                     : WaitOutcome::kWaiting;
    }
    if (now.busy || (requested && !now.cmd_done))
        return WaitOutcome::kWaiting;
    return now.cmd_done ? WaitOutcome::kDone : WaitOutcome::kNotDone;
}

const char *WaitOutcomeName(WaitOutcome outcome)
{
    switch (outcome) {
    case WaitOutcome::kWaiting:
        return "waiting";
    case WaitOutcome::kDone:
        return "done";
    case WaitOutcome::kNotDone:
        return "not done";
    case WaitOutcome::kRefused:
        return "refused by the controller";
    case WaitOutcome::kNotStarted:
        return "not started";
    }
    return "?";
}

const char *NotDoneReason(const _axis_info &info)
{
    if (!info.enable)
        return "axis disabled";
    if (info.limit_pos)
        return "positive limit switch";
    if (info.limit_neg)
        return "negative limit switch";
    return "stopped";
}

} // namespace tqctl
