// A call measured as an ERRORS entry describes it: errno set to a sentinel
// first, the result code and errno right after the call.
#ifndef TQ_MEASURED_CALL_H
#define TQ_MEASURED_CALL_H

#include <cerrno>
#include <functional>

namespace tqtest
{

constexpr int kSentinel = 4242; // no errno of the system's or libmodbus's

struct Outcome {
    int rc;
    int err;
};

// The call with errno at the sentinel, and errno right after it.
inline Outcome Measure(const std::function<int()> &call)
{
    errno = kSentinel;
    const int rc = call();
    return {rc, errno};
}

} // namespace tqtest

#endif // TQ_MEASURED_CALL_H
