// Shared pieces of the library tests: configuration records for the
// simulator, a fixture holding one open connection to it, and the wire
// expectations the tests compare the simulator's trace with.
#ifndef TQ_LIB_TEST_SUPPORT_H
#define TQ_LIB_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TQ_PlcLink.h"
#include "sim_harness.h"

namespace tqtest
{

inline _comm_config TcpConfig(uint16_t port, const char *ip = "127.0.0.1")
{
    _comm_config config;
    std::memset(&config, 0, sizeof(config));
    config.type = COMM_TYPE_TCP;
    std::strncpy(config.ip, ip, sizeof(config.ip) - 1);
    config.port = port;
    return config;
}

inline _comm_config RtuConfig(const std::string &device, int32_t baud = 115200,
                              uint16_t data_bits = 8, uint16_t stop_bits = 1,
                              uint16_t parity = PARITY_NONE)
{
    _comm_config config;
    std::memset(&config, 0, sizeof(config));
    config.type = COMM_TYPE_RTU;
    std::strncpy(config.device, device.c_str(), sizeof(config.device) - 1);
    config.baud = baud;
    config.data_bits = data_bits;
    config.stop_bits = stop_bits;
    config.parity = parity;
    return config;
}

// A connection to a TCP controller on 127.0.0.1 with unit id 1; -1 (and a
// test failure) when it cannot be opened.
inline int OpenTcpUnit1(uint16_t port)
{
    int cid = -1;
    EXPECT_EQ(TQ_OpenComm(TcpConfig(port), &cid), RC_OK);
    EXPECT_EQ(TQ_CommSetSlave(cid, 1), RC_OK);
    return cid;
}

// What a test expects to see on the wire: function, address, quantity and,
// for writes, the values.
struct Wire {
    int function;
    int address;
    int quantity;
    std::vector<int> values;
};

inline bool operator==(const Wire &a, const Wire &b)
{
    return a.function == b.function && a.address == b.address && a.quantity == b.quantity &&
           a.values == b.values;
}

inline std::ostream &operator<<(std::ostream &os, const Wire &w)
{
    os << "fc=" << w.function << " addr=" << w.address << " qty=" << w.quantity;
    if (!w.values.empty()) {
        os << " values=";
        for (size_t i = 0; i < w.values.size(); i++)
            os << (i ? "," : "") << w.values[i];
    }
    return os;
}

inline std::vector<Wire> ToWire(const std::vector<Request> &requests)
{
    std::vector<Wire> wire;
    for (const Request &r : requests)
        wire.push_back({r.function, r.address, r.quantity, r.values});
    return wire;
}

// A simulator on one end of a socat pty pair (tq_sim --rtu plus
// extra_args) and a connection of the library opened on the other end, no
// unit id set yet. cid is -1 when any of it failed (a test failure).
struct RtuSimLink {
    explicit RtuSimLink(std::vector<std::string> extra_args = {})
    {
        if (!pty.ok())
            return;
        sim = Simulator::Rtu(pty.simulator_end(), std::move(extra_args));
        if (!sim || !sim->running())
            return;
        if (TQ_OpenComm(RtuConfig(pty.library_end()), &cid) != RC_OK) {
            ADD_FAILURE() << "cannot open " << pty.library_end();
            cid = -1;
        }
    }
    PtyPair pty;
    std::unique_ptr<Simulator> sim;
    int cid = -1;
};

// One simulator and one open connection to it, unit id 1; the trace is
// empty when a test body starts.
class SimConnection : public ::testing::Test
{
protected:
    explicit SimConnection(std::vector<std::string> sim_args = {}) : sim_args_(std::move(sim_args))
    {
    }

    void SetUp() override
    {
        sim_ = std::make_unique<Simulator>(sim_args_);
        ASSERT_NE(sim_->port(), 0);
        ASSERT_EQ(TQ_OpenComm(TcpConfig(sim_->port()), &cid_), RC_OK);
        ASSERT_EQ(TQ_CommSetSlave(cid_, 1), RC_OK);
        sim_->TakeRequests();
    }

    void TearDown() override
    {
        if (cid_ >= 0)
            TQ_CloseComm(cid_);
    }

    // The requests sent since the last call, as function/address/quantity/values.
    std::vector<Wire> Sent() { return ToWire(sim_->TakeRequests()); }

    std::vector<std::string> sim_args_;
    std::unique_ptr<Simulator> sim_;
    int cid_ = -1;
};

} // namespace tqtest

#endif // TQ_LIB_TEST_SUPPORT_H
