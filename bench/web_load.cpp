#include "web_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <vector>

namespace tqbench
{
namespace
{

using Clock = std::chrono::steady_clock;
constexpr auto kSlowByteEvery = std::chrono::milliseconds(100);
constexpr auto kAskAgainAfter = std::chrono::seconds(1);
constexpr int kSlowClients = 50;
constexpr int kManyStreams = 200;
constexpr int kServedStreams = 32;
constexpr size_t kChunk = 65536;
constexpr size_t kChunkedTotal = 100u << 20;
constexpr int kDeepNesting = 100000;

int Connect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool Readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Reads what is there; false when the peer has closed or failed.
bool Drain(int fd)
{
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

std::string Head(uint16_t port, const std::string &request_line, const std::string &headers)
{
    return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers;
}

} // namespace

const char *WebLoad::Id(Kind kind)
{
    switch (kind) {
    case Kind::kDeepJson:
        return "deep_json";
    case Kind::kChunkedBody:
        return "chunked_body";
    case Kind::kSlowClients:
        return "slow_clients";
    case Kind::kManyStreams:
        return "many_streams";
    case Kind::kLargeWatch:
        return "large_watch";
    }
    return "";
}

const char *WebLoad::What(Kind kind)
{
    switch (kind) {
    case Kind::kDeepJson:
        return "PUTs of a body nested 100,000 deep, back to back";
    case Kind::kChunkedBody:
        return "chunked PUTs of 100 MB, back to back";
    case Kind::kSlowClients:
        return "50 clients sending their headers a byte every 100 ms";
    case Kind::kManyStreams:
        return "200 event streams asked for at once, the refused asked again after 1 s";
    case Kind::kLargeWatch:
        return "32 event streams watching L0:16384 with 1024 lamps";
    }
    return "";
}

WebLoad::WebLoad(uint16_t http_port, Kind kind) : port_(http_port)
{
    thread_ = std::thread([this, kind] {
        switch (kind) {
        case Kind::kDeepJson: {
            const std::string body = "{\"values\": " + std::string(kDeepNesting, '[') +
                                     std::string(kDeepNesting, ']') + "}";
            Bodies(Head(port_, "PUT /api/elements/D100 HTTP/1.1",
                        "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n") +
                       body,
                   false);
            break;
        }
        case Kind::kChunkedBody:
            Bodies(Head(port_, "PUT /api/elements/D100 HTTP/1.1",
                        "Connection: close\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n"),
                   true);
            break;
        case Kind::kSlowClients:
            Slow();
            break;
        case Kind::kManyStreams:
            Streams("/api/events?watch=D100:8", kManyStreams);
            break;
        case Kind::kLargeWatch:
            Streams("/api/events?watch=L0:16384&lamps=1024", kServedStreams);
            break;
        }
    });
}

WebLoad::~WebLoad()
{
    stop_ = true;
    thread_.join();
}

// One request at a time: its head (and a whole body), or chunks of 64 KB
// until the answer comes; the answer read to its close.
void WebLoad::Bodies(const std::string &head, bool chunked)
{
    char size_line[32];
    std::snprintf(size_line, sizeof(size_line), "%zx\r\n", kChunk);
    const std::string chunk = size_line + std::string(kChunk, ' ') + "\r\n";
    while (!stop_) {
        const int fd = Connect(port_);
        if (fd < 0)
            return;
        bool open = SendAll(fd, head);
        for (size_t sent = 0; chunked && open && sent < kChunkedTotal && !Readable(fd, 0);
             sent += kChunk) {
            open = SendAll(fd, chunk);
        }
        while (!stop_ && Readable(fd, 100) && Drain(fd)) {
        }
        ++answers_;
        close(fd);
    }
}

// Each client adds one byte to its headers every period; a client the
// server has closed (its header time-out) connects again.
void WebLoad::Slow()
{
    const std::string head = Head(port_, "GET /api/info HTTP/1.1", "");
    std::vector<int> fds(kSlowClients, -1);
    while (!stop_) {
        for (int &fd : fds) {
            if (fd >= 0 && Readable(fd, 0)) {
                ++answers_;
                close(fd);
                fd = -1;
            }
            if (fd < 0) {
                fd = Connect(port_);
                if (fd >= 0 && !SendAll(fd, head)) {
                    close(fd);
                    fd = -1;
                }
            } else if (send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                close(fd);
                fd = -1;
            }
        }
        std::this_thread::sleep_for(kSlowByteEvery);
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

// `count` streams read as they come; one that ends (refused, or closed) is
// asked for again after kAskAgainAfter.
void WebLoad::Streams(const std::string &path, int count)
{
    const std::string request = Head(port_, "GET " + path + " HTTP/1.1", "\r\n");
    struct Slot {
        int fd = -1;
        Clock::time_point again;
    };
    std::vector<Slot> slots(static_cast<size_t>(count));
    std::vector<pollfd> fds;
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        fds.clear();
        for (Slot &slot : slots) {
            if (slot.fd < 0 && now >= slot.again) {
                slot.fd = Connect(port_);
                if (slot.fd >= 0 && !SendAll(slot.fd, request)) {
                    close(slot.fd);
                    slot.fd = -1;
                }
                slot.again = now + kAskAgainAfter;
            }
            fds.push_back(pollfd{slot.fd, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 20);
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].fd >= 0 && fds[i].revents != 0 && !Drain(slots[i].fd)) {
                ++answers_;
                close(slots[i].fd);
                slots[i].fd = -1;
            }
        }
    }
    for (const Slot &slot : slots)
        if (slot.fd >= 0)
            close(slot.fd);
}

} // namespace tqbench
