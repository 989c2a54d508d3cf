#include "motion_axis.h"

#include "leading_number.h"

namespace tqpanel
{

int MotionAxis::Refresh(const PanelLink &link, const std::function<void(const AxisReading &)> &show)
{
    if (!link.connected())
        return RC_OK;
    AxisReading reading;
    int rc = TQ_MotionGetAxisPosition(link.cid(), kAxis, &reading.position);
    if (rc == RC_OK)
        rc = TQ_MotionGetAxisVelocity(link.cid(), kAxis, &reading.velocity);
    if (rc != RC_OK)
        return rc;
    m_reading = reading;
    show(m_reading);
    return RC_OK;
}

int MotionAxis::ToggleEnable(const PanelLink &link)
{
    uint8_t enabled = 0;
    int rc = TQ_MotionGetAxisEnable(link.cid(), kAxis, &enabled);
    if (rc != RC_OK)
        return rc;
    rc = TQ_MotionSetAxisEnable(link.cid(), kAxis, enabled ? 0 : 1);
    if (rc != RC_OK)
        return rc;
    m_enabled = !enabled;
    return RC_OK;
}

int MotionAxis::StartJog(const PanelLink &link, JogDirection direction) const
{
    const int32_t speed = direction == JogDirection::Positive ? kJogSpeed : -kJogSpeed;
    return TQ_MotionSetAxisJogging(link.cid(), kAxis, speed, kAccTime, kDecTime);
}

int MotionAxis::Stop(const PanelLink &link) const
{
    return TQ_MotionSetAxisStop(link.cid(), kAxis);
}

int MotionAxis::StartMove(const PanelLink &link, MoveKind kind, const std::string &distanceText,
                          const std::string &speedText) const
{
    uint8_t busy = 0;
    TQ_MotionGetAxisBusy(link.cid(), kAxis, &busy);
    if (busy)
        return RC_OK;
    const int32_t distance = LeadingInt32(distanceText);
    const int32_t speed = LeadingInt32(speedText);
    return kind == MoveKind::Absolute
               ? TQ_MotionSetAxisMoveAbs(link.cid(), kAxis, distance, speed, kAccTime, kDecTime)
               : TQ_MotionSetAxisMoveInc(link.cid(), kAxis, distance, speed, kAccTime, kDecTime);
}

} // namespace tqpanel
