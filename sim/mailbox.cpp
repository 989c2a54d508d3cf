#include "mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tqsim
{

Mailbox::Mailbox() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Mailbox::~Mailbox()
{
    Close();
    if (fd_ >= 0)
        close(fd_);
}

bool Mailbox::Call(const std::function<void()> &job)
{
    auto letter = std::make_shared<Letter>();
    letter->job = &job;
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_ || fd_ < 0)
        return false;
    waiting_.push_back(letter);
    const uint64_t one = 1;
    if (write(fd_, &one, sizeof(one)) != sizeof(one)) {
        // The counter (up to 2^64 - 2) cannot be full with the few HTTP
        // threads there are; the serving thread is woken in any case.
    }
    finished_.wait(lock, [&] { return letter->finished; });
    return letter->ran;
}

void Mailbox::RunWaiting()
{
    uint64_t count = 0;
    if (read(fd_, &count, sizeof(count)) < 0) {
        // Nothing counted: another pass has taken the jobs already.
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (!waiting_.empty() && !closed_) {
        std::shared_ptr<Letter> letter = waiting_.front();
        waiting_.pop_front();
        // The caller waits for it: its job and what it refers to stay
        // alive until `finished` is set.
        lock.unlock();
        (*letter->job)();
        lock.lock();
        letter->finished = true;
        letter->ran = true;
        finished_.notify_all();
    }
}

void Mailbox::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (auto &letter : waiting_)
        letter->finished = true;
    waiting_.clear();
    finished_.notify_all();
}

} // namespace tqsim
