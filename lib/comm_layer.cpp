/* Connection layer: opens and closes Modbus RTU and TCP links, keeps every
   open link in a registry under its connection id, and runs each element
   call's transaction on its link under the connection's lock, the link
   brought back in step first (link_recovery.cpp). */
#include "comm_layer.h"

#include <errno.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "AppIntf/src/platform.h"
#include "fair_lock.h"
#include "ipv4_text.h"
#include "link_io.h"
#include "link_recovery.h"
#include "response_timeout.h"

/* The record crosses the interface by value: its layout is fixed, the same
   on both systems but for the length of the device field (32 bytes on
   Linux, 16 on Windows): 72 or 56 bytes in all. */
#define CL_AFTER_DEVICE(offset) (8 + COMM_DEVICE_SIZE + (offset))
static_assert(COMM_DEVICE_SIZE == 32 || COMM_DEVICE_SIZE == 16, "device field of 32 or 16 bytes");
static_assert(sizeof(_comm_config) == CL_AFTER_DEVICE(32), "_comm_config is 72 or 56 bytes");
static_assert(offsetof(_comm_config, type) == 0, "type at 0");
static_assert(offsetof(_comm_config, reserved) == 2, "reserved at 2");
static_assert(offsetof(_comm_config, id) == 4, "id at 4");
static_assert(offsetof(_comm_config, device) == 8, "device at 8");
static_assert(offsetof(_comm_config, baud) == CL_AFTER_DEVICE(0), "baud at 40 or 24");
static_assert(offsetof(_comm_config, data_bits) == CL_AFTER_DEVICE(4), "data_bits at 44 or 28");
static_assert(offsetof(_comm_config, stop_bits) == CL_AFTER_DEVICE(6), "stop_bits at 46 or 30");
static_assert(offsetof(_comm_config, parity) == CL_AFTER_DEVICE(8), "parity at 48 or 32");
static_assert(offsetof(_comm_config, ip) == CL_AFTER_DEVICE(12), "ip at 52 or 36");
static_assert(offsetof(_comm_config, port) == CL_AFTER_DEVICE(28), "port at 68 or 52");

/* One open connection, owned by the registry. */
typedef struct _comm_device {
    _comm_config config;       /* copy of the caller's record, id = CID */
    cl_lock_t lock;            /* one Modbus transaction at a time */
    _cl_link link;             /* its context never null while registered;
                                  used under lock only */
    struct _comm_device *next; /* the next record of its registry bucket */
    /* Under the registry's lock: the calls that found the record and have
       not finished with it, and the close waiting for them to finish. */
    int users;
    plat_wakeup_t *last_user_gone;
    /* Set by TQ_CloseComm: a transaction not yet run sends nothing. */
    std::atomic<int> closing;
    /* A serial line's silence between two frames, and when the last
       transaction on it ended; both used under lock only. */
    std::chrono::microseconds frame_silence;
    std::chrono::steady_clock::time_point line_quiet_since;
} _comm_device;

/* ---- The registry ----
 *
 * A hash table of the open connections by id, so that finding one takes the
 * same time however many are open. Ids are handed out in sequence, so the id's
 * low bits spread them evenly over the buckets. The table, the id counter and
 * every record's count of users are guarded by one lock, held only for a
 * lookup or a change, never across a connect or a transaction: connections
 * are opened, used and closed from any threads at once. A call holds the
 * record it found until it is done with it, so that a close in the meantime
 * takes the record out of the table at once but frees it only once the last
 * of those calls has finished. */

#define CL_FIRST_BUCKET_COUNT 64u

static _comm_device **g_commBuckets = NULL;
static size_t g_commBucketCount = 0; /* a power of two, or 0 before the first open */
static size_t g_commOpenCount = 0;
/* The next connection id; ids are never reused within a process. */
static int g_commIndex = 0;
static plat_static_lock_t g_commRegistryLock = PLAT_STATIC_LOCK_INIT;

static _comm_device **cl_bucket(_comm_device **buckets, size_t count, int cid)
{
    return &buckets[(size_t)(unsigned)cid & (count - 1)];
}

static _comm_device *cl_comm_get_device(int cid)
{
    if (g_commOpenCount == 0)
        return NULL;
    _comm_device *device = *cl_bucket(g_commBuckets, g_commBucketCount, cid);
    while (device != NULL && device->config.id != cid)
        device = device->next;
    return device;
}

/* Room for one more connection: the table is made, or doubled once it holds
   as many connections as buckets. 0 when there is no memory for a first
   table; a table that cannot grow stays as it is, only slower. */
static int cl_registry_reserve(void)
{
    if (g_commBucketCount != 0 && g_commOpenCount < g_commBucketCount)
        return 1;
    size_t count = g_commBucketCount != 0 ? 2 * g_commBucketCount : CL_FIRST_BUCKET_COUNT;
    _comm_device **buckets = (_comm_device **)calloc(count, sizeof(*buckets));
    if (buckets == NULL)
        return g_commBucketCount != 0;
    for (size_t i = 0; i < g_commBucketCount; i++) {
        while (g_commBuckets[i] != NULL) {
            _comm_device *device = g_commBuckets[i];
            g_commBuckets[i] = device->next;
            _comm_device **bucket = cl_bucket(buckets, count, device->config.id);
            device->next = *bucket;
            *bucket = device;
        }
    }
    free(g_commBuckets);
    g_commBuckets = buckets;
    g_commBucketCount = count;
    return 1;
}

static void cl_registry_add(_comm_device *device)
{
    _comm_device **bucket = cl_bucket(g_commBuckets, g_commBucketCount, device->config.id);
    device->next = *bucket;
    *bucket = device;
    g_commOpenCount++;
}

static void cl_registry_remove(_comm_device *device)
{
    _comm_device **link = cl_bucket(g_commBuckets, g_commBucketCount, device->config.id);
    while (*link != device)
        link = &(*link)->next;
    *link = device->next;
    device->next = NULL;
    g_commOpenCount--;
}

/* ---- Opening and closing links ---- */

/* Whether a fixed-size text field holds its terminating NUL. */
static int cl_field_is_text(const char *field, size_t size)
{
    return memchr(field, '\0', size) != NULL;
}

extern "C" int cl_check_comm_config(_comm_config config)
{
    if (config.type == COMM_TYPE_RTU) {
        return (config.data_bits == 7 || config.data_bits == 8) &&
               (config.stop_bits == 1 || config.stop_bits == 2) && config.parity <= PARITY_EVEN;
    }
    return config.ip[0] != '\0' && config.port != 0;
}

static char cl_parity_char(uint16_t parity)
{
    switch (parity) {
    case PARITY_NONE:
        return 'N';
    case PARITY_ODD:
        return 'O';
    default:
        return 'E';
    }
}

/* ---- The silence between frames on a serial line ----
 *
 * RTU frames are told apart by the silence between them: at least 3.5
 * character times, a fixed 1.75 ms above 19200 baud. libmodbus sends a
 * request as soon as it is asked to, so a request right behind a reply (or
 * behind a transaction that failed or timed out) could run into it at the
 * device, which then takes both for one damaged frame. Each transaction
 * therefore starts no sooner than that silence after the end of the
 * previous one on the same line. TCP carries its own framing: no wait. */

#define CL_FAST_LINE_BAUD 19200
#define CL_FAST_LINE_SILENCE_US 1750

/* 3.5 character times of the record's line, a character being its start
   bit, data bits, parity bit if any and stop bits; zero for TCP. */
static std::chrono::microseconds cl_frame_silence(const _comm_config *config)
{
    if (config->type != COMM_TYPE_RTU || config->baud <= 0)
        return std::chrono::microseconds(0);
    if (config->baud > CL_FAST_LINE_BAUD)
        return std::chrono::microseconds(CL_FAST_LINE_SILENCE_US);
    const int64_t bits = 1 + config->data_bits + (config->parity != PARITY_NONE) + config->stop_bits;
    /* Rounded up: the silence is a lower bound. */
    return std::chrono::microseconds((bits * 3500000 + config->baud - 1) / config->baud);
}

/* Waits until the line has been silent long enough for the next frame. A
   sleep may end early (the Windows one counts whole milliseconds), so the
   clock decides, not the sleep. */
static void cl_wait_line_silence(const _comm_device *device)
{
    if (device->frame_silence.count() == 0)
        return;
    const std::chrono::steady_clock::time_point quiet_enough =
        device->line_quiet_since + device->frame_silence;
    for (std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
         now < quiet_enough; now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(quiet_enough - now);
}

/* Create and connect the record's context: 1 on success, 0 on failure. */
static int cl_comm_open(_comm_device *device)
{
    _comm_config *config = &device->config;

    if (config->type == COMM_TYPE_RTU) {
        /* A name without its NUL cannot be handed on as text. libmodbus
           refuses an empty name and a rate of 0 itself, but writes to stderr
           when it does: both are refused here first. */
        if (!cl_field_is_text(config->device, sizeof(config->device)) ||
            config->device[0] == '\0' || !cl_io_line_rate_known(config->baud)) {
            errno = EINVAL;
            return 0;
        }
        cl_io_serial_name(config->device, sizeof(config->device));
        device->link.ctx =
            modbus_new_rtu(config->device, config->baud, cl_parity_char(config->parity),
                           config->data_bits, config->stop_bits);
        device->link.serial_baud = config->baud;
    } else if (config->type == COMM_TYPE_TCP) {
        if (!ipv4_dotted_decimal(config->ip, sizeof(config->ip))) {
            tl_note(device->link.log, "open: the ip field is not an IPv4 address in dotted decimal");
            errno = EINVAL;
            return 0;
        }
        device->link.ctx = modbus_new_tcp(config->ip, config->port);
    } else {
        errno = EINVAL;
    }
    if (device->link.ctx == NULL)
        return 0;
    rt_apply(device->link.ctx, rt_timeout_from_env(device->link.log));
    if (!cl_link_connect(&device->link)) {
        const int reason = errno;
        modbus_free(device->link.ctx);
        device->link.ctx = NULL;
        errno = reason;
        return 0;
    }
    return 1;
}

static void cl_comm_close(_comm_device *device)
{
    cl_link_disconnect(&device->link);
    modbus_free(device->link.ctx);
    device->link.ctx = NULL;
}

extern "C" TQ_API int TQ_OpenComm(_comm_config config, int *cid)
{
    if (!cl_check_comm_config(config))
        return RC_ERR_COMM_CONFIG;
    if (config.type == COMM_TYPE_RTU &&
        !cl_io_serial_name_fits(config.device, sizeof(config.device)))
        return RC_ERR_COMM_CONFIG;
    if (cid == NULL)
        return RC_ERR_PARAM;

    _comm_device *device = new (std::nothrow) _comm_device();
    if (device == NULL) {
        errno = ENOMEM;
        return RC_ERR_NO_MEMORY;
    }
    device->config = config;
    device->frame_silence = cl_frame_silence(&config);
    plat_static_lock(&g_commRegistryLock);
    device->config.id = g_commIndex++;
    plat_static_unlock(&g_commRegistryLock);

    device->link.log = tl_open(&device->config);
    const int64_t since = tl_stamp();
    if (!cl_comm_open(device)) {
        const int reason = errno;
        tl_open_result(device->link.log, 0, reason, 0, since);
        tl_close(device->link.log);
        delete device;
        errno = reason;
        return RC_ERR_COMM_OPEN;
    }
    tl_open_result(device->link.log, 1, 0, rt_timeout_ms(device->link.ctx), since);
    int room = 0;
    if (cl_lock_init(&device->lock) == 0) {
        plat_static_lock(&g_commRegistryLock);
        room = cl_registry_reserve();
        if (room)
            cl_registry_add(device);
        plat_static_unlock(&g_commRegistryLock);
        if (!room)
            cl_lock_term(&device->lock);
    }
    if (!room) {
        cl_comm_close(device);
        tl_close(device->link.log);
        delete device;
        errno = ENOMEM;
        return RC_ERR_NO_MEMORY;
    }
    *cid = device->config.id;
    return RC_OK;
}

/* The checks shared by the calls that name a connection, in their order: no
   connection at all, no connection with this id. On RC_OK the caller holds
   the record until cl_release. */
static int cl_acquire(int cid, _comm_device **device)
{
    plat_static_lock(&g_commRegistryLock);
    int rc = RC_ERR_NO_COMM;
    if (g_commOpenCount != 0) {
        *device = cl_comm_get_device(cid);
        rc = *device != NULL ? RC_OK : RC_ERR_CID;
        if (rc == RC_OK)
            (*device)->users++;
    }
    plat_static_unlock(&g_commRegistryLock);
    return rc;
}

/* Done with a record cl_acquire gave: the last user of a closed connection
   lets its close go on. Nothing of the record is touched after that. */
static void cl_release(_comm_device *device)
{
    plat_static_lock(&g_commRegistryLock);
    if (--device->users == 0 && device->last_user_gone != NULL)
        plat_wakeup_send(device->last_user_gone);
    plat_static_unlock(&g_commRegistryLock);
}

extern "C" TQ_API int TQ_CloseComm(int cid)
{
    plat_static_lock(&g_commRegistryLock);
    _comm_device *device = cl_comm_get_device(cid);
    const int rc = g_commOpenCount == 0 ? RC_ERR_NO_COMM : device == NULL ? RC_ERR_CID : RC_OK;
    plat_wakeup_t last_user_gone;
    int users = 0, woken = 0;
    if (rc == RC_OK) {
        cl_registry_remove(device);
        device->closing.store(1);
        users = device->users;
        woken = users > 0 && plat_wakeup_init(&last_user_gone) == 0;
        if (woken)
            device->last_user_gone = &last_user_gone;
    }
    plat_static_unlock(&g_commRegistryLock);
    if (rc != RC_OK)
        return rc;

    /* Calls on the connection still under way: the one whose transaction
       runs finishes it, those queued behind it return at once. Without a
       wake-up, their count is looked at every millisecond. */
    if (woken) {
        plat_wakeup_wait(&last_user_gone);
        plat_wakeup_term(&last_user_gone);
    }
    while (!woken && users > 0) {
        plat_sleepms(1);
        plat_static_lock(&g_commRegistryLock);
        users = device->users;
        plat_static_unlock(&g_commRegistryLock);
    }
    tl_note(device->link.log, "close");
    tl_close(device->link.log);
    cl_comm_close(device);
    cl_lock_term(&device->lock);
    delete device;
    return RC_OK;
}

extern "C" TQ_API int TQ_CommSetSlave(int cid, int slave)
{
    if (slave < 1 || slave > 255)
        return RC_ERR_PARAM;
    _comm_device *device = NULL;
    int rc = cl_acquire(cid, &device);
    if (rc != RC_OK)
        return rc;
    /* libmodbus refuses 248..254, and 255 on a serial link; the previous
       unit id then stays in force, which the caller must learn. */
    const int refused = modbus_set_slave(device->link.ctx, slave) != 0;
    const int reason = errno;
    tl_set_slave(device->link.log, slave, !refused, reason);
    cl_release(device);
    errno = reason;
    return refused ? RC_ERR_PARAM : RC_OK;
}

/* One element call's transaction, run under its connection's lock, perhaps
   on the thread that holds the lock at the time: the outcome comes back
   here, libmodbus's reason with it. */
typedef struct _cl_transaction {
    _comm_device *device;
    cl_exchange exchange;
    void *request;
    const _tl_request *shown;
    int rc;     /* out: RC_OK, RC_ERR_COMM_IO, or RC_ERR_CID when closed first */
    int reason; /* out: the errno of a failure */
} _cl_transaction;

static void cl_run_transaction(void *arg)
{
    _cl_transaction *t = (_cl_transaction *)arg;
    _cl_link *link = &t->device->link;
    if (t->device->closing.load()) {
        t->reason = EBADF;
        t->rc = RC_ERR_CID;
        return;
    }
    if (!cl_link_ready(link)) {
        t->reason = errno;
        t->rc = RC_ERR_COMM_IO;
        return;
    }
    /* Bytes that came in unasked are no reply to this request either. */
    modbus_flush(link->ctx);
    cl_wait_line_silence(t->device);
    const int64_t since = link->log != NULL ? tl_stamp() : 0;
    errno = 0;
    const int result = t->exchange(link->ctx, t->request);
    /* The reply's last byte, or the time-out's end: the line's silence
       counts from here. */
    t->device->line_quiet_since = std::chrono::steady_clock::now();
    /* libmodbus's reason; a failure it left without one failed on the link
       itself. */
    t->reason = result <= 0 && errno == 0 ? cl_io_link_failure_reason() : errno;
    if (link->log != NULL)
        tl_transaction(link->log, modbus_get_slave(link->ctx), t->shown, result > 0, t->reason,
                       since);
    if (result > 0) {
        t->rc = RC_OK;
    } else {
        t->rc = RC_ERR_COMM_IO;
        cl_link_failed(link, t->reason);
    }
}

extern "C" int CL_Transact(int cid, cl_exchange exchange, void *request, const _tl_request *shown)
{
    _comm_device *device = NULL;
    int rc = cl_acquire(cid, &device);
    if (rc != RC_OK)
        return rc;
    /* A serial link has no unit id until TQ_CommSetSlave gives it one, and
       a guessed one could command another device on the line. */
    if (modbus_get_slave(device->link.ctx) < 0) {
        cl_release(device);
        errno = EINVAL;
        return RC_ERR_PARAM;
    }

    _cl_transaction t = {device, exchange, request, shown, RC_ERR_COMM_IO, 0};
    cl_lock_run(&device->lock, cl_run_transaction, &t);
    cl_release(device);
    /* libmodbus's reason stays in errno for the caller. */
    errno = t.reason;
    return t.rc;
}
