// Polls per second of the host engine's poller on a real line, flat out: the
// C++ side of the comparison with the Python bindings and a plain pyserial loop
// (bench/python_poll_rate.py runs all three against one simulator).
//   px3700_poll_rate PORT SECONDS TERMINAL
// prints: polls, seconds, CPU seconds of the process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "px3700/host/Host.h"

namespace host = px3700::host;

namespace {

class Nowhere final : public host::TransitStore, public host::Decider, public host::PollerEvents {
public:
    host::Result<host::StoredTransit> Append(const host::Transit&) noexcept override {
        return host::StoredTransit{};
    }
    host::Verdict Decide(const host::CardRequest&) noexcept override { return {}; }
    void Idle(int) noexcept override { ++polls; }
    long polls = 0;
};

double CpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: px3700_poll_rate PORT SECONDS TERMINAL\n");
        return 2;
    }
    auto line = host::Line::Open(argv[1]);
    if (!line) {
        std::fprintf(stderr, "px3700_poll_rate: %s: %s\n", argv[1], line.error().what());
        return 1;
    }
    Nowhere sink;
    host::Poller poller(*line, {std::atoi(argv[3])}, sink, sink, {}, &sink);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    const auto until = start + std::chrono::duration<double>(std::atof(argv[2]));
    while (std::chrono::steady_clock::now() < until)
        poller.Round();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%ld %.3f %.3f\n", sink.polls, took.count(), CpuSeconds() - cpu);
    return 0;
}
