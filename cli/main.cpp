// tqctl: reads, writes and watches a controller's elements and drives its
// axes by their own names, over Modbus TCP or RTU, through TQ_PlcLink.
#include <CLI/CLI.hpp>

#include <string>

#include <TQ_PlcLink.h>

#include "commands.h"
#include "output.h"

namespace
{

const char *const kDescription =
    "tqctl: read, write and watch the elements of a programmable controller and drive its\n"
    "axes, over Modbus TCP or RTU. Connection options and --json go before the command.";

const char *const kFooter =
    R"(Elements are named by area and decimal number as the library counts them
(offsets within the area), case-insensitive: X Y M S F B L are bits, D R VD RD
words. T and C are the timer and counter VALUES (words; C0..C199 16-bit,
C200..C255 32-bit, low word first); TS and CS are the timer and counter
CONTACTS (bits). C16 is counter 16. `tqctl areas` shows the whole map.

A run longer than one request carries (2000 bits read, 1968 written; 125
registers read, 123 written) is split into several requests in element order;
such a run is not atomic.

Exit codes: 0 success, 1 the library or the controller failed (its text and
code on stderr), 2 a usage error (nothing sent).

Examples:
  tqctl --tcp 127.0.0.1:1502 get D100 4
  tqctl --tcp 127.0.0.1:1502 get --signed D100 1
  tqctl --tcp 127.0.0.1:1502 get C200 2
  tqctl --tcp 127.0.0.1:1502 --json get X0 16
  tqctl --tcp 127.0.0.1:1502 set D100 1 -2 0x7FFF
  tqctl --tcp 127.0.0.1:1502 set Y0 1 0 1
  tqctl --rtu /dev/ttyUSB0 --baud 9600 --parity even get M8000 8
  tqctl --tcp 127.0.0.1:1502 watch X0 16 --interval 200
  tqctl --tcp 127.0.0.1:1502 axis count
  tqctl --tcp 127.0.0.1:1502 axis 0 enable on
  tqctl --tcp 127.0.0.1:1502 axis 0 move-abs 20000 --speed 5000 --acc 200 --dec 200 --wait
  tqctl areas)";

void AddConnectionOptions(CLI::App &app, tqctl::CommonOptions &common)
{
    auto &c = common.connection;
    auto *tcp = app.add_option("--tcp", c.tcp,
                               "Modbus TCP: IPv4 address of the controller, port 502 "
                               "when left out")
                    ->type_name("HOST[:PORT]")
                    ->group("Connection");
    auto *rtu = app.add_option("--rtu", c.rtu, "Modbus RTU on this serial device")
                    ->type_name("DEVICE")
                    ->group("Connection");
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
    app.add_option("--unit", c.unit, "Modbus unit id")
        ->check(CLI::Range(1, 255))
        ->capture_default_str()
        ->group("Connection");
    app.add_flag("--json", common.json, "print one JSON document per command (watch: per change)");
}

void AddReadOptions(CLI::App &command, tqctl::ReadOptions &read)
{
    command.add_option("element", read.element, "first element, e.g. D100, X0, C200")->required();
    command.add_option("count", read.count, "number of elements (of 32-bit values with --int32)")
        ->check(CLI::Range(1u, 65535u))
        ->capture_default_str();
    auto *is_signed = command.add_flag("--signed", read.format.is_signed, "words as signed values");
    auto *hex = command.add_flag("--hex", read.format.hex, "words in hexadecimal");
    is_signed->excludes(hex);
    command.add_flag("--int32", read.format.int32,
                     "two word elements as one 32-bit value, low word first");
}

void AddAxisParameters(CLI::App &command, tqctl::AxisOptions &axis, bool speed, bool ramps,
                       bool waits)
{
    if (speed)
        command.add_option("--speed", axis.speed, "speed, units/s")->required();
    if (ramps) {
        command.add_option("--acc", axis.acc, "acceleration time, ms")->capture_default_str();
        command.add_option("--dec", axis.dec, "deceleration time, ms")->capture_default_str();
    }
    if (waits) {
        command.add_flag("--wait", axis.wait,
                         "poll until the axis is no longer busy; exit 0 only when it ends done");
        command.add_option("--interval", axis.interval_ms, "polling period for --wait, ms")
            ->check(CLI::Range(1, 60000))
            ->capture_default_str();
    }
}

void AddAxisCommands(CLI::App &app, tqctl::AxisOptions &axis)
{
    auto *command = app.add_subcommand("move-abs", "absolute move to POSITION");
    command->add_option("position", axis.position, "target position")->required();
    AddAxisParameters(*command, axis, true, true, true);
    command = app.add_subcommand("move-inc", "relative move by DISTANCE");
    command->add_option("distance", axis.position, "distance, signed")->required();
    AddAxisParameters(*command, axis, true, true, true);
    command = app.add_subcommand("move-vel", "velocity move; the sign of --speed is the direction");
    AddAxisParameters(*command, axis, true, true, true);
    command = app.add_subcommand("home", "homing");
    command->add_option("--mode", axis.mode, "homing mode (1, 2, 7, 11, 135)")->required();
    command->add_option("--creep", axis.creep, "creep speed, units/s")->required();
    command->add_option("--offset", axis.offset, "position at the reference point")
        ->capture_default_str();
    AddAxisParameters(*command, axis, true, true, true);
    command = app.add_subcommand("jog", "jog in direction + or - until stop");
    command->add_option("direction", axis.setting, "+ or -")
        ->required()
        ->check(CLI::IsMember({"+", "-"}));
    AddAxisParameters(*command, axis, true, true, true);
    command = app.add_subcommand("stop", "stop whatever command runs");
    AddAxisParameters(*command, axis, false, false, true);
    command = app.add_subcommand("preset", "set the current position to POSITION");
    command->add_option("position", axis.position, "new current position")->required();
    command = app.add_subcommand("reverse", "direction reverse on or off");
    command->add_option("setting", axis.setting, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    command = app.add_subcommand("enable", "enable the axis (on) or switch it off");
    command->add_option("setting", axis.setting, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{kDescription, "tqctl"};
    app.require_subcommand(1);
    app.set_version_flag("--version", [] {
        const uint32_t version = VER_GetVersion();
        return "tqctl, TQ_PlcLink " + std::to_string(version >> 16) + "." +
               std::to_string(version & 0xFFFFu);
    });
    tqctl::CommonOptions common;
    AddConnectionOptions(app, common);

    tqctl::ReadOptions read;
    auto *get = app.add_subcommand("get", "read COUNT elements from ELEMENT");
    AddReadOptions(*get, read);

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
        "watch",
        "repeat a read: in place on a terminal, one line per change otherwise; Ctrl-C ends");
    AddReadOptions(*watcher, watch.read);
    watcher->add_option("--interval", watch.interval_ms, "period, ms")
        ->check(CLI::Range(1, 3600000))
        ->capture_default_str();

    tqctl::AxisOptions axis;
    std::string axis_number;
    auto *axes = app.add_subcommand(
        "axis", "AXIS alone prints the axis's record; `axis count` the controller's axis count");
    axes->add_option("axis", axis_number, "axis number, or `count`");
    axes->require_subcommand(0, 1);
    AddAxisCommands(*axes, axis);

    auto *areas = app.add_subcommand("areas", "the address map: area, elements, Modbus function, "
                                              "first address");

    // Set last, so that the subcommands' own help stays short.
    app.footer(kFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? tqctl::kExitOk : tqctl::kExitUsage;
    }

    if (get->parsed())
        return tqctl::RunGet(common, read);
    if (set->parsed())
        return tqctl::RunSet(common, write);
    if (watcher->parsed())
        return tqctl::RunWatch(common, watch);
    if (areas->parsed())
        return tqctl::RunAreas(common);
    if (axes->parsed()) {
        for (CLI::App *command : axes->get_subcommands())
            axis.command = command->get_name();
        if (axis_number == "count" && axis.command.empty()) {
            axis.count = true;
        } else {
            size_t end = 0;
            try {
                axis.axis = std::stoi(axis_number, &end);
            } catch (const std::exception &) {
                end = 0;
            }
            if (axis_number.empty() || end != axis_number.size())
                return tqctl::ReportUsage("axis: give an axis number (0, 1, ...) or `count`");
        }
    }
    return tqctl::RunAxis(common, axis);
}
