// The host engine against the component: heap allocations of one exchange, the
// door latency with one silent terminal among eight, and many lines in one
// process against one line alone.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "BenchLine.h"
#include "Framed.h"
#include "PacedLine.h"
#include "Px3700.h"
#include "px3700/host/Host.h"
#include "px3700/sim/Simulator.h"

namespace {

using namespace px3700;
using px3700::bench::HeapAllocations;
using px3700::bench::HeapCount;
using std::chrono::milliseconds;

// --- Heap allocations of one exchange ----------------------------------------

void BM_HostExchangeCanned(benchmark::State& state) {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    bench::CannedLine::Script script;
    script.reply = px3700::testing::Framed("L001:R,");
    script.next = script.reply.size();
    const std::string name = bench::RegisterCannedPort(script);
    auto opened = host::Line::Open(name);
    if (!opened.ok()) {
        state.SkipWithError(opened.error().what());
        return;
    }
    host::Line line = std::move(opened).value();
    std::size_t traced = 0;
    if (state.range(0) != 0)
        line.SetTrace([&traced](const host::TraceEvent& e) { traced += e.bytes.size(); });
    HeapCount heap;
    for (auto _ : state) {
        const HeapCount before = HeapAllocations();
        auto reply = host::Poll(line, 1);
        heap += HeapAllocations() - before;
        if (!reply.ok()) {
            state.SkipWithError(reply.error().what());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    using benchmark::Counter;
    state.counters["allocs"] =
        Counter(static_cast<double>(heap.allocations), Counter::kAvgIterations);
    state.counters["heap_bytes"] =
        Counter(static_cast<double>(heap.bytes), Counter::kAvgIterations);
    line.Close();
    win32::UnregisterPort(name);
}
BENCHMARK(BM_HostExchangeCanned)->ArgName("trace")->Arg(0)->Arg(1);

// --- Door latency under a fault ---------------------------------------------

constexpr int kTerminals = 8;
constexpr int kSilent = 8;                   // terminal 8 never answers
constexpr int kSamples = 200;                // card reads timed per engine
constexpr int kSpreadMs = 65000;             // a card comes at a random moment of this span
constexpr std::uint64_t kFirstCardMs = 5000; // after the first rounds found terminal 8 silent

// Card reads put on healthy terminals one at a time, each at a random moment, and
// the virtual time from each to its verdict frame.
class CardClock {
public:
    CardClock() : rng_(7) {}
    void Tick(std::uint64_t now, px3700::sim::Line& line) {
        if (pending_ || samples.size() >= kSamples || now < nextAt_)
            return;
        terminal_ = 1 + static_cast<int>(rng_() % (kTerminals - 1));
        line.At(terminal_).cardReads.push_back({8, 1, 4711, false});
        pending_ = true;
        at_ = nextAt_;
    }
    void Written(std::uint64_t now, const std::string& frame) {
        if (frame.rfind("L001:I,", 0) == 0) {
            if (lastPollOf1_ != 0)
                roundMs.push_back(static_cast<double>(now - lastPollOf1_));
            lastPollOf1_ = now;
        }
        char head[8];
        std::snprintf(head, sizeof head, "L%03d:", terminal_);
        if (!pending_ || frame.rfind(head, 0) != 0)
            return;
        if (frame.compare(5, 2, "R,") != 0 && frame.compare(5, 2, "C,") != 0)
            return;
        samples.push_back(static_cast<double>(now - at_));
        pending_ = false;
        nextAt_ = now + rng_() % kSpreadMs;
    }
    bool Done() const { return samples.size() >= kSamples; }

    std::vector<double> samples;
    std::vector<double> roundMs; // between two polls of terminal 1

private:
    std::mt19937 rng_;
    bool pending_ = false;
    int terminal_ = 1;
    std::uint64_t at_ = 0, nextAt_ = kFirstCardMs, lastPollOf1_ = 0;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

class KeepAll final : public host::TransitStore {
public:
    host::Result<host::StoredTransit> Append(const host::Transit&) noexcept override {
        return host::StoredTransit{};
    }
};
class AdmitAll final : public host::Decider {
public:
    host::Verdict Decide(const host::CardRequest&) noexcept override {
        host::Verdict v;
        v.admit = true;
        return v;
    }
};

px3700::sim::Line DoorLine() {
    px3700::sim::Line line;
    for (int n = 1; n <= kTerminals; ++n)
        line.Add(n);
    line.At(kSilent).fault = px3700::sim::Fault{};
    return line;
}

void BM_DoorLatency(benchmark::State& state) {
    // 0: the component's loop; 1: the host engine's poller; 2: the poller over the
    // healthy terminals alone, the same line as if the silent one were not there.
    const bool engine = state.range(0) >= 1;
    const std::vector<int> polled = state.range(0) == 2 ? std::vector<int>{1, 2, 3, 4, 5, 6, 7}
                                                        : std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8};
    CardClock cards;
    for (auto _ : state) {
        px3700::testing::VirtualClock clock;
        px3700::testing::ScopedClock installed(clock);
        bench::PacedLine paced(DoorLine(), 9600, clock);
        paced.OnTick([&](std::uint64_t now, px3700::sim::Line& l) { cards.Tick(now, l); });
        paced.OnWrite([&](std::uint64_t now, const std::string& f) { cards.Written(now, f); });
        if (engine) {
            auto opened = host::Line::Open(paced.Name());
            if (!opened.ok()) {
                state.SkipWithError(opened.error().what());
                return;
            }
            host::Line line = std::move(opened).value();
            KeepAll store;
            AdmitAll decider;
            host::Poller poller(line, polled, store, decider);
            while (!cards.Done())
                poller.Round();
        } else {
            TPx3700 px(nullptr);
            px.OnBuscaTarjeta = [](int, int, int, int, int*, int*, char*) { return true; };
            if (px.AbrePuerto(const_cast<char*>(paced.Name().c_str())) != 1) {
                state.SkipWithError("cannot open the paced line");
                return;
            }
            char reply[TPx3700::BufferSize];
            while (!cards.Done())
                for (int t = 1; t <= kTerminals; ++t)
                    px.SimpleInterrogation(t, reply);
        }
    }
    state.counters["p50_ms"] = Percentile(cards.samples, 0.50);
    state.counters["p99_ms"] = Percentile(cards.samples, 0.99);
    state.counters["max_ms"] = Percentile(cards.samples, 1.0);
    state.counters["round_p50_ms"] = Percentile(cards.roundMs, 0.50);
    state.counters["samples"] = static_cast<double>(cards.samples.size());
}
BENCHMARK(BM_DoorLatency)
    ->ArgName("engine")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- Many lines in one process -----------------------------------------------

constexpr int kRunMs = 3000; // each configuration runs this long

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The pace of a site's rounds in the second mode of BM_ManyLines.
constexpr milliseconds kSiteRound{25};

// N lines, one simulator each (a pseudo-terminal, one idle terminal), each polled
// by its own thread: polls per second and CPU per line. paced 1: the simulator
// sends at 9600 baud and the poller goes as fast as the line lets it; paced 0:
// the simulator answers at once and the poller starts a round every 25 ms.
void BM_ManyLines(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const bool paced = state.range(1) != 0;
    std::vector<double> polls(static_cast<std::size_t>(lines)), cpu(polls.size());
    double processCpu = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<px3700::sim::Simulator>> sims;
        for (int i = 0; i < lines; ++i)
            sims.push_back(px3700::sim::Simulator::FromText(
                paced ? R"({"baud": 9600, "terminals": [{"number": 1}]})"
                      : R"({"baud": 0, "terminals": [{"number": 1}]})"));
        std::vector<std::thread> threads;
        std::atomic<int> failed{0};
        const double process0 = ProcessCpuSeconds();
        for (int i = 0; i < lines; ++i) {
            threads.emplace_back([&, i] {
                auto opened = host::Line::Open(sims[static_cast<std::size_t>(i)]->Path());
                if (!opened.ok()) {
                    ++failed;
                    return;
                }
                host::Line line = std::move(opened).value();
                std::uint64_t sent = 0;
                line.SetTrace([&sent](const host::TraceEvent& e) {
                    sent += e.direction == host::Direction::to_terminal;
                });
                KeepAll store;
                AdmitAll decider;
                host::PollerOptions options;
                if (!paced)
                    options.roundInterval = kSiteRound;
                host::Poller poller(line, {1}, store, decider, options);
                const double cpu0 = ThreadCpuSeconds();
                const auto end = std::chrono::steady_clock::now() + milliseconds(kRunMs);
                while (std::chrono::steady_clock::now() < end)
                    poller.Round();
                cpu[static_cast<std::size_t>(i)] = ThreadCpuSeconds() - cpu0;
                polls[static_cast<std::size_t>(i)] = static_cast<double>(sent);
            });
        }
        for (auto& t : threads)
            t.join();
        processCpu = ProcessCpuSeconds() - process0;
        if (failed != 0)
            state.SkipWithError("a line did not open");
    }
    double pollSum = 0, cpuSum = 0;
    for (std::size_t i = 0; i < polls.size(); ++i) {
        pollSum += polls[i];
        cpuSum += cpu[i];
    }
    const double seconds = kRunMs / 1000.0;
    state.counters["polls_per_s_per_line"] = pollSum / lines / seconds;
    state.counters["cpu_pct_per_line"] = 100.0 * cpuSum / lines / seconds;
    state.counters["min_polls_per_s"] = *std::min_element(polls.begin(), polls.end()) / seconds;
    // The rest of the process's CPU is the simulators' (their threads pace the
    // bytes), and the start and end of the lines.
    state.counters["sim_cpu_pct_per_line"] = 100.0 * (processCpu - cpuSum) / lines / seconds;
}
BENCHMARK(BM_ManyLines)
    ->ArgNames({"lines", "paced"})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({16, 1})
    ->Args({32, 1})
    ->Args({64, 1})
    ->Args({1, 0})
    ->Args({16, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
