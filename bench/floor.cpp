// tq_bench_floor: the least a gateway can do on the plant benchmark's
// plant, as the reference beside tq_gateway. Plain libmodbus reads of the
// same groups at the same period (a thread and a connection per
// controller), the values compared with the last read, and each change
// published with plain libmosquitto (QoS 1, retained, the same topic and
// payload as the gateway's, the same socket option); nothing else: no
// names, no checks, no queue.
//
//   tq_bench_floor BROKER_PORT COUNT_FILE GROUPS GROUP_SIZE PERIOD_MS PORT...
//
// Controller i (from 0) on PORT i is "plc<i>", its groups D0.., D<size>..,
// polled at the gateway's phase for that name (see PhaseNs);
// COUNT_FILE gets the number of group reads made so far, rewritten every
// 100 ms. Ends on SIGTERM.
#include <modbus.h>
#include <mosquitto.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::atomic<bool> stopping{false};
std::atomic<uint64_t> polls{0};

void Stamp(char *out, size_t size)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc;
    gmtime_r(&now.tv_sec, &utc);
    const size_t n = strftime(out, size, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(out + n, size - n, ".%03ldZ", now.tv_nsec / 1000000);
}

// Where in its period a controller's polls start: the gateway's rule (FNV-1a
// of the controller's name, modulo the period), so that both programs poll
// each controller at the same instants and their rows compare the programs,
// not their schedules. The first poll at once, as the gateway's.
long PhaseNs(const std::string &name, int period_ms)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    return period_ms > 0 ? static_cast<long>(hash % static_cast<uint64_t>(period_ms)) * 1000000 : 0;
}

void Poll(mosquitto *client, int index, int port, int groups, int size, int period_ms)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "tq_bench_floor: plc%d on port %d: cannot connect\n", index, port);
        return;
    }
    std::vector<uint16_t> last(static_cast<size_t>(groups * size));
    std::vector<bool> known(last.size(), false);
    std::vector<uint16_t> read(static_cast<size_t>(size));
    std::vector<std::string> topics;
    for (size_t k = 0; k < last.size(); ++k)
        topics.push_back("tq/plc" + std::to_string(index) + "/D" + std::to_string(k));
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    // One period back from the phase: the first pass below is at once, the
    // next on the phase.
    due.tv_nsec += PhaseNs("plc" + std::to_string(index), period_ms) -
                   static_cast<long>(period_ms) * 1000000;
    while (due.tv_nsec < 0) {
        due.tv_nsec += 1000000000;
        --due.tv_sec;
    }
    while (due.tv_nsec >= 1000000000) {
        due.tv_nsec -= 1000000000;
        ++due.tv_sec;
    }
    char stamp[40], payload[96];
    while (!stopping) {
        for (int g = 0; g < groups; ++g) {
            if (modbus_read_registers(ctx, g * size, size, read.data()) != size)
                continue;
            ++polls;
            stamp[0] = '\0';
            for (int i = 0; i < size; ++i) {
                const size_t k = static_cast<size_t>(g * size + i);
                if (known[k] && last[k] == read[i])
                    continue;
                known[k] = true;
                last[k] = read[i];
                if (stamp[0] == '\0')
                    Stamp(stamp, sizeof stamp);
                const int n = std::snprintf(payload, sizeof payload,
                                            "{\"value\": %u, \"ts\": \"%s\"}", read[i], stamp);
                mosquitto_publish(client, nullptr, topics[k].c_str(), n, payload, 1, true);
            }
        }
        // The next period, not the end of this poll plus one.
        due.tv_nsec += static_cast<long>(period_ms) * 1000000;
        while (due.tv_nsec >= 1000000000) {
            due.tv_nsec -= 1000000000;
            ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
    modbus_close(ctx);
    modbus_free(ctx);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s BROKER_PORT COUNT_FILE GROUPS GROUP_SIZE PERIOD_MS PORT...\n",
                     argv[0]);
        return 2;
    }
    const int broker_port = std::atoi(argv[1]);
    const std::string count_file = argv[2];
    const int groups = std::atoi(argv[3]), size = std::atoi(argv[4]), period = std::atoi(argv[5]);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    mosquitto_lib_init();
    mosquitto *client = mosquitto_new("tq-bench-floor", true, nullptr);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // The gateway's socket setting, so that the rows compare the programs
    // and not Nagle's algorithm (which costs the sender less CPU and its
    // subscribers up to 40 ms).
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    if (mosquitto_connect(client, "127.0.0.1", broker_port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "tq_bench_floor: cannot connect to the broker\n");
        return 1;
    }
    std::vector<std::thread> threads;
    for (int i = 6; i < argc; ++i)
        threads.emplace_back(Poll, client, i - 6, std::atoi(argv[i]), groups, size, period);
    std::thread counter([&] {
        while (!stopping) {
            if (FILE *f = std::fopen((count_file + ".new").c_str(), "w")) {
                std::fprintf(f, "%llu\n", static_cast<unsigned long long>(polls.load()));
                std::fclose(f);
                std::rename((count_file + ".new").c_str(), count_file.c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    int received = 0;
    sigwait(&signals, &received);
    stopping = true;
    for (std::thread &t : threads)
        t.join();
    counter.join();
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}
