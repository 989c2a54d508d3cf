// The messages that wait for the broker, in the order they were made:
// bounded by a count and a size of topics and payloads, the oldest dropped
// first (counted and logged); mirrored to a file when a folder is set, so
// that what a stopped gateway still held goes out after its next start.
// Not locked: its owner keeps it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "clock.h"
#include "config.h"
#include "metrics.h"

namespace gateway
{

struct OutMessage {
    std::string topic, payload;
    int qos = 1;
    bool retain = true;
};

class Outbox
{
public:
    // file_name: the mirror's name in config.dir (one per client id).
    Outbox(const QueueConfig &config, const std::string &file_name, Metrics &metrics);
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    // Opens the mirror and takes what a previous run left in it. False and
    // a message in *error when the file cannot be had.
    bool Open(std::string *error);

    void Push(OutMessage message);
    bool empty() const { return messages_.empty(); }
    // Whether a message on `topic` waits.
    bool Holds(const std::string &topic) const { return topics_.count(topic) != 0; }
    // Everything, oldest first; the box (and its mirror) empty afterwards.
    std::deque<OutMessage> TakeAll();
    // Dropped since the last TakeAll.
    uint64_t dropped() const { return dropped_since_taken_; }

private:
    static size_t Bytes(const OutMessage &m) { return m.topic.size() + m.payload.size(); }
    void DropOldest();
    void Append(const OutMessage &message);
    void WriteHead();

    const QueueConfig config_;
    std::string path_; // empty: memory only
    Metrics &metrics_;
    int fd_ = -1;
    uint64_t head_ = 0; // file offset of the oldest message still held
    std::deque<OutMessage> messages_;
    std::deque<uint64_t> record_sizes_; // in the file, per message
    std::unordered_map<std::string, size_t> topics_;
    size_t bytes_ = 0;
    uint64_t dropped_since_taken_ = 0;
    SteadyClock::time_point drop_logged_;
    bool drop_ever_logged_ = false;
};

} // namespace gateway
