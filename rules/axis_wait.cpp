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
            // Over before the first poll. A command that ended in the same
            // cycle shows a done flag it did not have or a new position; one
            // that ran and was ended (switched off, a limit reached, stopped)
            // shows what ended it: an axis newly disabled or at a limit, or
            // a new position without the done flag. Only a record with
            // none of these was taken back without starting.
            const bool moved = now.position != before_.position;
            if (now.cmd_done && (!before_.cmd_done || moved))
                return WaitOutcome::kDone;
            if (EndedBy(now) || moved)
                return WaitOutcome::kNotDone;
            return WaitOutcome::kRefused;
        }
        if (!started_)
            return ms_since_request >= kStartLimitMs ? WaitOutcome::kNotStarted
                                                     : WaitOutcome::kWaiting;
    }
    if (now.busy || (requested && !now.cmd_done))
        return WaitOutcome::kWaiting;
    return now.cmd_done ? WaitOutcome::kDone : WaitOutcome::kNotDone;
}

bool AxisWait::EndedBy(const _axis_info &now) const
{
    return (!now.enable && before_.enable) || (now.limit_pos && !before_.limit_pos) ||
           (now.limit_neg && !before_.limit_neg);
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
