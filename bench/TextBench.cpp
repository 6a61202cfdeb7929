// The text helpers of the exchange: the checksum of a text of the longest size
// that the exchange checksums, taking fields out of a full reply, and the
// protocol library's frame building and reply validation that every exchange
// goes through.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchLine.h"
#include "Framed.h"
#include "px3700/wire/Frame.h"
#include "px3700/wire/Reply.h"

namespace {

// A reply of 74 characters and its CR, with twelve data fields.
std::string FullReply() {
    std::string body = "L001:X,8,1,12345678,1234,3,12,2031,7,9,15,2,";
    while (body.size() < 70 - 6)
        body += '0';
    body += "00099,";
    return px3700::testing::Framed(body);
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

// The frame of the longest command that fits (68 characters, terminal 1).
void BM_BuildFrame(benchmark::State& state) {
    const std::string command = "A,8,1,12345678,1234,3,12,2031,7,9,15,2,1" + std::string(28, '0');
    char frame[px3700::wire::kBufferSize];
    std::size_t length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(command.data());
        if (px3700::wire::BuildFrame(1, command, frame, length) != px3700::wire::FrameError::ok) {
            state.SkipWithError("the sample command does not fit");
            return;
        }
        benchmark::DoNotOptimize(frame);
    }
    state.counters["chars"] = static_cast<double>(length);
}
BENCHMARK(BM_BuildFrame);

// Validation of a reply of 74 characters: length, NUL, checksum.
void BM_ValidateReply(benchmark::State& state) {
    const std::string reply = FullReply();
    const std::string_view text(reply.data(), reply.size() - 1); // without the CR
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(px3700::wire::ValidateReply(text));
    }
}
BENCHMARK(BM_ValidateReply);

} // namespace
