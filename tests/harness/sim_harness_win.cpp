// The harness's endpoints for test programs built for Windows and run
// under wine: a held port, a closed port and a silent listener on
// 127.0.0.1, through Winsock.
#include "sim_harness.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace tqtest
{
namespace
{

// Winsock, started once for the whole test program.
struct Winsock {
    Winsock()
    {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    // WSACleanup must pair with a successful WSAStartup, so a failed start is not undone.
    ~Winsock()
    {
        if (ok)
            WSACleanup();
    }
    bool ok = false;
};
// BindLoopback and SilentListener make no WSAStartup call of their own and depend on this object.
const Winsock g_winsock;

} // namespace

// ---- PortHold --------------------------------------------------------------

PortHold::PortHold() : socket_(static_cast<uintptr_t>(INVALID_SOCKET))
{
    // Winsock counts its startups, so this one keeps it usable for as long as the hold lives,
    // whatever happens to g_winsock. Each path that leaves port_ at 0 must not leave this startup
    // open, as the destructor then does nothing.
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        ADD_FAILURE() << "WSAStartup failed";
        return;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL on = TRUE;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(addr);
    if (s == INVALID_SOCKET ||
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on),
                   sizeof(on)) != 0 ||
        bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        // The error code is read before closesocket and WSACleanup, which could replace it.
        ADD_FAILURE() << "cannot hold a loopback port: WSA error " << WSAGetLastError();
        if (s != INVALID_SOCKET)
            closesocket(s);
        WSACleanup();
        return;
    }
    socket_ = static_cast<uintptr_t>(s);
    port_ = ntohs(addr.sin_port);
}

PortHold::~PortHold()
{
    // Port 0 means the constructor failed and has already given back whatever it took.
    if (port_ == 0)
        return;
    // The socket is closed while Winsock is still started; the cleanup for the constructor's
    // startup comes last.
    closesocket(static_cast<SOCKET>(socket_));
    WSACleanup();
}

// ---- TCP endpoints ---------------------------------------------------------

int BindLoopback(uint16_t *port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int length = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        closesocket(s);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    // The handle is returned as an int to fit the shared declaration, with -1 for failure; callers
    // cast it back to SOCKET.
    return static_cast<int>(s);
}

SilentListener::SilentListener()
{
    fd_ = BindLoopback(&port_);
    // If only listen failed, fd_ keeps the socket for the destructor and port_ goes back to 0.
    if (fd_ < 0 || listen(static_cast<SOCKET>(fd_), 16) != 0) {
        ADD_FAILURE() << "cannot listen on loopback: " << WSAGetLastError();
        port_ = 0;
        return;
    }
    thread_ = std::thread([this] {
        std::vector<SOCKET> accepted;
        while (!stop_) {
            // Waits at most 20 ms at a time, so that a set stop_ is noticed soon even when no
            // client connects.
            WSAPOLLFD p{static_cast<SOCKET>(fd_), POLLRDNORM, 0};
            if (WSAPoll(&p, 1, 20) > 0 && (p.revents & POLLRDNORM)) {
                SOCKET c = accept(static_cast<SOCKET>(fd_), nullptr, nullptr);
                if (c != INVALID_SOCKET)
                    accepted.push_back(c);
            }
        }
        // The connections are closed only once the loop has ended, so until then a client sees an
        // open connection without an answer.
        for (SOCKET c : accepted)
            closesocket(c);
    });
}

SilentListener::~SilentListener()
{
    // The thread polls fd_ until it sees the flag, so it is joined before the listening socket is
    // closed.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        closesocket(static_cast<SOCKET>(fd_));
}

} // namespace tqtest
