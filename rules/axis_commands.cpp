/*
 * Turns a named axis command into one motion call of the controller library and holds the rules
 * its arguments must meet. A name is looked up in the table, the options are checked against the
 * row found, and the row's wrapper then passes them on. The row's speed rule and flags drive the
 * check, so a new command needs a wrapper and a row but no new checking code. The wrappers do not
 * repeat the checks, so these have to run before the call.
 */
#include "axis_commands.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace tqctl
{
namespace
{

uint8_t OnOff(const AxisOptions &o)
{
    // Text other than exactly "on" gives 0, the empty default included.
    return o.setting == "on" ? 1 : 0;
}

int MoveAbs(int cid, const AxisOptions &o)
{
    return TQ_MotionSetAxisMoveAbs(cid, o.axis, o.position, o.speed, o.acc, o.dec);
}

int MoveInc(int cid, const AxisOptions &o)
{
    return TQ_MotionSetAxisMoveInc(cid, o.axis, o.position, o.speed, o.acc, o.dec);
}

int MoveVel(int cid, const AxisOptions &o)
{
    return TQ_MotionSetAxisMoveVel(cid, o.axis, o.speed, o.acc, o.dec);
}

int Home(int cid, const AxisOptions &o)
{
    return TQ_MotionSetAxisHome(cid, o.axis, o.mode, o.speed, o.creep, o.acc, o.dec, o.offset);
}

// The direction comes from + or -, the magnitude from --speed.
int Jog(int cid, const AxisOptions &o)
{
    // Widened to 64 bits because the magnitude of INT32_MIN, 2147483648, does not fit in int32_t;
    // the cap makes it 2147483647. The sign of the option is dropped: -300 with + jogs at 300.
    const int64_t magnitude = std::min<int64_t>(std::llabs(o.speed), INT32_MAX);
    const int32_t speed = static_cast<int32_t>(o.setting == "-" ? -magnitude : magnitude);
    return TQ_MotionSetAxisJogging(cid, o.axis, speed, o.acc, o.dec);
}

int Stop(int cid, const AxisOptions &o)
{
    return TQ_MotionSetAxisStop(cid, o.axis);
}

int Preset(int cid, const AxisOptions &o)
{
    return TQ_MotionSetAxisPosition(cid, o.axis, o.position);
}

int Reverse(int cid, const AxisOptions &o)
{
    return TQ_MotionSetAxisDirReverse(cid, o.axis, OnOff(o));
}

int Enable(int cid, const AxisOptions &o)
{
    return TQ_MotionSetAxisEnable(cid, o.axis, OnOff(o));
}

} // namespace

const std::vector<AxisCommand> &AxisCommands()
{
    using Wait = AxisWaitKind;
    using Speed = SpeedRule;
    // Built once, on the first call, and const from then on, so the row pointers FindAxisCommand
    // hands out stay valid.
    static const std::vector<AxisCommand> commands = {
        // name, library call, its wait, its speed, ramps, creep
        {"move-abs", "TQ_MotionSetAxisMoveAbs", MoveAbs, Wait::kRun, Speed::kPositive, true, false},
        {"move-inc", "TQ_MotionSetAxisMoveInc", MoveInc, Wait::kRun, Speed::kPositive, true, false},
        {"move-vel", "TQ_MotionSetAxisMoveVel", MoveVel, Wait::kRun, Speed::kNonzero, true, false},
        {"home", "TQ_MotionSetAxisHome", Home, Wait::kRun, Speed::kPositive, true, true},
        {"jog", "TQ_MotionSetAxisJogging", Jog, Wait::kRun, Speed::kNonzero, true, false},
        {"stop", "TQ_MotionSetAxisStop", Stop, Wait::kAtRest, Speed::kNone, false, false},
        {"preset", "TQ_MotionSetAxisPosition", Preset, Wait::kNone, Speed::kNone, false, false},
        {"reverse", "TQ_MotionSetAxisDirReverse", Reverse, Wait::kNone, Speed::kNone, false, false},
        {"enable", "TQ_MotionSetAxisEnable", Enable, Wait::kNone, Speed::kNone, false, false},
    };
    return commands;
}

const AxisCommand *FindAxisCommand(const std::string &name)
{
    for (const AxisCommand &c : AxisCommands())
        if (name == c.name)
            return &c;
    return nullptr;
}

bool CheckAxisNumber(int axis, std::string *error)
{
    if (axis >= 0 && axis < AXIS_MAX_COUNT)
        return true;
    *error = "axis " + std::to_string(axis) + ": an axis number is 0.." +
             std::to_string(AXIS_MAX_COUNT - 1);
    return false;
}

bool CheckAxisArguments(const AxisOptions &o, const AxisCommand *command, std::string *error)
{
    if (!CheckAxisNumber(o.axis, error))
        return false;
    // With no command there is no row to check against, so a valid axis number is enough.
    if (!command)
        return true;
    const std::string name = command->name;
    // A speed of -5 fits kNonzero but not kPositive, 0 fits neither, and kNone accepts whatever is
    // there. The option starts at 0, so a motion command given no speed is refused here.
    const bool speed_fits = command->speed == SpeedRule::kNone ||
                            (command->speed == SpeedRule::kPositive ? o.speed > 0 : o.speed != 0);
    if (!speed_fits) {
        *error = name + ": --speed " + std::to_string(o.speed) + " is refused: it must be " +
                 (command->speed == SpeedRule::kPositive ? "above 0" : "nonzero");
        return false;
    }
    // Creep also starts at 0, so a command that takes it cannot run on the default.
    if (command->creep && o.creep <= 0) {
        *error = name + ": --creep " + std::to_string(o.creep) + " is refused: it must be above 0";
        return false;
    }
    if (!command->ramps)
        return true;
    // The first bad value ends the check: with both at 0 the message names only --acc. The
    // defaults of 100 pass.
    for (const auto &[option, value] : {std::pair{"--acc", o.acc}, std::pair{"--dec", o.dec}}) {
        if (value <= 0) {
            *error = name + ": " + option + " " + std::to_string(value) +
                     " is refused: a time is above 0 ms";
            return false;
        }
    }
    return true;
}

} // namespace tqctl
