/* The DLL's entry point. Loading the library needs nothing but the static
   construction of the empty registry, which the C run-time does; every
   notification (process and thread attach and detach) is simply accepted. */
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
