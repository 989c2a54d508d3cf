#include "faults.h"

namespace tqsim
{

FaultKnobs::FaultKnobs(const Options &options)
    : delay_ms_(options.delay_ms), close_after_(options.close_after), ranges_(options.exceptions),
      held_(options.held_replies)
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
