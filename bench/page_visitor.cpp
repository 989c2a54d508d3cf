#include "page_visitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <string>

namespace tqbench
{
namespace
{

using Clock = std::chrono::steady_clock;
constexpr auto kPollPeriod = std::chrono::milliseconds(100);

// A loopback connection with a GET of `path` sent; -1 when it cannot be made.
int SendRequest(uint16_t port, const std::string &path)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    // A partly sent request counts as a failure. MSG_NOSIGNAL turns a closed peer into an error
    // instead of a SIGPIPE that would end the benchmark.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Reads what is there (appended to *kept when given); false when the peer
// has closed.
bool Drain(int fd, std::atomic<int64_t> *bytes, std::string *kept = nullptr)
{
    char buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
        *bytes += n;
        if (kept != nullptr)
            kept->append(buffer, static_cast<size_t>(n));
    }
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// The "last" entry number of a /api/log answer; `otherwise` when it has none.
uint64_t LastEntry(const std::string &answer, uint64_t otherwise)
{
    const std::string key = "\"last\": ";
    const size_t at = answer.find(key);
    return at == std::string::npos ? otherwise
                                   : std::strtoull(answer.c_str() + at + key.size(), nullptr, 10);
}

} // namespace

// thread_ is the last member in the class, so the flag and the counter exist before Visit runs.
PageVisitor::PageVisitor(uint16_t http_port) : port_(http_port), thread_([this] { Visit(); }) {}

PageVisitor::~PageVisitor()
{
    stop_ = true;
    thread_.join();
}

void PageVisitor::Visit()
{
    int stream = SendRequest(port_, "/api/events?watch=D100:8,M6000:16");
    int poll_fd = -1, log_fd = -1;
    // The page's request log: all the simulator keeps first, then what came
    // since the last answer.
    uint64_t log_seen = 0;
    std::string log_answer;
    auto next_poll = Clock::now();
    while (!stop_) {
        if (Clock::now() >= next_poll && poll_fd < 0 && log_fd < 0) {
            poll_fd = SendRequest(port_, "/api/axes");
            log_fd = SendRequest(port_, "/api/log?after=" + std::to_string(log_seen));
            log_answer.clear();
            next_poll += kPollPeriod;
        }
        pollfd fds[3] = {{stream, POLLIN, 0}, {poll_fd, POLLIN, 0}, {log_fd, POLLIN, 0}};
        ::poll(fds, 3, 20);
        if (stream >= 0 && fds[0].revents != 0 && !Drain(stream, &bytes_)) {
            close(stream);
            stream = -1;
        }
        if (poll_fd >= 0 && fds[1].revents != 0 && !Drain(poll_fd, &bytes_)) {
            close(poll_fd); // the answer is complete: the server closed
            poll_fd = -1;
        }
        if (log_fd >= 0 && fds[2].revents != 0 && !Drain(log_fd, &bytes_, &log_answer)) {
            close(log_fd);
            log_fd = -1;
            log_seen = LastEntry(log_answer, log_seen);
            log_entries_ = log_seen;
        }
    }
    for (int fd : {stream, poll_fd, log_fd})
        if (fd >= 0)
            close(fd);
}

} // namespace tqbench
