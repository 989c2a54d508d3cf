// Jobs handed to the serving thread by other threads (the HTTP side), run
// there between two passes of its loop, so that the controller's memory is
// only ever touched by the thread that serves Modbus.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tqsim
{

class Mailbox
{
public:
    Mailbox();
    ~Mailbox();
    Mailbox(const Mailbox &) = delete;
    Mailbox &operator=(const Mailbox &) = delete;

    // The descriptor the serving thread polls for POLLIN; -1 when the
    // mailbox could not be made.
    int fd() const { return fd_; }

    // Any thread but the serving one: runs `job` on the serving thread and
    // returns once it has run (true), or false when the mailbox is closed
    // before it could run.
    bool Call(const std::function<void()> &job);

    // The serving thread, when fd() is readable: runs every job waiting.
    void RunWaiting();

    // The serving thread, when it stops serving: no job runs any more, and
    // every caller waiting gets false.
    void Close();

private:
    struct Letter {
        const std::function<void()> *job;
        bool finished = false;
        bool ran = false;
    };

    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<Letter>> waiting_;
    bool closed_ = false;
};

} // namespace tqsim
