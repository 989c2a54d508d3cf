/*
 * Turns the text of a write or an axis command into a checked request, or into a reason for
 * refusing it. CheckWrite reduces the payload to texts, resolves the element range from their
 * number, tests that range against the area, the writable list and the request limit, and encodes
 * the values last. CheckAxisCommand finds the axis and the command, copies the known keys into the
 * options and leaves the final rules to CheckAxisArguments. When either returns false the request
 * may be partly filled and must be dropped.
 */
#include "requests.h"

#include <algorithm>
#include <climits>

#include <nlohmann/json.hpp>

#include "transfer.h"
#include "values.h"

namespace gateway
{
namespace
{

using nlohmann::json;

// A JSON value as a user would type it on tqctl's command line, so that the
// same parsers judge it; false for anything but a whole number, a boolean or
// a string.
bool AsText(const json &value, std::string *text)
{
    // Unsigned is asked before integer because the library counts unsigned numbers as integers
    // too, and values above the signed 64-bit range need the unsigned read. Fractions such as 1.5,
    // null, lists and objects are refused.
    if (value.is_boolean())
        *text = value.get<bool>() ? "1" : "0";
    else if (value.is_number_unsigned())
        *text = std::to_string(value.get<uint64_t>());
    else if (value.is_number_integer())
        *text = std::to_string(value.get<int64_t>());
    else if (value.is_string())
        *text = value.get<std::string>();
    else
        return false;
    return true;
}

bool Encode(const tqctl::Run &run, const std::vector<std::string> &texts, WriteRequest *request,
            std::string *error)
{
    const tqctl::Segment &s = *run.segment;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string name = tqctl::ElementName(*run.area, run.start + i);
        bool fits = false;
        if (s.kind == tqctl::ElementKind::kBit) {
            uint8_t bit = 0;
            fits = tqctl::ParseBit(texts[i], &bit);
            request->bits.push_back(bit);
        } else if (s.kind == tqctl::ElementKind::kWord) {
            uint16_t word = 0;
            fits = tqctl::ParseWord(texts[i], &word);
            request->words.push_back(word);
        } else {
            uint32_t value = 0;
            fits = tqctl::ParseDoubleWord(texts[i], &value);
            // The low 16 bits go first: 70000 is 0x11170 and becomes the words 0x1170 and 0x0001.
            request->words.push_back(static_cast<uint16_t>(value));
            request->words.push_back(static_cast<uint16_t>(value >> 16));
        }
        if (!fits) {
            const char *range = s.kind == tqctl::ElementKind::kBit    ? "0 or 1"
                                : s.kind == tqctl::ElementKind::kWord ? "-32768..65535"
                                                                      : "-2147483648..4294967295";
            *error = "value '" + texts[i] + "' does not fit " + name + " (" + range + ")";
            return false;
        }
    }
    return true;
}

// The configured range that holds the whole run, or nullptr.
const ElementRange *WritableRange(const ControllerConfig &controller, const tqctl::Run &run)
{
    // The run has to fit inside one entry; two adjoining entries do not add up. An entry of 10
    // elements from 100 takes a run of 2 from 108, as 110 <= 110, but not a run of 3.
    for (const ElementRange &w : controller.writable)
        if (w.run.segment == run.segment && run.start >= w.run.start &&
            run.start + run.count <= w.run.start + w.run.count)
            return &w;
    return nullptr;
}

std::string WritableList(const ControllerConfig &controller)
{
    std::string list;
    for (const ElementRange &w : controller.writable)
        list += (list.empty() ? "" : ", ") + w.text;
    return list.empty() ? "nothing" : list;
}

bool Int32(const json &value, int32_t *out)
{
    if (!value.is_number_integer())
        return false;
    const int64_t v = value.get<int64_t>();
    // Tested on the unsigned value, since 18446744073709551615 read as int64_t becomes -1 and
    // would pass the range test below.
    if (value.is_number_unsigned() && value.get<uint64_t>() > INT32_MAX)
        return false;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

} // namespace

bool CheckWrite(const ControllerConfig &controller, const std::string &element,
                const std::string &payload, WriteRequest *request, std::string *error)
{
    // Parses without exceptions: bad JSON gives a discarded value, which ends in the refusal
    // below.
    json document = json::parse(payload, nullptr, false);
    // Only an object with this single key is unwrapped; any other stays an object, which AsText
    // refuses.
    if (document.is_object() && document.size() == 1 && document.contains("value"))
        document = document["value"];
    const json values = document.is_array() ? document : json::array({document});
    std::vector<std::string> texts;
    // One unusable entry clears the whole list, so [1, null, 3] is refused just as an empty list
    // is, and not written in part.
    for (const json &v : values) {
        std::string text;
        if (!AsText(v, &text)) {
            texts.clear();
            break;
        }
        texts.push_back(text);
    }
    if (document.is_discarded() || texts.empty()) {
        *error = "the payload is not a value, a list of values or {\"value\": ...}";
        return false;
    }
    tqctl::Run run;
    // The number of values sets the length of the run: [1, 2, 3] on D100 asks for three elements
    // from there.
    if (!tqctl::ParseRun(element, static_cast<uint32_t>(texts.size()), &run, error))
        return false;
    const std::string names = tqctl::ElementsName(*run.area, run.start, run.count);
    if (!run.segment->writable()) {
        *error = names + ": " + run.area->prefix + " (" + run.area->description +
                 ") is read only";
        return false;
    }
    if (!WritableRange(controller, run)) {
        *error = names + " is not writable here (writable: " + WritableList(controller) + ")";
        return false;
    }
    const bool bits = run.segment->kind == tqctl::ElementKind::kBit;
    const uint32_t limit = bits ? tqctl::kMaxBitsWritten
                                : tqctl::kMaxRegistersWritten /
                                      static_cast<uint32_t>(run.segment->registers_per_element());
    if (run.count > limit) {
        *error = names + ": " + std::to_string(run.count) + " elements do not fit one request (" +
                 std::to_string(limit) + " at most)";
        return false;
    }
    request->run = run;
    return Encode(run, texts, request, error);
}

bool CheckAxisCommand(const ControllerConfig &controller, const std::string &axis,
                      const std::string &payload, AxisRequest *request, std::string *error)
{
    // Three digits at most, so stoi cannot overflow; "01" counts as axis 1. Any other text turns
    // into -1 and goes through the same lookup.
    const bool digits = !axis.empty() && axis.size() <= 3 &&
                        std::all_of(axis.begin(), axis.end(), ::isdigit);
    const int number = digits ? std::stoi(axis) : -1;
    if (std::find(controller.axes.begin(), controller.axes.end(), number) ==
        controller.axes.end()) {
        *error = "axis '" + axis + "' is not one of this controller's axes";
        return false;
    }
    const json document = json::parse(payload, nullptr, false);
    // The order of these tests matters, because indexing a const object by a key it lacks is
    // undefined in the library.
    if (!document.is_object() || !document.contains("command") ||
        !document["command"].is_string()) {
        *error = "the payload is not {\"command\": NAME, ...}";
        return false;
    }
    tqctl::AxisOptions &o = request->options;
    o.axis = number;
    o.command = document["command"].get<std::string>();
    request->command = tqctl::FindAxisCommand(o.command);
    if (!request->command) {
        *error = "'" + o.command + "' is not an axis command";
        return false;
    }
    // Ties each numeric key to the option it fills, so that Int32 writes straight into the
    // request.
    const std::pair<const char *, int32_t *> numbers[] = {
        {"position", &o.position}, {"speed", &o.speed}, {"acc", &o.acc},     {"dec", &o.dec},
        {"mode", &o.mode},         {"creep", &o.creep}, {"offset", &o.offset}};
    for (const auto &[key, value] : document.items()) {
        if (key == "command")
            continue;
        if (key == "wait") {
            if (!value.is_boolean()) {
                *error = "'wait' must be true or false";
                return false;
            }
            o.wait = value.get<bool>();
            continue;
        }
        if (key == "setting") {
            if (!value.is_string()) {
                *error = "'setting' must be a string";
                return false;
            }
            o.setting = value.get<std::string>();
            continue;
        }
        auto known = std::find_if(std::begin(numbers), std::end(numbers),
                                  [&](const auto &n) { return key == n.first; });
        // A misspelt key such as "sped" stops the command instead of being passed over.
        if (known == std::end(numbers)) {
            *error = "unknown key '" + key + "'";
            return false;
        }
        if (!Int32(value, known->second)) {
            *error = "'" + key + "' must be a whole number that fits 32 bits";
            return false;
        }
    }
    // Checked after the loop, so that when 'setting' is not given its initial value is judged too.
    const std::string name = request->command->name;
    if (name == "jog" && o.setting != "+" && o.setting != "-") {
        *error = "jog: 'setting' must be \"+\" or \"-\"";
        return false;
    }
    if ((name == "reverse" || name == "enable") && o.setting != "on" && o.setting != "off") {
        *error = name + ": 'setting' must be \"on\" or \"off\"";
        return false;
    }
    return tqctl::CheckAxisArguments(o, request->command, error);
}

} // namespace gateway
