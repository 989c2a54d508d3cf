#include "stop_signal.h"

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace tqctl
{
namespace
{

volatile sig_atomic_t g_stop_requested = 0;

void OnStopSignal(int)
{
    g_stop_requested = 1;
}

} // namespace

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested()
{
    return g_stop_requested != 0;
}

void SleepMs(int ms)
{
    // Sliced, so that a signal arriving between the check and the sleep
    // delays the stop by one slice at most.
    constexpr long kSliceNs = 20 * 1000000L;
    long left = static_cast<long>(ms) * 1000000L;
    while (left > 0 && !g_stop_requested) {
        const long step = left < kSliceNs ? left : kSliceNs;
        timespec rest = {0, step};
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR && !g_stop_requested) {
        }
        left -= step;
    }
}

} // namespace tqctl
