// The processes a benchmark run talks to: the simulated controller, the plain
// libmodbus reference server and a socat pty pair, started from the main
// thread by the process kit; each dies with the benchmark (parent-death
// signal) and is stopped by its PID.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process_kit.h"

namespace tqbench
{

using tqproc::PtyPair;
using tqproc::ServerProcess;

// CPU time all threads of the server have used so far, in ns
// (/proc/PID/task/*/schedstat); -1 when unknown.
int64_t CpuNanoseconds(const ServerProcess &server);
// The same of any process.
int64_t ProcessCpuNanoseconds(pid_t pid);
// A kB field of /proc/PID/status ("VmRSS", "VmHWM"); -1 when unknown.
int64_t ProcessMemoryKb(pid_t pid, const std::string &field);

// A program that announces nothing (the broker, the gateway, the floor of
// the plant rows): stdout into a file, stderr into one beside it
// (PATH.err), stopped by its PID.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string> &args, const std::string &stdout_path);
    ~ChildProcess(); // SIGTERM to its PID, SIGKILL after 5 s
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Whether it still runs.
    bool Running();

private:
    pid_t pid_ = -1;
};

} // namespace tqbench
