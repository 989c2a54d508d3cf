// Element calls against the simulator: which request each call puts on the
// wire, which calls are refused before anything is sent, and what the
// buffers carry.
#include <modbus.h>

#include "element_calls.h"
#include "lib_test_support.h"

namespace tqtest
{
namespace
{

// One row of the table: a call looked up by name, the elements it is given, the result code it
// must return and the requests it must put on the wire. A write row lists its payload too, so the
// comparison covers the data and not just the address.
struct RangeCase {
    const char *call;
    uint16_t start;
    uint16_t count;
    int rc;
    std::vector<Wire> wire; // empty: nothing may be sent
};

// Lets PrintToString name a case in the failure trace, as in "TQ_ReadBits_X(start 1000, count
// 25)"; without it GoogleTest would dump the struct's bytes.
std::ostream &operator<<(std::ostream &os, const RangeCase &c)
{
    return os << c.call << "(start " << c.start << ", count " << c.count << ")";
}

// Element ranges and the one request each passes on, or the refusal.
// Function codes: 01 read coils, 15 write coils, 03 read registers,
// 16 write registers.
const RangeCase kRangeCases[] = {
    // Bit areas: coil = first address of the area + element number.
    {"TQ_ReadBits_X", 0, 1024, RC_OK, {{1, 10000, 1024, {}}}},
    {"TQ_ReadBits_X", 1000, 25, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_X", 1023, 1, RC_OK, {{1, 11023, 1, {}}}},
    {"TQ_ReadBits_Y", 1023, 1, RC_OK, {{1, 13023, 1, {}}}},
    {"TQ_ReadBits_Y", 1024, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_S", 4095, 1, RC_OK, {{1, 18095, 1, {}}}},
    {"TQ_ReadBits_S", 4096, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_T", 511, 1, RC_OK, {{1, 19511, 1, {}}}},
    {"TQ_ReadBits_T", 512, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_C", 255, 1, RC_OK, {{1, 20255, 1, {}}}},
    {"TQ_ReadBits_C", 256, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_F", 7999, 1, RC_OK, {{1, 28999, 1, {}}}},
    {"TQ_ReadBits_F", 8000, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_B", 0, 1, RC_OK, {{1, 32768, 1, {}}}},
    {"TQ_ReadBits_B", 16383, 1, RC_OK, {{1, 49151, 1, {}}}},
    {"TQ_ReadBits_L", 16383, 1, RC_OK, {{1, 65535, 1, {}}}},
    {"TQ_ReadBits_L", 16384, 1, RC_ERR_PARAM, {}},
    // More than one request carries: refused by libmodbus, nothing sent,
    // nothing split.
    {"TQ_ReadBits_F", 0, 2000, RC_OK, {{1, 21000, 2000, {}}}},
    {"TQ_ReadBits_F", 0, 2001, RC_ERR_COMM_IO, {}},
    {"TQ_WriteBits_L", 0, 1968, RC_OK, {{15, 49152, 1968, std::vector<int>(1968, 0)}}},
    {"TQ_WriteBits_L", 0, 1969, RC_ERR_COMM_IO, {}},
    // A single element is still written with function 15.
    {"TQ_WriteBits_Y", 5, 1, RC_OK, {{15, 12005, 1, {0}}}},
    {"TQ_WriteBits_S", 4095, 1, RC_OK, {{15, 18095, 1, {0}}}},
    {"TQ_WriteBits_F", 7999, 1, RC_OK, {{15, 28999, 1, {0}}}},
    {"TQ_WriteBits_B", 16383, 1, RC_OK, {{15, 49151, 1, {0}}}},
    // M: two ranges, M0-M7679 and M8000-M8511, element n at coil n.
    {"TQ_ReadBits_M", 7679, 1, RC_OK, {{1, 7679, 1, {}}}},
    {"TQ_ReadBits_M", 0, 7680, RC_ERR_COMM_IO, {}},
    {"TQ_ReadBits_M", 7680, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_M", 7999, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_M", 7670, 20, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_M", 7679, 2, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_M", 7800, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_M", 8000, 512, RC_OK, {{1, 8000, 512, {}}}},
    {"TQ_ReadBits_M", 8511, 1, RC_OK, {{1, 8511, 1, {}}}},
    {"TQ_ReadBits_M", 8511, 2, RC_ERR_PARAM, {}},
    {"TQ_ReadBits_M", 8512, 1, RC_ERR_PARAM, {}},
    {"TQ_WriteBits_M", 8511, 1, RC_OK, {{15, 8511, 1, {0}}}},
    {"TQ_WriteBits_M", 7679, 1, RC_OK, {{15, 7679, 1, {0}}}},
    {"TQ_WriteBits_M", 7679, 2, RC_ERR_PARAM, {}},
    {"TQ_WriteBits_M", 7800, 1, RC_ERR_PARAM, {}},
    // Word areas: register = first address of the area + element number.
    {"TQ_ReadWord_R", 16383, 1, RC_OK, {{3, 26383, 1, {}}}},
    {"TQ_ReadWord_R", 16380, 5, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_VD", 16383, 1, RC_OK, {{3, 43383, 1, {}}}},
    {"TQ_ReadWord_RD", 16383, 1, RC_OK, {{3, 60383, 1, {}}}},
    {"TQ_ReadWord_RD", 16384, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_T", 511, 1, RC_OK, {{3, 61511, 1, {}}}},
    {"TQ_ReadWord_T", 512, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_C16", 199, 1, RC_OK, {{3, 62199, 1, {}}}},
    {"TQ_ReadWord_C16", 200, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_VD", 0, 125, RC_OK, {{3, 27000, 125, {}}}},
    {"TQ_ReadWord_VD", 0, 126, RC_ERR_COMM_IO, {}},
    {"TQ_WriteWord_VD", 0, 123, RC_OK, {{16, 27000, 123, std::vector<int>(123, 0)}}},
    {"TQ_WriteWord_VD", 0, 124, RC_ERR_COMM_IO, {}},
    {"TQ_WriteWord_R", 16383, 1, RC_OK, {{16, 26383, 1, {0}}}},
    {"TQ_WriteWord_RD", 0, 1, RC_OK, {{16, 44000, 1, {0}}}},
    // D: two ranges, D0-D7999 and D8000-D8511, element n at register n.
    {"TQ_WriteWord_D", 0, 1, RC_OK, {{16, 0, 1, {0}}}},
    {"TQ_ReadWord_D", 7999, 1, RC_OK, {{3, 7999, 1, {}}}},
    {"TQ_ReadWord_D", 7999, 2, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_D", 8000, 1, RC_OK, {{3, 8000, 1, {}}}},
    {"TQ_ReadWord_D", 8507, 1, RC_OK, {{3, 8507, 1, {}}}},
    {"TQ_ReadWord_D", 8511, 1, RC_OK, {{3, 8511, 1, {}}}},
    {"TQ_ReadWord_D", 8500, 13, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_D", 0, 200, RC_ERR_COMM_IO, {}},
    {"TQ_WriteWord_D", 8511, 1, RC_OK, {{16, 8511, 1, {0}}}},
    {"TQ_WriteWord_D", 7999, 2, RC_ERR_PARAM, {}},
    // C32: elements C200-C255 of two registers each from 62200.
    {"TQ_ReadWord_C32", 200, 56, RC_OK, {{3, 62200, 112, {}}}},
    {"TQ_ReadWord_C32", 255, 1, RC_OK, {{3, 62310, 2, {}}}},
    {"TQ_ReadWord_C32", 230, 26, RC_OK, {{3, 62260, 52, {}}}},
    {"TQ_ReadWord_C32", 255, 2, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_C32", 230, 27, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_C32", 199, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_C32", 0, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_C32", 65535, 1, RC_ERR_PARAM, {}},
    // Where a 16-bit register offset or count would wrap back into range:
    // 2 * (32968 - 200) = 65536, 2 * 32768 = 65536.
    {"TQ_ReadWord_C32", 32968, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_C32", 32969, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_C32", 33023, 1, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_C32", 200, 32768, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_C32", 200, 32769, RC_ERR_PARAM, {}},
    {"TQ_ReadWord_C32", 254, 32767, RC_ERR_PARAM, {}},
};

using ElementTest = SimConnection;

// Runs the whole table over one connection, so a refused call must also leave that connection
// usable for the rows after it. For example, TQ_ReadBits_X from 1000 for 25 ends at 1024, one past
// X1023, and is refused, yet the next row reads X1023 as coil 10000 + 1023 = 11023.
TEST_F(ElementTest, EachRangeSendsItsOneRequestOrNothing)
{
    // The write rows expect payloads of zeros, and other tests may store into these same shared
    // buffers, so whatever is left there has to be cleared first.
    std::fill(BitBuffer().begin(), BitBuffer().end(), 0);
    std::fill(WordBuffer().begin(), WordBuffer().end(), 0);
    for (const RangeCase &c : kRangeCases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        EXPECT_EQ(Call(c.call).run(cid_, c.start, c.count, false), c.rc);
        // Compared after every row, refused ones included: an empty wire list fails if anything
        // went out. It relies on Sent() returning just the requests since its previous use, or the
        // rows would pile up.
        EXPECT_EQ(Sent(), c.wire);
    }
}

TEST_F(ElementTest, EveryCallRefusesNullBufferZeroCountAndWrappingRangeUnsent)
{
    // Start 0 is below the range of TQ_ReadWord_C32, which begins at C200, so for that call the
    // null buffer is not the only reason to refuse; ElementCheckOrder has the null case at 200.
    for (const ElementCall &call : AllElementCalls()) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.run(cid_, 0, 1, true), RC_ERR_PARAM);
        EXPECT_EQ(call.run(cid_, 0, 0, false), RC_ERR_PARAM);
        // Start 200 is inside C200-C255, so here the zero count alone has to make TQ_ReadWord_C32
        // refuse.
        EXPECT_EQ(call.run(cid_, 200, 0, false), RC_ERR_PARAM);
        // 65535 + 1 must not wrap to 0.
        EXPECT_EQ(call.run(cid_, 65535, 1, false), RC_ERR_PARAM);
        EXPECT_EQ(Sent(), std::vector<Wire>{});
    }
}

TEST_F(ElementTest, BitWritesSendAnyNonzeroByteAsOnAndReadsStoreZeroOrOne)
{
    // Values other than 0 and 1 matter here: a library that passed on only the lowest bit would
    // send 2 and 0x80 as off.
    const uint8_t written[] = {2, 255, 0, 1, 0x80};
    ASSERT_EQ(TQ_WriteBits_Y(cid_, 10, 5, written), RC_OK);
    EXPECT_EQ(Sent(), (std::vector<Wire>{{15, 12010, 5, {1, 1, 0, 1, 1}}}));

    uint8_t read[6];
    // The fill differs from both 0 and 1, so the third element, which is off, shows up as 0 only
    // if it was really stored, and the sixth byte keeps 0xEE only if the read stopped after count
    // elements.
    std::memset(read, 0xEE, sizeof(read));
    ASSERT_EQ(TQ_ReadBits_Y(cid_, 10, 5, read), RC_OK);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 6), (std::vector<uint8_t>{1, 1, 0, 1, 1, 0xEE}))
        << "exactly count bytes are stored";
}

TEST_F(ElementTest, WordsTravelInHostOrderOnePerRegister)
{
    // The unequal bytes of 0x1234 would expose a swap.
    const uint16_t written[] = {0x1234, 0xFFFF, 0, 0x8000};
    ASSERT_EQ(TQ_WriteWord_R(cid_, 100, 4, written), RC_OK);
    EXPECT_EQ(Sent(), (std::vector<Wire>{{16, 10100, 4, {0x1234, 0xFFFF, 0, 0x8000}}}));

    // The fifth word lies past the count of 4 and must keep 0xEEEE. The other values come back
    // from the simulator, so this read depends on the write above having been carried out.
    uint16_t read[5] = {0, 0, 0, 0, 0xEEEE};
    ASSERT_EQ(TQ_ReadWord_R(cid_, 100, 4, read), RC_OK);
    EXPECT_EQ(std::vector<uint16_t>(read, read + 5),
              (std::vector<uint16_t>{0x1234, 0xFFFF, 0, 0x8000, 0xEEEE}));
}

// The simulator's registers are set by a plain Modbus client at the
// addresses the controller documents, then read back by element number.
TEST_F(ElementTest, ReadsSeeWhatTheControllerHoldsAtItsOwnAddresses)
{
    // A second connection that goes around the library, with the addresses written out by hand.
    // Had the library written the values itself, the same wrong offset in its write and its read
    // would cancel out unnoticed.
    modbus_t *raw = modbus_new_tcp("127.0.0.1", sim_->port());
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(modbus_connect(raw), 0);
    const uint16_t c32[] = {0x5678, 0x1234, 0xFFFF, 0xFFFF}; // C254 = 0x12345678, C255 = -1
    // C254 starts at 62200 + 2 * (254 - 200) = 62308 and C255 follows at 62310, so four registers
    // hold both counters.
    ASSERT_EQ(modbus_write_registers(raw, 62308, 4, c32), 4);
    const uint16_t timer = 4711;
    ASSERT_EQ(modbus_write_registers(raw, 61007, 1, &timer), 1);
    const uint8_t inputs[] = {1, 0, 1};
    // X8 to X10 are coils 10000 + 8 to 10000 + 10, just as T7 above is register 61000 + 7.
    ASSERT_EQ(modbus_write_bits(raw, 10008, 3, inputs), 3);
    modbus_close(raw);
    modbus_free(raw);
    // The simulator has logged the raw client's writes as well. They are dropped here so that the
    // Sent() at the end holds the library's reads alone.
    sim_->TakeRequests();

    uint16_t words[4] = {};
    // The count is in elements, not words: 2 counters fill all four words, so a buffer for this
    // call needs twice the count.
    ASSERT_EQ(TQ_ReadWord_C32(cid_, 254, 2, words), RC_OK);
    EXPECT_EQ(std::vector<uint16_t>(words, words + 4),
              (std::vector<uint16_t>{0x5678, 0x1234, 0xFFFF, 0xFFFF}))
        << "per element: low half, then high half";
    ASSERT_EQ(TQ_ReadWord_T(cid_, 7, 1, words), RC_OK);
    EXPECT_EQ(words[0], 4711);
    uint8_t bits[3] = {};
    ASSERT_EQ(TQ_ReadBits_X(cid_, 8, 3, bits), RC_OK);
    EXPECT_EQ(std::vector<uint8_t>(bits, bits + 3), (std::vector<uint8_t>{1, 0, 1}));
    EXPECT_EQ(Sent(), (std::vector<Wire>{{3, 62308, 4, {}}, {3, 61007, 1, {}}, {1, 10008, 3, {}}}));
}

// Some calls below are wrong in more than one way, and the code returned shows which check came
// first. A bad range is reported as such whatever the state of the connection. The first half
// needs a process with no open connection, so a test that left one open would disturb it.
TEST(ElementCheckOrder, ParametersThenConnectionThenTransaction)
{
    uint16_t word = 0;
    // No connection at all: a bad range is still a parameter error.
    EXPECT_EQ(TQ_ReadWord_D(0, 7999, 2, &word), RC_ERR_PARAM);
    EXPECT_EQ(TQ_ReadWord_D(0, 0, 1, &word), RC_ERR_NO_COMM);
    EXPECT_EQ(TQ_ReadWord_C32(0, 199, 1, &word), RC_ERR_PARAM);
    EXPECT_EQ(TQ_ReadWord_C32(0, 200, 1, nullptr), RC_ERR_PARAM);
    EXPECT_EQ(TQ_ReadWord_C32(0, 200, 1, &word), RC_ERR_NO_COMM);

    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
    // With one connection open, cid + 1 is a handle that was not given out. The bad range still
    // wins over it; with a good range the answer becomes RC_ERR_CID, where it was RC_ERR_NO_COMM
    // while nothing was open.
    EXPECT_EQ(TQ_ReadWord_D(cid + 1, 7999, 2, &word), RC_ERR_PARAM);
    EXPECT_EQ(TQ_ReadWord_D(cid + 1, 0, 1, &word), RC_ERR_CID);
    EXPECT_EQ(TQ_ReadWord_C32(cid + 1, 200, 1, &word), RC_ERR_CID);
    EXPECT_EQ(TQ_ReadWord_D(-1, 0, 1, &word), RC_ERR_CID);
    // Has to come before the valid read below, which does reach the simulator.
    EXPECT_TRUE(sim.TakeRequests().empty());
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_OK);
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
    // Closing the only connection brings back the first state: the handle just closed gives
    // RC_ERR_NO_COMM, not RC_ERR_CID.
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_ERR_NO_COMM);
}

// The usual fixture with a simulator that answers requests touching coil 12003, which is Y3, with
// an exception.
class ExceptionAnswer : public SimConnection
{
protected:
    ExceptionAnswer() : SimConnection({"--exception", "12003-12003"}) {}
};

// Y0-Y3 is coils 12000-12003 and touches the faulty one, as does the write of Y3, while Y4-Y7 is
// 12004-12007 and misses it. The last read succeeds without reopening, so an exception answer does
// not cost the connection.
TEST_F(ExceptionAnswer, FailsTheCallAndLeavesTheConnectionOpen)
{
    uint8_t bits[4];
    EXPECT_EQ(TQ_ReadBits_Y(cid_, 0, 4, bits), RC_ERR_COMM_IO);
    EXPECT_EQ(TQ_WriteBits_Y(cid_, 3, 1, bits), RC_ERR_COMM_IO);
    EXPECT_EQ(TQ_ReadBits_Y(cid_, 4, 4, bits), RC_OK);
    std::vector<Request> sent = sim_->TakeRequests();
    // Three calls, three requests: a failed call is not repeated behind the caller's back.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].exception, 2);
    EXPECT_EQ(sent[1].exception, 2);
    EXPECT_EQ(sent[2].exception, 0);
}

TEST(ElementTimeout, ControllerThatNeverAnswersFailsTheCallAndKeepsTheConnection)
{
    SilentListener silent;
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(silent.port()), &cid), RC_OK);
    uint16_t word = 0;
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_ERR_COMM_IO);
    // A second RC_ERR_COMM_IO, and not RC_ERR_NO_COMM or RC_ERR_CID, shows that the handle
    // outlived the first failure; the close then has to succeed as well.
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_ERR_COMM_IO);
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
}

} // namespace
} // namespace tqtest
