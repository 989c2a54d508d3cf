// The --churn knobs: a plant whose values keep changing. Each knob, every
// period, gives the next share of its registers a new value: the wall
// clock's milliseconds modulo 65536, from which a reader of the value can
// tell how long ago it changed.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "controller.h"
#include "options.h"

namespace tqsim
{

class Churn
{
public:
    explicit Churn(const std::vector<ChurnKnob> &knobs);
    // Makes the changes that are due at `now` (steady clock), alike in
    // every unit's memory.
    void Run(const std::vector<std::unique_ptr<Controller>> &controllers,
             std::chrono::steady_clock::time_point now);

private:
    struct Knob {
        ChurnKnob knob;
        int next = 0; // offset in the range of the next register to change
        std::chrono::steady_clock::time_point due;
        bool started = false;
    };
    std::vector<Knob> knobs_;
};

} // namespace tqsim
