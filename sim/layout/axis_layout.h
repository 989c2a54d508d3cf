// The controller's axis layout: where each axis's coils and words sit in
// the controller's memory. These numbers belong to the controller; the host
// side keeps its own copy of them, and the tests take their expected
// addresses from here.
#pragma once

namespace tqsim
{

namespace layout
{
constexpr int kAxisCountRegister = 8507; // holding register: axes in use
constexpr int kMaxAxes = 12;
constexpr int kAxisCoilBase = 6000; // axis a: coils 6000 + 100a + k
constexpr int kAxisCoilStride = 100;
constexpr int kReverseCoilBase = 8290; // axis a: coil 8290 + a
constexpr int kWordAreaBase = 10000;   // R word 0 is holding register 10000
constexpr int kAxisWordStride = 1000;  // axis a: R 1000a + offset

// Coil k of an axis's bit block.
enum AxisCoil : int {
    kEnable = 0,
    kBusy = 1,
    kLimitPos = 2,
    kLimitNeg = 3,
    kHomeSwitch = 4,
    kDone = 5,
    kReqAbsolute = 10,
    kReqRelative = 11,
    kReqVelocity = 12,
    kReqHoming = 13,
    kReqJogPos = 14,
    kReqJogNeg = 15,
};
constexpr int kAxisBlockCoils = kReqJogNeg + 1; // coils 0-15 of a block are in use

// The homing modes the axis program knows (holding register kHomeModeWord).
enum HomeMode : int {
    kHomeNegLimit = 1,      // to the negative limit, then back off it
    kHomePosLimit = 2,      // to the positive limit, then back off it
    kHomePosLimitZero = 7,  // towards the positive limit, on to the home switch
    kHomeNegLimitZero = 11, // towards the negative limit, on to the home switch
    kHomeHere = 135,        // the current position becomes the home offset
};

// Word offsets of an axis's word block; 32-bit values are two words, low
// word first.
enum AxisWord : int {
    kPresetWord = 20,
    kPositionWord = 22,
    kVelocityWord = 26,
    kAccTimeWord = 112,
    kDecTimeWord = 128,
    kJogSpeedWord = 176,
    kHomeModeWord = 300, // one word
    kHomeOffsetWord = 302,
    kHomeSpeedWord = 304,
    kHomeCreepWord = 306,
    kSpeedWord = 404,
    kTargetWord = 406,
};

constexpr int AxisCoil(int axis, int k)
{
    return kAxisCoilBase + kAxisCoilStride * axis + k;
}
// R word `offset` of axis a's block, and the holding register it is.
constexpr int AxisWord(int axis, int offset)
{
    return kAxisWordStride * axis + offset;
}
constexpr int AxisRegister(int axis, int offset)
{
    return kWordAreaBase + AxisWord(axis, offset);
}
constexpr int ReverseCoil(int axis)
{
    return kReverseCoilBase + axis;
}
} // namespace layout

} // namespace tqsim
