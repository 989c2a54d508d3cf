/*
 * Rewrites a rotating share of each knob's register range with the low 16 bits of the wall clock.
 * The steady clock paces the rounds, and each round stores one value at the same addresses in
 * every controller.
 */
#include "churn.h"

#include <cstdint>

namespace tqsim
{

Churn::Churn(const std::vector<ChurnKnob> &knobs)
{
    for (const ChurnKnob &k : knobs)
        knobs_.push_back({k, 0, {}, false});
}

void Churn::Run(const std::vector<std::unique_ptr<Controller>> &controllers,
                std::chrono::steady_clock::time_point now)
{
    for (Knob &k : knobs_) {
        if (!k.started) {
            k.started = true;
            k.due = now;
        }
        if (now < k.due)
            continue;
        const auto period = std::chrono::milliseconds(k.knob.every_ms);
        // One round of changes however late; the next one period on.
        k.due += period * ((now - k.due) / period + 1);
        const int size = k.knob.range.last - k.knob.range.first + 1;
        // Rounds up, so a small share still changes something: 10 registers at 25 percent give
        // (250 + 99) / 100 = 3 per round.
        const int count = (size * k.knob.percent + 99) / 100;
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        const std::vector<uint16_t> value{static_cast<uint16_t>(wall & 0xFFFF)};
        for (int i = 0; i < count; ++i) {
            for (const auto &controller : controllers)
                controller->Store(Table::kRegisters, k.knob.range.first + k.next, value);
            k.next = (k.next + 1) % size;
        }
    }
}

} // namespace tqsim
