// The controller itself, without any I/O: its coils and holding registers,
// the axis program running on them, and the reply it gives to a request.
#pragma once

#include <modbus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "axis_program.h"
#include "options.h"
#include "request.h"

namespace tqsim
{

class Controller
{
public:
    // Every coil and holding register zero but the axis count (--axes); the
    // axis program with the switches of `options`. ready() is false when the
    // memory cannot be had.
    explicit Controller(const Options &options);
    ~Controller();
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    bool ready() const { return map_ != nullptr; }

    // Back to the state at start: memory as above, every axis at rest.
    void Restart();

    // Carries out `request` (decoded from `pdu`, function code first) and
    // returns the reply PDU: the exception `exception` when it is not 0 (then
    // nothing is written), else the normal reply, after a write has gone into
    // memory and the axis program has seen it.
    std::vector<uint8_t> Serve(const Request &request, const uint8_t *pdu, int exception);

    // Stores `values` (0/1 per coil, or register values) from `address` on,
    // as a write from the host would, and lets the axis program see them.
    // The range must lie within the table.
    void Store(Table table, int address, const std::vector<uint16_t> &values);
    // The value of one coil (0/1) or holding register.
    uint16_t Load(Table table, int address) const
    {
        return table == Table::kCoils ? map_->tab_bits[address] : map_->tab_registers[address];
    }

    // Advances the axis program's clock by `seconds`.
    void Tick(double seconds) { axes_->Tick(seconds); }
    AxisProgram &axes() { return *axes_; }
    const AxisProgram &axes() const { return *axes_; }

private:
    void Write(const Request &request, const uint8_t *pdu);
    void Written(Table table, int address, int quantity);

    int axis_count_;
    SwitchPositions switches_;
    modbus_mapping_t *map_ = nullptr;
    std::unique_ptr<AxisProgram> axes_;
};

} // namespace tqsim
