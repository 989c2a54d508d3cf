// The axis subcommands, each bound to its library call by name: a name that
// is not in the table reaches no call.
#pragma once

#include <string>
#include <vector>

#include "TQ_PlcLink.h"
#include "axis_options.h"

namespace tqctl
{

// What --wait waits for after the command.
enum class AxisWaitKind {
    kNone,   // no --wait
    kRun,    // the motion to start and end
    kAtRest, // the axis to be no longer busy (a stop)
};

// Which --speed the command takes.
enum class SpeedRule {
    kNone,
    kPositive, // above 0
    kNonzero,  // its sign is the direction
};

struct AxisCommand {
    const char *name; // as typed: "move-abs"
    const char *function;
    int (*call)(int cid, const AxisOptions &options);
    AxisWaitKind wait;
    SpeedRule speed;
    bool ramps; // takes --acc and --dec
    bool creep; // takes --creep (above 0)
};

const std::vector<AxisCommand> &AxisCommands();
// nullptr for a name that is not an axis command.
const AxisCommand *FindAxisCommand(const std::string &name);

// An axis number outside 0..AXIS_MAX_COUNT-1: false and a message in *error.
bool CheckAxisNumber(int axis, std::string *error);

// What can be refused before anything is sent: the axis number outside
// 0..AXIS_MAX_COUNT-1, a speed or time that the command does not take.
// False and a message in *error.
bool CheckAxisArguments(const AxisOptions &options, const AxisCommand *command, std::string *error);

} // namespace tqctl
