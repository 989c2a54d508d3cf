/*
 * Opens and closes the link described by a LinkState; a failed open returns early and leaves
 * bConnected as it was.
 */
#include "link_state.h"

namespace korvex
{

LinkState g_linkState;

int OpenLink(LinkState &state)
{
    _comm_config config = state.commConfig;
    int result = TQ_OpenComm(config, &state.nCid);
    if (result != RC_OK)
        return result;
    TQ_CommSetSlave(state.nCid, 1);
    state.bConnected = 1;
    return RC_OK;
}

void CloseLink(LinkState &state)
{
    TQ_CloseComm(state.nCid);
    state.bConnected = 0;
}

} // namespace korvex
