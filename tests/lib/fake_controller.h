// A minimal Modbus TCP controller on 127.0.0.1 with one thread per
// connection, for the few tests that must control exactly when a reply
// leaves: it answers Read Holding Registers with every register set to the
// request's sequence number (1, 2, ... over all connections) and any other
// function with an exception. A hook runs before each reply.
#ifndef TQ_FAKE_CONTROLLER_H
#define TQ_FAKE_CONTROLLER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tqtest {

struct FakeRequest {
    int connection;  // 0 for the first connection accepted, 1 for the next...
    int sequence;    // 1 for the first request received, over all connections
    int socket;      // the connection's socket, e.g. to look for more input
};

class FakeController {
public:
    using Hook = std::function<void(const FakeRequest &)>;

    explicit FakeController(Hook before_reply = nullptr);
    ~FakeController();  // closes every socket and joins every thread

    uint16_t port() const { return port_; }
    // Whether more bytes are waiting on a socket right now.
    static bool InputPending(int socket);

private:
    void AcceptLoop();
    void Serve(int connection, int socket);

    Hook before_reply_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> sequence_{0};
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace tqtest

#endif  // TQ_FAKE_CONTROLLER_H
