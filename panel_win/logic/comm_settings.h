// The connection settings of the main dialog: the items of its lists and the
// configuration record they fill.
#ifndef KORVEX_COMM_SETTINGS_H
#define KORVEX_COMM_SETTINGS_H

#include <string>
#include <vector>

#include "TQ_PlcLink.h"

namespace korvex
{

// Which link radio is checked.
enum LinkChoice { kNoLink = 0, kSerialLink = COMM_TYPE_RTU, kEthernetLink = COMM_TYPE_TCP };

// The list items and initial selections of the settings.
std::vector<std::string> SerialPortItems(); // "COM0" .. "COM19"
extern const char *const kBaudItems[5];     // "9600" .. "115200"
extern const int kBaudRates[5];             // the same, as numbers
extern const char *const kDataBitsItems[2];
extern const char *const kStopBitsItems[2];
extern const char *const kParityItems[3];
const int kInitialBaudIndex = 4;     // 115200
const int kInitialDataBitsIndex = 1; // 8 data bits
const int kInitialStopBitsIndex = 0; // 1 stop bit
const int kInitialParityIndex = 0;   // no parity
extern const char kInitialAddress[]; // "192.168.0.8"
extern const char kInitialPort[];    // "502"

// What the settings controls hold. Texts are in the ANSI code page.
struct CommSettings {
    int checkedLink = kNoLink;
    std::string portName; // text of the port list
    int baudIndex = -1;   // selection indexes, -1 for none
    int dataBitsIndex = -1;
    int stopBitsIndex = -1;
    int parityIndex = -1;
    std::string address;  // text of the IP address control
    std::string portText; // text of the port edit
};

// The message shown for a port outside 0..65535; nothing is opened then.
extern const char kPortOutOfRange[];

// Fills the fields of the checked link type into config; the fields of the
// other type keep what they held. Returns the empty text, or a message when
// the settings cannot be used (config is then left as it was).
std::string FillCommConfig(const CommSettings &settings, _comm_config &config);

} // namespace korvex

#endif
