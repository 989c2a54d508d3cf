// The panel's link: opened with unit id 1, closed once, and left not
// connected by an open that fails.
#include "logic_test_support.h"

namespace tqtest
{
namespace
{

// Takes a PanelLink through opening, one answered request and closing, and through opens that
// fail. In each state connected() and cid() must agree: an id of 0 or more while connected, -1
// otherwise. The simulator's events and trace confirm the same from the controller's side.
bool StartsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(PanelLink, OpensWithUnitOneAndClosesOnce)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    tqpanel::PanelLink link;
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(link.cid(), -1);

    ASSERT_EQ(link.Open(TcpConfig(sim.port())), RC_OK);
    EXPECT_TRUE(link.connected());
    EXPECT_GE(link.cid(), 0);
    // A request on it, answered: the controller took the connection first.
    uint8_t bit = 0;
    ASSERT_EQ(TQ_ReadBits_Y(link.cid(), 0, 1, &bit), RC_OK);
    const std::vector<Request> requests = sim.TakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].unit, 1);
    EXPECT_EQ(requests[0].conn, 1);
    const std::vector<std::string> opened = sim.TakeEvents();
    ASSERT_EQ(opened.size(), 1u);
    // Only the prefix is compared, because the client's port after the colon differs from run to
    // run.
    EXPECT_TRUE(StartsWith(opened[0], "open conn=1 peer=127.0.0.1:")) << opened[0];

    EXPECT_TRUE(link.Close());
    EXPECT_TRUE(sim.WaitForEvent("close conn=1"));
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(link.cid(), -1);
    // Close returns true only when there was a connection to end.
    EXPECT_FALSE(link.Close()) << "closed twice";
}

TEST(PanelLink, AFailedOpenLeavesItNotConnected)
{
    // A port nobody listens on fails while connecting; port 0 and a missing link type are reported
    // as configuration errors instead.
    const struct {
        const char *what;
        _comm_config config;
        int result;
    } cases[] = {
        {"nothing listens on the port", TcpConfig(ClosedLoopbackPort()), RC_ERR_COMM_OPEN},
        {"port 0", TcpConfig(0), RC_ERR_COMM_CONFIG},
        {"no link type", _comm_config{}, RC_ERR_COMM_CONFIG},
    };
    for (const auto &c : cases) {
        tqpanel::PanelLink link;
        EXPECT_EQ(link.Open(c.config), c.result) << c.what;
        EXPECT_FALSE(link.connected()) << c.what;
        EXPECT_EQ(link.cid(), -1) << c.what;
        EXPECT_FALSE(link.Close()) << c.what;
    }
}

} // namespace
} // namespace tqtest
