// The controller's main loop: requests in, trace, fault knobs, replies out,
// and the axis program's clock.
#pragma once

#include <csignal>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller.h"
#include "faults.h"
#include "link.h"
#include "mailbox.h"
#include "options.h"

namespace tqsim
{

// Told, on the serving thread, of every request received and every event
// line (connections, axis program), whether --trace prints them or not.
class ServerWatcher
{
public:
    virtual ~ServerWatcher() = default;
    // Called for every request before it is answered: keep it short.
    virtual void OnRequest(const Request &request, int exception, bool ignored,
                           long connection) = 0;
    virtual void OnEvent(const std::string &line) = 0;
    // Called when a request told to OnRequest (and not ignored) has been
    // answered on `connection`, in the order of its requests there:
    // `returned` holds what a read returned (coils 0/1, registers), empty
    // for a write or an exception; `garbled` when the answer went out
    // garbled. A request whose connection closed first is never answered.
    virtual void OnAnswered(long connection, const std::vector<int> &returned, bool garbled)
    {
        (void)connection;
        (void)returned;
        (void)garbled;
    }
};

class Server
{
public:
    Server(const Options &options, std::unique_ptr<Link> link);
    ~Server();

    // Opens the link and prints the "listening on" line; false (and *error)
    // when the port or device cannot be used.
    bool Start(std::string *error);
    // Serves until *stop becomes nonzero; then closes `mailbox`.
    void Run(const volatile std::sig_atomic_t *stop);

    // Before Run: `watcher` hears of every request and event, and the jobs
    // posted to `mailbox` run on the serving thread between two passes (the
    // only way another thread may touch controller()).
    void Watch(ServerWatcher *watcher, Mailbox *mailbox)
    {
        watcher_ = watcher;
        mailbox_ = mailbox;
    }
    // After Start: the controller (on a line of several units, the first).
    Controller &controller() { return *controllers_.front(); }
    // The fault knobs in force; on the serving thread only (a mailbox job).
    const FaultKnobs &faults() const { return faults_; }
    // Replaces every fault knob by those of `options`; on the serving thread
    // only. Requests queued already keep their delay and garbling.
    void SetFaults(const Options &options) { faults_ = FaultKnobs(options); }
    // Where it serves Modbus: the "listening on" text.
    std::string Where() const { return link_->Description(); }

private:
    struct Pending {
        Frame frame;
        Controller *controller = nullptr; // the unit that answers
        Request request;
        int exception = 0;
        bool garbled = false; // sent with every byte inverted
        int split_ms = -1;    // >= 0: the reply pauses this long in its middle
        // The second half of a split reply, sent as it is when due; empty
        // for a request still to be answered.
        std::vector<uint8_t> rest;
        Clock::time_point due;
    };
    // What is kept of one TCP connection (RTU: of the line, connection 0).
    struct Conversation {
        long accepted = 0;         // requests taken on
        long answered = 0;         // requests answered
        std::deque<Pending> queue; // taken on, not answered yet, in order
    };

    // The memory that answers `unit`: its own on a line of several units,
    // else the one controller; null for a unit not served here.
    Controller *ControllerFor(int unit);
    void Handle(Frame frame, Clock::time_point now);
    void AnswerDue(Clock::time_point now);
    void Answer(const Pending &pending, Conversation *conversation, Clock::time_point now);
    bool WantsInput(long connection) const;
    void Trace(const Request &request, int exception, bool ignored, const Frame &frame,
               size_t pending);
    void Print(const std::string &line) const;
    void Event(const std::string &line);

    Options options_;
    std::unique_ptr<Link> link_;
    FaultKnobs faults_;
    // One per unit of options_.units, in that order (TCP: one).
    std::vector<std::unique_ptr<Controller>> controllers_;
    std::map<long, Conversation> conversations_;
    long received_ = 0; // requests for this controller since the start
    ServerWatcher *watcher_ = nullptr;
    Mailbox *mailbox_ = nullptr;
};

} // namespace tqsim
