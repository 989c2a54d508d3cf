// tq_gateway: polls every controller of its configuration over its own
// connection and publishes their elements, axes and statuses on an MQTT
// broker; takes writes and axis commands back from it.
#include <getopt.h>
#include <signal.h>

#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "broker_link.h"
#include "config.h"
#include "controller.h"
#include "library_gate.h"
#include "metrics.h"
#include "router.h"
#include "serial_line.h"
#include "transfer.h"

namespace gateway
{
namespace
{

// The last lines of kUsage promise these values to scripts, so the two have to change together.
constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

const char kUsage[] = R"(Usage: tq_gateway --config FILE [OPTIONS]
Polls every controller of FILE over a connection and a thread of its own and
publishes its elements, axes and status on an MQTT broker (MQTT 5); writes
and axis commands come back through the broker, checked against the
controller's map and the configuration before anything is sent. The element
names, their ranges, the axis commands and the wait rule are tqctl's. See
tq_gateway(8) for the configuration and the topics.

Options:
  --config FILE         The configuration (YAML). A fault in it is reported
                        as FILE:LINE:COLUMN: what is wrong, exit status 2.
  --check               Check the configuration, print the requests each poll
                        group makes, and exit (0 when it is good).
  --metrics [ADDR:]PORT
                        Serve Prometheus text on http://ADDR:PORT/metrics
                        (ADDR 127.0.0.1 unless given; PORT 0 picks a free
                        one). The first stdout line is then
                          metrics on http://ADDR:PORT/metrics
  --help                Print this help and exit.
  --version             Print the version and exit.

Signals:
  SIGTERM or SIGINT publishes every controller's status offline (reason
  "gateway stopped") and the gateway's own, disconnects from the broker
  cleanly and exits 0.

Exits 0 after a signal or a good --check, 1 when the gateway cannot start
(the metrics address is taken), 2 on a bad option or configuration.
)";

// Whole seconds print as seconds and the rest as milliseconds: 2000 gives "2 s", 1500 gives "1500
// ms", 0 gives "0 s".
std::string Duration(int ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// One line per request, as the controller's trace shows it.
void PrintRequests(std::ostream &out, const tqctl::Run &run)
{
    // The run must already be resolved: its segment and area are dereferenced without a null test.
    const tqctl::Segment &s = *run.segment;
    const bool bits = s.kind == tqctl::ElementKind::kBit;
    const uint32_t width = static_cast<uint32_t>(s.registers_per_element());
    // Counted in elements, not registers. The division rounds down so that no element is split
    // between two requests: were the limit 125 registers, elements of 2 registers would go 62 at a
    // time, 124 registers.
    const uint32_t chunk = bits ? tqctl::kMaxBitsRead : tqctl::kMaxRegistersRead / width;
    for (uint32_t done = 0; done < run.count; done += chunk) {
        // The loop condition keeps done below run.count, so this unsigned subtraction cannot wrap.
        // 150 elements in chunks of 62 give 62, 62 and 26.
        const uint32_t count = std::min(chunk, run.count - done);
        const uint32_t start = run.start + done;
        // Element numbers become addresses by their distance from the segment's first element:
        // with first 200 at address 1000 and width 2, element 262 is at 1000 + 62 * 2 = 1124. A
        // start below s.first would wrap.
        out << "    fc=" << (bits ? "1" : "3") << " addr=" << s.address + (start - s.first) * width
            << " qty=" << count * width << "  " << tqctl::ElementsName(*run.area, start, count) << " ("
            << s.read_name << ")\n";
    }
}

// Works from the loaded configuration alone and opens no connection. Of the password only the
// file's path is shown.
void PrintCheck(std::ostream &out, const std::string &path, const Config &config)
{
    const BrokerConfig &b = config.broker;
    out << path << ": good\n";
    out << "broker " << b.host << ":" << b.port << " as " << b.client_id;
    if (!b.username.empty())
        out << ", user " << b.username
            << (b.password_file.empty() ? "" : ", password from " + b.password_file);
    if (b.tls.enabled())
        out << ", TLS (CA " << b.tls.ca_file << (b.tls.cert_file.empty() ? "" : ", client certificate")
            << ")";
    out << "\ntopics under " << config.topic_prefix << "/\n";
    for (const ControllerConfig &c : config.controllers) {
        // Units count as sharing when their device strings are equal, the same key Serve uses for
        // its lines, so the two must stay in step. With A, B and C on one device, A's line reads "
        // (one connection with B, C, polled in turn)"; a unit alone on its device adds nothing.
        std::string sharing;
        for (const ControllerConfig &other : config.controllers) {
            if (c.rtu && other.rtu && other.device == c.device && other.name != c.name)
                sharing += (sharing.empty() ? " (one connection with " : ", ") + other.name;
        }
        if (!sharing.empty())
            sharing += ", polled in turn)";
        out << "controller " << c.name << ": " << c.LinkName() << " unit " << c.unit << sharing
            << ", time-out " << Duration(c.timeout_ms) << ", heartbeat " << Duration(c.heartbeat_ms)
            << "\n";
        for (const PollGroup &g : c.poll) {
            out << "  every " << Duration(g.every_ms) << ", deadband " << g.deadband << ":\n";
            for (const ElementRange &r : g.elements)
                PrintRequests(out, r.run);
        }
        if (!c.axes.empty()) {
            out << "  axes";
            for (int a : c.axes)
                out << " " << a;
            out << " every " << Duration(c.axes_every_ms) << "\n";
        }
        out << "  writable:";
        for (const ElementRange &w : c.writable)
            out << " " << tqctl::ElementsName(*w.run.area, w.run.start, w.run.count);
        out << (c.writable.empty() ? " nothing\n" : "\n");
    }
}

// Returns the exit status as well as printing, so that main can report and leave in one statement.
int Usage(const std::string &message)
{
    std::cerr << "tq_gateway: " << message << "\nRun with --help for more information."
              << std::endl;
    return kExitUsage;
}

// Blocks until SIGTERM or SIGINT. The order of the locals matters: workers hold references to the
// broker, the gate and their metrics, so those are declared first and destroyed after them. A
// metrics or broker failure returns before any worker has started.
int Serve(const Config &config, const std::string &metrics_address, int metrics_port)
{
    Metrics metrics;
    LibraryGate gate;
    const Topics topics{config.topic_prefix, config.broker.client_id};
    BrokerLink broker(config.broker,
                      config.topic_prefix + "/_gateways/" + config.broker.client_id + "/status",
                      metrics);
    // One per serial device, shared by the units on it; they outlive the
    // workers.
    std::map<std::string, std::unique_ptr<SerialLine>> lines;
    std::vector<std::unique_ptr<ControllerWorker>> workers;
    // Borrowed pointers, index for index with counters. They stay good while workers grows, since
    // the vector moves the unique_ptrs and not the workers themselves.
    std::vector<ControllerWorker *> controllers;
    std::vector<ControllerMetrics *> counters;
    for (const ControllerConfig &c : config.controllers) {
        // The address is kept, so what Add returns must not move when later controllers are added.
        counters.push_back(&metrics.Add(c.name));
        SerialLine *line = nullptr;
        if (c.rtu) {
            // The first unit on a device finds an empty pointer and creates the line; later units
            // with the same device string get that one.
            std::unique_ptr<SerialLine> &shared = lines[c.device];
            if (!shared)
                shared = std::make_unique<SerialLine>(gate);
            line = shared.get();
        }
        workers.push_back(
            std::make_unique<ControllerWorker>(c, topics, broker, gate, *counters.back(), line));
        controllers.push_back(workers.back().get());
    }
    Router router(config.topic_prefix, controllers, counters, broker);

    MetricsServer server(metrics);
    // main leaves the port at -1 when --metrics is not given; 0 is a real request, for a free
    // port, hence >= 0.
    if (metrics_port >= 0) {
        int bound = 0;
        std::string error;
        if (!server.Start(metrics_address, metrics_port, &bound, &error)) {
            std::cerr << "tq_gateway: metrics: " << error << std::endl;
            return kExitFailed;
        }
        // Prints the bound port, which differs from metrics_port when that is 0. std::endl
        // flushes, so a program reading stdout through a pipe gets the line at once.
        std::cout << "metrics on http://" << metrics_address << ":" << bound << "/metrics"
                  << std::endl;
        if (metrics_address.compare(0, 4, "127.") != 0)
            std::cerr << "tq_gateway: warning: the metrics are served beyond this machine, on "
                      << metrics_address << ", without a login" << std::endl;
    }
    std::string error;
    // Comes after the router is built, because the callback refers to it, and before the workers
    // start, so that their first publishes find the link started.
    if (!broker.Start(router.Subscriptions(), [&](const Incoming &m) { router.Route(m); },
                      &error)) {
        std::cerr << "tq_gateway: " << error << std::endl;
        return kExitFailed;
    }
    for (auto &w : workers)
        w->Start();

    // The same two signals that main blocks; sigwait needs them blocked, or their default action
    // would end the process without the shutdown below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    int received = 0;
    sigwait(&signals, &received);
    std::cerr << "tq_gateway: " << (received == SIGTERM ? "SIGTERM" : "SIGINT")
              << ": stopping" << std::endl;

    // Every worker is asked before any is waited for, so the calls in progress run out side by
    // side instead of one after another.
    for (auto &w : workers)
        w->RequestStop();
    std::vector<std::pair<std::string, std::string>> statuses;
    for (auto &w : workers)
        statuses.emplace_back(w->StatusTopic(), w->StoppedStatus());
    // Comes before the Stop loop, which waits for each worker's current call: a stalled controller
    // thus does not hold back the offline statuses.
    broker.Finish(statuses);
    for (auto &w : workers)
        w->Stop();
    // Reached without --metrics too, so Stop must accept a server that was never started.
    server.Stop();
    return kExitOk;
}

} // namespace
} // namespace gateway

int main(int argc, char **argv)
{
    using namespace gateway;
    // The signals are taken by sigwait in the main thread only: every thread
    // started from here on has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Starts at 1 and stays small, clear of the 0 and '?' that getopt_long returns with meanings
    // of its own.
    enum { kConfig = 1, kCheck, kMetrics, kHelp, kVersion };
    const option options[] = {{"config", required_argument, nullptr, kConfig},
                              {"check", no_argument, nullptr, kCheck},
                              {"metrics", required_argument, nullptr, kMetrics},
                              {"help", no_argument, nullptr, kHelp},
                              {"version", no_argument, nullptr, kVersion},
                              {nullptr, 0, nullptr, 0}};
    std::string path, metrics_address;
    int metrics_port = -1;
    bool check = false;
    // Silences getopt's own message, so that a bad option is reported once, through Usage.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (c) {
        case kConfig:
            path = optarg;
            break;
        case kCheck:
            check = true;
            break;
        case kMetrics:
            if (!ParseListenAddress(optarg, &metrics_address, &metrics_port))
                return Usage(std::string("--metrics '") + optarg + "' is not [ADDR:]PORT");
            break;
        case kHelp:
            std::cout << kUsage;
            return kExitOk;
        case kVersion:
            std::cout << "tq_gateway " << TQ_GATEWAY_VERSION << std::endl;
            return kExitOk;
        default:
            // getopt_long has already stepped past a faulty long option: for a lone "--config",
            // optind is 2 and argv[1] is named.
            return Usage(std::string("unknown option or missing value: ") + argv[optind - 1]);
        }
    }
    if (optind < argc)
        return Usage(std::string("unexpected argument '") + argv[optind] + "'");
    if (path.empty())
        return Usage("--config FILE is required");
    Config config;
    std::string error;
    // The error is printed without the program's name, since it begins with the FILE:LINE:COLUMN
    // that kUsage promises.
    if (!LoadConfig(path, &config, &error)) {
        std::cerr << error << std::endl;
        return kExitUsage;
    }
    // Ends before Serve, so --metrics is parsed but opens no port here.
    if (check) {
        PrintCheck(std::cout, path, config);
        return kExitOk;
    }
    return Serve(config, metrics_address, metrics_port);
}
