// What an axis command is given: the axis, the command's name and its
// arguments, as tqctl's options and the gateway's command payloads fill them.
#pragma once

#include <cstdint>
#include <string>

namespace tqctl
{

struct AxisOptions {
    bool count = false; // `axis count`
    int axis = -1;
    std::string command;  // empty: print the axis's record
    int32_t position = 0; // move-abs target, move-inc distance, preset value
    int32_t speed = 0;
    int32_t acc = 100, dec = 100;
    int32_t mode = 0, creep = 0, offset = 0;
    std::string setting; // jog +|-, reverse/enable on|off
    bool wait = false;
    bool watch = false; // `axis N --watch`: the record, live
    int interval_ms = 100;
};

} // namespace tqctl
