/* The parity values as two Windows callers see them, one that includes the
   library's header before <windows.h> and one that includes it after. */
#ifndef TQ_INCLUDE_ORDER_H
#define TQ_INCLUDE_ORDER_H

#ifdef __cplusplus
extern "C" {
#endif

void parity_values_header_first(int values[3]);
void parity_values_windows_first(int values[3]);

#ifdef __cplusplus
}
#endif

#endif /* TQ_INCLUDE_ORDER_H */
