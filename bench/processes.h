// The processes a benchmark run talks to: the simulated controller, the plain
// libmodbus reference server and a socat pty pair, started from the main
// thread by the process kit; each dies with the benchmark (parent-death
// signal) and is stopped by its PID.
#pragma once

#include <cstdint>

#include "process_kit.h"

namespace tqbench
{

using tqproc::PtyPair;
using tqproc::ServerProcess;

// CPU time all threads of the server have used so far, in ns
// (/proc/PID/task/*/schedstat); -1 when unknown.
int64_t CpuNanoseconds(const ServerProcess &server);

} // namespace tqbench
