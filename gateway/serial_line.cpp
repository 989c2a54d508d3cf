/*
 * Turns work as a ticket lock: Take draws a number and sleeps until serving_ reaches it.
 */
#include "serial_line.h"

namespace gateway
{

SerialLine::~SerialLine()
{
    if (cid_ >= 0)
        gate_.Alone([&] { TQ_CloseComm(cid_); });
}

int SerialLine::Open(const std::function<int(int *cid)> &open, int *cid)
{
    Take();
    int rc = RC_OK;
    if (cid_ < 0)
        rc = open(&cid_);
    // Keeps cid_ negative after a failure, so the next Open tries again.
    if (rc != RC_OK)
        cid_ = -1;
    *cid = cid_;
    Give();
    return rc;
}

void SerialLine::Take()
{
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = tickets_++;
    next_.wait(lock, [&] { return serving_ == ticket; });
}

void SerialLine::Give()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++serving_;
    }
    // Wakes all, since notify_one could pick a thread with a later ticket.
    next_.notify_all();
}

} // namespace gateway
