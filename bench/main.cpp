// tq_bench: what the library costs next to plain libmodbus, and what the
// simulator costs next to plain libmodbus server loops, in interleaved A/B
// rounds on 127.0.0.1 (and a socat pty pair for RTU).
//
//   tq_bench [--rounds N] [--min-time S] [--connections N] [--filter REGEX]
//            [--json FILE] [--smoke] [--benchmark_* flags of Google Benchmark]
//
// The table goes to stdout (Markdown), progress to stderr, every sample and
// the summaries to FILE. Nothing is asserted: a failed run is reported in
// the table's notes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>

#include "cases.h"
#include "page_visitor.h"
#include "plant.h"

#ifndef TQ_SIM_PATH
#  error "TQ_SIM_PATH must name the tq_sim executable"
#endif
#ifndef TQ_BENCH_SERVER_PATH
#  error "TQ_BENCH_SERVER_PATH must name the tq_bench_server executable"
#endif
#ifndef TQ_BENCH_BUILD_TYPE
// Has to stay a string literal, since the JSON code below pastes it between two other literals.
#  define TQ_BENCH_BUILD_TYPE "unknown"
#endif

namespace
{

// Requests sent to the page's simulator before the rounds: its request
// log's length.
constexpr int kPageLogEntries = 10000;

using namespace tqbench;

// The defaults describe a full run. An empty filter selects every case and the plant as well; an
// empty json path means no file is written. ParseOptions checks the numeric ranges, so code after
// it can rely on at least one round and one connection.
struct Options {
    bool smoke = false;
    int rounds = 40;
    double min_time = 0.01;
    int connections = 256;
    std::string filter;
    std::string json;
};

void PrintUsage(const char *program)
{
    std::printf("usage: %s [--rounds N] [--min-time S] [--connections N] [--filter REGEX]\n"
                "       [--json FILE] [--smoke] [--benchmark_* flags of Google Benchmark]\n"
                "  --rounds N       A/B rounds (default 40)\n"
                "  --min-time S     seconds per side and round at least (default 0.01)\n"
                "  --connections N  connections of the many-connection cases (default 256)\n"
                "  --filter REGEX   run only the cases whose id matches\n"
                "  --json FILE      write every sample and the summaries to FILE\n"
                "  --smoke          one short pass: 1 round, 0.002 s, 32 connections, the plant\n"
                "                   measured for 1.5 s a program\n",
                program);
}

// Reads the arguments from left to right into *o, so a later option overrides an earlier one:
// "--smoke --rounds 5" runs 5 rounds, "--rounds 5 --smoke" runs 1. Returns false after a message
// on stderr, and *o may then be partly changed.
bool ParseOptions(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last fails this test and falls through to the
        // unknown option message.
        const bool has_value = i + 1 < argc;
        if (arg == "--smoke") {
            o->smoke = true;
            o->rounds = 1;
            o->min_time = 0.002;
            o->connections = 32;
        } else if (arg == "--rounds" && has_value) {
            // Text that is not a number becomes 0 here, which the range check after the loop
            // refuses.
            o->rounds = std::atoi(argv[++i]);
        } else if (arg == "--min-time" && has_value) {
            o->min_time = std::atof(argv[++i]);
        } else if (arg == "--connections" && has_value) {
            o->connections = std::atoi(argv[++i]);
        } else if (arg == "--filter" && has_value) {
            o->filter = argv[++i];
        } else if (arg == "--json" && has_value) {
            o->json = argv[++i];
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], arg.c_str());
            return false;
        }
    }
    // Checked once after the loop, so the limits hold for the values that finally apply, whichever
    // option set them.
    if (o->rounds < 1 || o->rounds > 100 || o->min_time <= 0 || o->min_time > 10 ||
        o->connections < 1 || o->connections > 1000) {
        std::fprintf(stderr, "%s: --rounds 1..100, --min-time 0..10 s, --connections 1..1000\n",
                     argv[0]);
        return false;
    }
    return true;
}

// Takes the first "model name" line of /proc/cpuinfo, as one line stands for the machine. The + 2
// skips the colon and the blank after it. Without such a line, as on many ARM kernels, the answer
// is "unknown".
std::string CpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

// The first three fields of /proc/loadavg are the averages over 1, 5 and 15 minutes; the rest of
// the line is left unread.
std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Whether the server started; says why not on stderr.
bool Started(const ServerProcess &server)
{
    if (!server.started())
        std::fprintf(stderr, "tq_bench: %s\n", server.failure().c_str());
    return server.started();
}

// Takes the arguments by value because the executable's path is put in front as the program to
// run. The pointer is set even when the simulator failed to start, so callers must ask started()
// before using the port.
std::unique_ptr<ServerProcess> StartSimulator(std::vector<std::string> args)
{
    args.insert(args.begin(), TQ_SIM_PATH);
    return std::make_unique<ServerProcess>(std::move(args));
}

// Connections that could not be opened are left out, so the result may be shorter than count or
// empty. Code that takes element 0 has to test for that first.
std::vector<modbus_t *> OpenPlainClients(uint16_t port, int count)
{
    std::vector<modbus_t *> clients;
    for (int i = 0; i < count; ++i)
        if (modbus_t *ctx = OpenPlainTcp(port))
            clients.push_back(ctx);
    return clients;
}

} // namespace

// Starts all servers, opens all connections, runs the rounds and then the plant, and prints when
// the measuring is over. Returns 2 for bad options, 1 when a required server or connection is
// missing, and 0 otherwise, even if single cases failed.
int main(int argc, char **argv)
{
    // Looked for before benchmark::Initialize, which answers --help itself with Google Benchmark's
    // own text and exits.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage(argv[0]);
            return 0;
        }
    }
    // Removes the --benchmark_* flags it knows from argc and argv. ParseOptions must come after
    // it, or it would refuse them as unknown options.
    benchmark::Initialize(&argc, argv);
    Options options;
    if (!ParseOptions(argc, argv, &options))
        return 2;

    // Every case runs the library as a user gets it: no log, the default
    // time-out. The logged case opens its one connection with the log on.
    unsetenv(TQ_ENV_LOG);
    unsetenv(TQ_ENV_TIMEOUT_MS);

    // Taken before the first server starts, so it shows what else the machine was doing.
    const std::string load_before = LoadAverage();
    // Registers 7900..7907 answered with an exception (illegal data address),
    // the answers for 7950..7957 garbled.
    auto simulator = StartSimulator({"--port", "0", "--axes", "4", "--exception", "7900-7907:2",
                                     "--garble-reply", "7950-7957"});
    // The groups of cases get simulators of their own, so connections and CPU time of one group do
    // not count in another's process. Port 0 lets the system choose a free port, which port() then
    // reports.
    auto simulator_for_many = StartSimulator({"--port", "0"});
    // A controller's own answer time: every request answered 1 ms late.
    auto slow_simulator = StartSimulator({"--port", "0", "--delay-ms", "1"});
    auto simulator_for_one = StartSimulator({"--port", "0"});
    auto simulator_for_eight = StartSimulator({"--port", "0"});
    auto simulator_with_page = StartSimulator({"--port", "0", "--http", "0"});
    auto simulator_without_page = StartSimulator({"--port", "0"});
    auto simulator_under_load = StartSimulator({"--port", "0", "--http", "0"});
    ServerProcess plain_loop({TQ_BENCH_SERVER_PATH, "single"});
    ServerProcess select_loop({TQ_BENCH_SERVER_PATH, "select"});
    PtyPair pty;
    // Stays null when there is no pty pair. Serial lines are optional: the start check below
    // leaves both serial simulators out, and their targets are then not filled in.
    std::unique_ptr<ServerProcess> rtu_simulator;
    if (!pty.ok())
        std::fprintf(stderr, "tq_bench: %s\n", pty.failure().c_str());
    else
        rtu_simulator = StartSimulator({"--rtu", pty.simulator_end(), "--unit", "1"});
    // Three units on one line, answering as a real 115200 baud line would.
    PtyPair line_pty;
    std::unique_ptr<ServerProcess> line_simulator;
    if (!line_pty.ok())
        std::fprintf(stderr, "tq_bench: %s\n", line_pty.failure().c_str());
    else
        line_simulator = StartSimulator(
            {"--rtu", line_pty.simulator_end(), "--units", "1,2,3", "--line-timing"});
    // The chain stops at the first server that failed, so the reason on stderr is that server's;
    // the ones after it are not examined.
    if (!Started(*simulator) || !Started(*simulator_for_many) || !Started(*slow_simulator) ||
        !Started(*simulator_for_one) ||
        !Started(*simulator_for_eight) || !Started(plain_loop) || !Started(select_loop) ||
        !Started(*simulator_with_page) || !Started(*simulator_without_page) ||
        !Started(*simulator_under_load)) {
        std::fprintf(stderr, "tq_bench: a server did not start\n");
        return 1;
    }

    Pool shared = OpenPool(simulator->port(), kSharedConnections);
    Pool many = OpenPool(simulator_for_many->port(), options.connections);
    Pool slow = OpenPool(slow_simulator->port(), 1);
    // The pool of many connections is not tested here: its failures are counted and printed in the
    // build line, and the run goes on with those that opened.
    if (shared.library.empty() || shared.plain.empty() || slow.library.empty() ||
        slow.plain.empty()) {
        std::fprintf(stderr, "tq_bench: cannot connect to the simulator\n");
        return 1;
    }
    // Needs the check above, which guarantees that the pool has a first library connection.
    TQ_MotionSetAxisEnable(shared.library[0], 0, 1);

    // Holds plain pointers to pools, servers and the page visitor, all of them locals of main.
    // Those must stay alive until the rounds have run.
    Targets targets;
    targets.shared = &shared;
    targets.many = &many;
    targets.slow = &slow;
    targets.simulator_port = simulator_for_many->port();
    targets.open_count = options.connections;
    // The variable is set around this one open and removed at once, so that the serial connections
    // opened further down do not log as well.
    setenv(TQ_ENV_LOG, "/dev/null", 1);
    targets.logged_library = OpenLibraryTcp(simulator->port());
    unsetenv(TQ_ENV_LOG);
    if (rtu_simulator && rtu_simulator->started()) {
        targets.rtu_library = OpenLibraryRtu(pty.library_end());
        targets.rtu_plain = OpenPlainRtu(pty.library_end());
    }
    if (line_simulator && line_simulator->started()) {
        targets.line_library = OpenLibraryRtu(line_pty.library_end());
        targets.line_plain = OpenPlainRtu(line_pty.library_end());
    }
    targets.one_on_simulator = OpenPlainClients(simulator_for_one->port(), 1);
    targets.one_on_plain_loop = OpenPlainClients(plain_loop.port(), 1);
    targets.eight_on_simulator = OpenPlainClients(simulator_for_eight->port(), kServerClients);
    targets.eight_on_select_loop = OpenPlainClients(select_loop.port(), kServerClients);
    targets.simulator_for_one = simulator_for_one.get();
    targets.plain_loop = &plain_loop;
    targets.simulator_for_eight = simulator_for_eight.get();
    targets.select_loop = &select_loop;
    targets.one_on_simulator_with_page = OpenPlainClients(simulator_with_page->port(), 1);
    targets.simulator_with_page = simulator_with_page.get();
    targets.one_on_simulator_without_page = OpenPlainClients(simulator_without_page->port(), 1);
    targets.simulator_without_page = simulator_without_page.get();
    // These two vectors keep the connections for the closing loop at the end; targets receives
    // just the first pointer, or null when the connection failed.
    std::vector<modbus_t *> under_load = OpenPlainClients(simulator_under_load->port(), 1);
    std::vector<modbus_t *> without_page_timed =
        OpenPlainClients(simulator_without_page->port(), 1);
    targets.one_on_simulator_under_load = under_load.empty() ? nullptr : under_load[0];
    targets.one_on_simulator_without_page_timed =
        without_page_timed.empty() ? nullptr : without_page_timed[0];
    targets.simulator_under_load = simulator_under_load.get();
    // Its constructor starts the visiting thread, which runs until main returns. Being declared
    // after the simulator it visits, it is destroyed first, so the thread is joined while the
    // simulator object still exists.
    PageVisitor page(simulator_with_page->http_port());
    targets.page = &page;
    // The page's simulator starts with its request log full: the page
    // fetches all 10,000 entries first, the rounds add to a full log.
    for (int i = 0; i < kPageLogEntries && !targets.one_on_simulator_with_page.empty(); ++i)
        ReadD100Plain(targets.one_on_simulator_with_page[0]);

    // The cases are registered first and then run together, which lets Run go through all of them
    // in every round.
    Rounds rounds(options.min_time);
    AddCallCases(&rounds, targets);
    AddRtuCases(&rounds, targets);
    AddLoadCases(&rounds, targets);
    rounds.Run(options.rounds, options.filter);

    // The gateway on a plant: 50 simulators, as the rows name them.
    const std::vector<PlantShape> shapes = {
        {"50 x 100 @ 100 ms, 10 %", 50, 1, 100, 100, 10},
        {"1M points/s", 50, 16, 125, 100, 1},
    };
    std::vector<PlantRow> plant_rows;
    // The plant has no case id, so the word "plant" is matched in its place: --filter pla runs it,
    // --filter rtu leaves it out. The empty test comes first and saves building a regex.
    if (options.filter.empty() || std::regex_search("plant", std::regex(options.filter))) {
        PlantOptions plant;
        if (options.smoke) {
            plant.warmup_s = 1;
            plant.measure_s = 1.5;
        }
        plant_rows = RunPlants(shapes, plant);
    }
    // Read after the plant, so it includes the load this run has caused itself.
    const std::string load_after = LoadAverage();

    const std::string cpu = CpuModel();
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("machine: %ld CPUs, %s; load average %s before, %s after\n", cpus, cpu.c_str(),
                load_before.c_str(), load_after.c_str());
    std::printf("build: %s; %d round(s), each run at least %.3f s (four runs a case and round); "
                "%d connection(s) opened for the many-connection cases "
                "(library %d failed, plain %d failed)\n",
                TQ_BENCH_BUILD_TYPE, options.rounds, options.min_time, options.connections,
                many.failed_library, many.failed_plain);
    std::printf("ratio = tested / reference, median over rounds (quartiles); below 1: tested is "
                "cheaper. Times are per operation (wall time / operations, all threads); CPU is "
                "this process's user + system time per operation.\n\n");
    // Pushes out the printf text before the tables go through std::cout, so the header lines come
    // first even if the two streams buffer separately.
    std::fflush(stdout);
    rounds.PrintTable(std::cout);
    if (!plant_rows.empty())
        PrintPlantTable(std::cout, shapes, plant_rows);

    if (!options.json.empty()) {
        std::ofstream out(options.json);
        // Built by hand as one JSON object, which WriteJson receives as finished text.
        std::string machine = "{\"cpus\": " + std::to_string(cpus) + ", \"cpu_model\": \"" + cpu +
                              "\", \"load_before\": \"" + load_before + "\", \"load_after\": \"" +
                              load_after + "\", \"build\": \"" TQ_BENCH_BUILD_TYPE "\"}";
        // The plant's part is a ready "plant": [...] member, or an empty string when the plant did
        // not run.
        rounds.WriteJson(out, machine,
                         plant_rows.empty() ? "" : "\"plant\": " + PlantJson(plant_rows));
        if (!out)
            std::fprintf(stderr, "tq_bench: cannot write %s\n", options.json.c_str());
    }

    // The list names the owning vectors, so the two connections known to targets as single
    // pointers are closed through under_load and without_page_timed.
    for (const auto *clients :
         {&targets.one_on_simulator, &targets.one_on_plain_loop, &targets.eight_on_simulator,
          &targets.eight_on_select_loop, &targets.one_on_simulator_with_page, &under_load,
          &without_page_timed})
        for (modbus_t *ctx : *clients)
            ClosePlain(ctx);
    // Library handles count from 0, so a negative one means that no connection was opened.
    if (targets.rtu_library >= 0)
        TQ_CloseComm(targets.rtu_library);
    ClosePlain(targets.rtu_plain);
    if (targets.line_library >= 0)
        TQ_CloseComm(targets.line_library);
    ClosePlain(targets.line_plain);
    ClosePool(&many);
    ClosePool(&slow);
    ClosePool(&shared);
    benchmark::Shutdown();
    return 0;
}
