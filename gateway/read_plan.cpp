/*
 * Cuts a poll group's element ranges to the per-request limit, joins neighbours into shared reads,
 * and records where each configured element lands. PlanReads finishes the reads from sorted pieces
 * before it fills the slots in the group's own order, since merging still changes a read's length.
 * ElementsPerRead gives the limit for both cutting and merging, and RequestText puts one read into
 * words.
 */
#include "read_plan.h"

#include <algorithm>

#include "config.h"
#include "transfer.h"

namespace gateway
{

uint32_t ElementsPerRead(const tqctl::Segment &segment)
{
    // The limit is in registers, so wider elements fit fewer times: were it 125, elements of two
    // registers would give 62.
    return segment.kind == tqctl::ElementKind::kBit
               ? tqctl::kMaxBitsRead
               : tqctl::kMaxRegistersRead / static_cast<uint32_t>(segment.registers_per_element());
}

ReadPlan PlanReads(const std::vector<ElementRange> &elements, uint32_t max_gap)
{
    // Every range cut to the per-request limit, then sorted by segment (in
    // the order the group first names them) and start, so that neighbours
    // come together whatever order the group lists them in.
    std::vector<const tqctl::Segment *> order;
    std::vector<std::pair<size_t, tqctl::Run>> pieces;
    for (const ElementRange &range : elements) {
        const tqctl::Run &run = range.run;
        const auto known = std::find(order.begin(), order.end(), run.segment);
        const size_t rank = static_cast<size_t>(known - order.begin());
        if (known == order.end())
            order.push_back(run.segment);
        const uint32_t limit = ElementsPerRead(*run.segment);
        for (uint32_t done = 0; done < run.count; done += limit) {
            tqctl::Run piece = run;
            piece.start = static_cast<uint16_t>(run.start + done);
            piece.count = std::min(limit, run.count - done);
            pieces.emplace_back(rank, piece);
        }
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second.start < b.second.start;
    });
    ReadPlan plan;
    for (const auto &[rank, piece] : pieces) {
        if (!plan.reads.empty()) {
            tqctl::Run &last = plan.reads.back();
            const uint32_t last_end = last.start + last.count;
            const uint32_t piece_end = piece.start + piece.count;
            const uint32_t merged_end = std::max(last_end, piece_end);
            // With max_gap 2 and a last read of elements 0 to 3, a piece of 6 and 7 joins if the
            // limit allows, as 6 <= 4 + 2, and the read becomes 8 long; a piece starting at 7
            // would get its own read. Taking the larger end keeps a piece that lies inside the
            // last read from shortening it.
            if (last.segment == piece.segment && piece.start <= last_end + max_gap &&
                merged_end - last.start <= ElementsPerRead(*piece.segment)) {
                last.count = merged_end - last.start;
                continue;
            }
        }
        plan.reads.push_back(piece);
    }
    for (const ElementRange &range : elements) {
        for (uint32_t i = 0; i < range.run.count; ++i) {
            const uint32_t element = range.run.start + i;
            // Each piece lies inside some read, so each element finds one; where reads overlap,
            // the first is taken.
            for (uint32_t r = 0; r < plan.reads.size(); ++r) {
                const tqctl::Run &read = plan.reads[r];
                if (read.segment == range.run.segment && element >= read.start &&
                    element < read.start + read.count) {
                    plan.slots.push_back({r, element - read.start});
                    break;
                }
            }
        }
    }
    return plan;
}

std::string RequestText(const tqctl::Run &read)
{
    const tqctl::Segment &s = *read.segment;
    const bool bits = s.kind == tqctl::ElementKind::kBit;
    const uint32_t width = static_cast<uint32_t>(s.registers_per_element());
    // With a segment's first element 200, address 1000 and width 2, a read of 4 elements from 203
    // gives addr=1006 qty=8.
    return std::string("fc=") + (bits ? "1" : "3") +
           " addr=" + std::to_string(s.address + (read.start - s.first) * width) +
           " qty=" + std::to_string(read.count * width);
}

} // namespace gateway
