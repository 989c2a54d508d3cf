/* A Windows caller that includes <windows.h> before the library's header. */
#include <windows.h>
#include "TQ_PlcLink.h"

#include "include_order.h"

void parity_values_windows_first(int values[3])
{
    values[0] = PARITY_NONE;
    values[1] = PARITY_ODD;
    values[2] = PARITY_EVEN;
}
