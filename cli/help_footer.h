// The text at the end of tqctl --help: how elements are named, how runs
// are split, and what tqctl's output and exit codes mean.
#pragma once

#include <string>

namespace tqctl
{

// The areas, the per-request limits and the environment variables' names
// come from the library's header; the lines are wrapped to 79 columns.
std::string HelpFooter();

} // namespace tqctl
