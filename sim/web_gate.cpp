#include "web_gate.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
// cpp-httplib comes as Debian's shared library, not built for
// ThreadSanitizer: its function-local statics (the request methods it knows,
// set up by the first request) are read by later requests on other threads
// through an inlined check ThreadSanitizer cannot see, and their reads would
// be reported as races. What the library's own code copies and compares is
// not watched; every access of the simulator's code still is.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libcpp-httplib.so\n";
}
#endif

namespace tqsim
{
namespace
{

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

bool WaitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    int n;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

std::string PeerAddress(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    char text[INET6_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        if (address.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&address)->sin_addr, text,
                      sizeof(text));
        else if (address.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&address)->sin6_addr, text,
                      sizeof(text));
    }
    return text;
}

void AddressOf(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                        : getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ip.clear();
    port = 0;
    if (rc != 0 || address.ss_family != AF_INET)
        return;
    const auto *in = reinterpret_cast<sockaddr_in *>(&address);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    ip = text;
    port = ntohs(in->sin_port);
}

// Where the headers end in `text` (past the empty line), or npos.
size_t HeaderEnd(const std::string &text)
{
    const size_t crlf = text.find("\r\n\r\n");
    const size_t lf = text.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos)
        return std::string::npos;
    return crlf < lf ? crlf + 4 : lf + 2;
}

// A GET of the event stream, by its request line.
bool IsStreamRequest(const std::string &text)
{
    const std::string get = "GET /api/events";
    return text.compare(0, get.size(), get) == 0 && text.size() > get.size() &&
           (text[get.size()] == '?' || text[get.size()] == ' ');
}

// The Content-Length the headers declare; 0 without one.
unsigned long long DeclaredLength(const std::string &header)
{
    std::string lower(header);
    for (char &ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string name = "\ncontent-length:";
    const size_t at = lower.find(name);
    if (at == std::string::npos)
        return 0;
    return std::strtoull(lower.c_str() + at + name.size(), nullptr, 10);
}

const char *StatusText(int status)
{
    switch (status) {
    case 413:
        return "Payload Too Large";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Service Unavailable";
    }
}

// What the request thread serving a request knows of its reads.
struct ReadFailure {
    bool too_long = false;
    bool too_slow = false;
};
thread_local ReadFailure t_read_failure;

} // namespace

struct WebGate::Connection {
    int fd = -1;
    std::string client;
    std::string buffer;     // read from the socket, not yet taken by a request
    size_t header_size = 0; // of the request at the start of `buffer`
    bool lingering = false; // answered and shut for writing; read until closed
    Clock::time_point deadline;
};

namespace
{

// One request's bytes for cpp-httplib: what the gate has read already, then
// the socket, within the body's time-out and size; replies within the write
// time-out.
class GuardedStream : public httplib::Stream
{
public:
    GuardedStream(int fd, std::string *buffer, size_t header_size)
        : fd_(fd), buffer_(buffer), header_left_(header_size),
          deadline_(Clock::now() + WebLimits::kBodyTimeout)
    {
    }

    bool is_readable() const override
    {
        return !buffer_->empty() || WaitFor(fd_, POLLIN, MillisecondsUntil(deadline_));
    }
    bool is_writable() const override
    {
        return WaitFor(fd_, POLLOUT,
                       static_cast<int>(std::chrono::milliseconds(WebLimits::kWriteTimeout).count()));
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (!buffer_->empty()) {
            const size_t n = std::min(size, buffer_->size());
            buffer_->copy(ptr, n);
            buffer_->erase(0, n);
            return Count(n);
        }
        if (!WaitFor(fd_, POLLIN, MillisecondsUntil(deadline_))) {
            t_read_failure.too_slow = true;
            return -1;
        }
        ssize_t n;
        do {
            n = recv(fd_, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        return n > 0 ? Count(static_cast<size_t>(n)) : n;
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        do {
            n = send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        AddressOf(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        AddressOf(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

private:
    // Bytes past the headers count against the body's size.
    ssize_t Count(size_t n)
    {
        const size_t header = std::min(n, header_left_);
        header_left_ -= header;
        body_ += n - header;
        if (body_ > WebLimits::kBodyBytes + WebLimits::kBodyFramingBytes) {
            t_read_failure.too_long = true;
            return -1;
        }
        return static_cast<ssize_t>(n);
    }

    int fd_;
    std::string *buffer_;
    size_t header_left_;
    size_t body_ = 0;
    Clock::time_point deadline_;
};

} // namespace

WebGate::WebGate(ServeRequest serve) : serve_(std::move(serve)) {}

WebGate::~WebGate()
{
    Stop();
    if (wake_fd_ >= 0)
        close(wake_fd_);
}

bool WebGate::BodyTooLong()
{
    return t_read_failure.too_long;
}

bool WebGate::BodyTooSlow()
{
    return t_read_failure.too_slow;
}

bool WebGate::Start(std::string *error)
{
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        *error = "cannot make the HTTP side's wake-up descriptor";
        return false;
    }
    pool_ = std::make_unique<httplib::ThreadPool>(WebLimits::kRequestThreads);
    waiter_ = std::thread([this] { Wait(); });
    return true;
}

void WebGate::Wake()
{
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof(one)) != sizeof(one)) {
        // The counter is far from full; the waiting thread wakes in any case.
    }
}

void WebGate::Admit(int fd)
{
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    c->client = PeerAddress(fd);
    c->deadline = Clock::now() + WebLimits::kHeaderTimeout;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++per_client_[c->client] <= WebLimits::kConnectionsPerClient && !stopping_) {
            arrived_.push_back(c);
            Wake();
            return;
        }
    }
    Refuse(c, 503,
           "at most " + std::to_string(WebLimits::kConnectionsPerClient) +
               " connections from one client");
}

// The waiting thread: every connection whose next request has not come in
// whole, in one poll; no other thread is held by them.
void WebGate::Wait()
{
    std::vector<std::shared_ptr<Connection>> waiting;
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                break;
            waiting.insert(waiting.end(), arrived_.begin(), arrived_.end());
            arrived_.clear();
        }
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        for (const auto &c : waiting) {
            fds.push_back(pollfd{c->fd, POLLIN, 0});
            // A request already read whole (after the one before it on its
            // connection) goes at once.
            next = std::min(next, c->header_size > 0 ? Clock::now() : c->deadline);
        }
        if (::poll(fds.data(), fds.size(), MillisecondsUntil(next)) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0) {
            uint64_t count = 0;
            if (read(wake_fd_, &count, sizeof(count)) < 0) {
                // Another pass has taken the count.
            }
        }
        std::vector<std::shared_ptr<Connection>> still;
        for (size_t i = 0; i < waiting.size(); ++i) {
            const std::shared_ptr<Connection> &c = waiting[i];
            if (c->lingering) {
                if ((fds[i + 1].revents != 0 && !Drain(*c)) || Clock::now() >= c->deadline)
                    Close(*c);
                else
                    still.push_back(c);
            } else if (fds[i + 1].revents != 0 && !ReadHeader(*c)) {
                Close(*c);
            } else if (c->header_size > 0) {
                Dispatch(c);
            } else if (c->buffer.size() >= WebLimits::kHeaderBytes) {
                Refuse(c, 431,
                       "the request line and headers pass " +
                           std::to_string(WebLimits::kHeaderBytes) + " bytes");
            } else if (Clock::now() >= c->deadline) {
                Refuse(c, 408,
                       "the request line and headers did not come in within " +
                           std::to_string(WebLimits::kHeaderTimeout.count()) + " s");
            } else {
                still.push_back(c);
            }
        }
        waiting.swap(still);
    }
    for (const auto &c : waiting)
        Close(*c);
}

// Reads and drops what has come; false when the client has gone.
bool WebGate::Drain(Connection &c)
{
    char chunk[16384];
    const ssize_t n = recv(c.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// Reads what has come; false when the client has gone.
bool WebGate::ReadHeader(Connection &c)
{
    char chunk[4096];
    const size_t room = WebLimits::kHeaderBytes - std::min(WebLimits::kHeaderBytes, c.buffer.size());
    if (room == 0)
        return true;
    const ssize_t n = recv(c.fd, chunk, std::min(room, sizeof(chunk)), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return false;
    if (n > 0)
        c.buffer.append(chunk, static_cast<size_t>(n));
    const size_t end = HeaderEnd(c.buffer);
    if (end != std::string::npos && end <= WebLimits::kHeaderBytes)
        c.header_size = end;
    return true;
}

// A request in whole: to a request thread, or an event stream to a thread
// of its own.
void WebGate::Dispatch(const std::shared_ptr<Connection> &c)
{
    // Refused before any of it is read; cpp-httplib would read it to skip it.
    if (DeclaredLength(c->buffer.substr(0, c->header_size)) > WebLimits::kBodyBytes) {
        return Refuse(c, 413,
                      "the body passes " + std::to_string(WebLimits::kBodyBytes) + " bytes");
    }
    if (!IsStreamRequest(c->buffer)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            serving_.insert(c->fd);
        }
        pool_->enqueue([this, c] { Serve(c, false); });
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
        if (it->finished) {
            it->thread.join();
            it = streams_.erase(it);
        } else {
            ++it;
        }
    }
    if (stream_count_ >= WebLimits::kStreams) {
        lock.unlock();
        return Refuse(c, 503,
                      "at most " + std::to_string(WebLimits::kStreams) + " event streams at once");
    }
    ++stream_count_;
    serving_.insert(c->fd);
    streams_.emplace_back();
    StreamThread *mine = &streams_.back();
    mine->thread = std::thread([this, c, mine] {
        Serve(c, true);
        std::lock_guard<std::mutex> hold(mutex_);
        --stream_count_;
        mine->finished = true;
    });
}

// One request on a request or stream thread; the connection then goes back
// to wait for its next request, or is closed.
void WebGate::Serve(const std::shared_ptr<Connection> &c, bool stream)
{
    bool keep = false;
    t_read_failure = ReadFailure();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool stopping = stopping_;
        lock.unlock();
        if (!stopping) {
            GuardedStream guarded(c->fd, &c->buffer, c->header_size);
            keep = serve_(guarded, stream) && !stream && !BodyTooLong() && !BodyTooSlow();
        }
        lock.lock();
        serving_.erase(c->fd);
        if (!stopping_ && (BodyTooLong() || BodyTooSlow())) {
            lock.unlock();
            shutdown(c->fd, SHUT_WR);
            return Linger(c);
        }
        if (keep && !stopping_) {
            c->deadline = Clock::now() + WebLimits::kHeaderTimeout;
            // What came after the request may hold the next one whole.
            const size_t end = HeaderEnd(c->buffer);
            c->header_size = end == std::string::npos ? 0 : end;
            arrived_.push_back(c);
            Wake();
            return;
        }
    }
    Close(*c);
}

void WebGate::Close(Connection &c)
{
    if (c.fd < 0)
        return;
    close(c.fd);
    c.fd = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = per_client_.find(c.client);
    if (it != per_client_.end() && --it->second <= 0)
        per_client_.erase(it);
}

// A short answer, sent if the socket takes it at once; then the connection
// lingers.
void WebGate::Refuse(const std::shared_ptr<Connection> &c, int status, const std::string &why)
{
    const std::string body = nlohmann::json({{"error", why}}).dump();
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                               body;
    if (send(c->fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        // The client is not reading: it gets the close alone.
    }
    shutdown(c->fd, SHUT_WR);
    Linger(c);
}

// Closing a socket with unread input resets the connection, and the client
// may lose the answer with it: the waiting thread reads on until the client
// closes, or kLingerTime.
void WebGate::Linger(const std::shared_ptr<Connection> &c)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            c->lingering = true;
            c->header_size = 0;
            c->deadline = Clock::now() + WebLimits::kLingerTime;
            arrived_.push_back(c);
            Wake();
            return;
        }
    }
    Close(*c);
}

void WebGate::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ && !waiter_.joinable())
            return;
        stopping_ = true;
        for (int fd : serving_)
            shutdown(fd, SHUT_RDWR); // a blocked read or write returns
    }
    if (wake_fd_ >= 0)
        Wake();
    if (waiter_.joinable())
        waiter_.join();
    if (pool_)
        pool_->shutdown();
    pool_.reset();
    std::list<StreamThread> streams;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streams.swap(streams_);
    }
    for (StreamThread &s : streams)
        s.thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &c : arrived_)
        if (c->fd >= 0)
            close(c->fd);
    arrived_.clear();
}

} // namespace tqsim
