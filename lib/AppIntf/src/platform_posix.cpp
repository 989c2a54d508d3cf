/* Platform services on POSIX systems: guarded mutexes, semaphores as
   wake-ups, the pause, termios line speeds and poll-based discarding. */
#include "AppIntf/src/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* The lock guards hold in every build, NDEBUG or not: a lock that cannot be
   taken or released means the connection record is corrupt, and going on
   would run Modbus transactions unserialised. A failed guard stops the
   process as a failed assertion does, naming this module and the call. */
[[noreturn]] static void plat_check_failed(const char *expr, int line, const char *func)
{
    fprintf(stderr, "AppIntf/src/platform:%d: %s: Assertion `%s' failed.\n", line, func, expr);
    abort();
}

#define PLAT_CHECK(expr) ((expr) ? (void)0 : plat_check_failed(#expr, __LINE__, __func__))

extern "C" int plat_mutex_init(plat_mutex_t *lock)
{
    pthread_mutexattr_t attr;

    memset(lock, 0, sizeof(*lock));
    if (pthread_mutexattr_init(&attr) != 0)
        return -1;
    int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    PLAT_CHECK(rc == 0);
    int result = pthread_mutex_init(lock, &attr);
    int rv = pthread_mutexattr_destroy(&attr);
    PLAT_CHECK(rv == 0);
    return result == 0 ? 0 : -1;
}

extern "C" int plat_mutex_term(plat_mutex_t *lock)
{
    return pthread_mutex_destroy(lock) == 0 ? 0 : -1;
}

extern "C" void plat_mutex_lock(plat_mutex_t *lock)
{
    int rc = pthread_mutex_lock(lock);
    PLAT_CHECK(rc == 0);
}

extern "C" void plat_mutex_unlock(plat_mutex_t *lock)
{
    int rc = pthread_mutex_unlock(lock);
    PLAT_CHECK(rc == 0);
}

/* POSIX semaphores may be destroyed as soon as sem_wait has returned, and
   sem_post wakes the waiter without a lock to take after it. */
extern "C" int plat_wakeup_init(plat_wakeup_t *wakeup)
{
    return sem_init(wakeup, 0, 0) == 0 ? 0 : -1;
}

extern "C" void plat_wakeup_wait(plat_wakeup_t *wakeup)
{
    int rc;
    while ((rc = sem_wait(wakeup)) != 0 && errno == EINTR) {
    }
    PLAT_CHECK(rc == 0);
}

extern "C" void plat_wakeup_send(plat_wakeup_t *wakeup)
{
    int rc = sem_post(wakeup);
    PLAT_CHECK(rc == 0);
}

extern "C" void plat_wakeup_term(plat_wakeup_t *wakeup)
{
    sem_destroy(wakeup);
}

extern "C" void plat_sleepms(int ms)
{
    if (ms <= 0)
        return;
    /* Whole seconds and the rest apart: no product that could overflow, and
       no limit of usleep's argument. A signal does not cut the pause short. */
    struct timespec pause;
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

/* ---- The serial line: device paths as given, termios speed codes ---- */

extern "C" int plat_serial_name_fits(const char *device, size_t size)
{
    (void)device;
    (void)size;
    return 1;
}

extern "C" void plat_serial_name(char *device, size_t size)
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
static const _line_rate m_platLineRates[] = {
    {110, B110},         {300, B300},         {600, B600},         {1200, B1200},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

static const _line_rate *plat_line_rate(int32_t baud)
{
    for (size_t i = 0; i < sizeof(m_platLineRates) / sizeof(m_platLineRates[0]); i++) {
        if (m_platLineRates[i].baud == baud)
            return &m_platLineRates[i];
    }
    return NULL;
}

extern "C" int plat_line_rate_known(int32_t baud)
{
    return plat_line_rate(baud) != NULL;
}

extern "C" int plat_line_runs_at(modbus_t *ctx, int32_t baud)
{
    const _line_rate *rate = plat_line_rate(baud);
    struct termios settings;
    if (rate == NULL || tcgetattr(modbus_get_socket(ctx), &settings) != 0)
        return 0;
    return cfgetospeed(&settings) == rate->speed && cfgetispeed(&settings) == rate->speed;
}

/* ---- Links: the descriptor is polled and read directly ---- */

extern "C" int plat_discard_input(modbus_t *ctx, int ms)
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

/* libmodbus sets errno on every failed connect, read and write here. */
extern "C" int plat_connect_failure_reason(void)
{
    return EIO;
}

extern "C" int plat_link_failure_reason(void)
{
    return EIO;
}

extern "C" int plat_pauses_after_bit_command(void)
{
    return 1;
}

/* ---- Diagnostics ---- */

extern "C" int plat_env_read(const char *name, char *out, size_t size)
{
    const char *value = getenv(name);
    if (value == NULL || value[0] == '\0' || strlen(value) >= size)
        return 0;
    memcpy(out, value, strlen(value) + 1);
    return 1;
}

extern "C" int plat_log_open(const char *target, plat_log_file *file, int *owned)
{
    if (strcmp(target, "stderr") == 0) {
        *file = STDERR_FILENO;
        *owned = 0;
        return 1;
    }
    int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    *file = fd;
    *owned = 1;
    return fd >= 0;
}

extern "C" plat_log_file plat_log_stderr(void)
{
    return STDERR_FILENO;
}

extern "C" void plat_log_write(plat_log_file file, const char *text, size_t size)
{
    ssize_t written = write((int)file, text, size);
    (void)written;
}

extern "C" void plat_log_close(plat_log_file file)
{
    close((int)file);
}

/* glibc's strerror knows every errno. */
extern "C" const char *plat_link_error_text(int err)
{
    (void)err;
    return NULL;
}
