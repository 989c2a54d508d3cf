/*
 * Turns request text into checked arguments for the simulator, and the simulator's state into
 * JSON. The parsers and FaultArguments refuse bad input by returning false with a sentence in
 * *error. Functions that take a Controller or FaultKnobs read live state, so they belong on the
 * serving thread, in a mailbox job; the parsers and StateJson work only on what they are handed. A
 * state answer is therefore made in two steps: TakeState copies the values on the serving thread,
 * and StateJson can format that copy elsewhere.
 */
#include "web_api.h"

#include <algorithm>
#include <cstdlib>

#include "axis_program.h"
#include "element_access.h"

namespace tqsim
{
namespace
{

// Inputs and outputs: coils 10000 and 12000 on, X0 and Y0 first.
ElementRange Lamps(const char *area, int count)
{
    // "X" with a count of 16 is parsed as X0 and 16 elements, by the same parser that reads watch
    // list entries.
    ElementRange range;
    std::string error;
    ParseElementRange(std::string(area) + "0", count, &range, &error);
    return range;
}

// How deep arrays and objects nest in `text`, read as JSON (strings
// skipped), counted up to `limit` + 1 at most: without recursion, so that
// no body can exhaust the stack.
int NestingDepth(const std::string &text, int limit)
{
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                break;
        } else if (c == ']' || c == '}') {
            // A stray closing bracket can take this below zero. The JSON parser stops at that same
            // bracket, so nesting undercounted after it is never built.
            --depth;
        }
    }
    return deepest;
}

// A value for an error text: numbers, strings and literals as they were
// sent, an array or object by its kind only.
std::string Describe(const nlohmann::json &v)
{
    if (v.is_array())
        return "an array";
    if (v.is_object())
        return "an object";
    // dump() keeps the quotes of a string, so "5" sent as text can be told from the number 5 in
    // the message.
    return "value " + v.dump();
}

} // namespace

// An empty text means 1, so "X0:" and "X0" ask for the same thing in a watch list. On a refusal
// *count keeps its old value.
bool ParseCount(const std::string &text, long *count, std::string *error)
{
    if (text.empty()) {
        *count = 1;
        return true;
    }
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12a" leaves end on the 'a'. It would
    // accept a sign, hence the separate tests: "+5" is refused.
    if (*end != '\0' || text.size() > 6 || value < 1 || value > 65536 || text[0] == '+' ||
        text[0] == '-') {
        *error = "count '" + text + "' is not a number from 1";
        return false;
    }
    *count = value;
    return true;
}

// An empty text gives entry 0. On a refusal *number keeps its old value.
bool ParseEntryNumber(const std::string &text, uint64_t *number, std::string *error)
{
    const bool digits =
        !text.empty() && text.size() <= 16 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Sixteen digits stay below 10^16, so strtoull cannot overflow. The limit 2^53,
    // 9007199254740992, has sixteen digits itself; up to it a double holds every integer exactly.
    const uint64_t value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    if (!text.empty() && (!digits || value > (uint64_t{1} << 53))) {
        *error = "entry number '" + text + "' is not a number from 0";
        return false;
    }
    *number = value;
    return true;
}

// Use *values only after true: when the third value is refused, the first two are already in it.
bool ParseValues(const std::string &body, ElementKind kind, std::vector<int64_t> *values,
                 std::string *error)
{
    // Must come before the parse, which would otherwise build the nested value first.
    if (NestingDepth(body, kMaxBodyDepth) > kMaxBodyDepth) {
        *error = "the body nests arrays and objects deeper than " +
                 std::to_string(kMaxBodyDepth) + " levels";
        return false;
    }
    // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
    // contains() has to precede j["values"], because a const object may only be indexed by a key
    // it has.
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("values") || !j["values"].is_array() ||
        j["values"].empty()) {
        *error = "the body must be {\"values\": [V, ...]} with at least one value";
        return false;
    }
    const int64_t min = MinElementValue(kind), max = MaxElementValue(kind);
    values->clear();
    for (const nlohmann::json &v : j["values"]) {
        // The type test comes first because get would throw on a string; 1.0 is a float and is
        // refused too. An unsigned number too large for int64_t wraps: 18446744073709551615
        // becomes -1, which can lie within a signed range, so the unsigned value is compared with
        // max as well.
        if (!v.is_number_integer() || v.get<int64_t>() < min || v.get<int64_t>() > max ||
            (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(max))) {
            *error = Describe(v) + " is not an integer from " + std::to_string(min) +
                     " to " + std::to_string(max);
            return false;
        }
        values->push_back(v.get<int64_t>());
    }
    return true;
}

// "X0:4,,Y0" gives a range of four and a range of one: empty entries are skipped, so a trailing
// comma does no harm. After a refusal *watched holds the entries before the bad one.
bool ParseWatchList(const std::string &text, std::vector<ElementRange> *watched, std::string *error)
{
    watched->clear();
    long elements = 0;
    for (size_t begin = 0; begin < text.size();) {
        size_t comma = text.find(',', begin);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(begin, comma - begin);
        begin = comma + 1;
        if (item.empty())
            continue;
        const size_t colon = item.find(':');
        long count = 1;
        ElementRange range;
        // Without a colon, substr(0, npos) takes the whole item and count stays 1.
        if ((colon != std::string::npos && !ParseCount(item.substr(colon + 1), &count, error)) ||
            !ParseElementRange(item.substr(0, colon), count, &range, error)) {
            return false;
        }
        if (watched->size() == kMaxWatched) {
            *error = "at most " + std::to_string(kMaxWatched) + " watch list entries";
            return false;
        }
        // Repeated or overlapping entries count each time, as TakeState loads each range
        // separately.
        elements += range.count;
        if (elements > kMaxWatchedElements) {
            *error = "at most " + std::to_string(kMaxWatchedElements) +
                     " watched elements in all";
            return false;
        }
        watched->push_back(range);
    }
    return true;
}

// Rewrites the body as a command line: {"delay-ms": 250} becomes tq_sim, --delay-ms, 250, and a
// list repeats its option once per value. A knob left out, or given an empty list, adds no
// argument.
bool FaultArguments(const std::string &body, std::vector<std::string> *argv, std::string *error)
{
    static const struct {
        const char *name;
        bool repeatable;
    } kKnobs[] = {{"delay-ms", false},
                  {"exception", true},
                  {"close-after", false},
                  {"hold-reply", true},
                  {"garble-reply", true},
                  {"split-reply", true}};
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *error = "the body must be an object of fault knobs such as {\"delay-ms\": 250}";
        return false;
    }
    argv->assign(1, "tq_sim");
    for (const auto &item : j.items()) {
        const auto *knob = std::find_if(std::begin(kKnobs), std::end(kKnobs),
                                        [&](const auto &k) { return item.key() == k.name; });
        if (knob == std::end(kKnobs)) {
            *error = "no fault knob '" + item.key() +
                     "' (delay-ms, exception, close-after, hold-reply, garble-reply, split-reply)";
            return false;
        }
        const nlohmann::json &value = item.value();
        if (knob->repeatable && (!value.is_array() || value.size() > kMaxFaultValues)) {
            *error = std::string(knob->name) + " takes a list of at most " +
                     std::to_string(kMaxFaultValues) + " values";
            return false;
        }
        // A single value is wrapped in a list of one so that both kinds share this loop. An array
        // given to a knob that takes one value thus arrives as an array element and is refused.
        for (const nlohmann::json &v : knob->repeatable ? value : nlohmann::json::array({value})) {
            if (!v.is_string() && !v.is_number_integer()) {
                *error = std::string(knob->name) + " takes a number or its option's text, not " +
                         v.dump();
                return false;
            }
            argv->push_back(std::string("--") + knob->name);
            // dump() would put quotes around a string, so its bare text is taken instead.
            argv->push_back(v.is_string() ? v.get<std::string>() : v.dump());
        }
    }
    return true;
}

// A report, not a body to send back: the keys have underscores where FaultArguments expects
// hyphens, and the list entries are objects, which it refuses.
nlohmann::json FaultsJson(const FaultKnobs &faults)
{
    // Created as arrays so that a knob without entries is written as [] and not as null.
    nlohmann::json exceptions = nlohmann::json::array(), held = nlohmann::json::array(),
                   garbled = nlohmann::json::array(), split = nlohmann::json::array();
    for (const ExceptionRange &e : faults.exceptions())
        exceptions.push_back({{"first", e.range.first}, {"last", e.range.last}, {"code", e.code}});
    for (const HeldReply &h : faults.held_replies())
        held.push_back({{"request", h.request}, {"ms", h.ms}});
    for (const AddressRange &g : faults.garbled_replies())
        garbled.push_back({{"first", g.first}, {"last", g.last}});
    for (const HeldReply &h : faults.split_replies())
        split.push_back({{"request", h.request}, {"ms", h.ms}});
    return {{"delay_ms", faults.delay_ms()},
            {"exceptions", exceptions},
            {"close_after", faults.close_after()},
            {"hold_reply", held},
            {"garble_reply", garbled},
            {"split_reply", split}};
}

// Gives two names per served axis, one for each run of neighbouring coils.
std::vector<std::string> ProgramDrivenElements(const Controller &controller)
{
    using namespace layout;
    std::vector<std::string> names;
    auto add = [&](int a, int first, int last) {
        // Both ends belong to the run, hence the + 1; everything numbered between first and last
        // is included.
        names.push_back(NameAddresses(Table::kCoils, AxisCoil(a, first), last - first + 1));
    };
    for (int a = 0; a < controller.axes().ServedAxes(); ++a) {
        add(a, kBusy, kDone);
        add(a, kReqAbsolute, kReqJogNeg);
    }
    return names;
}

nlohmann::json ElementsJson(const Controller &controller, const ElementRange &elements)
{
    return {{"element", elements.name()}, {"values", LoadElements(controller, elements)}};
}

nlohmann::json AxesJson(const Controller &controller)
{
    using namespace layout;
    nlohmann::json axes = nlohmann::json::array();
    const AxisProgram &program = controller.axes();
    auto bit = [&](int a, int k) { return controller.Load(Table::kCoils, AxisCoil(a, k)) != 0; };
    // Position and velocity are double words, so they are not read with a single Load as the coils
    // are.
    auto value32 = [&](int a, int offset) {
        return LoadDoubleWord(controller, AxisRegister(a, offset));
    };
    for (int a = 0; a < program.ServedAxes(); ++a) {
        const AxisProgram::Activity activity = program.Describe(a);
        axes.push_back({{"axis", a},
                        {"state", activity.state},
                        {"command", activity.command},
                        {"enable", bit(a, kEnable)},
                        {"busy", bit(a, kBusy)},
                        {"done", bit(a, kDone)},
                        {"limit_pos", bit(a, kLimitPos)},
                        {"limit_neg", bit(a, kLimitNeg)},
                        {"home", bit(a, kHomeSwitch)},
                        {"position", value32(a, kPositionWord)},
                        {"velocity", value32(a, kVelocityWord)}});
    }
    return axes;
}

// Run within one mailbox job, no tick or request falls between these reads, so lamps, watched
// values and axes show the same moment.
StateSnapshot TakeState(const Controller &controller, int lamps,
                        const std::vector<ElementRange> &watched)
{
    StateSnapshot state;
    state.x = LoadElements(controller, Lamps("X", lamps));
    state.y = LoadElements(controller, Lamps("Y", lamps));
    state.watched = watched;
    // Keeps watched_values[i] the values of watched[i]; StateJson pairs the two by index.
    for (const ElementRange &range : watched)
        state.watched_values.push_back(LoadElements(controller, range));
    state.axes = AxesJson(controller);
    return state;
}

// Needs no Controller, so slow formatting need not hold up the serving thread.
nlohmann::json StateJson(const StateSnapshot &state)
{
    nlohmann::json watch = nlohmann::json::array();
    for (size_t i = 0; i < state.watched.size(); ++i)
        watch.push_back({{"element", state.watched[i].name()}, {"values", state.watched_values[i]}});
    return {{"x", state.x}, {"y", state.y}, {"watch", watch}, {"axes", state.axes}};
}

} // namespace tqsim
