/* Connection layer: the registry of open links by connection id, and the
   lookups by which the element calls find a link's context and lock. */
#ifndef TQ_COMM_LAYER_H
#define TQ_COMM_LAYER_H

#include <modbus.h>

#include "TQ_PlcLink.h"
#include "AppIntf/src/platform.h"
#include "transaction_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One open connection, owned by the registry. */
typedef struct _comm_device {
    _comm_config config;       /* copy of the caller's record, id = CID */
    plat_mutex_t lock;         /* one Modbus transaction at a time */
    modbus_t *ctx;             /* never null while registered */
    int drain;                 /* the link may still bring bytes of an earlier
                                   reply; read and written under lock only */
    tl_log *log;               /* NULL unless TQ_PLCLINK_LOG was set at open */
    struct _comm_device *next; /* registry order: oldest first */
} _comm_device;

/* Whether a record may be opened (link type and its fields). */
int cl_check_comm_config(_comm_config config);
/* Create and connect the record's context: 1 on success, 0 on failure. */
int cl_comm_open(_comm_device *device);
/* Close and free the record's context; always 1. */
int cl_comm_close(_comm_device *device);
/* The registered record with this id, or NULL. */
_comm_device *cl_comm_get_device(int cid);

/* RC_ERR_NO_COMM, RC_ERR_PARAM (out null), RC_ERR_CID or RC_OK with the
   connection's context stored through out. */
int CL_GetMbtFromCID(int cid, modbus_t **out);
/* The connection's lock, or NULL when no connection has this id. */
plat_mutex_t *CL_GetCriticalSectionFromCID(int cid);
/* The connection's drain flag (see _comm_device), or NULL when no connection
   has this id. Only the holder of the connection's lock may use it. */
int *CL_GetDrainFlagFromCID(int cid);
/* The connection's transaction log, or NULL when it has none or no
   connection has this id. */
tl_log *CL_GetLogFromCID(int cid);
/* As CL_GetMbtFromCID, storing a copy of the connection's record. */
int CL_GetConfigFromCID(int cid, _comm_config *out);

#ifdef __cplusplus
}
#endif

#endif /* TQ_COMM_LAYER_H */
