// The transports the controller answers on: descriptors to wait on, bytes in
// (framed into requests), replies out. libmodbus opens the listener and the
// serial line.
#pragma once

#include <modbus.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framing.h"
#include "options.h"

namespace tqsim
{

class Link
{
public:
    virtual ~Link() = default;

    // Opens the transport; on failure *error says why.
    virtual bool Open(std::string *error) = 0;
    // The "listening on ..." line.
    virtual std::string Description() const = 0;

    // Where the link reports its connections: "open conn=K peer=IP:PORT" and
    // "close conn=K".
    void SetEventSink(std::function<void(const std::string &)> sink)
    {
        event_sink_ = std::move(sink);
    }

    // The descriptors to wait on, appended to *fds; Service gets them back in
    // the same order after poll() and appends the complete requests to *out.
    // A connection for which wants_input() is false is not read this time
    // (its bytes wait in the kernel's buffers).
    virtual void CollectPollFds(Clock::time_point now, const std::function<bool(long)> &wants_input,
                                std::vector<pollfd> *fds) = 0;
    virtual void Service(const pollfd *fds, Clock::time_point now, std::vector<Frame> *out) = 0;
    // Earliest time the link wants Service called even without traffic.
    virtual Clock::time_point NextDeadline() const { return Clock::time_point::max(); }

    // Whether a request for `unit` is this controller's to answer.
    virtual bool Addresses(int unit) const = 0;
    virtual bool ConnectionOpen(long connection) const = 0;
    virtual void CloseConnection(long connection) = 0;

    // How long after `request` came in its reply may start going out: the
    // time a real line would still take to carry the request and the
    // silence before the reply (RTU with --line-timing); else zero.
    virtual Clock::duration AnswerLatency(const Frame &request) const
    {
        (void)request;
        return Clock::duration::zero();
    }

    // Sends a reply ADU on `connection`; false when it could not be sent
    // whole.
    virtual bool Send(long connection, const std::vector<uint8_t> &adu) = 0;

protected:
    void Event(const std::string &line) const
    {
        if (event_sink_)
            event_sink_(line);
    }

private:
    std::function<void(const std::string &)> event_sink_;
};

std::unique_ptr<Link> MakeTcpLink(const Options &options);
std::unique_ptr<Link> MakeRtuLink(const Options &options);

} // namespace tqsim
