/*
 * Numbers every request and event line as it comes, keeps the newest of them and hands out copies
 * to readers that ask by number. OnRequest and OnEvent build an entry and pass it to Add, which
 * numbers and stores it; OnAnswered later completes the oldest unanswered request of its
 * connection. Since and Page copy entries out under the same mutex, so Json can format a copy
 * without holding it. Numbers in kept_ run without gaps, so an entry's index is its number less
 * the front's.
 */
#include "web_feed.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "elements.h"

namespace tqsim
{
namespace
{

// Unanswered requests remembered per connection (the server queues no
// more), and connections with unanswered requests remembered (those of
// connections closed before their answers are forgotten, oldest first).
constexpr size_t kMaxUnanswered = 256;
constexpr size_t kMaxUnansweredConnections = 1024;

// Wall-clock time, since steady_clock's zero point is arbitrary; the process id parts two starts
// within the same millisecond.
std::string RunMark()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count()) +
           "-" + std::to_string(getpid());
}

} // namespace

WebFeed::WebFeed() : start_(std::chrono::steady_clock::now()), run_(RunMark()) {}

// Needs no lock: start_ is const and set by the constructor.
int64_t WebFeed::Now() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

void WebFeed::OnRequest(const Request &request, int exception, bool ignored, long connection)
{
    Entry entry;
    entry.kind = "request";
    entry.request = request;
    entry.exception = exception;
    entry.ignored = ignored;
    entry.connection = connection;
    // Refers to the entry's own copy, so the caller's request keeps its values. Of 200 values, 125
    // stay and 75 are counted as left out.
    std::vector<int> &values = entry.request.values;
    if (values.size() > kKeptValues) {
        entry.values_left_out = values.size() - kKeptValues;
        values.resize(kKeptValues);
    }
    Add(std::move(entry));
}

void WebFeed::OnAnswered(long connection, const std::vector<int> &returned, bool garbled)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto waiting = unanswered_.find(connection);
    // Ignored requests are never queued, so the front number belongs to this answer only if a
    // connection's answers come in the order of its requests.
    if (waiting == unanswered_.end() || waiting->second.empty())
        return;
    const uint64_t number = waiting->second.front();
    waiting->second.pop_front();
    if (waiting->second.empty())
        unanswered_.erase(waiting);
    Entry *entry = Find(number);
    // The entry may have left the history while it waited; its number is taken off the queue even
    // so, which keeps later answers matched.
    if (entry == nullptr)
        return;
    entry->answered = true;
    entry->answered_ms = Now();
    const size_t kept = std::min(returned.size(), kKeptValues);
    entry->returned.assign(returned.begin(), returned.begin() + static_cast<std::ptrdiff_t>(kept));
    entry->returned_left_out = returned.size() - kept;
    entry->garbled = garbled;
}

// The caller must hold mutex_ and use the pointer only while holding it, as Add may drop the
// entry. With 501 at the front, number 503 is at index 2.
WebFeed::Entry *WebFeed::Find(uint64_t number)
{
    if (kept_.empty() || number < kept_.front().number || number > last_)
        return nullptr;
    return &kept_[static_cast<size_t>(number - kept_.front().number)];
}

void WebFeed::OnEvent(const std::string &line)
{
    Entry entry;
    entry.kind = line.rfind("axis ", 0) == 0 ? "axis" : "link";
    entry.line = line;
    Add(std::move(entry));
}

void WebFeed::Add(Entry entry)
{
    // Both are read before the entry is moved away. The std::string makes this compare text, not
    // pointers.
    const bool answer_due = entry.kind == std::string("request") && !entry.ignored;
    const long connection = entry.connection;
    std::lock_guard<std::mutex> lock(mutex_);
    entry.number = ++last_;
    // Taken under the lock, so times never run backwards as numbers rise.
    entry.ms = Now();
    kept_.push_back(std::move(entry));
    if (kept_.size() > kKeptEntries)
        kept_.pop_front();
    if (!answer_due)
        return;
    std::deque<uint64_t> &waiting = unanswered_[connection];
    waiting.push_back(last_);
    if (waiting.size() > kMaxUnanswered)
        waiting.pop_front();
    // The map is sorted by connection number, so the lowest goes first; `waiting` may refer to it
    // and must not be used afterwards.
    if (unanswered_.size() > kMaxUnansweredConnections)
        unanswered_.erase(unanswered_.begin());
}

std::string WebFeed::Json(const Entry &e)
{
    if (e.line.empty()) {
        const Request &r = e.request;
        nlohmann::json j = {{"kind", e.kind},
                            {"n", e.number},
                            {"ms", e.ms},
                            {"unit", r.unit},
                            {"fc", r.function},
                            {"address", r.address},
                            {"quantity", r.quantity},
                            {"elements", NameAddresses(r.table, r.address, r.quantity)},
                            {"exception", e.exception},
                            {"ignored", e.ignored},
                            {"connection", e.connection},
                            {"answered", e.answered},
                            {"garbled", e.garbled}};
        if (r.is_write)
            j["values"] = r.values;
        if (e.values_left_out > 0)
            j["values_left_out"] = e.values_left_out;
        if (e.answered) {
            j["answered_ms"] = e.answered_ms;
            if (!r.is_write && e.exception == 0)
                j["returned"] = e.returned;
            if (e.returned_left_out > 0)
                j["returned_left_out"] = e.returned_left_out;
        }
        return j.dump();
    }
    nlohmann::json j = {{"kind", e.kind}, {"n", e.number}, {"ms", e.ms}, {"line", e.line}};
    // Skips the five characters of "axis ", which OnEvent has matched; atoi then stops at the
    // first non-digit.
    if (std::string(e.kind) == "axis")
        j["axis"] = std::atoi(e.line.c_str() + 5);
    return j.dump();
}

std::vector<WebFeed::Entry> WebFeed::Since(uint64_t after, size_t limit, uint64_t *skipped) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Entry> out;
    *skipped = 0;
    if (last_ <= after)
        return out;
    const uint64_t oldest = kept_.empty() ? last_ + 1 : kept_.front().number;
    uint64_t from = after + 1;
    if (from < oldest) {
        *skipped = oldest - from;
        from = oldest;
    }
    const uint64_t available = last_ - from + 1;
    // With entries 501 to 10500 kept, `after` 100 and `limit` 50, 400 are skipped as dropped and
    // 9950 here, and copying starts at 10451.
    if (available > limit) { // the newest `limit` are the ones worth showing
        *skipped += available - limit;
        from = last_ - limit + 1;
    }
    for (auto it = kept_.begin() + static_cast<std::ptrdiff_t>(from - oldest); it != kept_.end();
         ++it) {
        out.push_back(*it);
    }
    return out;
}

// Copied a few hundred entries at a time: the serving thread, adding to
// the log, never waits for more than one such copy.
std::vector<WebFeed::Entry> WebFeed::Page(uint64_t after, uint64_t before, size_t limit,
                                          uint64_t *skipped) const
{
    constexpr size_t kEntriesPerLock = 256;
    std::vector<Entry> out;
    *skipped = 0;
    uint64_t from = after + 1;
    for (;;) {
        // Released at the end of each round, so Add may drop entries between rounds; the oldest
        // number and the end are therefore worked out afresh each time.
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.empty())
            return out;
        const uint64_t oldest = kept_.front().number;
        if (from < oldest) { // no longer kept
            *skipped += oldest - from;
            from = oldest;
        }
        // Exclusive, and held to last_ + 1 so that the index below stays inside kept_.
        const uint64_t end = before == 0 || before > last_ + 1 ? last_ + 1 : before;
        for (size_t copied = 0; copied < kEntriesPerLock; ++copied, ++from) {
            if (from >= end || out.size() >= limit)
                return out;
            out.push_back(kept_[static_cast<size_t>(from - oldest)]);
        }
    }
}

uint64_t WebFeed::Last() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

} // namespace tqsim
