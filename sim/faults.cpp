#include "faults.h"

#include <algorithm>

namespace tqsim
{

FaultKnobs::FaultKnobs(const Options &options)
    : delay_ms_(options.delay_ms), close_after_(options.close_after), ranges_(options.exceptions),
      held_(options.held_replies), garbled_(options.garbled_replies)
{
}

int FaultKnobs::ReplyDelayMs(long number) const
{
    for (const HeldReply &held : held_) {
        if (held.request == number)
            return held.ms;
    }
    return delay_ms_;
}

bool FaultKnobs::GarblesReply(long number) const
{
    return std::find(garbled_.begin(), garbled_.end(), number) != garbled_.end();
}

int FaultKnobs::ForcedException(const Request &request) const
{
    if (request.table == Table::kNone || request.quantity < 1)
        return 0;
    const long first = request.address;
    const long last = first + request.quantity - 1;
    for (const ExceptionRange &range : ranges_) {
        if (first <= range.last && last >= range.first)
            return range.code;
    }
    return 0;
}

} // namespace tqsim
