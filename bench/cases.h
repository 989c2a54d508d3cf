// The cases, each a library call (or a plain server) next to its
// reference. Addresses are the controller's: coil and register numbers.
#pragma once

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "TQ_PlcLink.h"
#include "connections.h"
#include "page_visitor.h"
#include "processes.h"
#include "rounds.h"

namespace tqbench
{

// Connections of the shared pool (the most threads a case runs on) and
// plain clients of the eight-client server case.
constexpr int kSharedConnections = 16;
constexpr int kServerClients = 8;

// Everything the cases run against, opened before the first round.
struct Targets {
    Pool *shared = nullptr;      // kSharedConnections of each kind to the simulator
    Pool *slow = nullptr;        // one of each kind to a simulator answering 1 ms late
    Pool *many = nullptr;        // many + many connections to a simulator of their own
    uint16_t simulator_port = 0; // that simulator, for the open-all case
    int open_count = 0;          // how many the open-all case opens
    int rtu_library = -1;        // over the pty pair; -1: not open
    int logged_library = -1;     // to the shared simulator, its log to /dev/null; -1: not open
    modbus_t *rtu_plain = nullptr;
    // Three units on one line paced as a real 115200 baud line, through one
    // library connection and one plain context; -1 / null: not open.
    int line_library = -1;
    modbus_t *line_plain = nullptr;
    // Server comparison: plain clients on the simulator and on the plain
    // libmodbus loops, and the server processes whose CPU time is read.
    std::vector<modbus_t *> one_on_simulator, one_on_plain_loop;
    std::vector<modbus_t *> eight_on_simulator, eight_on_select_loop;
    const ServerProcess *simulator_for_one = nullptr, *plain_loop = nullptr;
    const ServerProcess *simulator_for_eight = nullptr, *select_loop = nullptr;
    // Two simulators started alike, one with --http and its page open and
    // polled, one without.
    std::vector<modbus_t *> one_on_simulator_with_page, one_on_simulator_without_page;
    const ServerProcess *simulator_with_page = nullptr, *simulator_without_page = nullptr;
    const PageVisitor *page = nullptr; // the page open on simulator_with_page
    // A simulator with --http of its own for the web side's limits, its
    // plain client, and one more plain client on the one without --http.
    modbus_t *one_on_simulator_under_load = nullptr;
    modbus_t *one_on_simulator_without_page_timed = nullptr;
    const ServerProcess *simulator_under_load = nullptr;
};

void AddCallCases(Rounds *rounds, const Targets &targets);
void AddLoadCases(Rounds *rounds, const Targets &targets);
void AddRtuCases(Rounds *rounds, const Targets &targets);

// nullptr when a library call succeeded, else the text of its code.
inline const char *LibraryError(int rc)
{
    return rc == RC_OK ? nullptr : TQ_ResultText(rc);
}

// nullptr when a libmodbus call returned `expected`, else why not.
inline const char *PlainError(int rc, int expected)
{
    if (rc == expected)
        return nullptr;
    return rc < 0 ? modbus_strerror(errno) : "short answer";
}

// The read most cases make, D100..D107 (registers 100..107), through the
// library and plain; nullptr on success, else why not.
inline const char *ReadD100Library(int cid)
{
    uint16_t words[8];
    return LibraryError(TQ_ReadWord_D(cid, 100, 8, words));
}
inline const char *ReadD100Plain(modbus_t *ctx)
{
    uint16_t words[8];
    return PlainError(modbus_read_registers(ctx, 100, 8, words), 8);
}

// Runs `call` once per iteration; the first failure ends the run with its
// text (the run then counts as failed for its round).
template <typename Call>
void Repeat(benchmark::State &state, Call call)
{
    for (auto _ : state) {
        if (const char *error = call()) {
            state.SkipWithError(error);
            break;
        }
    }
}

} // namespace tqbench
