// Helpers of the simulator's own tests: a raw libmodbus client, a raw TCP
// socket for hand-made frames, polling with a deadline, and running tq_sim
// to its exit.
#pragma once

#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim_harness.h"

namespace simtest
{

// A libmodbus client context, connected on construction.
class Client
{
public:
    static Client Tcp(uint16_t port);
    static Client Rtu(const std::string &device, int unit);
    Client(Client &&other) noexcept;
    ~Client();
    modbus_t *get() const { return ctx_; }
    bool connected() const { return connected_; }
    // Response time-out for the next requests.
    void SetTimeout(std::chrono::milliseconds timeout);

    // Element access; each returns false (and ADD_FAILUREs) on a failure.
    bool WriteCoil(int address, bool on);
    bool WriteCoils(int address, const std::vector<uint8_t> &values);
    std::vector<uint8_t> ReadCoils(int address, int count);
    bool WriteRegisters(int address, const std::vector<uint16_t> &values);
    std::vector<uint16_t> ReadRegisters(int address, int count);
    bool Write32(int address, int32_t value); // low word first
    int32_t Read32(int address);

private:
    explicit Client(modbus_t *ctx);
    modbus_t *ctx_ = nullptr;
    bool connected_ = false;
};

// A plain TCP connection for frames libmodbus would not send.
class RawSocket
{
public:
    explicit RawSocket(uint16_t port);
    ~RawSocket();
    bool Send(const std::vector<uint8_t> &bytes);
    // Reads one MBAP-framed reply; empty on time-out or when the peer closed.
    std::vector<uint8_t> ReceiveFrame(std::chrono::milliseconds timeout);
    // True when the peer has closed the connection (read returns 0/reset).
    bool PeerClosed(std::chrono::milliseconds timeout);
    uint16_t local_port() const; // the client side's port, 0 if unknown
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Trace lines as one text, one per line, for failure messages.
std::string Lines(const std::vector<tqtest::Request> &requests);

// The local port of a connected socket (a libmodbus context's, a raw one's).
uint16_t LocalPort(int fd);

// Polls `condition` every few ms until it holds or `timeout` passes.
bool Eventually(const std::function<bool()> &condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct ExitResult {
    int code = -1; // exit code, -1 when it did not end in time (then killed)
    std::string out, err;
};
// Runs tq_sim with `args` and waits (up to 5 s) for it to end on its own.
ExitResult RunSimToExit(const std::vector<std::string> &args);

} // namespace simtest
