/* Link recovery: a connection's link connected and closed, and brought
   back in step after a failed transaction. */
#include "link_recovery.h"

#include <errno.h>

#include <chrono>

#include "comm_layer.h"
#include "link_io.h"

extern "C" int cl_link_connect(_cl_link *link)
{
    errno = 0;
    if (modbus_connect(link->ctx) != 0) {
        errno = cl_io_connect_failure_reason(errno);
        return 0;
    }
    link->connected = 1;
    /* A line that does not run at its rate is no link to the controller. */
    if (link->serial_baud != 0 && !cl_io_line_runs_at(link->ctx, link->serial_baud)) {
        cl_link_disconnect(link);
        errno = EINVAL;
        return 0;
    }
    return 1;
}

/* Only an open link is closed: libmodbus's Windows serial backend would
   close its handle a second time. */
extern "C" void cl_link_disconnect(_cl_link *link)
{
    if (link->connected)
        modbus_close(link->ctx);
    link->connected = 0;
}

/* ---- Getting a link back in step after a failed transaction ----
 *
 * A failed transaction can leave a reply on its way: one that came too late
 * for its request, the rest of a reply cut short, or the request's own reply
 * behind another transaction's. A serial reply carries no transaction id and
 * libmodbus checks only its function and length, so the next request would
 * take such a reply for its own. Before the next request the link is
 * therefore drained: whatever it brings is read and discarded until it has
 * been quiet, for one response time-out at most. A link that stays silent
 * costs that whole time-out, paid only after a failure.
 *
 * A link the controller or the cable closed (a system error rather than a
 * time-out or a bad reply) is connected again by the next call before it
 * sends, in the same context: the connection keeps its id, its unit id and
 * its lock. A connect that fails is tried again by the call after. */

/* Once something has come, the link counts as quiet after this long
   without another byte. */
#define CL_DRAIN_QUIET_MS 50

typedef std::chrono::steady_clock cl_clock;

/* What a failed exchange with libmodbus's reason err leaves on the link. */
static int cl_state_after_failure(int err)
{
    /* An exception answer is a whole, well-formed reply; a count above one
       request was refused before anything was sent. */
    if ((err >= EMBXILFUN && err <= EMBXGTAR) || err == CL_ERRNO_REQUEST_TOO_LONG)
        return CL_LINK_IN_STEP;
    /* No answer yet, or a reply libmodbus could not take. */
    if (err == ETIMEDOUT || err >= MODBUS_ENOBASE)
        return CL_LINK_DRAIN;
    /* A system error: the link itself is closed or broken. */
    return CL_LINK_LOST;
}

extern "C" void cl_link_failed(_cl_link *link, int err)
{
    link->state = cl_state_after_failure(err);
}

/* Reads and discards until the link has been quiet, within one response
   time-out: 0, or -1 when the link turned out closed or broken. The log
   says how many bytes were discarded. */
static int cl_drain_link(modbus_t *ctx, tl_log *log)
{
    const int64_t since = tl_stamp();
    uint32_t sec = 0, usec = 0;
    modbus_get_response_timeout(ctx, &sec, &usec);
    const cl_clock::time_point deadline =
        cl_clock::now() + std::chrono::seconds(sec) + std::chrono::microseconds(usec);
    int received = 0, result = 0;
    long discarded = 0;

    for (;;) {
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - cl_clock::now())
                .count();
        if (left <= 0)
            break;
        int wait = (received && left > CL_DRAIN_QUIET_MS) ? CL_DRAIN_QUIET_MS : (int)left;
        int rc = cl_io_discard_input(ctx, wait);
        if (rc < 0) {
            result = -1;
            break;
        }
        if (rc == 0 && received)
            break;
        received |= rc > 0;
        discarded += rc;
    }
    tl_drain(log, discarded, since);
    return result;
}

extern "C" int cl_link_ready(_cl_link *link)
{
    if (link->state == CL_LINK_DRAIN)
        link->state = cl_drain_link(link->ctx, link->log) < 0 ? CL_LINK_LOST : CL_LINK_IN_STEP;
    if (link->state == CL_LINK_LOST) {
        const int64_t since = tl_stamp();
        cl_link_disconnect(link);
        const int connected = cl_link_connect(link);
        tl_reconnect(link->log, connected, errno, since);
        if (!connected)
            return 0;
        link->state = CL_LINK_IN_STEP;
    }
    return 1;
}
