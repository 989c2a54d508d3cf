/* Connection layer: opens and closes Modbus RTU and TCP links and keeps every
   open link in a registry under its connection id. */
#include "comm_layer.h"

#include <stdio.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>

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
#define CL_DEVICE_PREFIX_LEN (sizeof(CL_DEVICE_PREFIX) - 1)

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
               (config.stop_bits == 1 || config.stop_bits == 2) &&
               config.parity <= PARITY_EVEN;
    }
    return config.ip[0] != '\0' && config.port != 0;
}

static char cl_parity_char(uint16_t parity)
{
    switch (parity) {
    case PARITY_NONE: return 'N';
    case PARITY_ODD:  return 'O';
    default:          return 'E';
    }
}

extern "C" int cl_comm_open(_comm_device *device)
{
    _comm_config *config = &device->config;
    modbus_t *ctx = NULL;

    if (config->type == COMM_TYPE_RTU) {
        /* A name without its NUL cannot be handed on as text. */
        if (!cl_field_is_text(config->device, sizeof(config->device)))
            return 0;
#if defined(_WIN32)
        cl_prefix_device_name(config);
#endif
        ctx = modbus_new_rtu(config->device, config->baud, cl_parity_char(config->parity),
                             config->data_bits, config->stop_bits);
    } else if (config->type == COMM_TYPE_TCP) {
        if (!cl_field_is_text(config->ip, sizeof(config->ip)))
            return 0;
        ctx = modbus_new_tcp(config->ip, config->port);
    }
    if (ctx == NULL)
        return 0;
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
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

    if (!cl_comm_open(device)) {
        free(device);
        return RC_ERR_COMM_OPEN;
    }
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
    if (modbus_set_slave(ctx, slave) != 0)
        return RC_ERR_PARAM;
    return RC_OK;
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

extern "C" int CL_GetConfigFromCID(int cid, _comm_config *out)
{
    _comm_device *device = NULL;
    int rc = cl_lookup(cid, out, &device);
    if (rc == RC_OK)
        *out = device->config;
    return rc;
}
