/*
 * Runs the motion test page's logic without its dialog: it limits the axis count to the page's
 * rows, polls axis records and turns a list choice into a library call. ReadMotionFields parses
 * the text fields and ExecuteMotionCommand passes on those the chosen command needs.
 * RefreshAxisInfo calls back only for records that changed, and FormatAxisInfo makes the texts for
 * one record. The record cache and the direction flags are the only state kept between calls.
 */
#include "motion_page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decimal_text.h"

namespace korvex
{

// The row index is the command number that ExecuteMotionCommand switches on, so rows and cases
// must be reordered together.
const MotionMode g_motionModes[kMotionModeCount] = {
    {u8"轴使能", false, false, false, nullptr},
    {u8"绝对定位", true, true, false, u8"运动位置"},
    {u8"相对定位", true, true, false, u8"运动位置"},
    {u8"速度模式", false, true, false, nullptr},
    {u8"负限位回零", true, true, true, u8"零位慢速"},
    {u8"正限位回零", true, true, true, u8"零位慢速"},
    {u8"负限位+零点回零", true, true, true, u8"零位慢速"},
    {u8"正限位+零点回零", true, true, true, u8"零位慢速"},
    {u8"当前位置为零位", false, false, true, nullptr},
    {u8"正向点动", false, true, false, nullptr},
    {u8"负向点动", false, true, false, nullptr},
    {u8"方向信号取反", false, false, false, nullptr},
    {u8"设置当前位置", true, false, false, u8"设置位置"},
};

const char *const kAxisStateTexts[4] = {u8"空闲", u8"运动模式", u8"回零模式", u8"点动模式"};
const char kDirReverseRefused[] = u8"方向信号取反操作只能在轴0~轴3之间进行!";

_axis_info g_axisInfoCache[kPageAxes];
int g_dirReverse[kReversibleAxes];

std::string AxisCountText(uint16_t count)
{
    return std::to_string(count);
}

int PageAxisCount(uint16_t count)
{
    // A reported count of 40 still shows as "40" through AxisCountText, but the page works with 12
    // axes.
    return count < kPageAxes ? count : kPageAxes;
}

std::string AxisListItem(int axis)
{
    // Any int fits: 3 bytes for the character, up to 11 for the number and the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), u8"轴%02d", axis);
    return text;
}

unsigned PeriodicInterval(const LinkState &link)
{
    return link.commConfig.type == COMM_TYPE_RTU ? 200 : 100;
}

int RefreshAxisInfo(const LinkState &link, int axisCount,
                    const std::function<void(int, const _axis_info &)> &changed)
{
    if (axisCount > kPageAxes)
        axisCount = kPageAxes;
    for (int axis = 0; axis < axisCount; ++axis) {
        _axis_info info;
        // Bytes the read leaves unset then compare equal to the cache, which starts zero-filled.
        std::memset(&info, 0, sizeof(info));
        int result = TQ_MotionGetAxisInfo(link.nCid, axis, &info);
        // Axes read before the failure have already been reported and cached; later ones wait for
        // the next refresh.
        if (result != RC_OK)
            return result;
        if (std::memcmp(&info, &g_axisInfoCache[axis], sizeof(info)) != 0) {
            // The cache is updated after the callback, so during the call it still holds the
            // previous record.
            changed(axis, info);
            g_axisInfoCache[axis] = info;
        }
    }
    return RC_OK;
}

AxisInfoTexts FormatAxisInfo(const _axis_info &info)
{
    auto onOff = [](uint8_t flag) { return std::string(flag ? "ON" : "OFF"); };
    AxisInfoTexts texts;
    texts.position = std::to_string(info.position);
    texts.velocity = std::to_string(info.velocity);
    // A state of 4 or more gets an empty text instead of an index past the table.
    texts.state = info.state < 4 ? kAxisStateTexts[info.state] : "";
    texts.enable = onOff(info.enable);
    texts.busy = onOff(info.busy);
    texts.cmdDone = onOff(info.cmd_done);
    texts.homeSwitch = onOff(info.home_switch);
    texts.limitPos = onOff(info.limit_pos);
    texts.limitNeg = onOff(info.limit_neg);
    return texts;
}

MotionFields ReadMotionFields(const std::string &position, const std::string &speed,
                              const std::string &acc, const std::string &dec,
                              const std::string &offset)
{
    return {ReadDecimal(position), ReadDecimal(speed), ReadDecimal(acc), ReadDecimal(dec),
            ReadDecimal(offset)};
}

namespace
{

// Homing modes of list indexes 4..8.
const int32_t kHomeModes[5] = {1, 2, 11, 7, 135};

// Negation in 32 bits: the most negative value stays as it is.
int32_t Negated(int32_t value)
{
    // The subtraction is unsigned because negating INT32_MIN as a signed value is undefined.
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

int32_t Magnitude(int32_t value)
{
    return value < 0 ? Negated(value) : value;
}

CommandOutcome Called(int result)
{
    CommandOutcome outcome;
    outcome.called = true;
    outcome.result = result;
    return outcome;
}

} // namespace

CommandOutcome ExecuteMotionCommand(const LinkState &link, int axis, int axisCount, int command,
                                    const MotionFields &f)
{
    // Covers an empty selection (-1) too; the outcome then has neither a call nor a message.
    if (axis < 0 || axis >= axisCount || axis >= kPageAxes)
        return CommandOutcome();
    int cid = link.nCid;
    switch (command) {
    case 0:
        return Called(TQ_MotionSetAxisEnable(cid, axis, 1));
    case 1:
        return Called(TQ_MotionSetAxisMoveAbs(cid, axis, f.position, f.speed, f.acc, f.dec));
    case 2:
        return Called(TQ_MotionSetAxisMoveInc(cid, axis, f.position, f.speed, f.acc, f.dec));
    case 3:
        return Called(TQ_MotionSetAxisMoveVel(cid, axis, f.speed, f.acc, f.dec));
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        // The list index picks the mode: command 5 gives kHomeModes[1] = 2. The position field
        // goes in after the speed because rows 4..7 relabel it as the slow speed.
        return Called(TQ_MotionSetAxisHome(cid, axis, kHomeModes[command - 4], f.speed, f.position,
                                           f.acc, f.dec, f.offset));
    case 9:
        // The sign typed in the speed field is dropped: 500 and -500 both jog forward here and
        // backward in the next case.
        return Called(TQ_MotionSetAxisJogging(cid, axis, Magnitude(f.speed), f.acc, f.dec));
    case 10:
        return Called(
            TQ_MotionSetAxisJogging(cid, axis, Negated(Magnitude(f.speed)), f.acc, f.dec));
    case 11: {
        if (axis >= kReversibleAxes) {
            CommandOutcome outcome;
            outcome.message = kDirReverseRefused;
            return outcome;
        }
        uint8_t reverse = g_dirReverse[axis] == 0 ? 1 : 0;
        int result = TQ_MotionSetAxisDirReverse(cid, axis, reverse);
        // The flag flips only after the call succeeds, so repeating a failed command sends the
        // same value again.
        if (result == RC_OK)
            g_dirReverse[axis] = reverse;
        return Called(result);
    }
    case 12:
        return Called(TQ_MotionSetAxisPosition(cid, axis, f.position));
    default:
        return CommandOutcome();
    }
}

CommandOutcome StopAxis(const LinkState &link, int axis, int axisCount)
{
    if (axis < 0 || axis >= axisCount || axis >= kPageAxes)
        return CommandOutcome();
    return Called(TQ_MotionSetAxisStop(link.nCid, axis));
}

} // namespace korvex
