// The serial line settings of an RTU connection, read back from the
// library's end of a pty pair: a pty carries no bits, so only its settings
// show whether the record's baud rate, stop bits and parity reached the
// line. A pty keeps the speed, the stop bits and the odd/even choice as set,
// but forces eight data bits and parity off, so those two read the same
// whatever was asked.
#ifndef _WIN32

#  include <fcntl.h>
#  include <termios.h>
#  include <unistd.h>

#  include "lib_test_support.h"

namespace tqtest
{
namespace
{

struct LineCase {
    int32_t baud;
    uint16_t data_bits, stop_bits, parity;
    speed_t speed; // what the line must say
};

std::ostream &operator<<(std::ostream &os, const LineCase &c)
{
    static const char *const parity[] = {"none", "odd", "even"};
    return os << c.baud << " baud, " << c.data_bits << " data bits, " << c.stop_bits
              << " stop bits, parity " << parity[c.parity];
}

TEST(SerialSettings, TheLineCarriesTheRecordsBaudStopBitsAndParity)
{
    const LineCase cases[] = {
        {9600, 8, 1, PARITY_NONE, B9600},    {19200, 7, 2, PARITY_EVEN, B19200},
        {115200, 8, 2, PARITY_ODD, B115200}, {38400, 7, 1, PARITY_ODD, B38400},
        {57600, 8, 1, PARITY_EVEN, B57600},
    };
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    for (const LineCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        int cid = -1;
        ASSERT_EQ(TQ_OpenComm(RtuConfig(pty.library_end(), c.baud, c.data_bits, c.stop_bits,
                                        c.parity),
                              &cid),
                  RC_OK);

        // The settings belong to the terminal, so a second descriptor of
        // the same device reads what the library set.
        const int fd = open(pty.library_end().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios line{};
        ASSERT_EQ(tcgetattr(fd, &line), 0);
        close(fd);
        EXPECT_EQ(TQ_CloseComm(cid), RC_OK);

        EXPECT_EQ(cfgetispeed(&line), c.speed);
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.stop_bits == 2) << "two stop bits";
        EXPECT_EQ((line.c_cflag & PARODD) != 0, c.parity == PARITY_ODD) << "odd parity";
    }
}

} // namespace
} // namespace tqtest

#endif // !_WIN32
