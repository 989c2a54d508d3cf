// Several connections and threads: N connections on N threads, 16 threads on
// one connection, many connections from one thread, opening them, and the
// simulator next to plain libmodbus server loops.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "cases.h"
#include "web_load.h"

namespace tqbench
{
namespace
{

// Fairness sizes its arrays by this and indexes them by thread number, so a case that uses
// Fairness must run on exactly this many threads: more would write past the arrays, fewer would
// leave zeros that pull the mean down.
constexpr int kSharedThreads = kSharedConnections;
// Long enough for every thread to make a few dozen calls, in fewer rounds.
constexpr double kSharedMinTime = 0.1;
constexpr int kSharedRounds = 10;
// A thousand calls or so a run when each takes a millisecond.
constexpr double kSlowMinTime = 1.0;
constexpr int kSlowRounds = 5;
// Opening is slow when opens fail (0.5 s each): the first rounds only.
constexpr int kOpenRounds = 5;
// The largest count must not exceed kSharedConnections. Thread i takes connection i of the shared
// pool, and a count above the pool's size makes the case report an error instead of running.
const int kThreadCounts[] = {1, 2, 4, 8, 16};

// Calls per thread at the moment the first thread has made all of its calls:
// every thread makes the same number, so the spread shows who waited.
struct Fairness {
    // A slot is written by its own thread alone. It is atomic because the first thread to finish
    // reads the slots of the others while they are still counting.
    std::array<std::atomic<int64_t>, kSharedThreads> progress{};
    std::atomic<bool> taken{false};
    std::array<int64_t, kSharedThreads> snapshot{};

    // Thread 0 calls this before its benchmark loop. Google Benchmark holds the threads at the
    // start of the loop until all have arrived, so no call is counted before the slots are back at
    // zero.
    void Reset()
    {
        for (auto &p : progress)
            p = 0;
        taken = false;
    }
    // Called once after each call. max_iterations is the number per thread, so reaching it means
    // this thread is done. Others may get there at nearly the same moment, and the exchange lets
    // just one of them copy the slots. The rest keep counting during the copy, so the snapshot is
    // close to one instant, not exactly one.
    void Count(const benchmark::State &s)
    {
        const int64_t done = ++progress[s.thread_index()];
        if (done == static_cast<int64_t>(s.max_iterations) && !taken.exchange(true))
            for (int i = 0; i < kSharedThreads; ++i)
                snapshot[i] = progress[i];
    }
    // Gives the slowest and the fastest thread as a percentage of the mean. With fifteen threads
    // at 100 calls and one at 50 the mean is 96.875, so the minimum is about 51.6 and the maximum
    // about 103.2. Call it from one thread only, because the benchmark library adds up a counter's
    // values over the threads.
    void Report(benchmark::State &s) const
    {
        int64_t low = snapshot[0], high = snapshot[0], sum = 0;
        for (int64_t n : snapshot) {
            low = std::min(low, n);
            high = std::max(high, n);
            sum += n;
        }
        const double mean = static_cast<double>(sum) / kSharedThreads;
        // Nothing is reported when the snapshot is all zeros, which would otherwise divide by
        // zero.
        if (mean > 0) {
            s.counters["thread_calls_min_pct"] = 100.0 * static_cast<double>(low) / mean;
            s.counters["thread_calls_max_pct"] = 100.0 * static_cast<double>(high) / mean;
            s.counters["thread_calls_each"] = static_cast<double>(s.max_iterations);
        }
    }
};

// How long each call of one run took, its wait for the lock included, over
// all threads. The last thread to finish reports the median, the 99.9th
// percentile and the longest call, and the 99.9th percentile in units of 16
// calls: the wall time of the run over its calls is the time of one call,
// the lock letting one at a time through.
class CallTimes
{
public:
    using Clock = std::chrono::steady_clock;

    // Needed before each run, since the benchmark library may call a body several times while it
    // looks for an iteration count, and the times of those runs would mix. The two time points
    // start at the opposite extremes so that the first min and max in Run take over real values.
    void Reset()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        times_us_.clear();
        finished_ = 0;
        first_start_ = Clock::time_point::max();
        last_end_ = Clock::time_point::min();
    }
    // A thread's calls, timed one by one.
    template <typename Call>
    void Run(benchmark::State &s, Call call)
    {
        // Collected per thread without a lock, so that recording a time does not make the threads
        // wait for each other inside the loop.
        std::vector<double> mine;
        const Clock::time_point start = Clock::now();
        for (auto _ : s) {
            const Clock::time_point before = Clock::now();
            const char *error = call();
            // The clock is read before the vector grows, so a reallocation does not count towards
            // the call. The time of a failing call is kept too, as the error is looked at
            // afterwards.
            mine.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - before).count());
            if (error != nullptr) {
                s.SkipWithError(error);
                break;
            }
        }
        const Clock::time_point end = Clock::now();
        // Held to the end of the function: it covers the merge, the count of finished threads and
        // the report. A thread that stopped on an error passes here as well, so the count still
        // reaches the number of threads.
        std::lock_guard<std::mutex> hold(mutex_);
        times_us_.insert(times_us_.end(), mine.begin(), mine.end());
        first_start_ = std::min(first_start_, start);
        last_end_ = std::max(last_end_, end);
        if (++finished_ == s.threads())
            Report(s);
    }

private:
    // Runs with mutex_ already held by Run and must not lock it again, because a std::mutex is not
    // recursive. Sorts the collected times in place.
    void Report(benchmark::State &s)
    {
        if (times_us_.empty())
            return;
        std::sort(times_us_.begin(), times_us_.end());
        // The value at rank q of the sorted times, without interpolation. With 500 calls, q = 0.5
        // gives index 250 and q = 0.999 gives 499.5, cut to 499, which is the longest call; a run
        // needs more than 1000 calls before the two can differ. The min keeps the index inside the
        // vector.
        const auto at = [this](double q) {
            return times_us_[std::min(
                times_us_.size() - 1,
                static_cast<size_t>(q * static_cast<double>(times_us_.size())))];
        };
        const double wall_us =
            std::chrono::duration<double, std::micro>(last_end_ - first_start_).count();
        // For example, 1600 calls in 160,000 us make 100 us a call. A 99.9th percentile of 3200 us
        // is then 3200 / (16 * 100) = 2 in units of 16 calls. Where 16 threads take strict turns,
        // a call waits for at most 15 others and then runs itself, which is about 1.
        const double one_call_us = wall_us / static_cast<double>(times_us_.size());
        s.counters["call_median_ms"] = at(0.5) / 1000.0;
        s.counters["call_p99_ms"] = at(0.99) / 1000.0;
        s.counters["call_p999_ms"] = at(0.999) / 1000.0;
        s.counters["call_max_ms"] = times_us_.back() / 1000.0;
        if (one_call_us > 0)
            s.counters["call_p999_in_16_calls"] = at(0.999) / (16.0 * one_call_us);
    }

    // Guards the members below, which the threads of a run share.
    std::mutex mutex_;
    std::vector<double> times_us_;
    int finished_ = 0;
    Clock::time_point first_start_, last_end_;
};

// The server's CPU time per request over one run, measured by thread 0.
class ServerCpu
{
public:
    // Create it before the loop and in the same scope: the constructor takes the first reading and
    // the destructor the second, so its lifetime is the measured span. Threads other than 0 hold
    // -1 and report nothing. On thread 0 the server pointer must not be null.
    ServerCpu(benchmark::State &s, const ServerProcess *server)
        : s_(s), server_(server), start_(s.thread_index() == 0 ? CpuNanoseconds(*server) : -1)
    {
    }
    ~ServerCpu()
    {
        const int64_t end = start_ >= 0 ? CpuNanoseconds(*server_) : -1;
        // iterations() counts this thread's calls, and the threads all make the same number. With
        // 1000 iterations on 8 threads, 16 ms of CPU time is 16,000 us over 8000 requests, or 2 us
        // each.
        const double requests = static_cast<double>(s_.iterations()) * s_.threads();
        // A negative reading at either end, or a run without requests, leaves the counter out
        // rather than reporting a false value.
        if (end >= start_ && start_ >= 0 && requests > 0)
            s_.counters["server_cpu_us"] = static_cast<double>(end - start_) / 1000.0 / requests;
    }

private:
    benchmark::State &s_;
    const ServerProcess *server_;
    int64_t start_;
};

// The contexts are copied into the body, which runs long after this function has returned. The
// contexts and the server they point to must stay alive until then.
Body PlainReads(std::vector<modbus_t *> contexts, const ServerProcess *server)
{
    return [contexts, server](benchmark::State &s) {
        const size_t index = static_cast<size_t>(s.thread_index());
        // There are fewer clients than threads when some could not connect. The check comes before
        // ServerCpu, so with no clients at all the server pointer is not dereferenced.
        if (index >= contexts.size())
            return s.SkipWithError("a client could not connect");
        ServerCpu cpu(s, server);
        modbus_t *ctx = contexts[index];
        Repeat(s, [&] { return ReadD100Plain(ctx); });
    };
}

// One plain client's reads, each timed; `load` (when set) runs beside them
// for the run.
Body TimedPlainReads(modbus_t *ctx, const ServerProcess *server, uint16_t http_port,
                     const WebLoad::Kind *load)
{
    // Shared ownership keeps the times alive between runs and lets the body be copied, which a
    // captured CallTimes, holding a mutex, would not allow.
    auto times = std::make_shared<CallTimes>();
    return [ctx, server, http_port, load, times](benchmark::State &s) {
        if (ctx == nullptr)
            return s.SkipWithError("a client could not connect");
        // Declared before the CPU measurement and so destroyed after it: the load is already there
        // at the first reading and still exists at the last. The CPU time per request therefore
        // includes what the server spends on the web clients.
        std::unique_ptr<WebLoad> beside;
        if (load != nullptr)
            beside = std::make_unique<WebLoad>(http_port, *load);
        ServerCpu cpu(s, server);
        // Not limited to thread 0 as in AddCallTimesCase, so this body is for cases with one
        // thread.
        times->Reset();
        times->Run(s, [&] { return ReadD100Plain(ctx); });
        if (beside)
            s.counters["web_answers"] = static_cast<double>(beside->answers());
    };
}

// 16 threads on one connection, each call timed with its wait for the lock:
// the library's first-come lock next to a std::mutex round plain libmodbus.
void AddCallTimesCase(Rounds *rounds, const std::string &id, const std::string &controller, int cid,
                      modbus_t *ctx, RunOptions options)
{
    auto library_times = std::make_shared<CallTimes>();
    auto plain_times = std::make_shared<CallTimes>();
    // One mutex for the threads of this case only. Another case on the same context has a mutex of
    // its own, so two such cases must not run at the same time.
    auto plain_lock = std::make_shared<std::mutex>();
    rounds->Add(
        {id,
         "16 threads on one connection" + controller +
             ", D100..D107: each call's time, its wait included",
         "TQ_ReadWord_D (the connection's first-come lock)",
         "modbus_read_registers under a std::mutex (the lock as it was)"},
        [cid, library_times](benchmark::State &s) {
            // Thread 0 clears the times before it enters the loop in Run. The other threads add
            // theirs after their loops, so nothing from this run is lost.
            if (s.thread_index() == 0)
                library_times->Reset();
            library_times->Run(s, [&] { return ReadD100Library(cid); });
        },
        [ctx, plain_times, plain_lock](benchmark::State &s) {
            if (s.thread_index() == 0)
                plain_times->Reset();
            plain_times->Run(s, [&] {
                // Taken inside the timed call, so that the wait for the mutex counts just as the
                // wait inside the library does on the other side.
                std::lock_guard<std::mutex> hold(*plain_lock);
                return ReadD100Plain(ctx);
            });
        },
        options);
}

} // namespace

// Only registers the cases; the bodies run later and hold copies of the ids and pointers, not of
// the targets. The shared and slow pools need at least one connection of each kind, since at(0)
// throws on an empty vector.
void AddLoadCases(Rounds *rounds, const Targets &t)
{
    const std::vector<int> shared_ids = t.shared->library;
    const std::vector<modbus_t *> shared_contexts = t.shared->plain;
    for (int n : kThreadCounts) {
        // Worked out at registration. A pool that came up short still gets its case, which then
        // fails with a message instead of indexing past the end of the vector.
        const bool complete = static_cast<int>(shared_ids.size()) >= n &&
                              static_cast<int>(shared_contexts.size()) >= n;
        rounds->Add(
            {"conns_" + std::to_string(n),
             std::to_string(n) + " connection(s) on as many threads, D100..D107 each",
             "TQ_ReadWord_D", "modbus_read_registers, a context per thread"},
            [shared_ids, complete](benchmark::State &s) {
                if (!complete)
                    return s.SkipWithError("not all connections could be opened");
                // One connection per thread, so the threads do not compete for a connection's lock
                // here, unlike in the shared_16 cases.
                const int cid = shared_ids[static_cast<size_t>(s.thread_index())];
                Repeat(s, [&] { return ReadD100Library(cid); });
            },
            [shared_contexts, complete](benchmark::State &s) {
                if (!complete)
                    return s.SkipWithError("not all connections could be opened");
                modbus_t *ctx = shared_contexts[static_cast<size_t>(s.thread_index())];
                Repeat(s, [&] { return ReadD100Plain(ctx); });
            },
            {n, false});
    }

    {
        const int cid = shared_ids.at(0);
        modbus_t *ctx = shared_contexts.at(0);
        auto library_fairness = std::make_shared<Fairness>();
        auto plain_fairness = std::make_shared<Fairness>();
        auto plain_lock = std::make_shared<std::mutex>();
        rounds->Add(
            {"shared_16", "16 threads on one connection, D100..D107",
             "TQ_ReadWord_D (the connection's lock)", "modbus_read_registers under a std::mutex"},
            [cid, library_fairness](benchmark::State &s) {
                if (s.thread_index() == 0)
                    library_fairness->Reset();
                Repeat(s, [&] {
                    const char *e = ReadD100Library(cid);
                    // Counted after the call has returned, whether it succeeded or not.
                    library_fairness->Count(s);
                    return e;
                });
                // By now the other threads have left their loops too, because the benchmark
                // library also gathers them at the end, so the snapshot is complete.
                if (s.thread_index() == 0)
                    library_fairness->Report(s);
            },
            [ctx, plain_fairness, plain_lock](benchmark::State &s) {
                if (s.thread_index() == 0)
                    plain_fairness->Reset();
                Repeat(s, [&] {
                    const char *e;
                    {
                        // The inner block releases the mutex before the call is counted, which
                        // keeps the bookkeeping out of the time the other threads wait.
                        std::lock_guard<std::mutex> hold(*plain_lock);
                        e = ReadD100Plain(ctx);
                    }
                    plain_fairness->Count(s);
                    return e;
                });
                if (s.thread_index() == 0)
                    plain_fairness->Report(s);
            },
            {kSharedThreads, false, kSharedMinTime, kSharedRounds});
    }

    AddCallTimesCase(rounds, "shared_16_tail", "", shared_ids.at(0), shared_contexts.at(0),
                     {kSharedThreads, false, kSharedMinTime, kSharedRounds});
    // With 1 ms per answer, a call that queues behind 15 others takes about 16 ms, so here the
    // order in which the lock lets threads through decides the tail.
    AddCallTimesCase(rounds, "shared_16_slow", ", a controller answering each request 1 ms late",
                     t.slow->library.at(0), t.slow->plain.at(0),
                     {kSharedThreads, false, kSlowMinTime, kSlowRounds});

    {
        const std::vector<int> ids = t.many->library;
        const std::vector<modbus_t *> contexts = t.many->plain;
        rounds->Add(
            {"newest_of_many",
             std::to_string(ids.size()) + " connections open, one thread, every call on "
                                          "the one opened last",
             "TQ_ReadWord_D", "modbus_read_registers"},
            [ids](benchmark::State &s) {
                // back() on an empty vector is undefined, so a pool without connections ends the
                // run here.
                if (ids.empty())
                    return s.SkipWithError("no connection open");
                Repeat(s, [&] { return ReadD100Library(ids.back()); });
            },
            [contexts](benchmark::State &s) {
                if (contexts.empty())
                    return s.SkipWithError("no connection open");
                Repeat(s, [&] { return ReadD100Plain(contexts.back()); });
            });
    }

    {
        const std::vector<int> ids = t.many->library;
        const std::vector<modbus_t *> contexts = t.many->plain;
        // The title gives the number asked for; the connections counter gives the number really
        // open, which is lower when opens failed.
        const int wanted = t.open_count;
        rounds->Add(
            {"round_robin",
             std::to_string(wanted) + " connections open, one thread, each call on the next one",
             "TQ_ReadWord_D", "modbus_read_registers"},
            [ids](benchmark::State &s) {
                // A plain counter is enough with one thread. It starts at 0 in each run and wraps
                // round: three connections are used in the order 0, 1, 2, 0. The modulo needs a
                // list that is not empty, hence the branch below.
                size_t next = 0;
                if (ids.empty())
                    s.SkipWithError("no connection open");
                else
                    Repeat(s, [&] { return ReadD100Library(ids[next++ % ids.size()]); });
                s.counters["connections"] = static_cast<double>(ids.size());
            },
            [contexts](benchmark::State &s) {
                size_t next = 0;
                if (contexts.empty())
                    s.SkipWithError("no connection open");
                else
                    Repeat(s, [&] { return ReadD100Plain(contexts[next++ % contexts.size()]); });
                s.counters["connections"] = static_cast<double>(contexts.size());
            });
    }

    {
        const uint16_t port = t.simulator_port;
        const int count = t.open_count;
        rounds->Add(
            {"open_all", "open " + std::to_string(count) + " connections in a row (time for all)",
             "TQ_OpenComm + TQ_CommSetSlave", "modbus_new_tcp + modbus_connect"},
            [port, count](benchmark::State &s) {
                // Failed opens are stored as well and sorted out after the loop, so that neither
                // counting nor closing falls into the measured time.
                std::vector<int> opened;
                for (auto _ : s)
                    for (int i = 0; i < count; ++i)
                        opened.push_back(OpenLibraryTcp(port));
                int failed = 0;
                // A negative id marks a failed open and is not passed to TQ_CloseComm. Both
                // branches are cast to void so that they have one type.
                for (int cid : opened)
                    cid >= 0 ? static_cast<void>(TQ_CloseComm(cid)) : static_cast<void>(++failed);
                s.counters["failed_opens"] = failed;
            },
            [port, count](benchmark::State &s) {
                std::vector<modbus_t *> opened;
                for (auto _ : s)
                    for (int i = 0; i < count; ++i)
                        opened.push_back(OpenPlainTcp(port));
                int failed = 0;
                for (modbus_t *ctx : opened)
                    ctx != nullptr ? ClosePlain(ctx) : static_cast<void>(++failed);
                s.counters["failed_opens"] = failed;
            },
            {1, true, 0, kOpenRounds});
    }

    // In the server cases both sides make the same plain client reads and only the server differs,
    // so the library's client code plays no part in the ratio.
    rounds->Add({"server_1", "server: one plain client, D100..D107 (time per request)", "tq_sim",
                 "libmodbus receive/reply loop"},
                PlainReads(t.one_on_simulator, t.simulator_for_one),
                PlainReads(t.one_on_plain_loop, t.plain_loop));
    rounds->Add({"server_8", "server: eight plain clients on 8 threads (time per request)",
                 "tq_sim", "libmodbus select() loop"},
                PlainReads(t.eight_on_simulator, t.simulator_for_eight),
                PlainReads(t.eight_on_select_loop, t.select_loop), {kServerClients, false});
    // log_entries: the newest request log entry the page has fetched; from
    // 10,000 on, the simulator's log is full and the page pages through all
    // of it.
    const Body with_page = PlainReads(t.one_on_simulator_with_page, t.simulator_with_page);
    // Copied out because the body runs after this function has returned. It may be null, and the
    // counter is then left out.
    const PageVisitor *page = t.page;
    rounds->Add({"server_page",
                 "server: one plain client, D100..D107, the live page open (time per request)",
                 "tq_sim --http, its event stream read, its request log and /api/axes polled "
                 "every 100 ms",
                 "tq_sim without --http"},
                [with_page, page](benchmark::State &s) {
                    with_page(s);
                    if (page != nullptr)
                        s.counters["log_entries"] = static_cast<double>(page->log_entries());
                },
                PlainReads(t.one_on_simulator_without_page, t.simulator_without_page));
    // The web side at its limits: what the Modbus client's calls take (their
    // 99th percentile) while web clients push it there.
    for (const WebLoad::Kind &kind : WebLoad::kKinds) {
        // The body keeps the address of kind. That works because the loop variable is a reference
        // to an element of kKinds; a copy would be gone by the time the case runs. The server
        // under load is dereferenced here already, so it must be set even when its client could
        // not connect. The reference side has no load, and its port of 0 is not used.
        rounds->Add({std::string("server_page_") + WebLoad::Id(kind),
                     "server: one plain client, D100..D107, beside " +
                         std::string(WebLoad::What(kind)) + " (time per request, call_p99_ms)",
                     "tq_sim --http under that load", "tq_sim without --http"},
                    TimedPlainReads(t.one_on_simulator_under_load, t.simulator_under_load,
                                    t.simulator_under_load->http_port(), &kind),
                    TimedPlainReads(t.one_on_simulator_without_page_timed,
                                    t.simulator_without_page, 0, nullptr));
    }
}

} // namespace tqbench
