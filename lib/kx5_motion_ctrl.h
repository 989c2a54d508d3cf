/* Motion layer internals: the axis count and the state decoding. */
#ifndef TQ_KX5_MOTION_CTRL_H
#define TQ_KX5_MOTION_CTRL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Store in *state the axis state decoded from the 16 bytes of an axis's bit
   block: a move (bits 10-12) outranks homing (13), homing outranks jogging
   (14, 15); no request bit is idle. */
void kx5_axis_state_trans(uint8_t *state, const uint8_t *bits);

#ifdef __cplusplus
}
#endif

#endif /* TQ_KX5_MOTION_CTRL_H */
