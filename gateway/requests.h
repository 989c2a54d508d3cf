// What arrives on a controller's /set and /cmd topics, checked in full
// before anything is sent: the element range against the controller's map
// and the configuration's `writable`, the values against their area, an axis
// command by the rules tqctl applies. A request refused here sends nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "areas.h"
#include "axis_commands.h"
#include "broker_link.h"
#include "config.h"

namespace gateway
{

// A write that passed every check: one library call.
struct WriteRequest {
    tqctl::Run run;
    std::vector<uint8_t> bits;   // bit areas
    std::vector<uint16_t> words; // word areas
    ReplyTo reply;
};

struct AxisRequest {
    tqctl::AxisOptions options;
    const tqctl::AxisCommand *command = nullptr;
    ReplyTo reply;
};

// element: the topic level before /set ("D100"); payload: 123, [1, 2, 3]
// (consecutive elements) or {"value": ...}. False and the reason in *error.
bool CheckWrite(const ControllerConfig &controller, const std::string &element,
                const std::string &payload, WriteRequest *request, std::string *error);

// axis: the topic level after axis/ ("0"); payload: {"command": "move-abs",
// "position": 1000, "speed": 500, "wait": true, ...}. False and the reason
// in *error.
bool CheckAxisCommand(const ControllerConfig &controller, const std::string &axis,
                      const std::string &payload, AxisRequest *request, std::string *error);

} // namespace gateway
