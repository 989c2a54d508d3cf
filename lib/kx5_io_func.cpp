/* Element access: every exported bit and word call is one instance of the
   element-call frame, naming its area in the header's tables and its
   libmodbus function. */
#include "kx5_io_func.h"

#include <errno.h>

#include "TQ_PlcLink.h"
#include "comm_layer.h"

/* The header's area tables, row for row. */
#define KX5_ROW(AREA, FIRST, LAST, ADDRESS, WRITABLE, WIDTH)                                       \
  {#AREA, FIRST, LAST, ADDRESS, WIDTH, WRITABLE},
static constexpr _kx5_area_row kx5_bit_rows[] = {TQ_BIT_AREAS(KX5_ROW)};
static constexpr _kx5_area_row kx5_word_rows[] = {TQ_WORD_AREAS(KX5_ROW)};
#undef KX5_ROW

static constexpr bool kx5_same_name(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b)
        a++, b++;
    return *a == *b;
}

/* The rows of the area called name in rows; none when it has no such area.
   Evaluated when the library is compiled. */
template <size_t N>
static constexpr _kx5_area kx5_find_area(const _kx5_area_row (&rows)[N], const char *name)
{
    size_t first = 0;
    while (first < N && !kx5_same_name(rows[first].area, name))
        first++;
    size_t end = first;
    while (end < N && kx5_same_name(rows[end].area, name))
        end++;
    return {rows + first, end - first};
}

const _kx5_area_row *kx5_row_for(_kx5_area area, uint16_t start, uint16_t count)
{
    if (count == 0)
        return NULL;
    for (size_t i = 0; i < area.count; i++) {
        const _kx5_area_row *row = &area.rows[i];
        if (start >= row->first && start <= row->last)
            return (uint32_t)start + count - 1 <= row->last ? row : NULL;
    }
    return NULL;
}

template <typename Buffer>
using kx5_modbus_call = int (*)(modbus_t *ctx, int addr, int nb, Buffer *buffer);

/* One element request as the connection layer runs it. */
template <typename Buffer>
struct kx5_request {
    int address;
    int count;
    int most; /* coils or registers one request of this function carries */
    Buffer *buffer;
    kx5_modbus_call<Buffer> call;
};

/* A request above what one carries is refused here, once the connection's
   own checks have passed and before libmodbus would see it: nothing is
   sent, and the reason is the library's own, whatever libmodbus would
   answer. */
template <typename Buffer>
static int kx5_exchange(modbus_t *ctx, void *request)
{
    const kx5_request<Buffer> *r = (const kx5_request<Buffer> *)request;
    if (r->count > r->most) {
        errno = CL_ERRNO_REQUEST_TOO_LONG;
        return -1;
    }
    return r->call(ctx, r->address, r->count, r->buffer);
}

/* Per buffer type, as each element call reads or writes bits or words: the
   function the transaction log shows and what one request carries. */
struct kx5_function {
    int code;
    int most;
};
static kx5_function kx5_function_of(uint8_t *)
{
    return {MODBUS_FC_READ_COILS, TQ_MAX_READ_BITS};
}
static kx5_function kx5_function_of(const uint8_t *)
{
    return {MODBUS_FC_WRITE_MULTIPLE_COILS, TQ_MAX_WRITE_BITS};
}
static kx5_function kx5_function_of(uint16_t *)
{
    return {MODBUS_FC_READ_HOLDING_REGISTERS, TQ_MAX_READ_WORDS};
}
static kx5_function kx5_function_of(const uint16_t *)
{
    return {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, TQ_MAX_WRITE_WORDS};
}

static _tl_request kx5_shown(int code, uint32_t address, uint32_t count, const uint8_t *bits)
{
    return {code, (int)address, (int)count, bits, NULL};
}
static _tl_request kx5_shown(int code, uint32_t address, uint32_t count, const uint16_t *words)
{
    return {code, (int)address, (int)count, NULL, words};
}

/* The element-call frame: the row that holds the range, then one
   transaction at the row's address, width coils or registers per element. */
template <typename Buffer>
static int kx5_element_call(_kx5_area area, int cid, uint16_t start, uint16_t count, Buffer *buffer,
                            kx5_modbus_call<Buffer> call)
{
    const _kx5_area_row *row = kx5_row_for(area, start, count);
    if (buffer == NULL || row == NULL)
        return RC_ERR_PARAM;
    const uint32_t address = row->address + (start - row->first) * row->width;
    const uint32_t quantity = (uint32_t)count * row->width;
    const kx5_function function = kx5_function_of(buffer);
    kx5_request<Buffer> request = {(int)address, (int)quantity, function.most, buffer, call};
    const _tl_request shown = kx5_shown(function.code, address, quantity, buffer);
    return CL_Transact(cid, kx5_exchange<Buffer>, &request, &shown);
}

/* One exported element call: its area's rows are looked up in the header's
   table when the library is compiled, so that an area the table lacks, or a
   write call on a read-only area, does not compile. */
#define KX5_ELEMENT_CALL(CALL, ROWS, AREA, BUFFER, WRITES, FUNCTION)                               \
  extern "C" TQ_API int CALL##AREA(int cid, uint16_t start, uint16_t count, BUFFER *buffer)        \
  {                                                                                                \
    static constexpr _kx5_area area = kx5_find_area(ROWS, #AREA);                                  \
    static_assert(area.count > 0, "TQ_PlcLink.h has no area " #AREA);                              \
    static_assert(!(WRITES) || area.rows[0].writable, #AREA " is read only");                      \
    return kx5_element_call(area, cid, start, count, buffer, FUNCTION);                            \
  }

/* Bit elements: coils, read with function 01, written with 15. */
#define KX5_READ_BITS(AREA)                                                                        \
  KX5_ELEMENT_CALL(TQ_ReadBits_, kx5_bit_rows, AREA, uint8_t, 0, modbus_read_bits)
#define KX5_WRITE_BITS(AREA)                                                                       \
  KX5_ELEMENT_CALL(TQ_WriteBits_, kx5_bit_rows, AREA, const uint8_t, 1, modbus_write_bits)
/* Word elements: holding registers, read with 03, written with 16. */
#define KX5_READ_WORDS(AREA)                                                                       \
  KX5_ELEMENT_CALL(TQ_ReadWord_, kx5_word_rows, AREA, uint16_t, 0, modbus_read_registers)
#define KX5_WRITE_WORDS(AREA)                                                                      \
  KX5_ELEMENT_CALL(TQ_WriteWord_, kx5_word_rows, AREA, const uint16_t, 1, modbus_write_registers)

/* clang-format off */
KX5_READ_BITS(X)  KX5_READ_BITS(Y)  KX5_READ_BITS(M)  KX5_READ_BITS(S)  KX5_READ_BITS(T)
KX5_READ_BITS(C)  KX5_READ_BITS(F)  KX5_READ_BITS(B)  KX5_READ_BITS(L)
KX5_WRITE_BITS(Y) KX5_WRITE_BITS(M) KX5_WRITE_BITS(S) KX5_WRITE_BITS(F) KX5_WRITE_BITS(B)
KX5_WRITE_BITS(L)

KX5_READ_WORDS(D) KX5_READ_WORDS(R) KX5_READ_WORDS(VD) KX5_READ_WORDS(RD) KX5_READ_WORDS(T)
KX5_READ_WORDS(C16) KX5_READ_WORDS(C32)
KX5_WRITE_WORDS(D) KX5_WRITE_WORDS(R) KX5_WRITE_WORDS(VD) KX5_WRITE_WORDS(RD)
    /* clang-format on */
