/* Link input and output on Windows: serial ports in the Win32 device
   namespace, the rates a port takes, discarding through libmodbus, and the
   thread's last error as the reason of a failure libmodbus left without one. */
#include "link_io.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>

#include <windows.h>

/* ---- The serial line ---- */

/* Serial ports are opened in the Win32 device namespace ("\\.\COM10"), the
   only form under which ports above COM9 open. */
static const char CL_IO_DEVICE_PREFIX[] = "\\\\.\\";
#define CL_IO_DEVICE_PREFIX_LEN (sizeof(CL_IO_DEVICE_PREFIX) - 1)

extern "C" int cl_io_serial_name_fits(const char *device, size_t size)
{
    size_t len = strnlen(device, size);
    if (len == size)
        return 0;
    if (device[0] == '\\')
        return 1;
    return len + CL_IO_DEVICE_PREFIX_LEN < size;
}

extern "C" void cl_io_serial_name(char *device, size_t size)
{
    char name[64];

    if (device[0] == '\\' || size > sizeof(name))
        return;
    memcpy(name, device, size);
    snprintf(device, size, "%s%s", CL_IO_DEVICE_PREFIX, name);
}

/* libmodbus keeps the port's handle to itself, so the line's speed cannot be
   read back: the rates a serial port takes are these. */
static const int32_t m_ioLineRates[] = {110,  300,   600,   1200,  2400,  4800,
                                        9600, 19200, 38400, 57600, 115200};

extern "C" int cl_io_line_rate_known(int32_t baud)
{
    for (size_t i = 0; i < sizeof(m_ioLineRates) / sizeof(m_ioLineRates[0]); i++) {
        if (m_ioLineRates[i] == baud)
            return 1;
    }
    return 0;
}

extern "C" int cl_io_line_runs_at(modbus_t *ctx, int32_t baud)
{
    (void)ctx;
    return cl_io_line_rate_known(baud);
}

/* ---- Links: libmodbus hides the serial handle, so input is received
   through libmodbus itself, as messages, and discarded ----
 *
 * libmodbus waits its response time-out for a message's first byte and its
 * byte time-out for each further one. While discarding, the first wait is
 * ms and the further ones are short: the rest of a reply cut short never
 * comes, and waiting ms for it would make one discard of a few stray bytes
 * cost the whole of ms. A message left unfinished after such a gap ends
 * with ETIMEDOUT, as a link that stayed quiet does; it is told apart by
 * having ended at least one gap before ms were out (one that ends later
 * counts as quiet: the caller's wait is then over either way).
 *
 * The serial backend leaves errno as it was when ReadFile or WriteFile
 * fails (as they do once a USB serial adapter is pulled), so errno is
 * cleared before each of its calls: one that fails and leaves it clear
 * failed on the port itself, and the thread's last error says why. */

/* Within a message the bytes come back to back; this long without one ends
   the message being discarded (what comes later is the next one's). */
#define CL_IO_DISCARD_BYTE_GAP_MS 20

static void cl_io_set_timeout_ms(modbus_t *ctx, int (*set)(modbus_t *, uint32_t, uint32_t), int ms)
{
    set(ctx, (uint32_t)(ms / 1000), (uint32_t)(ms % 1000) * 1000u);
}

extern "C" int cl_io_discard_input(modbus_t *ctx, int ms)
{
    uint32_t sec = 0, usec = 0, byte_sec = 0, byte_usec = 0;
    uint8_t discarded[MODBUS_TCP_MAX_ADU_LENGTH];

    modbus_get_response_timeout(ctx, &sec, &usec);
    modbus_get_byte_timeout(ctx, &byte_sec, &byte_usec);
    cl_io_set_timeout_ms(ctx, modbus_set_response_timeout, ms);
    cl_io_set_timeout_ms(ctx, modbus_set_byte_timeout,
                         ms < CL_IO_DISCARD_BYTE_GAP_MS ? ms : CL_IO_DISCARD_BYTE_GAP_MS);
    const std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    errno = 0;
    int rc = modbus_receive_confirmation(ctx, discarded);
    int reason = errno;
    const bool ended_early = std::chrono::steady_clock::now() - since <
                             std::chrono::milliseconds(ms - CL_IO_DISCARD_BYTE_GAP_MS);
    modbus_set_response_timeout(ctx, sec, usec);
    modbus_set_byte_timeout(ctx, byte_sec, byte_usec);
    if (rc > 0)
        return rc; /* a message */
    if (rc == 0 || reason >= MODBUS_ENOBASE || (reason == ETIMEDOUT && ended_early))
        return 1; /* bytes that made none: at least one */
    return reason == ETIMEDOUT ? 0 : -1;
}

/* A Winsock error as an errno value; EIO for any other error. */
static int cl_io_socket_error_reason(DWORD error)
{
    switch (error) {
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    case WSAECONNRESET:
        return ECONNRESET;
    case WSAECONNABORTED:
        return ECONNABORTED;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    case WSAENETUNREACH:
        return ENETUNREACH;
    default:
        return EIO;
    }
}

/* libmodbus leaves errno as it was when a connect or serial open fails
   here; the thread's last error says why. None is left when libmodbus's
   wait for the TCP connect ran out: Windows reports a refused connect where
   libmodbus does not look, so that a refused connect, too, is a connect
   not answered within the response time-out. */
extern "C" int cl_io_connect_failure_reason(int left)
{
    if (left != 0)
        return left;
    const DWORD error = GetLastError();
    switch (error) {
    case 0:
        return ETIMEDOUT;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    default:
        return cl_io_socket_error_reason(error);
    }
}

/* A port that went away fails its reads and writes with ERROR_NOT_READY
   under wine, ERROR_ACCESS_DENIED or ERROR_BAD_COMMAND on Windows: an I/O
   error on a serial line, whatever the code; Winsock's codes over TCP. */
extern "C" int cl_io_link_failure_reason(void)
{
    return cl_io_socket_error_reason(GetLastError());
}
