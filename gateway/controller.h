// One controller, polled by a thread of its own over a connection of its
// own, so that a stopped, slow or stalled controller delays no other: its
// poll groups, its axes, the writes and axis commands sent to it, and its
// status. The units of one serial line share its connection instead, and
// take turns on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "axis_wait.h"
#include "broker_link.h"
#include "clock.h"
#include "config.h"
#include "library_gate.h"
#include "metrics.h"
#include "read_plan.h"
#include "requests.h"
#include "serial_line.h"

namespace gateway
{

struct Topics {
    std::string prefix;  // "tq"
    std::string gateway; // the client id
};

class ControllerWorker
{
public:
    // `line`: the serial line this unit shares with others (it outlives the
    // worker), or null for a connection of its own.
    ControllerWorker(const ControllerConfig &config, const Topics &topics, BrokerLink &broker,
                     LibraryGate &gate, ControllerMetrics &metrics, SerialLine *line = nullptr);
    ~ControllerWorker();

    void Start();
    // Asks the thread to end after the call it is in.
    void RequestStop();
    // Ends the thread (waiting for the call it is in), then closes the
    // connection.
    void Stop();
    void Submit(WriteRequest request);
    void Submit(AxisRequest request);

    // "tq/press1"
    std::string Topic() const { return topics_.prefix + "/" + config_.name; }
    std::string StatusTopic() const { return Topic() + "/status"; }
    std::string StoppedStatus() const;
    const ControllerConfig &config() const { return config_; }

private:
    struct Published {
        std::optional<int64_t> value;
        SteadyClock::time_point at;
    };
    // A poll group: its requests, per element its topic and what was last
    // published, the answers' buffers, and when its next poll is due.
    struct Group {
        ReadPlan plan;
        std::vector<std::string> topics;
        std::vector<Published> published;
        std::vector<std::vector<uint8_t>> bits;   // per read
        std::vector<std::vector<uint16_t>> words; // per read
        SteadyClock::time_point due;
        bool first = true;      // not polled yet
        bool republish = false; // every value again at the next good poll
    };
    struct AxisState {
        int axis;
        std::optional<std::string> record; // the last published, without its stamp
        SteadyClock::time_point at;
        bool refused; // by the library (an axis number beyond the count): said once
    };
    struct PendingWait {
        AxisRequest request;
        tqctl::AxisWait wait;
        SteadyClock::time_point since;
    };
    using Job = std::variant<WriteRequest, AxisRequest>;

    void Run();
    bool Open();
    // Runs `call` (element or motion calls on cid_): on a shared line in
    // this unit's turn.
    template <typename Call>
    auto OnLink(Call call)
    {
        if (line_ == nullptr)
            return gate_.Shared(call);
        return line_->Turn(config_.unit, [&] { return gate_.Shared(call); });
    }
    void PollGroup(Group &group, const gateway::PollGroup &config);
    // The group's next poll: one period after the last was due, or, when
    // that is past, the first period start still ahead (an overrun, counted
    // when the poll was `made`, not when the connection could not be opened,
    // nor for the first poll, made at once before the controller's phase).
    void Reschedule(Group &group, const gateway::PollGroup &config, bool made);
    void PollAxes();
    // Decides the waits on `axis` that this record ends.
    void ObserveWaits(int axis, const _axis_info &info, SteadyClock::time_point now);
    void Execute(WriteRequest &request);
    void Execute(AxisRequest &request);
    // A failed call: the controller's status offline (once) with the reason.
    void Failed(const std::string &reason);
    void Succeeded();
    void PublishStatus(bool online, const std::string &reason);
    void Reply(const ReplyTo &to, const std::string &payload);
    // The reason of a failed call from its code and errno.
    static std::string Reason(int rc, int err);

    const ControllerConfig config_;
    const Topics topics_;
    BrokerLink &broker_;
    LibraryGate &gate_;
    ControllerMetrics &metrics_;
    SerialLine *const line_;

    int cid_ = -1;
    bool axes_counted_ = false;
    std::optional<bool> online_;
    std::vector<Group> groups_;
    bool republish_axes_ = false; // every axis record again at the next good poll
    SteadyClock::time_point overrun_logged_;
    bool overrun_ever_logged_ = false;
    SteadyClock::time_point axes_due_;
    std::vector<AxisState> axes_;
    std::vector<PendingWait> waits_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace gateway
