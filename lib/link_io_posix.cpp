/* Link input and output on POSIX systems: serial device paths as given,
   termios line speeds, and the link's descriptor polled and read directly. */
#include "link_io.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

/* ---- The serial line: device paths as given, termios speed codes ---- */

extern "C" int cl_io_serial_name_fits(const char *device, size_t size)
{
    (void)device;
    (void)size;
    return 1;
}

extern "C" void cl_io_serial_name(char *device, size_t size)
{
    (void)device;
    (void)size;
}

typedef struct _line_rate {
    int32_t baud;
    speed_t speed;
} _line_rate;

/* libmodbus opens the line at 9600 for any rate it does not know, and says
   so only in its debug output: only these rates are opened. */
static const _line_rate m_ioLineRates[] = {
    {110, B110},         {300, B300},         {600, B600},         {1200, B1200},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

static const _line_rate *cl_io_line_rate(int32_t baud)
{
    for (size_t i = 0; i < sizeof(m_ioLineRates) / sizeof(m_ioLineRates[0]); i++) {
        if (m_ioLineRates[i].baud == baud)
            return &m_ioLineRates[i];
    }
    return NULL;
}

extern "C" int cl_io_line_rate_known(int32_t baud)
{
    return cl_io_line_rate(baud) != NULL;
}

extern "C" int cl_io_line_runs_at(modbus_t *ctx, int32_t baud)
{
    const _line_rate *rate = cl_io_line_rate(baud);
    struct termios settings;
    if (rate == NULL || tcgetattr(modbus_get_socket(ctx), &settings) != 0)
        return 0;
    return cfgetospeed(&settings) == rate->speed && cfgetispeed(&settings) == rate->speed;
}

/* ---- Links: the descriptor is polled and read directly ---- */

extern "C" int cl_io_discard_input(modbus_t *ctx, int ms)
{
    struct pollfd link = {modbus_get_socket(ctx), POLLIN, 0};
    int ready = poll(&link, 1, ms);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    uint8_t discarded[MODBUS_TCP_MAX_ADU_LENGTH];
    const ssize_t n = read(link.fd, discarded, sizeof(discarded));
    return n > 0 ? (int)n : -1;
}

/* libmodbus sets errno on every failed connect, read and write here, but a
   TCP connect it gave up waiting for keeps the EINPROGRESS of its
   non-blocking connect: no answer within the response time-out. */
extern "C" int cl_io_connect_failure_reason(int left)
{
    if (left == EINPROGRESS)
        return ETIMEDOUT;
    return left != 0 ? left : EIO;
}

extern "C" int cl_io_link_failure_reason(void)
{
    return EIO;
}
