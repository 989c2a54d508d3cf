#include "TQ_PlcLink.h"
#include "tq_version.h"

/* Major version in the high half, minor version in the low half. */
extern "C" TQ_API uint32_t VER_GetVersion(void)
{
    return (TQ_VERSION_MAJOR << 16) | TQ_VERSION_MINOR;
}
