/*
 * Starts tqctl as a child process whose stdout and stderr go to temporary files, and turns its end
 * into a CommandResult. The constructor makes the files and spawns the child, WaitForLines polls
 * the stdout file meanwhile, and Wait reaps the child before it reads both files. They share pid_,
 * which Wait sets to -1 after reaping. RunTqctl does the whole sequence for a command that ends by
 * itself, and the destructor deletes the files.
 */
#include "tqctl_process.h"

#include "sim_harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#ifndef TQCTL_PATH
#  error "TQCTL_PATH must name the tqctl executable"
#endif

namespace tqtest
{
namespace
{

using Clock = std::chrono::steady_clock;
constexpr auto kGiveUp = std::chrono::seconds(60);

pid_t Start(const std::vector<std::string> &args, const std::string &out, const std::string &err)
{
    std::vector<std::string> all = {TQCTL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return Spawn(all, out, err, false);
}

} // namespace

TqctlProcess::TqctlProcess(const std::vector<std::string> &args)
    : out_path_(MakeTempFile("tqctl_out")), err_path_(MakeTempFile("tqctl_err"))
{
    pid_ = Start(args, out_path_, err_path_);
    if (pid_ < 0)
        ADD_FAILURE() << "cannot start " << TQCTL_PATH;
}

TqctlProcess::~TqctlProcess()
{
    // After Wait() pid_ is -1, so no signal goes to a number the system may have reused. SIGKILL
    // cannot be caught, so the blocking waitpid returns.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

std::string TqctlProcess::out() const
{
    return ReadFile(out_path_);
}

bool TqctlProcess::WaitForLines(size_t lines) const
{
    const auto deadline = Clock::now() + kGiveUp;
    while (Clock::now() < deadline) {
        const std::string text = out();
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
            return true;
        if (pid_ < 0 || waitpid(pid_, nullptr, WNOHANG) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

CommandResult TqctlProcess::Interrupt()
{
    if (pid_ > 0)
        kill(pid_, SIGINT);
    return Wait();
}

CommandResult TqctlProcess::Wait()
{
    CommandResult result;
    // With no child the result keeps exit_code -1, which no real exit status gives.
    if (pid_ < 0)
        return result;
    int status = 0;
    if (!tqproc::WaitForExit(pid_, kGiveUp, &status)) {
        ADD_FAILURE() << "tqctl did not end; killed";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    result.exit_code = tqproc::ExitCode(status);
    result.out = ReadFile(out_path_);
    result.err = ReadFile(err_path_);
    // A tqctl built with sanitizers reports its findings on stderr.
    if (result.err.find("Sanitizer") != std::string::npos ||
        result.err.find("runtime error:") != std::string::npos)
        ADD_FAILURE() << "tqctl reported errors:\n" << result.err;
    return result;
}

CommandResult RunTqctl(const std::vector<std::string> &args)
{
    TqctlProcess process(args);
    return process.Wait();
}

} // namespace tqtest
