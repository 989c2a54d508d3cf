// The harness's endpoints on Linux: a held port, a closed port and a
// silent listener on 127.0.0.1.
#include "sim_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace tqtest
{

// ---- PortHold --------------------------------------------------------------

PortHold::PortHold() : socket_(static_cast<uintptr_t>(-1))
{
    // Close-on-exec keeps the socket out of programs the tests start; a helper that inherited it
    // would keep the port bound after the hold is gone.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    // The steps run left to right and stop at the first failure. SO_REUSEADDR has to be set before
    // bind to count for it, and since addr was zeroed, bind gets port 0 and the system picks one,
    // which getsockname then writes back into addr.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        ADD_FAILURE() << "cannot hold a loopback port: " << std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return;
    }
    // Both members are set only here, after every step worked, so a nonzero port_ means that
    // socket_ is an open descriptor; the destructor relies on that.
    socket_ = static_cast<uintptr_t>(fd);
    port_ = ntohs(addr.sin_port);
}

PortHold::~PortHold()
{
    if (port_ != 0)
        close(static_cast<int>(socket_));
}

// ---- TCP endpoints ---------------------------------------------------------

// A 127.0.0.1 socket bound to an ephemeral port; -1 on failure.
int BindLoopback(uint16_t *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

SilentListener::SilentListener()
{
    fd_ = BindLoopback(&port_);
    // When listen fails, fd_ stays open for the destructor to close, and only port_ is cleared to
    // signal the failure.
    if (fd_ < 0 || listen(fd_, 16) != 0) {
        ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
        port_ = 0;
        return;
    }
    thread_ = std::thread([this] {
        std::vector<int> accepted;
        while (!stop_) {
            // The 20 ms timeout bounds how long the thread sleeps before it looks at stop_ again.
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    accepted.push_back(c);
            }
        }
        // Accepted connections are kept open until the stop, because closing one earlier would
        // show the client an end of stream instead of silence.
        for (int c : accepted)
            close(c);
    });
}

SilentListener::~SilentListener()
{
    // The order matters: the thread uses fd_ until it is joined, so the descriptor may be closed
    // only afterwards. After a failed start there is no thread to join.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
}

} // namespace tqtest
