// The main dialog's logic: the configuration record filled from the
// settings, the link opened and closed with it, and the error display's
// texts.
#include <cstring>

#include "error_text.h"
#include "panel_logic_support.h"

namespace tqtest
{
namespace
{

using korvex::CommSettings;

// The numbers are positions in the dialog's lists, not the values themselves: baud 4 stands for
// 115200 and dataBits 1 for 8 bits.
CommSettings Serial(const char *port, int baud, int dataBits, int stopBits, int parity)
{
    CommSettings settings;
    settings.checkedLink = korvex::kSerialLink;
    settings.portName = port;
    settings.baudIndex = baud;
    settings.dataBitsIndex = dataBits;
    settings.stopBitsIndex = stopBits;
    settings.parityIndex = parity;
    return settings;
}

// The port stays text, as typed into the field, so that reading and checking it is left to
// FillCommConfig.
CommSettings Ethernet(const char *address, const char *port)
{
    CommSettings settings;
    settings.checkedLink = korvex::kEthernetLink;
    settings.address = address;
    settings.portText = port;
    return settings;
}

// settings holds list positions; the remaining fields are the values they must turn into.
struct SerialCase {
    CommSettings settings;
    const char *device;
    int baud, dataBits, stopBits, parity;
};

// Between them the rows select every baud position from 0, 9600, to 4, 115200. Data bits 0 and 1
// become 7 and 8, and stop bits 0 and 1 become 1 and 2, while parity passes through as its
// position.
TEST(FillCommConfig, SerialFieldsFromTheListSelections)
{
    const SerialCase cases[] = {
        {Serial("COM0", 4, 1, 0, 0), "COM0", 115200, 8, 1, 0},
        {Serial("COM19", 0, 0, 1, 1), "COM19", 9600, 7, 2, 1},
        {Serial("COM4", 1, 1, 0, 2), "COM4", 19200, 8, 1, 2},
        {Serial("COM7", 2, 1, 0, 0), "COM7", 38400, 8, 1, 0},
        {Serial("COM7", 3, 1, 0, 0), "COM7", 57600, 8, 1, 0},
    };
    for (const SerialCase &c : cases) {
        _comm_config config;
        // The pattern shows which bytes the fill touched. Any field that still reads 0x5a
        // afterwards was left alone.
        std::memset(&config, 0x5a, sizeof(config));
        config.id = 0;
        ASSERT_EQ(korvex::FillCommConfig(c.settings, config), "");
        EXPECT_EQ(config.type, 1);
        EXPECT_STREQ(config.device, c.device);
        // Starts at the terminator and runs to the end of the field, so no pattern byte may
        // survive behind a short name such as COM0.
        for (size_t i = std::strlen(c.device); i < sizeof(config.device); ++i)
            EXPECT_EQ(config.device[i], 0) << c.device << " byte " << i;
        EXPECT_EQ(config.baud, c.baud) << c.device;
        EXPECT_EQ(config.data_bits, c.dataBits) << c.device;
        EXPECT_EQ(config.stop_bits, c.stopBits) << c.device;
        EXPECT_EQ(config.parity, c.parity) << c.device;
        // The Ethernet fields keep what they held.
        EXPECT_EQ(static_cast<unsigned char>(config.ip[0]), 0x5a);
        EXPECT_EQ(config.port, 0x5a5a);
        EXPECT_EQ(config.id, 0);
    }
}

// A port of -1 marks a row that must be refused; it is never compared with the record.
struct EthernetCase {
    const char *portText;
    const char *message; // empty: filled
    int port;
};

// Leading blanks and a plus sign are accepted and reading stops at the first character that is not
// a digit, so "8080abc" gives 8080. Values outside 0 to 65535 are refused, including one too large
// for a 32-bit int.
TEST(FillCommConfig, EthernetPortTextReadAsDecimalAndRefusedOutsideItsRange)
{
    const EthernetCase cases[] = {
        {"502", "", 502},
        {"0", "", 0},
        {"65535", "", 65535},
        {"  1502", "", 1502},
        {"+80", "", 80},
        {"8080abc", "", 8080},
        {"abc", "", 0}, // no digits: 0, which the library refuses
        {"", "", 0},
        {"65536", korvex::kPortOutOfRange, -1},
        {"70000", korvex::kPortOutOfRange, -1}, // not cut to 4464
        {"-1", korvex::kPortOutOfRange, -1},
        {"99999999999", korvex::kPortOutOfRange, -1},
    };
    for (const EthernetCase &c : cases) {
        _comm_config config;
        std::memset(&config, 0, sizeof(config));
        // 1234 occurs in no row, so finding it afterwards proves that a refusal wrote nothing to
        // the port.
        config.port = 1234;
        std::strcpy(config.device, "COM3");
        std::string message = korvex::FillCommConfig(Ethernet("127.0.0.1", c.portText), config);
        EXPECT_EQ(message, c.message) << c.portText;
        if (c.port >= 0) {
            EXPECT_EQ(config.type, 2) << c.portText;
            EXPECT_EQ(config.port, c.port) << c.portText;
            EXPECT_STREQ(config.ip, "127.0.0.1");
        } else {
            // A refusal is all or nothing: type, port and address must all keep their earlier
            // values, so the port has to be checked before the first field is written.
            EXPECT_EQ(config.type, 0) << c.portText << ": the record is left as it was";
            EXPECT_EQ(config.port, 1234) << c.portText;
            EXPECT_EQ(config.ip[0], 0) << c.portText;
        }
        EXPECT_STREQ(config.device, "COM3") << c.portText;
    }
}

TEST(FillCommConfig, AddressFieldClearedBeforeEachFill)
{
    _comm_config config;
    std::memset(&config, 0, sizeof(config));
    ASSERT_EQ(korvex::FillCommConfig(Ethernet("127.100.100.100", "502"), config), "");
    ASSERT_EQ(korvex::FillCommConfig(Ethernet("127.0.0.1", "502"), config), "");
    // The initializer fills the rest of the array with zeros, which is what the record must hold
    // there.
    const char expected[16] = "127.0.0.1";
    EXPECT_EQ(std::memcmp(config.ip, expected, sizeof(expected)), 0);
}

TEST(FillCommConfig, NoRadioCheckedFillsNothing)
{
    _comm_config before;
    std::memset(&before, 0x33, sizeof(before));
    _comm_config config = before;
    // Starts from settings that would fill the record, so only the unchecked radio can be what
    // prevents it.
    CommSettings none = Ethernet("127.0.0.1", "502");
    none.checkedLink = korvex::kNoLink;
    // An empty message means there is no complaint, not that a record was filled; here the two
    // differ.
    EXPECT_EQ(korvex::FillCommConfig(none, config), "");
    EXPECT_EQ(std::memcmp(&config, &before, sizeof(config)), 0);
}

// The initial selections are positions, so inserting or reordering list items would silently
// change the defaults. Checking the text behind each position catches that.
TEST(SettingsLists, ItemsAndInitialValues)
{
    std::vector<std::string> ports = korvex::SerialPortItems();
    ASSERT_EQ(ports.size(), 20u);
    EXPECT_EQ(ports.front(), "COM0");
    EXPECT_EQ(ports.back(), "COM19");
    EXPECT_STREQ(korvex::kBaudItems[korvex::kInitialBaudIndex], "115200");
    EXPECT_STREQ(korvex::kDataBitsItems[korvex::kInitialDataBitsIndex], "8位数据位");
    EXPECT_STREQ(korvex::kStopBitsItems[korvex::kInitialStopBitsIndex], "1位停止位");
    EXPECT_STREQ(korvex::kParityItems[korvex::kInitialParityIndex], "无校验");
    EXPECT_STREQ(korvex::kInitialAddress, "192.168.0.8");
    EXPECT_STREQ(korvex::kInitialPort, "502");
}

// 1007 and 1104 lie just past the two runs of known codes, 1000 to 1006 and 1100 to 1103. Like -1,
// they must still show their own number, with the text for an unknown error.
TEST(ErrorCodeMessage, EveryRowAndTheUnknownCodes)
{
    const struct {
        int code;
        const char *message;
    } cases[] = {
        {0, "错误码：0\r\n错误信息：无错误"},
        {1000, "错误码：1000\r\n错误信息：通信配置数据错误"},
        {1001, "错误码：1001\r\n错误信息：通信连接打开失败"},
        {1002, "错误码：1002\r\n错误信息：没有初始化的数据"},
        {1003, "错误码：1003\r\n错误信息：没有找到对应的数据"},
        {1004, "错误码：1004\r\n错误信息：内存申请失败"},
        {1005, "错误码：1005\r\n错误信息：函数接口参数使用错误"},
        {1006, "错误码：1006\r\n错误信息：通信连接交互通信失败"},
        {1100, "错误码：1100\r\n错误信息：轴未使能"},
        {1101, "错误码：1101\r\n错误信息：轴号超出范围"},
        {1102, "错误码：1102\r\n错误信息：轴速度参数错误"},
        {1103, "错误码：1103\r\n错误信息：轴加减速时间参数错误"},
        {1104, "错误码：1104\r\n错误信息：未知错误"},
        {1007, "错误码：1007\r\n错误信息：未知错误"},
        {-1, "错误码：-1\r\n错误信息：未知错误"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(korvex::ErrorCodeMessage(c.code), c.message);
}

TEST(Link, ConnectsToTheSimulatorAndDisconnects)
{
    Simulator sim;
    // Without a port there is nothing to connect to, so the test stops here.
    ASSERT_NE(sim.port(), 0);
    korvex::LinkState link{};
    ASSERT_EQ(korvex::FillCommConfig(LoopbackSettings(sim.port()), link.commConfig), "");
    ASSERT_EQ(korvex::OpenLink(link), RC_OK);
    EXPECT_EQ(link.bConnected, 1);
    // The unit id set after opening is the one the requests carry.
    uint16_t word;
    ASSERT_EQ(TQ_ReadWord_D(link.nCid, 8507, 1, &word), RC_OK);
    // The read exists only to put a request on the wire whose unit id can be inspected.
    std::vector<Request> sent = sim.TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].unit, 1);
    korvex::CloseLink(link);
    EXPECT_EQ(link.bConnected, 0);
    // Reusing the same nCid shows that the library itself has dropped the connection, not just the
    // flag in the link.
    EXPECT_EQ(TQ_ReadWord_D(link.nCid, 8507, 1, &word), RC_ERR_NO_COMM);
    EXPECT_EQ(link.commConfig.type, 2) << "the configuration stays after disconnecting";
}

// Filling the record succeeds in both rows, so the failure comes from opening. Port 0 is turned
// down as a configuration error, while a valid port with no listener gives the open error.
TEST(Link, FailedOpensGiveTheLibrarysCodeAndStayDisconnected)
{
    const struct {
        const char *portText;
        int result;
    } cases[] = {
        {"abc", RC_ERR_COMM_CONFIG}, // port 0
        {nullptr, RC_ERR_COMM_OPEN}, // a closed loopback port
    };
    for (const auto &c : cases) {
        // The closed port is known only at run time, so the table marks it with a null pointer.
        std::string port = c.portText ? c.portText : std::to_string(ClosedLoopbackPort());
        korvex::LinkState link{};
        ASSERT_EQ(korvex::FillCommConfig(Ethernet("127.0.0.1", port.c_str()), link.commConfig), "");
        EXPECT_EQ(korvex::OpenLink(link), c.result) << port;
        EXPECT_EQ(link.bConnected, 0) << port;
    }
}

} // namespace
} // namespace tqtest
