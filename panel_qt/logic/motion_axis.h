// Axis 0 as a motion dialog drives it, without the dialog: the position and
// velocity of the last refresh, the enable the dialog last set, and the
// commands of its buttons. Every command names the link's id as it stands,
// connected or not, so that without a connection the library's code comes
// back.
#ifndef TQ_PANEL_MOTION_AXIS_H
#define TQ_PANEL_MOTION_AXIS_H

#include <cstdint>
#include <functional>
#include <string>

#include "panel_link.h"

namespace tqpanel
{

struct AxisReading {
    int32_t position = 0;
    int32_t velocity = 0;
};

enum class JogDirection { Positive, Negative };
enum class MoveKind { Relative, Absolute };

class MotionAxis
{
public:
    static constexpr int kAxis = 0;
    static constexpr int32_t kJogSpeed = 100;
    static constexpr int32_t kAccTime = 100;
    static constexpr int32_t kDecTime = 100;

    // The last reading a refresh took; zero before the first.
    const AxisReading &reading() const { return m_reading; }
    // The enable as the dialog last switched it; off at first, whatever the
    // axis's real state.
    bool enabled() const { return m_enabled; }

    // The periodic read, while connected: the position, then the velocity;
    // when both succeed they become the reading and show(reading) follows.
    // Returns the failing read's code, else RC_OK, also when not connected
    // and nothing is read.
    int Refresh(const PanelLink &link, const std::function<void(const AxisReading &)> &show);

    // Reads the controller's enable bit and writes its negation; the choice
    // follows that bit, not enabled(), which takes the new state once the
    // write succeeded. Returns the failing call's code, else RC_OK.
    int ToggleEnable(const PanelLink &link);

    // Jog + or Jog - pressed: a jog at kJogSpeed in that direction.
    int StartJog(const PanelLink &link, JogDirection direction) const;
    // Either jog button released: the stop that clears every request bit.
    int Stop(const PanelLink &link) const;

    // MoveRel or MoveAbs: nothing while the axis reports busy (a failed busy
    // query counts as not busy and is not reported); else a move over, or
    // to, the leading number of distanceText at that of speedText. Returns
    // the move's code, else RC_OK.
    int StartMove(const PanelLink &link, MoveKind kind, const std::string &distanceText,
                  const std::string &speedText) const;

private:
    AxisReading m_reading;
    bool m_enabled = false;
};

} // namespace tqpanel

#endif // TQ_PANEL_MOTION_AXIS_H
