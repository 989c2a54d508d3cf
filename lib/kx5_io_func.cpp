/* Element access: every exported bit and word call is one instance of the
   element-call frame, naming its area and its libmodbus function. */
#include "kx5_io_func.h"

#include <errno.h>

#include <chrono>

#if !defined(_WIN32)
#  include <poll.h>
#  include <unistd.h>
#endif

#include "TQ_PlcLink.h"
#include "comm_layer.h"
#include "transaction_log.h"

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

extern "C" int kx5_check_cid(int cid, modbus_t **out)
{
    if (out == NULL)
        return RC_ERR_PARAM;
    return CL_GetMbtFromCID(cid, out);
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

/* ---- Getting a link back in step after a failed transaction ----
 *
 * A failed transaction can leave a reply on its way: one that came too late
 * for its request, the rest of a reply cut short, or the request's own reply
 * behind another transaction's. A serial reply carries no transaction id and
 * libmodbus checks only its function and length, so the next request would
 * take such a reply for its own. Before the next request the link is
 * therefore drained: whatever it brings is read and discarded until it has
 * been quiet, for one response time-out at most. A link that stays silent
 * costs that whole time-out, paid only after a failure. */

/* Once something has come, the link counts as quiet after this long
   without another byte. */
#define KX5_DRAIN_QUIET_MS 50

typedef std::chrono::steady_clock kx5_clock;

/* Whether a failed call may have left bytes of a reply to come: not when
   the controller answered with an exception (a whole reply, in step), nor
   when libmodbus refused the request before sending it. */
static int kx5_failure_leaves_bytes(int err)
{
    if (err >= EMBXILFUN && err <= EMBXGTAR)
        return 0;
    return err != EMBMDATA;
}

#if !defined(_WIN32)
/* Waits up to ms for input and discards what has come: the number of bytes
   read, 0 when the link stayed quiet, -1 when it is closed or broken. */
static int kx5_discard_input(modbus_t *ctx, int ms)
{
    struct pollfd link = {modbus_get_socket(ctx), POLLIN, 0};
    int ready = poll(&link, 1, ms);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    uint8_t discarded[MODBUS_TCP_MAX_ADU_LENGTH];
    ssize_t n = read(link.fd, discarded, sizeof(discarded));
    return n > 0 ? (int)n : -1;
}
#else
/* Windows: libmodbus hides the serial handle, so whole messages are
   received within ms through libmodbus itself and discarded. */
static int kx5_discard_input(modbus_t *ctx, int ms)
{
    uint32_t sec = 0, usec = 0;
    uint8_t discarded[MODBUS_TCP_MAX_ADU_LENGTH];

    modbus_get_response_timeout(ctx, &sec, &usec);
    modbus_set_response_timeout(ctx, (uint32_t)(ms / 1000), (uint32_t)(ms % 1000) * 1000u);
    int rc = modbus_receive_confirmation(ctx, discarded);
    int received = rc > 0 ? rc : (rc == 0 || errno != ETIMEDOUT);
    modbus_set_response_timeout(ctx, sec, usec);
    return received;
}
#endif

static void kx5_drain_link(modbus_t *ctx, tl_log *log)
{
    const int64_t since = tl_stamp();
    uint32_t sec = 0, usec = 0;
    modbus_get_response_timeout(ctx, &sec, &usec);
    const kx5_clock::time_point deadline =
        kx5_clock::now() + std::chrono::seconds(sec) + std::chrono::microseconds(usec);
    int received = 0;
    long discarded = 0;

    for (;;) {
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - kx5_clock::now())
                .count();
        if (left <= 0)
            break;
        int wait = (received && left > KX5_DRAIN_QUIET_MS) ? KX5_DRAIN_QUIET_MS : (int)left;
        int rc = kx5_discard_input(ctx, wait);
        if (rc < 0 || (rc == 0 && received))
            break;
        received |= rc > 0;
        discarded += rc;
    }
    tl_drain(log, discarded, since);
}

/* The request as the log shows it: its function follows from the buffer,
   as each element call reads or writes bits or words. */
static _tl_request kx5_logged(uint32_t address, uint32_t count, uint8_t *bits)
{
    return {MODBUS_FC_READ_COILS, (int)address, (int)count, bits, NULL};
}
static _tl_request kx5_logged(uint32_t address, uint32_t count, const uint8_t *bits)
{
    return {MODBUS_FC_WRITE_MULTIPLE_COILS, (int)address, (int)count, bits, NULL};
}
static _tl_request kx5_logged(uint32_t address, uint32_t count, uint16_t *words)
{
    return {MODBUS_FC_READ_HOLDING_REGISTERS, (int)address, (int)count, NULL, words};
}
static _tl_request kx5_logged(uint32_t address, uint32_t count, const uint16_t *words)
{
    return {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, (int)address, (int)count, NULL, words};
}

template <typename Buffer>
using kx5_modbus_call = int (*)(modbus_t *ctx, int addr, int nb, Buffer *buffer);

/* Steps shared by every element call once its range has passed: find the
   connection, then run exactly one libmodbus transaction under its lock. */
template <typename Buffer>
static int kx5_transact(int cid, uint32_t address, uint32_t count, Buffer *buffer,
                        kx5_modbus_call<Buffer> call)
{
    modbus_t *ctx = NULL;
    int rc = kx5_check_cid(cid, &ctx);
    if (rc != RC_OK)
        return rc;
    if (ctx == NULL)
        return RC_ERR_CID;
    plat_mutex_t *lock = CL_GetCriticalSectionFromCID(cid);
    if (lock == NULL)
        return RC_ERR_CID;
    int *drain = CL_GetDrainFlagFromCID(cid);
    if (drain == NULL)
        return RC_ERR_CID;

    tl_log *log = tl_any_open() ? CL_GetLogFromCID(cid) : NULL;

    plat_mutex_lock(lock);
    if (*drain) {
        kx5_drain_link(ctx, log);
        *drain = 0;
    }
    /* Bytes that came in unasked are no reply to this request either. */
    modbus_flush(ctx);
    const int64_t since = log != NULL ? tl_stamp() : 0;
    int result = call(ctx, (int)address, (int)count, buffer);
    /* libmodbus's reason stays in errno for the caller. */
    int reason = errno;
    if (result <= 0 && kx5_failure_leaves_bytes(reason))
        *drain = 1;
    if (log != NULL) {
        const _tl_request request = kx5_logged(address, count, buffer);
        tl_transaction(log, modbus_get_slave(ctx), &request, result > 0, reason, since);
    }
    plat_mutex_unlock(lock);
    errno = reason;
    return result > 0 ? RC_OK : RC_ERR_COMM_IO;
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
