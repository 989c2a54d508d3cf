// tqctl axis ... --wait against the simulator: a wait counts only what its
// own request does (a refused command is never "done", whatever the done
// flag still says from the command before), says why a command ended not
// done, and stops the axis when it is interrupted.
#include <signal.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "tqctl_fixture.h"

namespace tqtest
{
namespace
{

using Clock = std::chrono::steady_clock;

// Axis 0's record: bits 6000..6015, position R22 and velocity R26.
const std::vector<Wire> kAxis0Record = {{1, 6000, 16, {}}, {3, 10022, 2, {}}, {3, 10026, 2, {}}};

// Axis 0's absolute move to `target` at `speed`, acc and dec 10 ms: the
// enable read, target, speed, acc, dec, then request bit 10.
std::vector<Wire> MoveAbs0(int target, int speed)
{
    return {{1, 6000, 16, {}},
            {16, 10406, 2, {target & 0xFFFF, (target >> 16) & 0xFFFF}},
            {16, 10404, 2, {speed & 0xFFFF, (speed >> 16) & 0xFFFF}},
            {16, 10112, 2, {10, 0}},
            {16, 10128, 2, {10, 0}},
            {15, 6010, 1, {1}}};
}

std::vector<std::string> MoveAbs0Args(int target, int speed)
{
    return {"axis",     "0",
            "move-abs", std::to_string(target),
            "--speed",  std::to_string(speed),
            "--acc",    "10",
            "--dec",    "10",
            "--wait",   "--interval",
            "5"};
}

// The requests of a --wait on axis 0: the axis count, the record before the
// request, the command's requests, then the record polled to the end.
// Returns how many times it was polled after the command.
size_t ExpectWaitTraffic(const std::vector<Wire> &sent, const std::vector<Wire> &command)
{
    std::vector<Wire> head = {{3, 8507, 1, {}}};
    head.insert(head.end(), kAxis0Record.begin(), kAxis0Record.end());
    head.insert(head.end(), command.begin(), command.end());
    EXPECT_GE(sent.size(), head.size() + kAxis0Record.size());
    if (sent.size() < head.size())
        return 0;
    EXPECT_EQ(std::vector<Wire>(sent.begin(), sent.begin() + head.size()), head);
    EXPECT_EQ((sent.size() - head.size()) % kAxis0Record.size(), 0u);
    for (size_t i = head.size(); i < sent.size(); i++)
        EXPECT_EQ(sent[i], kAxis0Record[(i - head.size()) % kAxis0Record.size()]) << i;
    return (sent.size() - head.size()) / kAxis0Record.size();
}

class TqctlWaitTest : public TqctlTest
{
protected:
    void SetUp() override
    {
        TqctlTest::SetUp();
        ASSERT_EQ(Tqctl({"axis", "0", "enable", "on"}).exit_code, 0);
        sim_->TakeRequests();
    }

    // Waits (5 s at most) until the simulator has traced `wire`; the
    // requests up to it are added to *seen.
    bool AwaitRequest(const Wire &wire, std::vector<Wire> *seen,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = Clock::now() + timeout;
        do {
            for (const Wire &w : ToWire(sim_->TakeRequests())) {
                seen->push_back(w);
                if (w == wire)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (Clock::now() < deadline);
        return false;
    }
};

TEST_F(TqctlWaitTest, WaitEndsWithTheMoveAndTellsWhetherItWasDone)
{
    const CommandResult done = Tqctl(MoveAbs0Args(2000, 50000));
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(done.out, "position = 2000  velocity = 0\naxis 0 move-abs: done\n");
    ExpectWaitTraffic(ToWire(sim_->TakeRequests()), MoveAbs0(2000, 50000));

    // Into the positive limit switch (at 100000): stopped there, not done,
    // and the record says why.
    const CommandResult limited = Tqctl(Concat({"--json"}, MoveAbs0Args(200000, 500000)));
    EXPECT_EQ(limited.exit_code, 1);
    const nlohmann::json document = nlohmann::json::parse(limited.out);
    EXPECT_EQ(document["done"], false);
    EXPECT_EQ(document["outcome"], "not_done");
    EXPECT_EQ(document["reason"], "positive limit switch");
    EXPECT_EQ(document["info"]["position"], 100000);
    EXPECT_EQ(document["info"]["limit_pos"], true);
    EXPECT_EQ(document["info"]["state"], "idle");
    ExpectWaitTraffic(ToWire(sim_->TakeRequests()), MoveAbs0(200000, 500000));

    const CommandResult back = Tqctl(MoveAbs0Args(0, 500000));
    EXPECT_EQ(back.exit_code, 0) << back.err;
    const CommandResult text = Tqctl(MoveAbs0Args(-200000, 500000));
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_EQ(text.out, "position = -100000  velocity = 0\n"
                        "axis 0 move-abs: not done (negative limit switch)\n");
}

// The done flag of the move before is still set when a home the controller
// refuses (mode 3) is sent: the wait sees the request taken back with busy
// and done unchanged, and says "refused", never "done".
TEST_F(TqctlWaitTest, ACommandTheControllerRefusesIsNotDoneWhateverTheDoneFlagSays)
{
    ASSERT_EQ(Tqctl(MoveAbs0Args(2000, 50000)).exit_code, 0);
    sim_->TakeRequests();
    sim_->TakeEvents();
    const std::vector<std::string> home = {"axis", "0",       "home", "--mode",   "3", "--creep",
                                           "100",  "--speed", "1000", "--offset", "5", "--wait"};
    const std::vector<Wire> home_requests = {{1, 6000, 16, {}},         {16, 10300, 1, {3}},
                                             {16, 10304, 2, {1000, 0}}, {16, 10306, 2, {100, 0}},
                                             {16, 10112, 2, {100, 0}},  {16, 10128, 2, {100, 0}},
                                             {16, 10302, 2, {5, 0}},    {15, 6013, 1, {1}}};
    const CommandResult refused = Tqctl(home);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out,
              "position = 2000  velocity = 0\n"
              "axis 0 home: refused by the controller (it took the request back without "
              "starting it)\n");
    EXPECT_TRUE(sim_->WaitForEvent("axis 0 refused home: mode 3"));
    // Decided on the first poll after the request.
    EXPECT_EQ(ExpectWaitTraffic(ToWire(sim_->TakeRequests()), home_requests), 1u);

    const CommandResult json = Tqctl(Concat({"--json"}, home));
    EXPECT_EQ(json.exit_code, 1);
    const nlohmann::json document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["done"], false);
    EXPECT_EQ(document["outcome"], "refused");
    EXPECT_EQ(document["info"]["cmd_done"], true); // still the move's
    sim_->TakeRequests();

    // A home that sets the reference at once (mode 135) ends within the
    // request too; its new position shows that it ran.
    const CommandResult at_once = Tqctl({"axis", "0", "home", "--mode", "135", "--creep", "1",
                                         "--speed", "1", "--offset", "777", "--wait"});
    EXPECT_EQ(at_once.exit_code, 0) << at_once.out;
    EXPECT_EQ(at_once.out, "position = 777  velocity = 0\naxis 0 home: done\n");
}

TEST_F(TqctlWaitTest, AnAxisSwitchedOffDuringTheWaitEndsItNotDone)
{
    TqctlProcess wait({"--tcp", tcp_, "axis", "0", "move-abs", "90000", "--speed", "1000", "--wait",
                       "--interval", "5"});
    std::vector<Wire> seen;
    ASSERT_TRUE(AwaitRequest({15, 6010, 1, {1}}, &seen));
    ASSERT_EQ(Tqctl({"axis", "0", "enable", "off"}).exit_code, 0);
    const CommandResult r = wait.Wait();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("axis 0 move-abs: not done (axis disabled)\n"), std::string::npos)
        << r.out;
}

// Interrupted (SIGINT by PID) while it waits for a long move, tqctl stops
// the axis, says so and exits 130; the stop (request bits 10..15 cleared in
// one write) reaches the controller within 0.5 s.
TEST_F(TqctlWaitTest, CtrlCDuringAWaitStopsTheAxis)
{
    TqctlProcess wait(Concat({"--tcp", tcp_}, MoveAbs0Args(90000, 1000)));
    std::vector<Wire> seen;
    ASSERT_TRUE(AwaitRequest({15, 6010, 1, {1}}, &seen));
    const Wire stop = {15, 6010, 6, {0, 0, 0, 0, 0, 0}};
    kill(wait.pid(), SIGINT);
    EXPECT_TRUE(AwaitRequest(stop, &seen, std::chrono::milliseconds(500)))
        << "no stop within 0.5 s";
    const CommandResult r = wait.Wait();
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_NE(r.out.find("axis 0 move-abs: interrupted; stop sent\n"), std::string::npos) << r.out;
    // After the stop only the record's polls, if any; the axis comes to rest
    // far from its target.
    for (const Wire &w : ToWire(sim_->TakeRequests()))
        EXPECT_NE(w.function, 15) << ::testing::PrintToString(w);
    const nlohmann::json axis = nlohmann::json::parse(Tqctl({"--json", "axis", "0"}).out);
    EXPECT_LT(axis["position"].get<int>(), 90000);
}

} // namespace
} // namespace tqtest
