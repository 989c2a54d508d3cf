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

// The line for a --tcp host that is neither an IPv4 address nor a name
// that resolves to one.
extern const char kHostNotFoundHint[];

} // namespace tqctl
