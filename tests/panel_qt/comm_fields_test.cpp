// The connection fields as the record they make, and the texts the record
// cannot take.
#include <cstring>

#include "comm_fields.h"
#include "lib_test_support.h"

namespace tqtest
{
namespace
{

using tqpanel::CommFields;
using tqpanel::CommFieldsFault;
using tqpanel::LinkChoice;

// Turns connection texts into a record with FillCommConfig and compares the result byte by byte.
// Serial and Ethernet build the input texts, Rtu and Tcp the expected record, and each table row
// pairs the two. One test takes texts that fit and wants the exact record with no fault; the other
// takes texts that do not fit and wants the right fault with an all-zero record.
CommFields Serial(const char *device, const char *baud, const char *dataBits, const char *stopBits,
                  const char *parity)
{
    CommFields fields;
    fields.link = LinkChoice::Serial;
    fields.device = device;
    fields.baud = baud;
    fields.dataBits = dataBits;
    fields.stopBits = stopBits;
    fields.parity = parity;
    // The other link's fields are not looked at.
    fields.ip = "127.0.0.1";
    fields.port = "1502";
    return fields;
}

CommFields Ethernet(const char *ip, const char *port)
{
    CommFields fields;
    fields.link = LinkChoice::Ethernet;
    fields.ip = ip;
    fields.port = port;
    // Serial texts next to an Ethernet choice: they must not change the record.
    fields.device = "/dev/ttyUSB0";
    fields.baud = "9600";
    return fields;
}

_comm_config Rtu(const char *device, int32_t baud, uint16_t dataBits, uint16_t stopBits,
                 uint16_t parity)
{
    _comm_config config = RtuConfig(device, baud);
    config.data_bits = dataBits;
    config.stop_bits = stopBits;
    config.parity = parity;
    return config;
}

_comm_config Tcp(const char *ip, uint16_t port)
{
    _comm_config config = TcpConfig(port);
    // Clears the address TcpConfig put there, tail included: the records are compared with memcmp,
    // so bytes left behind the terminator would count as a difference.
    std::memset(config.ip, 0, sizeof config.ip);
    std::strcpy(config.ip, ip);
    return config;
}

// Numbers are taken from the start of a text, so "8 bits" and "8" both give 8 and "65535 tcp"
// gives 65535, while a port of "none" gives 0. With neither link chosen the record is all zero,
// and that is no fault.
TEST(CommFields, MakeTheChosenLinksRecord)
{
    const struct {
        const char *what;
        CommFields fields;
        _comm_config record;
    } cases[] = {
        {"serial as the window starts", Serial("/dev/ttyUSB0", "115200", "8 bits", "1 bit", "none"),
         Rtu("/dev/ttyUSB0", 115200, 8, 1, 0)},
        {"odd", Serial("/dev/ttyS3", "9600", "7 bits", "2 bits", "odd"),
         Rtu("/dev/ttyS3", 9600, 7, 2, 1)},
        {"even", Serial("/dev/ttyS3", "38400", "8 bits", "1 bit", "even"),
         Rtu("/dev/ttyS3", 38400, 8, 1, 2)},
        {"31 characters", Serial("/dev/serial/by-id/usb-tq-000001", "115200", "8", "1", "none"),
         Rtu("/dev/serial/by-id/usb-tq-000001", 115200, 8, 1, 0)},
        {"ethernet", Ethernet("127.0.0.1", "1502"), TcpConfig(1502)},
        {"15 characters, port with trailing text", Ethernet("127.000.000.001", "65535 tcp"),
         Tcp("127.000.000.001", 65535)},
        {"port not a number", Ethernet("127.0.0.1", "none"), TcpConfig(0)},
        {"neither link", CommFields{}, _comm_config{}},
    };
    for (const auto &c : cases) {
        _comm_config record;
        std::memset(&record, 0xA5, sizeof record); // every byte must be written
        EXPECT_EQ(tqpanel::FillCommConfig(c.fields, &record), CommFieldsFault::None) << c.what;
        EXPECT_EQ(std::memcmp(&record, &c.record, sizeof record), 0) << c.what;
    }
}

// The refused lengths are one past the longest accepted ones, 31 for the device and 15 for the
// address. Cut to 16 bits, port 66038 would become 66038 - 65536 = 502 and -1 would become 65535,
// both usable ports, so the range must be checked before narrowing.
TEST(CommFields, TextsTheRecordCannotTakeAreRefused)
{
    const struct {
        const char *what;
        CommFields fields;
        CommFieldsFault fault;
    } cases[] = {
        {"device of 32 characters",
         Serial("/dev/serial/by-id/usb-tq-0000001", "115200", "8", "1", "none"),
         CommFieldsFault::DeviceTooLong},
        {"address of 16 characters", Ethernet("127.000.000.0001", "502"),
         CommFieldsFault::IpTooLong},
        {"the address before the port", Ethernet("127.000.000.0001", "-1"),
         CommFieldsFault::IpTooLong},
        {"negative port", Ethernet("127.0.0.1", "-1"), CommFieldsFault::PortOutOfRange},
        {"port above 16 bits", Ethernet("127.0.0.1", "66038"), CommFieldsFault::PortOutOfRange},
    };
    const _comm_config zero{};
    for (const auto &c : cases) {
        _comm_config record;
        // A nonzero fill, so that the zeros expected below can only come from the call.
        std::memset(&record, 0xA5, sizeof record);
        EXPECT_EQ(tqpanel::FillCommConfig(c.fields, &record), c.fault) << c.what;
        EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0) << c.what << ": left zero";
    }
}

} // namespace
} // namespace tqtest
