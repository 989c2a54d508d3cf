/* Preloaded into each wine process that scripts/wine-start-stress.sh starts:
   records where the kernel put the process's brk heap and, when the process
   ends, its whole address-space map, so that a start wine refused can be
   laid beside the map it was refused in.

   Only wine's loader (wine64) is probed. WINE_START_PROBE_DIR names the
   directory; the probe writes
     starts.log   a line at the exit of each: pid, start_brk, brk at exit
     maps.PID     /proc/PID/maps at the exit of process PID
   With WINE_START_PROBE_GROW set, a heap that the kernel put below
   0x7ffe0000 is grown over that page before wine runs.
   It allocates nothing on the heap it observes (no malloc, no stdio): only
   system calls on a buffer of its own. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The fixed address of the shared user data of a Windows process. */
#define SHARED_USER_DATA 0x7ffe0000UL

static char dir[512];

static void put_str(char *buf, size_t *len, const char *s)
{
    while (*s && *len < 4095) buf[(*len)++] = *s++;
}

static void put_hex(char *buf, size_t *len, unsigned long v)
{
    char tmp[17];
    int n = 0;
    do { tmp[n++] = "0123456789abcdef"[v & 15]; v >>= 4; } while (v);
    while (n && *len < 4095) buf[(*len)++] = tmp[--n];
}

static void put_dec(char *buf, size_t *len, unsigned long v)
{
    char tmp[21];
    int n = 0;
    do { tmp[n++] = (char)('0' + v % 10); v /= 10; } while (v);
    while (n && *len < 4095) buf[(*len)++] = tmp[--n];
}

/* Field 47 of /proc/self/stat, start_brk; the brk now from the kernel. */
static void read_brk(unsigned long *start_brk, unsigned long *brk)
{
    char stat[4096];
    int fd = open("/proc/self/stat", O_RDONLY);
    ssize_t n = fd < 0 ? -1 : read(fd, stat, sizeof stat - 1);
    if (fd >= 0) close(fd);
    *start_brk = *brk = 0;
    if (n <= 0) return;
    stat[n] = 0;
    char *p = strrchr(stat, ')'); /* the command name may hold spaces */
    if (!p) return;
    int field = 2;
    for (p++; *p; p++) {
        if (*p != ' ') continue;
        field++;
        if (field == 47) { *start_brk = strtoul(p + 1, NULL, 10); break; }
    }
    *brk = (unsigned long)syscall(SYS_brk, 0);
}

__attribute__((constructor)) static void probe_start(void)
{
    /* Only wine's loader is probed, not the shell or setarch before it. */
    char exe[512];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = 0;
    const char *base = strrchr(exe, '/');
    if (!base || strncmp(base + 1, "wine64", 6) != 0) return;

    const char *d = getenv("WINE_START_PROBE_DIR");
    if (d && strlen(d) < sizeof dir) strcpy(dir, d);

    /* The forced case: a heap that starts below the page wine maps its
       shared user data at is grown over it before wine starts. */
    if (getenv("WINE_START_PROBE_GROW")) {
        unsigned long start_brk, brk;
        read_brk(&start_brk, &brk);
        if (start_brk && start_brk <= SHARED_USER_DATA)
            syscall(SYS_brk, SHARED_USER_DATA + 0x10000);
    }
}

__attribute__((destructor)) static void probe_end(void)
{
    if (!dir[0]) return;
    unsigned long start_brk, brk;
    read_brk(&start_brk, &brk);

    char path[4096], line[4096];
    size_t len = 0;
    pid_t pid = getpid();

    put_str(line, &len, "pid=");
    put_dec(line, &len, (unsigned long)pid);
    put_str(line, &len, " start_brk=0x");
    put_hex(line, &len, start_brk);
    put_str(line, &len, " brk=0x");
    put_hex(line, &len, brk);
    put_str(line, &len, "\n");
    size_t plen = 0;
    put_str(path, &plen, dir);
    put_str(path, &plen, "/starts.log");
    path[plen] = 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) { (void)!write(fd, line, len); close(fd); }

    plen = 0;
    put_str(path, &plen, dir);
    put_str(path, &plen, "/maps.");
    put_dec(path, &plen, (unsigned long)pid);
    path[plen] = 0;
    int in = open("/proc/self/maps", O_RDONLY);
    int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ssize_t n;
    if (in >= 0 && out >= 0)
        while ((n = read(in, line, sizeof line)) > 0) (void)!write(out, line, (size_t)n);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
}
