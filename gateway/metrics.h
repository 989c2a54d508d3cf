// What the gateway counts, and its text in Prometheus' exposition format,
// served on GET /metrics.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"

namespace httplib
{
class Server;
}

namespace gateway
{

enum class WriteOutcome { kOk, kRefused, kFailed };

// One controller's counters; written by its own thread.
struct ControllerMetrics {
    std::string name;
    std::atomic<uint64_t> polls{0}, failed_polls{0};
    std::atomic<uint64_t> poll_us_sum{0};
    // Polls that ended after the group's next one was due: that one and any
    // later missed are skipped, never made late.
    std::atomic<uint64_t> overruns{0};
    // Controllers another gateway already served when this one started.
    std::atomic<bool> served_elsewhere{false};
    std::atomic<bool> up{false};
    std::atomic<int64_t> last_good_poll_ms{-1}; // steady clock, -1: none yet
    std::atomic<uint64_t> writes[3] = {{0}, {0}, {0}};
};

class Metrics
{
public:
    ControllerMetrics &Add(const std::string &controller);
    void CountPublish() { ++publishes_; }
    // What waited for the broker: messages now waiting, and those the
    // queue's bound dropped, oldest first.
    void SetQueued(uint64_t messages, uint64_t bytes)
    {
        queued_messages_ = messages;
        queued_bytes_ = bytes;
    }
    void CountDropped(uint64_t messages) { dropped_ += messages; }
    void CountWrite(ControllerMetrics &c, WriteOutcome outcome) { ++c.writes[int(outcome)]; }
    std::string Text() const;

private:
    std::vector<std::unique_ptr<ControllerMetrics>> controllers_;
    std::atomic<uint64_t> publishes_{0};
    std::atomic<uint64_t> queued_messages_{0}, queued_bytes_{0}, dropped_{0};
};

// GET /metrics on ADDR:PORT in a thread of its own.
class MetricsServer
{
public:
    explicit MetricsServer(const Metrics &metrics);
    ~MetricsServer();
    // Binds (port 0: a free one); false and a message in *error when it
    // cannot. The bound port in *port.
    bool Start(const std::string &address, int port, int *bound, std::string *error);
    void Stop();

private:
    const Metrics &metrics_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

// "ADDR:PORT" or "PORT" (loopback); false when it is neither.
bool ParseListenAddress(const std::string &text, std::string *address, int *port);

} // namespace gateway
