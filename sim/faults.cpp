/*
 * Decides which configured faults apply to a request, from copies of the option lists taken at
 * construction. Lookups by request number or by address scan a list in order, so the first
 * matching entry decides.
 */
#include "faults.h"

#include <algorithm>

namespace tqsim
{

FaultKnobs::FaultKnobs(const Options &options)
    : delay_ms_(options.delay_ms), close_after_(options.close_after), ranges_(options.exceptions),
      held_(options.held_replies), garbled_(options.garbled_replies), split_(options.split_replies)
{
}

int FaultKnobs::SplitPauseMs(long number) const
{
    for (const HeldReply &split : split_) {
        if (split.request == number)
            return split.ms;
    }
    // -1 rather than 0, because a configured pause of 0 ms still counts as a split.
    return -1;
}

int FaultKnobs::ReplyDelayMs(long number) const
{
    for (const HeldReply &held : held_) {
        if (held.request == number)
            return held.ms;
    }
    return delay_ms_;
}

namespace
{

// Requests without an address range (unsupported functions) touch none.
bool Touches(const Request &request, const AddressRange &range)
{
    if (request.table == Table::kNone || request.quantity < 1)
        return false;
    // Both ends are inclusive: address 10 with quantity 5 covers 10..14, which touches a range
    // 14-20 but not 15-20.
    const long first = request.address;
    const long last = first + request.quantity - 1;
    return first <= range.last && last >= range.first;
}

} // namespace

bool FaultKnobs::GarblesReply(const Request &request) const
{
    return std::any_of(garbled_.begin(), garbled_.end(),
                       [&request](const AddressRange &range) { return Touches(request, range); });
}

int FaultKnobs::ForcedException(const Request &request) const
{
    for (const ExceptionRange &forced : ranges_) {
        if (Touches(request, forced.range))
            return forced.code;
    }
    return 0;
}

} // namespace tqsim
