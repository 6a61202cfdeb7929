// The card-memory walk over 500 entries: "O?", then "A?" and "N?" for every entry,
// then the no-card reply. A small terminal model answers on the scripted port.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "BenchLine.h"
#include "Framed.h"

namespace {

using px3700::bench::CommandOf;
using px3700::bench::HeapAllocations;
using px3700::bench::HeapCount;
using px3700::bench::ScriptedBenchLine;
using px3700::testing::Framed;

constexpr int kEntries = 500;

// A terminal's card memory with its read position.
class CardTerminal {
public:
    explicit CardTerminal(int entries) {
        for (int i = 0; i < entries; ++i) {
            char body[TPx3700::BufferSize];
            // FLG 8 (external reader): never the '1' of the no-card reply at index 7.
            std::snprintf(body, sizeof body, "L001:X,8,1,%d,%d,3,12,2031,0,0,0,0,%d,", 100000 + i,
                          1000 + i, i);
            entries_.push_back(px3700::testing::Bytes(Framed(body)));
        }
    }

    px3700::testing::Reply Answer(const std::string& frame) {
        ++exchanges;
        const std::string command = CommandOf(frame);
        if (command == "O?") {
            position_ = 0;
            return accepted_;
        }
        if (command == "N?") {
            ++position_;
            return accepted_;
        }
        if (command == "A?")
            return position_ < entries_.size() ? entries_[position_] : noCard_;
        return refused_;
    }

    long exchanges = 0;

private:
    std::vector<px3700::testing::Reply> entries_;
    std::size_t position_ = 0;
    const px3700::testing::Reply accepted_ = px3700::testing::Bytes(Framed("L001:X,"));
    const px3700::testing::Reply noCard_ = px3700::testing::Bytes(Framed("L001:X,1,"));
    const px3700::testing::Reply refused_ = px3700::testing::Bytes(Framed("L001:E,0,"));
};

void BM_ReadEntireCardMemory(benchmark::State& state) {
    CardTerminal terminal(kEntries);
    ScriptedBenchLine line(
        [&terminal](const std::string& frame) { return terminal.Answer(frame); });
    std::size_t messages = 0;
    if (state.range(0) != 0)
        line.px.OnVerboseMessage = [&messages](AnsiString) {
            ++messages;
            return true;
        };

    HeapCount heap;
    for (auto _ : state) {
        terminal.exchanges = 0;
        const HeapCount before = HeapAllocations();
        line.px.ReadEntireCardMemory(1);
        heap += HeapAllocations() - before;
        state.PauseTiming();
        if (terminal.exchanges != 1 + (kEntries + 1) + kEntries) {
            state.SkipWithError("the walk did not read every entry");
            break;
        }
        line.Renew(); // drops the port's record of a thousand writes
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["entries"] = kEntries;
    state.counters["allocs"] =
        Counter(static_cast<double>(heap.allocations), Counter::kAvgIterations);
    state.counters["messages"] = Counter(static_cast<double>(messages), Counter::kAvgIterations);
}
BENCHMARK(BM_ReadEntireCardMemory)
    ->ArgName("handler")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
