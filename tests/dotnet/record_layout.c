/* Prints the size and every field offset of the library's two records as
   this system's compiler lays them out from TQ_PlcLink.h, one per line:
     _comm_config size 72
     _comm_config.type 0
   The .NET tests compare the binding's records with these lines; the
   Windows build of this program, run under wine, gives the DLL's layout. */
#include <stddef.h>
#include <stdio.h>

#include "TQ_PlcLink.h"

#define FIELD(record, field) \
    printf("%s.%s %u\n", #record, #field, (unsigned)offsetof(struct record, field))

int main(void)
{
    printf("_comm_config size %u\n", (unsigned)sizeof(struct _comm_config));
    FIELD(_comm_config, type);
    FIELD(_comm_config, reserved);
    FIELD(_comm_config, id);
    FIELD(_comm_config, device);
    FIELD(_comm_config, baud);
    FIELD(_comm_config, data_bits);
    FIELD(_comm_config, stop_bits);
    FIELD(_comm_config, parity);
    FIELD(_comm_config, padding1);
    FIELD(_comm_config, ip);
    FIELD(_comm_config, port);
    FIELD(_comm_config, padding2);
    printf("_axis_info size %u\n", (unsigned)sizeof(struct _axis_info));
    FIELD(_axis_info, state);
    FIELD(_axis_info, enable);
    FIELD(_axis_info, busy);
    FIELD(_axis_info, limit_pos);
    FIELD(_axis_info, limit_neg);
    FIELD(_axis_info, home_switch);
    FIELD(_axis_info, cmd_done);
    FIELD(_axis_info, reserved);
    FIELD(_axis_info, position);
    FIELD(_axis_info, velocity);
    return 0;
}
