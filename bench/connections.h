// Opening the two kinds of client the cases compare: a library connection
// (connection id, unit id 1) and a plain libmodbus context (unit id 1), to
// the same server.
#pragma once

#include <modbus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tqbench
{

int OpenLibraryTcp(uint16_t port);                 // connection id, -1 on failure
int OpenLibraryRtu(const std::string &device);     // 115200 8N1
modbus_t *OpenPlainTcp(uint16_t port);             // nullptr on failure
modbus_t *OpenPlainRtu(const std::string &device); // 115200 8N1
void ClosePlain(modbus_t *ctx);

// `count` library connections and `count` plain contexts to one server,
// open side by side. A failed open is tried again up to twice; what still
// fails is counted, not kept.
struct Pool {
    std::vector<int> library;
    std::vector<modbus_t *> plain;
    int failed_library = 0, failed_plain = 0;
};
Pool OpenPool(uint16_t port, int count);
void ClosePool(Pool *pool);

} // namespace tqbench
