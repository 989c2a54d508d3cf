// The platform-independent part of the harness: the simulator's command
// lines and its trace, one "req ..." line per request received and the
// event lines between them, and the helpers' failures as test failures.
#include "sim_harness.h"

#include "process_kit_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <sstream>
#include <utility>

#ifndef TQ_SIM_PATH
#  error "TQ_SIM_PATH must name the tq_sim executable"
#endif

namespace tqtest
{
using namespace tqproc::limits; // the trace is read as often as the kit looks

// Fields are collected in a local Request and moved to *r only when the whole line parsed, so *r
// is unchanged on false. "req unit=1 fc=3 addr=100 qty=2" gives unit 1, function 3, address 100,
// quantity 2 and leaves the other fields at their defaults, apart from raw.
bool ParseRequestLine(const std::string &line, Request *r)
{
    if (line.rfind("req ", 0) != 0)
        return false;
    Request out;
    out.raw = line;
    std::istringstream words(line.substr(4));
    std::string word;
    while (words >> word) {
        if (word == "ignored") {
            out.ignored = true;
            continue;
        }
        const size_t eq = word.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        // Stays true for text fields; number fields replace it with the result of ParseInt. A
        // gap_us field that parses also sets follows_reply, so a gap of 0 can be told from no gap
        // at all.
        bool ok = true;
        if (key == "unit")
            ok = tqproc::ParseInt(value, &out.unit);
        else if (key == "fc")
            ok = tqproc::ParseInt(value, &out.function);
        else if (key == "addr")
            ok = tqproc::ParseInt(value, &out.address);
        else if (key == "qty")
            ok = tqproc::ParseInt(value, &out.quantity);
        else if (key == "exception")
            ok = tqproc::ParseInt(value, &out.exception);
        else if (key == "pending")
            ok = tqproc::ParseInt(value, &out.pending);
        else if (key == "conn")
            ok = tqproc::ParseInt(value, &out.conn);
        else if (key == "gap_us")
            ok = out.follows_reply = tqproc::ParseInt(value, &out.gap_us);
        else if (key == "elements")
            out.elements = value;
        else if (key == "values") {
            // "values=5,6" gives {5, 6}, and an empty value gives no items. The loop ends at the
            // first item that is not a number, and the line is then rejected.
            std::istringstream items(value);
            std::string item;
            while (ok && std::getline(items, item, ',')) {
                int v = 0;
                ok = tqproc::ParseInt(item, &v);
                out.values.push_back(v);
            }
        } else {
            // An unknown key rejects the whole line, so a field added to the simulator's trace
            // needs a branch here too.
            ok = false;
        }
        if (!ok)
            return false;
    }
    *r = std::move(out);
    return true;
}

// A parsed request prints as its original line, even if its fields were changed since. Only one
// built by hand, with raw empty, is put together from the fields, and optional ones are left out
// when zero or empty.
std::string ToString(const Request &r)
{
    if (!r.raw.empty())
        return r.raw;
    std::string s = "req unit=" + std::to_string(r.unit) + " fc=" + std::to_string(r.function) +
                    " addr=" + std::to_string(r.address) + " qty=" + std::to_string(r.quantity);
    if (!r.values.empty()) {
        s += " values=";
        for (size_t i = 0; i < r.values.size(); ++i)
            s += (i ? "," : "") + std::to_string(r.values[i]);
    }
    if (r.exception)
        s += " exception=" + std::to_string(r.exception);
    if (r.ignored)
        s += " ignored";
    if (r.pending)
        s += " pending=" + std::to_string(r.pending);
    if (r.conn)
        s += " conn=" + std::to_string(r.conn);
    if (!r.elements.empty())
        s += " elements=" + r.elements;
    return s;
}

// ---- PortHold --------------------------------------------------------------

uint16_t PortHold::port() const
{
    return port_;
}
std::vector<std::string> PortHold::Args() const
{
    return {"--port", std::to_string(port_)};
}

uint16_t ClosedLoopbackPort()
{
    // The holds live until the process ends; no simulator is started on them.
    static std::vector<std::unique_ptr<PortHold>> holds;
    // Each call adds a hold of its own and keeps the earlier ones. If the hold fails, the failure
    // is already reported and the result is 0.
    holds.push_back(std::make_unique<PortHold>());
    return holds.back()->port();
}

// ---- Simulator -------------------------------------------------------------

namespace
{

// Builds the command line as program, --trace, mode arguments, extra arguments: {"--port", "0"}
// with {"--http"} becomes tq_sim --trace --port 0 --http. PortHold::Args() passed as extra
// arguments thus comes after the default --port 0.
std::vector<std::string> SimulatorArgs(std::vector<std::string> args,
                                       const std::vector<std::string> &extra_args)
{
    args.insert(args.begin(), {TQ_SIM_PATH, "--trace"});
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
}

} // namespace

Simulator::Simulator(std::vector<std::string> extra_args)
    : process_(SimulatorArgs({"--port", "0"}, extra_args))
{
    ReportStart();
}

// The tag sets this constructor apart from the public one, which also takes a vector of strings
// but adds the TCP arguments.
Simulator::Simulator(RtuTag, std::vector<std::string> args) : process_(std::move(args))
{
    ReportStart();
}

std::unique_ptr<Simulator> Simulator::Rtu(const std::string &device,
                                          std::vector<std::string> extra_args)
{
    // std::make_unique could not call the private constructor, hence the plain new.
    return std::unique_ptr<Simulator>(
        new Simulator(RtuTag{}, SimulatorArgs({"--rtu", device}, extra_args)));
}

Simulator::~Simulator()
{
    Stop();
}

void Simulator::ReportStart()
{
    // Reading starts behind the start-up announcement, so those lines do not turn up as events.
    trace_offset_ = process_.announced_end();
    if (!process_.started()) {
        ADD_FAILURE() << process_.failure();
        Stop();
    }
}

void Simulator::Stop()
{
    // Nothing to do if no process was ever started. checked_ keeps the destructor from reporting
    // the same errors again after an explicit Stop().
    if (process_.pid() < 0 || checked_)
        return;
    checked_ = true;
    // The process is stopped before its stderr is read, since sanitizers may print findings, such
    // as leaks, only at exit.
    process_.Stop();
    // A simulator built with sanitizers reports its findings on stderr.
    const std::string errors = process_.errors();
    if (errors.find("Sanitizer") != std::string::npos ||
        errors.find("runtime error:") != std::string::npos) {
        ADD_FAILURE() << "tq_sim reported errors:\n" << errors;
    }
}

void Simulator::ReadTrace()
{
    const std::string fresh = process_.output(trace_offset_);
    size_t begin = 0;
    for (;;) {
        const size_t eol = fresh.find('\n', begin);
        if (eol == std::string::npos)
            break; // a line still being written
        const std::string line = fresh.substr(begin, eol - begin);
        Request r;
        // Other lines become events, but a line that starts with "req " and does not parse goes
        // into neither list.
        if (ParseRequestLine(line, &r)) {
            requests_.push_back(std::move(r));
        } else if (line.rfind("req ", 0) != 0) {
            events_.push_back(line);
        }
        begin = eol + 1;
    }
    // Only complete lines are counted. If the new text is "ab\ncd", begin ends at 3 and "cd" is
    // read again next time, together with its rest.
    trace_offset_ += begin;
}

std::vector<Request> Simulator::TakeRequests()
{
    ReadTrace();
    // The exchange leaves an empty list behind for the next call. Events met by the same read stay
    // in events_ until they are taken.
    return std::exchange(requests_, {});
}

std::vector<std::string> Simulator::TakeEvents()
{
    ReadTrace();
    return std::exchange(events_, {});
}

// Compares whole lines, and also finds an event that an earlier read had already stored. The trace
// is read before the deadline is checked, so even a zero timeout looks once; on a timeout no event
// is removed.
bool Simulator::WaitForEvent(const std::string &line, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        ReadTrace();
        auto it = std::find(events_.begin(), events_.end(), line);
        if (it != events_.end()) {
            // Waiting for B with A, B, C stored removes A and B and leaves C.
            events_.erase(events_.begin(), it + 1);
            return true;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollPeriod);
    }
}

// ---- PtyPair ---------------------------------------------------------------

PtyPair::PtyPair()
{
    if (!ok())
        ADD_FAILURE() << failure();
}

bool PtyPair::Restart()
{
    // The qualified name calls the kit's version; a plain Restart() would call this method again
    // without end.
    if (tqproc::PtyPair::Restart())
        return true;
    ADD_FAILURE() << failure();
    return false;
}

// ---- TCP endpoints -----------------------------------------------------------

uint16_t SilentListener::port() const
{
    return port_;
}

} // namespace tqtest
