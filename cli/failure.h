// How tqctl reports a failure: on stderr "tqctl: WHAT: NAME (CODE): REASON",
// the reason taken from errno where the library leaves one, then "tqctl:
// hint: WHAT TO CHECK" where there is something to check; with --json also a
// JSON document on stdout, so that a script never reads an empty stream.
#pragma once

#include <string>

#include "areas.h"
#include "transfer.h"

namespace tqctl
{

// What every report of this run says: the link ("127.0.0.1:1502",
// "/dev/ttyUSB0") and whether it is serial, the response time-out in force,
// and whether to print JSON too. Set once the command line is parsed.
struct FailureContext {
    std::string link;
    bool rtu = false;
    int timeout_ms = 500;
    bool json = false;
};
void SetFailureContext(const FailureContext &context);
const FailureContext &GetFailureContext();

// The reason of a failed call from its code and the errno read right after
// it: libmodbus's text, "(exception N)" after an exception answer, "(no
// answer in MS ms)" after a time-out; the code's own text where the library
// leaves no errno (argument and axis checks).
std::string FailureReason(int rc, int err);

// "FUNCTION SUBJECT at LINK: NAME (CODE): REASON" (subject: the elements or
// axis the call concerns; may be empty).
std::string FailureText(const char *function, const std::string &subject, int rc, int err);
// A library call that failed: "tqctl: " and its FailureText on stderr (and
// with --json the document). Returns kExitFailed.
int ReportFailure(const char *function, const std::string &subject, int rc, int err);
// A transfer that failed, naming the elements of the call that failed.
std::string TransferFailureText(const Run &run, const CallResult &result);
int ReportTransferFailure(const Run &run, const CallResult &result);
// An axis call that failed just now (errno read here): subject "axis N", or
// none for axis < 0 (the axis count).
int ReportAxisFailure(const char *function, int axis, int rc);
// An open that failed: "tqctl: cannot open LINK: REASON"; a refused unit id:
// as ReportFailure. Returns kExitFailed.
int ReportOpenFailure(const char *function, int rc, int err);
// "tqctl: MESSAGE" on stderr (and a JSON document), then "tqctl: hint:
// HINT" where one is given; returns kExitUsage.
int ReportUsage(const std::string &message, const std::string &hint = "");
// "tqctl: hint: ..." on stderr for a failure of result code rc with errno
// err, where the failure has one; nothing else.
void ShowHint(int rc, int err);

} // namespace tqctl
