// The connection options every command shares, the configuration record
// they make, and one open connection for the life of a command.
#pragma once

#include <string>

#include "TQ_PlcLink.h"

namespace tqctl
{

struct ConnectionOptions {
    std::string tcp; // HOST[:PORT]
    std::string rtu; // serial device
    int baud = 115200;
    std::string parity = "none";
    int data_bits = 8;
    int stop_bits = 1;
    int unit = 1;
};

constexpr uint16_t kDefaultTcpPort = 502;

// The library's response time-out unless TQ_PLCLINK_TIMEOUT_MS says
// otherwise, and the values it accepts there.
constexpr int kDefaultTimeoutMs = TQ_TIMEOUT_MS_DEFAULT;
constexpr int kMinTimeoutMs = TQ_TIMEOUT_MS_MIN, kMaxTimeoutMs = TQ_TIMEOUT_MS_MAX;

// What the options name, for messages: "127.0.0.1:502", "/dev/ttyUSB0".
std::string LinkName(const ConnectionOptions &options);

// The diagnostics of the library, set in the environment before the
// connection is opened: the transaction log on stderr when verbose, the
// response time-out when timeout_ms is not 0. Returns the time-out the
// connection will have.
int SetLibraryDiagnostics(bool verbose, int timeout_ms);

// Fills *config from the options; false and a message in *error when they
// name no controller or a value does not fit the record, with what to check
// in *hint where there is something (a host name that does not resolve).
bool MakeConfig(const ConnectionOptions &options, _comm_config *config, std::string *error,
                std::string *hint);

// An open connection with its unit id set; closed when it goes out of scope.
class Connection
{
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // TQ_OpenComm then TQ_CommSetSlave; on failure *function names the call.
    int Open(const _comm_config &config, int unit, const char **function);
    void Close();
    int cid() const { return cid_; }

private:
    int cid_ = -1;
};

} // namespace tqctl
