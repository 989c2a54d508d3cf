/*
 * Plays a Modbus TCP controller on a loopback port, inside the test's own process. One thread
 * accepts connections and gives each its own thread, which reads a request, runs the test's hook
 * and then answers. A register read gets the request's number in every register, counted over all
 * connections, so a test can tell which request a reply belongs to; other functions get an
 * exception. The destructor ends the acceptor first, so that no connection is added while it stops
 * the others.
 */
#include "fake_controller.h"

#if defined(_WIN32)
#include <winsock2.h>
#define SHUT_RDWR SD_BOTH
#define MSG_NOSIGNAL 0
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "sim_harness.h"

namespace tqtest {

namespace {

bool ReadFully(int socket, uint8_t *data, size_t size)
{
    while (size > 0) {
        // recv may hand over fewer bytes than asked, so one header can take several turns; 0 means
        // that the peer closed.
        ssize_t n = recv(socket, reinterpret_cast<char *>(data), static_cast<int>(size), 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FakeController::FakeController(Hook before_reply) : before_reply_(std::move(before_reply))
{
    uint16_t port = 0;
    listener_ = BindLoopback(&port);
    if (listener_ < 0 || listen(listener_, 8) != 0)
        return;
    port_ = port;
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeController::~FakeController()
{
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    CloseSocket(listener_);
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Wakes threads blocked in recv. The sockets are closed only after the joins, so no thread
        // still uses a number the system may have given out again.
        for (int socket : sockets_)
            shutdown(socket, SHUT_RDWR);
    }
    for (std::thread &thread : threads_)
        thread.join();
    for (int socket : sockets_)
        CloseSocket(socket);
}

bool FakeController::InputPending(int socket)
{
    return SocketReadable(socket);
}

void FakeController::AcceptLoop()
{
    for (int connection = 0; !stopping_; connection++) {
        int socket = static_cast<int>(accept(listener_, nullptr, nullptr));
        if (socket < 0)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(socket);
        threads_.emplace_back([this, connection, socket] { Serve(connection, socket); });
    }
}

void FakeController::Serve(int connection, int socket)
{
    // MBAP header (transaction, protocol, length, unit) then the PDU.
    uint8_t header[7];
    while (ReadFully(socket, header, sizeof(header))) {
        // The length counts the unit byte and the PDU: at least 2, at most 1 + 253 = 254.
        size_t length = (static_cast<size_t>(header[4]) << 8) | header[5];
        if (length < 2 || length > 254)
            return;
        std::vector<uint8_t> pdu(length - 1);
        if (!ReadFully(socket, pdu.data(), pdu.size()))
            return;

        FakeRequest request{connection, ++sequence_, socket};
        if (before_reply_)
            before_reply_(request);

        std::vector<uint8_t> reply_pdu;
        if (pdu[0] == 0x03 && pdu.size() >= 5) {
            int quantity = (pdu[3] << 8) | pdu[4];
            reply_pdu.push_back(0x03);
            reply_pdu.push_back(static_cast<uint8_t>(2 * quantity));
            for (int i = 0; i < quantity; i++) {
                // High byte first: request 258 gives 0x01, 0x02.
                reply_pdu.push_back(static_cast<uint8_t>(request.sequence >> 8));
                reply_pdu.push_back(static_cast<uint8_t>(request.sequence));
            }
        } else {
            reply_pdu = {static_cast<uint8_t>(pdu[0] | 0x80), 0x01};
        }
        // Keeps the transaction number and unit that the client matches; only the length changes,
        // to 1 + 6 = 7 for two registers.
        std::vector<uint8_t> reply(header, header + 7);
        reply[4] = static_cast<uint8_t>((reply_pdu.size() + 1) >> 8);
        reply[5] = static_cast<uint8_t>(reply_pdu.size() + 1);
        reply.insert(reply.end(), reply_pdu.begin(), reply_pdu.end());
        if (send(socket, reinterpret_cast<const char *>(reply.data()), static_cast<int>(reply.size()), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
            return;
    }
}

}  // namespace tqtest
