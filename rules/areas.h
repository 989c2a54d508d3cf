// The controller's element areas under their own names, and the parsing of
// an element name and a run of elements into the library call that serves it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TQ_PlcLink.h"

namespace tqctl
{

using ReadBitsFn = int (*)(int, uint16_t, uint16_t, uint8_t *);
using WriteBitsFn = int (*)(int, uint16_t, uint16_t, const uint8_t *);
using ReadWordsFn = int (*)(int, uint16_t, uint16_t, uint16_t *);
using WriteWordsFn = int (*)(int, uint16_t, uint16_t, const uint16_t *);

enum class ElementKind {
    kBit,       // one coil per element
    kWord,      // one 16-bit register per element
    kDoubleWord // two registers per element, low word first (32-bit counters)
};

// A contiguous range of elements served by one pair of library calls.
struct Segment {
    uint16_t first, last; // element numbers, inclusive
    ElementKind kind;
    uint32_t address; // Modbus address of element `first`
    const char *read_name;
    const char *write_name; // nullptr: read only
    ReadBitsFn read_bits;
    WriteBitsFn write_bits;
    ReadWordsFn read_words;
    WriteWordsFn write_words;

    bool writable() const { return write_name != nullptr; }
    int registers_per_element() const { return kind == ElementKind::kDoubleWord ? 2 : 1; }
};

struct Area {
    const char *prefix;      // upper case, as printed
    const char *description; // what the elements are
    std::vector<Segment> segments;
};

// Every area, in the order `areas` lists them.
const std::vector<Area> &AllAreas();

// A run of elements: count elements from start, inside one segment.
struct Run {
    const Area *area = nullptr;
    const Segment *segment = nullptr;
    uint16_t start = 0;
    uint32_t count = 0;
};

// The element's name as printed: prefix and number, e.g. "D100".
std::string ElementName(const Area &area, uint32_t number);
// count elements from first: "D100", or "D100..D103".
std::string ElementsName(const Area &area, uint32_t first, uint32_t count);

// Parses an element name (case-insensitive, longest prefix first, plain
// decimal number) and checks that count elements from it stay inside one
// segment of its area. On failure returns false and a message in *error.
bool ParseRun(const std::string &name, uint32_t count, Run *run, std::string *error);

} // namespace tqctl
