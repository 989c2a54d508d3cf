// The test executable's own plat_sleepms, which takes the place of the
// library's (the shared object calls it through its PLT), and the log that
// it writes. Tests outside the motion files see it only as a plain sleep.
// The Windows DLL calls KERNEL32's Sleep through its import table, where
// the first motion log puts the test's own logging sleep in its place.
#include "motion_trace.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstring>
#include <mutex>

namespace tqtest {
namespace {

std::mutex g_log_mutex;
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

// Logs a pause of the library (while a log runs), then sleeps.
void LoggedPause(int ms)
{
    {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        if (g_log_sim != nullptr) {
            DrainTraceLocked();
            g_log.push_back(Pause(ms));
        }
    }
#if defined(_WIN32)
    if (ms > 0)
        Sleep(static_cast<DWORD>(ms));
#else
    if (ms > 0)
        usleep(static_cast<useconds_t>(ms) * 1000);
#endif
}

#if defined(_WIN32)
void WINAPI DllSleep(DWORD ms) { LoggedPause(static_cast<int>(ms)); }

// Points TQ_PlcLink.dll's import of KERNEL32's Sleep at DllSleep; false
// when the DLL imports no Sleep.
bool RouteDllSleep()
{
    auto *base = reinterpret_cast<BYTE *>(GetModuleHandleA("TQ_PlcLink.dll"));
    if (base == nullptr)
        return false;
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto *dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); dll->Name != 0;
         dll++) {
        if (_stricmp(reinterpret_cast<const char *>(base + dll->Name), "KERNEL32.dll") != 0)
            continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + dll->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto *name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(name->Name), "Sleep") != 0)
                continue;
            DWORD protection = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection))
                return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&DllSleep);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
            return true;
        }
    }
    return false;
}
#endif

}  // namespace

bool operator==(const MotionEvent &a, const MotionEvent &b)
{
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
#if defined(_WIN32)
    static const bool routed = RouteDllSleep();
    if (!routed)
        ADD_FAILURE() << "TQ_PlcLink.dll imports no Sleep from KERNEL32: its pauses cannot be logged";
#endif
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_sim = sim;
    g_log.clear();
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
    log.swap(g_log);
    return log;
}

}  // namespace tqtest

#if !defined(_WIN32)
extern "C" void plat_sleepms(int ms)
{
    tqtest::LoggedPause(ms);
}
#endif
