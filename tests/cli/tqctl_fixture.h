// The pieces the tqctl tests share: a command line with what it must print
// and send, and a fixture with one simulator of four axes.
#pragma once

#include <modbus.h>

#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lib_test_support.h"
#include "tqctl_process.h"

namespace tqtest
{

struct CliCase {
    std::vector<std::string> args; // after the connection options
    int exit_code;
    const char *out; // stdout exactly; nullptr: not compared
    std::vector<Wire> wire;
    const char *err = ""; // a part of stderr
};

inline std::ostream &operator<<(std::ostream &os, const CliCase &c)
{
    os << "tqctl";
    for (const std::string &a : c.args)
        os << " " << a;
    return os;
}

inline std::vector<std::string> Numbers(int first, int count)
{
    std::vector<std::string> values;
    for (int i = 0; i < count; i++)
        values.push_back(std::to_string(first + i));
    return values;
}

inline std::vector<int> Range(int first, int count)
{
    std::vector<int> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

template <typename T>
std::vector<T> Concat(std::vector<T> a, const std::vector<T> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One simulator with four axes; every command line is given --tcp to it.
class TqctlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim_ = std::make_unique<Simulator>(Concat(hold_.Args(), std::vector<std::string>{"--axes", "4"}));
        ASSERT_NE(sim_->port(), 0);
        tcp_ = "127.0.0.1:" + std::to_string(sim_->port());
    }

    CommandResult Tqctl(const std::vector<std::string> &args)
    {
        return RunTqctl(Concat({"--tcp", tcp_}, args));
    }

    void Check(const CliCase &c)
    {
        SCOPED_TRACE(::testing::PrintToString(c));
        const CommandResult r = Tqctl(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.out) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(ToWire(sim_->TakeRequests()), c.wire);
    }

    // Puts values into the controller's memory through a plain Modbus client.
    void Preload(const std::vector<std::pair<int, std::vector<uint16_t>>> &registers,
                 const std::vector<int> &coils_on)
    {
        modbus_t *ctx = modbus_new_tcp("127.0.0.1", sim_->port());
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(modbus_connect(ctx), 0);
        for (const auto &r : registers)
            EXPECT_EQ(modbus_write_registers(ctx, r.first, static_cast<int>(r.second.size()),
                                             r.second.data()),
                      static_cast<int>(r.second.size()));
        for (int coil : coils_on)
            EXPECT_EQ(modbus_write_bit(ctx, coil, 1), 1);
        modbus_close(ctx);
        modbus_free(ctx);
        sim_->TakeRequests();
    }

    PortHold hold_; // the simulator's port, kept through a restart
    std::unique_ptr<Simulator> sim_;
    std::string tcp_;
};

} // namespace tqtest
