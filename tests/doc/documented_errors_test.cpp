// The result codes and errno values the section 3 pages list, each produced
// by a case against the real library and the simulator (or a closed port, a
// listener that never accepts, a missing device, a pty without a
// controller's unit id). The failed opens a process cannot make itself run
// tq_open_outcome: in a network namespace of its own, as an unprivileged
// user, with no memory for the record. A case names the page and the
// ERRORS entry it stands for; every case that gives what it names prints
//   documented PAGE CODE ERRNO
// and errors_on_pages_test.py checks that every entry of every page has
// such a line, and every line an entry. ERRNO is "unchanged" where the page
// says errno is left as it was (the case sets it to a sentinel first), and
// "A|B" for an entry of two alternatives, of which the case gives one, and
// "0" where the page says errno is set to 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <modbus.h>

#include "lib_test_support.h"
#include "measured_call.h"
#include "scoped_env.h"

namespace tqtest
{
namespace
{

using Call = std::function<int(int cid)>;

// On a connection with unit id 1 to a simulator started with `args`.
Outcome OnTcp(std::vector<std::string> args, const Call &call)
{
    Simulator sim(args);
    const int cid = OpenTcpUnit1(sim.port());
    const Outcome got = Measure([&] { return call(cid); });
    TQ_CloseComm(cid);
    return got;
}

// With no connection open at all.
Outcome Alone(const std::function<int()> &call)
{
    return Measure(call);
}

// On an id no open connection has, beside one that is open.
Outcome UnknownId(const Call &call)
{
    Simulator sim;
    const int cid = OpenTcpUnit1(sim.port());
    const Outcome got = Measure([&] { return call(cid + 1000); });
    TQ_CloseComm(cid);
    return got;
}

int ReadD0(int cid)
{
    uint16_t word;
    return TQ_ReadWord_D(cid, 0, 1, &word);
}

// After the controller closed the link: the first call that finds it lost.
Outcome LostLink(const Call &call)
{
    Simulator sim({"--close-after", "1"});
    const int cid = OpenTcpUnit1(sim.port());
    EXPECT_EQ(ReadD0(cid), RC_OK);
    EXPECT_TRUE(sim.WaitForEvent("close conn=1"));
    const Outcome got = Measure([&] { return call(cid); });
    TQ_CloseComm(cid);
    return got;
}

// The call after a lost link, with nothing listening on the port any more.
Outcome RefusedReconnect(const Call &call)
{
    PortHold hold;
    std::vector<std::string> args = hold.Args();
    args.insert(args.end(), {"--close-after", "1"});
    Simulator sim(args);
    const int cid = OpenTcpUnit1(sim.port());
    EXPECT_EQ(ReadD0(cid), RC_OK);
    EXPECT_TRUE(sim.WaitForEvent("close conn=1"));
    sim.Stop();
    EXPECT_EQ(ReadD0(cid), RC_ERR_COMM_IO); // finds the link lost
    const Outcome got = Measure([&] { return call(cid); });
    TQ_CloseComm(cid);
    return got;
}

// On a serial link to a simulator, its unit id never set.
Outcome SerialWithoutUnit(const Call &call)
{
    PtyPair pty;
    EXPECT_TRUE(pty.ok());
    std::unique_ptr<Simulator> sim = Simulator::Rtu(pty.simulator_end());
    int cid = -1;
    EXPECT_EQ(TQ_OpenComm(RtuConfig(pty.library_end()), &cid), RC_OK);
    const Outcome got = Measure([&] { return call(cid); });
    TQ_CloseComm(cid);
    return got;
}

Outcome Open(const _comm_config &config)
{
    int cid = -1;
    const Outcome got = Measure([&] { return TQ_OpenComm(config, &cid); });
    if (got.rc == RC_OK)
        TQ_CloseComm(cid);
    return got;
}

// A 127.0.0.1 listener that never accepts, its queue of connections not yet
// accepted full: a backlog of 0 and one connection waiting in it. The
// system drops the SYN of every further connect, which gets no answer.
class FullListener
{
public:
    FullListener()
    {
        listener_ = BindLoopback(&port_);
        waiting_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        const bool connected =
            listener_ >= 0 && waiting_ >= 0 && listen(listener_, 0) == 0 &&
            connect(waiting_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        // The listener is readable once the connection sits in its queue.
        pollfd queued = {listener_, POLLIN, 0};
        const bool full = connected && poll(&queued, 1, 10000) == 1;
        EXPECT_TRUE(full) << "no full listener: " << std::strerror(errno);
    }
    ~FullListener()
    {
        close(waiting_);
        close(listener_);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    uint16_t port() const { return port_; }

private:
    int listener_ = -1, waiting_ = -1;
    uint16_t port_ = 0;
};

// A pseudo-terminal's device with mode 000: a serial device nobody but root
// may open. It goes when its master end is closed.
class ForbiddenPty
{
public:
    ForbiddenPty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        const char *name = master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0
                               ? ptsname(master_)
                               : nullptr;
        if (name != nullptr && chmod(name, 0) == 0)
            device_ = name;
        EXPECT_FALSE(device_.empty()) << "no pty of mode 000: " << std::strerror(errno);
    }
    ~ForbiddenPty() { close(master_); }
    ForbiddenPty(const ForbiddenPty &) = delete;
    ForbiddenPty &operator=(const ForbiddenPty &) = delete;

    const std::string &device() const { return device_; }

private:
    int master_ = -1;
    std::string device_;
};

// The open tq_open_outcome makes and prints, run as `command`: the program
// itself, or unshare (and a shell) running it in a network namespace of
// its own.
Outcome OpenElsewhere(const std::vector<std::string> &command)
{
    const std::string out = MakeTempFile("open_outcome"), err = MakeTempFile("open_outcome");
    const pid_t pid = Spawn(command, out, err, true);
    int status = -1;
    const bool ended = pid > 0 && tqproc::WaitForExit(pid, std::chrono::seconds(60), &status);
    if (pid > 0 && !ended)
        status = tqproc::Terminate(pid);
    Outcome got = {-1, -1};
    std::istringstream printed(ReadFile(out));
    const bool read =
        ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && printed >> got.rc >> got.err;
    EXPECT_TRUE(read) << command[0] << " ended with status " << status << ": " << ReadFile(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return got;
}

// In a new network namespace, where not even the loopback interface is up,
// after the shell command `setup` (run as the namespace's root). Root makes
// it directly, as a chroot requires; any other user in a user namespace of
// its own.
std::vector<std::string> InOwnNetwork(const std::string &setup, std::vector<std::string> args)
{
    const std::string script = setup + "\nexec \"$@\"";
    std::vector<std::string> command = {"unshare", geteuid() == 0 ? "-n" : "-rn", "sh", "-ec",
                                        script, "sh"};
    command.push_back(TQ_OPEN_OUTCOME);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

struct Case {
    const char *page;
    const char *code;
    const char *err; // "unchanged", a name, or "A|B"
    const char *what;
    std::function<Outcome()> run;
};

const std::map<std::string, int> kErrnoNames = {
    {"ETIMEDOUT", ETIMEDOUT},     {"EINVAL", EINVAL},       {"ECONNREFUSED", ECONNREFUSED},
    {"ENOENT", ENOENT},           {"ENOTTY", ENOTTY},       {"ECONNRESET", ECONNRESET},
    {"EPIPE", EPIPE},             {"EMBXILADD", EMBXILADD}, {"EMBBADDATA", EMBBADDATA},
    {"EMBMDATA", EMBMDATA},       {"ENOMEM", ENOMEM},       {"ENETUNREACH", ENETUNREACH},
    {"EACCES", EACCES},           {"EHOSTUNREACH", EHOSTUNREACH},
    {"unchanged", kSentinel},     {"0", 0},
};

bool ErrnoMatches(const std::string &expected, int err)
{
    std::stringstream alternatives(expected);
    std::string name;
    while (std::getline(alternatives, name, '|')) {
        const auto known = kErrnoNames.find(name);
        EXPECT_NE(known, kErrnoNames.end()) << "no errno named " << name;
        if (known != kErrnoNames.end() && known->second == err)
            return true;
    }
    return false;
}

// The entries every page of calls that make transactions lists under
// RC_ERR_COMM_IO, and those of the connection codes, for a page's call.
std::vector<Case> TransactionCases(const char *page, const Call &call, const std::string &first,
                                   const std::string &last)
{
    const std::string range = first + "-" + last;
    return {
        {page, "RC_ERR_NO_COMM", "unchanged", "no connection open", [call] { return Alone([call] { return call(0); }); }},
        {page, "RC_ERR_CID", "unchanged", "an id never opened", [call] { return UnknownId(call); }},
        {page, "RC_ERR_COMM_IO", "ETIMEDOUT", "the reply held 1 s",
         [call] { return OnTcp({"--hold-reply", "1:1000"}, call); }},
        {page, "RC_ERR_COMM_IO", "EMBXILADD", "exception 2",
         [call, range] { return OnTcp({"--exception", range + ":2"}, call); }},
        {page, "RC_ERR_COMM_IO", "EMBBADDATA", "a garbled reply",
         [call, range] { return OnTcp({"--garble-reply", range}, call); }},
        {page, "RC_ERR_COMM_IO", "ECONNRESET|EPIPE", "the controller closed the link",
         [call] { return LostLink(call); }},
        {page, "RC_ERR_COMM_IO", "ECONNREFUSED", "the reconnect refused",
         [call] { return RefusedReconnect(call); }},
    };
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases = {
        {"TQ_OpenComm", "RC_ERR_COMM_CONFIG", "unchanged", "TCP port 0",
         [] { return Open(TcpConfig(0)); }},
        {"TQ_OpenComm", "RC_ERR_PARAM", "unchanged", "cid null",
         [] {
             Simulator sim;
             return Measure([&] { return TQ_OpenComm(TcpConfig(sim.port()), nullptr); });
         }},
        {"TQ_OpenComm", "RC_ERR_PARAM", "unchanged", "unit id 0",
         [] {
             Simulator sim;
             int cid = -1;
             EXPECT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
             const Outcome got = Measure([&] { return TQ_CommSetSlave(cid, 0); });
             TQ_CloseComm(cid);
             return got;
         }},
        {"TQ_OpenComm", "RC_ERR_COMM_OPEN", "EINVAL", "ip \"localhost\"",
         [] { return Open(TcpConfig(1502, "localhost")); }},
        {"TQ_OpenComm", "RC_ERR_COMM_OPEN", "ECONNREFUSED", "a closed loopback port",
         [] { return Open(TcpConfig(ClosedLoopbackPort())); }},
        {"TQ_OpenComm", "RC_ERR_NO_MEMORY", "ENOMEM", "no memory for the record",
         [] {
             Simulator sim;
             return OpenElsewhere(
                 {TQ_OPEN_OUTCOME, "--no-memory", "tcp", "127.0.0.1", std::to_string(sim.port())});
         }},
        {"TQ_OpenComm", "RC_ERR_COMM_OPEN", "ETIMEDOUT", "a listener whose queue is full",
         [] {
             FullListener listener;
             const ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", "200");
             return Open(TcpConfig(listener.port()));
         }},
        {"TQ_OpenComm", "RC_ERR_COMM_OPEN", "ENETUNREACH", "127.0.0.1 with no interface up",
         [] { return OpenElsewhere(InOwnNetwork("", {"tcp", "127.0.0.1", "502"})); }},
        {"TQ_OpenComm", "RC_ERR_COMM_OPEN", "EHOSTUNREACH", "a route of type unreachable",
         [] {
             const char *unreachable = "ip route add unreachable 192.0.2.0/24";
             return OpenElsewhere(InOwnNetwork(unreachable, {"tcp", "192.0.2.1", "502"}));
         }},
        {"TQ_OpenComm", "RC_ERR_COMM_OPEN", "ENOENT", "no such device",
         [] { return Open(RtuConfig("/dev/ttyNOPE")); }},
        {"TQ_OpenComm", "RC_ERR_COMM_OPEN", "EACCES", "a pty of mode 000, opened unprivileged",
         [] {
             ForbiddenPty pty;
             return OpenElsewhere({TQ_OPEN_OUTCOME, "--unprivileged", "rtu", pty.device()});
         }},
        {"TQ_OpenComm", "RC_ERR_COMM_OPEN", "ENOTTY", "/dev/null as a serial line",
         [] { return Open(RtuConfig("/dev/null", 9600)); }},
        {"TQ_OpenComm", "RC_ERR_NO_COMM", "unchanged", "close with none open",
         [] { return Alone([] { return TQ_CloseComm(0); }); }},
        {"TQ_OpenComm", "RC_ERR_CID", "unchanged", "close of an id never opened",
         [] { return UnknownId([](int cid) { return TQ_CloseComm(cid); }); }},
    };
    auto add = [&cases](std::vector<Case> more) { cases.insert(cases.end(), more.begin(), more.end()); };

    // Bits: X0..X7 are coils 10000..10007.
    const Call read_x = [](int cid) {
        uint8_t bits[8];
        return TQ_ReadBits_X(cid, 0, 8, bits);
    };
    add(TransactionCases("TQ_ReadBits_X", read_x, "10000", "10007"));
    add({
        {"TQ_ReadBits_X", "RC_ERR_PARAM", "unchanged", "X1020..X1027 leave the area",
         [] {
             return OnTcp({}, [](int cid) {
                 uint8_t bits[8];
                 return TQ_ReadBits_X(cid, 1020, 8, bits);
             });
         }},
        {"TQ_ReadBits_X", "RC_ERR_PARAM", "EINVAL", "a serial link without a unit id",
         [read_x] { return SerialWithoutUnit(read_x); }},
        {"TQ_ReadBits_X", "RC_ERR_COMM_IO", "EMBMDATA", "1969 coils written",
         [] {
             return OnTcp({}, [](int cid) {
                 const std::vector<uint8_t> bits(1969, 1);
                 return TQ_WriteBits_M(cid, 0, 1969, bits.data());
             });
         }},
    });

    // Words: D100..D107 are registers 100..107.
    const Call read_d = [](int cid) {
        uint16_t words[8];
        return TQ_ReadWord_D(cid, 100, 8, words);
    };
    add(TransactionCases("TQ_ReadWord_D", read_d, "100", "107"));
    add({
        {"TQ_ReadWord_D", "RC_ERR_PARAM", "unchanged", "D7998..D8001 span the two ranges",
         [] {
             return OnTcp({}, [](int cid) {
                 uint16_t words[4];
                 return TQ_ReadWord_D(cid, 7998, 4, words);
             });
         }},
        {"TQ_ReadWord_D", "RC_ERR_PARAM", "EINVAL", "a serial link without a unit id",
         [read_d] { return SerialWithoutUnit(read_d); }},
        {"TQ_ReadWord_D", "RC_ERR_COMM_IO", "EMBMDATA", "126 registers read",
         [] {
             return OnTcp({}, [](int cid) {
                 std::vector<uint16_t> words(126);
                 return TQ_ReadWord_D(cid, 0, 126, words.data());
             });
         }},
    });

    // Axis 0's bits are coils 6000..6015; its enable read is a command's
    // first request.
    const Call info = [](int cid) {
        _axis_info record;
        return TQ_MotionGetAxisInfo(cid, 0, &record);
    };
    add(TransactionCases("TQ_MotionGetAxisInfo", info, "6000", "6015"));
    add({
        {"TQ_MotionGetAxisInfo", "RC_ERR_AXIS_NO", "unchanged", "axis 12",
         [] {
             return OnTcp({}, [](int cid) {
                 _axis_info record;
                 return TQ_MotionGetAxisInfo(cid, 12, &record);
             });
         }},
        {"TQ_MotionGetAxisInfo", "RC_ERR_PARAM", "unchanged", "a null count",
         [] { return OnTcp({}, [](int cid) { return TQ_MotionGetAxisCount(cid, nullptr); }); }},
        {"TQ_MotionGetAxisInfo", "RC_ERR_PARAM", "EINVAL", "a serial link without a unit id",
         [info] { return SerialWithoutUnit(info); }},
    });

    const Call move = [](int cid) { return TQ_MotionSetAxisMoveAbs(cid, 0, 1000, 100, 10, 10); };
    add(TransactionCases("TQ_MotionSetAxisMoveAbs", move, "6000", "6015"));
    add({
        {"TQ_MotionSetAxisMoveAbs", "RC_ERR_AXIS_NO", "unchanged", "axis -1",
         [] { return OnTcp({}, [](int cid) { return TQ_MotionSetAxisMoveAbs(cid, -1, 1000, 100, 10, 10); }); }},
        {"TQ_MotionSetAxisMoveAbs", "RC_ERR_AXIS_SPEED", "unchanged", "speed 0",
         [] { return OnTcp({}, [](int cid) { return TQ_MotionSetAxisMoveAbs(cid, 0, 1000, 0, 10, 10); }); }},
        {"TQ_MotionSetAxisMoveAbs", "RC_ERR_AXIS_ACCDEC", "unchanged", "deceleration 0",
         [] { return OnTcp({}, [](int cid) { return TQ_MotionSetAxisMoveAbs(cid, 0, 1000, 100, 10, 0); }); }},
        {"TQ_MotionSetAxisMoveAbs", "RC_ERR_AXIS_DISABLED", "0", "axis 0 not enabled",
         [move] { return OnTcp({}, move); }},
        {"TQ_MotionSetAxisMoveAbs", "RC_ERR_PARAM", "EINVAL", "a serial link without a unit id",
         [move] { return SerialWithoutUnit(move); }},
    });
    return cases;
}

TEST(DocumentedErrors, EveryCaseGivesTheCodeAndErrnoItStandsFor)
{
    for (const Case &c : AllCases()) {
        SCOPED_TRACE(std::string(c.page) + " " + c.code + " " + c.err + ": " + c.what);
        const Outcome got = c.run();
        const char *name = TQ_ResultName(got.rc);
        EXPECT_STREQ(name ? name : "?", c.code);
        EXPECT_TRUE(ErrnoMatches(c.err, got.err))
            << "errno " << got.err << " (" << (got.err == kSentinel ? "unchanged" : modbus_strerror(got.err))
            << ")";
        if (name && std::string(name) == c.code && ErrnoMatches(c.err, got.err))
            std::printf("documented %s %s %s\n", c.page, c.code, c.err);
    }
}

} // namespace
} // namespace tqtest
