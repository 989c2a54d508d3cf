// The transaction log (TQ_PLCLINK_LOG) and the response time-out
// (TQ_PLCLINK_TIMEOUT_MS), both read when a connection is opened: what the
// log says of a short run against the simulator, whole lines from many
// threads, a log that cannot be written, and a reply held past the default
// time-out, or paused that long in its middle, over TCP and RTU; the drain
// after a garbled reply under the longest time-out.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_test_support.h"
#include "scoped_env.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace tqtest
{
namespace
{

// A fresh path in the temp folder, removed at the end of the scope.
class TempLog
{
public:
    TempLog()
    {
        static int serial = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("tq_log_" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                  "_" + std::to_string(serial++) + ".log"))
                    .string();
    }
    ~TempLog() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream text(FileText(path_));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::string path_;
};

// "2026-12-20T13:09:24.123456Z " at the start of every line.
const std::regex kStamp(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{6}Z )");
// " (0.412 ms)" at the end of the lines that are timed.
const std::regex kDuration(R"( \(\d+\.\d{3} ms\)$)");

// The line without its time stamp and duration.
std::string Untimed(const std::string &line)
{
    return std::regex_replace(std::regex_replace(line, kStamp, ""), kDuration, "");
}

std::vector<std::string> Untimed(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &line : lines)
        out.push_back(Untimed(line));
    return out;
}

// Seconds since 1970 of a line's stamp read as UTC.
long long StampSeconds(const std::string &line)
{
    std::smatch m;
    if (!std::regex_search(line, m, kStamp))
        return -1;
    std::tm t{};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    // Days from the civil date, as timegm would (not portable to mingw).
    int y = t.tm_year + 1900, mo = t.tm_mon + 1;
    y -= mo <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097 + doe - 719468;
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// ---- A short run, line by line -------------------------------------------

TEST(TransactionLog, AShortRunGivesExactlyItsLines)
{
    // Request 4 (the read of D300) is answered after 700 ms: past the
    // time-out, and within the drain of the next call.
    Simulator sim({"--exception", "200-200:2", "--hold-reply", "4:700"});
    ASSERT_NE(sim.port(), 0);
    TempLog log;
    int cid = -1;
    const long long before = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    {
        ScopedEnv on("TQ_PLCLINK_LOG", log.path().c_str());
        ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", nullptr);
        cid = OpenTcpUnit1(sim.port());
    }
    const uint16_t written[10] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 65535};
    uint16_t words[10] = {};
    uint8_t bits[3] = {};
    EXPECT_EQ(TQ_WriteWord_D(cid, 100, 10, written), RC_OK);
    EXPECT_EQ(TQ_ReadWord_D(cid, 100, 2, words), RC_OK);
    EXPECT_EQ(TQ_ReadWord_D(cid, 200, 1, words), RC_ERR_COMM_IO);
    EXPECT_EQ(TQ_ReadWord_D(cid, 300, 1, words), RC_ERR_COMM_IO);
    EXPECT_EQ(TQ_ReadBits_Y(cid, 0, 3, bits), RC_OK);
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);

    const std::string link =
        "conn=" + std::to_string(cid) + " tcp 127.0.0.1:" + std::to_string(sim.port()) + " ";
    const std::vector<std::string> expected = {
        link + "open -> ok timeout=500 ms",
        link + "set-slave unit=1 -> ok",
        link + "unit=1 fc=16 addr=100 qty=10 write=7,8,9,10,11,12,13,14 +2 more -> ok",
        link + "unit=1 fc=03 addr=100 qty=2 -> ok read=7,8",
        link + "unit=1 fc=03 addr=200 qty=1 -> failed: Illegal data address [EMBXILADD]",
        link + "unit=1 fc=03 addr=300 qty=1 -> failed: Connection timed out [ETIMEDOUT]",
        // MBAP header (7), function, byte count, one register.
        link + "drain -> discarded 11 bytes",
        link + "unit=1 fc=01 addr=12000 qty=3 -> ok read=0,0,0",
        link + "close",
    };
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(Untimed(lines), expected);

    // Every line stamped in UTC, now; the transactions, open and drain timed.
    const long long after = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    for (const std::string &line : lines) {
        const long long at = StampSeconds(line);
        EXPECT_GE(at, before) << line;
        EXPECT_LE(at, after) << line;
        const bool timed = line.find(" fc=") != std::string::npos ||
                           line.find(" open ") != std::string::npos ||
                           line.find(" drain ") != std::string::npos;
        EXPECT_EQ(std::regex_search(line, kDuration), timed) << line;
    }
}

TEST(TransactionLog, FailedOpensAndRefusedUnitsAreLogged)
{
    TempLog log;
    ScopedEnv on("TQ_PLCLINK_LOG", log.path().c_str());
    const uint16_t closed = ClosedLoopbackPort();
    int cid = -1;
    EXPECT_EQ(TQ_OpenComm(TcpConfig(closed), &cid), RC_ERR_COMM_OPEN);
    EXPECT_EQ(TQ_OpenComm(RtuConfig("/dev/null", 12345), &cid), RC_ERR_COMM_OPEN);

    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
    EXPECT_EQ(TQ_CommSetSlave(cid, 250), RC_ERR_PARAM); // libmodbus refuses 248..254
    TQ_CloseComm(cid);

    const std::vector<std::string> lines = Untimed(log.Lines());
    ASSERT_EQ(lines.size(), 5u);
#if defined(_WIN32)
    const std::string refused = "Connection timed out [ETIMEDOUT]"; // see ErrnoOfFailure
#else
    const std::string refused = "Connection refused [ECONNREFUSED]";
#endif
    EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1),
              "tcp 127.0.0.1:" + std::to_string(closed) + " open -> failed: " + refused);
    EXPECT_EQ(lines[1].substr(lines[1].find(' ') + 1),
              "rtu /dev/null open -> failed: Invalid argument [EINVAL]");
    EXPECT_EQ(lines[3].substr(lines[3].find(' ') + 1),
              "tcp 127.0.0.1:" + std::to_string(sim.port()) +
                  " set-slave unit=250 -> failed: Invalid argument [EINVAL]");
}

// The ip field takes IPv4 dotted decimal only. Anything else fails the open
// with EINVAL and two log lines, and nothing reaches the controller: also
// not the spellings inet_addr would read as 127.0.0.1 ("127.1", octal
// "0177.0.0.1", the one number 2130706433), which would reach the simulator
// listening there.
TEST(TransactionLog, AnIpNotInDottedDecimalFailsTheOpenWithoutAConnect)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    const char *const refused[] = {
        "localhost",       "127.0.0.l",  "plc-hall-a.lan1", // a host name of 15 characters
        "127.1",           "0177.0.0.1", "2130706433",      "127.0.0.01", "127.0.0.256",
        "127.0.0.1.",      "127.0.0",    " 127.0.0.1",      "127.0.0.1 ", "127.0.0.-1",
        "1234.0.0.1",
    };
    for (const char *ip : refused) {
        SCOPED_TRACE(ip);
        TempLog log;
        ScopedEnv on("TQ_PLCLINK_LOG", log.path().c_str());
        int cid = -1;
        errno = 0;
        EXPECT_EQ(TQ_OpenComm(TcpConfig(sim.port(), ip), &cid), RC_ERR_COMM_OPEN);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(cid, -1);
        const std::vector<std::string> lines = Untimed(log.Lines());
        EXPECT_EQ(lines.size(), 2u);
        if (lines.size() != 2u)
            continue;
        const std::string link = "tcp " + std::string(ip) + ":" + std::to_string(sim.port());
        EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1),
                  link + " open: the ip field is not an IPv4 address in dotted decimal");
        EXPECT_EQ(lines[1].substr(lines[1].find(' ') + 1),
                  link + " open -> failed: Invalid argument [EINVAL]");
    }
    // The first connection the simulator sees is the one made with its
    // address written plainly.
    int cid = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port(), "127.0.0.1"), &cid), RC_OK);
    ASSERT_EQ(TQ_CloseComm(cid), RC_OK);
    EXPECT_TRUE(sim.WaitForEvent("close conn=1")) << sim.output();
}

// A lost link, connected again by the next call; then the controller gone.
TEST(TransactionLog, ReconnectsAreLogged)
{
    Simulator sim({"--close-after", "1"});
    ASSERT_NE(sim.port(), 0);
    TempLog log;
    int cid = -1;
    {
        ScopedEnv on("TQ_PLCLINK_LOG", log.path().c_str());
        cid = OpenTcpUnit1(sim.port());
    }
    uint16_t word = 0;
    EXPECT_EQ(TQ_ReadWord_D(cid, 0, 1, &word), RC_OK);
    EXPECT_EQ(TQ_ReadWord_D(cid, 1, 1, &word), RC_ERR_COMM_IO); // closed after one answer
    EXPECT_EQ(TQ_ReadWord_D(cid, 2, 1, &word), RC_OK);          // on a new connection
    sim.Stop();
    EXPECT_EQ(TQ_ReadWord_D(cid, 3, 1, &word), RC_ERR_COMM_IO); // that one closed too
    EXPECT_EQ(TQ_ReadWord_D(cid, 4, 1, &word), RC_ERR_COMM_IO); // the controller is gone
    TQ_CloseComm(cid);

    const std::string link =
        "conn=" + std::to_string(cid) + " tcp 127.0.0.1:" + std::to_string(sim.port()) + " ";
#if defined(_WIN32)
    const std::string refused = "Connection timed out [ETIMEDOUT]"; // see ErrnoOfFailure
#else
    const std::string refused = "Connection refused [ECONNREFUSED]";
#endif
    const std::vector<std::string> expected = {
        link + "open -> ok timeout=500 ms",
        link + "set-slave unit=1 -> ok",
        link + "unit=1 fc=03 addr=0 qty=1 -> ok read=0",
        link + "unit=1 fc=03 addr=1 qty=1 -> failed: Connection reset by peer [ECONNRESET]",
        link + "reconnect -> ok",
        link + "unit=1 fc=03 addr=2 qty=1 -> ok read=0",
        link + "unit=1 fc=03 addr=3 qty=1 -> failed: Connection reset by peer [ECONNRESET]",
        link + "reconnect -> failed: " + refused, // and nothing sent

        link + "close",
    };
    EXPECT_EQ(Untimed(log.Lines()), expected);
}

// ---- Many threads, one connection: whole lines only -----------------------

TEST(TransactionLog, SixteenThreadsOnOneConnectionWriteWholeLines)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    TempLog log;
    int cid = -1;
    {
        ScopedEnv on("TQ_PLCLINK_LOG", log.path().c_str());
        cid = OpenTcpUnit1(sim.port());
    }
    constexpr int kThreads = 16, kCalls = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([cid, t] {
            std::vector<uint16_t> words(20, static_cast<uint16_t>(t));
            for (int i = 0; i < kCalls; i++) {
                EXPECT_EQ(TQ_WriteWord_R(cid, static_cast<uint16_t>(100 * t), 20, words.data()),
                          RC_OK);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    TQ_CloseComm(cid);

    const std::regex whole(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z conn=\d+ tcp 127\.0\.0\.1:\d+ )"
        R"(unit=1 fc=16 addr=(\d+) qty=20 write=(\d+)(,\2){7} \+12 more -> ok)"
        R"( \(\d+\.\d{3} ms\)$)");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u + kThreads * kCalls); // open, set-slave, the calls, close
    int per_thread[kThreads] = {};
    for (size_t i = 2; i + 1 < lines.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, whole)) << lines[i];
        const int t = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[1]), 10000 + 100 * t) << lines[i];
        per_thread[t]++;
    }
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(per_thread[t], kCalls) << "thread " << t;
}

// ---- A log that cannot be written ------------------------------------------

TEST(TransactionLog, AnUnwritablePathCostsOnlyTheLog)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    const std::string path =
        (std::filesystem::temp_directory_path() / "tq_no_such_dir" / "x" / "tq.log").string();
#if !defined(_WIN32)
    // What the library says on stderr, caught in a file.
    TempLog caught;
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int into = open(caught.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(into, 0);
    dup2(into, STDERR_FILENO);
    close(into);
#endif
    int cid = -1;
    {
        ScopedEnv on("TQ_PLCLINK_LOG", path.c_str());
        ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
    }
#if !defined(_WIN32)
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(FileText(caught.path()), "TQ_PlcLink: connection " + std::to_string(cid) +
                                           ": cannot open the log TQ_PLCLINK_LOG=" + path +
                                           " (No such file or directory); logging nothing "
                                           "for it\n");
#endif
    EXPECT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
    const uint16_t written[2] = {41, 42};
    uint16_t read[2] = {};
    EXPECT_EQ(TQ_WriteWord_D(cid, 10, 2, written), RC_OK);
    EXPECT_EQ(TQ_ReadWord_D(cid, 10, 2, read), RC_OK);
    EXPECT_EQ(read[0], 41);
    EXPECT_EQ(read[1], 42);
    EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- The time-out ------------------------------------------------------------

TEST(TransactionLog, TimeOutValuesNotTakenAreLoggedAndIgnored)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    // Set but empty, and values of any length, are read whole.
    const std::string padded_100 = std::string(29, '0') + "100";
    const struct {
        std::string value;
        int timeout_ms;
        bool ignored;
    } cases[] = {
        {"10", 10, false},   {"60000", 60000, false}, {"2000", 2000, false},
        {"0001000", 1000, false},
        {"9", 500, true},    {"60001", 500, true},    {"abc", 500, true},
        {"-100", 500, true}, {"1e3", 500, true},      {"99999999999999999999", 500, true},
        {"", 500, true},     {std::string(40, 'x'), 500, true}, {padded_100, 100, false},
        {std::string(5000, '0') + "250", 250, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.substr(0, 40) + " (" + std::to_string(c.value.size()) + " chars)");
        TempLog log;
        int cid = -1;
        {
            ScopedEnv on("TQ_PLCLINK_LOG", log.path().c_str());
            ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", c.value.c_str());
            ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &cid), RC_OK);
        }
        TQ_CloseComm(cid);
        std::vector<std::string> expected;
        const std::string link =
            "conn=" + std::to_string(cid) + " tcp 127.0.0.1:" + std::to_string(sim.port()) + " ";
        if (c.ignored)
            expected.push_back(link + "TQ_PLCLINK_TIMEOUT_MS=" + c.value +
                               " ignored (not a whole number of ms in 10..60000); time-out 500 ms");
        expected.push_back(link + "open -> ok timeout=" + std::to_string(c.timeout_ms) + " ms");
        expected.push_back(link + "close");
        EXPECT_EQ(Untimed(log.Lines()), expected);
    }
}

// A reply held 1.0 s before it starts, or in its middle: past the default
// time-out, within 2000 ms. The time-out covers the wait for the first byte
// and for each further one alike.
void ExpectHeldReplyNeedsTheLongerTimeOut(
    const std::function<std::unique_ptr<Simulator>()> &start,
    const std::function<_comm_config(const Simulator &)> &config)
{
    const struct {
        const char *timeout;
        int rc;
    } cases[] = {{nullptr, RC_ERR_COMM_IO}, {"2000", RC_OK}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timeout != nullptr ? c.timeout : "default");
        std::unique_ptr<Simulator> sim = start();
        ASSERT_TRUE(sim->started());
        int cid = -1;
        {
            ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", c.timeout);
            ASSERT_EQ(TQ_OpenComm(config(*sim), &cid), RC_OK);
        }
        ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
        uint16_t word = 0;
        errno = 0;
        EXPECT_EQ(TQ_ReadWord_D(cid, 8507, 1, &word), c.rc);
        if (c.rc == RC_OK)
            EXPECT_EQ(word, 4); // the simulator's axis count
        else
            EXPECT_EQ(errno, ETIMEDOUT);
        TQ_CloseComm(cid);
    }
}

TEST(ResponseTimeOut, AReplyHeldOneSecondNeedsTheLongerTimeOutOverTcp)
{
    ExpectHeldReplyNeedsTheLongerTimeOut(
        [] {
            return std::make_unique<Simulator>(std::vector<std::string>{"--hold-reply", "1:1000"});
        },
        [](const Simulator &sim) { return TcpConfig(sim.port()); });
}

TEST(ResponseTimeOut, AReplyHeldOneSecondNeedsTheLongerTimeOutOverRtu)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ExpectHeldReplyNeedsTheLongerTimeOut(
        [&pty] {
            return Simulator::Rtu(pty.simulator_end(), {"--hold-reply", "1:1000"});
        },
        [&pty](const Simulator &) { return RtuConfig(pty.library_end()); });
}

TEST(ResponseTimeOut, AReplyPausedOneSecondInItsMiddleNeedsTheLongerTimeOutOverTcp)
{
    ExpectHeldReplyNeedsTheLongerTimeOut(
        [] {
            return std::make_unique<Simulator>(std::vector<std::string>{"--split-reply", "1:1000"});
        },
        [](const Simulator &sim) { return TcpConfig(sim.port()); });
}

TEST(ResponseTimeOut, AReplyPausedOneSecondInItsMiddleNeedsTheLongerTimeOutOverRtu)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ExpectHeldReplyNeedsTheLongerTimeOut(
        [&pty] {
            return Simulator::Rtu(pty.simulator_end(), {"--split-reply", "1:1000"});
        },
        [&pty](const Simulator &) { return RtuConfig(pty.library_end()); });
}

// ---- The drain under the longest time-out -----------------------------------
//
// A garbled reply fails its call at once and leaves the part libmodbus did
// not read on the link. The next call drains it: once those bytes are read
// the link has been quiet after a few ms, and the next request goes out. A
// drain that waited for the whole time-out instead would hold that request
// back a minute.

// Where the garbled reply comes from, and how a call stuck in the drain is
// set free (its link closed under it).
struct GarbledLink {
    const char *name;
    std::function<std::unique_ptr<Simulator>(const std::vector<std::string> &args)> start;
    std::function<_comm_config(const Simulator &)> config;
    std::function<void(Simulator *)> close_link;
};

// Waits up to `timeout` for the simulator to have traced `count` requests
// in all; what it traced.
std::vector<Request> RequestsWithin(Simulator *sim, size_t count, std::chrono::milliseconds timeout)
{
    std::vector<Request> traced;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<Request> more = sim->TakeRequests();
        traced.insert(traced.end(), more.begin(), more.end());
        if (traced.size() >= count || std::chrono::steady_clock::now() >= until)
            return traced;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ExpectTheDrainEndsOnceQuiet(const GarbledLink &link)
{
    SCOPED_TRACE(link.name);
    // Answers that touch registers 100..103 go out with every byte inverted.
    std::unique_ptr<Simulator> sim =
        link.start({"--garble-reply", "100-103", "--set", "D200=2201,2202,2203,2204"});
    ASSERT_TRUE(sim && sim->started());
    TempLog log;
    int cid = -1;
    {
        ScopedEnv on("TQ_PLCLINK_LOG", log.path().c_str());
        ScopedEnv timeout("TQ_PLCLINK_TIMEOUT_MS", "60000");
        ASSERT_EQ(TQ_OpenComm(link.config(*sim), &cid), RC_OK);
    }
    ASSERT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
    const uint16_t written[4] = {1101, 1102, 1103, 1104};
    uint16_t got[4] = {};
    EXPECT_EQ(TQ_WriteWord_D(cid, 300, 4, written), RC_OK);
    EXPECT_EQ(TQ_ReadWord_D(cid, 100, 4, got), RC_ERR_COMM_IO) << "the garbled reply";
    ASSERT_EQ(RequestsWithin(sim.get(), 2, std::chrono::seconds(5)).size(), 2u);

    // The next call, watched from the controller's side: its request must
    // come long before the minute is out.
    int rc = -1;
    uint16_t d200[4] = {};
    std::thread next([&] { rc = TQ_ReadWord_D(cid, 200, 4, d200); });
    const auto bound = std::chrono::seconds(6); // a tenth of the time-out
    const std::vector<Request> after = RequestsWithin(sim.get(), 1, bound);
    if (after.empty()) {
        ADD_FAILURE() << "no request reached the controller within " << bound.count()
                      << " s of the failed call: the drain did not end once the link was quiet";
        link.close_link(sim.get());
    }
    next.join();
    TQ_CloseComm(cid);
    if (after.empty())
        return;
    EXPECT_EQ(ToWire(after), (std::vector<Wire>{{3, 200, 4, {}}}));
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(std::vector<uint16_t>(d200, d200 + 4),
              (std::vector<uint16_t>{2201, 2202, 2203, 2204}));

    // The log: the failure, then a drain that discarded what was left of the
    // garbled reply, then the read.
    const std::vector<std::string> lines = Untimed(log.Lines());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NE(lines[3].find("fc=03 addr=100 qty=4 -> failed: "), std::string::npos) << lines[3];
    EXPECT_TRUE(std::regex_search(lines[4], std::regex(R"( drain -> discarded [1-9]\d* bytes$)")))
        << lines[4];
    EXPECT_NE(lines[5].find("fc=03 addr=200 qty=4 -> ok read=2201,2202,2203,2204"),
              std::string::npos)
        << lines[5];
}

TEST(ResponseTimeOut, TheDrainAfterAGarbledReplyEndsOnceTheLinkIsQuietOverTcp)
{
    ExpectTheDrainEndsOnceQuiet(
        {"TCP",
         [](const std::vector<std::string> &args) { return std::make_unique<Simulator>(args); },
         [](const Simulator &sim) { return TcpConfig(sim.port()); },
         // A stopped simulator closes the connection: the drain reads its
         // end (under wine the call goes on to the end of its drain, a
         // minute on).
         [](Simulator *sim) { sim->Stop(); }});
}

TEST(ResponseTimeOut, TheDrainAfterAGarbledReplyEndsOnceTheLinkIsQuietOverRtu)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
#if defined(_WIN32)
    // Under wine the pair cannot be pulled from under the call: it ends with
    // its drain, a minute on.
    const auto close_link = [](Simulator *) {};
#else
    // The line gone, as when the adapter is pulled: the drain fails.
    const auto close_link = [&pty](Simulator *) { pty.Kill(); };
#endif
    ExpectTheDrainEndsOnceQuiet({"RTU",
                                 [&pty](const std::vector<std::string> &args) {
                                     return Simulator::Rtu(pty.simulator_end(), args);
                                 },
                                 [&pty](const Simulator &) { return RtuConfig(pty.library_end()); },
                                 close_link});
}

} // namespace
} // namespace tqtest
