#include "tqctl_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef TQCTL_PATH
#  error "TQCTL_PATH must name the tqctl executable"
#endif

extern char **environ;

namespace tqtest
{
namespace
{

using Clock = std::chrono::steady_clock;
constexpr auto kGiveUp = std::chrono::seconds(60);

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempFile(const char *stem)
{
    std::string pattern = std::string("/tmp/") + stem + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd >= 0)
        close(fd);
    return fd >= 0 ? name.data() : "";
}

pid_t Start(const std::vector<std::string> &args, const std::string &out, const std::string &err)
{
    std::vector<std::string> all = {TQCTL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_TRUNC, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

TqctlProcess::TqctlProcess(const std::vector<std::string> &args)
    : out_path_(TempFile("tqctl_out")), err_path_(TempFile("tqctl_err"))
{
    pid_ = Start(args, out_path_, err_path_);
    if (pid_ < 0)
        ADD_FAILURE() << "cannot start " << TQCTL_PATH;
}

TqctlProcess::~TqctlProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

std::string TqctlProcess::out() const
{
    return ReadAll(out_path_);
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
    if (pid_ < 0)
        return result;
    const auto deadline = Clock::now() + kGiveUp;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "tqctl did not end; killed";
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadAll(out_path_);
    result.err = ReadAll(err_path_);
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
