// What the motion tests compare: one ordered log of the requests the
// simulator received and the pauses the library took in between.
//
// The motion tests link the library's own objects with a platform module of
// the test's own (recording_platform.cpp): its plat_sleepms logs each pause
// after moving the simulator's trace so far into the log. The Windows DLL
// pauses with a direct call of KERNEL32's Sleep: its motion tests point the
// DLL's import of Sleep at a function of their own (dll_pause_recorder.cpp)
// that logs the pause in the same way. A build with neither sees no pauses,
// and logs then compare on their requests alone.
#ifndef TQ_MOTION_TRACE_H
#define TQ_MOTION_TRACE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TQ_PlcLink.h"
#include "axis_layout.h"
#include "lib_test_support.h"

namespace tqtest
{

using namespace tqsim::layout;

// The axis states the queries report.
enum AxisState : uint8_t { kStateIdle = 0, kStateMoving = 1, kStateHoming = 2, kStateJogging = 3 };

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

struct MotionLog : std::vector<MotionEvent> {
    using std::vector<MotionEvent>::vector;
};

// Whether this build sees the library's pauses (it links the recording
// platform module); when it does not, two logs are equal when their
// requests are.
bool PausesObserved();
bool operator==(const MotionLog &a, const MotionLog &b);
inline bool operator!=(const MotionLog &a, const MotionLog &b)
{
    return !(a == b);
}

inline MotionEvent ReadCoils(int address, int quantity)
{
    return {false, 0, 1, address, quantity, {}, 0};
}
inline MotionEvent ReadRegisters(int address, int quantity)
{
    return {false, 0, 3, address, quantity, {}, 0};
}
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
inline MotionEvent Pause(int ms)
{
    return {true, ms, 0, 0, 0, {}, 0};
}

// A 32-bit value as it goes over the wire: low word, high word.
inline std::vector<int> Words(int32_t value)
{
    const uint32_t u = static_cast<uint32_t>(value);
    return {static_cast<int>(u & 0xFFFFu), static_cast<int>(u >> 16)};
}

// What stop and direction reverse send: their one bit write, then the
// pause on Linux; the Windows DLL returns without it.
inline MotionLog StopOrReverseWire(MotionEvent bit_write)
{
#if defined(_WIN32)
    return {std::move(bit_write)};
#else
    return {std::move(bit_write), Pause(2)};
#endif
}

// The read of an axis's 16 bits that every bit query and every motion
// command's enable check makes.
inline MotionEvent AxisBitRead(int axis)
{
    return ReadCoils(AxisCoil(axis, 0), kAxisBlockCoils);
}

// Starts logging pauses against `sim`'s trace, with an empty log.
void StartMotionLog(Simulator *sim);
// Stops logging; pauses still happen, unlogged.
void StopMotionLog();
// Logs a pause of the library after the requests traced so far (called by
// the recording platform's plat_sleepms).
void LogPause(int ms);
// The log since the last call (or the start), with the simulator's trace up
// to now appended.
MotionLog TakeMotionLog();

// Makes the library's axis count `count`: it is one value for the whole
// process, left by whatever ran before. A controller of its own reports
// the count, so that the case's simulator and its trace stay untouched.
inline void SetLibraryAxisCount(uint16_t count)
{
    Simulator sim({"--axes", std::to_string(count)});
    ASSERT_NE(sim.port(), 0);
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
    uint16_t read = 0;
    const int rc = TQ_MotionGetAxisCount(cid, &read);
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
    ASSERT_EQ(rc, RC_OK);
    ASSERT_EQ(read, count);
}

// A connection to a simulator whose requests and the library's pauses are
// logged together; the log is empty when a test body starts.
class MotionSim : public SimConnection
{
protected:
    explicit MotionSim(std::vector<std::string> sim_args = {}) : SimConnection(std::move(sim_args))
    {
    }

    void SetUp() override
    {
        SimConnection::SetUp();
        if (HasFatalFailure())
            return;
        SetLibraryAxisCount(kMaxAxes);
        if (HasFatalFailure())
            return;
        StartMotionLog(sim_.get());
    }

    void TearDown() override
    {
        StopMotionLog();
        SimConnection::TearDown();
    }

    MotionLog Log() { return TakeMotionLog(); }

    // Sets or clears bits of an axis's block straight through the bit call,
    // outside the log.
    void SetAxisBits(int axis, const std::vector<int> &bits_on, int first = 0,
                     int count = kAxisBlockCoils)
    {
        std::vector<uint8_t> block(count, 0);
        for (int k : bits_on)
            block[k - first] = 1;
        ASSERT_EQ(TQ_WriteBits_M(cid_, static_cast<uint16_t>(AxisCoil(axis, first)),
                                 static_cast<uint16_t>(count), block.data()),
                  RC_OK);
        Log();
    }
    void SetEnableBit(int axis, bool on)
    {
        SetAxisBits(axis, on ? std::vector<int>{0} : std::vector<int>{}, 0, 1);
    }

    // Writes words of an axis's block straight through the word call,
    // outside the log.
    void SetAxisWords(int axis, int offset, std::vector<uint16_t> words)
    {
        ASSERT_EQ(TQ_WriteWord_R(cid_, static_cast<uint16_t>(AxisWord(axis, offset)),
                                 static_cast<uint16_t>(words.size()), words.data()),
                  RC_OK);
        Log();
    }
};

} // namespace tqtest

#endif // TQ_MOTION_TRACE_H
