// The platform-independent part of the harness: the simulator's command
// lines and its trace, one "req ..." line per request received and the
// event lines between them.
#include "sim_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <utility>

#ifndef TQ_SIM_PATH
#  error "TQ_SIM_PATH must name the tq_sim executable"
#endif

namespace tqtest
{
namespace
{

using Clock = std::chrono::steady_clock;
constexpr auto kPollPeriod = std::chrono::milliseconds(5);
constexpr auto kStartTimeout = std::chrono::seconds(5);

} // namespace

bool ParseTraceInt(const std::string &text, int *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    *out = static_cast<int>(v);
    return true;
}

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
        bool ok = true;
        if (key == "unit")
            ok = ParseTraceInt(value, &out.unit);
        else if (key == "fc")
            ok = ParseTraceInt(value, &out.function);
        else if (key == "addr")
            ok = ParseTraceInt(value, &out.address);
        else if (key == "qty")
            ok = ParseTraceInt(value, &out.quantity);
        else if (key == "exception")
            ok = ParseTraceInt(value, &out.exception);
        else if (key == "pending")
            ok = ParseTraceInt(value, &out.pending);
        else if (key == "conn")
            ok = ParseTraceInt(value, &out.conn);
        else if (key == "gap_us")
            ok = out.follows_reply = ParseTraceInt(value, &out.gap_us);
        else if (key == "elements")
            out.elements = value;
        else if (key == "values") {
            std::istringstream items(value);
            std::string item;
            while (ok && std::getline(items, item, ',')) {
                int v = 0;
                ok = ParseTraceInt(item, &v);
                out.values.push_back(v);
            }
        } else {
            ok = false;
        }
        if (!ok)
            return false;
    }
    *r = std::move(out);
    return true;
}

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

bool FindListeningLine(const std::string &output, size_t *end, uint16_t *port)
{
    const std::string marker = "listening on ";
    const size_t at = output.find(marker);
    const size_t eol = at == std::string::npos ? at : output.find('\n', at);
    if (eol == std::string::npos)
        return false;
    const std::string where = output.substr(at + marker.size(), eol - at - marker.size());
    *end = eol + 1;
    *port = 0;
    const size_t colon = where.rfind(':');
    int number = 0;
    if (where.find(" unit ") == std::string::npos && colon != std::string::npos &&
        ParseTraceInt(where.substr(colon + 1), &number)) {
        *port = static_cast<uint16_t>(number);
    }
    return true;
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

// ---- Simulator -------------------------------------------------------------

Simulator::Simulator(std::vector<std::string> extra_args)
{
    std::vector<std::string> args = {TQ_SIM_PATH, "--trace", "--port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    Launch(std::move(args));
}

Simulator::Simulator(RtuTag, std::vector<std::string> args)
{
    Launch(std::move(args));
}

std::unique_ptr<Simulator> Simulator::Rtu(const std::string &device,
                                          std::vector<std::string> extra_args)
{
    std::vector<std::string> args = {TQ_SIM_PATH, "--trace", "--rtu", device};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return std::unique_ptr<Simulator>(new Simulator(RtuTag{}, std::move(args)));
}

uint16_t Simulator::port() const
{
    return port_;
}
pid_t Simulator::pid() const
{
    return pid_;
}
bool Simulator::started() const
{
    return started_;
}

void Simulator::ReadTrace()
{
    if (out_path_.empty())
        return;
    const std::string fresh = ReadOutput(trace_offset_);
    size_t begin = 0;
    for (;;) {
        const size_t eol = fresh.find('\n', begin);
        if (eol == std::string::npos)
            break; // a line still being written
        const std::string line = fresh.substr(begin, eol - begin);
        Request r;
        if (ParseRequestLine(line, &r)) {
            requests_.push_back(std::move(r));
        } else if (line.rfind("req ", 0) != 0) {
            events_.push_back(line);
        }
        begin = eol + 1;
    }
    trace_offset_ += begin;
}

std::vector<Request> Simulator::TakeRequests()
{
    ReadTrace();
    return std::exchange(requests_, {});
}

std::vector<std::string> Simulator::TakeEvents()
{
    ReadTrace();
    return std::exchange(events_, {});
}

bool Simulator::WaitForEvent(const std::string &line, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        ReadTrace();
        auto it = std::find(events_.begin(), events_.end(), line);
        if (it != events_.end()) {
            events_.erase(events_.begin(), it + 1);
            return true;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollPeriod);
    }
}

std::string Simulator::output() const
{
    return out_path_.empty() ? "" : ReadOutput();
}

void Simulator::AwaitListening(const std::string &command)
{
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        if (FindListeningLine(ReadOutput(), &trace_offset_, &port_)) {
            started_ = true;
            return;
        }
        if (Reap(false))
            break;
        std::this_thread::sleep_for(kPollPeriod);
    }
    ADD_FAILURE() << command << " did not start listening (" << (reaped_ ? "exited" : "timed out")
                  << "); stderr:\n"
                  << errors();
    Stop();
}

// ---- Accessors of the helpers ------------------------------------------------

pid_t PtyPair::pid() const
{
    return pid_;
}
std::string PtyPair::library_end() const
{
    return a_;
}
std::string PtyPair::simulator_end() const
{
    return b_;
}

uint16_t SilentListener::port() const
{
    return port_;
}

} // namespace tqtest
