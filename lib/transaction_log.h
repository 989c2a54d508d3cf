/* The transaction log: when TQ_PLCLINK_LOG is set at open, one line per
   transaction and per event of that connection, on stderr or appended to a
   file. Each line is formatted whole and written with one write, so that
   lines of several threads and connections never mix. A write never waits:
   a line the target cannot take at once is dropped and counted, said once
   on stderr, and the count ends the next line written
   (" [N earlier lines not written]").
 *
 * A line: UTC time to the microsecond, the connection id, the link, then
 *   unit=U fc=FF addr=A qty=Q [write=V,...] -> ok [read=V,...] (T ms)
 *   unit=U fc=FF addr=A qty=Q [write=V,...] -> failed: REASON [ERRNO] (T ms)
 *   open -> ok timeout=MS ms (T ms)     open -> failed: REASON [ERRNO] (T ms)
 *   set-slave unit=U -> ok              set-slave unit=U -> failed: ...
 *   drain -> discarded N bytes (T ms)   reconnect -> ok (T ms) / failed: ...
 *   close
 * Values: the first eight, then "+N more". */
#ifndef TQ_TRANSACTION_LOG_H
#define TQ_TRANSACTION_LOG_H

#include <stdint.h>

#include "TQ_PlcLink.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TL_LOG_VARIABLE TQ_ENV_LOG

typedef struct _tl_log tl_log;

/* One Modbus request as the log shows it. bits (functions 01 and 15) or
   words (03 and 16) are the values read or written, quantity of them. */
typedef struct _tl_request {
    int function;
    int address;
    int quantity;
    const uint8_t *bits;
    const uint16_t *words;
} _tl_request;

/* The log of the connection config describes (its id set), or NULL when
   TQ_PLCLINK_LOG is not set or empty. A target that cannot be opened (a
   FIFO without a reader is not waited for) gives NULL too, after one line
   on stderr that says so. */
tl_log *tl_open(const _comm_config *config);
/* Close the log's file and free it. NULL is no log. */
void tl_close(tl_log *log);

/* A monotonic time stamp in microseconds, for the durations of the lines. */
int64_t tl_stamp(void);

/* The lines. Every one takes NULL as no log, and leaves errno as it was.
   err is the errno of a failure; since is the tl_stamp of its start. */
void tl_transaction(tl_log *log, int unit, const _tl_request *request, int ok, int err,
                    int64_t since);
void tl_open_result(tl_log *log, int ok, int err, int timeout_ms, int64_t since);
void tl_set_slave(tl_log *log, int unit, int ok, int err);
void tl_drain(tl_log *log, long discarded, int64_t since);
void tl_reconnect(tl_log *log, int ok, int err, int64_t since);
/* Any other event, as printf formats it. */
void tl_note(tl_log *log, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* The text of an errno value: modbus_strerror's, on Windows also for the
   link errors that the C run-time's strerror does not know. */
const char *tl_reason_text(int err);
/* The symbolic name of an errno value ("ETIMEDOUT", "EMBXILADD"), or NULL
   for one this library does not name. */
const char *tl_errno_name(int err);

#ifdef __cplusplus
}
#endif

#endif /* TQ_TRANSACTION_LOG_H */
