// Parses the simulator's long options with getopt_long.
#include "options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tqsim
{
namespace
{

// Values getopt_long returns for the long options. Numbering from 1000 keeps them clear of every
// character code, so none can be mistaken for a short option or for the ':' and '?' that
// getopt_long returns on errors. Help is the exception: it uses 'h' so that -h and --help reach
// the same case.
enum OptionId {
    kOptHelp = 'h',
    kOptTcp = 1000,
    kOptRtu,
    kOptAddress,
    kOptPort,
    kOptBaud,
    kOptParity,
    kOptDataBits,
    kOptStopBits,
    kOptUnit,
    kOptUnits,
    kOptAxes,
    kOptTrace,
    kOptTraceGaps,
    kOptLineTiming,
    kOptDelayMs,
    kOptException,
    kOptCloseAfter,
    kOptHoldReply,
    kOptGarbleReply,
    kOptSplitReply,
    kOptTimeScale,
    kOptLimitPos,
    kOptLimitNeg,
    kOptHomePos,
    kOptHomeWidth,
    kOptSet,
    kOptHttp,
    kOptVersion,
};

// The null flag pointer in each entry makes getopt_long return the last field, which ParseOptions
// switches on. A new option needs an id above, an entry here and a case there; without the case it
// would be reported as unknown. The all-zero entry ends the table and must stay last.
const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"tcp", no_argument, nullptr, kOptTcp},
    {"rtu", required_argument, nullptr, kOptRtu},
    {"address", required_argument, nullptr, kOptAddress},
    {"port", required_argument, nullptr, kOptPort},
    {"baud", required_argument, nullptr, kOptBaud},
    {"parity", required_argument, nullptr, kOptParity},
    {"data-bits", required_argument, nullptr, kOptDataBits},
    {"stop-bits", required_argument, nullptr, kOptStopBits},
    {"unit", required_argument, nullptr, kOptUnit},
    {"units", required_argument, nullptr, kOptUnits},
    {"axes", required_argument, nullptr, kOptAxes},
    {"trace", no_argument, nullptr, kOptTrace},
    {"trace-gaps", no_argument, nullptr, kOptTraceGaps},
    {"line-timing", no_argument, nullptr, kOptLineTiming},
    {"delay-ms", required_argument, nullptr, kOptDelayMs},
    {"exception", required_argument, nullptr, kOptException},
    {"close-after", required_argument, nullptr, kOptCloseAfter},
    {"hold-reply", required_argument, nullptr, kOptHoldReply},
    {"garble-reply", required_argument, nullptr, kOptGarbleReply},
    {"split-reply", required_argument, nullptr, kOptSplitReply},
    {"time-scale", required_argument, nullptr, kOptTimeScale},
    {"limit-pos", required_argument, nullptr, kOptLimitPos},
    {"limit-neg", required_argument, nullptr, kOptLimitNeg},
    {"home-pos", required_argument, nullptr, kOptHomePos},
    {"home-width", required_argument, nullptr, kOptHomeWidth},
    {"set", required_argument, nullptr, kOptSet},
    {"http", required_argument, nullptr, kOptHttp},
    {nullptr, 0, nullptr, 0},
};

// Parses a whole decimal integer within [min, max].
bool ParseInt(const char *text, int64_t min, int64_t max, int64_t *out)
{
    // strtoll turns an empty string into 0 with nothing left over, so it would pass the checks
    // below. Refusing it here is what lets the callers hand over empty pieces, such as the end of
    // "100-" or the middle of "1,,2", without a test of their own.
    if (text == nullptr || *text == '\0')
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would make
    // a good number fail.
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    // errno catches numbers too large for long long, and *end catches trailing characters as in
    // "12x". On failure *out keeps its old value.
    if (errno != 0 || *end != '\0' || value < min || value > max)
        return false;
    *out = value;
    return true;
}

// FIRST-LAST, both 0..65535, FIRST <= LAST.
bool ParseAddressRange(const std::string &text, AddressRange *out)
{
    // The first dash separates the two numbers, so "100-200" splits at index 3 into 100 and 200. A
    // dash at index 0 means FIRST is missing or negative. In "100--5" the second part is "-5",
    // which the lower bound 0 refuses.
    size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0)
        return false;
    int64_t f = 0, l = 0;
    // The order matters: l < f is compared only once both numbers have been parsed. *out is
    // written after all three tests, so a failed call leaves it untouched.
    if (!ParseInt(text.substr(0, dash).c_str(), 0, 65535, &f) ||
        !ParseInt(text.c_str() + dash + 1, 0, 65535, &l) || l < f)
        return false;
    out->first = static_cast<int>(f);
    out->last = static_cast<int>(l);
    return true;
}

// Splits off an optional code and leaves the rest to ParseAddressRange: "100-110:3" gives the
// range 100..110 with code 3, and "100-110" the same range with code 2. When only the code is bad,
// out->range has already been written, so the caller must drop *out on false.
bool ParseExceptionRange(const std::string &text, ExceptionRange *out)
{
    // FIRST-LAST[:CODE]
    size_t colon = text.find(':');
    int64_t code = 2;
    // Without a colon, colon is npos and substr takes the whole text.
    if (!ParseAddressRange(text.substr(0, colon), &out->range))
        return false;
    if (colon != std::string::npos && !ParseInt(text.c_str() + colon + 1, 1, 11, &code))
        return false;
    out->code = static_cast<int>(code);
    return true;
}

// U1,U2,...: distinct unit ids 1..247.
bool ParseUnits(const std::string &text, std::vector<int> *out)
{
    // Makes a repeated --units replace the earlier list; otherwise ids left from the first one
    // would also count as duplicates below.
    out->clear();
    size_t begin = 0;
    // Each pass takes one item. For "1,20" the first pass reads "1" up to the comma at index 1,
    // and the second starts at index 2 and reads "20" to the end. A leading, doubled or trailing
    // comma yields an empty item, which ParseInt refuses.
    for (;;) {
        const size_t comma = text.find(',', begin);
        int64_t unit = 0;
        // For the last item comma is npos; the count npos - begin is still far beyond the end of
        // the text, and substr cuts it to what is there.
        if (!ParseInt(text.substr(begin, comma - begin).c_str(), 1, 247, &unit))
            return false;
        // A plain search is enough: with duplicates refused, the list cannot grow beyond the 247
        // ids that exist.
        for (int known : *out) {
            if (known == unit)
                return false;
        }
        out->push_back(static_cast<int>(unit));
        if (comma == std::string::npos)
            return true;
        begin = comma + 1;
    }
}

// Serves both --hold-reply and --split-reply, which share the form N:MS: "3:500" means request 3
// and 500 ms. Numbers start at 1 because requests are counted from 1, and the time has the same
// upper bound as --delay-ms.
bool ParseHeldReply(const std::string &text, HeldReply *out)
{
    // N:MS
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    int64_t n = 0, ms = 0;
    // The limit of a 32-bit integer guarantees that the number fits a long on platforms where long
    // has 32 bits.
    if (!ParseInt(text.substr(0, colon).c_str(), 1, std::numeric_limits<int32_t>::max(), &n) ||
        !ParseInt(text.c_str() + colon + 1, 0, 600000, &ms)) {
        return false;
    }
    out->request = static_cast<long>(n);
    out->ms = static_cast<int>(ms);
    return true;
}

// NAME=V[,V...]: as many elements from NAME as values.
bool ParsePreset(const std::string &text, Preset *out, std::string *why)
{
    // Refuses a text without '=' and one that ends right after it. An empty name, as in "=1",
    // passes here and is left to ParseElementRange to judge.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 == text.size()) {
        *why = "NAME=V[,V...]";
        return false;
    }
    std::vector<std::string> items;
    // Splits the values before looking at the name, because their number decides how many elements
    // the name must cover. "D100=1,2,3" has '=' at index 4 and gives the items "1", "2" and "3",
    // still as text.
    for (size_t begin = eq + 1;;) {
        const size_t comma = text.find(',', begin);
        // When no comma is left, npos itself is passed as the count and takes the rest of the
        // text.
        items.push_back(text.substr(begin, comma == std::string::npos ? comma : comma - begin));
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    // Fails for an unknown name and also when there are more values than elements left in the
    // segment. ParseElementRange writes the reason to *why, so it is passed on unchanged.
    if (!ParseElementRange(text.substr(0, eq), static_cast<long>(items.size()), &out->elements,
                           why)) {
        return false;
    }
    // The segment pointer starts out null and may be used only after ParseElementRange has
    // succeeded. The kind sets the bounds for every value, so -5 is accepted for a double word but
    // refused for a word, which is unsigned.
    const ElementKind kind = out->elements.segment->kind;
    out->values.clear();
    for (const std::string &item : items) {
        int64_t v = 0;
        // Text that is no number gets the same message as a number outside the bounds, and so does
        // an empty item: "X3=1,,0" reports value '' out of 0..1.
        if (!ParseInt(item.c_str(), MinElementValue(kind), MaxElementValue(kind), &v)) {
            *why = "value '" + item + "' out of " + std::to_string(MinElementValue(kind)) + ".." +
                   std::to_string(MaxElementValue(kind));
            return false;
        }
        out->values.push_back(v);
    }
    return true;
}

// [ADDR:]PORT, ADDR an IPv4 address.
bool ParseHttp(const std::string &text, std::string *address, int *port)
{
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    in_addr parsed{};
    int64_t p = 0;
    // inet_pton takes numeric addresses only, so a host name such as "localhost" is refused here
    // and not looked up. Address and port are stored only when both are good, so a failed call
    // changes neither.
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1 ||
        !ParseInt(text.c_str() + (colon == std::string::npos ? 0 : colon + 1), 0, 65535, &p)) {
        return false;
    }
    *address = host;
    *port = static_cast<int>(p);
    return true;
}

} // namespace

std::string UsageText(const char *program)
{
    // A process can be started with an empty argument list, which leaves no program name to show.
    std::string p = program ? program : "tq_sim";
    // The text is a raw string literal: line breaks and spaces are printed as they stand, and a
    // closing parenthesis directly followed by a double quote would end it. Defaults and ranges
    // are typed in by hand, so a change to a check in ParseOptions or to a default in Options has
    // to be repeated here.
    return "Usage: " + p +
           " [OPTIONS]\n"
           R"(Simulated programmable controller: a Modbus server over TCP or RTU that
serves every coil and holding register (addresses 0..65535) and runs an axis
program on the axis bit and word blocks.

Transport:
  --tcp                 Modbus TCP server (default).
  --address IP          TCP address to listen on (default 127.0.0.1).
  --port N              TCP port (default 1502; 0 picks a free port). Several
                        clients may be connected at once; every unit id is
                        answered.
  --rtu DEVICE          Modbus RTU on the serial device DEVICE instead.
  --baud N              RTU baud rate (default 115200).
  --parity N|E|O        RTU parity (default N).
  --data-bits N         RTU data bits, 5..8 (default 8).
  --stop-bits N         RTU stop bits, 1 or 2 (default 1).
  --unit N              RTU unit id, 1..247 (default 1). Requests for other
                        unit ids, broadcasts included, are not answered.
  --units U1,U2,...     RTU: several units on the one line, in place of
                        --unit: each answers its own unit id from its own
                        memory (presets go into every one); other unit ids
                        stay silent. Axis event lines then begin with
                        "unit=U ". The web page shows the first unit.
  --line-timing         RTU: answer as fast as a real line at --baud allows,
                        where a pty carries bytes at once: a reply starts
                        3.5 character times after the request's last
                        character would have come in (1.75 ms above 19200
                        baud) and is written whole when its own last
                        character would have gone out. A character is its
                        start, data, parity and stop bits.

Web page:
  --http [ADDR:]PORT    Serve a live page of the controller and its HTTP API
                        on ADDR (default 127.0.0.1) and PORT (0 picks a free
                        port); the second stdout line is then
                          http on http://ADDR:PORT/
                        The page has no login: an ADDR other than a loopback
                        one gets a warning. The API is described in
                        /usr/share/doc/tq-plclink-tools/tq_sim.md (under
                        share/doc/tq-plclink-tools in an install prefix).
                        Limits: 64 connections per client address, request
                        line and headers in 5 s and 16384 bytes, a body in
                        10 s and 1 MiB (chunked: its framing counts), JSON
                        16 deep, 32 event streams, a watch list of 64
                        entries and 16384 elements; beyond: 408, 413, 431,
                        503 or 400.

Controller:
  --set NAME=V[,V...]   Preset elements at start, as tqctl names them (X3=1,
                        D100=1,2,3, C200=-5): as many elements from NAME as
                        values. Repeatable, applied in order.
  --axes N              Initial value of holding register 8507, the axis count
                        (default 4). The axis program runs on axes below
                        min(register 8507, 12).
  --trace               Print one line per request received, before the reply:
                          req unit=U fc=F addr=A qty=Q[ values=V,...]
                              [ exception=C][ ignored][ pending=N][ conn=K]
                              [ elements=NAMES]
                        values= for writes (fc 5: 1/0, fc 6: the value, fc 15:
                        0/1 per coil, fc 16: unsigned register values).
                        exception= when answered with an exception; ignored
                        when not answered. Function codes other than 1, 3, 5,
                        6, 15, 16 are answered with exception 1 and traced
                        with addr=0 qty=0. pending=N: N earlier requests of
                        the same connection (or line) are still unanswered.
                        conn=K (TCP only): the connection it came on.
                        Also printed with --trace:
                          open conn=K peer=IP:PORT   a TCP client connected
                                                     (K = 1, 2, ... in order)
                          close conn=K               that connection ended
                          axis A refused CMD: REASON the axis program refused
                                                     a command (see below)
                          axis A start CMD ...       a command started:
                            move-abs target=T speed=S, move-inc distance=D
                            speed=S, move-vel speed=V, jog+/jog- speed=V,
                            home mode=M
                          axis A done at P           it completed at P
                          axis A stopping            the host stopped it
                          axis A stopped on the positive limit (negative)
                          axis A stopped: disabled   enable went off
                        Each req line ends with elements=NAMES, the elements
                        it addresses (D100..D103, X3, C200; coilN/regN for
                        addresses outside every area).
  --trace-gaps          With --trace on RTU: a req line that follows one of
                        this simulator's replies on the line carries, before
                        elements=, gap_us=N: the microseconds from just
                        before that reply was written to the line to the
                        arrival of the request's first byte: the line was
                        silent between the two frames for at most that
                        long, so a client that keeps the framing's silence
                        never shows less.

Fault knobs:
  --delay-ms N          Answer every request N ms late (other clients are
                        still served meanwhile).
  --exception FIRST-LAST[:CODE]
                        A request whose address range overlaps FIRST..LAST
                        (coils or registers alike) gets exception CODE
                        (1..11, default 2, illegal data address); writes are
                        not applied. Checked after the standard checks.
                        Repeatable; the first matching range wins.
  --close-after N       TCP: close a connection after answering N requests on
                        it. RTU: stop answering after N answered requests
                        (later requests are traced as ignored).
  --hold-reply N:MS     Answer the Nth request MS ms after it arrives (in
                        place of --delay-ms); N counts every request from the
                        start, 1-based, all connections together (RTU: every
                        frame for our unit id). Later requests of the same
                        connection are answered after it, in order; other
                        connections are served meanwhile. Repeatable.
  --garble-reply FIRST-LAST
                        The answer to a request whose address range overlaps
                        FIRST..LAST (as for --exception) goes out with every
                        byte inverted, its length and its time kept: a reply
                        no client can take. The request itself is served
                        (a write is applied). Repeatable.
  --split-reply N:MS    The answer to the Nth request (counted as for
                        --hold-reply) goes out in two halves, the second MS ms
                        after the first: a reply that pauses in its middle.
                        Later answers of the same connection wait for it.
                        Repeatable.

Limits:
  At most 256 unanswered requests are read ahead per connection (RTU: line);
  beyond that the connection is not read until answers have gone out. A
  reply that cannot be sent whole (the client does not read) closes the
  connection. Out of file descriptors, the listener rests 100 ms between
  accept attempts; waiting clients are accepted once a descriptor is free.

Axis program:
  --time-scale F        The axis program's clock runs F times faster than real
                        time (default 1.0).
  --limit-pos P         Position of the positive limit switch (default 100000).
  --limit-neg P         Position of the negative limit switch (default -100000).
  --home-pos P          Position of the home (zero-point) switch (default 0).
  --home-width W        Width of the home switch: it is on within W/2 of
                        --home-pos (default 200).
                        Switch positions are in the axis's initial coordinates
                        (position 0 at start); a position preset or homing
                        shifts the coordinates, not the switches.

  Axis a (coils 6000+100a+k, registers 10000+1000a+offset, reverse coil
  8290+a). Units: positions in units, speeds in units/s, acceleration and
  deceleration times in ms from rest to the command's speed (0: at once).
  A command starts when the host writes 1 to its request coil (k=10 abs,
  11 rel, 12 velocity, 13 homing, 14 jog+, 15 jog-); writing 1 again restarts
  it with the current parameters, a different request supersedes the running
  one. Busy (k=1) is on from the start until the axis is at rest, done (k=5)
  is cleared at the start and set when the command completes: target reached,
  homing finished, or brought to rest by the host clearing its request coil.
  The program CLEARS the request coil when the command ends (completed,
  stopped, refused, or aborted by a limit switch or by disabling), so the
  host sees the axis idle afterwards. A limit or disable abort leaves done 0.
  Clearing the running request coil (stop) decelerates with the deceleration
  time; clearing enable (k=0) stops at once; a disabled axis refuses requests.
  Direction reverse (coil 8290+a = 1 when a command starts): relative
  distance, velocity-move speed and jog direction are negated; absolute
  targets, homing and the position preset are not affected. Position and
  velocity feedback and the limit switches keep their sense.
  Homing modes: 1 negative limit, 2 positive limit, 11 negative limit then
  zero point, 7 positive limit then zero point, 135 current position; seeking
  at the homing speed (offset 304), creeping at the creep speed (306); ends
  with the current position = the homing offset (302). Other modes are
  refused. A write covering register offset 20 or 21 presets the current
  position to the 32-bit value in 20-21 (low word first).
  Refused commands: a request on a disabled axis, an absolute or relative
  move or a jog with speed 0, homing with another mode or with homing or
  creep speed 0 (mode 135 excepted). The request coil is cleared at once,
  nothing moves, a running command goes on; with --trace a line
    axis A refused CMD: REASON
  is printed (CMD move-abs, move-inc, move-vel, home, jog+ or jog-; REASON
  "disabled", "speed 0", "mode M", "homing speed 0" or "creep speed 0").

  --help                Show this text.
  --version             Show the simulator's version.

Exits 0 on SIGINT/SIGTERM, 1 when the port is busy or the device cannot be
opened, 2 on a bad option.
)";
}

// Fills *o in the order of the command line: a single setting given twice keeps the last value,
// while exceptions, held, garbled and split replies and presets add up. Help and version return at
// once, so later arguments are not checked. Rules that involve two options wait until the loop is
// over, because options may come in any order. After kError *o may be partly filled.
ParseOutcome ParseOptions(int argc, char **argv, Options *o, std::string *error)
{
    // getopt_long keeps its position in global variables. Starting again at 1 lets a second call
    // in the same process read its arguments from the beginning; it also means two threads must
    // not parse at the same time.
    optind = 1;
    // Stops getopt_long from printing its own messages to stderr; the caller gets the text through
    // *error instead.
    opterr = 0;
    const int64_t kI32Min = std::numeric_limits<int32_t>::min();
    const int64_t kI32Max = std::numeric_limits<int32_t>::max();
    for (;;) {
        int index = 0;
        // The leading ':' in the short option string makes a missing value come back as ':' and
        // not as '?', so that it gets its own message below.
        int c = getopt_long(argc, argv, ":h", kLongOptions, &index);
        if (c == -1)
            break;
        // Null for options that take no value. The cases that use arg belong to entries marked
        // required_argument, for which getopt_long sets it.
        const char *arg = optarg;
        int64_t v = 0;
        // Writes the message and returns kError, so that a case can report and leave in one
        // statement. It captures arg by reference and is built anew on each pass, so the message
        // quotes the current option's value.
        auto bad_value = [&](const char *name, const char *expect) {
            *error = std::string("invalid value '") + (arg ? arg : "") + "' for --" + name + " (" +
                     expect + ")";
            return ParseOutcome::kError;
        };
        switch (c) {
        case kOptHelp:
            return ParseOutcome::kHelp;
        case kOptVersion:
            return ParseOutcome::kVersion;
        // Changes only the flag, so of --tcp and --rtu the later one wins.
        case kOptTcp:
            o->rtu = false;
            break;
        case kOptRtu:
            o->rtu = true;
            o->device = arg;
            // An empty value still counts as given: "--rtu=" gets past getopt_long and has to be
            // refused here.
            if (o->device.empty())
                return bad_value("rtu", "a device path");
            break;
        case kOptAddress:
            o->address = arg;
            {
                in_addr parsed{};
                if (inet_pton(AF_INET, arg, &parsed) != 1) {
                    return bad_value("address", "an IPv4 address such as 127.0.0.1");
                }
            }
            break;
        case kOptPort:
            if (!ParseInt(arg, 0, 65535, &v))
                return bad_value("port", "0..65535");
            o->port = static_cast<int>(v);
            break;
        case kOptBaud:
            if (!ParseInt(arg, 1, 4000000, &v))
                return bad_value("baud", "a positive rate");
            o->baud = static_cast<int>(v);
            break;
        case kOptParity:
            // Accepts exactly one character. The test for an empty string comes first because
            // arg[1] may be read only when arg[0] is not the terminator.
            if (arg[0] == '\0' || arg[1] != '\0' ||
                (arg[0] != 'N' && arg[0] != 'E' && arg[0] != 'O')) {
                return bad_value("parity", "N, E or O");
            }
            o->parity = arg[0];
            break;
        case kOptDataBits:
            if (!ParseInt(arg, 5, 8, &v))
                return bad_value("data-bits", "5..8");
            o->data_bits = static_cast<int>(v);
            break;
        case kOptStopBits:
            if (!ParseInt(arg, 1, 2, &v))
                return bad_value("stop-bits", "1 or 2");
            o->stop_bits = static_cast<int>(v);
            break;
        case kOptUnit:
            if (!ParseInt(arg, 1, 247, &v))
                return bad_value("unit", "1..247");
            o->unit = static_cast<int>(v);
            break;
        case kOptUnits:
            if (!ParseUnits(arg, &o->units))
                return bad_value("units", "distinct unit ids 1..247, separated by commas");
            break;
        case kOptAxes:
            // The bound is that of a 16-bit register and not the 12 axes the program can run,
            // since this is the initial value of the axis count register; ServedAxes applies the
            // smaller limit.
            if (!ParseInt(arg, 0, 65535, &v))
                return bad_value("axes", "0..65535");
            o->axes = static_cast<int>(v);
            break;
        case kOptTrace:
            o->trace = true;
            break;
        case kOptTraceGaps:
            o->trace_gaps = true;
            break;
        case kOptLineTiming:
            o->line_timing = true;
            break;
        case kOptDelayMs:
            if (!ParseInt(arg, 0, 600000, &v))
                return bad_value("delay-ms", "0..600000");
            o->delay_ms = static_cast<int>(v);
            break;
        // The braces give range its own scope; C++ does not allow a jump to a later case label
        // past an initialised variable.
        case kOptException: {
            ExceptionRange range;
            if (!ParseExceptionRange(arg, &range)) {
                return bad_value("exception", "FIRST-LAST[:CODE], 0..65535, CODE 1..11");
            }
            // Order is priority: FaultKnobs::ForcedException returns the first range that matches.
            // With "100-200:3" before "150-160:4", a request for address 155 gets code 3.
            o->exceptions.push_back(range);
            break;
        }
        case kOptCloseAfter:
            // 0 is refused because FaultKnobs::LinkExhausted reads a count of 0 as no limit.
            if (!ParseInt(arg, 1, kI32Max, &v))
                return bad_value("close-after", "a positive count");
            o->close_after = static_cast<long>(v);
            break;
        case kOptHoldReply: {
            HeldReply held;
            if (!ParseHeldReply(arg, &held)) {
                return bad_value("hold-reply", "N:MS, N a request number from 1, MS 0..600000");
            }
            // A second entry for the same request number is accepted but has no effect, because
            // FaultKnobs::ReplyDelayMs stops at the first match.
            o->held_replies.push_back(held);
            break;
        }
        case kOptGarbleReply: {
            AddressRange range;
            if (!ParseAddressRange(arg, &range))
                return bad_value("garble-reply", "FIRST-LAST, 0..65535");
            o->garbled_replies.push_back(range);
            break;
        }
        case kOptSplitReply: {
            HeldReply split;
            if (!ParseHeldReply(arg, &split))
                return bad_value("split-reply", "N:MS, N a request number from 1, MS 0..600000");
            o->split_replies.push_back(split);
            break;
        }
        case kOptTimeScale: {
            char *end = nullptr;
            errno = 0;
            double f = std::strtod(arg, &end);
            // end == arg catches text with no number in it, including an empty value. strtod also
            // accepts "inf" and "nan"; isfinite is needed for the latter above all, because a NaN
            // compares false with both bounds and would pass them. Zero is refused, as it would
            // stop the program's clock.
            if (errno != 0 || end == arg || *end != '\0' || !std::isfinite(f) || f <= 0.0 ||
                f > 1e6) {
                return bad_value("time-scale", "a number > 0, at most 1e6");
            }
            o->time_scale = f;
            break;
        }
        case kOptLimitPos:
            // Only the 32-bit range is checked here. How the two limits compare is tested after
            // the loop, when both have their final values.
            if (!ParseInt(arg, kI32Min, kI32Max, &v))
                return bad_value("limit-pos", "a 32-bit position");
            o->limit_pos = v;
            break;
        case kOptLimitNeg:
            if (!ParseInt(arg, kI32Min, kI32Max, &v))
                return bad_value("limit-neg", "a 32-bit position");
            o->limit_neg = v;
            break;
        case kOptHomePos:
            if (!ParseInt(arg, kI32Min, kI32Max, &v))
                return bad_value("home-pos", "a 32-bit position");
            o->home_pos = v;
            break;
        case kOptSet: {
            Preset preset;
            std::string why;
            // ParsePreset explains what is wrong in why, which takes the place of the fixed hint
            // the other options give.
            if (!ParsePreset(arg, &preset, &why))
                return bad_value("set", why.c_str());
            o->presets.push_back(std::move(preset));
            break;
        }
        case kOptHttp:
            if (!ParseHttp(arg, &o->http_address, &o->http_port))
                return bad_value("http", "[ADDR:]PORT, ADDR an IPv4 address, PORT 0..65535");
            break;
        case kOptHomeWidth:
            if (!ParseInt(arg, 0, kI32Max, &v))
                return bad_value("home-width", "0 or more");
            o->home_width = v;
            break;
        // A value can only be missing when the option is the last argument. getopt_long has
        // already moved past it, so argv[optind - 1] is the option itself.
        case ':':
            *error = std::string("option ") + argv[optind - 1] + " needs a value";
            return ParseOutcome::kError;
        // getopt_long returns '?' for an unknown option, for an abbreviation that fits several
        // long options, and for a value given to an option that takes none. The bounds on optind
        // keep the index within argv.
        default:
            *error = std::string("unknown option ") +
                     (optind > 0 && optind <= argc ? argv[optind - 1] : "?");
            return ParseOutcome::kError;
        }
    }
    // getopt_long moves arguments that are not options behind the options, so any that exist start
    // at optind now. Only the first is named.
    if (optind < argc) {
        *error = std::string("unexpected argument '") + argv[optind] + "'";
        return ParseOutcome::kError;
    }
    // Has to come before the next step, which puts the --unit value into an empty list: after that
    // the list is never empty, and every TCP run would be refused here.
    if (!o->rtu && !o->units.empty()) {
        *error = "--units is for an RTU line (--rtu)";
        return ParseOutcome::kError;
    }
    // From here on units holds at least one id, whichever option was used. With --units given, the
    // value of --unit is not added.
    if (o->units.empty())
        o->units.push_back(o->unit);
    // Tested even when only one limit was given, since the other keeps its default: --limit-pos
    // -200000 alone fails against the default negative limit of -100000. Equal limits are refused
    // too, as they would leave no room to move.
    if (o->limit_neg >= o->limit_pos) {
        *error = "--limit-neg must be below --limit-pos";
        return ParseOutcome::kError;
    }
    return ParseOutcome::kRun;
}

} // namespace tqsim
