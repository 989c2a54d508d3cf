// The controller's axis program: runs the axes on their coil and register
// blocks, like the motion program of a real controller.
#pragma once

#include <modbus.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "layout/axis_layout.h"

namespace tqsim
{

// Where the switches of every axis sit, in the axis's initial coordinates.
struct SwitchPositions {
    double limit_pos = 100000;
    double limit_neg = -100000;
    double home_pos = 0;
    double home_half_width = 100;
};

class AxisProgram
{
public:
    AxisProgram(modbus_mapping_t *map, const SwitchPositions &switches);

    // Advances the program's clock by `seconds` and refreshes the feedback.
    void Tick(double seconds);

    // The host has written these coils / registers (the mapping holds the new
    // values already).
    void OnCoilsWritten(int address, int quantity);
    void OnRegistersWritten(int address, int quantity);

    // Called with one line for each event of the program:
    //   axis A start CMD PARAMETERS   a command started (see StartLine)
    //   axis A done at P              it completed, P the current position
    //   axis A stopping               the host cleared its request coil
    //   axis A stopped on the positive limit / negative limit
    //   axis A stopped: disabled      enable was cleared while it ran
    //   axis A refused CMD: REASON    a command was refused
    void SetEventReporter(std::function<void(const std::string &)> reporter)
    {
        report_ = std::move(reporter);
    }
    const std::function<void(const std::string &)> &event_reporter() const { return report_; }

    // What axis `a` is doing, for a display: its state ("idle", "position",
    // "velocity", "stopping", "homing") and the running command ("move-abs",
    // ..., or empty).
    struct Activity {
        const char *state;
        std::string command;
    };
    Activity Describe(int a) const;
    // Axes the program runs: min(register 8507, kMaxAxes).
    int ServedAxes() const;

private:
    enum class Phase {
        kIdle,
        kPosition,   // absolute or relative move to `target`
        kVelocity,   // velocity move or jog at `velocity`
        kStopping,   // host stop: decelerate to rest
        kSeekLimit,  // homing: towards the limit switch in `seek_dir`
        kLeaveLimit, // homing: creep off that limit switch
        kSeekHome,   // homing: towards the home switch
        kCreepHome,  // homing: creep onto the zero point
    };
    struct Axis {
        double p = 0;     // physical position (switch coordinates)
        double v = 0;     // velocity, units/s
        double shift = 0; // reported position = p + shift
        Phase phase = Phase::kIdle;
        int request = -1; // request coil of the running command, -1: none
        bool busy = false;
        bool done = false;
        double target = 0;   // physical target of kPosition / kCreepHome
        double speed = 0;    // magnitude for position phases
        double velocity = 0; // signed, kVelocity
        double acc = 0;      // units/s^2; 0 means at once
        double dec = 0;
        int home_mode = 0;
        double home_offset = 0, home_speed = 0, creep_speed = 0;
        int seek_dir = 0;
    };

    bool Coil(int address) const { return map_->tab_bits[address] != 0; }
    void SetCoil(int address, bool on) { map_->tab_bits[address] = on ? 1 : 0; }
    int32_t Read32(int address) const;
    void Write32(int address, int32_t value);

    void Start(int a, int request);
    void Refuse(int a, int request, const std::string &reason);
    void Report(int a, const std::string &what) const;
    std::string StartLine(int request, const Axis &x) const;
    void Stop(int a);
    void Finish(int a, bool done);
    void Step(int a, double dt);
    void Publish(int a);
    void CheckLevels(int a);

    double Rate(double speed, int32_t time_ms, double current) const;
    // Ramps v towards `goal`; returns the distance travelled in dt.
    double Ramp(Axis &x, double goal, double dt);
    bool PositionStep(Axis &x, double target, double speed, double dt);
    void SetReference(Axis &x, double reported);

    modbus_mapping_t *map_;
    SwitchPositions sw_;
    std::array<Axis, layout::kMaxAxes> axes_{};
    std::function<void(const std::string &)> report_;
};

} // namespace tqsim
