// What the kit's system-independent part takes from its system files: how
// long it waits for the programs it starts and stops, and how often it
// looks (a limit is reached only when a program fails); the name a Linux
// path has for the system's file calls.
#pragma once

#include <chrono>
#include <string>

namespace tqproc
{

// The path itself on Linux; under wine its name through the Z: drive.
std::string NativePath(const std::string &linux_path);
namespace limits
{

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(5); // a server's first lines, socat's links
constexpr auto kStopTimeout = std::chrono::seconds(5);  // the end after SIGTERM, before SIGKILL
constexpr auto kPollPeriod = std::chrono::milliseconds(5);

} // namespace limits
} // namespace tqproc
