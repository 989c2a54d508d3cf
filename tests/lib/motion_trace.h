// What the motion tests compare: one ordered log of the requests the
// simulator received and the pauses the library took in between.
//
// The library pauses through plat_sleepms, which the shared object calls
// through its PLT; motion_trace_test.cpp defines plat_sleepms in the test
// executable, so every pause of the library lands there. It first moves the
// simulator's trace so far into the log, then logs the pause, then sleeps.
// The Windows DLL pauses with a direct Sleep that no test program sees:
// there the expected pauses are left out and the requests alone are
// compared, in their order and with their values.
#ifndef TQ_MOTION_TRACE_H
#define TQ_MOTION_TRACE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TQ_PlcLink.h"
#include "lib_test_support.h"

namespace tqtest {

// One request as the simulator traced it (function, address, quantity,
// written values, the exception it was answered with), or one pause.
struct MotionEvent {
    bool pause = false;
    int ms = 0;
    int function = 0;
    int address = 0;
    int quantity = 0;
    std::vector<int> values;
    int exception = 0;

    // The same request, answered with exception `code`.
    MotionEvent Exception(int code) const
    {
        MotionEvent e = *this;
        e.exception = code;
        return e;
    }
};

bool operator==(const MotionEvent &a, const MotionEvent &b);
std::ostream &operator<<(std::ostream &os, const MotionEvent &e);

using MotionLog = std::vector<MotionEvent>;

inline MotionEvent ReadCoils(int address, int quantity) { return {false, 0, 1, address, quantity, {}, 0}; }
inline MotionEvent ReadRegisters(int address, int quantity) { return {false, 0, 3, address, quantity, {}, 0}; }
inline MotionEvent WriteCoils(int address, std::vector<int> values)
{
    const int quantity = static_cast<int>(values.size());
    return {false, 0, 15, address, quantity, std::move(values), 0};
}
inline MotionEvent WriteRegisters(int address, std::vector<int> values)
{
    const int quantity = static_cast<int>(values.size());
    return {false, 0, 16, address, quantity, std::move(values), 0};
}
inline MotionEvent Pause(int ms) { return {true, ms, 0, 0, 0, {}, 0}; }

// Modbus addresses of axis a: coil of bit k, holding register of word offset.
inline int AxisCoil(int axis, int k) { return AXIS_BIT_BASE + AXIS_BIT_STRIDE * axis + k; }
inline int AxisRegister(int axis, int offset) { return 10000 + AXIS_REG_STRIDE * axis + offset; }
inline int ReverseCoil(int axis) { return AXIS_DIR_REVERSE_BASE + axis; }

// A 32-bit value as it goes over the wire: low word, high word.
inline std::vector<int> Words(int32_t value)
{
    const uint32_t u = static_cast<uint32_t>(value);
    return {static_cast<int>(u & 0xFFFFu), static_cast<int>(u >> 16)};
}

// The read of an axis's 16 bits that every bit query and every motion
// command's enable check makes.
inline MotionEvent AxisBitRead(int axis) { return ReadCoils(AxisCoil(axis, 0), AXIS_BIT_COUNT); }

// A log as a test took it, to be compared with the log it expects.
struct TakenLog {
    MotionLog events;
};

// Whether the test program sees the library's pauses.
#if defined(_WIN32)
constexpr bool kPausesSeen = false;
#else
constexpr bool kPausesSeen = true;
#endif

inline bool operator==(const TakenLog &taken, MotionLog expected)
{
    if (!kPausesSeen)
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const MotionEvent &e) { return e.pause; }),
                       expected.end());
    return taken.events == expected;
}

inline std::ostream &operator<<(std::ostream &os, const TakenLog &taken)
{
    os << "{";
    for (size_t i = 0; i < taken.events.size(); i++)
        os << (i ? ", " : " ") << taken.events[i];
    return os << " }";
}

// Starts logging pauses against `sim`'s trace, with an empty log.
void StartMotionLog(Simulator *sim);
// Stops logging; pauses still happen, unlogged.
void StopMotionLog();
// The log since the last call (or the start), with the simulator's trace up
// to now appended.
MotionLog TakeMotionLog();

// A connection to a simulator whose requests and the library's pauses are
// logged together; the log is empty when a test body starts.
class MotionSim : public SimConnection {
protected:
    explicit MotionSim(std::vector<std::string> sim_args = {}) : SimConnection(std::move(sim_args)) {}

    void SetUp() override
    {
        SimConnection::SetUp();
        if (HasFatalFailure())
            return;
        StartMotionLog(sim_.get());
    }

    void TearDown() override
    {
        StopMotionLog();
        SimConnection::TearDown();
    }

    TakenLog Log() { return {TakeMotionLog()}; }

    // Sets or clears bits of an axis's block straight through the bit call,
    // outside the log.
    void SetAxisBits(int axis, const std::vector<int> &bits_on, int first = 0, int count = AXIS_BIT_COUNT)
    {
        std::vector<uint8_t> block(count, 0);
        for (int k : bits_on)
            block[k - first] = 1;
        ASSERT_EQ(TQ_WriteBits_M(cid_, static_cast<uint16_t>(AxisCoil(axis, first)),
                                 static_cast<uint16_t>(count), block.data()),
                  RC_OK);
        Log();
    }
    void SetEnableBit(int axis, bool on) { SetAxisBits(axis, on ? std::vector<int>{0} : std::vector<int>{}, 0, 1); }

    // Writes words of an axis's block straight through the word call,
    // outside the log.
    void SetAxisWords(int axis, int offset, std::vector<uint16_t> words)
    {
        ASSERT_EQ(TQ_WriteWord_R(cid_, static_cast<uint16_t>(AXIS_REG_STRIDE * axis + offset),
                                 static_cast<uint16_t>(words.size()), words.data()),
                  RC_OK);
        Log();
    }
};

}  // namespace tqtest

#endif  // TQ_MOTION_TRACE_H
