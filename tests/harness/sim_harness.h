// Test harness around the controller simulator tq_sim: starts it through
// the process kit, reads its request trace, and provides serial pty pairs
// and TCP endpoints (held, closed, silent). What goes wrong while starting
// or stopping a helper is a test failure (ADD_FAILURE).
//
// The simulators and socat processes it starts end with the thread that
// started them (SIGTERM), also when the test process crashes; start them
// from a thread that outlives them, as a test's own thread does.
//
// A test program built for Windows runs under wine and starts the same
// Linux programs (process_kit_win.cpp); what a killed test leaves running
// there is stopped by the script that runs the tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process_kit.h"

namespace tqtest
{

// One line of the simulator's request trace.
struct Request {
    int unit = 0, function = 0, address = 0, quantity = 0;
    std::vector<int> values; // written values; empty for reads
    int exception = 0;       // 0 when answered normally
    bool ignored = false;    // not answered (other unit id on RTU, or exhausted)
    int pending = 0;         // earlier requests of its connection still unanswered
    int conn = 0;            // TCP connection it came on (1, 2, ...); 0 on RTU
    // --trace-gaps on RTU, a request right after one of the simulator's
    // replies: the longest the line can have been silent between the two.
    bool follows_reply = false;
    int gap_us = 0;
    std::string elements;    // the element names it addresses, "D100..D103"
    std::string raw;         // the line as printed
};

// The request as a trace line, for test failure messages.
std::string ToString(const Request &request);

// Parses one "req ..." trace line; false when it is not one.
bool ParseRequestLine(const std::string &line, Request *request);

// A running tq_sim process with --trace, its stdout and stderr in temp files.
class Simulator
{
public:
    // Starts tq_sim --trace on 127.0.0.1 with an ephemeral port (--port 0)
    // plus extra_args; waits up to 5 s for its "listening on" line (and its
    // "http on" line with --http). On failure: ADD_FAILURE with the
    // simulator's stderr, and port() == 0.
    explicit Simulator(std::vector<std::string> extra_args = {});
    // Starts tq_sim --trace --rtu device plus extra_args (device: one end of a
    // PtyPair). On failure: ADD_FAILURE with its stderr, and started() false.
    static std::unique_ptr<Simulator> Rtu(const std::string &device,
                                          std::vector<std::string> extra_args = {});
    ~Simulator(); // Stop()
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    uint16_t port() const { return process_.port(); } // TCP port; 0 for RTU or on failure
    uint16_t http_port() const { return process_.http_port(); } // 0 without --http
    pid_t pid() const { return process_.pid(); } // -1 when it never started
    bool running() const { return process_.running(); }
    bool started() const { return process_.started(); } // it printed its "listening on" line
    std::vector<Request> TakeRequests(); // requests traced since the last call
    // The other trace lines printed since the last call, in order, as printed:
    // "open conn=K peer=127.0.0.1:PORT", "close conn=K",
    // "axis A refused CMD: REASON", "axis A start ...", "axis A done at P", ...
    std::vector<std::string> TakeEvents();
    // Waits up to `timeout` for the event line `line`; true when it came. It
    // and the events before it are taken, later ones stay for TakeEvents().
    bool WaitForEvent(const std::string &line,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // SIGTERM to its PID, SIGKILL after 5 s; idempotent. A sanitizer's
    // report on its stderr is a test failure.
    void Stop();
    // Exit code after Stop() or after it ended by itself (128+N for a signal
    // N), -1 while it runs.
    int exit_code() const { return process_.exit_code(); }
    std::string output() const { return process_.output(); } // all its stdout so far
    std::string errors() const { return process_.errors(); } // all its stderr so far

private:
    struct RtuTag {
    };
    Simulator(RtuTag, std::vector<std::string> args);
    void ReportStart(); // ADD_FAILURE when it did not start; sets where the trace begins
    void ReadTrace();   // sorts the complete new stdout lines into requests_, events_

    tqproc::ServerProcess process_;
    bool checked_ = false;    // Stop() has looked at its stderr
    size_t trace_offset_ = 0; // bytes of stdout already read
    std::vector<Request> requests_;
    std::vector<std::string> events_;
};

// A TCP port on 127.0.0.1 held for one test: a socket bound to it with
// SO_REUSEADDR that never listens. A simulator started with Args() listens
// on it beside the hold; while none listens there, a connection to it is
// refused, and no other program's listener or ephemeral port can take it. A
// test that stops its simulator and starts another on the same port holds
// the port, so that the calls made meanwhile cannot reach a simulator of
// another test that the system happened to give the freed port.
class PortHold
{
public:
    PortHold();  // on failure: ADD_FAILURE, and port() == 0
    ~PortHold(); // closes the socket
    PortHold(const PortHold &) = delete;
    PortHold &operator=(const PortHold &) = delete;

    uint16_t port() const;
    std::vector<std::string> Args() const; // {"--port", "PORT"}

private:
    uintptr_t socket_;
    uint16_t port_ = 0;
};

// A socat pty pair (see the kit); a failure to start it, or to start it
// again, is a test failure.
class PtyPair : public tqproc::PtyPair
{
public:
    PtyPair();
    bool Restart();
};

#if !defined(_WIN32)
// For tests that run programs of their own (see the kit).
using tqproc::MakeTempFile;
using tqproc::ReadFile;
using tqproc::Spawn;
using tqproc::TempDir;
#endif

// A TCP socket bound to 127.0.0.1 on an ephemeral port, stored in *port;
// -1 on failure.
int BindLoopback(uint16_t *port);

// A 127.0.0.1 port that refuses connections: a PortHold kept until the
// process ends. A port only bound and released could be given meanwhile to
// another test's simulator, or to a connect as its own local port, and a
// connect to it then succeed.
uint16_t ClosedLoopbackPort();

// A 127.0.0.1 listener that accepts connections and never answers.
class SilentListener
{
public:
    SilentListener();  // listens on an ephemeral port, accepts in a thread
    ~SilentListener(); // stops the thread, closes every connection
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    uint16_t port() const; // the port it listens on; 0 on failure

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace tqtest
