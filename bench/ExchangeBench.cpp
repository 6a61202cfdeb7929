// One exchange: the poll command "I" for terminal 1 and its "nothing to report"
// reply, with and without a handler on OnVerboseMessage. The counters give the
// heap allocations per exchange: on the canned device they are the component's
// alone; on the scripted port they include the port's record of the write and its
// copy of the reply.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "AllocationCounter.h"
#include "BenchLine.h"
#include "Framed.h"

namespace {

using px3700::bench::CannedLine;
using px3700::bench::HeapAllocations;
using px3700::bench::HeapCount;
using px3700::bench::ScriptedBenchLine;
using px3700::testing::Framed;

// The scripted port keeps a record of every write; a fresh one now and then keeps
// the run's memory flat.
constexpr std::int64_t kRenewEvery = 1 << 14;

const std::string& PollReply() {
    static const std::string reply = Framed("L001:R,");
    return reply;
}

// A handler that looks at every text and keeps nothing, as a cheap host would.
void AssignHandler(TPx3700& px, std::size_t& bytes) {
    px.OnVerboseMessage = [&bytes](AnsiString msg) {
        bytes += static_cast<std::size_t>(msg.Length());
        return true;
    };
}

void Report(benchmark::State& state, const HeapCount& heap, std::size_t messageBytes) {
    using benchmark::Counter;
    state.counters["allocs"] =
        Counter(static_cast<double>(heap.allocations), Counter::kAvgIterations);
    state.counters["heap_bytes"] =
        Counter(static_cast<double>(heap.bytes), Counter::kAvgIterations);
    state.counters["msg_bytes"] =
        Counter(static_cast<double>(messageBytes), Counter::kAvgIterations);
}

// Fails the run (not a timing check) when the reply was not accepted: the
// numbers would then measure an error path.
bool Accepted(benchmark::State& state, const char* reply) {
    if (std::strcmp(reply, PollReply().c_str()) == 0)
        return true;
    state.SkipWithError("the poll's reply was not accepted");
    return false;
}

void BM_ExchangeScripted(benchmark::State& state) {
    const px3700::testing::Reply reply = px3700::testing::Bytes(PollReply());
    ScriptedBenchLine line([&reply](const std::string&) { return reply; });
    std::size_t messageBytes = 0;
    if (state.range(0) != 0)
        AssignHandler(line.px, messageBytes);

    char command[TPx3700::BufferSize] = "I";
    char buffer[TPx3700::BufferSize];
    HeapCount heap;
    std::int64_t sinceRenew = 0;
    for (auto _ : state) {
        if (++sinceRenew == kRenewEvery) {
            state.PauseTiming();
            line.Renew();
            sinceRenew = 0;
            state.ResumeTiming();
        }
        const HeapCount before = HeapAllocations();
        benchmark::DoNotOptimize(line.px.EnviarComando(command, 1, buffer));
        heap += HeapAllocations() - before;
        benchmark::ClobberMemory();
    }
    if (Accepted(state, buffer))
        Report(state, heap, messageBytes);
}
BENCHMARK(BM_ExchangeScripted)->ArgName("handler")->Arg(0)->Arg(1);

void BM_ExchangeCanned(benchmark::State& state) {
    CannedLine line(PollReply());
    std::size_t messageBytes = 0;
    if (state.range(0) != 0)
        AssignHandler(line.px, messageBytes);

    char command[TPx3700::BufferSize] = "I";
    char buffer[TPx3700::BufferSize];
    const HeapCount before = HeapAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(line.px.EnviarComando(command, 1, buffer));
        benchmark::ClobberMemory();
    }
    const HeapCount heap = HeapAllocations() - before;
    if (Accepted(state, buffer))
        Report(state, heap, messageBytes);
}
BENCHMARK(BM_ExchangeCanned)->ArgName("handler")->Arg(0)->Arg(1);

} // namespace
