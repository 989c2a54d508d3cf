#include "areas.h"

#include <algorithm>
#include <cctype>

namespace tqctl
{
namespace
{

Segment Bits(uint16_t first, uint16_t last, uint32_t address, const char *read_name,
             ReadBitsFn read, const char *write_name = nullptr, WriteBitsFn write = nullptr)
{
    return {first, last,  ElementKind::kBit, address, read_name, write_name,
            read,  write, nullptr,           nullptr};
}

Segment Words(uint16_t first, uint16_t last, uint32_t address, const char *read_name,
              ReadWordsFn read, const char *write_name = nullptr, WriteWordsFn write = nullptr,
              ElementKind kind = ElementKind::kWord)
{
    return {first, last, kind, address, read_name, write_name, nullptr, nullptr, read, write};
}

#define TQ_BITS_RW(area)                                                                           \
  "TQ_ReadBits_" #area, TQ_ReadBits_##area, "TQ_WriteBits_" #area, TQ_WriteBits_##area
#define TQ_WORDS_RW(area)                                                                          \
  "TQ_ReadWord_" #area, TQ_ReadWord_##area, "TQ_WriteWord_" #area, TQ_WriteWord_##area

// Element numbers are the library's offsets within each area; addresses are
// the coils and registers the controller serves them at.
const std::vector<Area> kAreas = {
    {"X", "inputs", {Bits(0, 1023, 10000, "TQ_ReadBits_X", TQ_ReadBits_X)}},
    {"Y", "outputs", {Bits(0, 1023, 12000, TQ_BITS_RW(Y))}},
    {"M",
     "internal relays",
     {Bits(0, 7679, 0, TQ_BITS_RW(M)), Bits(8000, 8511, 8000, TQ_BITS_RW(M))}},
    {"S", "step relays", {Bits(0, 4095, 14000, TQ_BITS_RW(S))}},
    {"TS", "timer contacts", {Bits(0, 511, 19000, "TQ_ReadBits_T", TQ_ReadBits_T)}},
    {"CS", "counter contacts", {Bits(0, 255, 20000, "TQ_ReadBits_C", TQ_ReadBits_C)}},
    {"F", "F relays", {Bits(0, 7999, 21000, TQ_BITS_RW(F))}},
    {"B", "B relays", {Bits(0, 16383, 32768, TQ_BITS_RW(B))}},
    {"L", "L relays", {Bits(0, 16383, 49152, TQ_BITS_RW(L))}},
    {"D",
     "data registers",
     {Words(0, 7999, 0, TQ_WORDS_RW(D)), Words(8000, 8511, 8000, TQ_WORDS_RW(D))}},
    {"R", "R registers", {Words(0, 16383, 10000, TQ_WORDS_RW(R))}},
    {"VD", "VD registers", {Words(0, 16383, 27000, TQ_WORDS_RW(VD))}},
    {"RD", "RD registers", {Words(0, 16383, 44000, TQ_WORDS_RW(RD))}},
    {"T", "timer values", {Words(0, 511, 61000, "TQ_ReadWord_T", TQ_ReadWord_T)}},
    {"C",
     "counter values",
     {Words(0, 199, 62000, "TQ_ReadWord_C16", TQ_ReadWord_C16),
      Words(200, 255, 62200, "TQ_ReadWord_C32", TQ_ReadWord_C32, nullptr, nullptr,
            ElementKind::kDoubleWord)}},
};

#undef TQ_BITS_RW
#undef TQ_WORDS_RW

std::string Upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "M0..M7679 and M8000..M8511"
std::string Extent(const Area &area)
{
    std::string text;
    for (const Segment &s : area.segments) {
        if (!text.empty())
            text += " and ";
        text += ElementName(area, s.first) + ".." + ElementName(area, s.last);
    }
    return text;
}

} // namespace

const std::vector<Area> &AllAreas()
{
    return kAreas;
}

std::string ElementName(const Area &area, uint32_t number)
{
    return area.prefix + std::to_string(number);
}

std::string ElementsName(const Area &area, uint32_t first, uint32_t count)
{
    return ElementName(area, first) + (count > 1 ? ".." + ElementName(area, first + count - 1) : "");
}

bool ParseRun(const std::string &name, uint32_t count, Run *run, std::string *error)
{
    const std::string upper = Upper(name);
    const Area *area = nullptr;
    for (const Area &a : kAreas) {
        const std::string prefix = a.prefix;
        if (upper.compare(0, prefix.size(), prefix) == 0 &&
            (area == nullptr || prefix.size() > std::string(area->prefix).size()))
            area = &a;
    }
    const std::string digits = area ? upper.substr(std::string(area->prefix).size()) : "";
    if (area == nullptr || digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        *error = "'" + name +
                 "' is not an element name (an area and a decimal number, e.g. D100; "
                 "`tqctl areas` lists them)";
        return false;
    }
    const unsigned long number = std::stoul(digits);
    for (const Segment &s : area->segments) {
        if (number < s.first || number > s.last)
            continue;
        if (count == 0) {
            *error = "the count must be at least 1";
            return false;
        }
        if (count > s.last - number + 1u) {
            *error = std::to_string(count) + " element" + (count == 1 ? "" : "s") + " from " +
                     ElementName(*area, number) + " leave" + (count == 1 ? "s" : "") + " " +
                     ElementName(*area, s.first) + ".." + ElementName(*area, s.last) + " (" +
                     std::to_string(s.last - number + 1u) + " at most)";
            return false;
        }
        *run = {area, &s, static_cast<uint16_t>(number), count};
        return true;
    }
    *error = ElementName(*area, number) + " is not an element: " + area->prefix + " has " +
             Extent(*area);
    return false;
}

} // namespace tqctl
