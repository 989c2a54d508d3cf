// Starting and stopping the programs the tests and the benchmark talk to:
// servers that announce themselves on stdout (the simulator tq_sim, the
// plain libmodbus server of the benchmark) and socat pty pairs.
//
// A program started here has stdout and stderr in files of its own and is
// stopped by its PID (SIGTERM, then SIGKILL after 5 s). On Linux it gets
// SIGTERM when the thread that started it ends, also when the starting
// process crashes; start it from a thread that outlives it, as a test's or
// the benchmark's main thread does.
//
// A program built for Windows runs under wine and starts the same Linux
// programs through /bin/sh (process_kit_win.cpp); what a killed program
// leaves running there is stopped by the script that ran it.
//
// Nothing here reports to a test framework: a failure is described by
// failure(), for the caller to report.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tqproc
{

// Parses a whole decimal number; false when the text is anything else.
bool ParseInt(const std::string &text, int *out);
// Finds a server's "listening on ADDRESS:PORT" (or "listening on DEVICE
// unit N") line in its output: true, with the offset just past the line and
// the TCP port (0 for a serial link).
bool FindListeningLine(const std::string &output, size_t *end, uint16_t *port);
// Finds the simulator's "http on http://ADDRESS:PORT/" line: true, with the
// offset just past it and the port.
bool FindHttpLine(const std::string &output, size_t *end, uint16_t *port);

// A server program: started, it prints "listening on ..." first and, with
// --http among its arguments, "http on http://ADDRESS:PORT/" after it.
class ServerProcess
{
public:
    // Starts args (args[0] the program's path) and waits up to 5 s for its
    // line (both lines with --http). When they do not come it is stopped
    // and started() is false; failure() says why, with its stderr.
    explicit ServerProcess(std::vector<std::string> args);
    ~ServerProcess(); // Stop(), then removes its files
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    bool started() const { return started_; }
    const std::string &failure() const { return failure_; } // "" once started
    uint16_t port() const { return port_; }           // TCP port; 0 for a serial link or on failure
    uint16_t http_port() const { return http_port_; } // 0 without --http
    pid_t pid() const { return pid_; }                // -1 when it never started
    // The offset of its stdout just past the lines it announced itself with.
    size_t announced_end() const { return announced_end_; }
    bool running() const; // the process is alive
    void Stop();          // SIGTERM to its PID, SIGKILL after 5 s; idempotent
    // Exit code after Stop() or after it ended by itself (128+N for a
    // signal N), -1 while it runs.
    int exit_code() const;
    std::string output(size_t offset = 0) const; // its stdout from offset on
    std::string errors() const;                  // everything it printed on stderr

private:
    // Starts args with stdout and stderr in dir_; false, with failure_, when
    // it cannot.
    bool Launch(const std::vector<std::string> &args, const std::string &command);
    void AwaitAnnouncement(const std::string &command, bool http);
    void RemoveFiles();
    bool Reap(bool wait) const; // true once it has ended (status_ then holds its exit code)

    pid_t pid_ = -1;
    uint16_t port_ = 0, http_port_ = 0;
    size_t announced_end_ = 0;
    bool started_ = false;
    std::string failure_;
    std::string dir_; // holds "out" and "err" (and, under wine, the launch files)
    mutable bool reaped_ = false;
    mutable int exit_code_ = -1;
};

// A pair of connected pseudo-terminals made by socat:
// "socat -d -d pty,raw,echo=0,link=A pty,raw,echo=0,link=B" in a temp dir.
class PtyPair
{
public:
    PtyPair();  // starts socat and waits (up to 5 s) for both links
    ~PtyPair(); // stops its socat by PID, removes the temp dir
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const;                                 // both links exist and socat runs
    const std::string &failure() const { return failure_; } // why the last start failed
    pid_t pid() const { return pid_; }               // socat's process id; -1 when none runs
    std::string library_end() const { return a_; }   // link A, for the Modbus client
    std::string simulator_end() const { return b_; } // link B, for tq_sim --rtu
    // Stops socat by its PID, as when a USB serial adapter is pulled: both
    // ptys go, and so do the links. (Windows: the COM port stays claimed for
    // the pair, its link pointing at the missing first link.)
    void Kill();
    // Kill(), then a new socat with the same two link names (new ptys
    // behind them); true when both links exist again. (Windows: the same
    // COM port name leads to the new pty.)
    bool Restart();

private:
    void Start(); // starts socat on the pair's links, waits for both
    std::string dir_, a_, b_;
    std::string failure_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// The whole file from offset on ("" when it cannot be read); under wine
// `path` is a Linux path, read through the Z: drive.
std::string ReadFile(const std::string &path, size_t offset = 0);

#if !defined(_WIN32)
// For programs of a test's own:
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
// Waits up to `timeout` for `pid` to end; true, with its wait status in
// *status, when it has.
bool WaitForExit(pid_t pid, std::chrono::steady_clock::duration timeout, int *status);
// SIGTERM to `pid`, SIGKILL if it has not ended in 5 s; its wait status.
int Terminate(pid_t pid);
// The exit code of a wait status: its exit status, or 128+N for a signal N.
int ExitCode(int wait_status);
#endif

} // namespace tqproc
