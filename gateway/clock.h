// Wall-clock stamps as the topics carry them.
#pragma once

#include <chrono>
#include <string>

namespace gateway
{

using SteadyClock = std::chrono::steady_clock;

// "2027-01-03T09:00:00.123Z": UTC to the millisecond.
std::string UtcStamp();

} // namespace gateway
