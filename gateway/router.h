// The topics the gateway listens on, and where a message on one of them goes:
// PREFIX/CONTROLLER/ELEMENT/set to that controller's write, and
// PREFIX/CONTROLLER/axis/N/cmd to its axis command, each checked first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "broker_link.h"
#include "controller.h"
#include "metrics.h"

namespace gateway
{

class Router
{
public:
    Router(std::string prefix, std::vector<ControllerWorker *> controllers,
           std::vector<ControllerMetrics *> metrics, BrokerLink &broker);
    // Two filters per controller.
    std::vector<std::string> Subscriptions() const;
    void Route(const Incoming &message);

private:
    std::string prefix_;
    std::vector<ControllerWorker *> controllers_;
    std::vector<ControllerMetrics *> metrics_;
    BrokerLink &broker_;
};

} // namespace gateway
