/*
 * Turns a YAML file into a Config, or into one message that names the line and column at fault.
 * LoadConfig parses the file and hands the root to Whole, which passes each part down: the broker
 * to Broker, the controller entries to Controllers, with Link, Body, Group and Range below it.
 * They overwrite only the fields the file gives, so the defaults of the structs stand for the
 * rest. The first fault ends the reading: Fail throws a ConfigFault, LoadConfig catches it, and
 * the caller's Config stays as it was.
 */
#include "config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>

#include <yaml-cpp/yaml.h>

#include "TQ_PlcLink.h"

namespace gateway
{
namespace
{

// A fault in the file, at the node it concerns.
struct ConfigFault {
    // Counted from 0, as yaml-cpp gives it; LoadConfig adds 1 for the message.
    YAML::Mark mark;
    std::string message;
};

// Ends the whole load by throwing. Callers rely on it not returning: the line after a check uses
// the value as checked. `node` must exist in the file, because its mark gives the position.
[[noreturn]] void Fail(const YAML::Node &node, const std::string &message)
{
    throw ConfigFault{node.Mark(), message};
}

// A map whose keys must all be among `known`.
void CheckKeys(const YAML::Node &node, const std::string &what,
               std::initializer_list<const char *> known)
{
    if (!node.IsMap())
        Fail(node, what + " must be a map");
    // A misspelt key is a fault rather than ignored; otherwise its setting would silently keep the
    // default.
    for (const auto &entry : node) {
        const std::string key = entry.first.as<std::string>();
        // `key` is a std::string, so this compares the text and not the pointers.
        if (std::none_of(known.begin(), known.end(), [&](const char *k) { return key == k; })) {
            std::string list;
            for (const char *k : known)
                list += std::string(list.empty() ? "" : ", ") + k;
            Fail(entry.first, "unknown key '" + key + "' in " + what + " (known: " + list + ")");
        }
    }
}

std::string Text(const YAML::Node &node, const std::string &what)
{
    // A key with nothing after it is a YAML null, not a scalar, and is refused here. A quoted
    // empty text passes, so callers that need content check for it themselves.
    if (!node.IsScalar())
        Fail(node, what + " must be a single value");
    return node.Scalar();
}

int64_t Integer(const YAML::Node &node, const std::string &what, int64_t low, int64_t high)
{
    const std::string text = Text(node, what);
    size_t used = 0;
    long long value = 0;
    try {
        // `used` tells how much of the text was a number: "15x" gives 2 of 3 characters and "0x10"
        // gives 1 of 4, and both fail below. Text without a number, or a number too large for long
        // long, throws and leaves `used` at 0.
        value = std::stoll(text, &used, 10);
    } catch (...) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high)
        Fail(node, what + " '" + text + "' is not a whole number in " + std::to_string(low) +
                       ".." + std::to_string(high));
    return value;
}

// Reads a duration with its unit and checks it against both limits, given in milliseconds. The
// result is an int, so a caller's high_ms must stay below 2^31; the largest used here is 86400000,
// a day.
int Duration(const YAML::Node &node, const std::string &what, int64_t low_ms, int64_t high_ms)
{
    const std::string text = Text(node, what);
    const int64_t ms = ParseDuration(text);
    // ParseDuration's -1 is told apart from a range fault, so that "500" without a unit gets the
    // message about the format.
    if (ms < 0)
        Fail(node, what + " '" + text + "' is not a duration (a whole number and ms, s, m or h: "
                                         "100ms, 1s)");
    if (ms < low_ms || ms > high_ms)
        Fail(node, what + " '" + text + "' is outside " + std::to_string(low_ms) + " ms.." +
                       std::to_string(high_ms / 1000) + " s");
    return static_cast<int>(ms);
}

std::string ReadPassword(const YAML::Node &node)
{
    const std::string path = Text(node, "broker.password_file");
    std::ifstream file(path);
    if (!file)
        Fail(node, "cannot read the password file '" + path + "'");
    std::string password;
    // The password is the first line alone. A file with CRLF line ends leaves a '\r' at its end,
    // which would otherwise become part of the password.
    std::getline(file, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty())
        Fail(node, "the password file '" + path + "' is empty");
    return password;
}

std::string ReadableFile(const YAML::Node &node, const std::string &what)
{
    const std::string path = Text(node, what);
    // Opened only to find out now, at the key that names it, whether this process can read the
    // file; the content is not looked at.
    if (!std::ifstream(path))
        Fail(node, "cannot read " + what + " '" + path + "'");
    return path;
}

BrokerConfig Broker(const YAML::Node &node)
{
    CheckKeys(node, "broker",
              {"host", "port", "client_id", "username", "password_file", "keepalive", "tls"});
    BrokerConfig b;
    if (node["host"])
        b.host = Text(node["host"], "broker.host");
    if (node["port"])
        b.port = static_cast<int>(Integer(node["port"], "broker.port", 1, 65535));
    if (node["client_id"]) {
        b.client_id = Text(node["client_id"], "broker.client_id");
        // The client id becomes one level of the gateway's own status topic: a '/' would split it
        // into two levels, and + and # are wildcards, which a published topic may not contain.
        if (b.client_id.empty() || b.client_id.find_first_of("/+#") != std::string::npos)
            Fail(node["client_id"], "broker.client_id must be a topic level: not empty, no /, + or #");
    }
    if (node["username"])
        b.username = Text(node["username"], "broker.username");
    if (node["password_file"]) {
        // Relies on the username having been read just above; keep that order.
        if (b.username.empty())
            Fail(node["password_file"], "broker.password_file needs broker.username");
        b.password_file = Text(node["password_file"], "broker.password_file");
        b.password = ReadPassword(node["password_file"]);
    }
    // Kept in whole seconds, the rest cut off: "2m" gives 120000 ms and so 120, "5500ms" gives 5.
    // The lower limit of 5000 ms keeps the result from reaching 0.
    if (node["keepalive"])
        b.keepalive_s = Duration(node["keepalive"], "broker.keepalive", 5000, 3600000) / 1000;
    if (const YAML::Node tls = node["tls"]) {
        CheckKeys(tls, "broker.tls", {"ca_file", "cert_file", "key_file"});
        if (!tls["ca_file"])
            Fail(tls, "broker.tls needs ca_file");
        b.tls.ca_file = ReadableFile(tls["ca_file"], "broker.tls.ca_file");
        // A certificate is of no use without its key, nor the key without it, so the two must be
        // both there or both absent.
        if (tls["cert_file"].IsDefined() != tls["key_file"].IsDefined())
            Fail(tls, "broker.tls needs both cert_file and key_file, or neither");
        if (tls["cert_file"]) {
            b.tls.cert_file = ReadableFile(tls["cert_file"], "broker.tls.cert_file");
            b.tls.key_file = ReadableFile(tls["key_file"], "broker.tls.key_file");
        }
    }
    return b;
}

// "D100:8" or "D100": the run, checked against the controller's map.
ElementRange Range(const YAML::Node &node, const std::string &what)
{
    const std::string text = Text(node, what);
    const size_t colon = text.find(':');
    // Without a colon, substr takes the whole text and the count stays 1. "D100:8" gives the name
    // "D100" and the count 8.
    const std::string name = text.substr(0, colon);
    uint32_t count = 1;
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        // Checked by hand because stoul would also take a sign, leading blanks or trailing text.
        // Five digits at most, so up to 99999, cannot overflow.
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            Fail(node, what + " '" + text + "': the count after ':' must be a whole number");
        count = static_cast<uint32_t>(std::stoul(digits));
    }
    ElementRange range;
    range.text = text;
    std::string error;
    // ParseRun fills the run or gives the reason; that reason goes into the message after the text
    // as the user wrote it.
    if (!tqctl::ParseRun(name, count, &range.run, &error))
        Fail(node, what + " '" + text + "': " + error);
    return range;
}

std::vector<ElementRange> Ranges(const YAML::Node &node, const std::string &what)
{
    // An empty list is a fault. So a unit cannot drop its entry's writable ranges with an empty
    // list; it can only replace them.
    if (!node.IsSequence() || node.size() == 0)
        Fail(node, what + " must be a list of elements (D100:8, X0:32)");
    std::vector<ElementRange> ranges;
    for (const YAML::Node &item : node)
        ranges.push_back(Range(item, what));
    return ranges;
}

// Fills the connection fields of *c from tcp or rtu. The defined-ness of the two keys is compared,
// so giving both is refused just like giving neither.
void Link(const YAML::Node &node, ControllerConfig *c)
{
    if (node["tcp"].IsDefined() == node["rtu"].IsDefined())
        Fail(node, "controller '" + c->name + "' needs either tcp or rtu");
    if (const YAML::Node tcp = node["tcp"]) {
        const std::string text = Text(tcp, "tcp");
        const size_t colon = text.rfind(':');
        c->host = text.substr(0, colon);
        in_addr address;
        // inet_pton takes dotted IPv4 only, so a host name is refused and no name lookup is ever
        // needed. The size check leaves room for the terminating zero.
        if (c->host.size() >= COMM_IP_SIZE || inet_pton(AF_INET, c->host.c_str(), &address) != 1)
            Fail(tcp, "tcp '" + text + "': the host must be an IPv4 address (127.0.0.1:1502)");
        if (colon != std::string::npos) {
            const std::string port = text.substr(colon + 1);
            const bool digits = !port.empty() && port.size() <= 5 &&
                                std::all_of(port.begin(), port.end(), ::isdigit);
            c->port = digits ? std::stoi(port) : 0;
            if (c->port < 1 || c->port > 65535)
                Fail(tcp, "tcp '" + text + "': the port must be 1..65535");
        }
        return;
    }
    const YAML::Node rtu = node["rtu"];
    CheckKeys(rtu, "rtu", {"device", "baud", "parity", "data_bits", "stop_bits"});
    c->rtu = true;
    if (!rtu["device"])
        Fail(rtu, "rtu needs device");
    c->device = Text(rtu["device"], "rtu.device");
    // One character less than COMM_DEVICE_SIZE leaves room for the terminating zero.
    if (c->device.empty() || c->device.size() >= COMM_DEVICE_SIZE)
        Fail(rtu["device"], "rtu.device must be a path of 1.." +
                                std::to_string(COMM_DEVICE_SIZE - 1) + " characters");
    if (rtu["baud"])
        c->baud = static_cast<int>(Integer(rtu["baud"], "rtu.baud", 50, 4000000));
    if (rtu["parity"]) {
        const std::string parity = Text(rtu["parity"], "rtu.parity");
        if (parity == "none")
            c->parity = PARITY_NONE;
        else if (parity == "odd")
            c->parity = PARITY_ODD;
        else if (parity == "even")
            c->parity = PARITY_EVEN;
        else
            Fail(rtu["parity"], "rtu.parity '" + parity + "' is none, odd or even");
    }
    if (rtu["data_bits"])
        c->data_bits = static_cast<int>(Integer(rtu["data_bits"], "rtu.data_bits", 7, 8));
    if (rtu["stop_bits"])
        c->stop_bits = static_cast<int>(Integer(rtu["stop_bits"], "rtu.stop_bits", 1, 2));
}

PollGroup Group(const YAML::Node &node)
{
    CheckKeys(node, "a poll group", {"every", "elements", "deadband"});
    PollGroup g;
    if (!node["every"])
        Fail(node, "a poll group needs every");
    g.every_ms = Duration(node["every"], "every", 10, 3600000);
    if (!node["elements"])
        Fail(node, "a poll group needs elements");
    g.elements = Ranges(node["elements"], "elements");
    // Two signed 32-bit values differ by at most 4294967295, which is 0xFFFFFFFF. With that
    // deadband no change of a word or 32-bit value is published, just the first value, the
    // heartbeats and the values sent again after an outage.
    if (node["deadband"])
        g.deadband = Integer(node["deadband"], "deadband", 0, 0xFFFFFFFFLL);
    return g;
}

// What a controller polls and takes: its poll groups, heartbeat, axes and
// writable ranges, each as `node` gives it (replacing what *c had); `who`
// names the controller or the units in messages.
void Body(const YAML::Node &node, const std::string &who, ControllerConfig *c)
{
    // Runs once on an entry and, for a serial line, once more for each unit on a copy of the
    // entry's settings. A key that is absent leaves what the copy brought along.
    if (const YAML::Node poll = node["poll"]) {
        if (!poll.IsSequence() || poll.size() == 0)
            Fail(poll, who + " needs poll: a list of poll groups");
        // A unit's own poll replaces the entry's groups as a whole; without the clear they would
        // be added to them.
        c->poll.clear();
        for (const YAML::Node &group : poll)
            c->poll.push_back(Group(group));
    }
    if (node["heartbeat"])
        c->heartbeat_ms = Duration(node["heartbeat"], "heartbeat", 100, 86400000);
    if (const YAML::Node axes = node["axes"]) {
        CheckKeys(axes, "axes", {"numbers", "every"});
        // Unlike poll, the list may be empty: a unit can thus switch off the axes it takes from
        // its entry.
        if (!axes["numbers"] || !axes["numbers"].IsSequence())
            Fail(axes, "axes needs numbers: a list of axis numbers");
        c->axes.clear();
        for (const YAML::Node &n : axes["numbers"]) {
            const int axis = static_cast<int>(Integer(n, "axis number", 0, AXIS_MAX_COUNT - 1));
            if (std::find(c->axes.begin(), c->axes.end(), axis) != c->axes.end())
                Fail(n, "axis " + std::to_string(axis) + " is listed twice");
            c->axes.push_back(axis);
        }
        if (axes["every"])
            c->axes_every_ms = Duration(axes["every"], "axes.every", 10, 3600000);
    }
    if (const YAML::Node writable = node["writable"]) {
        c->writable = Ranges(writable, "writable");
        // Ranges adds one element per list item in order, so writable[i] is the node of
        // c->writable[i] and the fault points at the right item.
        for (size_t i = 0; i < c->writable.size(); ++i) {
            const tqctl::Run &run = c->writable[i].run;
            if (!run.segment->writable())
                Fail(writable[i], "writable '" + c->writable[i].text + "': " + run.area->prefix +
                                      " (" + run.area->description +
                                      ") is read only: the controller takes no writes there");
        }
    }
}

std::string Name(const YAML::Node &node)
{
    const std::string name = Text(node, "name");
    // The name becomes a topic level, so '/', '+' and '#' must stay out. A leading '_' is kept for
    // the gateway's own branch, PREFIX/_gateways, which a controller's topics must not meet.
    const bool topic_level =
        !name.empty() && name[0] != '_' &&
        std::all_of(name.begin(), name.end(), [](unsigned char ch) {
            return std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.';
        });
    if (!topic_level)
        Fail(node, "controller name '" + name +
                       "' must be letters, digits, '-', '_' and '.', not starting with '_'");
    return name;
}

// A controller entry: one controller, or the units of one serial line, each
// a controller of its own name that shares the entry's line and time-out and
// takes what it does not set itself (poll, heartbeat, axes, writable) from
// the entry.
std::vector<ControllerConfig> Controllers(const YAML::Node &node)
{
    CheckKeys(node, "a controller",
              {"name", "tcp", "rtu", "unit", "units", "timeout", "poll", "heartbeat", "axes",
               "writable"});
    ControllerConfig c;
    const YAML::Node units = node["units"];
    if (units) {
        if (node["name"] || node["unit"])
            Fail(node["name"] ? node["name"] : node["unit"],
                 "a controller entry with units names each unit: no name or unit of its own");
        if (!node["rtu"])
            Fail(units, "units share a serial line: they need rtu");
        if (!units.IsSequence() || units.size() == 0)
            Fail(units, "units must be a list of units ({unit: 1, name: press1})");
    } else {
        if (!node["name"])
            Fail(node, "a controller needs a name");
        c.name = Name(node["name"]);
    }
    // Must come before `who` is built, which names the units by c.device.
    Link(node, &c);
    if (node["unit"])
        c.unit = static_cast<int>(Integer(node["unit"], "unit", 1, 247));
    if (node["timeout"])
        c.timeout_ms = Duration(node["timeout"], "timeout", TQ_TIMEOUT_MS_MIN, TQ_TIMEOUT_MS_MAX);
    const std::string who = units ? "the units on " + c.device : "controller '" + c.name + "'";
    Body(node, who, &c);
    // For a single controller the entry is all there is, so poll must be here. For units the check
    // waits until each has been laid over the entry.
    if (!units) {
        if (c.poll.empty())
            Fail(node, who + " needs poll: a list of poll groups");
        return {c};
    }
    std::vector<ControllerConfig> line;
    for (const YAML::Node &item : units) {
        CheckKeys(item, "a unit", {"unit", "name", "poll", "heartbeat", "axes", "writable"});
        if (!item["unit"] || !item["name"])
            Fail(item, "a unit needs unit and name");
        // Starts from the entry's line, time-out and shared settings. For example, a unit that
        // sets only heartbeat polls the entry's groups at its own heartbeat.
        ControllerConfig u = c;
        u.name = Name(item["name"]);
        u.unit = static_cast<int>(Integer(item["unit"], "unit", 1, 247));
        // Unit numbers must differ on one line alone; the same number on another line is another
        // controller.
        for (const ControllerConfig &other : line) {
            if (other.unit == u.unit)
                Fail(item["unit"], "unit " + std::to_string(u.unit) + " is listed twice on " +
                                       c.device);
        }
        Body(item, "controller '" + u.name + "'", &u);
        if (u.poll.empty())
            Fail(item, "controller '" + u.name + "' needs poll: a list of poll groups, its own "
                                                 "or its entry's");
        line.push_back(std::move(u));
    }
    return line;
}

Config Whole(const YAML::Node &root)
{
    CheckKeys(root, "the configuration", {"broker", "topic_prefix", "controllers"});
    Config config;
    if (root["broker"])
        config.broker = Broker(root["broker"]);
    if (root["topic_prefix"]) {
        config.topic_prefix = Text(root["topic_prefix"], "topic_prefix");
        const std::string &p = config.topic_prefix;
        if (p.empty() || p.find_first_of("+#") != std::string::npos || p.front() == '/' ||
            p.back() == '/')
            Fail(root["topic_prefix"], "topic_prefix must be topic levels without + or # and "
                                       "without a leading or trailing /");
    }
    const YAML::Node list = root["controllers"];
    // A missing list has no position in the file, so the fault is then put at the root.
    if (!list || !list.IsSequence() || list.size() == 0)
        Fail(list ? list : root, "controllers must be a list of at least one controller");
    std::set<std::string> names;
    std::map<std::string, std::string> devices; // serial device: its first controller
    for (const YAML::Node &node : list) {
        std::vector<ControllerConfig> entry = Controllers(node);
        for (size_t i = 0; i < entry.size(); ++i) {
            // Names must differ across all entries, units included, since a controller's topics
            // are built from its name. Controllers keeps the order of the units, so index i finds
            // the name's node.
            if (!names.insert(entry[i].name).second)
                Fail(node["units"] ? node["units"][i]["name"] : node["name"],
                     "controller name '" + entry[i].name + "' is used twice");
        }
        // Looking at the first is enough: the units of one entry share its device. emplace leaves
        // an existing owner in place, so devices[...] in the message names the earlier controller.
        if (entry.front().rtu && !devices.emplace(entry.front().device, entry.front().name).second)
            Fail(node["rtu"]["device"], "serial device '" + entry.front().device +
                                            "' is already the line of controller '" +
                                            devices[entry.front().device] +
                                            "': units sharing a line are listed under one "
                                            "entry's units");
        // Moved last, because the checks above still read the names and devices in `entry`.
        for (ControllerConfig &c : entry)
            config.controllers.push_back(std::move(c));
    }
    return config;
}

} // namespace

std::string ControllerConfig::LinkName() const
{
    return rtu ? "rtu " + device : "tcp " + host + ":" + std::to_string(port);
}

// Splits the text into leading digits and a unit. "1.5s" leaves the unit ".5s" and "-5s" has no
// leading digit, so both give -1; a real duration is never negative, so -1 cannot be mistaken for
// one.
int64_t ParseDuration(const std::string &text)
{
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    // Nine digits at most keep both stoll and the product in range: 999999999 h is about 3.6e15
    // ms, well within int64_t.
    if (digits == 0 || digits > 9)
        return -1;
    const int64_t number = std::stoll(text.substr(0, digits));
    const std::string unit = text.substr(digits);
    if (unit == "ms")
        return number;
    if (unit == "s")
        return number * 1000;
    if (unit == "m")
        return number * 60000;
    if (unit == "h")
        return number * 3600000;
    return -1;
}

bool LoadConfig(const std::string &path, Config *config, std::string *error)
{
    auto where = [&](const YAML::Mark &mark) {
        // yaml-cpp counts from 0; editors from 1.
        return path + ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
    };
    // Tried before parsing, so that a file that cannot be opened also gets a message with a
    // position like the other faults.
    if (!std::ifstream(path)) {
        *error = path + ":1:1: cannot read the file";
        return false;
    }
    // Whole builds a Config of its own, assigned only once it is complete; a throw on the way
    // leaves *config untouched. Faults in the YAML syntax arrive as YAML::Exception and get the
    // same form.
    try {
        *config = Whole(YAML::LoadFile(path));
        return true;
    } catch (const ConfigFault &fault) {
        *error = where(fault.mark) + ": " + fault.message;
    } catch (const YAML::Exception &e) {
        *error = where(e.mark) + ": " + e.msg;
    }
    return false;
}

} // namespace gateway
