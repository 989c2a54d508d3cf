// The controller's address map as a Modbus client sees it: coil and holding
// register numbers of the element areas and of the axis layout, written down
// from the controller's side. Every test suite takes its expected addresses
// from here, never from the library's header, so that a wrong constant in
// the library shows as a wrong address on the wire.
#pragma once

namespace controller
{

// First coil of each bit area (element n of an area is its first coil + n).
namespace coil
{
constexpr int kM = 0; // M0-M7679 at coils 0-7679, M8000-M8511 at 8000-8511
constexpr int kX = 10000;
constexpr int kY = 12000;
constexpr int kS = 14000;
constexpr int kT = 19000;
constexpr int kC = 20000;
constexpr int kF = 21000;
constexpr int kB = 32768;
constexpr int kL = 49152;
} // namespace coil

// First holding register of each word area.
namespace reg
{
constexpr int kD = 0; // D0-D7999 at 0-7999, D8000-D8511 at 8000-8511
constexpr int kR = 10000;
constexpr int kVD = 27000;
constexpr int kRD = 44000;
constexpr int kT = 61000;
constexpr int kC16 = 62000; // C0-C199, one register each
constexpr int kC32 = 62200; // C200-C255, two registers each
} // namespace reg

// ---- axis layout -----------------------------------------------------------

constexpr int kAxisMax = 12;             // axes the layout has room for
constexpr int kAxisCountRegister = 8507; // D8507: the number of axes
constexpr int kAxisBlockBits = 16;       // bits 0-15 of an axis's block

// Bit k of an axis's bit block.
enum AxisBit : int {
    kBitEnable = 0,
    kBitBusy = 1,
    kBitLimitPos = 2,
    kBitLimitNeg = 3,
    kBitHomeSwitch = 4,
    kBitCmdDone = 5,
    kBitMoveAbs = 10, // the six request bits, 10-15
    kBitMoveInc = 11,
    kBitMoveVel = 12,
    kBitHome = 13,
    kBitJogPos = 14,
    kBitJogNeg = 15,
};

// Word offset within an axis's word block; 32-bit values take the offset
// and the next word, low word first.
enum AxisWord : int {
    kWordSetPosition = 20,
    kWordPosition = 22,
    kWordVelocity = 26,
    kWordAccTime = 112,
    kWordDecTime = 128,
    kWordJogSpeed = 176,
    kWordHomeMode = 300, // one word
    kWordHomeOffset = 302,
    kWordHomeSpeed = 304,
    kWordHomeCreep = 306,
    kWordSpeed = 404,
    kWordTarget = 406,
};

// Homing modes of the axis program.
enum HomeMode : int {
    kHomeNegLimit = 1,
    kHomePosLimit = 2,
    kHomePosLimitZero = 7,
    kHomeNegLimitZero = 11,
    kHomeHere = 135,
};

// Coil of bit k of axis a: M 6000 + 100a + k.
constexpr int AxisCoil(int axis, int bit)
{
    return 6000 + 100 * axis + bit;
}
// Holding register of word offset o of axis a: R 1000a + o.
constexpr int AxisRegister(int axis, int offset)
{
    return reg::kR + 1000 * axis + offset;
}
// The same word as an element number of the R area, for the word calls.
constexpr int AxisWordElement(int axis, int offset)
{
    return 1000 * axis + offset;
}
// Coil of axis a's direction-reverse bit: M 8290 + a.
constexpr int ReverseCoil(int axis)
{
    return 8290 + axis;
}

} // namespace controller
