/*
 * Runs the callback under a non-recursive mutex, so it must not call Alone again.
 */
#include "library_gate.h"

namespace gateway
{

void LibraryGate::Alone(const std::function<void()> &open)
{
    std::lock_guard<std::mutex> lock(opening_);
    open();
}

} // namespace gateway
