/*
 * Builds the closing text of --help from two kinds of material: sentences filled in from the area
 * table and the library's constants, and two fixed blocks laid out by hand. HelpFooter puts them
 * in order and sends only the sentences through Wrapped, which would destroy the line breaks of
 * the fixed blocks. Area names, counter widths and request limits thus follow their source, while
 * numbers inside the fixed blocks have to be kept in step by hand.
 */
#include "help_footer.h"

#include <algorithm>
#include <sstream>

#include "TQ_PlcLink.h"
#include "areas.h"

namespace tqctl
{
namespace
{

constexpr size_t kColumns = 79;

// The words of text on lines of at most kColumns characters.
std::string Wrapped(const std::string &text)
{
    // Reading with >> drops all white space, line breaks included, so the text comes out as one
    // paragraph.
    std::istringstream words(text);
    std::string word, line, lines;
    while (words >> word) {
        // The 1 is the space before the word: a line of 74 takes a word of 4 (79 in all), a line
        // of 75 does not. A word longer than the limit is not cut but gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > kColumns) {
            lines += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line has no line break of its own; the caller adds what follows it.
    return lines + line;
}

// "X Y M" for the areas of one kind.
std::string Prefixes(bool bits)
{
    std::string text;
    for (const Area &area : AllAreas()) {
        // The first segment speaks for the whole area, so an area must not mix bits and words.
        if ((area.segments.front().kind == ElementKind::kBit) != bits)
            continue;
        text += (text.empty() ? "" : " ") + std::string(area.prefix);
    }
    return text;
}

// The counter values, the one area of 16-bit and 32-bit elements.
const Area &CounterValues()
{
    // The table must hold an area "C", since the iterator found is used without a test. The prefix
    // is made a std::string to compare the characters and not two pointers.
    const std::vector<Area> &areas = AllAreas();
    return *std::find_if(areas.begin(), areas.end(),
                         [](const Area &a) { return std::string(a.prefix) == "C"; });
}

// "C0..C199 16-bit, C200..C255 32-bit"
std::string CounterWidths()
{
    const Area &area = CounterValues();
    std::string text;
    for (const Segment &s : area.segments)
        text += (text.empty() ? "" : ", ") + ElementName(area, s.first) + ".." +
                ElementName(area, s.last) +
                (s.registers_per_element() == 2 ? " 32-bit" : " 16-bit");
    return text;
}

// "C200": the first 32-bit counter.
std::string FirstDoubleWord()
{
    // Relies on the segments standing in ascending order, so that the first 32-bit one found holds
    // the lowest such counter.
    const Area &area = CounterValues();
    for (const Segment &s : area.segments)
        if (s.kind == ElementKind::kDoubleWord)
            return ElementName(area, s.first);
    return "";
}

// Printed as it stands, so new lines must be broken by hand. The exit codes and the sample error
// are typed out here and do not follow the constants they describe.
const char *const kMeaning =
    R"(--wait counts only what its own request does: the command must start (busy
set, or the done flag cleared) and then end done. A request the controller
takes back without starting it is "refused by the controller". Ctrl-C while
waiting stops the axis and exits 130.

watch keeps polling through failures (each is shown, what to check once for
each new kind on stderr, and the next poll tries again) and ends with a
summary on stderr; it exits 1 when a poll failed.

Exit codes: 0 success, 1 the library or the controller failed or a command
did not end done, 2 a usage error (nothing sent), 130 interrupted while
waiting (the axis was told to stop).

A failure names the call, the elements and the link it concerns, the
library's code and the reason on stderr, then what to check on a line of its
own:
  tqctl: TQ_ReadWord_D D100..D107 at 127.0.0.1:1502: RC_ERR_COMM_IO (1006):
  Illegal data address (exception 2)
  tqctl: hint: the controller has no such element: check the element numbers
)";

// Not wrapped either: the long move-abs command stays on one line and can be copied whole.
const char *const kExamples = R"(Examples:
  tqctl --tcp 127.0.0.1:1502 get D100 4
  tqctl --tcp 127.0.0.1:1502 get --signed D100 1
  tqctl --tcp 127.0.0.1:1502 get C200 2
  tqctl --tcp 127.0.0.1:1502 --json get X0 16
  tqctl --tcp 127.0.0.1:1502 set D100 1 -2 0x7FFF
  tqctl --tcp 127.0.0.1:1502 set Y0 1 0 1
  tqctl --rtu /dev/ttyUSB0 --baud 9600 --parity even get M8000 8
  tqctl --tcp 127.0.0.1:1502 watch X0 16 --interval 200
  tqctl --tcp 127.0.0.1:1502 watch --csv D100 4 --interval 1000 > log.csv
  tqctl --tcp 127.0.0.1:1502 watch axis 0
  tqctl --tcp 127.0.0.1:1502 axis count
  tqctl --tcp 127.0.0.1:1502 axis 0 enable on
  tqctl --tcp 127.0.0.1:1502 axis 0 move-abs 20000 --speed 5000 --acc 200 --dec 200 --wait
  tqctl areas)";

} // namespace

std::string HelpFooter()
{
    const std::string names =
        "Elements are named by area and decimal number as the library counts them (offsets "
        "within the area), case-insensitive: " +
        Prefixes(true) + " are bits, " + Prefixes(false) +
        " words. T and C are the timer and counter VALUES (" + CounterWidths() +
        ", low word first); TS and CS are the timer and counter CONTACTS. C16 is counter 16. "
        "`tqctl areas` shows the whole map.";
    const std::string runs =
        "A run longer than one request carries (" + std::to_string(TQ_MAX_READ_BITS) +
        " bits read, " + std::to_string(TQ_MAX_WRITE_BITS) + " written; " +
        std::to_string(TQ_MAX_READ_WORDS) + " registers read, " +
        std::to_string(TQ_MAX_WRITE_WORDS) +
        " written) is split into several requests in element order; such a run is not atomic.";
    const std::string values = "32-bit values (" + FirstDoubleWord() +
                               ".., --int32) are signed unless --unsigned; 16-bit words are "
                               "unsigned unless --signed.";
    // The two TQ_ENV names are joined to the text by the compiler, so they must be macros that
    // expand to string literals.
    const std::string diagnostics =
        "With --json also as a document on stdout (error, code, name, reason, errno, hint). -v "
        "shows every request and its outcome (the library's transaction log, " TQ_ENV_LOG
        "=stderr); --timeout sets how long to wait for an answer (" TQ_ENV_TIMEOUT_MS ").";
    // kMeaning ends with a line break, so the diagnostics follow directly as the next lines of its
    // last paragraph.
    return Wrapped(names) + "\n\n" + Wrapped(runs) + "\n\n" + Wrapped(values) + "\n\n" + kMeaning +
           Wrapped(diagnostics) + "\n\n" + kExamples;
}

} // namespace tqctl
