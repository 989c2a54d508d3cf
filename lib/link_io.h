/* Link input and output, part of the connection layer: what differs between
 * the systems in driving a link through libmodbus, one file per system
 * (link_io_posix.cpp, link_io_windows.cpp):
 *
 *   - the serial line: the name a device is opened under, the rates it can
 *     be set to, whether it runs at the rate asked for;
 *   - reading and discarding what a link brings within a wait;
 *   - the reason of a connect, read or write that libmodbus left without
 *     one. */
#ifndef TQ_LINK_IO_H
#define TQ_LINK_IO_H

#include <stddef.h>
#include <stdint.h>

#include <modbus.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The serial line ---- */

/* Whether a serial device name (a field of size bytes) still fits its field
   once in the form the system opens it under. */
int cl_io_serial_name_fits(const char *device, size_t size);
/* Rewrite a name that fits into that form, in place. */
void cl_io_serial_name(char *device, size_t size);
/* Whether a serial line can be set to baud. */
int cl_io_line_rate_known(int32_t baud);
/* Whether the connected serial link of ctx really runs at baud (a known
   rate); where the system does not tell, the rate table decides. */
int cl_io_line_runs_at(modbus_t *ctx, int32_t baud);

/* ---- Input and failures ---- */

/* Wait up to ms for input on the connected link of ctx and discard what
   has come: how many bytes were read (at least 1), 0 when the link stayed
   quiet, -1 when it is closed or broken. */
int cl_io_discard_input(modbus_t *ctx, int ms);
/* The errno of a failed modbus_connect, from the errno it left (0 for
   none): its own reason where that is one, else the system's. */
int cl_io_connect_failure_reason(int left);
/* The errno of a libmodbus exchange or receive that failed without setting
   one (errno cleared before it): the system's reason for a failed read or
   write of the link, EIO when it gives none. */
int cl_io_link_failure_reason(void);

#ifdef __cplusplus
}
#endif

#endif /* TQ_LINK_IO_H */
