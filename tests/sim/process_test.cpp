// The simulator as a process: options, exit codes and messages, signals.
#include <signal.h>

#include <gtest/gtest.h>

#include "sim_harness.h"
#include "sim_test_support.h"

namespace
{

using simtest::Client;
using simtest::RunSimToExit;
using tqtest::Simulator;
using namespace std::chrono_literals;

// Each string is looked for as a plain substring of what the process printed, so the order and
// layout of the help text may change freely. The words themselves may not.
TEST(SimProcess, HelpDescribesEveryOption)
{
    simtest::ExitResult r = RunSimToExit({"--help"});
    EXPECT_EQ(r.code, 0);
    // Besides option names the list holds phrases from the running text, among them pieces of the
    // trace format such as conn=K and pending=N. Rewording those in the help means changing them
    // here too.
    for (const char *option : {"Usage:",
                               "--tcp",
                               "--address",
                               "--port",
                               "--rtu",
                               "--baud",
                               "--parity",
                               "--data-bits",
                               "--stop-bits",
                               "--unit",
                               "--axes",
                               "--trace",
                               "--delay-ms",
                               "--exception",
                               "--close-after",
                               "--hold-reply",
                               "--garble-reply",
                               "--split-reply",
                               "--time-scale",
                               "--limit-pos",
                               "--limit-neg",
                               "--home-pos",
                               "--home-width",
                               "CLEARS the request coil",
                               "Direction reverse",
                               "open conn=K",
                               "close conn=K",
                               "pending=N",
                               "axis A refused CMD: REASON"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

// One refused command line. The message is a fragment to be found somewhere in the error output,
// so a case can quote the bad value without repeating the whole sentence.
struct BadOption {
    std::vector<std::string> args;
    const char *message;
};

TEST(SimProcess, BadOptionsExitWithCode2AndSayWhy)
{
    // Several values sit right at a limit: 65536 is one more than a 16-bit port can hold, 248 is
    // one above the highest Modbus unit id, and two equal limits fail because the lower must be
    // strictly below the upper. The lists "1,1" and "2," try a duplicate and an empty last item.
    // Those cases name an --rtu device because --units without one is refused earlier, with the
    // message of the case above them.
    const std::vector<BadOption> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "65536"}, "'65536' for --port"},
        {{"--port", "12ab"}, "'12ab' for --port"},
        {{"--parity", "X"}, "for --parity (N, E or O)"},
        {{"--address", "localhost"}, "'localhost' for --address"},
        {{"--unit", "0"}, "for --unit"},
        {{"--units", "1,2"}, "--units is for an RTU line"},
        {{"--rtu", "/dev/null", "--units", "1,1"}, "'1,1' for --units"},
        {{"--rtu", "/dev/null", "--units", "1,248"}, "'1,248' for --units"},
        {{"--rtu", "/dev/null", "--units", "2,"}, "'2,' for --units"},
        {{"--exception", "9-3"}, "for --exception"},
        {{"--exception", "1-3:99"}, "for --exception"},
        {{"--time-scale", "0"}, "for --time-scale"},
        {{"--hold-reply", "0:100"}, "'0:100' for --hold-reply"},
        {{"--hold-reply", "5"}, "'5' for --hold-reply"},
        {{"--hold-reply", "5:-1"}, "'5:-1' for --hold-reply"},
        {{"--garble-reply", "7"}, "'7' for --garble-reply"},
        {{"--garble-reply", "9-3"}, "'9-3' for --garble-reply"},
        {{"--split-reply", "0:10"}, "'0:10' for --split-reply"},
        {{"--limit-neg", "5", "--limit-pos", "5"}, "--limit-neg must be below --limit-pos"},
        {{"stray"}, "unexpected argument 'stray'"},
    };
    for (const BadOption &c : cases) {
        SCOPED_TRACE(c.args[0]);
        simtest::ExitResult r = RunSimToExit(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Whatever the reason, a refusal also points the user to --help.
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        // The simulator announces itself with a "listening" line, so its absence shows that the
        // options were refused before serving was announced.
        EXPECT_EQ(r.out.find("listening"), std::string::npos);
    }
}

// A busy port, Modbus or HTTP, ends the simulator with the system's reason.
TEST(SimProcess, BusyPortExitsWithCode1AndSaysWhy)
{
    // This listener holds its port until the test ends, so both cases run into the same occupied
    // port.
    tqtest::SilentListener taken;
    ASSERT_NE(taken.port(), 0);
    const std::string port = std::to_string(taken.port());
    // The second case passes --port 0, which lets the system pick a free Modbus port, so that only
    // the HTTP port can collide. The newline closing each message pins the system's reason to the
    // end of its line.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--port", port}, "cannot listen on 127.0.0.1:" + port + ": Address already in use\n"},
        {{"--port", "0", "--http", port},
         "cannot serve http on 127.0.0.1:" + port + ": Address already in use\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        simtest::ExitResult r = RunSimToExit(c.args);
        // Code 1 stands for a valid command line that could not be carried out, as opposed to code
        // 2 for bad options.
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(SimProcess, MissingSerialDeviceExitsWithCode1)
{
    // The option is well formed and only the device is absent, hence code 1 and not 2.
    simtest::ExitResult r = RunSimToExit({"--rtu", "/nonexistent/ttyPLC"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot open serial device /nonexistent/ttyPLC"), std::string::npos)
        << r.err;
}

TEST(SimProcess, ServesTheConfiguredAxisCount)
{
    // Each pair holds the options and the count that register 8507 must then show: 4 when --axes
    // is not given, 20 when it asks for 20.
    for (const auto &[args, count] :
         std::vector<std::pair<std::vector<std::string>, int>>{{{}, 4}, {{"--axes", "20"}, 20}}) {
        Simulator sim(args);
        ASSERT_NE(sim.port(), 0);
        Client client = Client::Tcp(sim.port());
        EXPECT_EQ(client.ReadRegisters(8507, 1),
                  std::vector<uint16_t>{static_cast<uint16_t>(count)});
    }
}

TEST(SimProcess, SignalsEndItWithExitCode0)
{
    // A signal ends the process, so each one gets a simulator of its own.
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        Simulator sim;
        ASSERT_NE(sim.port(), 0);
        Client client = Client::Tcp(sim.port()); // a connection still open
        // A completed read proves that the simulator has accepted this connection and is serving
        // it. A bare connect could succeed while the connection still waits in the listen queue.
        ASSERT_EQ(client.ReadRegisters(0, 1).size(), 1u);
        ASSERT_EQ(kill(sim.pid(), signal_number), 0);
        // kill() returns once the signal is sent, not once the process has ended, so the end is
        // awaited for up to 5 s.
        EXPECT_TRUE(simtest::Eventually([&] { return !sim.running(); }, 5s));
        EXPECT_EQ(sim.exit_code(), 0) << sim.errors();
    }
}

TEST(SimProcess, StopIsIdempotent)
{
    Simulator sim;
    ASSERT_TRUE(sim.running());
    sim.Stop();
    EXPECT_FALSE(sim.running());
    EXPECT_EQ(sim.exit_code(), 0);
    // The process is already gone here. A second Stop must return normally and leave the recorded
    // exit code at 0.
    sim.Stop();
    EXPECT_EQ(sim.exit_code(), 0);
}

} // namespace
