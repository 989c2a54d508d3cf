// The binary interface: record layout as a separately built caller sees it,
// the fifty exported names, the version and the result code texts.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib_test_support.h"

#if defined(_WIN32)
#  include "include_order.h"
#endif

namespace tqtest
{
namespace
{

// A caller built from the header sees the layout the library was built with.
#if defined(_WIN32)
static_assert(sizeof(_comm_config) == 56, "56-byte record on Windows");
// The offsets pin the gaps too: device runs from 8 to 24, so it has 16 bytes here, and ip runs
// from 36 to 52. A field added, resized or moved in the header stops the build here rather than
// shifting data under callers that were built earlier.
static_assert(offsetof(_comm_config, type) == 0 && offsetof(_comm_config, reserved) == 2 &&
                  offsetof(_comm_config, id) == 4 && offsetof(_comm_config, device) == 8 &&
                  offsetof(_comm_config, baud) == 24 && offsetof(_comm_config, data_bits) == 28 &&
                  offsetof(_comm_config, stop_bits) == 30 && offsetof(_comm_config, parity) == 32 &&
                  offsetof(_comm_config, ip) == 36 && offsetof(_comm_config, port) == 52,
              "field offsets of the Windows record");
#else
static_assert(sizeof(_comm_config) == 72, "72-byte record on Linux");
// device spans 32 bytes here (8 to 40) against 16 in the Windows record, so baud and the fields
// after it sit 16 bytes later: baud 24 becomes 40, port 52 becomes 68, and the size 56 becomes 72.
static_assert(offsetof(_comm_config, type) == 0 && offsetof(_comm_config, reserved) == 2 &&
                  offsetof(_comm_config, id) == 4 && offsetof(_comm_config, device) == 8 &&
                  offsetof(_comm_config, baud) == 40 && offsetof(_comm_config, data_bits) == 44 &&
                  offsetof(_comm_config, stop_bits) == 46 && offsetof(_comm_config, parity) == 48 &&
                  offsetof(_comm_config, ip) == 52 && offsetof(_comm_config, port) == 68,
              "field offsets of the Linux record");
#endif
static_assert(sizeof(_axis_info) == 24 && offsetof(_axis_info, position) == 16 &&
                  offsetof(_axis_info, velocity) == 20 && offsetof(_axis_info, reserved) == 7,
              "24-byte axis record");

// The export test compares this set for equality with what the shared object exports, so a
// function added to or dropped from the interface needs its entry changed here as well.
const std::set<std::string> kInterface = {
    "TQ_OpenComm",
    "TQ_CloseComm",
    "TQ_CommSetSlave",
    "TQ_ReadBits_X",
    "TQ_ReadBits_Y",
    "TQ_ReadBits_M",
    "TQ_ReadBits_S",
    "TQ_ReadBits_T",
    "TQ_ReadBits_C",
    "TQ_ReadBits_F",
    "TQ_ReadBits_B",
    "TQ_ReadBits_L",
    "TQ_WriteBits_Y",
    "TQ_WriteBits_M",
    "TQ_WriteBits_S",
    "TQ_WriteBits_F",
    "TQ_WriteBits_B",
    "TQ_WriteBits_L",
    "TQ_ReadWord_D",
    "TQ_ReadWord_R",
    "TQ_ReadWord_VD",
    "TQ_ReadWord_RD",
    "TQ_ReadWord_T",
    "TQ_ReadWord_C16",
    "TQ_ReadWord_C32",
    "TQ_WriteWord_D",
    "TQ_WriteWord_R",
    "TQ_WriteWord_VD",
    "TQ_WriteWord_RD",
    "TQ_MotionGetAxisCount",
    "TQ_MotionGetAxisState",
    "TQ_MotionGetAxisEnable",
    "TQ_MotionGetAxisBusy",
    "TQ_MotionGetAxisLimitPos",
    "TQ_MotionGetAxisLimitNeg",
    "TQ_MotionGetAxisHomeSwitch",
    "TQ_MotionGetAxisCmdDone",
    "TQ_MotionGetAxisPosition",
    "TQ_MotionGetAxisVelocity",
    "TQ_MotionGetAxisInfo",
    "TQ_MotionSetAxisEnable",
    "TQ_MotionSetAxisPosition",
    "TQ_MotionSetAxisMoveAbs",
    "TQ_MotionSetAxisMoveInc",
    "TQ_MotionSetAxisMoveVel",
    "TQ_MotionSetAxisHome",
    "TQ_MotionSetAxisJogging",
    "TQ_MotionSetAxisStop",
    "TQ_MotionSetAxisDirReverse",
    "VER_GetVersion",
};

#if !defined(_WIN32)
TEST(Interface, SharedObjectExportsTheFiftyNamesWithCLinkage)
{
    // A set silently drops a repeated entry, so the count catches a name listed twice above, which
    // would otherwise hide one that was left out.
    ASSERT_EQ(kInterface.size(), 50u);
    // -D reads the dynamic symbol table, the one a linking program resolves against, and
    // --defined-only leaves out what the library itself imports. The single quotes keep a path
    // with spaces as one argument.
    std::string command = std::string("nm -D --defined-only '") + TQ_PLCLINK_SO + "'";
    FILE *nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (fgets(line, sizeof(line), nm)) {
        char type = 0;
        char name[400];
        // A line reads like "0000000000001139 T TQ_OpenComm": the address is skipped, then the
        // type letter and the name are taken, so a full match counts 2. Type T is a global symbol
        // in the code section; data and weak symbols are passed over. The width 399 leaves room
        // for the terminator in name.
        if (sscanf(line, "%*s %c %399s", &type, name) == 2 && type == 'T') {
            std::string symbol(name);
            // The interface's prefixes, also in mangled form, which would
            // betray a function that lost its C linkage.
            if (symbol.rfind("TQ_", 0) == 0 || symbol.rfind("VER_", 0) == 0 ||
                symbol.find("TQ_") != std::string::npos)
                exported.insert(symbol);
        }
    }
    // The status is known only once the output has been read to its end. A non-zero one means nm
    // failed, and the names collected so far would then prove nothing.
    ASSERT_EQ(pclose(nm), 0);
    // Equality fails in both directions: on a listed name that is not exported, and on an exported
    // TQ_ or VER_ function that is not listed.
    EXPECT_EQ(exported, kInterface);
}
#else
// The DLL's export table is read by the Windows build's own test.

// <windows.h> has serial-port flags named like the record's parity values
// (0x0100, 0x0200, 0x0400): a caller gets 0, 1 and 2 whichever it includes
// first, and the library takes them.
TEST(Interface, ParityValuesDoNotDependOnTheIncludeOrderOfWindowsH)
{
    struct Order {
        const char *what;
        void (*values)(int[3]);
    };
    const Order orders[] = {{"library header first", parity_values_header_first},
                            {"<windows.h> first", parity_values_windows_first}};
    for (const Order &order : orders) {
        SCOPED_TRACE(order.what);
        // Starts from a value that is no parity, so an element the caller leaves unwritten fails
        // the checks below.
        int values[3] = {-1, -1, -1};
        order.values(values);
        EXPECT_EQ(values[0], 0);
        EXPECT_EQ(values[1], 1);
        EXPECT_EQ(values[2], 2);
        for (int parity : values) {
            // The empty device makes the open fail at a later stage than the record check, so the
            // result code tells the two apart: RC_ERR_COMM_CONFIG would mean the parity was
            // refused.
            _comm_config config = RtuConfig("");
            config.parity = static_cast<uint16_t>(parity);
            int cid = -1;
            EXPECT_EQ(TQ_OpenComm(config, &cid), RC_ERR_COMM_OPEN)
                << "past the record check, then no device to open";
        }
    }
}
#endif

// Where a separately built caller puts each field of the record: the
// library reads every field at that byte offset.
struct RecordLayout {
    // The initialisers below are positional, so this order and theirs must change together.
    size_t size, baud, data_bits, stop_bits, parity, ip, port;
};
#if defined(_WIN32)
constexpr RecordLayout kLayout = {56, 24, 28, 30, 32, 36, 52};
#else
constexpr RecordLayout kLayout = {72, 40, 44, 46, 48, 52, 68};
#endif

class RawRecord
{
public:
    // The zero fill matters: fields a test does not set read as 0, and text copied in without its
    // terminator still ends in one.
    explicit RawRecord(uint16_t type) : bytes_(kLayout.size, 0) { Put16(0, type); }
    // Low byte first, as a little-endian caller stores it: 502 (0x01F6) becomes F6 01. Returning
    // the record lets calls be chained.
    RawRecord &Put16(size_t offset, uint16_t value)
    {
        bytes_[offset] = static_cast<uint8_t>(value);
        bytes_[offset + 1] = static_cast<uint8_t>(value >> 8);
        return *this;
    }
    // Low half first, to match Put16: 9600 (0x2580) becomes 80 25 00 00.
    RawRecord &Put32(size_t offset, uint32_t value)
    {
        Put16(offset, static_cast<uint16_t>(value));
        return Put16(offset + 2, static_cast<uint16_t>(value >> 16));
    }
    // Copies the characters only and checks no length, so the text must be shorter than its field
    // to stay terminated and clear of the next one.
    RawRecord &PutText(size_t offset, const char *text)
    {
        std::memcpy(&bytes_[offset], text, std::strlen(text));
        return *this;
    }
    _comm_config Record() const
    {
        _comm_config config;
        // Reads sizeof(config) bytes from a buffer of kLayout.size; the size assertions at the top
        // of the file keep the two equal.
        std::memcpy(&config, bytes_.data(), sizeof(config));
        return config;
    }

private:
    std::vector<uint8_t> bytes_;
};

TEST(Interface, RecordFieldsAreReadAtTheirByteOffsets)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    const _comm_config tcp =
        RawRecord(2).PutText(kLayout.ip, "127.0.0.1").Put16(kLayout.port, sim.port()).Record();
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(tcp, &cid), RC_OK);
    ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
    uint8_t y = 0;
    EXPECT_EQ(TQ_ReadBits_Y(cid, 0, 1, &y), RC_OK);
    // The request reaching the simulator shows that ip and port were read from the right bytes. Y0
    // goes out as function 1 at address 12000, and the single entry shows that neither the open
    // nor the unit id sent a request of its own.
    EXPECT_EQ(ToWire(sim.TakeRequests()), (std::vector<Wire>{{1, 12000, 1, {}}}));
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);

    // A serial record with an empty device passes the check and fails to
    // open; one bad field at its offset is refused.
    auto serial = [] {
        // Each call builds a fresh valid record, so a case below spoils one field without
        // affecting the others.
        RawRecord r(1);
        r.Put32(kLayout.baud, 9600)
            .Put16(kLayout.data_bits, 8)
            .Put16(kLayout.stop_bits, 1)
            .Put16(kLayout.parity, 2);
        return r;
    };
    struct Case {
        const char *what;
        _comm_config config;
        int rc;
    };
    // The first case is the control: it gets as far as opening the device, so RC_ERR_COMM_CONFIG
    // in the other serial cases comes from the one changed field. The two tcp cases leave port or
    // ip at the zero fill.
    const Case cases[] = {
        {"valid, no device", serial().Record(), RC_ERR_COMM_OPEN},
        {"9 data bits", serial().Put16(kLayout.data_bits, 9).Record(), RC_ERR_COMM_CONFIG},
        {"0 stop bits", serial().Put16(kLayout.stop_bits, 0).Record(), RC_ERR_COMM_CONFIG},
        {"parity 3", serial().Put16(kLayout.parity, 3).Record(), RC_ERR_COMM_CONFIG},
        {"tcp, port 0", RawRecord(2).PutText(kLayout.ip, "127.0.0.1").Record(), RC_ERR_COMM_CONFIG},
        {"tcp, no ip", RawRecord(2).Put16(kLayout.port, 502).Record(), RC_ERR_COMM_CONFIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TQ_OpenComm(c.config, &cid), c.rc);
    }
}

// The project version of the top CMakeLists.txt, major in the high half.
TEST(Interface, VersionIsTheProjectsWithoutAConnection)
{
    // For example, version 1.2 is 0x00010002: the shift gives 1 and the mask gives 2.
    EXPECT_EQ(VER_GetVersion() >> 16, TQ_PROJECT_VERSION_MAJOR);
    EXPECT_EQ(VER_GetVersion() & 0xFFFFu, TQ_PROJECT_VERSION_MINOR);
    EXPECT_EQ(VER_GetVersion(), (TQ_PROJECT_VERSION_MAJOR << 16) | TQ_PROJECT_VERSION_MINOR);
}

TEST(Interface, EveryResultCodeHasItsOwnText)
{
    const int codes[] = {RC_OK,          RC_ERR_COMM_CONFIG, RC_ERR_COMM_OPEN,
                         RC_ERR_NO_COMM, RC_ERR_CID,         RC_ERR_NO_MEMORY,
                         RC_ERR_PARAM,   RC_ERR_COMM_IO,     RC_ERR_AXIS_DISABLED,
                         RC_ERR_AXIS_NO, RC_ERR_AXIS_SPEED,  RC_ERR_AXIS_ACCDEC};
    std::set<std::string> texts;
    for (int code : codes)
        texts.insert(TQ_ResultText(code));
    // Two codes sharing a text would collapse into one set entry and make the set smaller than the
    // array.
    EXPECT_EQ(texts.size(), sizeof(codes) / sizeof(codes[0]));
    // 1007 is one past the last communication code and stands for an unknown code. Its text must
    // differ from those of the real codes, and -1 must give that same fallback.
    EXPECT_EQ(texts.count(TQ_ResultText(1007)), 0u);
    EXPECT_STREQ(TQ_ResultText(-1), TQ_ResultText(1007));
}

// The names are the header's own spelling, as callers grep for them.
TEST(Interface, EveryResultCodeHasItsName)
{
    // The codes are written as numbers rather than as the header's constants, so renumbering a
    // constant fails here instead of passing unnoticed.
    const struct {
        int code;
        const char *name;
    } cases[] = {{0, "RC_OK"},
                 {1000, "RC_ERR_COMM_CONFIG"},
                 {1001, "RC_ERR_COMM_OPEN"},
                 {1002, "RC_ERR_NO_COMM"},
                 {1003, "RC_ERR_CID"},
                 {1004, "RC_ERR_NO_MEMORY"},
                 {1005, "RC_ERR_PARAM"},
                 {1006, "RC_ERR_COMM_IO"},
                 {1100, "RC_ERR_AXIS_DISABLED"},
                 {1101, "RC_ERR_AXIS_NO"},
                 {1102, "RC_ERR_AXIS_SPEED"},
                 {1103, "RC_ERR_AXIS_ACCDEC"}};
    for (const auto &c : cases) {
        ASSERT_NE(TQ_ResultName(c.code), nullptr) << c.code;
        EXPECT_STREQ(TQ_ResultName(c.code), c.name);
    }
    // An unknown code has no name and gives null, unlike TQ_ResultText, which returns a fallback
    // text; callers must check before printing.
    EXPECT_EQ(TQ_ResultName(1007), nullptr);
    EXPECT_EQ(TQ_ResultName(-1), nullptr);
}

} // namespace
} // namespace tqtest
