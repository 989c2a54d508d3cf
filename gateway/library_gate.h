// The library's connection calls from the controllers' threads. The library
// itself lets connections be opened and closed from any thread beside calls
// on others; what the gateway must keep apart is its own setting of the
// environment that an open reads (the connection's time-out), so opens run
// one at a time. Element and motion calls run as they come.
#pragma once

#include <functional>
#include <mutex>

namespace gateway
{

class LibraryGate
{
public:
    // Runs `call` (element or motion calls) at once, beside the other threads' calls.
    template <typename Call>
    auto Shared(Call call)
    {
        return call();
    }
    // Runs `open` (TQ_OpenComm with the environment it reads, TQ_CommSetSlave,
    // TQ_CloseComm) while no other thread runs one.
    void Alone(const std::function<void()> &open);

private:
    std::mutex opening_;
};

} // namespace gateway
