/*
 * Turns a failed call into a message on stderr, an optional JSON document on stdout and an exit
 * code. The text grows from the inside out: FailureReason words the cause, FailureText puts the
 * call, link and code around it, and the Report functions hand the result to Emit. Link, link
 * type, time-out and JSON switch come from one shared context, which has to be set before a report
 * that names the link.
 */
#include "failure.h"

#include <modbus.h>

#include <cerrno>

#include <iostream>

#include "TQ_PlcLink.h"
#include "failure_hint.h"
#include "output.h"

namespace tqctl
{
namespace
{

// Holds its defaults (empty link, 500 ms, no JSON) until SetFailureContext replaces it whole.
FailureContext g_context;

// Exception codes libmodbus reports as MODBUS_ENOBASE + code.
constexpr int kFirstException = 1, kLastException = 11;

// Only these two codes make errno worth reading. After another code it may be a leftover of some
// earlier call, so the JSON document then shows null for it.
bool LeavesErrno(int rc)
{
    return rc == RC_ERR_COMM_IO || rc == RC_ERR_COMM_OPEN;
}

// The message on stderr, and what to check on a line of its own; with
// --json the document on stdout, its hint null where there is none.
void Emit(const std::string &message, const Json &code, const Json &name, const std::string &reason,
          const Json &err, const std::string &hint = "")
{
    std::cerr << "tqctl: " << message << std::endl;
    if (!hint.empty())
        std::cerr << "tqctl: hint: " << hint << std::endl;
    if (g_context.json)
        PrintJson({{"error", message},
                   {"code", code},
                   {"name", name},
                   {"reason", reason},
                   {"errno", err},
                   {"hint", hint.empty() ? Json() : Json(hint)}});
}

std::string Hint(int rc, int err)
{
    return FailureHint(rc, err, g_context.rtu);
}

std::string Subject(const Run &run, const CallResult &result)
{
    // The range is inclusive: first 100 and count 8 in area D give "D100..D107", a count of 1 just
    // "D100".
    std::string subject = ElementName(*run.area, result.first);
    if (result.count > 1)
        subject += ".." + ElementName(*run.area, result.first + result.count - 1);
    return subject;
}

} // namespace

void SetFailureContext(const FailureContext &context)
{
    g_context = context;
}

const FailureContext &GetFailureContext()
{
    return g_context;
}

std::string FailureReason(int rc, int err)
{
    // An errno of 0 names no cause, so the library's text for the code is used then too.
    if (!LeavesErrno(rc) || err == 0)
        return TQ_ResultText(rc);
    // modbus_strerror words libmodbus's own numbers and passes the rest to strerror, so one call
    // serves both kinds.
    std::string reason = modbus_strerror(err);
    // MODBUS_ENOBASE + 2 gives 2, hence "(exception 2)". libmodbus's other errors, such as a bad
    // CRC, lie above 11 and ordinary errno values far below 1, so neither gets a number.
    const int exception = err - MODBUS_ENOBASE;
    if (exception >= kFirstException && exception <= kLastException)
        reason += " (exception " + std::to_string(exception) + ")";
    else if (err == ETIMEDOUT && rc == RC_ERR_COMM_IO)
        reason += " (no answer in " + std::to_string(g_context.timeout_ms) + " ms)";
    return reason;
}

std::string FailureText(const char *function, const std::string &subject, int rc, int err)
{
    std::string what = function;
    if (!subject.empty())
        what += " " + subject;
    return what + " at " + g_context.link + ": " + ResultName(rc) + " (" + std::to_string(rc) +
           "): " + FailureReason(rc, err);
}

int ReportFailure(const char *function, const std::string &subject, int rc, int err)
{
    Emit(FailureText(function, subject, rc, err), rc, ResultName(rc), FailureReason(rc, err),
         LeavesErrno(rc) ? Json(err) : Json(), Hint(rc, err));
    return kExitFailed;
}

std::string TransferFailureText(const Run &run, const CallResult &result)
{
    return FailureText(result.function, Subject(run, result), result.rc, result.err);
}

int ReportTransferFailure(const Run &run, const CallResult &result)
{
    return ReportFailure(result.function, Subject(run, result), result.rc, result.err);
}

int ReportAxisFailure(const char *function, int axis, int rc)
{
    // Saved before the strings below are built, since an allocation or another call may overwrite
    // errno.
    const int err = errno;
    return ReportFailure(function, axis < 0 ? "" : "axis " + std::to_string(axis), rc, err);
}

int ReportOpenFailure(const char *function, int rc, int err)
{
    if (rc != RC_ERR_COMM_OPEN)
        return ReportFailure(function, "", rc, err);
    const std::string reason = FailureReason(rc, err);
    Emit("cannot open " + g_context.link + ": " + reason, rc, ResultName(rc), reason, err,
         Hint(rc, err));
    return kExitFailed;
}

void ShowHint(int rc, int err)
{
    const std::string hint = Hint(rc, err);
    if (!hint.empty())
        std::cerr << "tqctl: hint: " << hint << std::endl;
}

int ReportUsage(const std::string &message, const std::string &hint)
{
    Emit(message, Json(), "usage", message, Json(), hint);
    return kExitUsage;
}

} // namespace tqctl
