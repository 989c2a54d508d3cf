/*
 * Serves one controller on a thread of its own: polls its element groups and axes, publishes what
 * changed, and carries out the writes and axis commands handed in. Other threads add to jobs_ with
 * Submit or set stopping_, both under mutex_; Run takes the jobs one at a time ahead of the polls
 * and releases the mutex during any exchange with the controller. The connection, the groups, the
 * axes and the pending waits belong to that thread while it runs and so need no lock. Results pass
 * through Failed and Succeeded, which keep online_ and publish a status only when it changes.
 */
#include "controller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "axis_report.h"
#include "transfer.h"
#include "values.h"

namespace gateway
{
namespace
{

using Json = tqctl::Json;
using Ms = std::chrono::milliseconds;

// Whether something accepts TCP connections at host:port within timeout_ms;
// false and errno when not. Made before the library's open, which must run
// alone: a controller that is away then costs the other controllers nothing.
bool Reachable(const std::string &host, int port, int timeout_ms)
{
    // Non-blocking, so that connect returns at once with EINPROGRESS and poll below bounds the
    // wait, instead of the system's own, much longer limit.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    int err = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            pollfd p = {fd, POLLOUT, 0};
            const int ready = poll(&p, 1, timeout_ms);
            socklen_t length = sizeof err;
            // A writable socket says only that the attempt has ended: a refused connection is
            // reported so too. SO_ERROR holds the outcome, 0 for a connection.
            if (ready == 1)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length);
            else
                err = ETIMEDOUT;
        }
    }
    close(fd);
    // Set after close, which may change errno itself; the caller builds the reason for the status
    // from it.
    errno = err;
    return err == 0;
}

std::string Dump(const Json &document)
{
    return document.dump();
}

// Where in its period a controller's polls start, from its name: the
// controllers' polls spread over the period rather than all at one instant,
// so that their changes reach the broker as a stream and not as one burst a
// period that the last of them wait behind. The same on every run.
Ms PollPhase(const std::string &controller, Ms period)
{
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : controller)
        hash = (hash ^ c) * 1099511628211ull;
    // Keeps the modulo below from dividing by zero. Otherwise the phase lies in 0..period-1: with
    // a period of 1000 ms, a hash ending in the decimal digits 300 gives 300 ms.
    if (period.count() <= 0)
        return Ms(0);
    return Ms(static_cast<int64_t>(hash % static_cast<uint64_t>(period.count())));
}

} // namespace

ControllerWorker::ControllerWorker(const ControllerConfig &config, const Topics &topics,
                                   BrokerLink &broker, LibraryGate &gate,
                                   ControllerMetrics &metrics, SerialLine *line)
    : config_(config), topics_(topics), broker_(broker), gate_(gate), metrics_(metrics),
      line_(line)
{
    // groups_[i] belongs to config_.poll[i], and Run pairs them by index. Within a group, topics,
    // published and plan.slots run in parallel, one per element, while bits and words have one
    // buffer per read. The type needs its namespace here because PollGroup alone names the method.
    for (const gateway::PollGroup &g : config_.poll) {
        Group group;
        group.plan = PlanReads(g.elements, g.max_gap);
        for (const ReadPlan::Slot &slot : group.plan.slots) {
            const tqctl::Run &read = group.plan.reads[slot.read];
            // A slot says which read holds the element and where in it: index 3 in a read that
            // starts at 100 is element 103.
            group.topics.push_back(Topic() + "/" +
                                   tqctl::ElementName(*read.area, read.start + slot.index));
        }
        group.published.resize(group.plan.slots.size());
        group.bits.resize(group.plan.reads.size());
        group.words.resize(group.plan.reads.size());
        groups_.push_back(std::move(group));
    }
    for (int axis : config_.axes)
        axes_.push_back({axis, std::nullopt, {}, false});
}

ControllerWorker::~ControllerWorker()
{
    Stop();
}

void ControllerWorker::Start()
{
    thread_ = std::thread([this] { Run(); });
}

// Returns without waiting for the thread. The flag is set under the mutex, so Run cannot miss it
// between testing its condition and going to sleep.
void ControllerWorker::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

// May be called more than once, as the destructor does after an explicit Stop: a joined thread is
// not joinable and a closed cid_ is -1.
void ControllerWorker::Stop()
{
    RequestStop();
    if (thread_.joinable())
        thread_.join();
    // After the join, since the thread uses cid_ until it ends. The connection of a shared line is
    // left open here: other units talk over it.
    if (cid_ >= 0 && line_ == nullptr) {
        gate_.Alone([&] { TQ_CloseComm(cid_); });
        cid_ = -1;
    }
}

// Only queues the request; it is carried out and answered on the worker's thread. Jobs of both
// kinds share one queue and keep their order of arrival.
void ControllerWorker::Submit(WriteRequest request)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.emplace_back(std::move(request));
    }
    wake_.notify_all();
}

void ControllerWorker::Submit(AxisRequest request)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.emplace_back(std::move(request));
    }
    wake_.notify_all();
}

// For the two connection codes, errno tells more than the result code, and modbus_strerror knows
// libmodbus's own numbers as well as the system's. Without an errno the library's text for the
// code is used.
std::string ControllerWorker::Reason(int rc, int err)
{
    if ((rc == RC_ERR_COMM_IO || rc == RC_ERR_COMM_OPEN) && err != 0)
        return modbus_strerror(err);
    return TQ_ResultText(rc);
}

// "since" is the moment of this call, so it means the time of the change only as long as callers
// publish on a change, as Failed and Succeeded do. "gateway" lets another gateway see who serves
// this controller.
void ControllerWorker::PublishStatus(bool online, const std::string &reason)
{
    Json status = {{"online", online}};
    if (!online)
        status["reason"] = reason;
    status["since"] = UtcStamp();
    status["gateway"] = topics_.gateway;
    broker_.Retain(StatusTopic(), Dump(status), 1);
}

// Has the fields of an offline status from PublishStatus, but is returned instead of published.
std::string ControllerWorker::StoppedStatus() const
{
    return Dump({{"online", false},
                 {"reason", "gateway stopped"},
                 {"since", UtcStamp()},
                 {"gateway", topics_.gateway}});
}

void ControllerWorker::Failed(const std::string &reason)
{
    metrics_.up = false;
    // online_ is empty until the first result, and an empty optional does not equal false; a
    // controller that is away from the start is therefore reported too. Later failures in a row
    // stop here, so the log and the status topic get one entry per outage.
    if (online_ == false)
        return;
    online_ = false;
    // After the outage the values go out again even if unchanged, since nobody could tell
    // meanwhile whether they still held.
    for (Group &g : groups_)
        g.republish = true;
    republish_axes_ = true;
    std::cerr << "tq_gateway: " << config_.name << " (" << config_.LinkName()
              << ") offline: " << reason << std::endl;
    PublishStatus(false, reason);
}

void ControllerWorker::Succeeded()
{
    metrics_.up = true;
    metrics_.last_good_poll_ms =
        std::chrono::duration_cast<Ms>(SteadyClock::now().time_since_epoch()).count();
    // The first success publishes "online" as well, but without the "online again" line, which is
    // for a return from an outage.
    if (online_ == true)
        return;
    if (online_.has_value())
        std::cerr << "tq_gateway: " << config_.name << " online again" << std::endl;
    online_ = true;
    PublishStatus(true, "");
}

void ControllerWorker::Reply(const ReplyTo &to, const std::string &payload)
{
    broker_.Answer(to, payload);
}

// Makes sure there is a connection before an exchange, and is cheap when there is one. On failure
// it has already called Failed, so callers need only deal with their own request or count.
bool ControllerWorker::Open()
{
    if (cid_ >= 0)
        return true;
    if (!config_.rtu && !Reachable(config_.host, config_.port, config_.timeout_ms)) {
        Failed(Reason(RC_ERR_COMM_OPEN, errno));
        return false;
    }
    // Zeroed, and the copies below stop one byte short of the field, so the texts stay terminated.
    _comm_config link = {};
    if (config_.rtu) {
        link.type = COMM_TYPE_RTU;
        std::strncpy(link.device, config_.device.c_str(), sizeof link.device - 1);
        link.baud = config_.baud;
        link.parity = static_cast<uint16_t>(config_.parity);
        link.data_bits = static_cast<uint16_t>(config_.data_bits);
        link.stop_bits = static_cast<uint16_t>(config_.stop_bits);
    } else {
        link.type = COMM_TYPE_TCP;
        std::strncpy(link.ip, config_.host.c_str(), sizeof link.ip - 1);
        link.port = static_cast<uint16_t>(config_.port);
    }
    int err = 0;
    // A connection with the unit id set, or on a shared line one whose
    // turns set it.
    const auto open = [&](int *opened) {
        int rc = RC_OK;
        // The environment belongs to the whole process. Setting the time-out and opening must stay
        // within one turn of the gate, or another worker's open could read this controller's
        // time-out.
        gate_.Alone([&] {
            // The time-out is read by the open, once, for this connection.
            setenv(TQ_ENV_TIMEOUT_MS, std::to_string(config_.timeout_ms).c_str(), 1);
            int cid = -1;
            rc = TQ_OpenComm(link, &cid);
            // Taken before the next library call, which could change errno.
            err = errno;
            if (rc == RC_OK && line_ == nullptr) {
                rc = TQ_CommSetSlave(cid, config_.unit);
                // Without the unit id the connection is of no use, and cid_ is never set to it, so
                // it has to be closed here.
                if (rc != RC_OK)
                    TQ_CloseComm(cid);
            }
            if (rc == RC_OK)
                *opened = cid;
        });
        return rc;
    };
    const int rc = line_ != nullptr ? line_->Open(open, &cid_) : open(&cid_);
    if (rc != RC_OK) {
        Failed(Reason(rc, err));
        return false;
    }
    return true;
}

// Reads the whole group first and publishes afterwards: if the third of three reads fails, nothing
// of this round goes out. The time spent is added to the metrics in either case.
void ControllerWorker::PollGroup(Group &group, const gateway::PollGroup &config)
{
    const auto started = SteadyClock::now();
    ++metrics_.polls;
    const std::vector<tqctl::Run> &reads = group.plan.reads;
    for (size_t r = 0; r < reads.size(); ++r) {
        const tqctl::Run &run = reads[r];
        const tqctl::CallResult result = OnLink([&] {
            return run.segment->kind == tqctl::ElementKind::kBit
                       ? tqctl::ReadBits(cid_, run, &group.bits[r])
                       : tqctl::ReadWords(cid_, run, 1, &group.words[r]);
        });
        if (!result.ok()) {
            metrics_.poll_us_sum +=
                std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - started)
                    .count();
            ++metrics_.failed_polls;
            Failed(Reason(result.rc, result.err));
            return;
        }
    }
    const auto now = SteadyClock::now();
    metrics_.poll_us_sum +=
        std::chrono::duration_cast<std::chrono::microseconds>(now - started).count();
    // Comes before the values, so that a controller that returns is reported online ahead of them.
    Succeeded();
    std::string stamp;
    char payload[96];
    for (size_t i = 0; i < group.plan.slots.size(); ++i) {
        const ReadPlan::Slot &slot = group.plan.slots[i];
        const tqctl::Segment &segment = *reads[slot.read].segment;
        int64_t value;
        bool bit = false;
        if (segment.kind == tqctl::ElementKind::kBit) {
            value = group.bits[slot.read][slot.index];
            bit = true;
        } else if (segment.kind == tqctl::ElementKind::kWord) {
            value = group.words[slot.read][slot.index];
        } else {
            // 32-bit values, low word first, signed.
            const uint16_t *w = &group.words[slot.read][2 * slot.index];
            value = static_cast<int32_t>(w[0] | static_cast<uint32_t>(w[1]) << 16);
        }
        Published &p = group.published[i];
        // Compared with the last published value, not the last one read, so a slow drift still
        // gets through: with 100 published and a deadband of 5, 103 and 105 are held back and 106
        // goes out. A bit ignores the deadband; otherwise a change from 0 to 1 would never pass
        // one of 1 or more.
        const bool changed =
            !p.value || (bit ? value != *p.value : std::llabs(value - *p.value) > config.deadband);
        if (!changed && !group.republish && now - p.at < Ms(config_.heartbeat_ms))
            continue;
        p.value = value;
        p.at = now;
        // Made at the first value to publish and shared by the rest, so the values of one poll
        // carry the same time and a poll without changes formats none.
        if (stamp.empty())
            stamp = UtcStamp();
        // The longest payload is 56 characters, with 11 for -2147483648 and 24 for the stamp, so
        // `length` stays within the buffer.
        const int length = std::snprintf(payload, sizeof payload, "{\"value\": %lld, \"ts\": \"%s\"}",
                                         static_cast<long long>(value), stamp.c_str());
        broker_.Retain(group.topics[i], std::string(payload, static_cast<size_t>(length)), 1);
    }
    group.republish = false;
}

void ControllerWorker::Reschedule(Group &group, const gateway::PollGroup &config, bool made)
{
    const auto period = Ms(config.every_ms);
    const bool first = group.first;
    group.first = false;
    // Counted from the due time and not from the end of the poll, so that the time a poll takes
    // does not shift the phase.
    group.due += period;
    const auto now = SteadyClock::now();
    if (group.due > now)
        return;
    // Overrun: the periods already begun are skipped, the phase kept.
    const auto behind = (now - group.due) / period + 1;
    // With a period of 100 ms, due at 0 and done at 250: due becomes 100, behind is 150 / 100 + 1
    // = 2, and the next poll is at 300. The polls at 100 and 200 are dropped instead of being made
    // up in a burst.
    group.due += behind * period;
    // A controller away: its connection attempts are not polls. The first
    // poll, made at once, ahead of the group's phase: no period of its own.
    if (!made || first)
        return;
    const uint64_t overruns = ++metrics_.overruns;
    // The time of the last message means nothing until there has been one, hence the separate
    // flag.
    if (!overrun_ever_logged_ || now - overrun_logged_ >= std::chrono::minutes(1)) {
        overrun_ever_logged_ = true;
        overrun_logged_ = now;
        std::cerr << "tq_gateway: " << config_.name << ": a poll every "
                  << config.every_ms << " ms outlasted its period (" << overruns
                  << " overrun(s) so far; said at most once a minute)" << std::endl;
    }
}

// Reads each axis, publishes its record when it changed or its heartbeat is due, and passes the
// fresh state to the commands waiting on that axis.
void ControllerWorker::PollAxes()
{
    if (!axes_counted_) {
        uint16_t count = 0;
        int err = 0;
        // The controller's axis count, so that the library checks axis
        // numbers against it.
        const int rc = OnLink([&] {
            const int r = TQ_MotionGetAxisCount(cid_, &count);
            // Saved inside the call, before anything that runs after it can overwrite errno.
            err = errno;
            return r;
        });
        if (rc != RC_OK) {
            Failed(Reason(rc, err));
            return;
        }
        axes_counted_ = true;
    }
    const auto now = SteadyClock::now();
    for (AxisState &state : axes_) {
        _axis_info info = {};
        int err = 0;
        const int rc = OnLink([&] {
            const int r = TQ_MotionGetAxisInfo(cid_, state.axis, &info);
            err = errno;
            return r;
        });
        if (rc != RC_OK) {
            const std::string reason = Reason(rc, err);
            // A connection fault concerns the whole controller. Any other code is a refusal for
            // this axis alone: the controller stays online, and the refusal is logged once until
            // the axis answers again or the connection fails.
            if (rc == RC_ERR_COMM_IO || rc == RC_ERR_COMM_OPEN)
                Failed(reason);
            else if (!state.refused)
                std::cerr << "tq_gateway: " << config_.name << " axis " << state.axis << ": "
                          << reason << std::endl;
            state.refused = rc != RC_ERR_COMM_IO && rc != RC_ERR_COMM_OPEN;
            // Without the axis state, the commands waiting on this axis cannot be followed to
            // their end, so they are answered as failed now.
            for (auto w = waits_.begin(); w != waits_.end();) {
                if (w->request.options.axis != state.axis) {
                    ++w;
                    continue;
                }
                Reply(w->request.reply,
                      Dump({{"ok", false},
                            {"error", "TQ_MotionGetAxisInfo axis " + std::to_string(state.axis) +
                                          ": " + reason}}));
                ++metrics_.writes[int(WriteOutcome::kFailed)];
                w = waits_.erase(w);
            }
            continue;
        }
        Succeeded();
        state.refused = false;
        Json record = tqctl::AxisInfoJson(state.axis, info);
        // Taken before "ts" is added; with the stamp in the text, every record would differ from
        // the last.
        const std::string text = Dump(record);
        if (!state.record || *state.record != text || republish_axes_ ||
            now - state.at >= Ms(config_.heartbeat_ms)) {
            state.record = text;
            state.at = now;
            record["ts"] = UtcStamp();
            broker_.Retain(Topic() + "/axis/" + std::to_string(state.axis), Dump(record), 1);
        }
        // Also when the record is unchanged: a wait is judged by the time elapsed too.
        ObserveWaits(state.axis, info, now);
    }
    republish_axes_ = false;
}

// Lets each wait on this axis judge the new state and answers those that are decided, with "ok"
// true only for kDone. The others stay in waits_ for the next axis poll. Outcomes other than done
// are counted as refused, not as failed, because the exchange itself worked.
void ControllerWorker::ObserveWaits(int axis, const _axis_info &info, SteadyClock::time_point now)
{
    {
        for (auto w = waits_.begin(); w != waits_.end();) {
            if (w->request.options.axis != axis) {
                ++w;
                continue;
            }
            const auto ms = std::chrono::duration_cast<Ms>(now - w->since).count();
            const tqctl::WaitOutcome outcome = w->wait.Observe(info, ms);
            if (outcome == tqctl::WaitOutcome::kWaiting) {
                ++w;
                continue;
            }
            const std::string reason = tqctl::OutcomeReason(outcome, info);
            const bool done = outcome == tqctl::WaitOutcome::kDone;
            // "done", "refused", "not done (positive limit switch)", "not
            // started (...)"; the reason of a refusal is in "reason".
            const bool refused = outcome == tqctl::WaitOutcome::kRefused;
            std::string result = refused ? "refused" : tqctl::WaitOutcomeName(outcome);
            if (!refused && !reason.empty())
                result += " (" + reason + ")";
            Json answer = {{"ok", done},
                           {"command", w->request.options.command},
                           {"result", result},
                           {"outcome", tqctl::OutcomeKey(outcome)}};
            if (!reason.empty())
                answer["reason"] = reason;
            answer["info"] = tqctl::AxisInfoJson(axis, info);
            Reply(w->request.reply, Dump(answer));
            ++metrics_.writes[int(done ? WriteOutcome::kOk : WriteOutcome::kRefused)];
            // erase returns the next wait, so the loop must not advance the iterator here as well.
            w = waits_.erase(w);
        }
    }
}

// Writes one run and answers as soon as the call returns. The published values are not touched: a
// new value reaches its topic through the next poll that reads it.
void ControllerWorker::Execute(WriteRequest &request)
{
    if (!Open()) {
        ++metrics_.writes[int(WriteOutcome::kFailed)];
        Reply(request.reply, Dump({{"ok", false}, {"error", "the controller is offline"}}));
        return;
    }
    const tqctl::Run &run = request.run;
    const tqctl::CallResult result = OnLink([&] {
        return run.segment->kind == tqctl::ElementKind::kBit
                   ? tqctl::WriteBits(cid_, run, request.bits)
                   : tqctl::WriteWords(cid_, run, 1, request.words);
    });
    if (!result.ok()) {
        ++metrics_.writes[int(WriteOutcome::kFailed)];
        const std::string reason = Reason(result.rc, result.err);
        // Only a broken connection takes the controller offline; a write it refuses is the
        // requester's matter alone.
        if (result.rc == RC_ERR_COMM_IO)
            Failed(reason);
        Reply(request.reply, Dump({{"ok", false},
                                   {"error", std::string(result.function) + " " + tqctl::ElementsName(*run.area, run.start, run.count) +
                                                 ": " + reason}}));
        return;
    }
    ++metrics_.writes[int(WriteOutcome::kOk)];
    Reply(request.reply, Dump({{"ok", true}}));
}

// Sends one axis command. Without a wait it answers "sent" at once; with one it leaves the request
// in waits_ and returns, so that polls and other jobs go on while the axis moves. ObserveWaits or
// a failed axis poll then gives the answer, or Run when it stops.
void ControllerWorker::Execute(AxisRequest &request)
{
    const tqctl::AxisOptions &o = request.options;
    const tqctl::AxisCommand &command = *request.command;
    auto failed = [&](const char *function, int rc, int err) {
        ++metrics_.writes[int(WriteOutcome::kFailed)];
        const std::string reason = Reason(rc, err);
        if (rc == RC_ERR_COMM_IO)
            Failed(reason);
        Reply(request.reply,
              Dump({{"ok", false},
                    {"command", o.command},
                    {"error", std::string(function) + " axis " + std::to_string(o.axis) + ": " +
                                  reason}}));
    };
    if (!Open()) {
        ++metrics_.writes[int(WriteOutcome::kFailed)];
        Reply(request.reply, Dump({{"ok", false}, {"error", "the controller is offline"}}));
        return;
    }
    int err = 0;
    if (!axes_counted_) {
        uint16_t count = 0;
        const int rc = OnLink([&] {
            const int r = TQ_MotionGetAxisCount(cid_, &count);
            err = errno;
            return r;
        });
        if (rc != RC_OK)
            return failed("TQ_MotionGetAxisCount", rc, err);
        axes_counted_ = true;
    }
    // A command that has nothing to wait for is answered as sent, even if the request asks for a
    // wait.
    const bool wait = o.wait && command.wait != tqctl::AxisWaitKind::kNone;
    _axis_info before = {};
    if (wait) {
        // The flags before the request, so that the wait counts only what
        // the request changes.
        const int rc = OnLink([&] {
            const int r = TQ_MotionGetAxisInfo(cid_, o.axis, &before);
            err = errno;
            return r;
        });
        if (rc != RC_OK)
            return failed("TQ_MotionGetAxisInfo", rc, err);
    }
    const int rc = OnLink([&] {
        const int r = command.call(cid_, o);
        err = errno;
        return r;
    });
    if (rc != RC_OK)
        return failed(command.function, rc, err);
    if (!wait) {
        ++metrics_.writes[int(WriteOutcome::kOk)];
        Reply(request.reply, Dump({{"ok", true}, {"command", o.command}, {"result", "sent"}}));
        return;
    }
    // Added only after the command was accepted, so a request has either failed above or waits
    // here, and gets one answer. Its time counts from now.
    waits_.push_back({request, tqctl::AxisWait(before, command.wait == tqctl::AxisWaitKind::kAtRest),
                      SteadyClock::now()});
    // The wait is decided by the axis polls from now on.
    axes_due_ = SteadyClock::now();
}

void ControllerWorker::Run()
{
    const auto start = SteadyClock::now();
    for (size_t i = 0; i < groups_.size(); ++i) {
        // The first poll at once; the next ones on the controller's phase.
        const auto period = Ms(config_.poll[i].every_ms);
        // One period back, so the group is due at once while its phase is already set. With a
        // period of 1000 ms and a phase of 300, due is start - 700; Reschedule then moves it to
        // start + 300, start + 1300 and so on.
        groups_[i].due = start + PollPhase(config_.name, period) - period;
    }
    axes_due_ = start;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            // Released for the exchange, which can last as long as the time-out; Submit and
            // RequestStop would block on it meanwhile.
            lock.unlock();
            std::visit([&](auto &request) { Execute(request); }, job);
            lock.lock();
            // Back to the top, so that all queued jobs run before the next poll and a stop is
            // noticed between two of them.
            continue;
        }
        const auto now = SteadyClock::now();
        // Only a ceiling; the due times below bring it down.
        SteadyClock::time_point next = now + std::chrono::hours(1);
        bool polled = false;
        // stopping_ is read with the mutex held again after each poll, so a stop waits for the
        // group in progress and not for the rest.
        for (size_t i = 0; i < groups_.size() && !stopping_; ++i) {
            Group &group = groups_[i];
            if (group.due <= now) {
                lock.unlock();
                const bool made = Open();
                if (made) {
                    PollGroup(group, config_.poll[i]);
                } else {
                    ++metrics_.polls; // one that could not be made
                    ++metrics_.failed_polls;
                }
                lock.lock();
                Reschedule(group, config_.poll[i], made);
                polled = true;
            }
            next = std::min(next, group.due);
        }
        if (!axes_.empty()) {
            if (axes_due_ <= now && !stopping_) {
                lock.unlock();
                if (Open())
                    PollAxes();
                lock.lock();
                // Counted from the end of the poll, unlike the groups: with 100 ms and a poll of
                // 30 ms the axis polls start 130 ms apart, and there is never a backlog to skip.
                // This also replaces the due time that a waiting command had brought forward.
                axes_due_ = SteadyClock::now() + Ms(config_.axes_every_ms);
                polled = true;
            }
            next = std::min(next, axes_due_);
        }
        if (polled)
            continue; // the jobs first, then what is due
        // Sleeps until the earliest due time, or until a job or a stop arrives. The condition is
        // tested under the mutex before sleeping, so a job queued just before is not missed.
        wake_.wait_until(lock, next, [&] { return stopping_ || !jobs_.empty(); });
    }
    lock.unlock();
    // Commands still waiting get a last answer, so that their requesters do not wait for one that
    // can no longer come.
    for (PendingWait &w : waits_)
        Reply(w.request.reply, Dump({{"ok", false},
                                     {"command", w.request.options.command},
                                     {"error", "the gateway stopped before the command ended"}}));
    waits_.clear();
}

} // namespace gateway
