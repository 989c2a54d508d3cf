// tqctl against the simulator: for each command line its exit code, its
// output and the requests it put on the wire (nothing for a refused one).
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <numeric>
#include <regex>

#include "tqctl_fixture.h"

namespace tqtest
{
namespace
{

// Reads and writes of every area, in order on one simulator: the values
// written by one line are read back by the next.
const CliCase kElementCases[] = {
    {{"set", "D100", "1", "2", "-3", "0x7fff"},
     0,
     "wrote D100..D103\n",
     {{16, 100, 4, {1, 2, 65533, 32767}}}},
    {{"get", "D100", "4"},
     0,
     "D100 = 1\nD101 = 2\nD102 = 65533\nD103 = 32767\n",
     {{3, 100, 4, {}}}},
    {{"get", "--signed", "d102", "1"}, 0, "D102 = -3\n", {{3, 102, 1, {}}}},
    {{"get", "--hex", "D102", "2"}, 0, "D102 = 0xFFFD\nD103 = 0x7FFF\n", {{3, 102, 2, {}}}},
    {{"get", "D8507"}, 0, "D8507 = 4\n", {{3, 8507, 1, {}}}},
    {{"set", "--int32", "D300", "-100000", "0x12345678"},
     0,
     "wrote D300..D303\n",
     {{16, 300, 4, {31072, 65534, 22136, 4660}}}},
    // 32-bit values are signed unless --unsigned, as counters are.
    {{"get", "--int32", "D300", "2"}, 0, "D300 = -100000\nD302 = 305419896\n", {{3, 300, 4, {}}}},
    {{"get", "--int32", "--unsigned", "D300", "1"}, 0, "D300 = 4294867296\n", {{3, 300, 2, {}}}},
    {{"get", "--int32", "--hex", "D300", "1"}, 0, "D300 = 0xFFFE7960\n", {{3, 300, 2, {}}}},
    // Counter values: 16-bit below C200, 32-bit (two registers) from C200.
    {{"get", "C5", "1"}, 0, "C5 = 7\n", {{3, 62005, 1, {}}}},
    {{"get", "C200", "2"}, 0, "C200 = 70000\nC201 = -2\n", {{3, 62200, 4, {}}}},
    {{"get", "--unsigned", "C201", "1"}, 0, "C201 = 4294967294\n", {{3, 62202, 2, {}}}},
    {{"get", "--unsigned", "C200", "1"}, 0, "C200 = 70000\n", {{3, 62200, 2, {}}}},
    {{"get", "--hex", "C201", "1"}, 0, "C201 = 0xFFFFFFFE\n", {{3, 62202, 2, {}}}},
    {{"get", "C16", "1"}, 0, "C16 = 0\n", {{3, 62016, 1, {}}}},
    {{"get", "C255", "1"}, 0, nullptr, {{3, 62310, 2, {}}}},
    {{"get", "X0", "4"}, 0, "X0 = 0\nX1 = 0\nX2 = 0\nX3 = 1\n", {{1, 10000, 4, {}}}},
    {{"get", "X0", "16"}, 0, nullptr, {{1, 10000, 16, {}}}},
    {{"get", "TS2", "1"}, 0, "TS2 = 1\n", {{1, 19002, 1, {}}}},
    {{"get", "cs255", "1"}, 0, "CS255 = 0\n", {{1, 20255, 1, {}}}},
    {{"get", "T511"}, 0, "T511 = 0\n", {{3, 61511, 1, {}}}},
    {{"set", "Y0", "1", "0", "true"}, 0, "wrote Y0..Y2\n", {{15, 12000, 3, {1, 0, 1}}}},
    {{"get", "Y0", "3"}, 0, "Y0 = 1\nY1 = 0\nY2 = 1\n", {{1, 12000, 3, {}}}},
    {{"set", "M7679", "1"}, 0, "wrote M7679\n", {{15, 7679, 1, {1}}}},
    {{"get", "M8000", "8"}, 0, nullptr, {{1, 8000, 8, {}}}},
    {{"set", "S4095", "1"}, 0, nullptr, {{15, 18095, 1, {1}}}},
    {{"set", "F1", "1"}, 0, nullptr, {{15, 21001, 1, {1}}}},
    {{"set", "B1", "1"}, 0, nullptr, {{15, 32769, 1, {1}}}},
    {{"set", "L16383", "false"}, 0, nullptr, {{15, 65535, 1, {0}}}},
    {{"set", "R1", "65535"}, 0, nullptr, {{16, 10001, 1, {65535}}}},
    {{"set", "VD1", "-32768"}, 0, nullptr, {{16, 27001, 1, {32768}}}},
    {{"set", "RD16383", "0xFFFF"}, 0, nullptr, {{16, 60383, 1, {65535}}}},
    {{"set", "D8511", "5"}, 0, nullptr, {{16, 8511, 1, {5}}}},
    // Longer than one request: split in element order.
    {{"get", "D0", "300"}, 0, nullptr, {{3, 0, 125, {}}, {3, 125, 125, {}}, {3, 250, 50, {}}}},
    {{"get", "B0", "4500"},
     0,
     nullptr,
     {{1, 32768, 2000, {}}, {1, 34768, 2000, {}}, {1, 36768, 500, {}}}},
    {{"get", "--int32", "R0", "100"}, 0, nullptr, {{3, 10000, 124, {}}, {3, 10124, 76, {}}}},
    {{"get", "C200", "56"}, 0, nullptr, {{3, 62200, 112, {}}}},
    {Concat({"set", "VD0"}, Numbers(0, 124)),
     0,
     "wrote VD0..VD123\n",
     {{16, 27000, 123, Range(0, 123)}, {16, 27123, 1, {123}}}},
    {Concat({"set", "--int32", "RD0"}, Numbers(0, 62)),
     0,
     nullptr,
     {{16, 44000, 122,
       [] {
           // Sixty-two 32-bit values need 124 registers, one more than the 123 a Modbus write
           // request can carry. A value is not divided between requests, so the first takes 61
           // values in 122 registers and the last value goes to 44000 + 122 = 44122.
           std::vector<int> v;
           // Each value is two registers, low word first. The values 0 to 60 fit in 16 bits, so
           // each high word is 0 and the list reads 0, 0, 1, 0, 2, 0 up to 60, 0.
           for (int i = 0; i < 61; i++)
               v.insert(v.end(), {i, 0});
           return v;
       }()},
      {16, 44122, 2, {61, 0}}}},
    {Concat({"set", "F0"}, std::vector<std::string>(2000, "1")),
     0,
     nullptr,
     {{15, 21000, 1968, std::vector<int>(1968, 1)}, {15, 22968, 32, std::vector<int>(32, 1)}}},
};

// The rows run in table order on one simulator, because the reads of D100, D300 and Y0 expect what
// earlier rows wrote. Moving a set row below its get row breaks the get.
TEST_F(TqctlTest, ReadsAndWritesEachAreaWithTheRequestsTheyNeed)
{
    // C5 = 7, C200 = 70000, C201 = -2 (low word first); X3 and TS2 on.
    Preload({{62005, {7}}, {62200, {4464, 1, 65534, 65535}}}, {10003, 19002});
    // Check drains the recorded requests each time, so a row is compared with its own traffic
    // alone. Its expectations do not end the loop: after a failed write, the rows that read the
    // value back can fail too.
    for (const CliCase &c : kElementCases)
        Check(c);
}

// Usage errors: exit 2 and nothing sent.
const CliCase kRefusedCases[] = {
    {{"set", "D100", "65536"}, 2, "", {}, "'65536' does not fit"},
    {{"set", "D100", "-32769"}, 2, "", {}, "does not fit"},
    {{"set", "D100", "0x10000"}, 2, "", {}, "does not fit"},
    {{"set", "D100", "1.5"}, 2, "", {}, "does not fit"},
    {{"set", "D100", "1", "2", "x"}, 2, "", {}, "'x' does not fit"},
    {{"set", "--int32", "D100", "4294967296"}, 2, "", {}, "does not fit"},
    {{"set", "Y0", "2"}, 2, "", {}, "does not fit"},
    {{"set", "X0", "1"}, 2, "", {}, "read only"},
    {{"set", "T0", "1"}, 2, "", {}, "read only"},
    {{"set", "C200", "1"}, 2, "", {}, "read only"},
    {{"set", "--int32", "Y0", "1"}, 2, "", {}, "--int32"},
    {{"set", "D7999", "1", "2"}, 2, "", {}, "D0..D7999"},
    {{"get", "M7679", "2"}, 2, "", {}, "M0..M7679"},
    {{"get", "M7680", "1"}, 2, "", {}, "M0..M7679 and M8000..M8511"},
    {{"get", "D8511", "2"}, 2, "", {}, "D8000..D8511"},
    {{"get", "C199", "2"}, 2, "", {}, "C0..C199"},
    {{"get", "C256", "1"}, 2, "", {}, "C0..C199 and C200..C255"},
    {{"get", "X1000", "25"}, 2, "", {}, "X0..X1023"},
    {{"get", "--int32", "D7999", "1"}, 2, "", {}, "D0..D7999"},
    {{"get", "--int32", "X0", "1"}, 2, "", {}, "--int32"},
    {{"get", "Q1", "1"}, 2, "", {}, "not an element name"},
    {{"get", "D", "1"}, 2, "", {}, "not an element name"},
    {{"get", "D1x", "1"}, 2, "", {}, "not an element name"},
    {{"get", "D-1", "1"}, 2, "", {}, "not an element name"},
    {{"get", "D100", "0"}, 2, "", {}, ""},
    {{"get", "--signed", "--hex", "D0", "1"}, 2, "", {}, ""},
    {{"get"}, 2, "", {}, ""},
    {{"frob"}, 2, "", {}, "tqctl: 'frob' is not a command here"},
    {{}, 2, "", {}, "tqctl: "},
    {{"axis"}, 2, "", {}, "axis number"},
    {{"axis", "x"}, 2, "", {}, "axis number"},
    {{"axis", "0", "jog", "up", "--speed", "5"}, 2, "", {}, ""},
    {{"axis", "0", "move-abs", "100"}, 2, "", {}, "--speed"},
    {{"axis", "0", "enable", "maybe"}, 2, "", {}, ""},
    {{"axis", "0", "preset", "1", "--wait"}, 2, "", {}, ""},
    {{"get", "--signed", "--unsigned", "C200", "1"}, 2, "", {}, ""},
    {{"get", "--unsigned", "--hex", "C200", "1"}, 2, "", {}, ""},
    // Axis numbers and parameters the tool refuses before anything is sent.
    {{"axis", "-1"}, 2, "", {}, "axis -1: an axis number is 0..11"},
    {{"axis", "12"}, 2, "", {}, "axis 12: an axis number is 0..11"},
    {{"axis", "12", "enable", "on"}, 2, "", {}, "0..11"},
    {{"axis", "-1", "stop"}, 2, "", {}, "0..11"},
    {{"axis", "1", "move-abs", "20000", "--speed", "0"}, 2, "", {}, "--speed 0 is refused"},
    {{"axis", "1", "move-inc", "5", "--speed", "-5"}, 2, "", {}, "--speed -5 is refused"},
    {{"axis", "1", "move-vel", "--speed", "0"}, 2, "", {}, "--speed 0 is refused"},
    {{"axis", "1", "jog", "+", "--speed", "0"}, 2, "", {}, "--speed 0 is refused"},
    {{"axis", "1", "home", "--mode", "1", "--speed", "0", "--creep", "5"}, 2, "", {}, "--speed"},
    {{"axis", "1", "home", "--mode", "1", "--speed", "5", "--creep", "0"}, 2, "", {}, "--creep"},
    {{"axis", "1", "move-abs", "20000", "--speed", "5", "--acc", "0"}, 2, "", {}, "--acc 0"},
    {{"axis", "1", "move-vel", "--speed", "-5", "--dec", "-1"}, 2, "", {}, "--dec -1"},
    {{"axis", "1", "jog", "-", "--speed", "5", "--acc", "-3"}, 2, "", {}, "--acc -3"},
    {{"watch", "axis", "12"}, 2, "", {}, "0..11"},
    {{"axis", "12", "--watch"}, 2, "", {}, "0..11"},
    {{"watch"}, 2, "", {}, "ELEMENT"},
    {{"watch", "D0", "1", "--count", "0"}, 2, "", {}, ""},
    {{"watch", "D0", "1", "--csv", "--json"}, 2, "", {}, ""},
    // An unknown command says so; every parser error starts with "tqctl: ".
    {{"axis", "0", "frob"}, 2, "", {}, "tqctl: 'frob' is not a command here"},
    // A value where the command takes its values as options names them.
    {{"axis", "2", "move-vel", "80000"},
     2,
     "",
     {},
     "tqctl: '80000': move-vel takes its values as options: --speed, --acc, --dec, --interval\n"},
    {{"get", "D0", "--frob"}, 2, "", {}, "tqctl: "},
};

// The rows do not depend on each other, since none of them may reach the controller. They cover
// values that do not fit, read-only areas, runs that leave their area, and missing or
// contradictory options. D7999 with two values is refused although D8000 exists, because a run
// must stay inside one range.
TEST_F(TqctlTest, RefusedCommandLinesExitTwoAndSendNothing)
{
    // A row's empty request list is compared as strictly as a full one, so a command that read the
    // axis count before refusing its arguments would fail here. That is the difference between
    // axis 12, refused as a usage error, and axis 4 in kAxisCases, which is refused with exit 1
    // after the count has been read.
    for (const CliCase &c : kRefusedCases)
        Check(c);
}

// These lines go through RunTqctl, not Tqctl(), because the fixture's helper puts --tcp in front
// of each command. That would supply the controller the first row leaves out and clash with the
// rows that give their own connection.
TEST_F(TqctlTest, ConnectionOptionsAreCheckedBeforeAnythingIsSent)
{
    // The table is local because some rows use tcp_, which has its value only after SetUp has
    // started the simulator. The last row expects exit 1, not 2: its command line is well formed,
    // and the failure comes from opening the device.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char *err;
    } cases[] = {
        {{"get", "D0", "1"}, 2, "no controller given"},
        {{"--tcp", ":1502", "get", "D0", "1"}, 2, "neither an IPv4 address nor a host name"},
        {{"--tcp", "127.0.0.1:0", "get", "D0", "1"}, 2, "not a port"},
        {{"--tcp", "127.0.0.1:65536", "get", "D0", "1"}, 2, "not a port"},
        {{"--tcp", tcp_, "--rtu", "/dev/null", "get", "D0", "1"}, 2, "excludes"},
        {{"--tcp", tcp_, "--unit", "0", "get", "D0", "1"}, 2, ""},
        {{"--rtu", "/dev/ttyS0", "--parity", "mark", "get", "D0", "1"}, 2, ""},
        {{"--rtu", "/dev/ttyS0", "--data-bits", "6", "get", "D0", "1"}, 2, ""},
        {{"--rtu", "/no/such/device", "get", "D0", "1"},
         1,
         "tqctl: cannot open /no/such/device: No such file or directory\n"},
    };
    // A row that fails does not stop the others, and the trace names the arguments of the row at
    // fault.
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandResult r = RunTqctl(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // One check after the loop covers all the rows. Those that name tcp_ could have reached the
    // simulator, so a request from any of them would show up in this list.
    EXPECT_EQ(ToWire(sim_->TakeRequests()), std::vector<Wire>{});

    // A host that is no address and no name says what to check.
    EXPECT_NE(RunTqctl({"--tcp", ":1502", "get", "D0"})
                  .err.find("\ntqctl: hint: the host name's spelling, or the name service "
                            "(/etc/hosts, DNS)\n"),
              std::string::npos);

    // The unit id reaches the wire.
    EXPECT_EQ(RunTqctl({"--tcp", tcp_, "--unit", "7", "get", "D0"}).exit_code, 0);
    // The requests are kept as they were recorded because the unit id is what matters here, and
    // the Wire values in these tests state only function, address, quantity and data.
    const std::vector<Request> sent = sim_->TakeRequests();
    // An assertion, not an expectation, since sent[0] below must exist.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].unit, 7);
}

// Two failures that look alike to a user must stay distinct. When a connection opens but nothing
// answers, the message carries the library call, the element and the code 1006. When the
// connection is refused, the text says that the address cannot be opened and has no library code.
// Both exit with 1 and are compared in full, hints included.
TEST_F(TqctlTest, ControllerFailuresExitOneWithTheLibrarysTextAndCode)
{
    // It stays in scope until the end of the test, so the port is still held while tqctl connects
    // and waits out its 500 ms.
    SilentListener silent;
    const CommandResult no_answer =
        RunTqctl({"--tcp", "127.0.0.1:" + std::to_string(silent.port()), "get", "D100", "1"});
    EXPECT_EQ(no_answer.exit_code, 1);
    EXPECT_EQ(no_answer.err,
              "tqctl: TQ_ReadWord_D D100 at 127.0.0.1:" + std::to_string(silent.port()) +
                  ": RC_ERR_COMM_IO (1006): Connection timed out (no answer in "
                  "500 ms)\ntqctl: hint: no answer: check the unit id and that the port is the "
                  "controller's Modbus port\n");
    EXPECT_EQ(no_answer.out, "");

    // This port has no listener, so the connection is refused instead of timing out as above.
    const uint16_t port = ClosedLoopbackPort();
    const CommandResult closed =
        RunTqctl({"--tcp", "127.0.0.1:" + std::to_string(port), "get", "D100", "1"});
    EXPECT_EQ(closed.exit_code, 1);
    EXPECT_EQ(closed.err,
              "tqctl: cannot open 127.0.0.1:" + std::to_string(port) +
                  ": Connection refused\ntqctl: hint: nothing listens there: check the address "
                  "and port, and that the controller (or tq_sim) runs\n");
}

// A run of 300 words is sent as 125, 125 and 50. The simulator answers address 200 with an
// exception, so D0..D124 succeeds, D125..D249 fails and D250..D299 must not be requested at all.
TEST(TqctlSplitTest, ASplitReadStopsAtTheFirstFailingRequest)
{
    // The test needs a simulator with an exception range, so it starts its own and does not use
    // the fixture.
    Simulator sim({"--exception", "200-200"});
    ASSERT_NE(sim.port(), 0);
    const CommandResult r =
        RunTqctl({"--tcp", "127.0.0.1:" + std::to_string(sim.port()), "get", "D0", "300"});
    EXPECT_EQ(r.exit_code, 1);
    // The first 125 values did arrive, yet none is printed: a split read gives its output only
    // when the whole run has succeeded.
    EXPECT_EQ(r.out, "");
    // The second request, D125..D249, is the one that failed.
    EXPECT_EQ(r.err, "tqctl: TQ_ReadWord_D D125..D249 at 127.0.0.1:" + std::to_string(sim.port()) +
                         ": RC_ERR_COMM_IO (1006): Illegal data address (exception 2)\n"
                         "tqctl: hint: the controller has no such element: check the element "
                         "numbers\n");
    // Two requests, not three, show that the run ended at the failure. The count is asserted
    // because both entries are indexed below.
    const std::vector<Request> sent = sim.TakeRequests();
    ASSERT_EQ(sent.size(), 2u);
    // The Wire is put together by hand from the recorded fields, with no data, so that the same
    // Request can also be asked for its exception code.
    EXPECT_EQ((Wire{sent[0].function, sent[0].address, sent[0].quantity, {}}),
              (Wire{3, 0, 125, {}}));
    EXPECT_EQ((Wire{sent[1].function, sent[1].address, sent[1].quantity, {}}),
              (Wire{3, 125, 125, {}}));
    // Code 2 is the Modbus exception for an illegal data address, the cause that tqctl's message
    // names.
    EXPECT_EQ(sent[1].exception, 2);
}

// Axis 1 through every command: the parameters land in their registers
// (axis 1: coils 6100+k, registers 11000+offset), each line first reading
// the axis count (register 8507).
const CliCase kAxisCases[] = {
    {{"axis", "count"}, 0, "axis count = 4\n", {{3, 8507, 1, {}}}},
    {{"axis", "1"},
     0,
     "axis = 1\nstate = idle\nenable = 0\nbusy = 0\nlimit_pos = 0\nlimit_neg = 0\n"
     "home_switch = 1\ncmd_done = 0\nposition = 0\nvelocity = 0\n",
     {{3, 8507, 1, {}}, {1, 6100, 16, {}}, {3, 11022, 2, {}}, {3, 11026, 2, {}}}},
    {{"axis", "4"}, 1, "", {{3, 8507, 1, {}}}, ": RC_ERR_AXIS_NO (1101): invalid axis number\n"},
    {{"axis", "1", "move-abs", "20000", "--speed", "5000"},
     1,
     "",
     {{3, 8507, 1, {}}, {1, 6100, 16, {}}},
     ": RC_ERR_AXIS_DISABLED (1100)"},
    {{"axis", "1", "enable", "on"},
     0,
     "axis 1 enable: sent\n",
     {{3, 8507, 1, {}}, {15, 6100, 1, {1}}}},
    {{"axis", "1", "move-abs", "20000", "--speed", "5000", "--acc", "200", "--dec", "300"},
     0,
     "axis 1 move-abs: sent\n",
     {{3, 8507, 1, {}},
      {1, 6100, 16, {}},
      {16, 11406, 2, {20000, 0}},
      {16, 11404, 2, {5000, 0}},
      {16, 11112, 2, {200, 0}},
      {16, 11128, 2, {300, 0}},
      {15, 6110, 1, {1}}}},
    {{"axis", "1", "move-inc", "-2", "--speed", "70000", "--acc", "7", "--dec", "8"},
     0,
     nullptr,
     {{3, 8507, 1, {}},
      {1, 6100, 16, {}},
      {16, 11406, 2, {65534, 65535}},
      {16, 11404, 2, {4464, 1}},
      {16, 11112, 2, {7, 0}},
      {16, 11128, 2, {8, 0}},
      {15, 6111, 1, {1}}}},
    {{"axis", "1", "move-vel", "--speed", "-500"},
     0,
     nullptr,
     {{3, 8507, 1, {}},
      {1, 6100, 16, {}},
      {16, 11404, 2, {65036, 65535}},
      {16, 11112, 2, {100, 0}},
      {16, 11128, 2, {100, 0}},
      {15, 6112, 1, {1}}}},
    {{"axis", "1", "home", "--mode", "135", "--speed", "600", "--creep", "60", "--acc", "11",
      "--dec", "12", "--offset", "-1"},
     0,
     nullptr,
     {{3, 8507, 1, {}},
      {1, 6100, 16, {}},
      {16, 11300, 1, {135}},
      {16, 11304, 2, {600, 0}},
      {16, 11306, 2, {60, 0}},
      {16, 11112, 2, {11, 0}},
      {16, 11128, 2, {12, 0}},
      {16, 11302, 2, {65535, 65535}},
      {15, 6113, 1, {1}}}},
    {{"axis", "1", "jog", "-", "--speed", "250", "--acc", "21", "--dec", "22"},
     0,
     nullptr,
     {{3, 8507, 1, {}},
      {1, 6100, 16, {}},
      {16, 11176, 2, {250, 0}},
      {16, 11112, 2, {21, 0}},
      {16, 11128, 2, {22, 0}},
      {15, 6115, 1, {1}}}},
    {{"axis", "1", "jog", "+", "--speed", "250"},
     0,
     nullptr,
     {{3, 8507, 1, {}},
      {1, 6100, 16, {}},
      {16, 11176, 2, {250, 0}},
      {16, 11112, 2, {100, 0}},
      {16, 11128, 2, {100, 0}},
      {15, 6114, 1, {1}}}},
    {{"axis", "1", "stop"},
     0,
     "axis 1 stop: sent\n",
     {{3, 8507, 1, {}}, {15, 6110, 6, {0, 0, 0, 0, 0, 0}}}},
    {{"axis", "1", "preset", "-5"}, 0, nullptr, {{3, 8507, 1, {}}, {16, 11020, 2, {65531, 65535}}}},
    {{"axis", "1", "reverse", "on"}, 0, nullptr, {{3, 8507, 1, {}}, {15, 8291, 1, {1}}}},
    {{"axis", "1", "reverse", "off"}, 0, nullptr, {{3, 8507, 1, {}}, {15, 8291, 1, {0}}}},
    {{"axis", "1", "enable", "off"}, 0, nullptr, {{3, 8507, 1, {}}, {15, 6100, 1, {0}}}},
};

// The order of the rows matters. The first move-abs finds axis 1 disabled and stops after reading
// its coils; the enable row then lets the same command through. In each motion row the write of
// one coil from 6110 to 6115 comes last, so the parameters are in place before the motion is
// requested. Stop clears those six coils with a single write.
TEST_F(TqctlTest, AxisCommandsPutTheirParametersInTheAxisRegisters)
{
    // 32-bit parameters are expected as two registers, low word first. Speed 70000 is 65536 + 4464
    // and so appears as 4464, 1; speed -500 is 65036, 65535. Rows without --acc and --dec expect
    // 100 for both, so tqctl writes these registers even when the options are left out.
    for (const CliCase &c : kAxisCases)
        Check(c);
}

// Checks the JSON form by parsing it, so the order of keys and the spacing do not matter here.
// Output that is not valid JSON makes parse throw, which fails the test.
TEST_F(TqctlTest, JsonDocumentsParseBack)
{
    // The values are chosen for what they tell apart: 65535 reads as 65535 by default and as -1
    // with --signed, and Y5 on beside Y4 off gives one true and one false.
    ASSERT_EQ(Tqctl({"set", "D100", "10", "65535"}).exit_code, 0);
    ASSERT_EQ(Tqctl({"set", "Y5", "1"}).exit_code, 0);
    // Drops the two writes above, so that the list at the end of the test starts with the first
    // JSON command.
    sim_->TakeRequests();

    nlohmann::json words = nlohmann::json::parse(Tqctl({"--json", "get", "D100", "2"}).out);
    EXPECT_EQ(words["element"], "D100");
    EXPECT_EQ(words["count"], 2);
    EXPECT_EQ(words["values"], nlohmann::json::parse("[10, 65535]"));
    // Besides the values, a document names the element of each one, so a reader need not count up
    // from the first.
    EXPECT_EQ(words["elements"], nlohmann::json::parse(R"(["D100", "D101"])"));
    nlohmann::json signed_words =
        nlohmann::json::parse(Tqctl({"--json", "get", "--signed", "D101"}).out);
    EXPECT_EQ(signed_words["values"], nlohmann::json::parse("[-1]"));
    nlohmann::json bits = nlohmann::json::parse(Tqctl({"--json", "get", "Y4", "2"}).out);
    // Bits come as JSON booleans, not as 0 and 1.
    EXPECT_EQ(bits["values"], nlohmann::json::parse("[false, true]"));
    nlohmann::json written = nlohmann::json::parse(Tqctl({"--json", "set", "R7", "3", "-4"}).out);
    EXPECT_EQ(written["element"], "R7");
    EXPECT_EQ(written["count"], 2);
    // A 16-bit write reports the register value, not the text that was typed: -4 becomes 65536 - 4
    // = 65532.
    EXPECT_EQ(written["values"], nlohmann::json::parse("[3, 65532]"));
    nlohmann::json written32 =
        nlohmann::json::parse(Tqctl({"--json", "set", "--int32", "R20", "-4"}).out);
    // With --int32 the value occupies R20 and R21, but only the first register is named, one name
    // for each value. The value keeps its sign, unlike the 16-bit write above.
    EXPECT_EQ(written32["elements"], nlohmann::json::parse(R"(["R20"])"));
    EXPECT_EQ(written32["values"], nlohmann::json::parse("[-4]"));
    nlohmann::json count = nlohmann::json::parse(Tqctl({"--json", "axis", "count"}).out);
    EXPECT_EQ(count["axis_count"], 4);
    nlohmann::json axis = nlohmann::json::parse(Tqctl({"--json", "axis", "2"}).out);
    EXPECT_EQ(axis["axis"], 2);
    EXPECT_EQ(axis["state"], "idle");
    // Looking up a missing key in a non-const document gives null, which is not equal to false, so
    // a flag left out of the output fails as well as one that is set.
    for (const char *flag : {"enable", "busy", "limit_pos", "limit_neg", "cmd_done"})
        EXPECT_EQ(axis[flag], false) << flag;
    // The home switch is the one flag expected to be on while the axis is idle.
    EXPECT_EQ(axis["home_switch"], true);
    EXPECT_EQ(axis["position"], 0);
    EXPECT_EQ(axis["velocity"], 0);
    // The entire traffic in order, which shows that --json costs no extra requests. Address 8507
    // is read twice, once for the axis count and once to check that axis 2 exists. Axis 2 has its
    // coils from 6200 and its registers from 12000, so position and velocity are read at 12022 and
    // 12026. The -4 for R20 is sent as 65532, 65535.
    EXPECT_EQ(ToWire(sim_->TakeRequests()), (std::vector<Wire>{{3, 100, 2, {}},
                                                               {3, 101, 1, {}},
                                                               {1, 12004, 2, {}},
                                                               {16, 10007, 2, {3, 65532}},
                                                               {16, 10020, 2, {65532, 65535}},
                                                               {3, 8507, 1, {}},
                                                               {3, 8507, 1, {}},
                                                               {1, 6200, 16, {}},
                                                               {3, 12022, 2, {}},
                                                               {3, 12026, 2, {}}}));
}

// No connection option is given: the map is printed without a controller.
TEST(TqctlAreasTest, TheAddressMapNamesEveryAreaWithItsFirstAddress)
{
    const CommandResult r = RunTqctl({"--json", "areas"});
    ASSERT_EQ(r.exit_code, 0);
    const nlohmann::json rows = nlohmann::json::parse(r.out);
    // A map keyed by the range makes the comparison independent of the order in which tqctl lists
    // the areas. Comparing it whole reports a missing area, an extra one and a wrong address
    // alike.
    std::map<std::string, int> first;
    for (const auto &row : rows)
        first[row["elements"].get<std::string>()] = row["first_address"];
    // Bit areas and word areas have separate address spaces, so M0 and D0 can both be 0. Within
    // one space the ranges must not overlap: B has 16384 bits from 32768, so L starts at 49152 and
    // its last bit is 65535.
    const std::map<std::string, int> expected = {
        {"X0..X1023", 10000},   {"Y0..Y1023", 12000},    {"M0..M7679", 0},
        {"M8000..M8511", 8000}, {"S0..S4095", 14000},    {"TS0..TS511", 19000},
        {"CS0..CS255", 20000},  {"F0..F7999", 21000},    {"B0..B16383", 32768},
        {"L0..L16383", 49152},  {"D0..D7999", 0},        {"D8000..D8511", 8000},
        {"R0..R16383", 10000},  {"VD0..VD16383", 27000}, {"RD0..RD16383", 44000},
        {"T0..T511", 61000},    {"C0..C199", 62000},     {"C200..C255", 62200}};
    EXPECT_EQ(first, expected);

    // The plain table is checked only for one range, since its layout is free to change.
    const CommandResult table = RunTqctl({"areas"});
    EXPECT_EQ(table.exit_code, 0);
    EXPECT_NE(table.out.find("C200..C255"), std::string::npos);
}

// Only the phrases that a user depends on are looked for, so the rest of the help can be reworded
// without touching this test.
TEST(TqctlHelpTest, HelpNamesTheFormsAndSaysSplitRunsAreNotAtomic)
{
    const CommandResult r = RunTqctl({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char *text :
         {"not atomic", "TS and CS", "C16 is counter 16", "--tcp 127.0.0.1:1502 get D100 4"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    const CommandResult axis = RunTqctl({"axis", "--help"});
    EXPECT_EQ(axis.exit_code, 0);
    EXPECT_NE(axis.out.find("move-abs"), std::string::npos);
    // The axis subcommands' usage lines name the axis number.
    for (const char *command : {"move-abs", "home", "stop", "enable"}) {
        // Help must win over the checks for missing arguments: move-abs without --speed is a usage
        // error in kRefusedCases, but with --help it exits with 0. The number 0 stands in the
        // place that the usage line calls AXIS.
        const CommandResult help = RunTqctl({"axis", "0", command, "--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_NE(help.out.find(std::string("Usage: tqctl axis AXIS ") + command),
                  std::string::npos)
            << help.out;
    }
}

// The watch and the write are two processes with connections of their own to one simulator, so the
// watch can learn of the change only by polling.
TEST_F(TqctlTest, WatchPrintsALinePerChangeAndEndsOnCtrlC)
{
    // Started directly, since Tqctl() would wait for an end that comes only with the signal.
    TqctlProcess watch({"--tcp", tcp_, "watch", "Y0", "2", "--interval", "10"});
    // The first line must be out before Y1 is written. Otherwise the watch could do its first read
    // after the write, print 0 1 at once and never give a second line.
    ASSERT_TRUE(watch.WaitForLines(1));
    ASSERT_EQ(Tqctl({"set", "Y1", "1"}).exit_code, 0);
    ASSERT_TRUE(watch.WaitForLines(2));
    // Sent only after the second line has been seen, so the signal cannot cut off the output under
    // test. Exit code 0 shows that tqctl handles SIGINT; if the signal had ended it, the code
    // would be 128 + 2 = 130.
    const CommandResult r = watch.Interrupt();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The match covers the whole output, so exactly two lines may appear although the watch polls
    // every 10 ms: polls that find nothing new print nothing. The time of day is matched only by
    // its form.
    const std::regex lines("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d Y0\\.\\.Y1 = 0 0\n"
                           "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d Y0\\.\\.Y1 = 0 1\n");
    EXPECT_TRUE(std::regex_match(r.out, lines)) << r.out;
    // Every request but the write is the watched read.
    for (const Wire &w : ToWire(sim_->TakeRequests()))
        if (w.function != 15) {
            // The number of polls depends on timing, so each one is compared and none are counted.
            // Function 15 is the write of Y1 from the other process.
            EXPECT_EQ(w, (Wire{1, 12000, 2, {}}));
        }
}

// Runs the same kind of write and read over RTU, with a pseudo-terminal pair in place of a serial
// cable: the simulator opens one end and tqctl the other.
TEST(TqctlRtuTest, ReadsAndWritesOverASerialLine)
{
    // Declared before the simulator and so destroyed after it, which keeps the pair in existence
    // for as long as the simulator uses its end.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::unique_ptr<Simulator> sim = Simulator::Rtu(pty.simulator_end(), {"--unit", "3"});
    ASSERT_TRUE(sim->started());
    // The unit must be the one the simulator was started with. These options are shared by both
    // commands, which each open the line anew.
    const std::vector<std::string> rtu = {"--rtu",  pty.library_end(), "--baud",
                                          "115200", "--unit",          "3"};
    const CommandResult set = RunTqctl(Concat(rtu, {"set", "D10", "5", "-6"}));
    EXPECT_EQ(set.exit_code, 0) << set.err;
    const CommandResult get = RunTqctl(Concat(rtu, {"get", "--signed", "D10", "2"}));
    EXPECT_EQ(get.exit_code, 0) << get.err;
    // -6 travels as 65536 - 6 = 65530, and --signed turns it back. The value has thus passed over
    // the line in both directions.
    EXPECT_EQ(get.out, "D10 = 5\nD11 = -6\n");
    const std::vector<Request> sent = sim->TakeRequests();
    EXPECT_EQ(ToWire(sent), (std::vector<Wire>{{16, 10, 2, {5, 65530}}, {3, 10, 2, {}}}));
    // On a serial line the unit id selects the station, so it is checked on each request and not
    // just on the first.
    for (const Request &r : sent)
        EXPECT_EQ(r.unit, 3);
}

// Host names (resolved to IPv4 before the record is filled), and the
// connection options and --json after the command as well as before it.
TEST_F(TqctlTest, HostNamesAndOptionsAfterTheCommand)
{
    // Each row is a complete command line with its own --tcp, which is why the loop calls
    // RunTqctl. In the last row -1 must be taken as a value while the --tcp after it is still read
    // as an option.
    const std::string port = std::to_string(sim_->port());
    const struct {
        std::vector<std::string> args;
        const char *out;
        std::vector<Wire> wire;
    } cases[] = {
        {{"--tcp", "localhost:" + port, "get", "D8507"}, "D8507 = 4\n", {{3, 8507, 1, {}}}},
        {{"get", "D8507", "--tcp", "localhost:" + port}, "D8507 = 4\n", {{3, 8507, 1, {}}}},
        {{"get", "D8507", "--tcp", tcp_, "--json"},
         "{\"element\":\"D8507\",\"count\":1,\"values\":[4],\"elements\":[\"D8507\"]}\n",
         {{3, 8507, 1, {}}}},
        {{"--json", "axis", "count", "--tcp", tcp_}, "{\"axis_count\":4}\n", {{3, 8507, 1, {}}}},
        {{"axis", "1", "enable", "on", "--tcp", tcp_, "--unit", "3"},
         "axis 1 enable: sent\n",
         {{3, 8507, 1, {}}, {15, 6100, 1, {1}}}},
        {{"set", "D5", "-1", "--tcp", tcp_}, "wrote D5\n", {{16, 5, 1, {65535}}}},
    };
    // Output is compared as exact text here, JSON included, so key order and the lack of spaces
    // are fixed by these rows.
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandResult r = RunTqctl(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(ToWire(sim_->TakeRequests()), c.wire);
    }
}

// Both programs must print the version that this test was built with, so a binary left over from a
// build with another version fails. Neither needs a controller for it.
TEST(TqctlVersionTest, BothToolsNameTheirVersion)
{
    const std::string version = TQ_PROJECT_VERSION;
    const CommandResult tqctl = RunTqctl({"--version"});
    EXPECT_EQ(tqctl.exit_code, 0);
    EXPECT_EQ(tqctl.out, "tqctl " + version + " (library TQ_PlcLink " + version + ")\n");
    // TqctlProcess can run only tqctl, so tq_sim is spawned by hand with a temporary file for its
    // stdout.
    const std::string out = MakeTempFile("tq_sim_version");
    const pid_t pid = Spawn({TQ_SIM_PATH, "--version"}, out, "/dev/null", false);
    // Stops the test if nothing was started. Given -1, the waitpid below would wait for any child
    // and not for this one.
    ASSERT_GT(pid, 0);
    int status = 0;
    // Waits for the end before the file is read, so the version line is complete by then.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(out), "tq_sim " + version + "\n");
    unlink(out.c_str());
}

} // namespace
} // namespace tqtest
