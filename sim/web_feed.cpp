#include "web_feed.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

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

std::string RunMark()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count()) +
           "-" + std::to_string(getpid());
}

} // namespace

WebFeed::WebFeed() : start_(std::chrono::steady_clock::now()), run_(RunMark()) {}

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
    Add(std::move(entry));
    if (ignored)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<uint64_t> &waiting = unanswered_[connection];
    waiting.push_back(last_);
    if (waiting.size() > kMaxUnanswered)
        waiting.pop_front();
    if (unanswered_.size() > kMaxUnansweredConnections)
        unanswered_.erase(unanswered_.begin());
}

void WebFeed::OnAnswered(long connection, const std::vector<int> &returned, bool garbled)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto waiting = unanswered_.find(connection);
    if (waiting == unanswered_.end() || waiting->second.empty())
        return;
    const uint64_t number = waiting->second.front();
    waiting->second.pop_front();
    if (waiting->second.empty())
        unanswered_.erase(waiting);
    Entry *entry = Find(number);
    if (entry == nullptr)
        return;
    entry->answered = true;
    entry->answered_ms = Now();
    entry->returned = returned;
    entry->garbled = garbled;
}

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
    std::lock_guard<std::mutex> lock(mutex_);
    entry.number = ++last_;
    entry.ms = Now();
    kept_.push_back(std::move(entry));
    if (kept_.size() > kKeptEntries)
        kept_.pop_front();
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
        if (e.answered) {
            j["answered_ms"] = e.answered_ms;
            if (!r.is_write && e.exception == 0)
                j["returned"] = e.returned;
        }
        return j.dump();
    }
    nlohmann::json j = {{"kind", e.kind}, {"n", e.number}, {"ms", e.ms}, {"line", e.line}};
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

std::vector<WebFeed::Entry> WebFeed::Page(uint64_t after, uint64_t before, size_t limit,
                                          uint64_t *skipped) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Entry> out;
    *skipped = 0;
    if (kept_.empty())
        return out;
    const uint64_t oldest = kept_.front().number;
    uint64_t from = after + 1;
    if (from < oldest) {
        *skipped = oldest - from;
        from = oldest;
    }
    const uint64_t end = before == 0 || before > last_ + 1 ? last_ + 1 : before;
    for (uint64_t n = from; n < end && out.size() < limit; ++n)
        out.push_back(kept_[static_cast<size_t>(n - oldest)]);
    return out;
}

uint64_t WebFeed::Last() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

} // namespace tqsim
