// The axis subcommands' binding to the library, called in-process: a name
// that is not an axis command reaches no library call, and each command
// reaches its own call (its own request bits on the simulator's trace).
#include <set>

#include "axis_commands.h"
#include "commands.h"
#include "output.h"
#include "lib_test_support.h"

namespace tqtest
{
namespace
{

tqctl::CommonOptions ToSimulator(const Simulator &sim)
{
    tqctl::CommonOptions common;
    common.connection.tcp = "127.0.0.1:" + std::to_string(sim.port());
    return common;
}

TEST(TqctlDispatchTest, AnUnknownAxisCommandSendsNothing)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    EXPECT_EQ(tqctl::FindAxisCommand("frob"), nullptr);
    EXPECT_EQ(tqctl::FindAxisCommand(""), nullptr);
    tqctl::AxisOptions options;
    options.axis = 0;
    for (const char *name : {"frob", "Enable", "enable ", "move"}) {
        SCOPED_TRACE(name);
        options.command = name;
        options.setting = "off";
        EXPECT_EQ(tqctl::RunAxis(ToSimulator(sim), options), tqctl::kExitUsage);
        EXPECT_EQ(ToWire(sim.TakeRequests()), std::vector<Wire>{});
    }
}

TEST(TqctlDispatchTest, EachAxisCommandReachesItsOwnCall)
{
    Simulator sim({"--axes", "4"});
    ASSERT_NE(sim.port(), 0);
    const tqctl::CommonOptions common = ToSimulator(sim);
    tqctl::AxisOptions options;
    options.axis = 2;
    options.command = "enable";
    options.setting = "on";
    ASSERT_EQ(tqctl::RunAxis(common, options), tqctl::kExitOk);
    sim.TakeRequests();
    // The last request of each command, on axis 2 (coils 6200 + k, word
    // block R 2000 + offset, reverse coil 8292).
    const struct {
        const char *name;
        const char *setting;
        Wire last;
    } cases[] = {
        {"move-abs", "", {15, 6210, 1, {1}}},
        {"move-inc", "", {15, 6211, 1, {1}}},
        {"move-vel", "", {15, 6212, 1, {1}}},
        {"home", "", {15, 6213, 1, {1}}},
        {"jog", "+", {15, 6214, 1, {1}}},
        {"jog", "-", {15, 6215, 1, {1}}},
        {"stop", "", {15, 6210, 6, {0, 0, 0, 0, 0, 0}}},
        {"preset", "", {16, 12020, 2, {7, 0}}},
        {"reverse", "on", {15, 8292, 1, {1}}},
        {"enable", "off", {15, 6200, 1, {0}}},
    };
    std::set<std::string> seen;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        options.command = c.name;
        options.setting = c.setting;
        options.position = 7;
        options.speed = 100;
        options.mode = 1;
        options.creep = 10;
        EXPECT_EQ(tqctl::RunAxis(common, options), tqctl::kExitOk);
        const std::vector<Wire> sent = ToWire(sim.TakeRequests());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), c.last);
        seen.insert(c.name);
    }
    // Every command of the table was tried.
    for (const tqctl::AxisCommand &command : tqctl::AxisCommands())
        EXPECT_EQ(seen.count(command.name), 1u) << command.name;
}

} // namespace
} // namespace tqtest
