/* The transaction log of a connection: its target, the format of its lines
   and the one write of each, which never waits: a line the target cannot
   take at once is counted, not written, and the count goes into the next
   line that is. */
#include "transaction_log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <new>

#include <modbus.h>

#include "AppIntf/src/platform.h"

/* Enough for the longest line: the link, eight values and a reason. */
#define TL_LINE_SIZE    512
#define TL_SHOWN_VALUES 8

/* How much of a log target the lines on stderr show. */
#define TL_SHOWN_TARGET 200

struct _tl_log {
    plat_log_file file;
    int owns_file; /* a file of its own, closed with the log */
    int cid;
    char link[COMM_DEVICE_SIZE + COMM_IP_SIZE + 16]; /* "tcp 127.0.0.1:1502" */
    char target[TL_SHOWN_TARGET + 4];               /* TQ_PLCLINK_LOG, shortened */
    /* Lines of several threads: the connection's lock does not cover
       TQ_CommSetSlave's or TQ_CloseComm's. */
    std::atomic<long> unwritten; /* lines not written since the last one that was */
    std::atomic<int> torn;       /* the last write stopped within its line */
    std::atomic<int> told;       /* stderr has said that lines are lost */
};

/* ---- Building a line ---- */

typedef struct _tl_line {
    char text[TL_LINE_SIZE];
    // Characters in text so far, without the terminator; the next append starts here.
    size_t size;
} _tl_line;

static void tl_vappend(_tl_line *line, const char *format, va_list args)
{
    // room counts the terminator too. vsnprintf returns the length the whole piece would have
    // needed, so a piece that was cut moves size by room - 1 only. size thus never passes 511, and
    // once it is there room is 1 and later appends add nothing.
    size_t room = sizeof(line->text) - line->size;
    int n = vsnprintf(line->text + line->size, room, format, args);
    if (n > 0)
        line->size += (size_t)n < room ? (size_t)n : room - 1;
}

static void tl_append(_tl_line *line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    tl_vappend(line, format, args);
    va_end(args);
}

/* Days since 1970-01-01 as a civil date (proleptic Gregorian). */
static void tl_civil_date(long long days, int *year, unsigned *month, unsigned *day)
{
    // Counts from 0000-03-01 instead of 1970-01-01. With years that start in March the leap day
    // comes last, so it shifts no other month. Day 0 becomes 719468: era 4, doe 135080, yoe 369,
    // doy 306, mp 10, which gives 1 January, and the year 369 + 1600 + 1 = 1970.
    days += 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so a negative count is
    // lowered by 146096 first to round down, which keeps doe in 0..146096.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = (unsigned)(days - era * 146097);
    // Takes the leap days out of doe before dividing by 365, so that the last day of a leap year
    // does not count as the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. Five months from March have 153 days, which lets a linear
    // formula stand in for a table of month lengths. January and February come out as 10 and 11
    // and belong to the next civil year.
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = (int)(yoe + era * 400 + (*month <= 2));
}

/* "2026-12-20T13:09:24.123456Z conn=0 tcp 127.0.0.1:1502 " */
static void tl_begin(_tl_line *line, const tl_log *log)
{
    // Lines are dated by the wall clock, while durations come from tl_stamp's steady clock; the
    // two must not be subtracted from each other.
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const long long seconds = us / 1000000, days = seconds / 86400, of_day = seconds % 86400;
    int year = 0;
    unsigned month = 0, day = 0;
    tl_civil_date(days, &year, &month, &day);
    // Starts the line afresh, so this has to run before any append: callers leave their _tl_line
    // uninitialized.
    line->size = 0;
    tl_append(line, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ conn=%d %s ", year, month, day,
              (int)(of_day / 3600), (int)(of_day / 60 % 60), (int)(of_day % 60),
              (int)(us % 1000000), log->cid, log->link);
}

static void tl_values(_tl_line *line, const char *label, const _tl_request *request)
{
    const int shown = request->quantity < TL_SHOWN_VALUES ? request->quantity : TL_SHOWN_VALUES;
    tl_append(line, " %s=", label);
    for (int i = 0; i < shown; i++) {
        // bits wins when it is set; otherwise words is read without a check, so a request with a
        // quantity above 0 must carry one of the two. Ten values print as eight and then " +2
        // more".
        const unsigned value = request->bits != NULL ? request->bits[i] : request->words[i];
        tl_append(line, i == 0 ? "%u" : ",%u", value);
    }
    if (request->quantity > shown)
        tl_append(line, " +%d more", request->quantity - shown);
}

static void tl_failure(_tl_line *line, int err)
{
    // An errno value without a table entry is still identifiable in the log, by its number.
    const char *name = tl_errno_name(err);
    tl_append(line, "failed: %s [", tl_reason_text(err));
    if (name != NULL)
        tl_append(line, "%s]", name);
    else
        tl_append(line, "errno %d]", err);
}

static void tl_duration(_tl_line *line, int64_t since)
{
    const int64_t us = tl_stamp() - since;
    // The remainder is padded to three digits: 12045 us prints as 12.045 ms.
    tl_append(line, " (%d.%03d ms)", (int)(us / 1000), (int)(us % 1000));
}

/* "TQ_PlcLink: connection ID: " then what format says, one line on stderr. */
static void tl_notice(int cid, const char *format, ...)
{
    char text[TL_LINE_SIZE];
    int n = snprintf(text, sizeof(text), "TQ_PlcLink: connection %d: ", cid);
    va_list args;
    va_start(args, format);
    if (n > 0 && (size_t)n < sizeof(text))
        vsnprintf(text + n, sizeof(text) - (size_t)n, format, args);
    va_end(args);
    size_t size = strlen(text);
    if (size == sizeof(text) - 1)
        size--;
    text[size++] = '\n';
    plat_log_notice(text, size);
}

/* The line is ended and written. What the target could not take is counted
   (the first time also said on stderr), and the count of lines lost before
   it ends the next line that gets through. A write that stopped within its
   line leaves a torn piece: the next line starts on a line of its own, and
   the torn line counts as lost unless only its newline is missing. */
static void tl_finish(tl_log *log, _tl_line *line)
{
    const long earlier = log->unwritten.exchange(0);
    if (earlier > 0)
        tl_append(line, " [%ld earlier lines not written]", earlier);
    if (line->size == sizeof(line->text) - 1)
        line->size--;
    line->text[line->size++] = '\n';
    const size_t length = line->size;
    size_t lead = 0;
    if (log->torn.load() && line->size < sizeof(line->text)) {
        memmove(line->text + 1, line->text, line->size);
        line->text[0] = '\n';
        lead = 1;
    }
    const long written = plat_log_write(log->file, line->text, lead + length);
    const int reason = errno;
    /* Whether the file now ends within a line: as before when nothing went
       out, else whether this line stopped short. */
    const size_t of_line = written > (long)lead ? (size_t)written - lead : 0;
    if (written > 0)
        log->torn.store(of_line > 0 && of_line < length);
    if (of_line + 1 >= length)
        return;
    log->unwritten.fetch_add(earlier + 1);
    if (log->told.exchange(1) == 0)
        tl_notice(log->cid,
                  "the log " TL_LOG_VARIABLE "=%s cannot take a line (%s); its lines are "
                  "dropped while it cannot, and the next line written says how many",
                  log->target, written >= 0 ? "written in part" : strerror(reason));
}

/* ---- The log ---- */

extern "C" tl_log *tl_open(const _comm_config *config)
{
    char *target = plat_env_copy(TL_LOG_VARIABLE);
    if (target == NULL)
        return NULL;
    const int saved = errno;
    tl_log *log = NULL;
    if (target[0] != '\0')
        log = new (std::nothrow) tl_log();
    if (log == NULL) {
        free(target);
        errno = saved;
        return NULL;
    }
    log->cid = config->id;
    snprintf(log->target, sizeof(log->target), "%.*s%s", TL_SHOWN_TARGET, target,
             strlen(target) > TL_SHOWN_TARGET ? "..." : "");
    if (!plat_log_open(target, &log->file, &log->owns_file)) {
        tl_notice(config->id,
                  "cannot open the log " TL_LOG_VARIABLE "=%s (%s); logging nothing for it",
                  log->target, strerror(errno));
        delete log;
        free(target);
        errno = saved;
        return NULL;
    }
    free(target);
    if (config->type == COMM_TYPE_RTU)
        snprintf(log->link, sizeof(log->link), "rtu %.*s", (int)sizeof(config->device),
                 config->device);
    else
        snprintf(log->link, sizeof(log->link), "tcp %.*s:%u", (int)sizeof(config->ip), config->ip,
                 (unsigned)config->port);
    errno = saved;
    return log;
}

extern "C" void tl_close(tl_log *log)
{
    if (log == NULL)
        return;
    if (log->owns_file)
        plat_log_close(log->file);
    delete log;
}

extern "C" int64_t tl_stamp(void)
{
    // A steady clock does not jump when the system time is set, so a difference of two stamps
    // stays a true duration. The value alone has no calendar meaning.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

extern "C" void tl_transaction(tl_log *log, int unit, const _tl_request *request, int ok, int err,
                               int64_t since)
{
    if (log == NULL)
        return;
    const int saved = errno;
    // Decides on which side of the arrow the values go: the two read functions show them after
    // "ok", any other function shows them before the arrow as written.
    const int reads = request->function == MODBUS_FC_READ_COILS ||
                      request->function == MODBUS_FC_READ_HOLDING_REGISTERS;
    _tl_line line;
    tl_begin(&line, log);
    tl_append(&line, "unit=%d fc=%02d addr=%d qty=%d", unit, request->function, request->address,
              request->quantity);
    if (!reads)
        tl_values(&line, "write", request);
    tl_append(&line, " -> ");
    // A failed read prints no values, since its buffers were not filled by a complete reply; a
    // failed write has already shown what it tried to send.
    if (ok) {
        tl_append(&line, "ok");
        if (reads)
            tl_values(&line, "read", request);
    } else {
        tl_failure(&line, err);
    }
    tl_duration(&line, since);
    tl_finish(log, &line);
    errno = saved;
}

/* Durations are left out of the lines whose start is this. */
#define TL_UNTIMED (-1)

/* "EVENT -> ok[ DETAIL]" or "EVENT -> failed: REASON [ERRNO]", then its
   duration unless since is TL_UNTIMED. */
static void tl_outcome(tl_log *log, const char *event, const char *detail, int ok, int err,
                       int64_t since)
{
    if (log == NULL)
        return;
    const int saved = errno;
    _tl_line line;
    tl_begin(&line, log);
    tl_append(&line, "%s -> ", event);
    // detail is for success only and err for failure only, so a caller may pass a stale errno
    // along with ok set.
    if (ok)
        tl_append(&line, "ok%s", detail);
    else
        tl_failure(&line, err);
    if (since != TL_UNTIMED)
        tl_duration(&line, since);
    tl_finish(log, &line);
    errno = saved;
}

extern "C" void tl_open_result(tl_log *log, int ok, int err, int timeout_ms, int64_t since)
{
    char detail[32];
    // Even the longest int fits detail. As tl_outcome drops the detail on failure, a failed open
    // does not show its time-out.
    snprintf(detail, sizeof(detail), " timeout=%d ms", timeout_ms);
    tl_outcome(log, "open", detail, ok, err, since);
}

extern "C" void tl_set_slave(tl_log *log, int unit, int ok, int err)
{
    char event[32];
    snprintf(event, sizeof(event), "set-slave unit=%d", unit);
    tl_outcome(log, event, "", ok, err, TL_UNTIMED);
}

extern "C" void tl_drain(tl_log *log, long discarded, int64_t since)
{
    if (log == NULL)
        return;
    const int saved = errno;
    _tl_line line;
    tl_begin(&line, log);
    tl_append(&line, "drain -> discarded %ld bytes", discarded);
    tl_duration(&line, since);
    tl_finish(log, &line);
    errno = saved;
}

extern "C" void tl_reconnect(tl_log *log, int ok, int err, int64_t since)
{
    tl_outcome(log, "reconnect", "", ok, err, since);
}

extern "C" void tl_note(tl_log *log, const char *format, ...)
{
    if (log == NULL)
        return;
    const int saved = errno;
    _tl_line line;
    tl_begin(&line, log);
    va_list args;
    va_start(args, format);
    // The caller's text follows the usual line start and needs no newline of its own, as tl_finish
    // adds it. Text too long for the line is cut.
    tl_vappend(&line, format, args);
    va_end(args);
    tl_finish(log, &line);
    errno = saved;
}

/* ---- errno names ---- */

typedef struct _tl_errno_name {
    int err;
    const char *name;
} _tl_errno_name;

extern "C" const char *tl_reason_text(int err)
{
    // The platform's text comes first; NULL from it hands the value on to modbus_strerror.
    const char *text = plat_link_error_text(err);
    return text != NULL ? text : modbus_strerror(err);
}

/* clang-format off */
#define TL_ERRNO(name) {name, #name}
// The # operator takes the macro's name before expansion, so the log shows "ETIMEDOUT" and not its
// number. Values differ between platforms, which is why the table is built from the macros. Where
// two names share a value, the earlier entry is the one found.
static const _tl_errno_name m_tlErrnoNames[] = {
    TL_ERRNO(EMBXILFUN),    TL_ERRNO(EMBXILADD),     TL_ERRNO(EMBXILVAL),    TL_ERRNO(EMBXSFAIL),
    TL_ERRNO(EMBXACK),      TL_ERRNO(EMBXSBUSY),     TL_ERRNO(EMBXNACK),     TL_ERRNO(EMBXMEMPAR),
    {MODBUS_ENOBASE + MODBUS_EXCEPTION_NOT_DEFINED, "EMBXNOTDEF"},
    TL_ERRNO(EMBXGPATH),    TL_ERRNO(EMBXGTAR),      TL_ERRNO(EMBBADCRC),    TL_ERRNO(EMBBADDATA),
    TL_ERRNO(EMBBADEXC),    TL_ERRNO(EMBUNKEXC),     TL_ERRNO(EMBMDATA),     TL_ERRNO(EMBBADSLAVE),
    TL_ERRNO(ETIMEDOUT),    TL_ERRNO(ECONNREFUSED),  TL_ERRNO(ECONNRESET),   TL_ERRNO(ECONNABORTED),
    TL_ERRNO(EPIPE),        TL_ERRNO(ENOTCONN),      TL_ERRNO(EHOSTUNREACH), TL_ERRNO(ENETUNREACH),
    TL_ERRNO(EADDRNOTAVAIL), TL_ERRNO(ENOENT),       TL_ERRNO(ENXIO),        TL_ERRNO(ENODEV),
    TL_ERRNO(EACCES),       TL_ERRNO(EBUSY),         TL_ERRNO(EIO),          TL_ERRNO(EBADF),
    TL_ERRNO(EINVAL),       TL_ERRNO(EAGAIN),        TL_ERRNO(EINTR),        TL_ERRNO(ENOTTY),
    TL_ERRNO(EMFILE),       TL_ERRNO(ENOMEM),
};
#undef TL_ERRNO
/* clang-format on */

extern "C" const char *tl_errno_name(int err)
{
    for (size_t i = 0; i < sizeof(m_tlErrnoNames) / sizeof(m_tlErrnoNames[0]); i++) {
        // The name returned is a string constant that stays valid and must not be freed.
        if (m_tlErrnoNames[i].err == err)
            return m_tlErrnoNames[i].name;
    }
    return NULL;
}
