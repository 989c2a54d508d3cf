/*
 * Splits a run of elements into consecutive library calls that respect the request limits. The
 * four entry points pass Chunked a lambda, and it adds the chunk's offset to the caller's buffer,
 * so the data lands in element order. The run's segment supplies the function pointers, their
 * names for the error result and the element width. The first failing call ends the run, and an
 * untouched CallResult means success.
 */
#include "transfer.h"

#include <algorithm>
#include <cerrno>

namespace tqctl
{
namespace
{

// Elements per call: as many whole groups as the register limit holds.
uint32_t ElementsPerCall(uint32_t limit, const Segment &segment, uint32_t group)
{
    const uint32_t registers_per_group = segment.registers_per_element() * group;
    // Dividing before multiplying rounds down to whole groups: limit 125, one register per element
    // and group 2 give 62 * 2 = 124. A group must fit the limit, since a result of 0 would keep
    // Chunked from advancing.
    return limit / registers_per_group * group;
}

// Calls call(start, count, offset) over the run in chunks of at most
// `chunk` elements; offset is the index of the chunk's first element.
template <typename Call>
CallResult Chunked(const Run &run, uint32_t chunk, const char *function, Call call)
{
    // An empty run makes no call and counts as success.
    for (uint32_t done = 0; done < run.count;) {
        const uint32_t count = std::min(chunk, run.count - done);
        const int rc =
            call(static_cast<uint16_t>(run.start + done), static_cast<uint16_t>(count), done);
        // errno is taken right after the failed call, before other code can change it.
        if (rc != RC_OK)
            return {rc, function, errno, run.start + done, count};
        done += count;
    }
    return {};
}

} // namespace

CallResult ReadBits(int cid, const Run &run, std::vector<uint8_t> *bits)
{
    const Segment &s = *run.segment;
    bits->assign(run.count, 0);
    return Chunked(run, kMaxBitsRead, s.read_name,
                   [&](uint16_t start, uint16_t count, uint32_t at) {
                       return s.read_bits(cid, start, count, bits->data() + at);
                   });
}

CallResult WriteBits(int cid, const Run &run, const std::vector<uint8_t> &bits)
{
    const Segment &s = *run.segment;
    return Chunked(run, kMaxBitsWritten, s.write_name,
                   [&](uint16_t start, uint16_t count, uint32_t at) {
                       return s.write_bits(cid, start, count, bits.data() + at);
                   });
}

CallResult ReadWords(int cid, const Run &run, uint32_t group, std::vector<uint16_t> *words)
{
    const Segment &s = *run.segment;
    const uint32_t width = s.registers_per_element();
    // Sized in words, not elements; after a failure, chunks not yet requested stay 0.
    words->assign(run.count * width, 0);
    return Chunked(run, ElementsPerCall(kMaxRegistersRead, s, group), s.read_name,
                   [&](uint16_t start, uint16_t count, uint32_t at) {
                       return s.read_words(cid, start, count, words->data() + at * width);
                   });
}

CallResult WriteWords(int cid, const Run &run, uint32_t group, const std::vector<uint16_t> &words)
{
    const Segment &s = *run.segment;
    const uint32_t width = s.registers_per_element();
    return Chunked(run, ElementsPerCall(kMaxRegistersWritten, s, group), s.write_name,
                   [&](uint16_t start, uint16_t count, uint32_t at) {
                       // The offset counts elements, so it is scaled to words: element 60 at width
                       // 2 starts at word 120.
                       return s.write_words(cid, start, count, words.data() + at * width);
                   });
}

} // namespace tqctl
