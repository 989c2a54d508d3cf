/* The check of a TCP record's ip field: IPv4 dotted decimal and nothing
   else, by the rule of inet_pton(AF_INET): four decimal numbers 0..255
   without leading zeros, three dots between them. libmodbus hands the field
   to inet_addr, which turns a host name, or a typing error such as
   "127.0.0.l", into 255.255.255.255 and reads "010" as octal; the open
   refuses such text before anything is created or connected. */
#ifndef TQ_IPV4_TEXT_H
#define TQ_IPV4_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the first size bytes of field hold a NUL-terminated IPv4 address
   in dotted decimal, else 0. */
int ipv4_dotted_decimal(const char *field, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TQ_IPV4_TEXT_H */
