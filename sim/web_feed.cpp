/*
 * Keeps a bounded, numbered history of requests and events for readers that follow it at their own
 * pace. The serving thread adds entries through the two watcher callbacks, and a reader asks for
 * what came after the last number it saw, learning how many entries it missed. One mutex guards
 * the history and its counter. Readers get copies, so turning an entry into JSON needs no lock.
 */
#include "web_feed.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "elements.h"

namespace tqsim
{
namespace
{

// Entries kept for the streams that fall behind: several seconds of a
// client polling flat out.
constexpr size_t kKeptEntries = 2000;

} // namespace

// The line stays empty, and that is how Json tells a request from an event.
void WebFeed::OnRequest(const Request &request, int exception, bool ignored, long connection)
{
    Entry entry;
    entry.kind = "request";
    entry.request = request;
    entry.exception = exception;
    entry.ignored = ignored;
    entry.connection = connection;
    Add(std::move(entry));
}

void WebFeed::OnEvent(const std::string &line)
{
    Entry entry;
    // Matches only at the start of the line; "open conn=1" is filed under "link".
    entry.kind = line.rfind("axis ", 0) == 0 ? "axis" : "link";
    entry.line = line;
    Add(std::move(entry));
}

// Numbering and appending share one lock, so the kept numbers are consecutive. Since relies on
// this to turn a number into a position.
void WebFeed::Add(Entry entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entry.number = ++last_;
    kept_.push_back(std::move(entry));
    if (kept_.size() > kKeptEntries)
        kept_.pop_front();
}

std::string WebFeed::Json(const Entry &e)
{
    if (e.line.empty()) {
        const Request &r = e.request;
        nlohmann::json j = {{"unit", r.unit},
                            {"fc", r.function},
                            {"address", r.address},
                            {"quantity", r.quantity},
                            {"elements", NameAddresses(r.table, r.address, r.quantity)},
                            {"exception", e.exception},
                            {"ignored", e.ignored},
                            {"connection", e.connection}};
        if (r.is_write)
            j["values"] = r.values;
        return j.dump();
    }
    nlohmann::json j = {{"line", e.line}};
    // Skips the five characters of "axis "; atoi then stops at the first character that is not a
    // digit.
    if (std::string(e.kind) == "axis")
        j["axis"] = std::atoi(e.line.c_str() + 5);
    return j.dump();
}

// With 101 to 2100 kept, after=50 and limit=100, entries 51 to 100 are gone (50 skipped) and 1900
// more are passed over, so *skipped is 1950 and 2001 to 2100 are returned.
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

uint64_t WebFeed::Last() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

} // namespace tqsim
