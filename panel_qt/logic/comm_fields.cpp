/*
 * Turns the texts of the connection fields into a _comm_config. The record is zeroed first, then
 * one helper for the chosen link checks its texts before it stores anything.
 */
#include "comm_fields.h"

#include <cstring>

#include "leading_number.h"

namespace tqpanel
{

namespace
{

uint16_t ParityOf(const std::string &text)
{
    // The match is exact and case-sensitive: "Even" or an empty text gives PARITY_NONE.
    if (text == "even")
        return PARITY_EVEN;
    if (text == "odd")
        return PARITY_ODD;
    return PARITY_NONE;
}

CommFieldsFault FillSerial(const CommFields &fields, _comm_config *config)
{
    if (fields.device.size() > kMaxDeviceChars)
        return CommFieldsFault::DeviceTooLong;
    config->type = COMM_TYPE_RTU;
    // No terminator is copied: the NUL is left from the memset in FillCommConfig, and the length
    // check keeps at least one byte for it.
    std::memcpy(config->device, fields.device.data(), fields.device.size());
    config->baud = LeadingInt32(fields.baud);
    config->data_bits = uint16_t(LeadingNumber(fields.dataBits));
    config->stop_bits = uint16_t(LeadingNumber(fields.stopBits));
    config->parity = ParityOf(fields.parity);
    return CommFieldsFault::None;
}

CommFieldsFault FillEthernet(const CommFields &fields, _comm_config *config)
{
    if (fields.ip.size() > kMaxIpChars)
        return CommFieldsFault::IpTooLong;
    const long long port = LeadingNumber(fields.port);
    // Checked before narrowing, since 65536 would become port 0 as uint16_t. An empty text reads
    // as 0 and passes.
    if (port < 0 || port > 65535)
        return CommFieldsFault::PortOutOfRange;
    config->type = COMM_TYPE_TCP;
    std::memcpy(config->ip, fields.ip.data(), fields.ip.size());
    config->port = uint16_t(port);
    return CommFieldsFault::None;
}

} // namespace

CommFieldsFault FillCommConfig(const CommFields &fields, _comm_config *config)
{
    std::memset(config, 0, sizeof *config);
    switch (fields.link) {
    case LinkChoice::Serial:
        return FillSerial(fields, config);
    case LinkChoice::Ethernet:
        return FillEthernet(fields, config);
    case LinkChoice::None:
        break;
    }
    return CommFieldsFault::None;
}

} // namespace tqpanel
