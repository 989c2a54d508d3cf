// The harness itself: the helpers it starts do not outlive a test process
// that crashes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "sim_harness.h"

namespace tqtest
{
namespace
{

// Whether `pid` has ended: no such process, or a zombie that nobody reaped
// yet.
bool Ended(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    stat >> pid_field >> name >> state;
    return state == "Z";
}

bool EndsWithin(pid_t pid, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A child test process starts a TCP simulator, a pty pair and an RTU
// simulator on it, reports their process ids and aborts.
TEST(HelperLifetime, ACrashingTestProcessTakesItsSimulatorsAndSocatWithIt)
{
    // The child's files go into a directory of this test's, removed at its
    // end: the child leaves them behind when it aborts.
    std::string dir = TempDir() + "/tq_crash_XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TMPDIR", dir.c_str(), 1);
        close(report[0]);
        Simulator tcp;
        PtyPair pty;
        std::unique_ptr<Simulator> rtu = Simulator::Rtu(pty.simulator_end());
        const pid_t helpers[3] = {tcp.pid(), pty.pid(), rtu->pid()};
        if (write(report[1], helpers, sizeof(helpers)) != sizeof(helpers))
            _exit(1);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        abort();
    }
    close(report[1]);
    pid_t helpers[3] = {-1, -1, -1};
    const ssize_t got = read(report[0], helpers, sizeof(helpers));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(helpers)));

    const char *const names[3] = {"TCP simulator", "socat", "RTU simulator"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_GT(helpers[i], 0);
        EXPECT_TRUE(EndsWithin(helpers[i], std::chrono::seconds(5)));
        // Whatever the outcome, nothing of this test stays behind.
        if (!Ended(helpers[i]))
            kill(helpers[i], SIGKILL);
    }
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

} // namespace
} // namespace tqtest
