/* A Windows caller that includes the library's header before <windows.h>. */
#include "TQ_PlcLink.h"
#include <windows.h>

#include "include_order.h"

void parity_values_header_first(int values[3])
{
    values[0] = PARITY_NONE;
    values[1] = PARITY_ODD;
    values[2] = PARITY_EVEN;
}
