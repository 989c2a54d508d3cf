/* Built against the installed header and shared object only, with the
   version it expects as TQ_EXPECTED_MAJOR and TQ_EXPECTED_MINOR. */
#include <stdio.h>
#include <TQ_PlcLink.h>

int main(void)
{
    int cid = -1;
    _comm_config config = {0};
    /* No connection is open: the call is refused without touching cid. */
    if (TQ_CloseComm(0) != RC_ERR_NO_COMM || TQ_OpenComm(config, &cid) != RC_ERR_COMM_CONFIG)
        return 1;
    const uint32_t version = VER_GetVersion();
    printf("version %u.%u\n", version >> 16, version & 0xFFFFu);
    return (version >> 16) == TQ_EXPECTED_MAJOR && (version & 0xFFFFu) == TQ_EXPECTED_MINOR ? 0 : 1;
}
