// Runs the tqctl executable as a child process with its output captured.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tqtest
{

struct CommandResult {
    int exit_code = -1; // 128+N when ended by signal N
    std::string out, err;
};

// Runs tqctl with args, stdin from /dev/null; waits for it to end (it is
// killed and the test fails after 60 s).
CommandResult RunTqctl(const std::vector<std::string> &args);

// A tqctl that runs until told to stop (watch, axis --wait).
class TqctlProcess
{
public:
    explicit TqctlProcess(const std::vector<std::string> &args);
    ~TqctlProcess(); // SIGKILL by PID if it still runs
    TqctlProcess(const TqctlProcess &) = delete;
    TqctlProcess &operator=(const TqctlProcess &) = delete;

    pid_t pid() const { return pid_; } // -1 once it has ended
    std::string out() const;           // its stdout so far
    // Polls its stdout until it holds `lines` complete lines (60 s at most).
    bool WaitForLines(size_t lines) const;
    // SIGINT, then Wait().
    CommandResult Interrupt();
    // Waits for it to end (killed, and the test fails, after 60 s).
    CommandResult Wait();

private:
    pid_t pid_ = -1;
    std::string out_path_, err_path_;
};

} // namespace tqtest
