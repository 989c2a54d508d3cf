// Axis queries against the simulator: what each query reads on the wire,
// how it decodes the bits and words, the axis count and its cap, and what a
// query leaves in the caller's output when it does not succeed.
//
// The simulator runs its axis program on axes below its axis count (4 by
// default); the blocks of the axes above are plain memory, so the tests
// that write bits and words of their own use those axes.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "motion_trace.h"

namespace tqtest
{
namespace
{

// One query with an output of `size` bytes (nullptr for no output) and the
// requests it makes for an axis.
struct Query {
    const char *name;
    size_t size;
    std::function<int(int cid, int axis, void *out)> call;
    std::function<MotionLog(int axis)> wire;
};

MotionLog BitsOnly(int axis)
{
    return {AxisBitRead(axis)};
}

MotionLog InfoReads(int axis)
{
    return {AxisBitRead(axis), ReadRegisters(AxisRegister(axis, kPositionWord), 2),
            ReadRegisters(AxisRegister(axis, kVelocityWord), 2)};
}

const std::vector<Query> &Queries()
{
    static const std::vector<Query> queries = {
        {"state", 1,
         [](int c, int a, void *o) {
             return TQ_MotionGetAxisState(c, a, static_cast<uint8_t *>(o));
         },
         BitsOnly},
        {"enable", 1,
         [](int c, int a, void *o) {
             return TQ_MotionGetAxisEnable(c, a, static_cast<uint8_t *>(o));
         },
         BitsOnly},
        {"busy", 1,
         [](int c, int a, void *o) {
             return TQ_MotionGetAxisBusy(c, a, static_cast<uint8_t *>(o));
         },
         BitsOnly},
        {"limit_pos", 1,
         [](int c, int a, void *o) {
             return TQ_MotionGetAxisLimitPos(c, a, static_cast<uint8_t *>(o));
         },
         BitsOnly},
        {"limit_neg", 1,
         [](int c, int a, void *o) {
             return TQ_MotionGetAxisLimitNeg(c, a, static_cast<uint8_t *>(o));
         },
         BitsOnly},
        {"home_switch", 1,
         [](int c, int a, void *o) {
             return TQ_MotionGetAxisHomeSwitch(c, a, static_cast<uint8_t *>(o));
         },
         BitsOnly},
        {"cmd_done", 1,
         [](int c, int a, void *o) {
             return TQ_MotionGetAxisCmdDone(c, a, static_cast<uint8_t *>(o));
         },
         BitsOnly},
        {"position", 4,
         [](int c, int a, void *o) {
             return TQ_MotionGetAxisPosition(c, a, static_cast<int32_t *>(o));
         },
         [](int a) { return MotionLog{ReadRegisters(AxisRegister(a, kPositionWord), 2)}; }},
        {"velocity", 4,
         [](int c, int a, void *o) {
             return TQ_MotionGetAxisVelocity(c, a, static_cast<int32_t *>(o));
         },
         [](int a) { return MotionLog{ReadRegisters(AxisRegister(a, kVelocityWord), 2)}; }},
        {"info", sizeof(_axis_info),
         [](int c, int a, void *o) {
             return TQ_MotionGetAxisInfo(c, a, static_cast<_axis_info *>(o));
         },
         InfoReads},
    };
    return queries;
}

// An output buffer filled with a pattern no query would produce.
std::vector<uint8_t> Sentinel(size_t size)
{
    return std::vector<uint8_t>(size, 0xA5);
}

class MotionQuery : public MotionSim
{
};

// The one-bit queries, each reading the whole block for flag k.
struct FlagCase {
    const char *name;
    int bit;
    int (*call)(int, int, uint8_t *);
};

const FlagCase kFlags[] = {
    {"enable", kEnable, TQ_MotionGetAxisEnable},
    {"busy", kBusy, TQ_MotionGetAxisBusy},
    {"limit_pos", kLimitPos, TQ_MotionGetAxisLimitPos},
    {"limit_neg", kLimitNeg, TQ_MotionGetAxisLimitNeg},
    {"home_switch", kHomeSwitch, TQ_MotionGetAxisHomeSwitch},
    {"cmd_done", kDone, TQ_MotionGetAxisCmdDone},
};

TEST_F(MotionQuery, EachFlagQueryReadsTheBlockAndReturnsItsOwnBit)
{
    const int axis = 7;
    for (const FlagCase &f : kFlags) {
        SCOPED_TRACE(f.name);
        std::vector<int> all_but;
        for (int k = 0; k < kAxisBlockCoils; k++)
            if (k != f.bit)
                all_but.push_back(k);

        SetAxisBits(axis, {f.bit});
        uint8_t flag = 0xA5;
        EXPECT_EQ(f.call(cid_, axis, &flag), RC_OK);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(Log(), MotionLog{AxisBitRead(axis)});

        SetAxisBits(axis, all_but);
        flag = 0xA5;
        EXPECT_EQ(f.call(cid_, axis, &flag), RC_OK);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(Log(), MotionLog{AxisBitRead(axis)});
    }
}

// The state comes from the request bits 10-15 alone: a move outranks
// homing, homing outranks jogging; the state and the record agree.
TEST_F(MotionQuery, StateIsDecodedFromTheRequestBitsWithMoveBeforeHomingBeforeJogging)
{
    struct Case {
        std::vector<int> bits;
        uint8_t state;
    };
    const Case cases[] = {
        {{}, kStateIdle},
        {{6}, kStateIdle},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, kStateIdle},
        {{10}, kStateMoving},
        {{11}, kStateMoving},
        {{12}, kStateMoving},
        {{13}, kStateHoming},
        {{14}, kStateJogging},
        {{15}, kStateJogging},
        {{10, 13}, kStateMoving},
        {{12, 15}, kStateMoving},
        {{11, 13, 14}, kStateMoving},
        {{13, 14}, kStateHoming},
        {{13, 15}, kStateHoming},
        {{14, 15}, kStateJogging},
        {{10, 11, 12, 13, 14, 15}, kStateMoving},
    };
    const int axis = 9;
    for (const Case &c : cases) {
        std::string bits;
        for (int k : c.bits)
            bits += std::to_string(k) + " ";
        SCOPED_TRACE("bits set: " + bits);
        SetAxisBits(axis, c.bits);

        uint8_t state = 0xA5;
        EXPECT_EQ(TQ_MotionGetAxisState(cid_, axis, &state), RC_OK);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(Log(), MotionLog{AxisBitRead(axis)});

        _axis_info info;
        std::memset(&info, 0xA5, sizeof(info));
        EXPECT_EQ(TQ_MotionGetAxisInfo(cid_, axis, &info), RC_OK);
        EXPECT_EQ(info.state, c.state);
        EXPECT_EQ(Log(), InfoReads(axis));
    }
}

// 32-bit values: the first word read is the low half, two's complement.
TEST_F(MotionQuery, PositionAndVelocityCombineLowAndHighWordsWithTheirSign)
{
    struct Case {
        uint16_t low, high;
        int32_t value;
    };
    const Case cases[] = {
        {65535, 65535, -1},   {0, 1, 65536},          {1234, 0, 1234},
        {65036, 65535, -500}, {0, 0x8000, INT32_MIN}, {0xFFFF, 0x7FFF, INT32_MAX},
        {0x8000, 0, 32768},
    };
    const int axis = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + "/" + std::to_string(c.high));
        // The velocity words hold the halves swapped, so that a query that
        // read the wrong words or combined them the wrong way round shows.
        SetAxisWords(axis, kPositionWord, {c.low, c.high});
        SetAxisWords(axis, kVelocityWord, {c.high, c.low});
        const int32_t swapped = static_cast<int32_t>((static_cast<uint32_t>(c.low) << 16) | c.high);

        int32_t position = 0x5A5A5A5A, velocity = 0x5A5A5A5A;
        EXPECT_EQ(TQ_MotionGetAxisPosition(cid_, axis, &position), RC_OK);
        EXPECT_EQ(TQ_MotionGetAxisVelocity(cid_, axis, &velocity), RC_OK);
        EXPECT_EQ(position, c.value);
        EXPECT_EQ(velocity, swapped);
        EXPECT_EQ(Log(), (MotionLog{ReadRegisters(AxisRegister(axis, kPositionWord), 2),
                                    ReadRegisters(AxisRegister(axis, kVelocityWord), 2)}));

        _axis_info info;
        EXPECT_EQ(TQ_MotionGetAxisInfo(cid_, axis, &info), RC_OK);
        EXPECT_EQ(info.position, c.value);
        EXPECT_EQ(info.velocity, swapped);
        Log();
    }
}

// The record: flag at offset k + 1 is bit k, reserved bytes zero whatever
// the caller's record held, and the reads in the order bits, position,
// velocity.
TEST_F(MotionQuery, InfoFillsTheWholeRecordFromThreeReads)
{
    const int axis = 6;
    const size_t flag_offsets[] = {
        offsetof(_axis_info, enable),      offsetof(_axis_info, busy),
        offsetof(_axis_info, limit_pos),   offsetof(_axis_info, limit_neg),
        offsetof(_axis_info, home_switch), offsetof(_axis_info, cmd_done)};
    SetAxisWords(axis, kPositionWord, {0xFFFE, 0xFFFF});
    SetAxisWords(axis, kVelocityWord, {300, 0});
    for (int k = 0; k <= kDone; k++) {
        SCOPED_TRACE("bit " + std::to_string(k));
        // Bit k, a request bit and an unused bit.
        SetAxisBits(axis, {k, kReqJogNeg, 8});

        _axis_info info;
        std::memset(&info, 0xA5, sizeof(info));
        ASSERT_EQ(TQ_MotionGetAxisInfo(cid_, axis, &info), RC_OK);
        EXPECT_EQ(Log(), InfoReads(axis));

        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&info);
        EXPECT_EQ(info.state, kStateJogging);
        for (int j = 0; j <= kDone; j++)
            EXPECT_EQ(bytes[flag_offsets[j]], j == k ? 1 : 0) << "flag of bit " << j;
        for (size_t i = 0; i < sizeof(info.reserved); i++)
            EXPECT_EQ(info.reserved[i], 0) << "reserved byte " << i;
        EXPECT_EQ(info.position, -2);
        EXPECT_EQ(info.velocity, 300);
    }
}

// The motion page compares whole records to see a change.
TEST_F(MotionQuery, TwoRecordsOfAnUnchangedAxisCompareEqualByteForByte)
{
    const int axis = 8;
    SetAxisBits(axis, {0, 2, 5, 13});
    SetAxisWords(axis, kPositionWord, {100, 2});
    SetAxisWords(axis, kVelocityWord, {65535, 65535});

    _axis_info first, second;
    std::memset(&first, 0x11, sizeof(first));
    std::memset(&second, 0xEE, sizeof(second));
    ASSERT_EQ(TQ_MotionGetAxisInfo(cid_, axis, &first), RC_OK);
    ASSERT_EQ(TQ_MotionGetAxisInfo(cid_, axis, &second), RC_OK);
    EXPECT_EQ(std::memcmp(&first, &second, sizeof(first)), 0);
}

TEST_F(MotionQuery, ANullOutputStillReads)
{
    const int axis = 3;
    for (const Query &q : Queries()) {
        SCOPED_TRACE(q.name);
        EXPECT_EQ(q.call(cid_, axis, nullptr), RC_OK);
        // The record's two word reads are skipped: only the bits are read.
        EXPECT_EQ(Log(), std::string(q.name) == "info" ? BitsOnly(axis) : q.wire(axis));
    }
}

TEST_F(MotionQuery, AxisNumberOutsideTheCountIsRefusedWithoutTrafficAndOutputUntouched)
{
    for (const Query &q : Queries()) {
        for (int axis : {-1, kMaxAxes, 100, INT32_MIN}) {
            SCOPED_TRACE(std::string(q.name) + " axis " + std::to_string(axis));
            std::vector<uint8_t> out = Sentinel(q.size);
            EXPECT_EQ(q.call(cid_, axis, out.data()), RC_ERR_AXIS_NO);
            EXPECT_EQ(out, Sentinel(q.size));
            EXPECT_EQ(Log(), MotionLog{});
        }
    }
}

// With the full count (the count at load, checked in a fresh process by
// the connection tests), every axis number below 12 is served, each at its
// own block.
TEST_F(MotionQuery, WithTheFullCountAxesZeroToElevenAreAccepted)
{
    for (int axis = 0; axis < kMaxAxes; axis++) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        for (const Query &q : Queries()) {
            SCOPED_TRACE(q.name);
            std::vector<uint8_t> out = Sentinel(q.size);
            EXPECT_EQ(q.call(cid_, axis, out.data()), RC_OK);
            EXPECT_EQ(Log(), q.wire(axis));
        }
    }
    uint8_t flag = 0;
    EXPECT_EQ(TQ_MotionGetAxisEnable(cid_, kMaxAxes, &flag), RC_ERR_AXIS_NO);
    EXPECT_EQ(Log(), MotionLog{});
}

// The count as read goes to the caller; the library works with at most 12,
// one value for every later call; each read replaces it.
TEST_F(MotionQuery, AxisCountIsReturnedAsReadAndCappedAtTwelve)
{
    struct Case {
        uint16_t reported;
        int accepted; // axes 0 .. accepted - 1
    };
    const Case cases[] = {{20, 12}, {3, 3}, {0, 0}, {12, 12}, {1, 1}, {65535, 12}, {11, 11}};
    for (const Case &c : cases) {
        SCOPED_TRACE("controller reports " + std::to_string(c.reported));
        uint16_t reported = c.reported;
        ASSERT_EQ(TQ_WriteWord_D(cid_, kAxisCountRegister, 1, &reported), RC_OK);
        Log();

        uint16_t count = 0xA5A5;
        ASSERT_EQ(TQ_MotionGetAxisCount(cid_, &count), RC_OK);
        EXPECT_EQ(count, c.reported);
        EXPECT_EQ(Log(), MotionLog{ReadRegisters(kAxisCountRegister, 1)});

        uint8_t flag = 0xA5;
        EXPECT_EQ(TQ_MotionGetAxisEnable(cid_, c.accepted, &flag), RC_ERR_AXIS_NO);
        EXPECT_EQ(flag, 0xA5);
        EXPECT_EQ(Log(), MotionLog{});
        if (c.accepted > 0) {
            EXPECT_EQ(TQ_MotionGetAxisEnable(cid_, c.accepted - 1, &flag), RC_OK);
            EXPECT_EQ(Log(), MotionLog{AxisBitRead(c.accepted - 1)});
        } else {
            EXPECT_EQ(TQ_MotionGetAxisEnable(cid_, 0, &flag), RC_ERR_AXIS_NO);
            EXPECT_EQ(Log(), MotionLog{});
        }
    }
}

// The count goes for commands too, the direction reverse included.
TEST_F(MotionQuery, AxisCountLimitsCommandsAsWell)
{
    uint16_t reported = 3;
    ASSERT_EQ(TQ_WriteWord_D(cid_, kAxisCountRegister, 1, &reported), RC_OK);
    uint16_t count = 0;
    ASSERT_EQ(TQ_MotionGetAxisCount(cid_, &count), RC_OK);
    Log();

    EXPECT_EQ(TQ_MotionSetAxisDirReverse(cid_, 3, 1), RC_ERR_AXIS_NO);
    EXPECT_EQ(TQ_MotionSetAxisStop(cid_, 7), RC_ERR_AXIS_NO);
    EXPECT_EQ(TQ_MotionSetAxisMoveAbs(cid_, 3, 10, 10, 10, 10), RC_ERR_AXIS_NO);
    EXPECT_EQ(Log(), MotionLog{});
    EXPECT_EQ(TQ_MotionSetAxisDirReverse(cid_, 2, 1), RC_OK);
    EXPECT_EQ(Log(), StopOrReverseWire(WriteCoils(ReverseCoil(2), {1})));
}

TEST_F(MotionQuery, ANullCountIsRefusedAndTheAxisCountKept)
{
    uint16_t reported = 2;
    ASSERT_EQ(TQ_WriteWord_D(cid_, kAxisCountRegister, 1, &reported), RC_OK);
    Log();
    EXPECT_EQ(TQ_MotionGetAxisCount(cid_, nullptr), RC_ERR_PARAM);
    EXPECT_EQ(Log(), MotionLog{});
    uint8_t flag = 0;
    EXPECT_EQ(TQ_MotionGetAxisEnable(cid_, 11, &flag), RC_OK);
    EXPECT_EQ(Log(), MotionLog{AxisBitRead(11)});
}

TEST(MotionQueryNoConnection, QueriesReturnTheElementCallsCodes)
{
    // Axis 0 must pass the axis check, whatever count an earlier case read.
    SetLibraryAxisCount(kMaxAxes);

    // No connection open at all, then a connection but a wrong id.
    uint16_t count = 0xA5A5;
    EXPECT_EQ(TQ_MotionGetAxisCount(0, &count), RC_ERR_NO_COMM);
    EXPECT_EQ(count, 0xA5A5);
    for (const Query &q : Queries()) {
        SCOPED_TRACE(q.name);
        std::vector<uint8_t> out = Sentinel(q.size);
        EXPECT_EQ(q.call(0, 0, out.data()), RC_ERR_NO_COMM);
        EXPECT_EQ(out, Sentinel(q.size));
    }

    Simulator sim;
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
    for (const Query &q : Queries()) {
        SCOPED_TRACE(q.name);
        std::vector<uint8_t> out = Sentinel(q.size);
        EXPECT_EQ(q.call(cid + 1, 0, out.data()), RC_ERR_CID);
        EXPECT_EQ(out, Sentinel(q.size));
    }
    EXPECT_TRUE(sim.TakeRequests().empty());
    TQ_CloseComm(cid);
}

// A simulator that answers exceptions for one block of each of three axes:
// the bits of axis 5, the position of axis 6, the velocity of axis 7, and
// for the axis count.
class MotionQueryFailure : public MotionSim
{
protected:
    MotionQueryFailure()
        : MotionSim({"--exception", Range(AxisCoil(5, 0), AxisCoil(5, 15)), "--exception",
                     Range(AxisRegister(6, kPositionWord), AxisRegister(6, kPositionWord + 1)),
                     "--exception",
                     Range(AxisRegister(7, kVelocityWord), AxisRegister(7, kVelocityWord + 1)),
                     "--exception", Range(kAxisCountRegister, kAxisCountRegister) + ":4"})
    {
    }
    static std::string Range(int first, int last)
    {
        return std::to_string(first) + "-" + std::to_string(last);
    }
};

// The first failing read ends the record: nothing is read after it and the
// caller's record keeps every byte it had.
TEST_F(MotionQueryFailure, AFailedInfoReadLeavesTheCallersRecordUntouched)
{
    struct Case {
        int axis;
        MotionLog wire;
    };
    const Case cases[] = {
        {5, {AxisBitRead(5).Exception(2)}},
        {6, {AxisBitRead(6), ReadRegisters(AxisRegister(6, kPositionWord), 2).Exception(2)}},
        {7,
         {AxisBitRead(7), ReadRegisters(AxisRegister(7, kPositionWord), 2),
          ReadRegisters(AxisRegister(7, kVelocityWord), 2).Exception(2)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("axis " + std::to_string(c.axis));
        std::vector<uint8_t> record = Sentinel(sizeof(_axis_info));
        EXPECT_EQ(TQ_MotionGetAxisInfo(cid_, c.axis, reinterpret_cast<_axis_info *>(record.data())),
                  RC_ERR_COMM_IO);
        EXPECT_EQ(record, Sentinel(sizeof(_axis_info)));
        EXPECT_EQ(Log(), c.wire);
    }
}

TEST_F(MotionQueryFailure, AFailedReadLeavesEveryOutputUntouched)
{
    for (const Query &q : Queries()) {
        if (std::string(q.name) == "info")
            continue;
        // Each query on the axis whose block it reads fails.
        const int axis = q.size == 1 ? 5 : std::string(q.name) == "position" ? 6 : 7;
        SCOPED_TRACE(q.name);
        std::vector<uint8_t> out = Sentinel(q.size);
        EXPECT_EQ(q.call(cid_, axis, out.data()), RC_ERR_COMM_IO);
        EXPECT_EQ(out, Sentinel(q.size));
        MotionLog wire = q.wire(axis);
        wire.back().exception = 2;
        EXPECT_EQ(Log(), wire);
    }
}

TEST_F(MotionQueryFailure, AFailedCountReadKeepsTheAxisCount)
{
    uint16_t count = 0xA5A5;
    EXPECT_EQ(TQ_MotionGetAxisCount(cid_, &count), RC_ERR_COMM_IO);
    EXPECT_EQ(Log(), MotionLog{ReadRegisters(kAxisCountRegister, 1).Exception(4)});
    uint8_t flag = 0;
    EXPECT_EQ(TQ_MotionGetAxisEnable(cid_, 11, &flag), RC_OK);
    EXPECT_EQ(Log(), MotionLog{AxisBitRead(11)});
}

} // namespace
} // namespace tqtest
