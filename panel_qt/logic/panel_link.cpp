#include "panel_link.h"

namespace tqpanel
{

int PanelLink::Open(const _comm_config &config)
{
    int cid = -1;
    const int rc = TQ_OpenComm(config, &cid);
    if (rc != RC_OK)
        return rc;
    TQ_CommSetSlave(cid, kPanelUnit);
    m_cid = cid;
    m_connected = true;
    return RC_OK;
}

bool PanelLink::Close()
{
    if (!m_connected)
        return false;
    TQ_CloseComm(m_cid);
    m_connected = false;
    m_cid = -1;
    return true;
}

} // namespace tqpanel
