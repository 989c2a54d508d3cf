// What the library adds to a Modbus round trip: each library call is timed
// next to the same request sent with plain libmodbus on a context of its
// own, both against one simulator on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <cstring>
#include <memory>

#include "TQ_PlcLink.h"
#include "sim_harness.h"

namespace {

// The simulator starts on the first call and is shared by all benchmarks until the program ends.
tqtest::Simulator &Sim()
{
    static tqtest::Simulator sim({"--axes", "1"});
    return sim;
}

// Opened once, on the first call, and reused by the library benchmarks. A failure is remembered as
// well: later calls return the same -1 without trying again.
int LibraryConnection()
{
    static int cid = [] {
        _comm_config config;
        std::memset(&config, 0, sizeof(config));
        config.type = COMM_TYPE_TCP;
        std::strcpy(config.ip, "127.0.0.1");
        config.port = Sim().port();
        int id = -1;
        // The unit id is set only if the open succeeded, since the second operand is skipped after
        // a failure.
        if (TQ_OpenComm(config, &id) != RC_OK || TQ_CommSetSlave(id, 1) != RC_OK)
            return -1;
        return id;
    }();
    return cid;
}

// Like the library connection, made once; a null result also stays for the rest of the run.
modbus_t *PlainConnection()
{
    static modbus_t *ctx = [] {
        modbus_t *c = modbus_new_tcp("127.0.0.1", Sim().port());
        if (c == nullptr || modbus_connect(c) != 0 || modbus_set_slave(c, 1) != 0)
            return static_cast<modbus_t *>(nullptr);
        return c;
    }();
    return ctx;
}

void BM_Library_ReadWord_D(benchmark::State &state)
{
    int cid = LibraryConnection();
    uint16_t words[8];
    for (auto _ : state) {
        if (TQ_ReadWord_D(cid, 100, 8, words) != RC_OK)
            state.SkipWithError("read failed");
    }
}

void BM_Libmodbus_ReadRegisters(benchmark::State &state)
{
    modbus_t *ctx = PlainConnection();
    uint16_t words[8];
    for (auto _ : state) {
        // The null test comes first, so a context that could not be connected is reported as a
        // failed read and never handed to libmodbus.
        if (ctx == nullptr || modbus_read_registers(ctx, 100, 8, words) != 8)
            state.SkipWithError("read failed");
    }
}

void BM_Library_WriteBits_Y(benchmark::State &state)
{
    int cid = LibraryConnection();
    const uint8_t bits[16] = {1, 0, 1, 0, 1};
    for (auto _ : state) {
        if (TQ_WriteBits_Y(cid, 0, 16, bits) != RC_OK)
            state.SkipWithError("write failed");
    }
}

void BM_Libmodbus_WriteBits(benchmark::State &state)
{
    modbus_t *ctx = PlainConnection();
    const uint8_t bits[16] = {1, 0, 1, 0, 1};
    for (auto _ : state) {
        // Coils 12000 to 12015 are the Y0..Y15 of the library call, and both sides send the same
        // pattern: five listed values, then eleven zeros.
        if (ctx == nullptr || modbus_write_bits(ctx, 12000, 16, bits) != 16)
            state.SkipWithError("write failed");
    }
}

// The axis record costs three round trips: the 16 axis bits, position and
// velocity.
void BM_Library_MotionGetAxisInfo(benchmark::State &state)
{
    int cid = LibraryConnection();
    _axis_info info;
    for (auto _ : state) {
        if (TQ_MotionGetAxisInfo(cid, 0, &info) != RC_OK)
            state.SkipWithError("read failed");
    }
}

void BM_Libmodbus_AxisInfoRequests(benchmark::State &state)
{
    modbus_t *ctx = PlainConnection();
    uint8_t bits[16];
    uint16_t words[2];
    for (auto _ : state) {
        // The requests run in this order and stop at the first failure. The second register read
        // overwrites the first, as only the time matters.
        if (ctx == nullptr || modbus_read_bits(ctx, 6000, 16, bits) != 16 ||
            modbus_read_registers(ctx, 10022, 2, words) != 2 ||
            modbus_read_registers(ctx, 10026, 2, words) != 2)
            state.SkipWithError("read failed");
    }
}

// Benchmarks run in the order they are registered, so each library result is followed by its plain
// counterpart.
BENCHMARK(BM_Library_ReadWord_D);
BENCHMARK(BM_Libmodbus_ReadRegisters);
BENCHMARK(BM_Library_WriteBits_Y);
BENCHMARK(BM_Libmodbus_WriteBits);
BENCHMARK(BM_Library_MotionGetAxisInfo);
BENCHMARK(BM_Libmodbus_AxisInfoRequests);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be a global function.
BENCHMARK_MAIN();
