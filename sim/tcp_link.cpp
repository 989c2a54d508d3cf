// Modbus TCP: a libmodbus listener, any number of connections, each framed
// by its MBAP header so a malformed request never desynchronises the stream.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "link.h"

namespace tqsim
{
namespace
{

// Connections the kernel may hold ready for accept: hundreds of clients may
// connect at once (the kernel caps it at net.core.somaxconn).
constexpr int kListenBacklog = 1024;
// Out of descriptors: the listener is left alone this long before the next
// accept is tried, instead of polling a listener that stays readable.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

class TcpLink : public Link
{
public:
    explicit TcpLink(const Options &options) : options_(options) {}
    ~TcpLink() override
    {
        for (auto &entry : connections_)
            close(entry.second.fd);
        if (listen_fd_ >= 0)
            close(listen_fd_);
        if (ctx_) {
            modbus_set_socket(ctx_, -1);
            modbus_free(ctx_);
        }
    }

    bool Open(std::string *error) override
    {
        ctx_ = modbus_new_tcp(options_.address.c_str(), options_.port);
        if (ctx_ == nullptr) {
            *error = "cannot create a TCP server for " + options_.address + ": " +
                     modbus_strerror(errno);
            return false;
        }
        listen_fd_ = modbus_tcp_listen(ctx_, kListenBacklog);
        if (listen_fd_ < 0) {
            *error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port) +
                     ": " + std::strerror(errno);
            return false;
        }
        sockaddr_in bound{};
        socklen_t length = sizeof(bound);
        if (getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&bound), &length) == 0) {
            port_ = ntohs(bound.sin_port);
        }
        fcntl(listen_fd_, F_SETFD, FD_CLOEXEC);
        fcntl(listen_fd_, F_SETFL, fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    std::string Description() const override
    {
        return options_.address + ":" + std::to_string(port_);
    }

    void CollectPollFds(Clock::time_point now, const std::function<bool(long)> &wants_input,
                        std::vector<pollfd> *fds) override
    {
        polled_.clear();
        if (now >= accept_resume_)
            accept_resume_ = {};
        // poll() skips a negative descriptor: a listener backing off.
        fds->push_back({accept_resume_ != Clock::time_point{} ? -1 : listen_fd_, POLLIN, 0});
        for (auto &entry : connections_) {
            if (!wants_input(entry.first))
                continue;
            fds->push_back({entry.second.fd, POLLIN, 0});
            polled_.push_back(entry.first);
        }
    }

    void Service(const pollfd *fds, Clock::time_point now, std::vector<Frame> *out) override
    {
        for (size_t i = 0; i < polled_.size(); ++i) {
            if (fds[i + 1].revents != 0)
                Receive(polled_[i], out);
        }
        if (fds[0].revents & POLLIN)
            AcceptWaiting(now);
    }

    Clock::time_point NextDeadline() const override
    {
        return accept_resume_ != Clock::time_point{} ? accept_resume_ : Clock::time_point::max();
    }

    bool Addresses(int) const override { return true; }

    bool ConnectionOpen(long connection) const override
    {
        return connections_.count(connection) != 0;
    }

    void CloseConnection(long connection) override
    {
        auto it = connections_.find(connection);
        if (it == connections_.end())
            return;
        close(it->second.fd);
        connections_.erase(it);
        Event("close conn=" + std::to_string(connection));
    }

    bool Send(long connection, const std::vector<uint8_t> &adu) override
    {
        auto it = connections_.find(connection);
        if (it == connections_.end())
            return false;
        return send(it->second.fd, adu.data(), adu.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(adu.size());
    }

private:
    struct Connection {
        explicit Connection(int socket, long id) : fd(socket), framer(id) {}
        int fd;
        TcpFramer framer;
    };

    // Accepts every connection that is waiting. When the process is out of
    // descriptors the listener rests for kAcceptBackoff; the clients wait in
    // the kernel's queue until a descriptor is free.
    void AcceptWaiting(Clock::time_point now)
    {
        accept_resume_ = {};
        for (;;) {
            sockaddr_in peer{};
            socklen_t length = sizeof(peer);
            const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    accept_resume_ = now + kAcceptBackoff;
                }
                return; // EAGAIN: nobody else is waiting
            }
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            const long id = next_id_++;
            connections_.emplace(id, Connection(fd, id));
            char address[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
            Event("open conn=" + std::to_string(id) + " peer=" + address + ":" +
                  std::to_string(ntohs(peer.sin_port)));
        }
    }

    void Receive(long id, std::vector<Frame> *out)
    {
        auto it = connections_.find(id);
        if (it == connections_.end())
            return;
        Connection &c = it->second;
        uint8_t chunk[4096];
        ssize_t n = recv(c.fd, chunk, sizeof(chunk), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            CloseConnection(id);
            return;
        }
        if (n < 0)
            return;
        // No request fits a broken header and the stream cannot be
        // resynchronised.
        if (!c.framer.Feed(chunk, static_cast<size_t>(n), out))
            CloseConnection(id);
    }

    Options options_;
    modbus_t *ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    long next_id_ = 1;
    Clock::time_point accept_resume_{}; // listener backing off until then
    std::map<long, Connection> connections_;
    std::vector<long> polled_;
};

} // namespace

std::unique_ptr<Link> MakeTcpLink(const Options &options)
{
    return std::make_unique<TcpLink>(options);
}

} // namespace tqsim
