// The log of the motion tests: the simulator's trace and the pauses that
// the recording platform reports, in the order they happened.
#include "motion_trace.h"

#include <mutex>

namespace tqtest
{
namespace
{

// Merges two sources into one ordered log. The simulator's traced requests are pulled in just
// before a pause is appended and again when the log is taken, so each pause stands after the
// requests traced before it. A null simulator pointer means that no log is running, and one mutex
// guards both the pointer and the list.
std::mutex g_log_mutex;
// Borrowed, not owned: the log must be stopped before the simulator is destroyed.
Simulator *g_log_sim = nullptr;
MotionLog g_log;

// Moves the simulator's trace so far into the log; the log mutex is held.
void DrainTraceLocked()
{
    if (g_log_sim == nullptr)
        return;
    for (const Request &r : g_log_sim->TakeRequests()) {
        MotionEvent e;
        e.function = r.function;
        e.address = r.address;
        e.quantity = r.quantity;
        e.values = r.values;
        e.exception = r.exception;
        g_log.push_back(e);
    }
}

} // namespace

bool operator==(const MotionEvent &a, const MotionEvent &b)
{
    // A pause never equals a request; two pauses compare by length alone.
    if (a.pause || b.pause)
        return a.pause == b.pause && a.ms == b.ms;
    return a.function == b.function && a.address == b.address && a.quantity == b.quantity &&
           a.values == b.values && a.exception == b.exception;
}

std::ostream &operator<<(std::ostream &os, const MotionEvent &e)
{
    if (e.pause)
        return os << "pause " << e.ms << " ms";
    os << "fc=" << e.function << " addr=" << e.address << " qty=" << e.quantity;
    if (!e.values.empty()) {
        os << " values=";
        for (size_t i = 0; i < e.values.size(); i++)
            os << (i ? "," : "") << e.values[i];
    }
    if (e.exception != 0)
        os << " exception=" << e.exception;
    return os;
}

void StartMotionLog(Simulator *sim)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_sim = sim;
    g_log.clear();
    // Discards requests traced before the start, which the first drain would otherwise log.
    if (sim != nullptr)
        sim->TakeRequests();
}

void StopMotionLog()
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_sim = nullptr;
    g_log.clear();
}

MotionLog TakeMotionLog()
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    DrainTraceLocked();
    MotionLog log;
    // The swap leaves the shared log empty, so the next take holds only later events.
    log.swap(g_log);
    return log;
}

void LogPause(int ms)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_log_sim == nullptr)
        return;
    // Must precede the append, or requests already sent would appear after this pause.
    DrainTraceLocked();
    g_log.push_back(Pause(ms));
}

bool PausesObserved()
{
#ifdef TQ_TEST_PAUSES_OBSERVED
    return true;
#else
    return false;
#endif
}

bool operator==(const MotionLog &a, const MotionLog &b)
{
    // Without the casts this operator would call itself endlessly.
    if (PausesObserved())
        return static_cast<const std::vector<MotionEvent> &>(a) ==
               static_cast<const std::vector<MotionEvent> &>(b);
    // Here {write, Pause(2)} equals {write}, while the order and number of requests still count.
    auto requests = [](const MotionLog &log) {
        std::vector<MotionEvent> out;
        for (const MotionEvent &e : log)
            if (!e.pause)
                out.push_back(e);
        return out;
    };
    return requests(a) == requests(b);
}

} // namespace tqtest
