// Fault knobs: late answers, garbled answers, answers that pause in their
// middle, forced exceptions, connections that drop.
#pragma once

#include <vector>

#include "options.h"
#include "request.h"

namespace tqsim
{

class FaultKnobs
{
public:
    explicit FaultKnobs(const Options &options);

    // Milliseconds the answer to the `number`th request (1-based, counted over
    // the whole run) is held back: its --hold-reply time, else --delay-ms.
    int ReplyDelayMs(long number) const;

    // True when the answer to `request` goes out garbled (--garble-reply).
    bool GarblesReply(const Request &request) const;

    // Milliseconds the answer to the `number`th request pauses between its
    // two halves (--split-reply), or -1 when it goes out whole.
    int SplitPauseMs(long number) const;

    // The exception code forced on `request` by an --exception range, or 0.
    // Requests without an address range (unsupported functions) are never hit.
    int ForcedException(const Request &request) const;

    // True when a link that has answered `answered` requests must stop
    // (TCP: close the connection; RTU: answer no more).
    bool LinkExhausted(long answered) const { return close_after_ > 0 && answered >= close_after_; }

    // The knobs as set, for a display.
    int delay_ms() const { return delay_ms_; }
    long close_after() const { return close_after_; }
    const std::vector<ExceptionRange> &exceptions() const { return ranges_; }
    const std::vector<HeldReply> &held_replies() const { return held_; }
    const std::vector<AddressRange> &garbled_replies() const { return garbled_; }
    const std::vector<HeldReply> &split_replies() const { return split_; }

private:
    int delay_ms_;
    long close_after_;
    std::vector<ExceptionRange> ranges_;
    std::vector<HeldReply> held_;
    std::vector<AddressRange> garbled_;
    std::vector<HeldReply> split_;
};

} // namespace tqsim
