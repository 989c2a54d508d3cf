// The harness for test programs built for Windows and run under wine on the
// Linux machine that runs the simulator. The simulator and socat are Linux
// programs: they are started through /bin/sh, which writes their PID and,
// when they end, their exit code into files; they are stopped by that PID.
// Their output is read through the Z: drive, which wine maps to "/". A pty
// pair's library end is linked into the wine prefix as a COM port.
#include "sim_harness.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tqtest
{
namespace
{

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(5);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr auto kPollPeriod = std::chrono::milliseconds(5);

// The Windows name of a Linux path, through the Z: drive.
std::string WindowsPath(const std::string &unix_path)
{
    std::string path = "Z:" + unix_path;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string ReadFile(const std::string &unix_path, size_t offset = 0)
{
    std::ifstream in(WindowsPath(unix_path), std::ios::binary);
    if (!in)
        return {};
    in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool WriteFile(const std::string &unix_path, const std::string &text)
{
    std::ofstream out(WindowsPath(unix_path), std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// A fresh directory, named after this process and the moment, under the
// Linux directory TQ_TEST_TMPDIR (made if need be) or else /tmp. A run that
// sets its own finds there the PIDs of whatever a killed test left running.
std::string MakeTempDir(const char *stem)
{
    static unsigned serial = 0;
    const char *base = std::getenv("TQ_TEST_TMPDIR");
    const std::string parent = base != nullptr && *base == '/' ? base : "/tmp";
    CreateDirectoryA(WindowsPath(parent).c_str(), nullptr);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << parent << "/" << stem << "_w" << GetCurrentProcessId() << "_" << ++serial << "_"
             << (now.QuadPart & 0xFFFFFF);
        if (CreateDirectoryA(WindowsPath(name.str()).c_str(), nullptr))
            return name.str();
    }
    return {};
}

// Removes the files a launch left in `dir`, then `dir` itself.
void RemoveDir(const std::string &dir, const std::vector<std::string> &files)
{
    if (dir.empty())
        return;
    for (const std::string &f : files)
        DeleteFileA(WindowsPath(dir + "/" + f).c_str());
    RemoveDirectoryA(WindowsPath(dir).c_str());
}

// A word as one shell word, for the scripts below (no word holds a quote).
std::string ShellWord(const std::string &word)
{
    return "'" + word + "'";
}

// Runs `script` with /bin/sh, in the background; true when it started. The
// process handle of a Linux program is of no use under wine (it can be
// neither waited on nor terminated), so it is closed at once.
bool RunShell(const std::string &dir, const std::string &name, const std::string &script)
{
    const std::string path = dir + "/" + name;
    if (!WriteFile(path, script))
        return false;
    std::string command = "/bin/sh " + path;
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA("Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// The script that runs `command` in the background with its output in
// dir/out and dir/err, writes its PID to dir/pid and, once it has ended,
// runs `after` and writes its exit code (128+N for a signal N) to dir/status.
std::string LaunchScript(const std::string &dir, const std::string &command,
                         const std::string &after = "")
{
    return command + " </dev/null >" + dir + "/out 2>" + dir + "/err &\n" +
           "child=$!\n"
           "echo $child >" +
           dir + "/pid.new && mv " + dir + "/pid.new " + dir + "/pid\n" +
           "wait $child\n"
           "code=$?\n" +
           after + "echo $code >" + dir + "/status.new && mv " + dir + "/status.new " + dir +
           "/status\n";
}

// Waits for a file holding one whole number, written by a launch script.
bool WaitForNumber(const std::string &path, Clock::duration timeout, int *number)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::string text = ReadFile(path);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (ParseTraceInt(text, number))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollPeriod);
    }
}

// The script that sends `signal` to the launched process unless it has
// ended: once the status is written its PID is free, and another process
// may already have it (the machine's PIDs wrap often under a wine run).
std::string StopScript(const std::string &dir, pid_t pid, const char *signal)
{
    return "[ -e " + dir + "/status ] || kill -" + signal + " " + std::to_string(pid) +
           " 2>/dev/null\n";
}

// Sends SIGTERM to the launched process, SIGKILL if it does not end in
// time; returns its exit code.
int Terminate(const std::string &dir, pid_t pid)
{
    int code = -1;
    if (WaitForNumber(dir + "/status", std::chrono::seconds(0), &code))
        return code;
    RunShell(dir, "stop.sh", StopScript(dir, pid, "TERM"));
    if (WaitForNumber(dir + "/status", kStopTimeout, &code))
        return code;
    RunShell(dir, "stop.sh", StopScript(dir, pid, "KILL"));
    WaitForNumber(dir + "/status", kStopTimeout, &code);
    return code;
}

const std::vector<std::string> kLaunchFiles = {"out", "err", "pid", "status", "run.sh", "stop.sh"};

// Winsock, started once for the whole test program.
struct Winsock {
    Winsock()
    {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock()
    {
        if (ok)
            WSACleanup();
    }
    bool ok = false;
};
const Winsock g_winsock;

} // namespace

// ---- PortHold --------------------------------------------------------------

PortHold::PortHold() : socket_(static_cast<uintptr_t>(INVALID_SOCKET))
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        ADD_FAILURE() << "WSAStartup failed";
        return;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL on = TRUE;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(addr);
    if (s == INVALID_SOCKET ||
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on),
                   sizeof(on)) != 0 ||
        bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        ADD_FAILURE() << "cannot hold a loopback port: WSA error " << WSAGetLastError();
        if (s != INVALID_SOCKET)
            closesocket(s);
        WSACleanup();
        return;
    }
    socket_ = static_cast<uintptr_t>(s);
    port_ = ntohs(addr.sin_port);
}

PortHold::~PortHold()
{
    if (port_ == 0)
        return;
    closesocket(static_cast<SOCKET>(socket_));
    WSACleanup();
}

// ---- Simulator -------------------------------------------------------------
// out_path_ is the launch directory; the trace is its file "out".

void Simulator::Launch(std::vector<std::string> args)
{
    std::string command;
    for (const std::string &a : args)
        command += (command.empty() ? "" : " ") + ShellWord(a);
    out_path_ = MakeTempDir("tq_sim");
    if (out_path_.empty()) {
        ADD_FAILURE() << "cannot create a temp dir for " << command;
        return;
    }
    err_path_ = out_path_ + "/err";
    int pid = -1;
    if (!RunShell(out_path_, "run.sh", LaunchScript(out_path_, command)) ||
        !WaitForNumber(out_path_ + "/pid", kStartTimeout, &pid)) {
        ADD_FAILURE() << "cannot start " << command;
        return;
    }
    pid_ = pid;
    AwaitListening(command);
}

Simulator::~Simulator()
{
    Stop();
    RemoveDir(out_path_, kLaunchFiles);
}

// status_ holds the exit code itself here, not a wait status.
bool Simulator::Reap(bool wait) const
{
    if (pid_ < 0 || reaped_)
        return true;
    int code = -1;
    if (WaitForNumber(out_path_ + "/status", wait ? kStopTimeout : Clock::duration::zero(),
                      &code)) {
        status_ = code;
        reaped_ = true;
    }
    return reaped_;
}

bool Simulator::running() const
{
    return pid_ > 0 && !Reap(false);
}

void Simulator::Stop()
{
    if (pid_ < 0 || stopped_)
        return;
    stopped_ = true;
    if (!Reap(false)) {
        status_ = Terminate(out_path_, pid_);
        reaped_ = true;
    }
    const std::string errors = ReadFile(err_path_);
    if (errors.find("Sanitizer") != std::string::npos ||
        errors.find("runtime error:") != std::string::npos) {
        ADD_FAILURE() << "tq_sim reported errors:\n" << errors;
    }
}

int Simulator::exit_code() const
{
    if (pid_ < 0 || !Reap(false))
        return -1;
    return status_;
}

std::string Simulator::ReadOutput(size_t offset) const
{
    return ReadFile(out_path_ + "/out", offset);
}
std::string Simulator::errors() const
{
    return err_path_.empty() ? "" : ReadFile(err_path_);
}

// ---- PtyPair ---------------------------------------------------------------
// dir_ is the launch directory; a_ is the COM port name the library opens
// ("COM12"), linked as $WINEPREFIX/dosdevices/com12 to socat's first pty.
// The first launch claims the port; a socat started again by Restart()
// finds the link still there and makes its pty the one behind it.

namespace
{

// Files of a pair's launch directory besides those of every launch: "com"
// holds the claimed port's number once both pty links exist; "keep" tells
// the launch script that its socat was stopped to be started again, so
// that the port stays claimed (its link dangling) while none runs.
const std::vector<std::string> kPtyFiles = {"com", "keep", "unclaim.sh", "unclaimed"};

// The wine prefix's folder of DOS device links.
std::string DosDevices()
{
    const char *prefix = std::getenv("WINEPREFIX");
    return std::string(prefix != nullptr ? prefix : "") + "/dosdevices";
}

} // namespace

PtyPair::PtyPair()
{
    const char *prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') {
        ADD_FAILURE() << "WINEPREFIX is not set: no place for the COM port link";
        return;
    }
    dir_ = MakeTempDir("tq_pty");
    if (dir_.empty()) {
        ADD_FAILURE() << "cannot create a temp dir for the pty pair";
        return;
    }
    b_ = dir_ + "/B";
    Start();
}

void PtyPair::Start()
{
    ok_ = false;
    for (const char *f : {"pid", "status", "com"})
        DeleteFileA(WindowsPath(dir_ + "/" + f).c_str());
    const std::string dosdevices = ShellWord(DosDevices());
    const std::string link_a = dir_ + "/A";
    const std::string command =
        "socat -d -d pty,raw,echo=0,link=" + link_a + " pty,raw,echo=0,link=" + b_;
    // socat must see both links before the script claims the first free COM
    // port at 10 or above (ln -s refuses a name that exists, so two pairs
    // never share one). A socat started again keeps the pair's port: its
    // link is still there, or it is made again under the same name.
    std::string ready = "n=0\n"
                        "while [ ! -e " +
                        link_a + " ] || [ ! -e " + b_ +
                        " ]; do\n"
                        "  n=$((n+1)); [ $n -gt 500 ] && { kill $child; exit 1; }; sleep 0.01\n"
                        "done\n";
    if (a_.empty()) {
        ready += "com=10\n"
                 "until ln -s " +
                 link_a + " " + dosdevices +
                 "/com$com 2>/dev/null; do\n"
                 "  com=$((com+1)); [ $com -gt 250 ] && { kill $child; exit 1; }\n"
                 "done\n";
    } else {
        ready += "com=" + a_.substr(3) + "\nln -s " + link_a + " " + dosdevices +
                 "/com$com 2>/dev/null ||\n"
                 "  [ \"$(readlink " +
                 dosdevices + "/com$com)\" = " + link_a + " ] || { kill $child; exit 1; }\n";
    }
    ready += "rm -f " + dir_ + "/keep\n" + "echo $com >" + dir_ + "/com.new && mv " + dir_ +
             "/com.new " + dir_ + "/com\n";
    // Once socat has ended, its links are gone (a socat killed outright
    // leaves them pointing at ptys the system may give to another), and so
    // is the port's, unless the pair is to be started again.
    const std::string after = "rm -f " + link_a + " " + b_ + "\n[ -e " + dir_ +
                              "/keep ] || rm -f " + dosdevices + "/com$com\n";
    std::string script = LaunchScript(dir_, command, after);
    // Claim the port while socat runs: between its start and the wait.
    const std::string wait_line = "wait $child\n";
    script.insert(script.find(wait_line), ready);
    int pid = -1, com = -1;
    if (!RunShell(dir_, "run.sh", script) || !WaitForNumber(dir_ + "/pid", kStartTimeout, &pid)) {
        ADD_FAILURE() << "cannot start socat";
        return;
    }
    pid_ = pid;
    if (!WaitForNumber(dir_ + "/com", kStartTimeout, &com)) {
        ADD_FAILURE() << "socat did not create the pty links; its log:\n"
                      << ReadFile(dir_ + "/err");
        return;
    }
    a_ = "COM" + std::to_string(com);
    ok_ = true;
}

void PtyPair::Kill()
{
    if (pid_ > 0) {
        if (!a_.empty())
            WriteFile(dir_ + "/keep", "");
        Terminate(dir_, pid_);
    }
    pid_ = -1;
    ok_ = false;
}

bool PtyPair::Restart()
{
    Kill();
    Start();
    return ok();
}

PtyPair::~PtyPair()
{
    if (pid_ > 0)
        Terminate(dir_, pid_);
    // A port kept for a socat that never came: its link, while still ours.
    const std::string link = a_.empty() ? "" : ShellWord(DosDevices() + "/com" + a_.substr(3));
    int done = -1;
    if (!link.empty() &&
        GetFileAttributesA(WindowsPath(dir_ + "/keep").c_str()) != INVALID_FILE_ATTRIBUTES &&
        RunShell(dir_, "unclaim.sh",
                 "[ \"$(readlink " + link + ")\" = " + ShellWord(dir_ + "/A") + " ] && rm -f " +
                     link + "\necho 0 >" + dir_ + "/unclaimed\n"))
        WaitForNumber(dir_ + "/unclaimed", kStopTimeout, &done);
    std::vector<std::string> files = kLaunchFiles;
    files.insert(files.end(), kPtyFiles.begin(), kPtyFiles.end());
    RemoveDir(dir_, files);
}

bool PtyPair::ok() const
{
    int code = -1;
    return ok_ && pid_ > 0 && !WaitForNumber(dir_ + "/status", Clock::duration::zero(), &code);
}

// ---- TCP endpoints ---------------------------------------------------------

int BindLoopback(uint16_t *port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int length = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        closesocket(s);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return static_cast<int>(s);
}

uint16_t ClosedLoopbackPort()
{
    uint16_t port = 0;
    int fd = BindLoopback(&port);
    if (fd < 0) {
        ADD_FAILURE() << "cannot bind a loopback socket: " << WSAGetLastError();
        return 0;
    }
    closesocket(static_cast<SOCKET>(fd));
    return port;
}

SilentListener::SilentListener()
{
    fd_ = BindLoopback(&port_);
    if (fd_ < 0 || listen(static_cast<SOCKET>(fd_), 16) != 0) {
        ADD_FAILURE() << "cannot listen on loopback: " << WSAGetLastError();
        port_ = 0;
        return;
    }
    thread_ = std::thread([this] {
        std::vector<SOCKET> accepted;
        while (!stop_) {
            WSAPOLLFD p{static_cast<SOCKET>(fd_), POLLRDNORM, 0};
            if (WSAPoll(&p, 1, 20) > 0 && (p.revents & POLLRDNORM)) {
                SOCKET c = accept(static_cast<SOCKET>(fd_), nullptr, nullptr);
                if (c != INVALID_SOCKET)
                    accepted.push_back(c);
            }
        }
        for (SOCKET c : accepted)
            closesocket(c);
    });
}

SilentListener::~SilentListener()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        closesocket(static_cast<SOCKET>(fd_));
}

} // namespace tqtest
