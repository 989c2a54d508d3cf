// The motion tests link the library's own objects with the real platform
// module; the linker routes the other modules' calls of plat_sleepms here
// (--wrap), so every pause is logged with the requests before it, then taken.
#include "AppIntf/src/platform.h"
#include "motion_trace.h"

extern "C" void __real_plat_sleepms(int ms);

extern "C" void __wrap_plat_sleepms(int ms)
{
    tqtest::LogPause(ms);
    __real_plat_sleepms(ms);
}
