/*
 * Resolves the address, then tries socket, bind and listen on each result until one succeeds, and
 * turns the last error into text.
 */
#include "listen_failure.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tqsim
{

std::string ListenFailureReason(const std::string &address, int port)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
    // getaddrinfo reports through its own codes, which strerror cannot translate.
    if (rc != 0)
        return gai_strerror(rc);
    int err = 0;
    for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        const bool bound = bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0;
        // Read before close, which may overwrite errno. An address that binds resets err to 0,
        // dropping the failures of earlier ones.
        err = bound ? 0 : errno;
        close(fd);
        if (bound)
            break;
    }
    freeaddrinfo(found);
    return err != 0 ? std::strerror(err) : "no reason the system gives";
}

} // namespace tqsim
