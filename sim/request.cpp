// Request decoding with the same limits as libmodbus's server side, so the
// exception predicted here is the one the reply carries.
#include "request.h"

#include <modbus.h>

namespace tqsim
{
namespace
{

// One past the highest address, since addresses run from 0 to 65535. A range may therefore end
// exactly here: address 65535 with quantity 1 adds up to 65536 and passes.
constexpr int kAddressSpace = 65536;

// Big-endian, as Modbus sends it: bytes 0x01 0x2C give 300. There is no length check here, so the
// caller must know that both bytes are present.
int Word(const uint8_t *p)
{
    return (p[0] << 8) | p[1];
}

} // namespace

Request DecodeRequest(int unit, const uint8_t *pdu, size_t n)
{
    Request r;
    r.unit = unit;
    // An empty PDU is not read; it becomes function 0, which the test below rejects as
    // unsupported.
    r.function = n > 0 ? pdu[0] : 0;
    const int fc = r.function;
    const bool supported = fc == kReadCoils || fc == kReadHoldingRegisters ||
                           fc == kWriteSingleCoil || fc == kWriteSingleRegister ||
                           fc == kWriteMultipleCoils || fc == kWriteMultipleRegisters;
    if (!supported) {
        r.exception = kIllegalFunction;
        return r;
    }
    r.table = (fc == kReadCoils || fc == kWriteSingleCoil || fc == kWriteMultipleCoils)
                  ? Table::kCoils
                  : Table::kRegisters;
    r.is_write = fc != kReadCoils && fc != kReadHoldingRegisters;
    if (n < 5) { // function code, address and quantity/value are mandatory
        // Three or four bytes still hold a whole address, so the trace can show it although the
        // request is refused. The quantity stays 0.
        if (n >= 3)
            r.address = Word(pdu + 1);
        r.exception = kIllegalDataValue;
        return r;
    }
    r.address = Word(pdu + 1);
    // The quantity for reads and multiple writes, but the value itself for single writes.
    const int field = Word(pdu + 3);
    bool value_ok = true;
    switch (fc) {
    case kReadCoils:
        r.quantity = field;
        value_ok = field >= 1 && field <= MODBUS_MAX_READ_BITS;
        break;
    case kReadHoldingRegisters:
        r.quantity = field;
        value_ok = field >= 1 && field <= MODBUS_MAX_READ_REGISTERS;
        break;
    case kWriteSingleCoil:
        r.quantity = 1;
        if (field == 0xFF00) {
            r.values.push_back(1);
        } else if (field == 0) {
            r.values.push_back(0);
        } else {
            // Kept although it is refused, so that the trace shows what was sent.
            r.values.push_back(field);
            value_ok = false;
        }
        break;
    case kWriteSingleRegister:
        r.quantity = 1;
        r.values.push_back(field);
        break;
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters: {
        r.quantity = field;
        const bool coils = fc == kWriteMultipleCoils;
        // With the byte count missing, -1 fails the test for coils and for registers alike.
        const int byte_count = n >= 6 ? pdu[5] : -1;
        const int max = coils ? MODBUS_MAX_WRITE_BITS : MODBUS_MAX_WRITE_REGISTERS;
        // Coils are packed eight to a byte and rounded up: 10 coils need 2 bytes, 10 registers
        // need 20.
        const int needed = coils ? (field + 7) / 8 : field * 2;
        const size_t data_present = n >= 6 ? n - 6 : 0;
        // Coils: libmodbus accepts a byte count that holds at least the
        // quantity; registers: exactly two bytes each.
        const bool count_ok =
            coils ? byte_count >= 0 && byte_count * 8 >= field : byte_count == needed;
        value_ok =
            field >= 1 && field <= max && count_ok && data_present >= static_cast<size_t>(needed);
        // Trace what the request carries, at most `quantity` values.
        const uint8_t *data = pdu + 6;
        if (coils) {
            // Lowest bit first within each byte. The second condition stops at the end of the
            // data, because this loop also runs for requests already found bad.
            for (int i = 0; i < field && static_cast<size_t>(i / 8) < data_present; ++i) {
                r.values.push_back((data[i / 8] >> (i % 8)) & 1);
            }
        } else {
            // A register counts only when both its bytes are there: three data bytes give one
            // value.
            for (int i = 0; i < field && static_cast<size_t>(2 * i + 1) < data_present; ++i) {
                r.values.push_back(Word(data + 2 * i));
            }
        }
        break;
    }
    }
    // A bad value wins over a bad range: at address 65535, quantity 0 gives exception 3, while
    // quantity 2 reaches 65537 and gives 2.
    if (!value_ok) {
        r.exception = kIllegalDataValue;
    } else if (r.address + r.quantity > kAddressSpace) {
        r.exception = kIllegalDataAddress;
    }
    return r;
}

std::string TraceLine(const Request &r, int exception, bool ignored)
{
    std::string line = "req unit=" + std::to_string(r.unit) + " fc=" + std::to_string(r.function) +
                       " addr=" + std::to_string(r.address) + " qty=" + std::to_string(r.quantity);
    if (r.is_write) {
        line += " values=";
        for (size_t i = 0; i < r.values.size(); ++i) {
            if (i)
                line += ',';
            line += std::to_string(r.values[i]);
        }
    }
    // The argument, not request.exception: the server may have forced another one, and passes 0
    // for ignored requests.
    if (exception != 0)
        line += " exception=" + std::to_string(exception);
    if (ignored)
        line += " ignored";
    return line;
}

} // namespace tqsim
