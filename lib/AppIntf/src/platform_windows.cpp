/* Platform services on Windows: the lock and the pause are the Win32 calls
   the header puts in their place; here the wake-up, the serial line's names
   and rates, and discarding through libmodbus. */
#include "AppIntf/src/platform.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

/* ---- The static lock: a slim reader/writer lock, taken exclusively ---- */

extern "C" void plat_static_lock(plat_static_lock_t *lock)
{
    AcquireSRWLockExclusive(lock);
}

extern "C" void plat_static_unlock(plat_static_lock_t *lock)
{
    ReleaseSRWLockExclusive(lock);
}

/* ---- The wake-up: a flag waited on with WaitOnAddress ----
 *
 * A wake of an address nobody waits on any more does nothing, and a waiter
 * woken by a wake meant for an earlier use of its address finds the flag
 * unset and sleeps on: the sender may wake after setting the flag. */

extern "C" int plat_wakeup_init(plat_wakeup_t *wakeup)
{
    *wakeup = 0;
    return 0;
}

extern "C" void plat_wakeup_wait(plat_wakeup_t *wakeup)
{
    LONG unset = 0;
    while (InterlockedCompareExchange(wakeup, 0, 0) == 0)
        WaitOnAddress(wakeup, &unset, sizeof(unset), INFINITE);
}

extern "C" void plat_wakeup_send(plat_wakeup_t *wakeup)
{
    InterlockedExchange(wakeup, 1);
    WakeByAddressSingle((PVOID)wakeup);
}

extern "C" void plat_wakeup_term(plat_wakeup_t *wakeup)
{
    (void)wakeup;
}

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
#define PLAT_DISCARD_BYTE_GAP_MS 20

static void plat_set_timeout_ms(modbus_t *ctx, int (*set)(modbus_t *, uint32_t, uint32_t), int ms)
{
    set(ctx, (uint32_t)(ms / 1000), (uint32_t)(ms % 1000) * 1000u);
}

extern "C" int plat_discard_input(modbus_t *ctx, int ms)
{
    uint32_t sec = 0, usec = 0, byte_sec = 0, byte_usec = 0;
    uint8_t discarded[MODBUS_TCP_MAX_ADU_LENGTH];

    modbus_get_response_timeout(ctx, &sec, &usec);
    modbus_get_byte_timeout(ctx, &byte_sec, &byte_usec);
    plat_set_timeout_ms(ctx, modbus_set_response_timeout, ms);
    plat_set_timeout_ms(ctx, modbus_set_byte_timeout,
                        ms < PLAT_DISCARD_BYTE_GAP_MS ? ms : PLAT_DISCARD_BYTE_GAP_MS);
    const std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    errno = 0;
    int rc = modbus_receive_confirmation(ctx, discarded);
    int reason = errno;
    const bool ended_early = std::chrono::steady_clock::now() - since <
                             std::chrono::milliseconds(ms - PLAT_DISCARD_BYTE_GAP_MS);
    modbus_set_response_timeout(ctx, sec, usec);
    modbus_set_byte_timeout(ctx, byte_sec, byte_usec);
    if (rc > 0)
        return rc; /* a message */
    if (rc == 0 || reason >= MODBUS_ENOBASE || (reason == ETIMEDOUT && ended_early))
        return 1; /* bytes that made none: at least one */
    return reason == ETIMEDOUT ? 0 : -1;
}

/* A Winsock error as an errno value; EIO for any other error. */
static int plat_socket_error_reason(DWORD error)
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
extern "C" int plat_connect_failure_reason(void)
{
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
        return plat_socket_error_reason(error);
    }
}

/* A port that went away fails its reads and writes with ERROR_NOT_READY
   under wine, ERROR_ACCESS_DENIED or ERROR_BAD_COMMAND on Windows: an I/O
   error on a serial line, whatever the code; Winsock's codes over TCP. */
extern "C" int plat_link_failure_reason(void)
{
    return plat_socket_error_reason(GetLastError());
}

extern "C" int plat_pauses_after_bit_command(void)
{
    return 0;
}

/* ---- Diagnostics ---- */

extern "C" char *plat_env_copy(const char *name)
{
    /* A call that succeeds may leave the last error as it was. */
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableA(name, NULL, 0);
    if (size == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? NULL : (char *)calloc(1, 1);
    /* The value may change between the two calls: read until it fits. */
    for (;;) {
        char *value = (char *)malloc(size);
        if (value == NULL)
            return NULL;
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableA(name, value, size);
        if (length < size) {
            if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                free(value);
                return NULL;
            }
            value[length] = '\0';
            return value;
        }
        free(value);
        size = length;
    }
}

/* A disk file never keeps a write waiting for a reader. A pipe on stderr
   whose reader does not read can: Windows has no per-write way to refuse
   that, so a full pipe may still hold a line (and its call) until it
   drains. */
extern "C" int plat_log_open(const char *target, plat_log_file *file, int *owned)
{
    if (strcmp(target, "stderr") == 0) {
        *file = (plat_log_file)GetStdHandle(STD_ERROR_HANDLE);
        *owned = 0;
        if ((HANDLE)*file == NULL || (HANDLE)*file == INVALID_HANDLE_VALUE) {
            errno = EBADF;
            return 0;
        }
        return 1;
    }
    HANDLE handle = CreateFileA(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    *file = (plat_log_file)handle;
    *owned = 1;
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return 0;
    }
    return 1;
}

extern "C" long plat_log_write(plat_log_file file, const char *text, size_t size)
{
    DWORD written = 0;
    if (!WriteFile((HANDLE)file, text, (DWORD)size, &written, NULL) && written == 0) {
        errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
        return -1;
    }
    return (long)written;
}

extern "C" void plat_log_notice(const char *text, size_t size)
{
    const int saved = errno;
    plat_log_file file;
    int owned = 0;
    if (plat_log_open("stderr", &file, &owned))
        plat_log_write(file, text, size);
    errno = saved;
}

extern "C" void plat_log_close(plat_log_file file)
{
    CloseHandle((HANDLE)file);
}

typedef struct _plat_errno_text {
    int err;
    const char *text;
} _plat_errno_text;

/* glibc's texts, so that a log reads the same on both systems. */
static const _plat_errno_text m_platLinkErrorTexts[] = {
    {ETIMEDOUT, "Connection timed out"},
    {ECONNREFUSED, "Connection refused"},
    {ECONNRESET, "Connection reset by peer"},
    {ECONNABORTED, "Software caused connection abort"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {EHOSTUNREACH, "No route to host"},
    {ENETUNREACH, "Network is unreachable"},
};

extern "C" const char *plat_link_error_text(int err)
{
    for (size_t i = 0; i < sizeof(m_platLinkErrorTexts) / sizeof(m_platLinkErrorTexts[0]); i++) {
        if (m_platLinkErrorTexts[i].err == err)
            return m_platLinkErrorTexts[i].text;
    }
    return NULL;
}
