// What the live page does to a simulator started with --http, from a
// thread of its own: keeps the page's event stream open and reads it, and
// every 100 ms fetches the request log's new entries (all it keeps the
// first time) and polls the axes through the API, as a page and a test
// script beside it would.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tqbench
{

class PageVisitor
{
public:
    explicit PageVisitor(uint16_t http_port);
    ~PageVisitor(); // stops the thread
    PageVisitor(const PageVisitor &) = delete;
    PageVisitor &operator=(const PageVisitor &) = delete;

    // Bytes of the stream and of the API's answers read so far.
    int64_t bytes() const { return bytes_; }
    // The number of the newest log entry fetched so far.
    int64_t log_entries() const { return log_entries_; }

private:
    void Visit();

    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> bytes_{0};
    std::atomic<int64_t> log_entries_{0};
    std::thread thread_;
};

} // namespace tqbench
