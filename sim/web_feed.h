// What the page's event stream tells: every request served and every event
// line of the serving thread, kept as JSON in a bounded history that the
// HTTP threads read at their own pace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "server.h"

namespace tqsim
{

class WebFeed : public ServerWatcher
{
public:
    // One entry: its number (from 1, in order), the SSE event name
    // ("request", "axis" or "link") and what it was.
    struct Entry {
        uint64_t number = 0;
        const char *kind = "";
        Request request; // "request"
        int exception = 0;
        bool ignored = false;
        long connection = 0;
        std::string line; // "axis" and "link": the event line
    };

    // The serving thread: each call only copies the request or line.
    void OnRequest(const Request &request, int exception, bool ignored, long connection) override;
    void OnEvent(const std::string &line) override;

    // Any thread: the entries after `after` that are still kept (at most
    // `limit`, the newest), and in *skipped how many after `after` are no
    // longer kept or were left out by `limit`. Returns at once.
    std::vector<Entry> Since(uint64_t after, size_t limit, uint64_t *skipped) const;
    // The number of the last entry (0: none yet).
    uint64_t Last() const;

    // The entry as the event's JSON data: a request's unit, fc, address,
    // quantity, elements (their names), values (writes), exception, ignored
    // and connection; an event's line (and axis).
    static std::string Json(const Entry &entry);

private:
    void Add(Entry entry);

    mutable std::mutex mutex_;
    std::deque<Entry> kept_;
    uint64_t last_ = 0;
};

} // namespace tqsim
