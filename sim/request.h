// Decoding and checking of one Modbus request PDU, and its trace line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tqsim
{

// Function codes the controller serves.
enum FunctionCode : int {
    kReadCoils = 0x01,
    kReadHoldingRegisters = 0x03,
    kWriteSingleCoil = 0x05,
    kWriteSingleRegister = 0x06,
    kWriteMultipleCoils = 0x0F,
    kWriteMultipleRegisters = 0x10,
};

enum ExceptionCode : int {
    kIllegalFunction = 1,
    kIllegalDataAddress = 2,
    kIllegalDataValue = 3,
};

enum class Table { kNone, kCoils, kRegisters };

struct Request {
    int unit = 0;
    int function = 0;
    int address = 0;
    int quantity = 0;
    bool is_write = false;
    Table table = Table::kNone;
    std::vector<int> values; // written values (see the trace format)
    int exception = 0;       // standard exception the request deserves, 0: none
};

// Decodes the PDU (function code first) of a request for `unit` and applies
// the standard checks in the order a libmodbus server applies them:
// unsupported function -> 1; quantity/byte count/value -> 3; range past
// address 65535 -> 2.
Request DecodeRequest(int unit, const uint8_t *pdu, size_t pdu_length);

// "req unit=.. fc=.. addr=.. qty=..[ values=..][ exception=..][ ignored]"
std::string TraceLine(const Request &request, int exception, bool ignored);

} // namespace tqsim
