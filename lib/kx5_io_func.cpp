/* Element access: every exported bit and word call is one instance of the
   element-call frame, naming its area and its libmodbus function. */
#include "kx5_io_func.h"

#include "TQ_PlcLink.h"
#include "comm_layer.h"

/* clang-format off */
/* Bit areas, served as coils; the row of id k stands at k - 1. */
static const _reg_area g_kx5_reg_bit_table[] = {
    {KX5_AREA_M_LOW,  0,     7679,  7680},
    {KX5_AREA_M_HIGH, 8000,  8511,  512},
    {KX5_AREA_X,      10000, 11023, 1024},
    {KX5_AREA_Y,      12000, 13023, 1024},
    {KX5_AREA_S,      14000, 18095, 4096},
    {KX5_AREA_T_BITS, 19000, 19511, 512},
    {KX5_AREA_C_BITS, 20000, 20255, 256},
    {KX5_AREA_F,      21000, 28999, 8000},
    {KX5_AREA_B,      32768, 49151, 16384},
    {KX5_AREA_L,      49152, 65535, 16384},
};

/* Word areas, served as holding registers; the row of id k stands at k - 101. */
static const _reg_area g_kx5_reg_word_table[] = {
    {KX5_AREA_D_LOW,   0,     7999,  8000},
    {KX5_AREA_D_HIGH,  8000,  8511,  512},
    {KX5_AREA_R,       10000, 26383, 16384},
    {KX5_AREA_VD,      27000, 43383, 16384},
    {KX5_AREA_RD,      44000, 60383, 16384},
    {KX5_AREA_T_WORDS, 61000, 61511, 512},
    {KX5_AREA_C16,     62000, 62199, 200},
    {KX5_AREA_C32,     62200, 62311, 112},
};
/* clang-format on */

static_assert(sizeof(g_kx5_reg_bit_table) / sizeof(_reg_area) == KX5_AREA_L - KX5_AREA_M_LOW + 1,
              "one bit row per bit area id");
static_assert(sizeof(g_kx5_reg_word_table) / sizeof(_reg_area) == KX5_AREA_C32 - KX5_AREA_D_LOW + 1,
              "one word row per word area id");

/* M and D are each served by a lower and an upper row; one request never
   spans both. Elements keep their own numbers as addresses in both rows. */
typedef struct _split_area {
    uint16_t lower_id;
    uint32_t lower_limit; /* start + count may reach this in the lower row */
    uint16_t upper_id;
    uint32_t upper_first; /* first element of the upper row */
    uint32_t upper_end;   /* start + count may reach this in the upper row */
} _split_area;

static const _split_area m_kx5SplitM = {KX5_AREA_M_LOW, 7680, KX5_AREA_M_HIGH, 8000, 8512};
static const _split_area m_kx5SplitD = {KX5_AREA_D_LOW, 8000, KX5_AREA_D_HIGH, 8000, 8512};

/* C32 elements C200..C255 take two registers each. */
#define KX5_C32_FIRST_ELEMENT 200u
#define KX5_C32_WORDS         2u

extern "C" const _reg_area *kx5_check_reg_param(uint16_t area_id, uint16_t start, uint16_t count,
                                                const void *buffer)
{
    const _reg_area *row;

    if (buffer == NULL || count == 0)
        return NULL;
    if (area_id >= KX5_AREA_M_LOW && area_id <= KX5_AREA_L)
        row = &g_kx5_reg_bit_table[area_id - KX5_AREA_M_LOW];
    else if (area_id >= KX5_AREA_D_LOW && area_id <= KX5_AREA_C32)
        row = &g_kx5_reg_word_table[area_id - KX5_AREA_D_LOW];
    else
        return NULL;
    if ((uint32_t)start + count > row->size)
        return NULL;
    return row;
}

/* Chooses the row of a split area: its id and the offset within it, or 0
   when the range crosses from one row into the other, starts between them
   or ends past the upper row. */
static int kx5_route_split(const _split_area *area, uint16_t start, uint16_t count,
                           uint16_t *area_id, uint16_t *offset)
{
    uint32_t sum = (uint32_t)start + count;

    if (sum <= area->lower_limit) {
        *area_id = area->lower_id;
        *offset = start;
        return 1;
    }
    if (start < area->upper_first || sum > area->upper_end)
        return 0;
    *area_id = area->upper_id;
    *offset = (uint16_t)(start - area->upper_first);
    return 1;
}

template <typename Buffer>
using kx5_modbus_call = int (*)(modbus_t *ctx, int addr, int nb, Buffer *buffer);

/* One element request as the connection layer runs it. */
template <typename Buffer>
struct kx5_request {
    int address;
    int count;
    Buffer *buffer;
    kx5_modbus_call<Buffer> call;
};

template <typename Buffer>
static int kx5_exchange(modbus_t *ctx, void *request)
{
    const kx5_request<Buffer> *r = (const kx5_request<Buffer> *)request;
    return r->call(ctx, r->address, r->count, r->buffer);
}

/* The request as the transaction log shows it: its function follows from
   the buffer, as each element call reads or writes bits or words. */
static _tl_request kx5_shown(uint32_t address, uint32_t count, uint8_t *bits)
{
    return {MODBUS_FC_READ_COILS, (int)address, (int)count, bits, NULL};
}
static _tl_request kx5_shown(uint32_t address, uint32_t count, const uint8_t *bits)
{
    return {MODBUS_FC_WRITE_MULTIPLE_COILS, (int)address, (int)count, bits, NULL};
}
static _tl_request kx5_shown(uint32_t address, uint32_t count, uint16_t *words)
{
    return {MODBUS_FC_READ_HOLDING_REGISTERS, (int)address, (int)count, NULL, words};
}
static _tl_request kx5_shown(uint32_t address, uint32_t count, const uint16_t *words)
{
    return {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, (int)address, (int)count, NULL, words};
}

/* The steps shared by every element call once its range has passed: one
   transaction on the connection. */
template <typename Buffer>
static int kx5_transact(int cid, uint32_t address, uint32_t count, Buffer *buffer,
                        kx5_modbus_call<Buffer> call)
{
    kx5_request<Buffer> request = {(int)address, (int)count, buffer, call};
    const _tl_request shown = kx5_shown(address, count, buffer);
    return CL_Transact(cid, kx5_exchange<Buffer>, &request, &shown);
}

/* The element-call frame: route M and D, check the range against the area,
   then transact at first_addr + offset. */
template <typename Buffer>
static int kx5_element_call(uint16_t area_id, int cid, uint16_t start, uint16_t count,
                            Buffer *buffer, kx5_modbus_call<Buffer> call)
{
    uint16_t offset = start;

    if (area_id == KX5_AREA_M_LOW &&
        !kx5_route_split(&m_kx5SplitM, start, count, &area_id, &offset))
        return RC_ERR_PARAM;
    if (area_id == KX5_AREA_D_LOW &&
        !kx5_route_split(&m_kx5SplitD, start, count, &area_id, &offset))
        return RC_ERR_PARAM;

    const _reg_area *row = kx5_check_reg_param(area_id, offset, count, buffer);
    if (row == NULL)
        return RC_ERR_PARAM;
    return kx5_transact(cid, (uint32_t)row->first_addr + offset, count, buffer, call);
}

/* ---- Bit elements: coils, read with function 01, written with 15 ---- */
/* clang-format off */

extern "C" TQ_API int TQ_ReadBits_X(int cid, uint16_t start, uint16_t count, uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_X, cid, start, count, buffer, modbus_read_bits); }
extern "C" TQ_API int TQ_ReadBits_Y(int cid, uint16_t start, uint16_t count, uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_Y, cid, start, count, buffer, modbus_read_bits); }
extern "C" TQ_API int TQ_ReadBits_M(int cid, uint16_t start, uint16_t count, uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_M_LOW, cid, start, count, buffer, modbus_read_bits); }
extern "C" TQ_API int TQ_ReadBits_S(int cid, uint16_t start, uint16_t count, uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_S, cid, start, count, buffer, modbus_read_bits); }
extern "C" TQ_API int TQ_ReadBits_T(int cid, uint16_t start, uint16_t count, uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_T_BITS, cid, start, count, buffer, modbus_read_bits); }
extern "C" TQ_API int TQ_ReadBits_C(int cid, uint16_t start, uint16_t count, uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_C_BITS, cid, start, count, buffer, modbus_read_bits); }
extern "C" TQ_API int TQ_ReadBits_F(int cid, uint16_t start, uint16_t count, uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_F, cid, start, count, buffer, modbus_read_bits); }
extern "C" TQ_API int TQ_ReadBits_B(int cid, uint16_t start, uint16_t count, uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_B, cid, start, count, buffer, modbus_read_bits); }
extern "C" TQ_API int TQ_ReadBits_L(int cid, uint16_t start, uint16_t count, uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_L, cid, start, count, buffer, modbus_read_bits); }

extern "C" TQ_API int TQ_WriteBits_Y(int cid, uint16_t start, uint16_t count, const uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_Y, cid, start, count, buffer, modbus_write_bits); }
extern "C" TQ_API int TQ_WriteBits_M(int cid, uint16_t start, uint16_t count, const uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_M_LOW, cid, start, count, buffer, modbus_write_bits); }
extern "C" TQ_API int TQ_WriteBits_S(int cid, uint16_t start, uint16_t count, const uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_S, cid, start, count, buffer, modbus_write_bits); }
extern "C" TQ_API int TQ_WriteBits_F(int cid, uint16_t start, uint16_t count, const uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_F, cid, start, count, buffer, modbus_write_bits); }
extern "C" TQ_API int TQ_WriteBits_B(int cid, uint16_t start, uint16_t count, const uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_B, cid, start, count, buffer, modbus_write_bits); }
extern "C" TQ_API int TQ_WriteBits_L(int cid, uint16_t start, uint16_t count, const uint8_t *buffer)
{ return kx5_element_call(KX5_AREA_L, cid, start, count, buffer, modbus_write_bits); }

/* ---- Word elements: holding registers, read with 03, written with 16 ---- */

extern "C" TQ_API int TQ_ReadWord_D(int cid, uint16_t start, uint16_t count, uint16_t *buffer)
{ return kx5_element_call(KX5_AREA_D_LOW, cid, start, count, buffer, modbus_read_registers); }
extern "C" TQ_API int TQ_ReadWord_R(int cid, uint16_t start, uint16_t count, uint16_t *buffer)
{ return kx5_element_call(KX5_AREA_R, cid, start, count, buffer, modbus_read_registers); }
extern "C" TQ_API int TQ_ReadWord_VD(int cid, uint16_t start, uint16_t count, uint16_t *buffer)
{ return kx5_element_call(KX5_AREA_VD, cid, start, count, buffer, modbus_read_registers); }
extern "C" TQ_API int TQ_ReadWord_RD(int cid, uint16_t start, uint16_t count, uint16_t *buffer)
{ return kx5_element_call(KX5_AREA_RD, cid, start, count, buffer, modbus_read_registers); }
extern "C" TQ_API int TQ_ReadWord_T(int cid, uint16_t start, uint16_t count, uint16_t *buffer)
{ return kx5_element_call(KX5_AREA_T_WORDS, cid, start, count, buffer, modbus_read_registers); }
extern "C" TQ_API int TQ_ReadWord_C16(int cid, uint16_t start, uint16_t count, uint16_t *buffer)
{ return kx5_element_call(KX5_AREA_C16, cid, start, count, buffer, modbus_read_registers); }

extern "C" TQ_API int TQ_WriteWord_D(int cid, uint16_t start, uint16_t count, const uint16_t *buffer)
{ return kx5_element_call(KX5_AREA_D_LOW, cid, start, count, buffer, modbus_write_registers); }
extern "C" TQ_API int TQ_WriteWord_R(int cid, uint16_t start, uint16_t count, const uint16_t *buffer)
{ return kx5_element_call(KX5_AREA_R, cid, start, count, buffer, modbus_write_registers); }
extern "C" TQ_API int TQ_WriteWord_VD(int cid, uint16_t start, uint16_t count, const uint16_t *buffer)
{ return kx5_element_call(KX5_AREA_VD, cid, start, count, buffer, modbus_write_registers); }
extern "C" TQ_API int TQ_WriteWord_RD(int cid, uint16_t start, uint16_t count, const uint16_t *buffer)
{ return kx5_element_call(KX5_AREA_RD, cid, start, count, buffer, modbus_write_registers); }

/* clang-format on */

/* C32 counts elements of two registers: C(start + k) is words 2k (low half)
   and 2k + 1 (high half) of the buffer. */
extern "C" TQ_API int TQ_ReadWord_C32(int cid, uint16_t start, uint16_t count, uint16_t *buffer)
{
    if (buffer == NULL || count == 0 || start < KX5_C32_FIRST_ELEMENT)
        return RC_ERR_PARAM;
    uint32_t offset = KX5_C32_WORDS * (start - KX5_C32_FIRST_ELEMENT);
    uint32_t words = KX5_C32_WORDS * count;
    const _reg_area *row = &g_kx5_reg_word_table[KX5_AREA_C32 - KX5_AREA_D_LOW];
    if (offset + words > row->size)
        return RC_ERR_PARAM;
    return kx5_transact(cid, row->first_addr + offset, words, buffer, modbus_read_registers);
}
