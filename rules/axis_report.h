// An axis as the programs report it: its record as a JSON document, and the
// outcome of a wait under its key and with its reason.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "TQ_PlcLink.h"
#include "axis_wait.h"

namespace tqctl
{

// JSON documents keep their keys in the order they are written.
using Json = nlohmann::ordered_json;

// "idle", "moving", "homing", "jogging".
const char *AxisStateName(uint8_t state);
// {"axis", "state", the six flags, "position", "velocity"}.
Json AxisInfoJson(int axis, const _axis_info &info);

// The outcome as a key: "done", "not_done", "refused", "not_started".
std::string OutcomeKey(WaitOutcome outcome);
// Why a wait ended as it did, for the user; empty for done.
std::string OutcomeReason(WaitOutcome outcome, const _axis_info &info);

} // namespace tqctl
