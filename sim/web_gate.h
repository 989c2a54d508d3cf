// The HTTP side's connections from accept to close, around cpp-httplib's
// request handling: a connection holds no thread until its request line and
// headers are all in, each client address keeps a bounded number of
// connections, a request must come in whole within its time-outs and its
// body within its size, and the page's event streams run on threads of
// their own, so that neither slow clients nor open pages can take the
// threads that answer requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib
{
class Stream;
class ThreadPool;
} // namespace httplib

namespace tqsim
{

// The limits a client of the HTTP side meets.
struct WebLimits {
    // Connections open at once from one client address; more are answered
    // 503 and closed.
    static constexpr int kConnectionsPerClient = 64;
    // The request line and headers, from the connection's start (or the
    // previous answer on it) until they are complete; then 408 and closed.
    static constexpr std::chrono::seconds kHeaderTimeout{5};
    // The request line and headers together; more: 431 and closed.
    static constexpr size_t kHeaderBytes = 16384;
    // The body, from its headers until it is all in; then 408 and closed.
    static constexpr std::chrono::seconds kBodyTimeout{10};
    // The body as sent: the value bytes of a Content-Length body, the
    // chunks with their framing of a chunked one (some of which may be
    // framing: kBodyFramingBytes beyond); more: 413 and closed, the rest
    // not read.
    static constexpr size_t kBodyBytes = 1 << 20;
    static constexpr size_t kBodyFramingBytes = 16384;
    // A reply not taken by the client within this is given up.
    static constexpr std::chrono::seconds kWriteTimeout{5};
    // After a refusal, what the client still sends is read and dropped this
    // long at most (no thread held), so that it reads the answer before the
    // close.
    static constexpr std::chrono::seconds kLingerTime{2};
    // Threads answering requests whose headers are complete.
    static constexpr size_t kRequestThreads = 16;
    // Event streams open at once, each on a thread of its own; more are
    // answered 503.
    static constexpr int kStreams = 32;
};

class WebGate
{
public:
    // Serves the request whose headers `stream` starts with (cpp-httplib's
    // request handling): false when the connection is to be closed.
    using ServeRequest = std::function<bool(httplib::Stream &stream, bool last)>;

    explicit WebGate(ServeRequest serve);
    ~WebGate();
    WebGate(const WebGate &) = delete;
    WebGate &operator=(const WebGate &) = delete;

    // Starts the threads; false (and *error) when they cannot be had.
    bool Start(std::string *error);
    // The listening thread: a socket just accepted; the gate owns it now.
    void Admit(int fd);
    // Closes every connection and waits for every thread of the gate.
    void Stop();

    // A request thread, after a failed read of the request it serves:
    // whether the body passed kBodyBytes, or its time-out.
    static bool BodyTooLong();
    static bool BodyTooSlow();

private:
    struct Connection;
    using Clock = std::chrono::steady_clock;

    void Wait();
    void Arrived(const std::shared_ptr<Connection> &c);
    bool ReadHeader(Connection &c);
    void Dispatch(const std::shared_ptr<Connection> &c);
    void Serve(const std::shared_ptr<Connection> &c, bool stream);
    void Close(Connection &c);
    void Refuse(const std::shared_ptr<Connection> &c, int status, const std::string &why);
    void Linger(const std::shared_ptr<Connection> &c);
    bool Drain(Connection &c);
    void Wake();

    ServeRequest serve_;
    int wake_fd_ = -1;
    std::thread waiter_;
    std::unique_ptr<httplib::ThreadPool> pool_;

    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Connection>> arrived_; // to the waiting thread
    std::map<std::string, int> per_client_;
    std::set<int> serving_; // sockets a request or stream thread has
    struct StreamThread {
        std::thread thread;
        bool finished = false;
    };
    std::list<StreamThread> streams_;
    int stream_count_ = 0;
};

} // namespace tqsim
