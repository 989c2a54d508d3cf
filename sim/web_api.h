// The HTTP API's bodies: element names, counts and values checked on the
// way in, the controller's elements and axes as JSON on the way out. The
// readers run on the serving thread (through the mailbox); the parsers on
// any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "controller.h"
#include "elements.h"
#include "faults.h"
#include "options.h"

namespace tqsim
{

// "count" of a query: empty means 1; otherwise a decimal 1..65536.
bool ParseCount(const std::string &text, long *count, std::string *error);

// An entry number of the request log ("after", "before"): empty means 0;
// otherwise a decimal 0..2^53.
bool ParseEntryNumber(const std::string &text, uint64_t *number, std::string *error);

// A PUT body {"values": [...]}: one integer per element, each within the
// range of `kind`; *error says what is wrong otherwise. A body nested deeper
// than kMaxBodyDepth arrays and objects is refused before it is parsed.
constexpr int kMaxBodyDepth = 16;
bool ParseValues(const std::string &body, ElementKind kind, std::vector<int64_t> *values,
                 std::string *error);

// A watch list "D100:4,M6000:16,C200" (":N" a count, default 1), at most
// kMaxWatched entries of kMaxWatchedElements elements in all.
constexpr size_t kMaxWatched = 64;
constexpr long kMaxWatchedElements = 16384;
bool ParseWatchList(const std::string &text, std::vector<ElementRange> *watched,
                    std::string *error);

// A PUT /api/faults body: every fault knob the simulator is to have from
// now on, by its option's name, with its option's text or number:
//   {"delay-ms": 250, "exception": ["100-199:4"], "close-after": 3,
//    "hold-reply": ["5:1000"], "garble-reply": ["7950-7957"], "split-reply": ["2:300"]}
// A knob left out is off; the repeatable ones take a list (at most
// kMaxFaultValues). *argv gets the equivalent command-line options
// (program name first) for ParseOptions, which makes the checks the
// options get; false and *error when the body has another form.
constexpr size_t kMaxFaultValues = 64;
bool FaultArguments(const std::string &body, std::vector<std::string> *argv, std::string *error);

// The knobs in force, as /api/info and /api/faults tell them: delay_ms,
// exceptions [{first, last, code}], close_after, hold_reply [{request, ms}],
// garble_reply [{first, last}], split_reply [{request, ms}].
nlohmann::json FaultsJson(const FaultKnobs &faults);

// The elements the axis program writes itself (busy, the limit and home
// switches, done, and the request coils it clears), by name: a switch of
// one from the page fights the program.
std::vector<std::string> ProgramDrivenElements(const Controller &controller);

// {"element": "D100", "values": [...]}
nlohmann::json ElementsJson(const Controller &controller, const ElementRange &elements);

// One record per axis the program runs: axis, state, command, enable, busy,
// done, limit_pos, limit_neg, home, position, velocity.
nlohmann::json AxesJson(const Controller &controller);

// What the page shows at one moment, copied on the serving thread: the
// first `lamps` inputs and outputs, the watched elements and the axes.
struct StateSnapshot {
    std::vector<int64_t> x, y;
    std::vector<ElementRange> watched;
    std::vector<std::vector<int64_t>> watched_values;
    nlohmann::json axes;
};
StateSnapshot TakeState(const Controller &controller, int lamps,
                        const std::vector<ElementRange> &watched);

// The snapshot as the stream's "state" (any thread).
nlohmann::json StateJson(const StateSnapshot &state);

} // namespace tqsim
