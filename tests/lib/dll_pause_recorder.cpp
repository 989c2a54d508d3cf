// The Windows motion tests' counterpart of the recording platform: the DLL
// pauses with a direct call of KERNEL32's Sleep, so the DLL's import of
// Sleep is pointed at a function of the test's own, which logs the pause
// with the requests before it and then sleeps. It is done once, before any
// test runs.
#include <windows.h>

#include <cstring>

#include "motion_trace.h"

namespace tqtest
{
namespace
{

void WINAPI RecordingSleep(DWORD ms)
{
    LogPause(static_cast<int>(ms));
    Sleep(ms);
}

// Points TQ_PlcLink.dll's import of KERNEL32's Sleep at RecordingSleep;
// false when the DLL imports no Sleep.
bool RouteDllSleep()
{
    auto *base = reinterpret_cast<BYTE *>(GetModuleHandleA("TQ_PlcLink.dll"));
    if (base == nullptr)
        return false;
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto *dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         dll->Name != 0; dll++) {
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
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE,
                                &protection))
                return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&RecordingSleep);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection,
                           &protection);
            return true;
        }
    }
    return false;
}

const bool g_sleepRouted = RouteDllSleep();

TEST(DllPauses, TheDllsSleepIsLogged)
{
    EXPECT_TRUE(g_sleepRouted) << "TQ_PlcLink.dll imports no Sleep from KERNEL32";
}

} // namespace
} // namespace tqtest
