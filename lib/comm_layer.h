/* Connection layer: the registry of open links by connection id, and the
   transaction step every element call runs on a link: one lookup, the
   connection's lock, the link brought back in step (reconnected, drained),
   one Modbus exchange, and what its failure leaves for the next call. */
#ifndef TQ_COMM_LAYER_H
#define TQ_COMM_LAYER_H

#include <modbus.h>

#include "TQ_PlcLink.h"
#include "transaction_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether a record may be opened (link type and its fields). */
int cl_check_comm_config(_comm_config config);

/* One Modbus exchange on a connected context: libmodbus's result (> 0 on
   success, -1 on failure with errno set, or left as it was when a read or
   write of a Windows serial port failed). It may run on another thread of
   the caller's, the one holding the connection's lock at the time, and
   leaves what it reads in request. */
typedef int (*cl_exchange)(modbus_t *ctx, void *request);

/* The errno of an exchange that refuses its request before sending it, as
   more than one request carries: the library's own reason, the one the
   header documents, set by the element frame rather than taken from
   libmodbus. The link stays in step after it. */
#define CL_ERRNO_REQUEST_TOO_LONG EMBMDATA

/*
 * Run one exchange on connection cid under its lock. Checks, in order: no
 * connection open -> RC_ERR_NO_COMM; no connection with this id ->
 * RC_ERR_CID; a serial link without a unit id -> RC_ERR_PARAM (nothing
 * sent, errno EINVAL). Then, under the lock: a lost link is connected again
 * (failing: RC_ERR_COMM_IO with the reason in errno, nothing sent), a link
 * that may still bring an earlier reply is drained, pending input is
 * flushed, on a serial link the line is left silent for the framing's 3.5
 * character times (1.75 ms above 19200 baud) after the previous
 * transaction's end, and the exchange runs: RC_OK, or RC_ERR_COMM_IO with
 * libmodbus's reason in errno. When the connection has its transaction log on, the
 * exchange is logged as shown describes it, with its outcome. Exchanges on
 * one connection run in the order their calls came.
 */
int CL_Transact(int cid, cl_exchange exchange, void *request, const _tl_request *shown);

#ifdef __cplusplus
}
#endif

#endif /* TQ_COMM_LAYER_H */
