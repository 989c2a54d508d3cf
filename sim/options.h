// Command-line options of the controller simulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elements.h"

namespace tqsim
{

// One --set knob: elements preset at start.
struct Preset {
    ElementRange elements;
    std::vector<int64_t> values; // one per element, within its kind's range
};

// Coils or registers FIRST..LAST, as the fault knobs name them.
struct AddressRange {
    int first = 0;
    int last = 0;
};

// One --exception knob: requests touching its range get exception `code`.
struct ExceptionRange {
    AddressRange range;
    int code = 2;
};

// One --hold-reply knob: the `request`th request (1-based, counted over the
// whole run) is answered `ms` milliseconds after it arrives. A --split-reply
// knob of the same form: that request's answer pauses `ms` in its middle.
struct HeldReply {
    long request = 0;
    int ms = 0;
};

struct Options {
    // Transport.
    bool rtu = false;
    std::string address = "127.0.0.1";
    int port = 1502;
    std::string device;
    int baud = 115200;
    char parity = 'N';
    int data_bits = 8;
    int stop_bits = 1;
    int unit = 1;
    // The unit ids answered on the line, each with its own memory: --units,
    // or --unit alone. Always at least one after parsing.
    std::vector<int> units;

    // Controller contents and tracing.
    int axes = 4;
    bool trace = false;
    bool trace_gaps = false; // --trace-gaps: RTU lines measure the silence
    bool line_timing = false; // --line-timing: RTU answers take the line's time
    std::vector<Preset> presets;

    // The web page and its HTTP API (--http); off when http_port < 0.
    std::string http_address = "127.0.0.1";
    int http_port = -1;

    // Fault knobs.
    int delay_ms = 0;
    std::vector<ExceptionRange> exceptions;
    long close_after = 0; // 0: never
    std::vector<HeldReply> held_replies;
    std::vector<AddressRange> garbled_replies; // --garble-reply
    std::vector<HeldReply> split_replies;      // --split-reply

    // Axis program.
    double time_scale = 1.0;
    int64_t limit_pos = 100000;
    int64_t limit_neg = -100000;
    int64_t home_pos = 0;
    int64_t home_width = 200;
};

enum class ParseOutcome { kRun, kHelp, kVersion, kError };

// Parses argv into *options; on kError *error holds a one-line reason.
ParseOutcome ParseOptions(int argc, char **argv, Options *options, std::string *error);

// The --help text.
std::string UsageText(const char *program);

} // namespace tqsim
