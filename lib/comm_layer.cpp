/* Connection layer: opens and closes Modbus RTU and TCP links and keeps every
   open link in a registry under its connection id. */
#include "comm_layer.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>

#if !defined(_WIN32)
#  include <termios.h>
#endif

#include "response_timeout.h"

/* The record crosses the interface by value: its layout is fixed. */
#if defined(_WIN32)
static_assert(sizeof(_comm_config) == 56, "_comm_config is 56 bytes on Windows");
static_assert(offsetof(_comm_config, baud) == 24, "baud at 24");
static_assert(offsetof(_comm_config, data_bits) == 28, "data_bits at 28");
static_assert(offsetof(_comm_config, stop_bits) == 30, "stop_bits at 30");
static_assert(offsetof(_comm_config, parity) == 32, "parity at 32");
static_assert(offsetof(_comm_config, ip) == 36, "ip at 36");
static_assert(offsetof(_comm_config, port) == 52, "port at 52");
#else
static_assert(sizeof(_comm_config) == 72, "_comm_config is 72 bytes on Linux");
static_assert(offsetof(_comm_config, baud) == 40, "baud at 40");
static_assert(offsetof(_comm_config, data_bits) == 44, "data_bits at 44");
static_assert(offsetof(_comm_config, stop_bits) == 46, "stop_bits at 46");
static_assert(offsetof(_comm_config, parity) == 48, "parity at 48");
static_assert(offsetof(_comm_config, ip) == 52, "ip at 52");
static_assert(offsetof(_comm_config, port) == 68, "port at 68");
#endif
static_assert(offsetof(_comm_config, type) == 0, "type at 0");
static_assert(offsetof(_comm_config, reserved) == 2, "reserved at 2");
static_assert(offsetof(_comm_config, id) == 4, "id at 4");
static_assert(offsetof(_comm_config, device) == 8, "device at 8");

/* The registry: a singly linked list of the open connections, oldest first.
   Neither it nor the id counter is locked: opening and closing must not
   overlap any other call into the library. */
static _comm_device *g_commDeviceList = NULL;
/* The next connection id; ids are never reused within a process. */
static int g_commIndex = 0;

/* Whether a fixed-size text field holds its terminating NUL. */
static int cl_field_is_text(const char *field, size_t size)
{
    return memchr(field, '\0', size) != NULL;
}

#if defined(_WIN32)
/* Serial ports are opened in the Win32 device namespace ("\\.\COM10"), the
   only form under which ports above COM9 open. */
static const char CL_DEVICE_PREFIX[] = "\\\\.\\";
#  define CL_DEVICE_PREFIX_LEN (sizeof(CL_DEVICE_PREFIX) - 1)

/* Whether the serial name still fits the device field once prefixed. */
static int cl_device_name_fits(const _comm_config *config)
{
    size_t len = strnlen(config->device, sizeof(config->device));
    if (len == sizeof(config->device))
        return 0;
    if (config->device[0] == '\\')
        return 1;
    return len + CL_DEVICE_PREFIX_LEN < sizeof(config->device);
}

static void cl_prefix_device_name(_comm_config *config)
{
    char name[sizeof(config->device)];

    if (config->device[0] == '\\')
        return;
    memcpy(name, config->device, sizeof(name));
    snprintf(config->device, sizeof(config->device), "%s%s", CL_DEVICE_PREFIX, name);
}
#endif

extern "C" int cl_check_comm_config(_comm_config config)
{
    if (config.type == COMM_TYPE_RTU) {
        return (config.data_bits == 7 || config.data_bits == 8) &&
               (config.stop_bits == 1 || config.stop_bits == 2) && config.parity <= PARITY_EVEN;
    }
    return config.ip[0] != '\0' && config.port != 0;
}

/* The line speeds a serial link opens at. libmodbus opens the line at 9600
   for any rate it does not know, and says so only in its debug output, so
   every other rate fails the open. */
#if !defined(_WIN32)
typedef speed_t cl_line_speed;
#else
typedef int32_t cl_line_speed;
#endif

typedef struct _line_rate {
    int32_t baud;
    cl_line_speed speed; /* the termios speed code; on Windows the rate */
} _line_rate;

static const _line_rate m_clLineRates[] = {
#if !defined(_WIN32)
    {110, B110},         {300, B300},         {600, B600},         {1200, B1200},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#else
    {110, 110},   {300, 300},     {600, 600},     {1200, 1200},   {2400, 2400},     {4800, 4800},
    {9600, 9600}, {19200, 19200}, {38400, 38400}, {57600, 57600}, {115200, 115200},
#endif
};

/* The speed of a baud rate the line can be set to; 0 for any other rate. */
static int cl_line_speed_of(int32_t baud, cl_line_speed *speed)
{
    for (size_t i = 0; i < sizeof(m_clLineRates) / sizeof(m_clLineRates[0]); i++) {
        if (m_clLineRates[i].baud == baud) {
            *speed = m_clLineRates[i].speed;
            return 1;
        }
    }
    return 0;
}

/* Whether the connected line really runs at the speed asked for. Windows:
   libmodbus keeps the port's handle to itself; the rate table decides. */
static int cl_line_runs_at(modbus_t *ctx, cl_line_speed speed)
{
#if !defined(_WIN32)
    struct termios settings;
    if (tcgetattr(modbus_get_socket(ctx), &settings) != 0)
        return 0;
    return cfgetospeed(&settings) == speed && cfgetispeed(&settings) == speed;
#else
    (void)ctx;
    (void)speed;
    return 1;
#endif
}

#if defined(_WIN32)
/* libmodbus leaves errno as it was when a Windows connect or serial open
   fails; the thread's last error says why. None is left when libmodbus's
   wait for the TCP connect ran out: Windows reports a refused connect where
   libmodbus does not look, so that a refused connect, too, is a connect
   not answered within the response time-out. */
static int cl_last_error_reason(void)
{
    switch (GetLastError()) {
    case 0:
        return ETIMEDOUT;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    case WSAECONNRESET:
        return ECONNRESET;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    case WSAENETUNREACH:
        return ENETUNREACH;
    default:
        return EIO;
    }
}
#endif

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

extern "C" int cl_comm_open(_comm_device *device)
{
    _comm_config *config = &device->config;
    modbus_t *ctx = NULL;
    cl_line_speed speed = 0;

    if (config->type == COMM_TYPE_RTU) {
        /* A name without its NUL cannot be handed on as text. libmodbus
           refuses an empty name and a rate of 0 itself, but writes to stderr
           when it does: both are refused here first. */
        if (!cl_field_is_text(config->device, sizeof(config->device)) ||
            config->device[0] == '\0' || !cl_line_speed_of(config->baud, &speed)) {
            errno = EINVAL;
            return 0;
        }
#if defined(_WIN32)
        cl_prefix_device_name(config);
#endif
        ctx = modbus_new_rtu(config->device, config->baud, cl_parity_char(config->parity),
                             config->data_bits, config->stop_bits);
    } else if (config->type == COMM_TYPE_TCP) {
        if (!cl_field_is_text(config->ip, sizeof(config->ip))) {
            errno = EINVAL;
            return 0;
        }
        ctx = modbus_new_tcp(config->ip, config->port);
    } else {
        errno = EINVAL;
    }
    if (ctx == NULL)
        return 0;
    rt_apply(ctx, rt_timeout_from_env(device->log));
    errno = 0;
    if (modbus_connect(ctx) != 0) {
#if defined(_WIN32)
        int reason = errno != 0 ? errno : cl_last_error_reason();
#else
        int reason = errno;
#endif
        modbus_free(ctx);
        errno = reason;
        return 0;
    }
    if (config->type == COMM_TYPE_RTU && !cl_line_runs_at(ctx, speed)) {
        modbus_close(ctx);
        modbus_free(ctx);
        errno = EINVAL;
        return 0;
    }
    device->ctx = ctx;
    return 1;
}

extern "C" int cl_comm_close(_comm_device *device)
{
    modbus_close(device->ctx);
    modbus_free(device->ctx);
    device->ctx = NULL;
    return 1;
}

extern "C" _comm_device *cl_comm_get_device(int cid)
{
    for (_comm_device *device = g_commDeviceList; device != NULL; device = device->next) {
        if (device->config.id == cid)
            return device;
    }
    return NULL;
}

static void cl_registry_append(_comm_device *device)
{
    _comm_device **link = &g_commDeviceList;
    while (*link != NULL)
        link = &(*link)->next;
    device->next = NULL;
    *link = device;
}

static void cl_registry_remove(_comm_device *device)
{
    for (_comm_device **link = &g_commDeviceList; *link != NULL; link = &(*link)->next) {
        if (*link == device) {
            *link = device->next;
            device->next = NULL;
            return;
        }
    }
}

extern "C" TQ_API int TQ_OpenComm(_comm_config config, int *cid)
{
    if (!cl_check_comm_config(config))
        return RC_ERR_COMM_CONFIG;
#if defined(_WIN32)
    if (config.type == COMM_TYPE_RTU && !cl_device_name_fits(&config))
        return RC_ERR_COMM_CONFIG;
#endif
    if (cid == NULL)
        return RC_ERR_PARAM;

    _comm_device *device = (_comm_device *)calloc(1, sizeof(*device));
    if (device == NULL)
        return RC_ERR_NO_MEMORY;
    device->config = config;
    device->config.id = g_commIndex++;

    device->log = tl_open(&device->config);
    const int64_t since = tl_stamp();
    if (!cl_comm_open(device)) {
        const int reason = errno;
        tl_open_result(device->log, 0, reason, 0, since);
        tl_close(device->log);
        free(device);
        errno = reason;
        return RC_ERR_COMM_OPEN;
    }
    tl_open_result(device->log, 1, 0, rt_timeout_ms(device->ctx), since);
    plat_mutex_init(&device->lock);
    cl_registry_append(device);
    *cid = device->config.id;
    return RC_OK;
}

extern "C" TQ_API int TQ_CloseComm(int cid)
{
    if (g_commDeviceList == NULL)
        return RC_ERR_NO_COMM;
    _comm_device *device = cl_comm_get_device(cid);
    if (device == NULL)
        return RC_ERR_CID;

    cl_registry_remove(device);
    tl_note(device->log, "close");
    tl_close(device->log);
    cl_comm_close(device);
    plat_mutex_term(&device->lock);
    free(device);
    return RC_OK;
}

extern "C" TQ_API int TQ_CommSetSlave(int cid, int slave)
{
    if (slave < 1 || slave > 255)
        return RC_ERR_PARAM;
    modbus_t *ctx = NULL;
    int rc = CL_GetMbtFromCID(cid, &ctx);
    if (rc != RC_OK)
        return rc;
    /* libmodbus refuses 248..254, and 255 on a serial link; the previous
       unit id then stays in force, which the caller must learn. */
    const int refused = modbus_set_slave(ctx, slave) != 0;
    tl_set_slave(CL_GetLogFromCID(cid), slave, !refused, errno);
    return refused ? RC_ERR_PARAM : RC_OK;
}

/* The checks shared by the lookups, in their order: no connection at all,
   no output, no connection with this id. */
static int cl_lookup(int cid, const void *out, _comm_device **device)
{
    if (g_commDeviceList == NULL)
        return RC_ERR_NO_COMM;
    if (out == NULL)
        return RC_ERR_PARAM;
    *device = cl_comm_get_device(cid);
    return *device != NULL ? RC_OK : RC_ERR_CID;
}

extern "C" int CL_GetMbtFromCID(int cid, modbus_t **out)
{
    _comm_device *device = NULL;
    int rc = cl_lookup(cid, out, &device);
    if (rc == RC_OK)
        *out = device->ctx;
    return rc;
}

extern "C" plat_mutex_t *CL_GetCriticalSectionFromCID(int cid)
{
    _comm_device *device = cl_comm_get_device(cid);
    return device != NULL ? &device->lock : NULL;
}

extern "C" int *CL_GetDrainFlagFromCID(int cid)
{
    _comm_device *device = cl_comm_get_device(cid);
    return device != NULL ? &device->drain : NULL;
}

extern "C" tl_log *CL_GetLogFromCID(int cid)
{
    _comm_device *device = cl_comm_get_device(cid);
    return device != NULL ? device->log : NULL;
}

extern "C" int CL_GetConfigFromCID(int cid, _comm_config *out)
{
    _comm_device *device = NULL;
    int rc = cl_lookup(cid, out, &device);
    if (rc == RC_OK)
        *out = device->config;
    return rc;
}
