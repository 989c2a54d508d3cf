// Test harness around the controller simulator tq_sim: starts it, reads its
// request trace, and provides serial pty pairs and dead TCP endpoints.
//
// The simulators and socat processes it starts end with the thread that
// started them (SIGTERM), also when the test process crashes; start them
// from a thread that outlives them, as a test's own thread does.
//
// A test program built for Windows runs under wine and starts the same
// Linux programs (sim_harness_win.cpp); what a killed test leaves running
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
// Parses a whole decimal number; false when the text is anything else.
bool ParseTraceInt(const std::string &text, int *out);
// Finds the simulator's "listening on ..." line in its output: true, with
// the offset just past the line and the TCP port (0 for a serial link).
bool FindListeningLine(const std::string &output, size_t *end, uint16_t *port);

// A running tq_sim process with --trace, its stdout and stderr in temp files.
class Simulator
{
public:
    // Starts tq_sim --trace on 127.0.0.1 with an ephemeral port (--port 0)
    // plus extra_args; waits up to 5 s for its "listening on" line. On
    // failure: ADD_FAILURE with the simulator's stderr, and port() == 0.
    explicit Simulator(std::vector<std::string> extra_args = {});
    // Starts tq_sim --trace --rtu device plus extra_args (device: one end of a
    // PtyPair). On failure: ADD_FAILURE with its stderr, and started() false.
    static std::unique_ptr<Simulator> Rtu(const std::string &device,
                                          std::vector<std::string> extra_args = {});
    ~Simulator(); // Stop()
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    uint16_t port() const;               // TCP port it listens on; 0 for RTU or on failure
    pid_t pid() const;                   // its process id; -1 when it never started
    bool running() const;                // the process is alive
    bool started() const;                // it printed its "listening on" line
    std::vector<Request> TakeRequests(); // requests traced since the last call
    // The other trace lines printed since the last call, in order, as printed:
    // "open conn=K peer=127.0.0.1:PORT", "close conn=K",
    // "axis A refused CMD: REASON", "axis A start ...", "axis A done at P", ...
    std::vector<std::string> TakeEvents();
    // Waits up to `timeout` for the event line `line`; true when it came. It
    // and the events before it are taken, later ones stay for TakeEvents().
    bool WaitForEvent(const std::string &line,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void Stop(); // SIGTERM to its PID, waitpid; idempotent
    // Exit code after Stop() or after it ended by itself (128+N for a signal
    // N), -1 while it runs.
    int exit_code() const;
    std::string output() const; // everything it printed on stdout so far
    std::string errors() const; // everything it printed on stderr so far

private:
    struct RtuTag {
    };
    Simulator(RtuTag, std::vector<std::string> args);
    void Launch(std::vector<std::string> args);
    bool Reap(bool wait) const;
    // Waits up to 5 s for the "listening on" line of the process just
    // started as `command`; on failure: ADD_FAILURE with its stderr, Stop().
    void AwaitListening(const std::string &command);
    void ReadTrace(); // sorts the complete new stdout lines into requests_, events_
    std::string ReadOutput(size_t offset = 0) const; // its stdout from offset on

    pid_t pid_ = -1;
    uint16_t port_ = 0;
    bool started_ = false;
    mutable bool reaped_ = false;
    bool stopped_ = false;
    mutable int status_ = 0;
    std::string out_path_, err_path_;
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

// A pair of connected pseudo-terminals made by socat:
// "socat -d -d pty,raw,echo=0,link=A pty,raw,echo=0,link=B" in a temp dir.
class PtyPair
{
public:
    PtyPair();  // starts socat and waits (up to 5 s) for both links
    ~PtyPair(); // kills its socat by PID, removes the temp dir
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const;                   // both links exist and socat runs
    pid_t pid() const;                 // socat's process id; -1 when it never started
    std::string library_end() const;   // path of link A, for the Modbus client
    std::string simulator_end() const; // path of link B, for tq_sim --rtu
    // Kills socat by its PID, as when a USB serial adapter is pulled: both
    // ptys go, and so do the links. (Windows: the COM port stays claimed for
    // the pair, its link pointing at the missing first link.)
    void Kill();
    // Kill(), then a new socat with the same two link names (new ptys
    // behind them); true when both links exist again. (Windows: the same
    // COM port name leads to the new pty.)
    bool Restart();

private:
    void Start(); // starts socat on a_ and b_, waits for both links
    std::string dir_, a_, b_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

#if !defined(_WIN32)
// For tests that run programs of their own:
// the whole file from offset on ("" when it cannot be read);
std::string ReadFile(const std::string &path, size_t offset = 0);
// the directory for temporary files: $TMPDIR when it is an absolute path,
// else /tmp;
std::string TempDir();
// a new empty file TempDir()/STEM_XXXXXX, its path ("" on failure);
std::string MakeTempFile(const char *stem);
// args[0] (searched in PATH when `search`) started with stdin from
// /dev/null and stdout and stderr into the given files; it gets SIGTERM when
// the starting thread ends. Its PID, -1 on failure.
pid_t Spawn(const std::vector<std::string> &args, const std::string &out, const std::string &err,
            bool search);
#endif

// A TCP socket bound to 127.0.0.1 on an ephemeral port, stored in *port;
// -1 on failure.
int BindLoopback(uint16_t *port);

// A 127.0.0.1 port with nothing listening (bound to port 0, read, closed).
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
