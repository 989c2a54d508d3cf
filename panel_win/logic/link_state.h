// The panel's one connection, shared by the main dialog and both pages.
#ifndef KORVEX_LINK_STATE_H
#define KORVEX_LINK_STATE_H

#include "TQ_PlcLink.h"

namespace korvex
{

struct LinkState {
    int bConnected;          // 1 while the Connect button's connection is held
    _comm_config commConfig; // last filled from the controls; kept after Disconnect
    int nCid;                // id of the last successful open
};

// Zero-filled at start. Written only by the main dialog's code; the pages
// take a copy before each library call.
extern LinkState g_linkState;

// Opens the link described by state.commConfig (a copy is passed) into
// state.nCid. On success sets the Modbus unit id to 1 (its result is not
// looked at) and marks the state connected. Returns the open's result code.
int OpenLink(LinkState &state);

// Closes state.nCid (its result is not looked at) and marks the state not
// connected.
void CloseLink(LinkState &state);

} // namespace korvex

#endif
