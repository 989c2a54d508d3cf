/* Platform services on POSIX systems: guarded mutexes, semaphores as
   wake-ups, the pause, and log writes that never block. */
#include "AppIntf/src/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

/* A static lock is a mutex made by its initialiser. */
extern "C" void plat_static_lock(plat_static_lock_t *lock)
{
    plat_mutex_lock(lock);
}

extern "C" void plat_static_unlock(plat_static_lock_t *lock)
{
    plat_mutex_unlock(lock);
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

/* ---- Diagnostics ---- */

extern "C" char *plat_env_copy(const char *name)
{
    const char *value = getenv(name);
    return value != NULL ? strdup(value) : NULL;
}

/* The process's standard error as a log: a pipe, FIFO, terminal or socket
   is opened once more, as a description of its own that can be made
   non-blocking without changing the process's stderr; a file is used as it
   is (writing to it does not wait for a reader). When it cannot be opened
   again (a socket, or a pipe whose reader has gone), every write still
   looks for room first. */
static void plat_stderr_log(plat_log_file *file, int *owned)
{
    struct stat about;
    *file = STDERR_FILENO;
    *owned = 0;
    if (fstat(STDERR_FILENO, &about) != 0 || S_ISREG(about.st_mode))
        return;
    const int saved = errno;
    int fd = open("/proc/self/fd/2", O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    errno = saved;
    if (fd >= 0) {
        *file = fd;
        *owned = 1;
    }
}

extern "C" int plat_log_open(const char *target, plat_log_file *file, int *owned)
{
    if (strcmp(target, "stderr") == 0) {
        plat_stderr_log(file, owned);
        return 1;
    }
    /* Non-blocking from the open on: a FIFO without a reader is refused
       (ENXIO) instead of waiting for one. */
    int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    *file = fd;
    *owned = 1;
    return fd >= 0;
}

/* One write with SIGPIPE held back in this thread: a reader that has gone
   gives EPIPE, not the signal that would end the process. A SIGPIPE that
   was pending before stays pending. */
static ssize_t plat_write_without_sigpipe(int fd, const char *text, size_t size)
{
    sigset_t pipe_only, before, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    const int was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    const ssize_t written = write(fd, text, size);
    const int reason = errno;
    if (written < 0 && reason == EPIPE && !was_pending) {
        const struct timespec none = {0, 0};
        while (sigtimedwait(&pipe_only, NULL, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    errno = reason;
    return written;
}

extern "C" long plat_log_write(plat_log_file file, const char *text, size_t size)
{
    /* A descriptor of the process's own (stderr that could not be opened
       again) may be blocking: it is written only when it has room. A line
       is far below PIPE_BUF, so a pipe with room takes it whole. */
    struct pollfd target = {(int)file, POLLOUT, 0};
    int ready;
    while ((ready = poll(&target, 1, 0)) < 0 && errno == EINTR) {
    }
    if (ready == 0 || (ready > 0 && !(target.revents & (POLLOUT | POLLERR | POLLHUP)))) {
        errno = EAGAIN;
        return -1;
    }
    return (long)plat_write_without_sigpipe((int)file, text, size);
}

extern "C" void plat_log_notice(const char *text, size_t size)
{
    plat_log_file file;
    int owned = 0;
    const int saved = errno;
    plat_stderr_log(&file, &owned);
    plat_log_write(file, text, size);
    if (owned)
        plat_log_close(file);
    errno = saved;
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
