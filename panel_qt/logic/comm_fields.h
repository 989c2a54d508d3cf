// The connection fields of the main window and the record they make.
#ifndef TQ_PANEL_COMM_FIELDS_H
#define TQ_PANEL_COMM_FIELDS_H

#include <cstddef>
#include <string>

#include "TQ_PlcLink.h"

namespace tqpanel
{

// Which of the two link buttons is checked; a program can leave both
// unchecked.
enum class LinkChoice { None, Serial, Ethernet };

// The fields' texts as shown, in Latin-1.
struct CommFields {
    LinkChoice link = LinkChoice::None;
    std::string device, baud, dataBits, stopBits, parity; // serial
    std::string ip, port;                                 // ethernet
};

// What the record cannot take; the window says so in a message.
enum class CommFieldsFault {
    None,
    DeviceTooLong,  // more than kMaxDeviceChars
    IpTooLong,      // more than kMaxIpChars
    PortOutOfRange, // not 0..65535
};

// The longest texts the record's fields hold with their terminating NUL.
constexpr std::size_t kMaxDeviceChars = sizeof(_comm_config::device) - 1;
constexpr std::size_t kMaxIpChars = sizeof(_comm_config::ip) - 1;

// Zeroes *config, then fills the chosen link's fields: the device and
// address as typed, the baud rate, data and stop bits and the port as
// their leading numbers, the parity "even", "odd" or else none. With
// neither link chosen the record stays zero, which opening refuses. A fault
// leaves the record zero; the serial device is checked first, else the
// address before the port.
CommFieldsFault FillCommConfig(const CommFields &fields, _comm_config *config);

} // namespace tqpanel

#endif // TQ_PANEL_COMM_FIELDS_H
