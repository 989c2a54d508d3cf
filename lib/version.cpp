#include "TQ_PlcLink.h"

/* Major version in the high half, minor version in the low half. */
#define TQ_VERSION_MAJOR 3u
#define TQ_VERSION_MINOR 1u

extern "C" TQ_API uint32_t VER_GetVersion(void)
{
    return (TQ_VERSION_MAJOR << 16) | TQ_VERSION_MINOR;
}
