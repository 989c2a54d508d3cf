/*
 * Opens and closes the two kinds of client the cases run on. Each opener fills in its own settings
 * and passes them to a shared helper, which sets the unit id and releases what was opened if a
 * step fails, so a caller gets either a ready handle or a failure value. A pool calls the TCP
 * openers in turn and holds the results until it is closed.
 */
#include "connections.h"

#include <cstring>

#include "TQ_PlcLink.h"

namespace tqbench
{
namespace
{

constexpr int kUnit = 1;
constexpr int kBaud = 115200;
constexpr int kPoolAttempts = 3; // a pool is set-up, not a measurement

int OpenLibrary(const _comm_config &config)
{
    int cid = -1;
    if (TQ_OpenComm(config, &cid) != RC_OK)
        return -1;
    // The connection is already open here, so it has to be closed on failure: the caller only sees
    // -1 and could not close it.
    if (TQ_CommSetSlave(cid, kUnit) != RC_OK) {
        TQ_CloseComm(cid);
        return -1;
    }
    return cid;
}

modbus_t *ConnectPlain(modbus_t *ctx)
{
    if (ctx == nullptr)
        return nullptr;
    if (modbus_set_slave(ctx, kUnit) != 0 || modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

} // namespace

int OpenLibraryTcp(uint16_t port)
{
    _comm_config config;
    std::memset(&config, 0, sizeof(config));
    config.type = COMM_TYPE_TCP;
    std::strcpy(config.ip, "127.0.0.1");
    config.port = port;
    return OpenLibrary(config);
}

int OpenLibraryRtu(const std::string &device)
{
    _comm_config config;
    std::memset(&config, 0, sizeof(config));
    // The copy below also needs room for the terminating zero, so a name exactly as long as the
    // field is refused.
    if (device.size() >= sizeof(config.device))
        return -1;
    config.type = COMM_TYPE_RTU;
    std::strcpy(config.device, device.c_str());
    config.baud = kBaud;
    config.data_bits = 8;
    config.stop_bits = 1;
    config.parity = PARITY_NONE;
    return OpenLibrary(config);
}

modbus_t *OpenPlainTcp(uint16_t port)
{
    return ConnectPlain(modbus_new_tcp("127.0.0.1", port));
}

modbus_t *OpenPlainRtu(const std::string &device)
{
    return ConnectPlain(modbus_new_rtu(device.c_str(), kBaud, 'N', 8, 1));
}

void ClosePlain(modbus_t *ctx)
{
    if (ctx == nullptr)
        return;
    modbus_close(ctx);
    modbus_free(ctx);
}

Pool OpenPool(uint16_t port, int count)
{
    Pool pool;
    for (int i = 0; i < count; ++i) {
        int cid = -1;
        modbus_t *ctx = nullptr;
        // Each kind has its own attempts, so one can fail where the other succeeds, and the two
        // lists may differ in length.
        for (int attempt = 0; attempt < kPoolAttempts && cid < 0; ++attempt)
            cid = OpenLibraryTcp(port);
        for (int attempt = 0; attempt < kPoolAttempts && ctx == nullptr; ++attempt)
            ctx = OpenPlainTcp(port);
        if (cid >= 0)
            pool.library.push_back(cid);
        else
            ++pool.failed_library;
        if (ctx != nullptr)
            pool.plain.push_back(ctx);
        else
            ++pool.failed_plain;
    }
    return pool;
}

// The reset at the end drops the closed ids and pointers, so a second call finds nothing to close.
void ClosePool(Pool *pool)
{
    for (int cid : pool->library)
        TQ_CloseComm(cid);
    for (modbus_t *ctx : pool->plain)
        ClosePlain(ctx);
    *pool = Pool{};
}

} // namespace tqbench
