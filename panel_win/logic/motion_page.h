// The motion test page without its dialog: the command table with its field
// enabling, the command dispatch, the axis count the page works with, the
// axis-info cache and the texts of one axis.
#ifndef KORVEX_MOTION_PAGE_H
#define KORVEX_MOTION_PAGE_H

#include <cstdint>
#include <functional>
#include <string>

#include "link_state.h"

namespace korvex
{

// Rows, list items and cache entries the page has.
const int kPageAxes = 12;
// Axes whose direction can be reversed from the page.
const int kReversibleAxes = 4;

struct MotionMode {
    const char *name;
    bool position;             // 1081
    bool motion;               // 1082, 1083, 1084: speed, acceleration, deceleration
    bool offset;               // 1089
    const char *positionLabel; // new text of 1091, or null to keep it
};

const int kMotionModeCount = 13;
extern const MotionMode g_motionModes[kMotionModeCount];
extern const char *const kAxisStateTexts[4];
extern const char kDirReverseRefused[];

// What the page shows for the axis count the controller reports and how
// many axes it works with: the count as reported, at most 12 axes.
std::string AxisCountText(uint16_t count);
int PageAxisCount(uint16_t count);
std::string AxisListItem(int axis); // "轴00", "轴01", ...

// Refresh interval of timer 1 in ms: 200 on a serial link, else 100.
unsigned PeriodicInterval(const LinkState &link);

// The last record received per axis and the direction flags of axes 0..3,
// both kept for the life of the program.
extern _axis_info g_axisInfoCache[kPageAxes];
extern int g_dirReverse[kReversibleAxes];

// Reads the records of axes 0..axisCount-1 (at most 12) in order and calls
// changed(axis, info) for every record that differs from the cache, which
// then takes it. Returns the first failing read's code at once, or 0.
int RefreshAxisInfo(const LinkState &link, int axisCount,
                    const std::function<void(int, const _axis_info &)> &changed);

// The texts of one axis record.
struct AxisInfoTexts {
    std::string position, velocity;                                    // "%d"
    std::string state;                                                 // kAxisStateTexts
    std::string enable, busy, cmdDone, homeSwitch, limitPos, limitNeg; // "ON" / "OFF"
};
AxisInfoTexts FormatAxisInfo(const _axis_info &info);

// The five parameter fields, read as decimal integers.
struct MotionFields {
    int32_t position, speed, acc, dec, offset;
};
MotionFields ReadMotionFields(const std::string &position, const std::string &speed,
                              const std::string &acc, const std::string &dec,
                              const std::string &offset);

struct CommandOutcome {
    bool called = false; // a library call was made
    int result = 0;      // its result; non-zero goes to the error display
    std::string message; // the page's own refusal, shown instead of a call
};

// Execute (1085): command = list index of 1080 (-1 for none) on axis.
// Nothing happens unless 0 <= axis < axisCount.
CommandOutcome ExecuteMotionCommand(const LinkState &link, int axis, int axisCount, int command,
                                    const MotionFields &fields);
// Stop (1086).
CommandOutcome StopAxis(const LinkState &link, int axis, int axisCount);

} // namespace korvex

#endif
