// Axis program: trapezoidal moves, velocity moves, jogging and homing against
// simulated limit and home switches.
//
// Each axis keeps a physical position p (the coordinates the switches are
// placed in) and a shift; the position reported in word 22 is p + shift. A
// position preset or the end of homing changes the shift only, so the
// switches stay where they are.
#include "axis_program.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace tqsim
{

using namespace layout;

namespace
{

// As a rate, infinity makes MoveToward reach its goal in one substep, because the goal is then the
// nearer bound.
constexpr double kAtOnce = std::numeric_limits<double>::infinity();
// A tick is cut into substeps of at most this length until kMaxSubsteps is reached: 0.0105 s gives
// 11 substeps, but 1 s gives 200 of 5 ms each.
constexpr double kMaxSubstep = 0.001; // seconds of program time
constexpr int kMaxSubsteps = 200;     // per tick

double MoveToward(double value, double goal, double max_change)
{
    if (value < goal)
        return std::min(goal, value + max_change);
    return std::max(goal, value - max_change);
}

int32_t ClampToInt32(double value)
{
    const double r = std::round(value);
    // The limits are tested before the cast, since converting an out-of-range double to an integer
    // is undefined.
    if (r >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

bool KnownHomingMode(int mode)
{
    return mode == kHomeNegLimit || mode == kHomePosLimit || mode == kHomePosLimitZero ||
           mode == kHomeNegLimitZero || mode == kHomeHere;
}

// The command a request coil starts, as the trace names it.
const char *CommandName(int request)
{
    switch (request) {
    case kReqAbsolute:
        return "move-abs";
    case kReqRelative:
        return "move-inc";
    case kReqVelocity:
        return "move-vel";
    case kReqHoming:
        return "home";
    case kReqJogPos:
        return "jog+";
    case kReqJogNeg:
        return "jog-";
    }
    return "?";
}

// Why a command with these parameters is refused; empty when it is not.
std::string RefusalReason(int request, double speed, int home_mode, double home_speed,
                          double creep_speed)
{
    // A velocity move may run at speed 0: it holds the axis busy at standstill until its request
    // is dropped.
    if (request == kReqVelocity)
        return {};
    if (request != kReqHoming)
        return speed > 0 ? std::string() : "speed 0";
    if (!KnownHomingMode(home_mode))
        return "mode " + std::to_string(home_mode);
    if (home_mode == kHomeHere)
        return {};
    if (!(home_speed > 0))
        return "homing speed 0";
    if (!(creep_speed > 0))
        return "creep speed 0";
    return {};
}

} // namespace

AxisProgram::AxisProgram(modbus_mapping_t *map, const SwitchPositions &switches)
    : map_(map), sw_(switches)
{
    // Fills in the status coils and registers before the first tick, so a host that reads early
    // finds the real switch states and position.
    for (int a = 0; a < ServedAxes(); ++a)
        Publish(a);
}

int AxisProgram::ServedAxes() const
{
    // Read from the register at each call, so a changed count takes effect at once; the cap bounds
    // the axis index.
    return std::min<int>(map_->tab_registers[kAxisCountRegister], kMaxAxes);
}

int32_t AxisProgram::Read32(int address) const
{
    const uint32_t low = map_->tab_registers[address];
    const uint32_t high = map_->tab_registers[address + 1];
    // The low word is at the lower address: 0xFFFB followed by 0xFFFF reads as -5.
    return static_cast<int32_t>((high << 16) | low);
}

void AxisProgram::Write32(int address, int32_t value)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    map_->tab_registers[address] = static_cast<uint16_t>(bits & 0xFFFF);
    map_->tab_registers[address + 1] = static_cast<uint16_t>(bits >> 16);
}

double AxisProgram::Rate(double speed, int32_t time_ms, double current) const
{
    // The ramp time covers the larger of the commanded and current speeds: speed 1000 in 500 ms
    // gives 2000 per second, but 6000 per second if the axis is already moving at 3000.
    const double base = std::max(std::fabs(speed), std::fabs(current));
    if (time_ms <= 0 || base == 0)
        return kAtOnce;
    return base / (time_ms / 1000.0);
}

void AxisProgram::SetReference(Axis &x, double reported)
{
    // With p at 200, a reported position of 0 makes the shift -200. Targets are kept in physical
    // coordinates, so a move under way still ends at the same place.
    x.shift = reported - x.p;
}

void AxisProgram::Start(int a, int request)
{
    Axis &x = axes_[a];
    if (!Coil(AxisCoil(a, kEnable))) { // a disabled axis refuses requests
        Refuse(a, request, "disabled");
        return;
    }
    const double sign = Coil(ReverseCoil(a)) ? -1.0 : 1.0;
    // Parameters are gathered in a copy, so a refusal leaves the axis record as it was. The copy
    // keeps p and v, which lets an accepted command ramp on from the current speed instead of from
    // rest.
    Axis next = x;
    next.velocity = 0;
    switch (request) {
    case kReqAbsolute:
    case kReqRelative: {
        next.speed = std::fabs(static_cast<double>(Read32(AxisRegister(a, kSpeedWord))));
        const double value = Read32(AxisRegister(a, kTargetWord));
        // An absolute target is turned from reported into physical coordinates: 500 with shift
        // -200 means p = 700. Direction reverse applies to the relative distance, which counts
        // from the current position and not from the target of a superseded move.
        next.target = request == kReqAbsolute ? value - x.shift : x.p + sign * value;
        next.phase = Phase::kPosition;
        break;
    }
    case kReqVelocity:
        next.velocity = sign * Read32(AxisRegister(a, kSpeedWord));
        next.speed = std::fabs(next.velocity);
        next.phase = Phase::kVelocity;
        break;
    case kReqJogPos:
    case kReqJogNeg:
        next.speed = std::fabs(static_cast<double>(Read32(AxisRegister(a, kJogSpeedWord))));
        next.velocity = (request == kReqJogPos ? sign : -sign) * next.speed;
        next.phase = Phase::kVelocity;
        break;
    case kReqHoming:
        next.home_mode = map_->tab_registers[AxisRegister(a, kHomeModeWord)];
        next.home_offset = Read32(AxisRegister(a, kHomeOffsetWord));
        next.home_speed = std::fabs(static_cast<double>(Read32(AxisRegister(a, kHomeSpeedWord))));
        next.creep_speed = std::fabs(static_cast<double>(Read32(AxisRegister(a, kHomeCreepWord))));
        next.speed = next.home_speed;
        next.seek_dir =
            (next.home_mode == kHomePosLimit || next.home_mode == kHomePosLimitZero) ? 1 : -1;
        next.phase = Phase::kSeekLimit;
        break;
    }
    const std::string refusal =
        RefusalReason(request, next.speed, next.home_mode, next.home_speed, next.creep_speed);
    if (!refusal.empty()) { // refused: the running command, if any, goes on
        Refuse(a, request, refusal);
        return;
    }
    next.acc = Rate(next.speed, Read32(AxisRegister(a, kAccTimeWord)), x.v);
    next.dec = Rate(next.speed, Read32(AxisRegister(a, kDecTimeWord)), x.v);
    // Finish clears the coil of the current request, so the old one must be cleared before
    // x.request changes. Repeating the same request keeps its coil set and restarts it with fresh
    // parameters.
    if (x.request >= 0 && x.request != request) {
        SetCoil(AxisCoil(a, x.request), false); // superseded
    }
    x = next;
    // Set after the copy, because next still carries the previous request number.
    x.request = request;
    x.busy = true;
    x.done = false;
    Report(a, StartLine(request, x));
    // Homing in place needs no motion and ends within this call, so busy is never published for
    // it. It must follow the assignment of x.request, or Finish would not clear this request's
    // coil.
    if (request == kReqHoming && x.home_mode == kHomeHere) {
        x.v = 0;
        SetReference(x, x.home_offset);
        Finish(a, true);
    }
}

void AxisProgram::Report(int a, const std::string &what) const
{
    if (report_)
        report_("axis " + std::to_string(a) + " " + what);
}

void AxisProgram::Refuse(int a, int request, const std::string &reason)
{
    SetCoil(AxisCoil(a, request), false);
    Report(a, std::string("refused ") + CommandName(request) + ": " + reason);
}

// "start CMD ..." with the parameters the command runs with: the absolute
// target in the host's coordinates, the distance and the velocity signed as
// the axis will travel (direction reverse applied).
std::string AxisProgram::StartLine(int request, const Axis &x) const
{
    std::string line = std::string("start ") + CommandName(request);
    auto number = [](double v) { return std::to_string(ClampToInt32(v)); };
    switch (request) {
    case kReqAbsolute:
        return line + " target=" + number(x.target + x.shift) + " speed=" + number(x.speed);
    case kReqRelative:
        return line + " distance=" + number(x.target - x.p) + " speed=" + number(x.speed);
    case kReqHoming:
        return line + " mode=" + std::to_string(x.home_mode);
    default: // velocity move and jogs
        return line + " speed=" + number(x.velocity);
    }
}

AxisProgram::Activity AxisProgram::Describe(int a) const
{
    // By Phase, in its order: the four homing phases are one state.
    static const char *const kStates[] = {"idle",   "position", "velocity", "stopping",
                                          "homing", "homing",   "homing",   "homing"};
    // The assert catches a missing entry but not a changed order, so the table has to be edited
    // together with Phase.
    static_assert(std::size(kStates) == static_cast<size_t>(Phase::kCreepHome) + 1,
                  "a state for every phase");
    const Axis &x = axes_[a];
    return {kStates[static_cast<int>(x.phase)], x.request >= 0 ? CommandName(x.request) : ""};
}

void AxisProgram::Stop(int a)
{
    Axis &x = axes_[a];
    // CheckLevels may run many times while the axis slows down; this keeps a stop from being
    // started or reported twice.
    if (x.phase == Phase::kIdle || x.phase == Phase::kStopping)
        return;
    x.phase = Phase::kStopping;
    Report(a, "stopping");
    // An axis at rest finishes at once; otherwise Step ramps it down and finishes it there. The
    // request number stays until then, and a completed stop sets the done flag.
    if (x.v == 0)
        Finish(a, true);
}

void AxisProgram::Finish(int a, bool done)
{
    Axis &x = axes_[a];
    if (x.request >= 0)
        SetCoil(AxisCoil(a, x.request), false);
    x.request = -1;
    x.phase = Phase::kIdle;
    x.v = 0;
    x.busy = false;
    x.done = done;
    if (done)
        Report(a, "done at " + std::to_string(ClampToInt32(x.p + x.shift)));
}

double AxisProgram::Ramp(Axis &x, double goal, double dt)
{
    const double v0 = x.v;
    double v1;
    // A reversal brakes to zero at the deceleration rate and speeds up at the acceleration rate
    // from the next substep: from 10 to -5, the goal is first 0. A lower speed in the same
    // direction also uses x.dec.
    if (v0 != 0 && (goal * v0 < 0 || std::fabs(goal) < std::fabs(v0))) {
        // Slowing down, through zero first when the direction changes.
        v1 = MoveToward(v0, goal * v0 < 0 ? 0.0 : goal, x.dec * dt);
    } else {
        v1 = MoveToward(v0, goal, x.acc * dt);
    }
    x.v = v1;
    // The mean of the old and new speed is the exact distance under constant acceleration.
    const double travelled = (v0 + v1) / 2 * dt;
    x.p += travelled;
    return travelled;
}

bool AxisProgram::PositionStep(Axis &x, double target, double speed, double dt)
{
    const double d = target - x.p;
    if (std::fabs(d) < 1e-9 && std::fabs(x.v) < 1e-9) {
        x.p = target;
        x.v = 0;
        return true;
    }
    const double dir = d > 0 ? 1.0 : -1.0;
    // The highest speed from which the axis can still brake within the distance left, from v * v =
    // 2 * dec * d: dec 2000 and distance 1000 allow 2000. Infinite deceleration is handled apart,
    // since infinity times a distance of 0 is not a number.
    const double allowed = std::isinf(x.dec) ? speed : std::sqrt(2 * x.dec * std::fabs(d));
    Ramp(x, dir * std::min(speed, allowed), dt);
    // dir is the side the target was on before the substep, so a negative product means it was
    // passed: 0.5 to go and 0.8 travelled leave -0.3, and the axis is set on the target. An axis
    // still braking from the opposite direction is not affected.
    if ((target - x.p) * dir <= 1e-9) { // reached or passed: stop on target
        x.p = target;
        x.v = 0;
        return true;
    }
    return false;
}

void AxisProgram::Step(int a, double dt)
{
    Axis &x = axes_[a];
    switch (x.phase) {
    case Phase::kIdle:
        return;
    case Phase::kPosition:
        if (PositionStep(x, x.target, x.speed, dt))
            Finish(a, true);
        return;
    case Phase::kCreepHome:
        // The axis ends exactly on home_pos, and that point is then reported as the homing offset.
        if (PositionStep(x, sw_.home_pos, x.creep_speed, dt)) {
            SetReference(x, x.home_offset);
            Finish(a, true);
            return;
        }
        break;
    case Phase::kVelocity:
        Ramp(x, x.velocity, dt);
        break;
    case Phase::kStopping:
        Ramp(x, 0, dt);
        if (x.v == 0) {
            Finish(a, true);
            return;
        }
        break;
    case Phase::kSeekLimit:
        Ramp(x, x.seek_dir * x.home_speed, dt);
        break;
    case Phase::kLeaveLimit: {
        Ramp(x, -x.seek_dir * x.creep_speed, dt);
        // The comparison is strict, as a position equal to the limit still counts as on the
        // switch. The first position off it becomes the reference, within one substep of the edge.
        const bool off = x.seek_dir > 0 ? x.p < sw_.limit_pos : x.p > sw_.limit_neg;
        if (off) {
            x.v = 0;
            SetReference(x, x.home_offset);
            Finish(a, true);
            return;
        }
        break;
    }
    case Phase::kSeekHome: {
        const double before = x.p - sw_.home_pos;
        Ramp(x, x.seek_dir * x.home_speed, dt);
        const double after = x.p - sw_.home_pos;
        // The sign change catches a switch crossed within one substep: 3 before and -2 after give
        // -6, even if neither point lies within the half width. Creeping then turns back if the
        // axis has passed the centre.
        if (std::fabs(after) <= sw_.home_half_width || before * after <= 0) {
            x.phase = Phase::kCreepHome;
        }
        break;
    }
    }
}

// Treats the coils as levels: losing enable ends the command at once as not done, while dropping
// the request coil starts a ramped stop. Enable is tested first, so it also cuts short a stop in
// progress.
void AxisProgram::CheckLevels(int a)
{
    Axis &x = axes_[a];
    if (x.phase == Phase::kIdle)
        return;
    if (!Coil(AxisCoil(a, kEnable))) {
        Finish(a, false); // switched off: stops at once
        Report(a, "stopped: disabled");
    } else if (x.request >= 0 && x.phase != Phase::kStopping && !Coil(AxisCoil(a, x.request))) {
        Stop(a);
    }
}

void AxisProgram::Publish(int a)
{
    const Axis &x = axes_[a];
    SetCoil(AxisCoil(a, kBusy), x.busy);
    SetCoil(AxisCoil(a, kDone), x.done);
    // Tick puts an axis that hits a limit exactly on it, so these comparisons must include
    // equality for the flag to show.
    SetCoil(AxisCoil(a, kLimitPos), x.p >= sw_.limit_pos);
    SetCoil(AxisCoil(a, kLimitNeg), x.p <= sw_.limit_neg);
    SetCoil(AxisCoil(a, kHomeSwitch), std::fabs(x.p - sw_.home_pos) <= sw_.home_half_width);
    Write32(AxisRegister(a, kPositionWord), ClampToInt32(x.p + x.shift));
    Write32(AxisRegister(a, kVelocityWord), ClampToInt32(x.v));
}

void AxisProgram::Tick(double seconds)
{
    const int served = ServedAxes();
    for (int a = 0; a < kMaxAxes; ++a) {
        Axis &x = axes_[a];
        // Position and shift are kept, so the axis resumes from the same place if the count is
        // raised again. Its coils and registers are not updated meanwhile.
        if (a >= served) { // not in use: its program is halted
            x.phase = Phase::kIdle;
            x.v = 0;
            x.busy = false;
            x.request = -1;
            continue;
        }
        // Runs before the motion, so a dropped enable or request takes effect at the start of this
        // tick.
        CheckLevels(a);
        if (x.phase != Phase::kIdle && seconds > 0) {
            const int n =
                std::clamp(static_cast<int>(std::ceil(seconds / kMaxSubstep)), 1, kMaxSubsteps);
            const double dt = seconds / n;
            for (int i = 0; i < n && x.phase != Phase::kIdle; ++i) {
                Step(a, dt);
                if (x.phase == Phase::kIdle)
                    break;
                // Limit switches stop the motion that runs into them.
                const bool hit_pos = x.p > sw_.limit_pos || (x.p >= sw_.limit_pos && x.v > 0);
                // Resting on a limit is not a hit; it takes motion further into it. That lets a
                // command drive the axis away from the switch.
                const bool hit_neg = x.p < sw_.limit_neg || (x.p <= sw_.limit_neg && x.v < 0);
                if (!hit_pos && !hit_neg)
                    continue;
                x.p = hit_pos ? sw_.limit_pos : sw_.limit_neg;
                x.v = 0;
                const int dir = hit_pos ? 1 : -1;
                // Just the limit being sought advances homing. The opposite one can be hit first,
                // when the axis still carries speed from a superseded command, and that ends the
                // homing as not done.
                if (x.phase == Phase::kSeekLimit && x.seek_dir == dir) {
                    if (x.home_mode == kHomeNegLimit || x.home_mode == kHomePosLimit) {
                        x.phase = Phase::kLeaveLimit;
                    } else {
                        x.phase = Phase::kSeekHome;
                        // The limit only gives a known starting point; the direction is now chosen
                        // anew from the side the home switch lies on.
                        x.seek_dir = sw_.home_pos > x.p ? 1 : -1;
                    }
                } else if (x.phase == Phase::kStopping) {
                    // A limit met while braking still leaves the axis stopped as asked, so the
                    // stop counts as done.
                    Finish(a, true);
                } else {
                    Finish(a, false);
                    Report(a, hit_pos ? "stopped on the positive limit"
                                      : "stopped on the negative limit");
                }
            }
        }
        // Published once after the substeps, so a host sees the state at the end of the tick and
        // no intermediate phase.
        Publish(a);
    }
}

void AxisProgram::OnCoilsWritten(int address, int quantity)
{
    const int last = address + quantity - 1;
    for (int a = 0; a < ServedAxes(); ++a) {
        const int base = AxisCoil(a, 0);
        if (last < base || address > base + kReqJogNeg)
            continue;
        for (int k = kReqAbsolute; k <= kReqJogNeg; ++k) { // in order of precedence
            const int coil = base + k;
            // A request starts from a write that covers its coil with a 1, not from the coil
            // merely being set. If one write sets several, the first in the loop starts: absolute
            // move and jog+ together start the absolute move.
            if (coil >= address && coil <= last && Coil(coil)) {
                Start(a, k);
                break;
            }
        }
        // Must follow Start: when one write clears jog+ and sets jog-, the jog- command has
        // already taken over, and the cleared coil no longer stops anything. Checked first, it
        // would put the running jog into stopping.
        CheckLevels(a);
        Publish(a);
    }
}

void AxisProgram::OnRegistersWritten(int address, int quantity)
{
    const int last = address + quantity - 1;
    for (int a = 0; a < ServedAxes(); ++a) {
        const int preset = AxisRegister(a, kPresetWord);
        // Writing either word of the preset applies it, with the other word as it stands. A host
        // that changes both should therefore send them in one write, or the position is briefly
        // set from a mix of old and new.
        if (address <= preset + 1 && last >= preset) {
            SetReference(axes_[a], Read32(preset));
            Publish(a);
        }
    }
}

} // namespace tqsim
