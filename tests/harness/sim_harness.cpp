#include "sim_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace tqtest
{
namespace
{

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(5);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr auto kPollPeriod = std::chrono::milliseconds(5);

} // namespace

std::string ReadFile(const std::string &path, size_t offset)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string TempDir()
{
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir == '/' ? dir : "/tmp";
}

std::string MakeTempFile(const char *stem)
{
    std::string pattern = TempDir() + "/" + stem + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return {};
    close(fd);
    return name.data();
}

// Starts argv[0] (searched in PATH when `search`) with stdin from /dev/null
// and stdout and stderr into the given files. The helper gets SIGTERM when
// the thread that started it ends, so that a test process that crashes
// takes its simulators and socat with it.
pid_t Spawn(const std::vector<std::string> &args, const std::string &out, const std::string &err,
            bool search)
{
    // Everything the child needs is made before fork: after it, only calls
    // that are safe in the child of a threaded process.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int fds[3] = {open("/dev/null", O_RDONLY | O_CLOEXEC),
                        open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC),
                        open(err.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    const pid_t parent = getpid();
    pid_t pid = -1;
    if (fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0)
        pid = fork();
    if (pid == 0) {
        // The parent may have died before the signal was asked for.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(127);
        for (int fd = 0; fd < 3; ++fd) {
            if (dup2(fds[fd], fd) < 0)
                _exit(127);
        }
        if (search) {
            execvp(argv[0], argv.data());
        } else {
            execv(argv[0], argv.data());
        }
        _exit(127);
    }
    const int saved = errno;
    for (int fd : fds) {
        if (fd >= 0)
            close(fd);
    }
    errno = saved;
    return pid;
}

namespace
{

// Waits for `pid` up to `timeout`; true and *status when it has ended.
bool WaitFor(pid_t pid, Clock::duration timeout, int *status)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollPeriod);
    }
}

// SIGTERM, then SIGKILL if it does not end in time; returns the wait status.
int Terminate(pid_t pid)
{
    int status = 0;
    kill(pid, SIGTERM);
    if (!WaitFor(pid, kStopTimeout, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

} // namespace

// ---- Simulator -------------------------------------------------------------

void Simulator::Launch(std::vector<std::string> args)
{
    out_path_ = MakeTempFile("tq_sim_out");
    err_path_ = MakeTempFile("tq_sim_err");
    std::string command;
    for (const std::string &a : args)
        command += (command.empty() ? "" : " ") + a;
    if (out_path_.empty() || err_path_.empty()) {
        ADD_FAILURE() << "cannot create temp files for " << command;
        return;
    }
    pid_ = Spawn(args, out_path_, err_path_, false);
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start " << command << ": " << std::strerror(errno);
        return;
    }
    AwaitListening(command);
}

Simulator::~Simulator()
{
    Stop();
    if (!out_path_.empty())
        unlink(out_path_.c_str());
    if (!err_path_.empty())
        unlink(err_path_.c_str());
}

bool Simulator::Reap(bool wait) const
{
    if (pid_ < 0 || reaped_)
        return true;
    pid_t r = waitpid(pid_, &status_, wait ? 0 : WNOHANG);
    if (r == pid_)
        reaped_ = true;
    return reaped_;
}

bool Simulator::running() const
{
    return pid_ > 0 && !Reap(false);
}

void Simulator::Stop()
{
    if (pid_ < 0 || stopped_)
        return;
    stopped_ = true;
    if (!Reap(false)) {
        status_ = Terminate(pid_);
        reaped_ = true;
    }
    // A simulator built with sanitizers reports its findings on stderr.
    const std::string errors = ReadFile(err_path_);
    if (errors.find("Sanitizer") != std::string::npos ||
        errors.find("runtime error:") != std::string::npos) {
        ADD_FAILURE() << "tq_sim reported errors:\n" << errors;
    }
}

std::string Simulator::ReadOutput(size_t offset) const
{
    return ReadFile(out_path_, offset);
}
std::string Simulator::errors() const
{
    return err_path_.empty() ? "" : ReadFile(err_path_);
}

int Simulator::exit_code() const
{
    if (pid_ < 0 || !Reap(false))
        return -1;
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_))
        return 128 + WTERMSIG(status_);
    return -1;
}

// ---- PortHold --------------------------------------------------------------

PortHold::PortHold() : socket_(static_cast<uintptr_t>(-1))
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        ADD_FAILURE() << "cannot hold a loopback port: " << std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return;
    }
    socket_ = static_cast<uintptr_t>(fd);
    port_ = ntohs(addr.sin_port);
}

PortHold::~PortHold()
{
    if (port_ != 0)
        close(static_cast<int>(socket_));
}

// ---- PtyPair ---------------------------------------------------------------

PtyPair::PtyPair()
{
    std::string name = TempDir() + "/tq_pty_XXXXXX";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temp dir for the pty pair";
        return;
    }
    dir_ = pattern.data();
    a_ = dir_ + "/A";
    b_ = dir_ + "/B";
    Start();
}

void PtyPair::Start()
{
    ok_ = false;
    const std::string log = dir_ + "/socat.log";
    {
        std::ofstream(log.c_str());
    }
    pid_ = Spawn({"socat", "-d", "-d", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_},
                 "/dev/null", log, true);
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start socat: " << std::strerror(errno);
        return;
    }
    const auto deadline = Clock::now() + kStartTimeout;
    struct stat st;
    while (Clock::now() < deadline) {
        if (lstat(a_.c_str(), &st) == 0 && lstat(b_.c_str(), &st) == 0) {
            ok_ = true;
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
    ADD_FAILURE() << "socat did not create the pty links; its log:\n" << ReadFile(log);
}

void PtyPair::Kill()
{
    if (pid_ > 0)
        Terminate(pid_);
    pid_ = -1;
    ok_ = false;
    unlink(a_.c_str());
    unlink(b_.c_str());
}

bool PtyPair::Restart()
{
    Kill();
    Start();
    return ok();
}

PtyPair::~PtyPair()
{
    if (pid_ > 0)
        Terminate(pid_);
    if (!dir_.empty()) {
        unlink(a_.c_str());
        unlink(b_.c_str());
        unlink((dir_ + "/socat.log").c_str());
        rmdir(dir_.c_str());
    }
}

bool PtyPair::ok() const
{
    return ok_ && pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

// ---- TCP endpoints ---------------------------------------------------------

// A 127.0.0.1 socket bound to an ephemeral port; -1 on failure.
int BindLoopback(uint16_t *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

uint16_t ClosedLoopbackPort()
{
    uint16_t port = 0;
    int fd = BindLoopback(&port);
    if (fd < 0) {
        ADD_FAILURE() << "cannot bind a loopback socket: " << std::strerror(errno);
        return 0;
    }
    close(fd);
    return port;
}

SilentListener::SilentListener()
{
    fd_ = BindLoopback(&port_);
    if (fd_ < 0 || listen(fd_, 16) != 0) {
        ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
        port_ = 0;
        return;
    }
    thread_ = std::thread([this] {
        std::vector<int> accepted;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    accepted.push_back(c);
            }
        }
        for (int c : accepted)
            close(c);
    });
}

SilentListener::~SilentListener()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
}

} // namespace tqtest
