// The requests a poll group makes: its element ranges sorted by area and
// address, and those of one segment whose gaps are at most the group's
// max_gap elements read together, each request within the area's
// per-request limit. Every configured element knows the request that reads
// it and its place in the answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "areas.h"

namespace gateway
{

struct ElementRange;

struct ReadPlan {
    // One request: a run that one library call reads.
    std::vector<tqctl::Run> reads;
    // Per configured element, in the group's order: which read, and the
    // element's index in it.
    struct Slot {
        uint32_t read;
        uint32_t index;
    };
    std::vector<Slot> slots;
};

// The most elements of `segment` one read request carries.
uint32_t ElementsPerRead(const tqctl::Segment &segment);

ReadPlan PlanReads(const std::vector<ElementRange> &elements, uint32_t max_gap);

// "fc=3 addr=100 qty=8": the request as the controller's trace shows it.
std::string RequestText(const tqctl::Run &read);

} // namespace gateway
