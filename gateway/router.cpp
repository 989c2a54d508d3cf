/*
 * Maps incoming topics to controllers and turns their payloads into checked requests.
 * Subscriptions names two topic patterns per controller; Route takes topics of those shapes apart,
 * has the payload checked and passes a good request to that controller's worker. A refused request
 * is counted and answered here, an accepted one is not. controllers_ and metrics_ are matched by
 * index, so they must have the same length and order.
 */
#include "router.h"

#include <nlohmann/json.hpp>

namespace gateway
{
namespace
{

std::vector<std::string> Levels(const std::string &topic)
{
    std::vector<std::string> levels;
    size_t from = 0;
    for (;;) {
        const size_t slash = topic.find('/', from);
        // When no slash is left, the count reaches past the end and substr stops there. "D100/"
        // gives an empty second level, so a trailing slash changes the number of levels Route
        // compares.
        levels.push_back(topic.substr(from, slash - from));
        if (slash == std::string::npos)
            return levels;
        from = slash + 1;
    }
}

} // namespace

Router::Router(std::string prefix, std::vector<ControllerWorker *> controllers,
               std::vector<ControllerMetrics *> metrics, BrokerLink &broker)
    : prefix_(std::move(prefix)), controllers_(std::move(controllers)),
      metrics_(std::move(metrics)), broker_(broker)
{
}

std::vector<std::string> Router::Subscriptions() const
{
    std::vector<std::string> topics;
    for (const ControllerWorker *c : controllers_) {
        topics.push_back(c->Topic() + "/+/set");
        topics.push_back(c->Topic() + "/axis/+/cmd");
    }
    return topics;
}

void Router::Route(const Incoming &message)
{
    const std::string head = prefix_ + "/";
    if (message.topic.compare(0, head.size(), head) != 0)
        return;
    const std::vector<std::string> levels = Levels(message.topic.substr(head.size()));
    for (size_t i = 0; i < controllers_.size(); ++i) {
        ControllerWorker &controller = *controllers_[i];
        if (levels.empty() || levels[0] != controller.config().name)
            continue;
        std::string error;
        if (levels.size() == 3 && levels[2] == "set") {
            WriteRequest request;
            request.reply = message.reply;
            if (CheckWrite(controller.config(), levels[1], message.payload, &request, &error))
                return controller.Submit(std::move(request));
        } else if (levels.size() == 4 && levels[1] == "axis" && levels[3] == "cmd") {
            AxisRequest request;
            request.reply = message.reply;
            if (CheckAxisCommand(controller.config(), levels[2], message.payload, &request,
                                 &error))
                return controller.Submit(std::move(request));
        } else {
            // A topic of any other shape gets neither an answer nor a count.
            return;
        }
        // Only a failed check gets here, since an accepted request has already returned; `error`
        // then holds the reason.
        ++metrics_[i]->writes[int(WriteOutcome::kRefused)];
        broker_.Answer(message.reply, nlohmann::ordered_json({{"ok", false}, {"error", error}}).dump());
        return;
    }
}

} // namespace gateway
