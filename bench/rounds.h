// A/B rounds: every case is a pair of Google Benchmark runs, the library
// ("tested") and the same work done with plain libmodbus or by the plain
// server ("reference"), on the same server with the same connection and
// thread count. Each round runs every pair back to back in the order tested,
// reference, reference, tested; a side's sample is the mean of its two runs,
// so a drift through the round weighs on both alike, and the ratio of a round
// compares that round's halves only, so load that changes between rounds
// cancels out of it.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tqbench
{

struct CaseInfo {
    std::string id;        // [a-z0-9_], the benchmarks are id/tested and id/reference
    std::string what;      // the work of one operation, in the controller's terms
    std::string tested;    // what the tested side calls
    std::string reference; // what the reference side calls
};

struct RunOptions {
    int threads = 1;     // Google Benchmark threads
    bool once = false;   // exactly one iteration (operations that are long by themselves)
    double min_time = 0; // at least this long per side and round, if longer than the run's
    int max_rounds = 0;  // run in the first max_rounds rounds only (0: every round)
};

using Body = std::function<void(benchmark::State &)>;

// One side of one round.
struct Sample {
    bool ok = false;
    std::string error;
    double real_us = 0;     // wall time per operation
    double cpu_us = 0;      // CPU time of this process per operation
    int64_t operations = 0; // iterations, summed over threads and runs
    std::map<std::string, double> counters;
};

class Rounds
{
public:
    explicit Rounds(double min_time) : min_time_(min_time) {}

    void Add(CaseInfo info, Body tested, Body reference, RunOptions options = {});
    // Runs `rounds` rounds of every case whose id matches `filter` (a regular
    // expression; empty: all), printing progress on stderr.
    void Run(int rounds, const std::string &filter);
    // The table, Markdown, one line per case.
    void PrintTable(std::ostream &out) const;
    // Every sample and the summaries, as JSON; `machine` is an object text,
    // `more` further members of the whole ("\"name\": value"), or empty.
    void WriteJson(std::ostream &out, const std::string &machine,
                   const std::string &more = "") const;

private:
    struct Case {
        CaseInfo info;
        RunOptions options;
        std::vector<Sample> tested, reference;
    };
    Sample RunOne(const std::string &name);

    double min_time_;
    int rounds_run_ = 0;
    std::vector<Case> cases_;
};

} // namespace tqbench
