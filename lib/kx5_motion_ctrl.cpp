/* Motion layer: axis queries and commands, built only on the exported
   element calls and the platform sleep. Axis a owns the bits
   M 6000 + 100a + k and the words R 1000a + offset. */
#include "kx5_motion_ctrl.h"

#include <stddef.h>
#include <string.h>

#include <atomic>

#include "TQ_PlcLink.h"
#include "AppIntf/src/platform.h"

static_assert(sizeof(_axis_info) == 24, "_axis_info is 24 bytes");
static_assert(offsetof(_axis_info, state) == 0, "state at 0");
static_assert(offsetof(_axis_info, enable) == 1, "enable at 1");
static_assert(offsetof(_axis_info, cmd_done) == 6, "cmd_done at 6");
static_assert(offsetof(_axis_info, reserved) == 7, "reserved at 7");
static_assert(offsetof(_axis_info, position) == 16, "position at 16");
static_assert(offsetof(_axis_info, velocity) == 20, "velocity at 20");

/* Axis numbers below this are accepted; one value for all connections,
   replaced by every successful axis count read (capped). Calls on other
   connections read it while a count read on one connection replaces it:
   atomic, but relaxed, since it orders nothing else. */
static std::atomic<int> m_nAxisMaxCount{AXIS_MAX_COUNT};

/* Pause after a request bit, so that the controller program sees it before
   the caller's next command. */
#define KX5_REQUEST_PAUSE_MS 2

/* Whether stop and direction reverse, which end with a bit write and no
   enable check, pause after it: the Linux build does, the Windows build
   does not. */
#if defined(_WIN32)
#  define KX5_PAUSES_AFTER_BIT_COMMAND 0
#else
#  define KX5_PAUSES_AFTER_BIT_COMMAND 1
#endif

#define KX5_COUNT_OF(array) ((int)(sizeof(array) / sizeof((array)[0])))

static int kx5_axis_valid(int axis)
{
    return axis >= 0 && axis < m_nAxisMaxCount.load(std::memory_order_relaxed);
}

static uint16_t kx5_axis_bit(int axis, int bit)
{
    return (uint16_t)(AXIS_BIT_BASE + AXIS_BIT_STRIDE * axis + bit);
}

static uint16_t kx5_axis_word(int axis, int offset)
{
    return (uint16_t)(AXIS_REG_STRIDE * axis + offset);
}

static int kx5_read_axis_bits(int cid, int axis, uint8_t bits[AXIS_BIT_COUNT])
{
    return TQ_ReadBits_M(cid, kx5_axis_bit(axis, 0), AXIS_BIT_COUNT, bits);
}

/* A 32-bit value of the word block: low word first, two's complement. */
static int kx5_read_axis_value(int cid, int axis, int offset, int32_t *value)
{
    uint16_t words[2] = {0, 0};
    int rc = TQ_ReadWord_R(cid, kx5_axis_word(axis, offset), 2, words);
    if (rc == RC_OK)
        *value = (int32_t)(((uint32_t)words[1] << 16) | words[0]);
    return rc;
}

static int kx5_write_axis_value(int cid, int axis, int offset, uint32_t value)
{
    const uint16_t words[2] = {(uint16_t)(value & 0xFFFFu), (uint16_t)(value >> 16)};
    return TQ_WriteWord_R(cid, kx5_axis_word(axis, offset), 2, words);
}

static int kx5_write_bit(int cid, uint16_t element, uint8_t value)
{
    return TQ_WriteBits_M(cid, element, 1, &value);
}

/* The magnitude of a speed or time, also for INT32_MIN. */
static uint32_t kx5_magnitude(int32_t value)
{
    return value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
}

extern "C" void kx5_axis_state_trans(uint8_t *state, const uint8_t *bits)
{
    if (bits[AXIS_BIT_REQ_MOVE_ABS] || bits[AXIS_BIT_REQ_MOVE_INC] || bits[AXIS_BIT_REQ_MOVE_VEL])
        *state = AXIS_STATE_MOVING;
    else if (bits[AXIS_BIT_REQ_HOME])
        *state = AXIS_STATE_HOMING;
    else if (bits[AXIS_BIT_REQ_JOG_POS] || bits[AXIS_BIT_REQ_JOG_NEG])
        *state = AXIS_STATE_JOGGING;
    else
        *state = AXIS_STATE_IDLE;
}

/* ---- Queries ---------------------------------------------------------- */

extern "C" TQ_API int TQ_MotionGetAxisCount(int cid, uint16_t *count)
{
    uint16_t reported = 0;

    if (count == NULL)
        return RC_ERR_PARAM;
    int rc = TQ_ReadWord_D(cid, AXIS_COUNT_ELEMENT, 1, &reported);
    if (rc != RC_OK)
        return rc;
    *count = reported;
    m_nAxisMaxCount.store(reported > AXIS_MAX_COUNT ? AXIS_MAX_COUNT : reported,
                          std::memory_order_relaxed);
    return RC_OK;
}

/* One flag of the bit block, stored only on success and only when wanted. */
static int kx5_get_axis_flag(int cid, int axis, int bit, uint8_t *flag)
{
    uint8_t bits[AXIS_BIT_COUNT];

    if (!kx5_axis_valid(axis))
        return RC_ERR_AXIS_NO;
    int rc = kx5_read_axis_bits(cid, axis, bits);
    if (rc == RC_OK && flag != NULL)
        *flag = bits[bit];
    return rc;
}

extern "C" TQ_API int TQ_MotionGetAxisState(int cid, int axis, uint8_t *state)
{
    uint8_t bits[AXIS_BIT_COUNT];

    if (!kx5_axis_valid(axis))
        return RC_ERR_AXIS_NO;
    int rc = kx5_read_axis_bits(cid, axis, bits);
    if (rc == RC_OK && state != NULL)
        kx5_axis_state_trans(state, bits);
    return rc;
}

/* clang-format off */
extern "C" TQ_API int TQ_MotionGetAxisEnable(int cid, int axis, uint8_t *enable)
{ return kx5_get_axis_flag(cid, axis, AXIS_BIT_ENABLE, enable); }
extern "C" TQ_API int TQ_MotionGetAxisBusy(int cid, int axis, uint8_t *busy)
{ return kx5_get_axis_flag(cid, axis, AXIS_BIT_BUSY, busy); }
extern "C" TQ_API int TQ_MotionGetAxisLimitPos(int cid, int axis, uint8_t *limit)
{ return kx5_get_axis_flag(cid, axis, AXIS_BIT_LIMIT_POS, limit); }
extern "C" TQ_API int TQ_MotionGetAxisLimitNeg(int cid, int axis, uint8_t *limit)
{ return kx5_get_axis_flag(cid, axis, AXIS_BIT_LIMIT_NEG, limit); }
extern "C" TQ_API int TQ_MotionGetAxisHomeSwitch(int cid, int axis, uint8_t *home)
{ return kx5_get_axis_flag(cid, axis, AXIS_BIT_HOME_SWITCH, home); }
extern "C" TQ_API int TQ_MotionGetAxisCmdDone(int cid, int axis, uint8_t *done)
{ return kx5_get_axis_flag(cid, axis, AXIS_BIT_CMD_DONE, done); }
/* clang-format on */

static int kx5_get_axis_value(int cid, int axis, int offset, int32_t *out)
{
    int32_t value = 0;

    if (!kx5_axis_valid(axis))
        return RC_ERR_AXIS_NO;
    int rc = kx5_read_axis_value(cid, axis, offset, &value);
    if (rc == RC_OK && out != NULL)
        *out = value;
    return rc;
}

/* clang-format off */
extern "C" TQ_API int TQ_MotionGetAxisPosition(int cid, int axis, int32_t *position)
{ return kx5_get_axis_value(cid, axis, AXIS_REG_POSITION, position); }
extern "C" TQ_API int TQ_MotionGetAxisVelocity(int cid, int axis, int32_t *velocity)
{ return kx5_get_axis_value(cid, axis, AXIS_REG_VELOCITY, velocity); }
/* clang-format on */

extern "C" TQ_API int TQ_MotionGetAxisInfo(int cid, int axis, _axis_info *info)
{
    uint8_t bits[AXIS_BIT_COUNT];
    _axis_info record;

    if (!kx5_axis_valid(axis))
        return RC_ERR_AXIS_NO;
    memset(&record, 0, sizeof(record));
    int rc = kx5_read_axis_bits(cid, axis, bits);
    if (rc != RC_OK || info == NULL)
        return rc;
    rc = kx5_read_axis_value(cid, axis, AXIS_REG_POSITION, &record.position);
    if (rc != RC_OK)
        return rc;
    rc = kx5_read_axis_value(cid, axis, AXIS_REG_VELOCITY, &record.velocity);
    if (rc != RC_OK)
        return rc;
    kx5_axis_state_trans(&record.state, bits);
    record.enable = bits[AXIS_BIT_ENABLE];
    record.busy = bits[AXIS_BIT_BUSY];
    record.limit_pos = bits[AXIS_BIT_LIMIT_POS];
    record.limit_neg = bits[AXIS_BIT_LIMIT_NEG];
    record.home_switch = bits[AXIS_BIT_HOME_SWITCH];
    record.cmd_done = bits[AXIS_BIT_CMD_DONE];
    memcpy(info, &record, sizeof(record));
    return RC_OK;
}

/* ---- Commands --------------------------------------------------------- */

/* One parameter of a command: a 32-bit value (two words) or, for the homing
   mode, one word. */
typedef struct _axis_param {
    int offset;
    uint32_t value;
    int words;
} _axis_param;

/* The argument checks of the motion commands, in their order: axis number,
   speed (speed_ok says whether the command's speeds pass), acceleration and
   deceleration time. */
static int kx5_check_command(int axis, int speed_ok, int32_t acc_time, int32_t dec_time)
{
    if (!kx5_axis_valid(axis))
        return RC_ERR_AXIS_NO;
    if (!speed_ok)
        return RC_ERR_AXIS_SPEED;
    if (acc_time <= 0 || dec_time <= 0)
        return RC_ERR_AXIS_ACCDEC;
    return RC_OK;
}

/* The part shared by the motion commands once their arguments have passed:
   the enable check, each parameter as its own write in the given order, the
   request bit last, then the pause. Stops at the first failing write. */
static int kx5_start_command(int cid, int axis, const _axis_param *params, int count,
                             int request_bit)
{
    uint8_t enabled = 0;
    int rc = TQ_MotionGetAxisEnable(cid, axis, &enabled);
    if (rc != RC_OK)
        return rc;
    if (!enabled)
        return RC_ERR_AXIS_DISABLED;

    for (int i = 0; i < count; i++) {
        const _axis_param *param = &params[i];
        if (param->words == 1) {
            const uint16_t word = (uint16_t)param->value;
            rc = TQ_WriteWord_R(cid, kx5_axis_word(axis, param->offset), 1, &word);
        } else {
            rc = kx5_write_axis_value(cid, axis, param->offset, param->value);
        }
        if (rc != RC_OK)
            return rc;
    }
    rc = kx5_write_bit(cid, kx5_axis_bit(axis, request_bit), 1);
    plat_sleepms(KX5_REQUEST_PAUSE_MS);
    return rc;
}

/* Moves to a target or by a distance: both need a positive speed. */
static int kx5_move(int cid, int axis, int32_t target, int32_t speed, int32_t acc_time,
                    int32_t dec_time, int request_bit)
{
    int rc = kx5_check_command(axis, speed > 0, acc_time, dec_time);
    if (rc != RC_OK)
        return rc;
    const _axis_param params[] = {
        {AXIS_REG_TARGET, (uint32_t)target, 2},
        {AXIS_REG_SPEED, (uint32_t)speed, 2},
        {AXIS_REG_ACC_TIME, (uint32_t)acc_time, 2},
        {AXIS_REG_DEC_TIME, (uint32_t)dec_time, 2},
    };
    return kx5_start_command(cid, axis, params, KX5_COUNT_OF(params), request_bit);
}

/* clang-format off */
extern "C" TQ_API int TQ_MotionSetAxisMoveAbs(int cid, int axis, int32_t position, int32_t speed,
                                              int32_t acc_time, int32_t dec_time)
{ return kx5_move(cid, axis, position, speed, acc_time, dec_time, AXIS_BIT_REQ_MOVE_ABS); }

extern "C" TQ_API int TQ_MotionSetAxisMoveInc(int cid, int axis, int32_t distance, int32_t speed,
                                              int32_t acc_time, int32_t dec_time)
{ return kx5_move(cid, axis, distance, speed, acc_time, dec_time, AXIS_BIT_REQ_MOVE_INC); }
/* clang-format on */

extern "C" TQ_API int TQ_MotionSetAxisMoveVel(int cid, int axis, int32_t speed, int32_t acc_time,
                                              int32_t dec_time)
{
    int rc = kx5_check_command(axis, speed != 0, acc_time, dec_time);
    if (rc != RC_OK)
        return rc;
    const _axis_param params[] = {
        {AXIS_REG_SPEED, (uint32_t)speed, 2},
        {AXIS_REG_ACC_TIME, (uint32_t)acc_time, 2},
        {AXIS_REG_DEC_TIME, (uint32_t)dec_time, 2},
    };
    return kx5_start_command(cid, axis, params, KX5_COUNT_OF(params), AXIS_BIT_REQ_MOVE_VEL);
}

extern "C" TQ_API int TQ_MotionSetAxisHome(int cid, int axis, int32_t mode, int32_t home_speed,
                                           int32_t creep_speed, int32_t acc_time, int32_t dec_time,
                                           int32_t offset)
{
    int rc = kx5_check_command(axis, home_speed > 0 && creep_speed > 0, acc_time, dec_time);
    if (rc != RC_OK)
        return rc;
    const _axis_param params[] = {
        {AXIS_REG_HOME_MODE, (uint32_t)mode & 0xFFFFu, 1},
        {AXIS_REG_HOME_SPEED, (uint32_t)home_speed, 2},
        {AXIS_REG_HOME_CREEP, (uint32_t)creep_speed, 2},
        {AXIS_REG_ACC_TIME, (uint32_t)acc_time, 2},
        {AXIS_REG_DEC_TIME, (uint32_t)dec_time, 2},
        {AXIS_REG_HOME_OFFSET, (uint32_t)offset, 2},
    };
    return kx5_start_command(cid, axis, params, KX5_COUNT_OF(params), AXIS_BIT_REQ_HOME);
}

extern "C" TQ_API int TQ_MotionSetAxisJogging(int cid, int axis, int32_t speed, int32_t acc_time,
                                              int32_t dec_time)
{
    int rc = kx5_check_command(axis, speed != 0, acc_time, dec_time);
    if (rc != RC_OK)
        return rc;
    const _axis_param params[] = {
        {AXIS_REG_JOG_SPEED, kx5_magnitude(speed), 2},
        {AXIS_REG_ACC_TIME, (uint32_t)acc_time, 2},
        {AXIS_REG_DEC_TIME, (uint32_t)dec_time, 2},
    };
    return kx5_start_command(cid, axis, params, KX5_COUNT_OF(params),
                             speed > 0 ? AXIS_BIT_REQ_JOG_POS : AXIS_BIT_REQ_JOG_NEG);
}

extern "C" TQ_API int TQ_MotionSetAxisEnable(int cid, int axis, uint8_t enable)
{
    if (!kx5_axis_valid(axis))
        return RC_ERR_AXIS_NO;
    int rc = kx5_write_bit(cid, kx5_axis_bit(axis, AXIS_BIT_ENABLE), enable);
    plat_sleepms(KX5_REQUEST_PAUSE_MS);
    return rc;
}

extern "C" TQ_API int TQ_MotionSetAxisPosition(int cid, int axis, int32_t position)
{
    if (!kx5_axis_valid(axis))
        return RC_ERR_AXIS_NO;
    return kx5_write_axis_value(cid, axis, AXIS_REG_SET_POSITION, (uint32_t)position);
}

/* The pause after stop and direction reverse: on some systems only. */
static void kx5_pause_after_bit_write(void)
{
    if (KX5_PAUSES_AFTER_BIT_COMMAND)
        plat_sleepms(KX5_REQUEST_PAUSE_MS);
}

extern "C" TQ_API int TQ_MotionSetAxisStop(int cid, int axis)
{
    static const uint8_t cleared[AXIS_BIT_REQ_JOG_NEG - AXIS_BIT_REQ_MOVE_ABS + 1] = {0};

    if (!kx5_axis_valid(axis))
        return RC_ERR_AXIS_NO;
    int rc =
        TQ_WriteBits_M(cid, kx5_axis_bit(axis, AXIS_BIT_REQ_MOVE_ABS), sizeof(cleared), cleared);
    kx5_pause_after_bit_write();
    return rc;
}

extern "C" TQ_API int TQ_MotionSetAxisDirReverse(int cid, int axis, uint8_t reverse)
{
    if (!kx5_axis_valid(axis))
        return RC_ERR_AXIS_NO;
    int rc = kx5_write_bit(cid, (uint16_t)(AXIS_DIR_REVERSE_BASE + axis), reverse);
    kx5_pause_after_bit_write();
    return rc;
}
