// The processes a benchmark run talks to: the simulated controller, the plain
// libmodbus reference server and a socat pty pair. Each is started from the
// main thread, dies with the benchmark (parent-death signal) and is stopped
// by its PID.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tqbench
{

// A server process that prints "listening on ..." on its first stdout line
// (and, a simulator started with --http, "http on http://ADDR:PORT/" next).
class ServerProcess
{
public:
    // Starts argv and waits up to 5 s for the line (both lines with
    // --http); started() tells.
    explicit ServerProcess(std::vector<std::string> argv);
    ~ServerProcess(); // SIGTERM to its PID, then waitpid
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    bool started() const { return port_ != 0 || !where_.empty(); }
    uint16_t port() const { return port_; }           // TCP port, 0 for RTU
    uint16_t http_port() const { return http_port_; } // 0 without --http
    pid_t pid() const { return pid_; }
    // CPU time all threads of the process have used so far, in ns
    // (/proc/PID/task/*/schedstat); -1 when unknown.
    int64_t CpuNanoseconds() const;

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    uint16_t port_ = 0;
    uint16_t http_port_ = 0;
    std::string where_;
};

// Any other process of a run: its stdout to a file, stopped by its PID.
class ChildProcess
{
public:
    ChildProcess(std::vector<std::string> argv, const std::string &stdout_path);
    ~ChildProcess(); // SIGTERM to its PID, then waitpid
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Whether it still runs (not yet exited).
    bool Running();

private:
    pid_t pid_ = -1;
};

// CPU time all threads of process `pid` have used so far, in ns; -1 when unknown.
int64_t ProcessCpuNanoseconds(pid_t pid);
// A kB field of /proc/PID/status ("VmRSS", "VmHWM"); -1 when unknown.
int64_t ProcessMemoryKb(pid_t pid, const std::string &field);

// "socat pty,raw,echo=0,link=A pty,raw,echo=0,link=B" in a temp dir.
class PtyPair
{
public:
    PtyPair();  // waits up to 5 s for both links
    ~PtyPair(); // stops its socat by PID, removes the links
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return ok_; }
    std::string client_end() const { return dir_ + "/A"; }
    std::string server_end() const { return dir_ + "/B"; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

} // namespace tqbench
