#include "web_feed.h"

#include <nlohmann/json.hpp>

namespace tqsim
{
namespace
{

// Entries kept for the streams that fall behind: several seconds of a
// client polling flat out.
constexpr size_t kKeptEntries = 2000;

} // namespace

void WebFeed::OnRequest(const Request &request, const std::string &elements, int exception,
                        bool ignored, long connection)
{
    nlohmann::json j = {{"unit", request.unit},       {"fc", request.function},
                        {"address", request.address}, {"quantity", request.quantity},
                        {"elements", elements},       {"exception", exception},
                        {"ignored", ignored},         {"connection", connection}};
    if (request.is_write)
        j["values"] = request.values;
    Add("request", j.dump());
}

void WebFeed::OnEvent(const std::string &line)
{
    const bool axis = line.rfind("axis ", 0) == 0;
    nlohmann::json j = {{"line", line}};
    if (axis)
        j["axis"] = std::atoi(line.c_str() + 5);
    Add(axis ? "axis" : "link", j.dump());
}

void WebFeed::Add(const char *kind, std::string json)
{
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back({++last_, kind, std::move(json)});
    if (kept_.size() > kKeptEntries)
        kept_.pop_front();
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

uint64_t WebFeed::Last() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

} // namespace tqsim
