/*
 * Translates between element names and Modbus addresses using one fixed table of segments. Parsing
 * goes from a name to a segment, a number and a count, from which ElementRange works out table,
 * width and address. NameAddresses goes the other way, cutting an address range at segment borders
 * and naming each piece. Both directions share the same width and address arithmetic, so a change
 * to the table affects parsing and naming together.
 */
#include "elements.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdlib>
#include <limits>

namespace tqsim
{
namespace
{

constexpr int kAddressSpace = 65536;

// Every segment, coils first, each table in address order.
const ElementSegment kSegments[] = {
    {"M", ElementKind::kBit, 0, 7679, 0},        {"M", ElementKind::kBit, 8000, 8511, 8000},
    {"X", ElementKind::kBit, 0, 1023, 10000},    {"Y", ElementKind::kBit, 0, 1023, 12000},
    {"S", ElementKind::kBit, 0, 4095, 14000},    {"TS", ElementKind::kBit, 0, 511, 19000},
    {"CS", ElementKind::kBit, 0, 255, 20000},    {"F", ElementKind::kBit, 0, 7999, 21000},
    {"B", ElementKind::kBit, 0, 16383, 32768},   {"L", ElementKind::kBit, 0, 16383, 49152},

    {"D", ElementKind::kWord, 0, 7999, 0},       {"D", ElementKind::kWord, 8000, 8511, 8000},
    {"R", ElementKind::kWord, 0, 16383, 10000},  {"VD", ElementKind::kWord, 0, 16383, 27000},
    {"RD", ElementKind::kWord, 0, 16383, 44000}, {"T", ElementKind::kWord, 0, 511, 61000},
    {"C", ElementKind::kWord, 0, 199, 62000},    {"C", ElementKind::kDoubleWord, 200, 255, 62200},
};

// A half-open stretch of the segment table: end is one past the last entry.
struct Segments {
    const ElementSegment *begin;
    const ElementSegment *end;
};

Segments AllSegments()
{
    return {std::begin(kSegments), std::end(kSegments)};
}

Segments SegmentsOf(Table table)
{
    // The first entry that is not a bit splits the table in two. This holds only while all bit
    // segments come first; a bit segment placed after a word segment would be searched as
    // registers.
    const ElementSegment *split =
        std::find_if(std::begin(kSegments), std::end(kSegments),
                     [](const ElementSegment &s) { return s.kind != ElementKind::kBit; });
    return table == Table::kCoils ? Segments{kSegments, split}
                                  : Segments{split, std::end(kSegments)};
}

int Width(ElementKind kind)
{
    return kind == ElementKind::kDoubleWord ? 2 : 1;
}

int EndAddress(const ElementSegment &s) // one past the last
{
    // C200 to C255 start at 62200 with two registers each, so they end at 62200 + 2 * 56 = 62312.
    return s.address + Width(s.kind) * (s.last - s.first + 1);
}

const ElementSegment *SegmentAt(Segments segments, int address)
{
    for (const ElementSegment *s = segments.begin; s != segments.end; ++s) {
        if (address >= s->address && address < EndAddress(*s))
            return s;
    }
    // The segments leave gaps, so a valid address may belong to none, such as coil 7680 just after
    // M7679.
    return nullptr;
}

// The first address above `address` where a segment starts, or the end of
// the address space.
int NextSegmentStart(Segments segments, int address)
{
    // Keeps this value when no segment starts higher up, so a gap at the top runs to the end of
    // the address space.
    int next = kAddressSpace;
    for (const ElementSegment *s = segments.begin; s != segments.end; ++s) {
        if (s->address > address)
            next = std::min(next, s->address);
    }
    return next;
}

std::string Span(const std::string &first, const std::string &last)
{
    return first == last ? first : first + ".." + last;
}

} // namespace

Table ElementRange::table() const
{
    return segment->kind == ElementKind::kBit ? Table::kCoils : Table::kRegisters;
}

int ElementRange::width() const
{
    return Width(segment->kind);
}

int ElementRange::address() const
{
    // C201 is at 62200 + 2 * (201 - 200) = 62202.
    return segment->address + width() * (number - segment->first);
}

std::string ElementRange::name() const
{
    return segment->area + std::to_string(number);
}

// Splits the name into leading letters and a number, then looks for a segment of that area holding
// the number. *out is set only on success and *error only on failure.
bool ParseElementRange(const std::string &name, long count, ElementRange *out, std::string *error)
{
    size_t digits = 0;
    // The cast matters because isalpha is undefined for negative char values, which bytes above
    // 127 can be.
    while (digits < name.size() && std::isalpha(static_cast<unsigned char>(name[digits])))
        ++digits;
    std::string area = name.substr(0, digits);
    for (char &c : area)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string number_text = name.substr(digits);
    // The empty text needs its own test, since all_of is true for it. Five digits at most keep the
    // number well inside an int for atoi.
    const bool all_digits = !number_text.empty() && number_text.size() <= 5 &&
                            std::all_of(number_text.begin(), number_text.end(), [](char c) {
                                return std::isdigit(static_cast<unsigned char>(c)) != 0;
                            });
    if (area.empty() || !all_digits) {
        *error = "'" + name + "' is not an element name such as X3, D100 or C200";
        return false;
    }
    const int number = std::atoi(number_text.c_str());
    bool area_known = false;
    for (const ElementSegment *s = AllSegments().begin; s != AllSegments().end; ++s) {
        if (area != s->area)
            continue;
        // Remembered so that the final message can tell a missing number in a known area from an
        // unknown area.
        area_known = true;
        // Goes on searching because an area may have several segments: D8000 misses D0 to D7999
        // and is found in the next one.
        if (number < s->first || number > s->last)
            continue;
        // Compares with what is left in the segment, so a huge count cannot overflow a sum. From
        // D7990 up to 10 elements fit; 11 are refused even though D8000 has the next address.
        if (count < 1 || count > s->last - number + 1) {
            *error = "count " + std::to_string(count) + " from " + area + std::to_string(number) +
                     ": 1 to " + std::to_string(s->last - number + 1) + " elements there";
            return false;
        }
        *out = ElementRange{s, number, static_cast<int>(count)};
        return true;
    }
    *error = area_known ? "there is no element " + area + number_text
                        : "unknown area '" + area + "' in '" + name + "'";
    return false;
}

int64_t MinElementValue(ElementKind kind)
{
    return kind == ElementKind::kDoubleWord ? std::numeric_limits<int32_t>::min() : 0;
}

int64_t MaxElementValue(ElementKind kind)
{
    switch (kind) {
    case ElementKind::kBit:
        return 1;
    case ElementKind::kWord:
        return 65535;
    case ElementKind::kDoubleWord:
        return std::numeric_limits<int32_t>::max();
    }
    return 0;
}

std::string NameAddresses(Table table, int address, int quantity)
{
    if (table == Table::kNone || quantity < 1 || address < 0)
        return {};
    const bool coils = table == Table::kCoils;
    const char *unnamed = coils ? "coil" : "reg";
    // Clips a range that runs past the last address, so 65530 with quantity 10 names only up to
    // 65535.
    const int end = std::min(address + quantity, kAddressSpace);
    std::string names;
    // Each pass names one piece and moves to its end, which is always above `at`, so the loop
    // finishes.
    for (int at = address; at < end;) {
        const ElementSegment *s = SegmentAt(SegmentsOf(table), at);
        int piece_end;
        std::string piece;
        if (s != nullptr) {
            piece_end = std::min(end, EndAddress(*s));
            const int w = Width(s->kind);
            // The division maps both registers of a double word to the same element. Registers
            // 62201 and 62202 give 1 / 2 = 0 and 2 / 2 = 1, hence "C200..C201", though each is
            // only half covered.
            const int first = s->first + (at - s->address) / w;
            const int last = s->first + (piece_end - 1 - s->address) / w;
            piece = Span(s->area + std::to_string(first), s->area + std::to_string(last));
        } else {
            // Outside every segment the piece runs to the next segment start or the end of the
            // range, whichever is nearer. Coils 7679 to 7680 come out as "M7679,coil7680".
            piece_end = std::min(end, NextSegmentStart(SegmentsOf(table), at));
            piece = Span(unnamed + std::to_string(at), unnamed + std::to_string(piece_end - 1));
        }
        names += (names.empty() ? "" : ",") + piece;
        at = piece_end;
    }
    return names;
}

} // namespace tqsim
