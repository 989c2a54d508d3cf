/*
 * Measures a gateway under the load of many simulated controllers, with a bare floor program
 * beside it for comparison. RunPlants starts the simulators of a shape and hands them to Measure
 * twice, once per program. Measure sets up a fresh broker and probe, waits until the initial
 * values have passed, then samples CPU time and read counts at both ends of a timed window.
 * Meanwhile the probe's callbacks, on libmosquitto's thread, collect ages and write times under a
 * mutex shared with the measuring thread. The rows end up in PrintPlantTable and PlantJson.
 */
#include "plant.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "processes.h"

#ifndef TQ_GATEWAY_PATH
#  error "TQ_GATEWAY_PATH must name the tq_gateway executable"
#endif
#ifndef TQ_BENCH_FLOOR_PATH
#  error "TQ_BENCH_FLOOR_PATH must name the tq_bench_floor executable"
#endif
#ifndef TQ_SIM_PATH
#  error "TQ_SIM_PATH must name the tq_sim executable"
#endif

namespace tqbench
{
namespace
{

using Clock = std::chrono::steady_clock;
// An absolute path, so PATH plays no part; where the broker is installed elsewhere, the rows
// report that mosquitto did not start.
constexpr const char *kMosquitto = "/usr/sbin/mosquitto";
// Must lie outside the registers that a shape polls and the simulators churn, or the written
// values would be taken for timestamps. With 16 groups of 125 registers those end at D1999.
constexpr int kWrittenRegister = 5000; // D5000: what the write probe writes
// Applies to each WaitFor call separately, not to the whole start of a run.
constexpr auto kStartLimit = std::chrono::seconds(10);

// The format must hold exactly one conversion for a double. Text beyond 63 characters is cut off.
std::string Format(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Uses the system clock, not the steady one, because the simulators put wall-clock time into their
// values and the two must be comparable across processes.
int64_t WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Binds to port 0, so the system picks a free port, and reads the number back with getsockname.
// The socket is closed again before the return, which leaves the port for the broker to bind.
// Returns 0 when binding fails.
uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// The body of GET path on 127.0.0.1:port; empty on failure.
std::string HttpGet(uint16_t port, const std::string &path)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            // Reads until the server closes the connection, which is how an HTTP/1.0 answer ends;
            // no Content-Length is looked at.
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
                reply.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    // The blank line ends the headers. The status code is not examined, so the body of an error
    // answer is returned too.
    const size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// A file that does not exist gives an empty string, which the wait for the floor's count file
// relies on.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A completed connect is enough to show that a listener is there; nothing is sent.
bool Accepts(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Tests the condition first and then about every 10 ms, so one that already holds costs no sleep.
// Gives up after kStartLimit. The condition may have side effects, as the one that picks up the
// metrics port does.
template <typename Condition>
bool WaitFor(Condition condition)
{
    const auto deadline = Clock::now() + kStartLimit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Nearest rank on a sorted copy: adding 0.5 before the cut rounds the position. With 101 values
// and p = 0.99 the position is 99, with 4 values and p = 0.5 it is 2. No values give -1, which Ms
// prints as a dash.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[at];
}

// A broker of the run's own on a free loopback port.
struct Broker {
    explicit Broker(const std::string &folder)
    {
        port = FreePort();
        // max_queued_messages is set far above the first flood of values, which is 100,000
        // messages for a shape of 50 x 16 x 125. The temporary stream closes the file at the end
        // of this statement, so the broker finds it complete.
        const std::string config = folder + "/mosquitto.conf";
        std::ofstream(config) << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                              << "persistence false\nmax_queued_messages 1000000\n"
                              // The broker's own writes at once: its acknowledgements
                              // would otherwise hold a forwarded /set or result back.
                              << "set_tcp_nodelay true\n";
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{kMosquitto, "-c", config}, folder + "/mosquitto.out");
        // Waits for the listener, since the probe connects a single time and does not retry.
        ok = WaitFor([&] { return Accepts(port); });
    }
    uint16_t port = 0;
    bool ok = false;
    std::unique_ptr<ChildProcess> process;
};

// A subscriber of every value, which takes each change's age from its value
// (the simulator's wall-clock milliseconds modulo 65536), and a writer of
// /set requests that times each until its result arrives.
class Probe
{
public:
    explicit Probe(uint16_t port)
    {
        // A null id with a clean session lets the library make up a client id, so the probe cannot
        // collide with another client's name.
        client_ = mosquitto_new(nullptr, true, this);
        // Has to be set before connecting, as the protocol version is part of the CONNECT packet.
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_message_v5_callback_set(client_, OnMessage);
        mosquitto_subscribe_v5_callback_set(client_, OnSubscribe);
        ok_ = mosquitto_connect(client_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
              mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
        if (ok_) {
            // Two filters are needed because + stands for exactly one level: "tq/+/+" matches
            // tq/plc0/D5 but not tq/plc0/D5000/set/result.
            char *topics[] = {const_cast<char *>("tq/+/+"), const_cast<char *>("tq/+/+/set/result")};
            mosquitto_subscribe_multiple(client_, nullptr, 2, topics, 0, 0, nullptr);
            std::unique_lock<std::mutex> lock(mutex_);
            // Waits for the broker's SUBACK, so the program under test starts with the
            // subscription in place and its first values are counted. An acknowledgement that came
            // before this wait is not lost, as the flag is tested first.
            ok_ = wake_.wait_for(lock, std::chrono::seconds(5), [&] { return subscribed_; });
        }
    }
    ~Probe()
    {
        // The order matters: the disconnect lets the network thread finish, loop_stop without
        // force then waits for it, and after that no callback can reach the mutex or the vectors
        // about to be destroyed.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    bool ok() const { return ok_; }
    // Switches the recording of ages and write times on or off. The start time is kept so that
    // OnMessage can drop changes older than the window.
    void Measure(bool on)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        measuring_ = on;
        since_ms_ = WallMs();
    }
    // Writes `value` to D5000 of `controller` and waits for the result;
    // false when none came within 2 s.
    bool Write(const std::string &controller, int value)
    {
        const std::string topic = "tq/" + controller + "/D" + std::to_string(kWrittenRegister) + "/set";
        const std::string payload = std::to_string(value);
        // Held from before the publish until the wait releases it. A quick result therefore cannot
        // be handled before answered_ is cleared and sent_ is set; OnMessage blocks on the same
        // mutex.
        std::unique_lock<std::mutex> lock(mutex_);
        answered_ = false;
        sent_ = Clock::now();
        // Sent with QoS 1 and not retained, so a later subscriber does not receive an old write
        // request.
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false);
        return wake_.wait_for(lock, std::chrono::seconds(2), [&] { return answered_; });
    }
    // Value messages received so far.
    size_t values()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }
    // Returns a copy made under the lock, because the network thread may still be appending.
    std::vector<double> changes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return changes_;
    }
    std::vector<double> writes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

private:
    static void OnSubscribe(mosquitto *, void *self, int, int, const int *, const mosquitto_property *)
    {
        // Runs on the library's network thread; the object comes back through the pointer given to
        // mosquitto_new.
        auto *probe = static_cast<Probe *>(self);
        std::lock_guard<std::mutex> lock(probe->mutex_);
        probe->subscribed_ = true;
        probe->wake_.notify_all();
    }
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *m,
                          const mosquitto_property *)
    {
        auto *probe = static_cast<Probe *>(self);
        const char *topic = m->topic;
        const size_t length = std::strlen(topic);
        const char result[] = "/set/result";
        std::lock_guard<std::mutex> lock(probe->mutex_);
        // Compares the end of the topic. sizeof counts the terminating zero, hence the - 1: the
        // suffix has 11 characters. The length test keeps the pointer from going in front of the
        // topic.
        if (length > sizeof result && std::strcmp(topic + length - (sizeof result - 1), result) == 0) {
            if (probe->measuring_)
                probe->writes_.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - probe->sent_).count());
            probe->answered_ = true;
            probe->wake_.notify_all();
            return;
        }
        // Lets through register topics whose payload can hold the 10-character key, at least one
        // digit and something after it.
        if (std::strstr(topic, "/D") == nullptr || m->payloadlen < 12)
            return;
        // Counted even while not measuring, because Measure uses this number to see when the
        // initial flood has arrived.
        ++probe->values_;
        if (!probe->measuring_)
            return;
        // Copied because an MQTT payload carries its own length and atol needs a terminated
        // string. 24 bytes are enough for the key and the number.
        const std::string payload(static_cast<const char *>(m->payload),
                                  static_cast<size_t>(std::min(m->payloadlen, 24)));
        const char key[] = "{\"value\": ";
        if (payload.compare(0, sizeof key - 1, key) != 0)
            return;
        const long value = std::atol(payload.c_str() + sizeof key - 1);
        const int64_t now = WallMs();
        // The mask undoes the modulo of the value. For a change at 199950 ms the value is 3342;
        // seen at 200000 the difference is 196658, and its low 16 bits are 50, the age in ms. An
        // age of 65536 ms or more would wrap round to a small one.
        const int64_t age = (now - value) & 0xFFFF;
        // Only changes made since the measurement began: not those still
        // queued from the start, when every value went out at once.
        if (now - age >= probe->since_ms_)
            probe->changes_.push_back(static_cast<double>(age));
    }

    mosquitto *client_ = nullptr;
    bool ok_ = false;
    // Guards the flags, sent_, since_ms_, the counter and both vectors, which the callbacks and
    // the measuring thread share.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool subscribed_ = false, measuring_ = false, answered_ = false;
    Clock::time_point sent_;
    int64_t since_ms_ = 0; // wall clock
    size_t values_ = 0;
    std::vector<double> changes_, writes_;
};

// Writes one controller per simulator port, named plc0, plc1 and so on; Measure builds its write
// topics from the same names. Groups follow each other without a gap: with a size of 125, group 0
// is D0:125 and group 1 is D125:125.
std::string GatewayConfig(const PlantShape &shape, uint16_t broker_port,
                          const std::vector<uint16_t> &ports)
{
    std::ostringstream out;
    out << "broker: {host: 127.0.0.1, port: " << broker_port << ", client_id: gw-bench}\n"
        << "controllers:\n";
    for (size_t i = 0; i < ports.size(); ++i) {
        out << "  - name: plc" << i << "\n    tcp: 127.0.0.1:" << ports[i]
            << "\n    timeout: 1s\n    heartbeat: 1h\n    writable: [D" << kWrittenRegister
            << "]\n    poll:\n";
        for (int g = 0; g < shape.groups; ++g)
            out << "      - {every: " << shape.period_ms << "ms, elements: [D"
                << g * shape.group_size << ":" << shape.group_size << "]}\n";
    }
    return out.str();
}

// Group reads made so far: the gateway's metrics.
int64_t GatewayPolls(uint16_t metrics_port)
{
    // Adds up the counter over all its label sets, one per line. The 23 characters compared
    // include the opening brace, so comment lines and other metrics do not match. The number
    // follows the last blank. A failed request gives 0.
    std::istringstream text(HttpGet(metrics_port, "/metrics"));
    int64_t polls = 0;
    for (std::string line; std::getline(text, line);)
        if (line.compare(0, 23, "tq_gateway_polls_total{") == 0)
            polls += std::atoll(line.c_str() + line.rfind(' ') + 1);
    return polls;
}

// One program on the plant: started, warmed up, measured, stopped.
PlantRow Measure(const PlantShape &shape, const std::string &program, const std::string &folder,
                 const std::vector<uint16_t> &ports, const PlantOptions &options)
{
    PlantRow row;
    row.shape = shape.name;
    row.program = program;
    // Broker, probe and process are destroyed in reverse order, so the program under test goes
    // first and the broker last.
    Broker broker(folder);
    if (!broker.ok) {
        row.error = "mosquitto did not start";
        return row;
    }
    Probe probe(broker.port);
    if (!probe.ok()) {
        row.error = "the probe could not subscribe";
        return row;
    }
    // The two programs differ in how their start is noticed and how their reads are counted, and
    // writes are sent to the gateway alone.
    const bool gateway = program == "tq_gateway";
    const std::string out_path = folder + "/" + program + ".out";
    const std::string count_path = folder + "/floor.count";
    std::unique_ptr<ChildProcess> process;
    uint16_t metrics_port = 0;
    if (gateway) {
        const std::string config = folder + "/gateway.yaml";
        std::ofstream(config) << GatewayConfig(shape, broker.port, ports);
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{TQ_GATEWAY_PATH, "--config", config, "--metrics", "0"},
            out_path);
        WaitFor([&] {
            const std::string text = ReadFile(out_path);
            const size_t at = text.find("127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                metrics_port = static_cast<uint16_t>(std::atoi(text.c_str() + at + 10));
            return metrics_port != 0;
        });
        if (metrics_port == 0) {
            row.error = "tq_gateway did not start";
            return row;
        }
    } else {
        std::vector<std::string> args = {TQ_BENCH_FLOOR_PATH, std::to_string(broker.port),
                                         count_path, std::to_string(shape.groups),
                                         std::to_string(shape.group_size),
                                         std::to_string(shape.period_ms)};
        for (uint16_t p : ports)
            args.push_back(std::to_string(p));
        // The folder is shared by all shapes, so a count left by the previous one would make the
        // floor look started at once.
        unlink(count_path.c_str());
        process = std::make_unique<ChildProcess>(args, out_path);
        if (!WaitFor([&] { return !ReadFile(count_path).empty(); })) {
            row.error = "tq_bench_floor did not start";
            return row;
        }
    }
    // Both programs report group reads, so one calculation further down turns either count into
    // points.
    const auto polls = [&] {
        return gateway ? GatewayPolls(metrics_port) : std::atoll(ReadFile(count_path).c_str());
    };
    // Every value has gone out once at the start: measured from when the
    // subscriber has had them all, and a warm-up after that.
    const size_t topics = ports.size() * static_cast<size_t>(shape.groups * shape.group_size);
    const auto flood_end = Clock::now() + std::chrono::seconds(30);
    // Ends after 30 s at the latest, so values that never arrive delay the run but do not block
    // it.
    while (probe.values() < topics && Clock::now() < flood_end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::duration<double>(options.warmup_s));
    probe.Measure(true);
    // The order of samples keeps the cost of answering /metrics out of the CPU figure: the first
    // count is fetched before cpu0, the second after cpu1.
    const int64_t polls0 = polls();
    const int64_t cpu0 = ProcessCpuNanoseconds(process->pid());
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(options.measure_s);
    int written = 0;
    while (Clock::now() < end) {
        if (gateway) {
            // One write at a time, every 50 ms, each to the next controller.
            const auto next = Clock::now() + std::chrono::milliseconds(50);
            // The remainder goes round the controllers: with 50 of them, write 51 goes to plc1.
            // The mask keeps the value within 0..32767, which fits a 16-bit register with or
            // without a sign.
            probe.Write("plc" + std::to_string(written % ports.size()), written & 0x7FFF);
            ++written;
            // Sleeps to a fixed point, so a quick answer does not raise the write rate. A write
            // that took longer than 50 ms is followed by the next without a pause.
            std::this_thread::sleep_until(next);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const int64_t cpu1 = ProcessCpuNanoseconds(process->pid());
    const int64_t polls1 = polls();
    const double wall = Seconds(Clock::now() - t0);
    probe.Measure(false);
    row.rss_mb = ProcessMemoryKb(process->pid(), "VmRSS") / 1024.0;
    // VmHWM is the highest resident size since the process started, so the initial flood is part
    // of it, not just the window.
    row.peak_rss_mb = ProcessMemoryKb(process->pid(), "VmHWM") / 1024.0;
    // Checked after the samples and before anything is derived from them, as the counters of a
    // process that has ended mean nothing.
    if (!process->Running()) {
        row.error = program + " ended during the run";
        return row;
    }
    // Each group read brings group_size registers. 5000 reads of 100 in 10 s are 500,000 points,
    // or 50,000 per second; 2.5 s of CPU time would then be 0.25 cores and 5000 ns per point.
    const double points = static_cast<double>(polls1 - polls0) * shape.group_size;
    row.points_per_s = points / wall;
    row.cpu_cores = (cpu1 - cpu0) / 1e9 / wall;
    row.cpu_ns_per_point = points > 0 ? (cpu1 - cpu0) / points : 0;
    const std::vector<double> changes = probe.changes();
    row.changes = changes.size();
    row.change_p50_ms = Percentile(changes, 0.50);
    row.change_p99_ms = Percentile(changes, 0.99);
    if (gateway) {
        const std::vector<double> writes = probe.writes();
        row.writes = writes.size();
        row.write_p50_ms = Percentile(writes, 0.50);
        row.write_p99_ms = Percentile(writes, 0.99);
        // Compares results recorded with writes sent. A shortfall sets an error, so the row is not
        // ok although its figures stay filled in.
        if (static_cast<int>(writes.size()) < written)
            row.error = std::to_string(written - static_cast<int>(writes.size())) +
                        " write(s) without a result within 2 s";
    }
    row.ok = row.error.empty() && points > 0;
    if (points <= 0 && row.error.empty())
        row.error = "nothing polled";
    return row;
}

// Negative stands for no samples. Below 10 ms two decimals are shown, above that one: 9.5 becomes
// "9.50 ms", 12.34 becomes "12.3 ms".
std::string Ms(double ms)
{
    return ms < 0 ? "–" : Format(ms < 10 ? "%.2f ms" : "%.1f ms", ms);
}

} // namespace

// Gives two rows per shape, the gateway's before the floor's. When the temporary folder cannot be
// made the result is empty, and main then leaves the plant out of its output.
std::vector<PlantRow> RunPlants(const std::vector<PlantShape> &shapes, const PlantOptions &options)
{
    std::vector<PlantRow> rows;
    std::string folder = tqproc::TempDir() + "/tq_bench_plant_XXXXXX";
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer.
    if (mkdtemp(&folder[0]) == nullptr)
        return rows;
    for (const PlantShape &shape : shapes) {
        std::fprintf(stderr, "plant %s: %d simulators ...\n", shape.name.c_str(), shape.controllers);
        const int registers = shape.groups * shape.group_size;
        // First and last register, percentage and period: 16 groups of 125 at 1 % every 100 ms
        // give "0-1999:1:100". The range matches the registers the programs poll, so every churned
        // value is one they read.
        const std::string churn = "0-" + std::to_string(registers - 1) + ":" +
                                  std::to_string(shape.percent) + ":" +
                                  std::to_string(shape.period_ms);
        std::vector<std::unique_ptr<ServerProcess>> sims;
        std::vector<uint16_t> ports;
        for (int i = 0; i < shape.controllers; ++i) {
            sims.push_back(std::make_unique<ServerProcess>(
                std::vector<std::string>{TQ_SIM_PATH, "--port", "0", "--churn", churn}));
            ports.push_back(sims.back()->port());
        }
        // Port 0 marks a simulator that did not start. The shape then gets an error row for both
        // programs, and the next shape is still tried.
        if (std::count(ports.begin(), ports.end(), 0) > 0) {
            for (const char *program : {"tq_gateway", "floor"})
                rows.push_back({shape.name, program, false, "a simulator did not start"});
            continue;
        }
        // Both programs run one after the other on the same simulators, so they meet the same load
        // without competing for the CPU. The names matter: Measure and the table compare against
        // them.
        for (const char *program : {"tq_gateway", "floor"}) {
            std::fprintf(stderr, "plant %s: %s ...\n", shape.name.c_str(), program);
            rows.push_back(Measure(shape, program, folder, ports, options));
        }
    }
    // Every program's files, the .err beside each .out among them.
    std::error_code ignored;
    // A failed removal is ignored, as the measurements are already complete.
    std::filesystem::remove_all(folder, ignored);
    return rows;
}

// Writes Markdown: first a line describing each shape, then one table row per program.
void PrintPlantTable(std::ostream &out, const std::vector<PlantShape> &shapes,
                     const std::vector<PlantRow> &rows)
{
    out << "\nThe gateway on a simulated plant (simulators on loopback changing their values "
           "with --churn, one mosquitto), next to the floor: tq_bench_floor, the same reads with "
           "plain libmodbus and the same publishes with plain libmosquitto, nothing else.\n\n";
    for (const PlantShape &s : shapes)
        out << "- " << s.name << ": " << s.controllers << " controllers x " << s.groups
            << " group(s) of " << s.group_size << " registers every " << s.period_ms << " ms, "
            << s.percent << " % of the values changing each period\n";
    out << "\n| plant | program | points/s | CPU per point | CPU (cores) | RSS (peak) "
           "| change p50 | change p99 | write p50 | write p99 | notes |\n"
           "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
    for (const PlantRow &r : rows) {
        std::string notes = r.error;
        if (r.program == "tq_gateway") {
            // Looks up the floor's row of the same shape. The ratio is added just when both rows
            // are ok and the floor's cost is above 0, which also rules out a division by zero.
            // 6000 ns against 4000 ns reads "CPU 1.50x the floor's".
            auto floor = std::find_if(rows.begin(), rows.end(), [&](const PlantRow &f) {
                return f.shape == r.shape && f.program == "floor";
            });
            if (floor != rows.end() && floor->ok && r.ok && floor->cpu_ns_per_point > 0)
                notes += (notes.empty() ? "" : "; ") +
                         Format("CPU %.2fx the floor's", r.cpu_ns_per_point / floor->cpu_ns_per_point);
            notes += (notes.empty() ? "" : "; ") + std::to_string(r.writes) + " writes";
        }
        notes += (notes.empty() ? "" : "; ") + std::to_string(r.changes) + " changes";
        out << "| " << r.shape << " | " << r.program << " | " << Format("%.0f", r.points_per_s)
            << " | " << Format("%.0f ns", r.cpu_ns_per_point) << " | "
            << Format("%.3f", r.cpu_cores) << " | " << Format("%.1f", r.rss_mb) << " MB ("
            << Format("%.1f", r.peak_rss_mb) << ") | " << Ms(r.change_p50_ms) << " | "
            << Ms(r.change_p99_ms) << " | " << Ms(r.write_p50_ms) << " | " << Ms(r.write_p99_ms)
            << " | " << notes << " |\n";
    }
}

// Returns a bare array, to which main adds the "plant" key. Times are written as plain numbers, so
// a percentile without samples appears as -1 and not as the table's dash.
std::string PlantJson(const std::vector<PlantRow> &rows)
{
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < rows.size(); ++i) {
        const PlantRow &r = rows[i];
        // The comma goes in front of every element but the first, so none trails, and no rows give
        // a valid empty array.
        out << (i ? "," : "") << "\n    {\"plant\": \"" << r.shape << "\", \"program\": \""
            << r.program << "\", \"ok\": " << (r.ok ? "true" : "false") << ", \"error\": \""
            << r.error << "\", \"points_per_s\": " << r.points_per_s
            << ", \"cpu_ns_per_point\": " << r.cpu_ns_per_point << ", \"cpu_cores\": " << r.cpu_cores
            << ", \"rss_mb\": " << r.rss_mb << ", \"peak_rss_mb\": " << r.peak_rss_mb
            << ", \"change_p50_ms\": " << r.change_p50_ms << ", \"change_p99_ms\": "
            << r.change_p99_ms << ", \"changes\": " << r.changes << ", \"write_p50_ms\": "
            << r.write_p50_ms << ", \"write_p99_ms\": " << r.write_p99_ms
            << ", \"writes\": " << r.writes << "}";
    }
    out << "\n  ]";
    return out.str();
}

} // namespace tqbench
