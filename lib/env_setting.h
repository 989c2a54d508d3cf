/* Settings a user gives a program from outside, without rebuilding it: the
   environment variables the library reads when a connection is opened. */
#ifndef TQ_ENV_SETTING_H
#define TQ_ENV_SETTING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copy the value of the environment variable name into out (size bytes,
   NUL-terminated): 1 when it is set and not empty, 0 when it is not set, is
   empty or does not fit. Windows: read from the process environment itself, so that a
   value set by a caller with another C run-time is seen too. */
int env_setting_read(const char *name, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TQ_ENV_SETTING_H */
