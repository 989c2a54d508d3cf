// tqctl watch against the simulator: its forms (lines, --json, --csv, an
// axis record), --count, and how it goes on through a stalled or restarted
// controller, counting the failed polls in its summary.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "tqctl_fixture.h"

namespace tqtest
{
namespace
{

using Clock = std::chrono::steady_clock;

const char *const kIsoTime = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z";
const char *const kTimeOfDay = "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}";

std::vector<Wire> Repeat(const std::vector<Wire> &wire, int times)
{
    std::vector<Wire> all;
    for (int i = 0; i < times; i++)
        all.insert(all.end(), wire.begin(), wire.end());
    return all;
}

// The numbers of the summary line "tqctl: watch: P polls, F failed, longest
// gap G s"; false when stderr holds none.
bool ParseSummary(const std::string &err, long *polls, long *failed, double *gap)
{
    static const std::regex summary(
        "tqctl: watch: (\\d+) polls, (\\d+) failed, longest gap (\\d+\\.\\d+) s\n");
    std::smatch m;
    if (!std::regex_search(err, m, summary))
        return false;
    *polls = std::stol(m[1]);
    *failed = std::stol(m[2]);
    *gap = std::stod(m[3]);
    return true;
}

struct WatchCase {
    std::vector<std::string> args; // after --tcp
    std::string out;               // a regular expression for the whole of stdout
    std::vector<Wire> wire;
};

TEST_F(TqctlTest, WatchWithACountPrintsEachFormAndSendsOneReadPerPoll)
{
    // D100 = 5, D101 = -6; R100..R103 = -1 and 2 as 32-bit values.
    Preload({{100, {5, 65530}}, {10100, {65535, 65535, 2, 0}}}, {});
    const std::string iso = kIsoTime, tod = kTimeOfDay;
    const std::vector<Wire> axis1 = {{1, 6100, 16, {}}, {3, 11022, 2, {}}, {3, 11026, 2, {}}};
    const WatchCase cases[] = {
        // A line per change: the same values twice are one line.
        {{"watch", "D100", "2", "--count", "2", "--interval", "5"},
         tod + " D100\\.\\.D101 = 5 65530\n",
         Repeat({{3, 100, 2, {}}}, 2)},
        {{"watch", "--csv", "D100", "2", "--count", "3", "--interval", "5"},
         "time,D100,D101,error\n(" + iso + ",5,65530,\n){3}",
         Repeat({{3, 100, 2, {}}}, 3)},
        {{"watch", "--csv", "--signed", "D101", "--count", "1"},
         "time,D101,error\n" + iso + ",-6,\n",
         {{3, 101, 1, {}}}},
        // 32-bit values: signed, named by their first element, the line by
        // the whole run.
        {{"watch", "--int32", "R100", "2", "--count", "1"},
         tod + " R100\\.\\.R103 = -1 2\n",
         {{3, 10100, 4, {}}}},
        {{"watch", "--csv", "--int32", "--unsigned", "R100", "2", "--count", "1"},
         "time,R100,R102,error\n" + iso + ",4294967295,2,\n",
         {{3, 10100, 4, {}}}},
        {{"--json", "watch", "--int32", "R100", "2", "--count", "2", "--interval", "5"},
         "\\{\"element\":\"R100\",\"count\":2,\"values\":\\[-1,2\\],\"elements\":\\[\"R100\","
         "\"R102\"\\],\"time\":\"" +
             iso + "\"\\}\n",
         Repeat({{3, 10100, 4, {}}}, 2)},
        // An axis record: the axis count first, then the record per poll.
        {{"watch", "axis", "1", "--csv", "--count", "2", "--interval", "5"},
         "time,state,enable,busy,limit_pos,limit_neg,home_switch,cmd_done,position,velocity,"
         "error\n(" +
             iso + ",idle,0,0,0,0,1,0,0,0,\n){2}",
         Concat<Wire>({{3, 8507, 1, {}}}, Repeat(axis1, 2))},
        {{"watch", "axis", "1", "--count", "1"},
         tod + " axis 1: state=idle enable=0 busy=0 limit_pos=0 limit_neg=0 home_switch=1 "
               "cmd_done=0 position=0 velocity=0\n",
         Concat<Wire>({{3, 8507, 1, {}}}, axis1)},
    };
    for (const WatchCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandResult r = Tqctl(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
        long polls = 0, failed = 0;
        double gap = 0;
        EXPECT_TRUE(ParseSummary(r.err, &polls, &failed, &gap)) << r.err;
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(ToWire(sim_->TakeRequests()), c.wire);
    }
}

// A controller that takes the connection and never answers: every poll
// fails, and each form says so in its own way; what to check comes once on
// stderr for the run of failures alike; exit 1.
TEST(TqctlWatchFailureTest, EachFormShowsAFailedPoll)
{
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    const std::string tcp = "127.0.0.1:" + std::to_string(silent.port());
    const std::string iso = kIsoTime, tod = kTimeOfDay;
    const struct {
        std::vector<std::string> args;
        std::string out; // a regular expression for the whole of stdout
    } cases[] = {
        {{"watch", "D0", "--count", "2", "--interval", "5"},
         "(" + tod + " error: [^\n]*TQ_ReadWord_D[^\n]*\n){2}"},
        {{"--json", "watch", "D0", "--count", "1"},
         "\\{\"time\":\"" + iso +
             "\",\"error\":\"[^\"]*TQ_ReadWord_D[^\"]*\",\"function\":\"TQ_ReadWord_D\","
             "\"code\":1006\\}\n"},
        {{"watch", "--csv", "D0", "2", "--count", "1"},
         "time,D0,D1,error\n" + iso + ",,,[^\n]*TQ_ReadWord_D[^\n]*\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandResult r = RunTqctl(Concat({"--tcp", tcp}, c.args));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
        long polls = 0, failed = 0;
        double gap = 0;
        EXPECT_TRUE(ParseSummary(r.err, &polls, &failed, &gap)) << r.err;
        EXPECT_EQ(failed, polls);
        const std::string hint = "tqctl: hint: no answer: check the unit id and that the port is "
                                 "the controller's Modbus port\n";
        const size_t at = r.err.find(hint);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(hint, at + 1), std::string::npos) << "shown once: " << r.err;
    }
}

TEST_F(TqctlTest, WatchOfAnAxisLiveEndsOnCtrlC)
{
    TqctlProcess watch({"--tcp", tcp_, "axis", "1", "--watch", "--interval", "5"});
    ASSERT_TRUE(watch.WaitForLines(1));
    ASSERT_EQ(Tqctl({"axis", "1", "enable", "on"}).exit_code, 0);
    ASSERT_TRUE(watch.WaitForLines(2));
    const CommandResult r = watch.Interrupt();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string line = std::string(kTimeOfDay) +
                             " axis 1: state=idle enable=%d busy=0 limit_pos=0 limit_neg=0 "
                             "home_switch=1 cmd_done=0 position=0 velocity=0\n";
    const std::regex lines(std::regex_replace(line, std::regex("%d"), "0") +
                           std::regex_replace(line, std::regex("%d"), "1"));
    EXPECT_TRUE(std::regex_match(r.out, lines)) << r.out;
}

// Runs tqctl on a pseudo-terminal of `rows` rows; returns all it wrote there.
std::string RunOnTerminal(const std::vector<std::string> &args, unsigned short rows)
{
    std::vector<std::string> all = Concat<std::string>({TQCTL_PATH}, args);
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize size = {};
    size.ws_row = rows;
    size.ws_col = 120;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return "";
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
}

// On a terminal the block is redrawn in place (the cursor moved up over it)
// when it fits, and falls back to a line per change when it does not.
TEST_F(TqctlTest, WatchOnATerminalRedrawsInPlaceOnlyWhatFits)
{
    const std::regex cursor_up("\x1b\\[\\d+A");
    const std::string fits =
        RunOnTerminal({"--tcp", tcp_, "watch", "D0", "3", "--count", "2", "--interval", "5"}, 24);
    EXPECT_NE(fits.find("\x1b[4A"), std::string::npos) << fits; // three values, a status line
    EXPECT_NE(fits.find("D2 = 0"), std::string::npos) << fits;
    const std::string tall =
        RunOnTerminal({"--tcp", tcp_, "watch", "D0", "30", "--count", "2", "--interval", "5"}, 10);
    EXPECT_FALSE(std::regex_search(tall, cursor_up)) << tall;
    EXPECT_NE(tall.find(" D0..D29 = 0 0"), std::string::npos) << tall;
}

// The lines of a watch of the axis count (D8507, 4 on every simulator here)
// through an outage: good lines before, failed polls during, good lines
// after.
struct Outage {
    size_t good_before = 0, failed = 0, good_after = 0;
};

Outage ReadOutage(const std::string &out)
{
    const std::regex good(std::string("^") + kTimeOfDay + " D8507 = 4$");
    const std::regex failed(std::string("^") + kTimeOfDay + " error: TQ_ReadWord_D at .+$");
    Outage outage;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, failed))
            outage.failed++;
        else if (std::regex_match(line, good))
            (outage.failed ? outage.good_after : outage.good_before)++;
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    return outage;
}

struct Summary {
    long polls = 0, failed = 0;
    double gap = 0; // seconds
};

// Waits (20 s at most) for a good line after the failed ones, ends the watch
// by Ctrl-C and checks its lines: one good line before the outage, at least
// min_failed failed polls, one good line after, the failures counted in the
// summary, exit 1.
Summary EndAfterRecovery(TqctlProcess &watch, size_t min_failed)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (ReadOutage(watch.out()).good_after == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const CommandResult r = watch.Interrupt();
    EXPECT_EQ(r.exit_code, 1) << "a poll failed";
    const Outage outage = ReadOutage(r.out);
    EXPECT_EQ(outage.good_before, 1u) << r.out;
    EXPECT_GE(outage.failed, min_failed) << r.out;
    EXPECT_EQ(outage.good_after, 1u) << r.out;
    Summary summary;
    EXPECT_TRUE(ParseSummary(r.err, &summary.polls, &summary.failed, &summary.gap)) << r.err;
    EXPECT_EQ(summary.failed, static_cast<long>(outage.failed));
    return summary;
}

// The simulator stopped for 2 s (SIGSTOP, SIGCONT by PID): the polls meanwhile
// fail, each with its line, and the watch goes on; its summary counts them
// and its longest gap spans the stop.
TEST_F(TqctlTest, WatchGoesOnThroughAStalledController)
{
    TqctlProcess watch({"--tcp", tcp_, "watch", "D8507", "--interval", "20"});
    ASSERT_TRUE(watch.WaitForLines(1));
    kill(sim_->pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(sim_->pid(), SIGCONT);
    const Summary summary = EndAfterRecovery(watch, 1);
    EXPECT_GT(summary.polls, summary.failed + 1);
    EXPECT_GE(summary.gap, 1.5); // the stop, less a poll or two
}

// The simulator ended and started again on the same port: the watch goes
// on through the polls that fail while it is down and reads again once it
// is back.
TEST_F(TqctlTest, WatchGoesOnThroughARestart)
{
    TqctlProcess watch({"--tcp", tcp_, "watch", "D8507", "--interval", "20"});
    ASSERT_TRUE(watch.WaitForLines(1));
    const uint16_t port = sim_->port();
    sim_->Stop();
    ASSERT_TRUE(watch.WaitForLines(3)); // failed polls while it is down
    sim_ = std::make_unique<Simulator>(hold_.Args()); // no other simulator took the port
    ASSERT_EQ(sim_->port(), port);
    EndAfterRecovery(watch, 2);
}

// Seconds since midnight of a line that starts with its time of day.
double TimeOfDaySeconds(const std::string &line)
{
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("^(\\d\\d):(\\d\\d):(\\d\\d\\.\\d{3}) ")))
        return -1;
    return std::stoi(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stod(m[3]);
}

// The controller gone after the first poll, for good: the outage lasts to
// the end of the watch and is its longest gap, at least from the good line
// to the last failed one.
TEST_F(TqctlTest, WatchCountsAnOutageThatLastsToTheEndInItsLongestGap)
{
    TqctlProcess watch({"--tcp", tcp_, "watch", "D8507", "--interval", "20"});
    ASSERT_TRUE(watch.WaitForLines(1));
    sim_->Stop();
    ASSERT_TRUE(watch.WaitForLines(4));
    const CommandResult r = watch.Interrupt();
    EXPECT_EQ(r.exit_code, 1) << "a poll failed";
    const Outage outage = ReadOutage(r.out);
    EXPECT_EQ(outage.good_before, 1u) << r.out;
    EXPECT_GE(outage.failed, 3u) << r.out;
    EXPECT_EQ(outage.good_after, 0u) << r.out;
    std::vector<std::string> lines;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 2u);
    double outage_s = TimeOfDaySeconds(lines.back()) - TimeOfDaySeconds(lines.front());
    if (outage_s < 0)
        outage_s += 86400; // over midnight
    Summary summary;
    ASSERT_TRUE(ParseSummary(r.err, &summary.polls, &summary.failed, &summary.gap)) << r.err;
    EXPECT_EQ(summary.failed, static_cast<long>(outage.failed));
    // Both times are shown to the millisecond.
    EXPECT_GE(summary.gap + 0.002, outage_s) << r.out << r.err;
}

} // namespace
} // namespace tqtest
