/* Platform services on Windows: the lock and the pause are the Win32 calls
   the header puts in their place; here the static lock, the wake-up, the
   environment, the log's file and the texts of link errors. */
#include "AppIntf/src/platform.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
 * unset and sleeps on: the sender may wake after setting the flag.
 *
 * The wait is made in slices, and the flag read again after each: under
 * wine a wake can be lost (the waker has taken the waiter off the address
 * but its alert never arrives), which left every caller queued on a
 * connection waiting for good. A lost wake now costs one slice. */
#define PLAT_WAKEUP_SLICE_MS 100

extern "C" int plat_wakeup_init(plat_wakeup_t *wakeup)
{
    *wakeup = 0;
    return 0;
}

extern "C" void plat_wakeup_wait(plat_wakeup_t *wakeup)
{
    LONG unset = 0;
    while (InterlockedCompareExchange(wakeup, 0, 0) == 0)
        WaitOnAddress(wakeup, &unset, sizeof(unset), PLAT_WAKEUP_SLICE_MS);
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
