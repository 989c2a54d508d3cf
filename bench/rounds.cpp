/*
 * Measures registered pairs of Google Benchmark bodies in interleaved order and boils the samples
 * down to medians, quartiles and per-round ratios. Add must register a case before Run can find it
 * by name; Run appends one sample per side to the case, so equal indices in its two vectors mean
 * the same round. PrintTable and WriteJson compute their summaries from those vectors when called
 * and leave out cases that have no samples yet. A failed round keeps its place with an error text
 * instead of numbers.
 */
#include "rounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

namespace tqbench
{
namespace
{

// Keeps the runs Google Benchmark reports and prints nothing: the table is
// made from them at the end.
class Collector : public benchmark::BenchmarkReporter
{
public:
    // Returning false here would make Google Benchmark stop before running anything.
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Aggregates such as a mean over repetitions are dropped, so RunOne finds a real
        // measurement at the front.
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                runs_.push_back(run);
    }
    const std::vector<Run> &runs() const { return runs_; }

private:
    std::vector<Run> runs_;
};

// The median, the quartiles and the extremes of a set of values.
struct Spread {
    // With no finite value the count stays 0 and the rest NAN, which prints as "n/a" in the table
    // and null in JSON.
    int count = 0;
    double median = NAN, q1 = NAN, q3 = NAN, low = NAN, high = NAN;
};

// The value below which a share `p` of the sorted values lies, interpolated.
double Quantile(const std::vector<double> &sorted, double p)
{
    // The input must not be empty, or size() - 1 wraps around. For 10, 20, 30, 40 and p = 0.25, at
    // is 0.75, so the result is 10 + 10 * 0.75 = 17.5.
    const double at = p * static_cast<double>(sorted.size() - 1);
    const size_t below = static_cast<size_t>(at);
    // Keeps the upper neighbour inside the vector when there is a single value or p is 1.
    const size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

Spread Summarise(std::vector<double> values)
{
    Spread s;
    // NaN has to go before the sort, since it breaks the ordering std::sort relies on.
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
        values.end());
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.count = static_cast<int>(values.size());
    s.median = Quantile(values, 0.5);
    s.q1 = Quantile(values, 0.25);
    s.q3 = Quantile(values, 0.75);
    s.low = values.front();
    s.high = values.back();
    return s;
}

// Per round: what `field` gives for the tested and the reference half.
template <typename Field>
std::vector<double> Ratios(const std::vector<Sample> &tested, const std::vector<Sample> &reference,
                           Field field)
{
    // A round counts only if both halves succeeded and the reference is above zero, so there may
    // be fewer ratios than rounds.
    std::vector<double> ratios;
    for (size_t i = 0; i < tested.size() && i < reference.size(); ++i) {
        if (tested[i].ok && reference[i].ok && field(reference[i]) > 0)
            ratios.push_back(field(tested[i]) / field(reference[i]));
    }
    return ratios;
}

// Takes the good samples of one side, even from rounds where the other side failed.
template <typename Field>
Spread Of(const std::vector<Sample> &samples, Field field)
{
    std::vector<double> values;
    for (const Sample &s : samples)
        if (s.ok)
            values.push_back(field(s));
    return Summarise(values);
}

double RealUs(const Sample &s)
{
    return s.real_us;
}
double CpuUs(const Sample &s)
{
    return s.cpu_us;
}

// The format must consume exactly one double; text beyond 63 characters is cut.
std::string Format(const char *format, double value)
{
    if (!std::isfinite(value))
        return "n/a";
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Switches unit at one millisecond: 1500 gives "1.50 ms", 250 gives "250.0 µs".
std::string Time(double us)
{
    if (!std::isfinite(us))
        return "n/a";
    return us >= 1000 ? Format("%.2f ms", us / 1000) : Format("%.1f µs", us);
}

// Below 1 the tested side took less time than the reference.
std::string Ratio(const Spread &s)
{
    if (s.count == 0)
        return "n/a";
    return Format("%.3f", s.median) + " (" + Format("%.3f", s.q1) + "–" + Format("%.3f", s.q3) +
           ")";
}

// The union of both sides, so a counter that one side lacks still gets a note, with "n/a" for that
// side. The set also fixes the order.
std::set<std::string> CounterNames(const std::vector<Sample> &a, const std::vector<Sample> &b)
{
    std::set<std::string> names;
    for (const auto *samples : {&a, &b})
        for (const Sample &s : *samples)
            for (const auto &counter : s.counters)
                names.insert(counter.first);
    return names;
}

// Needs no check of ok, because failed samples carry no counters.
Spread CounterOf(const std::vector<Sample> &samples, const std::string &name)
{
    std::vector<double> values;
    for (const Sample &s : samples) {
        auto it = s.counters.find(name);
        if (it != s.counters.end())
            values.push_back(it->second);
    }
    return Summarise(values);
}

std::string FirstError(const std::vector<Sample> &samples)
{
    for (const Sample &s : samples)
        if (!s.ok)
            return s.error;
    return {};
}

std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// JSON has no NaN or infinity, hence null.
std::string JsonNumber(double value)
{
    return std::isfinite(value) ? Format("%.6g", value) : "null";
}

std::string JsonSpread(const Spread &s)
{
    return "{\"median\": " + JsonNumber(s.median) + ", \"q1\": " + JsonNumber(s.q1) +
           ", \"q3\": " + JsonNumber(s.q3) + ", \"min\": " + JsonNumber(s.low) +
           ", \"max\": " + JsonNumber(s.high) + ", \"rounds\": " + std::to_string(s.count) + "}";
}

// A failed sample is written without its numbers, since their default zeros would read as
// measurements.
std::string JsonSample(const Sample &s)
{
    std::string out = "{\"ok\": " + std::string(s.ok ? "true" : "false");
    if (!s.ok)
        return out + ", \"error\": " + JsonString(s.error) + "}";
    out += ", \"real_us\": " + JsonNumber(s.real_us) + ", \"cpu_us\": " + JsonNumber(s.cpu_us) +
           ", \"operations\": " + std::to_string(s.operations) + ", \"counters\": {";
    bool first = true;
    for (const auto &counter : s.counters) {
        out += (first ? "" : ", ") + JsonString(counter.first) + ": " + JsonNumber(counter.second);
        first = false;
    }
    return out + "}}";
}

// The two runs of one side in one round: the mean of their times and
// counters; a failed run makes the side fail.
Sample Combine(const Sample &a, const Sample &b)
{
    // If both runs failed, the error of the first is the one kept.
    if (!a.ok)
        return a;
    if (!b.ok)
        return b;
    Sample s = a;
    s.real_us = (a.real_us + b.real_us) / 2;
    s.cpu_us = (a.cpu_us + b.cpu_us) / 2;
    // Operations add up while times are averaged without weights: 10 µs and 14 µs give 12 µs,
    // whatever the two iteration counts were.
    s.operations = a.operations + b.operations;
    // A counter found only in the first run keeps its value; one found only in the second is lost.
    for (auto &counter : s.counters) {
        auto other = b.counters.find(counter.first);
        if (other != b.counters.end())
            counter.second = (counter.second + other->second) / 2;
    }
    return s;
}

} // namespace

void Rounds::Add(CaseInfo info, Body tested, Body reference, RunOptions options)
{
    for (const char *side : {"tested", "reference"}) {
        const Body &body = std::string(side) == "tested" ? tested : reference;
        auto *b = benchmark::RegisterBenchmark((info.id + "/" + side).c_str(), body);
        // Wall time decides how long a run lasts, and CPU time covers the whole process, so work
        // done on helper threads is counted too.
        b->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
        // Google Benchmark accepts a fixed iteration count or a minimum time, not both, so once
        // makes min_time irrelevant. Otherwise the longer time wins: 0.05 for the run and 0.2 for
        // the case give 0.2 s.
        if (options.once)
            b->Iterations(1);
        else
            b->MinTime(std::max(min_time_, options.min_time));
        if (options.threads > 1)
            b->Threads(options.threads);
    }
    // The move comes last because the loop above still needs info.id.
    cases_.push_back(Case{std::move(info), options, {}, {}});
}

Sample Rounds::RunOne(const std::string &name)
{
    Collector collector;
    // Google Benchmark appends parts such as /iterations:1 to the name, so the pattern allows a
    // slash after it, while the anchors keep out longer ids that contain this one. The id goes in
    // unescaped and must hold no regex characters.
    benchmark::RunSpecifiedBenchmarks(&collector, "^" + name + "(/|$)");
    Sample s;
    if (collector.runs().empty()) {
        s.error = "not run";
        return s;
    }
    const benchmark::BenchmarkReporter::Run &run = collector.runs().front();
    // Also guards the divisions by the iteration count below.
    if (run.error_occurred || run.iterations <= 0) {
        s.error = run.error_occurred ? run.error_message : "no iterations";
        return s;
    }
    s.ok = true;
    s.operations = run.iterations;
    // The accumulated time is in seconds over all iterations: 0.5 s over 1000 iterations is 500
    // µs.
    s.real_us = run.real_accumulated_time * 1e6 / static_cast<double>(run.iterations);
    s.cpu_us = run.cpu_accumulated_time * 1e6 / static_cast<double>(run.iterations);
    for (const auto &counter : run.counters)
        s.counters[counter.first] = counter.second.value;
    return s;
}

void Rounds::Run(int rounds, const std::string &filter)
{
    // The filter is searched anywhere in the id, so "words" selects rtu_words_read. A malformed
    // expression throws before the first round starts.
    const std::regex wanted(filter.empty() ? ".*" : filter);
    for (int round = 1; round <= rounds; ++round) {
        std::fprintf(stderr, "round %d/%d:", round, rounds);
        for (Case &c : cases_) {
            if (!std::regex_search(c.info.id, wanted))
                continue;
            // Counts the samples already stored, failed ones and those of earlier Run calls
            // included.
            if (c.options.max_rounds > 0 &&
                static_cast<int>(c.tested.size()) >= c.options.max_rounds)
                continue;
            std::fprintf(stderr, " %s", c.info.id.c_str());
            // Tested, reference, reference, tested: a drift that runs through
            // the round (the machine settling after the previous case) weighs
            // on both sides alike.
            const Sample tested_first = RunOne(c.info.id + "/tested");
            const Sample reference_first = RunOne(c.info.id + "/reference");
            const Sample reference_second = RunOne(c.info.id + "/reference");
            const Sample tested_second = RunOne(c.info.id + "/tested");
            // Both sides are appended together, even on failure, which keeps their indices paired.
            c.tested.push_back(Combine(tested_first, tested_second));
            c.reference.push_back(Combine(reference_first, reference_second));
        }
        std::fprintf(stderr, "\n");
    }
    // Grows over repeated calls; a case that was filtered out or capped by max_rounds has fewer
    // samples than this.
    rounds_run_ += rounds;
}

void Rounds::PrintTable(std::ostream &out) const
{
    out << "| case | tested | reference | rounds | time tested | time reference "
           "| ratio (quartiles) | CPU tested | CPU reference | CPU ratio (quartiles) | notes |\n"
           "|---|---|---|---:|---:|---:|---|---:|---:|---|---|\n";
    for (const Case &c : cases_) {
        if (c.tested.empty())
            continue;
        std::string notes;
        for (const std::string &name : CounterNames(c.tested, c.reference)) {
            const Spread t = CounterOf(c.tested, name), r = CounterOf(c.reference, name);
            notes += (notes.empty() ? "" : "; ") + name + " " + Format("%.4g", t.median) + " / " +
                     Format("%.4g", r.median);
        }
        // Only the first error of each side is shown, and it appears even when other rounds
        // succeeded.
        for (const auto *side : {&c.tested, &c.reference}) {
            const std::string error = FirstError(*side);
            if (!error.empty())
                notes += std::string(notes.empty() ? "" : "; ") +
                         (side == &c.tested ? "tested" : "reference") + " failed: " + error;
        }
        // The median of the per-round ratios, which need not equal the quotient of the two median
        // times in the row. Its count fills the rounds column, so that shows usable rounds.
        const Spread ratio = Summarise(Ratios(c.tested, c.reference, RealUs));
        out << "| " << c.info.what << " | " << c.info.tested << " | " << c.info.reference << " | "
            << ratio.count << " | " << Time(Of(c.tested, RealUs).median) << " | "
            << Time(Of(c.reference, RealUs).median) << " | " << Ratio(ratio) << " | "
            << Time(Of(c.tested, CpuUs).median) << " | " << Time(Of(c.reference, CpuUs).median)
            << " | " << Ratio(Summarise(Ratios(c.tested, c.reference, CpuUs))) << " | " << notes
            << " |\n";
    }
}

void Rounds::WriteJson(std::ostream &out, const std::string &machine, const std::string &more) const
{
    // machine and more go out unquoted and unchecked, so the caller must pass valid JSON text.
    out << "{\n  \"machine\": " << machine << ",\n  \"rounds\": " << rounds_run_
        << ",\n  \"min_time_s\": " << JsonNumber(min_time_) << ",\n  \"cases\": [";
    bool first_case = true;
    for (const Case &c : cases_) {
        if (c.tested.empty())
            continue;
        // The comma depends on a case having been written, not on its index, so skipped cases
        // leave no stray one.
        out << (first_case ? "" : ",") << "\n    {\"id\": " << JsonString(c.info.id)
            << ", \"what\": " << JsonString(c.info.what)
            << ", \"tested\": " << JsonString(c.info.tested)
            << ", \"reference\": " << JsonString(c.info.reference)
            << ",\n     \"ratio\": " << JsonSpread(Summarise(Ratios(c.tested, c.reference, RealUs)))
            << ",\n     \"cpu_ratio\": "
            << JsonSpread(Summarise(Ratios(c.tested, c.reference, CpuUs)))
            << ",\n     \"rounds\": [";
        // Indexes the reference with the tested side's size, relying on Run filling both equally.
        for (size_t i = 0; i < c.tested.size(); ++i)
            out << (i ? "," : "") << "\n       {\"tested\": " << JsonSample(c.tested[i])
                << ", \"reference\": " << JsonSample(c.reference[i]) << "}";
        out << "]}";
        first_case = false;
    }
    out << "\n  ]" << (more.empty() ? "" : ",\n  " + more) << "\n}\n";
}

} // namespace tqbench
