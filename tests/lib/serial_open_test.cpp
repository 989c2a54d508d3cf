// Opening a serial link at a rate the line cannot be set to fails instead of
// running at another speed, and no failure of the library, in opening or in
// a transaction, writes anything to the standard streams.
#ifndef _WIN32

#  include <fcntl.h>
#  include <termios.h>
#  include <unistd.h>

#  include <climits>
#  include <cstdio>
#  include <functional>

#  include "lib_test_support.h"

namespace tqtest
{
namespace
{

// The line speed of a tty device as the system reports it.
speed_t LineSpeed(const std::string &device)
{
    // The speed belongs to the terminal, not to one descriptor, so a second open of the device
    // sees what the library set. O_NOCTTY keeps the tty from becoming the test's controlling
    // terminal, and O_NONBLOCK keeps the open from waiting for a carrier.
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings{};
    bool read_back = fd >= 0 && tcgetattr(fd, &settings) == 0;
    if (fd >= 0)
        close(fd);
    // B0 stands for a failed open or read-back; no case below expects it, so such a failure shows
    // as a speed mismatch.
    return read_back ? cfgetospeed(&settings) : B0;
}

TEST(SerialOpen, RatesTheLineRunsAtOpenAtThatSpeed)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const struct {
        int32_t baud;
        speed_t speed;
    } cases[] = {
        {1200, B1200},     {9600, B9600},     {19200, B19200},
        {38400, B38400},   {57600, B57600},   {115200, B115200},
        {230400, B230400}, {921600, B921600}, {4000000, B4000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.baud);
        int cid = -1;
        ASSERT_EQ(TQ_OpenComm(RtuConfig(pty.library_end(), c.baud), &cid), RC_OK);
        // Read while the connection is still open, so it is the speed the library is running at.
        EXPECT_EQ(LineSpeed(pty.library_end()), c.speed);
        EXPECT_EQ(TQ_CloseComm(cid), RC_OK);
    }
}

TEST(SerialOpen, RatesTheLineCannotBeSetToFailTheOpen)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // 9601 is one off a rate that opens above; the two INT limits cover the ends of the
    // parameter's range.
    for (int32_t baud : {-1, 0, 7, 9601, 14400, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(baud);
        int cid = -1;
        EXPECT_EQ(TQ_OpenComm(RtuConfig(pty.library_end(), baud), &cid), RC_ERR_COMM_OPEN);
        // A failed open must leave the caller's id as it was.
        EXPECT_EQ(cid, -1);
    }
}

// Everything written to file descriptors 1 and 2 while body runs.
std::string WrittenToStandardStreams(const std::function<void()> &body)
{
    // Text already buffered must go out to the real streams first, or it would be counted as
    // written by body.
    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/tq_streams_XXXXXX";
    int file = mkstemp(path);
    // Without a file body never runs, and the non-empty text makes a caller's comparison with ""
    // fail.
    if (file < 0)
        return "(no capture file)";
    // The unlinked file lives on until its last descriptor is closed, so nothing is left behind on
    // any path.
    unlink(path);
    int saved_out = dup(1), saved_err = dup(2);
    dup2(file, 1);
    dup2(file, 2);
    body();
    // Flushed before the streams are put back; text still in the stdio buffers would otherwise
    // miss the file.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    std::string written;
    char chunk[256];
    // The duplicated descriptors share one file offset, which now stands after the last byte
    // written.
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, chunk, sizeof(chunk))) > 0;)
        written.append(chunk, static_cast<size_t>(n));
    close(file);
    return written;
}

TEST(QuietFailures, NoFailedOpenWritesToTheStandardStreams)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // Only the type is wrong here; the rest is a usable TCP record.
    _comm_config unknown_type = TcpConfig(ClosedLoopbackPort());
    unknown_type.type = 0;
    const struct {
        const char *what;
        _comm_config config;
    } cases[] = {
        {"empty device name", RtuConfig("")},
        {"baud 0", RtuConfig(pty.library_end(), 0)},
        {"baud 7", RtuConfig(pty.library_end(), 7)},
        {"no such device", RtuConfig("/nonexistent/ttyS9")},
        {"closed TCP port", TcpConfig(ClosedLoopbackPort())},
        {"not an address", TcpConfig(ClosedLoopbackPort(), "no.such.host")},
        {"unknown link type", unknown_type},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int rc = -1, cid = -1;
        // The checks come after the capture, since a failing EXPECT prints to stdout and would
        // land in the captured text.
        std::string written = WrittenToStandardStreams([&] { rc = TQ_OpenComm(c.config, &cid); });
        EXPECT_EQ(rc, RC_ERR_COMM_OPEN);
        EXPECT_EQ(written, "");
    }
}

TEST(QuietFailures, NoFailedTransactionWritesToTheStandardStreams)
{
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    Simulator sim({"--exception", "300-399:4"});
    ASSERT_NE(sim.port(), 0);
    int unanswered = -1, answered = -1;
    ASSERT_EQ(TQ_OpenComm(TcpConfig(silent.port()), &unanswered), RC_OK);
    ASSERT_EQ(TQ_OpenComm(TcpConfig(sim.port()), &answered), RC_OK);

    std::vector<int> rcs;
    std::string written = WrittenToStandardStreams([&] {
        uint16_t words[200] = {};
        rcs.push_back(TQ_ReadWord_D(unanswered, 0, 1, words)); // no answer
        rcs.push_back(TQ_ReadWord_D(unanswered, 0, 1, words)); // after a drain
        rcs.push_back(TQ_ReadWord_D(answered, 300, 1, words)); // exception 4
        rcs.push_back(TQ_ReadWord_D(answered, 0, 200, words)); // above one request
        rcs.push_back(TQ_CommSetSlave(answered, 250));         // refused unit id
    });
    // Comparing the whole vector also fails when the calls never ran, as it is then empty.
    EXPECT_EQ(rcs, (std::vector<int>{RC_ERR_COMM_IO, RC_ERR_COMM_IO, RC_ERR_COMM_IO, RC_ERR_COMM_IO,
                                     RC_ERR_PARAM}));
    EXPECT_EQ(written, "");
    EXPECT_EQ(TQ_CloseComm(unanswered), RC_OK);
    EXPECT_EQ(TQ_CloseComm(answered), RC_OK);
}

} // namespace
} // namespace tqtest

#endif // !_WIN32
