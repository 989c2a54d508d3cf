// The kit for programs built for Windows and run under wine on the Linux
// machine that runs the simulator. The simulator and socat are Linux
// programs: they are started through /bin/sh, which writes their PID and,
// when they end, their exit code into files; they are stopped by that PID.
// Their output is read through the Z: drive, which wine maps to "/". A pty
// pair's library end is linked into the wine prefix as a COM port.
#include "process_kit.h"
#include "process_kit_internal.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tqproc
{
namespace
{

using namespace limits;

bool WriteFile(const std::string &unix_path, const std::string &text)
{
    std::ofstream out(NativePath(unix_path), std::ios::binary | std::ios::trunc);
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
    CreateDirectoryA(NativePath(parent).c_str(), nullptr);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << parent << "/" << stem << "_w" << GetCurrentProcessId() << "_" << ++serial << "_"
             << (now.QuadPart & 0xFFFFFF);
        if (CreateDirectoryA(NativePath(name.str()).c_str(), nullptr))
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
        DeleteFileA(NativePath(dir + "/" + f).c_str());
    RemoveDirectoryA(NativePath(dir).c_str());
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
        if (ParseInt(text, number))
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

} // namespace

std::string NativePath(const std::string &linux_path)
{
    std::string path = "Z:" + linux_path;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// ---- ServerProcess ---------------------------------------------------------
// dir_ is the launch directory; the output is its files "out" and "err".

bool ServerProcess::Launch(const std::vector<std::string> &args, const std::string &command)
{
    std::string words;
    for (const std::string &a : args)
        words += (words.empty() ? "" : " ") + ShellWord(a);
    dir_ = MakeTempDir(args[0].substr(args[0].rfind('/') + 1).c_str());
    if (dir_.empty()) {
        failure_ = "cannot create a temp dir for " + command;
        return false;
    }
    int pid = -1;
    if (!RunShell(dir_, "run.sh", LaunchScript(dir_, words)) ||
        !WaitForNumber(dir_ + "/pid", kStartTimeout, &pid)) {
        failure_ = "cannot start " + command;
        return false;
    }
    pid_ = pid;
    return true;
}

void ServerProcess::RemoveFiles()
{
    RemoveDir(dir_, kLaunchFiles);
}

bool ServerProcess::Reap(bool wait) const
{
    if (pid_ < 0 || reaped_)
        return true;
    int code = -1;
    if (WaitForNumber(dir_ + "/status", wait ? kStopTimeout : Clock::duration::zero(), &code)) {
        exit_code_ = code;
        reaped_ = true;
    }
    return reaped_;
}

void ServerProcess::Stop()
{
    if (!Reap(false)) {
        exit_code_ = Terminate(dir_, pid_);
        reaped_ = true;
    }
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
        failure_ = "WINEPREFIX is not set: no place for the COM port link";
        return;
    }
    dir_ = MakeTempDir("tq_pty");
    if (dir_.empty()) {
        failure_ = "cannot create a temp dir for the pty pair";
        return;
    }
    b_ = dir_ + "/B";
    Start();
}

void PtyPair::Start()
{
    ok_ = false;
    for (const char *f : {"pid", "status", "com"})
        DeleteFileA(NativePath(dir_ + "/" + f).c_str());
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
        failure_ = "cannot start socat";
        return;
    }
    pid_ = pid;
    if (!WaitForNumber(dir_ + "/com", kStartTimeout, &com)) {
        failure_ = "socat did not create the pty links; its log:\n" + ReadFile(dir_ + "/err");
        return;
    }
    a_ = "COM" + std::to_string(com);
    ok_ = true;
    failure_.clear();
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

PtyPair::~PtyPair()
{
    if (pid_ > 0)
        Terminate(dir_, pid_);
    // A port kept for a socat that never came: its link, while still ours.
    const std::string link = a_.empty() ? "" : ShellWord(DosDevices() + "/com" + a_.substr(3));
    int done = -1;
    if (!link.empty() &&
        GetFileAttributesA(NativePath(dir_ + "/keep").c_str()) != INVALID_FILE_ATTRIBUTES &&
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

} // namespace tqproc
