// Behaviour of the controller's axis program, driven over Modbus TCP the way
// a host drives it: parameters into the word block, then one request coil.
// The program's clock runs fast (--time-scale); every wait polls with a
// deadline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "axis_layout.h"
#include "sim_harness.h"
#include "sim_test_support.h"

namespace
{

using simtest::Client;
using simtest::Eventually;
using tqtest::Simulator;

using namespace tqsim::layout;

struct Snapshot {
    std::vector<uint8_t> bits; // the 16 coils of the block
    int32_t position = 0, velocity = 0;
    // Reads as false until a full block of 16 coils has been stored, which keeps k from 0 to 15
    // inside the vector.
    bool bit(int k) const { return bits.size() == 16 && bits[k] != 0; }
};

// Lets a failed check print the snapshot it was made on.
std::ostream &operator<<(std::ostream &os, const Snapshot &s)
{
    os << "position " << s.position << " velocity " << s.velocity << " bits ";
    // The coils are printed from k = 0 upwards, converted to int because a uint8_t would be
    // printed as a character.
    for (uint8_t b : s.bits)
        os << int(b);
    return os;
}

class Axis
{
public:
    Axis(Client &client, int axis) : c_(client), a_(axis) {}
    int coil(int k) const { return AxisCoil(a_, k); }
    int reg(int offset) const { return AxisRegister(a_, offset); }

    void Enable(bool on) { c_.WriteCoil(coil(kEnable), on); }
    void Reverse(bool on) { c_.WriteCoil(ReverseCoil(a_), on); }
    void Times(int acc_ms, int dec_ms)
    {
        c_.Write32(reg(kAccTimeWord), acc_ms);
        c_.Write32(reg(kDecTimeWord), dec_ms);
    }
    void MoveAbs(int32_t target, int32_t speed) { Move(kReqAbsolute, target, speed); }
    void MoveRel(int32_t distance, int32_t speed) { Move(kReqRelative, distance, speed); }
    void MoveVel(int32_t speed)
    {
        c_.Write32(reg(kSpeedWord), speed);
        c_.WriteCoil(coil(kReqVelocity), true);
    }
    void Jog(int32_t speed)
    {
        c_.Write32(reg(kJogSpeedWord), std::abs(speed));
        c_.WriteCoil(coil(speed > 0 ? kReqJogPos : kReqJogNeg), true);
    }
    void Home(int mode, int32_t speed, int32_t creep, int32_t offset)
    {
        c_.WriteRegisters(reg(kHomeModeWord), {static_cast<uint16_t>(mode)});
        c_.Write32(reg(kHomeSpeedWord), speed);
        c_.Write32(reg(kHomeCreepWord), creep);
        c_.Write32(reg(kHomeOffsetWord), offset);
        c_.WriteCoil(coil(kReqHoming), true);
    }
    void Stop() { c_.WriteCoils(coil(kReqAbsolute), std::vector<uint8_t>(6, 0)); }
    void Preset(int32_t position) { c_.Write32(reg(kPresetWord), position); }

    Snapshot Read()
    {
        Snapshot s;
        s.bits = c_.ReadCoils(coil(0), 16);
        s.position = c_.Read32(reg(kPositionWord));
        s.velocity = c_.Read32(reg(kVelocityWord));
        return s;
    }
    // Polls until the axis has finished its command and rests.
    Snapshot WaitIdle()
    {
        Snapshot s;
        bool idle = Eventually([&] {
            s = Read();
            return !s.bit(kBusy) && s.velocity == 0 && !RequestSet(s);
        });
        EXPECT_TRUE(idle) << "still busy: " << s;
        return s;
    }
    static bool RequestSet(const Snapshot &s)
    {
        for (int k = kReqAbsolute; k <= kReqJogNeg; ++k) {
            if (s.bit(k))
                return true;
        }
        return false;
    }

private:
    void Move(int bit, int32_t value, int32_t speed)
    {
        c_.Write32(reg(kTargetWord), value);
        c_.Write32(reg(kSpeedWord), speed);
        c_.WriteCoil(coil(bit), true);
    }
    Client &c_;
    int a_;
};

// Each test gets a fresh simulator with the limits at +-20000, the home switch at 1000 and axis 1
// enabled at position 0.
class AxisProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim_ = std::make_unique<Simulator>(
            std::vector<std::string>{"--time-scale", "20", "--limit-pos", "20000", "--limit-neg",
                                     "-20000", "--home-pos", "1000", "--home-width", "200"});
        // Ends the set-up here instead of connecting a client to port 0.
        ASSERT_NE(sim_->port(), 0);
        client_ = std::make_unique<Client>(Client::Tcp(sim_->port()));
        axis_ = std::make_unique<Axis>(*client_, 1);
        axis_->Times(50, 50);
        axis_->Enable(true);
    }
    // The members are destroyed in reverse order, so the axis goes before the client it refers to,
    // and the client before the simulator.
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Client> client_;
    std::unique_ptr<Axis> axis_;
};

TEST_F(AxisProgram, AbsoluteMoveEndsOnItsTarget)
{
    axis_->MoveAbs(5000, 20000);
    Snapshot s = axis_->WaitIdle();
    EXPECT_EQ(s.position, 5000);
    EXPECT_TRUE(s.bit(kDone)) << s;
    EXPECT_FALSE(s.bit(kReqAbsolute)) << "the program clears the request coil: " << s;
    axis_->MoveAbs(-3000, 20000);
    s = axis_->WaitIdle();
    EXPECT_EQ(s.position, -3000);
    EXPECT_TRUE(s.bit(kDone)) << s;
}

TEST_F(AxisProgram, RelativeMovesAddTheirDistance)
{
    int32_t expected = 0;
    for (int32_t distance : {3000, 3000, -8000, 1}) {
        SCOPED_TRACE(distance);
        axis_->MoveRel(distance, 30000);
        expected += distance;
        Snapshot s = axis_->WaitIdle();
        EXPECT_EQ(s.position, expected);
        EXPECT_TRUE(s.bit(kDone)) << s;
    }
}

TEST_F(AxisProgram, VelocityMoveRunsAtItsSignedSpeedUntilStopped)
{
    axis_->MoveVel(-2000);
    Snapshot s;
    EXPECT_TRUE(Eventually([&] {
        s = axis_->Read();
        return s.velocity == -2000;
    })) << s;
    EXPECT_TRUE(s.bit(kBusy)) << s;
    EXPECT_TRUE(s.bit(kReqVelocity)) << "request stays while running: " << s;
    EXPECT_TRUE(Eventually([&] { return axis_->Read().position < -100; }));
    axis_->Stop();
    s = axis_->WaitIdle();
    EXPECT_TRUE(s.bit(kDone)) << s;
    EXPECT_LT(s.position, -100);
}

TEST_F(AxisProgram, JogMovesWhileItsBitIsSetAndRestsAfterStop)
{
    for (int32_t speed : {1500, -1500}) {
        SCOPED_TRACE(speed);
        const int32_t start = axis_->Read().position;
        axis_->Jog(speed);
        Snapshot s;
        EXPECT_TRUE(Eventually([&] {
            s = axis_->Read();
            return s.velocity == speed && std::abs(s.position - start) > 200;
        })) << s;
        EXPECT_TRUE(s.bit(kBusy)) << s;
        EXPECT_TRUE(s.bit(speed > 0 ? kReqJogPos : kReqJogNeg)) << s;
        EXPECT_EQ((s.position - start) > 0, speed > 0);
        axis_->Stop();
        s = axis_->WaitIdle();
        // At rest: the position no longer changes.
        const int32_t rest = s.position;
        EXPECT_TRUE(Eventually([&] { return axis_->Read().position == rest; }));
        EXPECT_EQ(axis_->Read().position, rest);
    }
}

struct HomingCase {
    int mode;
    int32_t offset;
    int switch_bit; // the switch the axis ends on, -1 for none
};

TEST_F(AxisProgram, HomingEndsWithThePositionAtTheOffset)
{
    const std::vector<HomingCase> cases = {{1, 111, -1},
                                           {2, -222, -1},
                                           {11, 333, kHomeSwitch},
                                           {7, 0, kHomeSwitch},
                                           {135, 4444, -1}};
    for (const HomingCase &c : cases) {
        SCOPED_TRACE(c.mode);
        axis_->Preset(0);
        axis_->Home(c.mode, 40000, 4000, c.offset);
        Snapshot s = axis_->WaitIdle();
        EXPECT_EQ(s.position, c.offset) << s;
        EXPECT_TRUE(s.bit(kDone)) << s;
        EXPECT_FALSE(s.bit(kLimitPos) || s.bit(kLimitNeg))
            << "homing leaves the limit: " << s;
        if (c.switch_bit >= 0) {
            EXPECT_TRUE(s.bit(c.switch_bit)) << s;
        }
    }
}

TEST_F(AxisProgram, HomingOnALimitTravelsToThatLimit)
{
    // After homing on the negative limit the positive limit is the whole
    // travel (40000) away.
    axis_->Home(1, 40000, 4000, 0);
    axis_->WaitIdle();
    axis_->MoveAbs(50000, 40000);
    Snapshot s = axis_->WaitIdle();
    EXPECT_TRUE(s.bit(kLimitPos)) << s;
    EXPECT_NEAR(s.position, 40000, 2) << s;
}

TEST_F(AxisProgram, LimitSwitchStopsAMoveAndLetsTheAxisBackOut)
{
    axis_->MoveAbs(30000, 40000);
    Snapshot s = axis_->WaitIdle();
    EXPECT_EQ(s.position, 20000);
    EXPECT_TRUE(s.bit(kLimitPos)) << s;
    EXPECT_FALSE(s.bit(kDone)) << "a move stopped by a limit is not done: " << s;
    axis_->MoveAbs(30000, 40000); // further into the limit: refused by the switch
    s = axis_->WaitIdle();
    EXPECT_EQ(s.position, 20000);
    axis_->MoveRel(-5000, 40000);
    s = axis_->WaitIdle();
    EXPECT_EQ(s.position, 15000);
    EXPECT_FALSE(s.bit(kLimitPos)) << s;
    EXPECT_TRUE(s.bit(kDone)) << s;
}

TEST_F(AxisProgram, DisabledAxisRefusesCommandsAndStopsAtOnce)
{
    axis_->Enable(false);
    axis_->MoveAbs(5000, 20000);
    Snapshot s = axis_->Read(); // refused as the request is written
    EXPECT_FALSE(s.bit(kReqAbsolute)) << s;
    EXPECT_FALSE(s.bit(kBusy)) << s;
    EXPECT_EQ(s.position, 0);

    axis_->Enable(true);
    axis_->Jog(1000);
    EXPECT_TRUE(Eventually([&] { return axis_->Read().velocity == 1000; }));
    axis_->Enable(false);
    s = axis_->Read(); // no deceleration: at rest with the write
    EXPECT_EQ(s.velocity, 0) << s;
    EXPECT_FALSE(s.bit(kBusy)) << s;
    EXPECT_FALSE(s.bit(kDone)) << s;
    EXPECT_FALSE(s.bit(kReqJogPos)) << s;
    const int32_t rest = s.position;
    EXPECT_EQ(axis_->Read().position, rest);
}

struct RefusalCase {
    const char *name;
    // The client is passed along with the axis so that a case can write registers the Axis methods
    // would not write that way.
    std::function<void(Client &, Axis &)> command;
    int request; // its request coil, k
    const char *line;
};

TEST_F(AxisProgram, RefusedCommandsClearTheirCoilAndAreTraced)
{
    auto jog_at_speed_0 = [](int k) {
        return [k](Client &c, Axis &a) {
            c.Write32(a.reg(kJogSpeedWord), 0);
            c.WriteCoil(a.coil(k), true);
        };
    };
    const std::vector<RefusalCase> cases = {
        {"absolute move, speed 0", [](Client &, Axis &a) { a.MoveAbs(5000, 0); }, kReqAbsolute,
         "axis 1 refused move-abs: speed 0"},
        {"relative move, speed 0", [](Client &, Axis &a) { a.MoveRel(5000, 0); }, kReqRelative,
         "axis 1 refused move-inc: speed 0"},
        {"jog +, speed 0", jog_at_speed_0(kReqJogPos), kReqJogPos, "axis 1 refused jog+: speed 0"},
        {"jog -, speed 0", jog_at_speed_0(kReqJogNeg), kReqJogNeg, "axis 1 refused jog-: speed 0"},
        {"homing, unknown mode", [](Client &, Axis &a) { a.Home(5, 1000, 100, 0); }, kReqHoming,
         "axis 1 refused home: mode 5"},
        {"homing, speed 0", [](Client &, Axis &a) { a.Home(1, 0, 100, 0); }, kReqHoming,
         "axis 1 refused home: homing speed 0"},
        {"homing, creep speed 0", [](Client &, Axis &a) { a.Home(11, 1000, 0, 0); }, kReqHoming,
         "axis 1 refused home: creep speed 0"},
        {"velocity move, axis disabled",
         [](Client &, Axis &a) {
             a.Enable(false);
             a.MoveVel(100);
         },
         kReqVelocity, "axis 1 refused move-vel: disabled"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.command(*client_, *axis_);
        EXPECT_TRUE(sim_->WaitForEvent(c.line)) << ::testing::PrintToString(sim_->TakeEvents());
        Snapshot s = axis_->Read();
        EXPECT_FALSE(s.bit(c.request)) << s;
        EXPECT_FALSE(s.bit(kBusy)) << s;
        EXPECT_EQ(s.position, 0) << s;
    }
    axis_->Enable(true);
    axis_->MoveRel(100, 20000); // accepted: no refusal, its start and its end
    axis_->WaitIdle();
    EXPECT_EQ(sim_->TakeEvents(),
              (std::vector<std::string>{"axis 1 start move-inc distance=100 speed=20000",
                                        "axis 1 done at 100"}));
}

// Every command's course in the trace, from its start line to its end:
// completed at a position, stopped by the host, by a limit switch, by
// disabling. Limits at +-20000, the home switch at 1000 (fixture).
TEST_F(AxisProgram, TracesTheStartAndTheEndOfEachCommand)
{
    struct EventCase {
        const char *name;
        std::function<void(Axis &)> command;
        std::vector<std::string> lines;
    };
    // The cases build on each other. The first ends at 3000, from where the reversed move of 500
    // ends at 2500. The jog leaves the axis on the negative limit, and homing in mode 135 then
    // calls that place 77; the velocity moves after it run away from that limit.
    const std::vector<EventCase> cases = {
        {"absolute move",
         [](Axis &a) { a.MoveAbs(3000, 20000); },
         {"axis 1 start move-abs target=3000 speed=20000", "axis 1 done at 3000"}},
        {"relative move, reversed",
         [](Axis &a) {
             a.Reverse(true);
             a.MoveRel(500, 10000);
             // The move has to finish before the direction is set back, so that its whole course
             // runs reversed.
             a.WaitIdle();
             a.Reverse(false);
         },
         {"axis 1 start move-inc distance=-500 speed=10000", "axis 1 done at 2500"}},
        {"velocity move into the positive limit",
         [](Axis &a) { a.MoveVel(40000); },
         {"axis 1 start move-vel speed=40000", "axis 1 stopped on the positive limit"}},
        {"jog - into the negative limit",
         [](Axis &a) { a.Jog(-60000); },
         {"axis 1 start jog- speed=-60000", "axis 1 stopped on the negative limit"}},
        {"homing on the current position",
         [](Axis &a) { a.Home(135, 0, 0, 77); },
         {"axis 1 start home mode=135", "axis 1 done at 77"}},
        {"stopped by the host",
         [](Axis &a) {
             a.MoveVel(2000);
             a.Stop();
         },
         {"axis 1 start move-vel speed=2000", "axis 1 stopping"}},
        {"stopped by disabling",
         [](Axis &a) {
             a.MoveVel(2000);
             a.Enable(false);
             // The axis must be at rest before it is enabled again.
             a.WaitIdle();
             a.Enable(true);
         },
         {"axis 1 start move-vel speed=2000", "axis 1 stopped: disabled"}},
    };
    sim_->TakeEvents(); // the client's connection
    for (const EventCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.command(*axis_);
        axis_->WaitIdle();
        std::vector<std::string> events;
        // TakeEvents empties the trace, so lines that arrive over several polls are collected here
        // until there are enough of them.
        EXPECT_TRUE(Eventually([&] {
            for (std::string &e : sim_->TakeEvents())
                events.push_back(std::move(e));
            return events.size() >= c.lines.size();
        })) << ::testing::PrintToString(events);
        // A host stop ends with the position where the ramp came to rest.
        if (events.size() == 3 && c.lines.back() == "axis 1 stopping") {
            EXPECT_EQ(events[2].rfind("axis 1 done at ", 0), 0u) << events[2];
            events.pop_back();
        }
        EXPECT_EQ(events, c.lines);
    }
}

TEST_F(AxisProgram, PositionPresetBecomesTheCurrentPosition)
{
    for (int32_t preset : {123456, -70000, 0}) {
        SCOPED_TRACE(preset);
        axis_->Preset(preset);
        EXPECT_EQ(axis_->Read().position, preset);
    }
    axis_->Preset(-70000);
    EXPECT_EQ(client_->ReadRegisters(axis_->reg(kPositionWord), 2),
              (std::vector<uint16_t>{0xEE90, 0xFFFE})); // low word first
    axis_->MoveRel(1000, 20000);
    EXPECT_EQ(axis_->WaitIdle().position, -69000);
}

TEST_F(AxisProgram, DirectionReverseInvertsDirectedCommandsOnly)
{
    axis_->Reverse(true);
    axis_->MoveRel(1000, 20000);
    EXPECT_EQ(axis_->WaitIdle().position, -1000);
    // An absolute target keeps its sign under reversal, while the relative move before it and the
    // jog after it are inverted.
    axis_->MoveAbs(500, 20000);
    EXPECT_EQ(axis_->WaitIdle().position, 500);
    axis_->Jog(800);
    EXPECT_TRUE(Eventually([&] { return axis_->Read().velocity == -800; }));
    axis_->Stop();
    // Where the jog stops depends on the ramp, so the position is recorded and used as the base
    // for the last move, made with the reversal off.
    const int32_t rest = axis_->WaitIdle().position;
    EXPECT_LT(rest, 500);
    axis_->Reverse(false);
    axis_->MoveRel(1000, 20000);
    EXPECT_EQ(axis_->WaitIdle().position, rest + 1000);
}

TEST_F(AxisProgram, StopDeceleratesAMoveShortOfItsTarget)
{
    axis_->Times(50, 2000);
    axis_->MoveAbs(19000, 4000);
    EXPECT_TRUE(Eventually([&] { return axis_->Read().velocity == 4000; }));
    axis_->Stop();
    Snapshot s = axis_->Read();
    EXPECT_TRUE(s.bit(kBusy)) << "decelerating: " << s;
    s = axis_->WaitIdle();
    EXPECT_GT(s.position, 0);
    EXPECT_LT(s.position, 19000);
    EXPECT_TRUE(s.bit(kDone)) << s;
}

TEST(AxisProgramCount, OnlyAxesBelowTheAxisCountRun)
{
    Simulator sim({"--axes", "2", "--time-scale", "20"});
    ASSERT_NE(sim.port(), 0);
    Client client = Client::Tcp(sim.port());
    Axis served(client, 1), unserved(client, 2);
    for (Axis *a : {&served, &unserved}) {
        a->Times(50, 50);
        a->Enable(true);
        a->MoveAbs(2000, 20000);
    }
    EXPECT_EQ(served.WaitIdle().position, 2000);
    Snapshot s = unserved.Read();
    EXPECT_TRUE(s.bit(kReqAbsolute)) << "plain memory: nobody takes the request: " << s;
    EXPECT_EQ(s.position, 0);
    // Raising the count brings axis 2 in; its request is taken when written.
    client.WriteRegisters(kAxisCountRegister, {3});
    unserved.MoveAbs(2000, 20000);
    EXPECT_EQ(unserved.WaitIdle().position, 2000);
}

} // namespace
