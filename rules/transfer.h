// Reads and writes of element runs through the library, split into as many
// calls as the per-request limits need, in element order. Such a run is not
// atomic: the calls are separate transactions.
#pragma once

#include <cstdint>
#include <vector>

#include "areas.h"

namespace tqctl
{

// Per-request limits of Modbus (one library call is one request), as the
// library's header gives them.
constexpr uint32_t kMaxBitsRead = TQ_MAX_READ_BITS;
constexpr uint32_t kMaxBitsWritten = TQ_MAX_WRITE_BITS;
constexpr uint32_t kMaxRegistersRead = TQ_MAX_READ_WORDS;
constexpr uint32_t kMaxRegistersWritten = TQ_MAX_WRITE_WORDS;

// The outcome of a transfer: RC_OK, or the code, name, errno and elements
// (first, count) of the first call that failed (later calls are not made).
struct CallResult {
    int rc = RC_OK;
    const char *function = nullptr;
    int err = 0;
    uint32_t first = 0, count = 0;
    bool ok() const { return rc == RC_OK; }
};

CallResult ReadBits(int cid, const Run &run, std::vector<uint8_t> *bits);
CallResult WriteBits(int cid, const Run &run, const std::vector<uint8_t> &bits);
// Words: run.count elements of the segment's registers_per_element() words
// each. group: elements that must travel in the same request (2 for 32-bit
// values made of two word elements, else 1).
CallResult ReadWords(int cid, const Run &run, uint32_t group, std::vector<uint16_t> *words);
CallResult WriteWords(int cid, const Run &run, uint32_t group, const std::vector<uint16_t> &words);

} // namespace tqctl
