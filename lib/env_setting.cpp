/* Environment variables, read the same way on every system. */
#include "env_setting.h"

#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#  include <windows.h>
#endif

// Looks up one variable and reports an oversized value as 0, never as a shortened copy.
extern "C" int env_setting_read(const char *name, char *out, size_t size)
{
#if defined(_WIN32)
    DWORD length = GetEnvironmentVariableA(name, out, (DWORD)size);
    // A buffer too small yields the size needed, NUL included: four characters with size 4 give 5,
    // so 0.
    return length > 0 && length < size;
#else
    const char *value = getenv(name);
    if (value == NULL || value[0] == '\0' || strlen(value) >= size)
        return 0;
    memcpy(out, value, strlen(value) + 1);
    return 1;
#endif
}
