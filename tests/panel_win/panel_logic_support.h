// Shared pieces of the panel logic tests: the panel's link opened to a
// simulator the way its Connect button opens it.
#ifndef KORVEX_PANEL_LOGIC_SUPPORT_H
#define KORVEX_PANEL_LOGIC_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "comm_settings.h"
#include "lib_test_support.h"
#include "link_state.h"

namespace tqtest
{

// Ethernet settings for a loopback port, as the dialog's controls hold them.
inline korvex::CommSettings LoopbackSettings(uint16_t port)
{
    korvex::CommSettings settings;
    settings.checkedLink = korvex::kEthernetLink;
    settings.address = "127.0.0.1";
    settings.portText = std::to_string(port);
    return settings;
}

// A simulator and the panel's link connected to it; the trace is empty
// when a test body starts.
class PanelLink : public ::testing::Test
{
protected:
    explicit PanelLink(std::vector<std::string> sim_args = {}) : sim_args_(std::move(sim_args)) {}

    void SetUp() override
    {
        sim_ = std::make_unique<Simulator>(sim_args_);
        ASSERT_NE(sim_->port(), 0);
        link_ = korvex::LinkState{};
        ASSERT_EQ(korvex::FillCommConfig(LoopbackSettings(sim_->port()), link_.commConfig), "");
        ASSERT_EQ(korvex::OpenLink(link_), RC_OK);
        ASSERT_EQ(link_.bConnected, 1);
        sim_->TakeRequests();
    }

    void TearDown() override
    {
        if (link_.bConnected)
            korvex::CloseLink(link_);
    }

    std::vector<Wire> Sent() { return ToWire(sim_->TakeRequests()); }

    std::vector<std::string> sim_args_;
    std::unique_ptr<Simulator> sim_;
    korvex::LinkState link_{};
};

} // namespace tqtest

#endif
