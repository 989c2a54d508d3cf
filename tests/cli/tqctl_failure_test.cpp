// tqctl's failures, one case per kind: the message on stderr naming the
// call, the elements, the link and the reason; the exit code; with --json
// the error document on stdout. Also -v (the library's log on stderr) and
// --timeout. The controllers fail for real: the simulator's fault knobs, a
// closed loopback port, a missing device, a serial unit that is not there.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <regex>

#include "lib_test_support.h"
#include "scoped_env.h"
#include "tqctl_process.h"

namespace tqtest
{
namespace
{

// One failure as data: how to provoke it and what tqctl must print for it. ExpectReported reads
// the expectations, while the StartTarget decides whether sim_args are used at all.
struct FailureCase {
    const char *what;
    std::vector<std::string> sim_args; // empty: no simulator
    std::vector<std::string> args;     // after the link options
    std::string message;               // after "tqctl: "; LINK stands for the link
    int code;                          // the library's code; 0: none (usage)
    std::string reason;
    int err;          // -1: null
    std::string hint; // what to check; empty: none (null in the document)
};

std::string WithLink(std::string text, const std::string &link)
{
    const size_t at = text.find("LINK");
    // A message without the placeholder, such as a usage error, comes back unchanged.
    if (at != std::string::npos)
        text.replace(at, 4, link);
    return text;
}

// The link options of one run and the link as messages name it; the
// controller behind them lives as long as the Target.
struct Target {
    // Null when the case needs no simulator of its own: nothing listens there, or the test itself
    // holds one for both runs.
    std::unique_ptr<Simulator> sim;
    std::vector<std::string> args;
    std::string link;
};
using StartTarget = std::function<Target(const FailureCase &c)>;

// The usual StartTarget: a new simulator with the case's fault knobs, reached over TCP on the port
// it reports.
Target FreshSimulator(const FailureCase &c)
{
    Target t;
    t.sim = std::make_unique<Simulator>(c.sim_args);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns a Target.
    EXPECT_NE(t.sim->port(), 0);
    t.link = "127.0.0.1:" + std::to_string(t.sim->port());
    t.args = {"--tcp", t.link};
    return t;
}

// The names expected in the JSON document for the codes these cases use. A case with a new code
// needs its line here, or the comparison is made with "?".
const char *ResultName(int code)
{
    switch (code) {
    case 1001:
        return "RC_ERR_COMM_OPEN";
    case 1006:
        return "RC_ERR_COMM_IO";
    case 1100:
        return "RC_ERR_AXIS_DISABLED";
    default:
        return "?";
    }
}

// The case run twice, each time against a fresh target: plainly, then with
// --json.
void ExpectReported(const FailureCase &c, const StartTarget &start)
{
    SCOPED_TRACE(c.what);
    std::string messages[2];
    CommandResult runs[2];
    for (int json = 0; json < 2; json++) {
        // Made anew in each pass, because a fault such as --close-after 1 depends on how many
        // requests the simulator has already served. The link may differ between the passes too,
        // so each pass keeps its own message.
        Target target = start(c);
        messages[json] = WithLink(c.message, target.link);
        std::vector<std::string> args = target.args;
        // The final order is --json, the link options, then the case's arguments, which may begin
        // with options of their own such as --timeout.
        if (json)
            args.insert(args.begin(), "--json");
        args.insert(args.end(), c.args.begin(), c.args.end());
        runs[json] = RunTqctl(args);
    }
    const CommandResult &plain = runs[0], &json = runs[1];
    const std::string hint_line = c.hint.empty() ? "" : "tqctl: hint: " + c.hint + "\n";
    // A usage error (code 0) exits with 2, a failure reported by the library with 1.
    EXPECT_EQ(plain.exit_code, c.code == 0 ? 2 : 1);
    // The whole of stderr is compared, so an extra line, or a hint where none is expected, fails
    // the case.
    EXPECT_EQ(plain.err, "tqctl: " + messages[0] + "\n" + hint_line);
    EXPECT_EQ(plain.out, "");

    EXPECT_EQ(json.exit_code, plain.exit_code);
    EXPECT_EQ(json.err, "tqctl: " + messages[1] + "\n" + hint_line);
    // With exceptions off, bad JSON gives a discarded value instead of throwing; the assertion
    // below then stops this case and prints the raw output.
    const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.out;
    EXPECT_EQ(document["error"], messages[1]);
    if (c.code == 0) {
        EXPECT_TRUE(document["code"].is_null());
        EXPECT_EQ(document["name"], "usage");
    } else {
        EXPECT_EQ(document["code"], c.code);
        EXPECT_EQ(document["name"], ResultName(c.code));
    }
    EXPECT_EQ(document["reason"], c.reason);
    // An errno of -1 in the table means that the document must hold null, as for a disabled axis,
    // where no system call failed.
    if (c.err < 0)
        EXPECT_TRUE(document["errno"].is_null()) << document["errno"];
    else
        EXPECT_EQ(document["errno"], c.err);
    if (c.hint.empty())
        EXPECT_TRUE(document["hint"].is_null()) << document["hint"];
    else
        EXPECT_EQ(document["hint"], c.hint);
}

// Values from the controller's side: the errno of Linux and libmodbus.
constexpr int kEnobase = 112345678;
// Written out as numbers because the document carries them as numbers: a refused connect must give
// "errno": 111.
constexpr int kEtimedout = 110, kEconnreset = 104, kEconnrefused = 111, kEnoent = 2;

// Each case provokes its failure with a simulator knob or a bad argument. An exception's errno is
// the base plus its number, so exception 2 gives 112345680. In the lost link case, 200 words pass
// the 125 that one Modbus read can carry: D0..D124 are answered, the link closes, and the message
// names just the failed part, D125..D199.
TEST(TqctlFailures, EachKindNamesItsCauseAndWhatItConcerns)
{
    const std::string io = "RC_ERR_COMM_IO (1006): ";
    const FailureCase cases[] = {
        {"exception 2 on a read",
         {"--exception", "100-107"},
         {"get", "D100", "8"},
         "TQ_ReadWord_D D100..D107 at LINK: " + io + "Illegal data address (exception 2)",
         1006,
         "Illegal data address (exception 2)",
         kEnobase + 2,
         "the controller has no such element: check the element numbers"},
        {"exception 4 on a bit write",
         {"--exception", "12003-12003:4"},
         {"set", "Y0", "1", "0", "1", "1"},
         "TQ_WriteBits_Y Y0..Y3 at LINK: " + io + "Slave device or server failure (exception 4)",
         1006,
         "Slave device or server failure (exception 4)",
         kEnobase + 4,
         "the controller failed to carry it out: check its state"},
        {"no answer: the reply held 1.0 s",
         {"--hold-reply", "1:1000"},
         {"get", "R5"},
         "TQ_ReadWord_R R5 at LINK: " + io + "Connection timed out (no answer in 500 ms)",
         1006,
         "Connection timed out (no answer in 500 ms)",
         kEtimedout,
         "no answer: check the unit id and that the port is the controller's Modbus port"},
        {"no answer within --timeout 200",
         {"--hold-reply", "1:1000"},
         {"--timeout", "200", "get", "R5"},
         "TQ_ReadWord_R R5 at LINK: " + io + "Connection timed out (no answer in 200 ms)",
         1006,
         "Connection timed out (no answer in 200 ms)",
         kEtimedout,
         "no answer: check the unit id and that the port is the controller's Modbus port"},
        {"lost link: closed after the first of two requests",
         {"--close-after", "1"},
         {"get", "D0", "200"},
         "TQ_ReadWord_D D125..D199 at LINK: " + io + "Connection reset by peer",
         1006,
         "Connection reset by peer",
         kEconnreset,
         "the controller closed the link (a restart?): the next call connects again"},
        {"an axis not enabled",
         {},
         {"axis", "0", "move-abs", "100", "--speed", "10"},
         "TQ_MotionSetAxisMoveAbs axis 0 at LINK: RC_ERR_AXIS_DISABLED (1100): axis is not enabled",
         1100,
         "axis is not enabled",
         -1,
         ""},
        {"a usage error",
         {},
         {"get", "Q0"},
         "'Q0' is not an element name (an area and a decimal number, e.g. D100; `tqctl areas` "
         "lists them)",
         0,
         "'Q0' is not an element name (an area and a decimal number, e.g. D100; `tqctl areas` "
         "lists them)",
         -1,
         ""},
    };
    for (const FailureCase &c : cases)
        ExpectReported(c, FreshSimulator);
}

// The time-out a failure names is the one the library waited, as its log
// says at the open: TQ_PLCLINK_TIMEOUT_MS values the library takes, and
// ones it ignores for its 500 ms.
TEST(TqctlFailures, TheTimeOutNamedIsTheOneTheLibraryWaited)
{
    // Here 5 and 60001 lie outside the accepted range and "abc" is no number, so the wait stays at
    // 500 ms. Thirty zeros before 200 still give 200: the value counts, not the length of the
    // text.
    const struct {
        std::string value;
        int waited_ms;
    } cases[] = {
        {"200", 200},  {"5", 500},  {"60001", 500}, {"", 500},
        {"abc", 500}, {std::string(30, '0') + "200", 200},
    };
    // Both patterns search the same stderr: the first finds the library's log line, there because
    // of -v, the second tqctl's own message.
    const std::regex opened(" open -> ok timeout=(\\d+) ms");
    const std::regex named("Connection timed out \\(no answer in (\\d+) ms\\)");
    for (const auto &c : cases) {
        SCOPED_TRACE("TQ_PLCLINK_TIMEOUT_MS=" + c.value);
        // The reply is held for 1000 ms, longer than the longest wait in the table (500 ms), so
        // each run ends in a time-out.
        Simulator sim({"--hold-reply", "1:1000"});
        ASSERT_NE(sim.port(), 0);
        // Must be in place before RunTqctl below. No --timeout is passed, so the variable alone is
        // under test.
        ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", c.value.c_str());
        const CommandResult r =
            RunTqctl({"--tcp", "127.0.0.1:" + std::to_string(sim.port()), "-v", "get", "R5"});
        EXPECT_EQ(r.exit_code, 1);
        std::smatch library, tqctl;
        // Fatal, since the captures are read below. They point into r.err, so r has to outlive
        // both matches.
        ASSERT_TRUE(std::regex_search(r.err, library, opened)) << r.err;
        ASSERT_TRUE(std::regex_search(r.err, tqctl, named)) << r.err;
        // Each number is checked against the table and not just against the other, so two equal
        // but wrong values fail as well.
        EXPECT_EQ(std::stoi(library[1]), c.waited_ms);
        EXPECT_EQ(std::stoi(tqctl[1]), c.waited_ms);
    }
}

// Failures before any request is sent: the message names the link but no library call or elements,
// and the code is 1001 instead of 1006.
TEST(TqctlFailures, OpensThatFailNameTheLinkAndWhy)
{
    const FailureCase refused = {"refused connect: a closed loopback port",
                                 {},
                                 {"get", "D0"},
                                 "cannot open LINK: Connection refused",
                                 1001,
                                 "Connection refused",
                                 kEconnrefused,
                                 "nothing listens there: check the address and port, and that "
                                 "the controller (or tq_sim) runs"};
    // Starts no simulator, so sim stays null. The port is picked anew for each of the two runs and
    // reaches the message through LINK.
    ExpectReported(refused, [](const FailureCase &) {
        Target t;
        t.link = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
        t.args = {"--tcp", t.link};
        return t;
    });
    // The device path is fixed, so the message spells it out and needs no LINK.
    const FailureCase missing = {"missing serial device",
                                 {},
                                 {"get", "D0"},
                                 "cannot open /dev/ttyNOPE: No such file or directory",
                                 1001,
                                 "No such file or directory",
                                 kEnoent,
                                 "no such device: check its name and that the serial adapter "
                                 "is plugged in"};
    ExpectReported(missing, [](const FailureCase &) {
        Target t;
        t.link = "/dev/ttyNOPE";
        t.args = {"--rtu", t.link};
        return t;
    });
}

// The simulator answers as unit 2 while tqctl asks unit 1, so the request arrives but gets no
// reply. The hint differs from the TCP one: on a serial link it also names baud rate, parity and
// wiring.
TEST(TqctlFailures, ASerialUnitThatIsNotThereIsATimeOut)
{
    // Declared before the simulator so that it is destroyed after it: the simulator uses one end
    // of the pair, tqctl the other.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::unique_ptr<Simulator> sim = Simulator::Rtu(pty.simulator_end(), {"--unit", "2"});
    ASSERT_TRUE(sim->started());
    const FailureCase c = {"unit 1 asked, unit 2 on the line",
                           {},
                           {"get", "D7"},
                           "TQ_ReadWord_D D7 at LINK: RC_ERR_COMM_IO (1006): Connection timed "
                           "out (no answer in 500 ms)",
                           1006,
                           "Connection timed out (no answer in 500 ms)",
                           kEtimedout,
                           "no answer: check the unit id, the baud rate and parity, and the "
                           "wiring"};
    // Both runs share the simulator started above, so the Target carries just the link options.
    ExpectReported(c, [&pty](const FailureCase &) {
        Target t;
        t.link = pty.library_end();
        t.args = {"--rtu", t.link, "--unit", "1"};
        return t;
    });
    const std::vector<Request> seen = sim->TakeRequests();
    // One request from the plain run and one from the --json run: a time-out is not followed by a
    // second try.
    ASSERT_EQ(seen.size(), 2u);
    // Shows that the time-out came from the unit number: the request did reach the simulator,
    // which left it unanswered.
    EXPECT_TRUE(seen[0].ignored);
    EXPECT_EQ(seen[0].unit, 1);
}

// ---- -v and --timeout ----------------------------------------------------

TEST(TqctlDiagnostics, VerboseShowsTheLibrarysLogOnStderr)
{
    Simulator sim({"--exception", "300-300"});
    ASSERT_NE(sim.port(), 0);
    const std::string link = "127.0.0.1:" + std::to_string(sim.port());
    const CommandResult r = RunTqctl({"--tcp", link, "-v", "set", "D300", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // Stamp and durations aside, the log's lines, then tqctl's message.
    const std::string untimed = std::regex_replace(
        std::regex_replace(r.err, std::regex(R"((^|\n)\d{4}-\d\d-\d\dT[0-9:.]+Z )"), "$1"),
        std::regex(R"( \(\d+\.\d{3} ms\))"), "");
    const std::string log = "conn=0 tcp " + link + " ";
    // The order matters: the link is closed after tqctl has printed its message and hint, so the
    // log's close line comes last. A single word is written with function 16 and a quantity of 1.
    const std::string expected[] = {
        log + "open -> ok timeout=500 ms",
        log + "set-slave unit=1 -> ok",
        log + "unit=1 fc=16 addr=300 qty=1 write=1 -> failed: Illegal data address [EMBXILADD]",
        "tqctl: TQ_WriteWord_D D300 at " + link +
            ": RC_ERR_COMM_IO (1006): Illegal data address (exception 2)",
        "tqctl: hint: the controller has no such element: check the element numbers",
        log + "close",
    };
    std::string joined;
    for (const std::string &line : expected)
        joined += line + "\n";
    // An exact match of all of stderr: a log line added, dropped or reworded in the library fails
    // here.
    EXPECT_EQ(untimed, joined);
    // D0 lies outside the faulted address 300, so this read succeeds and leaves stderr empty.
    EXPECT_EQ(RunTqctl({"--tcp", link, "get", "D0"}).err, "") << "no log without -v";
}

// The counterpart of the time-out cases: the same held reply of 1000 ms is received when the wait
// is 2000 ms.
TEST(TqctlDiagnostics, TimeoutWaitsForASlowAnswer)
{
    Simulator sim({"--hold-reply", "1:1000"});
    ASSERT_NE(sim.port(), 0);
    const std::string link = "127.0.0.1:" + std::to_string(sim.port());
    const CommandResult r = RunTqctl({"--tcp", link, "--timeout", "2000", "-v", "get", "D8507"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "D8507 = 4\n");
    EXPECT_NE(r.err.find(" open -> ok timeout=2000 ms "), std::string::npos) << r.err;
    // Unlike the environment variable, which falls back to 500 ms, a bad option value is a usage
    // error: exit code 2 and a message naming the option.
    for (const char *refused : {"9", "60001", "x"}) {
        const CommandResult bad = RunTqctl({"--tcp", link, "--timeout", refused, "get", "D0"});
        EXPECT_EQ(bad.exit_code, 2) << refused;
        EXPECT_NE(bad.err.find("--timeout"), std::string::npos) << bad.err;
    }
    // The one request is the slow read above: the refused runs sent nothing, and the read was not
    // repeated while its reply was held.
    EXPECT_EQ(sim.TakeRequests().size(), 1u);
}

} // namespace
} // namespace tqtest
