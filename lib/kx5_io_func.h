/* Element access: the controller's soft-element address map, the range
   checks and the frame that every exported bit and word call runs. */
#ifndef TQ_KX5_IO_FUNC_H
#define TQ_KX5_IO_FUNC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Area ids: 1..10 bit areas (coils), 101..108 word areas (registers). */
/* clang-format off */
enum {
    KX5_AREA_M_LOW = 1, KX5_AREA_M_HIGH, KX5_AREA_X, KX5_AREA_Y, KX5_AREA_S,
    KX5_AREA_T_BITS, KX5_AREA_C_BITS, KX5_AREA_F, KX5_AREA_B, KX5_AREA_L,

    KX5_AREA_D_LOW = 101, KX5_AREA_D_HIGH, KX5_AREA_R, KX5_AREA_VD, KX5_AREA_RD,
    KX5_AREA_T_WORDS, KX5_AREA_C16, KX5_AREA_C32
};
/* clang-format on */

/* One area of the address map. */
typedef struct _reg_area {
    uint16_t area_id;
    uint16_t first_addr; /* Modbus address of element 0 */
    uint16_t last_addr;  /* first_addr + size - 1 */
    uint16_t size;       /* number of coils or registers */
} _reg_area;

/* The row serving (area_id, start, count), or NULL when buffer is null,
   count is 0, the id is unknown or start + count exceeds the area. */
const _reg_area *kx5_check_reg_param(uint16_t area_id, uint16_t start, uint16_t count,
                                     const void *buffer);

#ifdef __cplusplus
}
#endif

#endif /* TQ_KX5_IO_FUNC_H */
