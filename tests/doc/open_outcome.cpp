// One TQ_OpenComm in a process of its own, for the failed opens a test
// cannot make in its own process: in a network namespace of its own (run
// under unshare), as a user without permission for the device, or with no
// memory for the connection record.
//
//   tq_open_outcome [--unprivileged] [--no-memory] tcp IP PORT
//   tq_open_outcome [--unprivileged] [--no-memory] rtu DEVICE
//
// prints "RC ERRNO" of the open, errno measured against the sentinel of
// measured_call.h, and exits 0; 2 on a usage error or when it cannot become
// the unprivileged user.
//   --unprivileged  run as user and group 65534 (nobody) when started as
//                   root; another user is unprivileged already
//   --no-memory     every allocation the open makes with new (nothrow)
//                   fails, as when the system has no memory left
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "TQ_PlcLink.h"
#include "measured_call.h"

namespace
{

bool g_refuse_memory = false; // the program has one thread

bool BecomeUnprivileged()
{
    if (geteuid() != 0)
        return true;
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
        return false;
    return geteuid() == nobody;
}

// The record argv[at...] describes; false when it describes none.
bool Config(int argc, char **argv, int at, _comm_config *config)
{
    std::memset(config, 0, sizeof(*config));
    const std::string type = at < argc ? argv[at] : "";
    if (type == "tcp" && at + 3 == argc) {
        config->type = COMM_TYPE_TCP;
        std::strncpy(config->ip, argv[at + 1], sizeof(config->ip) - 1);
        config->port = (uint16_t)std::atoi(argv[at + 2]);
        return true;
    }
    if (type == "rtu" && at + 2 == argc) {
        config->type = COMM_TYPE_RTU;
        std::strncpy(config->device, argv[at + 1], sizeof(config->device) - 1);
        config->baud = 9600;
        config->data_bits = 8;
        config->stop_bits = 1;
        config->parity = PARITY_NONE;
        return true;
    }
    return false;
}

} // namespace

// The allocation the library's records come from; the others of the
// program go on as usual.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    if (g_refuse_memory)
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

int main(int argc, char **argv)
{
    bool unprivileged = false, no_memory = false;
    int at = 1;
    for (; at < argc && argv[at][0] == '-'; at++) {
        const std::string option = argv[at];
        if (option == "--unprivileged")
            unprivileged = true;
        else if (option == "--no-memory")
            no_memory = true;
        else
            break;
    }
    _comm_config config;
    if (!Config(argc, argv, at, &config)) {
        std::fprintf(stderr, "usage: %s [--unprivileged] [--no-memory] tcp IP PORT | rtu DEVICE\n",
                     argv[0]);
        return 2;
    }
    if (unprivileged && !BecomeUnprivileged()) {
        std::perror("cannot run as user 65534");
        return 2;
    }
    int cid = -1;
    g_refuse_memory = no_memory;
    const tqtest::Outcome got = tqtest::Measure([&] { return TQ_OpenComm(config, &cid); });
    g_refuse_memory = false;
    if (got.rc == RC_OK)
        TQ_CloseComm(cid);
    std::printf("%d %d\n", got.rc, got.err);
    return 0;
}
