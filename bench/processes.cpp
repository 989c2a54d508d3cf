#include "processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tqbench
{
namespace
{

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(5);

// fork + exec with stdin from /dev/null, stdout to `out_fd` (or /dev/null
// when -1) and stderr inherited; the child gets SIGTERM when we die.
pid_t Start(const std::vector<std::string> &args, int out_fd)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    execvp(argv[0], argv.data());
    _exit(127);
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

ServerProcess::ServerProcess(std::vector<std::string> args)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    pid_ = Start(args, fds[1]);
    close(fds[1]);
    out_fd_ = fds[0];
    if (pid_ < 0)
        return;
    std::string line;
    const bool http = std::find(args.begin(), args.end(), "--http") != args.end();
    const std::string http_marker = "http on http://";
    const auto complete = [&] {
        const size_t eol = line.find('\n');
        if (!http || eol == std::string::npos)
            return eol != std::string::npos;
        const size_t at = line.find(http_marker);
        return at != std::string::npos && line.find('\n', at) != std::string::npos;
    };
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline && !complete()) {
        pollfd p{out_fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(out_fd_, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    const std::string marker = "listening on ";
    const size_t at = line.find(marker), eol = line.find('\n');
    if (at == std::string::npos || eol == std::string::npos) {
        std::fprintf(stderr, "%s did not start listening\n", args[0].c_str());
        return;
    }
    where_ = line.substr(at + marker.size(), eol - at - marker.size());
    if (http) {
        const size_t http_at = line.find(http_marker);
        const size_t colon =
            http_at == std::string::npos ? http_at : line.find(':', http_at + http_marker.size());
        if (colon != std::string::npos)
            http_port_ = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
    }
    const size_t colon = where_.rfind(':');
    if (where_.find(" unit ") == std::string::npos && colon != std::string::npos)
        port_ = static_cast<uint16_t>(std::atoi(where_.c_str() + colon + 1));
}

ServerProcess::~ServerProcess()
{
    Stop(pid_);
    if (out_fd_ >= 0)
        close(out_fd_);
}

int64_t ServerProcess::CpuNanoseconds() const
{
    return ProcessCpuNanoseconds(pid_);
}

ChildProcess::ChildProcess(std::vector<std::string> args, const std::string &stdout_path)
{
    const int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = Start(args, fd);
    if (fd >= 0)
        close(fd);
}

ChildProcess::~ChildProcess()
{
    Stop(pid_);
}

bool ChildProcess::Running()
{
    int status = 0;
    if (pid_ <= 0)
        return false;
    if (waitpid(pid_, &status, WNOHANG) == 0)
        return true;
    pid_ = -1; // reaped: never signalled again
    return false;
}

int64_t ProcessMemoryKb(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atoll(line.c_str() + field.size() + 1);
    return -1;
}

int64_t ProcessCpuNanoseconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return -1;
    int64_t total = 0;
    bool any = false;
    while (const dirent *task = readdir(dir)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + task->d_name + "/schedstat");
        long long ns = 0;
        if (in >> ns) {
            total += ns;
            any = true;
        }
    }
    closedir(dir);
    return any ? total : -1;
}

PtyPair::PtyPair()
{
    char pattern[] = "/tmp/tq_bench_pty_XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    dir_ = pattern;
    pid_ = Start(
        {"socat", "pty,raw,echo=0,link=" + client_end(), "pty,raw,echo=0,link=" + server_end()},
        -1);
    const auto deadline = Clock::now() + kStartTimeout;
    struct stat st;
    while (pid_ > 0 && Clock::now() < deadline) {
        if (lstat(client_end().c_str(), &st) == 0 && lstat(server_end().c_str(), &st) == 0) {
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "socat did not create the pty links\n");
}

PtyPair::~PtyPair()
{
    Stop(pid_);
    if (!dir_.empty()) {
        unlink(client_end().c_str());
        unlink(server_end().c_str());
        rmdir(dir_.c_str());
    }
}

} // namespace tqbench
