// Replies are built as a libmodbus server builds them; the request has been
// checked already (DecodeRequest), so a normal reply is always possible.
#include "controller.h"

#include <cstring>

namespace tqsim
{
namespace
{

// Appends the low 16 bits of the value, high byte first as Modbus sends its words: 0x1234 goes out
// as 0x12, 0x34.
void PutWord(std::vector<uint8_t> *out, int value)
{
    out->push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    out->push_back(static_cast<uint8_t>(value & 0xFF));
}

int Word(const uint8_t *p)
{
    return (p[0] << 8) | p[1];
}

} // namespace

Controller::Controller(const Options &options) : axis_count_(options.axes)
{
    switches_.limit_pos = static_cast<double>(options.limit_pos);
    switches_.limit_neg = static_cast<double>(options.limit_neg);
    switches_.home_pos = static_cast<double>(options.home_pos);
    // Converted before the division, so an odd width keeps its half: 5 gives 2.5, not 2.
    switches_.home_half_width = static_cast<double>(options.home_width) / 2;
    // Every coil and every holding register; no discrete inputs or input
    // registers (those function codes are not served).
    map_ = modbus_mapping_new_start_address(0, 65536, 0, 0, 0, 65536, 0, 0);
    // Without a mapping there is nothing to clear, so map_ and axes_ both stay null. The other
    // methods use them without a check, which is why ready() has to be asked before anything else
    // is called.
    if (map_ != nullptr)
        Restart();
}

void Controller::Restart()
{
    std::memset(map_->tab_bits, 0, static_cast<size_t>(map_->nb_bits) * sizeof(*map_->tab_bits));
    std::memset(map_->tab_registers, 0,
                static_cast<size_t>(map_->nb_registers) * sizeof(*map_->tab_registers));
    // Must follow the clearing above, which would otherwise wipe the count again.
    map_->tab_registers[layout::kAxisCountRegister] = static_cast<uint16_t>(axis_count_);
    // Fetched before the assignment below destroys the old program, so a reporter set once
    // survives restarts. On the first call, from the constructor, there is no old program and the
    // reporter is empty.
    auto report = axes_ ? axes_->event_reporter() : nullptr;
    // Replaces the object that axes() refers to, so a reference kept from before a restart
    // dangles.
    axes_ = std::make_unique<AxisProgram>(map_, switches_);
    axes_->SetEventReporter(std::move(report));
}

Controller::~Controller()
{
    // The program was given map_, so it goes before the mapping is freed. Left to the implicit
    // member destruction it would outlive the mapping, because members die after this body has
    // run.
    axes_.reset();
    if (map_)
        modbus_mapping_free(map_);
}

void Controller::Write(const Request &r, const uint8_t *pdu)
{
    switch (r.function) {
    case kWriteSingleCoil:
        map_->tab_bits[r.address] = r.values.at(0) ? 1 : 0;
        break;
    case kWriteSingleRegister:
        map_->tab_registers[r.address] = static_cast<uint16_t>(r.values.at(0));
        break;
    case kWriteMultipleCoils:
        // The data starts at offset 6 of the PDU: function code (1), address (2), quantity (2) and
        // byte count (1) come before it. The register case below uses the same offset.
        modbus_set_bits_from_bytes(map_->tab_bits, r.address, r.quantity, pdu + 6);
        break;
    case kWriteMultipleRegisters:
        for (int i = 0; i < r.quantity; ++i) {
            map_->tab_registers[r.address + i] = static_cast<uint16_t>(Word(pdu + 6 + 2 * i));
        }
        break;
    }
    // Comes after the switch so that memory already holds the new values when the axis program is
    // told of them.
    Written(r.table, r.address, r.quantity);
}

void Controller::Store(Table table, int address, const std::vector<uint16_t> &values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        if (table == Table::kCoils)
            map_->tab_bits[address + i] = values[i] ? 1 : 0;
        else
            map_->tab_registers[address + i] = values[i];
    }
    // One notice for the whole run, sent after the last value is stored, so the axis program does
    // not see a half-written range.
    Written(table, address, static_cast<int>(values.size()));
}

void Controller::Written(Table table, int address, int quantity)
{
    if (table == Table::kCoils) {
        axes_->OnCoilsWritten(address, quantity);
    } else {
        axes_->OnRegistersWritten(address, quantity);
    }
}

std::vector<uint8_t> Controller::Serve(const Request &r, const uint8_t *pdu, int exception)
{
    std::vector<uint8_t> reply;
    if (exception != 0) {
        // An exception reply is the function code with its top bit set plus the code, so function
        // 0x03 is answered with 0x83. Returning here keeps the memory untouched.
        reply = {static_cast<uint8_t>(r.function | 0x80), static_cast<uint8_t>(exception)};
        return reply;
    }
    reply.push_back(static_cast<uint8_t>(r.function));
    switch (r.function) {
    case kReadCoils: {
        // Rounds up to whole bytes: 10 coils take (10 + 7) / 8 = 2. The resize below zeroes them,
        // so the loop only has to set bits and the unused high bits stay 0.
        const int bytes = (r.quantity + 7) / 8;
        reply.push_back(static_cast<uint8_t>(bytes));
        reply.resize(2 + static_cast<size_t>(bytes), 0);
        for (int i = 0; i < r.quantity; ++i) {
            // Coil i lands in bit i % 8 of byte i / 8, lowest bit first, behind the two leading
            // reply bytes. The tenth coil (i = 9) sets bit 1 of reply[3].
            if (map_->tab_bits[r.address + i])
                reply[2 + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
        }
        break;
    }
    case kReadHoldingRegisters:
        reply.push_back(static_cast<uint8_t>(2 * r.quantity));
        for (int i = 0; i < r.quantity; ++i)
            PutWord(&reply, map_->tab_registers[r.address + i]);
        break;
    case kWriteSingleCoil:
    case kWriteSingleRegister: // the request echoed
        Write(r, pdu);
        // Copies PDU bytes 1 to 4, the address and the value, behind the function code already in
        // the reply.
        reply.insert(reply.end(), pdu + 1, pdu + 5);
        break;
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
        Write(r, pdu);
        PutWord(&reply, r.address);
        PutWord(&reply, r.quantity);
        break;
    }
    return reply;
}

} // namespace tqsim
