// The controller's element names (X3, D100, C200, ...) and the coils and
// holding registers they are served at, as tqctl spells them. This is the
// controller's own naming, for its trace and its web page; the host side
// keeps its own table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "request.h"

namespace tqsim
{

enum class ElementKind {
    kBit,        // one coil, 0 or 1
    kWord,       // one holding register, unsigned 16-bit
    kDoubleWord, // two holding registers, low word first, signed 32-bit
};

// One stretch of an area: elements first..last at consecutive addresses
// from `address` (two registers each for double words).
struct ElementSegment {
    const char *area;
    ElementKind kind;
    int first;
    int last;
    int address;
};

// `count` elements of one segment from element `number` on.
struct ElementRange {
    const ElementSegment *segment = nullptr;
    int number = 0;
    int count = 1;

    Table table() const;
    int address() const;      // of the first element
    int width() const;        // addresses per element: 1, or 2 for double words
    std::string name() const; // of the first element, "D100"
};

// Parses "AREA NUMBER" (such as "D100", case-insensitive) with `count`
// elements into *out; false, with *error saying what is wrong, when the
// name is unknown or the elements run past the end of their segment.
bool ParseElementRange(const std::string &name, long count, ElementRange *out, std::string *error);

// The value range an element of `kind` holds.
int64_t MinElementValue(ElementKind kind);
int64_t MaxElementValue(ElementKind kind);

// The elements that `quantity` addresses of `table` from `address` hold,
// one piece per segment: "D100..D103", "X3", "M7679,coil7680..coil7999"
// (addresses outside every area by table and address). Empty for a table
// of kNone or a quantity below 1.
std::string NameAddresses(Table table, int address, int quantity);

} // namespace tqsim
