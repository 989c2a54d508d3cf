// Axis commands against the simulator: the exact requests each command
// sends and the pauses between them, the order of the argument checks, the
// enable check, and where a failing write ends a command.
#include <functional>
#include <string>
#include <vector>

#include "motion_trace.h"

namespace tqtest
{
namespace
{

using Command = std::function<int(int cid, int axis)>;

// The requests a motion command sends after its enable check passed: each
// parameter as its own write, the request bit last, then the pause.
MotionLog MotionCommandWire(int axis, std::vector<MotionEvent> params, int request_bit)
{
    // Every motion command is expected to open with one read of the axis's bits, because the
    // enable check looks at them before anything is written.
    MotionLog log{AxisBitRead(axis)};
    log.insert(log.end(), params.begin(), params.end());
    // The request bit goes out as a coil write of its own, after the parameters, so the axis is
    // not asked to move on values that are still being written. Only this bit is expected; nothing
    // in the list clears it again.
    log.push_back(WriteCoils(AxisCoil(axis, request_bit), {1}));
    log.push_back(Pause(2));
    return log;
}

// Expected write of one 32-bit parameter as two registers in a single request, low word first. For
// example, 5000 gives {5000, 0} and -7 gives {65529, 65535}. The home mode does not fit this
// helper, since it takes a single register.
MotionEvent Param(int axis, int offset, int32_t value)
{
    return WriteRegisters(AxisRegister(axis, offset), Words(value));
}

// One command call paired with the traffic it must cause. Both functions receive the same axis
// number, so one entry can be checked on several axes.
struct SequenceCase {
    const char *name;
    bool needs_enable; // the others run on an axis that is switched off
    // Holds the command with fixed arguments; the connection and axis are filled in by the test.
    Command call;
    // Builds the complete expected log for the axis. It is compared for equality, so an extra
    // read, a missing pause or a swapped pair of writes fails the test.
    std::function<MotionLog(int axis)> wire;
};

// The table is built on the first call and shared afterwards. Values that are negative or need
// more than 16 bits are mostly spelled out as register words instead of going through Param(), so
// that word order and sign are also checked against plain numbers.
const std::vector<SequenceCase> &SequenceCases()
{
    static const std::vector<SequenceCase> cases = {
        {"move abs", true,
         [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 123456, 5000, 100, 200); },
         [](int a) {
             // 123456 is 1 * 65536 + 57920, so the low word 57920 comes first and the high word 1
             // second. The order of the writes is target, speed, acceleration, deceleration.
             return MotionCommandWire(a,
                                      {WriteRegisters(AxisRegister(a, kTargetWord), {57920, 1}),
                                       Param(a, kSpeedWord, 5000), Param(a, kAccTimeWord, 100),
                                       Param(a, kDecTimeWord, 200)},
                                      kReqAbsolute);
         }},
        {"move abs to a negative target", true,
         [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, -2, 1, 1, 1); },
         [](int a) {
             // -2 travels in two's complement as 0xFFFFFFFE, which is {65534, 65535}. A negative
             // target is a valid position, while the speed and times here sit at 1, the lowest
             // values the checks let through.
             return MotionCommandWire(a,
                                      {WriteRegisters(AxisRegister(a, kTargetWord), {65534, 65535}),
                                       Param(a, kSpeedWord, 1), Param(a, kAccTimeWord, 1),
                                       Param(a, kDecTimeWord, 1)},
                                      kReqAbsolute);
         }},
        {"move abs with the largest values", true,
         [](int c, int a) {
             return TQ_MotionSetAxisMoveAbs(c, a, INT32_MIN, INT32_MAX, 70000, INT32_MAX);
         },
         [](int a) {
             // Nothing is clamped at the ends of the range: INT32_MIN is 0x80000000 and gives {0,
             // 32768}, INT32_MAX gives {65535, 32767}, and an acceleration time of 70000 keeps its
             // high word as {4464, 1}.
             return MotionCommandWire(
                 a,
                 {WriteRegisters(AxisRegister(a, kTargetWord), {0, 32768}),
                  WriteRegisters(AxisRegister(a, kSpeedWord), {65535, 32767}),
                  WriteRegisters(AxisRegister(a, kAccTimeWord), {4464, 1}),
                  WriteRegisters(AxisRegister(a, kDecTimeWord), {65535, 32767})},
                 kReqAbsolute);
         }},
        {"move inc by a negative distance", true,
         [](int c, int a) { return TQ_MotionSetAxisMoveInc(c, a, -70000, 300, 50, 60); },
         [](int a) {
             // A relative move puts its distance into the same target registers as an absolute
             // move; only the request bit tells the two apart. -70000 is 0xFFFEEE90, hence {61072,
             // 65534}.
             return MotionCommandWire(a,
                                      {WriteRegisters(AxisRegister(a, kTargetWord), {61072, 65534}),
                                       Param(a, kSpeedWord, 300), Param(a, kAccTimeWord, 50),
                                       Param(a, kDecTimeWord, 60)},
                                      kReqRelative);
         }},
        {"move vel backwards", true,
         [](int c, int a) { return TQ_MotionSetAxisMoveVel(c, a, -500, 100, 150); },
         [](int a) {
             // A velocity move has no target write, and its direction is carried by the sign of
             // the speed: -500 is sent as {65036, 65535}. This differs from jogging, where the
             // sign selects the request bit.
             return MotionCommandWire(a,
                                      {WriteRegisters(AxisRegister(a, kSpeedWord), {65036, 65535}),
                                       Param(a, kAccTimeWord, 100), Param(a, kDecTimeWord, 150)},
                                      kReqVelocity);
         }},
        {"move vel forwards", true,
         [](int c, int a) { return TQ_MotionSetAxisMoveVel(c, a, 500, 100, 150); },
         [](int a) {
             // The same request bit as for the backwards case, since only the speed words change
             // with the direction.
             return MotionCommandWire(a,
                                      {Param(a, kSpeedWord, 500), Param(a, kAccTimeWord, 100),
                                       Param(a, kDecTimeWord, 150)},
                                      kReqVelocity);
         }},
        {"home", true,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 70000, 1000, 50, 100, 200, -1234); },
         [](int a) {
             // The mode is cut to the low 16 bits of its argument and written to one register:
             // 70000 - 65536 = 4464. The offset keeps both words, so -1234 becomes {64302, 65535}.
             // It is written last of the parameters, after the two times.
             return MotionCommandWire(
                 a,
                 {WriteRegisters(AxisRegister(a, kHomeModeWord), {4464}),
                  Param(a, kHomeSpeedWord, 1000), Param(a, kHomeCreepWord, 50),
                  Param(a, kAccTimeWord, 100), Param(a, kDecTimeWord, 200),
                  WriteRegisters(AxisRegister(a, kHomeOffsetWord), {64302, 65535})},
                 kReqHoming);
         }},
        {"home, negative mode", true,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, -1, 1, 1, 1, 1, 65536); },
         [](int a) {
             // Mode -1 keeps its low 16 bits, 65535, and is not refused. The offset 65536 has an
             // empty low word, {0, 1}, which would show swapped words at once.
             return MotionCommandWire(a,
                                      {WriteRegisters(AxisRegister(a, kHomeModeWord), {65535}),
                                       Param(a, kHomeSpeedWord, 1), Param(a, kHomeCreepWord, 1),
                                       Param(a, kAccTimeWord, 1), Param(a, kDecTimeWord, 1),
                                       WriteRegisters(AxisRegister(a, kHomeOffsetWord), {0, 1})},
                                      kReqHoming);
         }},
        {"jog backwards", true,
         [](int c, int a) { return TQ_MotionSetAxisJogging(c, a, -100, 100, 100); },
         [](int a) {
             // Jogging sends the magnitude of the speed and puts the direction into the request
             // bit: -100 is written as 100 and raises kReqJogNeg.
             return MotionCommandWire(a,
                                      {Param(a, kJogSpeedWord, 100), Param(a, kAccTimeWord, 100),
                                       Param(a, kDecTimeWord, 100)},
                                      kReqJogNeg);
         }},
        {"jog forwards", true,
         [](int c, int a) { return TQ_MotionSetAxisJogging(c, a, 100, 30, 40); },
         [](int a) {
             // The positive counterpart writes the same speed words as -100 does, but raises
             // kReqJogPos.
             return MotionCommandWire(a,
                                      {Param(a, kJogSpeedWord, 100), Param(a, kAccTimeWord, 30),
                                       Param(a, kDecTimeWord, 40)},
                                      kReqJogPos);
         }},
        {"jog at the lowest speed", true,
         [](int c, int a) { return TQ_MotionSetAxisJogging(c, a, INT32_MIN, 1, 1); },
         [](int a) {
             // The magnitude of INT32_MIN does not fit an int32_t. The words expected are those of
             // 2147483648 unsigned, {0, 32768}, so the command must form the magnitude without
             // signed overflow.
             return MotionCommandWire(a,
                                      {WriteRegisters(AxisRegister(a, kJogSpeedWord), {0, 32768}),
                                       Param(a, kAccTimeWord, 1), Param(a, kDecTimeWord, 1)},
                                      kReqJogNeg);
         }},
        {"enable 2", false, [](int c, int a) { return TQ_MotionSetAxisEnable(c, a, 2); },
         [](int a) {
             // Any nonzero argument has to reach the wire as coil value 1, shown here with 2.
             // There is no enable read first: this call has to work on an axis that is off.
             return MotionLog{WriteCoils(AxisCoil(a, kEnable), {1}), Pause(2)};
         }},
        {"enable 0", false, [](int c, int a) { return TQ_MotionSetAxisEnable(c, a, 0); },
         [](int a) {
             // Switching off makes the same single write and pause as switching on, with the coil
             // value 0.
             return MotionLog{WriteCoils(AxisCoil(a, kEnable), {0}), Pause(2)};
         }},
        {"position preset", false, [](int c, int a) { return TQ_MotionSetAxisPosition(c, a, -5); },
         [](int a) {
             // The preset is one register write with neither an enable read before it nor a pause
             // after it. -5 splits into {65531, 65535}.
             return MotionLog{WriteRegisters(AxisRegister(a, kPresetWord), {65531, 65535})};
         }},
        {"stop", false, [](int c, int a) { return TQ_MotionSetAxisStop(c, a); },
         [](int a) {
             // Stop clears the six request bits with a single write that starts at kReqAbsolute,
             // so no moment exists on the wire where only some of them are cleared.
             return StopOrReverseWire(WriteCoils(AxisCoil(a, kReqAbsolute), {0, 0, 0, 0, 0, 0}));
         }},
        {"direction reverse 255", false,
         [](int c, int a) { return TQ_MotionSetAxisDirReverse(c, a, 255); },
         [](int a) { return StopOrReverseWire(WriteCoils(ReverseCoil(a), {1})); }},
        {"direction reverse 0", false,
         [](int c, int a) { return TQ_MotionSetAxisDirReverse(c, a, 0); },
         [](int a) { return StopOrReverseWire(WriteCoils(ReverseCoil(a), {0})); }},
    };
    return cases;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own and runs the
// simulator without the exception or close options used by the classes further down.
class MotionCommand : public MotionSim
{
};

// Axis 1 is run by the simulator's axis program, axes 7 and 11 are not;
// the wire is the same, the last axis's block included.
TEST_F(MotionCommand, EachCommandSendsItsRequestsInOrderWithThePauseWhereItBelongs)
{
    // Axis 11 is the highest valid number, as 12 is refused in the argument checks below. A wrong
    // stride between axis blocks would show on 7 and 11 even if axis 1 came out right.
    for (int axis : {1, 7, 11}) {
        for (const SequenceCase &c : SequenceCases()) {
            SCOPED_TRACE(std::string(c.name) + " on axis " + std::to_string(axis));
            // Set anew for each case, because the enable cases in the table change the bit
            // themselves and would otherwise decide how the next case runs.
            SetEnableBit(axis, c.needs_enable);
            EXPECT_EQ(c.call(cid_, axis), RC_OK);
            // Log() must yield only what came since it was last called, or the events of earlier
            // cases would spoil the comparison.
            EXPECT_EQ(Log(), c.wire(axis));
        }
    }
}

// Stop clears exactly the six request bits and nothing around them.
TEST_F(MotionCommand, StopClearsTheSixRequestBitsAndLeavesTheOthers)
{
    const int axis = 8;
    // Every coil of the block starts at 1, so a coil that stop clears by mistake can be told from
    // one that was off anyway.
    std::vector<int> all;
    for (int k = 0; k < kAxisBlockCoils; k++)
        all.push_back(k);
    SetAxisBits(axis, all);
    // Two more coils behind the block are set as well, to catch a write that runs past bit 15.
    uint8_t around[2] = {1, 1};
    ASSERT_EQ(TQ_WriteBits_M(cid_, AxisCoil(axis, 16), 2, around), RC_OK);
    // Discards the traffic of the setup; the result is not needed here.
    Log();

    ASSERT_EQ(TQ_MotionSetAxisStop(cid_, axis), RC_OK);
    // Starting from zeros means that a coil the read did not deliver fails the check for 1.
    uint8_t bits[18] = {};
    ASSERT_EQ(TQ_ReadBits_M(cid_, AxisCoil(axis, 0), 18, bits), RC_OK);
    // Bits 10 to 15 must be 0, while 0 to 9 and 16 to 17 must still be 1. A write starting one
    // coil early would clear bit 9, and one that is a coil too long would clear bit 16.
    for (int k = 0; k < 18; k++)
        EXPECT_EQ(bits[k], k >= 10 && k <= 15 ? 0 : 1) << "bit " << k;
}

// One call with at least one bad argument and the code it must return. Entries about the axis
// number ignore the axis they are given and pass their own.
struct RefusalCase {
    const char *name;
    int code;
    Command call;
};

// The argument checks in their order: axis number, speed, acceleration,
// deceleration. All of them come before the enable check, so the axis is
// switched off here and still nothing is read.
const std::vector<RefusalCase> &RefusalCases()
{
    // Cases with several bad arguments fix the order of the checks: axis 12 with speed 0 must
    // report the axis, speed 0 with acceleration 0 the speed. The axis is tried on both sides of
    // the range, -1 and 12. For velocity moves and jogging only speed 0 is refused, so their
    // acceleration cases can use a negative speed. Homing reports a bad creep speed with the speed
    // code, ahead of the times.
    static const std::vector<RefusalCase> cases = {
        {"abs: axis 12 with speed 0", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisMoveAbs(c, 12, 0, 0, 0, 0); }},
        {"abs: axis -1", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisMoveAbs(c, -1, 0, 10, 10, 10); }},
        {"abs: speed 0", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 0, 0, 10, 10); }},
        {"abs: speed -10", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 0, -10, 10, 10); }},
        {"abs: speed 0 before acc 0", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 0, 0, 0, 0); }},
        {"abs: acc 0", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 0, 10, 0, 10); }},
        {"abs: dec -5", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 0, 10, 10, -5); }},
        {"abs: acc INT32_MIN", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 0, 10, INT32_MIN, 10); }},
        {"inc: axis 12", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisMoveInc(c, 12, 0, 10, 10, 10); }},
        {"inc: speed 0", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisMoveInc(c, a, 5, 0, 10, 10); }},
        {"inc: speed INT32_MIN", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisMoveInc(c, a, 5, INT32_MIN, 10, 10); }},
        {"inc: acc -1", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisMoveInc(c, a, 5, 10, -1, 10); }},
        {"inc: dec 0", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisMoveInc(c, a, 5, 10, 10, 0); }},
        {"vel: axis -1", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisMoveVel(c, -1, 10, 10, 10); }},
        {"vel: speed 0", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisMoveVel(c, a, 0, 0, 0); }},
        {"vel: acc 0", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisMoveVel(c, a, -10, 0, 10); }},
        {"vel: dec -1", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisMoveVel(c, a, -10, 10, -1); }},
        {"home: axis 12", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisHome(c, 12, 1, 0, 0, 0, 0, 0); }},
        {"home: home speed 0", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, 0, 10, 10, 10, 0); }},
        {"home: home speed -1", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, -1, 10, 10, 10, 0); }},
        {"home: creep 0 with a valid home speed", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, 10, 0, 10, 10, 0); }},
        {"home: creep 0 before acc 0", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, 10, 0, 0, 0, 0); }},
        {"home: acc 0", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, 10, 10, 0, 10, 0); }},
        {"home: dec -5", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, 10, 10, 10, -5, 0); }},
        {"jog: axis 12", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisJogging(c, 12, 100, 100, 100); }},
        {"jog: speed 0", RC_ERR_AXIS_SPEED,
         [](int c, int a) { return TQ_MotionSetAxisJogging(c, a, 0, 100, 100); }},
        {"jog: acc 0", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisJogging(c, a, -100, 0, 100); }},
        {"jog: dec 0", RC_ERR_AXIS_ACCDEC,
         [](int c, int a) { return TQ_MotionSetAxisJogging(c, a, 100, 100, 0); }},
        {"enable: axis 12", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisEnable(c, 12, 1); }},
        {"enable: axis -1", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisEnable(c, -1, 1); }},
        {"position: axis 12", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisPosition(c, 12, 0); }},
        {"position: axis -1", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisPosition(c, -1, 0); }},
        {"stop: axis 12", RC_ERR_AXIS_NO, [](int c, int) { return TQ_MotionSetAxisStop(c, 12); }},
        {"stop: axis -1", RC_ERR_AXIS_NO, [](int c, int) { return TQ_MotionSetAxisStop(c, -1); }},
        {"reverse: axis 12", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisDirReverse(c, 12, 1); }},
        {"reverse: axis INT32_MIN", RC_ERR_AXIS_NO,
         [](int c, int) { return TQ_MotionSetAxisDirReverse(c, INT32_MIN, 1); }},
    };
    return cases;
}

TEST_F(MotionCommand, ARefusedArgumentSendsNothingAndTheFirstFailingCheckWins)
{
    const int axis = 2;
    // If the enable check ran before an argument check, the result would be RC_ERR_AXIS_DISABLED
    // and the log would hold a read.
    SetEnableBit(axis, false);
    for (const RefusalCase &c : RefusalCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(cid_, axis), c.code);
        EXPECT_EQ(Log(), MotionLog{});
    }
}

// The five motion commands with valid arguments.
const std::vector<std::pair<const char *, Command>> &MotionCommands()
{
    // The arguments pass every argument check, so the outcome in the tests below depends on the
    // enable read alone.
    static const std::vector<std::pair<const char *, Command>> commands = {
        {"move abs", [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 100, 10, 10, 10); }},
        {"move inc", [](int c, int a) { return TQ_MotionSetAxisMoveInc(c, a, 100, 10, 10, 10); }},
        {"move vel", [](int c, int a) { return TQ_MotionSetAxisMoveVel(c, a, -10, 10, 10); }},
        {"home",
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, kHomeHere, 10, 5, 10, 10, 0); }},
        {"jog", [](int c, int a) { return TQ_MotionSetAxisJogging(c, a, 10, 10, 10); }},
    };
    return commands;
}

TEST_F(MotionCommand, AMotionCommandOnASwitchedOffAxisStopsAfterTheEnableRead)
{
    const int axis = 10;
    // Every bit on but the enable bit: only bit 0 counts.
    std::vector<int> others;
    // Starts at 1 to leave out the enable bit. A check that tested the whole block for nonzero
    // would take this axis for enabled.
    for (int k = 1; k < kAxisBlockCoils; k++)
        others.push_back(k);
    SetAxisBits(axis, others);
    // One setup serves all the commands, since none of them may write anything and so the bits
    // stay as they are.
    for (const auto &command : MotionCommands()) {
        SCOPED_TRACE(command.first);
        EXPECT_EQ(command.second(cid_, axis), RC_ERR_AXIS_DISABLED);
        // The read is the whole exchange: no parameter is written and no pause is made when the
        // axis is off.
        EXPECT_EQ(Log(), MotionLog{AxisBitRead(axis)});
    }
}

// A simulator that answers exceptions for single registers and coils, so
// that one write of a command fails:
//   axis 0: target (406)   axis 1: speed (404)    axis 2: acc time (112)
//   axis 3: dec time (128) axis 4: home mode (300) axis 5: home speed (304)
//   axis 6: creep (306)    axis 7: home offset (302) axis 8: jog speed (176)
//   axis 9: the bit block (code 4), the position preset (20), the reverse bit
//   axis 10: the enable bit (code 3)   axis 11: request bit 12 (code 4)
// A coil range inside a bit block also fails the block's read, so a
// motion command's request bit cannot fail this way; see the dropped
// connection below.
class MotionCommandFailure : public MotionSim
{
protected:
    // Each option names one address range, with an optional code after a colon; the tests expect
    // code 2 where none is given. For a 32-bit parameter only the first of its two registers is
    // listed, which is enough to fail the write that covers both. Each of the axes 0 to 8 has just
    // one bad parameter, so the writes before it on the same axis succeed.
    MotionCommandFailure()
        : MotionSim({"--exception", Reg(0, kTargetWord),
                     "--exception", Reg(1, kSpeedWord),
                     "--exception", Reg(2, kAccTimeWord),
                     "--exception", Reg(3, kDecTimeWord),
                     "--exception", Reg(4, kHomeModeWord),
                     "--exception", Reg(5, kHomeSpeedWord),
                     "--exception", Reg(6, kHomeCreepWord),
                     "--exception", Reg(7, kHomeOffsetWord),
                     "--exception", Reg(8, kJogSpeedWord),
                     "--exception", Range(AxisCoil(9, 0), AxisCoil(9, 15)) + ":4",
                     "--exception", Reg(9, kPresetWord),
                     "--exception", Range(ReverseCoil(9), ReverseCoil(9)),
                     "--exception", Range(AxisCoil(10, 0), AxisCoil(10, 0)) + ":3",
                     "--exception", Range(AxisCoil(11, 12), AxisCoil(11, 12)) + ":4"})
    {
    }
    // Formats an address range for the option, both ends included: 4 and 15 give "4-15", and a
    // single address is written as "7-7".
    static std::string Range(int first, int last)
    {
        return std::to_string(first) + "-" + std::to_string(last);
    }
    // The range for a single register, given by axis and offset.
    static std::string Reg(int axis, int offset)
    {
        return Range(AxisRegister(axis, offset), AxisRegister(axis, offset));
    }

    // Leaves out axes 9 and 10, whose enable coils lie in ranges that answer with an exception, so
    // setting them would fail. On axis 11 only coil 12 is affected, and the enable bit can be
    // written as usual.
    void EnableAll()
    {
        for (int axis = 0; axis < kMaxAxes; axis++)
            if (axis != 9 && axis != 10)
                SetEnableBit(axis, true);
    }
};

// The failing write's code ends the command: nothing after it, neither a
// later parameter nor the request bit, and no pause.
TEST_F(MotionCommandFailure, AFailingParameterWriteEndsTheCommandWithItsCode)
{
    EnableAll();
    struct Case {
        const char *name;
        // Chooses the failing parameter, because each axis refuses a different register.
        int axis;
        Command call;
        std::function<MotionLog(int axis)> wire;
    };
    // The failing write itself belongs to the expected log, marked with its exception code, and
    // must be the last event. The same axis serves several commands: axis 2 ends a homing at the
    // acceleration time only after mode, home speed and creep went through. The position preset
    // can run on axis 9 without the axis being enabled, as it does no enable read.
    const Case cases[] = {
        {"abs, target", 0, [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 7, 8, 9, 10); },
         [](int a) {
             // The first parameter already fails, so the log ends with the second event and the
             // speed is never sent.
             return MotionLog{AxisBitRead(a), Param(a, kTargetWord, 7).Exception(2)};
         }},
        {"abs, speed", 1, [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 7, 8, 9, 10); },
         [](int a) {
             return MotionLog{AxisBitRead(a), Param(a, kTargetWord, 7),
                              Param(a, kSpeedWord, 8).Exception(2)};
         }},
        {"abs, acc", 2, [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 7, 8, 9, 10); },
         [](int a) {
             return MotionLog{AxisBitRead(a), Param(a, kTargetWord, 7), Param(a, kSpeedWord, 8),
                              Param(a, kAccTimeWord, 9).Exception(2)};
         }},
        {"abs, dec", 3, [](int c, int a) { return TQ_MotionSetAxisMoveAbs(c, a, 7, 8, 9, 10); },
         [](int a) {
             // Even when only the last parameter is refused, the request bit stays unsent; the
             // axis does not start on a mix of new values and an old deceleration.
             return MotionLog{AxisBitRead(a), Param(a, kTargetWord, 7), Param(a, kSpeedWord, 8),
                              Param(a, kAccTimeWord, 9), Param(a, kDecTimeWord, 10).Exception(2)};
         }},
        {"inc, distance", 0,
         [](int c, int a) { return TQ_MotionSetAxisMoveInc(c, a, -7, 8, 9, 10); },
         [](int a) {
             return MotionLog{AxisBitRead(a), Param(a, kTargetWord, -7).Exception(2)};
         }},
        {"inc, dec", 3, [](int c, int a) { return TQ_MotionSetAxisMoveInc(c, a, -7, 8, 9, 10); },
         [](int a) {
             return MotionLog{AxisBitRead(a), Param(a, kTargetWord, -7), Param(a, kSpeedWord, 8),
                              Param(a, kAccTimeWord, 9), Param(a, kDecTimeWord, 10).Exception(2)};
         }},
        {"vel, speed", 1, [](int c, int a) { return TQ_MotionSetAxisMoveVel(c, a, -8, 9, 10); },
         [](int a) {
             return MotionLog{AxisBitRead(a), Param(a, kSpeedWord, -8).Exception(2)};
         }},
        {"vel, acc", 2, [](int c, int a) { return TQ_MotionSetAxisMoveVel(c, a, -8, 9, 10); },
         [](int a) {
             return MotionLog{AxisBitRead(a), Param(a, kSpeedWord, -8),
                              Param(a, kAccTimeWord, 9).Exception(2)};
         }},
        {"home, mode", 4, [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, 2, 3, 4, 5, 6); },
         [](int a) {
             return MotionLog{AxisBitRead(a),
                              WriteRegisters(AxisRegister(a, kHomeModeWord), {1}).Exception(2)};
         }},
        {"home, home speed", 5,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, 2, 3, 4, 5, 6); },
         [](int a) {
             return MotionLog{AxisBitRead(a), WriteRegisters(AxisRegister(a, kHomeModeWord), {1}),
                              Param(a, kHomeSpeedWord, 2).Exception(2)};
         }},
        {"home, creep", 6,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, 2, 3, 4, 5, 6); },
         [](int a) {
             return MotionLog{AxisBitRead(a), WriteRegisters(AxisRegister(a, kHomeModeWord), {1}),
                              Param(a, kHomeSpeedWord, 2),
                              Param(a, kHomeCreepWord, 3).Exception(2)};
         }},
        {"home, acc", 2, [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, 2, 3, 4, 5, 6); },
         [](int a) {
             return MotionLog{AxisBitRead(a), WriteRegisters(AxisRegister(a, kHomeModeWord), {1}),
                              Param(a, kHomeSpeedWord, 2), Param(a, kHomeCreepWord, 3),
                              Param(a, kAccTimeWord, 4).Exception(2)};
         }},
        {"home, offset", 7,
         [](int c, int a) { return TQ_MotionSetAxisHome(c, a, 1, 2, 3, 4, 5, 6); },
         [](int a) {
             return MotionLog{AxisBitRead(a),
                              WriteRegisters(AxisRegister(a, kHomeModeWord), {1}),
                              Param(a, kHomeSpeedWord, 2),
                              Param(a, kHomeCreepWord, 3),
                              Param(a, kAccTimeWord, 4),
                              Param(a, kDecTimeWord, 5),
                              Param(a, kHomeOffsetWord, 6).Exception(2)};
         }},
        {"jog, speed", 8, [](int c, int a) { return TQ_MotionSetAxisJogging(c, a, -8, 9, 10); },
         [](int a) {
             // The speed -8 appears as 8 here too, since the direction would only have gone out
             // with the request bit that is never reached.
             return MotionLog{AxisBitRead(a), Param(a, kJogSpeedWord, 8).Exception(2)};
         }},
        {"jog, dec", 3, [](int c, int a) { return TQ_MotionSetAxisJogging(c, a, -8, 9, 10); },
         [](int a) {
             return MotionLog{AxisBitRead(a), Param(a, kJogSpeedWord, 8), Param(a, kAccTimeWord, 9),
                              Param(a, kDecTimeWord, 10).Exception(2)};
         }},
        {"position preset", 9, [](int c, int a) { return TQ_MotionSetAxisPosition(c, a, 3); },
         [](int a) { return MotionLog{Param(a, kPresetWord, 3).Exception(2)}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The caller gets the general I/O code; the exception number is visible only in the log.
        EXPECT_EQ(c.call(cid_, c.axis), RC_ERR_COMM_IO);
        EXPECT_EQ(Log(), c.wire(c.axis));
    }
}

// A failing enable read is the command's code, and nothing is written.
TEST_F(MotionCommandFailure, AFailingEnableReadEndsTheCommandBeforeAnyWrite)
{
    // The whole bit block of axis 9 answers with exception 4, so the enable state cannot be read
    // at all. That must be reported as an I/O error and not as a disabled axis.
    const int axis = 9;
    for (const auto &command : MotionCommands()) {
        SCOPED_TRACE(command.first);
        EXPECT_EQ(command.second(cid_, axis), RC_ERR_COMM_IO);
        EXPECT_EQ(Log(), MotionLog{AxisBitRead(axis).Exception(4)});
    }
}

// A failing bit write of the enable, stop and direction reverse calls is
// still followed by the pause where the call makes one.
TEST_F(MotionCommandFailure, AFailingBitWriteIsStillFollowedByThePause)
{
    // Coil 0 of axis 10 refuses the write with code 3. The call reaches that write because it does
    // not read the block first, and the pause still follows the refusal.
    EXPECT_EQ(TQ_MotionSetAxisEnable(cid_, 10, 1), RC_ERR_COMM_IO);
    EXPECT_EQ(Log(), (MotionLog{WriteCoils(AxisCoil(10, kEnable), {1}).Exception(3), Pause(2)}));
    // Only coil 12 of axis 11 is refused, but it lies within the six coils 10 to 15 that stop
    // writes at once, so the single request fails as a whole.
    EXPECT_EQ(TQ_MotionSetAxisStop(cid_, 11), RC_ERR_COMM_IO);
    EXPECT_EQ(Log(), StopOrReverseWire(
                         WriteCoils(AxisCoil(11, kReqAbsolute), {0, 0, 0, 0, 0, 0}).Exception(4)));
    // The reverse bit has its own option without a code, separate from the bit block of axis 9,
    // hence exception 2 here and not 4.
    EXPECT_EQ(TQ_MotionSetAxisDirReverse(cid_, 9, 1), RC_ERR_COMM_IO);
    EXPECT_EQ(Log(), StopOrReverseWire(WriteCoils(ReverseCoil(9), {1}).Exception(2)));
}

// A controller that drops the connection after five answers: the sixth
// request, a motion command's request bit, gets none.
class MotionCommandDropped : public MotionSim
{
protected:
    // The limit fits a velocity move exactly: setting the enable bit, the enable read, speed,
    // acceleration and deceleration use up the five answers. A request added to or removed from
    // that sequence would move the failure to another step.
    MotionCommandDropped() : MotionSim({"--close-after", "5"}) {}
};

// The request bit's failure is returned after the pause; the parameters
// before it stay written.
TEST_F(MotionCommandDropped, AFailingRequestBitIsFollowedByThePauseAndItsCodeReturned)
{
    const int axis = 4;
    SetEnableBit(axis, true); // the first answer
    EXPECT_EQ(TQ_MotionSetAxisMoveVel(cid_, axis, 5, 6, 7), RC_ERR_COMM_IO);
    // The unanswered request bit does not appear in the expected log; the pause comes directly
    // after the deceleration write and shows that the command went on to its end despite the
    // failure.
    EXPECT_EQ(Log(),
              (MotionLog{AxisBitRead(axis), Param(axis, kSpeedWord, 5),
                         Param(axis, kAccTimeWord, 6), Param(axis, kDecTimeWord, 7), Pause(2)}));

    // The first connection is gone, so the state left in the simulator is read over a second one.
    int second = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim_->port()), &second), RC_OK);
    uint16_t words[2] = {};
    EXPECT_EQ(TQ_ReadWord_R(second, AxisWord(axis, kDecTimeWord), 2, words), RC_OK);
    // The buffer started at 0, so a 7 can only come from the deceleration written before the
    // connection dropped.
    EXPECT_EQ(words[0], 7);
    // Starts at a value that is neither 0 nor 1, so the check for 0 below passes only if the read
    // really stored the coil's state.
    uint8_t request = 0xA5;
    EXPECT_EQ(TQ_ReadBits_M(second, AxisCoil(axis, kReqVelocity), 1, &request), RC_OK);
    EXPECT_EQ(request, 0);
    TQ_CloseComm(second);
}

} // namespace
} // namespace tqtest
