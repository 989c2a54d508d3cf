// Shared pieces of the panel logic tests: the panel's link opened to a
// simulator on 127.0.0.1 and the requests it put on the wire.
#ifndef TQ_PANEL_LOGIC_TEST_SUPPORT_H
#define TQ_PANEL_LOGIC_TEST_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "lib_test_support.h"
#include "panel_link.h"

namespace tqtest
{

// A simulator started with the fixture's arguments and the panel's link
// connected to it; the trace is empty when a test body starts.
class LinkedPanel : public ::testing::Test
{
protected:
    explicit LinkedPanel(std::vector<std::string> sim_args = {}) : sim_args_(std::move(sim_args)) {}

    void SetUp() override
    {
        sim_ = std::make_unique<Simulator>(sim_args_);
        ASSERT_NE(sim_->port(), 0);
        ASSERT_EQ(link_.Open(TcpConfig(sim_->port())), RC_OK);
        ASSERT_TRUE(link_.connected());
        sim_->TakeRequests();
    }

    void TearDown() override { link_.Close(); }

    // The requests sent since the last call; every one must carry unit 1.
    std::vector<Wire> Sent()
    {
        std::vector<Request> requests = sim_->TakeRequests();
        for (const Request &request : requests)
            EXPECT_EQ(request.unit, 1) << ToString(request);
        return ToWire(requests);
    }

    std::vector<std::string> sim_args_;
    std::unique_ptr<Simulator> sim_;
    tqpanel::PanelLink link_;
};

} // namespace tqtest

#endif // TQ_PANEL_LOGIC_TEST_SUPPORT_H
