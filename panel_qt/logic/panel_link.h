// The panel's one connection, opened and closed by the main window and
// used by its lamp tables and by every motion dialog it opens.
#ifndef TQ_PANEL_PANEL_LINK_H
#define TQ_PANEL_PANEL_LINK_H

#include "TQ_PlcLink.h"

namespace tqpanel
{

// How often the main window reads its lamps and a motion dialog its axis.
constexpr int kRefreshIntervalMs = 100;

// The unit id the panel talks to.
constexpr int kPanelUnit = 1;

class PanelLink
{
public:
    // Not connected: cid() is -1.
    bool connected() const { return m_connected; }
    int cid() const { return m_cid; }

    // Opens the link the record describes and sets the unit id to
    // kPanelUnit (its result is not looked at). Returns the open's result
    // code; on a failure the link stays not connected.
    int Open(const _comm_config &config);

    // Closes the connection (its result is not looked at) and returns to
    // not connected. Returns false, and closes nothing, when not connected.
    bool Close();

private:
    bool m_connected = false;
    int m_cid = -1;
};

} // namespace tqpanel

#endif // TQ_PANEL_PANEL_LINK_H
