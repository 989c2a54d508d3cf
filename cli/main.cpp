// tqctl: reads, writes and watches a controller's elements and drives its
// axes by their own names, over Modbus TCP or RTU, through TQ_PlcLink.
#include <cctype>
#include <CLI/CLI.hpp>

#include <string>

#include <TQ_PlcLink.h>

#include "axis_commands.h"
#include "commands.h"
#include "failure.h"
#include "help_footer.h"
#include "output.h"

namespace
{

const char *const kDescription =
    "tqctl: read, write and watch the elements of a programmable controller and drive its\n"
    "axes, over Modbus TCP or RTU. Connection options and --json go before or after the command.";

// The parser keeps references to the fields given here and fills them during parse, so common must
// stay alive and in place until then. The defaults shown in the help are the values the fields
// hold at this moment.
void AddConnectionOptions(CLI::App &app, tqctl::CommonOptions &common)
{
    auto &c = common.connection;
    auto *tcp = app.add_option("--tcp", c.tcp,
                               "Modbus TCP: the controller's IPv4 address or host name "
                               "(resolved to IPv4), port 502 when left out")
                    ->type_name("HOST[:PORT]")
                    ->group("Connection");
    auto *rtu = app.add_option("--rtu", c.rtu, "Modbus RTU on this serial device")
                    ->type_name("DEVICE")
                    ->group("Connection");
    // Giving both is a parser error, which lets main tell the link type from one of the two fields
    // alone.
    tcp->excludes(rtu);
    app.add_option("--baud", c.baud, "RTU baud rate")
        ->check(CLI::PositiveNumber)
        ->capture_default_str()
        ->group("Connection");
    app.add_option("--parity", c.parity, "RTU parity")
        ->check(CLI::IsMember({"none", "odd", "even"}))
        ->capture_default_str()
        ->group("Connection");
    app.add_option("--data-bits", c.data_bits, "RTU data bits")
        ->check(CLI::IsMember({7, 8}))
        ->capture_default_str()
        ->group("Connection");
    app.add_option("--stop-bits", c.stop_bits, "RTU stop bits")
        ->check(CLI::IsMember({1, 2}))
        ->capture_default_str()
        ->group("Connection");
    // Unit 0 is refused by the parser, before anything is sent.
    app.add_option("--unit", c.unit, "Modbus unit id")
        ->check(CLI::Range(1, 255))
        ->capture_default_str()
        ->group("Connection");
    app.add_flag("--json", common.json,
                 "print one JSON document per command (watch: per change), an error too");
    app.add_flag("-v,--verbose", common.verbose,
                 "print the library's transaction log on stderr: every request, its outcome "
                 "and time");
    // No default is captured, so the figure in the help text is typed by hand. main hands the
    // field to SetLibraryDiagnostics.
    app.add_option("--timeout", common.timeout_ms,
                   "how long to wait for an answer, ms (the library's default: 500)")
        ->check(CLI::Range(tqctl::kMinTimeoutMs, tqctl::kMaxTimeoutMs))
        ->type_name("MS");
}

// Shared by get and watch. The element option is returned so that the caller can decide whether it
// is required: get needs one, watch does not, because `watch axis N` names none.
CLI::Option *AddReadOptions(CLI::App &command, tqctl::ReadOptions &read)
{
    auto *element =
        command.add_option("element", read.element, "first element, e.g. D100, X0, C200");
    // A count of 0 never gets past the parser.
    command.add_option("count", read.count, "number of elements (of 32-bit values with --int32)")
        ->check(CLI::Range(1u, 65535u))
        ->capture_default_str();
    auto *is_signed = command.add_flag("--signed", read.format.is_signed,
                                       "16-bit words as signed values (32-bit values are signed)");
    auto *is_unsigned = command.add_flag("--unsigned", read.format.is_unsigned,
                                         "32-bit values (C200.., --int32) as unsigned");
    auto *hex = command.add_flag("--hex", read.format.hex, "words in hexadecimal");
    // The two lines together make --signed, --unsigned and --hex exclude one another pairwise.
    // --int32 stays free to go with one of them.
    is_signed->excludes(hex)->excludes(is_unsigned);
    is_unsigned->excludes(hex);
    command.add_flag("--int32", read.format.int32,
                     "two word elements as one 32-bit value, low word first (signed)");
    return element;
}

// The three switches add only what a command takes, so an option it has no use for is refused or
// left to the command above it. The subcommands all write to the same AxisOptions, which works
// because only one of them can be given per run.
void AddAxisParameters(CLI::App &command, tqctl::AxisOptions &axis, bool speed, bool ramps,
                       bool waits)
{
    // Speed has no sensible default and must be given; the ramp times below fall back on the
    // values in AxisOptions.
    if (speed)
        command.add_option("--speed", axis.speed, "speed, units/s")->required();
    if (ramps) {
        command.add_option("--acc", axis.acc, "acceleration time, ms")->capture_default_str();
        command.add_option("--dec", axis.dec, "deceleration time, ms")->capture_default_str();
    }
    if (waits) {
        // This --interval sets axis.interval_ms, the period for --wait. The one on `axis` itself
        // sets watch.interval_ms; a subcommand's own option is matched before the one above it.
        command.add_flag("--wait", axis.wait,
                         "poll until the axis is no longer busy; exit 0 only when it ends done");
        command.add_option("--interval", axis.interval_ms, "polling period for --wait, ms")
            ->check(CLI::Range(1, 60000))
            ->capture_default_str();
    }
}

// One axis subcommand, with the parameters its entry in the table takes.
CLI::App *AddAxisCommand(CLI::App &app, tqctl::AxisOptions &axis, const char *name,
                         const char *help)
{
    // Each name passed in must have an entry in the table, as the result is used without a test.
    const tqctl::AxisCommand *entry = tqctl::FindAxisCommand(name);
    auto *command = app.add_subcommand(name, help);
    AddAxisParameters(*command, axis, entry->speed != tqctl::SpeedRule::kNone, entry->ramps,
                      entry->wait != tqctl::AxisWaitKind::kNone);
    return command;
}

// Commands share fields: position serves as target, distance or new position, and setting as
// on/off or as the jog direction. What a value means therefore depends on the command name, which
// main stores in axis.command after parsing.
void AddAxisCommands(CLI::App &app, tqctl::AxisOptions &axis)
{
    AddAxisCommand(app, axis, "move-abs", "absolute move to POSITION")
        ->add_option("position", axis.position, "target position")
        ->required();
    AddAxisCommand(app, axis, "move-inc", "relative move by DISTANCE")
        ->add_option("distance", axis.position, "distance, signed")
        ->required();
    // No positional here, so a bare number after move-vel is left over and FailureMessage answers
    // with the options to use.
    AddAxisCommand(app, axis, "move-vel", "velocity move; the sign of --speed is the direction");
    auto *home = AddAxisCommand(app, axis, "home", "homing");
    home->add_option("--mode", axis.mode, "homing mode (1, 2, 7, 11, 135)")->required();
    home->add_option("--creep", axis.creep, "creep speed, units/s")->required();
    home->add_option("--offset", axis.offset, "position at the reference point")
        ->capture_default_str();
    AddAxisCommand(app, axis, "jog", "jog in direction + or - until stop")
        ->add_option("direction", axis.setting, "+ or -")
        ->required()
        ->check(CLI::IsMember({"+", "-"}));
    AddAxisCommand(app, axis, "stop", "stop whatever command runs");
    AddAxisCommand(app, axis, "preset", "set the current position to POSITION")
        ->add_option("position", axis.position, "new current position")
        ->required();
    AddAxisCommand(app, axis, "reverse", "direction reverse on or off")
        ->add_option("setting", axis.setting, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    AddAxisCommand(app, axis, "enable", "enable the axis (on) or switch it off")
        ->add_option("setting", axis.setting, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
}

// The usage line of an axis subcommand names the axis number before it.
class Formatter : public CLI::Formatter
{
public:
    // The parser passes the command path in name: "tqctl axis move-abs" becomes "tqctl axis AXIS
    // move-abs". `watch axis` keeps its usage line, since its parent is watch.
    std::string make_usage(const CLI::App *app, std::string name) const override
    {
        const CLI::App *parent = app->get_parent();
        if (parent && parent->get_name() == "axis" && app->get_name() != "axis") {
            const std::string plain = " axis " + app->get_name();
            // Searched from the end, so that an earlier match in the program's own path is left
            // alone.
            const size_t at = name.rfind(plain);
            if (at != std::string::npos)
                name.replace(at, plain.size(), " axis AXIS " + app->get_name());
        }
        return CLI::Formatter::make_usage(app, name);
    }
};

// The innermost subcommand the command line named; app itself when none.
const CLI::App *LastParsed(const CLI::App *app)
{
    // get_subcommands() without a filter gives the subcommands found on the command line. For
    // `axis 0 stop` the recursion goes from app to axis to stop.
    for (const CLI::App *sub : app->get_subcommands())
        if (sub->parsed())
            return LastParsed(sub);
    return app;
}

// A number where the command takes none: the options that take its values
// ("--speed, --acc, --dec"), or "" for a command without such options.
std::string ValueOptions(const CLI::App *command)
{
    std::string names;
    for (const CLI::Option *option : command->get_options()) {
        // Skips flags, which take no value, options with only a short name, and positionals. For
        // move-abs this leaves "--speed, --acc, --dec, --interval"; connection options belong to
        // app and are not listed.
        if (option->get_items_expected_max() == 0 || option->get_lnames().empty() ||
            option->get_positional())
            continue;
        names += (names.empty() ? "--" : ", --") + option->get_lnames().front();
    }
    return names;
}

// Parser errors start with "tqctl: " like every other error; an unknown
// command is named as one, and a number where a command takes none names
// the options that take it.
std::string FailureMessage(const CLI::App *app, const CLI::Error &e)
{
    std::string text = e.what();
    // The leftover words are looked at whatever the error was. In `axis 0 move-vel 500` the
    // missing --speed is an error too, but the stray 500 explains more. A leftover that starts
    // with "-" is an unknown option, for which the parser's own text is kept.
    const std::vector<std::string> extras = app->remaining();
    if (!extras.empty() && !extras.front().empty() && extras.front()[0] != '-') {
        const std::string &extra = extras.front();
        text = "'" + extra + "' is not a command here";
        const CLI::App *command = LastParsed(app);
        const std::string options = command == app ? "" : ValueOptions(command);
        // The cast matters: isdigit is undefined for a negative char, which a non-ASCII letter can
        // be. With command == app the options are empty, so a stray number before a command counts
        // as an unknown command.
        if (std::isdigit(static_cast<unsigned char>(extra[0])) && !options.empty())
            text = "'" + extra + "': " + command->get_name() +
                   " takes its values as options: " + options;
    }
    return "tqctl: " + text + "\nRun with --help for more information.\n";
}

std::string VersionText()
{
    // The major number sits in the upper 16 bits and the minor in the lower 16: 0x00010002 reads
    // "1.2".
    const uint32_t library = VER_GetVersion();
    return std::string("tqctl ") + TQCTL_VERSION + " (library TQ_PlcLink " +
           std::to_string(library >> 16) + "." + std::to_string(library & 0xFFFFu) + ")";
}

// "N" as an axis number; false for anything else.
bool ParseAxisNumber(const std::string &text, int *axis)
{
    // stoi stops at the first character it cannot use: "1x" gives 1 with end at 1, short of the
    // size 2, and is refused. Text without a number and a number too large for int both throw.
    size_t end = 0;
    try {
        *axis = std::stoi(text, &end);
    } catch (const std::exception &) {
        return false;
    }
    return !text.empty() && end == text.size();
}

} // namespace

// Runs in four stages: declare the options, parse, set the failure context, then hand over to the
// one command given. The option structs live on this stack frame because the parser writes into
// them. Checks that the parser cannot express come after the context is set, so their errors go
// through ReportUsage and obey --json.
int main(int argc, char **argv)
{
    CLI::App app{kDescription, "tqctl"};
    // Exactly one command: none or two are parser errors.
    app.require_subcommand(1);
    // Options a subcommand does not know go to the one above it: the
    // connection options and --json may follow the command.
    app.fallthrough();
    // Subcommands copy the formatter and the fallthrough setting when they are created, so both
    // must be set before the first add_subcommand.
    app.formatter(std::make_shared<Formatter>());
    app.failure_message(FailureMessage);
    app.set_version_flag("--version", VersionText());
    tqctl::CommonOptions common;
    AddConnectionOptions(app, common);

    tqctl::ReadOptions read;
    auto *get = app.add_subcommand("get", "read COUNT elements from ELEMENT");
    AddReadOptions(*get, read)->required();

    tqctl::WriteOptions write;
    auto *set = app.add_subcommand("set", "write the values to consecutive elements from ELEMENT");
    set->add_option("element", write.element, "first element, e.g. D100, Y0")->required();
    set->add_option("values", write.values,
                    "bits 0/1 (true/false); words -32768..65535 or 0x0..0xFFFF")
        ->required();
    set->add_flag("--int32", write.int32,
                  "each value is 32-bit, written to two word elements low word first");

    tqctl::WatchOptions watch;
    auto *watcher = app.add_subcommand(
        "watch", "repeat a read: in place on a terminal, one line per change otherwise, through "
                 "failed polls; Ctrl-C ends with a summary");
    // The element is left optional here and checked after parsing, once it is known whether the
    // axis form was used.
    AddReadOptions(*watcher, watch.read);
    watcher->add_option("--interval", watch.interval_ms, "pause between polls, ms")
        ->check(CLI::Range(1, 3600000))
        ->capture_default_str();
    // Two counts meet in this command: the positional one is the number of elements, --count the
    // number of polls.
    watcher->add_option("--count", watch.polls, "end after N polls")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    // The lookup of --json throws if the option does not exist yet, so AddConnectionOptions has to
    // run first.
    watcher
        ->add_flag("--csv", watch.csv,
                   "one CSV row per poll: ISO 8601 UTC time, one column per element, error")
        ->excludes(app.get_option("--json"));
    // Taken as text and converted after parsing, so that a bad number is reported by ReportUsage
    // and not by the parser.
    std::string watched_axis;
    auto *watch_axis = watcher->add_subcommand("axis", "watch the record of axis AXIS");
    watch_axis->add_option("axis", watched_axis, "axis number")->required();

    tqctl::AxisOptions axis;
    std::string axis_number;
    auto *axes = app.add_subcommand(
        "axis", "AXIS alone prints the axis's record; `axis count` the controller's axis count");
    // Not marked required: when it is missing the text stays empty, and ParseAxisNumber refuses
    // that below.
    axes->add_option("axis", axis_number, "axis number, or `count`");
    axes->add_flag("--watch", axis.watch, "AXIS alone: show the record live (as `watch axis`)");
    // Goes into the watch options, because `axis N --watch` is carried out by RunWatch.
    axes->add_option("--interval", watch.interval_ms, "with --watch: pause between polls, ms")
        ->check(CLI::Range(1, 3600000));
    // None for `axis 0` and `axis count`, otherwise one; more than one would overwrite the shared
    // AxisOptions.
    axes->require_subcommand(0, 1);
    AddAxisCommands(*axes, axis);

    auto *areas = app.add_subcommand("areas", "the address map: area, elements, Modbus function, "
                                              "first address");

    // Set last, so that the subcommands' own help stays short.
    app.footer(tqctl::HelpFooter());

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version arrive here as exceptions too. exit prints their text and returns
        // 0; the parser's various error codes are all reduced to kExitUsage.
        const int code = app.exit(e);
        return code == 0 ? tqctl::kExitOk : tqctl::kExitUsage;
    }

    tqctl::FailureContext failures;
    failures.link = tqctl::LinkName(common.connection);
    // Picks the serial or the TCP wording of the hints.
    failures.rtu = common.connection.tcp.empty();
    // The value returned is the one FailureReason prints in "no answer in N ms".
    failures.timeout_ms = tqctl::SetLibraryDiagnostics(common.verbose, common.timeout_ms);
    failures.json = common.json;
    tqctl::SetFailureContext(failures);

    if (get->parsed())
        return tqctl::RunGet(common, read);
    if (set->parsed())
        return tqctl::RunSet(common, write);
    if (watcher->parsed()) {
        // The axis form is tested first, since it comes without an element.
        if (watch_axis->parsed()) {
            int number = 0;
            if (!ParseAxisNumber(watched_axis, &number))
                return tqctl::ReportUsage("watch axis: give an axis number (0, 1, ...)");
            watch.axis = number;
        } else if (watch.read.element.empty()) {
            return tqctl::ReportUsage("watch: give an ELEMENT (and COUNT), or `axis AXIS`");
        }
        return tqctl::RunWatch(common, watch);
    }
    if (areas->parsed())
        return tqctl::RunAreas(common);
    // Runs at most once, and leaves the command empty when the axis number stands alone.
    for (CLI::App *command : axes->get_subcommands())
        axis.command = command->get_name();
    // `count` is a request only when no command follows. In `axis count stop` it is tried as a
    // number instead, fails, and ends as a usage error.
    if (axis_number == "count" && axis.command.empty()) {
        axis.count = true;
    } else if (!ParseAxisNumber(axis_number, &axis.axis)) {
        return tqctl::ReportUsage("axis: give an axis number (0, 1, ...) or `count`");
    }
    // Same path as `watch axis N`: only the axis number moves over, as --interval has already been
    // stored in watch.
    if (axis.watch) {
        if (axis.count || !axis.command.empty())
            return tqctl::ReportUsage("axis: --watch is for AXIS alone");
        watch.axis = axis.axis;
        return tqctl::RunWatch(common, watch);
    }
    return tqctl::RunAxis(common, axis);
}
