/*
 * Supplies the texts of the settings lists and turns the user's selections into the link library's
 * configuration record. The lists and the conversion are tied by position: a selection index is
 * translated back to a value by FillCommConfig, so reordering items changes what gets configured.
 */
#include "comm_settings.h"

#include <cstdio>
#include <cstring>

#include "decimal_text.h"

namespace korvex
{

const char *const kBaudItems[5] = {"9600", "19200", "38400", "57600", "115200"};
// Must stay parallel to kBaudItems: index 4 is "115200" there and 115200 here.
const int kBaudRates[5] = {9600, 19200, 38400, 57600, 115200};
const char *const kDataBitsItems[2] = {u8"7位数据位", u8"8位数据位"};
const char *const kStopBitsItems[2] = {u8"1位停止位", u8"2位停止位"};
const char *const kParityItems[3] = {u8"无校验", u8"奇校验", u8"偶校验"};
const char kInitialAddress[] = "192.168.0.8";
const char kInitialPort[] = "502";
const char kPortOutOfRange[] = u8"端口号必须在0~65535之间!";

std::vector<std::string> SerialPortItems()
{
    std::vector<std::string> items;
    for (int i = 0; i < 20; ++i) {
        // The longest name, "COM19", takes six bytes with its terminator.
        char name[8];
        std::snprintf(name, sizeof(name), "COM%d", i);
        items.push_back(name);
    }
    return items;
}

namespace
{

// Copies text into a fixed field: zero-filled first, at most size - 1
// characters, so the field always ends in a zero.
void CopyField(char *field, size_t size, const std::string &text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}

} // namespace

std::string FillCommConfig(const CommSettings &settings, _comm_config &config)
{
    if (settings.checkedLink == kSerialLink) {
        config.type = COMM_TYPE_RTU;
        CopyField(config.device, sizeof(config.device), settings.portName);
        bool known = settings.baudIndex >= 0 && settings.baudIndex < 5;
        // No selection (-1) gives baud 0 instead of reading outside the table.
        config.baud = known ? kBaudRates[settings.baudIndex] : 0;
        config.data_bits = settings.dataBitsIndex == 0 ? 7 : 8;
        config.stop_bits = settings.stopBitsIndex == 0 ? 1 : 2;
        config.parity = static_cast<uint16_t>(settings.parityIndex);
    } else if (settings.checkedLink == kEthernetLink) {
        int port = ReadDecimal(settings.portText);
        // Tested before config is touched, so a refusal changes nothing. Text without digits reads
        // as 0 and passes.
        if (port < 0 || port > 65535)
            return kPortOutOfRange;
        config.type = COMM_TYPE_TCP;
        CopyField(config.ip, sizeof(config.ip), settings.address);
        config.port = static_cast<uint16_t>(port);
    }
    return std::string();
}

} // namespace korvex
