// How long the kit waits for the programs it starts and stops, and how
// often it looks; a limit is reached only when a program fails.
#pragma once

#include <chrono>

namespace tqproc
{
namespace limits
{

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(5); // a server's first lines, socat's links
constexpr auto kStopTimeout = std::chrono::seconds(5);  // the end after SIGTERM, before SIGKILL
constexpr auto kPollPeriod = std::chrono::milliseconds(5);

} // namespace limits
} // namespace tqproc
