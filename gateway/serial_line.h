// A serial line shared by the controllers (units) on it: one connection for
// all of them, opened by the first that needs it and closed after the last,
// and one unit's turn at a time, in the order the turns were asked for, with
// that unit's id in force for the calls of its turn.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "TQ_PlcLink.h"
#include "library_gate.h"

namespace gateway
{

class SerialLine
{
public:
    explicit SerialLine(LibraryGate &gate) : gate_(gate) {}
    ~SerialLine(); // closes the connection if it was opened
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    // The line's connection, opened by `open` (which returns a result code
    // and stores the new connection id) in a turn of its own when it is not
    // open yet. RC_OK with *cid, or open's failure.
    int Open(const std::function<int(int *cid)> &open, int *cid);

    // Runs `call` in `unit`'s turn, the unit id set on the connection first.
    template <typename Call>
    auto Turn(int unit, Call call)
    {
        Take();
        struct Release {
            SerialLine *line;
            ~Release() { line->Give(); }
        } release{this};
        TQ_CommSetSlave(cid_, unit);
        return call();
    }

private:
    void Take(); // waits for this thread's turn
    void Give(); // hands the line to the next turn

    LibraryGate &gate_;
    std::mutex mutex_;
    std::condition_variable next_;
    uint64_t tickets_ = 0; // turns asked for
    uint64_t serving_ = 0; // the turn running, or the next one
    int cid_ = -1;         // under a turn
};

} // namespace gateway
