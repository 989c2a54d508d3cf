#include "connection.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>

#include "failure_hint.h"

namespace tqctl
{
namespace
{

bool ParsePort(const std::string &text, uint16_t *port)
{
    // At most five digits and nothing else, so stoul can neither throw nor overflow; 99999 gets
    // this far and is refused by the range test below.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(text);
    if (value < 1 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// The host's IPv4 address in dotted decimal: the host itself when it is
// one, else the first IPv4 address its name resolves to.
bool ResolveIpv4(const std::string &host, std::string *address, std::string *error)
{
    in_addr parsed;
    // An address in dotted form is used as typed, without a name lookup.
    if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
        *address = host;
        return true;
    }
    addrinfo hints = {};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // An empty host never reaches getaddrinfo; it gets an error code here and the word "empty" in
    // the message.
    const int rc = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        *error = "--tcp: '" + host + "' is neither an IPv4 address nor a host name with one (" +
                 (host.empty() ? "empty" : gai_strerror(rc)) + ")";
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    // The address is written to a local buffer, so it outlives the list freed next.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, text,
              sizeof(text));
    freeaddrinfo(found);
    *address = text;
    return true;
}

bool MakeTcpConfig(const std::string &where, _comm_config *config, std::string *error,
                   std::string *hint)
{
    const size_t colon = where.find(':');
    uint16_t port = kDefaultTcpPort;
    std::string host;
    if (!ResolveIpv4(where.substr(0, colon), &host, error)) {
        *hint = kHostNotFoundHint;
        return false;
    }
    if (host.size() >= sizeof(config->ip)) { // cannot happen for dotted decimal
        *error = "--tcp: '" + host + "' does not fit the record";
        return false;
    }
    if (colon != std::string::npos && !ParsePort(where.substr(colon + 1), &port)) {
        *error = "--tcp: '" + where.substr(colon + 1) + "' is not a port (1..65535)";
        return false;
    }
    config->type = COMM_TYPE_TCP;
    std::strncpy(config->ip, host.c_str(), sizeof(config->ip) - 1);
    config->port = port;
    return true;
}

bool MakeRtuConfig(const ConnectionOptions &options, _comm_config *config, std::string *error)
{
    // The upper limit leaves room for the terminating zero, so a name is refused rather than cut
    // short.
    if (options.rtu.empty() || options.rtu.size() >= sizeof(config->device)) {
        *error = "--rtu: the device name must have 1.." +
                 std::to_string(sizeof(config->device) - 1) + " characters";
        return false;
    }
    config->type = COMM_TYPE_RTU;
    std::strncpy(config->device, options.rtu.c_str(), sizeof(config->device) - 1);
    config->baud = options.baud;
    config->data_bits = static_cast<uint16_t>(options.data_bits);
    config->stop_bits = static_cast<uint16_t>(options.stop_bits);
    // Any text other than "odd" or "even" means no parity; the command line admits only the three
    // names.
    config->parity = options.parity == "odd"    ? PARITY_ODD
                     : options.parity == "even" ? PARITY_EVEN
                                                : PARITY_NONE;
    return true;
}

} // namespace

std::string LinkName(const ConnectionOptions &options)
{
    // Looks at tcp before rtu, as MakeConfig does, so messages name the link that is really used.
    if (options.tcp.empty())
        return options.rtu;
    if (options.tcp.find(':') != std::string::npos)
        return options.tcp;
    return options.tcp + ":" + std::to_string(kDefaultTcpPort);
}

int SetLibraryDiagnostics(bool verbose, int timeout_ms)
{
    if (verbose)
        setenv(TQ_ENV_LOG, "stderr", 1);
    if (timeout_ms != 0) {
        setenv(TQ_ENV_TIMEOUT_MS, std::to_string(timeout_ms).c_str(), 1);
        return timeout_ms;
    }
    // What the library will take from the environment, by its own rule.
    const int ms = TQ_TimeoutFromText(std::getenv(TQ_ENV_TIMEOUT_MS));
    return ms != 0 ? ms : kDefaultTimeoutMs;
}

bool MakeConfig(const ConnectionOptions &options, _comm_config *config, std::string *error,
                std::string *hint)
{
    std::memset(config, 0, sizeof(*config));
    if (!options.tcp.empty())
        return MakeTcpConfig(options.tcp, config, error, hint);
    if (!options.rtu.empty())
        return MakeRtuConfig(options, config, error);
    *error = "no controller given: use --tcp HOST[:PORT] (Modbus TCP, port 502 when left out) "
             "or --rtu DEVICE (Modbus RTU) before the command";
    return false;
}

Connection::~Connection()
{
    Close();
}

int Connection::Open(const _comm_config &config, int unit, const char **function)
{
    int cid = -1;
    *function = "TQ_OpenComm";
    int rc = TQ_OpenComm(config, &cid);
    if (rc != RC_OK)
        return rc;
    // Stored before the unit id is set, so that Close can release the connection if that call
    // fails. Open expects an object that holds no connection, as an id already held would be
    // overwritten.
    cid_ = cid;
    *function = "TQ_CommSetSlave";
    rc = TQ_CommSetSlave(cid_, unit);
    if (rc != RC_OK)
        Close();
    return rc;
}

void Connection::Close()
{
    if (cid_ < 0)
        return;
    TQ_CloseComm(cid_);
    // Makes a second Close, such as the destructor's after an explicit one, do nothing.
    cid_ = -1;
}

} // namespace tqctl
