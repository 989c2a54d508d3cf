// The kit on Linux: fork and exec, stopped by PID and reaped with waitpid.
#include "process_kit.h"
#include "process_kit_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tqproc
{
namespace
{

using namespace limits;

// A new directory TempDir()/STEM_XXXXXX, its path ("" on failure).
std::string MakeTempDir(const char *stem)
{
    std::string name = TempDir() + "/" + stem + "_XXXXXX";
    return mkdtemp(&name[0]) != nullptr ? name : "";
}

// Removes dir/NAME for each name, then dir itself.
void RemoveDir(const std::string &dir, std::initializer_list<const char *> names)
{
    if (dir.empty())
        return;
    for (const char *name : names)
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

} // namespace

std::string NativePath(const std::string &linux_path)
{
    return linux_path;
}

std::string TempDir()
{
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir == '/' ? dir : "/tmp";
}

std::string MakeTempFile(const char *stem)
{
    std::string name = TempDir() + "/" + stem + "_XXXXXX";
    int fd = mkstemp(&name[0]);
    if (fd < 0)
        return {};
    close(fd);
    return name;
}

// The child gets SIGTERM when the thread that started it ends, so that a
// program that crashes takes its simulators and socat with it.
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
                        open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
                        open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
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

bool WaitForExit(pid_t pid, Clock::duration timeout, int *status)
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

int Terminate(pid_t pid)
{
    int status = 0;
    kill(pid, SIGTERM);
    if (!WaitForExit(pid, kStopTimeout, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

int ExitCode(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

// ---- ServerProcess ---------------------------------------------------------

bool ServerProcess::Launch(const std::vector<std::string> &args, const std::string &command)
{
    const std::string program = args[0].substr(args[0].rfind('/') + 1);
    dir_ = MakeTempDir(program.c_str());
    if (dir_.empty()) {
        failure_ = "cannot create a temp dir for " + command;
        return false;
    }
    pid_ = Spawn(args, dir_ + "/out", dir_ + "/err", false);
    if (pid_ < 0) {
        failure_ = "cannot start " + command + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void ServerProcess::RemoveFiles()
{
    RemoveDir(dir_, {"out", "err"});
}

bool ServerProcess::Reap(bool wait) const
{
    if (pid_ < 0 || reaped_)
        return true;
    int status = 0;
    if (waitpid(pid_, &status, wait ? 0 : WNOHANG) == pid_) {
        reaped_ = true;
        exit_code_ = ExitCode(status);
    }
    return reaped_;
}

void ServerProcess::Stop()
{
    if (!Reap(false)) {
        exit_code_ = ExitCode(Terminate(pid_));
        reaped_ = true;
    }
}

// ---- PtyPair ---------------------------------------------------------------

PtyPair::PtyPair()
{
    dir_ = MakeTempDir("tq_pty");
    if (dir_.empty()) {
        failure_ = "cannot create a temp dir for the pty pair";
        return;
    }
    a_ = dir_ + "/A";
    b_ = dir_ + "/B";
    Start();
}

void PtyPair::Start()
{
    ok_ = false;
    const std::string log = dir_ + "/socat.log";
    pid_ = Spawn({"socat", "-d", "-d", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_},
                 "/dev/null", log, true);
    if (pid_ < 0) {
        failure_ = std::string("cannot start socat: ") + std::strerror(errno);
        return;
    }
    const auto deadline = Clock::now() + kStartTimeout;
    struct stat st;
    while (Clock::now() < deadline) {
        if (lstat(a_.c_str(), &st) == 0 && lstat(b_.c_str(), &st) == 0) {
            ok_ = true;
            failure_.clear();
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
    failure_ = "socat did not create the pty links; its log:\n" + ReadFile(log);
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

PtyPair::~PtyPair()
{
    if (pid_ > 0)
        Terminate(pid_);
    RemoveDir(dir_, {"A", "B", "socat.log"});
}

bool PtyPair::ok() const
{
    return ok_ && pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

} // namespace tqproc
