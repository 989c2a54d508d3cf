/* Platform services on Windows: the lock, condition variable and pause are
   the Win32 calls the header puts in their place; here the serial line's
   names and rates, and discarding through libmodbus. */
#include "AppIntf/src/platform.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

/* ---- The serial line ---- */

/* Serial ports are opened in the Win32 device namespace ("\\.\COM10"), the
   only form under which ports above COM9 open. */
static const char PLAT_DEVICE_PREFIX[] = "\\\\.\\";
#define PLAT_DEVICE_PREFIX_LEN (sizeof(PLAT_DEVICE_PREFIX) - 1)

extern "C" int plat_serial_name_fits(const char *device, size_t size)
{
    size_t len = strnlen(device, size);
    if (len == size)
        return 0;
    if (device[0] == '\\')
        return 1;
    return len + PLAT_DEVICE_PREFIX_LEN < size;
}

extern "C" void plat_serial_name(char *device, size_t size)
{
    char name[64];

    if (device[0] == '\\' || size > sizeof(name))
        return;
    memcpy(name, device, size);
    snprintf(device, size, "%s%s", PLAT_DEVICE_PREFIX, name);
}

/* libmodbus keeps the port's handle to itself, so the line's speed cannot be
   read back: the rates a serial port takes are these. */
static const int32_t m_platLineRates[] = {110,  300,   600,   1200,  2400,  4800,
                                          9600, 19200, 38400, 57600, 115200};

extern "C" int plat_line_rate_known(int32_t baud)
{
    for (size_t i = 0; i < sizeof(m_platLineRates) / sizeof(m_platLineRates[0]); i++) {
        if (m_platLineRates[i] == baud)
            return 1;
    }
    return 0;
}

extern "C" int plat_line_runs_at(modbus_t *ctx, int32_t baud)
{
    (void)ctx;
    return plat_line_rate_known(baud);
}

/* ---- Links: libmodbus hides the serial handle, so whole messages are
   received within ms through libmodbus itself and discarded ---- */

extern "C" int plat_discard_input(modbus_t *ctx, int ms)
{
    uint32_t sec = 0, usec = 0;
    uint8_t discarded[MODBUS_TCP_MAX_ADU_LENGTH];

    modbus_get_response_timeout(ctx, &sec, &usec);
    modbus_set_response_timeout(ctx, (uint32_t)(ms / 1000), (uint32_t)(ms % 1000) * 1000u);
    int rc = modbus_receive_confirmation(ctx, discarded);
    int reason = errno;
    modbus_set_response_timeout(ctx, sec, usec);
    if (rc > 0)
        return rc; /* a message */
    if (rc == 0 || reason >= MODBUS_ENOBASE)
        return 1; /* bytes that made none: at least one */
    return reason == ETIMEDOUT ? 0 : -1;
}

/* libmodbus leaves errno as it was when a connect or serial open fails
   here; the thread's last error says why. None is left when libmodbus's
   wait for the TCP connect ran out: Windows reports a refused connect where
   libmodbus does not look, so that a refused connect, too, is a connect
   not answered within the response time-out. */
extern "C" int plat_connect_failure_reason(void)
{
    switch (GetLastError()) {
    case 0:
        return ETIMEDOUT;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    case WSAECONNRESET:
        return ECONNRESET;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    case WSAENETUNREACH:
        return ENETUNREACH;
    default:
        return EIO;
    }
}

extern "C" int plat_pauses_after_bit_command(void)
{
    return 0;
}
