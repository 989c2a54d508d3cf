/* A caller of the public header, written in the common subset of C89 and
   C++ so that one file checks every language the header promises. */
#include "TQ_PlcLink.h"
/* A Windows caller with sockets of its own reads <winsock2.h> after the
   library's header; <winsock2.h> warns when it comes after <windows.h>. */
#if defined(_WIN32)
#  include <winsock2.h>
#endif

#ifndef TQ_HEADER_ONLY_INCLUDED
int main(void)
{
    const char *text = TQ_ResultText(RC_ERR_COMM_IO);
    const char *name = TQ_ResultName(RC_ERR_COMM_IO);
    _comm_config config;
    _axis_info info;

    config.type = COMM_TYPE_TCP;
    info.state = AXIS_STATE_IDLE;
    return (text[0] != '\0' && name != 0 && config.type == 2 && info.state == 0) ? 0 : 1;
}
#endif
