// Whether an axis command that was sent has run, from the axis records read
// after it. A wait counts only what happens after its own request: it first
// sees the command start (busy set, or a done flag that was set before now
// cleared), then its end (not busy, and the request bit back to 0 or done
// set). A command over before the first poll is judged by what the record
// shows: a done flag it did not have, or a new position with it, is done;
// an axis newly disabled or at a limit, or a new position without the done
// flag, is not done (the command ran and was ended). A request the
// controller takes back without starting it (the request bit back to 0,
// busy, done, enable, limits and position as they were) was refused. One
// that neither starts nor is taken back within kStartLimitMs was not
// started.
#pragma once

#include <cstdint>

#include "TQ_PlcLink.h"

namespace tqctl
{

constexpr int kStartLimitMs = 2000;

enum class WaitOutcome {
    kWaiting,    // not decided yet: poll again
    kDone,       // ended with the done flag set
    kNotDone,    // ended without it: see NotDoneReason
    kRefused,    // taken back without starting
    kNotStarted, // neither started nor taken back within kStartLimitMs
};

class AxisWait
{
public:
    // before: the record read just before the request was sent. A stop
    // has nothing to start: its wait ends when the axis is no longer busy.
    AxisWait(const _axis_info &before, bool stop) : before_(before), stop_(stop) {}

    // One record read ms_since_request after the request.
    WaitOutcome Observe(const _axis_info &now, int64_t ms_since_request);

private:
    // Whether `now` shows the axis newly disabled or newly at a limit.
    bool EndedBy(const _axis_info &now) const;

    _axis_info before_;
    bool stop_;
    bool started_ = false;
};

// "done", "not done", "refused by the controller", "not started".
const char *WaitOutcomeName(WaitOutcome outcome);
// Why a command ended not done, as far as the record tells: "positive limit
// switch", "negative limit switch", "axis disabled" or "stopped".
const char *NotDoneReason(const _axis_info &info);

} // namespace tqctl
