/*
 * Keeps a bounded queue of outgoing messages in memory and, when a folder is configured, a copy in
 * a file that the next start reads back. Open must come before the first Push, because it reads
 * and truncates the file and then refills the queue through Push itself. Push adds at the back and
 * drops from the front until the bounds hold; TakeAll empties queue and file. messages_,
 * record_sizes_, topics_, bytes_ and head_ describe the same queue and have to change together. A
 * failed write to the file is logged, and the queue goes on in memory.
 */
#include "outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

namespace gateway
{
namespace
{

// The mirror: an 8-byte offset of the oldest message still held, then the
// messages one after another, each as topic length and payload length (4
// bytes each, this machine's order), qos and retain (a byte each), topic,
// payload. Dropping the oldest moves the offset; taking all truncates.
constexpr uint64_t kHeadSize = 8;
// A 5-byte topic with a 3-byte payload takes 10 + 5 + 3 = 18 bytes, so as the first record it lies
// at offset 8 and the next one starts at 26.
constexpr size_t kRecordHeader = 10;

bool ReadAll(int fd, std::vector<char> *data)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        data->insert(data->end(), chunk, chunk + n);
    }
}

bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Outbox::Outbox(const QueueConfig &config, const std::string &file_name, Metrics &metrics)
    : config_(config), metrics_(metrics)
{
    if (!config_.dir.empty())
        path_ = config_.dir + "/" + file_name;
}

Outbox::~Outbox()
{
    if (fd_ >= 0)
        close(fd_);
}

bool Outbox::Open(std::string *error)
{
    if (path_.empty())
        return true;
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        *error = "queue file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> data;
    if (!ReadAll(fd_, &data)) {
        *error = "queue file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // A file shorter than the head, such as one just created, keeps this default and yields no
    // messages.
    uint64_t at = kHeadSize;
    if (data.size() >= kHeadSize)
        std::memcpy(&at, data.data(), kHeadSize);
    std::deque<OutMessage> left;
    while (at + kRecordHeader <= data.size()) {
        uint32_t topic = 0, payload = 0;
        std::memcpy(&topic, &data[at], 4);
        std::memcpy(&payload, &data[at + 4], 4);
        if (at + kRecordHeader + topic + payload > data.size())
            break; // cut short when the last run ended: not taken
        OutMessage m;
        m.qos = data[at + 8];
        m.retain = data[at + 9] != 0;
        m.topic.assign(&data[at + kRecordHeader], topic);
        m.payload.assign(&data[at + kRecordHeader + topic], payload);
        left.push_back(std::move(m));
        at += kRecordHeader + topic + payload;
    }
    // Written again from the start: the file then holds exactly the box.
    head_ = kHeadSize;
    if (ftruncate(fd_, 0) != 0) {
        *error = "queue file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // The head must be in place before the first Append, which writes at the end of the file: that
    // is what puts the first record at offset 8.
    WriteHead();
    if (!left.empty())
        std::cerr << "tq_gateway: " << left.size() << " message(s) left in " << path_
                  << " by an earlier run go out once the broker is there" << std::endl;
    // Going through Push applies the present bounds, so limits lower than those of the last run
    // drop the oldest of these.
    for (OutMessage &m : left)
        Push(std::move(m));
    return true;
}

void Outbox::WriteHead()
{
    if (fd_ >= 0 && pwrite(fd_, &head_, kHeadSize, 0) != static_cast<ssize_t>(kHeadSize))
        std::cerr << "tq_gateway: queue file " << path_ << ": " << std::strerror(errno)
                  << std::endl;
}

void Outbox::Append(const OutMessage &m)
{
    std::string record(kRecordHeader, '\0');
    const uint32_t topic = static_cast<uint32_t>(m.topic.size());
    const uint32_t payload = static_cast<uint32_t>(m.payload.size());
    std::memcpy(&record[0], &topic, 4);
    std::memcpy(&record[4], &payload, 4);
    record[8] = static_cast<char>(m.qos);
    record[9] = m.retain ? 1 : 0;
    record += m.topic;
    record += m.payload;
    if (lseek(fd_, 0, SEEK_END) < 0 || !WriteAll(fd_, record.data(), record.size()))
        std::cerr << "tq_gateway: queue file " << path_ << ": " << std::strerror(errno)
                  << std::endl;
    // Kept even when the write failed, so that DropOldest finds one size per message.
    record_sizes_.push_back(record.size());
}

void Outbox::Push(OutMessage message)
{
    // Size, topic and record are all taken before the move below empties the message.
    bytes_ += Bytes(message);
    ++topics_[message.topic];
    if (fd_ >= 0)
        Append(message);
    messages_.push_back(std::move(message));
    uint64_t dropped = 0;
    // The last message is never dropped for its size alone, so one larger than max_bytes still
    // waits. With max_bytes 100 and messages of 60 and 30 bytes waiting, pushing 50 makes 140;
    // dropping the 60 leaves 80 and ends the loop.
    while (messages_.size() > config_.max_messages ||
           (bytes_ > config_.max_bytes && messages_.size() > 1)) {
        DropOldest();
        ++dropped;
    }
    if (dropped > 0) {
        dropped_since_taken_ += dropped;
        metrics_.CountDropped(dropped);
        // One write of the head covers all drops of this call; the dropped records stay in the
        // file but lie before the offset where reading starts.
        WriteHead();
        const auto now = SteadyClock::now();
        if (!drop_ever_logged_ || now - drop_logged_ >= std::chrono::minutes(1)) {
            drop_ever_logged_ = true;
            drop_logged_ = now;
            std::cerr << "tq_gateway: the queue for the broker is full (max_messages "
                      << config_.max_messages << ", max_bytes " << config_.max_bytes
                      << "): dropping the oldest messages, " << dropped_since_taken_
                      << " so far (said at most once a minute)" << std::endl;
        }
    }
    metrics_.SetQueued(messages_.size(), bytes_);
}

void Outbox::DropOldest()
{
    const OutMessage &oldest = messages_.front();
    bytes_ -= Bytes(oldest);
    // topics_ counts messages per topic, so Holds stays true until the last one on a topic is
    // gone. `oldest` refers into the deque and must not be used after pop_front.
    auto topic = topics_.find(oldest.topic);
    if (--topic->second == 0)
        topics_.erase(topic);
    messages_.pop_front();
    if (fd_ >= 0) {
        head_ += record_sizes_.front();
        record_sizes_.pop_front();
    }
}

std::deque<OutMessage> Outbox::TakeAll()
{
    std::deque<OutMessage> all;
    all.swap(messages_);
    topics_.clear();
    record_sizes_.clear();
    bytes_ = 0;
    dropped_since_taken_ = 0;
    if (fd_ >= 0) {
        // Back to a bare head, so that the next record starts at offset 8 again.
        head_ = kHeadSize;
        if (ftruncate(fd_, 0) != 0)
            std::cerr << "tq_gateway: queue file " << path_ << ": " << std::strerror(errno)
                      << std::endl;
        WriteHead();
    }
    metrics_.SetQueued(0, 0);
    return all;
}

} // namespace gateway
