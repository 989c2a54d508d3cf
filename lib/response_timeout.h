/* The response time-out of a connection: how long libmodbus waits for a
   reply's first byte and for each further byte, and how long the drain
   after a failure waits for the link to fall quiet. */
#ifndef TQ_RESPONSE_TIMEOUT_H
#define TQ_RESPONSE_TIMEOUT_H

#include <modbus.h>

#include "TQ_PlcLink.h"
#include "transaction_log.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RT_TIMEOUT_VARIABLE TQ_ENV_TIMEOUT_MS
#define RT_DEFAULT_MS       TQ_TIMEOUT_MS_DEFAULT
#define RT_MIN_MS           TQ_TIMEOUT_MS_MIN
#define RT_MAX_MS           TQ_TIMEOUT_MS_MAX

/* The time-out TQ_PLCLINK_TIMEOUT_MS asks for: a whole number of
   milliseconds in RT_MIN_MS..RT_MAX_MS, else RT_DEFAULT_MS; a value not
   taken is written to log (may be NULL) and otherwise ignored. */
int rt_timeout_from_env(tl_log *log);

/* Set ctx's response and byte time-outs to ms. Before modbus_connect, it is
   also how long a TCP connect may take. */
void rt_apply(modbus_t *ctx, int ms);

/* ctx's response time-out in milliseconds. */
int rt_timeout_ms(modbus_t *ctx);

#ifdef __cplusplus
}
#endif

#endif /* TQ_RESPONSE_TIMEOUT_H */
