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
    // ("request" or "axis" or "link") and its JSON data.
    struct Entry {
        uint64_t number;
        const char *kind;
        std::string json;
    };

    // The serving thread.
    void OnRequest(const Request &request, const std::string &elements, int exception, bool ignored,
                   long connection) override;
    void OnEvent(const std::string &line) override;

    // Any thread: the entries after `after` that are still kept (at most
    // `limit`), and in *skipped how many after `after` are no longer kept
    // or were left out by `limit`. Returns at once.
    std::vector<Entry> Since(uint64_t after, size_t limit, uint64_t *skipped) const;
    // The number of the last entry (0: none yet).
    uint64_t Last() const;

private:
    void Add(const char *kind, std::string json);

    mutable std::mutex mutex_;
    std::deque<Entry> kept_;
    uint64_t last_ = 0;
};

} // namespace tqsim
