// What to check after a failed call: one short line for each kind of
// failure whose cause lies outside the program (the link, the controller,
// the settings). The Python package gives the same lines.
#pragma once

#include <string>

namespace tqctl
{

// The line for result code rc with errno err, on a serial link (rtu) or a
// TCP one; empty where there is nothing to check.
std::string FailureHint(int rc, int err, bool rtu);

} // namespace tqctl
