// `tqctl axis`: the axis count, an axis's record, and the axis commands with
// their --wait.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "axis_commands.h"
#include "axis_report.h"
#include "axis_wait.h"
#include "commands.h"
#include "failure.h"
#include "output.h"
#include "stop_signal.h"

namespace tqctl
{
namespace
{

constexpr int kExitInterrupted = 130; // 128 + SIGINT, as shells report it

// The end of a wait: its outcome and the last record read.
struct WaitResult {
    WaitOutcome outcome = WaitOutcome::kWaiting;
    _axis_info info = {};
    int rc = RC_OK; // a failed poll
    bool interrupted = false;
};

// Polls the axis until the wait decides, a poll fails or a stop is
// requested, showing position and velocity in place on a terminal.
WaitResult WaitForAxis(int cid, const AxisOptions &o, AxisWait wait, bool show)
{
    using Clock = std::chrono::steady_clock;
    const auto requested = Clock::now();
    WaitResult result;
    for (;;) {
        result.rc = TQ_MotionGetAxisInfo(cid, o.axis, &result.info);
        if (result.rc != RC_OK)
            break;
        if (show)
            std::cout << "\r" << AxisMotionLine(result.info) << "\x1b[K" << std::flush;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - requested);
        result.outcome = wait.Observe(result.info, ms.count());
        if (result.outcome != WaitOutcome::kWaiting)
            break;
        if (StopRequested())
            break;
        SleepMs(o.interval_ms);
    }
    result.interrupted = StopRequested() && result.outcome == WaitOutcome::kWaiting;
    if (show)
        std::cout << std::endl;
    return result;
}

// Interrupted while waiting: the motion this command started is stopped.
int StopAfterInterrupt(int cid, const CommonOptions &common, const AxisOptions &o,
                       const _axis_info &info)
{
    const int rc = TQ_MotionSetAxisStop(cid, o.axis);
    if (rc != RC_OK) {
        std::cerr << "tqctl: interrupted; the axis could not be stopped" << std::endl;
        return ReportAxisFailure("TQ_MotionSetAxisStop", o.axis, rc);
    }
    if (common.json) {
        PrintJson({{"axis", o.axis},
                   {"command", o.command},
                   {"done", false},
                   {"outcome", "interrupted"},
                   {"stop", "sent"},
                   {"info", AxisInfoJson(o.axis, info)}});
    } else {
        std::cout << "axis " << o.axis << " " << o.command << ": interrupted; stop sent"
                  << std::endl;
    }
    return kExitInterrupted;
}

int RunAxisCommand(int cid, const CommonOptions &common, const AxisOptions &o,
                   const AxisCommand &command)
{
    const bool wait = o.wait && command.wait != AxisWaitKind::kNone;
    _axis_info before = {};
    if (wait) {
        CatchStopSignals();
        // What the flags were before the request, so that the wait counts
        // only what the request changes.
        const int rc = TQ_MotionGetAxisInfo(cid, o.axis, &before);
        if (rc != RC_OK)
            return ReportAxisFailure("TQ_MotionGetAxisInfo", o.axis, rc);
        if (StopRequested())
            return kExitInterrupted; // before anything was started
    }
    const int rc = command.call(cid, o);
    if (rc != RC_OK)
        return ReportAxisFailure(command.function, o.axis, rc);
    Json document = {{"axis", o.axis}, {"command", o.command}};
    if (!wait) {
        if (common.json)
            PrintJson(document);
        else
            std::cout << "axis " << o.axis << " " << o.command << ": sent" << std::endl;
        return kExitOk;
    }
    const bool terminal = isatty(STDOUT_FILENO);
    const WaitResult r = WaitForAxis(
        cid, o, AxisWait(before, command.wait == AxisWaitKind::kAtRest), !common.json && terminal);
    if (r.interrupted)
        return StopAfterInterrupt(cid, common, o, r.info);
    if (r.rc != RC_OK)
        return ReportAxisFailure("TQ_MotionGetAxisInfo", o.axis, r.rc);
    const bool done = r.outcome == WaitOutcome::kDone;
    const std::string reason = OutcomeReason(r.outcome, r.info);
    if (common.json) {
        document["done"] = done;
        document["outcome"] = OutcomeKey(r.outcome);
        if (!reason.empty())
            document["reason"] = reason;
        document["info"] = AxisInfoJson(o.axis, r.info);
        PrintJson(document);
    } else {
        if (!terminal)
            std::cout << AxisMotionLine(r.info) << std::endl;
        std::cout << "axis " << o.axis << " " << o.command << ": " << WaitOutcomeName(r.outcome)
                  << (reason.empty() ? "" : " (" + reason + ")") << std::endl;
    }
    return done ? kExitOk : kExitFailed;
}

} // namespace

int RunAxis(const CommonOptions &common, const AxisOptions &options)
{
    const AxisCommand *command = nullptr;
    if (!options.command.empty()) {
        command = FindAxisCommand(options.command);
        if (!command)
            return ReportUsage("axis: '" + options.command + "' is not an axis command");
    }
    std::string error;
    if (!options.count && !CheckAxisArguments(options, command, &error))
        return ReportUsage(error);
    Connection connection;
    if (const int code = OpenConnection(common, &connection))
        return code;
    const int cid = connection.cid();
    // The controller's axis count, so that the library checks the axis
    // number against it.
    uint16_t count = 0;
    int rc = TQ_MotionGetAxisCount(cid, &count);
    if (rc != RC_OK)
        return ReportAxisFailure("TQ_MotionGetAxisCount", -1, rc);
    if (options.count) {
        if (common.json)
            PrintJson({{"axis_count", count}});
        else
            std::cout << "axis count = " << count << std::endl;
        return kExitOk;
    }
    if (command)
        return RunAxisCommand(cid, common, options, *command);
    _axis_info info;
    rc = TQ_MotionGetAxisInfo(cid, options.axis, &info);
    if (rc != RC_OK)
        return ReportAxisFailure("TQ_MotionGetAxisInfo", options.axis, rc);
    if (common.json)
        PrintJson(AxisInfoJson(options.axis, info));
    else
        std::cout << AxisInfoLines(options.axis, info) << std::flush;
    return kExitOk;
}

} // namespace tqctl
