/* Built against the installed header and shared object only. */
#include <stdio.h>
#include <TQ_PlcLink.h>

int main(void)
{
    int cid = -1;
    _comm_config config = {0};
    /* No connection is open: the call is refused without touching cid. */
    if (TQ_CloseComm(0) != RC_ERR_NO_COMM || TQ_OpenComm(config, &cid) != RC_ERR_COMM_CONFIG)
        return 1;
    printf("version %u.%u\n", VER_GetVersion() >> 16, VER_GetVersion() & 0xFFFFu);
    return VER_GetVersion() == 0x00030001u ? 0 : 1;
}
