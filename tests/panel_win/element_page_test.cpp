// The element page's logic: the input check, the dispatch of every element
// id to its request on the wire, and the texts the operations log.
#include <modbus.h>

#include <cstring>

#include "element_page.h"
#include "panel_logic_support.h"

namespace tqtest
{
namespace
{

using korvex::CheckParam;
using korvex::ElementInputs;
using korvex::ElementOp;
using korvex::ElementOutcome;
using korvex::RegRequest;

// The tests compare these texts character for character. kParam answers a bad list index, a count
// below one and a range that leaves the area; kReadOnly answers a write to an area that only
// allows reads; kLimit answers a range that fits the area but is too long for one request.
const std::string kParam = "参数设置出错!请检查输入的参数值!";
const std::string kReadOnly = "该寄存器不支持写入操作!";
const std::string kLimit = "操作的寄存器数量超过限制!";

// index is the position in the bit list or the word list, while request.nId is the id shared by
// both lists. In the valid word rows the id is index + 10, so word index 4 expects id 14.
struct CheckCase {
    bool word, write;
    int index;
    const char *number, *count;
    std::string message; // empty: valid, with the request below
    RegRequest request;
};

// Range is checked first, then writability, then the count limit. M ends at 7679, so start 7679
// passes with count 1 and fails with count 2. Text without leading digits reads as 0, which makes
// "abc" a valid start. The limits differ by kind and direction: 125 words pass and 126 do not, 250
// bits may be written and 251 may not. C32 has 56 counters, so start 0 with count 57 is already
// out of range and never reaches the limit check.
TEST(CheckParam, RangeWriteAndCountChecksInTheirOrder)
{
    // Bit list: 0 X, 1 Y, 2 M, 3 M_SYS, 4 S, 5 T, 6 C, 7 F, 8 B, 9 L.
    // Word list: 0 D, 1 D_SYS, 2 R, 3 VD, 4 RD, 5 T, 6 C16, 7 C32.
    const CheckCase cases[] = {
        {false, false, 2, "0", "0", kParam, {}},
        {false, false, 2, "7679", "1", "", {2, 7679, 1}},
        {false, false, 2, "7680", "1", kParam, {}},
        {false, false, 2, "7679", "2", kParam, {}},
        {false, false, 2, "-1", "1", kParam, {}},
        {false, false, 2, "0", "-3", kParam, {}},
        {false, false, 2, "abc", "1", "", {2, 0, 1}},
        {false, false, 2, " 12x", "+3", "", {2, 12, 3}},
        {false, false, -1, "0", "1", kParam, {}},
        {false, false, 3, "511", "1", "", {3, 511, 1}},
        {false, false, 3, "512", "1", kParam, {}},
        {false, false, 9, "16383", "1", "", {9, 16383, 1}},
        // The write check runs before the count limit.
        {false, true, 0, "0", "300", kReadOnly, {}},
        {false, true, 5, "0", "1", kReadOnly, {}},
        {false, true, 6, "0", "1", kReadOnly, {}},
        {false, false, 0, "0", "300", kLimit, {}},
        {false, true, 1, "0", "251", kLimit, {}},
        {false, true, 1, "0", "250", "", {1, 0, 250}},
        {true, false, 0, "0", "126", kLimit, {}},
        {true, true, 0, "0", "125", "", {10, 0, 125}},
        {true, false, 1, "511", "1", "", {11, 511, 1}},
        {true, true, 4, "16383", "1", "", {14, 16383, 1}},
        {true, true, 5, "0", "1", kReadOnly, {}},
        {true, true, 6, "0", "1", kReadOnly, {}},
        {true, true, 7, "0", "1", kReadOnly, {}},
        {true, false, 6, "199", "1", "", {16, 199, 1}},
        {true, false, 6, "200", "1", kParam, {}},
        {true, false, 7, "0", "57", kParam, {}},
        {true, false, 7, "0", "56", "", {17, 0, 56}},
        {true, false, 7, "55", "1", "", {17, 55, 1}},
        {true, false, 8, "0", "1", kParam, {}},
    };
    for (const CheckCase &c : cases) {
        // No area has id 99, so a valid row whose request was never filled in fails the
        // comparisons below.
        RegRequest request{99, 99, 99};
        std::string message = CheckParam(c.word, c.write, c.index, c.number, c.count, &request);
        std::string what = std::string(c.word ? "word " : "bit ") + std::to_string(c.index) +
                           (c.write ? " write " : " read ") + c.number + "," + c.count;
        EXPECT_EQ(message, c.message) << what;
        // The request is compared for accepted input only; what a refusal leaves in it is not
        // pinned down here.
        if (c.message.empty()) {
            EXPECT_EQ(request.nId, c.request.nId) << what;
            EXPECT_EQ(request.nStart, c.request.nStart) << what;
            EXPECT_EQ(request.nCount, c.request.nCount) << what;
        }
    }
}

// A list position must lead to the right id, because the dispatch works on ids alone. Reordering a
// table or inserting an entry breaks that link even when every label still looks right.
TEST(AreaTables, ListEntriesAndBaseAddressDisplay)
{
    const char *bits[] = {"位：X", "位：Y", "位：M", "位：M_SYS", "位：S",
                          "位：T", "位：C", "位：F", "位：B",     "位：L"};
    const char *words[] = {"字：D",  "字：D_SYS", "字：R",   "字：VD",
                           "字：RD", "字：T",     "字：C16", "字：C32"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(korvex::g_bitRegTypes[i].strName, bits[i]);
        EXPECT_EQ(korvex::g_bitRegTypes[i].nId, i);
    }
    // Word ids continue where the bit ids stop, so D at position 0 has id 10 and C32 at position 7
    // has id 17.
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(korvex::g_wordRegTypes[i].strName, words[i]);
        EXPECT_EQ(korvex::g_wordRegTypes[i].nId, i + 10);
    }
    EXPECT_STREQ(korvex::g_bitRegTypes[korvex::kInitialBitIndex].strName, "位：M");
    EXPECT_STREQ(korvex::g_wordRegTypes[korvex::kInitialWordIndex].strName, "字：D");
    // The flag selects hexadecimal. The hex form is lower case and padded to four digits, so base
    // 0 shows as 0x0000; X starts at 10000, which is 0x2710, and C32 at 62200, which is 0xf2f8.
    EXPECT_EQ(korvex::BaseAddressText(korvex::g_bitRegTypes[0], true), "0x2710");
    EXPECT_EQ(korvex::BaseAddressText(korvex::g_bitRegTypes[0], false), "10000");
    EXPECT_EQ(korvex::BaseAddressText(korvex::g_bitRegTypes[2], true), "0x0000");
    EXPECT_EQ(korvex::BaseAddressText(korvex::g_wordRegTypes[7], true), "0xf2f8");
    EXPECT_EQ(korvex::BaseAddressText(korvex::g_wordRegTypes[7], false), "62200");
}

// Adds nothing to PanelLink; it gives the dispatch test a suite name of its own while link_ and
// Sent() are inherited.
class ElementDispatch : public PanelLink
{
};

struct DispatchCase {
    uint16_t id, start, count;
    // A Wire holds the function code, the address, the count and the written values. Reads carry
    // no values, so their list stays empty.
    Wire read; // the request of ReadElements
    int write; // address written by WriteElements with function 15/16, -1: refused
};

// The address sent is the area's base plus the start: id 8 begins at 32768, so start 5 goes out as
// 32773. C32 is the exception, since each counter takes two registers: start 3 gives 62200 + 2 * 3
// = 62206, and count 2 becomes 4 registers.
TEST_F(ElementDispatch, EveryIdReachesItsAreaWithTheWindowOffsets)
{
    // Coils and registers of the controller's address map.
    const DispatchCase cases[] = {
        {0, 5, 2, {1, 10005, 2, {}}, -1},
        {1, 5, 2, {1, 12005, 2, {}}, 12005},
        {2, 5, 2, {1, 5, 2, {}}, 5},
        {3, 5, 2, {1, 8005, 2, {}}, 8005}, // M_SYS 5 is M8005
        {4, 5, 2, {1, 14005, 2, {}}, 14005},
        {5, 5, 2, {1, 19005, 2, {}}, -1},
        {6, 5, 2, {1, 20005, 2, {}}, -1},
        {7, 5, 2, {1, 21005, 2, {}}, 21005},
        {8, 5, 2, {1, 32773, 2, {}}, 32773},
        {9, 5, 2, {1, 49157, 2, {}}, 49157},
        {10, 5, 2, {3, 5, 2, {}}, 5},
        {11, 5, 2, {3, 8005, 2, {}}, 8005}, // D_SYS 5 is D8005
        {12, 5, 2, {3, 10005, 2, {}}, 10005},
        {13, 5, 2, {3, 27005, 2, {}}, 27005},
        {14, 5, 2, {3, 44005, 2, {}}, 44005},
        {15, 5, 2, {3, 61005, 2, {}}, -1},
        {16, 5, 2, {3, 62005, 2, {}}, -1},
        {17, 3, 2, {3, 62206, 4, {}}, -1}, // C32 3 is counter 203
    };
    for (const DispatchCase &c : cases) {
        // Two C32 counters fill four registers, so a buffer sized by the element count would be
        // too small for id 17.
        uint16_t buffer[8] = {1, 2, 3, 4};
        EXPECT_EQ(korvex::ReadElements(link_.nCid, c.id, c.start, c.count, buffer), RC_OK)
            << "id " << c.id;
        // Sent() has to hand over only what arrived since the previous call. The refused writes
        // below rely on this, as they expect an empty list straight after a read.
        EXPECT_EQ(Sent(), std::vector<Wire>{c.read}) << "read id " << c.id;
        uint16_t words[2] = {7, 9};
        uint8_t bits[2] = {1, 0};
        // Bit areas take one byte per element and word areas one uint16_t. The cast gives both
        // branches a common pointer type; without it the conditional does not compile.
        const void *data = c.id < 10 ? static_cast<const void *>(bits) : words;
        int result = korvex::WriteElements(link_.nCid, c.id, c.start, c.count, data);
        // A read-only area must be refused before anything goes out, so both the return code and
        // the empty wire are checked.
        if (c.write < 0) {
            EXPECT_EQ(result, RC_ERR_PARAM) << "write id " << c.id;
            EXPECT_EQ(Sent(), std::vector<Wire>{}) << "write id " << c.id;
        } else {
            EXPECT_EQ(result, RC_OK) << "write id " << c.id;
            Wire expected = c.id < 10 ? Wire{15, c.write, 2, {1, 0}} : Wire{16, c.write, 2, {7, 9}};
            EXPECT_EQ(Sent(), std::vector<Wire>{expected}) << "write id " << c.id;
        }
    }
    // 18 is the first id past the last area, C32 with 17, and must be refused without a request.
    uint16_t buffer[2];
    EXPECT_EQ(korvex::ReadElements(link_.nCid, 18, 0, 1, buffer), RC_ERR_PARAM);
    EXPECT_EQ(Sent(), std::vector<Wire>{});
}

// The six operations: what they send and what they log.
class ElementOperations : public PanelLink
{
protected:
    // Runs an operation on the fixture's link with NextRandom as the number source, so random
    // writes have predictable values.
    ElementOutcome Run(ElementOp op, int index, const char *number, const char *count,
                       bool hex = true)
    {
        ElementInputs inputs;
        inputs.areaIndex = index;
        inputs.numberText = number;
        inputs.countText = count;
        inputs.hex = hex;
        return korvex::RunElementOperation(op, inputs, link_, &NextRandom);
    }

    // Static because it is handed over as a plain function. The position lives in drawn_ and
    // carries on from one row to the next: a row of three uses up the cycle, so the following
    // random row starts at 41 again. Adding a random row therefore shifts the values of those
    // after it.
    static int NextRandom()
    {
        static const int values[] = {41, 18467, 6334};
        return values[drawn_++ % 3];
    }
    static int drawn_;
};
int ElementOperations::drawn_ = 0;

struct OperationCase {
    ElementOp op;
    int index; // in the list of the button's kind
    const char *number, *count;
    bool hex;
    std::vector<Wire> wire;
    std::string text;
};

// The rows share one simulator and build on each other, so their order matters. Y3 to Y5 are
// switched on, and reading from Y2 gives 00 01 01 01; then Y4 is switched off, and reading from Y3
// gives 01 00 01. Bits are logged as two digits whatever the hex setting, while words follow it:
// 18467 appears as 0x4823.
TEST_F(ElementOperations, WireAndLogText)
{
    const OperationCase cases[] = {
        {ElementOp::WriteOn,
         1,
         "3",
         "3",
         true,
         {{15, 12003, 3, {1, 1, 1}}},
         "操作成功!\r\n写入数据：01 01 01 "},
        {ElementOp::BitRead,
         1,
         "2",
         "4",
         true,
         {{1, 12002, 4, {}}},
         "操作成功!\r\n读取数据：00 01 01 01 "},
        {ElementOp::WriteOff,
         1,
         "4",
         "1",
         true,
         {{15, 12004, 1, {0}}},
         "操作成功!\r\n写入数据：00 "},
        {ElementOp::BitRead,
         1,
         "3",
         "3",
         false,
         {{1, 12003, 3, {}}},
         "操作成功!\r\n读取数据：01 00 01 "},
        {ElementOp::SequentialWrite,
         0,
         "0",
         "3",
         false,
         {{16, 0, 3, {1, 2, 3}}},
         "操作成功!\r\n写入数据：1 2 3 "},
        {ElementOp::SequentialWrite,
         1,
         "10",
         "2",
         true,
         {{16, 8010, 2, {1, 2}}},
         "操作成功!\r\n写入数据：0x0001 0x0002 "},
        {ElementOp::WordRead,
         0,
         "0",
         "4",
         true,
         {{3, 0, 4, {}}},
         "操作成功!\r\n读取数据：0x0001 0x0002 0x0003 0x0000 "},
        {ElementOp::RandomWrite,
         2,
         "7",
         "3",
         false,
         {{16, 10007, 3, {41, 18467, 6334}}},
         "操作成功!\r\n写入数据：41 18467 6334 "},
        {ElementOp::RandomWrite,
         3,
         "0",
         "1",
         true,
         {{16, 27000, 1, {41}}},
         "操作成功!\r\n写入数据：0x0029 "},
        {ElementOp::WordRead,
         2,
         "7",
         "3",
         true,
         {{3, 10007, 3, {}}},
         "操作成功!\r\n读取数据：0x0029 0x4823 0x18be "},
    };
    for (const OperationCase &c : cases) {
        ElementOutcome outcome = Run(c.op, c.index, c.number, c.count, c.hex);
        EXPECT_EQ(outcome.kind, ElementOutcome::Done) << c.text;
        EXPECT_EQ(outcome.text, c.text);
        // The whole list is compared, so an operation that sent a second request would fail too.
        EXPECT_EQ(Sent(), c.wire) << c.text;
    }
}

// 0xffff in a D register must show as 65535, not -1, while the two registers 0xfffe and 0xffff of
// a C32 counter combine to -2. In hex the counter gets eight digits, 0xfffffffe.
TEST_F(ElementOperations, WordValuesAreUnsignedAnd32BitCountersSigned)
{
    // The simulator's counters are read-only to the page: set them through
    // the controller's registers directly.
    uint16_t d[1] = {65535};
    ASSERT_EQ(TQ_WriteWord_D(link_.nCid, 20, 1, d), RC_OK);
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", sim_->port());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0);
    const uint16_t counter203[2] = {0xfffe, 0xffff}; // -2, low word first
    // The call returns the number of registers written, so 2 means the whole counter was set.
    ASSERT_EQ(modbus_write_registers(ctx, 62206, 2, counter203), 2);
    modbus_close(ctx);
    modbus_free(ctx);
    // Discards the requests of the setup, which would otherwise turn up in the first row's
    // comparison.
    Sent();

    const struct {
        int index;
        const char *number;
        bool hex;
        std::string text;
        Wire wire;
    } cases[] = {
        {0, "20", true, "操作成功!\r\n读取数据：0xffff ", {3, 20, 1, {}}},
        {0, "20", false, "操作成功!\r\n读取数据：65535 ", {3, 20, 1, {}}},
        {7, "3", false, "操作成功!\r\n读取数据：-2 ", {3, 62206, 2, {}}},
        {7, "3", true, "操作成功!\r\n读取数据：0xfffffffe ", {3, 62206, 2, {}}},
    };
    for (const auto &c : cases) {
        ElementOutcome outcome = Run(ElementOp::WordRead, c.index, c.number, "1", c.hex);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(Sent(), std::vector<Wire>{c.wire}) << c.text;
    }
}

// Each refusal must come with its own message and leave the wire silent.
TEST_F(ElementOperations, RefusalsSendNothing)
{
    const struct {
        ElementOp op;
        int index;
        const char *number, *count;
        bool connected;
        std::string message;
    } cases[] = {
        {ElementOp::BitRead, 2, "0", "0", true, kParam},
        {ElementOp::WriteOn, 0, "0", "1", true, kReadOnly},
        {ElementOp::WordRead, 0, "0", "126", true, kLimit},
        {ElementOp::BitRead, 2, "0", "1", false, "请先连接PLC!"},
        // The input check comes before the connection test.
        {ElementOp::BitRead, 2, "0", "0", false, kParam},
    };
    for (const auto &c : cases) {
        // Works on a copy, so clearing bConnected does not disturb the fixture's own link. The
        // real connection stays open behind it, which means a request that slipped past the test
        // would still reach the simulator and show in Sent().
        korvex::LinkState link = link_;
        link.bConnected = c.connected;
        ElementInputs inputs;
        inputs.areaIndex = c.index;
        inputs.numberText = c.number;
        inputs.countText = c.count;
        ElementOutcome outcome = korvex::RunElementOperation(c.op, inputs, link, &NextRandom);
        EXPECT_EQ(outcome.kind, ElementOutcome::Refused) << c.message;
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(Sent(), std::vector<Wire>{}) << c.message;
    }
}

class ElementOperationsFailing : public ElementOperations
{
protected:
    // gtest constructs the fixture before it calls SetUp, so the arguments are in place by then.
    // The range covers Y0 to Y99, as Y starts at 12000.
    ElementOperationsFailing() { sim_args_ = {"--exception", "12000-12099"}; }
};

// A failure in the library differs from a refusal: the request does go out, the outcome carries
// the library's code, and the text stays empty so that no success line reaches the log. Exactly
// one request is expected, so a silent retry would be noticed.
TEST_F(ElementOperationsFailing, LibraryFailureLogsNothing)
{
    for (ElementOp op : {ElementOp::BitRead, ElementOp::WriteOn}) {
        ElementOutcome outcome = Run(op, 1, "0", "2");
        EXPECT_EQ(outcome.kind, ElementOutcome::Failed);
        EXPECT_EQ(outcome.result, RC_ERR_COMM_IO);
        EXPECT_EQ(outcome.text, "");
        std::vector<Wire> sent = Sent();
        // Must stop the test on a mismatch, because sent[0] is read next.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].address, 12000);
    }
}

TEST(LogEntry, NewestEntryFirstWithItsTimestamp)
{
    std::tm now{};
    // std::tm counts years from 1900 and months from 0, so January is 0 here and December is 11
    // below.
    now.tm_year = 2026 - 1900;
    now.tm_mon = 0;
    now.tm_mday = 5;
    now.tm_hour = 7;
    now.tm_min = 3;
    now.tm_sec = 9;
    // An entry is the timestamp, the text and a blank line, each ended by CR LF. With an empty log
    // the result is that entry alone; single-digit parts are padded with zeros.
    std::string log = korvex::PrependLogEntry(now, "first", "");
    EXPECT_EQ(log, "2026-01-05 07:03:09\r\nfirst\r\n\r\n");
    now.tm_mon = 11;
    now.tm_mday = 31;
    now.tm_hour = 23;
    now.tm_min = 59;
    now.tm_sec = 58;
    // The earlier log is passed back in and must follow the new entry unchanged.
    EXPECT_EQ(korvex::PrependLogEntry(now, "second", log),
              "2026-12-31 23:59:58\r\nsecond\r\n\r\n2026-01-05 07:03:09\r\nfirst\r\n\r\n");
}

} // namespace
} // namespace tqtest
