// The reference server: the plainest libmodbus TCP server loops, serving
// every coil and holding register from one modbus_mapping_t.
//   tq_bench_server single   one client at a time: accept, receive/reply
//                            until it leaves, accept the next
//   tq_bench_server select   any number of clients in one select() loop
// Listens on 127.0.0.1, port chosen by the system; the first stdout line is
// "listening on 127.0.0.1:PORT". Ends on SIGTERM.
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

// The full range of a 16-bit Modbus address, 0..65535.
constexpr int kAddresses = 65536;
constexpr int kSelectBacklog = 300;

// The context is made with port 0, so the real port is known only after the bind and has to be
// asked for with getsockname. The printed line is what the starting process waits for and reads
// the port from.
int Listen(modbus_t *ctx, int backlog)
{
    const int fd = modbus_tcp_listen(ctx, backlog);
    if (fd < 0)
        return -1;
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return -1;
    std::printf("listening on 127.0.0.1:%u\n", ntohs(bound.sin_port));
    // Stdout is a pipe here and therefore fully buffered; without the flush the line would not
    // arrive before the starter's time-out.
    std::fflush(stdout);
    return fd;
}

// Comes back only when listening fails; main relies on that and treats a return as an error.
void ServeOneAtATime(modbus_t *ctx, modbus_mapping_t *map)
{
    int listen_fd = Listen(ctx, 1);
    if (listen_fd < 0)
        return;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        if (modbus_tcp_accept(ctx, &listen_fd) < 0)
            continue;
        for (;;) {
            // A result of 0 is neither a request to answer nor the end of the connection, so the
            // loop reads on.
            const int rc = modbus_receive(ctx, query);
            if (rc > 0)
                modbus_reply(ctx, query, rc, map);
            else if (rc == -1)
                break;
        }
        modbus_close(ctx);
    }
}

// All clients share one context. It is pointed at the ready socket before each receive and reply,
// so requests are handled one after another.
void ServeWithSelect(modbus_t *ctx, modbus_mapping_t *map)
{
    const int listen_fd = Listen(ctx, kSelectBacklog);
    if (listen_fd < 0)
        return;
    fd_set clients;
    FD_ZERO(&clients);
    FD_SET(listen_fd, &clients);
    int highest = listen_fd;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        // select overwrites the set it is given, so it works on a copy and the list of clients
        // survives.
        fd_set ready = clients;
        if (select(highest + 1, &ready, nullptr, nullptr, nullptr) < 0)
            continue;
        for (int fd = 0; fd <= highest; ++fd) {
            if (!FD_ISSET(fd, &ready))
                continue;
            if (fd == listen_fd) {
                const int client = accept(listen_fd, nullptr, nullptr);
                // An fd_set has no room for descriptors from FD_SETSIZE up, and FD_SET would write
                // past its end. Such a client is closed at once.
                if (client >= 0 && client < FD_SETSIZE) {
                    FD_SET(client, &clients);
                    if (client > highest)
                        highest = client;
                } else if (client >= 0) {
                    close(client);
                }
                continue;
            }
            // modbus_receive and modbus_reply use the socket stored in the context, so this has to
            // come before both.
            modbus_set_socket(ctx, fd);
            const int rc = modbus_receive(ctx, query);
            if (rc > 0) {
                modbus_reply(ctx, query, rc, map);
            } else if (rc == -1) {
                close(fd);
                FD_CLR(fd, &clients);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bool select_loop = argc > 1 && std::strcmp(argv[1], "select") == 0;
    if (argc != 2 || (!select_loop && std::strcmp(argv[1], "single") != 0)) {
        std::fprintf(stderr, "usage: %s single|select\n", argv[0]);
        return 2;
    }
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", 0);
    // The zeros leave out discrete inputs and input registers.
    modbus_mapping_t *map = modbus_mapping_new(kAddresses, 0, kAddresses, 0);
    if (ctx == nullptr || map == nullptr) {
        std::fprintf(stderr, "cannot create the server context\n");
        return 1;
    }
    if (select_loop)
        ServeWithSelect(ctx, map);
    else
        ServeOneAtATime(ctx, map);
    std::fprintf(stderr, "cannot listen on 127.0.0.1: %s\n", modbus_strerror(errno));
    return 1;
}
