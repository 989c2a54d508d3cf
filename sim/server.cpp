#include "server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "element_access.h"
#include "elements.h"

namespace tqsim
{
namespace
{

constexpr auto kTickPeriod = std::chrono::milliseconds(5);
constexpr double kMaxTickSeconds = 0.2; // real time; longer stalls are cut
// Unanswered requests kept per connection: beyond this a connection is not
// read until its answers have gone out, so a client that sends faster than
// it is answered waits in the kernel's buffers, not in this process.
constexpr size_t kMaxQueuedRequests = 256;

// What the answer to a read without an exception returns: the coils or
// registers the request names, read after it was served.
std::vector<int> Returned(const Controller &controller, const Request &r, int exception)
{
    std::vector<int> values;
    if (exception != 0 || r.is_write || r.table == Table::kNone)
        return values;
    for (int i = 0; i < r.quantity && r.address + i <= 65535; ++i)
        values.push_back(controller.Load(r.table, r.address + i));
    return values;
}

} // namespace

Server::Server(const Options &options, std::unique_ptr<Link> link)
    : options_(options), link_(std::move(link)), faults_(options)
{
}

Server::~Server()
{
    link_.reset();
    controllers_.clear();
}

bool Server::Start(std::string *error)
{
    const size_t count = options_.rtu ? options_.units.size() : 1;
    for (size_t i = 0; i < count; ++i) {
        auto controller = std::make_unique<Controller>(options_);
        if (!controller->ready()) {
            *error = "out of memory for the controller's address space";
            return false;
        }
        // Presets go in silently, before the first line: the axis program
        // sees them (a request coil preset starts its command) but reports
        // nothing.
        for (const Preset &preset : options_.presets)
            StoreElements(*controller, preset.elements, preset.values);
        // Several units' axis programs say whose event it is.
        const std::string who =
            count > 1 ? "unit=" + std::to_string(options_.units[i]) + " " : std::string();
        controller->axes().SetEventReporter(
            [this, who](const std::string &line) { Event(who + line); });
        controllers_.push_back(std::move(controller));
    }
    link_->SetEventSink([this](const std::string &line) { Event(line); });

    if (!link_->Open(error))
        return false;
    std::printf("listening on %s\n", link_->Description().c_str());
    std::fflush(stdout);
    return true;
}

void Server::Print(const std::string &line) const
{
    if (!options_.trace)
        return;
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

void Server::Event(const std::string &line)
{
    Print(line);
    if (watcher_)
        watcher_->OnEvent(line);
}

void Server::Trace(const Request &request, int exception, bool ignored, const Frame &frame,
                   size_t pending)
{
    const long connection = frame.connection;
    if (watcher_)
        watcher_->OnRequest(request, exception, ignored, connection);
    if (!options_.trace)
        return;
    std::string line = TraceLine(request, exception, ignored);
    if (pending > 0)
        line += " pending=" + std::to_string(pending);
    if (connection > 0)
        line += " conn=" + std::to_string(connection);
    if (options_.trace_gaps && frame.follows_reply)
        line += " gap_us=" + std::to_string(frame.gap_us);
    const std::string elements = NameAddresses(request.table, request.address, request.quantity);
    if (!elements.empty())
        line += " elements=" + elements;
    Print(line);
}

Controller *Server::ControllerFor(int unit)
{
    if (!options_.rtu)
        return controllers_.front().get();
    for (size_t i = 0; i < options_.units.size(); ++i) {
        if (options_.units[i] == unit)
            return controllers_[i].get();
    }
    return nullptr;
}

void Server::Handle(Frame frame, Clock::time_point now)
{
    Request request = DecodeRequest(frame.unit, frame.pdu(), frame.pdu_length);
    const long connection = frame.connection;
    Conversation &c = conversations_[connection];
    // On a shared line only this unit's requests are answered; a line that has
    // run out of answers (--close-after) stays silent.
    Controller *controller = link_->Addresses(frame.unit) ? ControllerFor(frame.unit) : nullptr;
    const bool ours = controller != nullptr;
    if (ours)
        ++received_;
    if (!ours || faults_.LinkExhausted(c.accepted)) {
        Trace(request, 0, true, frame, c.queue.size());
        return;
    }
    int exception = request.exception;
    if (exception == 0)
        exception = faults_.ForcedException(request);
    Trace(request, exception, false, frame, c.queue.size());
    ++c.accepted;
    Pending pending;
    pending.frame = std::move(frame);
    pending.controller = controller;
    pending.request = std::move(request);
    pending.exception = exception;
    pending.garbled = faults_.GarblesReply(pending.request);
    pending.split_ms = faults_.SplitPauseMs(received_);
    pending.due = now + std::chrono::milliseconds(faults_.ReplyDelayMs(received_)) +
                  link_->AnswerLatency(pending.frame);
    c.queue.push_back(std::move(pending));
}

bool Server::WantsInput(long connection) const
{
    auto it = conversations_.find(connection);
    return it == conversations_.end() || it->second.queue.size() < kMaxQueuedRequests;
}

// Answers what is due, each connection in the order of its requests: a
// reply held back holds back the later ones of its connection.
void Server::AnswerDue(Clock::time_point now)
{
    for (auto it = conversations_.begin(); it != conversations_.end();) {
        Conversation &c = it->second;
        while (!c.queue.empty() && c.queue.front().due <= now && link_->ConnectionOpen(it->first)) {
            Pending p = std::move(c.queue.front());
            c.queue.pop_front();
            Answer(p, &c, now);
        }
        // Forget connections that are gone.
        it = link_->ConnectionOpen(it->first) ? std::next(it) : conversations_.erase(it);
    }
}

void Server::Answer(const Pending &p, Conversation *conversation, Clock::time_point now)
{
    const long connection = p.frame.connection;
    std::vector<uint8_t> reply = p.rest;
    if (reply.empty()) {
        // A write is in memory even when its reply cannot be sent.
        reply =
            FrameReply(p.frame, p.controller->Serve(p.request, p.frame.pdu(), p.exception));
        if (p.garbled) {
            for (uint8_t &byte : reply)
                byte = static_cast<uint8_t>(~byte);
        }
        if (watcher_)
            watcher_->OnAnswered(connection, Returned(*p.controller, p.request, p.exception),
                                 p.garbled);
        if (p.split_ms >= 0) {
            // The first half now, the second queued first for later.
            Pending second;
            second.frame.connection = connection;
            second.rest.assign(reply.begin() + static_cast<long>(reply.size() / 2), reply.end());
            second.due = now + std::chrono::milliseconds(p.split_ms);
            reply.resize(reply.size() / 2);
            if (!link_->Send(connection, reply))
                link_->CloseConnection(connection);
            else
                conversation->queue.push_front(std::move(second));
            return;
        }
    }
    if (!link_->Send(connection, reply) || faults_.LinkExhausted(++conversation->answered)) {
        link_->CloseConnection(connection);
    }
}

void Server::Run(const volatile std::sig_atomic_t *stop)
{
    auto last_tick = Clock::now();
    auto next_tick = last_tick + kTickPeriod;
    std::vector<pollfd> fds;
    std::vector<Frame> frames;
    const auto wants_input = [this](long connection) { return WantsInput(connection); };
    while (!*stop) {
        auto now = Clock::now();
        fds.clear();
        link_->CollectPollFds(now, wants_input, &fds);
        const size_t link_fds = fds.size();
        if (mailbox_)
            fds.push_back({mailbox_->fd(), POLLIN, 0});
        auto deadline = std::min(next_tick, link_->NextDeadline());
        for (const auto &entry : conversations_) {
            if (!entry.second.queue.empty())
                deadline = std::min(deadline, entry.second.queue.front().due);
        }
        // To the microsecond: a reply paced by --line-timing is due within
        // a few milliseconds.
        timespec timeout{};
        if (deadline > now) {
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count() + 1;
            timeout.tv_sec = static_cast<time_t>(us / 1000000);
            timeout.tv_nsec = static_cast<long>(us % 1000000) * 1000;
        }
        int rc = ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (rc < 0 && errno != EINTR)
            break;
        if (rc < 0) {
            for (auto &fd : fds)
                fd.revents = 0;
        }
        now = Clock::now();
        frames.clear();
        link_->Service(fds.data(), now, &frames);
        for (Frame &frame : frames)
            Handle(std::move(frame), now);

        AnswerDue(now);
        if (mailbox_ && fds.size() > link_fds && fds[link_fds].revents != 0)
            mailbox_->RunWaiting();

        if (now >= next_tick) {
            double seconds = std::chrono::duration<double>(now - last_tick).count();
            seconds = std::min(seconds, kMaxTickSeconds);
            for (auto &controller : controllers_)
                controller->Tick(seconds * options_.time_scale);
            last_tick = now;
            next_tick = now + kTickPeriod;
        }
    }
    if (mailbox_)
        mailbox_->Close();
}

} // namespace tqsim
