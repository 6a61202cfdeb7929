// The text helpers of the exchange: the checksum of a text of the longest size
// that the exchange checksums, and taking fields out of a full reply.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchLine.h"

namespace {

// A reply of 74 characters and its CR, with twelve data fields.
std::string FullReply() {
    std::string body = "L001:X,8,1,12345678,1234,3,12,2031,7,9,15,2,";
    while (body.size() < 70 - 6)
        body += '0';
    body += "00099,";
    return px3700::bench::Framed(body);
}

void BM_GeneraChecksum(benchmark::State& state) {
    TPx3700 px(nullptr);
    std::string text(74, 'A');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('0' + i % 43); // digits, signs, capitals
    int checksum = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.data());
        checksum = px.GeneraChecksum(text.data());
        benchmark::DoNotOptimize(checksum);
    }
    state.counters["chars"] = static_cast<double>(text.size());
}
BENCHMARK(BM_GeneraChecksum);

// Field 2 (the first data field), 13 (the last data field), 14 (the checksum)
// and 40 (past the last comma, which walks the whole text).
void BM_ObtenerParametro(benchmark::State& state) {
    TPx3700 px(nullptr);
    std::string reply = FullReply();
    if (reply.size() != 75) {
        state.SkipWithError("the sample reply is not 74 characters and a CR");
        return;
    }
    const int field = static_cast<int>(state.range(0));
    char out[TPx3700::BufferSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(reply.data());
        benchmark::DoNotOptimize(px.ObtenerParametro(reply.data(), field, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ObtenerParametro)->ArgName("field")->Arg(2)->Arg(13)->Arg(14)->Arg(40);

} // namespace
