// What the page's event stream and its request log tell: every request
// served (with what its answer returned) and every event line of the
// serving thread, kept in a bounded history that the HTTP threads read at
// their own pace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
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
        int64_t ms = 0;   // when it came, in ms from the feed's start
        // "request", not ignored: answered (at answered_ms), with what a
        // read returned and whether the answer went out garbled.
        bool answered = false;
        int64_t answered_ms = 0;
        std::vector<int> returned;
        bool garbled = false;
        // Values beyond kKeptValues, not kept: of the write, of the answer.
        size_t values_left_out = 0;
        size_t returned_left_out = 0;
    };

    // Entries kept: the request log's length.
    static constexpr size_t kKeptEntries = 10000;
    // Values kept of one request's write and of its answer (a register
    // read's most); the rest are counted, not kept, so that the log holds
    // no more than a few MB.
    static constexpr size_t kKeptValues = 125;

    WebFeed();

    // The serving thread: each call only copies the request or line.
    void OnRequest(const Request &request, int exception, bool ignored, long connection) override;
    void OnEvent(const std::string &line) override;
    void OnAnswered(long connection, const std::vector<int> &returned, bool garbled) override;

    // Any thread: the entries after `after` that are still kept (at most
    // `limit`, the newest), and in *skipped how many after `after` are no
    // longer kept or were left out by `limit`. Returns at once.
    std::vector<Entry> Since(uint64_t after, size_t limit, uint64_t *skipped) const;
    // Any thread: the entries numbered after `after` and before `before`
    // (0: no upper end) that are still kept, the oldest first, at most
    // `limit` (the oldest of them); *skipped counts those after `after` no
    // longer kept. Returns at once.
    std::vector<Entry> Page(uint64_t after, uint64_t before, size_t limit, uint64_t *skipped) const;
    // The number of the last entry (0: none yet).
    uint64_t Last() const;
    // This run's mark: differs from one start of the simulator to the next.
    const std::string &run() const { return run_; }

    // The entry as the event's JSON data: a request's unit, fc, address,
    // quantity, elements (their names), values (writes), exception, ignored
    // and connection; an event's line (and axis). Every entry also has its
    // number n and its time ms; a request its answered, answered_ms,
    // returned (reads) and garbled, and values_left_out / returned_left_out
    // where values were not kept.
    static std::string Json(const Entry &entry);

private:
    void Add(Entry entry);
    int64_t Now() const;
    Entry *Find(uint64_t number);

    const std::chrono::steady_clock::time_point start_;
    const std::string run_;
    mutable std::mutex mutex_;
    std::deque<Entry> kept_;
    uint64_t last_ = 0;
    // Per connection, the numbers of its requests not answered yet, oldest
    // first (at most kMaxUnanswered: the server keeps no more).
    std::map<long, std::deque<uint64_t>> unanswered_;
};

} // namespace tqsim
