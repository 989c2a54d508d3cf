#include "library_gate.h"

namespace gateway
{

void LibraryGate::Enter()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !alone_; });
    ++in_flight_;
}

void LibraryGate::Leave()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (--in_flight_ == 0)
        changed_.notify_all();
}

void LibraryGate::Alone(const std::function<void()> &open)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !alone_ && in_flight_ == 0; });
        alone_ = true;
    }
    open();
    std::lock_guard<std::mutex> lock(mutex_);
    alone_ = false;
    changed_.notify_all();
}

} // namespace gateway
