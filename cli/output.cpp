/*
 * Turns values, axis records and the area map into text or JSON. Most functions only build and
 * return the result, leaving the caller to choose where it goes; PrintJson alone writes, to
 * stdout. Both forms of the area map walk the same table, one row for each segment, so an area
 * whose segments differ, such as the counters, takes several rows.
 */
#include "output.h"

#include <iostream>
#include <sstream>

namespace tqctl
{
namespace
{

// Read function first, then the write function where the segment can be written.
const char *FunctionCodes(const Segment &s)
{
    if (s.kind == ElementKind::kBit)
        return s.writable() ? "01, 15" : "01";
    return s.writable() ? "03, 16" : "03";
}

std::string Extent(const Area &area, const Segment &s)
{
    return ElementName(area, s.first) + ".." + ElementName(area, s.last);
}

} // namespace

// Never returns null, so the result can go straight into a string or a JSON field.
const char *ResultName(int rc)
{
    const char *name = TQ_ResultName(rc);
    return name != nullptr ? name : "RC_?";
}

Json ValuesJson(const Values &values)
{
    Json list = Json::array(), names = Json::array();
    // Bits become true or false and plain values numbers. Hexadecimal values become strings, as
    // JSON has no such number form.
    for (const Value &v : values.items) {
        names.push_back(ElementName(*values.area, v.element));
        if (values.bits)
            list.push_back(v.number != 0);
        else if (values.hex)
            list.push_back(FormatValue(values, v));
        else
            list.push_back(v.number);
    }
    // With no values the document keeps its shape: an empty element, count 0 and two empty lists.
    Json document = {{"element", names.empty() ? "" : names.front()},
                     {"count", values.items.size()},
                     {"values", list},
                     {"elements", names}};
    return document;
}

std::string ValueLines(const Values &values)
{
    std::string text;
    for (const Value &v : values.items)
        text += ElementName(*values.area, v.element) + " = " + FormatValue(values, v) + "\n";
    return text;
}

std::string ValuesLine(const Values &values)
{
    // front() and back() below need at least one value.
    if (values.items.empty())
        return "";
    // The run read: with --int32 the last value has two elements.
    const uint32_t first = values.items.front().element;
    // Two --int32 values at D100 and D102 have two elements each: 102 + 2 - 1 = 103, so the line
    // starts "D100..D103 =". A single 16-bit value gives last == first and just "D100 =".
    const uint32_t last = values.items.back().element + values.elements_per_value - 1;
    std::string text = ElementName(*values.area, first);
    if (last > first)
        text += ".." + ElementName(*values.area, last);
    text += " =";
    for (const Value &v : values.items)
        text += " " + FormatValue(values, v);
    return text;
}

std::string AxisInfoLines(int axis, const _axis_info &info)
{
    std::ostringstream text;
    // The int() casts make the flags print as numbers; a char-sized field would otherwise come out
    // as a character.
    text << "axis = " << axis << "\n"
         << "state = " << AxisStateName(info.state) << "\n"
         << "enable = " << int(info.enable) << "\n"
         << "busy = " << int(info.busy) << "\n"
         << "limit_pos = " << int(info.limit_pos) << "\n"
         << "limit_neg = " << int(info.limit_neg) << "\n"
         << "home_switch = " << int(info.home_switch) << "\n"
         << "cmd_done = " << int(info.cmd_done) << "\n"
         << "position = " << info.position << "\n"
         << "velocity = " << info.velocity << "\n";
    return text.str();
}

std::string AxisMotionLine(const _axis_info &info)
{
    return "position = " + std::to_string(info.position) +
           "  velocity = " + std::to_string(info.velocity);
}

Json AreasJson()
{
    Json rows = Json::array();
    for (const Area &area : AllAreas()) {
        for (const Segment &s : area.segments) {
            // Bits have no registers, hence the 0 in their rows.
            rows.push_back({{"area", area.prefix},
                            {"elements", Extent(area, s)},
                            {"description", area.description},
                            {"functions", FunctionCodes(s)},
                            {"first_address", s.address},
                            {"registers_per_element",
                             s.kind == ElementKind::kBit ? 0 : s.registers_per_element()},
                            {"writable", s.writable()}});
        }
    }
    return rows;
}

std::string AreasTable()
{
    std::ostringstream text;
    // snprintf cuts a row at 159 characters, line break included. The columns before the last take
    // 48, so the final text may have up to 110.
    char line[160];
    // The 14 columns of "first address" cover two fields of the rows below: 8 for coil or
    // register, a space, and 5 for the number. Change them together.
    std::snprintf(line, sizeof(line), "%-5s %-16s %-9s %-14s %s\n", "area", "elements", "function",
                  "first address", "what");
    text << line;
    for (const Area &area : AllAreas()) {
        for (const Segment &s : area.segments) {
            const char *table = s.kind == ElementKind::kBit ? "coil" : "register";
            std::string what = area.description;
            if (s.kind == ElementKind::kDoubleWord)
                what += ", 32-bit: two registers each, low word first";
            if (!s.writable())
                what += " (read only)";
            std::snprintf(line, sizeof(line), "%-5s %-16s %-9s %-8s %-5u %s\n", area.prefix,
                          Extent(area, s).c_str(), FunctionCodes(s), table, s.address,
                          what.c_str());
            text << line;
        }
    }
    text << "Function 01 reads coils, 15 writes them; 03 reads holding registers, 16 writes them.\n"
            "Addresses are the protocol's, counted from 0 (tools that number from 1 show one "
            "more).\n";
    return text.str();
}

void PrintJson(const Json &document)
{
    // dump() without an indent keeps the document on one line, and endl flushes it, so a program
    // reading a pipe gets each document at once.
    std::cout << document.dump() << std::endl;
}

} // namespace tqctl
