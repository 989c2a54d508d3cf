/* Link recovery, part of the connection layer: one connection's link
   (its libmodbus context) connected, closed, and brought back in step after
   a failed transaction: drained of what an earlier reply may still bring,
   or connected again once lost. Every call but the first connect and the
   last disconnect runs under the connection's lock. */
#ifndef TQ_LINK_RECOVERY_H
#define TQ_LINK_RECOVERY_H

#include <stdint.h>

#include <modbus.h>

#include "transaction_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the link may still hold after the last transaction. */
enum {
    CL_LINK_IN_STEP = 0, /* nothing of an earlier reply is on its way */
    CL_LINK_DRAIN,       /* bytes of an earlier reply may still come */
    CL_LINK_LOST         /* the link is closed or broken: connect again */
};

typedef struct _cl_link {
    modbus_t *ctx;       /* created by the connection layer, kept for good */
    int32_t serial_baud; /* the rate a serial link runs at; 0 for TCP */
    int connected;       /* ctx holds an open link */
    int state;           /* CL_LINK_* */
    tl_log *log;         /* the connection's transaction log, or NULL */
} _cl_link;

/* Connect the link (TCP: to its address and port; RTU: its device opened
   and the line set up and checked): 1 on success, 0 with the reason in
   errno. */
int cl_link_connect(_cl_link *link);
/* Close the link if it is open; the context stays. */
void cl_link_disconnect(_cl_link *link);
/* Before a request: drain or connect again as the state says. 1 when the
   link may send, 0 when connecting again failed (the reason in errno; the
   state stays CL_LINK_LOST, for the next call to try again). */
int cl_link_ready(_cl_link *link);
/* After a failed exchange with libmodbus's reason err: what the link may
   hold now. */
void cl_link_failed(_cl_link *link, int err);

#ifdef __cplusplus
}
#endif

#endif /* TQ_LINK_RECOVERY_H */
