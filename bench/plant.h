// The gateway on a simulated plant: many simulators on loopback whose
// registers keep changing (--churn), one broker, and on them in turn
// tq_gateway and the floor (tq_bench_floor: the same reads and publishes
// with plain libmodbus and libmosquitto). Per program: points polled a
// second, its CPU per point and in cores, its memory, how long a change takes
// from the controller to a subscriber, and (the gateway) how long a write
// takes from its /set to the result at the subscriber.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tqbench
{

struct PlantShape {
    std::string name;
    int controllers;
    int groups;     // per controller, each group_size registers read in one request
    int group_size;
    int period_ms;
    int percent; // of the values changing each period
};

struct PlantRow {
    std::string shape, program;
    bool ok = false;
    std::string error;
    double points_per_s = 0;
    double cpu_ns_per_point = 0;
    double cpu_cores = 0;
    double rss_mb = 0, peak_rss_mb = 0;
    double change_p50_ms = 0, change_p99_ms = 0;
    size_t changes = 0;
    double write_p50_ms = -1, write_p99_ms = -1; // -1: not measured
    size_t writes = 0;
};

struct PlantOptions {
    double warmup_s = 2;
    double measure_s = 10;
};

std::vector<PlantRow> RunPlants(const std::vector<PlantShape> &shapes, const PlantOptions &options);

void PrintPlantTable(std::ostream &out, const std::vector<PlantShape> &shapes,
                     const std::vector<PlantRow> &rows);
// The rows as a JSON array.
std::string PlantJson(const std::vector<PlantRow> &rows);

} // namespace tqbench
