// What tqctl prints: human-readable lines by default, one JSON document per
// command with --json; errors on stderr.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "TQ_PlcLink.h"
#include "axis_report.h"
#include "values.h"

namespace tqctl
{

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // the library or the controller failed
constexpr int kExitUsage = 2;  // the command line is wrong; nothing was sent

// "RC_ERR_COMM_IO" for 1006; "RC_?" for a code the header does not define.
const char *ResultName(int rc);

// The values of a read, as JSON.
Json ValuesJson(const Values &values);
// One line per value: "D100 = 123".
std::string ValueLines(const Values &values);
// All values on one line, after the run they come from: "Y0..Y3 = 0 1 0 0",
// "R22..R25 = 70000 -1" for two 32-bit values.
std::string ValuesLine(const Values &values);

// Nine lines: axis, state, the six flags, position, velocity.
std::string AxisInfoLines(int axis, const _axis_info &info);
// "position = P  velocity = V"
std::string AxisMotionLine(const _axis_info &info);

// The address map, one row per segment.
Json AreasJson();
std::string AreasTable();

// Prints a JSON document on one line of stdout.
void PrintJson(const Json &document);

} // namespace tqctl
