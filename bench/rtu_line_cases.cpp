// RTU cases: a word read over a socat pty pair (the software's cost, both
// sides keeping the framing's silence), and three units on one line paced
// as a real 115200 baud line, with the transactions a second the line
// allows at most next to the ones made.
#include <chrono>
#include <memory>
#include <thread>

#include "cases.h"

namespace tqbench
{
namespace
{

using LineClock = std::chrono::steady_clock;

// The line: 115200 baud, 8 data bits, no parity, 1 stop bit.
constexpr double kLineBaud = 115200;
constexpr double kBitsPerCharacter = 1 + 8 + 0 + 1;
// RTU framing's silence between two frames above 19200 baud.
constexpr auto kFrameSilence = std::chrono::microseconds(1750);
// Word read D100..D107 (function 3, 8 registers): unit, function, address,
// quantity, CRC; the reply: unit, function, byte count, 16 bytes, CRC.
constexpr double kRequestCharacters = 1 + 1 + 2 + 2 + 2;
constexpr double kReplyCharacters = 1 + 1 + 1 + 16 + 2;
constexpr int kUnits = 3;

// The most transactions a second the line carries: each is its request,
// the device's silence, its reply and the host's silence.
double CeilingPerSecond()
{
    const double frames_s =
        (kRequestCharacters + kReplyCharacters) * kBitsPerCharacter / kLineBaud;
    const double silences_s = 2 * std::chrono::duration<double>(kFrameSilence).count();
    return 1.0 / (frames_s + silences_s);
}

// What a careful plain libmodbus caller does by hand: the next request no
// sooner than the framing's silence after the previous reply.
class LineSilence
{
public:
    template <typename Call>
    const char *After(Call call)
    {
        std::this_thread::sleep_until(quiet_since_ + kFrameSilence);
        const char *error = call();
        quiet_since_ = LineClock::now();
        return error;
    }

private:
    LineClock::time_point quiet_since_{};
};

// Repeats `call` (unit 1, 2, 3, 1, ...), and counts the transactions a
// second made next to the line's ceiling.
template <typename Call>
void PollUnits(benchmark::State &s, Call call)
{
    int unit = 0;
    const auto start = LineClock::now();
    Repeat(s, [&] { return call(unit++ % kUnits + 1); });
    const double seconds = std::chrono::duration<double>(LineClock::now() - start).count();
    if (seconds > 0)
        s.counters["transactions_per_s"] = static_cast<double>(s.iterations()) / seconds;
    s.counters["ceiling_per_s"] = CeilingPerSecond();
}

} // namespace

void AddRtuCases(Rounds *rounds, const Targets &t)
{
    // Both ends of a case are open or the case reports why not.
    const int rtu_cid = t.rtu_library;
    modbus_t *rtu_ctx = t.rtu_plain;
    auto silence = std::make_shared<LineSilence>();
    rounds->Add(
        {"rtu_words_read",
         "RTU over a socat pty pair: word read D100..D107, the framing's 1.75 ms silence kept "
         "between frames",
         "TQ_ReadWord_D", "modbus_read_registers (RTU), the silence kept by hand"},
        [rtu_cid](benchmark::State &s) {
            Repeat(s, [rtu_cid] {
                return rtu_cid < 0 ? "the RTU link could not be opened" : ReadD100Library(rtu_cid);
            });
        },
        [rtu_ctx, silence](benchmark::State &s) {
            Repeat(s, [rtu_ctx, silence] {
                if (rtu_ctx == nullptr)
                    return "the RTU link could not be opened";
                return silence->After([rtu_ctx] { return ReadD100Plain(rtu_ctx); });
            });
        });

    const int line_cid = t.line_library;
    modbus_t *line_ctx = t.line_plain;
    RunOptions line;
    line.min_time = 0.2; // some thirty transactions a side at the least
    line.max_rounds = 10;
    rounds->Add(
        {"rtu_line_3_units",
         "RTU line at 115200 baud (the simulator answering as fast as such a line allows), "
         "units 1, 2, 3 in turn: word read D100..D107",
         "TQ_CommSetSlave + TQ_ReadWord_D", "modbus_set_slave + modbus_read_registers (no "
                                            "silence kept between frames)"},
        [line_cid](benchmark::State &s) {
            if (line_cid < 0)
                return s.SkipWithError("the RTU line could not be opened");
            PollUnits(s, [line_cid](int unit) {
                const int rc = TQ_CommSetSlave(line_cid, unit);
                return rc != RC_OK ? LibraryError(rc) : ReadD100Library(line_cid);
            });
        },
        [line_ctx](benchmark::State &s) {
            if (line_ctx == nullptr)
                return s.SkipWithError("the RTU line could not be opened");
            PollUnits(s, [line_ctx](int unit) {
                modbus_set_slave(line_ctx, unit);
                return ReadD100Plain(line_ctx);
            });
        },
        line);
}

} // namespace tqbench
