// The library's connection calls from many threads: TQ_OpenComm and
// TQ_CommSetSlave change the library's table of connections and must not
// overlap any other call, while element and motion calls on different
// connections run in parallel. Calls enter the gate freely unless an open is
// under way; an open waits until no call is in flight and holds new ones back
// only for its own duration.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace gateway
{

class LibraryGate
{
public:
    // Runs `call` (element or motion calls) beside the other threads' calls.
    template <typename Call>
    auto Shared(Call call)
    {
        Enter();
        struct Leave {
            LibraryGate *gate;
            ~Leave() { gate->Leave(); }
        } leave{this};
        return call();
    }
    // Runs `open` alone (TQ_OpenComm, TQ_CommSetSlave, TQ_CloseComm).
    void Alone(const std::function<void()> &open);

private:
    void Enter();
    void Leave();

    std::mutex mutex_;
    std::condition_variable changed_;
    int in_flight_ = 0;
    bool alone_ = false;
};

} // namespace gateway
