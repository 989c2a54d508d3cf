/* Element access: the rows of the header's area tables as the library reads
   them, the range check, and the frame that every exported bit and word
   call runs. */
#ifndef TQ_KX5_IO_FUNC_H
#define TQ_KX5_IO_FUNC_H

#include <stddef.h>
#include <stdint.h>

/* One row of TQ_BIT_AREAS or TQ_WORD_AREAS: elements first..last of an
   area, element first at Modbus address address, width coils or registers
   each. */
typedef struct _kx5_area_row {
    const char *area;
    uint32_t first, last;
    uint32_t address;
    uint32_t width;
    int writable;
} _kx5_area_row;

/* The rows of one area, adjacent in their table (two for M and D). */
typedef struct _kx5_area {
    const _kx5_area_row *rows;
    size_t count; /* 0: the table has no such area */
} _kx5_area;

/* The row of area that serves count elements from start, or NULL when
   count is 0 or the elements do not all lie in one row. */
const _kx5_area_row *kx5_row_for(_kx5_area area, uint16_t start, uint16_t count);

#endif /* TQ_KX5_IO_FUNC_H */
