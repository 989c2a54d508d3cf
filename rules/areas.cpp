#include "areas.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace tqctl
{
namespace
{

// tqctl's own vocabulary for the header's areas: the name it prints and
// what the elements are. The timer and counter contacts (bits) are TS and
// CS, since T and C name their values (words); the 16-bit and the 32-bit
// counters are one area C, counted on from C0 to C255.
struct Naming {
    ElementKind table; // kBit: a row of TQ_BIT_AREAS, else of TQ_WORD_AREAS
    const char *area;  // the area as the header's calls name it
    const char *prefix;
    const char *description;
};

const Naming kNaming[] = {
    {ElementKind::kBit, "X", "X", "inputs"},
    {ElementKind::kBit, "Y", "Y", "outputs"},
    {ElementKind::kBit, "M", "M", "internal relays"},
    {ElementKind::kBit, "S", "S", "step relays"},
    {ElementKind::kBit, "T", "TS", "timer contacts"},
    {ElementKind::kBit, "C", "CS", "counter contacts"},
    {ElementKind::kBit, "F", "F", "F relays"},
    {ElementKind::kBit, "B", "B", "B relays"},
    {ElementKind::kBit, "L", "L", "L relays"},
    {ElementKind::kWord, "D", "D", "data registers"},
    {ElementKind::kWord, "R", "R", "R registers"},
    {ElementKind::kWord, "VD", "VD", "VD registers"},
    {ElementKind::kWord, "RD", "RD", "RD registers"},
    {ElementKind::kWord, "T", "T", "timer values"},
    {ElementKind::kWord, "C16", "C", "counter values"},
    {ElementKind::kWord, "C32", "C", "counter values"},
};

// A row's write call where the row is writable: its name or its function.
#define TQCTL_IF_WRITABLE_0(call) nullptr
#define TQCTL_IF_WRITABLE_1(call) call
#define TQCTL_BIT_ROW(AREA, FIRST, LAST, ADDRESS, WRITABLE, WIDTH)                                 \
  {ElementKind::kBit,                                                                              \
   #AREA,                                                                                          \
   {FIRST, LAST, ElementKind::kBit, ADDRESS, "TQ_ReadBits_" #AREA,                                 \
    TQCTL_IF_WRITABLE_##WRITABLE("TQ_WriteBits_" #AREA), TQ_ReadBits_##AREA,                       \
    TQCTL_IF_WRITABLE_##WRITABLE(TQ_WriteBits_##AREA), nullptr, nullptr}},
#define TQCTL_WORD_ROW(AREA, FIRST, LAST, ADDRESS, WRITABLE, WIDTH)                                \
  {ElementKind::kWord,                                                                             \
   #AREA,                                                                                          \
   {FIRST, LAST, (WIDTH) == 2 ? ElementKind::kDoubleWord : ElementKind::kWord, ADDRESS,            \
    "TQ_ReadWord_" #AREA, TQCTL_IF_WRITABLE_##WRITABLE("TQ_WriteWord_" #AREA), nullptr, nullptr,   \
    TQ_ReadWord_##AREA, TQCTL_IF_WRITABLE_##WRITABLE(TQ_WriteWord_##AREA)}},

// The header's rows, each with the calls that serve it.
struct HeaderRow {
    ElementKind table;
    const char *area;
    Segment segment;
};

const HeaderRow kHeaderRows[] = {TQ_BIT_AREAS(TQCTL_BIT_ROW) TQ_WORD_AREAS(TQCTL_WORD_ROW)};

#undef TQCTL_BIT_ROW
#undef TQCTL_WORD_ROW
#undef TQCTL_IF_WRITABLE_0
#undef TQCTL_IF_WRITABLE_1

const Naming &NamingOf(const HeaderRow &row)
{
    for (const Naming &n : kNaming)
        if (n.table == row.table && std::string(n.area) == row.area)
            return n;
    // A row tqctl has no name for: a new area in the header is named here.
    std::fprintf(stderr, "tqctl: the header's area %s has no name in tqctl\n", row.area);
    std::abort();
}

// The header's rows in its order, grouped under tqctl's names.
std::vector<Area> MakeAreas()
{
    std::vector<Area> areas;
    for (const HeaderRow &row : kHeaderRows) {
        const Naming &naming = NamingOf(row);
        auto same = [&naming](const Area &a) { return std::string(a.prefix) == naming.prefix; };
        auto area = std::find_if(areas.begin(), areas.end(), same);
        if (area == areas.end())
            area = areas.insert(areas.end(), {naming.prefix, naming.description, {}});
        area->segments.push_back(row.segment);
    }
    return areas;
}

const std::vector<Area> kAreas = MakeAreas();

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
